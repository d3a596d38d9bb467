// The player-file work of one arena tick: read the whole file into the
// player list, free the list, write the own block. Measured for 1, 64 and
// 1000 blocks (all in use) on a file in /tmp; the counter "calls" is the
// number of file system calls per tick.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "arena/player_file.h"
#include "platform/terminal/fake_console.h"
#include "platform/clock/clock.h"
#include "platform/signals/program_exit.h"
#include "platform/file/syscalls.h"

namespace {

class CountingCalls : public platform::Syscalls {
public:
  long calls = 0;
  ssize_t pread(int fd, void* buf, size_t count, off_t offset) override {
    ++calls;
    return Syscalls::pread(fd, buf, count, offset);
  }
  ssize_t pwrite(int fd, const void* buf, size_t count, off_t offset) override {
    ++calls;
    return Syscalls::pwrite(fd, buf, count, offset);
  }
  int lock(int fd, int cmd, struct flock* fl) override {
    ++calls;
    return Syscalls::lock(fd, cmd, fl);
  }
  int fstat(int fd, struct stat* st) override {
    ++calls;
    return Syscalls::fstat(fd, st);
  }
};

void BM_PlayerFileTick(benchmark::State& state) {
  const int blocks = static_cast<int>(state.range(0));
  char dir[] = "/tmp/mirlanto-bench-XXXXXX";
  if (!::mkdtemp(dir)) {
    state.SkipWithError("no temporary directory");
    return;
  }
  const std::string path = std::string(dir) + "/mirlanto.dat";
  {
    std::vector<unsigned char> file(static_cast<std::size_t>(blocks) * 16, 0);
    for (int i = 0; i + 1 < blocks; ++i) file[static_cast<std::size_t>(i) * 16] = arena::BLOCK_IN_USE;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
  }
  platform::FakeClock clock;
  platform::testing::FakeConsole console(clock);
  arena::Mirlanto m;
  m.clock = &clock;
  m.console = &console;
  m.out = std::fopen("/dev/null", "w");
  try {
    arena::open_player_file(m, path.c_str());
    arena::claim_block(m);
  } catch (const platform::ProgramExit&) {
    state.SkipWithError("claim failed");
  }
  CountingCalls counting;
  long ticks = 0;
  if (m.block_claimed) {
    platform::set_syscalls(&counting);
    for (auto _ : state) {
      arena::read_player_list(m);
      benchmark::DoNotOptimize(m.player_list);
      arena::free_player_list(m);
      arena::write_own_block(m);
      ++ticks;
    }
    platform::set_syscalls(nullptr);
  }
  state.counters["calls"] = ticks ? static_cast<double>(counting.calls) / static_cast<double>(ticks) : 0;
  state.counters["players"] = blocks;
  m.player_file.reset();
  std::fclose(m.out);
  ::unlink(path.c_str());
  ::rmdir(dir);
}
BENCHMARK(BM_PlayerFileTick)->Arg(1)->Arg(64)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

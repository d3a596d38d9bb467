// The player-file work of one arena tick: read the whole file into the
// player list, free the list, write the own block. Measured for 1, 64 and
// 1000 blocks (all in use) on a file in a scratch directory under TMPDIR;
// the counter "calls" is the number of file system calls per tick.
#include <benchmark/benchmark.h>

#include <string>

#include "arena/player_file.h"
#include "arena/testing/copy.h"
#include "arena/testing/player_files.h"
#include "platform/file/testing/fault_syscalls.h"

namespace {

using arena::testing::block;
using arena::testing::operator+;

void BM_PlayerFileTick(benchmark::State& state) {
  const int blocks = static_cast<int>(state.range(0));
  const arena::testing::TempDir dir("mirlanto-bench");
  if (dir.path().empty()) {
    state.SkipWithError("no temporary directory");
    return;
  }
  const std::string path = dir.file("mirlanto.dat");
  // Every block in use but the last, which the copy claims.
  const arena::testing::Bytes free_block(arena::kBlockSize, 0);
  const arena::testing::Bytes taken = block(arena::BLOCK_IN_USE, "", 0, 0, 0, 0);
  arena::testing::write_bytes(path, arena::testing::repeat(taken, blocks - 1) + free_block);
  arena::testing::Copy copy;
  if (copy.run([&] {
        arena::open_player_file(copy.m, path.c_str());
        arena::claim_block(copy.m);
      }) != -1) {
    state.SkipWithError("claim failed");
    return;
  }
  long ticks = 0;
  int calls = 0;
  {
    platform::testing::FaultSyscalls counting;  // lets every call through, only counts
    for (auto _ : state) {
      arena::read_player_list(copy.m);
      benchmark::DoNotOptimize(copy.m.player_list);
      arena::free_player_list(copy.m);
      arena::write_own_block(copy.m);
      ++ticks;
    }
    calls = counting.total_calls();
  }
  state.counters["calls"] = ticks ? static_cast<double>(calls) / static_cast<double>(ticks) : 0;
  state.counters["players"] = blocks;
  copy.m.player_file.reset();
}
BENCHMARK(BM_PlayerFileTick)->Arg(1)->Arg(64)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

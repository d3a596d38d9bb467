// What the shared-file layer costs per exchange: the chess turn loop's
// locked read-merge-write of the 199-byte record, and the arena's unlocked
// 16-byte block reads (each with its short lock) over a whole player file.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platform/file/shared_file.h"
#include "platform/file/testing/temp_dir.h"

namespace {

// A file of `size` zero bytes in a scratch directory of its own.
struct TempFile {
  explicit TempFile(std::size_t size) : path(dir.file("data")) {
    if (!platform::testing::write_bytes(path, platform::testing::Bytes(size, 0))) path.clear();
  }
  platform::testing::TempDir dir{"shared-file-bench"};
  std::string path;
};

void BM_RecordExchange(benchmark::State& state) {
  TempFile file(199);
  auto f = platform::SharedFile::open(file.path, platform::SharedFile::Access::ReadWrite);
  f->set_retry_count(10, 5);
  char record[199];
  for (auto _ : state) {
    f->lock(0, 199);
    f->seek(0);
    f->read(record, sizeof record);
    f->seek(0);
    f->write(record, sizeof record);
    f->seek(0);
    f->read(record, sizeof record);
    f->unlock(0, 199);
  }
  benchmark::DoNotOptimize(record);
}
BENCHMARK(BM_RecordExchange);

void BM_ReadAllBlocks(benchmark::State& state) {
  const auto blocks = static_cast<std::size_t>(state.range(0));
  TempFile file(blocks * 16);
  auto f = platform::SharedFile::open(file.path, platform::SharedFile::Access::ReadWrite);
  f->set_retry_count(10, 5);
  char block[16];
  for (auto _ : state) {
    f->seek(0);
    while (f->read(block, sizeof block) > 0) {
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * blocks));
}
BENCHMARK(BM_ReadAllBlocks)->Arg(16)->Arg(256);

}  // namespace

BENCHMARK_MAIN();

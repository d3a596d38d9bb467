// Speed of the chess rules: list generation, the full mate walk, and a
// move-path count from the start position.
#include <benchmark/benchmark.h>

#include <memory>

#include "chess/rules/rules.h"
#include "chess/rules/tests/perft_cases.h"
#include "chess/rules/tests/position.h"

namespace {

using namespace chess;

// Mate in which every listed move of the mated side is tried.
constexpr const char* kFoolsMate = "rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3";
// Mate of a side with four queens: 95 listed moves, every one tried.
constexpr const char* kHeavyMate = "2Q5/6k1/3Q4/1Q6/8/Q7/5nPP/6RK w - -";
// White in check whose only escape, Kh7, is the last move of the walk.
constexpr const char* kLastEscape = "7K/5n2/k7/8/8/2B1B3/PP6/3Q2r1 w - -";

void generate(benchmark::State& state, const char* fen) {
  auto k = std::make_unique<Position>();
  testkit::load_fen(*k, fen);
  for (auto _ : state) {
    generate_moves(*k);
    benchmark::DoNotOptimize(k->move_lists.head[0][0][0]);
    free_move_lists(*k);
  }
}

void status(benchmark::State& state, const char* fen) {
  auto k = std::make_unique<Position>();
  testkit::load_fen(*k, fen);
  generate_moves(*k);
  for (auto _ : state) benchmark::DoNotOptimize(compute_game_status(*k));
  free_move_lists(*k);
}

void BM_GenerateStart(benchmark::State& state) { generate(state, testkit::kPerftStart); }
void BM_GenerateMiddleGame(benchmark::State& state) { generate(state, testkit::kKiwipete); }
void BM_StatusMate(benchmark::State& state) { status(state, kFoolsMate); }
void BM_StatusHeavyMate(benchmark::State& state) { status(state, kHeavyMate); }
void BM_StatusCheckLastEscape(benchmark::State& state) { status(state, kLastEscape); }

void BM_PerftStart4(benchmark::State& state) {
  auto k = std::make_unique<Position>();
  testkit::load_fen(*k, testkit::kPerftStart);
  for (auto _ : state) benchmark::DoNotOptimize(testkit::perft(*k, 4));
}

BENCHMARK(BM_GenerateStart);
BENCHMARK(BM_GenerateMiddleGame);
BENCHMARK(BM_StatusMate)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StatusHeavyMate)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StatusCheckLastEscape)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PerftStart4)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

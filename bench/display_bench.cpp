// The cost of drawing the chess screen into the picture: the empty board,
// the full first refresh of the starting position (32 pieces and every
// panel text), and the refresh after one move (two squares and the turn
// line), in microseconds.
#include <benchmark/benchmark.h>

#include <cstring>

#include "chess/display/tests/display_fixture.h"

namespace {

using chess::testing::Screen;

void BM_DrawBoard(benchmark::State& state) {
  Screen s;
  s.new_game();
  for (auto _ : state) {
    chess::draw_board(s.d);
    benchmark::DoNotOptimize(s.pc.fb.pixels.data());
  }
}
BENCHMARK(BM_DrawBoard)->Unit(benchmark::kMicrosecond);

void BM_FirstRefresh(benchmark::State& state) {
  Screen s;
  s.new_game();
  chess::draw_board(s.d);
  for (auto _ : state) {
    // The shadow as the turn loop clears it before its first refresh.
    std::memset(&s.d.shadow_record, ' ', sizeof s.d.shadow_record);
    s.d.shadow_record.bytes()[chess::kRecordSize - 1] = 0;
    s.d.last_drawn_status = ' ';
    chess::refresh_display(s.d);
    benchmark::DoNotOptimize(s.pc.fb.pixels.data());
  }
  state.counters["squares"] = benchmark::Counter(32);
}
BENCHMARK(BM_FirstRefresh)->Unit(benchmark::kMicrosecond);

void BM_RefreshAfterOneMove(benchmark::State& state) {
  Screen s;
  s.new_game();
  s.first_refresh();
  const chess::GameRecord start = s.pos.record;
  s.move(0, 1, 4, 3, 4);  // e2-e4
  s.flip_turn();
  const chess::GameRecord after = s.pos.record;
  for (auto _ : state) {
    s.d.shadow_record = start;
    s.pos.record = after;
    chess::refresh_display(s.d);
    benchmark::DoNotOptimize(s.pc.fb.pixels.data());
  }
}
BENCHMARK(BM_RefreshAfterOneMove)->Unit(benchmark::kMicrosecond);

void BM_RefreshNothingChanged(benchmark::State& state) {
  Screen s;
  s.new_game();
  s.first_refresh();
  for (auto _ : state) {
    chess::refresh_display(s.d);
    benchmark::DoNotOptimize(s.pc.fb.pixels.data());
  }
}
BENCHMARK(BM_RefreshNothingChanged)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

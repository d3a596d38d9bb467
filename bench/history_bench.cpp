// What keeping the game history costs the mover, all of it while the record
// lock is held: planning the change of the history for one move (parsing
// the whole history text and replaying the game the move belongs to), for a
// short game in a new history and for a long game at the end of a large one,
// with and without the mover's memo of its own previous move.
// The file transfer itself is the shared-file layer's (shared_file_bench).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "chess/rules/notation.h"
#include "chess/seat/history.h"

namespace {

constexpr const char* kDate = "2023.11.14";

struct Scene {
  std::string history;
  chess::GameRecord before, after;
  chess::HistoryMemo own;  // what the mover kept of its own previous move
};

// A random game of up to `plies` moves (fixed seed); the history holds
// `earlier` copies of it before the one still being played, which lacks
// only its last move.
Scene scene(int plies, int earlier) {
  std::mt19937 rng(7);
  chess::GameRecord r{};
  chess::init_new_game(r, 0, "Alice");
  std::strcpy(r.player_name[1], "Bob");
  Scene s;
  std::string text, previous;
  std::vector<chess::HistoryMemo> memos;
  for (int i = 0; i < plies; ++i) {
    const auto moves = chess::legal_moves(r);
    if (moves.empty()) break;
    const chess::LegalMove m = moves[std::uniform_int_distribution<std::size_t>(0, moves.size() - 1)(rng)];
    const chess::GameRecord next = chess::after_move(r, m);
    if (chess::status_of(next) >= 2) break;
    const auto change = chess::plan_history_change(text, r, next, kDate);
    if (!change) std::abort();
    previous = text;
    text = text.substr(0, change->at) + change->text;
    memos.push_back(change->memo);
    s.before = r;
    s.after = next;
    r = next;
  }
  std::string finished = text;
  finished.replace(finished.rfind('*'), 1, "1/2-1/2");
  finished.replace(finished.find("[Result \"*\"]"), 12, "[Result \"1/2-1/2\"]");
  for (int i = 0; i < earlier; ++i) s.history += finished;
  s.history += previous;
  if (memos.size() >= 3) s.own = memos[memos.size() - 3];
  s.own.begin += finished.size() * static_cast<std::size_t>(earlier);
  return s;
}

// `remembered`: the mover made the move before last in the same run, so
// only the other player's move since is replayed; else the whole game is.
void run(benchmark::State& state, int plies, int earlier, bool remembered) {
  const Scene s = scene(plies, earlier);
  for (auto _ : state) {
    auto change = chess::plan_history_change(s.history, s.before, s.after, kDate, remembered ? &s.own : nullptr);
    benchmark::DoNotOptimize(change);
  }
  state.counters["history_bytes"] = static_cast<double>(s.history.size());
}

void BM_ShortGameNewHistory(benchmark::State& state) { run(state, 20, 0, false); }
void BM_LongGameLargeHistory(benchmark::State& state) { run(state, 300, 300, false); }
void BM_LongGameLargeHistoryRemembered(benchmark::State& state) { run(state, 300, 300, true); }
void BM_LongGameRemembered(benchmark::State& state) { run(state, 300, 0, true); }

BENCHMARK(BM_ShortGameNewHistory)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LongGameLargeHistory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LongGameLargeHistoryRemembered)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LongGameRemembered)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

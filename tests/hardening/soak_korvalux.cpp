// Soak run of korvalux (run by hand, see bench/soak_korvalux.sh): two
// in-process players that pick random acceptable moves play game after game
// through one real game file while a watcher follows.
//
//   soak_korvalux [games] [max_moves] [seed] [game file]
//
// White enters its moves with the keyboard, Black with the mouse. A game ends
// at mate or stalemate (the player on turn then answers Y to the restart
// question and the next game starts in the same file) or after max_moves
// moves (both players leave with Esc, the file is emptied and both join
// again). After every move the file must hold exactly the record the
// mover made; after every pass the file must be a whole game record; the
// watcher must have seen every position. Prints a summary; exit code 0 only
// when nothing went wrong.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "chess/play/testing/korvalux_kit.h"
#include "chess/rules/rules.h"
#include "platform/file/testing/temp_dir.h"

namespace {

using chess::testing::Copy;
using chess::testing::Move;

std::vector<std::uint8_t> file_bytes(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Soak {
  std::string path;
  std::mt19937 rng;
  long errors = 0, moves = 0, passes = 0, mates = 0, stalemates = 0, move_limits = 0, positions_written = 0,
       positions_seen = 0;

  void error(const char* what, long game) {
    if (++errors <= 20) std::fprintf(stderr, "game %ld: %s\n", game, what);
  }

  bool file_record(chess::GameRecord& r) {
    const auto b = file_bytes(path);
    if (b.size() != static_cast<std::size_t>(chess::kRecordSize)) return false;
    std::memcpy(r.bytes(), b.data(), chess::kRecordSize);
    return chess::is_game_record(r, chess::kRecordSize);
  }

  // White's keys for a move: from the frame on the own king to the piece,
  // Enter, to the destination, Space (White's view: Up is towards row 7).
  static void keyboard_move(chess::testing::Copy& c, chess::Square king, const Move& m) {
    auto walk = [&](int r0, int c0, int r1, int c1) {
      for (int r = r0; r < r1; ++r) c.backend.key(chess::kKeyUp);
      for (int r = r0; r > r1; --r) c.backend.key(chess::kKeyDown);
      for (int col = c0; col < c1; ++col) c.backend.key(chess::kKeyRight);
      for (int col = c0; col > c1; --col) c.backend.key(chess::kKeyLeft);
    };
    walk(king.row, king.col, m.from_row, m.from_col);
    c.backend.key(chess::kKeyEnter);
    walk(m.from_row, m.from_col, m.to_row, m.to_col);
    c.backend.key(chess::kKeySpace);
  }

  // One game from joining (or a restart) to its end. Returns false when the
  // copies have to join again (move limit reached, or a failure).
  bool play(long game, chess::testing::Copy& white, chess::testing::Copy& black, chess::testing::Copy& watcher,
            int max_moves) {
    static constexpr std::uint16_t kPromotionKeys[4] = {chess::kKeyQ, chess::kKeyT, chess::kKeyH, chess::kKeyB};
    static constexpr char kPromotionLetters[4] = {'Q', 'T', 'H', 'B'};
    for (int n = 0;; ++n) {
      chess::GameRecord now{};
      if (!file_record(now)) {
        error("the file is not a whole game record", game);
        return false;
      }
      const int side = chess::side_to_move(now);
      chess::testing::Copy& mover = side == 0 ? white : black;
      chess::testing::Copy& waiter = side == 0 ? black : white;
      const auto choices = chess::testing::acceptable_moves(now);
      chess::GameRecord expect = now;
      if (choices.empty()) {
        // Mate or stalemate: the player on turn restarts.
        auto probe = std::make_unique<chess::Korvalux>();
        probe->position.record = now;
        chess::generate_moves(probe->position);
        const bool check = chess::in_check(probe->position) != 0;
        chess::free_move_lists(probe->position);
        (check ? mates : stalemates)++;
        mover.backend.key(chess::kKeyY);
        chess::reset_position(expect);
      } else if (n >= max_moves) {
        ++move_limits;
        mover.backend.key(chess::kKeyEsc);
        waiter.backend.key(chess::kKeyEsc);
        watcher.backend.key(chess::kKeyEsc);
        if (mover.pass_code() != 0 || waiter.pass_code() != 0 || watcher.pass_code() != 0)
          error("Esc did not end a copy", game);
        chess::GameRecord left{};
        if (!file_record(left) || left.present[0] != 'N' || left.present[1] != 'N')
          error("players who left are still marked present", game);
        return false;
      } else {
        const Move m = choices[std::uniform_int_distribution<std::size_t>(0, choices.size() - 1)(rng)];
        if (side == 0) {
          // The frame starts each turn on the own king.
          chess::Square king{};
          for (std::uint8_t r = 0; r < 8; ++r)
            for (std::uint8_t c = 0; c < 8; ++c)
              if (now.board[0][r][c] == chess::kKing) king = {r, c};
          keyboard_move(mover, king, m);
        } else {
          mover.click_square(m.from_row, m.from_col);
          mover.click_square(m.to_row, m.to_col);
        }
        auto model = std::make_unique<chess::Korvalux>();
        model->position.record = now;
        model->position.moving_piece = now.board[side][m.from_row][m.from_col];
        chess::apply_move(model->position, side, m.from_row, m.from_col, m.to_row, m.to_col);
        chess::free_move_lists(model->position);
        const bool promotes = model->position.moving_piece == chess::kPawn && m.to_row == (side == 0 ? 7 : 0);
        if (promotes) {
          const int p = std::uniform_int_distribution<int>(0, 3)(rng);
          mover.backend.key(kPromotionKeys[p]);
          model->position.record.board[side][m.to_row][m.to_col] = kPromotionLetters[p];
        }
        model->position.record.turn = static_cast<std::uint8_t>(1 - side);
        expect = model->position.record;
        ++moves;
      }
      if (mover.pass_code() != 1) {
        error("the mover's pass ended the copy", game);
        return false;
      }
      ++passes;
      if (mover.backend.events_left() != 0) error("the mover did not take all its input", game);
      chess::GameRecord got{};
      if (!file_record(got) || std::memcmp(got.bytes(), expect.bytes(), chess::kRecordSize) != 0) {
        error("the file does not hold the record the mover made", game);
        if (std::getenv("SOAK_DEBUG")) {
          std::fprintf(stderr, "  move %d side %d choices %zu; differing bytes:", n, side, choices.size());
          for (int i = 0; i < chess::kRecordSize; ++i)
            if (got.bytes()[i] != expect.bytes()[i])
              std::fprintf(stderr, " %d:%02x/%02x", i, got.bytes()[i], expect.bytes()[i]);
          std::fprintf(stderr, "\n");
        }
        return false;
      }
      ++positions_written;
      const int waiter_code = waiter.pass_code(), watcher_code = watcher.pass_code();
      if (waiter_code != 1 || watcher_code != 1) {
        error("a waiting copy ended", game);
        if (std::getenv("SOAK_DEBUG"))
          std::fprintf(stderr, "  move %d side %d: waiter %d, watcher %d; restart %d; output %s%s\n", n, side,
                       waiter_code, watcher_code, choices.empty() ? 1 : 0, waiter.output().c_str(),
                       watcher.output().c_str());
        return false;
      }
      passes += 2;
      if (std::memcmp(watcher.k().position.record.bytes(), expect.bytes(), chess::kRecordSize) == 0)
        ++positions_seen;
      else
        error("the watcher missed a position", game);
      if (std::memcmp(waiter.k().position.record.bytes(), expect.bytes(), chess::kRecordSize) != 0)
        error("the waiting player missed a position", game);
      if (choices.empty()) return true;  // restarted: the next game goes on in the same copies
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  const long games = argc > 1 ? std::atol(argv[1]) : 500;
  const int max_moves = argc > 2 ? std::atoi(argv[2]) : 300;
  const unsigned seed = argc > 3 ? static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)) : 1u;
  platform::testing::TempDir scratch("soak-korvalux");
  std::string path;
  if (argc > 4) {
    path = argv[4];
  } else {
    if (scratch.path().empty()) return 2;
    path = scratch.file("soak.kvx");
  }
  Soak soak{path, std::mt19937(seed)};
  const auto t0 = std::chrono::steady_clock::now();

  long game = 0;
  while (game < games) {
    // A fresh game file: White creates the game, Black joins, a watcher follows.
    ::unlink(path.c_str());
    auto white = std::make_unique<chess::testing::Copy>(false);
    auto black = std::make_unique<chess::testing::Copy>(true);
    auto watcher = std::make_unique<chess::testing::Copy>(true);
    // The copies idle in fake time for as long as the soak runs.
    for (chess::testing::Copy* c : {white.get(), black.get(), watcher.get()}) c->backend.idle_limit_us = INT64_MAX / 4;
    if (white->start({path, "Alice", "W"}) != -1 || black->start({path, "Bob", "B"}) != -1 ||
        watcher->start({path}) != -1) {
      soak.error("a copy could not join", game);
      break;
    }
    while (game < games) {
      ++game;
      const bool again = soak.play(game, *white, *black, *watcher, max_moves);
      if (soak.errors > 0 && soak.errors >= 20) break;
      if (!again) break;
    }
    if (soak.errors >= 20) break;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf(
      "games %ld: mate %ld, stalemate %ld, move limit %ld; moves %ld, passes %ld; positions written %ld, seen by the "
      "watcher %ld; errors %ld; %.1f s\n",
      game, soak.mates, soak.stalemates, soak.move_limits, soak.moves, soak.passes, soak.positions_written,
      soak.positions_seen, soak.errors, seconds);
  return soak.errors == 0 ? 0 : 1;
}

// Records from a damaged or hostile game file: any byte in the grids, flags,
// turn and the run state's squares. Nothing may read or write outside the
// record or the lists (the sanitizer build checks that), every listed move
// stays on the board and lists hang only on occupied squares, and the
// status walk leaves the record as it found it.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

#include "chess/rules/rules.h"
#include "chess/rules/tests/position.h"

namespace chess {
namespace {

// Bytes a damaged grid may hold: mostly real letters and spaces, so that
// positions are busy enough to reach castling, en passant and the walk,
// with some bytes that are no piece at all.
char random_square(std::mt19937& rng) {
  static constexpr char kLetters[] = {' ', ' ', ' ', ' ', ' ', ' ', 'K', 'Q', 'T', 'H', 'B', 'P', 'P', 'P'};
  const auto pick = static_cast<unsigned>(rng() % 20);
  if (pick < sizeof kLetters) return kLetters[pick];
  return static_cast<char>(rng() & 0xFF);
}

std::uint8_t random_flag(std::mt19937& rng) {
  const auto pick = static_cast<unsigned>(rng() % 4);
  return pick == 3 ? static_cast<std::uint8_t>(rng() & 0xFF) : static_cast<std::uint8_t>(pick & 1);
}

void check_lists(const Position& k) {
  for (int s = 0; s < 2; ++s)
    for (int row = 0; row < 8; ++row)
      for (int col = 0; col < 8; ++col) {
        const MoveNode* head = k.move_lists.head[s][row][col];
        if (k.record.board[s][row][col] == kEmpty) {
          ASSERT_EQ(nullptr, head);
        }
        for (const MoveNode* n = head; n != nullptr; n = n->next) {
          ASSERT_GE(n->to_row, 0);
          ASSERT_LT(n->to_row, 8);
          ASSERT_GE(n->to_col, 0);
          ASSERT_LT(n->to_col, 8);
        }
      }
}

TEST(DamagedRecord, AnyBytesAreHandledWithinBounds) {
  std::mt19937 rng(20261216);
  auto k = std::make_unique<Position>();
  for (int round = 0; round < 400; ++round) {
    GameRecord& r = k->record;
    init_new_game(r, 0, "W");
    for (auto& grid : r.board)
      for (auto& row : grid)
        for (char& cell : row) cell = random_square(rng);
    // Keep most squares on one grid only, as in a real record, but let a few
    // squares carry letters on both.
    for (int row = 0; row < 8; ++row)
      for (int col = 0; col < 8; ++col)
        if (rng() % 8 != 0 && r.board[0][row][col] != kEmpty) r.board[1][row][col] = kEmpty;
    for (auto& side : r.double_step)
      for (std::uint8_t& f : side) f = random_flag(rng);
    for (int s = 0; s < 2; ++s) {
      r.rook_a_moved[s] = random_flag(rng);
      r.rook_h_moved[s] = random_flag(rng);
      r.king_moved[s] = random_flag(rng);
    }
    r.turn = static_cast<std::uint8_t>(rng() % 3 == 0 ? rng() & 0xFF : rng() & 1);
    const int own_color = static_cast<int>(rng() & 0xFF);
    const Square cursor{static_cast<std::uint8_t>(rng() % 10), static_cast<std::uint8_t>(rng() % 10)};
    const Square target{static_cast<std::uint8_t>(rng() % 10), static_cast<std::uint8_t>(rng() % 10)};

    generate_moves(*k);
    ASSERT_NO_FATAL_FAILURE(check_lists(*k)) << "round " << round;
    const GameRecord before = k->record;
    const std::uint8_t status = compute_game_status(*k);
    ASSERT_LE(status, 3);
    ASSERT_EQ(0, std::memcmp(&before, &k->record, sizeof before)) << "round " << round;
    ASSERT_NO_FATAL_FAILURE(check_lists(*k)) << "round " << round;
    const int allowed = target_allowed(*k, own_color, cursor, target);
    ASSERT_TRUE(allowed == 0 || allowed == 1);

    // Play every listed move of the side to move once, as the trial does.
    const int s = side_to_move(k->record);
    for (int row = 0; row < 8; ++row)
      for (int col = 0; col < 8; ++col) {
        int j = 0;
        for (;;) {
          const MoveNode* n = k->move_lists.head[s][row][col];
          for (int i = 0; i < j && n != nullptr; ++i) n = n->next;
          if (n == nullptr) break;
          const int to_row = n->to_row, to_col = n->to_col;
          k->moving_piece = k->record.board[s][row][col];
          free_move_lists(*k);
          apply_move(*k, s, row, col, to_row, to_col);
          generate_moves(*k);
          ASSERT_NO_FATAL_FAILURE(check_lists(*k));
          (void)in_check(*k);
          k->record = before;
          free_move_lists(*k);
          generate_moves(*k);
          ++j;
        }
      }
    // Coordinates from nowhere, including off the board.
    k->moving_piece = random_square(rng);
    apply_move(*k, static_cast<int>(rng() % 5) - 1, static_cast<int>(rng() % 12) - 2, static_cast<int>(rng() % 12) - 2,
               static_cast<int>(rng() % 12) - 2, static_cast<int>(rng() % 12) - 2);
    (void)square_attacked(*k, static_cast<int>(rng() & 0xFF), static_cast<int>(rng() % 12) - 2,
                          static_cast<int>(rng() % 12) - 2);
    free_move_lists(*k);
  }
}

}  // namespace
}  // namespace chess

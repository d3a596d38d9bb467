/*
 * Turns FEN text into positions and plays trial moves on them through the rules' generate, apply
 * and check calls. Trials in move_accepted and perft are undone by copying a saved GameRecord
 * back, not by reversing the move. Both free the move lists before generating them again. The
 * listing helpers only read the lists, so the caller must have generated moves first.
 */
#include "chess/rules/tests/position.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "chess/rules/notation.h"
#include "chess/rules/rules.h"

namespace chess::testkit {

namespace {

char fen_letter(char piece) {
  switch (piece) {
    case kKing: return 'k';
    case kQueen: return 'q';
    case kRook: return 'r';
    case kKnight: return 'n';
    case kBishop: return 'b';
    case kPawn: return 'p';
    default: return '?';
  }
}

}  // namespace

bool record_from_fen(GameRecord& r, std::string_view fen) {
  init_new_game(r, 0, "White");
  // Six bytes are the five letters and the terminating null.
  std::memcpy(r.player_name[1], "Black", 6);
  r.present[1] = 'Y';
  return position_from_fen(fen, r);
}

void load_fen(Position& k, std::string_view fen) {
  free_move_lists(k);
  if (!record_from_fen(k.record, fen)) {
    std::fprintf(stderr, "bad FEN: %.*s\n", static_cast<int>(fen.size()), fen.data());
    std::abort();
  }
}

// Rows run from 7 down because FEN starts at the eighth rank. Empty squares collect in gap until a
// piece or the row's end writes them: a lone white pawn on e4 gives "4P3".
std::string placement(const GameRecord& r) {
  std::string out;
  for (int row = 7; row >= 0; --row) {
    int gap = 0;
    for (int col = 0; col < 8; ++col) {
      const char w = r.board[0][row][col], b = r.board[1][row][col];
      if (w == kEmpty && b == kEmpty) {
        ++gap;
        continue;
      }
      if (gap != 0) out += static_cast<char>('0' + gap);
      gap = 0;
      if (w != kEmpty && b != kEmpty)
        out += '!';  // both grids hold a piece: never a real position
      else if (w != kEmpty)
        out += static_cast<char>(fen_letter(w) - 0x20);
      else
        out += fen_letter(b);
    }
    if (gap != 0) out += static_cast<char>('0' + gap);
    if (row != 0) out += '/';
  }
  return out;
}

Square sq(std::string_view n) {
  if (n.size() != 2 || n[0] < 'a' || n[0] > 'h' || n[1] < '1' || n[1] > '8') std::abort();
  return Square{static_cast<std::uint8_t>(n[1] - '1'), static_cast<std::uint8_t>(n[0] - 'a')};
}

std::string name(int row, int col) { return std::string{static_cast<char>('a' + col), static_cast<char>('1' + row)}; }

std::string listed(const Position& k, int side, std::string_view from) {
  const Square f = sq(from);
  std::vector<std::string> names;
  for (const MoveNode* n = k.move_lists.head[side][f.row][f.col]; n != nullptr; n = n->next)
    names.push_back(name(n->to_row, n->to_col));
  // Sorting keeps expected strings independent of the order in which the generator links its
  // nodes.
  std::sort(names.begin(), names.end());
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : " ") + n;
  return out;
}

int listed_count(const Position& k, int side) {
  int count = 0;
  for (const auto& cells : k.move_lists.head[side])
    for (const MoveNode* head : cells)
      for (const MoveNode* n = head; n != nullptr; n = n->next) ++count;
  return count;
}

bool move_accepted(Position& k, std::string_view from, std::string_view to) {
  const int s = side_to_move(k.record);
  const GameRecord saved = k.record;
  const Square cursor = sq(from), target = sq(to);
  k.moving_piece = k.record.board[s][cursor.row][cursor.col];
  free_move_lists(k);
  generate_moves(k);
  // target_allowed is asked while the lists still describe the untouched position; staying on the
  // same square is refused separately.
  bool ok = target_allowed(k, s, cursor, target) == 1 && !(cursor == target);
  if (ok) {
    free_move_lists(k);
    apply_move(k, s, cursor.row, cursor.col, target.row, target.col);
    // The lists must match the trial position before in_check is called.
    generate_moves(k);
    ok = in_check(k) == 0;
  }
  k.record = saved;
  free_move_lists(k);
  generate_moves(k);
  return ok;
}

// Depth must not be negative, as the recursion ends only at 0 or 1.
std::uint64_t perft(Position& k, int depth) {
  if (depth == 0) return 1;
  struct Move {
    std::int8_t from_row, from_col, to_row, to_col;
  };
  // Moves are copied out first because every trial below frees the lists they come from.
  std::array<Move, 512> moves;
  std::size_t n = 0;

  const int s = side_to_move(k.record);
  free_move_lists(k);
  generate_moves(k);
  for (int row = 0; row < 8; ++row)
    for (int col = 0; col < 8; ++col)
      for (const MoveNode* m = k.move_lists.head[s][row][col]; m != nullptr && n < moves.size(); m = m->next)
        moves[n++] = Move{static_cast<std::int8_t>(row), static_cast<std::int8_t>(col), m->to_row, m->to_col};

  const GameRecord saved = k.record;
  const int last_row = s == 0 ? 7 : 0;
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const Move& m = moves[i];
    k.moving_piece = k.record.board[s][m.from_row][m.from_col];
    free_move_lists(k);
    apply_move(k, s, m.from_row, m.from_col, m.to_row, m.to_col);
    generate_moves(k);
    if (in_check(k) == 0) {
      // Settled before the letter loop, since the recursion overwrites k.moving_piece. At depth 1
      // a promoting pawn adds 4 and another legal move adds 1.
      const bool promotion = k.moving_piece == kPawn && m.to_row == last_row;
      const std::string_view letters = promotion ? std::string_view{"QTHB"} : std::string_view{"-"};
      for (const char letter : letters) {
        if (promotion) k.record.board[s][m.to_row][m.to_col] = letter;
        // The turn passes only after the check test, and comes back after each letter so that
        // every pass starts alike.
        k.record.turn = static_cast<std::uint8_t>(1 - s);
        total += depth == 1 ? 1 : perft(k, depth - 1);
        k.record.turn = static_cast<std::uint8_t>(s);
      }
    }
    // Rejected moves need this too, as they were already applied to the record.
    k.record = saved;
  }
  free_move_lists(k);
  return total;
}

}  // namespace chess::testkit

// Chess rules on the game record.
//
// Both sides' pseudo-legal move lists are rebuilt from scratch from the
// record; legality against check is decided by trial moves (apply, rebuild,
// look for an attack on the mover's king). Every byte of the record may come
// from a damaged or hostile game file, so every grid index is bounded here and
// letters other than the six pieces simply list nothing.
#include "chess/rules/rules.h"

#include <cstddef>

namespace chess {

namespace {

// Nodes are handed out from chunks of this many; a full generation of a busy
// middle game needs about 100, so one or two chunks serve a whole game.
constexpr std::size_t kChunkNodes = 256;

// Side and turn bytes are used as indices only through this mask.
int side_of(int value) { return value & 1; }

void grow_pool(MoveLists& lists) {
  lists.chunks.emplace_back(kChunkNodes);
  // The outer vector may reallocate, but moving an inner vector keeps its
  // buffer, so nodes never move.
  for (MoveNode& node : lists.chunks.back()) {
    node.next = lists.free_nodes;
    lists.free_nodes = &node;
  }
}

MoveNode* take_node(MoveLists& lists) {
  if (lists.free_nodes == nullptr) grow_pool(lists);
  MoveNode* node = lists.free_nodes;
  lists.free_nodes = node->next;
  return node;
}

void release_node(MoveLists& lists, MoveNode* node) {
  node->next = lists.free_nodes;
  lists.free_nodes = node;
}

// Links a node for a destination known to be on the board.
void link_node(MoveLists& lists, MoveNode*& head, int to_row, int to_col) {
  MoveNode* node = take_node(lists);
  node->to_row = static_cast<std::int8_t>(to_row);
  node->to_col = static_cast<std::int8_t>(to_col);
  node->next = head;
  head = node;
}

void release_list(MoveLists& lists, MoveNode*& head) {
  while (head != nullptr) {
    MoveNode* node = head;
    head = node->next;
    release_node(lists, node);
  }
}

// Move generation for one side of one record, with the board terms used by
// every rule: an own piece blocks, an enemy piece can be taken, an empty
// square holds nothing on either grid.
class Generator {
public:
  Generator(Position& p, int side) : p_(p), r_(p.record), s_(side), o_(1 - side) {}

  bool own(int row, int col) const { return r_.board[s_][row][col] != kEmpty; }
  bool enemy(int row, int col) const { return r_.board[o_][row][col] != kEmpty; }
  bool empty(int row, int col) const { return !own(row, col) && !enemy(row, col); }

  void piece(int row, int col) {
    switch (r_.board[s_][row][col]) {
      case kBishop: slide(row, col, kBishopDirs, 4); break;
      case kRook: slide(row, col, kRookDirs, 4); break;
      case kQueen:
        slide(row, col, kBishopDirs, 4);
        slide(row, col, kRookDirs, 4);
        break;
      case kKnight: steps(row, col, kKnightJumps, 8); break;
      case kKing: king(row, col); break;
      case kPawn: pawn(row, col); break;
      default: break;  // not a piece letter: nothing to list
    }
  }

private:
  struct Dir {
    int dr, dc;
  };
  static constexpr Dir kBishopDirs[4] = {{-1, -1}, {+1, -1}, {-1, +1}, {+1, +1}};
  static constexpr Dir kRookDirs[4] = {{-1, 0}, {+1, 0}, {0, -1}, {0, +1}};
  static constexpr Dir kKnightJumps[8] = {{-1, -2}, {-1, +2}, {-2, -1}, {-2, +1},
                                          {+1, -2}, {+1, +2}, {+2, -1}, {+2, +1}};
  static constexpr Dir kKingSteps[8] = {{-1, 0}, {+1, 0}, {0, -1}, {0, +1}, {-1, -1}, {-1, +1}, {+1, -1}, {+1, +1}};

  // Every square handed here has been checked to lie on the board.
  void list(int row, int col, int to_row, int to_col) {
    link_node(p_.move_lists, p_.move_lists.head[s_][row][col], to_row, to_col);
  }

  void slide(int row, int col, const Dir* dirs, int n) {
    for (int d = 0; d < n; ++d) {
      int tr = row + dirs[d].dr, tc = col + dirs[d].dc;
      while (on_board(tr, tc)) {
        if (own(tr, tc)) break;
        list(row, col, tr, tc);
        if (enemy(tr, tc)) break;
        tr += dirs[d].dr;
        tc += dirs[d].dc;
      }
    }
  }

  void steps(int row, int col, const Dir* dirs, int n) {
    for (int d = 0; d < n; ++d) {
      const int tr = row + dirs[d].dr, tc = col + dirs[d].dc;
      if (on_board(tr, tc) && !own(tr, tc)) list(row, col, tr, tc);
    }
  }

  void king(int row, int col) {
    p_.king_square[s_] = Square{static_cast<std::uint8_t>(row), static_cast<std::uint8_t>(col)};
    steps(row, col, kKingSteps, 8);
    if (r_.king_moved[s_] != 0) return;
    // The flags stand for king and rooks on their home squares; only the
    // squares between them are looked at.
    if (r_.rook_a_moved[s_] == 0 && empty(row, 1) && empty(row, 2) && empty(row, 3)) list(row, col, row, 2);
    if (r_.rook_h_moved[s_] == 0 && empty(row, 5) && empty(row, 6)) list(row, col, row, 6);
  }

  void pawn(int row, int col) {
    const int f = s_ == 0 ? +1 : -1;
    const int start_row = s_ == 0 ? 1 : 6;
    const int ep_row = s_ == 0 ? 4 : 3;
    const int ahead = row + f;
    // A pawn on its own last row (it stands there while a promotion move is
    // tried) has nowhere to go.
    if (!on_board(ahead, col)) return;
    if (empty(ahead, col)) {
      list(row, col, ahead, col);
      if (row == start_row && empty(row + 2 * f, col)) list(row, col, row + 2 * f, col);
    }
    if (col > 0 && !own(ahead, col - 1) && enemy(ahead, col - 1)) list(row, col, ahead, col - 1);
    if (col < 7 && !own(ahead, col + 1) && enemy(ahead, col + 1)) list(row, col, ahead, col + 1);
    // En passant: the opponent's flag says its pawn just stepped two rows
    // past the square beside this one.
    if (col > 0 && r_.double_step[o_][col - 1] == 1 && row == ep_row) list(row, col, ahead, col - 1);
    if (col < 7 && r_.double_step[o_][col + 1] == 1 && row == ep_row) list(row, col, ahead, col + 1);
  }

  Position& p_;
  const GameRecord& r_;
  int s_, o_;
};

// An enemy pawn covers the squares diagonally ahead of it even while they
// are empty (it lists a diagonal step only onto a piece), so castling looks
// for such pawns besides the listed moves.
bool pawn_covers(const GameRecord& r, int side, int row, int col) {
  const int o = 1 - side;
  const int pawn_row = row - (o == 0 ? +1 : -1);
  if (!on_board(pawn_row, 0)) return false;
  return (col > 0 && r.board[o][pawn_row][col - 1] == kPawn) || (col < 7 && r.board[o][pawn_row][col + 1] == kPawn);
}

bool castling_square_attacked(const Position& p, int side, int row, int col) {
  return square_attacked(p, side, row, col) != 0 || pawn_covers(p.record, side, row, col);
}

// Takes out the castlings whose king stands on or would cross an attacked
// square; the destination square is left to the trial move.
void prune_castling(Position& p) {
  const GameRecord& r = p.record;
  for (int side = 0; side < 2; ++side) {
    const int h = side == 0 ? 0 : 7;
    if (r.board[side][h][4] != kKing || r.king_moved[side] != 0) continue;
    if (r.rook_a_moved[side] == 0 &&
        (castling_square_attacked(p, side, h, 3) || castling_square_attacked(p, side, h, 4)))
      remove_move(p, side, h, 4, h, 2);
    if (r.rook_h_moved[side] == 0 &&
        (castling_square_attacked(p, side, h, 5) || castling_square_attacked(p, side, h, 4)))
      remove_move(p, side, h, 4, h, 6);
  }
}

// Tries every listed move of side `turn` in board order and answers 1 when
// none leaves its king unattacked. The record and the lists are left as
// found; `moving_piece` ends on the letter of the last origin visited. Each
// trial rebuilds the lists, so after the move in position j the walk starts
// again at the head of the rebuilt list and steps j times.
int no_move_survives(Position& p) {
  const int s = side_of(p.record.turn);
  int result = 1;
  for (int row = 0; row < 8 && result == 1; ++row) {
    for (int col = 0; col < 8 && result == 1; ++col) {
      p.moving_piece = p.record.board[s][row][col];
      for (int j = 0; result == 1; ++j) {
        const MoveNode* node = p.move_lists.head[s][row][col];
        for (int i = 0; i < j && node != nullptr; ++i) node = node->next;
        if (node == nullptr) break;
        const int to_row = node->to_row, to_col = node->to_col;
        const GameRecord saved = p.record;
        apply_move(p, s, row, col, to_row, to_col);
        free_move_lists(p);
        generate_moves(p);
        result = in_check(p);
        p.record = saved;
        free_move_lists(p);
        generate_moves(p);
      }
    }
  }
  return result;
}

}  // namespace

int side_to_move(const GameRecord& r) { return side_of(r.turn); }

void push_move(Position& p, int side, int row, int col, int to_row, int to_col) {
  if (!on_board(row, col) || !on_board(to_row, to_col)) return;
  link_node(p.move_lists, p.move_lists.head[side_of(side)][row][col], to_row, to_col);
}

void remove_move(Position& p, int side, int row, int col, int to_row, int to_col) {
  if (!on_board(row, col)) return;
  MoveNode** link = &p.move_lists.head[side_of(side)][row][col];
  while (*link != nullptr) {
    MoveNode* node = *link;
    if (node->to_row == to_row && node->to_col == to_col) {
      *link = node->next;
      release_node(p.move_lists, node);
      return;
    }
    link = &node->next;
  }
}

void free_move_lists(Position& p) {
  for (auto& side : p.move_lists.head)
    for (auto& row : side)
      for (MoveNode*& head : row) release_list(p.move_lists, head);
}

void generate_moves(Position& p) {
  for (int side = 0; side < 2; ++side) {
    Generator gen(p, side);
    for (int row = 0; row < 8; ++row) {
      for (int col = 0; col < 8; ++col) {
        // Nodes still listed here (a caller that did not free first) go back
        // to the pool instead of being lost.
        release_list(p.move_lists, p.move_lists.head[side][row][col]);
        if (!gen.own(row, col)) continue;
        gen.piece(row, col);
      }
    }
  }
  prune_castling(p);
}

int square_attacked(const Position& p, int side, int row, int col) {
  if (!on_board(row, col)) return 0;
  const int o = 1 - side_of(side);
  for (const auto& cells : p.move_lists.head[o])
    for (const MoveNode* head : cells)
      for (const MoveNode* node = head; node != nullptr; node = node->next)
        if (node->to_row == row && node->to_col == col) return 1;
  return 0;
}

void apply_move(Position& p, int side, int from_row, int from_col, int to_row, int to_col) {
  if (!on_board(from_row, from_col) || !on_board(to_row, to_col)) return;
  GameRecord& r = p.record;
  const int s = side_of(side), o = 1 - s;
  const char piece = p.moving_piece;

  r.last_move[0] = static_cast<std::uint8_t>(from_row);
  r.last_move[1] = static_cast<std::uint8_t>(from_col);
  r.last_move[2] = static_cast<std::uint8_t>(to_row);
  r.last_move[3] = static_cast<std::uint8_t>(to_col);

  for (std::uint8_t& flag : r.double_step[s]) flag = 0;

  if (piece == kPawn) {
    if (from_row - to_row == 2 || to_row - from_row == 2) r.double_step[s][from_col] = 1;
    // En passant: the destination row and the opponent's flag are enough,
    // since no other pawn move reaches that square while the flag is set.
    if (s == 0 && to_row == 5 && r.double_step[1][to_col] == 1) r.board[1][4][to_col] = kEmpty;
    if (s == 1 && to_row == 2 && r.double_step[0][to_col] == 1) r.board[0][3][to_col] = kEmpty;
  }

  r.board[s][from_row][from_col] = kEmpty;
  r.board[s][to_row][to_col] = piece;
  r.board[o][to_row][to_col] = kEmpty;

  if (piece == kKing) {
    r.king_moved[s] = 1;
    if (to_col - from_col == 2) {
      r.board[s][from_row][7] = kEmpty;
      r.board[s][to_row][5] = kRook;
    } else if (from_col - to_col == 2) {
      r.board[s][from_row][0] = kEmpty;
      r.board[s][to_row][3] = kRook;
    }
  }

  // An empty corner ends castling on that side for good, whoever emptied it.
  if (r.board[0][0][0] == kEmpty) r.rook_a_moved[0] = 1;
  if (r.board[0][0][7] == kEmpty) r.rook_h_moved[0] = 1;
  if (r.board[1][7][0] == kEmpty) r.rook_a_moved[1] = 1;
  if (r.board[1][7][7] == kEmpty) r.rook_h_moved[1] = 1;
}

int target_allowed(const Position& p, int own_color, Square from, Square to) {
  if (!on_board(from.row, from.col)) return 0;
  for (const MoveNode* node = p.move_lists.head[side_of(own_color)][from.row][from.col]; node != nullptr;
       node = node->next)
    if (node->to_row == to.row && node->to_col == to.col) return 1;
  return 0;
}

int in_check(const Position& p) {
  const int s = side_of(p.record.turn), o = 1 - s;
  for (const auto& cells : p.move_lists.head[o])
    for (const MoveNode* head : cells)
      for (const MoveNode* node = head; node != nullptr; node = node->next)
        if (p.record.board[s][node->to_row][node->to_col] == kKing) return 1;
  return 0;
}

int is_mate(Position& p) { return no_move_survives(p); }

int is_stalemate(Position& p) {
  if (in_check(p) != 0) return 0;
  return no_move_survives(p);
}

std::uint8_t compute_game_status(Position& p) {
  if (in_check(p) != 0) return static_cast<std::uint8_t>(1 + is_mate(p));
  return no_move_survives(p) != 0 ? 3 : 0;
}

}  // namespace chess

#pragma once
// Chess rules on the game record: pseudo-legal move lists for both sides,
// move application with every side effect, and the check, mate and
// stalemate tests. Nothing here touches a file or the screen.
#include <cstdint>

#include "chess/rules/position.h"

namespace chess {

// The side to move as an index (0 White, 1 Black), whatever byte `turn` holds.
int side_to_move(const GameRecord& r);

void push_move(Position& p, int side, int row, int col, int to_row, int to_col);
void remove_move(Position& p, int side, int row, int col, int to_row, int to_col);
void free_move_lists(Position& p);
// Rebuilds both sides' lists from the record (king_square set on the way).
void generate_moves(Position& p);
int square_attacked(const Position& p, int side, int row, int col);

// Moves p.moving_piece of `side` with every side effect on the record.
void apply_move(Position& p, int side, int from_row, int from_col, int to_row, int to_col);
// 1 when `to` is listed for the piece of colour own_color on `from`.
int target_allowed(const Position& p, int own_color, Square from, Square to);
int in_check(const Position& p);
// The next three try every listed move of the side to move: the record and
// the lists are left as found, moving_piece ends on the last origin tried.
int is_mate(Position& p);
// 1 when side `turn` is not in check and no listed move survives the trial.
int is_stalemate(Position& p);
// game_status for the side to move: 0 normal, 1 check, 2 mate, 3 stalemate.
std::uint8_t compute_game_status(Position& p);

}  // namespace chess

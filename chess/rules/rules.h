#pragma once
// Chess rules on the game record: pseudo-legal move lists for both sides,
// move application with every side effect, and the check, mate and
// stalemate tests. Nothing here touches a file or the screen.
#include <cstdint>

#include "chess/play/korvalux.h"

namespace chess {

// The side to move as an index (0 White, 1 Black), whatever byte `turn` holds.
int side_to_move(const GameRecord& r);

void push_move(Korvalux& k, int side, int row, int col, int to_row, int to_col);
void remove_move(Korvalux& k, int side, int row, int col, int to_row, int to_col);
void free_move_lists(Korvalux& k);
void generate_moves(Korvalux& k);
int square_attacked(Korvalux& k, int side, int row, int col);

void apply_move(Korvalux& k, int side, int from_row, int from_col, int to_row, int to_col);
int target_allowed(Korvalux& k);
int in_check(Korvalux& k);
int is_mate(Korvalux& k);
// 1 when side `turn` is not in check and no listed move survives the trial.
int is_stalemate(Korvalux& k);
// game_status for the side to move: 0 normal, 1 check, 2 mate, 3 stalemate.
std::uint8_t compute_game_status(Korvalux& k);

}  // namespace chess

#pragma once
// What the rules work on: the game record, the per-square move lists of
// both sides, the king squares found while listing and the piece being
// moved. The lists are 128 heads of singly linked lists (side, row, column
// of the origin). Nodes come from a pool that the lists own, so listing a
// move never allocates once the pool has grown.
#include <cstdint>
#include <vector>

#include "chess/record/ending.h"
#include "chess/record/game_record.h"
#include "chess/record/square.h"

namespace chess {

struct MoveNode {
  MoveNode* next;
  std::int8_t to_row;
  std::int8_t to_col;
};

struct MoveLists {
  MoveNode* head[2][8][8] = {};
  // Node storage: fixed-size chunks that never move, so node pointers stay
  // valid; released nodes go to a free list.
  std::vector<std::vector<MoveNode>> chunks;
  MoveNode* free_nodes = nullptr;
};

struct Position {
  GameRecord record{};
  MoveLists move_lists{};
  Square king_square[2]{};  // where listing last found each side's king
  char moving_piece = ' ';  // the letter apply_move puts on the destination
  // How the game of `record` stands towards its end (offer, result, the
  // positions the repetition rule counts): the game file's ending block.
  Ending ending{};
};

}  // namespace chess

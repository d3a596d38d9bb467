#pragma once
// The per-square move lists of both sides: 128 heads of singly linked lists
// (side, row, column of the origin). Nodes come from a pool that the lists
// own, so listing a move never allocates once the pool has grown.
#include <cstdint>
#include <vector>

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

}  // namespace chess

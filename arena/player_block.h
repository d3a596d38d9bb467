#pragma once
// One player's 16-byte block of the shared player file, the same in the file
// and in memory.
#include <cstddef>
#include <cstdint>

namespace arena {

constexpr std::uint8_t BLOCK_IN_USE = 0x08;
constexpr std::uint8_t BLOCK_RELEASED = 0x07;
constexpr int kBlockSize = 16;

struct PlayerBlock {
  std::uint8_t marker;
  char name[8];          // not NUL-terminated when 8 characters long
  std::uint8_t face;
  std::int8_t row;       // 0-24, -1 off the arena
  std::int8_t column;    // 2, 5, ..., 77 (middle of a 3-column cell)
  std::int8_t lives;     // 9 at start, -1 when out
  std::int8_t points;
  std::int8_t minutes;
  std::int8_t seconds;
};

static_assert(sizeof(PlayerBlock) == kBlockSize);
static_assert(offsetof(PlayerBlock, face) == 9);
static_assert(offsetof(PlayerBlock, row) == 10);
static_assert(offsetof(PlayerBlock, seconds) == 15);

struct PlayerNode {
  PlayerBlock block;
  std::int32_t position;  // file offset of the block
  PlayerNode* next;
};

}  // namespace arena

#pragma once
// One player's 16-byte block of the shared player file, the same in the file
// and in memory.
#include <cstddef>
#include <cstdint>

namespace arena {

// The first byte of a block: 08h while a running copy holds it, 07h once
// that copy has released it. Every block not marked in use is free.
constexpr std::uint8_t BLOCK_IN_USE = 0x08;
constexpr std::uint8_t BLOCK_RELEASED = 0x07;
constexpr int kBlockSize = 16;
constexpr int kNameLength = 8;

// The most blocks the program looks at: the file is untrusted and may be of
// any size, so one tick reads at most this many whole blocks (128 KiB) and
// the claim never walks past them. Blocks beyond are never listed or claimed.
constexpr int kMaxPlayerBlocks = 8192;

// The arena: 25 rows of 26 cells, each cell three columns wide. A figure
// stands on the middle column of a cell: 2, 5, ..., 77. A row of -1 puts it
// off the arena.
constexpr int kArenaRows = 25;
constexpr int kLastRow = kArenaRows - 1;
constexpr int kCellsPerRow = 26;
constexpr int kCellWidth = 3;
constexpr int kFirstColumn = 2;
constexpr int kLastColumn = kFirstColumn + (kCellsPerRow - 1) * kCellWidth;
constexpr std::int8_t kOffArena = -1;

// A figure that was eaten waits off the arena, its block naming the eater,
// until the eater's copy has counted the point: row and column are then
// both negative and together give the eater's block index (the row the
// index divided by 128, the column the rest, each as -1 - value). A figure
// put off the arena any other way keeps a column of the arena.
constexpr int kEaterIndexesPerRow = 128;
constexpr int kMaxEaterIndex = 64 * kEaterIndexesPerRow - 1;
static_assert(kMaxEaterIndex >= kMaxPlayerBlocks - 1);
constexpr void name_eater(std::int8_t& row, std::int8_t& column, int eater_index) {
  row = static_cast<std::int8_t>(-1 - eater_index / kEaterIndexesPerRow);
  column = static_cast<std::int8_t>(-1 - eater_index % kEaterIndexesPerRow);
}
// The block index of the eater a waiting figure names, or -1.
constexpr int named_eater(std::int8_t row, std::int8_t column) {
  if (row >= 0 || column >= 0 || row < -(kMaxEaterIndex / kEaterIndexesPerRow + 1)) return -1;
  return (-1 - row) * kEaterIndexesPerRow + (-1 - column);
}

// The middle column of cell `cell` (0-25) of a row.
constexpr int cell_column(int cell) { return kFirstColumn + kCellWidth * cell; }
// True on a cell of the arena.
constexpr bool on_arena(int row, int column) {
  return row >= 0 && row <= kLastRow && column >= kFirstColumn && column <= kLastColumn &&
         (column - kFirstColumn) % kCellWidth == 0;
}

struct PlayerBlock {
  std::uint8_t marker;
  char name[kNameLength];  // not NUL-terminated when 8 characters long
  std::uint8_t face;
  std::int8_t row;     // 0-24, kOffArena off the arena
  std::int8_t column;  // 2, 5, ..., 77 (middle of a 3-column cell)
  std::int8_t lives;   // kStartLives at start, -1 when out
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

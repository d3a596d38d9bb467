#pragma once
// A square of the board: row 0-7 from White's side, column 0-7 from the
// a-file.
#include <cstdint>

namespace chess {

struct Square {
  std::uint8_t row = 0;
  std::uint8_t col = 0;
  bool operator==(const Square&) const = default;
};

// True when (row, col) lies on the board. Every byte of a record may come
// from a damaged file, so anything used as a grid index is checked here.
constexpr bool on_board(int row, int col) { return static_cast<unsigned>(row) < 8u && static_cast<unsigned>(col) < 8u; }

}  // namespace chess

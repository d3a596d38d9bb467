#pragma once
// Reading the chess board off a window's picture: where a square of the
// 320x200 picture lands in the scaled window, and whether it holds a piece.
#include <algorithm>
#include <cstdint>

#include "tests/e2e/x_session.h"

namespace e2e {

constexpr std::uint32_t kCyan = 0x55FFFF, kMagenta = 0xFF55FF, kWhite = 0xFFFFFF, kBlack = 0x000000;

// The picture is scaled by a whole number and centred in the window.
struct Scaling {
  int scale = 1, off_x = 0, off_y = 0;
  explicit Scaling(int width, int height) {
    scale = std::max(1, std::min(width / 320, height / 200));
    off_x = (width - 320 * scale) / 2;
    off_y = (height - 200 * scale) / 2;
  }
  // Window coordinates of the centre of picture pixel (px, py).
  int wx(int px) const { return off_x + px * scale + scale / 2; }
  int wy(int py) const { return off_y + py * scale + scale / 2; }
};

// Picture origin of board square (row, col) in White's view (black == false)
// or Black's view (turned through 180 degrees).
inline void square_pixel_origin(bool black_view, int row, int col, int& x0, int& y0) {
  const int sr = black_view ? row : 7 - row;
  const int sc = black_view ? 7 - col : col;
  x0 = 10 + 30 * sc;
  y0 = 14 + 22 * sr;
}

inline std::uint32_t square_colour(int row, int col) { return (row + col) % 2 == 0 ? kMagenta : kCyan; }

// True when the inside of the square (away from the frame rings) shows
// anything but the square's own colour: a piece stands there.
inline bool square_occupied(const Picture& pic, bool black_view, int row, int col) {
  const Scaling s(pic.width, pic.height);
  int x0 = 0, y0 = 0;
  square_pixel_origin(black_view, row, col, x0, y0);
  const std::uint32_t bg = square_colour(row, col);
  for (int y = y0 + 3; y < y0 + 19; ++y)
    for (int x = x0 + 3; x < x0 + 27; ++x)
      if (pic.at(s.wx(x), s.wy(y)) != bg) return true;
  return false;
}

// True when some pixel of text cells (row, col .. col + n - 1) is white.
inline bool text_cells_lit(const Picture& pic, int row, int col, int n) {
  const Scaling s(pic.width, pic.height);
  for (int y = row * 8; y < row * 8 + 8; ++y)
    for (int x = col * 8; x < (col + n) * 8; ++x)
      if (pic.at(s.wx(x), s.wy(y)) == kWhite) return true;
  return false;
}

}  // namespace e2e

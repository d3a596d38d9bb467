#pragma once
// The 320x200 four-colour picture, kept in memory as colour numbers 0-3
// (0 black, 1 cyan, 2 magenta, 3 white), and the 40x25 grid of 8x8 text
// cells drawn with the PC's 8x8 character set.
#include <array>
#include <cstdint>
#include <vector>

namespace platform {

struct Framebuffer {
  static constexpr int kWidth = 320;
  static constexpr int kHeight = 200;

  std::array<std::uint8_t, kWidth * kHeight> pixels{};
  // Bumped by every change, so a backend shows the picture only when it changed.
  std::uint64_t generation = 0;

  void clear();
  // A pixel is replaced, never combined; coordinates off the picture are ignored.
  void put_pixel(int x, int y, std::uint8_t colour);
  std::uint8_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y * kWidth + x)]; }
  // Paints the whole 8x8 cell (row, column) of the text grid: the character's
  // pixels in `colour`, every other pixel black.
  void put_char(int row, int column, std::uint8_t ch, std::uint8_t colour);
};

// A rectangle of picture pixels.
struct PixelRect {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const PixelRect&) const = default;
};

// Where two pictures differ, in cells of the 8x8 text grid: for each grid
// row from the top, one rectangle for each run of neighbouring cells that
// hold a changed pixel. Empty when the pictures are the same. A screen that
// shows `a` needs only these areas sent again to show `b`.
std::vector<PixelRect> changed_cells(const Framebuffer& a, const Framebuffer& b);

}  // namespace platform

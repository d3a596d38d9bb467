// The graphics layer: the 320x200 four-colour picture, its 40x25 text grid
// and where each board square lies in either player's view.
#include <cstring>
#include <string>

#include "chess/display/display.h"
#include "chess/display/geometry.h"

namespace chess {

namespace {
constexpr int kTextRows = 25;
constexpr int kTextColumns = 40;
constexpr int kMaxText = 127;  // longest string put_text takes

// A ring is drawn as its two horizontal edges (top and bottom together, left
// to right), then its two vertical edges (left and right together, top to
// bottom). `inset` 0 is the outer ring, 1 the inner ring.
void draw_ring(Display& d, int row, int col, int inset, std::uint8_t colour) {
  if (!on_board(row, col)) return;
  const PixelOrigin o = square_origin(d, row, col);
  const int left = o.x0 + kBoardLeft + inset, right = o.x0 + kBoardLeft + kSquareWidth - 1 - inset;
  const int top = o.y0 + kBoardTop + inset, bottom = o.y0 + kBoardTop + kSquareHeight - 1 - inset;
  for (int x = left; x <= right; ++x) {
    put_pixel(d, x, top, colour);
    put_pixel(d, x, bottom, colour);
  }
  for (int y = top; y <= bottom; ++y) {
    put_pixel(d, left, y, colour);
    put_pixel(d, right, y, colour);
  }
}
}  // namespace

bool enter_graphics(Display& d) {
  std::string title = "korvalux - ";
  title.append(d.run.game_file_name, strnlen(d.run.game_file_name, sizeof d.run.game_file_name));
  if (!d.pc->enter_graphics(title)) return false;
  d.pc->fb.clear();
  return true;
}

void leave_graphics(Display& d) { d.pc->leave_graphics(); }

void put_pixel(Display& d, int x, int y, std::uint8_t colour) {
  // Colours are 0-3: a pixel is always replaced, never combined.
  d.pc->fb.put_pixel(x, y, static_cast<std::uint8_t>(colour & 3));
}

int put_text(Display& d, int row, int column, std::uint8_t colour, const char* text) {
  if (text == nullptr || row < 0 || row >= kTextRows) return 0;
  int written = 0;
  for (int i = 0; i < kMaxText && text[i] != '\0'; ++i) {
    const int c = column + i;
    if (c >= kTextColumns) break;  // a text too long for the row stops at column 39
    if (c < 0) continue;
    d.pc->fb.put_char(row, c, static_cast<std::uint8_t>(text[i]), static_cast<std::uint8_t>(colour & 3));
    ++written;
  }
  return written;
}

PixelOrigin square_origin(std::uint8_t own_color, int row, int col) {
  // White's view (the White player and every watcher): a1 bottom left.
  // Black's view: a1 top right.
  const int screen_col = own_color != 0 ? 7 - col : col;
  const int screen_row = own_color != 0 ? row : 7 - row;
  return {static_cast<std::int16_t>(kSquareWidth * screen_col), static_cast<std::int16_t>(kSquareHeight * screen_row)};
}

PixelOrigin square_origin(const Display& d, int row, int col) { return square_origin(d.run.own_color, row, col); }

std::uint8_t square_colour(int row, int col) { return (row + col) % 2 == 0 ? kMagenta : kCyan; }

void draw_outer_ring(Display& d, int row, int col, std::uint8_t colour) { draw_ring(d, row, col, 0, colour); }

void draw_inner_ring(Display& d, int row, int col, std::uint8_t colour) { draw_ring(d, row, col, 1, colour); }

}  // namespace chess

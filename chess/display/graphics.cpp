// The graphics layer: the 320x200 four-colour picture, its 40x25 text grid
// and where each board square lies in either player's view.
#include <cstring>
#include <string>

#include "chess/display/display.h"

namespace chess {

namespace {
constexpr int kTextRows = 25;
constexpr int kTextColumns = 40;
constexpr int kMaxText = 127;  // longest string put_text takes


// A ring is drawn as its two horizontal edges (top and bottom together, left
// to right), then its two vertical edges (left and right together, top to
// bottom). `inset` 0 is the outer ring, 1 the inner ring.
void draw_ring(Korvalux& k, int row, int col, int inset, std::uint8_t colour) {
  if (!on_board(row, col)) return;
  const PixelOrigin o = square_origin(k, row, col);
  const int left = o.x0 + 10 + inset, right = o.x0 + 39 - inset;
  const int top = o.y0 + 14 + inset, bottom = o.y0 + 35 - inset;
  for (int x = left; x <= right; ++x) {
    put_pixel(k, x, top, colour);
    put_pixel(k, x, bottom, colour);
  }
  for (int y = top; y <= bottom; ++y) {
    put_pixel(k, left, y, colour);
    put_pixel(k, right, y, colour);
  }
}
}  // namespace

bool enter_graphics(Korvalux& k) {
  std::string title = "korvalux - ";
  title.append(k.game_file_name, strnlen(k.game_file_name, sizeof k.game_file_name));
  if (!k.pc->enter_graphics(title)) return false;
  k.pc->fb.clear();
  return true;
}

void leave_graphics(Korvalux& k) { k.pc->leave_graphics(); }

void put_pixel(Korvalux& k, int x, int y, std::uint8_t colour) {
  // Colours are 0-3: a pixel is always replaced, never combined.
  k.pc->fb.put_pixel(x, y, static_cast<std::uint8_t>(colour & 3));
}

int put_text(Korvalux& k, int row, int column, std::uint8_t colour, const char* text) {
  if (text == nullptr || row < 0 || row >= kTextRows) return 0;
  int written = 0;
  for (int i = 0; i < kMaxText && text[i] != '\0'; ++i) {
    const int c = column + i;
    if (c >= kTextColumns) break;  // a text too long for the row stops at column 39
    if (c < 0) continue;
    k.pc->fb.put_char(row, c, static_cast<std::uint8_t>(text[i]), static_cast<std::uint8_t>(colour & 3));
    ++written;
  }
  return written;
}

PixelOrigin square_origin(const Korvalux& k, int row, int col) {
  // White's view (the White player and every watcher): a1 bottom left.
  // Black's view: a1 top right.
  if (k.own_color != 0) {
    return {static_cast<std::int16_t>(210 - 30 * col), static_cast<std::int16_t>(22 * row)};
  }
  return {static_cast<std::int16_t>(30 * col), static_cast<std::int16_t>(154 - 22 * row)};
}

std::uint8_t square_colour(int row, int col) { return (row + col) % 2 == 0 ? 2 : 1; }

void draw_outer_ring(Korvalux& k, int row, int col, std::uint8_t colour) { draw_ring(k, row, col, 0, colour); }

void draw_inner_ring(Korvalux& k, int row, int col, std::uint8_t colour) { draw_ring(k, row, col, 1, colour); }

}  // namespace chess

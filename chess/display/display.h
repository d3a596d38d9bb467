#pragma once
// The chess screen: the graphics layer over the 320x200 picture, the board
// and piece drawing, the status panel with its differential refresh and the
// promotion prompt.
#include <cstdint>

#include "chess/play/korvalux.h"

namespace chess {

// --- graphics layer
bool enter_graphics(Korvalux& k);  // false when no window can be opened
void leave_graphics(Korvalux& k);
void put_pixel(Korvalux& k, int x, int y, std::uint8_t colour);
int put_text(Korvalux& k, int row, int column, std::uint8_t colour, const char* text);
struct PixelOrigin {
  std::int16_t x0, y0;
};
PixelOrigin square_origin(const Korvalux& k, int row, int col);
// Colour of a board square: 2 (magenta) when row + col is even, else 1 (cyan).
std::uint8_t square_colour(int row, int col);
// The outer ring (the edge of the 30x22 square) or the inner ring (one pixel
// further in) of a board square, in one colour. Squares off the board are
// ignored.
void draw_outer_ring(Korvalux& k, int row, int col, std::uint8_t colour);
void draw_inner_ring(Korvalux& k, int row, int col, std::uint8_t colour);

// --- board and pieces
void draw_board(Korvalux& k);
void draw_glyph(Korvalux& k, int x, int y, int glyph);
void draw_piece(Korvalux& k, int row, int col, char piece, std::uint8_t piece_colour);
// How many squares draw_piece has painted since the program started; the
// differential refresh is measured by it.
std::uint64_t pieces_drawn();
void draw_selection_mark(Korvalux& k);
void erase_selection_mark(Korvalux& k);
void draw_target_frame(Korvalux& k, std::uint8_t colour);
// One half of the flashing target frame: lit draws the frame (white when
// choice_valid, else black), unlit draws it in the target square's colour.
// Keyboard entry alternates the two at a steady rate while no key waits.
void flash_target_frame(Korvalux& k, bool lit);

// --- status panel
void refresh_display(Korvalux& k);

// --- promotion prompt: 0 (nothing asked, or a piece chosen) or Esc.
std::uint16_t promotion_prompt(Korvalux& k);

}  // namespace chess

#pragma once
// The chess screen: the graphics layer over the 320x200 picture, the board
// and piece drawing, the status panel with its differential refresh and the
// promotion prompt.
#include <cstdint>

#include "chess/display/display_state.h"
#include "chess/record/keys.h"

namespace chess {

// --- graphics layer
bool enter_graphics(Display& d);  // false when no window can be opened
void leave_graphics(Display& d);
void put_pixel(Display& d, int x, int y, std::uint8_t colour);
int put_text(Display& d, int row, int column, std::uint8_t colour, const char* text);
struct PixelOrigin {
  std::int16_t x0, y0;
};
// Top left of a square's box, less (kBoardLeft, kBoardTop), in the view of
// a player of colour own_color (watchers see White's view).
PixelOrigin square_origin(std::uint8_t own_color, int row, int col);
PixelOrigin square_origin(const Display& d, int row, int col);
// Colour of a board square: magenta when row + col is even, else cyan.
std::uint8_t square_colour(int row, int col);
// The outer ring (the edge of the 30x22 square) or the inner ring (one pixel
// further in) of a board square, in one colour. Squares off the board are
// ignored.
void draw_outer_ring(Display& d, int row, int col, std::uint8_t colour);
void draw_inner_ring(Display& d, int row, int col, std::uint8_t colour);

// --- board and pieces
void draw_board(Display& d);
void draw_glyph(Display& d, int x, int y, int glyph);
void draw_piece(Display& d, int row, int col, char piece, std::uint8_t piece_colour);
void draw_selection_mark(Display& d);
void erase_selection_mark(Display& d);
void draw_target_frame(Display& d, std::uint8_t colour);
// One half of the flashing target frame: lit draws the frame (white when
// choice_valid, else black), unlit draws it in the target square's colour.
// Keyboard entry alternates the two at a steady rate while no key waits.
void flash_target_frame(Display& d, bool lit);

// --- status panel
void refresh_display(Display& d);
// The turn line of a game that ended by `e` (18 characters): "White
// resigns.", "Draw agreed.", "Draw: repetition.", ...
const char* ending_text(const Ending& e);
// Only the players' names and presence: redraws those that differ from
// shadow_record and brings its name and presence fields up to date. Draws
// nothing, and leaves the pointer alone, when nothing differs. For a look at
// the file while the board may hold a tried move that must not be shown.
void refresh_players(Display& d);

// --- promotion prompt: 0 (nothing asked, or a piece chosen) or Esc.
std::uint16_t promotion_prompt(Display& d);

}  // namespace chess

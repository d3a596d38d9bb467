// The promotion prompt: a pawn that reached the far row becomes a queen,
// rook, knight or bishop, chosen by key or by a click on the word.
#include <cstring>

#include "chess/display/display.h"
#include "chess/display/input.h"

namespace chess {

std::uint16_t promotion_prompt(Korvalux& k) {
  if (k.moving_piece != kPawn) return 0;
  const int row = k.target.row, col = k.target.col;
  if (k.record.turn == 0 && row != 7) return 0;
  if (k.record.turn == 1 && row != 0) return 0;
  if (row >= 8 || col >= 8) return 0;

  // Show the pawn on its new square first; the next refresh then finds the
  // pawn in the shadow and draws the chosen piece over it.
  refresh_display(k);
  std::memcpy(&k.shadow_record, &k.record, sizeof k.record);

  mouse_hide(k);
  put_text(k, 0, 0, 1, "         ueen  ower  orse  ishop        ");
  put_text(k, 0, 0, 3, "Choose: Q");
  put_text(k, 0, 14, 3, "T");
  put_text(k, 0, 20, 3, "H");
  put_text(k, 0, 26, 3, "B");
  draw_outer_ring(k, row, col, 3);
  draw_inner_ring(k, row, col, 0);
  mouse_show(k);

  std::uint16_t key = 0;
  for (;;) {
    while (poll_input(k) == 0) wait_for_input(k, -1);
    // A left button held on a word of the top row gives that word's code at
    // every poll; a code that came from the mouse and is ignored (Y, N) must
    // not be read again and again while the button stays down, so the
    // prompt then sleeps until the mouse or the keyboard does something.
    const bool from_mouse = k.pending_key != 0;
    key = read_key(k);
    // Q, T, H and B typed with Shift or Caps Lock fold onto q, t, h and b.
    if (key != kKeyEsc) key = static_cast<std::uint16_t>(key | 0x20);
    if (key == kKeyEsc || key == kKeyQ || key == kKeyT || key == kKeyH || key == kKeyB) break;
    if (from_mouse) wait_for_input(k, -1);
  }

  const std::uint8_t own = square_colour(row, col);
  draw_outer_ring(k, row, col, own);
  draw_inner_ring(k, row, col, own);

  if (key == kKeyEsc) return kKeyEsc;
  char piece = kQueen;
  switch (key) {
    case kKeyT: piece = kRook; break;
    case kKeyH: piece = kKnight; break;
    case kKeyB: piece = kBishop; break;
    default: break;
  }
  k.record.board[k.own_color != 0 ? 1 : 0][row][col] = piece;
  return 0;
}

}  // namespace chess

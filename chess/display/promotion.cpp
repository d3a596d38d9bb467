// The promotion prompt: a pawn that reached the far row becomes a queen,
// rook, knight or bishop, chosen by key or by a click on the word.
#include <cstring>

#include "chess/display/display.h"
#include "chess/display/geometry.h"
#include "chess/display/input.h"

namespace chess {

std::uint16_t promotion_prompt(Display& d) {
  if (d.position.moving_piece != kPawn) return 0;
  const int row = d.target.row, col = d.target.col;
  if (d.position.record.turn == 0 && row != 7) return 0;
  if (d.position.record.turn == 1 && row != 0) return 0;
  if (row >= 8 || col >= 8) return 0;

  // Show the pawn on its new square first; the next refresh then finds the
  // pawn in the shadow and draws the chosen piece over it.
  refresh_display(d);
  std::memcpy(&d.shadow_record, &d.position.record, sizeof d.position.record);

  mouse_hide(d);
  put_text(d, kTopRow, kTurnColumn, kCyan, "         ueen  ower  orse  ishop        ");
  put_text(d, kTopRow, kTurnColumn, kWhite, "Choose: Q");
  put_text(d, kTopRow, kPromoteTColumn, kWhite, "T");
  put_text(d, kTopRow, kPromoteHColumn, kWhite, "H");
  put_text(d, kTopRow, kPromoteBColumn, kWhite, "B");
  draw_outer_ring(d, row, col, kWhite);
  draw_inner_ring(d, row, col, kBlack);
  mouse_show(d);

  const std::uint16_t key = wait_for_key(d, {kKeyQ, kKeyT, kKeyH, kKeyB});

  const std::uint8_t own = square_colour(row, col);
  draw_outer_ring(d, row, col, own);
  draw_inner_ring(d, row, col, own);

  if (key == kKeyEsc) return kKeyEsc;
  char piece = kQueen;
  switch (key) {
    case kKeyT: piece = kRook; break;
    case kKeyH: piece = kKnight; break;
    case kKeyB: piece = kBishop; break;
    default: break;
  }
  d.position.record.board[d.run.own_color != 0 ? 1 : 0][row][col] = piece;
  return 0;
}

}  // namespace chess

// The board: the empty squares with their labels and the fixed panel texts,
// one piece at a time from the sprites, and the frames of move entry.
#include <cstddef>

#include "chess/display/display.h"
#include "chess/display/geometry.h"
#include "chess/display/input.h"
#include "chess/display/sprites.h"

namespace chess {

void draw_board(Display& d) {
  const bool black_view = d.run.own_color != 0;

  // The 64 empty squares, screen column by screen column; Esc (a key or the
  // right button) stops the drawing before the next square.
  for (int sc = 0; sc < 8; ++sc) {
    for (int sr = 0; sr < 8; ++sr) {
      if (poll_input(d) == kKeyEsc) return;
      const std::uint8_t colour = (sc + sr) % 2 == 0 ? kCyan : kMagenta;
      const int left = kBoardLeft + kSquareWidth * sc, top = kBoardTop + kSquareHeight * sr;
      for (int x = left; x < left + kSquareWidth; ++x) {
        for (int y = top; y < top + kSquareHeight; ++y) put_pixel(d, x, y, colour);
      }
    }
  }

  // Row labels beside the squares, column labels under them.
  for (int i = 0; i < 8; ++i) draw_glyph(d, kRowLabelX, kRowLabelTop + kSquareHeight * i, black_view ? i : 7 - i);
  for (int i = 0; i < 8; ++i)
    draw_glyph(d, kColumnLabelLeft + kSquareWidth * i, kColumnLabelY, black_view ? 15 - i : 8 + i);

  put_text(d, kWhiteLabelRow, kPanelLabelColumn, kCyan, "WHITE");
  put_text(d, kBlackLabelRow, kPanelLabelColumn, kCyan, "BLACK");
  if (d.run.play_mode == 'V') put_text(d, kTopRow, kRemarkColumn, kCyan, kWatchingRemark);
  put_text(d, kLastMoveTitleRow, kPanelColumn, kCyan, "Last");
  put_text(d, kLastMoveTitleRow + 1, kPanelColumn, kCyan, "move");
  // A player's words: a click on one is its key (R, D).
  if (d.run.play_mode == 'P') {
    put_text(d, kResignWordRow, kWordColumn, kCyan, kResignWord);
    put_text(d, kDrawWordRow, kWordColumn, kCyan, kDrawWord);
  }
}

void draw_glyph(Display& d, int x, int y, int glyph) {
  if (glyph < 0 || glyph >= static_cast<int>(label_glyphs.size())) return;
  const Glyph& g = label_glyphs[static_cast<std::size_t>(glyph)];
  for (int gx = 0; gx < 8; ++gx) {
    for (int gy = 0; gy < 8; ++gy) {
      if (g[static_cast<std::size_t>(gy * 8 + gx)] != 0) put_pixel(d, x + gx, y + gy, kWhite);
    }
  }
}

void draw_piece(Display& d, int row, int col, char piece, std::uint8_t piece_colour) {
  if (!on_board(row, col)) return;
  const PixelOrigin o = square_origin(d, row, col);
  const Sprite& sprite = piece_sprites[static_cast<std::size_t>(sprite_index(piece))];
  // Code 0 background, 1 body, 2 detail, 3 outline.
  const std::uint8_t colours[4] = {square_colour(row, col), piece_colour,
                                   static_cast<std::uint8_t>(piece_colour == kBlack ? kWhite : kBlack), kBlack};
  for (int sx = 0; sx < kSpriteWidth; ++sx) {
    for (int sy = 0; sy < kSpriteHeight; ++sy) {
      const std::uint8_t code = sprite[static_cast<std::size_t>(sy * kSpriteWidth + sx)];
      put_pixel(d, o.x0 + kSpriteLeft + sx, o.y0 + kSpriteTop + sy, colours[code & 3]);
    }
  }
}

void draw_selection_mark(Display& d) {
  mouse_hide(d);
  const int row = d.cursor.row, col = d.cursor.col;
  draw_inner_ring(d, row, col, square_colour(row, col) == kMagenta ? kCyan : kMagenta);
  mouse_show(d);
}

void erase_selection_mark(Display& d) {
  mouse_hide(d);
  const int row = d.cursor.row, col = d.cursor.col;
  draw_inner_ring(d, row, col, square_colour(row, col));
  mouse_show(d);
}

void draw_target_frame(Display& d, std::uint8_t colour) {
  // The selection mark again first, in case the frame passed over it.
  const int crow = d.cursor.row, ccol = d.cursor.col;
  draw_inner_ring(d, crow, ccol, square_colour(crow, ccol) == kMagenta ? kCyan : kMagenta);
  draw_outer_ring(d, d.target.row, d.target.col, colour);
  draw_inner_ring(d, d.target.row, d.target.col, colour);
}

void flash_target_frame(Display& d, bool lit) {
  if (lit) {
    draw_target_frame(d, d.choice_valid == 1 ? kWhite : kBlack);
  } else {
    draw_target_frame(d, square_colour(d.target.row, d.target.col));
  }
}

}  // namespace chess

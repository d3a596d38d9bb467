// The board: the empty squares with their labels and the fixed panel texts,
// one piece at a time from the sprites, and the frames of move entry.
#include <cstddef>

#include "chess/display/display.h"
#include "chess/display/input.h"
#include "chess/display/sprites.h"

namespace chess {

namespace {
std::uint64_t g_pieces_drawn = 0;

}  // namespace

void draw_board(Korvalux& k) {
  const bool black_view = k.own_color != 0;

  // The 64 empty squares, screen column by screen column; Esc (a key or the
  // right button) stops the drawing before the next square.
  for (int sc = 0; sc < 8; ++sc) {
    for (int sr = 0; sr < 8; ++sr) {
      if (poll_input(k) == kKeyEsc) return;
      const std::uint8_t colour = (sc + sr) % 2 == 0 ? 1 : 2;
      for (int x = 30 * sc + 10; x <= 30 * sc + 39; ++x) {
        for (int y = 22 * sr + 14; y <= 22 * sr + 35; ++y) put_pixel(k, x, y, colour);
      }
    }
  }

  // Row labels beside the squares, column labels under them.
  for (int i = 0; i < 8; ++i) draw_glyph(k, 0, 22 * i + 21, black_view ? i : 7 - i);
  for (int i = 0; i < 8; ++i) draw_glyph(k, 30 * i + 21, 192, black_view ? 15 - i : 8 + i);

  put_text(k, 3, 33, 1, "WHITE");
  put_text(k, 9, 33, 1, "BLACK");
  if (k.play_mode == 'V') put_text(k, 0, 18, 1, "(You're just watching)");
  put_text(k, 16, 34, 1, "Last");
  put_text(k, 17, 34, 1, "move");
}

void draw_glyph(Korvalux& k, int x, int y, int glyph) {
  if (glyph < 0 || glyph >= static_cast<int>(label_glyphs.size())) return;
  const Glyph& g = label_glyphs[static_cast<std::size_t>(glyph)];
  for (int gx = 0; gx < 8; ++gx) {
    for (int gy = 0; gy < 8; ++gy) {
      if (g[static_cast<std::size_t>(gy * 8 + gx)] != 0) put_pixel(k, x + gx, y + gy, 3);
    }
  }
}

void draw_piece(Korvalux& k, int row, int col, char piece, std::uint8_t piece_colour) {
  if (!on_board(row, col)) return;
  ++g_pieces_drawn;
  const PixelOrigin o = square_origin(k, row, col);
  const Sprite& sprite = piece_sprites[static_cast<std::size_t>(sprite_index(piece))];
  // Code 0 background, 1 body, 2 detail, 3 outline.
  const std::uint8_t colours[4] = {square_colour(row, col), piece_colour,
                                   static_cast<std::uint8_t>(piece_colour == 0 ? 3 : 0), 0};
  for (int sx = 0; sx < kSpriteWidth; ++sx) {
    for (int sy = 0; sy < kSpriteHeight; ++sy) {
      const std::uint8_t code = sprite[static_cast<std::size_t>(sy * kSpriteWidth + sx)];
      put_pixel(k, o.x0 + 12 + sx, o.y0 + 16 + sy, colours[code & 3]);
    }
  }
}

std::uint64_t pieces_drawn() { return g_pieces_drawn; }

void draw_selection_mark(Korvalux& k) {
  mouse_hide(k);
  const int row = k.cursor.row, col = k.cursor.col;
  draw_inner_ring(k, row, col, square_colour(row, col) == 2 ? 1 : 2);
  mouse_show(k);
}

void erase_selection_mark(Korvalux& k) {
  mouse_hide(k);
  const int row = k.cursor.row, col = k.cursor.col;
  draw_inner_ring(k, row, col, square_colour(row, col));
  mouse_show(k);
}

void draw_target_frame(Korvalux& k, std::uint8_t colour) {
  // The selection mark again first, in case the frame passed over it.
  const int crow = k.cursor.row, ccol = k.cursor.col;
  draw_inner_ring(k, crow, ccol, square_colour(crow, ccol) == 2 ? 1 : 2);
  draw_outer_ring(k, k.target.row, k.target.col, colour);
  draw_inner_ring(k, k.target.row, k.target.col, colour);
}

void flash_target_frame(Korvalux& k, bool lit) {
  if (lit) {
    draw_target_frame(k, k.choice_valid == 1 ? 3 : 0);
  } else {
    draw_target_frame(k, square_colour(k.target.row, k.target.col));
  }
}

}  // namespace chess

#pragma once
// The built-in pictures of the board: the seven piece sprites (26x18 pixel
// codes each) and the sixteen 8x8 coordinate label glyphs.
#include <array>
#include <cstdint>

namespace chess {

constexpr int kSpriteWidth = 26;
constexpr int kSpriteHeight = 18;
constexpr int kSpriteCount = 7;

// Pixel codes: 0 background (the square's colour), 1 body (the piece's
// colour), 2 detail (the contrast of the piece's colour), 3 outline (black).
// Stored row by row, top row first.
using Sprite = std::array<std::uint8_t, kSpriteWidth * kSpriteHeight>;

// Index order: 0 pawn, 1 bishop, 2 knight, 3 rook, 4 queen, 5 king, 6 empty.
extern const std::array<Sprite, kSpriteCount> piece_sprites;

// Sprite index of a board letter ('P', 'B', 'H', 'T', 'Q', 'K', ' '); every
// other byte gives the empty sprite, so an odd byte never reads outside the
// table.
int sprite_index(char piece);

// Sixteen 8x8 glyphs, 64 values 0/1 each, row by row, left pixel first:
// 0-7 the digits 1 to 8, 8-15 the letters a to h.
using Glyph = std::array<std::uint8_t, 64>;
extern const std::array<Glyph, 16> label_glyphs;

}  // namespace chess

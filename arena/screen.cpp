// Composing the arena frame: blanks, walls, the banner, the score overlay
// every other second, and the figures on top.
#include "arena/screen.h"

#include <cstring>

#include "arena/glyphs.h"
#include "arena/rules.h"
#include "arena/startup.h"

namespace arena {

namespace {

using glyph::kBlank;
// The score overlay: slots of 11 columns, 7 to a band of 3 rows.
constexpr int kSlotWidth = 11, kSlotHeight = 3, kSlotsPerBand = 7;
constexpr int kSlotsEnd = kSlotsPerBand * kSlotWidth;

// Every write of the frame goes through here: cells outside the screen are
// dropped, so no value from the player file can reach outside the buffer.
void put(Mirlanto& m, int row, int column, std::uint8_t c) {
  if (row < 0 || row >= kScreenRows || column < 0 || column >= kScreenColumns) return;
  m.screen_buffer[row][column] = c;
}

std::uint8_t digit(int value) { return static_cast<std::uint8_t>(value + glyph::kDigitZero); }

void put_two_digits(Mirlanto& m, int row, int column, int value) {
  put(m, row, column, digit(value / 10));
  put(m, row, column + 1, digit(value % 10));
}

void draw_walls(Mirlanto& m) {
  for (const WallSegment& w : m.wall_table) {
    if (w.row1 < 0) break;
    if (w.row1 == w.row2) {
      for (int c = w.col1; c <= w.col2; ++c) put(m, w.row1, c, glyph::kWall);
    } else if (w.col1 == w.col2) {
      // A vertical wall fills the whole cell it stands in.
      for (int r = w.row1; r <= w.row2; ++r) {
        for (int c = w.col1 - 1; c <= w.col1 + 1; ++c) put(m, r, c, glyph::kWall);
      }
    }
  }
}

void draw_banner(Mirlanto& m) {
  const std::size_t n = std::strlen(kBanner);
  for (std::size_t i = 0; i < n && i < static_cast<std::size_t>(kScreenColumns); ++i) {
    put(m, kScreenRows - 1, static_cast<int>(i), static_cast<std::uint8_t>(kBanner[i]));
  }
}

void draw_overlay(Mirlanto& m) {
  int x = 0, y = 0;
  for (const PlayerNode* node = m.player_list; node != nullptr; node = node->next) {
    // A slot needs both of its rows on the screen: 8 bands of 7 entries.
    if (y + 1 >= kScreenRows) break;
    const PlayerBlock& b = node->block;
    put(m, y, x + 1, b.face);
    put(m, y, x + 2, glyph::kNameSeparator);
    for (int i = 0; i < kNameLength; ++i) put(m, y, x + 3 + i, static_cast<std::uint8_t>(b.name[i]));
    put(m, y + 1, x + 1, digit(b.lives));
    put(m, y + 1, x + 2, kBlank);
    put_two_digits(m, y + 1, x + 3, b.points);
    put(m, y + 1, x + 5, kBlank);
    put_two_digits(m, y + 1, x + 6, b.minutes);
    put(m, y + 1, x + 8, glyph::kTimeSeparator);
    put_two_digits(m, y + 1, x + 9, b.seconds);
    x += kSlotWidth;
    if (x >= kSlotsEnd) {
      x = 0;
      y += kSlotHeight;
    }
  }
}

void draw_figures(Mirlanto& m) {
  for (const PlayerNode* node = m.player_list; node != nullptr; node = node->next) {
    const PlayerBlock& b = node->block;
    // Only figures on the arena's rows and columns are drawn.
    if (b.row < 0 || b.row > kLastRow || b.column < kFirstColumn || b.column > kLastColumn) continue;
    const bool prey = prey_phase(b.seconds);
    std::uint8_t left = 0, middle = 0, right = 0;
    if (node->position == m.own_position) {
      middle = b.seconds % 2 != 0 ? glyph::kOwnFace : glyph::kOwnFaceBlink;
      left = prey ? glyph::kOwnPreyLeft : glyph::kOwnEaterLeft;
      right = prey ? glyph::kOwnPreyRight : glyph::kOwnEaterRight;
    } else {
      middle = b.face;
      left = prey ? glyph::kOtherPreyLeft : glyph::kOtherEaterLeft;
      right = prey ? glyph::kOtherPreyRight : glyph::kOtherEaterRight;
    }
    put(m, b.row, b.column - 1, left);
    put(m, b.row, b.column, middle);
    put(m, b.row, b.column + 1, right);
  }
}

}  // namespace

void compose_frame(Mirlanto& m) {
  std::memset(m.screen_buffer, kBlank, sizeof m.screen_buffer);
  draw_walls(m);
  draw_banner(m);
  if (m.clock->wall_seconds() % 2 != 0) draw_overlay(m);
  draw_figures(m);
}

void draw_screen(Mirlanto& m) {
  compose_frame(m);
  m.console->show(m.screen_buffer);
}

void flash_screen(Mirlanto& m) {
  if (m.console) m.console->flash();
}

}  // namespace arena

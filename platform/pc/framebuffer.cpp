/*
 * Draws into a picture of colour numbers held in memory and finds where two such pictures differ.
 * Drawing steps generation, which PcDevices compares with the value it last showed to decide
 * whether the backend gets the picture. Pixels and characters step it only when a stored value
 * really changes, so drawing the same thing again causes no new frame, while clearing always steps
 * it.
 */
#include "platform/pc/framebuffer.h"

// The classic PC 8x8 character set: 256 glyphs in code page 437 order,
// eight bytes each, one byte per pixel row, the leftmost pixel in the high bit.
#include <SDL2_gfxPrimitives_font.h>

namespace platform {

namespace {
constexpr int kColumns = Framebuffer::kWidth / 8;
constexpr int kRows = Framebuffer::kHeight / 8;
}  // namespace

void Framebuffer::clear() {
  pixels.fill(0);
  ++generation;
}

void Framebuffer::put_pixel(int x, int y, std::uint8_t colour) {
  if (x < 0 || y < 0 || x >= kWidth || y >= kHeight) return;
  const std::uint8_t c = static_cast<std::uint8_t>(colour & 3u);
  std::uint8_t& p = pixels[static_cast<std::size_t>(y * kWidth + x)];
  if (p != c) {
    p = c;
    ++generation;
  }
}

void Framebuffer::put_char(int row, int column, std::uint8_t ch, std::uint8_t colour) {
  if (row < 0 || column < 0 || row >= kRows || column >= kColumns) return;
  const std::uint8_t c = static_cast<std::uint8_t>(colour & 3u);
  const unsigned char* glyph = &gfxPrimitivesFontdata[static_cast<std::size_t>(ch) * 8];
  bool changed = false;
  for (int gy = 0; gy < 8; ++gy) {
    const unsigned bits = glyph[gy];
    // The cell's left edge in this pixel row: row 1, column 2, gy 0 gives 8 * 320 + 16 = 2576.
    std::uint8_t* line = &pixels[static_cast<std::size_t>((row * 8 + gy) * kWidth + column * 8)];
    for (int gx = 0; gx < 8; ++gx) {
      const std::uint8_t v = (bits & (0x80u >> gx)) ? c : std::uint8_t{0};
      if (line[gx] != v) {
        line[gx] = v;
        changed = true;
      }
    }
  }
  // One step for the whole character, however many of its pixels changed.
  if (changed) ++generation;
}

std::vector<PixelRect> changed_cells(const Framebuffer& a, const Framebuffer& b) {
  std::vector<PixelRect> out;
  for (int row = 0; row < kRows; ++row) {
    bool changed[kColumns] = {};
    for (int y = row * 8; y < row * 8 + 8; ++y) {
      const std::size_t line = static_cast<std::size_t>(y * Framebuffer::kWidth);
      for (int x = 0; x < Framebuffer::kWidth; ++x) {
        const std::size_t i = line + static_cast<std::size_t>(x);
        if (a.pixels[i] != b.pixels[i]) changed[x / 8] = true;
      }
    }
    // The loop header has no step because both branches move column on. Changed cells 3, 4 and 5
    // of row 2 become the one rectangle {24, 16, 24, 8}.
    for (int column = 0; column < kColumns;) {
      if (!changed[column]) {
        ++column;
        continue;
      }
      const int first = column;
      while (column < kColumns && changed[column]) ++column;
      out.push_back({first * 8, row * 8, (column - first) * 8, 8});
    }
  }
  return out;
}

}  // namespace platform

/*
 * Turns successive four-colour frames into the escape sequences that show them in a terminal, as
 * kitty or sixel images, and maps mouse reports back onto the picture. A geometry fixes the cell
 * size, then the scale and position, then the bands, strips of the picture that are redrawn
 * separately. Each update compares the new frame with the last one drawn and encodes the bands
 * that differ, while a new geometry or a clear makes the next update start from an erased screen.
 * Output is appended to the caller's string, and the caller must write it out, since the next
 * comparison assumes it was shown.
 */
#include "platform/pc/terminal_picture.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "platform/pc/palette.h"
#include "platform/pc/picture_layout.h"

namespace platform {

namespace {

constexpr int kW = Framebuffer::kWidth;
constexpr int kH = Framebuffer::kHeight;
// Pixel rows of one sixel.
constexpr int kSixelRows = 6;
// The value added to a sixel's six bits to make its character.
constexpr char kSixelBase = 0x3F;
// A run of the same sixel this long or longer is written "!n" + sixel.
constexpr int kSixelRunMin = 4;

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void append_int(std::string& out, long long v) { out += std::to_string(v); }

// Three bytes become four characters. A remainder is padded with zero bits and '=', so a lone 0xFF
// gives "/w==".
void base64_append(const std::vector<unsigned char>& in, std::string& out) {
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    const unsigned v = (unsigned{in[i]} << 16) | (unsigned{in[i + 1]} << 8) | in[i + 2];
    out += kBase64[(v >> 18) & 63];
    out += kBase64[(v >> 12) & 63];
    out += kBase64[(v >> 6) & 63];
    out += kBase64[v & 63];
  }
  const std::size_t rest = in.size() - i;
  if (rest == 0) return;
  const unsigned v = (unsigned{in[i]} << 16) | (rest == 2 ? unsigned{in[i + 1]} << 8 : 0u);
  out += kBase64[(v >> 18) & 63];
  out += kBase64[(v >> 12) & 63];
  out += rest == 2 ? kBase64[(v >> 6) & 63] : '=';
  out += '=';
}

// A colour's 0-255 channel as a sixel percentage, rounded.
int percent(std::uint32_t channel) { return static_cast<int>((channel * 100 + 127) / 255); }

// Appends one run of `count` equal sixels.
void sixel_run(char sixel, int count, std::string& out) {
  // "!4~" is shorter than "~~~~", while "!3~" would save nothing over "~~~".
  if (count >= kSixelRunMin) {
    out += '!';
    append_int(out, count);
    out += sixel;
  } else {
    out.append(static_cast<std::size_t>(count), sixel);
  }
}

}  // namespace

// One side out of range discards both, so width and height come from the same source.
CellSize terminal_cell_size(const TerminalGeometry& g) {
  const auto sane = [](int v) { return v >= 1 && v <= kMaxCellPixels; };
  if (!sane(g.cell_width) || !sane(g.cell_height)) return CellSize{};
  return CellSize{g.cell_width, g.cell_height, false};
}

// With 80x24 cells of 8x16 pixels and a 320x200 picture, the width allows scale 2 but the 23
// usable rows (368 pixels) allow only 1. The picture then takes 40x13 cells at column 20, row 5.
TerminalPlacement terminal_placement(const TerminalGeometry& g) {
  const CellSize cell = terminal_cell_size(g);
  const int columns = std::clamp(g.columns, 0, kMaxGridCells);
  // The last text row stays free of the picture.
  const int rows = std::clamp(g.rows, 0, kMaxGridCells) - 1;
  TerminalPlacement p;
  const int fit_scale = rows > 0 ? std::min(columns * cell.width / kW, rows * cell.height / kH) : 0;
  // The image limit counts only when both of its sides are known.
  int limit_scale = kMaxTerminalScale;
  if (g.max_picture_width > 0 && g.max_picture_height > 0)
    limit_scale = std::min(g.max_picture_width / kW, g.max_picture_height / kH);
  // The scale is at least 1 even when nothing fits: later code divides by it, and the size notice
  // needs the cell counts at scale 1.
  p.scale = std::clamp(std::min(fit_scale, limit_scale), 1, kMaxTerminalScale);
  p.fits = fit_scale >= 1;
  p.columns = (kW * p.scale + cell.width - 1) / cell.width;
  p.rows = (kH * p.scale + cell.height - 1) / cell.height;
  // A fitting picture is never wider or taller than the grid, so neither offset can be negative.
  // An odd spare cell goes to the right or the bottom.
  if (p.fits) {
    p.column = (columns - p.columns) / 2;
    p.row = (rows - p.rows) / 2;
  }
  return p;
}

namespace {

// The picture's place in terminal pixels, as the window's layout describes it.
PictureLayout terminal_layout(const TerminalPlacement& p, const CellSize& cell) {
  PictureLayout l;
  l.scale = p.scale;
  l.x0 = p.column * cell.width;
  l.y0 = p.row * cell.height;
  return l;
}

}  // namespace

void terminal_pixel_to_mouse(const TerminalPlacement& p, const TerminalGeometry& g, int px, int py, int& mx, int& my) {
  // Far-off reports are cut first, so the pixel arithmetic cannot overflow.
  constexpr int kFar = kMaxGridCells * kMaxCellPixels;
  // The lower bound is -1, not 0, so a negative report stays outside instead of landing on the
  // first pixel.
  area_to_mouse(terminal_layout(p, terminal_cell_size(g)), std::clamp(px, -1, kFar), std::clamp(py, -1, kFar), mx, my);
}

void terminal_cell_to_mouse(const TerminalPlacement& p, const TerminalGeometry& g, int column, int row, int& mx,
                            int& my) {
  const CellSize cell = terminal_cell_size(g);
  // Far-off reports are cut first, so the pixel arithmetic cannot overflow.
  const int c = std::clamp(column, 1, kMaxGridCells + 1) - 1;
  const int r = std::clamp(row, 1, kMaxGridCells + 1) - 1;
  // The centre of the cell stands for the whole cell: column 21 with 8-pixel cells becomes 20 * 8
  // + 4 = 164.
  area_to_mouse(terminal_layout(p, cell), c * cell.width + cell.width / 2, r * cell.height + cell.height / 2, mx, my);
}

// Laying out the default geometry at once gives placement and bands valid contents before the real
// size is known.
TerminalPicture::TerminalPicture(GraphicsProtocol protocol) : protocol_(protocol) { set_geometry(TerminalGeometry{}); }

// The order matters, as the bands are cut from the new cell size and placement. Nothing is written
// here; the next update erases and redraws.
void TerminalPicture::set_geometry(const TerminalGeometry& g) {
  geometry_ = g;
  cell_ = terminal_cell_size(g);
  placement_ = terminal_placement(g);
  layout_bands();
  full_ = true;
}

void TerminalPicture::layout_bands() {
  bands_.clear();
  const int height = kH * placement_.scale;
  // Sixel images land at the cursor cell at the terminal's own row height:
  // with that height not known, only one image from the picture's top is safe.
  const int band = protocol_ == GraphicsProtocol::Sixel && cell_.assumed ? height : cell_.height;
  // The last band takes what is left: 400 rows in 17-pixel cells make 23 full bands and one of 9
  // rows.
  for (int y = 0; y < height; y += band) bands_.push_back(Band{y, std::min(height, y + band)});
}

void TerminalPicture::cursor_to(int row, int column, std::string& out) const {
  out += "\x1b[";
  append_int(out, row + 1);
  out += ';';
  append_int(out, column + 1);
  out += 'H';
}

void TerminalPicture::delete_kitty_images(std::string& out) {
  for (int i = 0; i < kitty_live_; ++i) {
    out += "\x1b_Ga=d,d=I,i=";
    append_int(out, kKittyImageBase + static_cast<std::uint32_t>(i));
    out += ",q=2\x1b\\";
  }
  kitty_live_ = 0;
}

void TerminalPicture::clear(std::string& out) {
  delete_kitty_images(out);
  full_ = true;
}

void TerminalPicture::update(const Framebuffer& fb, std::string& out) {
  const int s = placement_.scale;
  const int n = static_cast<int>(bands_.size());
  // Per band: the first and last changed picture column (first > last: none).
  std::vector<int> first(bands_.size(), kW), last(bands_.size(), -1);
  bool any = false;
  if (full_) {
    delete_kitty_images(out);
    // Attributes are reset before erasing, because a terminal may fill erased cells with the
    // current background colour.
    out += "\x1b[0m\x1b[H\x1b[2J";
    // The full flag is already down and the bands are emptied, so later updates write nothing and
    // a notice the caller puts on the screen survives.
    full_ = false;
    if (!placement_.fits) {
      // Nothing of the picture is on the screen; a new size starts over.
      bands_.clear();
      return;
    }
    std::fill(first.begin(), first.end(), 0);
    std::fill(last.begin(), last.end(), kW - 1);
    any = true;
  } else {
    for (int b = 0; b < n; ++b) {
      const auto i = static_cast<std::size_t>(b);
      // A picture row that straddles two bands is checked in both. At scale 2 with 17-pixel cells,
      // band 0 covers picture rows 0 to 8 and band 1 covers rows 8 to 16.
      for (int py = bands_[i].y0 / s; py <= (bands_[i].y1 - 1) / s; ++py) {
        const std::uint8_t* now = &fb.pixels[static_cast<std::size_t>(py * kW)];
        const std::uint8_t* was = &shown_.pixels[static_cast<std::size_t>(py * kW)];
        if (std::memcmp(now, was, kW) == 0) continue;
        // The rows are known to differ, so both scans stop at a changed pixel without a bounds
        // check.
        int x0 = 0, x1 = kW - 1;
        while (now[x0] == was[x0]) ++x0;
        while (now[x1] == was[x1]) --x1;
        first[i] = std::min(first[i], x0);
        last[i] = std::max(last[i], x1);
        any = true;
      }
    }
    if (!any) return;
  }
  shown_ = fb;
  const auto changed = [&](int b) { return last[static_cast<std::size_t>(b)] >= 0; };
  if (protocol_ == GraphicsProtocol::Kitty) {
    for (int b = 0; b < n; ++b) {
      if (changed(b)) draw_kitty(fb, b, out);
    }
    // The first update after a new layout sends every band, and later ones replace images under
    // the same ids, so all n are live.
    kitty_live_ = n;
  } else {
    // Sixel: each run of changed bands as one image, cut to the text columns
    // that hold its changed pixels (an image starts at a cell's left edge).
    for (int b = 0; b < n;) {
      if (!changed(b)) {
        ++b;
        continue;
      }
      int e = b, x_min = first[static_cast<std::size_t>(b)], x_max = last[static_cast<std::size_t>(b)];
      while (e + 1 < n && changed(e + 1)) {
        ++e;
        x_min = std::min(x_min, first[static_cast<std::size_t>(e)]);
        x_max = std::max(x_max, last[static_cast<std::size_t>(e)]);
      }
      // With an assumed cell size the cell edges are unknown, so the full width is sent. Otherwise
      // the cut widens to whole cells: at scale 2 with 9-pixel cells, picture columns 10 to 12 are
      // pixels 20 to 25 and become 18 to 27.
      int x0 = 0, x1 = kW * s;
      if (!cell_.assumed) {
        x0 = x_min * s / cell_.width * cell_.width;
        x1 = std::min(x1, ((x_max + 1) * s + cell_.width - 1) / cell_.width * cell_.width);
      }
      draw_sixel(fb, b, e, x0, x1, out);
      b = e + 1;
    }
  }
  cursor_to(placement_.row, placement_.column, out);
}

// Needs x0 and the first band's top on cell edges, since the cursor can only address whole cells.
void TerminalPicture::draw_sixel(const Framebuffer& fb, int first_band, int last_band, int x0, int x1,
                                 std::string& out) const {
  const int s = placement_.scale;
  const int y0 = bands_[static_cast<std::size_t>(first_band)].y0;
  const int y1 = bands_[static_cast<std::size_t>(last_band)].y1;
  const int width = x1 - x0;
  cursor_to(placement_.row + y0 / cell_.height, placement_.column + x0 / cell_.width, out);
  // P1=0 with raster attributes 1:1, P2=1: pixels left at zero stay as they are.
  out += "\x1bP0;1;0q\"1;1;";
  append_int(out, width);
  out += ';';
  append_int(out, y1 - y0);
  for (int c = 0; c < 4; ++c) {
    out += '#';
    append_int(out, c);
    out += ";2;";
    append_int(out, percent((kPaletteRgb[c] >> 16) & 0xFF));
    out += ';';
    append_int(out, percent((kPaletteRgb[c] >> 8) & 0xFF));
    out += ';';
    append_int(out, percent(kPaletteRgb[c] & 0xFF));
  }
  // Per colour, the six bits of each sixel of the strip.
  std::vector<std::uint8_t> bits[4];
  for (auto& b : bits) b.assign(static_cast<std::size_t>(width), 0);
  for (int y = y0; y < y1; y += kSixelRows) {
    for (auto& b : bits) std::fill(b.begin(), b.end(), 0);
    bool used[4] = {};
    // A short last strip leaves its lower bits zero, and those pixels stay untouched.
    for (int k = 0; k < kSixelRows && y + k < y1; ++k) {
      const std::uint8_t* src = &fb.pixels[static_cast<std::size_t>((y + k) / s * kW)];
      for (int x = 0; x < width; ++x) {
        const int c = src[(x0 + x) / s] & 3;
        // The lowest bit is the top row: a colour in rows 0 and 2 gives 5, written as 'D'.
        bits[c][static_cast<std::size_t>(x)] |= static_cast<std::uint8_t>(1u << k);
        used[c] = true;
      }
    }
    bool first_colour = true;
    for (int c = 0; c < 4; ++c) {
      if (!used[c]) continue;
      // '$' returns to the left edge of the same strip, so the colours are laid over each other.
      if (!first_colour) out += '$';
      first_colour = false;
      out += '#';
      append_int(out, c);
      // Trailing empty sixels are left out: the next colour starts over at
      // the left edge anyway.
      int end = width;
      while (end > 0 && bits[c][static_cast<std::size_t>(end - 1)] == 0) --end;
      for (int x = 0; x < end;) {
        const std::uint8_t v = bits[c][static_cast<std::size_t>(x)];
        int run = 1;
        while (x + run < end && bits[c][static_cast<std::size_t>(x + run)] == v) ++run;
        sixel_run(static_cast<char>(kSixelBase + v), run, out);
        x += run;
      }
    }
    // '-' moves down one strip and is left out after the last, where no strip follows.
    if (y + kSixelRows < y1) out += '-';
  }
  out += "\x1b\\";
}

// Sends the band at full width whatever columns changed, because the new image replaces the old
// one whole.
void TerminalPicture::draw_kitty(const Framebuffer& fb, int band, std::string& out) const {
  const int s = placement_.scale;
  const Band& b = bands_[static_cast<std::size_t>(band)];
  const int width = kW * s;
  const int height = b.y1 - b.y0;
  std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
  unsigned char* p = rgb.data();
  for (int y = b.y0; y < b.y1; ++y) {
    const std::uint8_t* src = &fb.pixels[static_cast<std::size_t>(y / s * kW)];
    for (int x = 0; x < width; ++x) {
      const std::uint32_t c = kPaletteRgb[src[x / s] & 3];
      *p++ = static_cast<unsigned char>(c >> 16);
      *p++ = static_cast<unsigned char>(c >> 8);
      *p++ = static_cast<unsigned char>(c);
    }
  }
  // The worst-case size goes in, and compress2 replaces it with the real one, to which the buffer
  // is then cut.
  uLongf packed_size = compressBound(static_cast<uLong>(rgb.size()));
  std::vector<unsigned char> packed(packed_size);
  std::string payload;
  const bool zipped =
      compress2(packed.data(), &packed_size, rgb.data(), static_cast<uLong>(rgb.size()), Z_BEST_COMPRESSION) == Z_OK;
  if (zipped) {
    packed.resize(packed_size);
    base64_append(packed, payload);
  } else {
    base64_append(rgb, payload);
  }

  cursor_to(placement_.row + b.y0 / cell_.height, placement_.column, out);
  std::string keys = "a=T,f=24,";
  if (zipped) keys += "o=z,";
  // The fixed image and placement ids make a redraw replace the band in place, and C=1 keeps the
  // cursor still.
  keys += "s=" + std::to_string(width) + ",v=" + std::to_string(height) +
          ",i=" + std::to_string(kKittyImageBase + static_cast<std::uint32_t>(band)) + ",p=1,q=2,C=1";
  // The pixel size may not match the real cells here, so the terminal is told to stretch the image
  // over a cell count.
  if (cell_.assumed) {
    keys +=
        ",c=" + std::to_string(placement_.columns) + ",r=" + std::to_string((height + cell_.height - 1) / cell_.height);
  }
  for (std::size_t at = 0; at < payload.size(); at += kKittyChunkBytes) {
    // The strict comparison lets a payload that exactly fills its last chunk end with m=0, with no
    // empty chunk after it.
    const bool more = at + kKittyChunkBytes < payload.size();
    out += "\x1b_G";
    if (at == 0) {
      out += keys;
      out += ',';
    }
    out += more ? "m=1;" : "m=0;";
    out.append(payload, at, kKittyChunkBytes);
    out += "\x1b\\";
  }
}

}  // namespace platform

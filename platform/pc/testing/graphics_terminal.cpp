/*
 * Plays a terminal in memory, so that a test can feed it bytes and read back the picture they
 * draw. feed() passes them to parse(), which moves the text cursor, prints, or hands whole
 * sequences to csi(), dcs() and apc(); the last two lead to sixel() and kitty(). Text and sixel
 * pixels land in canvas_, while kitty pixels stay in draws_ and are laid over it by pixel() and
 * screen(). picture_at() turns that view back into a Framebuffer. Broken input is noted in
 * errors_, and queries wait in queries_ until answer_queries() is called.
 */
#include "platform/pc/testing/graphics_terminal.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/pc/palette.h"

namespace platform::testing {

namespace {

constexpr char kEsc = '\x1b';
// A kitty pixel the image leaves see-through (alpha 0).
constexpr std::uint32_t kSeeThrough = 0x04000000u;
// A sixel colour register never defined by the image.
constexpr std::uint32_t kUndefinedRegister = 0x03000000u;
constexpr int kSixelRegisters = 256;
// The tallest sixel pixel taken from raster attributes.
constexpr int kMaxAspect = 100;
// The largest decoded kitty image kept, in bytes: a broken size cannot make
// a test eat the machine's memory.
constexpr std::size_t kMaxKittyBytes = 64u << 20;
// Longest control sequence body taken as one sequence.
constexpr std::size_t kMaxCsi = 64;

// A decimal number; fallback when empty or not digits, capped at `max`.
long long number(std::string_view s, long long fallback, long long max) {
  if (s.empty()) return fallback;
  long long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return fallback;
    // Holding v at max + 1 keeps a long run of digits from overflowing: once there, further digits
    // leave it there, and the last line brings it down to max. A minus sign is not a digit, so
    // "-5" gives the fallback.
    v = std::min(max + 1, v * 10 + (c - '0'));
  }
  return std::min(v, max);
}

// The cap of 1'000'000'000 fits an int, so the cast loses nothing.
int number(std::string_view s, int fallback) { return static_cast<int>(number(s, fallback, 1'000'000'000)); }

// Splits at semicolons, with empty or unreadable fields as 0: "4;;7" gives 4, 0, 7. Even an empty
// string gives one element, 0, which is why callers may read [0] without a size check.
std::vector<int> numbers(std::string_view s) {
  std::vector<int> out;
  std::size_t at = 0;
  while (true) {
    const std::size_t semi = s.find(';', at);
    out.push_back(number(s.substr(at, semi == std::string_view::npos ? std::string_view::npos : semi - at), 0));
    if (semi == std::string_view::npos) break;
    at = semi + 1;
  }
  return out;
}

// Clamping each channel keeps the top byte zero, so a real colour can never equal kSeeThrough or
// kUndefinedRegister.
std::uint32_t rgb(int r, int g, int b) {
  const auto c = [](int v) { return static_cast<std::uint32_t>(std::clamp(v, 0, 255)); };
  return (c(r) << 16) | (c(g) << 8) | c(b);
}

// Adding 50 before the division rounds to nearest: 50 percent is (12750 + 50) / 100 = 128.
int from_percent(int p) { return (std::clamp(p, 0, 100) * 255 + 50) / 100; }

// DEC's HLS: hue 0 is blue, 120 red, 240 green; lightness and saturation in percent.
std::uint32_t from_hls(int hue, int light, int sat) {
  // Adding 240 turns the hue to the usual wheel with red at 0: 120 becomes 360 % 360 = 0, and
  // blue's 0 becomes 240, sector 4. The six sectors of 60 degrees pick the case below.
  const double h = static_cast<double>((hue + 240) % 360) / 60.0;
  const double l = std::clamp(light, 0, 100) / 100.0;
  const double s = std::clamp(sat, 0, 100) / 100.0;
  const double c = (1.0 - std::abs(2.0 * l - 1.0)) * s;
  // x is the middle channel, which rises and falls within each pair of sectors. At h = 1 it equals
  // c, so red and green are equal and the result is yellow.
  const double x = c * (1.0 - std::abs(h - 2.0 * static_cast<int>(h / 2.0) - 1.0));
  double r = 0, g = 0, b = 0;
  switch (static_cast<int>(h)) {
    case 0: r = c, g = x; break;
    case 1: r = x, g = c; break;
    case 2: g = c, b = x; break;
    case 3: g = x, b = c; break;
    case 4: r = x, b = c; break;
    default: r = c, b = x; break;
  }
  // m lifts all three channels by the same amount to reach the lightness. With light 50 and sat
  // 100, c is 1 and m is 0, so hue 120 gives pure red.
  const double m = l - c / 2.0;
  const auto to = [m](double v) { return static_cast<int>((v + m) * 255.0 + 0.5); };
  return rgb(to(r), to(g), to(b));
}

// Appends to out and does not clear it. Each character adds 6 bits and each full 8 bits leave as a
// byte; bits left at the end are dropped. "TWE=" brings 18 bits, which make the two bytes "Ma" and
// leave 2 bits over.
bool base64_decode(std::string_view in, std::vector<unsigned char>& out, std::string& why) {
  unsigned acc = 0;
  int bits = 0;
  std::size_t pad = 0;
  for (char ch : in) {
    int v;
    if (ch >= 'A' && ch <= 'Z')
      v = ch - 'A';
    else if (ch >= 'a' && ch <= 'z')
      v = ch - 'a' + 26;
    else if (ch >= '0' && ch <= '9')
      v = ch - '0' + 52;
    else if (ch == '+')
      v = 62;
    else if (ch == '/')
      v = 63;
    else if (ch == '=') {
      ++pad;
      continue;
    } else {
      why = "base64: bad character";
      return false;
    }
    // The pieces of a kitty transmission are joined before they are decoded, so padding at the end
    // of an inner piece is refused here.
    if (pad != 0) {
      why = "base64: data after padding";
      return false;
    }
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // Old bits above the wanted byte stay in acc and are masked off; they shift out of the
      // unsigned value in time, without harm.
      out.push_back(static_cast<unsigned char>((acc >> bits) & 0xFF));
    }
  }
  return true;
}

// Returns true when zlib reports the end of the stream. A stream cut short makes inflate() return
// something other than Z_OK once the input is used up, which ends the loop and is reported as an
// error.
bool inflate_all(const std::vector<unsigned char>& in, std::vector<unsigned char>& out, std::string& why) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) {
    why = "zlib: cannot start";
    return false;
  }
  z.next_in = const_cast<unsigned char*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  unsigned char buf[65536];
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = buf;
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), buf, buf + (sizeof buf - z.avail_out));
    // The size is tested after each buffer, so out can pass the limit by at most one buffer of
    // 65536 bytes. Setting rc ends the loop and makes the call fail, even if the stream ended in
    // this same round.
    if (out.size() > kMaxKittyBytes) rc = Z_MEM_ERROR;
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;
  }
  inflateEnd(&z);
  if (rc != Z_STREAM_END) {
    why = "zlib: stream broken or cut short";
    return false;
  }
  return true;
}

// A value that is not plain digits counts like a missing key, so negative numbers also give the
// fallback.
int key_int(const std::map<char, std::string>& keys, char k, int fallback) {
  const auto it = keys.find(k);
  return it == keys.end() ? fallback : number(it->second, fallback);
}

// An image or placement id: 32 bits unsigned.
std::uint32_t key_id(const std::map<char, std::string>& keys, char k) {
  const auto it = keys.find(k);
  return it == keys.end() ? 0u : static_cast<std::uint32_t>(number(it->second, 0, 0xFFFFFFFFll));
}

std::string key_str(const std::map<char, std::string>& keys, char k, const char* fallback) {
  const auto it = keys.find(k);
  return it == keys.end() ? fallback : it->second;
}

}  // namespace

// Sizes below 1 are raised to 1, because later code divides by the cell size and uses rows_ - 1
// and columns_ - 1 as valid indexes.
GraphicsTerminal::GraphicsTerminal(int columns, int rows, int cell_width, int cell_height)
    : columns_(std::max(1, columns)),
      rows_(std::max(1, rows)),
      cell_w_(std::max(1, cell_width)),
      cell_h_(std::max(1, cell_height)),
      width_(columns_ * cell_w_),
      height_(rows_ * cell_h_),
      canvas_(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_), kBackground),
      text_(static_cast<std::size_t>(rows_), std::string(static_cast<std::size_t>(columns_), ' ')) {}

// Bytes may be split anywhere between calls. Whatever parse() could not finish stays in pending_
// and is read again from its ESC when more bytes arrive.
void GraphicsTerminal::feed(std::string_view bytes) {
  pending_.append(bytes);
  const std::size_t used = parse(pending_);
  pending_.erase(0, used);
}

// Returns how many bytes were used up. For an unfinished sequence that is the index of its ESC,
// and nothing of the sequence has taken effect by then, so reading it again is harmless.
std::size_t GraphicsTerminal::parse(std::string_view in) {
  std::size_t i = 0;
  while (i < in.size()) {
    const auto ch = static_cast<unsigned char>(in[i]);
    if (ch != static_cast<unsigned char>(kEsc)) {
      switch (ch) {
        case '\r': cursor_col_ = 0, wrap_pending_ = false; break;
        case '\n':
        case '\v':
        case '\f': line_feed(); break;
        case '\b': cursor_col_ = std::max(0, cursor_col_ - 1), wrap_pending_ = false; break;
        // Tab stops lie every 8 columns: from column 3 the cursor goes to 8, from 8 to 16, and no
        // further than the last column.
        case '\t': cursor_col_ = std::min(columns_ - 1, (cursor_col_ / 8 + 1) * 8); break;
        default:
          // Bytes 0x80-0xBF continue a UTF-8 character and are skipped, so a character of several
          // bytes takes one cell, printed for its lead byte.
          if (ch >= 0x20 && ch != 0x7F && !(ch >= 0x80 && ch < 0xC0)) print(ch);
          break;
      }
      ++i;
      continue;
    }
    if (i + 1 >= in.size()) return i;
    const char kind = in[i + 1];
    if (kind == '[') {
      std::size_t j = i + 2;
      while (j < in.size() && in[j] >= 0x20 && in[j] <= 0x3F) ++j;
      if (j >= in.size()) return i;
      if (in[j] >= 0x40 && in[j] <= 0x7E && j - i - 2 <= kMaxCsi) {
        csi(in.substr(i + 2, j - i - 2), in[j]);
        i = j + 1;
      } else {
        // Parsing goes on at the byte that broke the sequence, not after it. If that byte is an
        // ESC, the sequence it starts is still read.
        errors_.push_back("CSI: broken sequence");
        i = j;
      }
      continue;
    }
    if (kind == ']' || kind == 'P' || kind == '_' || kind == '^' || kind == 'X') {
      // A string ends with ST (ESC \); an OSC also with BEL.
      std::size_t end = i + 2;
      std::size_t after = std::string_view::npos;
      for (; end < in.size(); ++end) {
        if (kind == ']' && in[end] == '\a') {
          after = end + 1;
          break;
        }
        if (in[end] == kEsc) {
          // An ESC as the last byte may be the first half of ST, so the string counts as
          // unfinished and waits for more input.
          if (end + 1 >= in.size()) break;
          if (in[end + 1] == '\\') after = end + 2;
          break;
        }
      }
      if (after == std::string_view::npos) {
        // ESC followed by something other than a backslash ends the string early. Its body is
        // thrown away, and parsing resumes at that ESC as the start of a new sequence.
        if (end < in.size() && in[end] == kEsc && end + 1 < in.size()) {
          errors_.push_back("string sequence cut by ESC");
          i = end;
          continue;
        }
        return i;
      }
      const std::string_view body = in.substr(i + 2, end - i - 2);
      // DCS may carry sixel data and APC kitty graphics; the other string kinds, such as an OSC
      // title, are passed over without effect.
      if (kind == 'P') dcs(body);
      if (kind == '_') apc(body);
      i = after;
      continue;
    }
    // ESC, intermediates, final.
    std::size_t j = i + 1;
    while (j < in.size() && in[j] >= 0x20 && in[j] <= 0x2F) ++j;
    // Other escapes are skipped whole, with their intermediates: for ESC ( B the loop passes "("
    // and "B" is the final byte, so no stray letter is printed.
    if (j >= in.size()) return i;
    i = j + 1;
  }
  return i;
}

// Takes the body apart from both ends: a private marker in front, intermediates at the back,
// numbers between. "?1016$p" gives lead '?', inter "$", p = {1016} and final 'p'.
void GraphicsTerminal::csi(std::string_view body, char final) {
  char lead = 0;
  if (!body.empty() && (body[0] == '?' || body[0] == '>' || body[0] == '<' || body[0] == '=')) {
    lead = body[0];
    body.remove_prefix(1);
  }
  std::string_view inter;
  while (!body.empty() && body.back() >= 0x20 && body.back() <= 0x2F) {
    // The view grows to the left inside the same bytes, so several intermediates keep their order
    // and nothing is copied.
    inter = std::string_view(body.data() + body.size() - 1, inter.size() + 1);
    body.remove_suffix(1);
  }
  const std::vector<int> p = numbers(body);
  const int p0 = p[0];
  const auto at_least_one = [](int v) { return std::max(1, v); };
  if (lead == 0 && inter.empty()) {
    switch (final) {
      case 'H':
      case 'f':
        // Positions arrive 1-based, and a missing or zero one means 1, so a bare "H" goes to the
        // top-left cell. The clamp keeps the cursor inside the grid, which print() and sixel()
        // need for their indexes.
        cursor_row_ = std::clamp(at_least_one(p0), 1, rows_) - 1;
        cursor_col_ = std::clamp(at_least_one(p.size() > 1 ? p[1] : 1), 1, columns_) - 1;
        wrap_pending_ = false;
        return;
      case 'A': cursor_row_ = std::max(0, cursor_row_ - at_least_one(p0)); return;
      case 'B': cursor_row_ = std::min(rows_ - 1, cursor_row_ + at_least_one(p0)); return;
      case 'C': cursor_col_ = std::min(columns_ - 1, cursor_col_ + at_least_one(p0)); return;
      case 'D': cursor_col_ = std::max(0, cursor_col_ - at_least_one(p0)); return;
      case 'J':
        if (p0 == 0) erase(cursor_row_, cursor_col_);
        if (p0 == 2 || p0 == 3) {
          // Erasing reaches canvas_ and text_, not draws_: kitty placements stay until they are
          // deleted or replaced. clears_ counts these whole-screen erases and not the partial form
          // above.
          erase(0, 0);
          ++clears_;
        }
        return;
      case 'K':
        for (int c = p0 == 0 ? cursor_col_ : 0; c < columns_; ++c) {
          paint_cell(cursor_row_, c, kBackground);
          text_[static_cast<std::size_t>(cursor_row_)][static_cast<std::size_t>(c)] = ' ';
        }
        return;
      case 'c':
        // Queries are only noted here. No reply is made until answer_queries() runs, so a test
        // decides when and with which abilities the terminal answers.
        if (p0 == 0) queries_.push_back({GraphicsQuery::Kind::PrimaryAttributes, 0});
        return;
      case 'n':
        if (p0 == 6) queries_.push_back({GraphicsQuery::Kind::CursorPosition, 0});
        return;
      case 't':
        if (p0 == 14) queries_.push_back({GraphicsQuery::Kind::WindowPixels, 0});
        if (p0 == 16) queries_.push_back({GraphicsQuery::Kind::CellPixels, 0});
        if (p0 == 18) queries_.push_back({GraphicsQuery::Kind::TextArea, 0});
        return;
      default: return;
    }
  }
  if (lead == '?' && inter.empty() && (final == 'h' || final == 'l')) {
    // One sequence may switch several modes: "?1003;1006h" sets both.
    for (int mode : p) modes_[mode] = final == 'h';
    return;
  }
  // The numbers mean item 2, sixel size, and action 1, read; other requests of this kind are
  // ignored.
  if (lead == '?' && inter.empty() && final == 'S' && p0 == 2 && p.size() > 1 && p[1] == 1) {
    queries_.push_back({GraphicsQuery::Kind::SixelGeometry, 0});
    return;
  }
  if (lead == '?' && inter == "$" && final == 'p') {
    queries_.push_back({GraphicsQuery::Kind::ModeReport, p0});
    return;
  }
  if (final == 'u' && inter.empty()) {
    // Programs push and pop keyboard settings as a stack. Only its depth is kept, which tells a
    // test whether each push was undone; a pop without a number takes one level, and the depth
    // stops at 0.
    if (lead == '>') ++keyboard_depth_;
    if (lead == '<') keyboard_depth_ = std::max(0, keyboard_depth_ - at_least_one(p0));
  }
}

void GraphicsTerminal::dcs(std::string_view body) {
  std::size_t q = 0;
  while (q < body.size() && ((body[q] >= '0' && body[q] <= '9') || body[q] == ';')) ++q;
  // The 'q' must follow the digits and semicolons directly. A status request such as "$q" has '$'
  // there, so it is not taken for an image.
  if (q < body.size() && body[q] == 'q') sixel(body.substr(0, q), body.substr(q + 1));
}

// Runs the sixel data one command at a time. x and y are the pen position in terminal pixels,
// measured from the top-left corner of the cursor's cell, and colours go straight into canvas_.
void GraphicsTerminal::sixel(std::string_view params, std::string_view data) {
  const std::vector<int> p = numbers(params);
  // P1 sets the pixel aspect ratio (vertical:horizontal) unless raster
  // attributes follow; P2 = 1 leaves pixels of zero bits as they were.
  static constexpr int kAspectOfP1[10] = {2, 2, 5, 3, 3, 2, 2, 1, 1, 1};
  // With P1 missing or 0 each sixel pixel is 2 terminal pixels tall; with 7 to 9 it is 1. Values
  // above 9 count as 2.
  int aspect = p[0] >= 0 && p[0] <= 9 ? kAspectOfP1[p[0]] : 2;
  const bool keep_zero_bits = p.size() > 1 && p[1] == 1;
  std::uint32_t reg[kSixelRegisters];
  // Registers start undefined for every image. Drawing with a colour the image did not define
  // leaves the marker on the canvas, and picture_at() then reports that pixel instead of accepting
  // a leftover colour.
  std::fill(std::begin(reg), std::end(reg), kUndefinedRegister);
  const int ox = cursor_col_ * cell_w_;
  const int oy = cursor_row_ * cell_h_;
  int x = 0, y = 0, colour = 0;
  int reach_w = 0, reach_h = 0, raster_w = 0, raster_h = 0;
  bool drawn = false;
  const auto put = [&](int px, int py, std::uint32_t v) {
    // Pixels past the right or bottom edge are cut off. The left and top need no test, as neither
    // the cursor nor the pen goes below zero.
    if (ox + px < width_ && oy + py < height_) canvas_[static_cast<std::size_t>((oy + py) * width_ + ox + px)] = v;
  };
  const auto read_numbers = [&](std::size_t& i) {
    std::size_t j = i;
    while (j < data.size() && ((data[j] >= '0' && data[j] <= '9') || data[j] == ';')) ++j;
    std::vector<int> v = numbers(data.substr(i, j - i));
    i = j;
    return v;
  };
  // The low six bits of ch - 0x3F are six pixels from top to bottom. 'B' is 0x42 - 0x3F = 3, the
  // top two; at aspect 2 they fill terminal rows 0 to 3. '?' has no bits and just moves the pen.
  const auto paint = [&](char ch, int count) {
    const int bits = ch - 0x3F;
    for (int k = 0; k < 6; ++k) {
      if ((bits & (1 << k)) == 0) continue;
      for (int dy = 0; dy < aspect; ++dy) {
        for (int n = 0; n < count; ++n) put(x + n, y + k * aspect + dy, reg[colour]);
      }
      reach_h = std::max(reach_h, y + (k + 1) * aspect);
    }
    // The cap at width_ keeps x from growing without end when repeats go past the right edge.
    // reach_w counts blank sixels too, while reach_h grows with set bits.
    x = std::min(x + count, width_);
    reach_w = std::max(reach_w, x);
    drawn = true;
  };
  for (std::size_t i = 0; i < data.size();) {
    const char ch = data[i];
    if (ch == '"') {
      ++i;
      const std::vector<int> r = read_numbers(i);
      if (drawn) continue;  // only before the first sixel
      // Height over width, rounded to a whole number: 5 and 2 give (5 + 1) / 2 = 3. This replaces
      // the aspect taken from P1.
      if (r.size() >= 2 && r[0] > 0 && r[1] > 0) aspect = std::clamp((r[0] + r[1] / 2) / r[1], 1, kMaxAspect);
      // The size declared by the raster attributes is what is compared. A dropped image leaves
      // nothing behind but the error: no pixels, no entry in sixel_images_ and no cursor move. A
      // width limit of 0 means no limit.
      if (r.size() >= 4 && sixel_limit_w_ > 0 && (r[2] > sixel_limit_w_ || r[3] > sixel_limit_h_)) {
        errors_.push_back("sixel image of " + std::to_string(r[2]) + "x" + std::to_string(r[3]) +
                          " beyond the limit: dropped");
        return;
      }
      if (r.size() >= 4) {
        raster_w = std::min(r[2], width_);
        raster_h = std::min(r[3], height_);
        // Without P2 = 1 the declared area is first painted in the background colour, so pixels
        // that no sixel sets do not show the old picture.
        if (!keep_zero_bits) {
          for (int py = 0; py < raster_h; ++py) {
            for (int px = 0; px < raster_w; ++px) put(px, py, kBackground);
          }
        }
      }
    } else if (ch == '#') {
      ++i;
      const std::vector<int> r = read_numbers(i);
      // "#1" selects a register; "#1;2;100;0;0" also defines it, here as 0xFF0000. The canvas
      // holds colours and not register numbers, so a later definition does not change pixels
      // already drawn.
      colour = std::clamp(r[0], 0, kSixelRegisters - 1);
      if (r.size() >= 5) {
        if (r[1] == 1) reg[colour] = from_hls(r[2], r[3], r[4]);
        if (r[1] == 2) reg[colour] = rgb(from_percent(r[2]), from_percent(r[3]), from_percent(r[4]));
      }
    } else if (ch == '!') {
      ++i;
      const int count = read_numbers(i)[0];
      // A count of 0 paints once, and counts beyond the screen width are cut. When no sixel
      // follows the number nothing is painted, and the next round reads that byte as a command.
      if (i < data.size() && data[i] >= 0x3F && data[i] <= 0x7E) {
        paint(data[i], std::clamp(count, 1, width_));
        ++i;
      }
    } else if (ch == '$') {
      // '$' goes back to the left edge within the same band, so the next colour can be laid over
      // the same six rows.
      x = 0;
      ++i;
    } else if (ch == '-') {
      x = 0;
      y = std::min(y + 6 * aspect, height_);
      ++i;
    } else if (ch >= 0x3F && ch <= 0x7E) {
      paint(ch, 1);
      ++i;
    } else {
      ++i;  // anything else inside sixel data is ignored
    }
  }
  // The size is the larger of the declared one and the one painted, so an image without raster
  // attributes still gets a size. Row and column are those of the cursor before it moves.
  SixelImage img{cursor_row_, cursor_col_, std::max(raster_w, reach_w), std::max(raster_h, reach_h)};
  sixel_images_.push_back(img);
  // The cursor goes to the text row under the image; an image reaching the
  // last row makes the screen scroll.
  const int below = cursor_row_ + (img.height + cell_h_ - 1) / cell_h_;
  cursor_row_ = std::min(below, rows_ - 1);
  // Scrolls once for every row that below lies past the last one. With 24 rows of 20 pixels, a
  // 40-pixel image at row 22 gives below = 24 and scrolls once, although its own pixels end
  // exactly at the screen's edge.
  for (int n = rows_ - 1; n < below; ++n) {
    cursor_row_ = rows_ - 1;
    line_feed();
    cursor_row_ = rows_ - 1;
  }
}

// Reads "G", then key=value pairs split by commas, then an optional payload after the first
// semicolon. Keys are one character and need a value; one malformed pair drops the whole command.
void GraphicsTerminal::apc(std::string_view body) {
  if (body.empty() || body[0] != 'G') return;
  body.remove_prefix(1);
  const std::size_t semi = body.find(';');
  const std::string_view control = body.substr(0, semi);
  const std::string_view payload = semi == std::string_view::npos ? std::string_view{} : body.substr(semi + 1);
  std::map<char, std::string> keys;
  for (std::size_t at = 0; at <= control.size();) {
    std::size_t comma = control.find(',', at);
    if (comma == std::string_view::npos) comma = control.size();
    const std::string_view kv = control.substr(at, comma - at);
    if (!kv.empty()) {
      if (kv.size() < 3 || kv[1] != '=') {
        errors_.push_back("kitty: bad key " + std::string(kv));
        return;
      }
      keys[kv[0]] = std::string(kv.substr(2));
    }
    at = comma + 1;
  }
  const bool more = key_int(keys, 'm', 0) == 1;
  // While pieces are being collected, the keys of the first piece stay in force; later pieces add
  // their payload and say through m whether more follows.
  if (kitty_chunking_) {
    kitty_data_.append(payload);
    if (more) return;
    kitty_chunking_ = false;
    kitty(kitty_keys_, std::move(kitty_data_));
    // The string was moved from, so its content is unspecified until it is cleared for the next
    // transmission.
    kitty_data_.clear();
    return;
  }
  if (more) {
    kitty_chunking_ = true;
    kitty_keys_ = keys;
    kitty_data_.assign(payload);
    return;
  }
  kitty(keys, std::string(payload));
}

void GraphicsTerminal::kitty(const std::map<char, std::string>& keys, std::string payload) {
  const std::string action = key_str(keys, 'a', "t");
  const auto id = key_id(keys, 'i');
  if (action == "q") {
    queries_.push_back({GraphicsQuery::Kind::KittyGraphics, static_cast<int>(id)});
    return;
  }
  // placements_ and draws_ run in parallel: entry n of both belongs to the same placement, so they
  // must be erased together. Going backwards keeps the indexes still to be visited valid.
  const auto drop_placements = [this](auto&& doomed) {
    for (std::size_t n = placements_.size(); n-- > 0;) {
      if (doomed(placements_[n])) {
        placements_.erase(placements_.begin() + static_cast<std::ptrdiff_t>(n));
        draws_.erase(draws_.begin() + static_cast<std::ptrdiff_t>(n));
      }
    }
  };
  if (action == "d") {
    // A small letter removes placements and keeps the image data, so the image can be put again; a
    // capital also frees the data.
    const std::string what = key_str(keys, 'd', "a");
    if (what == "a" || what == "A") {
      drop_placements([](const KittyPlacement&) { return true; });
      if (what == "A") images_.clear();
    } else if (what == "i" || what == "I") {
      const auto pid = key_id(keys, 'p');
      drop_placements([&](const KittyPlacement& pl) { return pl.image == id && (pid == 0 || pl.placement == pid); });
      if (what == "I") images_.erase(id);
    } else {
      errors_.push_back("kitty: delete kind not known here: " + what);
    }
    return;
  }
  if (action == "t" || action == "T") {
    KittyImage image;
    // Decoding comes before anything is removed, so a broken transmission leaves the old image and
    // its placements on the screen.
    if (!kitty_decode(keys, payload, image)) return;
    // An image sent again under its id replaces the old one and its placements.
    drop_placements([&](const KittyPlacement& pl) { return pl.image == id; });
    images_[id] = std::move(image);
    ++kitty_transmits_[id];
    if (action == "T") kitty_place(id, keys);
    return;
  }
  if (action == "p") {
    // This test is needed because kitty_place() looks the image up with [], which would create an
    // empty image for an unknown id.
    if (images_.count(id) == 0) {
      errors_.push_back("kitty: put of an unknown image");
      return;
    }
    kitty_place(id, keys);
    return;
  }
  errors_.push_back("kitty: action not known here: " + action);
}

// Undoes the layers in the order they were applied: base64, then zlib if o=z, then the pixel
// format. A false return has put the reason in errors_.
bool GraphicsTerminal::kitty_decode(const std::map<char, std::string>& keys, const std::string& payload,
                                    KittyImage& image) {
  std::string why;
  const auto fail = [&](const std::string& reason) {
    errors_.push_back("kitty: " + reason);
    return false;
  };
  if (key_str(keys, 't', "d") != "d") return fail("only direct transmission is known here");
  const int format = key_int(keys, 'f', 32);
  std::vector<unsigned char> raw;
  if (!base64_decode(payload, raw, why)) return fail(why);
  const std::string compression = key_str(keys, 'o', "");
  if (compression == "z") {
    std::vector<unsigned char> plain;
    if (!inflate_all(raw, plain, why)) return fail(why);
    raw.swap(plain);
  } else if (!compression.empty()) {
    return fail("compression not known: " + compression);
  }
  if (format == 24 || format == 32) {
    const int w = key_int(keys, 's', 0), h = key_int(keys, 'v', 0);
    const std::size_t bpp = format == 24 ? 3 : 4;
    // The size must match exactly, which keeps the loop below inside raw. For f=24 a 640 x 20
    // image needs 640 * 20 * 3 = 38400 bytes.
    if (w <= 0 || h <= 0 || static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * bpp != raw.size()) {
      return fail("pixel data does not match s x v");
    }
    image.width = w;
    image.height = h;
    image.rgb.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    for (std::size_t n = 0; n < image.rgb.size(); ++n) {
      const unsigned char* px = &raw[n * bpp];
      // Alpha counts as on or off: 0 is see-through, and any other value is fully opaque, without
      // blending.
      image.rgb[n] = bpp == 4 && px[3] == 0 ? kSeeThrough : rgb(px[0], px[1], px[2]);
    }
    return true;
  }
  if (format == 100) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&png, raw.data(), raw.size()) == 0) return fail("PNG not readable");
    png.format = PNG_FORMAT_RGBA;
    std::vector<unsigned char> px(PNG_IMAGE_SIZE(png));
    if (px.size() > kMaxKittyBytes || png_image_finish_read(&png, nullptr, px.data(), 0, nullptr) == 0) {
      // The size test can fail before png_image_finish_read() runs, so the reader's memory has to
      // be released here.
      png_image_free(&png);
      return fail("PNG not readable");
    }
    image.width = static_cast<int>(png.width);
    image.height = static_cast<int>(png.height);
    image.rgb.resize(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height));
    for (std::size_t n = 0; n < image.rgb.size(); ++n) {
      image.rgb[n] = px[n * 4 + 3] == 0 ? kSeeThrough : rgb(px[n * 4], px[n * 4 + 1], px[n * 4 + 2]);
    }
    return true;
  }
  return fail("format not known: " + std::to_string(format));
}

void GraphicsTerminal::kitty_place(std::uint32_t id, const std::map<char, std::string>& keys) {
  const KittyImage& image = images_[id];
  // The part of the image shown (x, y, w, h), and the cells it is fitted to
  // (c, r; one alone keeps the image's proportions), offset by X, Y pixels.
  const int sx = std::clamp(key_int(keys, 'x', 0), 0, image.width);
  const int sy = std::clamp(key_int(keys, 'y', 0), 0, image.height);
  // Without w, or with 0, the part shown runs to the image's right edge. The clamp keeps x + w
  // inside the image, so the copy below cannot read past a row.
  const int sw = std::clamp(key_int(keys, 'w', 0) > 0 ? key_int(keys, 'w', 0) : image.width - sx, 0, image.width - sx);
  const int sh =
      std::clamp(key_int(keys, 'h', 0) > 0 ? key_int(keys, 'h', 0) : image.height - sy, 0, image.height - sy);
  if (sw == 0 || sh == 0) return;
  const int c = std::min(key_int(keys, 'c', 0), columns_), r = std::min(key_int(keys, 'r', 0), rows_);
  int tw = sw, th = sh;
  if (c > 0) tw = c * cell_w_;
  if (r > 0) th = r * cell_h_;
  // With one of c and r given, the other side follows the proportions: a 320 x 20 part with c=64
  // and cells 10 wide gives tw = 640 and th = 20 * 640 / 320 = 40.
  if (c > 0 && r <= 0) th = static_cast<int>(static_cast<long long>(sh) * tw / sw);
  if (r > 0 && c <= 0) tw = static_cast<int>(static_cast<long long>(sw) * th / sh);
  // The division above can give 0 for very flat or narrow images; at least one pixel is kept
  // because tw and th are divisors below.
  tw = std::clamp(tw, 1, width_);
  th = std::clamp(th, 1, height_);
  const auto pid = key_id(keys, 'p');
  // A put with the same image and placement id replaces the earlier one. With placement id 0
  // nothing is replaced, and a further placement is added.
  if (pid != 0) {
    for (std::size_t n = placements_.size(); n-- > 0;) {
      if (placements_[n].image == id && placements_[n].placement == pid) {
        placements_.erase(placements_.begin() + static_cast<std::ptrdiff_t>(n));
        draws_.erase(draws_.begin() + static_cast<std::ptrdiff_t>(n));
      }
    }
  }
  KittyDraw d;
  d.where = KittyPlacement{id, pid, cursor_row_, cursor_col_, tw, th};
  const int ox = std::min(key_int(keys, 'X', 0), cell_w_ - 1), oy = std::min(key_int(keys, 'Y', 0), cell_h_ - 1);
  d.pixels.resize(static_cast<std::size_t>(tw) * static_cast<std::size_t>(th));
  for (int y = 0; y < th; ++y) {
    // Picks the nearest source row without blending, so whole-number scaling keeps hard edges: 8
    // rows on 16 give 0, 0, 1, 1, 2 and so on. Since y < th, the result stays below sy + sh.
    const int from_y = sy + static_cast<int>(static_cast<long long>(y) * sh / th);
    for (int x = 0; x < tw; ++x) {
      const int from_x = sx + static_cast<int>(static_cast<long long>(x) * sw / tw);
      d.pixels[static_cast<std::size_t>(y * tw + x)] =
          image.rgb[static_cast<std::size_t>(from_y * image.width + from_x)];
    }
  }
  // The pixel offset inside the first cell is folded into the picture's origin.
  if (ox != 0 || oy != 0) {
    // The pixels are copied into a larger block with a see-through margin at the left and top, so
    // that drawing needs the cell position alone and what lies under the margin still shows.
    std::vector<std::uint32_t> moved(static_cast<std::size_t>(tw + ox) * static_cast<std::size_t>(th + oy),
                                     kSeeThrough);
    for (int y = 0; y < th; ++y) {
      std::copy_n(&d.pixels[static_cast<std::size_t>(y * tw)], tw,
                  &moved[static_cast<std::size_t>((y + oy) * (tw + ox) + ox)]);
    }
    d.pixels.swap(moved);
    d.where.width = tw + ox;
    d.where.height = th + oy;
  }
  placements_.push_back(d.where);
  draws_.push_back(std::move(d));
  // Unless C=1, the cursor ends right of the image on its last text row. With 10 x 20 cells, a 100
  // x 40 image at the top-left moves it to column 10, row 1.
  if (key_int(keys, 'C', 0) != 1) {
    cursor_col_ = std::min(columns_ - 1, cursor_col_ + (tw + ox + cell_w_ - 1) / cell_w_);
    cursor_row_ = std::min(rows_ - 1, cursor_row_ + (th + oy + cell_h_ - 1) / cell_h_ - 1);
  }
}

// After the last column the cursor stays put and the wrap waits for the next character, so filling
// the bottom-right cell does not scroll the screen by itself.
void GraphicsTerminal::print(unsigned char ch) {
  if (wrap_pending_) {
    cursor_col_ = 0;
    wrap_pending_ = false;
    line_feed();
  }
  text_[static_cast<std::size_t>(cursor_row_)][static_cast<std::size_t>(cursor_col_)] =
      ch < 0x80 ? static_cast<char>(ch) : '?';
  // Text fills its whole cell with one value instead of drawing letters, which is enough to find
  // text printed over a picture. A space paints the background.
  paint_cell(cursor_row_, cursor_col_, ch == ' ' ? kBackground : kTextPixel);
  if (cursor_col_ + 1 < columns_) {
    ++cursor_col_;
  } else {
    wrap_pending_ = true;
  }
}

// Goes down one row in the same column. On the last row the screen scrolls instead: canvas_ moves
// up by one cell height, text_ loses its first line, and both get an empty row at the bottom.
void GraphicsTerminal::line_feed() {
  wrap_pending_ = false;
  if (cursor_row_ + 1 < rows_) {
    ++cursor_row_;
    return;
  }
  ++scrolls_;
  const auto line = static_cast<std::size_t>(width_) * static_cast<std::size_t>(cell_h_);
  // The ranges overlap, which std::copy allows here because the target starts before the source.
  std::copy(canvas_.begin() + static_cast<std::ptrdiff_t>(line), canvas_.end(), canvas_.begin());
  std::fill(canvas_.end() - static_cast<std::ptrdiff_t>(line), canvas_.end(), kBackground);
  text_.erase(text_.begin());
  text_.emplace_back(static_cast<std::size_t>(columns_), ' ');
}

// Does no clipping: row and col must lie inside the grid.
void GraphicsTerminal::paint_cell(int row, int col, std::uint32_t value) {
  for (int y = row * cell_h_; y < (row + 1) * cell_h_; ++y) {
    std::fill_n(&canvas_[static_cast<std::size_t>(y * width_ + col * cell_w_)], cell_w_, value);
  }
}

// Erases from the given cell to the end of the screen: the first row from from_col, the rows after
// it from column 0. The cursor does not move.
void GraphicsTerminal::erase(int from_row, int from_col) {
  for (int r = from_row; r < rows_; ++r) {
    for (int c = r == from_row ? from_col : 0; c < columns_; ++c) {
      paint_cell(r, c, kBackground);
      text_[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] = ' ';
    }
  }
}

std::uint32_t GraphicsTerminal::pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return kBackground;
  // Looks from the newest placement to the oldest, and a see-through pixel lets the search go on
  // down to canvas_. screen() must give the same result, which it gets by painting oldest first.
  for (std::size_t n = draws_.size(); n-- > 0;) {
    const KittyDraw& d = draws_[n];
    const int dx = x - d.where.column * cell_w_, dy = y - d.where.row * cell_h_;
    if (dx < 0 || dy < 0 || dx >= d.where.width || dy >= d.where.height) continue;
    const std::uint32_t v = d.pixels[static_cast<std::size_t>(dy * d.where.width + dx)];
    if (v != kSeeThrough) return v;
  }
  return canvas_[static_cast<std::size_t>(y * width_ + x)];
}

std::vector<std::uint32_t> GraphicsTerminal::screen() const {
  std::vector<std::uint32_t> seen = canvas_;
  for (const KittyDraw& d : draws_) {
    const int left = d.where.column * cell_w_, top = d.where.row * cell_h_;
    for (int y = 0; y < d.where.height && top + y < height_; ++y) {
      for (int x = 0; x < d.where.width && left + x < width_; ++x) {
        const std::uint32_t v = d.pixels[static_cast<std::size_t>(y * d.where.width + x)];
        if (v != kSeeThrough) seen[static_cast<std::size_t>((top + y) * width_ + left + x)] = v;
      }
    }
  }
  return seen;
}

bool GraphicsTerminal::picture_at(int x0, int y0, int scale, Framebuffer& fb, std::string* why) const {
  const auto fail = [why](std::string reason) {
    if (why != nullptr) *why = std::move(reason);
    return false;
  };
  // at() below does no range check, so the whole scaled picture has to lie on the screen before
  // any pixel is read.
  if (scale < 1 || x0 < 0 || y0 < 0 || x0 + Framebuffer::kWidth * scale > width_ ||
      y0 + Framebuffer::kHeight * scale > height_) {
    return fail("the picture does not lie inside the screen");
  }
  const auto near = [](std::uint32_t a, std::uint32_t b) {
    for (int shift = 0; shift <= 16; shift += 8) {
      // Each channel may differ a little, since sixel colours pass through whole percents: 85 sent
      // as 33 percent comes back as (8415 + 50) / 100 = 84.
      if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > kColourSlack) {
        return false;
      }
    }
    return true;
  };
  const std::vector<std::uint32_t> seen = screen();
  const auto at = [&](int tx, int ty) { return seen[static_cast<std::size_t>(ty * width_ + tx)]; };
  for (int y = 0; y < Framebuffer::kHeight; ++y) {
    for (int x = 0; x < Framebuffer::kWidth; ++x) {
      const int tx = x0 + x * scale, ty = y0 + y * scale;
      const std::uint32_t v = at(tx, ty);
      for (int dy = 0; dy < scale; ++dy) {
        for (int dx = 0; dx < scale; ++dx) {
          if (at(tx + dx, ty + dy) != v) {
            return fail("picture pixel " + std::to_string(x) + "," + std::to_string(y) + " is not one colour");
          }
        }
      }
      int colour = -1;
      // The test on v keeps marker values out. near() compares the low 24 bits, so an undefined
      // register, 0x03000000, would otherwise pass for black.
      for (int c = 0; c < 4 && v <= 0xFFFFFFu; ++c) {
        if (near(v, kPaletteRgb[c])) colour = c;
      }
      if (colour < 0) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%08X", v);
        return fail("picture pixel " + std::to_string(x) + "," + std::to_string(y) + " has colour " + hex +
                    ", none of the four");
      }
      // fb is filled as the scan goes on, so after a failure it holds the pixels read up to that
      // point and must not be used.
      fb.pixels[static_cast<std::size_t>(y * Framebuffer::kWidth + x)] = static_cast<std::uint8_t>(colour);
    }
  }
  return true;
}

bool GraphicsTerminal::picture(int column, int row, int scale, Framebuffer& fb, std::string* why) const {
  return picture_at(column * cell_w_, row * cell_h_, scale, fb, why);
}

bool GraphicsTerminal::picture(const TerminalPlacement& p, Framebuffer& fb, std::string* why) const {
  return picture(p.column, p.row, p.scale, fb, why);
}

// Answers each query once, in the order asked; answered_ remembers the place between calls. Most
// abilities that are missing show as silence, as on a real terminal, so the asker must be able to
// go on without a reply.
std::string GraphicsTerminal::answer_queries(const TerminalAbilities& can) {
  std::string out;
  const auto n = [](int v) { return std::to_string(v); };
  for (; answered_ < queries_.size(); ++answered_) {
    const GraphicsQuery& q = queries_[answered_];
    switch (q.kind) {
      case GraphicsQuery::Kind::KittyGraphics:
        if (can.kitty) out += "\x1b_Gi=" + n(q.value) + ";OK\x1b\\";
        break;
      // This reply is sent whatever the terminal can do, so the asker can take it as a sign that
      // replies to earlier queries are not coming. The 4 in the list announces sixel.
      case GraphicsQuery::Kind::PrimaryAttributes: out += can.sixel ? "\x1b[?62;4;22c" : "\x1b[?62;22c"; break;
      case GraphicsQuery::Kind::WindowPixels:
        if (can.tells_cell_size) out += "\x1b[4;" + n(height_) + ";" + n(width_) + "t";
        break;
      case GraphicsQuery::Kind::CellPixels:
        if (can.tells_cell_size) out += "\x1b[6;" + n(cell_h_) + ";" + n(cell_w_) + "t";
        break;
      case GraphicsQuery::Kind::TextArea: out += "\x1b[8;" + n(rows_) + ";" + n(columns_) + "t"; break;
      case GraphicsQuery::Kind::ModeReport: {
        // 1: set, 2: reset, 0: not known.
        const auto it = modes_.find(q.value);
        const bool known = q.value != 1016 || can.pixel_mouse;
        // A mode that was never switched is reported as reset. Mode 1016 is reported as not known
        // unless the test grants pixel mouse reports.
        const int state = !known ? 0 : (it != modes_.end() && it->second ? 1 : 2);
        out += "\x1b[?" + n(q.value) + ";" + n(state) + "$y";
        break;
      }
      case GraphicsQuery::Kind::CursorPosition:
        out += "\x1b[" + n(cursor_row_ + 1) + ";" + n(cursor_col_ + 1) + "R";
        break;
      case GraphicsQuery::Kind::SixelGeometry:
        if (can.tells_sixel_limit) {
          // The size told is the smaller of window and limit: a 1200-pixel window with a limit of
          // 1000 answers 1000.
          const int w = sixel_limit_w_ > 0 ? std::min(width_, sixel_limit_w_) : width_;
          const int h = sixel_limit_h_ > 0 ? std::min(height_, sixel_limit_h_) : height_;
          out += "\x1b[?2;0;" + n(w) + ";" + n(h) + "S";
        }
        break;
    }
  }
  return out;
}

// Adds up the heights in terminal pixels of the sixel images since reset_counts(), a measure of
// how much was sent again.
int GraphicsTerminal::sixel_rows() const {
  int n = 0;
  for (const SixelImage& s : sixel_images_) n += s.height;
  return n;
}

int GraphicsTerminal::kitty_transmit_count() const {
  int n = 0;
  for (const auto& [id, count] : kitty_transmits_) n += count;
  return n;
}

// Starts a new count for what a test does next. The screen, the stored images, errors_, scrolls_
// and queries still waiting are left as they are.
void GraphicsTerminal::reset_counts() {
  sixel_images_.clear();
  kitty_transmits_.clear();
  clears_ = 0;
}

}  // namespace platform::testing

#pragma once
// A chess screen on the headless backend: the run state, the picture, a
// scripted keyboard and mouse and a fake clock, plus helpers that read the
// picture back (text cells, board squares, sprites).
#include <cstring>
#include <string>

#include "chess/display/display.h"
#include "chess/display/geometry.h"
#include "chess/display/input.h"
#include "chess/display/sprites.h"
#include "chess/record/game_record.h"
#include "chess/record/keys.h"
#include "platform/pc/framebuffer.h"
#include "platform/pc/headless_backend.h"
#include "platform/pc/pc_devices.h"

namespace chess::testing {

// The headless backend, with a clock that can be made to move on by a
// fixed step at every look at the input, so that a timed event falls due in
// the middle of a long drawing pass.
class SteppingBackend final : public platform::PcBackend {
public:
  SteppingBackend(platform::HeadlessBackend& inner, platform::FakeClock& clock) : inner_(inner), clock_(clock) {}
  std::int64_t step_us = 0;

  bool open(const std::string& title) override { return inner_.open(title); }
  void close() override { inner_.close(); }
  bool has_mouse() override { return inner_.has_mouse(); }
  void set_cursor_visible(bool visible) override { inner_.set_cursor_visible(visible); }
  void present(const platform::Framebuffer& fb) override { inner_.present(fb); }
  bool next_event(platform::InputEvent& ev, std::int64_t deadline_us) override {
    clock_.advance_us(step_us);
    return inner_.next_event(ev, deadline_us);
  }

private:
  platform::HeadlessBackend& inner_;
  platform::FakeClock& clock_;
};

struct Screen {
  platform::FakeClock clock;
  platform::HeadlessBackend backend{clock};
  SteppingBackend stepping{backend, clock};
  platform::PcDevices pc{stepping, clock};
  Position pos;
  RunGlobals run;
  Display d{pos, run};

  // own_color 0 White, 1 Black; mode 'P' player or 'V' watcher.
  explicit Screen(std::uint8_t own_color = 0, char mode = 'P', const char* name = "Anna") {
    d.pc = &pc;
    run.own_color = own_color;
    run.play_mode = mode;
    std::strncpy(run.own_name, name, 8);
    std::strncpy(run.game_file_name, "game.kvx", sizeof run.game_file_name - 1);
    enter_graphics(d);
    mouse_reset(d);
  }

  const platform::Framebuffer& fb() const { return pc.fb; }
  std::uint8_t at(int x, int y) const { return pc.fb.at(x, y); }

  // A game in the starting position: Anna plays White, Bob Black, both in.
  void new_game() {
    init_new_game(pos.record, 0, "Anna");
    std::strncpy(pos.record.player_name[1], "Bob", 9);
    pos.record.present[1] = 'Y';
    d.game_status = 0;
  }

  // What the turn loop does before its first refresh.
  void before_first_refresh() {
    draw_board(d);
    std::memset(&d.shadow_record, ' ', sizeof d.shadow_record);
    d.shadow_record.bytes()[kRecordSize - 1] = 0;
    d.last_drawn_status = ' ';
    mouse_show(d);
  }
  // The same, then the refresh.
  void first_refresh() {
    before_first_refresh();
    pass_refresh();
  }

  // One refresh as the turn loop makes it: refresh, then bring the shadow
  // copy and the drawn status up to date.
  void pass_refresh() {
    refresh_display(d);
    std::memcpy(&d.shadow_record, &pos.record, sizeof pos.record);
    d.last_drawn_status = d.game_status;
  }

  // Moves a piece of colour c in the record (clearing the other grid at the
  // destination, as move application does) and records it as the last move.
  void move(int c, int from_row, int from_col, int to_row, int to_col) {
    char& from = pos.record.board[c][from_row][from_col];
    pos.record.board[c][to_row][to_col] = from;
    pos.record.board[1 - c][to_row][to_col] = kEmpty;
    from = kEmpty;
    set_last_move(from_row, from_col, to_row, to_col);
  }
  void set_last_move(int fr, int fc, int tr, int tc) {
    pos.record.last_move[0] = static_cast<std::uint8_t>(fr);
    pos.record.last_move[1] = static_cast<std::uint8_t>(fc);
    pos.record.last_move[2] = static_cast<std::uint8_t>(tr);
    pos.record.last_move[3] = static_cast<std::uint8_t>(tc);
  }
  void flip_turn() { pos.record.turn = static_cast<std::uint8_t>(pos.record.turn ^ 1); }
};

// True when the text cells from (row, column) on show `text` in `colour`,
// each cell exactly as the character set draws it on black.
inline bool text_shows(const platform::Framebuffer& fb, int row, int column, const std::string& text,
                       std::uint8_t colour) {
  platform::Framebuffer want;
  for (std::size_t i = 0; i < text.size(); ++i) {
    want.put_char(row, column + static_cast<int>(i), static_cast<std::uint8_t>(text[i]), colour);
  }
  for (int y = row * 8; y < row * 8 + 8; ++y) {
    for (int x = column * 8; x < (column + static_cast<int>(text.size())) * 8; ++x) {
      if (fb.at(x, y) != want.at(x, y)) return false;
    }
  }
  return true;
}

// True when every pixel of the text cells (row, first..last) is black.
inline bool cells_black(const platform::Framebuffer& fb, int row, int first, int last) {
  for (int y = row * 8; y < row * 8 + 8; ++y) {
    for (int x = first * 8; x < last * 8 + 8; ++x) {
      if (fb.at(x, y) != 0) return false;
    }
  }
  return true;
}

// Colour that a sprite pixel code takes for a piece of `piece_colour` on a
// square of colour `square`.
inline std::uint8_t code_colour(std::uint8_t code, std::uint8_t piece_colour, std::uint8_t square) {
  switch (code) {
    case 0: return square;
    case 1: return piece_colour;
    case 2: return piece_colour == kBlack ? kWhite : kBlack;
    default: return kBlack;
  }
}

// True when the sprite area of (row, col) shows `piece` of `piece_colour`.
inline bool square_shows(const Screen& s, int row, int col, char piece, std::uint8_t piece_colour) {
  const PixelOrigin o = square_origin(s.d, row, col);
  const Sprite& sp = piece_sprites[static_cast<std::size_t>(sprite_index(piece))];
  for (int sy = 0; sy < kSpriteHeight; ++sy) {
    for (int sx = 0; sx < kSpriteWidth; ++sx) {
      const std::uint8_t want =
          code_colour(sp[static_cast<std::size_t>(sy * kSpriteWidth + sx)], piece_colour, square_colour(row, col));
      if (s.at(o.x0 + kSpriteLeft + sx, o.y0 + kSpriteTop + sy) != want) return false;
    }
  }
  return true;
}

// How many board squares `draw` paints a piece sprite on (an empty square's
// sprite counts too). Every sprite area is first filled with a byte that no
// drawing produces (colours are 0-3); a square counts when its area holds no
// such byte afterwards, and whatever was left unpainted gets its pixels back.
template <class Draw>
unsigned squares_painted(Screen& s, Draw draw) {
  constexpr std::uint8_t kUnpainted = 0xFF;
  const auto saved = s.pc.fb.pixels;
  auto sprite_pixel = [&](int row, int col, int sx, int sy) -> std::uint8_t& {
    const PixelOrigin o = square_origin(s.d, row, col);
    const int x = o.x0 + kSpriteLeft + sx, y = o.y0 + kSpriteTop + sy;
    return s.pc.fb.pixels[static_cast<std::size_t>(y * platform::Framebuffer::kWidth + x)];
  };
  for (int row = 0; row < 8; ++row)
    for (int col = 0; col < 8; ++col)
      for (int sy = 0; sy < kSpriteHeight; ++sy)
        for (int sx = 0; sx < kSpriteWidth; ++sx) sprite_pixel(row, col, sx, sy) = kUnpainted;
  draw();
  unsigned painted = 0;
  for (int row = 0; row < 8; ++row)
    for (int col = 0; col < 8; ++col) {
      bool untouched = false;
      for (int sy = 0; sy < kSpriteHeight; ++sy)
        for (int sx = 0; sx < kSpriteWidth; ++sx) {
          std::uint8_t& px = sprite_pixel(row, col, sx, sy);
          if (px != kUnpainted) continue;
          untouched = true;
          px = saved[static_cast<std::size_t>(&px - s.pc.fb.pixels.data())];
        }
      if (!untouched) ++painted;
    }
  return painted;
}

// True when every pixel of the outer (inset 0) or inner (inset 1) ring of
// (row, col) has `colour`.
inline bool ring_is(const Screen& s, int row, int col, int inset, std::uint8_t colour) {
  const PixelOrigin o = square_origin(s.d, row, col);
  const int left = o.x0 + kBoardLeft + inset, right = o.x0 + kBoardLeft + kSquareWidth - 1 - inset;
  const int top = o.y0 + kBoardTop + inset, bottom = o.y0 + kBoardTop + kSquareHeight - 1 - inset;
  for (int x = left; x <= right; ++x) {
    if (s.at(x, top) != colour || s.at(x, bottom) != colour) return false;
  }
  for (int y = top; y <= bottom; ++y) {
    if (s.at(left, y) != colour || s.at(right, y) != colour) return false;
  }
  return true;
}

}  // namespace chess::testing

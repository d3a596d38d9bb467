#pragma once
// A chess screen on the headless backend: the run state, the picture, a
// scripted keyboard and mouse and a fake clock, plus helpers that read the
// picture back (text cells, board squares, sprites).
#include <cstring>
#include <string>

#include "chess/display/display.h"
#include "chess/display/input.h"
#include "chess/display/sprites.h"
#include "chess/record/game_record.h"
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
  Korvalux k;

  // own_color 0 White, 1 Black; mode 'P' player or 'V' watcher.
  explicit Screen(std::uint8_t own_color = 0, char mode = 'P', const char* name = "Anna") {
    k.pc = &pc;
    k.clock = &clock;
    k.own_color = own_color;
    k.play_mode = mode;
    std::strncpy(k.own_name, name, 8);
    std::strncpy(k.game_file_name, "game.kvx", sizeof k.game_file_name - 1);
    enter_graphics(k);
    mouse_reset(k);
  }

  const platform::Framebuffer& fb() const { return pc.fb; }
  std::uint8_t at(int x, int y) const { return pc.fb.at(x, y); }

  // A game in the starting position: Anna plays White, Bob Black, both in.
  void new_game() {
    init_new_game(k.record, 0, "Anna");
    std::strncpy(k.record.player_name[1], "Bob", 9);
    k.record.present[1] = 'Y';
    k.game_status = 0;
  }

  // What the turn loop does before its first refresh, then the refresh.
  void first_refresh() {
    draw_board(k);
    std::memset(&k.shadow_record, ' ', sizeof k.shadow_record);
    k.shadow_record.bytes()[kRecordSize - 1] = 0;
    k.last_drawn_status = ' ';
    mouse_show(k);
    pass_refresh();
  }

  // One refresh as the turn loop makes it: refresh, then bring the shadow
  // copy and the drawn status up to date.
  void pass_refresh() {
    refresh_display(k);
    std::memcpy(&k.shadow_record, &k.record, sizeof k.record);
    k.last_drawn_status = k.game_status;
  }

  // Moves a piece of colour c in the record (clearing the other grid at the
  // destination, as move application does) and records it as the last move.
  void move(int c, int from_row, int from_col, int to_row, int to_col) {
    char& from = k.record.board[c][from_row][from_col];
    k.record.board[c][to_row][to_col] = from;
    k.record.board[1 - c][to_row][to_col] = kEmpty;
    from = kEmpty;
    set_last_move(from_row, from_col, to_row, to_col);
  }
  void set_last_move(int fr, int fc, int tr, int tc) {
    k.record.last_move[0] = static_cast<std::uint8_t>(fr);
    k.record.last_move[1] = static_cast<std::uint8_t>(fc);
    k.record.last_move[2] = static_cast<std::uint8_t>(tr);
    k.record.last_move[3] = static_cast<std::uint8_t>(tc);
  }
  void flip_turn() { k.record.turn = static_cast<std::uint8_t>(k.record.turn ^ 1); }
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
    case 2: return piece_colour == 0 ? 3 : 0;
    default: return 0;
  }
}

// True when the sprite area of (row, col) shows `piece` of `piece_colour`.
inline bool square_shows(const Screen& s, int row, int col, char piece, std::uint8_t piece_colour) {
  const PixelOrigin o = square_origin(s.k, row, col);
  const Sprite& sp = piece_sprites[static_cast<std::size_t>(sprite_index(piece))];
  for (int sy = 0; sy < kSpriteHeight; ++sy) {
    for (int sx = 0; sx < kSpriteWidth; ++sx) {
      const std::uint8_t want =
          code_colour(sp[static_cast<std::size_t>(sy * kSpriteWidth + sx)], piece_colour, square_colour(row, col));
      if (s.at(o.x0 + 12 + sx, o.y0 + 16 + sy) != want) return false;
    }
  }
  return true;
}

// True when every pixel of the outer (inset 0) or inner (inset 1) ring of
// (row, col) has `colour`.
inline bool ring_is(const Screen& s, int row, int col, int inset, std::uint8_t colour) {
  const PixelOrigin o = square_origin(s.k, row, col);
  const int left = o.x0 + 10 + inset, right = o.x0 + 39 - inset;
  const int top = o.y0 + 14 + inset, bottom = o.y0 + 35 - inset;
  for (int x = left; x <= right; ++x) {
    if (s.at(x, top) != colour || s.at(x, bottom) != colour) return false;
  }
  for (int y = top; y <= bottom; ++y) {
    if (s.at(left, y) != colour || s.at(right, y) != colour) return false;
  }
  return true;
}

}  // namespace chess::testing

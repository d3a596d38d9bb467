#include "chess/display/input.h"

#include <algorithm>

#include "chess/display/geometry.h"

namespace chess {

namespace {

// Ranges of the top text row (mouse y 0-7) where a left click stands for a
// key: the words of the promotion prompt and the Y and N of the restart prompt.
struct HotZone {
  int x_first, x_last;  // mouse units, inclusive
  std::uint16_t code;
};
constexpr HotZone kHotZones[] = {
    {128, 207, kKeyQ},  // Queen
    {224, 303, kKeyT},  // Tower
    {320, 399, kKeyH},  // Horse
    {416, 511, kKeyB},  // Bishop
    {592, 607, kKeyY},  // Y of the restart prompt
    {624, 639, kKeyN},  // N of the restart prompt
};
constexpr int kTopRowMouseY = 8;
constexpr int kTextCellHeight = 8;
constexpr int kMouseUnitsPerColumn = 8 * kMouseXPerPixel;

std::uint16_t top_row_code(int x) {
  for (const HotZone& z : kHotZones)
    if (x >= z.x_first && x <= z.x_last) return z.code;
  return 0;
}

// A word of the panel that stands for a key: Resign (R) and Draw (D).
struct PanelWord {
  int row, column, length;
  std::uint16_t code;
};
constexpr PanelWord kPanelWords[] = {
    {kResignWordRow, kWordColumn, sizeof kResignWord - 1, kKeyR},
    {kDrawWordRow, kWordColumn, sizeof kDrawWord - 1, kKeyD},
};

// The key a left press at (x, y) stands for, 0 where none.
std::uint16_t hot_zone_code(int x, int y) {
  if (y >= 0 && y < kTopRowMouseY) return top_row_code(x);
  for (const PanelWord& w : kPanelWords)
    if (y >= w.row * kTextCellHeight && y < (w.row + 1) * kTextCellHeight && x >= w.column * kMouseUnitsPerColumn &&
        x < (w.column + w.length) * kMouseUnitsPerColumn)
      return w.code;
  return 0;
}

// Throws away waiting keys up to Esc (returned) or, when `entry_keys_wanted`,
// up to an entry key, which stays waiting (kKeyboardTakesOver returned).
// 0 when the keyboard is empty.
std::uint16_t drain_keys(Display& d, bool entry_keys_wanted) {
  std::uint16_t code = 0;
  while (d.pc->key_waiting(code)) {
    if (entry_keys_wanted && (is_entry_key(code) || is_word_key(code))) return kKeyboardTakesOver;
    d.pc->take_key();
    if (code == kKeyEsc) return kKeyEsc;
  }
  return 0;
}

// The square under a left press, or 0 when the press was off the board.
std::uint16_t pick_square(Display& d, int x, int y, bool store_cursor) {
  if (x < d.mouse_x_min || x >= d.mouse_x_max || y < d.mouse_y_min || y >= d.mouse_y_max) return 0;
  const int sc = (x / kMouseXPerPixel - kBoardLeft) / kSquareWidth;
  const int sr = (y - kBoardTop) / kSquareHeight;
  if (sc < 0 || sc > 7 || sr < 0 || sr > 7) return 0;  // bounds wider than the board
  Square sq{};
  if (d.run.own_color == 0) {
    sq.row = static_cast<std::uint8_t>(7 - sr);
    sq.col = static_cast<std::uint8_t>(sc);
  } else {
    sq.row = static_cast<std::uint8_t>(sr);
    sq.col = static_cast<std::uint8_t>(7 - sc);
  }
  d.target = sq;
  if (store_cursor) d.cursor = sq;
  return kKeyEnter;
}

std::uint16_t mouse_pick(Display& d, bool store_cursor) {
  std::uint8_t left = 0, right = 0;
  int x = 0, y = 0;
  // Wait for a button, keeping the keyboard empty (Esc still leaves).
  platform::PcDevices::MouseChange queued;
  for (;;) {
    if (d.pending_key == kKeyGameNews) {
      d.pending_key = 0;
      return kKeyGameNews;
    }
    mouse_read(d, left, right, x, y);
    if (left || right) break;
    if (d.pc->next_mouse_change(queued)) continue;  // a click made meanwhile
    // An arrow, Space or Enter before any press hands over to the keyboard.
    const std::uint16_t key = drain_keys(d, true);
    if (key != 0) return key;
    wait_for_input(d, -1);
  }
  if (!right && drain_keys(d, false) == kKeyEsc) return kKeyEsc;
  if (right) return kKeyEsc;

  // A press on a word that stands for a key (Resign, Draw, the Y and N
  // of a prompt) is that key.
  const std::uint16_t zone = hot_zone_code(x, y);
  const std::uint16_t result = is_word_key(zone) ? zone : pick_square(d, x, y, store_cursor);

  // Wait for the release; the square stays the one under the press.
  while (left) {
    mouse_read(d, left, right, x, y);
    if (right) return kKeyEsc;
    if (drain_keys(d, false) == kKeyEsc) return kKeyEsc;
    if (!left) break;
    if (!d.pc->next_mouse_change(queued)) wait_for_input(d, -1);
  }
  return result;
}

}  // namespace

bool is_word_key(std::uint16_t key) {
  const auto folded = static_cast<std::uint16_t>(key | 0x20);
  return folded == kKeyR || folded == kKeyD || folded == kKeyY || folded == kKeyN || key == kKeyGameNews;
}

bool is_entry_key(std::uint16_t key) {
  return key == kKeyUp || key == kKeyDown || key == kKeyLeft || key == kKeyRight || key == kKeySpace ||
         key == kKeyEnter;
}

void mouse_reset(Display& d) { d.mouse_present = d.pc->mouse_reset() ? 1 : 0; }

void mouse_show(Display& d) { d.pc->mouse_show(); }

void mouse_hide(Display& d) { d.pc->mouse_hide(); }

void mouse_read(Display& d, std::uint8_t& left, std::uint8_t& right, int& x, int& y) {
  bool l = false, r = false;
  d.pc->mouse_read(l, r, x, y);
  left = l ? 1 : 0;
  right = r ? 1 : 0;
}

std::uint16_t poll_input(Display& d, bool board_clicks_wait) {
  std::uint16_t code = 0;
  if (d.pc->key_waiting(code) || !d.mouse_present) {
    d.pending_key = 0;
    return code;
  }
  std::uint8_t left = 0, right = 0;
  int x = 0, y = 0;
  platform::PcDevices::MouseChange c;
  if (d.pc->right_button_waiting()) {
    // The user leaves: the clicks queued before the right press go with it.
    for (std::size_t i = 0; i < platform::PcDevices::kMouseQueueSize && d.pc->next_mouse_change(c); ++i) {
      mouse_read(d, left, right, x, y);
      if (c.down && c.button == 1) break;
    }
    d.pending_key = kKeyEsc;
    return kKeyEsc;
  }
  // Presses and releases in the order they came: a click on a prompt word
  // is taken as its letter; a click on the board waits for the move entry,
  // or is dropped where nothing is entered on the board.
  for (std::size_t i = 0; i < platform::PcDevices::kMouseQueueSize && d.pc->next_mouse_change(c); ++i) {
    const std::uint16_t zone = c.down ? hot_zone_code(c.x, c.y) : 0;
    if (c.down && zone == 0 && c.y >= kTopRowMouseY && board_clicks_wait) return d.pending_key;
    mouse_read(d, left, right, x, y);
    if (zone != 0) {
      d.pending_key = zone;
      return zone;
    }
  }
  // A button held on a prompt word gives its letter at every poll.
  mouse_read(d, left, right, x, y);
  if (left) {
    const std::uint16_t zone = hot_zone_code(x, y);
    if (zone != 0) {
      d.pending_key = zone;
      return zone;
    }
  }
  return d.pending_key;
}

std::uint16_t read_key(Display& d) {
  if (d.pending_key != 0) {
    const std::uint16_t code = d.pending_key;
    d.pending_key = 0;
    return code;
  }
  return d.pc->take_key();
}

std::uint16_t mouse_pick_piece(Display& d) { return mouse_pick(d, true); }

std::uint16_t mouse_pick_target(Display& d) { return mouse_pick(d, false); }

std::uint16_t wait_for_key(Display& d, std::initializer_list<std::uint16_t> keys) {
  for (;;) {
    while (poll_input(d, false) == 0) wait_for_input(d, -1);
    const bool from_mouse = d.pending_key != 0;
    std::uint16_t key = read_key(d);
    if (key == kKeyEsc) return key;
    key = static_cast<std::uint16_t>(key | 0x20);
    for (const std::uint16_t wanted : keys)
      if (key == wanted) return key;
    if (from_mouse) wait_for_input(d, -1);
  }
}

void wait_for_input(Display& d, std::int64_t deadline_us) {
  if (!d.idle) {
    d.pc->wait_input(deadline_us);
    return;
  }
  d.pc->wait_input(deadline_us < 0 ? d.idle_due_us : std::min(deadline_us, d.idle_due_us));
  if (d.pc->take_wake() || d.pc->clock().now_us() >= d.idle_due_us) d.idle();
}

}  // namespace chess

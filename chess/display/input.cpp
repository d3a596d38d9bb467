#include "chess/display/input.h"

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

std::uint16_t hot_zone_code(int x) {
  for (const HotZone& z : kHotZones)
    if (x >= z.x_first && x <= z.x_last) return z.code;
  return 0;
}

// Throws away waiting keys; true when one of them was Esc.
bool drain_keys_found_esc(Korvalux& k) {
  std::uint16_t code = 0;
  while (k.pc->key_waiting(code)) {
    k.pc->take_key();
    if (code == kKeyEsc) return true;
  }
  return false;
}

// The square under a left press, or 0 when the press was off the board.
std::uint16_t pick_square(Korvalux& k, int x, int y, bool store_cursor) {
  if (x < k.mouse_x_min || x >= k.mouse_x_max || y < k.mouse_y_min || y >= k.mouse_y_max) return 0;
  const int sc = (x / 2 - 10) / 30;
  const int sr = (y - 14) / 22;
  if (sc < 0 || sc > 7 || sr < 0 || sr > 7) return 0;  // bounds wider than the board
  Square sq{};
  if (k.own_color == 0) {
    sq.row = static_cast<std::uint8_t>(7 - sr);
    sq.col = static_cast<std::uint8_t>(sc);
  } else {
    sq.row = static_cast<std::uint8_t>(sr);
    sq.col = static_cast<std::uint8_t>(7 - sc);
  }
  k.target = sq;
  if (store_cursor) k.cursor = sq;
  return kKeyEnter;
}

std::uint16_t mouse_pick(Korvalux& k, bool store_cursor) {
  std::uint8_t left = 0, right = 0;
  int x = 0, y = 0;
  // Wait for a button, keeping the keyboard empty (Esc still leaves).
  for (;;) {
    mouse_read(k, left, right, x, y);
    if (drain_keys_found_esc(k)) return kKeyEsc;
    if (left || right) break;
    k.pc->wait_input(-1);
  }
  if (right) return kKeyEsc;

  const std::uint16_t result = pick_square(k, x, y, store_cursor);

  // Wait for the release; the square stays the one under the press.
  while (left) {
    mouse_read(k, left, right, x, y);
    if (right) return kKeyEsc;
    if (drain_keys_found_esc(k)) return kKeyEsc;
    if (!left) break;
    k.pc->wait_input(-1);
  }
  return result;
}

}  // namespace

void mouse_reset(Korvalux& k) { k.mouse_present = k.pc->mouse_reset() ? 1 : 0; }

void mouse_show(Korvalux& k) { k.pc->mouse_show(); }

void mouse_hide(Korvalux& k) { k.pc->mouse_hide(); }

void mouse_read(Korvalux& k, std::uint8_t& left, std::uint8_t& right, int& x, int& y) {
  bool l = false, r = false;
  k.pc->mouse_read(l, r, x, y);
  left = l ? 1 : 0;
  right = r ? 1 : 0;
}

std::uint16_t poll_input(Korvalux& k) {
  std::uint16_t code = 0;
  if (k.pc->key_waiting(code) || !k.mouse_present) {
    k.pending_key = 0;
    return code;
  }
  std::uint8_t left = 0, right = 0;
  int x = 0, y = 0;
  mouse_read(k, left, right, x, y);
  if (right) {
    k.pending_key = kKeyEsc;
    return kKeyEsc;
  }
  if (left && y < kTopRowMouseY) {
    const std::uint16_t zone = hot_zone_code(x);
    if (zone != 0) {
      k.pending_key = zone;
      return zone;
    }
  }
  return k.pending_key;
}

std::uint16_t read_key(Korvalux& k) {
  if (k.pending_key != 0) {
    const std::uint16_t code = k.pending_key;
    k.pending_key = 0;
    return code;
  }
  return k.pc->take_key();
}

std::uint16_t mouse_pick_piece(Korvalux& k) { return mouse_pick(k, true); }

std::uint16_t mouse_pick_target(Korvalux& k) { return mouse_pick(k, false); }

void wait_for_input(Korvalux& k, std::int64_t deadline_us) { k.pc->wait_input(deadline_us); }

}  // namespace chess

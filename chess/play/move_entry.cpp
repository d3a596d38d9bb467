// Move entry for the player on turn: choosing a piece and a destination by
// keyboard (a flashing frame moved with the arrows) or by mouse (a click on
// the piece, a click on the destination), accepting only moves that leave
// the own king safe; and the restart question for the player who lost.
// Nothing here touches the game file: the turn loop writes the result.
#include <cstdint>

#include "chess/display/display.h"
#include "chess/display/geometry.h"
#include "chess/display/input.h"
#include "chess/play/turn_loop.h"
#include "chess/rules/rules.h"

namespace chess {

namespace {

// Half a period of the flashing target frame: about 8 flashes a second.
constexpr std::int64_t kFlashHalfUs = 62'500;

bool is_confirm(std::uint16_t key) { return key == kKeySpace || key == kKeyEnter; }

// One arrow step on a coordinate, in the direction the arrow shows on the
// player's screen (Black's view is turned through 180 degrees).
void step(std::uint8_t& row, std::uint8_t& col, std::uint16_t key, int own_color) {
  const int dir = own_color == 0 ? 1 : -1;
  int r = row, c = col;
  switch (key) {
    case kKeyUp: r += dir; break;
    case kKeyDown: r -= dir; break;
    case kKeyLeft: c -= dir; break;
    case kKeyRight: c += dir; break;
    default: return;
  }
  if (r >= 0 && r <= 7) row = static_cast<std::uint8_t>(r);
  if (c >= 0 && c <= 7) col = static_cast<std::uint8_t>(c);
}

void move_cursor(Korvalux& k, std::uint16_t key) {
  step(k.display.cursor.row, k.display.cursor.col, key, k.run.own_color);
  k.display.target = k.display.cursor;
}

void move_target(Korvalux& k, std::uint16_t key) {
  step(k.display.target.row, k.display.target.col, key, k.run.own_color);
}

char own_piece_at_cursor(const Korvalux& k) {
  return k.position.record.board[k.run.own_color & 1][k.display.cursor.row & 7][k.display.cursor.col & 7];
}

// What keyboard entry returns when a mouse button is pressed: the player
// goes on with the mouse, and the press is left for the mouse to read.
constexpr std::uint16_t kMouseTakesOver = 0xFFFE;

// Flashes the target frame until a key waits or a mouse button is pressed,
// sleeping between the halves; the frame is left unlit. The halves keep
// their pace by the clock, whatever else wakes the wait (pointer motion).
// True when it was the mouse.
bool flash_until_key(Korvalux& k) {
  std::uint16_t code = 0;
  const std::int64_t start = k.clock->now_us();
  std::int64_t drawn_half = -1;
  for (;;) {
    if (k.display.pc->key_waiting(code) || k.display.pending_key != 0) break;
    if (k.display.pc->button_waiting()) {
      flash_target_frame(k.display, false);
      return true;
    }
    const std::int64_t half = (k.clock->now_us() - start) / kFlashHalfUs;
    if (half != drawn_half) {
      flash_target_frame(k.display, half % 2 == 0);
      drawn_half = half;
    }
    wait_for_input(k.display, start + (half + 1) * kFlashHalfUs);
  }
  flash_target_frame(k.display, false);
  return false;
}

// The destination test: listed for the chosen piece, and the trial move
// leaves the own king unattacked. The record then holds the tried move.
// Confirming the chosen square itself is always allowed (it lets go).
void try_target(Korvalux& k) {
  k.display.choice_valid =
      static_cast<std::uint8_t>(target_allowed(k.position, k.run.own_color, k.display.cursor, k.display.target));
  if (k.display.target == k.display.cursor) k.display.choice_valid = 0;
  if (k.display.choice_valid == 1) {
    free_move_lists(k.position);
    apply_move(k.position, k.run.own_color, k.display.cursor.row, k.display.cursor.col, k.display.target.row,
               k.display.target.col);
    generate_moves(k.position);
    k.display.choice_valid = in_check(k.position) == 1 ? 0 : 1;
  }
  if (k.display.target == k.display.cursor) k.display.choice_valid = 1;
}

void restore_saved(Korvalux& k) {
  k.position.record = k.save_buffer;
  free_move_lists(k.position);
  generate_moves(k.position);
}

// The record holds the confirmed move: promotion, hand the turn over, redraw.
std::uint16_t complete_move(Korvalux& k) {
  const std::uint16_t r = promotion_prompt(k.display);
  const std::uint8_t old_turn = k.position.record.turn;
  k.position.record.turn = old_turn == 0 ? 1 : 0;
  refresh_display(k.display);
  k.display.shadow_record = k.position.record;
  k.display.shadow_record.turn = old_turn;
  return r;
}

}  // namespace

std::uint16_t keyboard_entry(Korvalux& k, std::uint16_t key) {
  if (key == kKeyEsc) return kKeyEsc;
  for (;;) {
    // Choosing the piece.
    for (;;) {
      move_cursor(k, key);
      k.display.choice_valid = own_piece_at_cursor(k) != kEmpty ? 1 : 0;
      if (flash_until_key(k)) return kMouseTakesOver;
      key = read_key(k.display);
      if (key == kKeyEsc) return kKeyEsc;
      if (is_word_key(key)) return key;
      if (is_confirm(key) && k.display.choice_valid == 1) break;
    }
    k.position.moving_piece = own_piece_at_cursor(k);
    k.save_buffer = k.position.record;

    // Choosing the destination.
    for (;;) {
      restore_saved(k);
      move_target(k, key);
      try_target(k);
      if (flash_until_key(k)) {
        // The mouse takes over from the start: the tried move is dropped.
        erase_selection_mark(k.display);
        restore_saved(k);
        return kMouseTakesOver;
      }
      key = read_key(k.display);
      if (key == kKeyEsc) return kKeyEsc;
      if (is_word_key(key)) {
        erase_selection_mark(k.display);
        restore_saved(k);
        return key;
      }
      if (is_confirm(key) && k.display.choice_valid == 1) break;
    }
    erase_selection_mark(k.display);
    if (!(k.display.target == k.display.cursor)) return complete_move(k);
    // The piece is let go; the frame stays on its square.
  }
}

namespace {

// Mouse entry proper: a click on a piece, a click on its destination.
// Returns kKeyboardTakesOver, with nothing chosen, when an entry key comes
// instead of a click.
std::uint16_t mouse_steps(Korvalux& k) {
  std::uint16_t key = 0;
  for (;;) {
    // Choosing the piece: a click on one of the own pieces.
    for (;;) {
      key = mouse_pick_piece(k.display);
      if (key == kKeyEsc || key == kKeyboardTakesOver || is_word_key(key)) return key;
      k.display.choice_valid = own_piece_at_cursor(k) != kEmpty ? 1 : 0;
      if (key == kKeyEnter && k.display.choice_valid == 1) break;
    }
    draw_selection_mark(k.display);
    k.position.moving_piece = own_piece_at_cursor(k);
    k.save_buffer = k.position.record;

    // Choosing the destination: one click on a square that passes the test.
    for (;;) {
      restore_saved(k);
      key = mouse_pick_target(k.display);
      if (key == kKeyEsc) return kKeyEsc;
      if (key == kKeyboardTakesOver || is_word_key(key)) {
        erase_selection_mark(k.display);
        restore_saved(k);
        return key;
      }
      if (key == kKeyEnter) {
        try_target(k);
        if (k.display.choice_valid == 1) break;
      }
    }
    erase_selection_mark(k.display);
    if (!(k.display.target == k.display.cursor)) return complete_move(k);
    // A click on the chosen piece itself lets it go.
  }
}

}  // namespace

// The keyboard and the mouse together: an arrow, Space or Enter hands over
// to keyboard entry, which starts with the frame on the own king and that
// key; a mouse press hands back to mouse entry, which takes the press as its
// click. A choice under way is dropped at each hand-over.
std::uint16_t mouse_entry(Korvalux& k, std::uint16_t key) {
  if (key == kKeyEsc) return kKeyEsc;
  for (;;) {
    if (is_entry_key(key)) {
      k.display.cursor = k.position.king_square[k.run.own_color & 1];
      k.display.target = k.display.cursor;
      key = keyboard_entry(k, key);
      if (key != kMouseTakesOver) return key;
    }
    key = mouse_steps(k);
    if (key != kKeyboardTakesOver) return key;
    key = k.display.pc->take_key();  // the entry key left waiting
    if (key == kKeyEsc || is_word_key(key)) return key;
  }
}

void show_prompt(Korvalux& k, const char* prompt) {
  mouse_hide(k.display);
  put_text(k.display, kTopRow, kRestartColumn, kWhite, prompt);
  put_text(k.display, kTopRow, kRestartSlashColumn, kCyan, "/");
  mouse_show(k.display);
}

void clear_prompt(Korvalux& k) {
  mouse_hide(k.display);
  put_text(k.display, kTopRow, kRestartColumn, kWhite, "            ");
  mouse_show(k.display);
}

std::uint16_t restart_question(Korvalux& k, std::uint16_t key) {
  if (key == kKeyEsc) return kKeyEsc;
  show_prompt(k, kRestartPrompt);
  key = wait_for_key(k.display, {kKeyY, kKeyN, kKeyGameNews});
  if (key == kKeyGameNews) {
    // The other player restarted meanwhile: the file tells the rest.
    clear_prompt(k);
    return key;
  }
  if (key != kKeyY) return kKeyEsc;
  clear_prompt(k);
  reset_position(k.position.record);
  return kKeyY;
}

bool confirm_resign(Korvalux& k) {
  show_prompt(k, kResignPrompt);
  const std::uint16_t key = wait_for_key(k.display, {kKeyY, kKeyN});
  clear_prompt(k);
  // The turn block and its prompts are drawn anew at the next pass.
  k.display.last_drawn_status = ' ';
  return key == kKeyY;
}

}  // namespace chess

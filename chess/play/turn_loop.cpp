// The turn loop: every pass rebuilds the rules' view of the record, redraws
// what changed, lets the local player move when it is its turn, and then
// exchanges the record with the game file under a lock of all 199 bytes.
// That exchange is the only way copies of the program talk to each other.
#include "chess/play/turn_loop.h"

#include <cstdio>
#include <cstring>

#include "chess/display/display.h"
#include "chess/display/input.h"
#include "chess/play/record_io.h"
#include "chess/play/startup.h"
#include "chess/rules/rules.h"

namespace chess {

namespace {

constexpr std::int32_t kPollTicks = 30;  // about 1.65 seconds

bool on_turn(const Korvalux& k) { return k.play_mode == 'P' && k.record.turn == k.own_color; }

// The other colour's name, copied as a string up to its NUL but never past
// the 9-byte field, even when the file's field has no NUL.
void copy_name_field(char (&dst)[9], const char (&src)[9]) {
  int i = 0;
  for (; i < 9 && src[i] != '\0'; ++i) dst[i] = src[i];
  if (i < 9) dst[i] = '\0';
}

// Reads the file's record into the file buffer; true when it is a whole
// game record. Whatever is not read keeps the buffer's previous bytes.
bool read_file_buffer(Korvalux& k) {
  long n = -1;
  if (k.game_file->seek(0) == 0) n = k.game_file->read(k.file_buffer.bytes(), k.record_size);
  return is_game_record(k.file_buffer, n);
}

// Undoes a successful join when the game window cannot be opened: the
// player's present goes back to 'N' under the lock.
void undo_join(Korvalux& k) {
  if (k.play_mode != 'P' || !k.game_file) return;
  if (!k.game_file->lock(0, k.record_size)) return;
  if (read_file_buffer(k)) {
    k.file_buffer.present[k.own_color & 1] = 'N';
    GameRecord keep = k.record;
    k.record = k.file_buffer;
    write_record(k);
    k.record = keep;
  }
  k.game_file->unlock(0, k.record_size);
}

// Sleeps until the left button is up, the right one goes down, or the next
// poll of the file is due. True when it was the right button (Esc).
bool wait_for_release(Korvalux& k) {
  const std::int64_t due_us =
      platform::Clock::us_from_ticks(static_cast<std::uint64_t>(k.reference_tick) + kPollTicks);
  for (;;) {
    std::uint8_t left = 0, right = 0;
    int x = 0, y = 0;
    mouse_read(k, left, right, x, y);
    if (right) return true;
    if (!left || k.pc->quit_requested() || k.clock->now_us() >= due_us) return false;
    wait_for_input(k, due_us);
  }
}

}  // namespace

int play_game(Korvalux& k) {
  if (!enter_graphics(k)) {
    undo_join(k);
    std::fprintf(stderr,
                 "korvalux: cannot open the game window: no display (is DISPLAY or "
                 "WAYLAND_DISPLAY set?)\n");
    return 1;
  }
  mouse_reset(k);
  k.pending_key = 0;
  k.mouse_x_min = 20;
  k.mouse_y_min = 14;
  k.mouse_x_max = 500;
  k.mouse_y_max = 190;
  turn_loop(k);
  leave_graphics(k);
  return 0;
}

void turn_loop_begin(Korvalux& k) {
  draw_board(k);
  std::memset(k.shadow_record.bytes(), ' ', kRecordSize);
  k.shadow_record.bytes()[kRecordSize - 1] = 0;
  k.last_drawn_status = ' ';
  k.reference_tick = k.clock->bios_ticks();
  mouse_show(k);
}

bool turn_loop_pass(Korvalux& k) {
  generate_moves(k);
  k.game_status = compute_game_status(k);
  if (on_turn(k)) {
    k.cursor = k.king_square[k.own_color & 1];
    k.target = k.cursor;
  }
  refresh_display(k);
  k.shadow_record = k.record;
  k.last_drawn_status = k.game_status;

  std::uint16_t key = 0;
  bool write = false;

  if (!on_turn(k)) {
    // Wait for the next poll, or for input, sleeping in between. The tick
    // count does not wrap, so the signed difference always reaches 30.
    const std::int64_t due_us =
        platform::Clock::us_from_ticks(static_cast<std::uint64_t>(k.reference_tick) + kPollTicks);
    while (static_cast<std::int32_t>(k.clock->bios_ticks() - k.reference_tick) < kPollTicks &&
           poll_input(k) == 0)
      wait_for_input(k, due_us);
  }
  if (poll_input(k) != 0) {
    const bool from_mouse = k.pending_key != 0;
    key = read_key(k);
    // A click on a prompt word ends the wait once. While its button stays
    // down every poll would report it again and the loop would re-read the
    // file without pause, so a waiting copy waits for the release, at most
    // until the next poll is due.
    if (from_mouse && key != kKeyEsc && !on_turn(k) && wait_for_release(k)) key = kKeyEsc;
  }

  if (on_turn(k)) {
    write = true;
    if (k.game_status == 2 || k.game_status == 3)
      key = restart_question(k, key);
    else if (k.mouse_present == 0)
      key = keyboard_entry(k, key);
    else
      key = mouse_entry(k, key);
  }
  k.reference_tick = k.clock->bios_ticks();
  if (k.play_mode == 'P' && key == kKeyEsc) write = true;

  if (!k.game_file->lock(0, k.record_size)) fail(k, 31);
  if (write) {
    const bool file_ok = read_file_buffer(k);
    const int other = 1 - (k.own_color & 1);
    if (key == kKeyEsc) {
      // Leaving: the file's record with only the own presence changed. A
      // file that no longer holds a game record is left alone.
      if (file_ok) {
        k.record = k.file_buffer;
        k.record.present[k.own_color & 1] = 'N';
        write_record(k);
      }
    } else {
      // A move or a restart: keep the other player's coming and going.
      if (file_ok) {
        k.record.present[other] = k.file_buffer.present[other];
        copy_name_field(k.record.player_name[other], k.file_buffer.player_name[other]);
      }
      write_record(k);
    }
  }
  // The record in memory becomes the file's record; a read that does not
  // give a whole game record keeps the previous one instead of half-mixed
  // bytes.
  const GameRecord before = k.record;
  const long n = read_record(k);
  if (n != 0 && !is_game_record(k.record, n)) k.record = before;
  if (!k.game_file->unlock(0, k.record_size)) fail(k, 32);
  free_move_lists(k);
  return key != kKeyEsc;
}

void turn_loop(Korvalux& k) {
  turn_loop_begin(k);
  while (turn_loop_pass(k)) {
  }
  mouse_hide(k);
}

}  // namespace chess

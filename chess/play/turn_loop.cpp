// The turn loop: every pass rebuilds the rules' view of the record, redraws
// what changed, lets the local player move when it is its turn, and then
// exchanges the record with the game file under a lock of all 199 bytes.
// That exchange is the only way copies of the program talk to each other.
#include "chess/play/turn_loop.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "chess/display/display.h"
#include "chess/display/input.h"
#include "chess/play/file_news.h"
#include "chess/play/game_end.h"
#include "chess/play/startup.h"
#include "chess/play/write_failure.h"
#include "chess/rules/rules.h"
#include "chess/seat/joining.h"
#include "chess/seat/record_io.h"
#include "platform/file/threaded_syscalls.h"

namespace chess {

namespace {

// A write that finds the record held tries again this often, and says so on
// the message line once it has waited this long.
constexpr std::int64_t kBusyRetryUs = 50'000;
constexpr std::int64_t kBusyNoteAfterUs = 1'000'000;
constexpr char kBusyNote[] = " (waiting for file)";  // as wide as " (the other player)"
// How often a write is tried again while the drive does not answer.
constexpr std::int64_t kDriveRetryUs = 500'000;

// Sleeps until the left button is up, the right one goes down, or the next
// poll of the file is due. True when it was the right button (Esc).
bool wait_for_release(Korvalux& k) {
  const std::int64_t due_us = poll_due_us(k.reference_tick);
  for (;;) {
    std::uint8_t left = 0, right = 0;
    int x = 0, y = 0;
    mouse_read(k.display, left, right, x, y);
    if (right) return true;
    if (!left || k.display.pc->quit_requested() || k.clock->now_us() >= due_us) return false;
    platform::PcDevices::MouseChange queued;
    if (!k.display.pc->next_mouse_change(queued)) wait_for_input(k.display, due_us);
  }
}

// Takes the record lock for a write that must not be lost: a move, a
// restart or a leave (`key` Esc). While another copy holds the record the
// copy keeps trying, and after a second says so on the message line; while
// the drive does not answer, it says that, and keeps trying at the pace of
// a write the file refused (`unwritten` then says why). Returns false when
// the user leaves meanwhile (Esc, the right button, closing the window); a
// pending move is then dropped as on every leave.
bool lock_to_write(Korvalux& k, std::uint16_t key, int& unwritten) {
  const std::int64_t started = k.clock->now_us();
  bool noted = false;
  for (;;) {
    // Asked once a try: the pause between tries is the wait for input below,
    // so a key or a closed window is seen at once.
    const auto result = k.game_file->try_acquire(0, kRecordSize);
    if (result == platform::SharedFile::LockResult::Taken) break;
    if (result != platform::SharedFile::LockResult::Busy) {
      const int err = k.game_file->last_error();
      if (!platform::SharedFile::drive_error(err)) fail(k, End::LoopLock);
      drive_not_answering(k, err, true, key);
      unwritten = err;
      if (!pause_before_retry(k, kDriveRetryUs)) return false;
      continue;
    }
    if (!noted && k.clock->now_us() - started >= kBusyNoteAfterUs) {
      mouse_hide(k.display);
      put_text(k.display, kTopRow, kRemarkColumn, kCyan, kBusyNote);
      mouse_show(k.display);
      noted = true;
    }
    if (!pause_before_retry(k, kBusyRetryUs)) return false;
  }
  // The turn block is drawn anew at the next pass, over the note.
  if (noted) k.display.last_drawn_status = ' ';
  drive_answers(k);
  return true;
}

}  // namespace

bool on_turn(const Korvalux& k) { return k.run.play_mode == 'P' && k.position.record.turn == k.run.own_color; }

bool open_game_screen(Korvalux& k) {
  if (enter_graphics(k.display)) return true;
  std::string why = k.display.pc->open_error();
  if (why.empty()) why = "no display (is DISPLAY or WAYLAND_DISPLAY set?)";
  std::fprintf(stderr, "korvalux: cannot open the game window: %s\n", why.c_str());
  return false;
}

int play_game(Korvalux& k) {
  // Start-up opened the screen already; this only opens it for a caller
  // that did not.
  if (!open_game_screen(k)) return kNoScreenExitCode;
  mouse_reset(k.display);
  k.display.pending_key = 0;
  k.display.mouse_x_min = kMouseXMin;
  k.display.mouse_y_min = kMouseYMin;
  k.display.mouse_x_max = kMouseXMax;
  k.display.mouse_y_max = kMouseYMax;
  // A network drive whose server stops makes every file call wait in the
  // kernel: there the calls run on a thread of their own, and the window
  // stays alive meanwhile. A local disk keeps the plain calls.
  std::optional<platform::ThreadedSyscallsInForce> drive;
  if (looks_at_file(k)) drive.emplace([&k](int done_fd) { wait_for_drive(k, done_fd); }, k.drive_quiet_wait_ms);
  turn_loop(k);
  leave_graphics(k.display);
  return 0;
}

void turn_loop_begin(Korvalux& k) {
  draw_board(k.display);
  std::memset(k.display.shadow_record.bytes(), ' ', kRecordSize);
  k.display.shadow_record.bytes()[kRecordSize - 1] = 0;
  k.display.last_drawn_status = ' ';
  k.reference_tick = k.clock->bios_ticks();
  mouse_show(k.display);
  watch_game_file(k);
  // The record start-up read is the first one looks compare with.
  note_file_read(k, k.position.record, is_game_record(k.position.record, kRecordSize) ? kRecordSize : -1);
  k.was_on_turn = on_turn(k);
}

bool turn_loop_pass(Korvalux& k) {
  // A watcher of a file that holds no game yet keeps the empty panel: no
  // status is worked out from an empty board, and nothing is drawn until a
  // game record arrives.
  if (is_game_record(k.position.record, kRecordSize)) {
    generate_moves(k.position);
    k.display.game_status = pass_status(k);
    if (on_turn(k)) {
      k.display.cursor = k.position.king_square[k.run.own_color & 1];
      k.display.target = k.display.cursor;
    }
    const bool turn_block = k.position.record.turn != k.display.shadow_record.turn ||
                            k.display.game_status != k.display.last_drawn_status;
    refresh_display(k.display);
    k.display.shadow_record = k.position.record;
    k.display.last_drawn_status = k.display.game_status;
    show_game_end_prompts(k, turn_block);
  }
  show_title_and_turn(k);

  std::uint16_t key = 0;
  bool write = false;

  if (!on_turn(k)) {
    // Wait for the next poll, or for input, sleeping in between. The tick
    // count does not wrap, so the signed difference always reaches 30.
    const std::int64_t due_us = poll_due_us(k.reference_tick);
    // A change of the file, where the watch or a look sees one, reads it
    // at once.
    while (static_cast<std::int32_t>(k.clock->bios_ticks() - k.reference_tick) < kPollTicks &&
           poll_input(k.display, false) == 0 && !game_file_changed(k) && !file_looks_changed(k))
      wait_for_input(k.display, next_wake_us(k, due_us));
  }
  if (poll_input(k.display) != 0) {
    const bool from_mouse = k.display.pending_key != 0;
    key = read_key(k.display);
    // A click on a prompt word ends the wait once. While its button stays
    // down every poll would report it again and the loop would re-read the
    // file without pause, so a waiting copy waits for the release, at most
    // until the next poll is due.
    if (from_mouse && key != kKeyEsc && !on_turn(k) && wait_for_release(k)) key = kKeyEsc;
  }

  // What the move or the restart is made from, for the history.
  const GameRecord entered_from = k.position.record;
  const bool entered = on_turn(k);
  if (entered) {
    write = true;
    begin_turn_watch(k);
    if (game_over(k.display.game_status))
      key = restart_question(k, key);
    else if (k.display.mouse_present == 0)
      key = keyboard_entry(k, key);
    else
      key = mouse_entry(k, key);
    end_turn_watch(k);
  }
  // A word on the game instead of a move (resign, a draw offer or its
  // answer), the restart or leave of the player not on turn, or news from
  // the file that ended the move entry.
  PassAction action = PassAction::Move;
  std::optional<Word> word;
  if (is_game_record(k.position.record, kRecordSize)) {
    // A tried move goes (the restart question's yes is its restart).
    if (entered && is_word_key(key) && (!game_over(k.display.game_status) || key == kKeyGameNews))
      k.position.record = entered_from;
    if (const auto a = key_action(k, key, k.display.game_status, entered)) {
      action = a->action;
      word = a->word;
      key = a->key;
      write = true;
    }
  }
  k.reference_tick = k.clock->bios_ticks();
  if (k.run.play_mode == 'P' && key == kKeyEsc) write = true;
  k.write_pending = write;
  k.pending_key = key;

  if (!write) {
    // Only reading: a record held by another copy (one that may be stopped
    // with the lock in hand) costs this copy one poll, never its run.
    const auto result = k.game_file->acquire(0, kRecordSize);
    if (result == platform::SharedFile::LockResult::Busy) {
      free_move_lists(k.position);
      return key != kKeyEsc;
    }
    if (result != platform::SharedFile::LockResult::Taken) {
      // A drive that does not answer costs the poll; the next one tries
      // again (on a file opened anew when the descriptor died).
      const int err = k.game_file->last_error();
      if (!platform::SharedFile::drive_error(err)) fail(k, End::LoopLock);
      drive_not_answering(k, err, false, key);
      free_move_lists(k.position);
      return key != kKeyEsc;
    }
    drive_answers(k);
  }
  // A write is made until the file holds it: a record held by another copy
  // or a file that does not take the write is tried again, and the pass
  // goes on only with its write in the file.
  int unwritten = 0;  // why the last try failed, 0 when none did
  for (bool written = !write; !written;) {
    if (!lock_to_write(k, key, unwritten)) {
      // The user closed the window or pressed Esc while the record stayed
      // held: leave without writing. The presence lock goes with the
      // process, so the "Y" left in the file counts as absent.
      if (unwritten != 0) tell_unwritten(k, key, unwritten);
      free_move_lists(k.position);
      return false;
    }
    const bool file_ok = read_file_buffer(k);
    // Right before the write, under the record lock: a player whose seat
    // went with the drive's locks writes nothing (the program ends there),
    // and one whose drive does not answer waits and tries again.
    if (file_ok && !keep_own_seat(k, k.file_buffer, key == kKeyEsc)) {
      written = false;
    } else {
      // Leaving: the file's record with only the own presence changed. A
      // move or a restart keeps the other player's coming and going.
      if (key == kKeyEsc)
        written = write_leave(k, file_ok);
      else if (action == PassAction::Word)
        written = write_word(k, file_ok, *word);
      else if (action == PassAction::Read)
        written = true;  // nothing to write: the file is read back below
      else
        written = write_move(k, file_ok, entered_from, unwritten == 0);
    }
    if (!written && !hold_unwritten(k, file_ok, k.game_file->last_error(), unwritten, key)) {
      tell_unwritten(k, key, unwritten);
      free_move_lists(k.position);
      return false;
    }
  }
  k.write_pending = false;
  // The turn block is drawn anew at the next pass, over the message.
  if (unwritten != 0) k.display.last_drawn_status = ' ';
  // The record in memory becomes the file's record; a read that does not
  // give a whole game record keeps the previous one instead of half-mixed
  // bytes.
  read_back(k, [&](long n) {
    note_file_read(k, k.position.record, n);
    // Every poll asks for the own presence lock again (see keep_own_seat).
    if (is_game_record(k.position.record, n)) keep_own_seat(k, k.position.record);
    if (n < 0 && platform::SharedFile::drive_error(k.game_file->last_error()))
      drive_not_answering(k, k.game_file->last_error(), false, key);
  });
  // What the file says up to here has been read (this copy's own write
  // included): earlier notices of the watch would only cost another read.
  game_file_changed(k);
  // A drive gone meanwhile dropped the lock with the connection; the next
  // poll finds out how it stands.
  if (!k.game_file->unlock(0, kRecordSize) && !platform::SharedFile::drive_error(k.game_file->last_error()))
    fail(k, End::LoopUnlock);
  free_move_lists(k.position);
  return key != kKeyEsc;
}

void turn_loop(Korvalux& k) {
  turn_loop_begin(k);
  while (turn_loop_pass(k)) {
  }
  mouse_hide(k.display);
}

}  // namespace chess

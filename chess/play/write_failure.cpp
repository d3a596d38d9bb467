#include "chess/play/write_failure.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "chess/display/display.h"
#include "chess/display/geometry.h"
#include "chess/display/input.h"
#include "chess/play/file_news.h"
#include "chess/play/startup.h"
#include "chess/seat/record_io.h"
#include "platform/file/threaded_syscalls.h"
#include "platform/signals/program_exit.h"

namespace chess {

namespace {

// How often a write that the file refused is tried again: a full disk or an
// I/O error does not clear within a poll, so the tries are spaced wider
// than those of a busy lock.
constexpr std::int64_t kWriteRetryUs = 500'000;
constexpr char kWriteNotePrefix[] = "Can't write game file: ";
constexpr char kDriveNotePrefix[] = "Drive not answering: ";
// A call that has waited this long for the drive is told on the message
// line and in the title: soon enough that a hang is seen within a second,
// late enough that a slow answer of a working drive shows nothing.
constexpr std::int64_t kDriveNoteAfterUs = 500'000;
constexpr int kReasonWidth = kWriteNoteWidth - static_cast<int>(sizeof kWriteNotePrefix - 1);
static_assert(sizeof kDriveNotePrefix <= sizeof kWriteNotePrefix, "the drive's note is wider than the turn block");

struct Reason {
  int err;
  const char* text;
};
constexpr Reason kReasons[] = {
    {ENOSPC, "disk full"},
    {EDQUOT, "quota full"},
    {EIO, "I/O error"},
    {EROFS, "read-only"},
    // a drive that does not answer
    {ENOTCONN, "not connected"},
    {ESTALE, "stale handle"},
    {EBADFD, "handle lost"},
    {EBADF, "handle lost"},
    {ENOLCK, "locks lost"},
    {ETIMEDOUT, "timed out"},
    {ECONNRESET, "link reset"},
    {ENETRESET, "link reset"},
    {ECONNABORTED, "link lost"},
    {ECONNREFUSED, "refused"},
    {EHOSTDOWN, "server down"},
    {EHOSTUNREACH, "no route"},
    {ENETUNREACH, "no route"},
    {ENETDOWN, "network down"},
    {ENODEV, "no device"},
    {ENXIO, "no device"},
};
constexpr const char* kOtherReason = "write error";

constexpr bool reasons_fit() {
  for (const Reason& r : kReasons)
    if (static_cast<int>(std::char_traits<char>::length(r.text)) > kReasonWidth) return false;
  return static_cast<int>(std::char_traits<char>::length(kOtherReason)) <= kReasonWidth;
}
static_assert(reasons_fit(), "a write failure's message is wider than the turn block");

// Draws the position the file holds (the file buffer) instead of the one
// waiting to be written, which stays in the record: the screen never shows
// as made what the file does not hold. The turn block is drawn anew too;
// the next pass draws whatever the file then holds.
void show_file_position(Korvalux& k) {
  const GameRecord pending = k.position.record;
  k.position.record = k.file_buffer;
  k.display.last_drawn_status = ' ';
  refresh_display(k.display);
  k.display.shadow_record = k.file_buffer;
  k.display.last_drawn_status = k.display.game_status;
  k.position.record = pending;
}

void show_note(Korvalux& k, const char* prefix, int err) {
  char line[kWriteNoteWidth + 1];
  std::snprintf(line, sizeof line, "%s%-*s", prefix, kWriteNoteWidth - static_cast<int>(std::strlen(prefix)),
                write_failure_reason(err));
  mouse_hide(k.display);
  put_text(k.display, kTopRow, kTurnColumn, kWhite, line);
  mouse_show(k.display);
}

// The drive failed a call with `err`: a dead descriptor is replaced by a
// fresh open of the file's name (its presence lock is asked for again at the
// next poll), and a drive gone for SharedFile::kDriveGiveUpUs ends the program.
void track_drive(Korvalux& k, int err, bool pending, std::uint16_t key) {
  const std::int64_t now = k.clock->now_us();
  if (k.drive_lost_us < 0) k.drive_lost_us = now;
  k.drive_error = err;
  if (platform::SharedFile::dead_handle(err)) k.game_file->reopen(k.run.game_file_name);
  if (now - k.drive_lost_us < platform::SharedFile::kDriveGiveUpUs) return;
  if (pending) tell_unwritten(k, key, err);
  fail(k, End::DriveGone);
}

}  // namespace

void wait_for_drive(Korvalux& k, int done_fd) {
  platform::PcDevices* pc = k.display.pc;
  if (pc == nullptr || !pc->in_graphics()) return;  // no screen to keep alive
  constexpr std::int64_t kSecond = 1'000'000;
  const std::int64_t began = k.clock->now_us() - std::int64_t{k.drive_quiet_wait_ms} * 1000;
  pc->set_wake_fd(done_fd);
  std::int64_t shown = -1;  // the seconds on the note, -1 before it shows
  for (;;) {
    const std::int64_t waited = (k.clock->now_us() - began) / kSecond;
    pc->wait_input(shown < 0 ? began + kDriveNoteAfterUs : began + (waited + 1) * kSecond);
    if (pc->take_wake()) break;
    const std::int64_t now_us = k.clock->now_us();
    const std::int64_t now_waited = (now_us - began) / kSecond;
    if (now_us - began >= kDriveNoteAfterUs && now_waited != shown) {
      char line[kWriteNoteWidth + 1];
      std::snprintf(line, sizeof line, "%-*s", kWriteNoteWidth,
                    ("Waiting for the drive (" + std::to_string(now_waited) + " s)").c_str());
      mouse_hide(k.display);
      put_text(k.display, kTopRow, kTurnColumn, kWhite, line);
      mouse_show(k.display);
      pc->present();
      pc->set_title(window_title(k, static_cast<int>(now_waited)));
      shown = now_waited;
    }
    // Esc counts wherever it is among the keys typed meanwhile.
    if (pc->key_queued(kKeyEsc) || pc->right_button_waiting() || pc->quit_requested()) {
      // The user leaves while the call still waits in the kernel: the
      // screen goes and the user is told now; the program ends once the
      // call has returned.
      leave_graphics(k.display);
      std::fprintf(k.err, "korvalux: the drive holding '%s' does not answer; %s\n", k.run.game_file_name,
                   !k.write_pending           ? "nothing you did is missing from the game file."
                   : k.pending_key == kKeyEsc ? "the game file does not show that you left."
                                              : "your last move is not in the game file.");
      std::fflush(k.err);
      throw platform::ProgramExit{1};
    }
  }
  pc->set_wake_fd(k.watch ? k.watch->fd() : -1);
  // The turn block and the title are drawn anew at the next pass, over the
  // note.
  if (shown >= 0) {
    k.display.last_drawn_status = ' ';
    pc->set_title(window_title(k));
  }
}

const char* write_failure_reason(int err) {
  for (const Reason& r : kReasons)
    if (r.err == err) return r.text;
  return kOtherReason;
}

void show_write_failure(Korvalux& k, int err) {
  // An I/O error is the disk's as often as the drive's: it keeps its words.
  show_note(k, platform::SharedFile::drive_error(err) && err != EIO ? kDriveNotePrefix : kWriteNotePrefix, err);
}

void drive_not_answering(Korvalux& k, int err, bool pending, std::uint16_t key) {
  if (err != k.drive_error) show_note(k, kDriveNotePrefix, err);
  track_drive(k, err, pending, key);
  if (k.display.pc != nullptr) k.display.pc->set_title(window_title(k));
}

void drive_answers(Korvalux& k) {
  if (k.drive_lost_us < 0) return;
  k.drive_lost_us = -1;
  k.drive_error = 0;
  k.display.last_drawn_status = ' ';  // the turn block is drawn anew over the note
  if (k.display.pc != nullptr) k.display.pc->set_title(window_title(k));
}

bool pause_before_retry(Korvalux& k, std::int64_t pause_us) {
  if (k.display.pc->quit_requested()) return false;
  if (poll_input(k.display) != 0 && read_key(k.display) == kKeyEsc) return false;
  wait_for_input(k.display, k.clock->now_us() + pause_us);
  return true;
}

bool hold_unwritten(Korvalux& k, bool file_ok, int err, int& shown, std::uint16_t key) {
  // A transfer that stopped part way may have left a mixture of two records:
  // the file gets its previous record back. Should that fail too, the file
  // still holds nothing this copy counts as done, and the next try writes
  // the whole record again.
  if (file_ok) write_back_file_buffer(k);
  // A drive that is gone has dropped the lock with the connection.
  if (!k.game_file->unlock(0, kRecordSize) && !platform::SharedFile::drive_error(k.game_file->last_error()))
    fail(k, End::LoopUnlock);
  if (err != shown) {
    if (shown == 0 && file_ok) show_file_position(k);
    show_write_failure(k, err);
    shown = err;
  }
  if (platform::SharedFile::drive_error(err)) {
    track_drive(k, err, true, key);
    k.display.pc->set_title(window_title(k));
  }
  return pause_before_retry(k, kWriteRetryUs);
}

void tell_unwritten(Korvalux& k, std::uint16_t key, int err) {
  // The user has left: the screen goes before the message, so that a
  // picture in the terminal neither hides it nor takes it along.
  if (k.display.pc != nullptr) leave_graphics(k.display);
  std::fprintf(k.err, "korvalux: the game file cannot be written: %s; %s\n", write_failure_reason(err),
               key == kKeyEsc ? "it does not show that you left." : "your last move is not in it.");
  std::fflush(k.err);
}

namespace {

// The note in the panel while the history is not kept, and the blanks that
// clear it.
constexpr const char* kHistoryNote[] = {"History", "off"};
constexpr const char* kHistoryNoteBlank[] = {"       ", "   "};

void show_history_note(Korvalux& k, const char* const (&lines)[2]) {
  if (k.display.pc == nullptr) return;
  mouse_hide(k.display);
  for (int i = 0; i < 2; ++i) put_text(k.display, kHistoryNoteRow + i, kNameColumn, kMagenta, lines[i]);
  mouse_show(k.display);
}

}  // namespace

void Korvalux::history_stopped() { show_history_note(*this, kHistoryNote); }

void Korvalux::history_resumed() { show_history_note(*this, kHistoryNoteBlank); }

bool keep_own_seat(Korvalux& k, const GameRecord& r, bool leaving) {
  switch (check_own_seat(k, r, leaving)) {
    case SeatCheck::Kept:
      return true;
    case SeatCheck::Unknown:
      return false;
    case SeatCheck::Taken:
      break;
  }
  // A move waiting for its write is lost with the seat: the player is told
  // so, after the screen has gone.
  if (k.write_pending && k.pending_key != kKeyEsc) {
    if (k.display.pc != nullptr) leave_graphics(k.display);
    std::fputs("korvalux: your last move is not in the game file.\n", k.err);
    std::fflush(k.err);
  }
  fail(k, End::SeatTaken);
}

}  // namespace chess

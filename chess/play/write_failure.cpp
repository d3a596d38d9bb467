#include "chess/play/write_failure.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include "chess/display/display.h"
#include "chess/display/geometry.h"
#include "chess/display/input.h"
#include "chess/play/record_io.h"
#include "chess/play/startup.h"

namespace chess {

namespace {

// How often a write that the file refused is tried again: a full disk or an
// I/O error does not clear within a poll, so the tries are spaced wider
// than those of a busy lock.
constexpr std::int64_t kWriteRetryUs = 500'000;
constexpr char kWriteNotePrefix[] = "Can't write game file: ";
constexpr int kReasonWidth = kWriteNoteWidth - static_cast<int>(sizeof kWriteNotePrefix - 1);

struct Reason {
  int err;
  const char* text;
};
constexpr Reason kReasons[] = {
    {ENOSPC, "disk full"},
    {EDQUOT, "quota full"},
    {EIO, "I/O error"},
    {EROFS, "read-only"},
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

}  // namespace

const char* write_failure_reason(int err) {
  for (const Reason& r : kReasons)
    if (r.err == err) return r.text;
  return kOtherReason;
}

void show_write_failure(Korvalux& k, int err) {
  char line[kWriteNoteWidth + 1];
  std::snprintf(line, sizeof line, "%s%-*s", kWriteNotePrefix, kReasonWidth, write_failure_reason(err));
  mouse_hide(k.display);
  put_text(k.display, kTopRow, kTurnColumn, kWhite, line);
  mouse_show(k.display);
}

bool pause_before_retry(Korvalux& k, std::int64_t pause_us) {
  if (k.display.pc->quit_requested()) return false;
  if (poll_input(k.display) != 0 && read_key(k.display) == kKeyEsc) return false;
  wait_for_input(k.display, k.clock->now_us() + pause_us);
  return true;
}

bool hold_unwritten(Korvalux& k, bool file_ok, int err, int& shown) {
  // A transfer that stopped part way may have left a mixture of two records:
  // the file gets its previous record back. Should that fail too, the file
  // still holds nothing this copy counts as done, and the next try writes
  // the whole record again.
  if (file_ok) write_record_from(k, k.file_buffer);
  if (!k.game_file->unlock(0, kRecordSize)) fail(k, End::LoopUnlock);
  if (err != shown) {
    if (shown == 0 && file_ok) show_file_position(k);
    show_write_failure(k, err);
    shown = err;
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

void Korvalux::history_stopped() {
  if (display.pc == nullptr) return;
  mouse_hide(display);
  put_text(display, kHistoryNoteRow, kNameColumn, kMagenta, "History");
  put_text(display, kHistoryNoteRow + 1, kNameColumn, kMagenta, "off");
  mouse_show(display);
}

}  // namespace chess

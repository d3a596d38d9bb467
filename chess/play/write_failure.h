#pragma once
// What korvalux does when the game file does not take a write (a full disk
// or quota, an I/O error, a short transfer): the file is put back as it was
// before the write, the user is told why, and nothing the file does not hold
// is ever treated as done. A start whose record cannot be written is no
// game; a move or a leave in the turn loop is kept and tried again.
#include <cstdint>

#include "chess/play/korvalux.h"
#include "chess/seat/ends.h"
#include "chess/seat/joining.h"

namespace chess {

// The reason of a failed write or of a drive that does not answer, in a few
// words ("disk full", "I/O error", "not connected").
const char* write_failure_reason(int err);

// The message line while the file does not take a move or a leave, or the
// drive does not answer ("Drive not answering: <reason>" for the errors
// SharedFile::drive_error names): as wide as the turn block ("It's White's
// turn." and its remark), which the next refresh draws over it. Each text
// fits kWriteNoteWidth columns.
inline constexpr int kWriteNoteWidth = 37;
void show_write_failure(Korvalux& k, int err);

// Start-up's undo of a write the file did not take: undo_start_write
// (chess/seat/joining.h).

// The drive holding the game file did not answer a call (`err`, one that
// SharedFile::drive_error names). Says so on the message line, opens the
// file anew by its name when the descriptor is dead, and starts the clock
// of SharedFile::kDriveGiveUpUs, after which the program ends (End::DriveGone), having
// told the user what the file does not hold when a write is `pending` (a
// move, or a leave when `key` is Esc). The caller tries again later.
void drive_not_answering(Korvalux& k, int err, bool pending, std::uint16_t key);
// The drive answered: the note goes at the next refresh, the clock stops.
void drive_answers(Korvalux& k);

// A file call has not returned for a moment (the drive hangs): until
// `done_fd` turns readable the copy keeps its window alive, says on the
// message line how long it has waited for the drive, and leaves the input
// queued for when the call returns. Esc, the right button or closing the
// window leave at once: the screen is given back and the user told what
// the file does not hold, and the program ends (exit code 1) as soon as the
// call has returned. Makes no file call itself.
void wait_for_drive(Korvalux& k, int done_fd);

// The own seat checked under the record lock (check_own_seat): a seat
// another copy took ends the program (End::SeatTaken) without writing
// anything, saying on k.err when a move waited for its write. false when the drive did not answer (a write must then wait).
bool keep_own_seat(Korvalux& k, const GameRecord& r, bool leaving = false);

// Turn loop: the pass's write did not get through (`err`). Puts the file's
// previous record (the file buffer, when it held one: `file_ok`) back over
// whatever part of the write reached the file, unlocks the record, shows
// the file's position and why on the message line (`shown` is the reason on
// it so far, 0 for none) and waits before the next try. The write itself
// stays in k.position.record. false when the user leaves meanwhile. A drive
// that does not answer is dealt with as drive_not_answering says (`key`:
// the pending move, or Esc for a leave).
bool hold_unwritten(Korvalux& k, bool file_ok, int err, int& shown, std::uint16_t key);

// The user left (or closed the window) while the file still did not hold
// the pass's write: a move, or the player's leaving when `key` is Esc.
// Says so on k.err, since the window is gone.
void tell_unwritten(Korvalux& k, std::uint16_t key, int err);

// One pause between two tries of a write or of a busy lock, awake to the
// user: false when the user leaves (Esc, the right button, closing the
// window). Other keys are taken and dropped.
bool pause_before_retry(Korvalux& k, std::int64_t pause_us);

}  // namespace chess

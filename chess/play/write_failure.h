#pragma once
// What korvalux does when the game file does not take a write (a full disk
// or quota, an I/O error, a short transfer): the file is put back as it was
// before the write, the user is told why, and nothing the file does not hold
// is ever treated as done. A start whose record cannot be written is no
// game; a move or a leave in the turn loop is kept and tried again.
#include <cstdint>

#include "chess/play/ends.h"
#include "chess/play/korvalux.h"
#include "chess/seat/joining.h"

namespace chess {

// The reason of a failed write in a few words ("disk full", "I/O error").
const char* write_failure_reason(int err);

// The message line while the file does not take a move or a leave: as wide
// as the turn block ("It's White's turn." and its remark), which the next
// refresh draws over it. Each text fits kWriteNoteWidth columns.
inline constexpr int kWriteNoteWidth = 37;
void show_write_failure(Korvalux& k, int err);

// Start-up's undo of a write the file did not take: undo_start_write
// (chess/seat/joining.h).

// Turn loop: the pass's write did not get through (`err`). Puts the file's
// previous record (the file buffer, when it held one: `file_ok`) back over
// whatever part of the write reached the file, unlocks the record, shows
// the file's position and why on the message line (`shown` is the reason on
// it so far, 0 for none) and waits before the next try. The write itself
// stays in k.position.record. false when the user leaves meanwhile.
bool hold_unwritten(Korvalux& k, bool file_ok, int err, int& shown);

// The user left (or closed the window) while the file still did not hold
// the pass's write: a move, or the player's leaving when `key` is Esc.
// Says so on k.err, since the window is gone.
void tell_unwritten(Korvalux& k, std::uint16_t key, int err);

// One pause between two tries of a write or of a busy lock, awake to the
// user: false when the user leaves (Esc, the right button, closing the
// window). Other keys are taken and dropped.
bool pause_before_retry(Korvalux& k, std::int64_t pause_us);

}  // namespace chess

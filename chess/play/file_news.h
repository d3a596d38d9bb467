#pragma once
// What a copy learns between its reads of the game file: word from the file
// watch that another copy wrote, a look at the other player while this
// player is on turn, the window title and the call for attention when the
// turn comes.
#include <string>

#include "chess/play/korvalux.h"

namespace chess {

// Sets up the file watch on the game file (unless one is already there)
// and lets it wake the waits.
void watch_game_file(Korvalux& k);
// True when the file changed since the last call; the notices are taken.
bool game_file_changed(Korvalux& k);

// Whether this copy looks at the file between its locked reads
// (RecordLook): its file is on a drive that sends no notice of another
// machine's writes.
bool looks_at_file(const Korvalux& k);
// When the waiting copy should next wake, at the latest by `due_us` (the
// locked read's poll).
std::int64_t next_wake_us(const Korvalux& k, std::int64_t due_us);
// One look, when it is due: true when the file's bytes differ from those
// last seen, or when the drive fails the look for a reason the copy has not
// told yet (the locked read then tells it at once). Any other look that
// fails says nothing (false); the locked read at the poll tells what is
// wrong.
bool file_looks_changed(Korvalux& k);
// A read of the record under the lock gave `n` bytes into `r`: those are
// the bytes looks compare with from now on, and the next look is timed
// from now.
void note_file_read(Korvalux& k, const GameRecord& r, long n);

// While the player on turn chooses a move, the waits of move entry look at
// the file every poll period and whenever it changes, and show the other
// player's coming, going or going stale in the panel. Nothing else of the
// record in memory changes; the move's write merges from the file as ever.
void begin_turn_watch(Korvalux& k);
void end_turn_watch(Korvalux& k);
// One such look: reads the record under a lock asked for once (a held
// record waits for the next look), takes the other colour's name and
// presence into the record and the save buffer, and redraws them.
void look_at_other_player(Korvalux& k);

// The window title: the file, the role and whose move it is, e.g.
// "g.kvx - White (Anna) - your move" or "g.kvx - watching - Black to move";
// while a file call has waited `drive_wait_s` whole seconds (>= 0; -1 when
// none waits), or the drive failed the last call, it ends with " - waiting
// for the drive (3 s)" or " - drive not answering: not connected". While a
// copy of an earlier version plays the other side, " - other copy sees no
// offers or results" follows the role.
std::string window_title(const Korvalux& k, int drive_wait_s = -1);
// After a pass has drawn: the title, and a call for attention when the
// turn has just come to this player.
void show_title_and_turn(Korvalux& k);

}  // namespace chess

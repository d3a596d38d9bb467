#pragma once
// What a copy learns between its reads of the game file: word from the file
// watch that another copy wrote, a look at the other player while this
// player is on turn, the window title and the call for attention when the
// turn comes.
#include <string>

#include "chess/play/korvalux.h"
#include "platform/file/release_watch.h"

namespace chess {

// Sets up the file watch on the game file (unless one is already there)
// and lets it wake the waits. On a local disk that is the kernel's watch;
// on a network drive, where the kernel's watch misses writes made on other
// machines, the lock watch: it sleeps in a lock request on the byte the
// side to move holds until that side's move lets it go
// (platform/file/release_watch.h, turn_lock_offset in chess/seat).
void watch_game_file(Korvalux& k);
// True when the file changed since the last call; the notices are taken.
bool game_file_changed(Korvalux& k);
// The watch when it is the lock watch, which is told after each read what
// to wait for; nullptr otherwise.
platform::ReleaseWatch* lock_watch(const Korvalux& k);

// Whether the copy's file is on a network drive (a client that caches file
// data): its calls run on a thread of their own, and its watch is the lock
// watch.
bool looks_at_file(const Korvalux& k);
// When the waiting copy should next wake, at the latest by `due_us` (the
// locked read's poll): sooner while the drive does not answer, so that its
// return is seen (and the seat's locks taken again) within kDriveRetryUs.
inline constexpr std::int64_t kDriveRetryUs = 500'000;
std::int64_t next_wake_us(const Korvalux& k, std::int64_t due_us);
// Whether that sooner try is due now.
bool drive_retry_due(const Korvalux& k);
// Whether a read the watch asked for, put off by a held record, is due
// again (Korvalux::reread_us).
bool reread_due(const Korvalux& k);
// A read of the record under the lock gave `n` bytes into `r`: those are
// the bytes the lock watch compares with.
void note_file_read(Korvalux& k, const GameRecord& r, long n);
// A watcher's poll on a network drive whose lock watch waits: one look at
// the record's bytes, without the lock. true when they are those last read
// (only players whose copies died are then looked for); false when they
// changed, the look failed, or there is no such watch or drive trouble:
// the record is then read under the lock as ever.
bool nothing_new_at_safety_look(Korvalux& k);
// After a read, with the record unlocked: the lock watch (when there is
// one) waits for the next change the bytes last read can see, the side to
// move's (the player on turn: the other player's leave). The caller's own
// move has woken the others first.
void watch_next_change(Korvalux& k);

// While the player on turn chooses a move, the waits of move entry look at
// the file every poll period (on a network drive every kSeatRenewUs, and
// kDriveRetryUs while the drive does not answer, which also renews the
// seat's presence lock a drive may have dropped) and whenever it changes,
// and show the other player's coming, going or going stale in the panel. Nothing else of the
// record in memory changes; the move's write merges from the file as ever.
inline constexpr std::int64_t kSeatRenewUs = 1'000'000;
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

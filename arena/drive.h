#pragma once
// The player file on a drive that may keep a call waiting, fail, or come
// back without the locks it held: file calls that never freeze the screen,
// the notice that tells the player, the file opened again by its name, and
// the owner lock checked and taken again.
#include <cstdint>
#include <functional>
#include <string>

#include "arena/mirlanto.h"

namespace arena {

// How long a file call runs before the player is told that the game waits
// for the drive; how often the notice and the keys are looked at while it
// waits.
inline constexpr std::int64_t kDriveQuietUs = 500'000;
inline constexpr std::int64_t kDriveWaitStepUs = 100'000;
// How long the file may fail before the game ends.
inline constexpr std::int64_t kDriveGiveUpUs = 120'000'000;
// How often the owner lock is checked, and the file opened again while it
// fails.
inline constexpr std::int64_t kLockCheckEveryUs = 1'000'000;
inline constexpr std::int64_t kReopenEveryUs = 1'000'000;

// Makes one call on the player file. With a file worker (the real program)
// the call runs on its thread while this one waits; past kDriveQuietUs the
// screen tells the player so, with the seconds, and ESC (or a quit signal)
// ends the game at once with End::DriveHung. `call` may touch only the run
// state m, never the caller's locals: the caller is left while the call
// still runs. Without a worker (tests) the call is made in place.
void file_call(Mirlanto& m, const std::function<void()>& call);

// Whether the errno of a failed read or write says that the drive failed,
// rather than that another copy held a lock.
bool drive_failure(int err);

// One tick while the file fails: the last frame with a notice saying why,
// the file opened again by its name once a second, and End::DriveLost once
// it has failed for kDriveGiveUpUs.
void drive_trouble_tick(Mirlanto& m);

// The file answers again after failing: the owner lock is checked before
// anything is written.
void drive_back(Mirlanto& m);

// Once every kLockCheckEveryUs (and at once after the drive was away):
// whether the owner lock is still this copy's. A lock the drive dropped is
// taken again when the file still shows the own block and nobody else
// holds it; when another copy has the block, the game ends with
// End::BlockTaken without writing anything more.
void check_owner_lock(Mirlanto& m);

// The frame last shown with one line of text over its middle row.
void show_notice(Mirlanto& m, const std::string& text);

}  // namespace arena

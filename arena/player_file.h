#pragma once
// The shared player file: claiming a block, reading every block once a tick,
// writing and releasing the own block.
#include <cstdint>

#include "arena/mirlanto.h"

namespace arena {

// The sharing retry count of the player file: a read, write or lock that
// meets another copy's lock is tried this often, with this pause (in units
// of platform::SharedFile::kRetryPauseUnitMicros).
constexpr int kSharingRetries = 10;
constexpr int kSharingRetryPause = 5;

// While a copy owns its block it holds a write lock on one byte far past the
// blocks, at kOwnerLockBase plus the block's index; nothing else locks those
// bytes, a lock there does not grow the file, and the system drops it however
// the process ends. A block marked in use whose owner lock no copy holds was
// left by a copy that died, and a claim takes it like a free block.
inline constexpr std::int64_t kOwnerLockBase = std::int64_t{1} << 30;
constexpr std::int64_t owner_lock_offset(std::int64_t position) { return kOwnerLockBase + position / kBlockSize; }

// A block whose `seconds` (which a running owner rewrites every second) has
// stood still this long on the reader's clock belongs to a stopped or dead
// copy: it is left out of the list, so it is not drawn and meets nobody,
// until its clock moves again.
inline constexpr std::int64_t kFrozenAfterUs = 3'000'000;
// How long a claim watches a block marked in use whose owner lock nobody
// holds before it takes it: the block must not change meanwhile. Longer
// than a network client takes to reconnect and its copy to take its lock
// again.
inline constexpr std::int64_t kOwnerlessStillUs = 10'000'000;

// How long a tick waits for the short locks of other copies: the read lock
// of the whole file (other copies writing their blocks), the write lock of
// the own block (other copies reading), and the read lock of a run of
// blocks beside one held past the patience. Together they stay well inside
// one tick, so a stopped lock holder costs the others no tick.
inline constexpr std::int64_t kListLockPatienceUs = 30'000;
inline constexpr std::int64_t kBlockWritePatienceUs = 20'000;
inline constexpr std::int64_t kRunLockPatienceUs = 5'000;
// How long a claim waits for a block that another claiming copy holds
// before it passes over it (and comes back to it at the end of the file).
inline constexpr std::int64_t kClaimLockPatienceUs = 50'000;
// How often a claim scans the file when it passed over held blocks.
inline constexpr int kClaimPasses = 20;

// Opens mirlanto.dat (or `path`) for reading and writing, never creating it.
// Ends the program with End::NoPlayerFile when it cannot.
void open_player_file(Mirlanto& m, const char* path = "mirlanto.dat");
// Finds, locks, initialises (start_player) and writes the first free block;
// then clears the screen. Ends the program on any failure.
void claim_block(Mirlanto& m);
// Rebuilds player_list (highest file offset first) from one read of the
// whole file, leaving out frozen blocks of other copies, and refreshes
// own_block from its file copy.
void read_player_list(Mirlanto& m);
void free_player_list(Mirlanto& m);
// Writes the own block. A write whose lock another copy holds is not
// waited for: the next tick makes it again.
void write_own_block(Mirlanto& m);
// Marks the own block released (07h), writes it and lets the owner lock go.
// A write the file does not take is made up to kReleaseAttempts times;
// false (and m.block_unreleased) when none got through. When another copy
// holds the owner lock now (it took the block while the drive was away),
// nothing is written and the game ends with End::BlockTaken.
inline constexpr int kReleaseAttempts = 4;
inline constexpr std::int64_t kReleaseRetryPauseUs = 100'000;
bool release_block(Mirlanto& m);

}  // namespace arena

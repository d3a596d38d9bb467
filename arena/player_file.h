#pragma once
// The shared player file: claiming a block, reading every block once a tick,
// writing and releasing the own block.
#include "arena/mirlanto.h"

namespace arena {

// The sharing retry count of the player file: a read, write or lock that
// meets another copy's lock is tried this often, with this pause (in units
// of platform::SharedFile::kRetryPauseUnitMicros).
constexpr int kSharingRetries = 10;
constexpr int kSharingRetryPause = 5;

// Opens mirlanto.dat (or `path`) for reading and writing, never creating it.
// Ends the program with End::NoPlayerFile when it cannot.
void open_player_file(Mirlanto& m, const char* path = "mirlanto.dat");
// Finds, locks, initialises (start_player) and writes the first free block;
// then clears the screen. Ends the program on any failure.
void claim_block(Mirlanto& m);
// Rebuilds player_list (highest file offset first) from one read of the
// whole file and refreshes own_block from its file copy.
void read_player_list(Mirlanto& m);
void free_player_list(Mirlanto& m);
void write_own_block(Mirlanto& m);
// Marks the own block released (07h) and writes it.
void release_block(Mirlanto& m);

}  // namespace arena

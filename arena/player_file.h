#pragma once
// The shared player file: claiming a block, reading every block once a tick,
// writing and releasing the own block.
#include "arena/mirlanto.h"

namespace arena {

// The most blocks the program looks at: the file is untrusted and may be of
// any size, so one tick reads at most this many whole blocks (128 KiB) and
// the claim never walks past them. Blocks beyond are never listed or claimed.
constexpr int kMaxPlayerBlocks = 8192;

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

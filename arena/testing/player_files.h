#pragma once
// Player files for tests: 16-byte blocks built field by field, joined and
// repeated, cut out of a file, and patched into one in place. Scratch
// directories and whole-file reads and writes come from the file layer's kit.
#include <cstddef>
#include <cstdint>
#include <string>

#include "arena/player_block.h"
#include "platform/file/testing/temp_dir.h"

namespace arena::testing {

using platform::testing::Bytes;
using platform::testing::read_bytes;
using platform::testing::TempDir;
using platform::testing::write_bytes;

// Sets the place and the counts of a block.
void set_fields(PlayerBlock& b, int row, int column, int lives, int points, int minutes, int seconds);

// A 16-byte block with the given marker and fields.
Bytes block(std::uint8_t marker, const char* name = "", std::uint8_t face = 'x', int row = 3, int column = 5,
            int lives = 9, int points = 0, int minutes = 0, int seconds = 0);

// The bytes of `a` followed by those of `b`.
Bytes operator+(Bytes a, const Bytes& b);
// `b` n times over.
Bytes repeat(const Bytes& b, int n);
// `length` bytes from `offset` (fewer at the end of `b`, none past it).
Bytes slice(const Bytes& b, std::size_t offset, std::size_t length = 16);
// Overwrites the bytes at `offset` of an existing file with `bytes`.
void patch_file(const std::string& path, long offset, const Bytes& bytes);

}  // namespace arena::testing

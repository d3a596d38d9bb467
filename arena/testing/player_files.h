#pragma once
// Player files for tests: 16-byte blocks built field by field, joined and
// repeated, cut out of a file, and patched into one in place. Scratch
// directories and whole-file reads and writes come from the file layer's kit.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "arena/player_block.h"
#include "platform/file/shared_file.h"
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

// The running owners of hand-written blocks: through a handle of its own it
// holds the owner lock of every block marked in use in the file, as the
// copies that wrote those blocks would while they run. hold() looks at the
// file again (after a patch); a block whose lock is held already, by this
// object or by a copy under test, is left alone. Destroying it (or
// let_go) is every one of those owners dying at once.
class LiveOwners {
public:
  LiveOwners() = default;
  explicit LiveOwners(const std::string& path) { hold(path); }
  void hold(const std::string& path);
  void let_go() { file_.reset(); }

private:
  std::string path_;
  std::unique_ptr<platform::SharedFile> file_;
};

}  // namespace arena::testing

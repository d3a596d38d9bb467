/*
 * Builds player-file contents as byte vectors that tests can join, repeat, cut and patch into a
 * file on disk. It also takes the owner locks that make hand-written blocks look like those of
 * running copies.
 */
#include "arena/testing/player_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "arena/player_file.h"

namespace arena::testing {

void set_fields(PlayerBlock& b, int row, int column, int lives, int points, int minutes, int seconds) {
  b.row = static_cast<std::int8_t>(row);
  b.column = static_cast<std::int8_t>(column);
  b.lives = static_cast<std::int8_t>(lives);
  b.points = static_cast<std::int8_t>(points);
  b.minutes = static_cast<std::int8_t>(minutes);
  b.seconds = static_cast<std::int8_t>(seconds);
}

Bytes block(std::uint8_t marker, const char* name, std::uint8_t face, int row, int column, int lives, int points,
            int minutes, int seconds) {
  // Zeroing the block first pads a short name with zero bytes; a name of kNameLength or more fills
  // the field with no terminator.
  PlayerBlock b{};
  b.marker = marker;
  for (int i = 0; i < kNameLength && name[i]; ++i) b.name[i] = name[i];
  b.face = face;
  set_fields(b, row, column, lives, points, minutes, seconds);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&b);
  return Bytes(bytes, bytes + kBlockSize);
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes repeat(const Bytes& b, int n) {
  Bytes out;
  out.reserve(b.size() * static_cast<std::size_t>(std::max(n, 0)));
  for (int i = 0; i < n; ++i) out.insert(out.end(), b.begin(), b.end());
  return out;
}

Bytes slice(const Bytes& b, std::size_t offset, std::size_t length) {
  if (offset >= b.size()) return {};
  // The end is clipped to the vector: offset 16 and length 16 on 20 bytes give bytes 16 to 19.
  return Bytes(b.begin() + static_cast<long>(offset),
               b.begin() + static_cast<long>(std::min(b.size(), offset + length)));
}

void patch_file(const std::string& path, long offset, const Bytes& bytes) {
  // Opened without O_CREAT or O_TRUNC, so a missing file stays missing and the bytes around the
  // patch keep their values.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  if (::pwrite(fd, bytes.data(), bytes.size(), offset) < 0) {
  }
  ::close(fd);
}

void LiveOwners::hold(const std::string& path) {
  // The same path keeps its handle, and with it the locks already held; a different path replaces
  // the handle.
  if (!file_ || path != path_) {
    file_ = platform::SharedFile::open(path, platform::SharedFile::Access::ReadWrite);
    path_ = path;
  }
  if (!file_) return;
  // Only the blocks a copy looks at, however large the file.
  Bytes bytes(static_cast<std::size_t>(kMaxPlayerBlocks) * kBlockSize);
  const long got = file_->seek(0) == 0 ? file_->read(bytes.data(), bytes.size()) : -1;
  // A failed seek leaves got at -1 and the loop does not run. A partial block at the end is
  // skipped: with 40 bytes read, offsets 0 and 16 are looked at, while 32 + 16 exceeds 40.
  for (long at = 0; at + kBlockSize <= got; at += kBlockSize) {
    if (bytes[static_cast<std::size_t>(at)] == BLOCK_IN_USE) file_->try_acquire(owner_lock_offset(at), 1);
  }
}

}  // namespace arena::testing

#include "arena/testing/player_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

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
  return Bytes(b.begin() + static_cast<long>(offset),
               b.begin() + static_cast<long>(std::min(b.size(), offset + length)));
}

void patch_file(const std::string& path, long offset, const Bytes& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  if (::pwrite(fd, bytes.data(), bytes.size(), offset) < 0) {
  }
  ::close(fd);
}

}  // namespace arena::testing

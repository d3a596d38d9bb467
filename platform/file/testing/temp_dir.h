#pragma once
// Scratch directories and whole-file reads and writes for tests, benchmarks
// and fuzzers of anything that works on files.
#include <cstdint>
#include <string>
#include <vector>

namespace platform::testing {

using Bytes = std::vector<std::uint8_t>;

// The directory that temporary directories go under: TEST_TMPDIR, then
// TMPDIR, then /tmp (the order Google Test uses).
std::string temp_root();

// A fresh directory under temp_root(), removed with everything in it when
// the object goes. path() is empty when none could be made.
class TempDir {
public:
  explicit TempDir(const std::string& prefix = "korvalux-mirlanto");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
  std::string path_;
};

// The whole content of a file; empty when it cannot be read.
Bytes read_bytes(const std::string& path);
// Replaces the file's content with `bytes` (creating it); false on failure.
bool write_bytes(const std::string& path, const Bytes& bytes);

}  // namespace platform::testing

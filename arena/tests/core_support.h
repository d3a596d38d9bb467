#pragma once
// Helpers for the player-file and start-up tests: a private directory with a
// player file in it, a Mirlanto wired to a fake console and clock whose end
// messages are captured, and a way to run a piece of the program until it
// ends.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "arena/mirlanto.h"
#include "arena/startup.h"
#include "platform/terminal/fake_console.h"
#include "platform/clock/clock.h"
#include "platform/signals/program_exit.h"

namespace arena::testing {

// The lines of the usage end, legend glyphs in UTF-8.
inline constexpr char kUsage[] =
    "Usage: MIRLANTO <name> <f>\n\n"
    "<name> is your user id and <f> is your 'face' on the others screens.\n"
    "Try not to choose <name> or <f> already in use.\n\n"
    "This is a network game. You can enter and exit whenever you want.\n\n"
    "Use the arrows keys to control yourself (<ESC> to give up, <SPACE> for speed).\n\n"
    "<\u263A> - You can't eat them    \u25C4\u263A\u25BA - You can eat them.\n"
    "(f) - He can't eat you      \u2190f\u2192 - He can eat you.\n";

// What every end prints before its own lines.
inline std::string frame_head() { return std::string("\n") + kBanner + "\n" + kMakerNotice + "\n\n"; }

using Bytes = std::vector<std::uint8_t>;

// A 16-byte block with the given marker and fields.
inline Bytes block(std::uint8_t marker, const char* name = "", std::uint8_t face = 'x', int row = 3,
                   int column = 5, int lives = 9, int points = 0, int minutes = 0, int seconds = 0) {
  Bytes b(16, 0);
  b[0] = marker;
  for (int i = 0; i < 8 && name[i]; ++i) b[1 + i] = static_cast<std::uint8_t>(name[i]);
  b[9] = face;
  b[10] = static_cast<std::uint8_t>(row);
  b[11] = static_cast<std::uint8_t>(column);
  b[12] = static_cast<std::uint8_t>(lives);
  b[13] = static_cast<std::uint8_t>(points);
  b[14] = static_cast<std::uint8_t>(minutes);
  b[15] = static_cast<std::uint8_t>(seconds);
  return b;
}

inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline Bytes repeat(const Bytes& b, int n) {
  Bytes out;
  for (int i = 0; i < n; ++i) out = out + b;
  return out;
}

// A fresh directory under /tmp, removed with everything in it at the end.
class TempDir {
public:
  TempDir() {
    char tmpl[] = "/tmp/mirlanto-test-XXXXXX";
    const char* d = ::mkdtemp(tmpl);
    path_ = d ? d : "/tmp";
  }
  ~TempDir() {
    const std::string cmd = "rm -rf '" + path_ + "'";
    if (std::system(cmd.c_str()) != 0) {
    }
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
  std::string path_;
};

inline void write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline void patch_file(const std::string& path, long offset, const Bytes& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY);
  if (fd < 0) return;
  if (::pwrite(fd, bytes.data(), bytes.size(), offset) < 0) {
  }
  ::close(fd);
}

inline Bytes slice(const Bytes& b, std::size_t offset, std::size_t length = 16) {
  if (offset >= b.size()) return {};
  return Bytes(b.begin() + static_cast<long>(offset), b.begin() + static_cast<long>(std::min(b.size(), offset + length)));
}

// One copy of the program in this process: fake console and clock, the end
// messages captured in memory.
struct Copy {
  platform::FakeClock clock{0, 1700000000};
  platform::testing::FakeConsole console{clock};
  Mirlanto m;
  char* out_text = nullptr;
  std::size_t out_size = 0;

  Copy() {
    m.clock = &clock;
    m.console = &console;
    m.out = ::open_memstream(&out_text, &out_size);
  }
  ~Copy() {
    if (m.out) std::fclose(m.out);
    std::free(out_text);
  }
  Copy(const Copy&) = delete;
  Copy& operator=(const Copy&) = delete;

  void set_user(const char* name, char face) {
    std::memset(m.user_id, 0, sizeof m.user_id);
    for (std::size_t i = 0; i < 8 && name[i]; ++i) m.user_id[i] = name[i];
    m.user_face = static_cast<std::uint8_t>(face);
  }

  // Runs `body`; returns the exit code of the end it reached, or -1 when it
  // returned normally.
  int run(const std::function<void()>& body) {
    try {
      body();
    } catch (const platform::ProgramExit& e) {
      return e.code;
    }
    return -1;
  }

  std::string output() {
    std::fflush(m.out);
    return out_text ? std::string(out_text, out_size) : std::string();
  }
};

}  // namespace arena::testing

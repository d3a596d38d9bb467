#pragma once
// One copy of mirlanto inside a test, benchmark or fuzzer: a fake console
// and clock, and the end messages captured in memory. Also what every end
// prints before its own lines, and the usage lines as a user sees them.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "arena/mirlanto.h"
#include "platform/clock/clock.h"
#include "platform/terminal/fake_console.h"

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
std::string frame_head();

struct Copy {
  platform::FakeClock clock;
  platform::testing::FakeConsole console{clock};
  Mirlanto m;

  // The wall clock starts at `wall_seconds` (an even second: no score
  // overlay in the first frame).
  explicit Copy(std::int64_t wall_seconds = 1700000000);
  ~Copy();
  Copy(const Copy&) = delete;
  Copy& operator=(const Copy&) = delete;

  // The user id (cut to 8 characters) and face of the copy.
  void set_user(const char* name, char face);

  // Runs `body`; returns the exit code of the end it reached, or -1 when it
  // returned normally.
  int run(const std::function<void()>& body);

  // Everything the end routine printed so far.
  std::string output();

private:
  char* out_text_ = nullptr;
  std::size_t out_size_ = 0;
};

}  // namespace arena::testing

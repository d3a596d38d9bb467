// Fuzz target: whatever a korvalux game file holds, and whatever the user
// then presses or clicks, start-up and one turn of play never crash, hang or
// touch memory outside their buffers.
//
// Input layout:
//   byte 0      role: bits 0-1 (0 White player, 1 Black player, 2-3 watcher),
//               bit 2 set: no mouse (keyboard entry), bits 4-5: passes - 1
//   byte 1      length of the game file (0-255 bytes, 199 is a record)
//   then        the game file's bytes
//   then        the input script, 3 bytes an event (see push_event)
// The copy is started on the file with the player name "Alice" (White) or
// "Bob" (Black), or as a watcher, and then runs start-up's read and join
// decision followed by up to four passes of the turn loop on the headless
// backend: the rules, the status, the refresh and the file exchange.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "chess/display/display.h"
#include "chess/display/input.h"
#include "chess/play/korvalux.h"
#include "chess/play/startup.h"
#include "chess/play/turn_loop.h"
#include "chess/rules/rules.h"
#include "platform/clock/clock.h"
#include "platform/pc/headless_backend.h"
#include "platform/pc/pc_devices.h"
#include "platform/signals/program_exit.h"

namespace {

const std::string& game_path() {
  static const std::string path = [] {
    char tmpl[] = "/tmp/fuzz-korvalux-XXXXXX";
    const char* dir = mkdtemp(tmpl);
    if (dir == nullptr) std::abort();
    return std::string(dir) + "/game.kvx";
  }();
  return path;
}

std::FILE* null_out() {
  static std::FILE* f = std::fopen("/dev/null", "w");
  return f;
}

void write_game_file(const std::uint8_t* bytes, std::size_t n) {
  const int fd = ::open(game_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) std::abort();
  if (n > 0 && ::write(fd, bytes, n) != static_cast<ssize_t>(n)) std::abort();
  ::close(fd);
}

// Keys that matter to the program, so that a random byte often picks one.
constexpr std::uint16_t kKeys[] = {0x011B, 0x1C0D, 0x3920, 0x4800, 0x5000, 0x4B00, 0x4D00,
                                   0x1071, 0x1474, 0x2368, 0x3062, 0x1579, 0x316E, 0x1051};

void push_event(platform::HeadlessBackend& b, std::uint8_t kind, std::uint8_t a, std::uint8_t c) {
  const int x = a * 640 / 256, y = c * 200 / 256;
  switch (kind % 6) {
    case 0:
      b.key(static_cast<std::uint16_t>(a << 8 | c));
      break;
    case 1:
    case 2:
      b.key(kKeys[a % std::size(kKeys)]);
      break;
    case 3:
      b.click(0, x, y);
      break;
    case 4:
      b.mouse_move(x, y);
      break;
    default:
      b.click(c & 1, x, y);
      break;
  }
}

int passes_wanted = 1;

int play_some_passes(chess::Korvalux& k) {
  if (!chess::enter_graphics(k)) return 1;
  chess::mouse_reset(k);
  k.pending_key = 0;
  chess::turn_loop_begin(k);
  for (int i = 0; i < passes_wanted; ++i) {
    if (!chess::turn_loop_pass(k)) break;
  }
  chess::free_move_lists(k);
  chess::leave_graphics(k);
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const int role = data[0] & 3;
  const bool mouse = (data[0] & 4) == 0;
  passes_wanted = 1 + ((data[0] >> 4) & 3);
  std::size_t file_len = data[1];
  data += 2;
  size -= 2;
  if (file_len > size) file_len = size;
  write_game_file(data, file_len);
  data += file_len;
  size -= file_len;

  platform::FakeClock clock{5'000'000};
  platform::HeadlessBackend backend{clock};
  backend.set_has_mouse(mouse);
  // A script that ran dry gets Esc at the next wait: bounded in fake time.
  backend.idle_limit_us = 20'000'000;
  platform::PcDevices pc{backend, clock};
  for (std::size_t i = 0; i + 3 <= size && i < 3 * 96; i += 3) push_event(backend, data[i], data[i + 1], data[i + 2]);

  auto k = std::make_unique<chess::Korvalux>();
  k->clock = &clock;
  k->pc = &pc;
  k->out = null_out();

  std::string prog = "korvalux", file = game_path(), name = role == 1 ? "Bob" : "Alice", colour = role == 1 ? "B" : "W";
  std::vector<char*> argv{prog.data(), file.data()};
  if (role < 2) {
    argv.push_back(name.data());
    argv.push_back(colour.data());
  }
  argv.push_back(nullptr);
  try {
    chess::korvalux_main(*k, static_cast<int>(argv.size() - 1), argv.data(), play_some_passes);
  } catch (const platform::ProgramExit&) {
  }
  return 0;
}

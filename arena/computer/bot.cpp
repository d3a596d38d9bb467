/*
 * Turns command-line arguments into a running computer player and its end into an exit code. The
 * arguments fill the user fields and steering level, then the player file is opened and a block
 * claimed before the first tick. Each loop turn plays one tick, which calls the steering, and
 * sleeps out the rest. A quit signal leads to the block's release; a thrown ProgramExit skips that
 * call and supplies the code.
 */
#include "arena/computer/bot.h"

#include <poll.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "arena/player_file.h"
#include "arena/rules.h"
#include "arena/startup.h"
#include "platform/signals/program_exit.h"
#include "platform/signals/quit_signal.h"

namespace arena {

namespace {

constexpr char kBotUsage[] =
    "Usage: MIRLANTO-BOT <name> <f> [--level N]\n\n"
    "A computer player for MIRLANTO: it claims a block of 'mirlanto.dat' in the\n"
    "current directory and plays like anyone else until it is stopped (Ctrl-C,\n"
    "SIGTERM) or the game ends for it.\n"
    "--level: 1 (slow to react) to 10 (quickest), 10 unless given.\n";
// The exit code of wrong arguments: the usage end's.
constexpr int kUsageExitCode = 50;

// Leaves by exception, so it must be called inside bot_main's try block.
[[noreturn]] void usage(MirlantoBot& b) {
  std::fprintf(b.m.out, "\n%s\n%s\n\n%s\n", kBanner, kMakerNotice, kBotUsage);
  std::fflush(b.m.out);
  throw platform::ProgramExit{kUsageExitCode};
}

void read_arguments(MirlantoBot& b, int argc, char** argv) {
  if (argc != 3 && argc != 5) usage(b);
  if (argc == 5) {
    const std::string_view option = argv[3], value = argv[4];
    int level = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), level);
    // The whole value must be a number in range: "7x" parses as 7 but stops short of the end, and
    // "11" is too high.
    if (option != "--level" || ec != std::errc{} || end != value.data() + value.size() || level < kLowestBotLevel ||
        level > kHighestBotLevel)
      usage(b);
    b.steering.level = level;
  }
  Mirlanto& m = b.m;
  std::memset(m.user_id, 0, sizeof m.user_id);
  // A name that fills the field gets no terminating zero; a shorter one keeps the zeros set above.
  for (std::size_t i = 0; i < sizeof m.user_id && argv[1][i] != '\0'; ++i) m.user_id[i] = argv[1][i];
  m.user_face = static_cast<std::uint8_t>(argv[2][0]);
}

// Sleeps until the tick that began at `start_mark` is over, or a quit
// signal comes.
void wait_tick(Mirlanto& m, std::uint32_t start_mark) {
  // Widened before adding, so a mark near the 32-bit limit doesn't wrap to a time long past.
  const std::int64_t until = platform::Clock::us_from_ticks(std::uint64_t{start_mark} + kTimerTicksPerTick);
  pollfd fd{platform::quit_signal_fd(), POLLIN, 0};
  while (!platform::quit_signal_received()) {
    const int timeout = platform::poll_timeout_ms(m.clock->now_us(), until);
    if (timeout == 0) return;
    // Without a descriptor this is a plain sleep; an early return just recomputes the timeout.
    poll(&fd, fd.fd >= 0 ? 1 : 0, timeout);
  }
}

}  // namespace

int bot_main(MirlantoBot& b, int argc, char** argv) {
  platform::install_quit_signals({.restart_calls = false, .ignore_broken_pipe = true, .interrupt_quits = true});
  Mirlanto& m = b.m;
  try {
    read_arguments(b, argc, argv);
    open_player_file(m);
    claim_block(m);
    const auto steer_now = [&b](Mirlanto& copy) { steer(copy, b.steering); };
    while (!platform::quit_signal_received()) {
      // Taken before the tick, so time spent playing shortens the sleep.
      const std::uint32_t start_mark = m.clock->bios_ticks();
      play_tick(m, steer_now);
      wait_tick(m, start_mark);
    }
    // Stopped from outside: the block goes back, quietly.
    return release_block(m) ? 0 : 1;
  } catch (const platform::ProgramExit& e) {
    return e.code;
  }
}

}  // namespace arena

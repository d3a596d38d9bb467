// mirlanto-bot: a computer player for mirlanto, one per process, on the
// player file mirlanto.dat of the current directory.
#include <unistd.h>

#include "arena/computer/bot.h"
#include "platform/clock/clock.h"

int main(int argc, char** argv) {
  platform::RealClock clock;
  arena::MirlantoBot b;
  b.m.clock = &clock;
  b.m.out = stdout;
  b.m.ascii_glyphs = true;  // end messages without a terminal's character set
  b.m.process_id = static_cast<std::uint32_t>(::getpid());
  return arena::bot_main(b, argc, argv);
}

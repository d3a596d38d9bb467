// mirlanto: the real-time maze game on a terminal, one player per copy,
// all copies sharing the player file mirlanto.dat of the current directory.
#include <csignal>

#include "arena/mirlanto.h"
#include "arena/startup.h"
#include "arena/terminal_console.h"
#include "platform/clock.h"

int main(int argc, char** argv) {
  // Ctrl-C never stops the game; SIGTERM and SIGHUP end it as ESC does.
  arena::install_signal_handlers();
  platform::RealClock clock;
  arena::TerminalConsole console(clock);
  arena::Mirlanto m;
  m.clock = &clock;
  m.console = &console;
  m.out = stdout;
  return arena::mirlanto_main(m, argc, argv);
}

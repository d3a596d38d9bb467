// korvalux: chess for two players sharing one game file, with any number of
// watchers. The program's run state lives in one Korvalux struct; the real
// clock and an SDL window stand in for the PC's timer, screen, keyboard and
// mouse.
#include "chess/play/korvalux.h"
#include "chess/play/startup.h"
#include "chess/play/turn_loop.h"
#include "platform/clock/clock.h"
#include "platform/pc/pc_devices.h"
#include "platform/pc/sdl_backend.h"

int main(int argc, char** argv) {
  // Ctrl-C never stops the game: a player leaves with Esc, so the file
  // always records who is still in the game.
  platform::RealClock clock;
  platform::SdlBackend backend(clock);
  platform::PcDevices pc(backend, clock);
  chess::Korvalux k;
  k.clock = &clock;
  k.display.pc = &pc;
  return chess::korvalux_main(k, argc, argv, chess::play_game);
}

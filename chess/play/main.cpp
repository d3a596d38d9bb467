// korvalux: chess for two players sharing one game file, with any number of
// watchers. The program's run state lives in one Korvalux struct; the real
// clock and a screen stand in for the PC's timer, screen, keyboard and
// mouse: an SDL window, or the picture inside the terminal where no window
// system is there (KORVALUX_SCREEN=window or =terminal forces one). The
// window opens at 960x600, or smaller where the screen has no room for it,
// or at the whole scale KORVALUX_SCALE names (2: 640x400).
#include <cstdlib>

#include "chess/play/korvalux.h"
#include "chess/play/startup.h"
#include "chess/play/turn_loop.h"
#include "platform/clock/clock.h"
#include "platform/pc/pc_devices.h"
#include "platform/pc/screen_choice.h"
#include "platform/pc/sdl_backend.h"
#include "platform/pc/terminal_backend.h"

namespace {

constexpr char kScreenSetting[] = "KORVALUX_SCREEN";
constexpr char kScaleSetting[] = "KORVALUX_SCALE";

}  // namespace

int main(int argc, char** argv) {
  // Ctrl-C never stops the game: a player leaves with Esc, so the file
  // always records who is still in the game.
  platform::RealClock clock;
  platform::SdlBackend window(clock);
  window.set_scale_setting(kScaleSetting, std::getenv(kScaleSetting));
  platform::TerminalBackend terminal(clock);
  const char* wish = std::getenv(kScreenSetting);
  platform::ScreenChoice screen(window, terminal, platform::screen_wish(wish), kScreenSetting,
                                wish != nullptr ? wish : "");
  platform::PcDevices pc(screen, clock);
  chess::Korvalux k;
  k.clock = &clock;
  k.display.pc = &pc;
  return chess::korvalux_main(k, argc, argv, chess::play_game);
}

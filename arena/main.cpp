// mirlanto: the real-time maze game on a terminal, one player per copy,
// all copies sharing the player file mirlanto.dat of the current directory.
#include <unistd.h>

#include <memory>

#include "arena/drive.h"
#include "arena/glyphs.h"
#include "arena/mirlanto.h"
#include "arena/startup.h"
#include "platform/clock/clock.h"
#include "platform/terminal/charset.h"
#include "platform/terminal/terminal_console.h"

int main(int argc, char** argv) {
  platform::RealClock clock;
  platform::TerminalConsole console(clock);
  // The character set is chosen once, before anything is shown.
  const bool ascii = !platform::locale_uses_utf8();
  if (ascii) console.use_single_bytes(arena::glyph::ascii_stand_ins());
  arena::Mirlanto m;
  m.clock = &clock;
  m.console = &console;
  m.out = stdout;
  m.ascii_glyphs = ascii;
  m.process_id = static_cast<std::uint32_t>(::getpid());
  // A drive that stops answering never freezes the screen and the keys: a
  // watch takes them over while a file call keeps the game waiting.
  m.drive_watch = std::make_shared<arena::DriveWatch>(m);
  return arena::mirlanto_main(m, argc, argv);
}

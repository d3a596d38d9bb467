#pragma once
// Raw keyboard input on a terminal, and giving the terminal back exactly as
// it was from any path: a normal return, an exit handler, std::terminate or
// a signal handler. One terminal at a time is held raw.
#include <termios.h>

namespace platform {

struct RawModeSetup {
  // A read waits for at least this many bytes (0: returns at once).
  cc_t min_bytes = 0;
  // Leaving drops input that arrived after the last read, such as a late
  // key release report, so that none of it reaches the shell.
  bool drop_unread_on_leave = false;
};

// Raw input on `fd`: no line editing, no echo, no signals from keys (Ctrl-C
// arrives as a byte), no flow control, no CR/NL translation. Output
// processing stays as it was. False when fd is not a terminal; then
// nothing was changed.
bool enter_raw_mode(int fd, RawModeSetup setup);
// Gives the terminal its saved settings back. Async-signal-safe; does
// nothing when no terminal is held raw.
void leave_raw_mode();

}  // namespace platform

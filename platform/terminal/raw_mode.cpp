/*
 * Keeps a terminal's original settings in a global while its input is raw, so leaving needs no
 * arguments and can run in a signal handler.
 */
#include "platform/terminal/raw_mode.h"

#include <csignal>

namespace platform {

namespace {

// Kept where a signal handler can reach it without allocating.
struct Saved {
  int fd = -1;
  termios settings{};
  bool drop_unread = false;
  volatile std::sig_atomic_t active = 0;
};
Saved g_saved;

}  // namespace

bool enter_raw_mode(int fd, RawModeSetup setup) {
  // Without this, entering twice would save raw settings as the ones to restore.
  leave_raw_mode();
  termios saved{};
  if (tcgetattr(fd, &saved) != 0) return false;
  g_saved.fd = fd;
  g_saved.settings = saved;
  g_saved.drop_unread = setup.drop_unread_on_leave;
  // Set before the terminal changes, so leaving can undo the change.
  g_saved.active = 1;

  termios raw = saved;
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cc[VMIN] = setup.min_bytes;
  raw.c_cc[VTIME] = 0;
  tcsetattr(fd, TCSANOW, &raw);
  return true;
}

void leave_raw_mode() {
  if (g_saved.active == 0) return;
  g_saved.active = 0;
  // TCSAFLUSH waits for pending output, then discards unread input.
  tcsetattr(g_saved.fd, g_saved.drop_unread ? TCSAFLUSH : TCSANOW, &g_saved.settings);
}

}  // namespace platform

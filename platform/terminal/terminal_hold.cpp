#include "platform/terminal/terminal_hold.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <exception>

namespace platform {

namespace {

// What gives the terminal back, kept where a signal handler or an exit
// path can reach it without allocating.
struct Held {
  int out_fd = -1;
  char leave[kMaxLeaveBytes] = {};
  unsigned leave_length = 0;
  volatile std::sig_atomic_t active = 0;
};
Held g_held;

std::terminate_handler g_previous_terminate = nullptr;

void terminate_restoring() {
  give_terminal_back();
  if (g_previous_terminate != nullptr) g_previous_terminate();
  std::abort();
}

void give_back_at_exit() { give_terminal_back(); }

void register_exit_paths() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  std::atexit(give_back_at_exit);
  g_previous_terminate = std::set_terminate(terminate_restoring);
}

void write_raw(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

}  // namespace

bool hold_terminal(int in_fd, int out_fd, RawModeSetup setup, const char* leave) {
  give_terminal_back();
  register_exit_paths();
  g_held.out_fd = out_fd;
  unsigned n = 0;
  while (n < kMaxLeaveBytes && leave[n] != '\0') {
    g_held.leave[n] = leave[n];
    ++n;
  }
  g_held.leave_length = n;
  const bool raw = enter_raw_mode(in_fd, setup);
  g_held.active = 1;
  return raw;
}

void give_terminal_back() {
  if (g_held.active == 0) return;
  g_held.active = 0;
  write_raw(g_held.out_fd, g_held.leave, g_held.leave_length);
  leave_raw_mode();
}

bool terminal_held() { return g_held.active != 0; }

}  // namespace platform

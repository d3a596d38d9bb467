#include "platform/terminal/terminal_hold.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace platform {

namespace {

// The TERM of a terminal that cannot move its cursor.
constexpr char kDumbTerminal[] = "dumb";

// Shown alone, on the first row, while the terminal is too small.
constexpr char kSizeNotice[] = "Please make this terminal at least %d x %d (it is %d x %d).";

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

bool hold_terminal(int in_fd, int out_fd, RawModeSetup setup, const char* leave_modes) {
  give_terminal_back();
  register_exit_paths();
  g_held.out_fd = out_fd;
  unsigned n = 0;
  for (const char* part : {leave_modes, static_cast<const char*>(kScreenGiveBack)}) {
    for (const char* c = part; n < kMaxLeaveBytes && *c != '\0'; ++c) g_held.leave[n++] = *c;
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

bool terminal_is_dumb() {
  const char* term = std::getenv("TERM");
  return term != nullptr && std::strcmp(term, kDumbTerminal) == 0;
}

std::size_t write_to_terminal(int fd, const std::string& bytes) {
  const char* p = bytes.data();
  std::size_t n = bytes.size(), written = 0;
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno == EAGAIN) {
      pollfd pf{fd, POLLOUT, 0};
      if (::poll(&pf, 1, 1000) <= 0) break;  // the terminal does not take output
      continue;
    }
    if (w <= 0) break;
    p += w;
    n -= static_cast<std::size_t>(w);
    written += static_cast<std::size_t>(w);
  }
  return written;
}

std::string size_notice(int need_columns, int need_rows, int columns, int rows) {
  char text[160];
  const int n = std::snprintf(text, sizeof text, kSizeNotice, need_columns, need_rows, columns, rows);
  const std::size_t length = std::min<std::size_t>(
      {n > 0 ? static_cast<std::size_t>(n) : 0, sizeof text - 1, static_cast<std::size_t>(std::max(columns, 0))});
  return std::string(text, length);
}

}  // namespace platform

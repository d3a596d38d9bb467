#include "platform/terminal/terminal_hold.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace platform {

namespace {

// The TERM of a terminal that cannot move its cursor.
constexpr char kDumbTerminal[] = "dumb";

// Shown alone, on the first row, while the terminal is too small: the
// sizes first, so that the narrowest terminal still shows them.
constexpr char kSizeNotice[] = "%dx%d needed, %dx%d here: make this terminal larger";
// The primary device attributes query: every terminal answers it, in order
// with what it sends otherwise.
constexpr char kAskAttributes[] = "\x1b[c";

// What gives the terminal back, kept where a signal handler or an exit
// path can reach it without allocating.
struct Held {
  int in_fd = -1, out_fd = -1;
  bool settle_input = false;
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

std::int64_t monotonic_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
}

// Reads and drops the terminal's input until the answer to the device
// attributes query (CSI ? ... c) has come, the input ends, or the wait is
// over. Async-signal-safe: poll, read and the monotonic clock only.
void drop_input_until_attributes(int fd) {
  enum : std::uint8_t { kGround, kEscape, kCsi, kAnswer } state = kGround;
  const std::int64_t deadline = monotonic_ms() + kLeaveAnswerWaitMs;
  for (;;) {
    const std::int64_t left = deadline - monotonic_ms();
    if (left <= 0) return;
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0 || (p.revents & POLLIN) == 0) return;  // over, or hung up
    unsigned char buf[256];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return;
    for (ssize_t i = 0; i < n; ++i) {
      const unsigned char b = buf[i];
      if (b == 0x1B) {
        state = kEscape;
      } else if (state == kEscape) {
        state = b == '[' ? kCsi : kGround;
      } else if (state == kCsi) {
        state = b == '?' ? kAnswer : kGround;
      } else if (state == kAnswer) {
        if (b == 'c') return;
        if ((b < '0' || b > '9') && b != ';') state = kGround;
      }
    }
  }
}

}  // namespace

bool hold_terminal(int in_fd, int out_fd, RawModeSetup setup, const char* leave_modes, bool settle_input) {
  give_terminal_back();
  register_exit_paths();
  g_held.in_fd = in_fd;
  g_held.out_fd = out_fd;
  g_held.settle_input = settle_input;
  unsigned n = 0;
  const char* ask = settle_input ? kAskAttributes : "";
  for (const char* part : {leave_modes, static_cast<const char*>(kScreenGiveBack), ask}) {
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
  if (g_held.settle_input) drop_input_until_attributes(g_held.in_fd);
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

/*
 * Turns quit signals into a flag to test and a byte in a pipe to sleep on. The handler sets both
 * and clear_quit_signal() resets both.
 */
#include "platform/signals/quit_signal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace platform {

namespace {

volatile std::sig_atomic_t g_quit_signal = 0;
// The pipe whose read end wakes sleepers; the handler writes one byte.
int g_wake_pipe[2] = {-1, -1};

extern "C" void platform_on_quit_signal(int) {
  g_quit_signal = 1;
  if (g_wake_pipe[1] >= 0) {
    // The write may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(g_wake_pipe[1], &byte, 1);
    errno = saved;
  }
}

void ignore(int sig) {
  struct sigaction sa {};
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
}

}  // namespace

void install_quit_signals(QuitSignalSetup setup) {
  // The pipe must exist before the handlers do, and a repeated call keeps it. Non-blocking ends
  // mean that a full pipe cannot stall the handler and that the draining loop in
  // clear_quit_signal() stops once the pipe is empty.
  if (g_wake_pipe[0] < 0 && pipe2(g_wake_pipe, O_NONBLOCK | O_CLOEXEC) != 0) g_wake_pipe[0] = g_wake_pipe[1] = -1;
  if (!setup.interrupt_quits) ignore(SIGINT);
  if (setup.ignore_broken_pipe) ignore(SIGPIPE);
  struct sigaction sa {};
  sa.sa_handler = platform_on_quit_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = setup.restart_calls ? SA_RESTART : 0;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  if (setup.interrupt_quits) sigaction(SIGINT, &sa, nullptr);
}

bool quit_signal_received() { return g_quit_signal != 0; }

int quit_signal_fd() { return g_wake_pipe[0]; }

void clear_quit_signal() {
  g_quit_signal = 0;
  char buf[64];
  while (g_wake_pipe[0] >= 0 && read(g_wake_pipe[0], buf, sizeof buf) > 0) {
  }
}

}  // namespace platform

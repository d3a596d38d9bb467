#include "platform/signals/quit_signal.h"

#include <csignal>

namespace platform {

namespace {

volatile std::sig_atomic_t g_quit_signal = 0;

extern "C" void platform_on_quit_signal(int) { g_quit_signal = 1; }

void ignore(int sig) {
  struct sigaction sa {};
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
}

}  // namespace

void install_quit_signals(QuitSignalSetup setup) {
  ignore(SIGINT);
  if (setup.ignore_broken_pipe) ignore(SIGPIPE);
  struct sigaction sa {};
  sa.sa_handler = platform_on_quit_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = setup.restart_calls ? SA_RESTART : 0;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
}

bool quit_signal_received() { return g_quit_signal != 0; }

void clear_quit_signal() { g_quit_signal = 0; }

}  // namespace platform

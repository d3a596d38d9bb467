#pragma once
// The one quit signal module of both programs: Ctrl-C (SIGINT) is ignored,
// SIGTERM and SIGHUP set a flag that each program's waits and main loop
// treat as a request to leave the way the user would (the file then always
// records who is still there).
namespace platform {

struct QuitSignalSetup {
  // SA_RESTART on the handlers: a system call under way goes on after the
  // signal. Without it a sleeping poll() returns at once with EINTR.
  bool restart_calls = true;
  // SIGPIPE ignored as well, so that a closed output ends in an error that
  // the program reports rather than in a silent death.
  bool ignore_broken_pipe = false;
  // Ctrl-C (SIGINT) leaves like SIGTERM instead of being ignored: for a
  // program with no keyboard of its own, such as the computer player.
  bool interrupt_quits = false;
};

void install_quit_signals(QuitSignalSetup setup = {});
// Async-signal-safe: true once SIGTERM or SIGHUP arrived.
bool quit_signal_received();
// A descriptor that turns readable when the signal arrives, so that a
// program sleeping on several descriptors wakes for it at once (-1 before
// install_quit_signals). It stays readable; quit_signal_received tells.
int quit_signal_fd();
// Forgets a received signal (tests that raise one clean up after themselves).
void clear_quit_signal();

}  // namespace platform

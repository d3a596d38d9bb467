#pragma once
// Running a real program binary from a test: with standard output on a
// pipe, or on a pseudo-terminal of a chosen size whose output a thread
// drains, with keys and signals sent to it. Every wait is bounded.
#include <sys/types.h>
#include <termios.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform::testing {

// Waits for a child for at most `seconds`; kills it when it overstays.
// Returns the exit code, 128+signal when killed by a signal, -1 on timeout.
int wait_child(pid_t pid, double seconds);

struct PipeRun {
  int code = -1;
  std::string out;
};

// The programs run with TERM=xterm-256color and LC_ALL=C.UTF-8 added to the
// test's environment; `env` changes more ("NAME=value" sets, "NAME" alone
// removes).

// Runs `bin` in `dir` with stdin from /dev/null and stdout and stderr on a
// pipe (not a terminal).
PipeRun run_piped(const std::string& bin, const std::string& dir, std::vector<std::string> args, double seconds = 30,
                  const std::vector<std::string>& env = {});

// One copy of a program on its own pseudo-terminal.
class PtyProcess {
public:
  // `input_from_null`: the program reads /dev/null instead of the terminal.
  PtyProcess(const std::string& bin, const std::string& dir, std::vector<std::string> args, unsigned short cols = 80,
             unsigned short rows = 25, const std::vector<std::string>& env = {}, bool input_from_null = false);
  ~PtyProcess();
  PtyProcess(const PtyProcess&) = delete;
  PtyProcess& operator=(const PtyProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  void send(const std::string& bytes);
  // Changes the terminal's size (the program gets SIGWINCH).
  void resize(unsigned short cols, unsigned short rows);
  void signal(int sig);

  // The exit code (see wait_child); -1 when it did not end in time (it is
  // killed then). Once it returns, the output holds all the program wrote.
  int wait(double seconds);
  // True once the program has ended (looks without waiting); wait() then
  // gives the code.
  bool ended();

  // What the program wrote, with the terminal's carriage returns taken out.
  std::string output();
  // What the program wrote, byte for byte as the terminal passed it on.
  std::string raw_output();
  // Waits at most `seconds` until `done` holds for the raw output; true
  // when it did.
  bool wait_output(const std::function<bool(const std::string&)>& done, double seconds);

  // True when the terminal's settings are as they were before the start.
  bool terminal_as_before() const;
  // The terminal's settings now (false when they cannot be read).
  bool terminal_settings(termios& now) const;

private:
  static constexpr int kRunning = -1000;

  void drain();
  // Stops the reader and reads what the ended program left in the terminal.
  void take_the_rest();

  int master_ = -1, slave_ = -1;
  std::string slave_name_;
  termios before_{};
  pid_t pid_ = -1;
  int code_ = kRunning;
  std::atomic<bool> stop_{false};
  std::thread reader_;
  std::mutex mutex_;
  std::string out_;
};

}  // namespace platform::testing

#pragma once
// A forked child for tests of what other processes see: it runs `body` once
// (true: it worked), reports that to the parent and then waits to be
// killed, stopped or let go; what the body opened, and the locks it took,
// stay until then. Every wait of the parent on it ends with the child's own
// report, its end or a signal the parent sends.
#include <sys/types.h>

#include <functional>

namespace platform::testing {

class ChildProcess {
public:
  explicit ChildProcess(const std::function<bool()>& body);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The body ran and reported success.
  bool ready() const { return ready_; }
  pid_t pid() const { return pid_; }
  // SIGKILL, then waits for the end.
  void kill_now();
  // SIGSTOP; true once the child is stopped.
  bool stop();
  // Lets the child end by itself (stopped or not) and waits for it; its
  // locks go with it.
  void resume_and_end();

private:
  void reap();

  pid_t pid_ = -1;
  int go_ = -1;
  bool ready_ = false;
};

}  // namespace platform::testing

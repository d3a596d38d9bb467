#include "platform/file/testing/child_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace platform::testing {

ChildProcess::ChildProcess(const std::function<bool()>& body) {
  int up[2], down[2];
  if (pipe(up) != 0 || pipe(down) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    ::close(up[0]);
    ::close(down[1]);
    const char ok = body() ? 'Y' : 'N';
    if (::write(up[1], &ok, 1) != 1) _exit(3);
    char c;
    while (::read(down[0], &c, 1) < 0 && errno == EINTR) {
    }
    _exit(0);
  }
  ::close(up[1]);
  ::close(down[0]);
  go_ = down[1];
  char c = 0;
  ready_ = ::read(up[0], &c, 1) == 1 && c == 'Y';
  ::close(up[0]);
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) kill_now();
  if (go_ >= 0) ::close(go_);
}

void ChildProcess::kill_now() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  reap();
}

bool ChildProcess::stop() {
  int status = 0;
  return pid_ > 0 && ::kill(pid_, SIGSTOP) == 0 && waitpid(pid_, &status, WUNTRACED) == pid_ && WIFSTOPPED(status);
}

void ChildProcess::resume_and_end() {
  if (go_ >= 0) ::close(go_);
  go_ = -1;
  if (pid_ <= 0) return;
  ::kill(pid_, SIGCONT);
  reap();
}

void ChildProcess::reap() {
  while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

}  // namespace platform::testing

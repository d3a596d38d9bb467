/*
 * Runs another program with pipes on its input and output and exchanges text with it by lines.
 * start() forks, then waits on a third pipe over which a failed exec sends its errno. read_line()
 * polls, appends raw bytes to pending_ and lets take_line() cut lines out of it. running() sets
 * reaped_ once it has collected the exit status, and the destructor then leaves the pid alone,
 * since the system may have given it to another process.
 */
#include "platform/process/child_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace platform {

namespace {

// How long a program whose input was closed may take to end by itself, and
// the pause between looks.
constexpr std::chrono::milliseconds kEndPatience{1000};
constexpr std::chrono::milliseconds kEndLook{10};

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

std::unique_ptr<ChildProgram> ChildProgram::start(const std::string& path, const std::vector<std::string>& args,
                                                  int* error) {
  int in[2], out[2], report[2];
  auto fail = [&](int err) {
    if (error != nullptr) *error = err;
    return nullptr;
  };
  // Close-on-exec keeps the parent's ends out of the new program. If it held a copy of its own
  // input's write end, it would never see end of file there.
  if (pipe2(in, O_CLOEXEC) != 0) return fail(errno);
  if (pipe2(out, O_CLOEXEC) != 0) {
    const int err = errno;
    ::close(in[0]);
    ::close(in[1]);
    return fail(err);
  }
  // Tells the parent why an exec failed; closed by a successful exec.
  if (pipe2(report, O_CLOEXEC) != 0) {
    const int err = errno;
    for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
    return fail(err);
  }
  // Built before the fork because allocating is not async-signal-safe. The pointers borrow from
  // path and args, which outlive the exec attempt.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) {
    const int err = errno;
    for (int fd : {in[0], in[1], out[0], out[1], report[0], report[1]}) ::close(fd);
    return fail(err);
  }
  if (pid == 0) {
    // The child: only async-signal-safe calls until the exec.
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    const int null_fd = ::open("/dev/null", O_WRONLY);
    if (null_fd >= 0) dup2(null_fd, STDERR_FILENO);
    // Ignored signals stay ignored across an exec, so the defaults are put back for the new
    // program.
    signal(SIGPIPE, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    execv(path.c_str(), argv.data());
    const int err = errno;
    [[maybe_unused]] const ssize_t n = write(report[1], &err, sizeof err);
    _exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(report[1]);
  int exec_error = 0;
  ssize_t n;
  // A successful exec closes the last write end and read gives 0. That works only because the
  // parent closed its own copy above.
  do {
    n = read(report[0], &exec_error, sizeof exec_error);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n > 0) {
    ::close(in[1]);
    ::close(out[0]);
    // Collects the failed child so that it does not stay behind as a zombie.
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return fail(exec_error != 0 ? exec_error : ENOEXEC);
  }
  return std::unique_ptr<ChildProgram>(new ChildProgram(pid, in[1], out[0]));
}

ChildProgram::~ChildProgram() {
  // Closing the pipe first gives a program that reads to end of file its cue to finish during the
  // wait below.
  close_fd(to_child_);
  close_fd(from_child_);
  if (reaped_) return;
  const auto give_up = std::chrono::steady_clock::now() + kEndPatience;
  for (;;) {
    const pid_t r = waitpid(pid_, nullptr, WNOHANG);
    if (r == pid_ || (r < 0 && errno != EINTR)) return;
    if (std::chrono::steady_clock::now() >= give_up) break;
    std::this_thread::sleep_for(kEndLook);
  }
  kill(pid_, SIGKILL);
  while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
}

bool ChildProgram::running() {
  if (reaped_) return false;
  pid_t r;
  do {
    r = waitpid(pid_, nullptr, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == pid_) reaped_ = true;
  return !reaped_;
}

bool ChildProgram::write_line(const std::string& line) {
  if (to_child_ < 0) return false;
  const std::string text = line + "\n";
  std::size_t done = 0;
  while (done < text.size()) {
    // A pipe may accept only part of the text, so done marks where the next write resumes.
    const ssize_t n = write(to_child_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool ChildProgram::take_line(std::string& line) {
  const std::size_t end = pending_.find('\n');
  if (end == std::string::npos) {
    // An over-long line: its first kMaxLine bytes count, the rest is dropped.
    if (pending_.size() >= kMaxLine && !cutting_) {
      line.assign(pending_, 0, kMaxLine);
      pending_.clear();
      cutting_ = true;
      return true;
    }
    // Still inside a dropped tail with no line break in sight: discarding it keeps pending_ from
    // growing.
    if (cutting_) pending_.clear();
    return false;
  }
  // This line break ends a line whose start was already delivered, so the text up to it is thrown
  // away and the search begins again behind it.
  const bool was_cut = cutting_;
  cutting_ = false;
  if (!was_cut) line.assign(pending_, 0, end < kMaxLine ? end : kMaxLine);
  pending_.erase(0, end + 1);
  if (was_cut) return take_line(line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

ChildProgram::Read ChildProgram::read_line(std::string& line, Clock& clock, std::int64_t deadline_us, int wake_fd) {
  for (;;) {
    // Buffered lines go out before closed_ is looked at, so whole lines written just before the
    // program ended still arrive.
    if (take_line(line)) return Read::Line;
    if (closed_) return Read::Closed;
    pollfd fds[2] = {{from_child_, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    const int timeout = poll_timeout_ms(clock.now_us(), deadline_us);
    if (timeout == 0) return Read::Timeout;
    const int r = poll(fds, wake_fd >= 0 ? 2 : 1, timeout);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return Read::Closed;
    // A wake-up wins over output that is ready at the same time; those bytes stay in the pipe for
    // the next call.
    if (wake_fd >= 0 && (fds[1].revents & POLLIN)) return Read::Woken;
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      char buf[1024];
      const ssize_t n = read(from_child_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        closed_ = true;
        continue;
      }
      pending_.append(buf, static_cast<std::size_t>(n));
    }
  }
}

}  // namespace platform

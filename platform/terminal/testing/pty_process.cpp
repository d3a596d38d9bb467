/*
 * Starts a program as a child process, collects what it writes and reports how it ended. Both ways
 * of running prepare the argument and environment arrays before the fork; the child then only
 * wires its descriptors, changes directory and execs. On a pipe, one call does everything. On a
 * pseudo-terminal, a reader thread keeps moving output from the master side into a string guarded
 * by a mutex, while the test sends input or polls that string. The stored exit code tells whether
 * the child is still to be reaped, so it gates kills, signals and waits. The reader is joined
 * before the descriptors it uses are closed.
 */
#include "platform/terminal/testing/pty_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace platform::testing {

namespace {

// The pointers lead into bin and args, so both must outlive the exec. The path itself becomes
// argv[0], and execve needs the null at the end.
std::vector<char*> make_argv(const std::string& bin, std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(bin.c_str()));
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

// The child's environment: the test's own, with a terminal type and a
// UTF-8 locale of its own, then the overrides ("NAME=value" sets,
// "NAME" removes). Made before the fork: the child only execs.
std::vector<std::string> child_environment(const std::vector<std::string>& overrides) {
  // Later entries win, because each one first erases its name: an override TERM=dumb replaces the
  // xterm-256color set here, and a bare TERM leaves the variable unset.
  std::vector<std::string> wanted{"TERM=xterm-256color", "LC_ALL=C.UTF-8"};
  wanted.insert(wanted.end(), overrides.begin(), overrides.end());
  // Without an '=', find gives npos and the whole entry is the name. Whole names are compared, so
  // LC_ALL never erases LC_CTYPE.
  auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  for (const std::string& w : wanted) {
    const std::string name = name_of(w);
    std::erase_if(env, [&](const std::string& entry) { return name_of(entry) == name; });
    if (w.find('=') != std::string::npos) env.push_back(w);
  }
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

int wait_child(pid_t pid, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  int status = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    // waitpid fails when there is no such child left to wait for, for instance when it has been
    // reaped already.
    if (r < 0) return -1;
    if (std::chrono::steady_clock::now() > end) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      // The child has been killed and reaped by now, so no zombie stays; -1 rather than 137 marks
      // the timeout.
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // As in a shell: SIGTERM, 15, gives 143.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

PipeRun run_piped(const std::string& bin, const std::string& dir, std::vector<std::string> args, double seconds,
                  const std::vector<std::string>& env) {
  PipeRun result;
  int p[2];
  if (::pipe(p) != 0) return result;
  std::vector<char*> argv = make_argv(bin, args);
  std::vector<std::string> env_text = child_environment(env);
  std::vector<char*> envp = pointers(env_text);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    ::dup2(p[1], 1);
    ::dup2(p[1], 2);
    ::close(p[0]);
    // 126 tells a directory that cannot be entered from 127, a program that cannot be executed.
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    ::execve(bin.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(p[1]);
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  char buf[4096];
  for (;;) {
    // The short poll brings the time limit up for checking even while the program is silent.
    pollfd pf{p[0], POLLIN, 0};
    if (::poll(&pf, 1, 100) > 0) {
      const ssize_t n = ::read(p[0], buf, sizeof buf);
      // The end of the pipe is seen only once no process holds its write end, hence the parent's
      // close before this loop.
      if (n <= 0) break;
      result.out.append(buf, static_cast<std::size_t>(n));
    }
    if (std::chrono::steady_clock::now() > end) break;
  }
  ::close(p[0]);
  // A program still running after the limit gets up to five more seconds before it is killed.
  result.code = wait_child(pid, 5);
  return result;
}

PtyProcess::PtyProcess(const std::string& bin, const std::string& dir, std::vector<std::string> args,
                       unsigned short cols, unsigned short rows, const std::vector<std::string>& env,
                       bool input_from_null) {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  // A return from here or just below leaves pid_ at -1, which started() reports.
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
  const char* name = ::ptsname(master_);
  if (!name) return;
  slave_name_ = name;
  // Set before the fork, so that the program finds this size at its first look.
  resize(cols, rows);
  // The test keeps the terminal open too: it outlives the child, so its
  // settings can be compared after the end.
  slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  ::tcgetattr(slave_, &before_);
  std::vector<char*> argv = make_argv(bin, args);
  std::vector<std::string> env_text = child_environment(env);
  std::vector<char*> envp = pointers(env_text);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::setsid();
    // setsid has just made the child a session leader without a controlling terminal, which
    // TIOCSCTTY requires.
    const int fd = ::open(slave_name_.c_str(), O_RDWR);
    ::ioctl(fd, TIOCSCTTY, 0);
    ::dup2(input_from_null ? ::open("/dev/null", O_RDONLY) : fd, 0);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    ::execve(bin.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  // Without a reader, a program that writes much would block once the terminal's buffer is full.
  reader_ = std::thread([this] { drain(); });
}

PtyProcess::~PtyProcess() {
  if (pid_ > 0 && code_ == kRunning) {
    ::kill(pid_, SIGKILL);
    wait_child(pid_, 5);
  }
  stop_ = true;
  if (reader_.joinable()) reader_.join();
  if (slave_ >= 0) ::close(slave_);
  if (master_ >= 0) ::close(master_);
}

void PtyProcess::send(const std::string& bytes) {
  if (::write(master_, bytes.data(), bytes.size()) < 0) {
  }
}

void PtyProcess::resize(unsigned short cols, unsigned short rows) {
  winsize ws{};
  ws.ws_col = cols;
  ws.ws_row = rows;
  ::ioctl(master_, TIOCSWINSZ, &ws);
}

void PtyProcess::signal(int sig) {
  // Once the code is known the child has been reaped, and its pid may belong to another process.
  if (pid_ > 0 && code_ == kRunning) ::kill(pid_, sig);
}

int PtyProcess::wait(double seconds) {
  if (code_ == kRunning) code_ = wait_child(pid_, seconds);
  take_the_rest();
  return code_;
}

void PtyProcess::take_the_rest() {
  // The program has ended: all it wrote is in the terminal already. The
  // reader stops, and what it has not taken yet is read here, so nothing
  // depends on how soon the reader thread runs. (A poll of a pty master
  // pushes on bytes still on their way through the terminal first.)
  stop_ = true;
  if (reader_.joinable()) reader_.join();
  char buf[8192];
  pollfd pf{master_, POLLIN, 0};
  // slave_ keeps the terminal from hanging up, so the end shows as a poll that finds nothing.
  while (master_ >= 0 && ::poll(&pf, 1, 0) > 0 && (pf.revents & POLLIN) != 0) {
    const ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0) break;
    std::lock_guard<std::mutex> g(mutex_);
    out_.append(buf, static_cast<std::size_t>(n));
  }
}

bool PtyProcess::ended() {
  if (code_ != kRunning) return true;
  int status = 0;
  // A successful look reaps the child, so the code must be kept here: a later waitpid would find
  // nothing.
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
  code_ = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
  return true;
}

std::string PtyProcess::output() {
  std::lock_guard<std::mutex> g(mutex_);
  std::string text;
  for (char c : out_)
    if (c != '\r') text.push_back(c);
  return text;
}

std::string PtyProcess::raw_output() {
  std::lock_guard<std::mutex> g(mutex_);
  return out_;
}

bool PtyProcess::wait_output(const std::function<bool(const std::string&)>& done, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    // The condition is tested before the time, so even zero seconds gives one look; it runs on a
    // copy, without the lock.
    if (done(raw_output())) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool PtyProcess::terminal_settings(termios& now) const { return ::tcgetattr(slave_, &now) == 0; }

bool PtyProcess::terminal_as_before() const {
  termios now{};
  if (!terminal_settings(now)) return false;
  return now.c_iflag == before_.c_iflag && now.c_oflag == before_.c_oflag && now.c_cflag == before_.c_cflag &&
         now.c_lflag == before_.c_lflag && std::memcmp(now.c_cc, before_.c_cc, sizeof now.c_cc) == 0;
}

void PtyProcess::drain() {
  char buf[8192];
  while (!stop_) {
    pollfd pf{master_, POLLIN, 0};
    // The 50 ms limit also bounds how long a join waits for stop_ to be noticed.
    if (::poll(&pf, 1, 50) <= 0) continue;
    const ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    std::lock_guard<std::mutex> g(mutex_);
    out_.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace platform::testing

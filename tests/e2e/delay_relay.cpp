// A slow link between a terminal and a program, for end-to-end tests: run
// inside a terminal emulator, it starts the program on a pseudo-terminal of
// its own and carries the bytes both ways, each chunk held back by the same
// delay (as over `ssh` to a far machine). When the program has ended it goes
// on carrying the terminal's bytes for a while, as the shell would receive
// them, and then writes what waits unread on the program's terminal (the
// shell's input) and the program's exit code into a result folder.
//
//   delay_relay <delay ms> <result folder> <program> [arguments...]
//
// Writes <result folder>/exit (the exit code, or 128 + the signal) and
// <result folder>/input (the bytes the shell would have found); while it
// runs, <result folder>/to-program gets every byte the terminal sent that
// was carried to the program (what a test that waits in vain can show).
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

namespace {

// How long the terminal's bytes are still carried after the program ended:
// longer than any report still on its way.
constexpr std::int64_t kAfterEndMs = 1500;
// The longest a relay runs at all.
constexpr std::int64_t kLongestRunMs = 120'000;

std::int64_t now_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
}

struct Chunk {
  std::int64_t due_ms;
  std::string bytes;
};

// One direction of the link.
struct Lane {
  int from, to;
  std::deque<Chunk> held;
  bool open = true;
};

void write_all(int fd, const std::string& bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 100);
      continue;
    }
    if (n <= 0) return;
    at += static_cast<std::size_t>(n);
  }
}

void write_file(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

int g_winch_pipe[2] = {-1, -1};
extern "C" void on_winch(int) {
  const int saved = errno;
  const char b = 1;
  [[maybe_unused]] const ssize_t n = ::write(g_winch_pipe[1], &b, 1);
  errno = saved;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: delay_relay <delay ms> <result folder> <program> [arguments...]\n");
    return 2;
  }
  const std::int64_t delay_ms = std::atoll(argv[1]);
  const std::string results = argv[2];

  // The outer terminal carries bytes untouched.
  termios outer{};
  const bool outer_tty = tcgetattr(STDIN_FILENO, &outer) == 0;
  if (outer_tty) {
    termios raw = outer;
    cfmakeraw(&raw);
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  }
  winsize ws{};
  ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws);
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) return 2;
  fcntl(master, F_SETFD, FD_CLOEXEC);

  const pid_t child = fork();
  if (child == 0) {
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    if (slave > 2) close(slave);
    execv(argv[3], argv + 3);
    _exit(127);
  }
  // The slave stays open here: what the program leaves unread stays in it.

  if (pipe2(g_winch_pipe, O_CLOEXEC | O_NONBLOCK) == 0) {
    struct sigaction sa {};
    sa.sa_handler = on_winch;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &sa, nullptr);
  }

  // Opened before the first byte is carried: a test reads it any time.
  const int carried = ::open((results + "/to-program").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  Lane up{STDIN_FILENO, master, {}, true};     // terminal -> program
  Lane down{master, STDOUT_FILENO, {}, true};  // program -> terminal
  const std::int64_t give_up = now_ms() + kLongestRunMs;
  std::int64_t end_ms = -1;  // when carrying stops, once the program ended
  int status = 0;
  bool ended = false;
  for (;;) {
    const std::int64_t now = now_ms();
    if (now >= give_up || (end_ms >= 0 && now >= end_ms)) break;
    if (!ended && waitpid(child, &status, WNOHANG) == child) {
      ended = true;
      end_ms = now + kAfterEndMs;
      down.open = false;  // the program's output is carried no more
    }
    for (Lane* lane : {&up, &down}) {
      while (!lane->held.empty() && lane->held.front().due_ms <= now) {
        write_all(lane->to, lane->held.front().bytes);
        if (lane == &up && carried >= 0) write_all(carried, lane->held.front().bytes);
        lane->held.pop_front();
      }
    }
    std::int64_t wake = end_ms >= 0 ? end_ms : now + 50;  // the program's end is looked for every 50 ms
    for (const Lane* lane : {&up, &down})
      if (!lane->held.empty() && lane->held.front().due_ms < wake) wake = lane->held.front().due_ms;
    pollfd fds[3] = {
        {up.open ? up.from : -1, POLLIN, 0}, {down.open ? down.from : -1, POLLIN, 0}, {g_winch_pipe[0], POLLIN, 0}};
    const int r = ::poll(fds, 3, static_cast<int>(std::max<std::int64_t>(0, wake - now)));
    if (r <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      Lane& lane = i == 0 ? up : down;
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      char buf[65536];
      const ssize_t n = ::read(lane.from, buf, sizeof buf);
      if (n <= 0) {
        if (!(n < 0 && (errno == EINTR || errno == EAGAIN))) lane.open = false;
        continue;
      }
      lane.held.push_back({now_ms() + delay_ms, std::string(buf, static_cast<std::size_t>(n))});
    }
    if ((fds[2].revents & POLLIN) != 0) {
      char b[64];
      while (::read(g_winch_pipe[0], b, sizeof b) > 0) {
      }
      ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws);
      ioctl(master, TIOCSWINSZ, &ws);
    }
  }
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }

  // What the shell would read next: a line not yet ended counts too.
  termios shell{};
  std::string input;
  if (tcgetattr(slave, &shell) == 0) {
    shell.c_lflag &= ~static_cast<tcflag_t>(ICANON);
    shell.c_cc[VMIN] = 0;
    shell.c_cc[VTIME] = 0;
    tcsetattr(slave, TCSANOW, &shell);
    char buf[4096];
    ssize_t n;
    while ((n = ::read(slave, buf, sizeof buf)) > 0) input.append(buf, static_cast<std::size_t>(n));
  }
  if (carried >= 0) ::close(carried);
  write_file(results + "/input", input);
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  write_file(results + "/exit", std::to_string(code) + "\n");
  if (outer_tty) tcsetattr(STDIN_FILENO, TCSANOW, &outer);
  return 0;
}

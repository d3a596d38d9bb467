/*
 * Starts test programs and a private Xvfb server as child processes, and drives that server by
 * running xdotool and ImageMagick's import through the shell. XSession::start must succeed first:
 * it stores the display name that the other session calls hand to run(). The server and the tested
 * programs share one exec path, and wait_exit and kill_and_reap collect them. Window ids come from
 * find_window, while click takes root coordinates, so a caller adds the window's geometry to a
 * point inside it.
 */
#include "tests/e2e/x_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

namespace e2e {

namespace {

using namespace std::chrono_literals;

void nap(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

// Child side of spawn: environment, output, exec.
[[noreturn]] void exec_child(const std::vector<std::string>& argv, const std::string& display,
                             const std::string& log_path, int keep_fd) {
  if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
  // A toolkit that prefers Wayland would otherwise open its window on the desktop session instead
  // of the private X server.
  unsetenv("WAYLAND_DISPLAY");
  setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  if (!log_path.empty()) {
    const int fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
      // When open itself returned 1 or 2, closing it would undo the redirection.
      if (fd > 2) ::close(fd);
    }
  }
  const int devnull = ::open("/dev/null", O_RDONLY);
  if (devnull >= 0) {
    dup2(devnull, 0);
    if (devnull > 2) ::close(devnull);
  }
  // Keeps the parent's descriptors below 256 out of the new program; a keep_fd of -1 spares none.
  for (int fd = 3; fd < 256; ++fd)
    if (fd != keep_fd) ::close(fd);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  // _exit skips the exit handlers and stdio buffers copied from the parent; 127 is the shell's
  // code for a command not found.
  _exit(127);
}

}  // namespace

std::string run(const std::string& display, const std::string& command, int* status) {
  // The shell applies this prefix to the first simple command only, so later parts of a pipeline
  // or list would not get DISPLAY from it.
  const std::string full = "DISPLAY=" + display + " " + command;
  std::string out;
  FILE* p = popen(full.c_str(), "r");
  if (!p) {
    if (status) *status = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int rc = pclose(p);
  // This is the raw wait status, not the exit code: a command that exits with 1 gives 256.
  if (status) *status = rc;
  return out;
}

bool have_program(const char* name) {
  const std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

pid_t spawn(const std::vector<std::string>& argv, const std::string& display, const std::string& log_path) {
  const pid_t pid = fork();
  if (pid == 0) exec_child(argv, display, log_path, -1);
  return pid;
}

bool wait_exit(pid_t pid, std::chrono::milliseconds timeout, int& exit_code) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int st = 0;
    const pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == pid) {
      // Death by a signal follows the shell's convention: SIGKILL, number 9, gives 137.
      exit_code = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return true;
    }
    if (r < 0) return false;
    // The deadline is tested after waitpid, so even a zero timeout makes one check, which
    // kill_and_reap uses to collect a process that has already ended.
    if (std::chrono::steady_clock::now() >= end) return false;
    nap(20ms);
  }
}

void kill_and_reap(pid_t pid) {
  // kill() treats 0 and -1 as groups of processes, and a failed fork leaves -1.
  if (pid <= 0) return;
  int code = 0;
  if (wait_exit(pid, 0ms, code)) return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

std::uint32_t Picture::at(int x, int y) const {
  // The set top byte tells this value from any real pixel, so a scan may run past the edge; a
  // comparison of the low 24 bits alone sees white.
  if (x < 0 || y < 0 || x >= width || y >= height) return 0xFFFFFFFFu;
  const std::size_t i =
      (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3;
  return (std::uint32_t{rgb[i]} << 16) | (std::uint32_t{rgb[i + 1]} << 8) | rgb[i + 2];
}

XSession::~XSession() {
  if (xvfb_ > 0) {
    kill(xvfb_, SIGTERM);
    int code = 0;
    if (!wait_exit(xvfb_, 5000ms, code)) kill_and_reap(xvfb_);
  }
}

bool XSession::start(std::string& why) {
  for (const char* p : {"Xvfb", "xdotool", "import"}) {
    if (!have_program(p)) {
      why = std::string(p) + " is not installed (tools/install-deps.sh installs it)";
      return false;
    }
  }
  int fds[2];
  if (pipe(fds) != 0) {
    why = "pipe failed";
    return false;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    ::close(fds[0]);
    // Xvfb picks a free display and writes its number and a newline to this descriptor, which
    // therefore has to stay open across exec.
    const std::string fd = std::to_string(fds[1]);
    exec_child({"Xvfb", "-displayfd", fd, "-screen", "0", "3000x2000x24", "-nolisten", "tcp", "-noreset"}, "",
               "/dev/null", fds[1]);
  }
  ::close(fds[1]);
  // Stored before the display is known, so the destructor also ends a server whose start timed
  // out.
  xvfb_ = pid;
  std::string got;
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (got.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
    pollfd pfd{fds[0], POLLIN, 0};
    if (::poll(&pfd, 1, 200) <= 0) continue;
    char buf[64];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    // With the parent's write end closed, a server that dies early shows up here as end of file
    // instead of using up the 20 seconds.
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  if (got.find('\n') == std::string::npos) {
    why = "Xvfb did not report a display";
    return false;
  }
  display_.assign(1, ':');
  display_.append(got, 0, got.find('\n'));
  return true;
}

unsigned long XSession::find_window(pid_t pid, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  do {
    const std::string out = run(display_, "xdotool search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null");
    // Takes the first id if several are listed; empty output converts to 0, meaning not there yet.
    const unsigned long id = std::strtoul(out.c_str(), nullptr, 10);
    if (id != 0) return id;
    nap(100ms);
  } while (std::chrono::steady_clock::now() < end);
  return 0;
}

bool XSession::move_window(unsigned long id, int x, int y) {
  // A program that is still setting its window up may put it back where it
  // wanted it: move again until the place holds.
  const auto end = std::chrono::steady_clock::now() + 20s;
  // Counts consecutive readings in the right place; one wrong reading resets it, so success takes
  // at least two naps, 400 ms.
  int in_place = 0;
  do {
    const Geometry g = geometry(id);
    if (g.x == x && g.y == y) {
      if (++in_place == 3) return true;
    } else {
      in_place = 0;
      run(display_, "xdotool windowmove " + std::to_string(id) + " " + std::to_string(x) + " " + std::to_string(y));
    }
    nap(200ms);
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

Geometry XSession::geometry(unsigned long id) {
  Geometry g;
  std::istringstream in(run(display_, "xdotool getwindowgeometry --shell " + std::to_string(id)));
  std::string line;
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string k = line.substr(0, eq);
    const int v = std::atoi(line.c_str() + eq + 1);
    if (k == "X") g.x = v;
    if (k == "Y") g.y = v;
    if (k == "WIDTH") g.width = v;
    if (k == "HEIGHT") g.height = v;
  }
  return g;
}

void XSession::click(int root_x, int root_y, int button) {
  // --sync holds the click back until the pointer has moved.
  run(display_, "xdotool mousemove --sync " + std::to_string(root_x) + " " + std::to_string(root_y) + " click " +
                    std::to_string(button));
}

void XSession::key(unsigned long id, const std::string& keysym) {
  const std::string w = std::to_string(id);
  run(display_, "xdotool windowfocus --sync " + w + " key " + keysym);
}

void XSession::save_screenshot(unsigned long id, const std::string& png_path) {
  run(display_, "import -silent -window " + std::to_string(id) + " '" + png_path + "' 2>/dev/null");
}

bool XSession::screenshot(unsigned long id, Picture& out) {
  const std::string data =
      run(display_, "import -silent -window " + std::to_string(id) + " -depth 8 ppm:- 2>/dev/null");
  // Binary PPM: "P6" width height maxval, each followed by one white space.
  std::size_t pos = 0;
  std::vector<long> fields;
  if (data.size() < 2 || data[0] != 'P' || data[1] != '6') return false;
  pos = 2;
  while (fields.size() < 3 && pos < data.size()) {
    while (pos < data.size() && std::isspace(static_cast<unsigned char>(data[pos]))) ++pos;
    // A comment may stand between header fields; after it, white space is skipped afresh.
    if (pos < data.size() && data[pos] == '#') {
      while (pos < data.size() && data[pos] != '\n') ++pos;
      continue;
    }
    long v = 0;
    bool any = false;
    while (pos < data.size() && std::isdigit(static_cast<unsigned char>(data[pos]))) {
      v = v * 10 + (data[pos] - '0');
      ++pos;
      any = true;
    }
    if (!any) return false;
    fields.push_back(v);
  }
  // Skipping more than one byte could swallow pixels whose value happens to look like white space.
  ++pos;  // the single white space after maxval
  if (fields.size() != 3 || fields[2] != 255) return false;
  const std::size_t need = static_cast<std::size_t>(fields[0] * fields[1] * 3);
  // For a 2x1 picture with the header "P6\n2 1\n255\n", pos is 11 and need is 6, so at least 17
  // bytes must be there. The output is written only after this check, so a failure leaves it
  // unchanged.
  if (data.size() < pos + need) return false;
  out.width = static_cast<int>(fields[0]);
  out.height = static_cast<int>(fields[1]);
  out.rgb.assign(data.begin() + static_cast<long>(pos), data.begin() + static_cast<long>(pos + need));
  return true;
}

}  // namespace e2e

#pragma once
// A private X server (Xvfb) for end-to-end tests, with the few xdotool and
// ImageMagick calls the tests need: finding a program's window, moving it,
// clicking into it, typing into it and taking its picture. Every wait is
// bounded; every process started here is ended by its id.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace e2e {

// Runs a shell command with DISPLAY set; returns its standard output.
std::string run(const std::string& display, const std::string& command, int* status = nullptr);
bool have_program(const char* name);

// Starts argv[0] with DISPLAY set (and ASAN_OPTIONS without leak checks,
// since the window system's libraries keep memory until exit). Output goes
// to `log_path`.
pid_t spawn(const std::vector<std::string>& argv, const std::string& display, const std::string& log_path);
// Waits for the process to end, up to `timeout`. true and the exit code
// when it ended; false when it is still running.
bool wait_exit(pid_t pid, std::chrono::milliseconds timeout, int& exit_code);
// Ends a process that outlived its test.
void kill_and_reap(pid_t pid);

// Where tests put up to three 960x600 windows.
constexpr int kPlaces[3][2] = {{0, 0}, {2000, 0}, {0, 1350}};

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

// A picture of one window, as RGB bytes.
struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
  std::uint32_t at(int x, int y) const;  // 0xRRGGBB
};

class XSession {
public:
  XSession() = default;
  ~XSession();
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;

  // Starts Xvfb on a free display, 3000x2000: a new window opens in the
  // middle (1020-1980, 700-1300), so the places kPlaces never meet it nor
  // each other. false (with a reason) when it cannot.
  bool start(std::string& why);
  const std::string& display() const { return display_; }

  // The visible window of process `pid`, 0 when none appeared in time.
  unsigned long find_window(pid_t pid, std::chrono::milliseconds timeout);
  // Moves the window and waits until it stays there; false when it does not.
  bool move_window(unsigned long id, int x, int y);
  Geometry geometry(unsigned long id);
  void click(int root_x, int root_y, int button);
  void key(unsigned long id, const std::string& keysym);
  bool screenshot(unsigned long id, Picture& out);
  void save_screenshot(unsigned long id, const std::string& png_path);

private:
  std::string display_;
  pid_t xvfb_ = -1;
};

}  // namespace e2e

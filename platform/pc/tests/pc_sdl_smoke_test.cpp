// The real window under a private X server (Xvfb): it opens with its title,
// shows the picture scaled, and turns real key presses and clicks into
// BIOS codes and mouse units. Skipped when Xvfb is not installed.
#include <SDL.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/file/testing/temp_dir.h"
#include "platform/pc/pc_devices.h"
#include "platform/pc/sdl_backend.h"
#include "platform/signals/quit_signal.h"

// The window system's client libraries keep a little memory for the life of
// the process (the session bus connection); that is theirs, not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\nleak:libX11.so\nleak:libubsan.so\n"; }

namespace platform {
namespace {

bool have_program(const char* name) {
  const std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// Runs a shell command with a time limit; its standard output.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(("timeout 10 " + cmd + " 2>/dev/null").c_str(), "r");
  if (!p) return out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

class XServer {
public:
  // Starts Xvfb on a display number it picks itself; false when it fails.
  bool start(std::string& why) {
    int fds[2];
    if (pipe(fds) != 0) {
      why = "pipe failed";
      return false;
    }
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlives the test
      close(fds[0]);
      const int null = open("/dev/null", O_WRONLY);
      if (null >= 0) {
        dup2(null, 1);
        dup2(null, 2);
      }
      const std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    if (pid_ < 0) {
      close(fds[0]);
      why = "fork failed";
      return false;
    }
    // Xvfb writes its display number when it is ready.
    std::string number;
    pollfd pfd{fds[0], POLLIN, 0};
    while (poll(&pfd, 1, 15000) > 0) {
      char c;
      if (read(fds[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    close(fds[0]);
    if (number.empty()) {
      why = "Xvfb did not start within 15 s";
      return false;
    }
    display_ = ":" + number;
    return true;
  }
  ~XServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      for (int i = 0; i < 100; ++i) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
        usleep(50'000);
      }
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& display() const { return display_; }

private:
  pid_t pid_ = -1;
  std::string display_;
};

// Collects the events of the next `ms` milliseconds of the real clock.
std::vector<InputEvent> events_for(SdlBackend& backend, Clock& clock, int ms) {
  std::vector<InputEvent> out;
  const std::int64_t deadline = clock.now_us() + ms * 1000LL;
  InputEvent ev;
  while (backend.next_event(ev, deadline)) out.push_back(ev);
  return out;
}

std::vector<std::uint16_t> keys_of(const std::vector<InputEvent>& events) {
  std::vector<std::uint16_t> keys;
  for (const auto& ev : events)
    if (ev.kind == InputEvent::Kind::Key) keys.push_back(ev.key);
  return keys;
}

bool read_rgb(const std::string& path, std::vector<std::uint8_t>& rgb, unsigned& w, unsigned& h) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_RGB;
  rgb.resize(PNG_IMAGE_SIZE(image));
  w = image.width;
  h = image.height;
  return png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr) != 0;
}

TEST(SdlWindow, OpensShowsThePictureAndReadsKeysAndClicks) {
  if (!have_program("Xvfb")) GTEST_SKIP() << "Xvfb is not installed: the window test is skipped";
  XServer x;
  std::string why;
  ASSERT_TRUE(x.start(why)) << why;
  setenv("DISPLAY", x.display().c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");
  setenv("SDL_VIDEODRIVER", "x11", 1);

  // The program's own signal handling survives the window's start.
  struct sigaction old_int {
  }, old_term{};
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGINT, &ignore, &old_int);
  install_quit_signals();
  sigaction(SIGTERM, nullptr, &old_term);

  RealClock clock;
  SdlBackend backend(clock);
  ASSERT_TRUE(backend.open("korvalux - smoke.kvx")) << backend.open_error();
  struct sigaction now_int {
  }, now_term{};
  sigaction(SIGINT, nullptr, &now_int);
  sigaction(SIGTERM, nullptr, &now_term);
  EXPECT_EQ(now_int.sa_handler, SIG_IGN);
  EXPECT_EQ(now_term.sa_handler, old_term.sa_handler);
  sigaction(SIGINT, &old_int, nullptr);
  PcDevices pc(backend, clock);

  // A picture that tells its corners apart: cyan top left pixel block,
  // magenta bottom right, white text cell in the middle.
  pc.fb.put_pixel(0, 0, 1);
  pc.fb.put_pixel(319, 199, 2);
  pc.fb.put_char(12, 20, 0xDB, 3);
  backend.present(pc.fb);
  events_for(backend, clock, 300);  // let the window map and settle

  const bool have_xdotool = have_program("xdotool");
  const std::string wid = have_xdotool ? run("xdotool search --name 'korvalux - smoke.kvx'") : "";
  if (have_xdotool) {
    ASSERT_FALSE(wid.empty()) << "no window with the title";
    run("xdotool windowmove " + wid + " 0 0");
    run("xdotool windowfocus --sync " + wid);
    events_for(backend, clock, 200);
  }

  if (have_program("import")) {
    const platform::testing::TempDir dir("pc_sdl");
    ASSERT_FALSE(dir.path().empty());
    const std::string shot = dir.file("shot.png");
    backend.present(pc.fb);
    run("import -window root " + shot);
    std::vector<std::uint8_t> rgb;
    unsigned w = 0, h = 0;
    const bool ok = read_rgb(shot, rgb, w, h);
    ASSERT_TRUE(ok) << "no screenshot";
    // Locate the window: with xdotool it was moved to 0,0; else it is centred.
    const unsigned ox = have_xdotool ? 0 : (w - 960) / 2, oy = have_xdotool ? 0 : (h - 600) / 2;
    auto px = [&](unsigned sx, unsigned sy) {
      const std::size_t o = (static_cast<std::size_t>(oy + sy) * w + ox + sx) * 3;
      return (static_cast<unsigned>(rgb[o]) << 16) | (rgb[o + 1] << 8) | rgb[o + 2];
    };
    EXPECT_EQ(px(0, 0), 0x55FFFFu);
    EXPECT_EQ(px(2, 2), 0x55FFFFu);  // scaled three times
    EXPECT_EQ(px(3, 3), 0x000000u);
    EXPECT_EQ(px(959, 599), 0xFF55FFu);
    EXPECT_EQ(px(957, 597), 0xFF55FFu);
    EXPECT_EQ(px(956, 596), 0x000000u);
    EXPECT_EQ(px(480 + 1, 288 + 1), 0xFFFFFFu);  // text cell 12,20 at 160,96 in the picture

    // A later change is sent as the changed cells only: the new cell shows,
    // and what did not change stays on the screen.
    pc.fb.put_char(0, 39, 0xDB, 2);
    pc.fb.put_pixel(0, 0, 0);
    backend.present(pc.fb);
    events_for(backend, clock, 100);
    run("import -window root " + shot);
    ASSERT_TRUE(read_rgb(shot, rgb, w, h)) << "no second screenshot";
    EXPECT_EQ(px(936 + 1, 0 + 1), 0xFF55FFu);  // text cell 0,39 at 312,0 in the picture
    EXPECT_EQ(px(0, 0), 0x000000u);
    EXPECT_EQ(px(959, 599), 0xFF55FFu);
    EXPECT_EQ(px(480 + 1, 288 + 1), 0xFFFFFFu);
  }

  if (!have_xdotool) GTEST_SKIP() << "xdotool is not installed: keys and clicks are not checked";

  run("xdotool key q shift+q Escape Return space Left");
  std::vector<std::uint16_t> keys;
  for (int i = 0; i < 20 && keys.size() < 6; ++i) {
    const auto got = keys_of(events_for(backend, clock, 100));
    keys.insert(keys.end(), got.begin(), got.end());
  }
  EXPECT_EQ(keys, (std::vector<std::uint16_t>{0x1071, 0x1051, 0x011B, 0x1C0D, 0x3920, 0x4B00}));

  // A click at window pixel 31,44 is picture pixel 10,14: mouse 20,14.
  run("xdotool mousemove --window " + wid + " 31 44 click 3 click 1");
  std::vector<InputEvent> buttons;
  for (int i = 0; i < 20 && buttons.size() < 4; ++i)
    for (const auto& ev : events_for(backend, clock, 100))
      if (ev.kind == InputEvent::Kind::MouseButton) buttons.push_back(ev);
  ASSERT_EQ(buttons.size(), 4u);
  EXPECT_EQ(buttons[0].button, 1);
  EXPECT_TRUE(buttons[0].down);
  EXPECT_EQ(buttons[2].button, 0);
  EXPECT_TRUE(buttons[2].down);
  EXPECT_FALSE(buttons[3].down);
  EXPECT_EQ(buttons[2].x, 20);
  EXPECT_EQ(buttons[2].y, 14);

  // F11 toggles full screen and is no key for the program.
  run("xdotool key F11 y");
  keys.clear();
  for (int i = 0; i < 20 && keys.empty(); ++i) keys = keys_of(events_for(backend, clock, 100));
  EXPECT_EQ(keys, (std::vector<std::uint16_t>{0x1579}));
  EXPECT_TRUE(backend.fullscreen());

  // The title as the desktop reads it.
  backend.set_title("g.kvx - White (Anna) - your move");
  std::string title;
  for (int i = 0; i < 20 && title != "g.kvx - White (Anna) - your move"; ++i) {
    events_for(backend, clock, 50);
    title = run("xdotool getwindowname " + wid);
  }
  EXPECT_EQ(title, "g.kvx - White (Anna) - your move");

  // A wait sleeps on the wake descriptor too, and ends when it turns
  // readable; a mere look never reports it.
  int wake[2];
  ASSERT_EQ(pipe(wake), 0);
  backend.set_wake_fd(wake[0]);
  ASSERT_EQ(write(wake[1], "x", 1), 1);
  InputEvent got;
  while (backend.next_event(got, clock.now_us())) EXPECT_NE(got.kind, InputEvent::Kind::Wake);
  const std::int64_t limit = clock.now_us() + 10'000'000;
  bool woken = false;
  while (!woken && clock.now_us() < limit && backend.next_event(got, limit)) woken = got.kind == InputEvent::Kind::Wake;
  EXPECT_TRUE(woken);
  backend.set_wake_fd(-1);
  ::close(wake[0]);
  ::close(wake[1]);

  // So does a quit signal that arrives while the wait sleeps, even when
  // another thread takes it (raise sends it to the calling thread), so that
  // no interrupted system call wakes the sleeper.
  std::thread sender([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::raise(SIGTERM);
  });
  const std::int64_t signal_limit = clock.now_us() + 10'000'000;
  bool signalled = false;
  while (!signalled && backend.next_event(got, signal_limit)) signalled = got.kind == InputEvent::Kind::Quit;
  sender.join();
  EXPECT_TRUE(signalled) << "the wait ran to its deadline";
  clear_quit_signal();

  // The window system asking the program to end is a quit.
  SDL_Event quit_event{};
  quit_event.type = SDL_QUIT;
  ASSERT_EQ(SDL_PushEvent(&quit_event), 1);
  bool quit = false;
  for (const auto& ev : events_for(backend, clock, 200)) quit = quit || ev.kind == InputEvent::Kind::Quit;
  EXPECT_TRUE(quit);
  backend.close();
}

}  // namespace
}  // namespace platform

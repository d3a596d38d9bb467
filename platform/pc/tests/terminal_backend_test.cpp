// The terminal backend in-process on a pseudo-terminal whose far end is the
// stand-in graphics terminal: it answers the backend's questions as a
// terminal of given abilities would, and decodes what the backend draws.
#include "platform/pc/terminal_backend.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/file/testing/scoped_env.h"
#include "platform/pc/bios_keys.h"
#include "platform/pc/png_writer.h"
#include "platform/pc/testing/golden.h"
#include "platform/pc/testing/graphics_terminal.h"
#include "platform/pc/title_text.h"
#include "platform/terminal/terminal_hold.h"

namespace platform {
namespace {

using testing::golden_picture;
using testing::GraphicsTerminal;
using testing::TerminalAbilities;

constexpr int kColumns = 80, kRows = 30, kCellWidth = 8, kCellHeight = 16;
// Bound of every wait for the backend's answer to something sent.
constexpr std::int64_t kEventWaitUs = 3'000'000;

constexpr TerminalAbilities kKittyPixels{.kitty = true, .sixel = false, .pixel_mouse = true, .tells_cell_size = true};
constexpr TerminalAbilities kSixelCells{.kitty = false, .sixel = true, .pixel_mouse = false, .tells_cell_size = true};
constexpr TerminalAbilities kTextOnly{.kitty = false, .sixel = false, .pixel_mouse = false, .tells_cell_size = true};

class TerminalBackendTest : public ::testing::Test {
protected:
  void SetUp() override {
    winsize ws{};
    ws.ws_col = kColumns;
    ws.ws_row = kRows;
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, &ws), 0);
    ASSERT_EQ(tcgetattr(slave_, &before_), 0);
    backend_ = std::make_unique<TerminalBackend>(clock_, slave_, slave_);
  }
  void TearDown() override {
    if (backend_) backend_->close();
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    ::close(slave_);
    if (master_ >= 0) ::close(master_);
  }

  // The far end: everything the backend writes goes to the stand-in
  // terminal, which answers its questions.
  void start_terminal(const TerminalAbilities& can) {
    reader_ = std::thread([this, can] {
      char buf[65536];
      while (!stop_) {
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        // Read under the lock: output_settled() then never sees the
        // terminal empty while bytes read from it are not in output_ yet.
        std::lock_guard<std::mutex> g(mutex_);
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0) continue;
        output_.append(buf, static_cast<std::size_t>(n));
        term_.feed(std::string_view(buf, static_cast<std::size_t>(n)));
        if (!late_report_.empty()) {
          const auto mouse = term_.modes().find(1000);
          if (mouse != term_.modes().end() && !mouse->second) {
            // A report the terminal sent before it took the mouse off, held
            // up on a slow link: it comes after the program left.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (::write(master_, late_report_.data(), late_report_.size()) < 0) return;
            late_report_.clear();
          }
        }
        const std::string answer = term_.answer_queries(can);
        if (!answer.empty() && !silent_ && ::write(master_, answer.data(), answer.size()) < 0) return;
      }
    });
  }
  bool open_on(const TerminalAbilities& can) {
    start_terminal(can);
    return backend_->open("korvalux");
  }
  void type(const std::string& bytes) {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }

  // The events the backend reports for `bytes`: everything up to the Esc
  // sent after them as an end mark.
  std::vector<InputEvent> events_for(const std::string& bytes) {
    type(bytes + "\x1b[27u");
    std::vector<InputEvent> got;
    const std::int64_t deadline = clock_.now_us() + kEventWaitUs;
    InputEvent ev;
    while (backend_->next_event(ev, deadline)) {
      if (ev.kind == InputEvent::Kind::Key && ev.key == kBiosEsc) return got;
      got.push_back(ev);
    }
    ADD_FAILURE() << "no end mark";
    return got;
  }
  // Lets the backend take what waits, for `us`.
  void idle(std::int64_t us) {
    InputEvent ev;
    const std::int64_t deadline = clock_.now_us() + us;
    while (backend_->next_event(ev, deadline)) {
    }
  }
  // Waits (bounded) until the far end has taken everything written. The
  // backend's writes are in the terminal when its calls return, so the
  // output is whole once nothing is left to read. (A poll of a pty master
  // pushes on bytes still on their way through the terminal first.)
  std::string output_settled() {
    for (int i = 0; i < 1000; ++i) {
      {
        std::lock_guard<std::mutex> g(mutex_);
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, 0) == 0) return output_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "the terminal's output did not settle";
    std::lock_guard<std::mutex> g(mutex_);
    return output_;
  }

  const testing::ScopedEnv term_variable_{"TERM", "xterm-256color"};  // what the backend reads
  RealClock clock_;
  int master_ = -1, slave_ = -1;
  termios before_{};
  std::unique_ptr<TerminalBackend> backend_;
  GraphicsTerminal term_{kColumns, kRows, kCellWidth, kCellHeight};
  std::mutex mutex_;
  std::string output_;
  // Set under mutex_: bytes the far end sends before its next answer, and
  // whether it stops answering.
  std::string late_report_;
  bool silent_ = false;
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

TEST_F(TerminalBackendTest, TypedKeysBecomeBiosCodes) {
  ASSERT_TRUE(open_on(kKittyPixels));
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::uint16_t> codes;
  };
  const Case cases[] = {
      {"letters as typed", "qQyn", {0x1071, 0x1051, 0x1579, 0x316E}},
      {"promotion letters", "thbTHB", {0x1474, 0x2368, 0x3062, 0x1454, 0x2348, 0x3042}},
      {"a digit and signs", "7-/", {0x0837, 0x0C2D, 0x352F}},
      {"Enter, Tab, Backspace", "\r\t\x7f", {kBiosEnter, kBiosTab, kBiosBackspace}},
      {"Space", " ", {kBiosSpace}},
      {"arrows, both forms", "\x1b[A\x1bOB\x1b[D\x1b[C", {kBiosUp, kBiosDown, kBiosLeft, kBiosRight}},
      {"an arrow's repeat counts, its release does not", "\x1b[1;1:2C\x1b[1;1:3C", {kBiosRight}},
      {"shifted letter as a sequence", "\x1b[113;2u", {0x1051}},
      {"Ctrl with a letter is no key of the game", "\x1b[113;5u\x03", {}},
      {"text beyond ASCII is no key", "\xc3\xa9", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::uint16_t> codes;
    for (const InputEvent& ev : events_for(c.bytes)) {
      EXPECT_EQ(ev.kind, InputEvent::Kind::Key) << c.what;
      codes.push_back(ev.key);
    }
    EXPECT_EQ(codes, c.codes) << c.what;
  }
}

TEST_F(TerminalBackendTest, MouseReportsBecomeMouseUnitsInPixelsOrCells) {
  for (const TerminalAbilities& can : {kKittyPixels, kSixelCells}) {
    SCOPED_TRACE(can.kitty ? "pixels" : "cells");
    ASSERT_TRUE(open_on(can));
    EXPECT_EQ(backend_->pixel_mouse(), can.pixel_mouse);
    const TerminalPlacement p =
        backend_->geometry().cell_width > 0 ? terminal_placement(backend_->geometry()) : TerminalPlacement{};
    // Picture pixel (100, 50): where the terminal reports it.
    int x = p.column * kCellWidth + 100 * p.scale, y = p.row * kCellHeight + 50 * p.scale;
    if (!can.pixel_mouse) {
      x = x / kCellWidth + 1;
      y = y / kCellHeight + 1;
    }
    const std::string at = std::to_string(x) + ";" + std::to_string(y);
    const std::vector<InputEvent> got =
        events_for("\x1b[<0;" + at + "M\x1b[<0;" + at + "m\x1b[<2;" + at + "M\x1b[<35;" + at + "M\x1b[<64;" + at + "M");
    ASSERT_EQ(got.size(), 4u) << "wheel reports are dropped";
    const struct {
      InputEvent::Kind kind;
      int button;
      bool down;
    } want[] = {{InputEvent::Kind::MouseButton, 0, true},
                {InputEvent::Kind::MouseButton, 0, false},
                {InputEvent::Kind::MouseButton, 1, true},
                {InputEvent::Kind::MouseMove, 0, false}};
    // A cell report means the cell's centre: within a cell of the point.
    const int slack_x = can.pixel_mouse ? 0 : 2 * kCellWidth / p.scale,
              slack_y = can.pixel_mouse ? 0 : kCellHeight / p.scale;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].kind, want[i].kind) << i;
      if (want[i].kind == InputEvent::Kind::MouseButton) {
        EXPECT_EQ(got[i].button, want[i].button) << i;
        EXPECT_EQ(got[i].down, want[i].down) << i;
      }
      EXPECT_NEAR(got[i].x, 200, slack_x) << i;
      EXPECT_NEAR(got[i].y, 50, slack_y) << i;
    }
    backend_->close();
    stop_ = true;
    reader_.join();
    stop_ = false;
  }
}

TEST_F(TerminalBackendTest, IdleWritesNothingAndAResizeDrawsAnewAtTheNewScale) {
  ASSERT_TRUE(open_on(kSixelCells));
  const Framebuffer fb = golden_picture("start_white");
  backend_->present(fb);
  const std::size_t drawn = backend_->bytes_written();
  idle(300'000);
  backend_->present(fb);
  EXPECT_EQ(backend_->bytes_written(), drawn) << "nothing changed, nothing written";

  const std::size_t before_resize = output_settled().size();
  winsize ws{};
  ws.ws_col = 120;
  ws.ws_row = 40;
  ASSERT_EQ(ioctl(master_, TIOCSWINSZ, &ws), 0);
  raise(SIGWINCH);
  idle(300'000);
  EXPECT_EQ(backend_->geometry().columns, 120);
  // A fresh terminal of the new size, fed only what came after the change,
  // shows the whole picture at the new placement.
  GraphicsTerminal resized(120, 40, kCellWidth, kCellHeight);
  resized.feed(std::string_view(output_settled()).substr(before_resize));
  const TerminalPlacement p = terminal_placement({120, 40, kCellWidth, kCellHeight});
  EXPECT_EQ(p.scale, 3);
  Framebuffer got;
  std::string why;
  ASSERT_TRUE(resized.picture(p.column, p.row, p.scale, got, &why)) << why;
  EXPECT_EQ(count_differences(got, fb), 0);

  // Too small for the picture: a notice says how large it must be, and no
  // picture is sent until it fits again.
  const std::size_t before_shrink = output_settled().size();
  ws.ws_col = 60;
  ws.ws_row = 10;
  ASSERT_EQ(ioctl(master_, TIOCSWINSZ, &ws), 0);
  raise(SIGWINCH);
  idle(300'000);
  GraphicsTerminal small(60, 10, kCellWidth, kCellHeight);
  small.feed(std::string_view(output_settled()).substr(before_shrink));
  EXPECT_EQ(small.text(0).rfind("40x14 needed, 60x10 here: make this terminal larger", 0), 0u) << small.text(0);
  EXPECT_TRUE(small.sixel_images().empty());
}

TEST_F(TerminalBackendTest, ASixelPictureStaysWithinTheTerminalsLimit) {
  // xterm's default window of 240x75 cells of 6x13 pixels has room for
  // scale 4, but draws no sixel image beyond its limit.
  constexpr int kWide = 240, kTall = 75, kCellW = 6, kCellH = 13;
  const struct {
    const char* what;
    int limit;
    bool told;
    int scale;
  } cases[] = {
      {"the default limit, told", 1000, true, 3},
      {"a raised limit, told: the window bounds the scale", 2000, true, 4},
      {"a terminal that does not tell: 1000x1000 assumed", 1000, false, 3},
  };
  const Framebuffer fb = golden_picture("start_white");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    term_ = GraphicsTerminal(kWide, kTall, kCellW, kCellH);
    term_.set_sixel_limit(c.limit, c.limit);
    winsize ws{};
    ws.ws_col = kWide;
    ws.ws_row = kTall;
    ASSERT_EQ(ioctl(master_, TIOCSWINSZ, &ws), 0);
    TerminalAbilities can = kSixelCells;
    can.tells_sixel_limit = c.told;
    ASSERT_TRUE(open_on(can));
    backend_->present(fb);
    output_settled();
    const TerminalPlacement p = terminal_placement(backend_->geometry());
    EXPECT_EQ(p.scale, c.scale);
    {
      std::lock_guard<std::mutex> g(mutex_);
      EXPECT_TRUE(term_.errors().empty()) << term_.errors().front();
      Framebuffer got;
      std::string why;
      ASSERT_TRUE(term_.picture(p, got, &why)) << why;
      EXPECT_EQ(count_differences(got, fb), 0);
    }
    backend_->close();
    stop_ = true;
    reader_.join();
    stop_ = false;
  }
}

TEST_F(TerminalBackendTest, LeavingReadsWhatTheTerminalStillSendsUntilItsLastAnswer) {
  // The right button ends the game on its press; its release is still on
  // its way when the terminal is given back. It must not reach the shell.
  const struct {
    const char* what;
    bool silent;
  } cases[] = {{"a late release, then the answer", false}, {"a terminal that stops answering", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(open_on(kSixelCells));
    {
      std::lock_guard<std::mutex> g(mutex_);
      late_report_ = "\x1b[<2;284;304m";
      silent_ = c.silent;
    }
    const std::int64_t start = clock_.now_us();
    backend_->close();
    EXPECT_LT(clock_.now_us() - start, std::int64_t{kLeaveAnswerWaitMs} * 1000 + kEventWaitUs) << "bounded";
    output_settled();
    if (!c.silent) {
      // What a shell would read: a line not yet ended counts too.
      termios raw{};
      ASSERT_EQ(tcgetattr(slave_, &raw), 0);
      raw.c_lflag &= ~static_cast<tcflag_t>(ICANON);
      raw.c_cc[VMIN] = 0;
      raw.c_cc[VTIME] = 0;
      ASSERT_EQ(tcsetattr(slave_, TCSANOW, &raw), 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      char left[64];
      const ssize_t n = ::read(slave_, left, sizeof left);
      EXPECT_LE(n, 0) << "the shell finds input waiting: " << std::string(left, n > 0 ? std::size_t(n) : 0);
      ASSERT_EQ(tcsetattr(slave_, TCSANOW, &before_), 0);
    }
    stop_ = true;
    reader_.join();
    stop_ = false;
    silent_ = false;
    late_report_.clear();
  }
}

TEST_F(TerminalBackendTest, ATerminalWithoutGraphicsIsGivenBackAsItWas) {
  EXPECT_FALSE(open_on(kTextOnly));
  EXPECT_NE(backend_->open_error().find("kitty graphics"), std::string::npos) << backend_->open_error();
  termios after{};
  ASSERT_EQ(tcgetattr(slave_, &after), 0);
  EXPECT_EQ(after.c_lflag, before_.c_lflag);
  EXPECT_EQ(after.c_iflag, before_.c_iflag);
  output_settled();
  std::lock_guard<std::mutex> g(mutex_);
  EXPECT_FALSE(term_.modes().at(1049)) << "normal screen";
  EXPECT_EQ(term_.keyboard_flag_depth(), 0);
}

TEST_F(TerminalBackendTest, AHungUpTerminalLeavesAsAClosedWindowDoes) {
  ASSERT_TRUE(open_on(kSixelCells));
  stop_ = true;
  reader_.join();
  ::close(master_);
  master_ = -1;
  InputEvent ev;
  ASSERT_TRUE(backend_->next_event(ev, clock_.now_us() + kEventWaitUs));
  EXPECT_EQ(ev.kind, InputEvent::Kind::Quit);
}

TEST_F(TerminalBackendTest, TheTitleIsSetSafelyAndTheOldOneComesBack) {
  ASSERT_TRUE(open_on(kKittyPixels));
  backend_->set_title(
      "game\x1b]0;evil\x07 - \xc2\x9b"
      "2J - Ann\xc3\xa9");
  backend_->close();
  const std::string out = output_settled();
  const std::size_t saved = out.find("\x1b[22;0t"), set = out.find("\x1b]2;game?]0;evil? - ?2J - Ann\xc3\xa9\x1b\\"),
                    restored = out.find("\x1b[23;0t");
  EXPECT_NE(saved, std::string::npos);
  EXPECT_NE(set, std::string::npos) << "control bytes, and C1 controls in UTF-8, shown as '?'";
  EXPECT_NE(restored, std::string::npos);
  EXPECT_TRUE(saved < set && set < restored);
}

TEST(TerminalBackend, TerminalTitlesHoldNoControls) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"game.kvx - White (Anna) - your move", "game.kvx - White (Anna) - your move"},
      {"a\x1b[2Jb\x07", "a?[2Jb?"},
      {"C1 \xc2\x9b and \xc2\x85, not \xc2\xa0", "C1 ? and ?, not \xc2\xa0"},
      {"broken \xc2 and \xff", "broken ? and ?"},
  };
  for (const auto& c : cases) EXPECT_EQ(terminal_title_text(c.in), c.out) << c.in;
}

TEST(TerminalBackend, NeedsATerminalOnBothSides) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  RealClock clock;
  TerminalBackend backend(clock, p[0], p[1]);
  EXPECT_FALSE(backend.open("korvalux"));
  EXPECT_NE(backend.open_error().find("not both a terminal"), std::string::npos);
  ::close(p[0]);
  ::close(p[1]);
}

}  // namespace
}  // namespace platform

// The terminal console on a pseudo-terminal: what it sends (only changed
// cells, every code as its glyph, no raw control byte), how it takes and
// gives back the terminal, and how key bytes reach the key state.
#include "platform/terminal/terminal_console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "platform/file/testing/scoped_env.h"
#include "platform/terminal/cp437.h"
#include "platform/terminal/terminal_hold.h"

namespace platform {
namespace {

using testing::ScopedEnv;

// The far side of a pseudo-terminal: collects everything the program sends
// and, when asked to, answers the keyboard protocol and device queries as a
// terminal would.
class FakeTerminal {
public:
  enum class Answers { None, DeviceOnly, KeyboardProtocol };

  explicit FakeTerminal(Answers answers, int columns = 80, int rows = 25) : answers_(answers) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    slave_ = ::open(ptsname(master_), O_RDWR | O_NOCTTY);
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(columns);
    ws.ws_row = static_cast<unsigned short>(rows);
    ioctl(slave_, TIOCSWINSZ, &ws);
    reader_ = std::thread([this] { read_loop(); });
  }
  ~FakeTerminal() {
    stop_ = true;
    reader_.join();
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
  }
  FakeTerminal(const FakeTerminal&) = delete;
  FakeTerminal& operator=(const FakeTerminal&) = delete;

  int slave() const { return slave_; }
  void resize(int columns, int rows) {
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(columns);
    ws.ws_row = static_cast<unsigned short>(rows);
    ioctl(slave_, TIOCSWINSZ, &ws);
  }
  bool ok() const { return master_ >= 0 && slave_ >= 0; }

  void type(const std::string& bytes) {
    if (::write(master_, bytes.data(), bytes.size()) < 0) {
    }
  }
  std::string output() {
    std::lock_guard<std::mutex> lock(mutex_);
    return output_;
  }
  // Waits (bounded) until the output holds `what` after position `from`.
  bool wait_for(const std::string& what, std::size_t from = 0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
      const std::string out = output();
      if (out.size() >= from && out.find(what, from) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // Waits (bounded) until the reader has drained what the console wrote.
  void settle(std::size_t console_bytes) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (output().size() < console_bytes && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

private:
  void read_loop() {
    char buf[4096];
    while (!stop_) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) continue;
      std::string answer;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        output_.append(buf, static_cast<std::size_t>(n));
        if (!answered_ && output_.find("\x1b[c") != std::string::npos) {
          answered_ = true;
          if (answers_ == Answers::KeyboardProtocol) answer += "\x1b[?11u";
          if (answers_ != Answers::None) answer += "\x1b[?62;22c";
        }
      }
      if (!answer.empty()) type(answer);
    }
  }

  Answers answers_;
  int master_ = -1, slave_ = -1;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string output_;
  bool answered_ = false;
};

// Replays what the console sent onto an 80x25 grid of code points, reading
// the cursor positions and clears it uses; records any byte that is neither
// part of such a sequence nor valid UTF-8 of a printable character.
struct Replay {
  char32_t grid[kScreenRows][kScreenColumns];
  int row = 0, column = 0;
  std::string faults;

  Replay() { clear(); }
  void clear() {
    for (auto& r : grid) {
      for (auto& c : r) c = U' ';
    }
  }
  void feed(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
      const auto b = static_cast<std::uint8_t>(s[i]);
      if (b == 0x1B) {
        if (i + 1 >= s.size() || s[i + 1] != '[') {
          faults += "bare ESC; ";
          ++i;
          continue;
        }
        std::size_t j = i + 2;
        while (j < s.size() && !(s[j] >= 0x40 && s[j] <= 0x7E)) ++j;
        if (j >= s.size()) {
          faults += "cut sequence; ";
          return;
        }
        const std::string params = s.substr(i + 2, j - i - 2);
        if (s[j] == 'H') {
          int r = 1, c = 1;
          if (!params.empty()) std::sscanf(params.c_str(), "%d;%d", &r, &c);
          row = r - 1;
          column = c - 1;
        } else if (s[j] == 'J' && params == "2") {
          clear();
        }
        i = j + 1;
        continue;
      }
      char32_t cp = 0;
      int extra = 0;
      if (b < 0x80) {
        cp = b;
      } else if ((b & 0xE0) == 0xC0) {
        cp = b & 0x1F;
        extra = 1;
      } else if ((b & 0xF0) == 0xE0) {
        cp = b & 0x0F;
        extra = 2;
      } else {
        faults += "bad UTF-8 lead; ";
        ++i;
        continue;
      }
      for (int k = 1; k <= extra; ++k) {
        if (i + static_cast<std::size_t>(k) >= s.size() || (static_cast<std::uint8_t>(s[i + k]) & 0xC0) != 0x80) {
          faults += "bad UTF-8 tail; ";
          break;
        }
        cp = (cp << 6) | (static_cast<std::uint8_t>(s[i + k]) & 0x3F);
      }
      i += static_cast<std::size_t>(extra) + 1;
      if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) faults += "control character; ";
      if (row >= 0 && row < kScreenRows && column >= 0 && column < kScreenColumns) grid[row][column] = cp;
      if (column < kScreenColumns - 1) ++column;
    }
  }
};

using Frame = std::uint8_t[kScreenRows][kScreenColumns];

void expect_grid(const Replay& r, const Frame& f) {
  int wrong = 0;
  for (int y = 0; y < kScreenRows; ++y) {
    for (int x = 0; x < kScreenColumns; ++x) {
      if (r.grid[y][x] != cp437_to_unicode(f[y][x]) && ++wrong < 5) {
        ADD_FAILURE() << "cell " << y << "," << x << " shows U+" << std::hex << static_cast<unsigned>(r.grid[y][x])
                      << " for code " << static_cast<unsigned>(f[y][x]);
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST(TermGlyphs, EveryCodeHasAPrintableGlyph) {
  const struct {
    std::uint8_t code;
    char32_t glyph;
  } known[] = {{0x00, U' '},      {0x01, U'\u263A'}, {0x02, U'\u263B'}, {0x10, U'\u25BA'}, {0x11, U'\u25C4'},
               {0x1A, U'\u2192'}, {0x1B, U'\u2190'}, {0x20, U' '},      {'A', U'A'},       {0x7F, U'\u2302'},
               {0x9B, U'\u00A2'}, {0xB0, U'\u2591'}, {0xDB, U'\u2588'}, {0xE1, U'\u00DF'}, {0xFF, U'\u00A0'}};
  for (const auto& k : known) EXPECT_EQ(cp437_to_unicode(k.code), k.glyph) << static_cast<int>(k.code);
  std::set<char32_t> seen;
  for (int c = 0; c < 256; ++c) {
    const char32_t u = cp437_to_unicode(static_cast<std::uint8_t>(c));
    EXPECT_FALSE(u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0)) << "code " << c;
    if (c != 0) {
      EXPECT_TRUE(seen.insert(u).second) << "code " << c << " shares its glyph";
    }
    char buf[4];
    const std::size_t n = cp437_to_utf8(static_cast<std::uint8_t>(c), buf);
    EXPECT_EQ(cp437_string_to_utf8(&c, 1), std::string(buf, n));
  }
  EXPECT_EQ(cp437_string_to_utf8("\x01\xB0", 2), "\u263A\u2591");
}

// A console on a fresh 80x25 terminal that answers no query.
class TermScreen : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(t.ok()); }

  // Feeds what the console wrote from byte `from` on to `r`, and expects a
  // clean replay that shows `f`.
  void expect_shown(Replay& r, std::size_t from, const Frame& f) {
    t.settle(con.bytes_written());
    r.feed(t.output().substr(from));
    EXPECT_EQ(r.faults, "");
    expect_grid(r, f);
  }

  FakeTerminal t{FakeTerminal::Answers::None};
  platform::RealClock clock;
  TerminalConsole con{clock, t.slave(), t.slave()};
};

TEST_F(TermScreen, VideoModeNeedsATerminalOfEightyByTwentyFiveThatReadsKeys) {
  const ScopedEnv term("TERM", "xterm-256color");
  EXPECT_TRUE(con.check_video_mode()) << "80x25";
  const struct {
    int columns, rows;
    const char* term;
    bool ok;
  } cases[] = {{132, 50, "xterm", true}, {79, 25, "xterm", false}, {80, 24, "xterm", false},
               {40, 25, "xterm", false}, {80, 25, "dumb", false},  {80, 25, nullptr, true}};
  for (const auto& k : cases) {
    const ScopedEnv sized_term("TERM", k.term);
    FakeTerminal sized(FakeTerminal::Answers::None, k.columns, k.rows);
    ASSERT_TRUE(sized.ok());
    TerminalConsole on_sized(clock, sized.slave(), sized.slave());
    EXPECT_EQ(on_sized.check_video_mode(), k.ok) << k.columns << "x" << k.rows << " " << (k.term ? k.term : "-");
    EXPECT_EQ(on_sized.screen_size().columns, k.columns);
    EXPECT_EQ(on_sized.screen_size().rows, k.rows);
  }
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  TerminalConsole on_pipe(clock, pipe_fds[0], pipe_fds[1]);
  EXPECT_FALSE(on_pipe.check_video_mode()) << "not a terminal";
  EXPECT_EQ(on_pipe.screen_size().columns, 0);
  const int null_in = ::open("/dev/null", O_RDONLY);
  TerminalConsole keys_from_null(clock, null_in, t.slave());
  EXPECT_FALSE(keys_from_null.check_video_mode()) << "keys not from a terminal";
  ::close(null_in);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

TEST_F(TermScreen, SendsOnlyChangedCellsAsGlyphs) {
  Frame f;
  for (int y = 0; y < kScreenRows; ++y) {
    for (int x = 0; x < kScreenColumns; ++x) f[y][x] = static_cast<std::uint8_t>(y * kScreenColumns + x);
  }

  con.show(f);
  Replay r;
  expect_shown(r, 0, f);

  // The same frame again sends nothing.
  const std::size_t before = con.bytes_written();
  con.show(f);
  EXPECT_EQ(con.bytes_written(), before);

  // Three changed cells: three short updates.
  f[0][0] = 0xDB;
  f[12][40] = 0x02;
  f[24][79] = 'x';
  con.show(f);
  EXPECT_LT(con.bytes_written() - before, 40u);
  expect_shown(r, before, f);
}

// A window that changed size gets the whole frame again on a cleared screen
// when the frame fits, and only a one-line notice while it does not.
TEST_F(TermScreen, ResizedWindowGetsTheWholeFrameOrTheNotice) {
  Frame f;
  std::memset(f, 'q', sizeof f);
  con.show(f);
  const struct { int columns, rows; } sizes[] = {{100, 30}, {60, 20}, {80, 24}, {79, 25}, {20, 3}};
  for (const auto& k : sizes) {
    SCOPED_TRACE(std::to_string(k.columns) + "x" + std::to_string(k.rows));
    t.resize(k.columns, k.rows);
    const std::size_t mark = con.bytes_written();
    con.show(f);
    if (k.columns >= kScreenColumns && k.rows >= kScreenRows) {
      Replay r;
      r.grid[3][3] = U'x';  // whatever the terminal kept
      expect_shown(r, mark, f);
      continue;
    }
    con.flash();
    f[3][3] = f[3][3] == 'q' ? 'r' : 'q';  // a changed frame changes nothing while it does not fit
    con.show(f);
    t.settle(con.bytes_written());
    const std::string sent = t.output().substr(mark);
    const std::string notice = "80x25 needed, " + std::to_string(k.columns) + "x" + std::to_string(k.rows) +
                               " here: make this terminal larger";
    EXPECT_NE(sent.find(notice.substr(0, static_cast<std::size_t>(k.columns))), std::string::npos) << sent;
    EXPECT_EQ(sent.find(notice), sent.rfind(notice)) << "the notice is written once";
    EXPECT_EQ(sent.find('q'), std::string::npos) << "no cell of the frame";
    EXPECT_EQ(sent.find("\u2588"), std::string::npos) << "no flash";
    for (const char ch : sent) {
      EXPECT_FALSE(ch == '\r' || ch == '\n') << "the notice stays on one line";
    }
    // Back to 80x25: the whole frame again.
    t.resize(80, 25);
    const std::size_t back = con.bytes_written();
    con.show(f);
    Replay r;
    r.grid[0][5] = U'P';  // what the notice left
    expect_shown(r, back, f);
  }
}

TEST_F(TermScreen, SingleByteGlyphsSendNothingAboveSevenBits) {
  // A table that maps codes above 7Fh to letters and tries to pass control
  // bytes and high bytes through: those show as '?'.
  SingleByteGlyphs table{};
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<char>(i < 0x80 ? i : 'a' + i % 26);
  table[0xB0] = '#';
  con.use_single_bytes(table);
  Frame f;
  for (int y = 0; y < kScreenRows; ++y) {
    for (int x = 0; x < kScreenColumns; ++x) f[y][x] = static_cast<std::uint8_t>(y * kScreenColumns + x);
  }
  con.show(f);
  con.flash();
  t.settle(con.bytes_written());
  Replay r;
  r.feed(t.output());
  EXPECT_EQ(r.faults, "");
  for (const char ch : t.output()) EXPECT_LT(static_cast<unsigned char>(ch), 0x80);
  // The flash fills with the table's byte for the full block, then blanks;
  // the frame shown again after it is all stand-ins.
  con.show(f);
  t.settle(con.bytes_written());
  Replay again;
  again.feed(t.output());
  for (int y = 0; y < kScreenRows; ++y) {
    for (int x = 0; x < kScreenColumns; ++x) {
      const auto code = static_cast<std::uint8_t>(y * kScreenColumns + x);
      const auto wanted = static_cast<unsigned char>(table[code]);
      EXPECT_EQ(again.grid[y][x], wanted >= 0x20 && wanted < 0x7F ? char32_t{wanted} : U'?') << int{code};
    }
  }
}

TEST_F(TermScreen, HostileBytesNeverReachTheTerminalRaw) {
  Frame f;
  std::memset(f, ' ', sizeof f);
  const char name[] = "\x1b[2J\x1b]0;x\x07\x9b\x90\x00\x7f\x0d\x0a\x08";
  std::memcpy(&f[0][3], name, sizeof name);
  con.show(f);
  Replay r;
  expect_shown(r, 0, f);
  for (const char ch : t.output()) {
    const auto b = static_cast<std::uint8_t>(ch);
    EXPECT_TRUE(b == 0x1B || b >= 0x20) << "raw control byte " << static_cast<int>(b);
  }
}

TEST_F(TermScreen, FlashShowsEachFillAndClearsAfter) {
  Frame f;
  std::memset(f, 'a', sizeof f);
  con.show(f);
  const std::size_t before = con.bytes_written();
  con.flash();
  t.settle(con.bytes_written());
  const std::string out = t.output().substr(before);
  std::size_t blocks = 0;
  for (std::size_t at = out.find("\u2588"); at != std::string::npos; at = out.find("\u2588", at + 1)) ++blocks;
  EXPECT_EQ(blocks, 3u * kScreenRows * kScreenColumns);
  Replay r;
  r.feed(t.output());
  Frame blank;
  std::memset(blank, ' ', sizeof blank);
  expect_grid(r, blank);
  // The next frame is drawn whole again.
  const std::size_t mark = con.bytes_written();
  con.show(f);
  expect_shown(r, mark, f);
}

// ---- taking and giving back the terminal, keys

class TermKeys : public ::testing::Test {
protected:
  platform::RealClock clock;
  std::uint8_t keys[kKeyStateSize] = {};

  // Waits in the console (bounded) until `done` holds.
  template <typename F>
  bool wait_until(TerminalConsole& con, F done) {
    const std::int64_t end = clock.now_us() + 10'000'000;
    // As the game does: read the keys, let their presses count as used, wait.
    while (!done() && clock.now_us() < end) {
      con.keys_used();
      con.wait_keys(clock.now_us() + 20'000);
    }
    return done();
  }
};

TEST_F(TermKeys, TakesAndGivesBackTheTerminalExactly) {
  FakeTerminal t(FakeTerminal::Answers::KeyboardProtocol);
  ASSERT_TRUE(t.ok());
  termios before{};
  ASSERT_EQ(tcgetattr(t.slave(), &before), 0);
  {
    TerminalConsole con(clock, t.slave(), t.slave());
    keys[kScanUp] = 1;
    con.install_keyboard(keys);
    EXPECT_EQ(keys[kScanUp], 0) << "key state cleared";
    termios raw{};
    ASSERT_EQ(tcgetattr(t.slave(), &raw), 0);
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG), 0u);
    ASSERT_TRUE(t.wait_for("\x1b[c"));
    const std::string enter = t.output();
    EXPECT_NE(enter.find("\x1b[?1049h"), std::string::npos) << "alternate screen";
    EXPECT_NE(enter.find("\x1b[?25l"), std::string::npos) << "cursor hidden";
    EXPECT_LT(enter.find("\x1b[?1049h"), enter.find("\x1b[>11u")) << "flags pushed on the alternate screen";
    EXPECT_LT(enter.find("\x1b[?u"), enter.find("\x1b[c"));
    EXPECT_TRUE(wait_until(con, [&] { return con.exact_keys(); })) << "the terminal answered the protocol query";

    const std::size_t mark = t.output().size();
    con.remove_keyboard();
    ASSERT_TRUE(t.wait_for("\x1b[?1049l", mark));
    const std::string leave = t.output().substr(mark);
    EXPECT_NE(leave.find("\x1b[<u"), std::string::npos) << "flags popped";
    EXPECT_NE(leave.find("\x1b[?25h"), std::string::npos) << "cursor shown";
    termios after{};
    ASSERT_EQ(tcgetattr(t.slave(), &after), 0);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof before.c_cc), 0);

    // Giving it back again, or from the exit path, sends nothing more.
    const std::size_t sent = con.bytes_written();
    con.remove_keyboard();
    TerminalConsole::restore_terminal_now();
    EXPECT_EQ(con.bytes_written(), sent);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(t.output().find("\x1b[?1049l"), t.output().rfind("\x1b[?1049l")) << "left the alternate screen once";
}

TEST_F(TermKeys, RestoreFromTheExitPathWithoutRemove) {
  FakeTerminal t(FakeTerminal::Answers::DeviceOnly);
  ASSERT_TRUE(t.ok());
  termios before{};
  ASSERT_EQ(tcgetattr(t.slave(), &before), 0);
  TerminalConsole con(clock, t.slave(), t.slave());
  con.install_keyboard(keys);
  const std::size_t mark = t.output().size();
  TerminalConsole::restore_terminal_now();  // what atexit or std::terminate runs
  EXPECT_TRUE(t.wait_for("\x1b[?1049l", mark));
  termios after{};
  ASSERT_EQ(tcgetattr(t.slave(), &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  con.remove_keyboard();
}

TEST_F(TermKeys, ProcessEndWithoutRemoveGivesTheTerminalBack) {
  // A copy that ends through exit() or std::terminate() without its end
  // routine still leaves the terminal as it found it.
#if defined(__SANITIZE_ADDRESS__)
  // The fake terminal answers from its own thread; AddressSanitizer's
  // allocator is not fork-safe, so a child forked while that thread holds an
  // allocator lock can deadlock in its first allocation. The Release build
  // runs this test.
  GTEST_SKIP() << "fork() of a threaded process can deadlock under AddressSanitizer";
#endif
  for (const bool by_terminate : {false, true}) {
    SCOPED_TRACE(by_terminate ? "std::terminate" : "exit");
    FakeTerminal t(FakeTerminal::Answers::DeviceOnly);
    ASSERT_TRUE(t.ok());
    termios before{};
    ASSERT_EQ(tcgetattr(t.slave(), &before), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      rlimit no_core{0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      platform::RealClock child_clock;
      static TerminalConsole* con = nullptr;  // never destroyed: no remove_keyboard
      con = new TerminalConsole(child_clock, t.slave(), t.slave());
      std::uint8_t child_keys[128];
      con->install_keyboard(child_keys);
      if (by_terminate) std::terminate();
      std::exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(t.wait_for("\x1b[?1049l"));
    termios after{};
    ASSERT_EQ(tcgetattr(t.slave(), &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
  }
}

TEST_F(TermKeys, ExactModeFollowsPressesAndReleases) {
  FakeTerminal t(FakeTerminal::Answers::KeyboardProtocol);
  ASSERT_TRUE(t.ok());
  TerminalConsole con(clock, t.slave(), t.slave());
  con.install_keyboard(keys);
  ASSERT_TRUE(wait_until(con, [&] { return con.exact_keys(); }));
  t.type("\x1b[C\x1b[32u");
  ASSERT_TRUE(wait_until(con, [&] { return keys[kScanRight] == 1 && keys[kScanSpace] == 1; }));
  t.type("\x1b[1;1:2C");
  t.type("\x1b[32;1:3u");
  ASSERT_TRUE(wait_until(con, [&] { return keys[kScanSpace] == 0; }));
  EXPECT_EQ(keys[kScanRight], 1) << "held until its release";
  t.type("\x1b[1;1:3C");
  ASSERT_TRUE(wait_until(con, [&] { return keys[kScanRight] == 0; }));
  t.type("\x1b[27u");
  EXPECT_TRUE(wait_until(con, [&] { return keys[kScanEsc] == 1; }));
  con.remove_keyboard();
}

TEST_F(TermKeys, FallbackModeHoldsKeysAndSwitchesOnARelease) {
  FakeTerminal t(FakeTerminal::Answers::DeviceOnly);
  ASSERT_TRUE(t.ok());
  TerminalConsole con(clock, t.slave(), t.slave());
  con.install_keyboard(keys);
  EXPECT_FALSE(con.exact_keys());
  t.type("\x03");  // Ctrl-C: only a byte, ignored
  t.type("\x1b[A");
  ASSERT_TRUE(wait_until(con, [&] { return keys[kScanUp] == 1; }));
  // Without repeats the key drops by itself.
  EXPECT_TRUE(wait_until(con, [&] { return keys[kScanUp] == 0; }));
  // A release report switches to exact mode.
  t.type("\x1b[B\x1b[1;1:3B");
  ASSERT_TRUE(wait_until(con, [&] { return con.exact_keys(); }));
  con.keys_used();
  EXPECT_EQ(keys[kScanDown], 0) << "released, and its press used";
  // A lone ESC byte is the Esc key after a short wait.
  t.type("\x1b");
  EXPECT_TRUE(wait_until(con, [&] { return keys[kScanEsc] == 1; }));
  for (int i = 0; i < 128; ++i) {
    if (i != kScanEsc) {
      EXPECT_EQ(keys[i], 0) << i;
    }
  }
  con.remove_keyboard();
}

TEST_F(TermKeys, WaitSleepsUntilTheDeadlineWhenInputIsClosed) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  ::close(pipe_fds[1]);  // end of input at once
  const int null_out = ::open("/dev/null", O_WRONLY);
  TerminalConsole con(clock, pipe_fds[0], null_out);
  con.install_keyboard(keys);
  const std::int64_t deadline = clock.now_us() + 30'000;
  con.wait_keys(deadline);
  EXPECT_GE(clock.now_us(), deadline);
  con.remove_keyboard();
  ::close(pipe_fds[0]);
  ::close(null_out);
}

TEST(SizeNotice, TheSizesComeFirstSoANarrowTerminalShowsThem) {
  const struct {
    int need_columns, need_rows, columns, rows;
    const char* shown;
  } cases[] = {
      {54, 17, 80, 24, "54x17 needed, 80x24 here: make this terminal larger"},
      {54, 17, 49, 20, "54x17 needed, 49x20 here: make this terminal larg"},
      {80, 25, 19, 5, "80x25 needed, 19x5 "},
      {80, 25, 0, 0, ""},
      {80, 25, -3, 2, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(size_notice(c.need_columns, c.need_rows, c.columns, c.rows), c.shown);
}

}  // namespace
}  // namespace platform

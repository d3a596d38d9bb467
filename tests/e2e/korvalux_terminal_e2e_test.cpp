// End to end in real terminal emulators in a private X server: korvalux with
// KORVALUX_SCREEN=terminal inside `xterm -ti vt340` (sixel) and kitty, each
// behind a link that holds every byte back 0.1 s each way (delay_relay, as
// over ssh to a far machine). Checked from the terminal's window: the board
// drawn whole at the scale the terminal's sixel limit and its window allow;
// a move by two clicks; the right button ends the game with exit code 0, the
// player marked absent and nothing left in the shell's input.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "chess/record/game_record.h"
#include "platform/file/testing/temp_dir.h"
#include "platform/pc/palette.h"
#include "tests/e2e/board_view.h"
#include "tests/e2e/x_session.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kPictureWidth = 320, kPictureHeight = 200;
// A board square's width in picture pixels, and where b8's top edge starts.
constexpr int kSquareWidth = 30;
constexpr int kB8Left = 40, kBoardTop = 14;
// The link's delay each way.
constexpr char kLinkDelayMs[] = "100";
// xterm's default window for the test: 240x75 cells of its built-in 6x13
// font, 1440x975 pixels, room for scale 4.
constexpr char kXtermCells[] = "240x75";
constexpr char kRaisedLimit[] = "XTerm*maxGraphicSize: 2000x2000";
// kitty's window, in pixels.
constexpr int kKittyWidth = 1400, kKittyHeight = 900;
// Sixel colours travel as percentages.
constexpr int kColourSlack = 3;
constexpr int kRunsInARow = 10;
// Where the right button is clicked (picture pixels; one further right each run).
constexpr int kRightClickX = 140, kRightClickY = 100;

std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

chess::GameRecord file_record(const fs::path& p) {
  chess::GameRecord r{};
  const std::string bytes = file_text(p);
  std::memcpy(r.bytes(), bytes.data(), std::min<std::size_t>(bytes.size(), chess::kRecordSize));
  return r;
}

// Bytes as text, control bytes as \xNN.
std::string printable(const std::string& bytes) {
  std::string out;
  for (const unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

template <class Pred>
bool wait_until(std::chrono::milliseconds timeout, Pred pred) {
  const auto end = Clock::now() + timeout;
  for (;;) {
    if (pred()) return true;
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(100ms);
  }
}

bool near(std::uint32_t a, std::uint32_t b) {
  for (int shift = 0; shift <= 16; shift += 8) {
    const int x = static_cast<int>((a >> shift) & 0xFF), y = static_cast<int>((b >> shift) & 0xFF);
    if (std::abs(x - y) > kColourSlack) return false;
  }
  return true;
}

int palette_index(std::uint32_t rgb) {
  for (int c = 0; c < 4; ++c)
    if (near(rgb, platform::kPaletteRgb[c])) return c;
  return -1;
}

bool fail(std::string& why, const std::string& text) {
  why = text;
  return false;
}

// Where the picture is in a window's screenshot.
struct Board {
  int x0 = 0, y0 = 0, scale = 0;
  // Window coordinates of the centre of picture pixel (px, py).
  int wx(int px) const { return x0 + px * scale + scale / 2; }
  int wy(int py) const { return y0 + py * scale + scale / 2; }
};

// Finds the whole picture: b8's top edge is the first magenta in reading
// order (no text above the board is magenta), 30 picture pixels long. Then
// every picture pixel must be a square of one of the four colours, and the
// pieces must stand where the game starts them. False, with why, otherwise.
bool find_board(const e2e::Picture& pic, Board& b, std::string& why) {
  int mx = -1, my = -1;
  for (int y = 0; y < pic.height && mx < 0; ++y)
    for (int x = 0; x < pic.width; ++x)
      if (near(pic.at(x, y), platform::kPaletteRgb[2])) {
        mx = x, my = y;
        break;
      }
  if (mx < 0) return fail(why, "no board in the window");
  int run = 0;
  while (near(pic.at(mx + run, my), platform::kPaletteRgb[2])) ++run;
  if (run % kSquareWidth != 0) return fail(why, "a square's edge of " + std::to_string(run) + " pixels");
  b.scale = run / kSquareWidth;
  b.x0 = mx - kB8Left * b.scale;
  b.y0 = my - kBoardTop * b.scale;
  if (b.x0 < 0 || b.y0 < 0 || b.x0 + kPictureWidth * b.scale > pic.width ||
      b.y0 + kPictureHeight * b.scale > pic.height)
    return fail(why, "the picture at scale " + std::to_string(b.scale) + " does not fit the window");
  for (int py = 0; py < kPictureHeight; ++py) {
    for (int px = 0; px < kPictureWidth; ++px) {
      const std::uint32_t first = pic.at(b.x0 + px * b.scale, b.y0 + py * b.scale);
      if (palette_index(first) < 0) {
        return fail(why, "picture pixel " + std::to_string(px) + "," + std::to_string(py) + " is none of the colours");
      }
      for (int dy = 0; dy < b.scale; ++dy)
        for (int dx = 0; dx < b.scale; ++dx)
          if (pic.at(b.x0 + px * b.scale + dx, b.y0 + py * b.scale + dy) != first)
            return fail(why, "picture pixel " + std::to_string(px) + "," + std::to_string(py) + " is not one colour");
    }
  }
  for (int row = 0; row < 8; ++row) {
    for (int col = 0; col < 8; ++col) {
      int x0 = 0, y0 = 0;
      e2e::square_pixel_origin(false, row, col, x0, y0);
      bool piece = false;
      for (int y = y0 + 3; y < y0 + 19 && !piece; ++y)
        for (int x = x0 + 3; x < x0 + 27 && !piece; ++x)
          piece = !near(pic.at(b.wx(x), b.wy(y)), e2e::square_colour(row, col));
      if (piece != (row <= 1 || row >= 6)) return fail(why, "the start position is not shown");
    }
  }
  return true;
}

class KorvaluxTerminalE2E : public ::testing::Test {
protected:
  void SetUp() override {
    std::string why;
    if (!x_.start(why)) GTEST_SKIP() << "no X server for the end-to-end test: " << why;
    ASSERT_FALSE(tmp_.path().empty());
    game_ = fs::path(tmp_.path()) / "game.kvx";
  }
  void TearDown() override {
    for (pid_t p : pids_) e2e::kill_and_reap(p);
  }

  void need(const char* program) {
    if (!e2e::have_program(program)) GTEST_SKIP() << program << " is not installed (tools/install-deps.sh installs it)";
  }

  // One run of korvalux (Anna, White) in a terminal, behind the slow link.
  struct Run {
    pid_t terminal = -1;
    unsigned long window = 0;
    fs::path results;
  };
  Run start(const std::vector<std::string>& terminal_argv, const char* name) {
    Run r;
    r.results = fs::path(tmp_.path()) / (std::string(name) + "-" + std::to_string(++runs_));
    fs::create_directories(r.results);
    std::vector<std::string> argv = terminal_argv;
    argv.insert(argv.end(), {DELAY_RELAY_BIN, kLinkDelayMs, r.results.string(), "/usr/bin/env",
                             "KORVALUX_SCREEN=terminal", KORVALUX_BIN, game_.string(), "Anna", "W"});
    r.terminal = e2e::spawn(argv, x_.display(), (r.results / "terminal.log").string());
    pids_.push_back(r.terminal);
    r.window = x_.find_window(r.terminal, 30s);
    return r;
  }

  // Waits (bounded) for the whole board in the run's window.
  bool board_shown(const Run& r, Board& b, std::string& why) {
    return wait_until(30s, [&] {
      e2e::Picture pic;
      if (!x_.screenshot(r.window, pic)) return fail(why, "no screenshot");
      return find_board(pic, b, why);
    });
  }
  std::string keep_picture(const Run& r, const char* name) {
    const fs::path p = r.results / (std::string(name) + ".png");
    x_.save_screenshot(r.window, p.string());
    return p.string();
  }

  void click(const Run& r, const Board& b, int px, int py, int button) {
    const e2e::Geometry g = x_.geometry(r.window);
    x_.click(g.x + b.wx(px), g.y + b.wy(py), button);
  }
  void click_square(const Run& r, const Board& b, int row, int col) {
    int x0 = 0, y0 = 0;
    e2e::square_pixel_origin(false, row, col, x0, y0);
    click(r, b, x0 + 15, y0 + 11, 1);
  }

  // The right button on the board ends the game: exit code 0, Anna absent,
  // nothing in the shell's input, and the terminal closes with the link.
  void right_button_leaves(const Run& r, const Board& b) {
    // Each run clicks somewhere else: a pointer already in place would keep
    // xdotool's synchronous move waiting.
    click(r, b, kRightClickX + runs_, kRightClickY, 3);
    const fs::path exit_file = r.results / "exit";
    ASSERT_TRUE(wait_until(30s, [&] { return fs::exists(exit_file) && !file_text(exit_file).empty(); }))
        << "korvalux did not end: " << keep_picture(r, "no-end")
        << "; the terminal sent it: " << printable(file_text(r.results / "to-program"));
    EXPECT_EQ(file_text(exit_file), "0\n");
    const std::string input = file_text(r.results / "input");
    EXPECT_EQ(input, "") << "the shell's input holds " << input.size() << " bytes";
    EXPECT_EQ(file_record(game_).present[0], 'N');
    int code = 0;
    EXPECT_TRUE(e2e::wait_exit(r.terminal, 20s, code)) << "the terminal stayed open";
  }

  std::vector<std::string> xterm(bool raised_limit) {
    std::vector<std::string> argv{"xterm", "-ti", "vt340", "-geometry", kXtermCells};
    if (raised_limit) argv.insert(argv.end(), {"-xrm", kRaisedLimit});
    argv.push_back("-e");
    return argv;
  }
  std::vector<std::string> kitty() {
    return {"kitty",
            "--config",
            "NONE",
            "-o",
            "initial_window_width=" + std::to_string(kKittyWidth),
            "-o",
            "initial_window_height=" + std::to_string(kKittyHeight),
            "-o",
            "remember_window_size=no"};
  }

  e2e::XSession x_;
  platform::testing::TempDir tmp_{"korvalux-terminal-e2e"};
  fs::path game_;
  std::vector<pid_t> pids_;
  int runs_ = 0;
};

TEST_F(KorvaluxTerminalE2E, XtermDrawsTheLargestScaleItsLimitAllowsAndTakesAMoveByTwoClicks) {
  need("xterm");
  struct Case {
    const char* what;
    bool raised_limit;
    int scale;  // 1440x962 pixels above the last row: 4; within 1000x1000: 3
  };
  for (const Case& c : {Case{"maxGraphicSize raised to 2000x2000", true, 4}, Case{"the default limit", false, 3}}) {
    SCOPED_TRACE(c.what);
    const Run r = start(xterm(c.raised_limit), c.raised_limit ? "raised" : "default");
    ASSERT_NE(r.window, 0u) << "no xterm window";
    Board b;
    std::string why;
    ASSERT_TRUE(board_shown(r, b, why)) << why << ": " << keep_picture(r, "board");
    EXPECT_EQ(b.scale, c.scale) << keep_picture(r, "scale");
    if (!c.raised_limit) {
      // e2-e4 by two clicks.
      click_square(r, b, 1, 4);
      std::this_thread::sleep_for(500ms);
      click_square(r, b, 3, 4);
      ASSERT_TRUE(wait_until(20s,
                             [&] {
                               const chess::GameRecord rec = file_record(game_);
                               return rec.turn == 1 && rec.board[0][3][4] == 'P' && rec.board[0][1][4] == ' ';
                             }))
          << "the move is not in the file: " << keep_picture(r, "move");
    }
    ASSERT_NO_FATAL_FAILURE(right_button_leaves(r, b));
    std::filesystem::remove(game_);
  }
}

TEST_F(KorvaluxTerminalE2E, TheRightButtonLeavesNothingInTheShellOverASlowLinkTenTimesInXterm) {
  need("xterm");
  for (int i = 0; i < kRunsInARow; ++i) {
    SCOPED_TRACE("run " + std::to_string(i + 1));
    const Run r = start(xterm(false), "xterm");
    ASSERT_NE(r.window, 0u) << "no xterm window";
    Board b;
    std::string why;
    ASSERT_TRUE(board_shown(r, b, why)) << why << ": " << keep_picture(r, "board");
    ASSERT_NO_FATAL_FAILURE(right_button_leaves(r, b));
  }
}

TEST_F(KorvaluxTerminalE2E, TheRightButtonLeavesNothingInTheShellOverASlowLinkTenTimesInKitty) {
  need("kitty");
  for (int i = 0; i < kRunsInARow; ++i) {
    SCOPED_TRACE("run " + std::to_string(i + 1));
    const Run r = start(kitty(), "kitty");
    ASSERT_NE(r.window, 0u) << "no kitty window (does it find OpenGL?): " << file_text(r.results / "terminal.log");
    Board b;
    std::string why;
    ASSERT_TRUE(board_shown(r, b, why)) << why << ": " << keep_picture(r, "board");
    // The text area bounds the scale: the picture is whole inside the window.
    const e2e::Geometry g = x_.geometry(r.window);
    EXPECT_GE(b.scale, std::min(g.width / kPictureWidth, g.height / kPictureHeight) - 1);
    ASSERT_NO_FATAL_FAILURE(right_button_leaves(r, b));
  }
}

}  // namespace

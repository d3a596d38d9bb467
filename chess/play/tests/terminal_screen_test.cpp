// korvalux played inside a terminal: the real binary (KORVALUX_BIN) on a
// pseudo-terminal with no window system, whose answers make it a kitty
// graphics or a sixel terminal. Everything the program writes goes through
// a stand-in graphics terminal that decodes the pictures; clicks go in as
// SGR mouse reports. Every wait is bounded.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "chess/display/geometry.h"
#include "chess/play/testing/korvalux_kit.h"
#include "chess/record/game_record.h"
#include "platform/file/testing/temp_dir.h"
#include "platform/pc/png_writer.h"
#include "platform/pc/terminal_picture.h"
#include "platform/pc/testing/golden.h"
#include "platform/pc/testing/graphics_terminal.h"
#include "platform/terminal/testing/pty_process.h"

namespace chess {
namespace {

using chess::testing::file_record;
using platform::Framebuffer;
using platform::GraphicsProtocol;
using platform::TerminalGeometry;
using platform::TerminalPlacement;
using platform::testing::golden_picture;
using platform::testing::GraphicsTerminal;
using platform::testing::PtyProcess;
using platform::testing::TempDir;

constexpr double kStartSeconds = 20;  // bound of every wait for the program
constexpr unsigned short kColumns = 80, kRows = 30;
constexpr int kCellWidth = 8, kCellHeight = 16;

// How the stand-in terminal answers the program's questions.
struct Profile {
  const char* name;
  platform::testing::TerminalAbilities can;
};
constexpr Profile kKitty{"kitty", {.kitty = true, .sixel = false, .pixel_mouse = true, .tells_cell_size = true}};
constexpr Profile kSixel{"sixel", {.kitty = false, .sixel = true, .pixel_mouse = false, .tells_cell_size = true}};
constexpr Profile kTextOnly{"text only",
                            {.kitty = false, .sixel = false, .pixel_mouse = false, .tells_cell_size = true}};

const char* bin() { return std::getenv("KORVALUX_BIN"); }

// One korvalux on a pseudo-terminal, seen through the stand-in terminal.
class TerminalRun {
public:
  TerminalRun(const TempDir& dir, const Profile& profile, std::vector<std::string> args,
              std::vector<std::string> env = {})
      : profile_(profile), term_(kColumns, kRows, kCellWidth, kCellHeight) {
    env.insert(env.end(), {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"});
    process_ = std::make_unique<PtyProcess>(bin(), dir.path(), std::move(args), kColumns, kRows, env);
  }

  PtyProcess& process() { return *process_; }
  GraphicsTerminal& term() { return term_; }

  // The stand-in terminal takes what the program wrote since the last look
  // and answers what it was asked.
  void pump() {
    const std::string out = process_->raw_output();
    if (out.size() > fed_) {
      term_.feed(std::string_view(out).substr(fed_));
      fed_ = out.size();
    }
    const std::string answer = term_.answer_queries(profile_.can);
    if (!answer.empty()) process_->send(answer);
  }

  // Waits (bounded) until `done` holds, pumping meanwhile.
  template <typename Done>
  bool wait_for(Done done, double seconds = kStartSeconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
      pump();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  TerminalGeometry geometry() const { return {kColumns, kRows, kCellWidth, kCellHeight}; }
  TerminalPlacement placement() const { return platform::terminal_placement(geometry()); }

  // The picture the terminal shows now; false (with why) when it shows none.
  bool picture(Framebuffer& fb, std::string* why = nullptr) {
    const TerminalPlacement p = placement();
    return term_.picture(p.column, p.row, p.scale, fb, why);
  }
  bool shows(const Framebuffer& want) {
    Framebuffer got;
    return picture(got) && platform::count_differences(got, want) == 0;
  }

  // Waits (bounded) until the terminal shows a whole picture that stays the
  // same for a while: the program has drawn all it had to draw.
  bool wait_settled(Framebuffer& fb) {
    Framebuffer last;
    auto since = std::chrono::steady_clock::now();
    bool have = false;
    return wait_for([&] {
      if (!picture(fb)) return false;
      const auto now = std::chrono::steady_clock::now();
      if (!have || platform::count_differences(fb, last) != 0) {
        last = fb;
        have = true;
        since = now;
        return false;
      }
      return now - since >= std::chrono::milliseconds(400);
    });
  }

  // A click of `button` (0 left, 2 right) on picture pixel (x, y), as the
  // terminal reports it: in pixels where the program turned mode 1016 on,
  // else in cells.
  void click(int button, int x, int y) {
    const TerminalPlacement p = placement();
    int tx = p.column * kCellWidth + x * p.scale + p.scale / 2;
    int ty = p.row * kCellHeight + y * p.scale + p.scale / 2;
    const auto mode = term_.modes().find(1016);
    if (mode == term_.modes().end() || !mode->second) {
      tx = tx / kCellWidth + 1;
      ty = ty / kCellHeight + 1;
    }
    const std::string at = std::to_string(button) + ";" + std::to_string(tx) + ";" + std::to_string(ty);
    process_->send("\x1b[<" + at + "M\x1b[<" + at + "m");
  }

  // The exit code once the program ended, answering its questions
  // meanwhile; -1 when it did not end in time.
  int wait_end() {
    wait_for([&] { return process_->ended(); });
    const int code = process_->wait(kStartSeconds);
    pump();
    return code;
  }

private:
  Profile profile_;
  GraphicsTerminal term_;
  std::unique_ptr<PtyProcess> process_;
  std::size_t fed_ = 0;
};

class TerminalScreenTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (bin() == nullptr) GTEST_SKIP() << "KORVALUX_BIN is not set";
  }

  // Everything a given-back terminal shows: the pty's settings as before,
  // the normal screen, the cursor, no mouse reports, the keyboard flags
  // popped, and no kitty image kept in the terminal's memory.
  void expect_given_back(TerminalRun& run, const char* what) {
    EXPECT_TRUE(run.process().terminal_as_before()) << what;
    const auto& modes = run.term().modes();
    const auto is_off = [&](int mode) { return modes.count(mode) == 0 || !modes.at(mode); };
    EXPECT_TRUE(is_off(1049)) << what << ": alternate screen left";
    EXPECT_TRUE(is_off(1000) && is_off(1006) && is_off(1016)) << what << ": mouse reports off";
    const auto is_on_or_untouched = [&](int mode) { return modes.count(mode) == 0 || modes.at(mode); };
    EXPECT_TRUE(is_on_or_untouched(25)) << what << ": cursor shown";
    EXPECT_TRUE(is_on_or_untouched(7)) << what << ": wrap on";
    EXPECT_EQ(run.term().keyboard_flag_depth(), 0) << what;
    EXPECT_EQ(run.term().kitty_images(), 0u) << what;
    EXPECT_TRUE(run.term().errors().empty()) << what << ": " << run.term().errors().front();
  }

  TempDir dir_;
  std::string game_ = dir_.file("game");
};

// Squares in White's view: the centre pixel of (row, column), rank 1 = row 0.
void square_centre(int row, int column, int& x, int& y) {
  x = kBoardLeft + kSquareWidth * column + kSquareWidth / 2;
  y = kBoardTop + kSquareHeight * (7 - row) + kSquareHeight / 2;
}

// Black starts first, then White joins: each terminal shows exactly the
// start picture of its side, and Esc gives each terminal back.
TEST_F(TerminalScreenTest, TheStartPicturesAreTheGoldenOnesAndEscGivesTheTerminalsBack) {
  struct Pair {
    Profile white, black;
  };
  for (const Pair& pair : {Pair{kKitty, kSixel}, Pair{kSixel, kKitty}}) {
    SCOPED_TRACE(std::string("White on ") + pair.white.name + ", Black on " + pair.black.name);
    TempDir dir;
    TerminalRun black(dir, pair.black, {"game", "Bob", "B"});
    Framebuffer fb;
    ASSERT_TRUE(black.wait_for([&] { return black.picture(fb); }));
    TerminalRun white(dir, pair.white, {"game", "Anna", "W"});
    for (auto [run, name] : {std::pair{&white, "start_white"}, std::pair{&black, "start_black"}}) {
      const Framebuffer want = golden_picture(name);
      const bool shown = run->wait_for([&] {
        black.pump();
        return run->shows(want);
      });
      std::string why;
      const bool decoded = run->picture(fb, &why);
      EXPECT_TRUE(shown) << name << ": "
                         << (decoded ? std::to_string(platform::count_differences(fb, want)) + " pixels differ" : why);
      if (decoded && !shown) platform::save_png(fb, ::testing::TempDir() + "terminal_" + name + ".png");
      EXPECT_EQ(run->term().scrolls(), 0);
    }
    for (TerminalRun* run : {&white, &black}) {
      run->process().send("\x1b[27u");
      EXPECT_EQ(run->wait_end(), 0);
      expect_given_back(*run, "Esc");
    }
    const GameRecord r = file_record(dir.file("game"));
    EXPECT_EQ(r.present[0], 'N');
    EXPECT_EQ(r.present[1], 'N');
  }
}

TEST_F(TerminalScreenTest, ClicksOnTwoSquaresMakeAMoveAndOnlyItsBandsAreSentAgain) {
  for (const Profile& profile : {kKitty, kSixel}) {
    SCOPED_TRACE(profile.name);
    TempDir dir;
    TerminalRun run(dir, profile, {"game", "Anna", "W"});
    Framebuffer start;
    ASSERT_TRUE(run.wait_settled(start));
    // The picture is whole: from now on only changes are counted.
    run.term().reset_counts();

    // Each click: what the terminal is sent covers only the text rows whose
    // pixels the click changed.
    const TerminalPlacement p = run.placement();
    Framebuffer before = start;
    for (const int row : {1, 3}) {  // e2, then e4
      int x = 0, y = 0;
      square_centre(row, 4, x, y);
      run.click(0, x, y);
      if (row == 3) {
        const std::string game = dir.file("game");
        ASSERT_TRUE(run.wait_for([&] { return file_record(game).turn == 1; })) << "the move reached the file";
      }
      ASSERT_TRUE(run.wait_for([&] {
        Framebuffer now;
        return run.picture(now) && platform::count_differences(now, before) != 0;
      })) << "the click shows";
      Framebuffer after;
      ASSERT_TRUE(run.wait_settled(after));
      std::vector<bool> changed_row(kRows, false);
      for (int py = 0; py < Framebuffer::kHeight; ++py) {
        for (int px = 0; px < Framebuffer::kWidth; ++px) {
          if (after.at(px, py) == before.at(px, py)) continue;
          for (int s = 0; s < p.scale; ++s) changed_row[(p.row * kCellHeight + py * p.scale + s) / kCellHeight] = true;
        }
      }
      int rows_changed = 0;
      for (const bool c : changed_row) rows_changed += c ? 1 : 0;
      ASSERT_LT(rows_changed, p.rows / 2) << "a click changes a small part of the picture";

      if (profile.can.kitty) {
        ASSERT_GT(run.term().kitty_transmit_count(), 0);
        for (const auto& [id, count] : run.term().kitty_transmits()) {
          const int band = static_cast<int>(id - platform::kKittyImageBase);
          ASSERT_GE(band, 0);
          ASSERT_LT(p.row + band, kRows);
          EXPECT_TRUE(changed_row[static_cast<std::size_t>(p.row + band)]) << "image of unchanged band " << band;
        }
      } else {
        ASSERT_FALSE(run.term().sixel_images().empty());
        for (const auto& image : run.term().sixel_images()) {
          const int first = image.row, last = image.row + (image.height - 1) / kCellHeight;
          for (int r = first; r <= last; ++r) {
            EXPECT_TRUE(changed_row[static_cast<std::size_t>(r)]) << "sixel image over unchanged text row " << r;
          }
        }
      }
      run.term().reset_counts();
      before = after;
    }
    run.process().send("\x1b[27u");
    EXPECT_EQ(run.wait_end(), 0);
  }
}

TEST_F(TerminalScreenTest, EveryEndGivesTheTerminalBack) {
  struct End {
    const char* what;
    std::string keys;  // sent to end the game, or empty
    int signal;        // sent to end the game, or 0
  };
  const End ends[] = {
      {"Esc as a sequence", "\x1b[27u", 0},
      {"a lone Esc byte", "\x1b", 0},
      {"right click", "", 0},
      {"SIGTERM", "", SIGTERM},
      {"SIGHUP", "", SIGHUP},
  };
  for (const End& end : ends) {
    SCOPED_TRACE(end.what);
    TempDir dir;
    TerminalRun run(dir, kSixel, {"game", "Anna", "W"});
    Framebuffer start;
    ASSERT_TRUE(run.wait_settled(start));
    ASSERT_EQ(file_record(dir.file("game")).present[0], 'Y');
    if (end.signal != 0) {
      run.process().signal(end.signal);
    } else if (!end.keys.empty()) {
      run.process().send(end.keys);
    } else {
      run.click(2, 100, 100);
    }
    EXPECT_EQ(run.wait_end(), 0);
    expect_given_back(run, end.what);
    EXPECT_EQ(file_record(dir.file("game")).present[0], 'N');
  }
}

TEST_F(TerminalScreenTest, WithoutAScreenTheFolderAndTheFileStayAsTheyWere) {
  // First a game where Anna has left, played in a terminal that shows it.
  {
    TerminalRun run(dir_, kKitty, {"game", "Anna", "W"});
    Framebuffer start;
    ASSERT_TRUE(run.wait_settled(start));
    run.process().send("\x1b[27u");
    ASSERT_EQ(run.wait_end(), 0);
  }
  const platform::testing::Bytes before = platform::testing::read_bytes(game_);
  ASSERT_EQ(file_record(game_).present[0], 'N');

  struct Case {
    const char* what;
    Profile profile;
    std::vector<std::string> env;
    const char* says;
  };
  const Case cases[] = {
      {"a terminal with no graphics", kTextOnly, {}, "cannot open the game window: "},
      {"a terminal with no graphics, asked for", kTextOnly, {"KORVALUX_SCREEN=terminal"}, "kitty graphics"},
      {"the window asked for, no display",
       kKitty,
       {"KORVALUX_SCREEN=window"},
       "cannot open the game window: no display"},
      {"an unknown screen asked for", kKitty, {"KORVALUX_SCREEN=paper"}, "KORVALUX_SCREEN is \"paper\""},
  };
  // The file's time is set back, so that a write in the same clock tick
  // shows too.
  const auto old_time = std::filesystem::last_write_time(game_) - std::chrono::hours(1);
  std::filesystem::last_write_time(game_, old_time);
  const auto folder = [&] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> files_before = folder();
  for (const Case& c : cases) {
    for (const char* file : {"game", "new-game"}) {
      SCOPED_TRACE(std::string(c.what) + " on " + file);
      TerminalRun run(dir_, c.profile, {file, "Anna", "W"}, c.env);
      EXPECT_EQ(run.wait_end(), 1);
      const std::string out = run.process().output();
      EXPECT_NE(out.find(c.says), std::string::npos) << out;
      EXPECT_EQ(platform::testing::read_bytes(game_), before) << "the file stays as it was";
      EXPECT_EQ(std::filesystem::last_write_time(game_), old_time) << "and so does its time";
      EXPECT_EQ(folder(), files_before) << "no file is made";
      expect_given_back(run, c.what);
    }
  }
}

}  // namespace
}  // namespace chess

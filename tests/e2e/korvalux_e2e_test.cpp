// End to end on real processes: two korvalux players and a watcher in a
// private X server share one game file; both players move with mouse clicks,
// the file is checked byte for byte after every move, the watcher's window
// is checked for each move, and Esc ends every copy with exit code 0.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "chess/record/ending.h"
#include "chess/record/game_record.h"
#include "chess/rules/rules.h"
#include "platform/file/testing/temp_dir.h"
#include "tests/e2e/board_view.h"
#include "tests/e2e/x_session.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The game file's record: its first 199 bytes, without the ending block.
std::vector<std::uint8_t> file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::vector<std::uint8_t> b{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (b.size() > static_cast<std::size_t>(chess::kRecordSize)) b.resize(chess::kRecordSize);
  return b;
}

std::vector<std::uint8_t> record_bytes(const chess::GameRecord& r) {
  return {r.bytes(), r.bytes() + chess::kRecordSize};
}

// pgn-extract's diagnostics on a history ("" when it takes every game
// without a word); the Debian package puts it under /usr/games.
std::string pgn_extract_says(const std::string& display, const fs::path& pgn, const fs::path& log) {
  std::string program;
  for (const char* p : {"/usr/bin/pgn-extract", "/usr/games/pgn-extract"})
    if (access(p, X_OK) == 0) program = p;
  if (program.empty()) return "pgn-extract is not installed";
  e2e::run(display, program + " -s --nobadresults -l '" + log.string() + "' -o /dev/null '" + pgn.string() +
                        "' </dev/null");
  std::ifstream l(log);
  return {std::istreambuf_iterator<char>(l), std::istreambuf_iterator<char>()};
}

template <class Pred>
bool wait_until(std::chrono::milliseconds timeout, Pred pred) {
  const auto end = Clock::now() + timeout;
  for (;;) {
    if (pred()) return true;
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(50ms);
  }
}

struct Move {
  int side, fr, fc, tr, tc;
  char piece;
};

// The record after `m`, as the mover's copy builds it.
void play(chess::GameRecord& r, const Move& m) {
  auto k = std::make_unique<chess::Position>();
  k->record = r;
  k->moving_piece = m.piece;
  chess::apply_move(*k, m.side, m.fr, m.fc, m.tr, m.tc);
  k->record.turn = k->record.turn == 0 ? 1 : 0;
  chess::free_move_lists(*k);
  r = k->record;
}

class KorvaluxE2E : public ::testing::Test {
protected:
  void SetUp() override {
    std::string why;
    if (!x_.start(why)) GTEST_SKIP() << "no X server for the end-to-end test: " << why;
    ASSERT_FALSE(tmp_.path().empty());
    dir_ = tmp_.path();
    game_ = dir_ / "game.kvx";
  }
  void TearDown() override {
    for (pid_t p : pids_) e2e::kill_and_reap(p);
  }

  pid_t start(const std::vector<std::string>& args, const std::string& log) {
    std::vector<std::string> argv{KORVALUX_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t p = e2e::spawn(argv, x_.display(), (dir_ / log).string());
    pids_.push_back(p);
    return p;
  }

  bool picture(unsigned long win, e2e::Picture& pic) { return x_.screenshot(win, pic); }

  // Keeps what a window shows, for the failure message.
  std::string save_picture(unsigned long win, const std::string& name) {
    const fs::path p = dir_ / (name + "-" + std::to_string(win) + ".png");
    x_.save_screenshot(win, p.string());
    return p.string();
  }

  // Clicks the centre of board square (row, col) in a player's window.
  void click_square(unsigned long win, bool black_view, int row, int col) {
    const e2e::Geometry g = x_.geometry(win);
    const e2e::Scaling s(g.width, g.height);
    int x0 = 0, y0 = 0;
    e2e::square_pixel_origin(black_view, row, col, x0, y0);
    x_.click(g.x + s.wx(x0 + 15), g.y + s.wy(y0 + 11), 1);
  }

  // The window's title as the desktop reads it.
  std::string title(unsigned long win) {
    std::string t = e2e::run(x_.display(), "xdotool getwindowname " + std::to_string(win));
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
    return t;
  }
  // Waits until the three windows carry these titles (after the file name).
  void expect_titles(const std::vector<std::pair<unsigned long, std::string>>& wanted) {
    for (const auto& [win, text] : wanted) {
      const std::string full = game_.string() + text;
      EXPECT_TRUE(wait_until(20s, [&] { return title(win) == full; })) << title(win) << " is not " << full;
    }
  }

  bool shows_move(unsigned long win, bool black_view, const Move& m) {
    e2e::Picture pic;
    return picture(win, pic) && e2e::square_occupied(pic, black_view, m.tr, m.tc) &&
           !e2e::square_occupied(pic, black_view, m.fr, m.fc);
  }

  e2e::XSession x_;
  platform::testing::TempDir tmp_{"korvalux-e2e"};
  fs::path dir_, game_;
  std::vector<pid_t> pids_;
};

TEST_F(KorvaluxE2E, TwoPlayersAndAWatcherPlayFoolsMateByKeysAndMouse) {
  // One copy at a time, each window moved to its own place before the next
  // one opens, so that no window ever covers another.
  auto open_copy = [&](const std::vector<std::string>& args, const char* log, int place, bool black_view, pid_t& pid,
                       unsigned long& win) {
    pid = start(args, log);
    win = x_.find_window(pid, 30s);
    ASSERT_NE(win, 0u) << log << ": no window";
    ASSERT_TRUE(x_.move_window(win, e2e::kPlaces[place][0], e2e::kPlaces[place][1]))
        << log << ": the window does not stay in its place";
    // The start position (both kings in place, e4 empty).
    ASSERT_TRUE(wait_until(30s,
                           [&] {
                             e2e::Picture pic;
                             return picture(win, pic) && e2e::square_occupied(pic, black_view, 0, 4) &&
                                    e2e::square_occupied(pic, black_view, 7, 4) &&
                                    !e2e::square_occupied(pic, black_view, 3, 4);
                           }))
        << log << ": start position not shown: " << save_picture(win, "start");
  };
  pid_t white = 0, black = 0, watcher = 0;
  unsigned long ww = 0, bw = 0, vw = 0;
  ASSERT_NO_FATAL_FAILURE(open_copy({game_.string(), "Alice", "W"}, "white.log", 0, false, white, ww));
  ASSERT_EQ(fs::file_size(game_), chess::kGameFileSize) << "White did not create the game";
  ASSERT_NO_FATAL_FAILURE(open_copy({game_.string(), "Bob", "B"}, "black.log", 1, true, black, bw));

  chess::GameRecord expect{};
  chess::init_new_game(expect, 0, "Alice");
  std::strcpy(expect.player_name[1], "Bob");
  expect.present[1] = 'Y';
  ASSERT_TRUE(wait_until(20s, [&] { return file_bytes(game_) == record_bytes(expect); })) << "Black did not join";
  ASSERT_NO_FATAL_FAILURE(open_copy({game_.string()}, "watcher.log", 2, false, watcher, vw));

  const Move moves[] = {{0, 1, 5, 2, 5, 'P'},   // f2-f3
                        {1, 6, 4, 4, 4, 'P'},   // e7-e5
                        {0, 1, 6, 3, 6, 'P'},   // g2-g4
                        {1, 7, 3, 3, 7, 'Q'}};  // Qd8-h4 mate
  expect_titles({{ww, " - White (Alice) - your move"}, {bw, " - Black (Bob) - White to move"},
                 {vw, " - watching - White to move"}});
  bool first = true;
  for (const Move& m : moves) {
    const unsigned long mover = m.side == 0 ? ww : bw, other = m.side == 0 ? bw : ww;
    if (first) {
      // The first move by keyboard in the window that also has a mouse: the
      // frame starts on the king (e1), goes to f2, takes the pawn to f3.
      for (const char* k : {"Right", "Up", "Return", "Up", "Return"}) x_.key(mover, k);
      first = false;
    } else {
      click_square(mover, m.side == 1, m.fr, m.fc);
      std::this_thread::sleep_for(300ms);
      click_square(mover, m.side == 1, m.tr, m.tc);
    }
    play(expect, m);
    ASSERT_TRUE(wait_until(20s, [&] { return file_bytes(game_) == record_bytes(expect); }))
        << "the file does not hold the move " << m.fr << m.fc << "-" << m.tr << m.tc << ": "
        << save_picture(mover, "mover");
    const auto written = Clock::now();
    ASSERT_TRUE(wait_until(20s, [&] { return shows_move(vw, false, m); })) << "the watcher does not show the move";
    const auto shown_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - written).count();
    RecordProperty("watcher_delay_ms_" + std::to_string(m.fr) + std::to_string(m.fc), static_cast<int>(shown_ms));
    std::printf("watcher shows the move %c%d%c%d after %lld ms\n", 'a' + m.fc, m.fr + 1, 'a' + m.tc, m.tr + 1,
                static_cast<long long>(shown_ms));
    ASSERT_TRUE(wait_until(20s, [&] { return shows_move(other, m.side == 0, m); }))
        << "the other player does not show the move";
  }

  // The mate is on the watcher's panel.
  ASSERT_TRUE(wait_until(20s, [&] {
    e2e::Picture pic;
    return picture(vw, pic) && e2e::text_cells_lit(pic, 23, 34, 4);
  })) << "MATE not shown";
  expect_titles({{ww, " - White (Alice) - Black wins"}, {bw, " - Black (Bob) - Black wins"},
                 {vw, " - watching - Black wins"}});

  // Esc: each player leaves with exit code 0 and present 'N'; the watcher
  // writes nothing.
  int code = -1;
  x_.key(ww, "Escape");
  ASSERT_TRUE(e2e::wait_exit(white, 20s, code)) << "White did not leave on Esc";
  EXPECT_EQ(code, 0);
  expect.present[0] = 'N';
  EXPECT_EQ(file_bytes(game_), record_bytes(expect));

  x_.key(bw, "Escape");
  ASSERT_TRUE(e2e::wait_exit(black, 20s, code)) << "Black did not leave on Esc";
  EXPECT_EQ(code, 0);
  expect.present[1] = 'N';
  EXPECT_EQ(file_bytes(game_), record_bytes(expect));

  x_.key(vw, "Escape");
  ASSERT_TRUE(e2e::wait_exit(watcher, 20s, code)) << "the watcher did not leave on Esc";
  EXPECT_EQ(code, 0);
  EXPECT_EQ(file_bytes(game_), record_bytes(expect));
}

// A copy of an earlier version (its binary in OLD_KORVALUX_BIN, built from
// a commit before the ending block) and this version play in one file, in
// both orders: the moves flow both ways, neither copy crashes, the newer one
// says in its title that the other sees no offers or results once that
// copy's move left the block stale, both leave with Esc, and the history
// they share is clean in pgn-extract.
TEST_F(KorvaluxE2E, AnEarlierVersionAndThisOnePlayInOneFileInBothOrders) {
  const char* old_bin = std::getenv("OLD_KORVALUX_BIN");
  if (old_bin == nullptr || old_bin[0] == '\0') GTEST_SKIP() << "OLD_KORVALUX_BIN names no earlier build";
  for (const bool old_is_white : {true, false}) {
    SCOPED_TRACE(old_is_white ? "earlier version as White" : "earlier version as Black");
    const fs::path game = dir_ / (old_is_white ? "old-white.kvx" : "old-black.kvx");
    auto open = [&](bool old, const char* name, const char* colour, int place, pid_t& pid, unsigned long& win) {
      std::vector<std::string> argv{old ? old_bin : KORVALUX_BIN, game.string(), name, colour};
      pid = e2e::spawn(argv, x_.display(), (dir_ / (std::string(name) + (old ? "-old.log" : "-new.log"))).string());
      pids_.push_back(pid);
      win = x_.find_window(pid, 30s);
      ASSERT_NE(win, 0u) << name << ": no window";
      ASSERT_TRUE(x_.move_window(win, e2e::kPlaces[place][0], e2e::kPlaces[place][1]));
    };
    pid_t white = 0, black = 0;
    unsigned long ww = 0, bw = 0;
    ASSERT_NO_FATAL_FAILURE(open(old_is_white, "Alice", "W", 0, white, ww));
    ASSERT_TRUE(wait_until(20s, [&] { return fs::exists(game) && file_bytes(game).size() == 199u; }));
    ASSERT_NO_FATAL_FAILURE(open(!old_is_white, "Bob", "B", 1, black, bw));
    chess::GameRecord expect{};
    chess::init_new_game(expect, 0, "Alice");
    std::strcpy(expect.player_name[1], "Bob");
    expect.present[1] = 'Y';
    ASSERT_TRUE(wait_until(20s, [&] { return file_bytes(game) == record_bytes(expect); })) << "Black did not join";
    const unsigned long new_win = old_is_white ? bw : ww;

    const Move moves[] = {{0, 1, 4, 3, 4, 'P'},   // e2-e4
                          {1, 6, 4, 4, 4, 'P'},   // e7-e5
                          {0, 0, 6, 2, 5, 'H'},   // Ng1-f3
                          {1, 7, 1, 5, 2, 'H'},   // Nb8-c6
                          {0, 0, 5, 3, 2, 'B'},   // Bf1-c4
                          {1, 7, 6, 5, 5, 'H'}};  // Ng8-f6
    for (const Move& m : moves) {
      const unsigned long mover = m.side == 0 ? ww : bw;
      // The board must show the last move before the click can find the piece.
      ASSERT_TRUE(wait_until(20s, [&] {
        e2e::Picture pic;
        return picture(mover, pic) && e2e::square_occupied(pic, m.side == 1, m.fr, m.fc);
      })) << save_picture(mover, "mover");
      std::this_thread::sleep_for(300ms);
      click_square(mover, m.side == 1, m.fr, m.fc);
      std::this_thread::sleep_for(200ms);
      click_square(mover, m.side == 1, m.tr, m.tc);
      play(expect, m);
      ASSERT_TRUE(wait_until(20s, [&] { return file_bytes(game) == record_bytes(expect); }))
          << "the file does not hold the move " << m.fr << m.fc << "-" << m.tr << m.tc << ": "
          << save_picture(mover, "mover");
    }
    // The earlier version moved last in one order and first in the other:
    // either way its move left the block behind, and the newer copy says so.
    EXPECT_TRUE(wait_until(20s, [&] { return title(new_win).find("other copy sees no offers or results") !=
                                                 std::string::npos; }))
        << title(new_win);

    int code = -1;
    for (auto [pid, win] : {std::pair{white, ww}, std::pair{black, bw}}) {
      x_.key(win, "Escape");
      ASSERT_TRUE(e2e::wait_exit(pid, 20s, code)) << "a copy did not leave on Esc";
      EXPECT_EQ(code, 0);
    }
    expect.present[0] = expect.present[1] = 'N';
    EXPECT_EQ(file_bytes(game), record_bytes(expect)) << "nothing lost";
    EXPECT_EQ(pgn_extract_says(x_.display(), game.string() + ".pgn", dir_ / "pgn-extract.log"), "")
        << "pgn-extract on the shared history";
  }
}

// The ending block the game file holds for its record (a default one when
// the block is missing, damaged or stale).
chess::Ending file_ending(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  const std::vector<std::uint8_t> b{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  chess::Ending e;
  if (b.size() < static_cast<std::size_t>(chess::kRecordSize)) return e;
  chess::GameRecord r{};
  std::memcpy(r.bytes(), b.data(), chess::kRecordSize);
  chess::decode_ending(b.data() + chess::kRecordSize, b.size() - chess::kRecordSize, r, e);
  return e;
}

// Two player copies: a draw offer by key, declined, offered again and
// taken; a restart; a resignation confirmed with Y; a restart by the
// winner. The history of the three games is clean in pgn-extract.
TEST_F(KorvaluxE2E, ADrawOfferDeclinedThenTakenAResignationAndARestartAfterEach) {
  auto open = [&](const char* name, const char* colour, int place, pid_t& pid, unsigned long& win) {
    pid = start({game_.string(), name, colour}, std::string(name) + ".log");
    win = x_.find_window(pid, 30s);
    ASSERT_NE(win, 0u) << name << ": no window";
    ASSERT_TRUE(x_.move_window(win, e2e::kPlaces[place][0], e2e::kPlaces[place][1]));
  };
  pid_t white = 0, black = 0;
  unsigned long ww = 0, bw = 0;
  ASSERT_NO_FATAL_FAILURE(open("Alice", "W", 0, white, ww));
  ASSERT_TRUE(wait_until(20s, [&] { return fs::exists(game_) && fs::file_size(game_) == chess::kGameFileSize; }));
  ASSERT_NO_FATAL_FAILURE(open("Bob", "B", 1, black, bw));
  ASSERT_TRUE(wait_until(20s, [&] { return file_bytes(game_).size() == 199u && file_bytes(game_)[32] == 'Y'; }));
  auto ending = [&] { return file_ending(game_); };

  // White, on turn, offers; Black, waiting, declines.
  std::this_thread::sleep_for(500ms);
  x_.key(ww, "d");
  ASSERT_TRUE(wait_until(20s, [&] { return ending().offer_by == chess::colour_mark(0); })) << "no offer";
  x_.key(bw, "n");
  ASSERT_TRUE(wait_until(20s, [&] { return ending().declined_by == chess::colour_mark(1); })) << "not declined";
  EXPECT_EQ(ending().offer_by, chess::kNobody);
  // White offers again; Black takes it.
  x_.key(ww, "d");
  ASSERT_TRUE(wait_until(20s, [&] { return ending().offer_by == chess::colour_mark(0); })) << "no second offer";
  x_.key(bw, "y");
  ASSERT_TRUE(wait_until(20s, [&] { return ending().reason == chess::EndReason::Agreement; })) << "not taken";
  EXPECT_EQ(ending().result, chess::GameResult::Draw);
  expect_titles({{ww, " - White (Alice) - draw"}, {bw, " - Black (Bob) - draw"}});

  // White, on turn, is asked the restart question: yes.
  x_.key(ww, "y");
  ASSERT_TRUE(wait_until(20s, [&] { return !ending().over(); })) << "no restart";
  expect_titles({{ww, " - White (Alice) - your move"}, {bw, " - Black (Bob) - White to move"}});

  // One move, then Black resigns: R, and Y to confirm.
  const Move e4{0, 1, 4, 3, 4, 'P'};
  click_square(ww, false, e4.fr, e4.fc);
  std::this_thread::sleep_for(200ms);
  click_square(ww, false, e4.tr, e4.tc);
  ASSERT_TRUE(wait_until(20s, [&] { return file_bytes(game_)[12] == 1; })) << "e2-e4 not made";
  expect_titles({{bw, " - Black (Bob) - your move"}});
  x_.key(bw, "r");
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(ending().over()) << "resigned before the confirmation";
  x_.key(bw, "y");
  ASSERT_TRUE(wait_until(20s, [&] { return ending().reason == chess::EndReason::Resignation; })) << "no resignation";
  EXPECT_EQ(ending().result, chess::GameResult::WhiteWins);
  expect_titles({{ww, " - White (Alice) - White wins"}, {bw, " - Black (Bob) - White wins"}});

  // The winner, waiting, restarts.
  x_.key(ww, "y");
  ASSERT_TRUE(wait_until(20s, [&] { return !ending().over() && file_bytes(game_)[12] == 0; })) << "no restart";

  int code = -1;
  for (auto [pid, win] : {std::pair{white, ww}, std::pair{black, bw}}) {
    x_.key(win, "Escape");
    ASSERT_TRUE(e2e::wait_exit(pid, 20s, code)) << "a copy did not leave on Esc";
    EXPECT_EQ(code, 0);
  }
  std::ifstream in(game_.string() + ".pgn");
  const std::string history{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_NE(history.find("[Result \"1/2-1/2\"]\n[Termination \"draw agreed\"]"), std::string::npos) << history;
  EXPECT_NE(history.find("[Result \"1-0\"]\n[Termination \"Black resigns\"]\n\n1. e4 1-0"), std::string::npos)
      << history;
  EXPECT_EQ(pgn_extract_says(x_.display(), game_.string() + ".pgn", dir_ / "pgn-extract.log"), "") << history;
}

}  // namespace

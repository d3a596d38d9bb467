// The main loop and the meeting rules, run in-process on a real player file
// with a fake clock and a fake console whose key state the test drives.
#include <gtest/gtest.h>

#include <csignal>
#include <algorithm>
#include <functional>
#include <memory>
#include <set>

#include "arena/player_file.h"
#include "arena/rules.h"
#include "arena/startup.h"
#include "arena/testing/copy.h"
#include "arena/testing/player_files.h"
#include "platform/file/syscalls.h"
#include "platform/signals/quit_signal.h"

namespace arena {
namespace {

using testing::block;
using testing::Bytes;
using testing::read_bytes;
using testing::repeat;
using testing::slice;
using testing::operator+;

// Records every block written to the player file.
class WriteRecorder : public platform::Syscalls {
public:
  WriteRecorder() { platform::set_syscalls(this); }
  ~WriteRecorder() override { platform::set_syscalls(nullptr); }
  WriteRecorder(const WriteRecorder&) = delete;
  WriteRecorder& operator=(const WriteRecorder&) = delete;

  struct Write {
    off_t offset;
    PlayerBlock block;
  };
  std::vector<Write> writes;

  ssize_t pwrite(int fd, const void* buf, size_t count, off_t offset) override {
    if (count == sizeof(PlayerBlock)) {
      Write w{offset, {}};
      std::memcpy(&w.block, buf, sizeof w.block);
      writes.push_back(w);
    }
    return Syscalls::pwrite(fd, buf, count, offset);
  }
};

PlayerBlock as_block(const Bytes& b) {
  PlayerBlock p{};
  if (b.size() == sizeof p) std::memcpy(&p, b.data(), sizeof p);
  return p;
}

// One copy of the game on its own player file.
struct Session {
  testing::TempDir dir;
  testing::Copy c;
  std::string path = dir.file("mirlanto.dat");

  // A player file of eight free blocks; `others` are written after block 0,
  // which the copy claims.
  void start(const Bytes& others = {}) {
    testing::write_bytes(path, repeat(block(0), 8));
    if (!others.empty()) testing::patch_file(path, 16, others);
    c.set_user("ME", 'm');
    ASSERT_EQ(c.run([&] {
      open_player_file(c.m, path.c_str());
      c.m.console->install_keyboard(c.m.key_state);
      claim_block(c.m);
    }),
              -1);
    ASSERT_EQ(c.m.own_position, 0);
  }

  // Puts the own figure on a cell with the given counts; the clock is set so
  // that the player has played `minutes`:`seconds`.
  void place(int row, int column, int lives = 9, int points = 0, int minutes = 0, int seconds = 0) {
    testing::set_fields(c.m.own_block, row, column, lives, points, minutes, seconds);
    c.m.start_time = static_cast<std::int32_t>(c.clock.wall_seconds() - (minutes * 60 + seconds));
    write_own_block(c.m);
  }

  // Runs the main loop for `ticks` ticks (ESC is set after the last one);
  // `keys` sets the key state before each tick's movement. Returns the exit
  // code of an end, or -1 when the loop returned.
  int run_ticks(int ticks, const std::function<void(int tick, std::uint8_t* keys)>& keys = {}) {
    int tick = 0;
    std::memset(c.m.key_state, 0, sizeof c.m.key_state);
    if (keys) keys(0, c.m.key_state);
    c.console.on_wait = [&](std::int64_t) {
      ++tick;
      if (keys && tick < ticks) keys(tick, c.m.key_state);
      if (tick >= ticks) c.m.key_state[kScanEsc] = 1;
    };
    return c.run([&] { run_game(c.m); });
  }

  PlayerBlock own_in_file() { return as_block(slice(read_bytes(path), 0)); }
};

class Game : public ::testing::Test, public Session {};

Bytes other(int row, int column, int seconds, std::uint8_t face = 'o') {
  return block(BLOCK_IN_USE, "OTHER", face, row, column, 9, 0, 0, seconds);
}

// ---- movement

TEST_F(Game, OneStepPerTickWithWrapAroundAndWalls) {
  struct Case {
    const char* what;
    int row, column;
    std::uint8_t key;
    bool space;
    int end_row, end_column;
  };
  const Case cases[] = {
      {"left", 6, 20, kScanLeft, false, 6, 17},
      {"right", 6, 20, kScanRight, false, 6, 23},
      {"up", 6, 20, kScanUp, false, 5, 20},
      {"down", 6, 20, kScanDown, false, 7, 20},
      {"up on row 0 wraps to row 24", 0, 20, kScanUp, false, 24, 20},
      {"down on row 24 wraps to row 0", 24, 20, kScanDown, false, 0, 20},
      {"left on column 2 wraps to 77", 6, 2, kScanLeft, false, 6, 77},
      {"right on column 77 wraps to 2", 6, 77, kScanRight, false, 6, 2},
      {"a wall on the far side blocks the wrap", 11, 77, kScanRight, false, 11, 77},
      {"a wall blocks the step", 9, 17, kScanUp, false, 9, 17},
      {"space: two steps", 6, 20, kScanRight, true, 6, 26},
      {"space wraps too", 23, 20, kScanDown, true, 0, 20},
      {"space with a wall two cells away: one step", 4, 23, kScanLeft, true, 4, 20},
      {"space with a wall next to the figure: no move", 12, 41, kScanRight, true, 12, 41},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Session g;
    g.start();
    g.place(k.row, k.column);
    ASSERT_EQ(g.run_ticks(1,
                          [&](int, std::uint8_t* keys) {
                            keys[k.key] = 1;
                            keys[kScanSpace] = k.space ? 1 : 0;
                          }),
              -1);
    EXPECT_EQ(g.own_in_file().row, k.end_row);
    EXPECT_EQ(g.own_in_file().column, k.end_column);
  }
}

TEST_F(Game, KeysActTogetherInTheirOrder) {
  start();
  place(6, 20);
  // Left with Up moves diagonally; Left with Right there and back.
  ASSERT_EQ(run_ticks(1, [](int, std::uint8_t* keys) { keys[kScanLeft] = keys[kScanUp] = 1; }), -1);
  EXPECT_EQ(own_in_file().row, 5);
  EXPECT_EQ(own_in_file().column, 17);
  ASSERT_EQ(run_ticks(1,
                      [](int, std::uint8_t* keys) {
                        keys[kScanUp] = 0;
                        keys[kScanLeft] = keys[kScanRight] = 1;
                      }),
            -1);
  EXPECT_EQ(own_in_file().column, 17);
}

// ---- keys from the terminal: bytes through the key parser and tracker into
// the loop's movement

// Terminal bytes and the moment (ms after the loop starts) they arrive.
struct Typed {
  int at_ms;
  std::string bytes;
};
using Typing = std::vector<Typed>;

// A key held on a plain terminal from `from_ms`: its press, then its
// auto-repeat after `delay_ms` every `interval_ms`, the last one before
// `to_ms`.
Typing plain_hold(const std::string& key, int from_ms, int to_ms, int delay_ms, int interval_ms) {
  Typing t{{from_ms, key}};
  for (int at = from_ms + delay_ms; at < to_ms; at += interval_ms) t.push_back({at, key});
  return t;
}
Typing operator+(Typing a, const Typing& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

constexpr char kRight[] = "\x1b[C";
constexpr char kSpace[] = " ";
constexpr char kKittyRight[] = "\x1b[1;1:1C", kKittyRightRepeat[] = "\x1b[1;1:2C", kKittyRightUp[] = "\x1b[1;1:3C";
constexpr char kKittySpace[] = "\x1b[32u", kKittySpaceUp[] = "\x1b[32;1:3u";
constexpr char kKittyEsc[] = "\x1b[27u", kKittyEscUp[] = "\x1b[27;1:3u";

// The cells the own figure moved in each tick along row 0, with the tick's
// start time; and whether ESC ended the loop before `ticks` ticks.
struct Walk {
  std::vector<std::pair<int, int>> moves;  // tick start (ms), cells
  int total = 0;
  bool ended_by_esc = false;
};

Walk walk(Session& g, bool exact, const Typing& typing, int ticks) {
  g.place(0, 2);
  const std::int64_t t0 = g.c.clock.now_us();
  g.c.console.set_exact_keys(exact);
  for (const Typed& t : typing) g.c.console.type_at(t0 + std::int64_t{t.at_ms} * 1000, t.bytes);
  Walk w;
  int tick = 0, column = 2;
  std::int64_t tick_start = t0;
  g.c.console.on_wait = [&](std::int64_t) {
    // Called when the tick's movement is done, before its wait.
    const int now_column = g.c.m.own_block.column;
    const int cells = ((now_column - column) / kCellWidth + kCellsPerRow) % kCellsPerRow;
    w.moves.push_back({static_cast<int>((tick_start - t0) / 1000), cells});
    w.total += cells;
    column = now_column;
    if (++tick == ticks) g.c.console.type_at(g.c.clock.now_us(), kKittyEsc);
    tick_start = platform::Clock::us_from_ticks(platform::Clock::ticks_from_us(tick_start) + 2);
  };
  EXPECT_EQ(g.c.run([&] { run_game(g.c.m); }), -1);
  w.ended_by_esc = tick < ticks;
  return w;
}

TEST_F(Game, TerminalKeysMoveTheFigure) {
  struct Case {
    const char* what;
    bool exact;
    Typing typing;
    int cells;                   // the cells moved in all, -1: not counted
    int steady_from, steady_to;  // ms: every tick in between moves `speed` cells
    int speed;
    int still_from;  // ms: no tick from here on moves
  };
  auto held = [](int delay, int interval) { return plain_hold(kRight, 100, 2500, delay, interval); };
  const Case cases[] = {
      {"plain tap", false, {{50, kRight}}, 1, 0, 0, 0, 200},
      {"plain taps 150 ms apart", false, {{50, kRight}, {200, kRight}, {350, kRight}}, 3, 0, 0, 0, 500},
      {"plain hold, delay 250 ms, 30 a second", false, held(250, 33), -1, 500, 2450, 1, 2700},
      {"plain hold, delay 500 ms, 25 a second", false, held(500, 40), -1, 750, 2450, 1, 2700},
      {"plain hold, delay 660 ms, 10 a second", false, held(660, 100), -1, 960, 2400, 1, 2700},
      {"plain: Space repeating after an arrow keeps its direction at double speed", false,
       plain_hold(kRight, 100, 1000, 500, 33) + plain_hold(kSpace, 1000, 2500, 500, 33), -1, 650, 1000, 1, 2700},
      {"plain: double speed while Space repeats", false,
       plain_hold(kRight, 100, 1000, 500, 33) + plain_hold(kSpace, 1000, 2500, 500, 33), -1, 1600, 2450, 2, 2700},
      {"kitty tap of 40 ms", true, {{50, kKittyRight}, {90, kKittyRightUp}}, 1, 0, 0, 0, 200},
      {"kitty press and release in one read", true, {{50, std::string(kKittyRight) + kKittyRightUp}}, 1, 0, 0, 0, 200},
      {"kitty hold",
       true,
       {{100, kKittyRight}, {600, kKittyRightRepeat}, {1500, kKittyRightUp}},
       -1,
       250,
       1450,
       1,
       1650},
      {"kitty Space with an arrow",
       true,
       {{100, kKittyRight}, {100, kKittySpace}, {1500, kKittySpaceUp}, {1500, kKittyRightUp}},
       -1,
       250,
       1450,
       2,
       1650},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Session g;
    g.start();
    const Walk w = walk(g, k.exact, k.typing, 30);
    if (k.cells >= 0) {
      EXPECT_EQ(w.total, k.cells);
    }
    for (const auto& [at, cells] : w.moves) {
      if (at >= k.steady_from && at <= k.steady_to) {
        EXPECT_EQ(cells, k.speed) << "tick at " << at << " ms";
      }
      if (at >= k.still_from) {
        EXPECT_EQ(cells, 0) << "tick at " << at << " ms";
      }
    }
  }
}

TEST_F(Game, EscTapEndsTheGame) {
  const struct {
    const char* what;
    bool exact;
    Typing typing;
  } cases[] = {
      {"plain ESC byte", false, {{300, "\x1b"}}},
      {"kitty ESC tap of 30 ms", true, {{300, kKittyEsc}, {330, kKittyEscUp}}},
      {"kitty ESC press and release in one read", true, {{300, std::string(kKittyEsc) + kKittyEscUp}}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    Session g;
    g.start();
    EXPECT_TRUE(walk(g, k.exact, k.typing, 30).ended_by_esc);
  }
}

TEST_F(Game, WallTestCases) {
  Mirlanto m;
  build_wall_table(m);
  EXPECT_LT(m.wall_table[27].row1, 0) << "terminator";
  EXPECT_EQ(m.wall_table[0].col2, 18);
  EXPECT_EQ(m.wall_table[26].row1, 19);
  struct Case {
    int row, column, wall;
  };
  const Case cases[] = {
      {4, 5, 1},   {4, 17, 1},  {4, 20, 0},  // horizontal segment, its ends
      {11, 2, 1},  {11, 5, 1},  {11, 8, 0},  // the one at the left edge
      {3, 5, 1},   {2, 5, 0},   {5, 5, 0},   // vertical segment, rows 3-4
      {20, 68, 1}, {18, 68, 0}, {22, 68, 1}, {0, 2, 0}, {24, 77, 0}, {23, 50, 0},
  };
  for (const Case& k : cases) EXPECT_EQ(wall_at(m, k.row, k.column), k.wall) << k.row << "," << k.column;
}

TEST_F(Game, GeneratorAndPlacement) {
  Mirlanto m;
  build_wall_table(m);
  seed_random(m, 5);
  const int first = next_random(m);
  int low = 32767, high = 0;
  for (int i = 0; i < 100000; ++i) {
    const int v = next_random(m);
    low = std::min(low, v);
    high = std::max(high, v);
  }
  EXPECT_EQ(low, 0);
  EXPECT_EQ(high, 32767);
  seed_random(m, 5);
  EXPECT_EQ(next_random(m), first) << "the same seed gives the same sequence";
  for (int i = 0; i < 2000; ++i) {
    std::int8_t row = -1, column = -1;
    random_free_cell(m, row, column);
    ASSERT_TRUE(row >= 0 && row <= 24);
    ASSERT_TRUE(column >= 2 && column <= 77 && (column - 2) % 3 == 0);
    ASSERT_EQ(wall_at(m, row, column), 0);
  }
}

TEST_F(Game, StartPlayerFillsTheBlockAndSeedsFromTimeProcessAndBlock) {
  start();
  const PlayerBlock b = own_in_file();
  EXPECT_EQ(b.marker, BLOCK_IN_USE);
  EXPECT_EQ(std::string(b.name, 2), "ME");
  EXPECT_EQ(b.face, 'm');
  EXPECT_EQ(b.lives, 9);
  EXPECT_EQ(b.points, 0);
  EXPECT_EQ(b.minutes, 0);
  EXPECT_EQ(b.seconds, 0);
  EXPECT_EQ(c.m.start_time, c.clock.wall_seconds());

  // Starts in the same second by other processes or on other blocks draw
  // other sequences and cells; the same start draws the same ones.
  struct Start {
    std::int64_t seconds;
    std::uint32_t process_id;
    std::int32_t position;
  };
  const Start starts[] = {
      {1700000000, 4100, 0},  {1700000000, 4101, 16}, {1700000000, 4102, 32}, {1700000000, 4100, 16},
      {1700000000, 4101, 0},  {1700000037, 4100, 0},  {1700000001, 4100, 0},  {1700000000, 77001, 0},
      {1700000000, 4103, 48}, {1700000000, 4104, 64},
  };
  auto start_at = [](const Start& s) {
    Mirlanto x;
    platform::FakeClock clock(0, s.seconds);
    x.clock = &clock;
    x.process_id = s.process_id;
    x.own_position = s.position;
    build_wall_table(x);
    start_player(x);
    return x.own_block;
  };
  std::set<std::pair<int, int>> cells;
  for (const Start& s : starts) {
    const PlayerBlock first = start_at(s), again = start_at(s);
    EXPECT_EQ(first.row, again.row);
    EXPECT_EQ(first.column, again.column);
    EXPECT_TRUE(cells.insert({first.row, first.column}).second)
        << s.seconds << " " << s.process_id << " " << s.position << " shares a cell";
  }
}

// ---- the block write, the clock and the tick

TEST_F(Game, StillPlayerWritesOnceASecondAndEveryTickAgainstAWall) {
  start();
  place(6, 20);
  {
    WriteRecorder rec;
    const std::int64_t wall0 = c.clock.wall_seconds();
    ASSERT_EQ(run_ticks(40), -1);
    const std::int64_t seconds = c.clock.wall_seconds() - wall0;
    EXPECT_GE(seconds, 4);
    EXPECT_EQ(static_cast<std::int64_t>(rec.writes.size()), seconds) << "one write per second of the clock";
    EXPECT_EQ(own_in_file().seconds, seconds);
  }
  {
    place(9, 17);  // a wall right above
    WriteRecorder rec;
    ASSERT_EQ(run_ticks(30, [](int, std::uint8_t* keys) { keys[kScanUp] = 1; }), -1);
    EXPECT_EQ(rec.writes.size(), 30u) << "every tick while pressing against the wall";
    EXPECT_EQ(own_in_file().row, 9);
  }
}

TEST_F(Game, TickLastsTwoTimerCountsAndEscEndsAfterTheMove) {
  start();
  place(6, 20);
  std::vector<std::int64_t> deadlines;
  int tick = 0;
  c.console.on_wait = [&](std::int64_t deadline) {
    deadlines.push_back(deadline);
    if (++tick == 5) {
      c.m.key_state[kScanEsc] = 1;
    }
  };
  c.m.key_state[kScanDown] = 1;
  ASSERT_EQ(c.run([&] { run_game(c.m); }), -1);
  ASSERT_EQ(deadlines.size(), 5u);
  for (std::size_t i = 1; i < deadlines.size(); ++i) {
    const std::uint32_t start_mark = platform::Clock::ticks_from_us(deadlines[i - 1]);
    EXPECT_EQ(deadlines[i], platform::Clock::us_from_ticks(start_mark + 2));
    EXPECT_NEAR(static_cast<double>(deadlines[i] - deadlines[i - 1]), 109'863.0, 60.0);
  }
  EXPECT_EQ(own_in_file().row, 11) << "the last tick moved and wrote before ESC ended it";
  EXPECT_EQ(c.console.show_count, 5);
}

TEST_F(Game, QuitSignalEndsTheLoopLikeEsc) {
  start();
  platform::install_quit_signals({.restart_calls = false, .ignore_broken_pipe = true});
  platform::clear_quit_signal();
  c.console.on_wait = [](std::int64_t) { std::raise(SIGTERM); };
  EXPECT_EQ(c.run([&] { run_game(c.m); }), -1);
  EXPECT_EQ(c.console.show_count, 1);
  platform::clear_quit_signal();
}

// ---- meetings

// Another player eaten by the own copy (block 0), waiting off the arena
// with its block naming it.
Bytes eaten_by_own(int lives, std::uint8_t face = 'o') {
  std::int8_t row = 0, column = 0;
  name_eater(row, column, 0);
  return block(BLOCK_IN_USE, "OTHER", face, row, column, lives, 0, 0, 15);
}

TEST(EaterNames, EveryBlockIndexHasItsOwnNameAndNoCellIsOne) {
  for (int index = 0; index < kMaxPlayerBlocks; ++index) {
    std::int8_t row = 0, column = 0;
    name_eater(row, column, index);
    ASSERT_EQ(named_eater(row, column), index);
    ASSERT_FALSE(on_arena(row, column));
  }
  EXPECT_EQ(named_eater(-1, 20), -1) << "off the arena with a column of the arena";
  EXPECT_EQ(named_eater(6, -1), -1);
  EXPECT_EQ(named_eater(-128, -1), -1) << "past the last block";
}

TEST_F(Game, EatenPlayerLeavesTheArenaNamingTheEaterUntilItsPointShows) {
  struct Case {
    const char* what;
    int eater_points_after;  // the eater's points from the second tick on (0: unchanged)
    int ticks_off;           // ticks the figure stays off the arena
  };
  const Case cases[] = {
      {"the eater's copy counts the point", 1, 1},
      {"the eater's copy never does: back after the wait", 0,
       static_cast<int>(kEatenWaitUs / platform::Clock::us_from_ticks(kTimerTicksPerTick)) + 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Session g;
    g.start(other(6, 20, 0) + other(6, 23, 25));  // the eater at block 1, eating
    g.place(6, 20, 9, 3, 0, 12);                  // own prey phase
    WriteRecorder rec;
    int off_ticks = 0;
    ASSERT_EQ(g.run_ticks(k.ticks_off + 3,
                          [&](int tick, std::uint8_t*) {
                            if (tick == 1 && k.eater_points_after != 0)
                              testing::patch_file(g.path, 16, block(BLOCK_IN_USE, "OTHER", 'o', 6, 20, 9,
                                                                    k.eater_points_after, 0, 0));
                            const PlayerBlock b = g.own_in_file();
                            if (b.row < 0) ++off_ticks;
                          }),
              -1);
    ASSERT_GE(rec.writes.size(), 2u);
    EXPECT_EQ(named_eater(rec.writes[0].block.row, rec.writes[0].block.column), 1) << "off the arena, naming block 1";
    EXPECT_EQ(rec.writes[0].block.lives, 8);
    EXPECT_NEAR(off_ticks, k.ticks_off, 1);
    const PlayerBlock b = g.own_in_file();
    EXPECT_EQ(b.lives, 8);
    EXPECT_EQ(b.points, 3);
    EXPECT_TRUE(on_arena(b.row, b.column));
    EXPECT_EQ(wall_at(g.c.m, b.row, b.column), 0);
    EXPECT_FALSE(b.row == 6 && (b.column == 20 || b.column == 23)) << "back on a cell nobody stands on";
    EXPECT_EQ(g.c.console.flash_count, 1);
  }
}

// One copy with hand-written others, standing still for a few ticks: only
// the prey's copy judges a meeting, and the eater's copy scores only for a
// block that names it.
TEST_F(Game, OnlyThePreyJudgesAndTheEaterScoresWhatNamesIt) {
  struct Case {
    const char* what;
    int own_column, own_seconds;
    bool press_right;  // on the first tick only
    Bytes others;
    int points, lives;
  };
  const Case cases[] = {
      {"a prey on the cell of an eater is not scored by the eater's copy", 20, 5, false, other(6, 20, 15), 0, 9},
      {"both eating share the cell", 20, 5, false, other(6, 20, 25), 0, 9},
      {"both prey share the cell", 20, 15, false, other(6, 20, 35), 0, 9},
      {"a block naming this copy: one point, once", 20, 5, false, eaten_by_own(8), 1, 9},
      {"and in the prey phase all the same", 20, 15, false, eaten_by_own(8), 1, 9},
      {"two blocks naming this copy: two points", 20, 5, false, eaten_by_own(8) + eaten_by_own(3), 2, 9},
      {"a block naming another copy: nothing",
       20,
       5,
       false,
       block(BLOCK_IN_USE, "OTHER", 'o', -1, -3, 8, 0, 0, 15),
       0,
       9},
      {"a prey stepping onto an eater loses its life at its next read", 17, 15, true, other(6, 20, 5), 0, 8},
      {"an eater stepping onto a prey scores nothing by itself", 17, 5, true, other(6, 20, 15), 0, 9},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Session g;
    g.start(k.others);
    g.place(6, k.own_column, 9, 0, 0, k.own_seconds);
    ASSERT_EQ(
        g.run_ticks(6, [&](int tick, std::uint8_t* keys) { keys[kScanRight] = k.press_right && tick == 0; }), -1);
    EXPECT_EQ(g.own_in_file().points, k.points);
    EXPECT_EQ(g.own_in_file().lives, k.lives);
  }
}

// An earlier version of the game counts a point as soon as its copy sees a
// prey on its cell. Two players started in the same second stand on one
// cell; the own clock turns to the prey phase first, and the other copy,
// still eating in its block, sees that and takes a point before its own
// phase turns. This copy pays for that point with a life.
TEST_F(Game, APointAnEarlierVersionTookAtAPhaseChangeIsPaidFor) {
  struct Case {
    const char* what;
    Bytes other_after;  // block 1 once the own phase has turned
    Bytes third;        // block 2
    int lost;
  };
  std::int8_t row = 0, column = 0;
  name_eater(row, column, 1);
  const Bytes named_other = block(BLOCK_IN_USE, "Q", 'q', row, column, 8, 0, 0, 15);
  const Case cases[] = {
      {"its phase turned and it gained a point: paid", block(BLOCK_IN_USE, "OTHER", 'o', 6, 20, 9, 1, 0, 10), {}, 1},
      {"its phase turned, no point: nothing", block(BLOCK_IN_USE, "OTHER", 'o', 6, 20, 9, 0, 0, 10), {}, 0},
      {"a point, but it moved: nothing", block(BLOCK_IN_USE, "OTHER", 'o', 6, 23, 9, 1, 0, 10), {}, 0},
      {"a point that another eaten player's block accounts for: nothing",
       block(BLOCK_IN_USE, "OTHER", 'o', 6, 20, 9, 1, 0, 10), named_other, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Session g;
    g.start(other(6, 20, 9) + (k.third.empty() ? block(0) : k.third));
    g.place(6, 20, 9, 0, 0, 9);
    g.c.clock.advance_us(950'000);  // the own clock turns in the second tick
    ASSERT_EQ(g.run_ticks(4,
                          [&](int tick, std::uint8_t*) {
                            if (tick == 2) testing::patch_file(g.path, 16, k.other_after);
                          }),
              -1);
    EXPECT_EQ(kStartLives - g.own_in_file().lives, k.lost);
  }
}

TEST_F(Game, ANamingBlockIsScoredAgainOnlyWithFewerLivesOrAfterItCameBack) {
  start(eaten_by_own(8));
  place(6, 20, 9, 0, 0, 5);
  ASSERT_EQ(run_ticks(3), -1);
  EXPECT_EQ(own_in_file().points, 1);
  testing::patch_file(path, 16, eaten_by_own(7));
  ASSERT_EQ(run_ticks(3), -1);
  EXPECT_EQ(own_in_file().points, 2) << "eaten again before this copy saw it back";
  testing::patch_file(path, 16, other(7, 20, 15));
  ASSERT_EQ(run_ticks(2), -1);
  testing::patch_file(path, 16, eaten_by_own(7));
  ASSERT_EQ(run_ticks(2), -1);
  EXPECT_EQ(own_in_file().points, 3) << "back on the arena, then eaten again with the same lives";
}

TEST_F(Game, TenPointsAreExchangedForALife) {
  struct Case {
    int lives, points, end_lives, end_points;
  };
  const Case cases[] = {{8, 9, 9, 0}, {9, 9, 9, 10}, {3, 19, 4, 10}, {8, 10, 8, 11}};
  for (const Case& k : cases) {
    Session g;
    g.start(eaten_by_own(5));
    g.place(6, 20, k.lives, k.points, 0, 5);
    ASSERT_EQ(g.run_ticks(1), -1);
    EXPECT_EQ(g.own_in_file().lives, k.end_lives) << k.lives << " lives, " << k.points << " points";
    EXPECT_EQ(g.own_in_file().points, k.end_points) << k.lives << " lives, " << k.points << " points";
  }
}

TEST_F(Game, VictoryAtOneHundredPoints) {
  start(eaten_by_own(5));
  place(6, 20, 9, 99, 3, 5);
  EXPECT_EQ(run_ticks(1), exit_code_of(End::Won));
  const PlayerBlock b = own_in_file();
  EXPECT_EQ(b.marker, BLOCK_RELEASED);
  EXPECT_EQ(b.points, 100);
  EXPECT_EQ(b.lives, 9);
}

TEST_F(Game, EatenWithNoLifeLeftIsOutOnceTheEaterScored) {
  start(other(6, 20, 0));
  place(6, 20, 0, 7, 2, 15);
  int ended_at = -1;
  const int code = run_ticks(4, [&](int tick, std::uint8_t*) {
    // The eater's copy counts its point after the second tick.
    if (tick == 2) testing::patch_file(path, 16, block(BLOCK_IN_USE, "OTHER", 'o', 6, 20, 9, 1, 0, 0));
    ended_at = tick;
  });
  EXPECT_EQ(code, exit_code_of(End::OutOfLives));
  EXPECT_EQ(ended_at, 2) << "out at the first read that shows the eater's point";
  const PlayerBlock b = own_in_file();
  EXPECT_EQ(b.marker, BLOCK_RELEASED);
  EXPECT_EQ(b.lives, -1);
  EXPECT_EQ(b.row, -1);
  EXPECT_EQ(b.points, 7);
  EXPECT_EQ(c.console.flash_count, 0);
}

// ---- meetings around a phase change, between real copies

// Copies on one player file, all on one cell, each with its own clock and
// its own tick times; the ticks run in the order of one shared time line.
// Every copy starts at 0:09 on its clock (its last second of the eating
// phase); a clock `ahead_ms` ahead turns to the prey phase that much
// earlier on the time line.
struct PhaseCase {
  const char* what;
  int copies;
  int ahead_ms[3];
  int first_tick_ms[3];  // then one tick every 110 ms
  int stopped;           // a copy that makes no tick from stop_from_ms to stop_to_ms (-1: none)
  int stop_from_ms, stop_to_ms;
  int points[3], lost[3];
};

void PrintTo(const PhaseCase& k, std::ostream* os) { *os << k.what; }

class PhaseChange : public ::testing::TestWithParam<PhaseCase> {};

TEST_P(PhaseChange, AMeetingCountsOnBothSidesOrOnNeither) {
  const PhaseCase& k = GetParam();
  constexpr std::int64_t kWall = 1700000000;
  constexpr int kTickMs = 110, kRunMs = 4500;
  testing::TempDir dir;
  const std::string path = dir.file("mirlanto.dat");
  testing::write_bytes(path, repeat(block(0), 4));
  std::vector<std::unique_ptr<testing::Copy>> copies;
  for (int i = 0; i < k.copies; ++i) {
    copies.push_back(std::make_unique<testing::Copy>(kWall));
    testing::Copy& c = *copies.back();
    c.m.console = nullptr;
    const char name[] = {static_cast<char>('A' + i), '\0'};
    c.set_user(name, name[0]);
    c.m.process_id = static_cast<std::uint32_t>(100 + i);
    ASSERT_EQ(c.run([&] {
      open_player_file(c.m, path.c_str());
      claim_block(c.m);
    }),
              -1);
    c.clock.advance_us(std::int64_t{k.ahead_ms[i]} * 1000);
    c.m.start_time = static_cast<std::int32_t>(kWall - 9);
    testing::set_fields(c.m.own_block, 6, 20, 9, 0, 0, 9);
    write_own_block(c.m);
  }
  std::vector<int> next(k.first_tick_ms, k.first_tick_ms + k.copies);
  std::vector<int> ended(static_cast<std::size_t>(k.copies), -1);
  for (;;) {
    const auto i = static_cast<std::size_t>(std::min_element(next.begin(), next.end()) - next.begin());
    const int now_ms = next[i];
    if (now_ms > kRunMs) break;
    next[i] += kTickMs;
    if (static_cast<int>(i) == k.stopped && now_ms >= k.stop_from_ms && now_ms < k.stop_to_ms) continue;
    if (ended[i] != -1) continue;
    testing::Copy& c = *copies[i];
    c.clock.advance_us((std::int64_t{now_ms} + k.ahead_ms[i]) * 1000 - c.clock.now_us());
    ended[i] = c.run([&] { play_tick(c.m); });
  }
  const Bytes file = read_bytes(path);
  int points = 0, lost = 0;
  for (int i = 0; i < k.copies; ++i) {
    const PlayerBlock b = as_block(slice(file, static_cast<std::size_t>(16 * i)));
    SCOPED_TRACE(std::string(1, static_cast<char>('A' + i)));
    EXPECT_EQ(b.points, k.points[i]);
    EXPECT_EQ(kStartLives - b.lives, k.lost[i]);
    EXPECT_TRUE(on_arena(b.row, b.column)) << "back on the arena once the meeting is counted";
    points += b.points;
    lost += kStartLives - b.lives;
  }
  if (k.stopped < 0) {
    EXPECT_EQ(points, lost) << "every point paid by a life";
  }
}

// Copy A is block 0, B block 1, C block 2. The clocks reach 0:10 (the
// prey phase) at 1000 ms on the time line, less what they are ahead.
const PhaseCase kPhaseCases[] = {
    {"clocks together, A ticks first: nobody eats", 2, {0, 0}, {0, 50}, -1, 0, 0, {0, 0}, {0, 0}},
    {"clocks together, B ticks first: nobody eats", 2, {0, 0}, {50, 0}, -1, 0, 0, {0, 0}, {0, 0}},
    {"B's clock 3 ticks ahead, A ticks first: B turns first and is eaten",
     2, {0, 330}, {0, 50}, -1, 0, 0, {1, 0}, {0, 1}},
    {"B's clock 3 ticks ahead, B ticks first", 2, {0, 330}, {50, 0}, -1, 0, 0, {1, 0}, {0, 1}},
    {"A's clock 3 ticks ahead, A ticks first: A turns first and is eaten",
     2, {330, 0}, {0, 50}, -1, 0, 0, {0, 1}, {1, 0}},
    {"A's clock 3 ticks ahead, B ticks first", 2, {330, 0}, {50, 0}, -1, 0, 0, {0, 1}, {1, 0}},
    {"B's clock one tick ahead", 2, {0, 110}, {0, 50}, -1, 0, 0, {1, 0}, {0, 1}},
    {"B's clock half a tick ahead, B ticks just before A", 2, {0, 55}, {20, 0}, -1, 0, 0, {0, 0}, {0, 0}},
    {"clocks together, B's block written late (no tick from 0.8 s to 1.6 s): A eaten by B's old phase",
     2, {0, 0}, {0, 50}, 1, 800, 1600, {0, 1}, {1, 0}},
    {"B stopped past the wait (0.8 s to 3.5 s): A comes back, and B never scores",
     2, {0, 0}, {0, 50}, 1, 800, 3500, {0, 0}, {1, 0}},
    {"three on one cell, clocks together: nobody eats", 3, {0, 0, 0}, {0, 30, 60}, -1, 0, 0, {0, 0, 0}, {0, 0, 0}},
    {"three on one cell, C turns first: one eater scores, C loses one life",
     3, {0, 0, 330}, {0, 30, 60}, -1, 0, 0, {0, 1, 0}, {0, 0, 1}},
    {"three on one cell, B and C turn first: A eats both",
     3, {0, 330, 330}, {0, 30, 60}, -1, 0, 0, {2, 0, 0}, {0, 1, 1}},
};

INSTANTIATE_TEST_SUITE_P(Meetings, PhaseChange, ::testing::ValuesIn(kPhaseCases));

TEST_F(Game, HourLimitEndsTheTickAfterSixtyMinutes) {
  start();
  place(6, 20, 9, 4, 59, 59);
  int ticks = 0;
  c.console.on_wait = [&](std::int64_t) { ++ticks; };
  // The clock reaches 60:00 in the first second; the next tick ends.
  EXPECT_EQ(c.run([&] { run_game(c.m); }), exit_code_of(End::HourPlayed));
  const PlayerBlock b = own_in_file();
  EXPECT_EQ(b.marker, BLOCK_RELEASED);
  EXPECT_EQ(b.minutes, 60);
  EXPECT_EQ(b.seconds, 0);
  EXPECT_LE(ticks, 11);
}

TEST_F(Game, HostileBlocksInTheFileDoNoHarm) {
  Bytes hostile = block(BLOCK_IN_USE, "\x1b[2J\x1b]0;", 0x1B, 100, -7, -128, 127, -100, 127) +
                  block(BLOCK_IN_USE, "\x07", 0x00, -1, 20, 9, 0, 0, -5) +
                  block(BLOCK_IN_USE, "", 0xFF, 6, 20, 127, -128, 127, -128);
  start(hostile);
  place(6, 20, 9, 0, 0, 5);
  ASSERT_EQ(run_ticks(12), -1);
  const PlayerBlock b = own_in_file();
  EXPECT_EQ(b.marker, BLOCK_IN_USE);
  EXPECT_GE(b.row, 0);
}

TEST_F(Game, OwnBlockChangedInTheFileToAPlaceOffTheArenaIsPutBack) {
  start();
  place(6, 20);
  PlayerBlock b = own_in_file();
  b.row = 100;
  b.column = -7;
  testing::patch_file(path, 0, Bytes(reinterpret_cast<std::uint8_t*>(&b), reinterpret_cast<std::uint8_t*>(&b) + 16));
  ASSERT_EQ(run_ticks(1), -1);
  b = own_in_file();
  EXPECT_TRUE(b.row >= 0 && b.row <= 24);
  EXPECT_TRUE(b.column >= 2 && b.column <= 77 && (b.column - 2) % 3 == 0);
}

}  // namespace
}  // namespace arena

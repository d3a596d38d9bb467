// The mirlanto computer player: the shortest-path search over the wall
// table with the arena's wrap-around, the chase and the flight it steers,
// and a game of computer players and a scripted human copy on one player
// file, checked from the file after every tick: no figure on a wall or
// faster than the rules allow, every point and every lost life backed by a
// meeting the file showed, all blocks released at the end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "arena/computer/bot.h"
#include "arena/computer/steering.h"
#include "arena/player_file.h"
#include "arena/rules.h"
#include "arena/startup.h"
#include "arena/testing/copy.h"
#include "arena/testing/player_files.h"
#include "platform/signals/quit_signal.h"

namespace arena::testing {
namespace {

constexpr int kCells = kArenaRows * kCellsPerRow;

int at(Cell c) { return c.row * kCellsPerRow + c.cell; }
Cell cell_of(const PlayerBlock& b) { return {b.row, (b.column - kFirstColumn) / kCellWidth}; }

// Steps between two cells with the arena's wrap-around, ignoring walls.
int wrapped_steps(Cell a, Cell b) {
  const int dr = std::abs(a.row - b.row), dc = std::abs(a.cell - b.cell);
  return std::min(dr, kArenaRows - dr) + std::min(dc, kCellsPerRow - dc);
}

Mirlanto walled() {
  Mirlanto m;
  build_wall_table(m);
  return m;
}

bool wall_cell(const Mirlanto& m, Cell c) { return wall_at(m, c.row, cell_column(c.cell)) != 0; }

TEST(BotSearch, DistancesFollowTheMazeWithWrapAround) {
  const Mirlanto m = walled();
  // A step into a wall leaves the figure where it was; over an edge it
  // comes in on the other side.
  for (int r = 0; r < kArenaRows; ++r)
    for (int c = 0; c < kCellsPerRow; ++c) {
      const Cell from{r, c};
      if (wall_cell(m, from)) continue;
      for (const Step s : {Step::Left, Step::Right, Step::Up, Step::Down}) {
        const Cell to = step_from(m, from, s);
        EXPECT_FALSE(wall_cell(m, to));
        EXPECT_LE(wrapped_steps(from, to), 1);
      }
    }
  EXPECT_EQ(step_from(m, Cell{0, 0}, Step::Up), (Cell{kLastRow, 0}));
  EXPECT_EQ(step_from(m, Cell{0, 0}, Step::Left), (Cell{0, kCellsPerRow - 1}));

  // Every free cell but the target has a neighbour one step nearer, and
  // none two steps nearer: a breadth-first walk, not a guess.
  const Cell target{12, 12};
  ASSERT_FALSE(wall_cell(m, target));
  std::array<int, kCells> d;
  distances_to(m, &target, 1, d.data());
  EXPECT_EQ(d[at(target)], 0);
  int reached = 0;
  for (int r = 0; r < kArenaRows; ++r)
    for (int c = 0; c < kCellsPerRow; ++c) {
      const Cell here{r, c};
      if (wall_cell(m, here)) {
        EXPECT_EQ(d[at(here)], kUnreachable);
        continue;
      }
      ASSERT_NE(d[at(here)], kUnreachable) << r << "," << c;
      ++reached;
      EXPECT_GE(d[at(here)], wrapped_steps(here, target));
      bool nearer = here == target;
      for (const Step s : {Step::Left, Step::Right, Step::Up, Step::Down}) {
        const int dn = d[at(step_from(m, here, s))];
        EXPECT_GE(dn, d[at(here)] - 1);
        nearer = nearer || dn == d[at(here)] - 1;
      }
      EXPECT_TRUE(nearer) << r << "," << c;
    }
  EXPECT_GT(reached, kCells / 2);
}

// Two copies on one file: the steered one chases or flees the other, which
// stands still.
class BotSteering : public ::testing::Test {
protected:
  void SetUp() override { write_bytes(path_, repeat(block(0), 2)); }

  // Claims a block for a copy whose clock shows `seconds` into its game.
  void claim(Copy& c, const char* name, int seconds) {
    c.m.console = nullptr;
    c.set_user(name, name[0]);
    ASSERT_EQ(c.run([&] {
      open_player_file(c.m, path_.c_str());
      claim_block(c.m);
    }),
              -1);
    c.clock.advance_us(std::int64_t{seconds} * 1'000'000);
    // One tick writes the clock, and with it the phase, into the file.
    ASSERT_EQ(c.run([&] { play_tick(c.m); }), -1);
  }
  void place(Copy& c, Cell cell) {
    c.m.own_block.row = static_cast<std::int8_t>(cell.row);
    c.m.own_block.column = static_cast<std::int8_t>(cell_column(cell.cell));
    write_own_block(c.m);
  }

  TempDir dir_;
  std::string path_ = dir_.file("mirlanto.dat");
};

TEST_F(BotSteering, ChasesThePreyByTheShortestWayAndFleesTheEater) {
  const Mirlanto maze = walled();
  for (const bool chase : {true, false}) {
    SCOPED_TRACE(chase ? "chase" : "flight");
    SetUp();
    Copy bot, other;
    // Seconds 0-9: eating phase; 10-19: prey phase.
    claim(bot, "bot", chase ? 1 : 11);
    claim(other, "other", chase ? 11 : 1);
    place(bot, {2, 2});
    place(other, {20, 20});
    SteerState s;
    std::array<int, kCells> d;
    const Cell other_cell{20, 20};
    distances_to(maze, &other_cell, 1, d.data());
    int last = d[at(cell_of(bot.m.own_block))];
    for (int tick = 0; tick < 20 && !(chase && last == 0); ++tick) {  // until caught
      ASSERT_EQ(bot.run([&] { play_tick(bot.m, [&](Mirlanto& m) { steer(m, s); }); }), -1);
      const int now = d[at(cell_of(bot.m.own_block))];
      if (chase) {
        EXPECT_LT(now, last) << "tick " << tick;  // nearer every tick
        EXPECT_GE(now, last - 2) << "tick " << tick;  // at most two cells a tick
      } else {
        EXPECT_GE(now, last) << "tick " << tick;  // never nearer
      }
      last = now;
      bot.clock.advance_us(100'000);
    }
  }
}

TEST_F(BotSteering, LowLevelsLookLessOftenAndNeverRun) {
  Copy bot, other;
  claim(bot, "bot", 1);
  claim(other, "other", 11);
  place(bot, {2, 2});
  place(other, {20, 20});
  SteerState s{.level = kLowestBotLevel};
  int looks = 0;
  for (int tick = 0; tick < 30; ++tick) {
    const Cell before = cell_of(bot.m.own_block);
    ASSERT_EQ(bot.run([&] {
      play_tick(bot.m, [&](Mirlanto& m) {
        looks += s.ticks_to_look == 0;
        steer(m, s);
        EXPECT_EQ(m.key_state[kScanSpace], 0);
      });
    }),
              -1);
    EXPECT_LE(wrapped_steps(before, cell_of(bot.m.own_block)), 1);
    bot.clock.advance_us(100'000);
  }
  EXPECT_EQ(looks, 30 / ticks_between_looks(kLowestBotLevel));
}

// Computer players and one scripted human copy play for `seconds` of game
// time on one file, each with its own clock, all ticking in turn; the file
// is read after every tick.
void play_arena(int bots, int seconds) {
  TempDir dir;
  const std::string path = dir.file("mirlanto.dat");
  const int copies = bots + 1;
  write_bytes(path, repeat(block(0), copies));
  const Mirlanto maze = walled();

  // The copies join three seconds apart, so that their phases differ.
  const int join_gap_ticks = 3'000'000 / 110'000;
  std::vector<std::unique_ptr<Copy>> players;
  std::vector<SteerState> steering(static_cast<std::size_t>(copies));
  auto join = [&](int i) {
    players.push_back(std::make_unique<Copy>());
    Copy& c = *players.back();
    const bool human = i == bots;
    if (!human) c.m.console = nullptr;
    const char name[] = {human ? 'H' : static_cast<char>('a' + i), '\0'};
    c.set_user(name, name[0]);
    c.m.process_id = static_cast<std::uint32_t>(1000 + i);
    return c.run([&] {
      open_player_file(c.m, path.c_str());
      claim_block(c.m);
    });
  };

  struct Meeting {
    int prey, eater;  // block indexes (each pair is listed both ways)
    long snapshot;
  };
  std::vector<Meeting> meetings;
  std::vector<PlayerBlock> last(static_cast<std::size_t>(copies));
  std::vector<bool> ended(static_cast<std::size_t>(copies), false);
  auto read_blocks = [&] {
    const Bytes bytes = read_bytes(path);
    std::vector<PlayerBlock> blocks(static_cast<std::size_t>(copies));
    std::memcpy(blocks.data(), bytes.data(), blocks.size() * sizeof(PlayerBlock));
    return blocks;
  };
  last = read_blocks();
  long snapshot = 0;
  int points = 0, lives_lost = 0;
  // A life or a point must follow a meeting the file showed within this
  // many snapshots (the other side's copy takes it at its next tick).
  const long window = 3L * copies;
  auto met = [&](int who, bool as_prey) {
    for (const Meeting& mt : meetings)
      if ((as_prey ? mt.prey : mt.eater) == who && snapshot - mt.snapshot <= window) return true;
    return false;
  };

  const int ticks = seconds * 1'000'000 / 110'000;
  for (int tick = 0; tick < ticks; ++tick) {
    if (tick % join_gap_ticks == 0 && static_cast<int>(players.size()) < copies) {
      ASSERT_EQ(join(static_cast<int>(players.size())), -1);
      last = read_blocks();
    }
    for (int i = 0; i < static_cast<int>(players.size()); ++i) {
      if (ended[static_cast<std::size_t>(i)]) continue;
      Copy& c = *players[static_cast<std::size_t>(i)];
      const bool human = i == bots;
      if (human) {
        // The scripted human: one arrow for a while, sometimes with Space.
        for (const std::uint8_t k : {kScanLeft, kScanRight, kScanUp, kScanDown, kScanSpace}) c.m.key_state[k] = 0;
        const std::uint8_t arrows[] = {kScanRight, kScanDown, kScanLeft, kScanUp};
        c.m.key_state[arrows[(tick / 9) % 4]] = 1;
        c.m.key_state[kScanSpace] = static_cast<std::uint8_t>((tick / 23) % 2);
      }
      SteerState& s = steering[static_cast<std::size_t>(i)];
      const int code = c.run([&] {
        if (human) {
          play_tick(c.m);
        } else {
          play_tick(c.m, [&](Mirlanto& m) { steer(m, s); });
        }
      });
      if (code != -1) ended[static_cast<std::size_t>(i)] = true;
      c.clock.advance_us(110'000);

      ++snapshot;
      const std::vector<PlayerBlock> now = read_blocks();
      // Two figures on one cell. Which of them eats is left to the other
      // checks: the phases in the file may already be those of the next
      // second, written after the meeting was judged.
      for (int p = 0; p < copies; ++p)
        for (int e = 0; e < copies; ++e) {
          const PlayerBlock &a = now[static_cast<std::size_t>(p)], &b = now[static_cast<std::size_t>(e)];
          if (p == e || a.marker != BLOCK_IN_USE || b.marker != BLOCK_IN_USE) continue;
          if (a.row == b.row && a.column == b.column) meetings.push_back({p, e, snapshot});
        }
      for (int b = 0; b < copies; ++b) {
        const PlayerBlock& was = last[static_cast<std::size_t>(b)];
        const PlayerBlock& is = now[static_cast<std::size_t>(b)];
        if (is.marker != BLOCK_IN_USE) continue;
        // An eaten figure waits off the arena, its block naming the eater.
        const bool waiting = named_eater(is.row, is.column) >= 0;
        ASSERT_TRUE(waiting || on_arena(is.row, is.column)) << "block " << b;
        if (!waiting) {
          ASSERT_FALSE(wall_cell(maze, cell_of(is))) << "block " << b << " on a wall";
        }
        const int buyback = is.points < was.points ? 1 : 0;
        const int lost = was.lives - is.lives + buyback;
        const int gained = is.points - was.points + buyback * kPointsPerLife;
        if (gained > 0) {
          EXPECT_TRUE(met(b, false)) << "block " << b << " scored with no prey on its cell";
          points += gained;
        }
        if (lost > 0) {
          EXPECT_TRUE(met(b, true)) << "block " << b << " lost a life with no eater on its cell";
          lives_lost += lost;
        }
        // Off the arena, or back from there on a random cell.
        if (lost > 0 || waiting || !on_arena(was.row, was.column)) continue;
        // At most two cells a tick, in a straight line through a free cell.
        const Cell from = cell_of(was), to = cell_of(is);
        const int steps = wrapped_steps(from, to);
        ASSERT_LE(steps, 2) << "block " << b << " moved too far";
        if (steps == 2) {
          bool through_free = false;
          for (const Step st : {Step::Left, Step::Right, Step::Up, Step::Down})
            through_free = through_free || step_from(maze, step_from(maze, from, st), st) == to;
          EXPECT_TRUE(through_free) << "block " << b << " crossed a wall";
        }
      }
      // Every point is paid by a life; a life lost and not yet paid for is
      // a player still waiting for its eater's copy to count it. No more
      // than two figures on a cell.
      int waiting = 0;
      std::map<std::pair<int, int>, int> on_cell;
      for (const PlayerBlock& b : now) {
        if (b.marker != BLOCK_IN_USE) continue;
        if (named_eater(b.row, b.column) >= 0) ++waiting;
        if (on_arena(b.row, b.column)) ++on_cell[{b.row, b.column}];
      }
      EXPECT_GE(lives_lost - points, 0) << "a point paid by nobody, snapshot " << snapshot;
      EXPECT_LE(lives_lost - points, waiting) << "a life lost for no point, snapshot " << snapshot;
      for (const auto& [cell, count] : on_cell)
        EXPECT_LE(count, 2) << count << " figures on " << cell.first << "," << cell.second;
      last = now;
    }
  }
  EXPECT_GT(points, 0) << "nobody scored";
  EXPECT_GT(lives_lost, 0) << "nobody was eaten; points " << points << ", meetings " << meetings.size();
  for (int i = 0; i < static_cast<int>(players.size()); ++i)
    if (!ended[static_cast<std::size_t>(i)]) {
      EXPECT_TRUE(release_block(players[static_cast<std::size_t>(i)]->m));
    }
  for (const PlayerBlock& b : read_blocks()) EXPECT_EQ(b.marker, BLOCK_RELEASED);
}

// A minute of game time on fake clocks: a fraction of a second to run.
TEST(BotArena, FourComputerPlayersAndAHumanKeepTheRulesForAMinute) { play_arena(4, 60); }

// A start that the file refuses ends the computer player with the message
// and exit code a player's copy gets, and writes nothing; wrong arguments
// end with its own usage text and the usage end's code.
TEST(BotStart, RefusalsReadAsAPlayersAndWriteNothing) {
  TempDir dir;
  char buf[4096];
  const std::string old_cwd = ::getcwd(buf, sizeof buf) ? buf : "/";
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  auto run = [](Copy& c, bool bot, std::vector<std::string> args) {
    args.insert(args.begin(), bot ? "mirlanto-bot" : "mirlanto");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(args.size());
    if (!bot) return mirlanto_main(c.m, argc, argv.data());
    MirlantoBot b;
    b.m.clock = &c.clock;
    b.m.out = c.m.out;
    const int code = bot_main(b, argc, argv.data());
    std::fflush(b.m.out);
    return code;
  };
  struct Case {
    const char* what;
    const char* file;  // nullptr: no player file
  };
  const std::string full = std::string(16, '\x08') + std::string(16, '\x08');
  const Case cases[] = {{"no player file", nullptr}, {"a full player file", full.c_str()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove("mirlanto.dat");
    LiveOwners owners;
    if (c.file != nullptr) {
      write_bytes("mirlanto.dat", Bytes(c.file, c.file + std::strlen(c.file)));
      owners.hold("mirlanto.dat");
    }
    Copy player, computer;
    const int player_code = run(player, false, {"anna", "a"});
    const int computer_code = run(computer, true, {"robot", "r"});
    EXPECT_EQ(computer_code, player_code);
    EXPECT_EQ(computer.output(), player.output());
    EXPECT_NE(computer.output().find(c.file ? "Too much players" : "Error opening file"), std::string::npos)
        << computer.output();
    if (c.file != nullptr) {
      EXPECT_EQ(read_bytes("mirlanto.dat"), Bytes(c.file, c.file + std::strlen(c.file)));
    }
  }
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"robot"}, {"robot", "r", "--level", "11"}, {"robot", "r", "--speed", "3"}}) {
    Copy computer;
    EXPECT_EQ(run(computer, true, args), 50);
    EXPECT_NE(computer.output().find("Usage: MIRLANTO-BOT"), std::string::npos) << computer.output();
  }
  EXPECT_EQ(::chdir(old_cwd.c_str()), 0);
  platform::clear_quit_signal();
  for (const int sig : {SIGTERM, SIGHUP, SIGINT}) ::signal(sig, SIG_DFL);
}

}  // namespace
}  // namespace arena::testing

// Whole runs of the program in-process, from the command line to the end
// that the game reaches: fake console and clock, a real player file in a
// private directory. Each end that follows a claim releases the block.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "arena/player_file.h"
#include "arena/startup.h"
#include "arena/testing/copy.h"
#include "arena/testing/player_files.h"
#include "platform/signals/quit_signal.h"

namespace arena {
namespace {

using testing::block;
using testing::operator+;
using testing::Bytes;
using testing::Copy;
using testing::patch_file;
using testing::read_bytes;
using testing::repeat;
using testing::slice;
using testing::TempDir;
using testing::write_bytes;

class GameEndTest : public ::testing::Test {
protected:
  TempDir dir;
  std::string path = dir.file("mirlanto.dat");
  std::string old_cwd;
  Copy copy;
  int waits = 0;
  // The running copies that wrote the blocks marked in use by hand.
  testing::LiveOwners owners;
  void write_file(const Bytes& b) {
    write_bytes(path, b);
    owners.hold(path);
  }

  void SetUp() override {
    char buf[4096];
    old_cwd = ::getcwd(buf, sizeof buf) ? buf : "/";
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    platform::clear_quit_signal();
  }
  void TearDown() override {
    if (::chdir(old_cwd.c_str()) != 0) {
    }
    platform::clear_quit_signal();
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGHUP, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
  }

  // Runs the program with these arguments; `at_wait` runs at every tick's
  // wait with the count of waits so far. A run that goes on for more than
  // an hour of fake time is stopped with ESC, so a test never hangs.
  int run(std::vector<std::string> args, std::function<void(int)> at_wait = {}) {
    copy.console.on_wait = [this, at_wait](std::int64_t) {
      ++waits;
      if (at_wait) at_wait(waits);
      if (waits > 40000) copy.m.key_state[kScanEsc] = 1;
    };
    std::vector<char*> argv;
    args.insert(args.begin(), "mirlanto");
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return mirlanto_main(copy.m, static_cast<int>(args.size()), argv.data());
  }

  Bytes own_in_file() { return slice(read_bytes(path), static_cast<std::size_t>(copy.m.own_position)); }
};

TEST_F(GameEndTest, WrongArgumentCountShowsUsageWithoutTouchingConsoleOrFile) {
  write_file(repeat(block(0), 2));
  std::size_t printed = 0;
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"ann"}, {"ann", "a", "extra"}}) {
    EXPECT_EQ(run(args), 50);
    EXPECT_EQ(copy.console.install_count, 0);
    EXPECT_EQ(copy.console.clear_count, 0);
    const std::string out = copy.output();
    EXPECT_NE(out.find("Usage: MIRLANTO <name> <f>", printed), std::string::npos);
    printed = out.size();
  }
  EXPECT_EQ(read_bytes(path), repeat(block(0), 2));
}

TEST_F(GameEndTest, NoTextScreenEndsWithNineBeforeTheFileIsOpenedWithTheSizeItFound) {
  const struct {
    int columns, rows;
    const char* size_line;
  } cases[] = {
      {80, 24, "This terminal has 80 columns and 24 rows.\n"},
      {132, 20, "This terminal has 132 columns and 20 rows.\n"},
      {80, 25, ""},  // large enough, yet no text screen (no terminal for the keys)
      {0, 0, ""},    // not a terminal at all
  };
  std::size_t printed = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(std::to_string(k.columns) + "x" + std::to_string(k.rows));
    copy.console.video_ok = false;
    copy.console.size = {k.columns, k.rows};
    EXPECT_EQ(run({"ann", "a"}), 13);
    EXPECT_EQ(copy.console.install_count, 0);
    EXPECT_EQ(copy.console.clear_count, 0);
    const std::string out = copy.output();
    EXPECT_EQ(out.substr(printed), testing::frame_head() + "Video mode must be TEXT 80 X 25.\n" + k.size_line + "\n");
    printed = out.size();
  }
}

TEST_F(GameEndTest, EscReleasesTheBlockWithNameCutToEightAndFirstFaceCharacter) {
  write_file(block(BLOCK_IN_USE, "first") + block(0) + block(0));
  const int code = run({"abcdefghijk", "XYZ"}, [&](int n) {
    if (n == 30) copy.m.key_state[kScanEsc] = 1;
  });
  EXPECT_EQ(code, 1);
  EXPECT_EQ(copy.m.own_position, 16);
  const Bytes b = own_in_file();
  EXPECT_EQ(b[0], BLOCK_RELEASED);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[1]), 8), "abcdefgh");
  EXPECT_EQ(b[9], 'X');
  EXPECT_EQ(static_cast<std::int8_t>(b[12]), 9);
  EXPECT_GE(static_cast<std::int8_t>(b[10]), 0) << "the last position is kept";
  EXPECT_EQ(std::memcmp(b.data(), &copy.m.own_block, 16), 0);
  EXPECT_FALSE(copy.console.installed) << "the terminal is given back";
  const std::string out = copy.output();
  EXPECT_NE(out.find("(9 lives and 0 points in 0 minutes and "), std::string::npos) << out;
  EXPECT_EQ(slice(read_bytes(path), 0), block(BLOCK_IN_USE, "first"));
}

TEST_F(GameEndTest, TerminationSignalEndsLikeEsc) {
  write_file(repeat(block(0), 2));
  const int code = run({"sig", "s"}, [&](int n) {
    if (n == 5) ::raise(SIGTERM);
  });
  EXPECT_EQ(code, 1);
  EXPECT_EQ(own_in_file()[0], BLOCK_RELEASED);
  EXPECT_LT(waits, 10) << "the game ends at the tick the signal arrives in";
  EXPECT_FALSE(copy.console.installed);
}

TEST_F(GameEndTest, HangUpEndsLikeEscAndCtrlCIsIgnored) {
  write_file(repeat(block(0), 2));
  const int code = run({"sig", "s"}, [&](int n) {
    if (n == 3) ::raise(SIGINT);
    if (n == 6) ::raise(SIGHUP);
  });
  EXPECT_EQ(code, 1);
  EXPECT_GE(waits, 6);
  EXPECT_EQ(own_in_file()[0], BLOCK_RELEASED);
}

TEST_F(GameEndTest, OneHourOfPlayEndsWithSix) {
  write_file(repeat(block(0), 2));
  const int code = run({"old", "o"}, [&](int n) {
    if (n == 3) copy.clock.advance_us(3600LL * 1000000);
  });
  EXPECT_EQ(code, 2);
  const Bytes b = own_in_file();
  EXPECT_EQ(b[0], BLOCK_RELEASED);
  EXPECT_EQ(static_cast<std::int8_t>(b[14]), 60);
  EXPECT_NE(copy.output().find("Too much time playing (1h). Take your 9 lives, your 0 points and start working.\n"),
            std::string::npos);
}

// Another player on the own cell in the other phase, or (`named`) eaten by
// the own player and waiting off the arena with its block naming it: the
// file is edited between two ticks, as the other copies' writes would.
void meet(const std::string& path, const Mirlanto& m, int own_lives, int own_points, int own_seconds,
          int other_seconds, bool named = false) {
  Bytes own(16);
  std::memcpy(own.data(), &m.own_block, 16);
  own[12] = static_cast<std::uint8_t>(own_lives);
  own[13] = static_cast<std::uint8_t>(own_points);
  own[14] = 0;
  own[15] = static_cast<std::uint8_t>(own_seconds);
  patch_file(path, m.own_position, own);
  std::int8_t row = m.own_block.row, column = m.own_block.column;
  if (named) name_eater(row, column, m.own_position / kBlockSize);
  patch_file(path, 0, block(BLOCK_IN_USE, "other", 'o', row, column, 9, 0, 0, other_seconds));
}

TEST_F(GameEndTest, HundredthPointWinsWithSeven) {
  write_file(repeat(block(0), 3));
  patch_file(path, 0, block(BLOCK_IN_USE, "other", 'o', -1, 2, 9, 0, 0, 0));
  owners.hold(path);
  const int code = run({"winner", "w"}, [&](int n) {
    if (n == 2) meet(path, copy.m, 9, 99, 0, 10, true);
  });
  EXPECT_EQ(code, 0);
  const Bytes b = own_in_file();
  EXPECT_EQ(b[0], BLOCK_RELEASED);
  EXPECT_EQ(b[13], 100);
  EXPECT_NE(copy.output().find("Congratulations !!! (9 lives and 100 points in 0 minutes and 0 seconds)\n"
                               "I thought it was impossible.\n"),
            std::string::npos)
      << copy.output();
}

TEST_F(GameEndTest, EatenWithNoLifeLeftEndsWithFive) {
  write_file(repeat(block(0), 3));
  patch_file(path, 0, block(BLOCK_IN_USE, "other", 'o', -1, 2, 9, 0, 0, 0));
  owners.hold(path);
  const int code = run({"loser", "l"}, [&](int n) {
    if (n == 2) meet(path, copy.m, 0, 17, 10, 0);
    // The eater's copy counts its point: the eaten player is out.
    if (n == 3) patch_file(path, 0, block(BLOCK_IN_USE, "other", 'o', -1, 2, 9, 1, 0, 0));
  });
  EXPECT_EQ(code, 3);
  const Bytes b = own_in_file();
  EXPECT_EQ(b[0], BLOCK_RELEASED);
  EXPECT_EQ(static_cast<std::int8_t>(b[12]), -1);
  EXPECT_EQ(static_cast<std::int8_t>(b[10]), -1);
  EXPECT_NE(copy.output().find("Sorry, you're out of the game.\nYou survived 0 minutes and 0 seconds.\n"
                               "Now, rest in peace with 17 points.\n"),
            std::string::npos)
      << copy.output();
}

TEST_F(GameEndTest, TooManyPlayersForTheMemoryBudgetEndsWithFour) {
  write_file(block(BLOCK_IN_USE, "a") + block(BLOCK_IN_USE, "b") + block(0));
  copy.m.node_limit = 2;
  EXPECT_EQ(run({"me", "m"}), 20);
  EXPECT_EQ(read_bytes(path)[32], BLOCK_RELEASED);
  EXPECT_FALSE(copy.console.installed);
}

}  // namespace
}  // namespace arena

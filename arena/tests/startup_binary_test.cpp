// The real mirlanto binary, for every end that start-up can reach: with
// standard output on a pipe, and on pseudo-terminals where a text screen is
// needed. Copies that claim a block are ended with ESC or a termination
// signal and must leave their block released and the terminal as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <initializer_list>
#include <regex>
#include <string>
#include <thread>
#include <utility>

#include "arena/player_block.h"
#include "arena/testing/copy.h"
#include "arena/testing/player_files.h"
#include "arena/testing/process.h"

namespace arena {
namespace {

using testing::block;
using testing::Bytes;
using testing::frame_head;
using testing::kUsage;
using testing::operator+;
using testing::PtyProcess;
using testing::read_bytes;
using testing::repeat;
using testing::run_piped;
using testing::slice;
using testing::TempDir;
using testing::write_bytes;

constexpr char kLeaveAlternateScreen[] = "\x1b[?1049l";

class BinaryTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (!testing::mirlanto_bin()) GTEST_SKIP() << "MIRLANTO_BIN is not set";
  }
  TempDir dir;
  std::string path = dir.file("mirlanto.dat");

  // Waits (bounded) until the block at `offset` of the player file is in use.
  bool wait_in_use(long offset, double seconds = 20) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      const Bytes f = read_bytes(path);
      if (static_cast<std::size_t>(offset) < f.size() && f[static_cast<std::size_t>(offset)] == BLOCK_IN_USE)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
};

// What a copy printed after it gave the terminal back.
std::string after_terminal(const std::string& out) {
  const std::size_t at = out.rfind(kLeaveAlternateScreen);
  return at == std::string::npos ? out : out.substr(at + sizeof kLeaveAlternateScreen - 1);
}

TEST_F(BinaryTest, WrongArgumentCountPrintsUsageAndLeavesFileAlone) {
  const Bytes file = repeat(block(BLOCK_IN_USE, "keep", 'k'), 2) + Bytes{1, 2, 3};
  write_bytes(path, file);
  ::chmod(path.c_str(), 0644);
  struct stat before {};
  ::stat(path.c_str(), &before);
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{}, {"ann"}, {"ann", "a", "third"}}) {
    const testing::PipeRun r = run_piped(dir.path(), args);
    EXPECT_EQ(r.code, 50) << args.size() << " arguments";
    EXPECT_EQ(r.out, frame_head() + kUsage + "\n") << args.size() << " arguments";
  }
  struct stat after {};
  ::stat(path.c_str(), &after);
  EXPECT_EQ(read_bytes(path), file);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

TEST_F(BinaryTest, UsageOnATerminalLeavesTheScreenUntouched) {
  PtyProcess p(dir.path(), {});
  ASSERT_TRUE(p.started());
  EXPECT_EQ(p.wait(30), 50);
  const std::string out = p.output();
  EXPECT_EQ(out, frame_head() + kUsage + "\n");
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << "no escape sequence: the screen is not touched";
  EXPECT_TRUE(p.terminal_as_before());
}

TEST_F(BinaryTest, WithoutAnEightyByTwentyFiveTerminalEndsWithNine) {
  const Bytes file = repeat(block(0), 2);
  write_bytes(path, file);
  const std::string expected = frame_head() + "Video mode must be TEXT 80 X 25.\n";

  const testing::PipeRun piped = run_piped(dir.path(), {"ann", "a"});
  EXPECT_EQ(piped.code, 13);
  EXPECT_EQ(piped.out, expected + "\n");

  const struct {
    const char* what;
    unsigned short cols, rows;
    std::vector<std::string> env;
    bool input_from_null;
    const char* size_line;
  } cases[] = {
      {"40x25", 40, 25, {}, false, "This terminal has 40 columns and 25 rows.\n"},
      {"80x24", 80, 24, {}, false, "This terminal has 80 columns and 24 rows.\n"},
      {"TERM=dumb", 80, 25, {"TERM=dumb"}, false, ""},
      {"keys from /dev/null", 80, 25, {}, true, ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    PtyProcess p(dir.path(), {"ann", "a"}, k.cols, k.rows, k.env, k.input_from_null);
    ASSERT_TRUE(p.started());
    EXPECT_EQ(p.wait(30), 13);
    EXPECT_EQ(p.output(), expected + k.size_line + "\n") << "the screen is left as it was";
    EXPECT_TRUE(p.terminal_as_before());
  }
  EXPECT_EQ(read_bytes(path), file);
}

// With a locale whose character set is not UTF-8 nothing above 7Fh reaches
// the terminal: the arena, the figures and the end message use ASCII.
TEST_F(BinaryTest, NonUtf8LocaleSendsOnlyAscii) {
  write_bytes(path, repeat(block(0), 2));
  for (const std::vector<std::string>& env :
       {std::vector<std::string>{"LC_ALL=C", "LANG=C"}, std::vector<std::string>{"LC_ALL", "LC_CTYPE", "LANG=C"},
        std::vector<std::string>{"LC_ALL=C.ISO-8859-1"}}) {
    SCOPED_TRACE(env.front());
    PtyProcess p(dir.path(), {"ann", "a"}, 80, 25, env);
    ASSERT_TRUE(wait_in_use(0));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (p.output().find("#") == std::string::npos && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    p.send("\x1b[C");
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // the score overlay shows in odd seconds
    p.send("\x1b");
    EXPECT_EQ(p.wait(30), 1);
    const std::string out = p.output();
    EXPECT_NE(out.find("###"), std::string::npos) << "walls";
    EXPECT_TRUE(std::regex_search(out, std::regex("[\\[<][@O][\\]>]"))) << "the own figure";
    EXPECT_NE(out.find("lives and"), std::string::npos);
    for (const char ch : out) ASSERT_LT(static_cast<unsigned char>(ch), 0x80);
  }
}

// Copies started in the same second stand on different cells. Their cells are
// random, so two of them still share one in about one start of 600: a pair
// that shares a cell is started again, up to three pairs in all. With the
// start time alone as the seed, every pair would share its cell.
TEST_F(BinaryTest, CopiesStartedTogetherGetDifferentCells) {
  bool apart = false;
  for (int pair = 0; pair < 3 && !apart; ++pair) {
    write_bytes(path, repeat(block(0), 2));
    PtyProcess a(dir.path(), {"a", "a"});
    PtyProcess b(dir.path(), {"b", "b"});
    ASSERT_TRUE(wait_in_use(0) && wait_in_use(16));
    const Bytes f = read_bytes(path);
    apart = std::make_pair(f[10], f[11]) != std::make_pair(f[16 + 10], f[16 + 11]);
    for (PtyProcess* p : {&a, &b}) p->send("\x1b");
    for (PtyProcess* p : {&a, &b}) EXPECT_EQ(p->wait(30), 1);
  }
  EXPECT_TRUE(apart) << "three pairs started together each shared one cell";
}

// Below 80x25 the game shows a one-line notice and nothing of the arena;
// the whole frame comes back once the terminal is large enough again.
TEST_F(BinaryTest, SmallTerminalShowsTheNoticeUntilItFitsAgain) {
  write_bytes(path, repeat(block(0), 1));
  PtyProcess p(dir.path(), {"ann", "a"});
  ASSERT_TRUE(wait_in_use(0));
  // Any of `whats` in the raw output from `from` on (every mark below is
  // an offset into the raw output).
  auto wait_output = [&](std::initializer_list<const char*> whats, std::size_t from) {
    return p.wait_output(
        [&](const std::string& out) {
          for (const char* what : whats) {
            if (out.find(what, from) != std::string::npos) return true;
          }
          return false;
        },
        20);
  };
  // The banner on the last row. The copy's random cell may be on that row,
  // and its figure then covers three cells of the banner, never both ends.
  const std::initializer_list<const char*> banner = {"MIRLANTO", "April 1991"};
  ASSERT_TRUE(wait_output(banner, 0));
  std::size_t mark = p.raw_output().size();
  p.resize(60, 20);
  ASSERT_TRUE(wait_output({"80x25 needed, 60x20 here"}, mark));
  mark = p.raw_output().find("80x25 needed, 60x20 here", mark);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  p.send("\x1b[B");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::string small = p.raw_output().substr(mark);
  for (const char* glyph : {"\u2591", "\u263A", "\u263B", "MIRLANTO", "April 1991"}) {
    EXPECT_EQ(small.find(glyph), std::string::npos) << glyph << " drawn while the terminal is too small";
  }
  mark = p.raw_output().size();
  p.resize(80, 25);
  EXPECT_TRUE(wait_output(banner, mark)) << "the frame is back";
  EXPECT_TRUE(wait_output({"\u2591"}, mark));
  p.send("\x1b");
  EXPECT_EQ(p.wait(30), 1);
}

TEST_F(BinaryTest, MissingFileEndsWithTwoAndGivesTheTerminalBack) {
  PtyProcess p(dir.path(), {"ann", "a"});
  ASSERT_TRUE(p.started());
  EXPECT_EQ(p.wait(30), 40);
  EXPECT_EQ(after_terminal(p.output()), frame_head() +
                                            "Error opening file 'MIRLANTO.DAT'.\n"
                                            "This file must exist in the current (shared) directory.\n"
                                            "You may create it using a text editor (larger than users*16).\n"
                                            "The value 08H must not exist in the beginning of each 16 byte block.\n\n");
  EXPECT_TRUE(p.terminal_as_before());
  EXPECT_FALSE(std::ifstream(path).good()) << "the file is never created";
}

struct NoRoomCase {
  const char* what;
  Bytes file;
};

void PrintTo(const NoRoomCase& c, std::ostream* os) { *os << c.what; }

class NoRoomTest : public BinaryTest, public ::testing::WithParamInterface<NoRoomCase> {};

TEST_P(NoRoomTest, EndsWithThreeAndWritesNothing) {
  write_bytes(path, GetParam().file);
  const testing::LiveOwners holders(path);
  PtyProcess p(dir.path(), {"ann", "a"});
  ASSERT_TRUE(p.started());
  EXPECT_EQ(p.wait(30), 30);
  EXPECT_EQ(after_terminal(p.output()), frame_head() + "Too much players. File 'MIRLANTO.DAT' too small.\n\n");
  EXPECT_TRUE(p.terminal_as_before());
  EXPECT_EQ(read_bytes(path), GetParam().file);
}

INSTANTIATE_TEST_SUITE_P(
    Files, NoRoomTest,
    ::testing::Values(NoRoomCase{"shorterThanOneBlock", Bytes(15, 0)}, NoRoomCase{"emptyFile", Bytes{}},
                      NoRoomCase{"shortTailNeverClaimed", block(BLOCK_IN_USE, "held") + Bytes(10, 0)}),
    [](const ::testing::TestParamInfo<NoRoomCase>& i) { return std::string(i.param.what); });

// Two copies fill a two-slot file; the third finds it full. The first two
// then end with ESC and with SIGTERM: each block reads 07h with the copy's
// name and face.
TEST_F(BinaryTest, FullFileRefusesTheNextCopyAndEndedCopiesReleaseTheirBlocks) {
  write_bytes(path, repeat(block(0), 2));
  PtyProcess a(dir.path(), {"annabelle_long", "Apple"});
  ASSERT_TRUE(wait_in_use(0));
  PtyProcess b(dir.path(), {"bob", "b"});
  ASSERT_TRUE(wait_in_use(16));
  {
    PtyProcess c(dir.path(), {"cy", "c"});
    EXPECT_EQ(c.wait(30), 30);
    EXPECT_NE(after_terminal(c.output()).find("Too much players. File 'MIRLANTO.DAT' too small.\n"), std::string::npos);
  }
  a.send("\x1b");
  EXPECT_EQ(a.wait(30), 1);
  b.signal(SIGTERM);
  EXPECT_EQ(b.wait(30), 1);

  const Bytes f = read_bytes(path);
  ASSERT_EQ(f.size(), 32u);
  EXPECT_EQ(f[0], BLOCK_RELEASED);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&f[1]), 8), "annabell");
  EXPECT_EQ(f[9], 'A');
  EXPECT_EQ(static_cast<std::int8_t>(f[12]), 9) << "lives kept";
  EXPECT_GE(static_cast<std::int8_t>(f[10]), 0) << "last row kept";
  EXPECT_EQ(f[16], BLOCK_RELEASED);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&f[17]), 8), std::string("bob\0\0\0\0\0", 8));
  EXPECT_EQ(f[25], 'b');

  for (PtyProcess* p : {&a, &b}) {
    const std::string tail = after_terminal(p->output());
    EXPECT_EQ(tail.rfind(frame_head() + "(9 lives and 0 points in ", 0), 0u) << tail;
    EXPECT_NE(tail.find(" seconds)\n"), std::string::npos);
    EXPECT_TRUE(p->terminal_as_before());
  }
}

// A released block and a block a text editor wrote are free like any other;
// the first one in file order is taken.
TEST_F(BinaryTest, ReleasedAndTextBlocksAreClaimedInFileOrder) {
  Bytes text(16, 0);
  std::memcpy(text.data(), "Hello, players!\n", 16);
  const Bytes released = block(BLOCK_RELEASED, "gone", 'g', 4, 11, 2, 33, 17, 45);
  write_bytes(path, block(BLOCK_IN_USE, "held", 'h') + text + released);
  const testing::LiveOwners holder(path);
  PtyProcess first(dir.path(), {"first", "1"});
  ASSERT_TRUE(wait_in_use(16));
  PtyProcess second(dir.path(), {"second", "2"});
  ASSERT_TRUE(wait_in_use(32));
  Bytes f = read_bytes(path);
  EXPECT_EQ(f[16 + 9], '1');
  EXPECT_EQ(f[32 + 9], '2');
  EXPECT_EQ(static_cast<std::int8_t>(f[32 + 12]), 9) << "all 16 bytes of the old block are replaced";
  EXPECT_EQ(f[32 + 13], 0);
  EXPECT_EQ(slice(f, 0), block(BLOCK_IN_USE, "held", 'h'));

  first.signal(SIGHUP);
  second.send("\x1b");
  EXPECT_EQ(first.wait(30), 1);
  EXPECT_EQ(second.wait(30), 1);
  f = read_bytes(path);
  EXPECT_EQ(f[16], BLOCK_RELEASED);
  EXPECT_EQ(f[32], BLOCK_RELEASED);
  EXPECT_EQ(f[0], BLOCK_IN_USE) << "another copy's block is never touched";
}

TEST_F(BinaryTest, CtrlCDoesNotStopTheGame) {
  write_bytes(path, repeat(block(0), 1));
  PtyProcess p(dir.path(), {"ann", "a"});
  ASSERT_TRUE(wait_in_use(0));
  p.send("\x03");
  p.signal(SIGINT);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(read_bytes(path)[0], BLOCK_IN_USE) << "still playing";
  p.send("\x1b");
  EXPECT_EQ(p.wait(30), 1);
  EXPECT_EQ(read_bytes(path)[0], BLOCK_RELEASED);
}

}  // namespace
}  // namespace arena

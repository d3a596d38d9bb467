// The end routine: the exact frame and lines of every end number, the exit
// codes, the farewell line drawn from the game's generator, and what the
// routine does to the console.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "arena/rules.h"
#include "arena/startup.h"
#include "arena/testing/copy.h"

namespace arena {
namespace {

using testing::Copy;
using testing::frame_head;
using testing::kUsage;

// One row of the table: an end, the exit code it must give, the counts placed in own_block
// beforehand, and the text expected between the common frame and the closing blank line.
struct EndCase {
  End end;
  int exit_code;
  int lives, points, minutes, seconds;
  std::string lines;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it in failure messages, in
// place of a dump of the struct's bytes.
void PrintTo(const EndCase& c, std::ostream* os) { *os << "end number " << number_of(c.end); }

class EndProgramTest : public ::testing::TestWithParam<EndCase> {};

TEST_P(EndProgramTest, PrintsBannerAndLinesAndExitsWithItsCode) {
  const EndCase& c = GetParam();
  Copy copy;
  copy.m.own_block.lives = static_cast<std::int8_t>(c.lives);
  copy.m.own_block.points = static_cast<std::int8_t>(c.points);
  copy.m.own_block.minutes = static_cast<std::int8_t>(c.minutes);
  copy.m.own_block.seconds = static_cast<std::int8_t>(c.seconds);
  // end_program throws ProgramExit, which Copy::run turns into the exit code; a result of -1 would
  // mean that it had returned.
  EXPECT_EQ(copy.run([&] { end_program(copy.m, c.end); }), c.exit_code);
  EXPECT_EQ(exit_code_of(c.end), c.exit_code);
  // The whole output is compared, so stray or missing text fails too. The added newline is the one
  // announce_end prints after every message.
  EXPECT_EQ(copy.output(), frame_head() + c.lines + "\n");
  // The screen is cleared on every end but the usage and video-mode ends,
  // and the terminal is always given back.
  EXPECT_EQ(copy.console.clear_count, (c.end == End::Usage || c.end == End::NotTextScreen) ? 0 : 1);
  EXPECT_EQ(copy.console.remove_count, 1);
  // The loop variable is unsigned so that the UTF-8 bytes of the legend glyphs count as 80h and
  // above; as signed chars they would be negative and fail the test against 20h.
  for (unsigned char ch : copy.output()) EXPECT_TRUE(ch >= 0x20 || ch == '\n') << "control byte " << int(ch);
}

// The counts sit just past the limits in rules.h where an end has one: -1 lives, 60 minutes
// against kMostMinutes of 59, 100 points against kMostPoints of 99. The rows with code 88 expect
// the fallback line carrying the bare number, and the last three build an End from a number
// directly to show that zero, negative and large values take the same path.
INSTANTIATE_TEST_SUITE_P(
    Ends, EndProgramTest,
    ::testing::Values(EndCase{End::Usage, 50, 0, 0, 0, 0, kUsage},
                      EndCase{End::NoPlayerFile, 40, 0, 0, 0, 0,
                              "Error opening file 'MIRLANTO.DAT'.\n"
                              "This file must exist in the current (shared) directory.\n"
                              "You may create it using a text editor (larger than users*16).\n"
                              "The value 08H must not exist in the beginning of each 16 byte block.\n"},
                      EndCase{End::FileFull, 30, 0, 0, 0, 0, "Too much players. File 'MIRLANTO.DAT' too small.\n"},
                      EndCase{End::OutOfMemory, 20, 0, 0, 0, 0,
                              "Out of memory. There're too much players for your memory.\n"},
                      EndCase{End::OutOfLives, 3, -1, 37, 12, 5,
                              "Sorry, you're out of the game.\nYou survived 12 minutes and 5 seconds.\n"
                              "Now, rest in peace with 37 points.\n"},
                      EndCase{End::HourPlayed, 2, 4, 56, 60, 0,
                              "Too much time playing (1h). Take your 4 lives, your 56 points and start working.\n"},
                      EndCase{End::Won, 0, 9, 100, 33, 7,
                              "Congratulations !!! (9 lives and 100 points in 33 minutes and 7 seconds)\n"
                              "I thought it was impossible.\n"},
                      EndCase{End::NotTextScreen, 13, 0, 0, 0, 0, "Video mode must be TEXT 80 X 25.\n"},
                      EndCase{End::NoLocks, 15, 0, 0, 0, 0, "Locks not implemented in this drive.\n"},
                      EndCase{End::RetryCountRefused, 88, 0, 0, 0, 0, "Undefined error: 10\n"},
                      EndCase{End::LaterLockFailed, 88, 0, 0, 0, 0, "Undefined error: 21\n"},
                      EndCase{End::ScanUnlockFailed, 88, 0, 0, 0, 0, "Undefined error: 30\n"},
                      EndCase{End::ClaimUnlockFailed, 88, 0, 0, 0, 0, "Undefined error: 31\n"},
                      EndCase{End::ClaimWriteFailed, 88, 0, 0, 0, 0, "Undefined error: 32\n"},
                      EndCase{End{0}, 88, 0, 0, 0, 0, "Undefined error: 0\n"},
                      EndCase{End{-7}, 88, 0, 0, 0, 0, "Undefined error: -7\n"},
                      EndCase{End{12345}, 88, 0, 0, 0, 0, "Undefined error: 12345\n"}),
    [](const ::testing::TestParamInfo<EndCase>& i) {
      // GoogleTest allows no minus sign in a test name, so -7 becomes endMinus7 and 12345 becomes
      // end12345.
      const int n = number_of(i.param.end);
      return std::string(n < 0 ? "endMinus" : "end") + std::to_string(std::abs(n));
    });

// On a terminal whose character set is not UTF-8 the legend shows the
// glyphs' ASCII stand-ins, and nothing above 7Fh is printed.
TEST(EndProgramAscii, UsageLegendShowsTheStandIns) {
  Copy copy;
  copy.m.ascii_glyphs = true;
  EXPECT_EQ(copy.run([&] { end_program(copy.m, End::Usage); }), 50);
  const std::string out = copy.output();
  EXPECT_NE(out.find("<@> - You can't eat them    [@] - You can eat them.\n"
                     "(f) - He can't eat you      {f} - He can eat you.\n"),
            std::string::npos)
      << out;
  for (const unsigned char ch : out) EXPECT_LT(ch, 0x80);
}

// Giving up prints the score line, then one of four farewell lines: the
// first value of the generator below 4000 picks it.
TEST(EndProgramFarewell, LineChosenByTheGameGenerator) {
  // The order matters: the quotient worked out below is used as the index here, just as farewell()
  // uses its own for kFarewells.
  const char* const lines[4] = {
      "Are you giving up, coward ?!?",
      "The BOSS is coming, I presume !!",
      "Are you sure I'm not a virus !?!",
      "If you touch any key I'll destroy all your data !!! (I'm joking)",
  };
  std::set<int> chosen;
  // Each seed gets a new Copy, because output() returns everything printed so far and would
  // otherwise still hold the earlier ends.
  for (std::uint32_t seed = 0; seed < 37; ++seed) {
    Copy copy;
    copy.m.own_block.lives = 3;
    copy.m.own_block.points = 14;
    copy.m.own_block.minutes = 2;
    copy.m.own_block.seconds = 9;
    seed_random(copy.m, seed);
    // A second generator with the same seed predicts the choice without using up values of the
    // copy's own. This holds only while nothing else draws from the copy's generator between
    // seeding and the farewell line.
    Mirlanto replay;
    seed_random(replay, seed);
    int q;
    // The same rule as farewell(): divide by 1000 and draw again while the quotient is 4 or more.
    // A value of 3999 gives 3 and picks the last line, while 4000 gives 4 and is thrown away.
    do {
      const int v = next_random(replay);
      ASSERT_GE(v, 0);
      ASSERT_LE(v, 32767);
      q = v / 1000;
    } while (q >= 4);
    chosen.insert(q);
    EXPECT_EQ(copy.run([&] { end_program(copy.m, End::GaveUp); }), 1);
    // The first of the two closing newlines ends the farewell line; the second is the blank line
    // that follows every message.
    EXPECT_EQ(copy.output(), frame_head() + "(3 lives and 14 points in 2 minutes and 9 seconds)\n" + lines[q] + "\n\n");
  }
  // Without this check, a generator that led to the same line for every seed would still pass,
  // since the replay would agree with it.
  EXPECT_GE(chosen.size(), 2u) << "the line depends on the generator";
}

TEST(Banner, NamesProgramVersionAndMonthAndIsChecked) {
  const std::string banner = kBanner;
  EXPECT_NE(banner.find("MIRLANTO"), std::string::npos);
  EXPECT_NE(banner.find("1.0"), std::string::npos);
  EXPECT_NE(banner.find("April 1991"), std::string::npos);
  // draw_banner stops at the last screen column, so a longer banner would be cut short in the
  // arena.
  EXPECT_LE(banner.size(), 80u) << "it fits the arena's last row";
  // draw_banner copies each byte into a screen cell, where a newline would take up a cell and not
  // break the line.
  EXPECT_EQ(banner.find('\n'), std::string::npos);
  EXPECT_TRUE(banner_intact());
}

TEST(Banner, AlteredTextIsRefused) {
  EXPECT_TRUE(banner_matches(kBanner, kMakerNotice));
  std::string banner = kBanner;
  std::string notice = kMakerNotice;
  // Three kinds of change: one character fewer, one more, and the same length with a different
  // digit.
  const std::string altered_banner[] = {banner.substr(0, banner.size() - 1), banner + " ",
                                        "MIRLANTO  Version 2.0  April 1991"};
  for (const std::string& b : altered_banner) EXPECT_FALSE(banner_matches(b.c_str(), kMakerNotice)) << b;
  // Flipping bit 20h changes only the case of a letter: index 5 is the 'e' of "maze", which
  // becomes 'E'. The checksum runs on from the banner into the notice, so a change in either text
  // alters the result.
  notice[5] = static_cast<char>(notice[5] ^ 0x20);
  EXPECT_FALSE(banner_matches(kBanner, notice.c_str()));
  EXPECT_FALSE(banner_matches("", ""));
}

}  // namespace
}  // namespace arena

// Whole pictures compared pixel for pixel with the PNGs kept under
// tests/golden/. Run with UPDATE_GOLDEN=1 to write them anew after a
// deliberate change of the picture (then look at them before committing).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "chess/display/tests/display_fixture.h"
#include "platform/pc/png_writer.h"

namespace chess {
namespace {

using testing::Screen;

void expect_golden(const platform::Framebuffer& got, const std::string& name) {
  const std::string path = std::string(GOLDEN_DIR) + "/" + name + ".png";
  const char* update = std::getenv("UPDATE_GOLDEN");
  if (update != nullptr && std::string(update) == "1") {
    std::string error;
    ASSERT_TRUE(platform::save_png(got, path, &error)) << error;
    return;
  }
  platform::Framebuffer want;
  std::string error;
  ASSERT_TRUE(platform::load_png(path, want, &error))
      << error << " (run the test with UPDATE_GOLDEN=1 to create " << path << ")";
  std::string first;
  const int differences = platform::count_differences(got, want, &first);
  if (differences != 0) {
    const std::string actual = ::testing::TempDir() + name + ".actual.png";
    platform::save_png(got, actual);
    ADD_FAILURE() << name << ": " << differences << " pixels differ, first at " << first << "; the picture drawn is in "
                  << actual;
  }
}

void play(Screen& s, int c, int fr, int fc, int tr, int tc) {
  s.move(c, fr, fc, tr, tc);
  s.flip_turn();
}

TEST(Golden, StartPositionInWhitesView) {
  Screen s(0, 'P', "Anna");
  s.new_game();
  s.first_refresh();
  expect_golden(s.fb(), "start_white");
}

TEST(Golden, StartPositionInBlacksView) {
  Screen s(1, 'P', "Bob");
  s.new_game();
  s.first_refresh();
  expect_golden(s.fb(), "start_black");
}

TEST(Golden, PromotionPrompt) {
  Screen s(0, 'P', "Anna");
  s.backend.set_keep_frames(true);
  s.new_game();
  play(s, 0, 1, 4, 3, 4);  // e4
  play(s, 1, 6, 3, 4, 3);  // d5
  play(s, 0, 3, 4, 4, 3);  // exd5
  play(s, 1, 6, 2, 5, 2);  // c6
  play(s, 0, 4, 3, 5, 2);  // dxc6
  play(s, 1, 7, 6, 5, 5);  // Nf6
  play(s, 0, 5, 2, 6, 1);  // cxb7
  play(s, 1, 6, 4, 4, 4);  // e5
  s.first_refresh();
  s.move(0, 6, 1, 7, 2);  // bxc8, asking for the piece
  s.d.cursor = {6, 1};
  s.d.target = {7, 2};
  s.pos.moving_piece = 'P';
  s.backend.key(kKeyQ);
  ASSERT_EQ(promotion_prompt(s.d), 0);
  ASSERT_FALSE(s.backend.frames().empty());
  expect_golden(s.backend.frames().back(), "promotion");
}

TEST(Golden, MateSeenByTheWinner) {
  Screen s(1, 'P', "Bob");
  s.new_game();
  play(s, 0, 1, 5, 2, 5);  // f3
  play(s, 1, 6, 4, 4, 4);  // e5
  play(s, 0, 1, 6, 3, 6);  // g4
  play(s, 1, 7, 3, 3, 7);  // Qh4 mate
  s.d.game_status = 2;
  s.first_refresh();
  expect_golden(s.fb(), "mate");
}

}  // namespace
}  // namespace chess

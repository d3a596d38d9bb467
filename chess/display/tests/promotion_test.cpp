// The promotion prompt: when it asks, what it shows, the keys and clicks
// that answer it, Esc, and that its wait sleeps.
#include <gtest/gtest.h>

#include "chess/display/tests/display_fixture.h"

namespace chess {
namespace {

using testing::ring_is;
using testing::Screen;
using testing::square_shows;
using testing::text_shows;

// White's pawn on b7 (Black's b-pawn and knight out of the way) is moved to
// b8 in the record, as move entry leaves it before asking.
void white_pawn_reaches_b8(Screen& s) {
  s.new_game();
  s.move(1, 7, 1, 5, 2);  // Nb8-c6
  s.move(1, 6, 1, 4, 1);  // b7-b5
  s.move(0, 1, 1, 6, 1);  // the pawn on b7
  s.first_refresh();
  s.move(0, 6, 1, 7, 1);
  s.d.cursor = {6, 1};
  s.d.target = {7, 1};
  s.pos.moving_piece = 'P';
}

// What move entry does after the prompt: hand the turn over and refresh.
void hand_over(Screen& s) {
  const std::uint8_t old_turn = s.pos.record.turn;
  s.flip_turn();
  refresh_display(s.d);
  s.d.shadow_record = s.pos.record;
  s.d.shadow_record.turn = old_turn;
}

TEST(Promotion, NoPromptUnlessAPawnReachedTheFarRow) {
  struct Case {
    char piece;
    std::uint8_t turn;
    std::uint8_t row;
  } cases[] = {{'P', 0, 6}, {'P', 0, 0}, {'Q', 0, 7}, {'H', 1, 0}, {'P', 1, 7}, {'P', 1, 1}, {' ', 0, 7}};
  for (const Case& c : cases) {
    Screen s;
    s.new_game();
    s.first_refresh();
    s.pos.record.turn = c.turn;
    s.pos.moving_piece = c.piece;
    s.d.target = {c.row, 3};
    s.backend.key(kKeyQ, 0);
    const auto pixels = s.fb().pixels;
    const GameRecord record = s.pos.record;
    EXPECT_EQ(promotion_prompt(s.d), 0) << c.piece << int(c.turn) << int(c.row);
    EXPECT_EQ(s.fb().pixels, pixels);
    EXPECT_EQ(std::memcmp(&s.pos.record, &record, sizeof record), 0);
    EXPECT_EQ(s.backend.events_left(), 1u) << "nothing was read";
  }
}

TEST(Promotion, KeysInEitherCaseChooseThePiece) {
  struct Case {
    std::uint16_t key;
    char piece;
  } cases[] = {{0x1071, 'Q'}, {0x1051, 'Q'}, {0x1474, 'T'}, {0x1454, 'T'},
               {0x2368, 'H'}, {0x2348, 'H'}, {0x3062, 'B'}, {0x3042, 'B'}};
  for (const Case& c : cases) {
    Screen s;
    white_pawn_reaches_b8(s);
    s.backend.key(c.key);
    EXPECT_EQ(promotion_prompt(s.d), 0) << c.piece;
    EXPECT_EQ(s.pos.record.board[0][7][1], c.piece);
    EXPECT_TRUE(ring_is(s, 7, 1, 0, 2)) << "the frame is erased";
    EXPECT_TRUE(ring_is(s, 7, 1, 1, 2));
    EXPECT_TRUE(square_shows(s, 7, 1, 'P', 3)) << "the pawn is shown while asking";
    hand_over(s);
    EXPECT_TRUE(square_shows(s, 7, 1, c.piece, 3)) << c.piece;
    EXPECT_TRUE(square_shows(s, 6, 1, ' ', 3));
    EXPECT_TRUE(text_shows(s.fb(), 0, 0, "It's Black's turn.", 3));
    EXPECT_TRUE(text_shows(s.fb(), 0, 18, " (the other player)", 1));
    EXPECT_TRUE(testing::cells_black(s.fb(), 0, 37, 39));
  }
}

TEST(Promotion, ThePromptLineAndTheFrameWhileItWaits) {
  Screen s;
  s.backend.set_keep_frames(true);
  white_pawn_reaches_b8(s);
  s.backend.key(kKeyEsc);
  EXPECT_EQ(promotion_prompt(s.d), kKeyEsc);

  // The line is left on the screen: cyan word tails, white initials.
  platform::Framebuffer want;
  const char* tails = "         ueen  ower  orse  ishop        ";
  for (int i = 0; i < 40; ++i) want.put_char(0, i, static_cast<std::uint8_t>(tails[i]), 1);
  const char* white = "Choose: Q";
  for (int i = 0; i < 9; ++i) want.put_char(0, i, static_cast<std::uint8_t>(white[i]), 3);
  want.put_char(0, 14, 'T', 3);
  want.put_char(0, 20, 'H', 3);
  want.put_char(0, 26, 'B', 3);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 320; ++x) ASSERT_EQ(s.at(x, y), want.at(x, y)) << x << "," << y;

  // While it waited the picture showed the pawn framed white outside, black inside.
  ASSERT_FALSE(s.backend.frames().empty());
  s.pc.fb = s.backend.frames().back();
  EXPECT_TRUE(ring_is(s, 7, 1, 0, 3));
  EXPECT_TRUE(ring_is(s, 7, 1, 1, 0));
  EXPECT_TRUE(square_shows(s, 7, 1, 'P', 3));
}

TEST(Promotion, EscOrTheRightButtonRefuses) {
  for (bool by_mouse : {false, true}) {
    Screen s;
    white_pawn_reaches_b8(s);
    if (by_mouse)
      s.backend.click(1, 300, 100);
    else
      s.backend.key(kKeyEsc);
    EXPECT_EQ(promotion_prompt(s.d), kKeyEsc) << by_mouse;
    EXPECT_EQ(s.pos.record.board[0][7][1], 'P');
    EXPECT_TRUE(ring_is(s, 7, 1, 0, 2));
    EXPECT_TRUE(ring_is(s, 7, 1, 1, 2));
    EXPECT_EQ(std::memcmp(&s.d.shadow_record, &s.pos.record, sizeof s.pos.record), 0);
    EXPECT_EQ(s.pc.cursor_count(), 0);
  }
}

TEST(Promotion, OtherKeysAreIgnoredAndTheWaitSleeps) {
  Screen s;
  white_pawn_reaches_b8(s);
  s.backend.keys({kKeyEnter, kKeySpace, kKeyUp, kKeyDown, kKeyLeft, kKeyRight, kKeyY, kKeyN, 0x1559, 0x1E61});
  s.backend.key(0x2348);  // H
  const int waits_before = s.backend.waits();
  EXPECT_EQ(promotion_prompt(s.d), 0);
  EXPECT_EQ(s.pos.record.board[0][7][1], 'H');
  EXPECT_EQ(s.backend.events_left(), 0u);
  // One wait per key that arrived: the prompt sleeps between keys.
  EXPECT_LE(s.backend.waits() - waits_before, 11 + 2);
  EXPECT_EQ(s.backend.escapes_after_script(), 0);
}

TEST(Promotion, ClicksOnTheWords) {
  struct Case {
    std::vector<std::pair<int, int>> clicks;  // mouse units
    char piece;                               // 0: refused by the Esc after the clicks
  } cases[] = {
      {{{340, 3}}, 'H'},
      {{{128, 0}}, 'Q'},
      {{{207, 7}}, 'Q'},
      {{{303, 5}}, 'T'},
      {{{511, 2}}, 'B'},
      {{{50, 3}, {215, 3}, {600, 3}, {630, 3}, {150, 8}, {150, 100}}, 0},  // Choose:, gaps, Y, N, below the row
  };
  for (const auto& c : cases) {
    Screen s;
    white_pawn_reaches_b8(s);
    for (const auto& [x, y] : c.clicks) s.backend.click(0, x, y);
    if (c.piece == 0) s.backend.key(kKeyEsc);
    EXPECT_EQ(promotion_prompt(s.d), c.piece == 0 ? kKeyEsc : 0) << c.clicks.front().first;
    EXPECT_EQ(s.pos.record.board[0][7][1], c.piece == 0 ? 'P' : c.piece) << c.clicks.front().first;
  }
}

TEST(Promotion, AButtonHeldOnAnIgnoredWordIsNotReadOverAndOver) {
  // The press on Y arrives, its release never does: the prompt must sleep
  // until the next input instead of reading Y at every poll.
  Screen s;
  white_pawn_reaches_b8(s);
  s.backend.mouse_button(0, true, 600, 3);
  s.backend.key(kKeyB);
  const int waits_before = s.backend.waits();
  EXPECT_EQ(promotion_prompt(s.d), 0);
  EXPECT_EQ(s.pos.record.board[0][7][1], 'B');
  EXPECT_LE(s.backend.waits() - waits_before, 4);
}

TEST(Promotion, ABlackPlayerSeesTheFrameAtTheTop) {
  Screen s(1, 'P', "Bob");
  s.backend.set_keep_frames(true);
  s.new_game();
  s.move(0, 0, 1, 2, 2);  // Nb1-c3
  s.move(0, 1, 1, 3, 1);  // b2-b4
  s.move(1, 6, 1, 1, 1);  // Black's pawn on b2
  s.pos.record.turn = 1;
  s.first_refresh();
  s.move(1, 1, 1, 0, 1);
  s.d.target = {0, 1};
  s.pos.moving_piece = 'P';
  s.backend.key(kKeyQ);
  EXPECT_EQ(promotion_prompt(s.d), 0);
  EXPECT_EQ(s.pos.record.board[1][0][1], 'Q');
  EXPECT_EQ(s.pos.record.board[0][0][1], ' ');

  ASSERT_FALSE(s.backend.frames().empty());
  const platform::Framebuffer shown = s.backend.frames().back();
  // b1 in Black's view: seventh screen column, top screen row.
  for (int x = 190; x <= 219; ++x) EXPECT_EQ(shown.at(x, 14), 3) << x;
  for (int x = 191; x <= 218; ++x) EXPECT_EQ(shown.at(x, 15), 0) << x;
  hand_over(s);
  EXPECT_TRUE(square_shows(s, 0, 1, 'Q', 0));
}

}  // namespace
}  // namespace chess

/*
 * Checks a new game record byte by byte against the file layout, and the bounded comparison of
 * name fields, including a field with no terminator.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "chess/record/game_record.h"

using chess::GameRecord;

TEST(GameRecord, NewGameForWhiteIsByteExact) {
  GameRecord r;
  // The 0xAA fill makes a byte that init_new_game leaves unset show up as nonzero.
  std::memset(&r, 0xAA, sizeof r);
  chess::init_new_game(r, 0, "Anna");
  const auto* b = r.bytes();
  EXPECT_EQ(0, std::memcmp(b, "KORVALUXini\0", 12));
  EXPECT_EQ(0, b[12]);
  EXPECT_EQ(0, std::memcmp(b + 13, "Anna", 4));
  for (int i = 17; i <= 30; ++i) EXPECT_EQ(0, b[i]) << i;
  EXPECT_EQ('Y', b[31]);
  EXPECT_EQ('N', b[32]);
  EXPECT_EQ(0, std::memcmp(b + 33, "THBQKBHT", 8));
  EXPECT_EQ(0, std::memcmp(b + 41, "PPPPPPPP", 8));
  // Black's grid starts at 33 + 64 = 97, so its row 6 is at 97 + 48 = 145.
  EXPECT_EQ(0, std::memcmp(b + 145, "PPPPPPPP", 8));
  EXPECT_EQ(0, std::memcmp(b + 153, "THBQKBHT", 8));
  for (int i = 161; i <= 186; ++i) EXPECT_EQ(0, b[i]) << i;
  EXPECT_EQ(0, std::memcmp(b + 187, "KORVALUXend\0", 12));
  EXPECT_TRUE(chess::is_game_record(r, 199));
  EXPECT_FALSE(chess::is_game_record(r, 198));
}

TEST(GameRecord, NameFieldComparisonStaysInsideTheField) {
  GameRecord r{};
  std::memset(r.player_name[0], 'x', 9);  // no NUL at all
  // The eight-letter name differs at index 8, its NUL against 'x'.
  EXPECT_FALSE(chess::name_equals(r.player_name[0], "xxxxxxxx"));
  EXPECT_TRUE(chess::name_equals(r.player_name[0], "xxxxxxxxx"));
  std::memcpy(r.player_name[1], "Bo\0\0\0\0\0\0", 9);
  EXPECT_TRUE(chess::name_equals(r.player_name[1], "Bo"));
  EXPECT_FALSE(chess::name_equals(r.player_name[1], "Bob"));
}

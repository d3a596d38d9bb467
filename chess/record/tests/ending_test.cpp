// The ending block after the record: what it holds comes back as written,
// it is tied to its record, and bytes that are no block of this record are
// never taken for one.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "chess/record/ending.h"

namespace chess {
namespace {

GameRecord game() {
  GameRecord r{};
  init_new_game(r, 0, "Alice");
  return r;
}

Ending sample() {
  Ending e;
  e.offer_by = colour_mark(1);
  e.offer_fresh = 1;
  e.halfmove_clock = 37;
  e.key_count = 3;
  e.keys[0] = 1;
  e.keys[1] = 0x0123456789ABCDEFull;
  e.keys[2] = ~0ull;
  return e;
}

TEST(EndingBlock, ComesBackAsWritten) {
  const GameRecord r = game();
  Ending e = sample();
  std::uint8_t block[kEndingBlockSize];
  encode_ending(e, r, block);
  Ending back;
  ASSERT_EQ(decode_ending(block, sizeof block, r, back), BlockState::Valid);
  EXPECT_TRUE(back == e);

  e = Ending{};
  e.result = GameResult::BlackWins;
  e.reason = EndReason::Resignation;
  encode_ending(e, r, block);
  ASSERT_EQ(decode_ending(block, sizeof block, r, back), BlockState::Valid);
  EXPECT_TRUE(back == e);
  // Bytes after a whole block (a longer file) are not looked at.
  std::vector<std::uint8_t> longer(block, block + sizeof block);
  longer.resize(longer.size() + 10, 0xAB);
  EXPECT_EQ(decode_ending(longer.data(), longer.size(), r, back), BlockState::Valid);
}

TEST(EndingBlock, AMoveOfAnotherCopyLeavesItStaleButPresenceDoesNot) {
  GameRecord r = game();
  std::uint8_t block[kEndingBlockSize];
  encode_ending(sample(), r, block);
  Ending back;
  // A player coming or going, in any version, keeps the block.
  r.present[1] = 'Y';
  std::memcpy(r.player_name[1], "Bob", 4);
  EXPECT_EQ(decode_ending(block, sizeof block, r, back), BlockState::Valid);
  // A move changes the position bytes: the block is someone else's.
  for (auto change : {+[](GameRecord& g) { g.turn = 1; }, +[](GameRecord& g) { g.board[0][1][4] = kEmpty; },
                      +[](GameRecord& g) { g.last_move[2] = 3; }, +[](GameRecord& g) { g.king_moved[1] = 1; },
                      +[](GameRecord& g) { g.double_step[0][4] = 1; }}) {
    GameRecord moved = r;
    change(moved);
    Ending untouched = sample();
    EXPECT_EQ(decode_ending(block, sizeof block, moved, untouched), BlockState::Stale);
    EXPECT_TRUE(untouched == sample());  // left alone when not valid
  }
}

TEST(EndingBlock, DamagedOrForeignBytesAreNeverTaken) {
  const GameRecord r = game();
  std::uint8_t good[kEndingBlockSize];
  encode_ending(sample(), r, good);
  Ending back;
  EXPECT_EQ(decode_ending(good, 0, r, back), BlockState::Absent);
  // Cut short anywhere.
  for (std::size_t n : {std::size_t{1}, std::size_t{8}, std::size_t{100}, kEndingBlockSize - 1})
    EXPECT_EQ(decode_ending(good, n, r, back), BlockState::Damaged) << n;
  // Any one byte changed (the checksum sees it).
  for (std::size_t at = 0; at < kEndingBlockSize; at += 7) {
    std::uint8_t bad[kEndingBlockSize];
    std::memcpy(bad, good, sizeof bad);
    bad[at] ^= 0x5A;
    EXPECT_EQ(decode_ending(bad, sizeof bad, r, back), BlockState::Damaged) << at;
  }
  // Random bytes, and text.
  std::mt19937 rng(7);
  for (int i = 0; i < 200; ++i) {
    std::uint8_t junk[kEndingBlockSize];
    for (auto& b : junk) b = static_cast<std::uint8_t>(rng());
    if (i % 2 == 0) std::memcpy(junk, kEndingMarker, sizeof kEndingMarker);
    EXPECT_EQ(decode_ending(junk, sizeof junk, r, back), BlockState::Damaged);
  }
  EXPECT_TRUE(back == Ending{});
}

TEST(EndingBlock, ValuesNoBlockHoldsAreDamagedEvenWithAGoodChecksum) {
  const GameRecord r = game();
  struct Bad {
    const char* what;
    void (*make)(Ending&);
  };
  const Bad cases[] = {
      {"offer by a third colour", [](Ending& e) { e.offer_by = 3; }},
      {"a result with no reason", [](Ending& e) { e.result = GameResult::Draw; }},
      {"a reason with no result", [](Ending& e) { e.reason = EndReason::Repetition; }},
      {"a result past the last", [](Ending& e) { e.result = static_cast<GameResult>(9), e.reason = EndReason::Mate; }},
  };
  for (const Bad& c : cases) {
    Ending e = sample();
    c.make(e);
    std::uint8_t block[kEndingBlockSize];
    encode_ending(e, r, block);
    Ending back;
    EXPECT_EQ(decode_ending(block, sizeof block, r, back), BlockState::Damaged) << c.what;
  }
}

}  // namespace
}  // namespace chess

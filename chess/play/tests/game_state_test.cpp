// What a game file holds, in the one word that make play decides by.
#include "chess/play/game_state.h"

#include <gtest/gtest.h>

#include <string>

#include "chess/play/testing/korvalux_kit.h"

namespace chess::testing {
namespace {

TEST(GameState, OneWordForWhatTheFileHolds) {
  GameRecord fresh{};
  init_new_game(fresh, 0, "Anna");
  std::vector<std::uint8_t> bad_marker = bytes_of(fresh);
  bad_marker[3] = 'x';
  std::vector<std::uint8_t> no_colour = bytes_of(fresh);
  no_colour[12] = 2;  // turn
  std::vector<std::uint8_t> longer = bytes_of(fresh);
  longer.push_back(0);
  // A resignation in the ending block after the record; the same block
  // under another position (left stale by an earlier version's move).
  Ending resigned;
  resigned.result = GameResult::BlackWins;
  resigned.reason = EndReason::Resignation;
  std::uint8_t block[kEndingBlockSize];
  encode_ending(resigned, fresh, block);
  std::vector<std::uint8_t> over = bytes_of(fresh);
  over.insert(over.end(), block, block + sizeof block);
  std::vector<std::uint8_t> stale = over;
  stale[12] = 1;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::string word;
  } const cases[] = {
      {"empty", {}, "missing"},
      {"a new game", bytes_of(fresh), "playing"},
      {"a check", bytes_of(position({{0, 'K', "e1"}, {1, 'Q', "e5"}, {1, 'K', "a8"}}, 0)), "playing"},
      {"a mate", bytes_of(position({{0, 'K', "a1"}, {1, 'Q', "b2"}, {1, 'K', "c3"}}, 0)), "finished"},
      {"a stalemate", bytes_of(position({{0, 'K', "a1"}, {1, 'Q', "b3"}, {1, 'K', "c2"}}, 0)), "finished"},
      {"bare kings", bytes_of(position({{0, 'K', "a1"}, {1, 'K', "c3"}}, 0)), "finished"},
      {"a resignation in the block", over, "finished"},
      {"a block of another position", stale, "playing"},
      {"too short", std::vector<std::uint8_t>(150, 'K'), "damaged"},
      {"a byte after the record that is no block", longer, "playing"},
      {"a bad marker", bad_marker, "damaged"},
      {"a side to move that is no colour", no_colour, "damaged"},
  };
  for (const Case& c : cases) EXPECT_EQ(game_file_state(c.bytes), c.word) << c.name;
}

}  // namespace
}  // namespace chess::testing

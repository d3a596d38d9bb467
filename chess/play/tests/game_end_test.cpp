// Every end of a game between in-process copies sharing one real game file:
// a draw offer declined and then taken, a resignation, the draws of the
// rules, a restart after each, the history of every game clean in
// pgn-extract; and the ending block after the record, damaged or left
// stale by a copy of an earlier version, never stops the game.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>

#include "chess/display/geometry.h"
#include "chess/play/testing/korvalux_kit.h"
#include "chess/play/testing/pgn_check.h"
#include "chess/play/turn_loop.h"
#include "chess/rules/endings.h"
#include "chess/seat/history.h"

namespace chess::testing {
namespace {

// The mouse position of a text cell's middle.
void cell_mouse(int row, int col, int& x, int& y) {
  x = (col * 8 + 4) * kMouseXPerPixel;
  y = row * 8 + 4;
}

class GameEnd : public ::testing::Test {
protected:
  fs::path game() const { return fs::path(dir_.file("game.kvx")); }
  fs::path pgn() const { return fs::path(history_path(game().string().c_str())); }
  std::string g() const { return game().string(); }

  void start_three() {
    ASSERT_TRUE(white.join({g(), "Alice", "W"}));
    ASSERT_TRUE(black.join({g(), "Bob", "B"}));
    ASSERT_TRUE(watcher.join({g()}));
  }

  // A move by clicks of the side on turn, then one pass of each other copy.
  void move(const char* from, const char* to) {
    const GameRecord before = file_record(game());
    Copy& mover = before.turn == 0 ? white : black;
    Copy& waiter = before.turn == 0 ? black : white;
    GameRecord expect = before;
    model_move(expect, before.turn, from, to);
    mover.click(from).click(to);
    ASSERT_TRUE(mover.pass()) << from << to;
    ASSERT_EQ(record_bytes_in(game()), bytes_of(expect)) << from << to;
    ASSERT_TRUE(waiter.pass());
    ASSERT_TRUE(watcher.pass());
  }

  void click_cell(Copy& c, int row, int col) {
    int x = 0, y = 0;
    cell_mouse(row, col, x, y);
    c.click_at(x, y);
  }

  static bool shows_offer(Copy& c, const char* second_line) {
    return shows_text(c.screen(), kOfferRow, kWordColumn, "Draw", kWhite) &&
           shows_text(c.screen(), kOfferRow + 1, kWordColumn, second_line, kWhite);
  }
  static bool shows_prompt(Copy& c, const char* prompt) {
    // The prompt, with its cyan slash between Y and N.
    return shows_text(c.screen(), kTopRow, kRestartColumn, std::string(prompt).substr(0, 10).c_str(), kWhite) &&
           shows_text(c.screen(), kTopRow, kRestartSlashColumn, "/", kCyan);
  }

  TempDir dir_;
  Copy white{true}, black{true}, watcher{true};
};

TEST_F(GameEnd, ADrawOfferIsDeclinedThenOfferedAgainAndTakenAndTheGameRestarts) {
  ASSERT_NO_FATAL_FAILURE(start_three());
  ASSERT_NO_FATAL_FAILURE(move("e2", "e4"));
  ASSERT_NO_FATAL_FAILURE(move("e7", "e5"));

  // White, on turn, offers with D: the offer is in the file at once, and
  // White is still to move.
  white.keys({kKeyD});
  ASSERT_TRUE(white.pass());
  EXPECT_EQ(file_ending(game()).offer_by, colour_mark(0));
  EXPECT_EQ(file_record(game()).turn, 0) << "an offer is no move";
  for (Copy* c : {&black, &watcher}) {
    ASSERT_TRUE(c->pass());  // reads it
    ASSERT_TRUE(c->pass());  // shows it
    EXPECT_TRUE(shows_offer(*c, "offered ")) << "everyone sees it";
  }
  EXPECT_TRUE(shows_prompt(black, kDrawPrompt)) << "Black is asked";
  EXPECT_FALSE(shows_prompt(watcher, kDrawPrompt)) << "a watcher is not";

  // Black, waiting, declines with N.
  black.keys({kKeyN});
  ASSERT_TRUE(black.pass());
  EXPECT_EQ(file_ending(game()).offer_by, kNobody);
  EXPECT_EQ(file_ending(game()).declined_by, colour_mark(1));
  ASSERT_TRUE(black.pass());
  EXPECT_TRUE(shows_offer(black, "declined"));
  ASSERT_TRUE(black.pass());
  EXPECT_FALSE(shows_prompt(black, kDrawPrompt)) << "the question went";

  // White moves on: the word goes with the move.
  ASSERT_NO_FATAL_FAILURE(move("g1", "f3"));
  EXPECT_EQ(file_ending(game()).declined_by, kNobody);
  ASSERT_NO_FATAL_FAILURE(move("b8", "c6"));

  // White offers again, by a click on "Draw"; Black takes it with a click
  // on the Y of its question.
  click_cell(white, kDrawWordRow, kWordColumn);
  ASSERT_TRUE(white.pass());
  EXPECT_EQ(file_ending(game()).offer_by, colour_mark(0));
  ASSERT_TRUE(black.pass());
  ASSERT_TRUE(black.pass());
  ASSERT_TRUE(shows_prompt(black, kDrawPrompt));
  click_cell(black, kTopRow, kRestartColumn + 9);  // the Y
  ASSERT_TRUE(black.pass());
  const Ending agreed = file_ending(game());
  EXPECT_EQ(agreed.result, GameResult::Draw);
  EXPECT_EQ(agreed.reason, EndReason::Agreement);

  // Everyone sees it; the player not on turn is asked to restart in the
  // top line, the one on turn by the restart question.
  ASSERT_TRUE(black.pass());
  ASSERT_TRUE(watcher.pass());
  ASSERT_TRUE(watcher.pass());
  for (Copy* c : {&black, &watcher}) {
    EXPECT_EQ(c->k().display.game_status, 4);
    EXPECT_TRUE(shows_text(c->screen(), kTopRow, kTurnColumn, "Draw agreed.      ", kWhite));
    EXPECT_TRUE(shows_text(c->screen(), kMateRow, kPanelColumn, "DRAW", kWhite));
    EXPECT_TRUE(shows_text(c->screen(), kOfferRow, kWordColumn, "    ", kWhite)) << "the offer went with the end";
  }
  EXPECT_TRUE(shows_text(black.screen(), kTopRow, kRemarkColumn, " Draw!    ", kCyan));
  EXPECT_TRUE(shows_prompt(black, kRestartPrompt));

  // White, on turn and choosing a move, learns of it from its look at the
  // file: the move entry ends, and the next pass asks the restart question.
  ASSERT_TRUE(white.pass());
  EXPECT_TRUE(white.k().position.ending.over());
  white.keys({kKeyY});
  ASSERT_TRUE(white.pass());
  EXPECT_TRUE(shows_text(white.screen(), kTopRow, kTurnColumn, "Draw agreed.      ", kWhite));
  const GameRecord reset = file_record(game());
  EXPECT_EQ(reset.turn, 0);
  EXPECT_EQ(reset.board[0][1][4], kPawn) << "the start position again";
  EXPECT_FALSE(file_ending(game()).over());
  ASSERT_TRUE(black.pass());
  ASSERT_TRUE(black.pass());
  EXPECT_TRUE(shows_text(black.screen(), kTopRow, kTurnColumn, "It's White's turn.", kWhite));
  ASSERT_TRUE(watcher.pass());
  ASSERT_NO_FATAL_FAILURE(move("d2", "d4"));

  const std::string text = text_of(pgn());
  EXPECT_NE(text.find("[Result \"1/2-1/2\"]\n[Termination \"draw agreed\"]"), std::string::npos) << text;
  EXPECT_NE(text.find("1. e4 e5 2. Nf3 Nc6 1/2-1/2"), std::string::npos) << text;
  expect_replays_to(pgn(), dir_.path(), file_record(game()), 2);
}

TEST_F(GameEnd, AResignationIsConfirmedAndEitherPlayerMayRestart) {
  ASSERT_NO_FATAL_FAILURE(start_three());
  ASSERT_NO_FATAL_FAILURE(move("e2", "e4"));

  // Black, on turn, presses R and then thinks better of it.
  black.keys({kKeyR, kKeyN});
  ASSERT_TRUE(black.pass());
  EXPECT_FALSE(file_ending(game()).over());
  // Then clicks "Resign" and confirms.
  click_cell(black, kResignWordRow, kWordColumn + 2);
  black.keys({kKeyY});
  ASSERT_TRUE(black.pass());
  const Ending resigned = file_ending(game());
  EXPECT_EQ(resigned.result, GameResult::WhiteWins);
  EXPECT_EQ(resigned.reason, EndReason::Resignation);

  for (Copy* c : {&white, &watcher}) {
    ASSERT_TRUE(c->pass());
    ASSERT_TRUE(c->pass());
    EXPECT_TRUE(shows_text(c->screen(), kTopRow, kTurnColumn, "Black resigns.    ", kWhite));
  }
  EXPECT_TRUE(shows_text(white.screen(), kTopRow, kRemarkColumn, " Congratul", kCyan));
  EXPECT_TRUE(shows_prompt(white, kRestartPrompt));

  // The winner, waiting, restarts.
  white.keys({kKeyY});
  ASSERT_TRUE(white.pass());
  EXPECT_EQ(file_record(game()).turn, 0);
  EXPECT_FALSE(file_ending(game()).over());
  ASSERT_TRUE(black.pass());
  ASSERT_TRUE(watcher.pass());
  ASSERT_NO_FATAL_FAILURE(move("e2", "e4"));
  ASSERT_NO_FATAL_FAILURE(move("c7", "c5"));

  const std::string text = text_of(pgn());
  EXPECT_NE(text.find("[Result \"1-0\"]\n[Termination \"Black resigns\"]\n\n1. e4 1-0"), std::string::npos) << text;
  expect_replays_to(pgn(), dir_.path(), file_record(game()), 2);
}

TEST_F(GameEnd, ARepetitionEndsTheGameOnEveryScreenAndInTheHistory) {
  ASSERT_NO_FATAL_FAILURE(start_three());
  for (int round = 0; round < 2; ++round) {
    ASSERT_NO_FATAL_FAILURE(move("g1", "f3"));
    ASSERT_NO_FATAL_FAILURE(move("g8", "f6"));
    ASSERT_NO_FATAL_FAILURE(move("f3", "g1"));
    ASSERT_NO_FATAL_FAILURE(move("f6", "g8"));
  }
  const Ending e = file_ending(game());
  EXPECT_EQ(e.result, GameResult::Draw);
  EXPECT_EQ(e.reason, EndReason::Repetition);
  ASSERT_TRUE(black.pass());
  ASSERT_TRUE(watcher.pass());
  for (Copy* c : {&black, &watcher})
    EXPECT_TRUE(shows_text(c->screen(), kTopRow, kTurnColumn, "Draw: repetition. ", kWhite));
  const std::string text = text_of(pgn());
  EXPECT_NE(text.find("[Termination \"threefold repetition\"]"), std::string::npos) << text;
  EXPECT_NE(text.find("4. Ng1 Ng8 1/2-1/2"), std::string::npos) << text;
  expect_replays_to(pgn(), dir_.path(), file_record(game()), 1);
}

TEST_F(GameEnd, ADamagedEndingBlockIsIgnoredWithANoteAndTheGameGoesOn) {
  struct Damage {
    const char* what;
    void (*make)(std::vector<std::uint8_t>& file);
  };
  const Damage damages[] = {
      {"random bytes",
       [](std::vector<std::uint8_t>& f) {
         std::mt19937 rng(32);
         for (std::size_t i = kRecordSize; i < f.size(); ++i) f[i] = static_cast<std::uint8_t>(rng());
       }},
      {"cut short", [](std::vector<std::uint8_t>& f) { f.resize(kRecordSize + 100); }},
      {"one byte changed", [](std::vector<std::uint8_t>& f) { f[kRecordSize + 30] ^= 1; }},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    std::error_code ec;
    fs::remove(game(), ec);
    fs::remove(pgn(), ec);
    Copy w(true), b(true);
    ASSERT_TRUE(w.join({g(), "Alice", "W"}));
    ASSERT_TRUE(b.join({g(), "Bob", "B"}));
    auto bytes = file_bytes(game());
    ASSERT_EQ(bytes.size(), kGameFileSize);
    d.make(bytes);
    {
      std::ofstream out(game(), std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // The waiting copy reads it, says so, and plays on.
    ASSERT_TRUE(b.pass());
    ASSERT_TRUE(b.pass());
    EXPECT_TRUE(shows_text(b.screen(), kTopRow, kTurnColumn, "Damaged ending block ignored", kCyan));
    w.click("e2").click("e4");
    ASSERT_TRUE(w.pass());
    BlockState state = BlockState::Absent;
    file_ending(game(), &state);
    EXPECT_EQ(state, BlockState::Valid) << "the move wrote a whole block again";
    ASSERT_TRUE(b.pass());
    b.click("e7").click("e5");
    ASSERT_TRUE(b.pass());
    EXPECT_EQ(file_record(game()).turn, 0) << "moves keep flowing";
  }
}

// A copy of an earlier version writes the record alone: its move leaves the
// block of the position before it behind.
TEST_F(GameEnd, AMoveThatLeavesTheBlockStaleIsTakenAndTheOlderCopyIsNamed) {
  ASSERT_TRUE(white.join({g(), "Alice", "W"}));
  ASSERT_TRUE(black.join({g(), "Bob", "B"}));
  white.click("g1").click("f3");
  ASSERT_TRUE(white.pass());
  // Black's earlier-version copy: Ng8-f6 in the record, the block untouched.
  for (const auto& m : {std::pair<const char*, const char*>{"g8", "f6"}}) {
    auto bytes = file_bytes(game());
    GameRecord r = file_record(game());
    model_move(r, 1, m.first, m.second);
    std::memcpy(bytes.data(), r.bytes(), kRecordSize);
    std::ofstream out(game(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  BlockState state = BlockState::Absent;
  file_ending(game(), &state);
  ASSERT_EQ(state, BlockState::Stale);
  ASSERT_TRUE(white.pass());
  EXPECT_TRUE(white.k().other_copy_older);
  // White offers a draw: it is told the other copy will not see it.
  white.keys({kKeyD});
  ASSERT_TRUE(white.pass());
  EXPECT_TRUE(shows_text(white.screen(), kTopRow, kTurnColumn, "Other copy sees no offers or results", kCyan));
  // The move is carried into the positions the repetition rule counts.
  EXPECT_EQ(white.k().position.ending.key_count, 3);
  // White plays on and writes a whole block again.
  white.click("f3").click("g1");
  ASSERT_TRUE(white.pass());
  file_ending(game(), &state);
  EXPECT_EQ(state, BlockState::Valid);
  EXPECT_EQ(file_ending(game()).key_count, 4);
}

}  // namespace
}  // namespace chess::testing

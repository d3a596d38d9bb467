// Whole games between in-process copies that share one real game file, one
// pass of the turn loop at a time: the moves travel through the file, a
// watcher follows them without writing, the mate ends the game and the loser
// may restart.
#include <gtest/gtest.h>

#include <cstring>

#include "chess/play/testing/korvalux_kit.h"
#include "platform/file/testing/fault_syscalls.h"

namespace chess::testing {
namespace {

using platform::testing::Call;
using platform::testing::FaultSyscalls;

class GameExchange : public ::testing::Test {
protected:
  fs::path game() const { return fs::path(dir_.file("game.kvx")); }
  std::string g() const { return game().string(); }

  // White plays with the keyboard, Black with the mouse; a watcher follows.
  void start_three() {
    ASSERT_TRUE(white.join({g(), "Alice", "W"}));
    ASSERT_TRUE(black.join({g(), "Bob", "B"}));
    ASSERT_TRUE(watcher.join({g()}));
    expect = file_record(game());
    ASSERT_EQ(expect.present[0], 'Y');
    ASSERT_EQ(expect.present[1], 'Y');
  }

  TempDir dir_;
  Copy white{false}, black{true}, watcher{true};
  GameRecord expect{};
};

// Keys that bring White's frame from `from` to `to` (White's view: Up is
// towards row 7, Right towards column 7).
std::vector<std::uint16_t> arrows(Sq from, Sq to) {
  std::vector<std::uint16_t> out;
  for (int r = from.row; r < to.row; ++r) out.push_back(kKeyUp);
  for (int r = from.row; r > to.row; --r) out.push_back(kKeyDown);
  for (int c = from.col; c < to.col; ++c) out.push_back(kKeyRight);
  for (int c = from.col; c > to.col; --c) out.push_back(kKeyLeft);
  return out;
}

// White's keys for a move, starting with the frame on White's king.
void white_keys(Copy& c, Sq king, Sq from, Sq to) {
  for (auto k : arrows(king, from)) c.backend.key(k);
  c.backend.key(kKeyEnter);
  for (auto k : arrows(from, to)) c.backend.key(k);
  c.backend.key(kKeySpace);
}

TEST_F(GameExchange, FoolsMateKeyboardAgainstMouseWithAWatcher) {
  ASSERT_NO_FATAL_FAILURE(start_three());
  struct Step {
    int side;
    const char *from, *to;
  } const steps[] = {{0, "f2", "f3"}, {1, "e7", "e5"}, {0, "g2", "g4"}, {1, "d8", "h4"}};

  FaultSyscalls counter;  // only counts
  for (const Step& s : steps) {
    Copy& mover = s.side == 0 ? white : black;
    Copy& waiter = s.side == 0 ? black : white;
    if (s.side == 0)
      white_keys(white, "e1", s.from, s.to);
    else
      black.click(s.from).click(s.to);
    ASSERT_TRUE(mover.pass());
    model_move(expect, s.side, s.from, s.to);
    ASSERT_EQ(record_bytes_in(game()), bytes_of(expect)) << s.from << "-" << s.to;
    EXPECT_EQ(mover.backend.events_left(), 0u);

    // The waiting player and the watcher read the move at their next poll
    // and draw it at the pass after.
    ASSERT_TRUE(waiter.pass());
    const int writes = counter.calls(Call::Write);
    ASSERT_TRUE(watcher.pass());
    EXPECT_EQ(counter.calls(Call::Write), writes) << "the watcher wrote";
    EXPECT_EQ(bytes_of(watcher.k().position.record), bytes_of(expect));
    EXPECT_EQ(bytes_of(waiter.k().position.record), bytes_of(expect));
    ASSERT_TRUE(watcher.pass());
    EXPECT_TRUE(shows_piece(watcher.screen(), 0, s.to));
    EXPECT_FALSE(shows_piece(watcher.screen(), 0, s.from));
    EXPECT_TRUE(shows_text(watcher.screen(), 19, 34, (std::string(s.from) + s.to).c_str(), 3));
  }
  EXPECT_EQ(record_bytes_in(game()), bytes_of(expect)) << "the watcher wrote";

  // White is mated: its next pass shows the result and asks the restart
  // question; the script is empty, so the question ends in Esc.
  ASSERT_FALSE(white.pass());
  EXPECT_EQ(white.k().display.game_status, 2);
  EXPECT_TRUE(shows_text(white.screen(), 0, 0, "Black's Victory.  ", 3));
  // The restart question covers the end of the role text.
  EXPECT_TRUE(shows_text(white.screen(), 0, 18, " Sorry!   ", 1));
  EXPECT_TRUE(shows_text(white.screen(), 0, 28, "Restart? Y", 3));
  EXPECT_TRUE(shows_text(white.screen(), 0, 38, "/", 1));
  EXPECT_TRUE(shows_text(white.screen(), 22, 34, "CHECK", 3));
  EXPECT_TRUE(shows_text(white.screen(), 23, 34, "MATE", 3));
  ASSERT_TRUE(black.pass());
  // The winner may restart too: the question covers the end of its text.
  EXPECT_TRUE(shows_text(black.screen(), 0, 18, " Congratul", 1));
  EXPECT_TRUE(shows_text(black.screen(), 0, 28, "Restart? Y", 3));
  EXPECT_TRUE(shows_text(black.screen(), 23, 34, "MATE", 3));
  EXPECT_TRUE(shows_text(watcher.screen(), 23, 34, "MATE", 3));
  EXPECT_TRUE(shows_text(watcher.screen(), 0, 0, "Black's Victory.  ", 3));
  EXPECT_FALSE(shows_text(watcher.screen(), 0, 18, " Sorry!            ", 1));
  EXPECT_FALSE(shows_text(watcher.screen(), 0, 18, " Congratulations!  ", 1));
  expect.present[0] = 'N';
  EXPECT_EQ(record_bytes_in(game()), bytes_of(expect));
}

TEST_F(GameExchange, WinnerWaitsAndTheLoserRestartsWithY) {
  // Fool's mate already on the board, White to move and mated.
  GameRecord mate{};
  init_new_game(mate, 0, "Alice");
  std::strcpy(mate.player_name[1], "Bob");
  mate.present[0] = mate.present[1] = 'N';
  model_move(mate, 0, "f2", "f3");
  model_move(mate, 1, "e7", "e5");
  model_move(mate, 0, "g2", "g4");
  model_move(mate, 1, "d8", "h4");
  write_file_record(game(), mate);
  ASSERT_NO_FATAL_FAILURE(start_three());

  // The winner may restart too, but is not held in a question: its pass
  // shows the prompt and waits for the next poll.
  const std::int64_t before = black.clock.now_us();
  ASSERT_TRUE(black.pass());
  EXPECT_GT(black.clock.now_us(), before);
  EXPECT_EQ(record_bytes_in(game()), bytes_of(expect));

  white.keys({0x1559});  // Y with Shift
  ASSERT_TRUE(white.pass());
  EXPECT_TRUE(shows_text(white.screen(), 0, 28, "            ", 3)) << "the question is wiped";
  GameRecord reset = expect;
  reset_position(reset);
  EXPECT_EQ(record_bytes_in(game()), bytes_of(reset));
  EXPECT_EQ(reset.turn, 0);
  EXPECT_STREQ(reset.player_name[0], "Alice");
  EXPECT_STREQ(reset.player_name[1], "Bob");

  // Everyone sees the start position again; White moves first.
  ASSERT_TRUE(black.pass());
  ASSERT_TRUE(black.pass());
  ASSERT_TRUE(watcher.pass());
  ASSERT_TRUE(watcher.pass());
  for (Copy* c : {&black, &watcher}) {
    const int view = c == &black ? 1 : 0;
    EXPECT_TRUE(shows_piece(c->screen(), view, "d8"));
    EXPECT_FALSE(shows_piece(c->screen(), view, "h4"));
    EXPECT_TRUE(shows_text(c->screen(), 0, 0, "It's White's turn.", 3));
  }
  white_keys(white, "e1", "e2", "e4");
  ASSERT_TRUE(white.pass());
  model_move(reset, 0, "e2", "e4");
  EXPECT_EQ(record_bytes_in(game()), bytes_of(reset));
}

// The loser answers N, or leaves with Esc or the right button: the program
// ends with exit code 0 and the player absent.
TEST_F(GameExchange, LoserDeclinesTheRestart) {
  struct Case {
    const char* what;
    bool mouse;
    void (*script)(Copy&);
  } const cases[] = {
      {"N key", false, [](Copy& c) { c.keys({kKeyN}); }},
      {"n with Shift", false, [](Copy& c) { c.keys({0x314E}); }},
      {"Esc", false, [](Copy& c) { c.keys({kKeyEsc}); }},
      {"click on N", true, [](Copy& c) { c.click_at(630, 3); }},
      {"right button", true, [](Copy& c) { c.click_at(300, 100, 1); }},
      {"other keys first, then N", false,
       [](Copy& c) {
         c.keys({kKeyEnter, kKeyUp, 0x1E61, kKeyN});
       }},
      // The press on Queen is never released: the question must sleep until
      // the N arrives instead of reading Queen at every poll.
      {"button held on Queen, then N", true,
       [](Copy& c) {
         c.backend.mouse_button(0, true, 150, 3);
         c.keys({kKeyN});
       }},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.what);
    GameRecord mate = position({{0, 'K', "h1"}, {1, 'Q', "g2"}, {1, 'K', "g3"}}, 0);
    write_file_record(game(), mate);
    Copy w(cs.mouse);
    cs.script(w);
    EXPECT_EQ(w.run({g(), "Alice", "W"}), 0);
    EXPECT_EQ(w.backend.escapes_after_script(), 0) << "left only when the script ran out";
    EXPECT_EQ(record_bytes_in(game()), bytes_of(mate)) << "only present changes, and back to N";
  }
}

TEST_F(GameExchange, StalemateEndsTheGameWithTheDrawTexts) {
  // Black to move, not in check, no move that keeps its king safe.
  GameRecord stale = position({{0, 'K', "e1"}, {0, 'Q', "b6"}, {1, 'K', "a8"}}, 1);
  write_file_record(game(), stale);
  ASSERT_NO_FATAL_FAILURE(start_three());

  ASSERT_TRUE(white.pass());  // waiting, and asked whether to restart
  EXPECT_EQ(white.k().display.game_status, 3);
  EXPECT_TRUE(shows_text(white.screen(), 0, 0, "Stalemate. Draw.  ", 3));
  EXPECT_TRUE(shows_text(white.screen(), 0, 18, " Draw!    ", 1));
  EXPECT_TRUE(shows_text(white.screen(), 0, 28, "Restart? Y", 3));
  EXPECT_TRUE(shows_text(white.screen(), 23, 34, "DRAW", 3));
  EXPECT_TRUE(shows_text(white.screen(), 22, 34, "     ", 3));
  ASSERT_TRUE(watcher.pass());
  EXPECT_TRUE(shows_text(watcher.screen(), 0, 0, "Stalemate. Draw.  ", 3));

  // Black, on turn, is asked the restart question instead of moving.
  black.keys({kKeyY});
  ASSERT_TRUE(black.pass());
  EXPECT_EQ(black.k().display.game_status, 3);
  EXPECT_TRUE(shows_text(black.screen(), 0, 18, " Draw!             ", 1));
  GameRecord reset = expect;
  reset_position(reset);
  EXPECT_EQ(record_bytes_in(game()), bytes_of(reset));
}

}  // namespace
}  // namespace chess::testing

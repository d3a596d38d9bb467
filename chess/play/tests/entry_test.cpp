// Move entry by keyboard and by mouse, run through the whole program on a
// prepared game file: what reaches the file tells which move was accepted.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "chess/play/testing/korvalux_kit.h"

namespace chess::testing {
namespace {

class Entry : public ::testing::Test {
protected:
  fs::path game() const { return fs::path(dir_.file("game.kvx")); }
  std::string g() const { return game().string(); }

  // Runs one player of `side` on `start` until its script ends (leaving
  // with Esc); returns the file afterwards.
  GameRecord play(const GameRecord& start, int side, Copy& c) {
    write_file_record(game(), start);
    EXPECT_EQ(c.run({g(), side == 0 ? "Alice" : "Bob", side == 0 ? "W" : "B"}), 0);
    return file_record(game());
  }

  // `start` after the given move, with the mover absent again.
  static GameRecord after(GameRecord start, int side, Sq from, Sq to, char promote = 0) {
    model_move(start, side, from, to, promote);
    return start;
  }

  TempDir dir_;
};

// A White pawn about to promote on e8, White's king next to it.
GameRecord promotion_position() { return position({{0, 'K', "d6"}, {0, 'P', "e7"}, {1, 'K', "a1"}}, 0); }

TEST_F(Entry, PromotionByKeyInEitherCase) {
  struct Case {
    std::uint16_t key;
    char piece;
  } const cases[] = {
      {kKeyQ, 'Q'}, {0x1051, 'Q'} /* Q with Shift */, {kKeyT, 'T'}, {0x1454, 'T'}, {kKeyH, 'H'}, {kKeyB, 'B'},
      {0x3042, 'B'}};
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.piece);
    Copy w(false);
    // d6 -> e7 (Up, Right), choose; target e8 (Up), confirm; ignored keys at
    // the prompt, then the piece; then leave.
    w.keys(
        {kKeyUp, kKeyRight, kKeyEnter, kKeyUp, kKeyEnter, kKeyEnter, kKeySpace, kKeyUp, kKeyY, kKeyN, cs.key, kKeyEsc});
    const GameRecord got = play(promotion_position(), 0, w);
    EXPECT_EQ(bytes_of(got), bytes_of(after(promotion_position(), 0, "e7", "e8", cs.piece)));
  }
}

TEST_F(Entry, PromotionByClickOnTheWord) {
  struct Case {
    int x;
    char piece;
  } const cases[] = {{128, 'Q'}, {207, 'Q'}, {224, 'T'}, {350, 'H'}, {511, 'B'}};
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.x);
    Copy w(true);
    // A click on "Choose:" and one between two words are ignored.
    w.click(Sq("e7")).click(Sq("e8")).click_at(40, 3).click_at(215, 3).click_at(cs.x, 3);
    w.keys({kKeyEsc});
    const GameRecord got = play(promotion_position(), 0, w);
    EXPECT_EQ(bytes_of(got), bytes_of(after(promotion_position(), 0, "e7", "e8", cs.piece)));
  }
}

TEST_F(Entry, BlackPromotesOnRowZero) {
  const GameRecord start = position({{1, 'K', "b2"}, {1, 'P', "c2"}, {0, 'K', "h8"}}, 1);
  Copy b(true);
  b.view = 1;
  b.click(Sq("c2")).click(Sq("c1")).click_at(230, 3).keys({kKeyEsc});
  const GameRecord got = play(start, 1, b);
  EXPECT_EQ(bytes_of(got), bytes_of(after(start, 1, "c2", "c1", 'T')));
}

// Esc or the right button at the prompt: the move is dropped and the player
// leaves (present 'N', turn unchanged), exit code 0.
TEST_F(Entry, RefusingThePromotionDropsTheMove) {
  for (bool mouse : {false, true}) {
    SCOPED_TRACE(mouse ? "right button" : "Esc key");
    Copy w(mouse);
    if (mouse)
      w.click(Sq("e7")).click(Sq("e8")).click_at(300, 3, 1);
    else
      w.keys({kKeyUp, kKeyRight, kKeyEnter, kKeyUp, kKeyEnter, kKeyEsc});
    const GameRecord got = play(promotion_position(), 0, w);
    EXPECT_EQ(bytes_of(got), bytes_of(promotion_position()));
    EXPECT_EQ(w.backend.escapes_after_script(), 0);
  }
}

// Black knight on d7 pinned against its king on e8 by the White bishop on
// b5: its moves cannot be confirmed, while the king's can.
TEST_F(Entry, APinnedPieceCannotBeConfirmed) {
  const GameRecord start = position({{0, 'K', "e1"}, {0, 'B', "b5"}, {1, 'K', "e8"}, {1, 'H', "d7"}}, 1);
  {
    SCOPED_TRACE("keyboard");
    Copy b(false);
    // Black's view is turned: from e8, Left goes to f8... so Right to d8,
    // Up (towards row 0) to d7. Choose the knight; target f6 is two steps
    // left and one up on Black's screen. Confirming does nothing; leave.
    b.keys({kKeyRight, kKeyUp, kKeyEnter, kKeyLeft, kKeyLeft, kKeyUp, kKeyEnter, kKeySpace, kKeyEsc});
    const GameRecord got = play(start, 1, b);
    EXPECT_EQ(bytes_of(got), bytes_of(start));
    EXPECT_EQ(b.k().display.choice_valid, 0);
    EXPECT_EQ(b.k().display.target, (Square{5, 5}));
  }
  {
    SCOPED_TRACE("mouse");
    Copy b(true);
    b.view = 1;
    b.click(Sq("d7")).click(Sq("f6")).click(Sq("b6")).click(Sq("c5")).click_at(300, 100, 1);
    const GameRecord got = play(start, 1, b);
    EXPECT_EQ(bytes_of(got), bytes_of(start));
  }
  {
    SCOPED_TRACE("the king may move");
    Copy b(true);
    b.view = 1;
    b.click(Sq("d7")).click(Sq("f6")).click(Sq("d7")).click(Sq("e8")).click(Sq("f7"));
    b.keys({kKeyEsc});
    const GameRecord got = play(start, 1, b);
    EXPECT_EQ(bytes_of(got), bytes_of(after(start, 1, "e8", "f7")));
  }
}

// The frame follows the arrows the way they point on the player's screen,
// stops at the edge, and confirming the chosen square lets the piece go.
TEST_F(Entry, KeyboardArrowsAndLettingGo) {
  struct Case {
    const char* what;
    int side;
    std::vector<std::uint16_t> keys;
    const char *from, *to;  // the move that reaches the file, or none
  } const cases[] = {
      {"White: Up goes towards Black", 0, {kKeyLeft, kKeyLeft, kKeyEnter, kKeyUp, kKeyUp, kKeyEnter}, "c1", "c3"},
      {"White: the frame stops at column 7",
       0,
       {kKeyRight, kKeyRight, kKeyRight, kKeyRight, kKeyRight, kKeyEnter, kKeyUp, kKeyEnter},
       "h1",
       "h2"},
      {"Black: Right goes towards the a-file, Up towards White",
       1,
       {kKeyRight, kKeyRight, kKeyEnter, kKeyUp, kKeyUp, kKeyEnter},
       "c8",
       "c6"},
      {"Black: the frame stops at row 7", 1, {kKeyDown, kKeyDown, kKeyRight, kKeyEnter, kKeyUp, kKeyEnter}, "d8", "d7"},
      {"letting go, then another piece",
       0,
       {kKeyLeft, kKeyLeft, kKeyEnter, kKeyEnter, kKeyRight, kKeyRight, kKeyRight, kKeyRight, kKeySpace, kKeyUp,
        kKeySpace},
       "g1",
       "g2"},
      {"an empty square or the enemy cannot be chosen",
       0,
       {kKeyUp, kKeyEnter, kKeyUp, kKeyUp, kKeyUp, kKeySpace, kKeyDown, kKeyDown, kKeyDown, kKeyDown, kKeyDown,
        kKeyLeft, kKeyLeft, kKeyEnter, kKeyUp, kKeyEnter},
       "c1",
       "c2"},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.what);
    // Kings on e1 and e8, rooks on the back ranks, a Black pawn on e5.
    const GameRecord start = position({{0, 'K', "e1"},
                                       {0, 'T', "c1"},
                                       {0, 'T', "h1"},
                                       {0, 'T', "g1"},
                                       {1, 'K', "e8"},
                                       {1, 'T', "c8"},
                                       {1, 'T', "d8"},
                                       {1, 'P', "e5"}},
                                      cs.side);
    Copy c(false);
    for (auto k : cs.keys) c.backend.key(k);
    c.backend.key(kKeyEsc);
    const GameRecord got = play(start, cs.side, c);
    // After the move the player waits and then leaves with Esc.
    EXPECT_EQ(bytes_of(got), bytes_of(after(start, cs.side, cs.from, cs.to)));
  }
}

// The mouse clicks at the edges of the board, in both views.
TEST_F(Entry, MouseClicksAtTheBoardEdges) {
  struct Click {
    int x, y, button;
  };
  struct Case {
    const char* what;
    int side;
    std::vector<Click> clicks;
    const char *from, *to;  // nullptr: no move
  } const cases[] = {
      {"White: corners pick h1 and a8", 0, {{499, 189, 0}, {20, 14, 0}}, nullptr, nullptr},
      {"White: h1 to h8", 0, {{499, 189, 0}, {499, 14, 0}}, "h1", "h8"},
      {"White: off the board on the left and below does nothing",
       0,
       {{499, 189, 0}, {19, 14, 0}, {499, 190, 0}, {500, 14, 0}, {498, 14, 0}},
       "h1",
       "h8"},
      {"White: a click on the chosen piece lets it go",
       0,
       {{499, 189, 0}, {499, 189, 0}, {499, 14, 0}, {20, 189, 0}, {20, 14, 0}},
       "a1",
       "a8"},
      {"Black: the same corners pick a8 and h1", 1, {{499, 189, 0}, {499, 14, 0}}, "a8", "a1"},
      {"Black: top left is h1", 1, {{499, 14, 0}, {20, 14, 0}}, nullptr, nullptr},
      {"the right button leaves at once", 0, {{499, 189, 0}, {300, 100, 1}, {499, 14, 0}}, nullptr, nullptr},
      {"clicks on the panel do nothing", 0, {{560, 100, 0}, {499, 189, 0}, {600, 189, 0}, {499, 14, 0}}, "h1", "h8"},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.what);
    const GameRecord start = position(
        {{0, 'K', "e1"}, {0, 'T', "a1"}, {0, 'T', "h1"}, {1, 'K', "e8"}, {1, 'T', "a8"}, {1, 'T', "h8"}}, cs.side);
    Copy c(true);
    for (const Click& k : cs.clicks) c.click_at(k.x, k.y, k.button);
    c.keys({kKeyEsc});
    const GameRecord got = play(start, cs.side, c);
    if (cs.from)
      EXPECT_EQ(bytes_of(got), bytes_of(after(start, cs.side, cs.from, cs.to)));
    else
      EXPECT_EQ(bytes_of(got), bytes_of(start));
  }
}

// The keyboard and the mouse together: an arrow, Space or Enter in mouse
// entry hands over to keyboard entry (the frame starts on the own king), a
// press hands back to mouse entry and counts as its click. A choice under
// way is dropped at each hand-over.
TEST_F(Entry, KeyboardAndMouseTogether) {
  const GameRecord start =
      position({{0, 'K', "e1"}, {0, 'P', "e2"}, {0, 'P', "d2"}, {0, 'H', "b1"}, {0, 'H', "g1"}, {1, 'K', "e8"}}, 0);
  struct Step {
    std::uint16_t key;   // 0: a click on `square`
    const char* square;  // nullptr for a key
  };
  constexpr Step kUp{kKeyUp, nullptr}, kLeft{kKeyLeft, nullptr}, kRight{kKeyRight, nullptr}, kEnter{kKeyEnter, nullptr},
      kSpace{kKeySpace, nullptr};
  struct Case {
    const char* name;
    std::vector<Step> steps;
    const char* from;
    const char* to;
  } const cases[] = {
      {"a whole move by keys", {kUp, kEnter, kUp, kUp, kSpace}, "e2", "e4"},
      {"an arrow, then a move by clicks", {kUp, {0, "g1"}, {0, "f3"}}, "g1", "f3"},
      {"keys choose and try, a click drops it and picks anew",
       {kUp, kLeft, kEnter, kUp, {0, "b1"}, {0, "c3"}},
       "b1",
       "c3"},
      {"a click chooses, an arrow starts again from the king", {{0, "b1"}, kUp, kEnter, kUp, kEnter}, "e2", "e3"},
      {"the key that hands over only shows the frame on the king", {kSpace, kEnter, kUp, kRight, kEnter}, "e1", "f2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Copy w(true);
    for (const Step& st : c.steps) {
      if (st.square != nullptr)
        w.click(st.square);
      else
        w.keys({st.key});
    }
    w.keys({kKeyEsc});
    const GameRecord got = play(start, 0, w);
    EXPECT_EQ(bytes_of(got), bytes_of(after(start, 0, c.from, c.to)));
    EXPECT_EQ(w.backend.escapes_after_script(), 0);
  }
}

}  // namespace
}  // namespace chess::testing

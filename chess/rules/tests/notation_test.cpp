// SAN and FEN of game records: the notation other chess programs read.
#include "chess/rules/notation.h"

#include <gtest/gtest.h>

#include <string>

#include "chess/rules/tests/position.h"

namespace chess {
namespace {

using testkit::sq;

// Also compared with the output of fen, so it must match character for character, counters
// included.
constexpr const char* kStart = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

// Starts from a new game because the text describes only the position, not the rest of the record.
// EXPECT is used since a fatal ASSERT cannot stand in a function that returns a value; after a
// refused text the caller goes on with the starting position.
GameRecord from_fen(const char* text) {
  GameRecord r{};
  init_new_game(r, 0, "Alice");
  EXPECT_TRUE(position_from_fen(text, r)) << text;
  return r;
}

// A promote of 0 means no promotion. A pawn reaching the last row needs its piece letter here, as
// the comparison with the move read back would otherwise fail.
LegalMove move(const char* from, const char* to, char promote = 0) { return {sq(from), sq(to), promote}; }

// Each case is checked in both directions. En passant is written as a capture although d6 is
// empty. A promotion gets a plus only if the new piece gives check: on d1 a queen or rook attacks
// the king on e1, a knight or bishop does not. Qh4e1 needs both file and rank, because the queen
// on h1 shares the file and the one on e4 the rank. Qc7 leaves Black in stalemate, which has no
// mark.
TEST(Notation, SanOfEveryKindOfMove) {
  struct Case {
    const char* fen;
    LegalMove m;
    const char* san;
  } const cases[] = {
      {kStart, move("e2", "e4"), "e4"},
      {kStart, move("g1", "f3"), "Nf3"},
      {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", move("e1", "g1"), "O-O"},
      {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", move("e1", "c1"), "O-O-O"},
      {"r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1", move("e8", "c8"), "O-O-O"},
      {"4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1", move("e5", "d6"), "exd6"},
      {"4k3/8/8/8/8/8/3p4/4K3 b - - 0 1", move("d2", "d1", kQueen), "d1=Q+"},
      {"4k3/8/8/8/8/8/3p4/4K3 b - - 0 1", move("d2", "d1", kRook), "d1=R+"},
      {"4k3/8/8/8/8/8/3p4/4K3 b - - 0 1", move("d2", "d1", kKnight), "d1=N"},
      {"4k3/8/8/8/8/8/3p4/4K3 b - - 0 1", move("d2", "d1", kBishop), "d1=B"},
      {"1n2k3/P7/8/8/8/8/8/4K3 w - - 0 1", move("a7", "b8", kQueen), "axb8=Q+"},
      // Two knights reach d2: the file tells them apart.
      {"4k3/8/8/8/8/8/8/1N2KN2 w - - 0 1", move("b1", "d2"), "Nbd2"},
      // Two rooks on one file: the rank does.
      {"4k3/R7/8/8/8/8/8/R3K3 w - - 0 1", move("a1", "a4"), "R1a4"},
      // Three queens: neither alone is enough.
      {"8/k7/8/8/4Q2Q/8/8/1K5Q w - - 0 1", move("h4", "e1"), "Qh4e1"},
      // A pinned knight is no rival.
      {"4k3/8/8/8/8/8/8/r1N1K1N1 w - - 0 1", move("g1", "e2"), "Ne2"},
      {"4k3/8/8/8/8/8/8/4K2R w K - 0 1", move("h1", "h8"), "Rh8+"},
      {"6k1/5ppp/8/8/8/8/8/R3K3 w Q - 0 1", move("a1", "a8"), "Ra8#"},
      {"k7/8/1Q6/8/8/8/8/4K3 w - - 0 1", move("b6", "c7"), "Qc7"},
      {"4k3/8/8/8/8/8/3r4/4K3 w - - 0 1", move("e1", "d2"), "Kxd2"},
  };
  for (const Case& c : cases) {
    const GameRecord r = from_fen(c.fen);
    EXPECT_EQ(san(r, c.m), c.san) << c.fen;
    const auto back = move_from_san(r, c.san);
    ASSERT_TRUE(back.has_value()) << c.san;
    EXPECT_EQ(*back, c.m) << c.san;
  }
}

// Every legal move of busy positions reads back from its own SAN, and no
// two moves share one; the moves onto one square are those of the whole list.
TEST(Notation, EverySanReadsBackAsItsMove) {
  for (const char* f :
       {kStart, "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
        "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1", "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1",
        "n1n5/PPPk4/8/8/8/8/4Kppp/5N1N b - - 0 1"}) {
    const GameRecord r = from_fen(f);
    const auto all = legal_moves(r);
    // An empty list would let the loop below pass without checking anything.
    ASSERT_FALSE(all.empty()) << f;
    for (const LegalMove& m : all) {
      std::vector<LegalMove> onto;
      for (const LegalMove& o : all)
        if (o.to == m.to) onto.push_back(o);
      // Vectors compare in order, so legal_moves_onto must keep the order of legal_moves.
      // Promotions put several moves onto one square.
      EXPECT_EQ(legal_moves_onto(r, m.to), onto) << f;
      const std::string text = san(r, m);
      // This also proves the texts distinct: if two moves shared one, the reader could return only
      // one of them and the other would fail here.
      const auto back = move_from_san(r, text);
      ASSERT_TRUE(back.has_value()) << f << " " << text;
      EXPECT_EQ(*back, m) << f << " " << text;
    }
  }
}

// Some of these are moves in another spelling. Ng1f3 names a legal move but says more than is
// needed, and e2e4 and Pe4 are not SAN. Others cannot be played: Nd2 meets White's own pawn, and
// e5 is out of reach in one move.
TEST(Notation, SanThatNamesNoLegalMoveIsRefused) {
  const GameRecord r = from_fen(kStart);
  for (const char* text : {"", "+", "e5", "Nd2", "O-O", "e2e4", "Ke2", "exd3", "e4=Q", "Pe4", "Ng1f3", "#"})
    EXPECT_FALSE(move_from_san(r, text).has_value()) << text;
  // Marks at the end are not looked at.
  EXPECT_TRUE(move_from_san(r, "e4!?").has_value());
}

TEST(Notation, FenComesBackAsWritten) {
  for (const char* f : {kStart, "r3k2r/8/8/8/8/8/8/R3K2R b Kq - 0 7", "4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 2",
                        "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1", "8/8/8/8/8/8/8/K6k w - - 0 1"}) {
    GameRecord r{};
    // The move number has no place in the record; it comes out through the pointer and has to be
    // handed back to fen, as the text ending in 7 shows.
    int number = 0;
    ASSERT_TRUE(position_from_fen(f, r, &number)) << f;
    EXPECT_EQ(fen(r, number), f);
  }
  // The record of a new game is the standard starting position.
  GameRecord fresh{};
  init_new_game(fresh, 1, "Bob");
  EXPECT_EQ(fen(fresh), kStart);
}

// The e3 field is written after e4 although no black pawn can take there, and it is gone once
// others have moved. The king's step to e2 drops both white rights, the rook leaving h8 only
// Black's king side. The counters stay at 0 1 throughout, since fen gets no move number here.
TEST(Notation, FenFollowsTheRecordsFlags) {
  GameRecord r{};
  init_new_game(r, 0, "Alice");
  r = after_move(r, move("e2", "e4"));
  EXPECT_EQ(fen(r), "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1");
  r = after_move(r, move("g8", "f6"));
  r = after_move(r, move("e1", "e2"));
  EXPECT_EQ(fen(r), "rnbqkb1r/pppppppp/5n2/8/4P3/8/PPPPKPPP/RNBQ1BNR b kq - 0 1");
  r = after_move(r, move("h8", "g8"));
  EXPECT_EQ(fen(r), "rnbqkbr1/pppppppp/5n2/8/4P3/8/PPPPKPPP/RNBQ1BNR w q - 0 1");
}

TEST(Notation, WhatNoFenCanHoldIsRefused) {
  GameRecord r{};
  init_new_game(r, 0, "Alice");
  struct Damage {
    const char* what;
    void (*apply)(GameRecord&);
  } const damages[] = {
      {"letter that is no piece", [](GameRecord& g) { g.board[0][3][3] = 'X'; }},
      {"two pieces on a square", [](GameRecord& g) { g.board[1][0][0] = kRook; }},
      {"no white king", [](GameRecord& g) { g.board[0][0][4] = kEmpty; }},
      {"two black kings", [](GameRecord& g) { g.board[1][5][5] = kKing; }},
      {"side to move 2", [](GameRecord& g) { g.turn = 2; }},
  };
  for (const Damage& d : damages) {
    // A new copy for each damage, so that a refusal is due to that damage alone.
    GameRecord g = r;
    d.apply(g);
    EXPECT_EQ(fen(g), "") << d.what;
  }
  for (const char* text :
       {"", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR x KQkq - 0 1",
        "rnbqkbnr/pppppppp/9/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP w KQkq - 0 1",
        "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkx - 0 1",
        "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq e4 0 1",
        "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 x", "4k3/8/8/8/8/8/8/4K2X w - - 0 1",
        "4k3/8/8/8/8/8/8/4K3 w - - 0 1 extra"}) {
    GameRecord g = r;
    EXPECT_FALSE(position_from_fen(text, g)) << text;
    // The last text has a valid board and fails only on its extra word, so position_from_fen must
    // read everything before it changes the record.
    EXPECT_EQ(fen(g), fen(r)) << "changed by a refused text";
  }
}

}  // namespace
}  // namespace chess

// The ends of a game besides mate, played out move by move in-process: the
// draws of insufficient material, threefold repetition (and the castling and
// en passant rights that tell positions apart) and the fifty-move rule, and
// the mate that comes first on the fiftieth move.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "chess/rules/endings.h"
#include "chess/rules/notation.h"

namespace chess {
namespace {

GameRecord from_fen(const std::string& text) {
  GameRecord r{};
  init_new_game(r, 0, "Alice");
  EXPECT_TRUE(position_from_fen(text, r)) << text;
  return r;
}

struct Played {
  GameRecord record;
  Ending ending;
  int ended_at = 0;  // the ply after which the game was over, 0 when it goes on
};

// Plays the SAN moves from `start` (whose ending has `clock` halfmoves on
// its clock), each as the mover's copy makes it.
Played play(const std::string& start, const std::string& moves, int clock = 0) {
  Played p{from_fen(start), {}, 0};
  p.ending = fresh_ending(p.record);
  p.ending.halfmove_clock = static_cast<std::uint16_t>(clock);
  if (p.ending.over()) return p;
  std::istringstream in(moves);
  std::string san_text;
  int ply = 0;
  while (in >> san_text) {
    ++ply;
    const auto m = move_from_san(p.record, san_text);
    if (!m) {
      ADD_FAILURE() << "no legal move " << san_text << " at ply " << ply;
      return p;
    }
    if (p.ending.over()) {
      ADD_FAILURE() << "the game was over before " << san_text;
      return p;
    }
    const GameRecord after = after_move(p.record, *m);
    p.ending = ending_after_move(p.ending, p.record, after, p.record.turn);
    p.record = after;
    if (p.ending.over() && p.ended_at == 0) p.ended_at = ply;
  }
  return p;
}

constexpr char kStart[] = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

struct Case {
  const char* name;
  const char* fen;
  const char* moves;
  int clock;              // halfmoves on the clock of the starting position
  GameResult result;      // how it ends (None: it goes on)
  EndReason reason;
  int ended_at;           // after which ply (0: the starting position itself)
};

const Case kCases[] = {
    // Insufficient material, in the position itself or reached by a capture.
    {"bare kings", "8/8/8/4k3/8/8/3K4/8 w - - 0 1", "", 0, GameResult::Draw, EndReason::Material, 0},
    {"king and knight against king", "8/8/8/4k3/8/8/3KN3/8 w - - 0 1", "", 0, GameResult::Draw, EndReason::Material, 0},
    {"king and bishop against king", "8/8/8/4k3/8/8/3K4/6b1 b - - 0 1", "", 0, GameResult::Draw, EndReason::Material, 0},
    {"bishops on one colour", "8/8/8/4k3/2b5/8/3KB3/8 w - - 0 1", "", 0, GameResult::Draw, EndReason::Material, 0},
    {"bishops on both colours play on", "8/8/8/4k3/3b4/8/3KB3/8 w - - 0 1", "Bd3", 0, GameResult::None,
     EndReason::None, 0},
    {"two knights play on", "8/8/8/4k3/8/8/3KNN2/8 w - - 0 1", "Nd4", 0, GameResult::None, EndReason::None, 0},
    {"bishop against knight plays on", "8/8/8/4k3/3n4/8/3KB3/8 w - - 0 1", "Bd3", 0, GameResult::None,
     EndReason::None, 0},
    {"a capture leaves bare kings", "4k3/8/8/8/8/8/3r4/3K4 w - - 0 1", "Kxd2", 0, GameResult::Draw,
     EndReason::Material, 1},
    {"a capture leaves king and bishop", "4k3/8/8/8/8/8/3r4/3KB3 w - - 0 1", "Kxd2", 0, GameResult::Draw,
     EndReason::Material, 1},
    // Threefold repetition: the third time the start position stands, by
    // two different move orders.
    {"repetition by the king's knights", kStart, "Nf3 Nf6 Ng1 Ng8 Nf3 Nf6 Ng1 Ng8", 0, GameResult::Draw,
     EndReason::Repetition, 8},
    {"repetition by all four knights", kStart, "Nf3 Nc6 Ng1 Nb8 Nc3 Nf6 Nb1 Ng8", 0, GameResult::Draw,
     EndReason::Repetition, 8},
    {"twice is not yet repetition", kStart, "Nf3 Nf6 Ng1 Ng8 Nf3 Nf6 Ng1", 0, GameResult::None, EndReason::None, 0},
    // The rooks leave and come back: the castling rights are gone, so the
    // first position does not count with the later ones.
    {"a lost castling right makes positions differ", "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1",
     "Rb1 Rb8 Ra1 Ra8 Rb1 Rb8 Ra1 Ra8", 0, GameResult::None, EndReason::None, 0},
    {"the later positions repeat", "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "Rb1 Rb8 Ra1 Ra8 Rb1 Rb8 Ra1 Ra8 Rb1 Rb8",
     0, GameResult::Draw, EndReason::Repetition, 10},
    // After e4 Black could take en passant; later with the same placement
    // it cannot, so that position counts only from its second time.
    {"a lost en passant right makes positions differ", "4k3/8/8/8/5p2/8/4P3/4K3 w - - 0 1",
     "e4 Kd7 Kd2 Ke8 Ke1 Kd7 Kd2 Ke8 Ke1", 0, GameResult::None, EndReason::None, 0},
    {"then a position without it repeats", "4k3/8/8/8/5p2/8/4P3/4K3 w - - 0 1", "e4 Kd7 Kd2 Ke8 Ke1 Kd7 Kd2 Ke8 Ke1 Kd7",
     0, GameResult::Draw, EndReason::Repetition, 10},
    {"a double step no pawn can take is no right", "4k3/8/8/8/6p1/8/4P3/4K3 w - - 0 1",
     "e4 Kd7 Kd2 Ke8 Ke1 Kd7 Kd2 Ke8 Ke1", 0, GameResult::Draw, EndReason::Repetition, 9},
    // The fifty-move rule: the hundredth halfmove without a capture or a
    // pawn move draws; a capture or a pawn move on it starts the count
    // again; a mate on it is a mate.
    {"the fiftieth move", "4k2r/8/8/8/8/8/8/R3K3 w - - 0 1", "Kd2", 99, GameResult::Draw, EndReason::FiftyMoves, 1},
    {"one move before it", "4k2r/8/8/8/8/8/8/R3K3 w - - 0 1", "Kd2", 98, GameResult::None, EndReason::None, 0},
    {"a capture resets the count", "4k2r/8/8/8/8/8/8/R3Kn2 w - - 0 1", "Kxf1", 99, GameResult::None,
     EndReason::None, 0},
    {"a pawn move resets the count", "4k2r/8/8/8/8/8/4P3/R3K3 w - - 0 1", "e3", 99, GameResult::None,
     EndReason::None, 0},
    {"mate on the fiftieth move is mate", "6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1", "Ra8#", 99, GameResult::WhiteWins,
     EndReason::Mate, 1},
    {"stalemate", "k7/8/1Q6/8/8/8/8/4K3 b - - 0 1", "", 0, GameResult::Draw, EndReason::Stalemate, 0},
};

TEST(Endings, EveryCaseEndsAsItShould) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Played p = play(c.fen, c.moves, c.clock);
    EXPECT_EQ(p.ending.result, c.result);
    EXPECT_EQ(p.ending.reason, c.reason);
    if (c.result != GameResult::None) {
      EXPECT_EQ(p.ended_at, c.ended_at);
    }
  }
}

TEST(Endings, TheClockCountsHalfmovesAndKeepsThePositionsSinceTheLastPawnMove) {
  const Played p = play(kStart, "e4 Nf6 Nf3 Ng8");
  EXPECT_EQ(p.ending.halfmove_clock, 3);
  EXPECT_EQ(p.ending.key_count, 4);  // after e4, and three moves since
  EXPECT_EQ(p.ending.keys[p.ending.key_count - 1], position_key(p.record));
}

TEST(Endings, AnOfferLapsesWhenItsMakerMovesOn) {
  GameRecord r = from_fen(kStart);
  Ending e = fresh_ending(r);
  // White offers on its own turn: the offer stands through White's move.
  ASSERT_TRUE(apply_word(e, r, 0, Word::OfferDraw));
  EXPECT_FALSE(apply_word(e, r, 0, Word::OfferDraw));  // already open
  auto step = [&](const char* text) {
    const GameRecord after = after_move(r, *move_from_san(r, text));
    e = ending_after_move(e, r, after, r.turn);
    r = after;
  };
  step("e4");
  EXPECT_EQ(e.offer_by, colour_mark(0));
  step("e5");  // Black moves without answering: it stands
  EXPECT_EQ(e.offer_by, colour_mark(0));
  step("Nf3");  // White moves on: it lapses
  EXPECT_EQ(e.offer_by, kNobody);

  // Black offers, White declines; then Black offers again and White takes it.
  ASSERT_TRUE(apply_word(e, r, 1, Word::OfferDraw));
  EXPECT_FALSE(apply_word(e, r, 1, Word::AcceptDraw));  // its own offer
  ASSERT_TRUE(apply_word(e, r, 0, Word::DeclineDraw));
  EXPECT_EQ(e.declined_by, colour_mark(0));
  EXPECT_FALSE(apply_word(e, r, 0, Word::AcceptDraw));  // nothing to take
  ASSERT_TRUE(apply_word(e, r, 1, Word::OfferDraw));
  // Offering while the other's offer is open takes it.
  ASSERT_TRUE(apply_word(e, r, 0, Word::OfferDraw));
  EXPECT_EQ(e.result, GameResult::Draw);
  EXPECT_EQ(e.reason, EndReason::Agreement);
  EXPECT_FALSE(apply_word(e, r, 1, Word::Resign));  // over is over
}

TEST(Endings, AResignationGivesTheGameToTheOtherSide) {
  const GameRecord r = from_fen(kStart);
  for (int side = 0; side < 2; ++side) {
    Ending e = fresh_ending(r);
    ASSERT_TRUE(apply_word(e, r, side, Word::Resign));
    EXPECT_EQ(e.result, side == 0 ? GameResult::BlackWins : GameResult::WhiteWins);
    EXPECT_EQ(e.reason, EndReason::Resignation);
  }
}

}  // namespace
}  // namespace chess

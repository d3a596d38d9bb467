// Move application, the trial move, check, mate and stalemate.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "chess/rules/rules.h"
#include "chess/rules/tests/position.h"

namespace chess {
namespace {

using testkit::load_fen;
using testkit::sq;

// Both sides hold their four castling rights here, so the six moved flags start at 0 and a flag
// seen as 1 in a case built on this position was set by the move under test.
constexpr const char* kStart = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

// Turns the castling and double-step flags into one comparable line, White first. After e2e4 from
// the start it reads "W ds=00001000 a=0 h=0 k=0 B ds=00000000 a=0 h=0 k=0", the digit at index 4
// being the e file.
std::string flags(const GameRecord& r) {
  std::ostringstream out;
  for (int s = 0; s < 2; ++s) {
    out << (s == 0 ? "W" : " B") << " ds=";
    // The double_step cells are std::uint8_t, which a stream would write as raw characters; int{}
    // makes them digits.
    for (int c = 0; c < 8; ++c) out << int{r.double_step[s][c]};
    out << " a=" << int{r.rook_a_moved[s]} << " h=" << int{r.rook_h_moved[s]} << " k=" << int{r.king_moved[s]};
  }
  return out.str();
}

// Plays moves given as "e2e4 e7e5 ..." the way move entry does: each must
// be accepted, is applied with the origin's letter, and flips `turn`.
void play(Position& k, const std::string& moves) {
  // Extraction splits on white space, and each word is cut at fixed places: "e2e4" gives "e2" and
  // "e4". Characters after the fourth are not read.
  std::istringstream in(moves);
  std::string m;
  while (in >> m) {
    // A fatal assertion returns from play only, so the calling test runs on with the position
    // reached so far. The streamed word names the refused move.
    ASSERT_TRUE(testkit::move_accepted(k, m.substr(0, 2), m.substr(2, 2))) << m;
    const int s = side_to_move(k.record);
    const Square from = sq(m.substr(0, 2)), to = sq(m.substr(2, 2));
    // apply_move writes the letter in moving_piece and never looks at the one on the origin
    // square, so it has to be set before the call, while the piece still stands there.
    k.moving_piece = k.record.board[s][from.row][from.col];
    free_move_lists(k);
    apply_move(k, s, from.row, from.col, to.row, to.col);
    // apply_move leaves the turn alone. Without this hand-over the next word would be looked up
    // among the moves of the side that has just moved.
    k.record.turn = static_cast<std::uint8_t>(1 - s);
  }
  // Leaves the lists empty, so a caller must run generate_moves before it asks for listed moves,
  // check or status.
  free_move_lists(k);
}

// --- apply_move and its side effects

struct ApplyCase {
  const char* what;
  const char* fen;
  const char* from;
  const char* to;
  // Only the piece placement field of a FEN; turn and flags are compared separately.
  const char* placement_after;
  // Written exactly as flags() prints it, spaces included.
  const char* flags_after;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the description of a
// failing case instead of the bytes of the struct.
void PrintTo(const ApplyCase& c, std::ostream* os) { *os << c.what; }

// The instantiation prefix makes the parameterized suite "Moves/Apply", which keeps it apart from
// the plain TEST cases registered under "Apply".
class Apply : public ::testing::TestWithParam<ApplyCase> {};

TEST_P(Apply, MakesTheMoveWithEverySideEffect) {
  const ApplyCase& c = GetParam();
  auto k = std::make_unique<Position>();
  load_fen(*k, c.fen);
  const int s = side_to_move(k->record);
  const Square from = sq(c.from), to = sq(c.to);
  // No move lists are generated in this test: apply_move works from the record and this letter
  // alone and does not ask whether the move is legal.
  k->moving_piece = k->record.board[s][from.row][from.col];
  const GameRecord before = k->record;
  apply_move(*k, s, from.row, from.col, to.row, to.col);
  EXPECT_EQ(c.placement_after, testkit::placement(k->record));
  EXPECT_EQ(c.flags_after, flags(k->record));
  // The order is origin row, origin column, destination row, destination column, counted from 0 at
  // a1: e2e4 is stored as 1, 4, 3, 4.
  const std::uint8_t last[4] = {from.row, from.col, to.row, to.col};
  EXPECT_EQ(0, std::memcmp(last, k->record.last_move, 4));
  // turn, names, presence and markers are not touched.
  EXPECT_EQ(0, std::memcmp(before.bytes(), k->record.bytes(), 33));
  EXPECT_EQ(0, std::memcmp(before.end_marker, k->record.end_marker, sizeof before.end_marker));
}

// In the e1g1 case the column difference is 6 - 4 = 2, so the rook goes from h1 to f1, k becomes
// 1, and the now empty h1 corner sets h while a stays 0. A rook going a1a8 empties a corner of
// both sides, so both a flags are set. In en passant e5d6 the destination row is 5 and Black's
// flag on column 3 is 1, so d5 is cleared; that flag is still 1 afterwards because a move resets
// only the mover's own row of flags.
INSTANTIATE_TEST_SUITE_P(
    Moves, Apply,
    ::testing::Values(
        ApplyCase{"white castles king side", "r3k2r/8/8/8/8/8/8/R3K2R w KQkq -", "e1", "g1", "r3k2r/8/8/8/8/8/8/R4RK1",
                  "W ds=00000000 a=0 h=1 k=1 B ds=00000000 a=0 h=0 k=0"},
        ApplyCase{"white castles queen side", "r3k2r/8/8/8/8/8/8/R3K2R w KQkq -", "e1", "c1", "r3k2r/8/8/8/8/8/8/2KR3R",
                  "W ds=00000000 a=1 h=0 k=1 B ds=00000000 a=0 h=0 k=0"},
        ApplyCase{"black castles king side", "r3k2r/8/8/8/8/8/8/R3K2R b KQkq -", "e8", "g8", "r4rk1/8/8/8/8/8/8/R3K2R",
                  "W ds=00000000 a=0 h=0 k=0 B ds=00000000 a=0 h=1 k=1"},
        ApplyCase{"black castles queen side", "r3k2r/8/8/8/8/8/8/R3K2R b KQkq -", "e8", "c8", "2kr3r/8/8/8/8/8/8/R3K2R",
                  "W ds=00000000 a=0 h=0 k=0 B ds=00000000 a=1 h=0 k=1"},
        ApplyCase{"plain king step", "r3k2r/8/8/8/8/8/8/R3K2R w KQkq -", "e1", "f1", "r3k2r/8/8/8/8/8/8/R4K1R",
                  "W ds=00000000 a=0 h=0 k=1 B ds=00000000 a=0 h=0 k=0"},
        ApplyCase{"rook leaves its corner", "r3k2r/8/8/8/8/8/8/R3K2R w KQkq -", "a1", "a5", "r3k2r/8/8/R7/8/8/8/4K2R",
                  "W ds=00000000 a=1 h=0 k=0 B ds=00000000 a=0 h=0 k=0"},
        ApplyCase{"rook captured on its corner", "4k3/8/8/8/8/8/6b1/R3K2R b KQ -", "g2", "h1", "4k3/8/8/8/8/8/8/R3K2b",
                  "W ds=00000000 a=0 h=1 k=0 B ds=00000000 a=1 h=1 k=1"},
        ApplyCase{"rook takes rook across the board", "r3k2r/8/8/8/8/8/8/R3K2R w KQkq -", "a1", "a8",
                  "R3k2r/8/8/8/8/8/8/4K2R", "W ds=00000000 a=1 h=0 k=0 B ds=00000000 a=1 h=0 k=0"},
        ApplyCase{"double step sets the flag", kStart, "e2", "e4", "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR",
                  "W ds=00001000 a=0 h=0 k=0 B ds=00000000 a=0 h=0 k=0"},
        ApplyCase{"black double step sets its flag", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR b KQkq -", "a7", "a5",
                  "rnbqkbnr/1ppppppp/8/p7/8/8/PPPPPPPP/RNBQKBNR",
                  "W ds=00000000 a=0 h=0 k=0 B ds=10000000 a=0 h=0 k=0"},
        ApplyCase{"single step sets nothing", kStart, "e2", "e3", "rnbqkbnr/pppppppp/8/8/8/4P3/PPPP1PPP/RNBQKBNR",
                  "W ds=00000000 a=0 h=0 k=0 B ds=00000000 a=0 h=0 k=0"},
        ApplyCase{"any next move clears the own flags", "4k3/8/8/8/4P3/8/8/4K2N w - e3", "h1", "g3",
                  "4k3/8/8/8/4P3/6N1/8/4K3", "W ds=00000000 a=1 h=1 k=1 B ds=00000000 a=1 h=1 k=1"},
        ApplyCase{"the opponent's flags stay", "4k3/8/8/3pP3/8/8/8/4K2N w - d6", "h1", "g3", "4k3/8/8/3pP3/8/6N1/8/4K3",
                  "W ds=00000000 a=1 h=1 k=1 B ds=00010000 a=1 h=1 k=1"},
        ApplyCase{"white takes en passant", "4k3/8/8/3pP3/8/8/8/4K3 w - d6", "e5", "d6", "4k3/8/3P4/8/8/8/8/4K3",
                  "W ds=00000000 a=1 h=1 k=1 B ds=00010000 a=1 h=1 k=1"},
        ApplyCase{"black takes en passant", "4k3/8/8/8/3pP3/8/8/4K3 b - e3", "d4", "e3", "4k3/8/8/8/8/4p3/8/4K3",
                  "W ds=00001000 a=1 h=1 k=1 B ds=00000000 a=1 h=1 k=1"},
        ApplyCase{"straight step beside a flagged pawn takes nothing", "4k3/8/8/3pP3/8/8/8/4K3 w - d6", "e5", "e6",
                  "4k3/8/4P3/3p4/8/8/8/4K3", "W ds=00000000 a=1 h=1 k=1 B ds=00010000 a=1 h=1 k=1"},
        ApplyCase{"capture clears the enemy grid", "4k3/8/3n4/4P3/8/8/8/4K3 w - -", "e5", "d6", "4k3/8/3P4/8/8/8/8/4K3",
                  "W ds=00000000 a=1 h=1 k=1 B ds=00000000 a=1 h=1 k=1"},
        ApplyCase{"pawn on the last row stays a pawn", "1n2k3/P7/8/8/8/8/8/4K3 w - -", "a7", "b8",
                  "1P2k3/8/8/8/8/8/8/4K3", "W ds=00000000 a=1 h=1 k=1 B ds=00000000 a=1 h=1 k=1"}));

// The origin a7 holds a pawn, yet a queen must arrive on a8. Promotion relies on this: the caller
// chooses the letter and apply_move puts it down as given.
TEST(Apply, WritesTheMovingPieceNotTheOriginLetter) {
  auto k = std::make_unique<Position>();
  load_fen(*k, "4k3/P7/8/8/8/8/8/4K3 w - -");
  k->moving_piece = kQueen;
  apply_move(*k, 0, 6, 0, 7, 0);
  EXPECT_EQ("Q3k3/8/8/8/8/8/8/4K3", testkit::placement(k->record));
}

// Each call has one coordinate out of range: destination row 8, origin row -1, destination column
// 200. The bounds test comes before the first write, so even last_move must keep its bytes.
TEST(Apply, OffBoardCoordinatesChangeNothing) {
  auto k = std::make_unique<Position>();
  load_fen(*k, kStart);
  const GameRecord before = k->record;
  k->moving_piece = kKing;
  apply_move(*k, 0, 0, 4, 8, 4);
  apply_move(*k, 0, -1, 4, 0, 4);
  apply_move(*k, 1, 7, 4, 7, 200);
  EXPECT_EQ(0, std::memcmp(&before, &k->record, sizeof before));
}

// h1h2 empties the corner and sets rook_h_moved, and no later move resets it, so the rook standing
// on h1 again does not help. The kings have not moved and the a-side flags are still 0, which is
// why c1 and c8 stay listed while g1 and g8 are gone.
TEST(Apply, ReturningRookDoesNotBringCastlingBack) {
  auto k = std::make_unique<Position>();
  load_fen(*k, "r3k2r/8/8/8/8/8/8/R3K2R w KQkq -");
  play(*k, "h1h2 h8h7 h2h1 h7h8");
  generate_moves(*k);
  EXPECT_EQ("c1 d1 d2 e2 f1 f2", testkit::listed(*k, 0, "e1"));
  EXPECT_EQ("c8 d7 d8 e7 f7 f8", testkit::listed(*k, 1, "e8"));
  free_move_lists(*k);
}

TEST(Apply, CapturedRookEndsCastlingOnItsSide) {
  auto k = std::make_unique<Position>();
  load_fen(*k, "4k3/8/8/8/8/8/6b1/R3K2R b KQ -");
  // The capture empties White's h1 cell, and the corner test at the end of apply_move sets White's
  // flag although Black made the move.
  play(*k, "g2h1");
  // f1 and g1 are empty and the king never moved, but the rook is gone.
  generate_moves(*k);
  EXPECT_EQ("c1 d1 d2 e2 f1 f2", testkit::listed(*k, 0, "e1"));
  free_move_lists(*k);
}

// Black's d7d5 sets its flag on column 3, and the pawn on e5 stands on row 4, the only row where
// White may take en passant, so d6 is listed. White's h2h3 clears just White's flags; Black's a6a5
// clears Black's. The early a7a6 makes that last move a single step, which sets no new flag.
TEST(Apply, EnPassantIsListedOnlyRightAfterTheDoubleStep) {
  auto k = std::make_unique<Position>();
  load_fen(*k, kStart);
  play(*k, "e2e4 a7a6 e4e5 d7d5");
  generate_moves(*k);
  EXPECT_EQ("d6 e6", testkit::listed(*k, 0, "e5"));
  free_move_lists(*k);
  play(*k, "h2h3 a6a5");
  generate_moves(*k);
  EXPECT_EQ("e6", testkit::listed(*k, 0, "e5"));
  free_move_lists(*k);
}

// --- the trial move: listed and not leaving the own king attacked

struct TrialCase {
  const char* what;
  const char* fen;
  const char* from;
  const char* to;
  // True when the move is listed and the mover's king is not attacked once it has been made.
  bool accepted;
};

void PrintTo(const TrialCase& c, std::ostream* os) { *os << c.what; }

class Trial : public ::testing::TestWithParam<TrialCase> {};

TEST_P(Trial, AcceptsOnlyLegalMoves) {
  const TrialCase& c = GetParam();
  auto k = std::make_unique<Position>();
  load_fen(*k, c.fen);
  const GameRecord before = k->record;
  EXPECT_EQ(c.accepted, testkit::move_accepted(*k, c.from, c.to)) << c.fen;
  // The trial makes the move on the record itself or a copy, but the caller must get the record
  // back byte for byte, whether the move was accepted or refused.
  EXPECT_EQ(0, std::memcmp(&before, &k->record, sizeof before));
  free_move_lists(*k);
}

// Castling is refused at two stages. A rook on f8 attacks f1, the square the king crosses, so g1
// is taken out while the lists are built; a rook on g8 attacks only the destination, so g1 stays
// listed and fails in the trial. A pawn on e2 lists no move onto the empty d1 or f1, so
// pawn_covers has to find it. En passant e5d6 with the king on a5 and a rook on h5 removes two
// pawns from one row at once and opens it.
INSTANTIATE_TEST_SUITE_P(
    Moves, Trial,
    ::testing::Values(
        TrialCase{"opening double step", kStart, "e2", "e4", true}, TrialCase{"not listed", kStart, "e2", "e5", false},
        TrialCase{"onto own piece", kStart, "e1", "e2", false},
        TrialCase{"the chosen square itself", kStart, "b1", "b1", false},
        TrialCase{"king next to the other king", "8/8/8/8/8/4k3/8/4K3 w - -", "e1", "e2", false},
        TrialCase{"king away from the other king", "8/8/8/8/8/4k3/8/4K3 w - -", "e1", "d1", true},
        TrialCase{"king onto a square a pawn covers", "8/8/8/8/8/3p4/8/4K2k w - -", "e1", "e2", false},
        TrialCase{"king in front of a pawn", "8/8/8/8/8/3p4/8/4K2k w - -", "e1", "d2", true},
        TrialCase{"king onto a rook's file", "3r3k/8/8/8/8/8/8/4K3 w - -", "e1", "d2", false},
        TrialCase{"king steps along the checking line", "4r2k/8/8/8/8/8/8/4K3 w - -", "e1", "e2", false},
        TrialCase{"castling into check", "k5r1/8/8/8/8/8/8/R3K2R w KQ -", "e1", "g1", false},
        TrialCase{"castling on the free side", "k5r1/8/8/8/8/8/8/R3K2R w KQ -", "e1", "c1", true},
        TrialCase{"castling across a rook's file", "k4r2/8/8/8/8/8/8/R3K2R w KQ -", "e1", "g1", false},
        TrialCase{"castling across a pawn-covered square", "k7/8/8/8/8/8/4p3/R3K2R w KQ -", "e1", "g1", false},
        TrialCase{"castling across a pawn-covered d1", "k7/8/8/8/8/8/4p3/R3K2R w KQ -", "e1", "c1", false},
        TrialCase{"taking the covering pawn", "k7/8/8/8/8/8/4p3/R3K2R w KQ -", "e1", "e2", true},
        TrialCase{"castling next to a pawn covering c1 only", "k7/8/8/8/8/8/1p6/R3K2R w KQ -", "e1", "c1", false},
        TrialCase{"black castling across a pawn-covered f8", "r3k2r/6P1/8/8/8/8/8/4K3 b kq -", "e8", "g8", false},
        TrialCase{"black castling queen side beside it", "r3k2r/6P1/8/8/8/8/8/4K3 b kq -", "e8", "c8", true},
        TrialCase{"castling without the king-side right", "r3k2r/8/8/8/8/8/8/R3K2R w Qkq -", "e1", "g1", false},
        TrialCase{"pinned knight", "4r2k/8/8/8/8/8/4N3/4K3 w - -", "e2", "c3", false},
        TrialCase{"pinned rook along the pin", "4r2k/8/8/8/8/8/4R3/4K3 w - -", "e2", "e5", true},
        TrialCase{"pinned rook off the pin", "4r2k/8/8/8/8/8/4R3/4K3 w - -", "e2", "a2", false},
        TrialCase{"pinned rook takes the pinner", "4r2k/8/8/8/8/8/4R3/4K3 w - -", "e2", "e8", true},
        TrialCase{"en passant uncovers the own king", "8/8/8/K2pP2r/8/8/8/7k w - d6", "e5", "d6", false},
        TrialCase{"en passant without the rook", "8/8/8/K2pP3/8/8/8/7k w - d6", "e5", "d6", true},
        TrialCase{"black en passant uncovers its king", "8/8/8/8/k2pP2R/8/8/7K b - e3", "d4", "e3", false},
        TrialCase{"black en passant", "4k3/8/8/8/3pP3/8/8/4K3 b - e3", "d4", "e3", true},
        TrialCase{"en passant removes the checking pawn", "8/8/8/3pP3/4K3/8/8/7k w - d6", "e5", "d6", true},
        TrialCase{"any other move leaves that check", "8/8/8/3pP3/4K3/8/8/7k w - d6", "e5", "e6", false},
        TrialCase{"promotion step", "4k3/P7/8/8/8/8/8/4K3 w - -", "a7", "a8", true}));

// --- check, mate, stalemate

struct StatusCase {
  const char* what;
  const char* fen;
  int in_check;
  int status;
  char last_origin_letter;  // `moving_piece` after the walk
};

void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.what; }

class Status : public ::testing::TestWithParam<StatusCase> {};

TEST_P(Status, AnswersForTheSideToMoveAndLeavesEverythingAsFound) {
  const StatusCase& c = GetParam();
  auto k = std::make_unique<Position>();
  load_fen(*k, c.fen);
  // The status functions read the lists and do not build them at the start, so they need lists
  // that match the record.
  generate_moves(*k);
  const GameRecord before = k->record;
  // One string a side, with "|" after each square, so that a move turning up under another origin
  // changes the string.
  std::string lists_before[2];
  for (int s = 0; s < 2; ++s)
    for (int row = 0; row < 8; ++row)
      for (int col = 0; col < 8; ++col) lists_before[s] += testkit::listed(*k, s, testkit::name(row, col)) + "|";

  EXPECT_EQ(c.in_check, in_check(*k));
  // A letter no walk can leave behind here, so the comparison below proves that
  // compute_game_status visited an origin and wrote moving_piece.
  k->moving_piece = '?';
  EXPECT_EQ(c.status, compute_game_status(*k));
  EXPECT_EQ(c.last_origin_letter, k->moving_piece);
  // is_mate asks only whether no listed move survives, so it would answer 1 for a stalemate too.
  // It is therefore consulted only when the side is in check.
  EXPECT_EQ(c.status == 2 ? 1 : 0, c.in_check == 1 ? is_mate(*k) : 0);
  EXPECT_EQ(c.status == 3 ? 1 : 0, is_stalemate(*k));

  EXPECT_EQ(0, std::memcmp(&before, &k->record, sizeof before));
  // Each trial frees and rebuilds the lists of both sides, so this shows that the last rebuild
  // followed the restoring of the record.
  for (int s = 0; s < 2; ++s) {
    std::string now;
    for (int row = 0; row < 8; ++row)
      for (int col = 0; col < 8; ++col) now += testkit::listed(*k, s, testkit::name(row, col)) + "|";
    EXPECT_EQ(lists_before[s], now) << "side " << s;
  }
  free_move_lists(*k);
}

// The walk goes from a1 along each row to h8 and notes the letter of empty squares too. White at
// the start passes a1, whose rook has no move, and stops at b1: a knight. With no way out it runs
// to h8, so the letter is kEmpty unless the side has a piece there, as in the smothered mate of
// the king on h8. An empty board has no king to attack and no move to survive, which gives 0 for
// check and status 3.
INSTANTIATE_TEST_SUITE_P(
    Positions, Status,
    ::testing::Values(
        // Not in check: the walk stops at the first move that survives (b1).
        StatusCase{"start position", kStart, 0, 0, kKnight},
        StatusCase{"black at the start", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR b KQkq -", 0, 0, kPawn},
        // Mate: every origin is visited, the last one being h1 or h8.
        StatusCase{"fool's mate", "rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3", 1, 2, kEmpty},
        StatusCase{"back-rank mate", "R5k1/5ppp/8/8/8/8/8/6K1 b - -", 1, 2, kEmpty},
        StatusCase{"smothered mate beside four queens", "2Q5/6k1/3Q4/1Q6/8/Q7/5nPP/6RK w - -", 1, 2, kEmpty},
        StatusCase{"smothered mate", "6rk/5Npp/8/8/8/8/8/6K1 b - -", 1, 2, kKing},
        StatusCase{"check with one escape, last in the walk", "7K/5n2/k7/8/8/2B1B3/PP6/3Q2r1 w - -", 1, 1, kKing},
        StatusCase{"check answered by taking the checker", "4k3/8/8/8/8/8/3q4/3QK3 w - -", 1, 1, kQueen},
        StatusCase{"check answered by en passant only", "8/8/8/3pP3/4K3/3r1r2/8/7k w - d6", 1, 1, kPawn},
        // Stalemate: not in check, nothing survives the trial.
        StatusCase{"queen stalemates the corner king", "k7/8/1Q6/8/8/8/8/4K3 b - -", 0, 3, kEmpty},
        StatusCase{"pawn and king stalemate", "8/8/8/8/8/5k2/5p2/5K2 w - -", 0, 3, kEmpty},
        StatusCase{"a promotion step is a way out", "k7/8/1Q6/8/8/8/p7/4K3 b - -", 0, 0, kPawn},
        StatusCase{"no pieces at all", "8/8/8/8/8/8/8/8 w - -", 0, 3, kEmpty}));

TEST(Status, FoolsMatePlayedFromTheStart) {
  auto k = std::make_unique<Position>();
  load_fen(*k, kStart);
  play(*k, "f2f3 e7e5 g2g4 d8h4");
  // play leaves the lists empty, and in_check on empty lists would find no attacker.
  generate_moves(*k);
  EXPECT_EQ(1, in_check(*k));
  // The walk puts the record and lists back, so compute_game_status can follow without another
  // generate_moves.
  EXPECT_EQ(1, is_mate(*k));
  EXPECT_EQ(2, compute_game_status(*k));
  free_move_lists(*k);
}

TEST(Status, TurnIsMaskedToASide) {
  auto k = std::make_unique<Position>();
  load_fen(*k, "k7/8/1Q6/8/8/8/8/4K3 b - -");
  k->record.turn = 0xFF;  // odd: Black
  generate_moves(*k);
  EXPECT_EQ(3, compute_game_status(*k));
  // The lists need no rebuilding here: generate_moves lists both sides without reading the turn,
  // so only the side being asked about changes.
  k->record.turn = 2;  // even: White, who has moves
  EXPECT_EQ(0, compute_game_status(*k));
  free_move_lists(*k);
}

// target_allowed is a plain lookup in the lists and makes no trial move, so a listed move that
// exposes the king would also get 1.
TEST(TargetAllowed, AsksTheOwnColoursListOfTheCursorSquare) {
  auto k = std::make_unique<Position>();
  load_fen(*k, kStart);
  generate_moves(*k);
  EXPECT_EQ(1, target_allowed(*k, 0, sq("g1"), sq("f3")));
  EXPECT_EQ(0, target_allowed(*k, 0, sq("g1"), sq("g3")));
  EXPECT_EQ(0, target_allowed(*k, 1, sq("g1"), sq("f3")));  // Black has nothing on g1
  EXPECT_EQ(1, target_allowed(*k, 3, sq("g8"), sq("f6")));  // 3 is masked to Black
  // The origin is used as an index and is checked first: row 8 and column 200 answer 0 before a
  // list is touched. The destination is only compared with listed squares.
  EXPECT_EQ(0, target_allowed(*k, 3, Square{8, 200}, sq("f6")));
  free_move_lists(*k);
}

}  // namespace
}  // namespace chess

// Move lists: what each piece lists, castling candidates and their pruning,
// the pool behind the lists.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "chess/rules/rules.h"
#include "chess/rules/tests/position.h"

namespace chess {
namespace {

using testkit::listed;
using testkit::load_fen;

// The only text here that carries the two counters at the end; the others stop after the en
// passant field, and load_fen is used with both forms.
constexpr const char* kStart = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

// One position and one square whose list is checked. The side (0 White, 1 Black) is stated apart
// from the side to move, because generate_moves fills the lists of both: "black both sides" looks
// at Black's king with White to move.
struct ListCase {
  const char* what;
  const char* fen;
  int side;
  const char* from;
  const char* expected;  // sorted destination names
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ListCase. Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const ListCase& c, std::ostream* os) { *os << c.what; }

class Listing : public ::testing::TestWithParam<ListCase> {};

// The whole list is compared as one sorted text, so a surplus destination fails just as a missing
// one does, while the order in which the generator pushes its moves does not matter.
TEST_P(Listing, ListsExactlyTheseDestinations) {
  const ListCase& c = GetParam();
  auto k = std::make_unique<Position>();
  load_fen(*k, c.fen);
  generate_moves(*k);
  EXPECT_EQ(c.expected, listed(*k, c.side, c.from)) << c.fen;
  free_move_lists(*k);
}

// A sliding piece lists each empty square, then an enemy's square, and stops there, or stops short
// of its own piece. The rook on d4 gets d5 but not d6, its own pawn, and f4 but not g4 behind the
// enemy pawn. The enemy king's square is listed like any other capture (h8 for the bishop). Pawns
// on their last row must list nothing, since the row ahead is off the board.
INSTANTIATE_TEST_SUITE_P(
    Pieces, Listing,
    ::testing::Values(
        ListCase{"start knight b1", kStart, 0, "b1", "a3 c3"}, ListCase{"start knight g1", kStart, 0, "g1", "f3 h3"},
        ListCase{"start pawn e2", kStart, 0, "e2", "e3 e4"}, ListCase{"start rook a1", kStart, 0, "a1", ""},
        ListCase{"start queen d1", kStart, 0, "d1", ""}, ListCase{"start king e1 no castling", kStart, 0, "e1", ""},
        ListCase{"start black knight g8", kStart, 1, "g8", "f6 h6"},
        ListCase{"start black pawn d7", kStart, 1, "d7", "d5 d6"},
        ListCase{"rook stops before own piece, on enemy piece", "8/8/3P4/8/3R1p2/8/8/k6K w - -", 0, "d4",
                 "a4 b4 c4 d1 d2 d3 d5 e4 f4"},
        ListCase{"bishop stops on enemy pawn and enemy king", "7k/8/8/8/3B4/8/1p6/K7 w - -", 0, "d4",
                 "a7 b2 b6 c3 c5 e3 e5 f2 f6 g1 g7 h8"},
        ListCase{"queen boxed in by own pieces", "8/8/8/8/8/8/1P6/QK5k w - -", 0, "a1", "a2 a3 a4 a5 a6 a7 a8"},
        ListCase{"black queen in the open", "8/8/8/8/3q4/8/8/K6k b - -", 1, "d4",
                 "a1 a4 a7 b2 b4 b6 c3 c4 c5 d1 d2 d3 d5 d6 d7 d8 e3 e4 e5 f2 f4 f6 g1 g4 g7 h4 h8"},
        ListCase{"knight in corner a1", "N6N/8/8/8/8/8/8/N3K2N w - -", 0, "a1", "b3 c2"},
        ListCase{"knight in corner h1", "N6N/8/8/8/8/8/8/N3K2N w - -", 0, "h1", "f2 g3"},
        ListCase{"knight in corner a8", "N6N/8/8/8/8/8/8/N3K2N w - -", 0, "a8", "b6 c7"},
        ListCase{"knight in corner h8", "N6N/8/8/8/8/8/8/N3K2N w - -", 0, "h8", "f7 g6"},
        ListCase{"knight takes enemy, not own", "k7/8/8/8/8/1P6/2p5/N3K3 w - -", 0, "a1", "c2"},
        ListCase{"black knight in corner", "7n/8/8/8/8/8/8/K6k b - -", 1, "h8", "f7 g6"},
        ListCase{"pawn blocked by enemy piece", "4k3/8/8/8/8/4n3/4P3/4K3 w - -", 0, "e2", ""},
        ListCase{"pawn blocked by own piece", "4k3/8/8/8/8/4N3/4P3/4K3 w - -", 0, "e2", ""},
        ListCase{"pawn double step blocked", "4k3/8/8/8/4n3/8/4P3/4K3 w - -", 0, "e2", "e3"},
        ListCase{"pawn off start row steps once", "4k3/8/8/8/8/4P3/8/4K3 w - -", 0, "e3", "e4"},
        ListCase{"pawn takes diagonally only enemies", "4k3/8/2n1N3/3P4/8/8/8/4K3 w - -", 0, "d5", "c6 d6"},
        ListCase{"black pawn blocked two ahead", "4k3/4p3/8/4N3/8/8/8/4K3 b - -", 1, "e7", "e6"},
        ListCase{"black pawn takes toward both sides", "4k3/8/8/8/8/4p3/3N1N2/4K3 b - -", 1, "e3", "d2 e2 f2"},
        ListCase{"pawn on edge column", "4k3/8/8/8/8/1n6/P7/4K3 w - -", 0, "a2", "a3 a4 b3"},
        ListCase{"white pawn on its last row", "4P3/8/8/8/8/8/8/k3K3 w - -", 0, "e8", ""},
        ListCase{"black pawn on its last row", "k3K3/8/8/8/8/8/8/3Np3 b - -", 1, "e1", ""}));

// The flag comes from the en passant field of the text. It counts only for a pawn on the right row
// beside the flagged column: with d6 flagged, a pawn on c5 lists d6, but with g6 flagged it lists
// c6 alone. The pawn on c4 gets d5 as a plain capture and nothing from the flag.
INSTANTIATE_TEST_SUITE_P(
    EnPassant, Listing,
    ::testing::Values(ListCase{"white takes toward d", "4k3/8/8/2Pp4/8/8/8/4K3 w - d6", 0, "c5", "c6 d6"},
                      ListCase{"white takes toward d from e", "4k3/8/8/3pP3/8/8/8/4K3 w - d6", 0, "e5", "d6 e6"},
                      ListCase{"no flag, no listing", "4k3/8/8/2Pp4/8/8/8/4K3 w - -", 0, "c5", "c6"},
                      ListCase{"flag of another column", "4k3/8/8/2Pp4/8/8/8/4K3 w - g6", 0, "c5", "c6"},
                      ListCase{"not on its en passant row", "4k3/8/8/3p4/2P5/8/8/4K3 w - d6", 0, "c4", "c5 d5"},
                      ListCase{"black takes toward e", "4k3/8/8/8/3pP3/8/8/4K3 b - e3", 1, "d4", "d3 e3"},
                      ListCase{"black takes toward a from b", "4k3/8/8/8/Pp6/8/8/4K3 b - a3", 1, "b4", "a3 b3"}));

// Castling appears as the king's destination two columns away, g1 or c1 for White. It is dropped
// when the right is gone, a square between king and rook is occupied, the king is in check or the
// square it crosses is attacked. An attack on b1 does not matter, as the king never crosses it. An
// attacked destination stays listed, so a listed castling move is not yet a legal one. The pawn on
// g2 shows that pawn diagonals need their own look: f1 is empty, so the pawn does not list it, yet
// it must prune g1.
INSTANTIATE_TEST_SUITE_P(
    Castling, Listing,
    ::testing::Values(
        ListCase{"white both sides", "r3k2r/8/8/8/8/8/8/R3K2R w KQkq -", 0, "e1", "c1 d1 d2 e2 f1 f2 g1"},
        ListCase{"black both sides", "r3k2r/8/8/8/8/8/8/R3K2R w KQkq -", 1, "e8", "c8 d7 d8 e7 f7 f8 g8"},
        ListCase{"king side right only", "r3k2r/8/8/8/8/8/8/R3K2R w Kkq -", 0, "e1", "d1 d2 e2 f1 f2 g1"},
        ListCase{"queen side right only", "r3k2r/8/8/8/8/8/8/R3K2R w Qkq -", 0, "e1", "c1 d1 d2 e2 f1 f2"},
        ListCase{"king moved", "r3k2r/8/8/8/8/8/8/R3K2R w kq -", 0, "e1", "d1 d2 e2 f1 f2"},
        ListCase{"own piece on b1", "r3k2r/8/8/8/8/8/8/RN2K2R w KQkq -", 0, "e1", "d1 d2 e2 f1 f2 g1"},
        ListCase{"enemy piece on b1", "r3k2r/8/8/8/8/8/8/Rn2K2R w KQkq -", 0, "e1", "d1 d2 e2 f1 f2 g1"},
        ListCase{"piece on g1", "r3k2r/8/8/8/8/8/8/R3K1NR w KQkq -", 0, "e1", "c1 d1 d2 e2 f1 f2"},
        ListCase{"attack on b1 only", "1r2k3/8/8/8/8/8/8/R3K2R w KQ -", 0, "e1", "c1 d1 d2 e2 f1 f2 g1"},
        ListCase{"crossed square f1 attacked", "4kr2/8/8/8/8/8/8/R3K2R w KQ -", 0, "e1", "c1 d1 d2 e2 f1 f2"},
        ListCase{"crossed square d1 attacked", "3rk3/8/8/8/8/8/8/R3K2R w KQ -", 0, "e1", "d1 d2 e2 f1 f2 g1"},
        ListCase{"king in check", "4r2k/8/8/8/8/8/8/R3K2R w KQ -", 0, "e1", "d1 d2 e2 f1 f2"},
        ListCase{"only destination g1 attacked", "k5r1/8/8/8/8/8/8/R3K2R w KQ -", 0, "e1", "c1 d1 d2 e2 f1 f2 g1"},
        ListCase{"only destination c1 attacked by a pawn", "k7/8/8/8/8/8/1p6/R3K2R w KQ -", 0, "e1",
                 "c1 d1 d2 e2 f1 f2 g1"},
        ListCase{"pawn in front of the king covers d1 and f1", "k7/8/8/8/8/8/4p3/R3K2R w KQ -", 0, "e1",
                 "d1 d2 e2 f1 f2"},
        ListCase{"pawn covers f1 only", "k7/8/8/8/8/8/6p1/R3K2R w KQ -", 0, "e1", "c1 d1 d2 e2 f1 f2"},
        ListCase{"white pawn covers f8", "r3k2r/6P1/8/8/8/8/8/4K3 b kq -", 1, "e8", "c8 d7 d8 e7 f7 f8"},
        ListCase{"white pawn covers d8 and b8", "r3k2r/2P5/8/8/8/8/8/4K3 b kq -", 1, "e8", "d7 d8 e7 f7 f8 g8"},
        ListCase{"white pawn covers only b8", "r3k2r/P7/8/8/8/8/8/4K3 b kq -", 1, "e8", "c8 d7 d8 e7 f7 f8 g8"}));

// Twenty is sixteen pawn moves, two for each pawn, and two moves for each of the two knights.
TEST(Generation, StartPositionListsTwentyMovesEachAndFindsBothKings) {
  auto k = std::make_unique<Position>();
  load_fen(*k, kStart);
  generate_moves(*k);
  EXPECT_EQ(20, testkit::listed_count(*k, 0));
  EXPECT_EQ(20, testkit::listed_count(*k, 1));
  EXPECT_EQ((Square{0, 4}), k->king_square[0]);
  EXPECT_EQ((Square{7, 4}), k->king_square[1]);
  free_move_lists(*k);
}

// The same Position has to serve both halves. The second text has no black king, so Black's entry
// must still hold g2, row 1 and column 6, from the first generation, while White's follows its
// king to b1.
TEST(Generation, SideWithoutKingKeepsItsLastKingSquare) {
  auto k = std::make_unique<Position>();
  load_fen(*k, "8/8/8/8/8/8/6k1/K7 w - -");
  generate_moves(*k);
  EXPECT_EQ((Square{0, 0}), k->king_square[0]);
  EXPECT_EQ((Square{1, 6}), k->king_square[1]);
  free_move_lists(*k);
  load_fen(*k, "8/8/8/8/8/8/8/1K6 w - -");
  generate_moves(*k);
  EXPECT_EQ((Square{0, 1}), k->king_square[0]);
  EXPECT_EQ((Square{1, 6}), k->king_square[1]);
  free_move_lists(*k);
}

// The byte comparison takes in the castling flags, double steps and turn as well as the grids, so
// a generator that tries something on the record must put all of it back.
TEST(Generation, DoesNotChangeTheRecord) {
  auto k = std::make_unique<Position>();
  load_fen(*k, "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq -");
  const GameRecord before = k->record;
  generate_moves(*k);
  EXPECT_EQ(0, std::memcmp(&before, &k->record, sizeof before));
  free_move_lists(*k);
}

// Only this direction holds: an occupied square may well have an empty list, as a boxed-in rook
// does.
TEST(Generation, ListsAreNonEmptyOnlyOnOwnPieces) {
  auto k = std::make_unique<Position>();
  load_fen(*k, "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq -");
  generate_moves(*k);
  for (int s = 0; s < 2; ++s)
    for (int row = 0; row < 8; ++row)
      for (int col = 0; col < 8; ++col)
        if (k->record.board[s][row][col] == kEmpty) {
          EXPECT_EQ(nullptr, k->move_lists.head[s][row][col]) << s << row << col;
        }
  free_move_lists(*k);
}

// The side passed in is the one that would suffer the attack, and the answer comes from the other
// side's listed destinations. A pawn's straight step therefore counts as well: e6 is attacked for
// White merely because the pawn on e7 can step there.
TEST(Attack, SquareAttackedAsksTheOtherSidesLists) {
  auto k = std::make_unique<Position>();
  load_fen(*k, kStart);
  generate_moves(*k);
  // a3 is listed by White (pawn step, knight jump): attacked for Black.
  EXPECT_EQ(1, square_attacked(*k, 1, 2, 0));
  EXPECT_EQ(0, square_attacked(*k, 0, 2, 0));
  // e6 is listed by Black.
  EXPECT_EQ(1, square_attacked(*k, 0, 5, 4));
  EXPECT_EQ(0, square_attacked(*k, 1, 5, 4));
  // b2 is covered by nothing listed (pieces do not list their own squares).
  EXPECT_EQ(0, square_attacked(*k, 0, 1, 1));
  // Squares off the board answer 0 and must not be used as indexes.
  EXPECT_EQ(0, square_attacked(*k, 0, 8, 0));
  EXPECT_EQ(0, square_attacked(*k, 0, -1, 3));
  free_move_lists(*k);
}

// --- the lists and their pool

class Lists : public ::testing::Test {
protected:
  std::unique_ptr<Position> k = std::make_unique<Position>();
  // Walks the list from its head and keeps its order, unlike the sorted text of testkit::listed,
  // so tests can see where a node was put. Each name is followed by a space, the last one too.
  std::string dests(int side, int row, int col) {
    std::string out;
    for (const MoveNode* n = k->move_lists.head[side][row][col]; n != nullptr; n = n->next)
      out += testkit::name(n->to_row, n->to_col) + " ";
    return out;
  }
  // Together with pool_size this gives the rule of the pool: every node is either on the free list
  // or in a move list, so the pool size equals the free nodes plus the listed ones.
  int free_count() {
    int n = 0;
    for (const MoveNode* f = k->move_lists.free_nodes; f != nullptr; f = f->next) ++n;
    return n;
  }
  int pool_size() {
    int n = 0;
    for (const auto& chunk : k->move_lists.chunks) n += static_cast<int>(chunk.size());
    return n;
  }
};

// The destination c3 is pushed twice, so one removal must leave the older node in place. The
// removals then cover the places where unlinking differs: middle, head and tail.
TEST_F(Lists, PushPutsTheNewestFirstAndRemoveTakesTheFirstMatchOnly) {
  push_move(*k, 1, 3, 3, 2, 2);
  push_move(*k, 1, 3, 3, 4, 4);
  push_move(*k, 1, 3, 3, 2, 2);
  push_move(*k, 1, 3, 3, 5, 5);
  EXPECT_EQ("f6 c3 e5 c3 ", dests(1, 3, 3));
  remove_move(*k, 1, 3, 3, 2, 2);  // middle
  EXPECT_EQ("f6 e5 c3 ", dests(1, 3, 3));
  remove_move(*k, 1, 3, 3, 5, 5);  // head
  EXPECT_EQ("e5 c3 ", dests(1, 3, 3));
  remove_move(*k, 1, 3, 3, 7, 7);  // no match
  remove_move(*k, 0, 3, 3, 4, 4);  // other side's list
  EXPECT_EQ("e5 c3 ", dests(1, 3, 3));
  remove_move(*k, 1, 3, 3, 2, 2);  // tail
  EXPECT_EQ("e5 ", dests(1, 3, 3));
  free_move_lists(*k);
  EXPECT_EQ("", dests(1, 3, 3));
  // Three nodes left through remove_move and one through free_move_lists, so the counts agree only
  // if both give their nodes back.
  EXPECT_EQ(pool_size(), free_count());
}

// Each push has one coordinate out of range: the origin row, the destination row, the destination
// column. The first aims at b2, which is why b2 is asked about at the end.
TEST_F(Lists, OffBoardSquaresAreNeverListed) {
  push_move(*k, 0, 8, 0, 1, 1);
  push_move(*k, 0, 0, 0, -1, 1);
  push_move(*k, 0, 0, 0, 1, 8);
  remove_move(*k, 0, 9, 9, 1, 1);
  EXPECT_EQ("", dests(0, 0, 0));
  EXPECT_EQ(0, square_attacked(*k, 1, 1, 1));
}

TEST_F(Lists, RepeatedGenerationReusesThePool) {
  load_fen(*k, "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq -");
  generate_moves(*k);
  free_move_lists(*k);
  // The size after one generation is the mark to hold. The status call in the loop runs while
  // lists are standing, and it too must manage with these nodes and return what it takes.
  const int grown = pool_size();
  EXPECT_GT(grown, 0);
  EXPECT_EQ(grown, free_count());
  for (int i = 0; i < 200; ++i) {
    generate_moves(*k);
    compute_game_status(*k);
    free_move_lists(*k);
  }
  EXPECT_EQ(grown, pool_size());
  EXPECT_EQ(grown, free_count());
}

// Generating again must first return the nodes of the old lists. Otherwise fifty rounds would
// leave 2000 nodes in use or lost where only the last 40 are listed.
TEST_F(Lists, GenerationWithoutFreeLosesNoNodes) {
  load_fen(*k, kStart);
  for (int i = 0; i < 50; ++i) generate_moves(*k);
  EXPECT_EQ(40, testkit::listed_count(*k, 0) + testkit::listed_count(*k, 1));
  EXPECT_EQ(pool_size(), free_count() + 40);
  free_move_lists(*k);
  EXPECT_EQ(pool_size(), free_count());
}

}  // namespace
}  // namespace chess

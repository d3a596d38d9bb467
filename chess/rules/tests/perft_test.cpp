// Move-path counts from the rules' own operations against published figures.
// The shallow depths run here; the deep ones are in the long suite.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "chess/rules/rules.h"
#include "chess/rules/tests/perft_cases.h"
#include "chess/rules/tests/position.h"

namespace chess::testkit {
namespace {

class Perft : public ::testing::TestWithParam<PerftCase> {};

TEST_P(Perft, MatchesThePublishedCount) {
  const PerftCase& c = GetParam();
  auto k = std::make_unique<Position>();
  load_fen(*k, c.fen);
  // Taken after loading and before counting, so it holds exactly the record perft has to give
  // back.
  const GameRecord before = k->record;
  EXPECT_EQ(c.nodes, perft(*k, c.depth));
  // Comparing raw bytes covers the whole record, including fields that the node count alone would
  // not show to be wrongly restored.
  EXPECT_EQ(0, std::memcmp(&before, &k->record, sizeof before));
}

// From the start, 16 pawn and 4 knight moves give 20, and 20 replies to each give 400. The
// promotions position begins with White in check from the b6 bishop, hence only 6 moves at depth
// 1.
INSTANTIATE_TEST_SUITE_P(
    Shallow, Perft,
    ::testing::Values(PerftCase{"start", kPerftStart, 1, 20}, PerftCase{"start", kPerftStart, 2, 400},
                      PerftCase{"start", kPerftStart, 3, 8902}, PerftCase{"kiwipete", kKiwipete, 1, 48},
                      PerftCase{"kiwipete", kKiwipete, 2, 2039}, PerftCase{"rook endgame", kRookEndgame, 1, 14},
                      PerftCase{"rook endgame", kRookEndgame, 2, 191}, PerftCase{"rook endgame", kRookEndgame, 3, 2812},
                      PerftCase{"promotions", kPromotions, 1, 6}, PerftCase{"promotions", kPromotions, 2, 264},
                      PerftCase{"promotions", kPromotions, 3, 9467}, PerftCase{"knight fork", kKnightFork, 1, 44},
                      PerftCase{"knight fork", kKnightFork, 2, 1486}));

}  // namespace
}  // namespace chess::testkit

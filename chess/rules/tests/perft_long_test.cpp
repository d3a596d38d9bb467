// The deep move-path counts: seconds to minutes each, so they carry the
// `long` label.
#include <gtest/gtest.h>

#include <memory>

#include "chess/rules/rules.h"
#include "chess/rules/tests/perft_cases.h"
#include "chess/rules/tests/position.h"

namespace chess::testkit {
namespace {

class PerftDeep : public ::testing::TestWithParam<PerftCase> {};

// An unreadable FEN aborts the whole test program inside load_fen instead of failing one case. No
// moves are generated here because perft builds its own lists.
TEST_P(PerftDeep, MatchesThePublishedCount) {
  const PerftCase& c = GetParam();
  auto k = std::make_unique<Position>();
  load_fen(*k, c.fen);
  EXPECT_EQ(c.nodes, perft(*k, c.depth));
}

// Depths carry on from where the shallow suite stops for each position. Repeated names such as
// "start" do not clash, since gtest numbers the instances when no name generator is given.
INSTANTIATE_TEST_SUITE_P(Deep, PerftDeep,
                         ::testing::Values(PerftCase{"start", kPerftStart, 4, 197281},
                                           PerftCase{"start", kPerftStart, 5, 4865609},
                                           PerftCase{"kiwipete", kKiwipete, 3, 97862},
                                           PerftCase{"rook endgame", kRookEndgame, 4, 43238},
                                           PerftCase{"rook endgame", kRookEndgame, 5, 674624},
                                           PerftCase{"knight fork", kKnightFork, 3, 62379}));

}  // namespace
}  // namespace chess::testkit

// Many copies start at the same instant on one player file: forked children
// run the claim in-process, released together, each holding its block until
// all have claimed. No two may take the same block.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "arena/player_block.h"
#include "arena/player_file.h"
#include "arena/testing/copy.h"
#include "arena/testing/claim_race.h"
#include "arena/testing/player_files.h"

namespace arena {
namespace {

using testing::block;
using testing::operator+;
using testing::claim_race;
using testing::ClaimResult;
using testing::read_bytes;
using testing::repeat;
using testing::TempDir;
using testing::write_bytes;

struct RaceCase {
  int slots;
  int copies;
  int claimed;
  int refused;  // ended with exit code 30
};

void PrintTo(const RaceCase& c, std::ostream* os) { *os << c.copies << " copies on " << c.slots << " slots"; }

class ClaimRaceTest : public ::testing::TestWithParam<RaceCase> {};

TEST_P(ClaimRaceTest, EveryCopyGetsItsOwnBlockOrFindsTheFileFull) {
  const RaceCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.file("mirlanto.dat");
  write_bytes(path, repeat(block(0), c.slots));
  const std::vector<ClaimResult> results = claim_race([&](int) { return path; }, c.copies);
  ASSERT_EQ(static_cast<int>(results.size()), c.copies);
  std::set<int> positions;
  std::map<int, int> codes;
  for (const ClaimResult& r : results) {
    ++codes[r.code];
    if (r.code == -1) {
      EXPECT_TRUE(positions.insert(r.position).second) << "block " << r.position << " taken twice";
    }
  }
  std::ostringstream seen;
  for (const auto& [code, count] : codes) seen << ' ' << count << 'x' << code;
  EXPECT_EQ(codes[-1], c.claimed) << "results (count x exit code, -1 claimed):" << seen.str();
  EXPECT_EQ(codes[30], c.refused) << "results (count x exit code, -1 claimed):" << seen.str();
  const auto file = read_bytes(path);
  int in_use = 0;
  for (std::size_t i = 0; i + 16 <= file.size(); i += 16) in_use += file[i] == BLOCK_IN_USE;
  EXPECT_EQ(in_use, c.claimed);
  for (int p : positions) EXPECT_EQ(file[static_cast<std::size_t>(p)], BLOCK_IN_USE);
}

INSTANTIATE_TEST_SUITE_P(Starts, ClaimRaceTest, ::testing::Values(RaceCase{64, 50, 50, 0}, RaceCase{50, 50, 50, 0},
                                                                  RaceCase{40, 50, 40, 10}),
                         [](const ::testing::TestParamInfo<RaceCase>& i) {
                           return "slots" + std::to_string(i.param.slots);
                         });

// A claim that finds the only free block held by another claiming copy
// passes over it, and at the end of the file looks again instead of
// ending: once the other copy lets go, the block is taken.
TEST(ClaimTest, AHeldFreeBlockIsLookedAtAgainAtTheEndOfTheFile) {
  TempDir dir;
  const std::string path = dir.file("mirlanto.dat");
  write_bytes(path, block(BLOCK_IN_USE, "other", 'o') + block(0));
  const testing::LiveOwners others(path);
  auto holder = platform::SharedFile::open(path, platform::SharedFile::Access::ReadWrite);
  ASSERT_TRUE(holder);
  ASSERT_TRUE(holder->lock(16, 16));
  std::thread let_go([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    holder->unlock(16, 16);
  });
  testing::Copy copy;
  copy.set_user("me", 'm');
  const int code = copy.run([&] {
    open_player_file(copy.m, path.c_str());
    claim_block(copy.m);
  });
  let_go.join();
  EXPECT_EQ(code, -1) << copy.output();
  EXPECT_EQ(copy.m.own_position, 16);
}

}  // namespace
}  // namespace arena

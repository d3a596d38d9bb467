// Many copies start at the same instant on one player file: forked children
// run the claim in-process, released together, each holding its block until
// all have claimed. No two may take the same block.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <set>
#include <sstream>

#include "arena/player_file.h"
#include "arena/testing/copy.h"
#include "arena/testing/player_files.h"

namespace arena {
namespace {

using testing::block;
using testing::operator+;
using testing::Copy;
using testing::read_bytes;
using testing::repeat;
using testing::TempDir;
using testing::write_bytes;

struct Result {
  int code;  // -1: claimed
  int position;
};

// Starts `copies` children on `path`; returns what each reported.
std::vector<Result> race(const std::string& path, int copies) {
  int go[2], hold[2], results[2];
  if (::pipe(go) != 0 || ::pipe(hold) != 0 || ::pipe(results) != 0) return {};
  std::fflush(nullptr);
  std::vector<pid_t> children;
  for (int i = 0; i < copies; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(go[1]);
      ::close(hold[1]);
      ::close(results[0]);
      char byte;
      while (::read(go[0], &byte, 1) > 0) {
      }
      Result r{-2, -1};
      {
        Copy c;
        char name[16];
        std::snprintf(name, sizeof name, "p%d", i);
        c.set_user(name, 'a');
        r.code = c.run([&] {
          open_player_file(c.m, path.c_str());
          claim_block(c.m);
        });
        r.position = c.m.own_position;
        if (::write(results[1], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) ::_exit(3);
        // The file stays open, and the block in use, until all have claimed.
        while (::read(hold[0], &byte, 1) > 0) {
        }
      }
      ::_exit(0);
    }
    if (pid > 0) children.push_back(pid);
  }
  ::close(go[0]);
  ::close(hold[0]);
  ::close(results[1]);
  ::close(go[1]);  // all children start now

  std::vector<Result> got;
  while (static_cast<int>(got.size()) < copies) {
    pollfd p{results[0], POLLIN, 0};
    if (::poll(&p, 1, 120000) <= 0) break;  // a generous bound: never hang the suite
    Result r;
    if (::read(results[0], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) break;
    got.push_back(r);
  }
  ::close(hold[1]);
  ::close(results[0]);
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  return got;
}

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
  const std::vector<Result> results = race(path, c.copies);
  ASSERT_EQ(static_cast<int>(results.size()), c.copies);
  std::set<int> positions;
  std::map<int, int> codes;
  for (const Result& r : results) {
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

INSTANTIATE_TEST_SUITE_P(Starts, ClaimRaceTest, ::testing::Values(RaceCase{64, 50, 50, 0}, RaceCase{40, 50, 40, 10}),
                         [](const ::testing::TestParamInfo<RaceCase>& i) {
                           return "slots" + std::to_string(i.param.slots);
                         });

}  // namespace
}  // namespace arena

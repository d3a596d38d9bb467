// The player file in-process: claiming the first free block, the ends of a
// failed claim, the per-tick list, writing and releasing the own block, and a
// file full of arbitrary bytes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <set>

#include "arena/player_file.h"
#include "arena/startup.h"
#include "arena/testing/copy.h"
#include "arena/testing/player_files.h"
#include "platform/file/testing/child_process.h"
#include "platform/file/testing/fault_syscalls.h"

namespace arena {
namespace {

using platform::testing::Call;
using platform::testing::FaultSyscalls;
using testing::block;
using testing::operator+;
using testing::Bytes;
using testing::Copy;
using testing::read_bytes;
using testing::repeat;
using testing::slice;
using testing::TempDir;
using testing::write_bytes;

const Bytes kFree = block(0x00);
const Bytes kTaken = block(BLOCK_IN_USE, "other", 'o', 7, 8, 5, 12, 3, 4);
const Bytes kReleased = block(BLOCK_RELEASED, "gone", 'g', 1, 2, 3, 4, 5, 6);
Bytes text_block(const char* line) {
  Bytes b(16, ' ');
  for (std::size_t i = 0; i < 16 && line[i]; ++i) b[i] = static_cast<std::uint8_t>(line[i]);
  return b;
}

class PlayerFileTest : public ::testing::Test {
protected:
  TempDir dir;
  std::string path = dir.file("mirlanto.dat");
  Copy copy;
  // The running copies that wrote the blocks marked in use by hand.
  testing::LiveOwners owners;
  void write_file(const Bytes& b) {
    write_bytes(path, b);
    owners.hold(path);
  }
  void patch(long at, const Bytes& b) {
    testing::patch_file(path, at, b);
    owners.hold(path);
  }

  int open_and_claim(Copy& c, const char* name = "alice", char face = 'A') {
    c.set_user(name, face);
    return c.run([&] {
      open_player_file(c.m, path.c_str());
      claim_block(c.m);
    });
  }
};

struct ClaimCase {
  const char* what;
  Bytes file;
  int exit_code;  // -1: the claim succeeds
  long position;  // of the block claimed
};

void PrintTo(const ClaimCase& c, std::ostream* os) { *os << c.what; }

class ClaimTest : public PlayerFileTest, public ::testing::WithParamInterface<ClaimCase> {};

TEST_P(ClaimTest, TakesFirstBlockNotInUseOrEnds) {
  const ClaimCase& c = GetParam();
  write_file(c.file);
  const int code = open_and_claim(copy);
  const Bytes after = read_bytes(path);
  ASSERT_EQ(code, c.exit_code) << copy.output();
  ASSERT_EQ(after.size(), c.file.size()) << "the file is never extended or truncated";
  if (c.exit_code != -1) {
    EXPECT_EQ(after, c.file) << "a refused claim writes nothing";
    return;
  }
  EXPECT_EQ(copy.m.own_position, c.position);
  EXPECT_TRUE(copy.m.block_claimed);
  EXPECT_EQ(copy.console.clear_count, 1) << "the screen is cleared after the claim";
  const Bytes mine = slice(after, static_cast<std::size_t>(c.position));
  EXPECT_EQ(mine[0], BLOCK_IN_USE);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&mine[1]), 8), std::string("alice\0\0\0", 8));
  EXPECT_EQ(mine[9], 'A');
  EXPECT_EQ(static_cast<std::int8_t>(mine[12]), 9);
  EXPECT_EQ(mine[13], 0);
  EXPECT_EQ(mine[14], 0);
  EXPECT_EQ(mine[15], 0);
  EXPECT_EQ(std::memcmp(&copy.m.own_block, mine.data(), 16), 0);
  // Every other byte of the file is as it was.
  Bytes expected = c.file;
  std::copy(mine.begin(), mine.end(), expected.begin() + c.position);
  EXPECT_EQ(after, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ClaimTest,
    ::testing::Values(ClaimCase{"empty64", repeat(kFree, 64), -1, 0},
                      ClaimCase{"releasedAfterTaken", kTaken + kReleased + kFree, -1, 16},
                      ClaimCase{"textEditorBlock", kTaken + kTaken + text_block("Hello, players!!"), -1, 32},
                      ClaimCase{"firstFreeInFileOrder", kTaken + kReleased + text_block("abc") + kFree, -1, 16},
                      ClaimCase{"textBeforeReleased", kTaken + text_block("x") + kReleased, -1, 16},
                      ClaimCase{"oneSlotExactly", kFree, -1, 0}, ClaimCase{"fullFile", repeat(kTaken, 3), 30, 0},
                      ClaimCase{"emptyFile", Bytes{}, 30, 0}, ClaimCase{"shorterThanOneBlock", Bytes(15, 0), 30, 0},
                      ClaimCase{"shortTailNeverClaimed", repeat(kTaken, 2) + Bytes(5, 0), 30, 0},
                      ClaimCase{"shortTailAfterFree", kTaken + kFree + Bytes(15, 0), -1, 16}),
    [](const ::testing::TestParamInfo<ClaimCase>& i) { return std::string(i.param.what); });

TEST_F(PlayerFileTest, MissingOrUnusableFileEndsWithTwo) {
  EXPECT_EQ(open_and_claim(copy), 40);
  EXPECT_NE(copy.output().find("Error opening file 'MIRLANTO.DAT'."), std::string::npos);
  EXPECT_FALSE(std::ifstream(path).good()) << "the file is never created";

  Copy on_dir;
  ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
  EXPECT_EQ(open_and_claim(on_dir), 40) << "a directory is no player file";
  ::rmdir(path.c_str());

  Copy on_fifo;
  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
  EXPECT_EQ(open_and_claim(on_fifo), 40) << "a FIFO would make every read wait";
}

TEST_F(PlayerFileTest, ASymlinkInThePlayerFilesPlaceEndsWithTwoAndLeavesItsTargetAlone) {
  // Another user plants the link in the shared folder; its target is a file
  // of the player's that a claim would overwrite with a player block.
  const std::string target = dir.file("victim");
  const Bytes victims = repeat(kFree, 4);
  write_bytes(target, victims);
  ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
  EXPECT_EQ(open_and_claim(copy), 40);
  EXPECT_NE(copy.output().find("Error opening file 'MIRLANTO.DAT'."), std::string::npos);
  EXPECT_EQ(read_bytes(target), victims);
}

TEST_F(PlayerFileTest, SecondCopyTakesNextBlockAndThirdFindsFileFull) {
  write_file(repeat(kFree, 2));
  Copy second, third;
  ASSERT_EQ(open_and_claim(copy, "a", 'a'), -1);
  ASSERT_EQ(open_and_claim(second, "b", 'b'), -1);
  EXPECT_EQ(copy.m.own_position, 0);
  EXPECT_EQ(second.m.own_position, 16);
  EXPECT_EQ(open_and_claim(third, "c", 'c'), 30);
  EXPECT_NE(third.output().find("Too much players. File 'MIRLANTO.DAT' too small.\n"), std::string::npos);
}

TEST_F(PlayerFileTest, ReleasedBlockKeepsFieldsAndIsTakenAgain) {
  write_file(kTaken + kFree + kFree);
  ASSERT_EQ(open_and_claim(copy, "longname12", 'L'), -1);
  copy.m.own_block.row = 4;
  copy.m.own_block.column = 11;
  copy.m.own_block.lives = 7;
  copy.m.own_block.points = 42;
  copy.m.own_block.minutes = 12;
  copy.m.own_block.seconds = 34;
  release_block(copy.m);
  const Bytes released = slice(read_bytes(path), 16);
  const Bytes expected = block(BLOCK_RELEASED, "longname", 'L', 4, 11, 7, 42, 12, 34);
  EXPECT_EQ(released, expected);

  Copy next;
  ASSERT_EQ(open_and_claim(next, "bob", 'b'), -1);
  EXPECT_EQ(next.m.own_position, 16) << "a released block is reused before later ones";
}

TEST_F(PlayerFileTest, WriteOwnBlockTouchesOnlyItsSixteenBytes) {
  Bytes file = kTaken + kFree + kTaken;
  write_file(file);
  ASSERT_EQ(open_and_claim(copy), -1);
  ASSERT_EQ(copy.m.own_position, 16);
  copy.m.own_block.points = 77;
  write_own_block(copy.m);
  const Bytes after = read_bytes(path);
  EXPECT_EQ(slice(after, 0), kTaken);
  EXPECT_EQ(slice(after, 32), kTaken);
  EXPECT_EQ(after[16 + 13], 77);
}

// A copy stopped in the middle of a claim may hold the own block's lock for
// good: the tick's write waits for it once, briefly, and the block is
// written at the first tick after the lock is free.
TEST_F(PlayerFileTest, AHeldOwnBlockCostsTheTickOneShortWaitAndIsWrittenLater) {
  write_file(kTaken + kFree);
  ASSERT_EQ(open_and_claim(copy), -1);
  ASSERT_EQ(copy.m.own_position, 16);
  auto other = platform::SharedFile::open(path, platform::SharedFile::Access::ReadWrite);
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->lock(16, 16));
  copy.m.own_block.points = 77;
  {
    FaultSyscalls counting;
    write_own_block(copy.m);
    EXPECT_EQ(counting.calls(Call::Lock), 2) << "the held lock is asked for, then waited for once";
    EXPECT_EQ(counting.calls(Call::Write), 0);
  }
  EXPECT_TRUE(copy.m.own_block_unwritten);
  EXPECT_NE(read_bytes(path)[16 + 13], 77);

  ASSERT_TRUE(other->unlock(16, 16));
  write_own_block(copy.m);
  EXPECT_FALSE(copy.m.own_block_unwritten);
  EXPECT_EQ(read_bytes(path)[16 + 13], 77);
}

// The list of a tick as (position, name) pairs, head first.
std::vector<std::pair<int, std::string>> list_of(const Mirlanto& m) {
  std::vector<std::pair<int, std::string>> out;
  for (const PlayerNode* n = m.player_list; n && out.size() < 100000; n = n->next)
    out.emplace_back(n->position, std::string(n->block.name, strnlen(n->block.name, 8)));
  return out;
}

TEST_F(PlayerFileTest, ListHoldsInUseBlocksHighestOffsetFirstAndRefreshesOwnBlock) {
  write_file(block(BLOCK_IN_USE, "p0") + kFree + kReleased + block(BLOCK_IN_USE, "p3") + kFree + kFree);
  ASSERT_EQ(open_and_claim(copy, "me", 'm'), -1);
  ASSERT_EQ(copy.m.own_position, 16);
  // Another copy (or a text editor) changes the own block in the file: the
  // next tick takes the file's version.
  patch(16 + 13, Bytes{55});
  // A short tail starting with the in-use marker is no block.
  {
    Bytes f = read_bytes(path);
    f.push_back(BLOCK_IN_USE);
    f.push_back('z');
    write_file(f);
  }
  read_player_list(copy.m);
  const std::vector<std::pair<int, std::string>> expected = {{48, "p3"}, {16, "me"}, {0, "p0"}};
  EXPECT_EQ(list_of(copy.m), expected);
  EXPECT_EQ(copy.m.own_block.points, 55);
  free_player_list(copy.m);
  EXPECT_EQ(copy.m.player_list, nullptr);

  // The next tick builds the list afresh.
  patch(0, Bytes{0});
  read_player_list(copy.m);
  const std::vector<std::pair<int, std::string>> later = {{48, "p3"}, {16, "me"}};
  EXPECT_EQ(list_of(copy.m), later);
  free_player_list(copy.m);
}

TEST_F(PlayerFileTest, OwnBlockMissingFromFileIsNotRefreshed) {
  write_file(repeat(kFree, 3));
  ASSERT_EQ(open_and_claim(copy), -1);
  const PlayerBlock before = copy.m.own_block;
  write_file(repeat(block(0x41, "zzz", 'z', 1, 1, 1, 1, 1, 1), 3));
  read_player_list(copy.m);
  EXPECT_EQ(copy.m.player_list, nullptr);
  EXPECT_EQ(std::memcmp(&before, &copy.m.own_block, 16), 0);
  free_player_list(copy.m);
}

// Files of arbitrary bytes and sizes: the list holds exactly the whole
// blocks marked in use, nothing is read or written outside a buffer (the
// sanitizer build runs this too), and each tick ends.
TEST_F(PlayerFileTest, ArbitraryBytesNeverBreakTheList) {
  write_file(repeat(kFree, 4));
  ASSERT_EQ(open_and_claim(copy), -1);
  std::mt19937 rng(1234);
  for (int round = 0; round < 200; ++round) {
    const std::size_t size = rng() % 3000;
    Bytes f(size);
    for (auto& b : f) b = static_cast<std::uint8_t>(rng() % 3 == 0 ? BLOCK_IN_USE : rng());
    write_file(f);
    read_player_list(copy.m);
    std::set<int> expected;
    for (std::size_t i = 0; i + 16 <= size; i += 16)
      if (f[i] == BLOCK_IN_USE) expected.insert(static_cast<int>(i));
    std::set<int> seen;
    int last = 1 << 30;
    for (const PlayerNode* n = copy.m.player_list; n; n = n->next) {
      ASSERT_LT(n->position, last) << "highest offset first";
      last = n->position;
      seen.insert(n->position);
      ASSERT_EQ(std::memcmp(&n->block, &f[static_cast<std::size_t>(n->position)], 16), 0);
    }
    ASSERT_EQ(seen, expected) << "round " << round;
    free_player_list(copy.m);
  }
}

TEST_F(PlayerFileTest, HugeFileIsReadOnlyUpToTheBound) {
  write_file(kFree);
  ASSERT_EQ(open_and_claim(copy), -1);
  // A sparse file of 1 GiB: in-use blocks at the start, inside the bound's
  // last block, and far beyond it.
  const long last_inside = (kMaxPlayerBlocks - 1) * 16L;
  ASSERT_EQ(::truncate(path.c_str(), 1L << 30), 0);
  patch(32, block(BLOCK_IN_USE, "near"));
  patch(last_inside, block(BLOCK_IN_USE, "edge"));
  patch(500L << 20, block(BLOCK_IN_USE, "far"));
  read_player_list(copy.m);
  const std::vector<std::pair<int, std::string>> expected = {
      {static_cast<int>(last_inside), "edge"}, {32, "near"}, {0, "alice"}};
  EXPECT_EQ(list_of(copy.m), expected);
  EXPECT_LE(copy.m.file_image.size(), static_cast<std::size_t>(kMaxPlayerBlocks) * 16);
  free_player_list(copy.m);
}

TEST_F(PlayerFileTest, ClaimNeverWalksPastTheBound) {
  write_file(repeat(kTaken, kMaxPlayerBlocks) + kFree);
  EXPECT_EQ(open_and_claim(copy), 30);
  const Bytes after = read_bytes(path);
  EXPECT_EQ(slice(after, static_cast<std::size_t>(kMaxPlayerBlocks) * 16), kFree);
}

TEST_F(PlayerFileTest, MoreInUseBlocksThanTheMemoryBudgetEndWithFourAfterRelease) {
  write_file(repeat(kFree, 4));
  ASSERT_EQ(open_and_claim(copy, "me", 'm'), -1);
  patch(16, kTaken + kTaken);
  copy.m.node_limit = 2;
  const int code = copy.run([&] { read_player_list(copy.m); });
  EXPECT_EQ(code, 20);
  EXPECT_NE(copy.output().find("Out of memory. There're too much players for your memory.\n"), std::string::npos);
  EXPECT_EQ(read_bytes(path)[0], BLOCK_RELEASED) << "the block is released before the end";
}

// A block that another copy holds locked (a claiming copy, perhaps stopped
// with the lock in hand) costs the tick no wait and hides nobody: every
// other block is listed, and a block in use that cannot be read now is
// listed as it was last read.
TEST_F(PlayerFileTest, ABlockLockedByAClaimingCopyHidesNobody) {
  struct Case {
    std::int64_t locked;
    std::vector<std::pair<int, std::string>> listed;
  } const cases[] = {
      {32, {{48, "p3"}, {16, "me"}, {0, "p0"}}},  // a free block being claimed
      {48, {{48, "p3"}, {16, "me"}, {0, "p0"}}},  // a block in use being passed over
      {0, {{48, "p3"}, {16, "me"}, {0, "p0"}}},
  };
  write_file(block(BLOCK_IN_USE, "p0") + kFree + kFree + block(BLOCK_IN_USE, "p3"));
  ASSERT_EQ(open_and_claim(copy, "me", 'm'), -1);
  ASSERT_EQ(copy.m.own_position, 16);
  read_player_list(copy.m);  // every block seen once
  free_player_list(copy.m);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locked);
    auto other = platform::SharedFile::open(path, platform::SharedFile::Access::ReadWrite);
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->lock(c.locked, 16));
    FaultSyscalls counting;
    read_player_list(copy.m);
    EXPECT_EQ(list_of(copy.m), c.listed);
    free_player_list(copy.m);
    // The whole file is waited for once; then the runs beside the held
    // block are read with one lock each, and the held block is not asked for.
    EXPECT_LE(counting.calls(Call::Lock), 2 + 2) << "the whole file asked and waited for, one lock a run";
    EXPECT_LE(counting.calls(Call::GetLock), 2) << "one query for the held range, one past it";
    ASSERT_TRUE(other->unlock(c.locked, 16));
  }
}

struct RefusalCase {
  const char* what;
  long lock_at, unlock_at;
  End end;
  bool block_written;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.what; }

class ClaimRefusalTest : public PlayerFileTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ClaimRefusalTest, EndsWithItsNumber) {
  const RefusalCase& c = GetParam();
  const Bytes file = kTaken + kFree + kFree;
  write_file(file);
  int code;
  {
    // The drive refuses the lock, or the unlock, of one block for good.
    FaultSyscalls faults;
    if (c.lock_at >= 0) faults.fail_range(Call::Lock, c.lock_at, kBlockSize, 1, ENOLCK, 0);
    if (c.unlock_at >= 0) faults.fail_range(Call::Unlock, c.unlock_at, kBlockSize, 1, ENOLCK, 0);
    code = open_and_claim(copy);
  }
  const std::string out = copy.output();
  if (c.end == End::NoLocks) {
    EXPECT_EQ(code, 15);
    EXPECT_NE(out.find("Locks not implemented in this drive.\n"), std::string::npos) << out;
  } else {
    EXPECT_EQ(code, 88);
    EXPECT_NE(out.find("Undefined error: " + std::to_string(number_of(c.end)) + "\n"), std::string::npos) << out;
  }
  const Bytes after = read_bytes(path);
  if (c.block_written) {
    EXPECT_EQ(after[16], BLOCK_IN_USE) << "the claimed block stays in use";
  } else {
    EXPECT_EQ(after, file) << "nothing is written before these ends";
  }
}

INSTANTIATE_TEST_SUITE_P(Ends, ClaimRefusalTest,
                         ::testing::Values(RefusalCase{"firstLock", 0, -1, End::NoLocks, false},
                                           RefusalCase{"laterLock", 16, -1, End::LaterLockFailed, false},
                                           RefusalCase{"unlockOfTakenBlock", -1, 0, End::ScanUnlockFailed, false},
                                           RefusalCase{"unlockOfClaimedBlock", -1, 16, End::ClaimUnlockFailed, true}),
                         [](const ::testing::TestParamInfo<RefusalCase>& i) { return std::string(i.param.what); });

// The write of the claimed block is the one write whose failure counts: a
// copy must never play on a block the file still shows free, or the next
// copy would take the same block.
TEST_F(PlayerFileTest, ClaimWriteThatNeverGetsThroughGivesTheBlockUp) {
  struct Case {
    int failing_writes;
    int exit_code;
  };
  for (const Case c : {Case{1, -1}, Case{2, -1}, Case{3, 88}, Case{1000, 88}}) {
    write_file(kTaken + kFree + kFree);
    Copy first, second;
    int code;
    {
      FaultSyscalls faults;
      faults.fail(Call::Write, 1, EIO, c.failing_writes);
      code = open_and_claim(first, "first", '1');
    }
    EXPECT_EQ(code, c.exit_code) << c.failing_writes << " failing writes";
    ASSERT_EQ(open_and_claim(second, "second", '2'), -1);
    if (code == -1) {
      EXPECT_EQ(read_bytes(path)[16 + 9], '1') << "the claimed block is in the file";
      EXPECT_NE(first.m.own_position, second.m.own_position);
    } else {
      EXPECT_NE(first.output().find("Undefined error: 32\n"), std::string::npos);
      EXPECT_FALSE(first.m.block_claimed);
      EXPECT_EQ(second.m.own_position, 16) << "the block given up is free for the next copy";
    }
  }
}

// The file system calls of one tick (the list read and the block write) do
// not grow with the number of players, neither when every lock is free nor
// while another process holds one block locked for good (a copy stopped in
// the middle of its claim): the held block is stepped over, not every block
// read on its own.
TEST_F(PlayerFileTest, CallsPerTickDoNotGrowWithPlayers) {
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "one block held by another process" : "no lock held");
    std::vector<int> per_tick;
    for (int players : {1, 64, 1000}) {
      TempDir d;
      const std::string p = d.file("mirlanto.dat");
      // The held block is a free one at the middle of the file, being claimed.
      write_bytes(p, repeat(kTaken, players - 1) + kFree + kFree);
      const testing::LiveOwners others(p);
      Copy c;
      c.set_user("me", 'm');
      ASSERT_EQ(c.run([&] {
        open_player_file(c.m, p.c_str());
        claim_block(c.m);
      }),
                -1);
      read_player_list(c.m);  // the first tick sizes the buffers
      free_player_list(c.m);
      const std::int64_t held_at = std::int64_t{players} * kBlockSize;
      std::unique_ptr<platform::testing::ChildProcess> holder;
      if (held) {
        holder = std::make_unique<platform::testing::ChildProcess>([&] {
          static std::unique_ptr<platform::SharedFile> f;
          f = platform::SharedFile::open(p, platform::SharedFile::Access::ReadWrite);
          return f && f->lock(held_at, kBlockSize);
        });
        ASSERT_TRUE(holder->ready());
      }
      FaultSyscalls counting;  // lets every call through, only counts
      for (int tick = 0; tick < 5; ++tick) {
        read_player_list(c.m);
        int listed = 0;
        for (const PlayerNode* n = c.m.player_list; n; n = n->next) ++listed;
        EXPECT_EQ(listed, players);
        free_player_list(c.m);
        write_own_block(c.m);
      }
      per_tick.push_back(counting.total_calls() / 5);
    }
    EXPECT_EQ(per_tick[0], per_tick[1]);
    EXPECT_EQ(per_tick[1], per_tick[2]);
    EXPECT_LE(per_tick[2], held ? 14 : 8) << "a handful of calls per tick";
  }
}

}  // namespace
}  // namespace arena

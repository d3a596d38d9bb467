// Faults of the file system calls at every call site of mirlanto: a read
// that fails or comes back short, a write that fails (short, full disk, full
// quota, I/O error), a lock or an unlock refused. Each row names the call site, the fault and what must follow:
// the end routine with its number (and exit code), or the game carrying on;
// in every case the player file is left valid: whole, sane blocks, and no
// block written but the own one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "arena/glyphs.h"
#include "arena/mirlanto.h"
#include "arena/player_file.h"
#include "arena/rules.h"
#include "arena/startup.h"
#include "arena/testing/copy.h"
#include "arena/testing/player_files.h"
#include "tests/hardening/fault_support.h"

namespace hardening {
namespace {

using arena::testing::block;
using arena::testing::Copy;
using arena::testing::operator+;

enum class MSite {
  Claim,  // opening the file and claiming a block (block 0 taken, 1-3 free)
  Tick,   // one tick of a copy that holds block 1, moving right
  Eaten,  // the same tick, in which the copy (prey) meets block 0 (eater)
  Leave,  // the release of block 1 when the player gives up
};

struct MRow {
  std::string name;
  MSite site;
  Fault fault;
  int exit_code;  // the end's exit code, or -1 when the tick goes on
  const char* message;
  int own_marker;  // marker of block 1 afterwards (-1: not looked at)
  // Whether the tick's frame shows the other player (block 0): 1 yes, 0 no,
  // -1 not looked at.
  int other_shown = -1;
  // Whether the end message says that the own block could not be released.
  bool unreleased = false;
};

// The bytes of a block a short write takes before the rest is refused:
// the marker and part of the name.
constexpr off_t kShortBlockBytes = 7;

constexpr off_t kWholeFile = static_cast<off_t>(arena::kMaxPlayerBlocks) * arena::kBlockSize;

std::vector<MRow> mirlanto_rows() {
  std::vector<MRow> rows = {
      {"open_fails", MSite::Claim, open_fails(), 40, "Error opening file 'MIRLANTO.DAT'.", 0},
      // The open's check that the file is a regular one.
      {"open_stat_fails", MSite::Claim, stat_fails(1), 40, "Error opening file 'MIRLANTO.DAT'.", 0},
      {"retry_count_fails", MSite::Claim, stat_fails(2), 88, "Undefined error: 10", 0},
      {"first_lock_refused", MSite::Claim, lock_refused(0, 16), 15, "Locks not implemented in this drive.", 0},
      // a block held for good by another claiming copy is passed over
      {"first_lock_busy", MSite::Claim, lock_busy(0, 16), -1, "", 0x08},
      {"later_lock_refused", MSite::Claim, lock_refused(16, 16), 88, "Undefined error: 21", 0},
      {"later_lock_busy_once", MSite::Claim, lock_busy_once(16, 16), -1, "", 0x08},
      {"scan_unlock_refused", MSite::Claim, unlock_refused(0, 16), 88, "Undefined error: 30", 0},
      {"first_read_fails", MSite::Claim, read_fails(1), 30, "Too much players.", 0},
      {"first_read_short", MSite::Claim, read_short(1), 30, "Too much players.", 0},
      {"later_read_fails", MSite::Claim, read_fails(2), 30, "Too much players.", 0},
      {"later_read_short", MSite::Claim, read_short(2), 30, "Too much players.", 0},
      {"claim_unlock_refused", MSite::Claim, unlock_refused(16, 16), 88, "Undefined error: 31", 0x08},
      // A read the drive fails: the tick shows the drive's notice instead of
      // a frame, and nothing is judged or moved.
      {"tick_read_fails", MSite::Tick, read_fails(1), -1, "", 0x08, 0},
      {"tick_reads_all_fail", MSite::Tick, {Fault::ReadsAllFail, 1}, -1, "", 0x08, 0},
      {"tick_read_short", MSite::Tick, read_short(1), -1, "", 0x08, 0},
      // The whole file's lock refused while the kernel names no holder: the
      // tick keeps what it read last (nothing yet in the first tick).
      {"tick_read_guard_busy", MSite::Tick, lock_busy(0, kWholeFile), -1, "", 0x08, 0},
      {"tick_write_guard_busy", MSite::Tick, lock_busy(16, 16), -1, "", 0x08, 1},
  };
  // Every write site, with every way a write fails. The claim's write is
  // made again, and a claim that never gets its block written gives it up
  // (a short write leaves the marker it got through: a block in use without
  // an owner, which the next claim takes). The tick's writes are made again
  // at the next tick. The release is made again a few times; one that never
  // gets through is told in the end message.
  constexpr const char* kGaveUp = "(9 lives and 0 points in 0 minutes and 0 seconds)";
  for (const WriteFault& w : write_faults(kShortBlockBytes)) {
    const std::string e = w.name;
    const bool torn = w.for_good.kind == Fault::WriteShort;
    rows.push_back({"claim_write_" + e, MSite::Claim, w.once, -1, "", 0x08});
    rows.push_back(
        {"claim_write_" + e + "_for_good", MSite::Claim, w.for_good, 88, "Undefined error: 32", torn ? 0x08 : 0});
    rows.push_back({"tick_write_" + e, MSite::Tick, w.once, -1, "", 0x08, 1});
    // The meeting rules write the own block off the arena (naming the
    // eater), and the tick writes it again; a failed write changes nothing
    // of the outcome.
    rows.push_back({"eaten_first_write_" + e, MSite::Eaten, w.once, -1, "", 0x08});
    rows.push_back({"eaten_second_write_" + e, MSite::Eaten, at_write(w.once, 2), -1, "", 0x08});
    rows.push_back({"release_write_" + e, MSite::Leave, w.once, 1, kGaveUp, 0x07});
    // The marker is the block's first byte: a short write gets it through.
    rows.push_back(
        {"release_write_" + e + "_for_good", MSite::Leave, w.for_good, 1, kGaveUp, torn ? 0x07 : 0x08, -1, true});
  }
  rows.push_back({"release_write_fails_twice", MSite::Leave, write_fails(1, ENOSPC, 2), 1, kGaveUp, 0x07});
  return rows;
}

// A sane in-use block: the fields a copy can ever write.
bool sane_block(const std::uint8_t* bytes) {
  arena::PlayerBlock b{};
  std::memcpy(&b, bytes, sizeof b);
  const bool placed = b.row == arena::kOffArena || arena::on_arena(b.row, b.column);
  return placed && b.lives >= -1 && b.lives <= arena::kStartLives && b.points >= 0 &&
         b.points <= arena::kMostPoints + 1 && b.minutes >= 0 && b.minutes <= arena::kMostMinutes + 1 &&
         b.seconds >= 0 && b.seconds <= 59;
}

void PrintTo(const MRow& row, std::ostream* os) { *os << row.name; }

class MirlantoFaults : public ::testing::TestWithParam<MRow> {};

TEST_P(MirlantoFaults, EndsWithItsNumberOrCarriesOnAndKeepsTheFileValid) {
  const MRow& row = GetParam();
  TempDir dir;
  const std::string path = dir.file("mirlanto.dat");
  // Block 0 held by another player, blocks 1-3 free.
  const Bytes file = block(arena::BLOCK_IN_USE, "other", 'o', 10, 38, 9) + Bytes(48, 0);
  write_bytes(path, file);
  const arena::testing::LiveOwners other(path);  // the copy that wrote block 0 runs

  Copy copy;
  arena::Mirlanto& m = copy.m;
  platform::testing::FakeConsole& console = copy.console;
  copy.set_user("me", 'm');
  // Each wait ends the tick with ESC held: one tick, then the player leaves.
  console.on_wait = [&](std::int64_t) { m.key_state[arena::kScanEsc] = 1; };

  std::optional<FaultSyscalls> faults;
  const int code = copy.run([&] {
    if (row.site == MSite::Claim) {
      faults.emplace();
      row.fault.install(*faults);
    }
    arena::open_player_file(m, path.c_str());
    arena::claim_block(m);
    EXPECT_EQ(m.own_position, 16);
    // Right and Down held: the block changes and is written in the tick.
    m.key_state[arena::kScanRight] = 1;
    if (row.site == MSite::Eaten) {
      // On block 0's cell, 15 seconds into the game: the prey phase.
      m.own_block.row = 10;
      m.own_block.column = 38;
      m.own_block.seconds = 15;
      m.start_time -= 15;
      arena::write_own_block(m);
    }
    if (row.site == MSite::Tick || row.site == MSite::Eaten) {
      faults.emplace();
      row.fault.install(*faults);
    }
    arena::run_game(m);
    if (row.other_shown >= 0) {
      // Block 0's figure: row 10, middle column 38, face 'o', eating phase.
      const auto& f = console.last_frame;
      const bool shown =
          f[10][37] == arena::glyph::kOtherEaterLeft && f[10][38] == 'o' && f[10][39] == arena::glyph::kOtherEaterRight;
      EXPECT_EQ(shown, row.other_shown == 1) << "the other player's figure";
    }
    if (row.site == MSite::Eaten) {
      EXPECT_EQ(console.flash_count, 1);
      EXPECT_EQ(m.own_block.lives, 8);
      EXPECT_EQ(arena::wall_at(m, m.own_block.row, m.own_block.column), 0);
    }
    if (row.site == MSite::Tick || row.site == MSite::Eaten) faults.reset();  // the release must get through
    if (row.site == MSite::Tick && row.fault.is_write()) {
      // The next tick, with writes getting through again, writes the block
      // that the last one could not, though it did not change since.
      EXPECT_TRUE(m.own_block_unwritten);
      const arena::PlayerBlock moved = m.own_block;
      m.key_state[arena::kScanRight] = 0;
      arena::run_game(m);
      EXPECT_FALSE(m.own_block_unwritten);
      const Bytes now = read_bytes(path);
      EXPECT_EQ(std::memcmp(now.data() + 16, &m.own_block, arena::kBlockSize), 0) << "the block is not in the file";
      EXPECT_EQ(m.own_block.column, moved.column) << "the move the file did not take was lost";
      EXPECT_EQ(m.own_block.row, moved.row);
    }
    if (row.site == MSite::Leave) {
      faults.emplace();
      row.fault.install(*faults);
    }
    arena::release_block(m);
    if (row.site != MSite::Leave) {
      EXPECT_EQ(read_bytes(path)[16], arena::BLOCK_RELEASED) << "the block was not released";
    }
    arena::end_program(m, arena::End::GaveUp);
  });
  faults.reset();
  const std::string out = copy.output();

  // A tick that carries on reaches the player's ESC: end number 8, exit 1.
  const int expected = row.exit_code == -1 ? 1 : row.exit_code;
  EXPECT_EQ(code, expected) << out;
  if (row.message[0] != '\0') {
    EXPECT_NE(out.find(row.message), std::string::npos) << out;
  }
  EXPECT_EQ(out.find(arena::kUnreleasedLine) != std::string::npos, row.unreleased) << out;

  const Bytes after = read_bytes(path);
  ASSERT_EQ(after.size(), file.size()) << "the player file changed size";
  EXPECT_TRUE(std::equal(after.begin(), after.begin() + 16, file.begin())) << "another player's block was written";
  EXPECT_TRUE(std::equal(after.begin() + 32, after.end(), file.begin() + 32)) << "a block nobody claimed was written";
  if (row.site == MSite::Eaten) {
    EXPECT_EQ(static_cast<std::int8_t>(after[16 + 12]), 8) << "the lost life did not reach the file";
  }
  if (row.site != MSite::Leave && row.exit_code == -1) {
    EXPECT_EQ(after[16], arena::BLOCK_RELEASED);
  } else if (row.own_marker >= 0) {
    EXPECT_EQ(after[16], row.own_marker);
  }
  // A claim whose write got only its first bytes through, with nothing
  // more written after them, leaves the marker on a block whose other
  // fields are the free block's: a mark without an owner, which the next
  // claim takes and readers leave out once its clock stands still.
  const bool torn_claim = row.site == MSite::Claim && row.exit_code != -1 && row.fault.kind == Fault::WriteShort;
  for (std::size_t i = torn_claim ? 32 : 0; i + 16 <= after.size(); i += 16)
    if (after[i] == arena::BLOCK_IN_USE) {
      EXPECT_TRUE(sane_block(&after[i])) << "torn or insane block at " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(CallSites, MirlantoFaults, ::testing::ValuesIn(mirlanto_rows()),
                         [](const auto& p) { return p.param.name; });

// A copy whose claim write fails must not go on holding a block that the
// file still shows free: the next copy to start would take the same block
// and both would write it. Either the claim ends the copy, or the block is
// in use in the file when the claim returns.
TEST(ClaimWriteFailure, NoTwoCopiesEndUpOnOneBlock) {
  TempDir dir;
  const std::string path = dir.file("mirlanto.dat");
  write_bytes(path, Bytes(32, 0));
  Copy a, b;
  const int a_code = a.run([&] {
    FaultSyscalls faults;
    faults.fail(Call::Write, 1, EIO);
    arena::open_player_file(a.m, path.c_str());
    arena::claim_block(a.m);
  });
  const int b_code = b.run([&] {
    arena::open_player_file(b.m, path.c_str());
    arena::claim_block(b.m);
  });
  EXPECT_EQ(b_code, -1) << "the second copy found no block";
  if (a_code == -1) {
    EXPECT_NE(a.m.own_position, b.m.own_position) << "both copies hold the block at " << b.m.own_position;
  }
}

}  // namespace
}  // namespace hardening

// Copies that die or freeze: a block left in use by a killed copy (a real
// process) is claimed again, and a block whose clock stands still is left
// out of the list, so it is neither drawn nor met, until its clock moves.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "arena/player_file.h"
#include "arena/rules.h"
#include "arena/testing/copy.h"
#include "arena/testing/player_files.h"
#include "platform/file/testing/child_process.h"

namespace arena {
namespace {

using testing::block;
using testing::operator+;
using testing::Bytes;
using testing::Copy;
using testing::LiveOwners;
using testing::patch_file;
using testing::read_bytes;
using testing::repeat;
using testing::slice;
using testing::TempDir;
using testing::write_bytes;

int open_and_claim(Copy& c, const std::string& path, const char* name) {
  c.set_user(name, name[0]);
  return c.run([&] {
    open_player_file(c.m, path.c_str());
    claim_block(c.m);
  });
}

// A copy in a process of its own that claims a block and stays until it is
// killed. The parent's waits on it end with its report or its death.
class ClaimingChild {
public:
  ClaimingChild(const std::string& path, const char* name) {
    int up[2];
    if (pipe(up) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      ::close(up[0]);
      auto* c = new Copy;  // kept until the process dies
      const bool claimed = open_and_claim(*c, path, name) == -1;
      const std::int32_t at = claimed ? c->m.own_position : -1;
      if (::write(up[1], &at, sizeof at) != sizeof at) _exit(3);
      for (;;) pause();
    }
    ::close(up[1]);
    if (::read(up[0], &position_, sizeof position_) != sizeof position_) position_ = -1;
    ::close(up[0]);
  }
  ~ClaimingChild() { kill_now(); }
  std::int32_t position() const { return position_; }
  void kill_now() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

private:
  pid_t pid_ = -1;
  std::int32_t position_ = -1;
};

TEST(Liveness, ABlockLeftByAKilledCopyIsClaimedAgain) {
  for (const int victim : {0, 1, 2}) {
    SCOPED_TRACE(victim);
    TempDir dir;
    const std::string path = dir.file("mirlanto.dat");
    write_bytes(path, repeat(block(0), 3));
    ClaimingChild c0(path, "c0"), c1(path, "c1"), c2(path, "c2");
    ClaimingChild* children[3] = {&c0, &c1, &c2};
    ASSERT_EQ(c0.position(), 0);
    ASSERT_EQ(c1.position(), 16);
    ASSERT_EQ(c2.position(), 32);

    Copy refused;
    EXPECT_EQ(open_and_claim(refused, path, "late"), 30) << "the file is full while all three run";

    children[victim]->kill_now();
    const Bytes left = slice(read_bytes(path), static_cast<std::size_t>(16 * victim));
    EXPECT_EQ(left[0], BLOCK_IN_USE) << "the killed copy released nothing";
    Copy next;
    ASSERT_EQ(open_and_claim(next, path, "next"), -1) << next.output();
    EXPECT_EQ(next.m.own_position, 16 * victim);
    EXPECT_EQ(slice(read_bytes(path), static_cast<std::size_t>(16 * victim))[1], 'n');
    Copy after;
    EXPECT_EQ(open_and_claim(after, path, "after"), 30) << "the others are still running";
  }
}

// A copy stopped in the middle of its claim, with one block's lock in
// hand: the others list every player, and a new copy gets a block.
TEST(Liveness, ACopyStoppedInItsClaimKeepsNobodyOut) {
  for (const int held : {0, 1, 2}) {
    SCOPED_TRACE(held);
    TempDir dir;
    const std::string path = dir.file("mirlanto.dat");
    write_bytes(path, repeat(block(0), 4));
    ClaimingChild p0(path, "p0"), p1(path, "p1");
    ASSERT_EQ(p1.position(), 16);
    Copy me;
    ASSERT_EQ(open_and_claim(me, path, "me"), -1);
    ASSERT_EQ(me.m.own_position, 32);
    read_player_list(me.m);  // the tick before the stop
    free_player_list(me.m);

    platform::testing::ChildProcess stopped([&] {
      auto* f = platform::SharedFile::open(path, platform::SharedFile::Access::ReadWrite).release();
      return f != nullptr && f->lock(16 * held, 16);
    });
    ASSERT_TRUE(stopped.ready());
    ASSERT_TRUE(stopped.stop()) << "stopped with the lock in hand";

    read_player_list(me.m);
    int listed = 0;
    for (const PlayerNode* n = me.m.player_list; n; n = n->next) ++listed;
    free_player_list(me.m);
    EXPECT_EQ(listed, 3) << "the held block as last read, and everyone else";
    Copy late;
    EXPECT_EQ(open_and_claim(late, path, "late"), -1) << late.output();
    EXPECT_EQ(late.m.own_position, 48);
  }
}

class Frozen : public ::testing::Test {
protected:
  void SetUp() override {
    write_bytes(path, repeat(block(0), 2));
    ASSERT_EQ(open_and_claim(me, path, "me"), -1);
    ASSERT_EQ(me.m.own_position, 0);
  }
  // The other block on the own cell with this clock, its owner running.
  void put_other(int seconds) {
    patch_file(path, 16,
               block(BLOCK_IN_USE, "ghost", 'g', me.m.own_block.row, me.m.own_block.column, 9, 0, 0, seconds));
    owners.hold(path);
  }
  bool listed(std::int32_t position) {
    bool found = false;
    for (const PlayerNode* n = me.m.player_list; n; n = n->next) found = found || n->position == position;
    return found;
  }

  TempDir dir;
  std::string path = dir.file("mirlanto.dat");
  Copy me;
  LiveOwners owners;
};

TEST_F(Frozen, ABlockWhoseClockStandsStillIsLeftOutUntilItMoves) {
  struct Step {
    std::int64_t advance_us;
    int seconds;  // the other block's clock
    bool listed;
  } const steps[] = {
      {0, 10, true},            // first seen
      {2'999'000, 10, true},    // not yet three seconds
      {1'000, 10, false},       // three seconds without a change
      {60'000'000, 10, false},  // stays out
      {0, 11, true},            // its copy goes on
      {2'999'000, 11, true},    //
      {1'000, 11, false},       // and stops again
  };
  put_other(10);
  for (const Step& s : steps) {
    SCOPED_TRACE(s.advance_us);
    me.clock.advance_us(s.advance_us);
    patch_file(path, 16 + 15, Bytes{static_cast<std::uint8_t>(s.seconds)});
    read_player_list(me.m);
    EXPECT_EQ(listed(16), s.listed);
    EXPECT_TRUE(listed(0)) << "the own block, whose clock this copy keeps, is always listed";
    free_player_list(me.m);
  }
}

// A ghost in its eating phase standing on the own cell while the own player
// is prey: it eats while its copy may still be running, not once its clock
// has stood still 3 s.
TEST_F(Frozen, AGhostInItsEatingPhaseEatsNobody) {
  auto tick = [&] {
    const int code = me.run([&] {
      read_player_list(me.m);
      apply_rules(me.m);
      free_player_list(me.m);
    });
    ASSERT_EQ(code, -1) << me.output();
  };
  auto meet_ghost = [&] {
    me.m.eaten = {};
    testing::set_fields(me.m.own_block, 6, 20, me.m.own_block.lives, 0, 0, 15);  // own prey phase
    write_own_block(me.m);
    put_other(5);
  };
  meet_ghost();
  tick();
  EXPECT_EQ(me.m.own_block.lives, kStartLives - 1) << "a live eater on the cell eats";
  meet_ghost();
  me.clock.advance_us(3'000'000);
  for (int i = 0; i < 20; ++i) {
    tick();
    me.clock.advance_us(110'000);
  }
  EXPECT_EQ(me.m.own_block.lives, kStartLives - 1) << "a frozen one eats nobody";
}

}  // namespace
}  // namespace arena

// The player file on a drive that fails, keeps a call waiting, or comes back
// without the locks it held: a copy whose owner lock vanished keeps its
// block from new copies and takes the lock again, a copy whose block another
// copy took ends without writing over it, a failing drive is told on the
// screen and play goes on once it answers, and a call the drive keeps
// waiting leaves the screen and the keys alive; the watch sleeps while the
// calls return in time.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "arena/drive.h"
#include "arena/player_file.h"
#include "arena/rules.h"
#include "arena/startup.h"
#include "arena/testing/copy.h"
#include "arena/testing/player_files.h"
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
using testing::TempDir;
using testing::write_bytes;

// The statfs type of a FUSE file system: a file opened while FaultSyscalls
// reports it is read as on a network drive.
constexpr long kFuseMagic = 0x65735546;

// The drive drops a lock of the copy's handle without a word, as a network
// client that reconnects to its server does: the kernel forgets it, the
// handle still believes it holds it.
void drop_lock_behind_its_back(Mirlanto& m, std::int64_t offset, std::int64_t length) {
  struct flock fl {};
  fl.l_type = F_UNLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = offset;
  fl.l_len = length;
  ASSERT_EQ(fcntl(m.player_file->fd(), F_OFD_SETLK, &fl), 0);
}

// A text anywhere on the frame last shown.
bool frame_shows(const Copy& c, const std::string& text) {
  for (const auto& row : c.console.last_frame) {
    const std::string line(reinterpret_cast<const char*>(row), kScreenColumns);
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

class DriveTest : public ::testing::Test {
protected:
  TempDir dir;
  std::string path = dir.file("mirlanto.dat");

  int claim(Copy& c, const char* name, char face) {
    c.set_user(name, face);
    return c.run([&] {
      open_player_file(c.m, path.c_str());
      claim_block(c.m);
    });
  }
  // Runs the game for `ticks` ticks, then ESC.
  int play(Copy& c, int ticks) {
    int waits = 0;
    c.console.on_wait = [&](std::int64_t) {
      if (++waits >= ticks) c.m.key_state[kScanEsc] = 1;
    };
    return c.run([&] {
      run_game(c.m);
      c.m.key_state[kScanEsc] = 0;
    });
  }
};

// A running copy whose owner lock the drive dropped rewrites its block every
// second: a copy started meanwhile takes the next free block, not that one,
// and the running copy takes its lock again.
TEST_F(DriveTest, ACopyWhoseLockTheDriveDroppedKeepsItsBlock) {
  write_bytes(path, Bytes(3 * kBlockSize, 0));
  Copy alice, bob;
  ASSERT_EQ(claim(alice, "alice", 'a'), -1);
  ASSERT_EQ(alice.m.own_position, 0);
  drop_lock_behind_its_back(alice.m, owner_lock_offset(0), 1);

  {
    // Only a network drive drops a live copy's lock.
    FaultSyscalls network;
    network.fake_fs_type(kFuseMagic);
    ASSERT_EQ(claim(bob, "bob", 'b'), -1);
  }
  EXPECT_EQ(bob.m.own_position, 16) << "the running copy's block was taken";

  EXPECT_EQ(play(alice, 1), -1);
  auto other = platform::SharedFile::open(path, platform::SharedFile::Access::ReadWrite);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->holder(owner_lock_offset(0), 1), platform::SharedFile::Holder::Someone)
      << "the owner lock was not taken again";
  EXPECT_EQ(read_bytes(path)[9], 'a');
}

// A block that stood still without an owner lock (its copy stopped while the
// drive dropped the lock) is taken by a new copy; the old copy, going on,
// ends at its first check and never writes over the new copy's block.
TEST_F(DriveTest, ACopyWhoseBlockWasTakenEndsWithoutWritingOverIt) {
  // The old copy goes on playing, or leaves at once (its release asks for
  // the lock first).
  for (const bool leaves : {false, true}) {
    SCOPED_TRACE(leaves ? "leaving" : "playing on");
    write_bytes(path, Bytes(kBlockSize, 0));
    Copy alice, bob;
    ASSERT_EQ(claim(alice, "alice", 'a'), -1);
    drop_lock_behind_its_back(alice.m, owner_lock_offset(0), 1);
    ASSERT_EQ(claim(bob, "bob", 'b'), -1) << bob.output();
    ASSERT_EQ(bob.m.own_position, 0);
    const Bytes bobs = read_bytes(path);

    alice.m.key_state[kScanRight] = 1;
    const int code = leaves ? alice.run([&] {
      release_block(alice.m);
      end_program(alice.m, End::GaveUp);
    })
                            : play(alice, 3);
    EXPECT_EQ(code, kDriveEndExitCode);
    EXPECT_NE(alice.output().find("Your block in '" + path + "' was taken while the drive was away.\n"),
              std::string::npos)
        << alice.output();
    EXPECT_EQ(read_bytes(path), bobs) << "the old copy wrote over the new copy's block";
  }
}

// A copy whose owner lock is held by its own lost connection to the drive
// (a network client that died holding it, whose server keeps the lock until
// it drops the client's session; here another descriptor holds it): the
// block still reads as the copy last wrote it, so no other copy claimed it.
// The copy plays on and says why, takes the lock once the holder lets go, or
// releases its block when it leaves meanwhile.
TEST_F(DriveTest, ACopyWhoseLostConnectionHoldsItsLockPlaysOn) {
  for (const bool leaves : {false, true}) {
    SCOPED_TRACE(leaves ? "leaving" : "playing on");
    write_bytes(path, Bytes(2 * kBlockSize, 0));
    Copy alice;
    ASSERT_EQ(claim(alice, "alice", 'a'), -1);
    drop_lock_behind_its_back(alice.m, owner_lock_offset(0), 1);
    const int lost = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(lost, 0);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = owner_lock_offset(0);
    fl.l_len = 1;
    ASSERT_EQ(fcntl(lost, F_OFD_SETLK, &fl), 0);

    alice.m.key_state[kScanRight] = 1;
    const Bytes before = read_bytes(path);
    ASSERT_EQ(play(alice, 3), -1) << alice.output();
    EXPECT_TRUE(frame_shows(alice, kLostLockNote));
    EXPECT_NE(read_bytes(path)[11], before[11]) << "the copy stopped playing";
    if (leaves) {
      EXPECT_EQ(alice.run([&] {
        release_block(alice.m);
        end_program(alice.m, End::GaveUp);
      }),
                1)
          << alice.output();
      EXPECT_EQ(read_bytes(path)[0], BLOCK_RELEASED);
      EXPECT_EQ(alice.output().find("was taken"), std::string::npos);
    } else {
      ::close(lost);  // the drive drops the lost connection
      ASSERT_EQ(play(alice, 12), -1) << alice.output();
      auto other = platform::SharedFile::open(path, platform::SharedFile::Access::ReadWrite);
      ASSERT_TRUE(other);
      EXPECT_EQ(other->holder(owner_lock_offset(0), 1), platform::SharedFile::Holder::Someone)
          << "the owner lock was not taken back";
      EXPECT_FALSE(frame_shows(alice, kLostLockNote));
    }
    if (leaves) ::close(lost);
  }
}

// A full file whose one block is marked in use with no owner lock: the copy
// that marked it crashed. On a local disk, where a lock goes only with its
// holder, a claim takes the block at once; on a network drive, which may
// have dropped a live copy's lock for a moment, only once the block has
// stood still kOwnerlessStillUs.
TEST_F(DriveTest, AnOwnerlessBlockIsTakenAtOnceOnlyOnALocalDisk) {
  for (const bool network : {false, true}) {
    SCOPED_TRACE(network ? "network drive" : "local disk");
    write_bytes(path, block(BLOCK_IN_USE, "crashed", 'c', 10, 38, 9));
    Copy c;
    const std::int64_t t0 = c.clock.now_us();
    int code;
    {
      FaultSyscalls drive;
      if (network) drive.fake_fs_type(kFuseMagic);
      code = claim(c, "next", 'n');
    }
    ASSERT_EQ(code, -1) << c.output();
    EXPECT_EQ(c.m.own_position, 0);
    EXPECT_EQ(read_bytes(path)[1], 'n') << "the claim did not write its block";
    const std::int64_t waited = c.clock.now_us() - t0;
    if (network) {
      EXPECT_GE(waited, kOwnerlessStillUs) << "taken before it stood still long enough";
    } else {
      EXPECT_LT(waited, kOwnerlessStillUs / 10) << "a local disk waited for a lock that cannot come back";
    }
  }
}

// A drive that fails: every tick shows why over the last frame, nothing is
// moved or written, the file is opened again once a second, and play goes
// on when the drive answers; one that fails for two minutes ends the game
// with a message that names the file.
TEST_F(DriveTest, AFailingDriveIsToldAndPlayGoesOnWhenItAnswers) {
  write_bytes(path, block(BLOCK_IN_USE, "other", 'o', 10, 38, 9) + Bytes(kBlockSize, 0));
  const testing::LiveOwners other(path);
  Copy c;
  ASSERT_EQ(claim(c, "me", 'm'), -1);
  ASSERT_EQ(play(c, 2), -1);  // a frame with both figures
  const Bytes before = read_bytes(path);
  c.m.key_state[kScanRight] = 1;
  {
    FaultSyscalls faults;
    faults.fail(Call::Read, 1, ENOTCONN, 0);
    EXPECT_EQ(play(c, 20), -1);  // two seconds of ticks
    EXPECT_TRUE(frame_shows(c, "Drive not answering: Transport endpoint is not connected (ESC leaves)"));
    EXPECT_TRUE(frame_shows(c, "o")) << "the last frame stays under the notice";
    EXPECT_GE(faults.calls(Call::Open), 1) << "the file was not opened again";
    EXPECT_EQ(faults.calls(Call::Write), 0) << "a tick wrote while the drive failed";
  }
  EXPECT_EQ(read_bytes(path), before);
  EXPECT_EQ(play(c, 2), -1);
  EXPECT_FALSE(frame_shows(c, "Drive not answering"));
  EXPECT_NE(read_bytes(path)[16 + 11], before[16 + 11]) << "play did not go on: the figure did not move";

  FaultSyscalls faults;
  faults.fail(Call::Read, 1, EIO, 0);
  int waits = 0;
  c.console.on_wait = [&](std::int64_t) {
    if (++waits == 2) c.clock.advance_us(platform::SharedFile::kDriveGiveUpUs);
  };
  EXPECT_EQ(c.run([&] { run_game(c.m); }), kDriveEndExitCode);
  EXPECT_NE(c.output().find("The drive of '" + path + "' has not answered for two minutes (Input/output error).\n"),
            std::string::npos)
      << c.output();
}

// A read that the drive keeps waiting: the watch shows the seconds over the
// last frame while the game's thread waits, and hands the screen back when
// the read returns.
class HoldingReads : public platform::Syscalls {
public:
  HoldingReads() : next_(&platform::syscalls()) { platform::set_syscalls(this); }
  ~HoldingReads() override { platform::set_syscalls(next_); }
  ssize_t pread(int fd, void* buf, size_t count, off_t offset) override {
    std::unique_lock lock(mutex_);
    held_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !holding_; });
    return next_->pread(fd, buf, count, offset);
  }
  int lock(int fd, int cmd, struct flock* fl) override { return next_->lock(fd, cmd, fl); }
  int test_lock(int fd, struct flock* fl) override { return next_->test_lock(fd, fl); }
  void let_go() {
    std::lock_guard lock(mutex_);
    holding_ = false;
    changed_.notify_all();
  }
  bool wait_held() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return held_; });
  }

private:
  platform::Syscalls* next_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool holding_ = true;
  bool held_ = false;
};

// The threads of this process, by their ids.
std::set<std::string> own_threads() {
  std::set<std::string> ids;
  if (DIR* d = opendir("/proc/self/task")) {
    while (const dirent* e = readdir(d))
      if (e->d_name[0] != '.') ids.insert(e->d_name);
    closedir(d);
  }
  return ids;
}

// How often a thread of this process went to sleep (it woke as often), and
// whether it sleeps now.
struct ThreadSleeps {
  long count = -1;
  bool sleeping = false;
};
ThreadSleeps thread_sleeps(const std::string& tid) {
  ThreadSleeps s;
  std::ifstream status("/proc/self/task/" + tid + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("State:", 0) == 0) s.sleeping = line.find("(sleeping)") != std::string::npos;
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) s.count = std::stol(line.substr(24));
  }
  return s;
}

// No call, then short calls a tick apart: the watch sleeps through both (a
// watch that looked five times a second would have woken about twenty
// times). It may wake once, when a pause of the test's thread outlasts the
// quiet time; never more than a few times.
TEST_F(DriveTest, TheWatchSleepsWhileNoCallRunsAndWhileCallsReturnInTime) {
  Copy c;
  platform::RealClock real;
  c.m.clock = &real;
  const std::set<std::string> before = own_threads();
  auto watch = std::make_shared<DriveWatch>(c.m);
  std::string tid;
  for (const std::string& id : own_threads())
    if (!before.count(id)) tid = id;
  ASSERT_FALSE(tid.empty()) << "no thread of the watch";
  ThreadSleeps start = thread_sleeps(tid);
  for (int i = 0; i < 500 && !start.sleeping; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    start = thread_sleeps(tid);
  }
  ASSERT_TRUE(start.sleeping) << "the watch never went to sleep";

  std::this_thread::sleep_for(std::chrono::seconds(2));  // no call
  EXPECT_EQ(thread_sleeps(tid).count, start.count) << "the watch woke while no call ran";

  c.m.drive_watch = watch;
  int calls = 0;
  for (int i = 0; i < 40; ++i) {  // two seconds of ticks
    file_call(c.m, [&] { ++calls; });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(calls, 40);
  EXPECT_LE(thread_sleeps(tid).count - start.count, 3) << "the watch woke while the calls returned in time";
  c.m.drive_watch.reset();
  watch.reset();  // ends the watch's thread
  c.m.clock = &c.clock;
}

TEST_F(DriveTest, ACallTheDriveKeepsWaitingLeavesTheScreenAlive) {
  write_bytes(path, Bytes(2 * kBlockSize, 0));
  Copy c;
  ASSERT_EQ(claim(c, "me", 'm'), -1);
  platform::RealClock real;
  c.m.clock = &real;  // the watch counts real time
  std::atomic<int> notices{0};
  std::atomic<bool> let_go{false};
  std::atomic<std::thread::id> game_thread{};
  c.console.on_wait = [&](std::int64_t) {
    if (std::this_thread::get_id() != game_thread) {
      // The watch looks at the keys while the game's thread is held.
      if (frame_shows(c, "Waiting for the drive: ")) ++notices;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } else if (let_go) {
      c.m.key_state[kScanEsc] = 1;  // the game's own tick again: leave
    }
  };
  int code = 0;
  {
    HoldingReads holding;
    c.m.drive_watch = std::make_shared<DriveWatch>(c.m);
    std::thread game([&] { code = c.run([&] { run_game(c.m); }); });
    game_thread = game.get_id();
    ASSERT_TRUE(holding.wait_held());
    for (int i = 0; i < 400 && notices == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GT(notices.load(), 0) << "no notice while the read was held";
    let_go = true;
    holding.let_go();
    game.join();
    c.m.drive_watch.reset();
  }
  c.m.clock = &c.clock;
  EXPECT_EQ(code, -1) << c.output();
  EXPECT_FALSE(frame_shows(c, "Waiting for the drive")) << "the game did not take its screen back";
}

}  // namespace
}  // namespace arena

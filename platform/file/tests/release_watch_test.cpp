// The lock watch: woken when the holder of a byte lets it go, or at once
// when the bytes changed before the wait began; quiet when nobody holds a
// byte; a wait that does not end is left to itself, and neither arming
// again nor the watch's end ever waits for it.
#include "platform/file/release_watch.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <future>
#include <thread>
#include <vector>

#include "platform/file/shared_file.h"
#include "platform/file/syscalls.h"
#include "platform/file/testing/temp_dir.h"

namespace platform {
namespace {

constexpr std::int64_t kRange = 1'000'000;  // the two bytes a writer holds one of
constexpr int kLimitMs = 10'000;            // a generous bound on every wait

// Whether the watch's descriptor turns readable within `ms`.
bool readable_within(const FileWatch& w, int ms) {
  struct pollfd p {
    w.fd(), POLLIN, 0
  };
  return poll(&p, 1, ms) == 1 && (p.revents & POLLIN) != 0;
}

// Waits (bounded) until the watch's thread sleeps on the byte it found.
bool asleep(const ReleaseWatch& w) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLimitMs);
  while (!w.waiting() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return w.waiting();
}

// Waits (bounded) until no wait is left over from earlier tests' watches.
bool no_left_waits() {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLimitMs);
  while (ReleaseWatch::left_waits() != 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return ReleaseWatch::left_waits() == 0;
}

class ReleaseWatchTest : public ::testing::Test {
protected:
  void SetUp() override {
    path_ = dir_.file("game.kvx");
    testing::write_bytes(path_, std::vector<std::uint8_t>(199, 'a'));
    writer_ = SharedFile::open(path_, SharedFile::Access::ReadWrite);
    ASSERT_TRUE(writer_);
    watch_ = ReleaseWatch::make(path_);
    ASSERT_TRUE(watch_);
  }
  std::vector<unsigned char> bytes(char c) const { return std::vector<unsigned char>(199, static_cast<unsigned char>(c)); }
  // The writer's change: the new bytes, the other byte taken, the first let go.
  void change(char c, int held) {
    ASSERT_EQ(writer_->seek(0), 0);
    ASSERT_EQ(writer_->write(bytes(c).data(), 199), 199);
    ASSERT_EQ(writer_->try_acquire(kRange + 1 - held, 1), SharedFile::LockResult::Taken);
    ASSERT_TRUE(writer_->unlock(kRange + held, 1));
  }

  testing::TempDir dir_;
  std::string path_;
  std::unique_ptr<SharedFile> writer_;
  std::unique_ptr<ReleaseWatch> watch_;
};

// The writer holds byte 0 while the bytes stay; a change lets it go and
// wakes the watch; armed for the new bytes, it sleeps on byte 1 until the
// next change.
TEST_F(ReleaseWatchTest, AChangeWakesItAndNothingElseDoes) {
  ASSERT_EQ(writer_->try_acquire(kRange, 1), SharedFile::LockResult::Taken);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const int held = i % 2;
    watch_->arm(kRange, 2, bytes(static_cast<char>('a' + i)));
    watch_->arm(kRange, 2, bytes(static_cast<char>('a' + i)));  // the same again: the same wait
    EXPECT_FALSE(readable_within(*watch_, 150)) << "nothing changed yet";
    ASSERT_NO_FATAL_FAILURE(change(static_cast<char>('a' + i + 1), held));
    EXPECT_TRUE(readable_within(*watch_, kLimitMs));
    EXPECT_TRUE(watch_->take_change());
    EXPECT_FALSE(watch_->take_change()) << "taken";
  }
  EXPECT_EQ(ReleaseWatch::left_waits(), 0) << "no wait was left";
}

// Armed for bytes the file no longer holds: woken at once, though the
// writer holds its byte. Armed while nobody holds a byte of the range:
// nothing, until it is armed again once someone does.
TEST_F(ReleaseWatchTest, OldBytesWakeItAtOnceAndNoHolderLeavesItQuiet) {
  ASSERT_EQ(writer_->try_acquire(kRange, 1), SharedFile::LockResult::Taken);
  watch_->arm(kRange, 2, bytes('z'));
  EXPECT_TRUE(readable_within(*watch_, kLimitMs));
  EXPECT_TRUE(watch_->take_change());

  ASSERT_TRUE(writer_->unlock(kRange, 1));
  watch_->arm(kRange, 2, bytes('a'));
  EXPECT_FALSE(readable_within(*watch_, 300)) << "nobody holds a byte: no word, and no asking in a loop";
  ASSERT_EQ(writer_->try_acquire(kRange + 1, 1), SharedFile::LockResult::Taken);
  EXPECT_FALSE(readable_within(*watch_, 150)) << "not armed again yet";
  watch_->arm(kRange, 2, bytes('a'));
  EXPECT_FALSE(readable_within(*watch_, 150));
  ASSERT_NO_FATAL_FAILURE(change('b', 1));
  EXPECT_TRUE(readable_within(*watch_, kLimitMs));
}

// Lock waits that a drive lost: the first F_OFD_SETLKW never comes back
// until the test lets it (then failing as a dropped connection would).
class LostLockWait final : public Syscalls {
public:
  LostLockWait() : next_(&syscalls()) { set_syscalls(this); }
  ~LostLockWait() override {
    let_go();
    set_syscalls(next_);
  }
  int lock(int fd, int cmd, struct flock* fl) override {
    if (cmd == F_OFD_SETLKW) {
      std::unique_lock<std::mutex> lock(m_);
      if (!lost_one_) {
        lost_one_ = true;
        cv_.wait(lock, [this] { return gone_; });
        errno = ENOTCONN;
        return -1;
      }
    }
    return next_->lock(fd, cmd, fl);
  }
  int test_lock(int fd, struct flock* fl) override { return next_->test_lock(fd, fl); }
  int open(const char* path, int flags, mode_t mode) override { return next_->open(path, flags, mode); }
  int close(int fd) override { return next_->close(fd); }
  ssize_t pread(int fd, void* buf, size_t count, off_t offset) override { return next_->pread(fd, buf, count, offset); }
  int fstat(int fd, struct stat* st) override { return next_->fstat(fd, st); }
  int fstatfs(int fd, struct statfs* st) override { return next_->fstatfs(fd, st); }
  void let_go() {
    {
      std::lock_guard<std::mutex> lock(m_);
      gone_ = true;
    }
    cv_.notify_all();
  }

private:
  Syscalls* next_;
  std::mutex m_;
  std::condition_variable cv_;
  bool lost_one_ = false;
  bool gone_ = false;
};

// A wait the drive lost: the writer's change lets its byte go, and the wait
// does not end. Armed for the new bytes, the watch finds that byte no
// longer held, leaves that wait to itself and a new one takes over (armed
// again for the same bytes, nothing more happens); neither that nor the
// watch's end waits for a wait, and the wait left ends on its own.
TEST_F(ReleaseWatchTest, AWaitThatDoesNotEndIsLeftToItself) {
  ASSERT_TRUE(no_left_waits());
  LostLockWait lost;
  ASSERT_EQ(writer_->try_acquire(kRange, 1), SharedFile::LockResult::Taken);
  watch_->arm(kRange, 2, bytes('a'));
  ASSERT_TRUE(asleep(*watch_));
  ASSERT_NO_FATAL_FAILURE(change('b', 0));
  EXPECT_FALSE(readable_within(*watch_, 150)) << "the wait was lost";

  // The caller's poll reads the new bytes.
  auto rearmed = std::async(std::launch::async, [&] {
    watch_->arm(kRange, 2, bytes('b'));
    watch_->arm(kRange, 2, bytes('b'));
  });
  ASSERT_EQ(rearmed.wait_for(std::chrono::milliseconds(kLimitMs)), std::future_status::ready);
  EXPECT_EQ(ReleaseWatch::left_waits(), 1) << "the lost wait is left";
  EXPECT_FALSE(readable_within(*watch_, 150)) << "the new one waits for the next change";
  ASSERT_NO_FATAL_FAILURE(change('c', 1));
  EXPECT_TRUE(readable_within(*watch_, kLimitMs)) << "and wakes at it";
  EXPECT_TRUE(watch_->take_change());

  // A change that keeps the byte (a player joining: another copy's write)
  // leaves the wait standing: one query, no new thread.
  watch_->arm(kRange, 2, bytes('c'));
  ASSERT_TRUE(asleep(*watch_));
  ASSERT_EQ(writer_->seek(0), 0);
  ASSERT_EQ(writer_->write(bytes('d').data(), 199), 199);
  watch_->arm(kRange, 2, bytes('d'));
  EXPECT_EQ(ReleaseWatch::left_waits(), 1) << "the wait stands";

  auto ended = std::async(std::launch::async, [&] { watch_.reset(); });
  ASSERT_EQ(ended.wait_for(std::chrono::milliseconds(kLimitMs)), std::future_status::ready)
      << "the watch's end does not wait for a wait";
  EXPECT_EQ(ReleaseWatch::left_waits(), 2);
  lost.let_go();
  ASSERT_TRUE(writer_->unlock(kRange, 1));
  EXPECT_TRUE(no_left_waits()) << "both end";
}

}  // namespace
}  // namespace platform

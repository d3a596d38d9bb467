// The fault-injection wrapper itself: which call a rule hits, ranged rules,
// stacking, and that the calls in force come back when it goes.
#include "platform/file/testing/fault_syscalls.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file/testing/temp_dir.h"

namespace platform::testing {
namespace {

// Sends one non-blocking lock request through syscalls(), not through fcntl directly, because only
// calls made through that table meet the rules of a FaultSyscalls in force. The braces zero the
// rest of the structure; open-file-description locks require l_pid to be 0.
int lock_call(int fd, short type, off_t start, off_t len) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = len;
  return syscalls().lock(fd, F_OFD_SETLK, &fl);
}

class FaultSyscallsTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    fd_ = ::open(dir_.file("data").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd_, 0);
    ASSERT_EQ(write(fd_, "0123456789", 10), 10);
  }
  void TearDown() override { close(fd_); }
  TempDir dir_{"fault-syscalls"};
  int fd_ = -1;
};

TEST_F(FaultSyscallsTest, RulesHitTheCallsTheyName) {
  FaultSyscalls f;
  // The rule starts at the second read and covers two, so reads 2 and 3 fail and read 4 passes.
  // Failed calls are counted like the others, hence 4 in all.
  f.fail(Call::Read, 2, EIO, 2);
  char buf[4];
  const ssize_t expect[] = {4, -1, -1, 4};
  for (ssize_t e : expect) EXPECT_EQ(syscalls().pread(fd_, buf, 4, 0), e);
  EXPECT_EQ(f.calls(Call::Read), 4);

  f.fail(Call::Write, 1, ENOSPC, 0);  // every write from now on
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(syscalls().pwrite(fd_, "x", 1, 0), -1);
    EXPECT_EQ(errno, ENOSPC);
  }
  // Drops the rules and the counts together: the next write goes through, and the count is 1
  // rather than 4.
  f.reset();
  EXPECT_EQ(syscalls().pwrite(fd_, "x", 1, 0), 1);
  EXPECT_EQ(f.calls(Call::Write), 1);

  // A rule's call number counts from when the rule is made. One write has already been counted
  // since the reset, yet the first cap falls on the very next one: 3 bytes, then 1, then all 6.
  f.short_write(1, 3).short_write(2, 0);  // a cap of 0 still takes a byte
  EXPECT_EQ(syscalls().pwrite(fd_, "abcdef", 6, 0), 3);
  EXPECT_EQ(syscalls().pwrite(fd_, "abcdef", 6, 0), 1);
  EXPECT_EQ(syscalls().pwrite(fd_, "abcdef", 6, 0), 6);
  f.fail(Call::Truncate, 1, EIO).fail(Call::Unlink, 1, EPERM);
  EXPECT_EQ(syscalls().ftruncate(fd_, 4), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(syscalls().ftruncate(fd_, 4), 0);
  EXPECT_EQ(syscalls().unlink(dir_.file("none").c_str()), -1);
  EXPECT_EQ(errno, EPERM);
  EXPECT_EQ(f.calls(Call::Truncate), 2);
  EXPECT_EQ(f.calls(Call::Unlink), 1);
}

TEST_F(FaultSyscallsTest, LockRulesTellLocksFromUnlocksAndRanges) {
  FaultSyscalls f;
  // The ranged rule counts only locks of bytes 16 to 31, so the lock at 0 does not use it up.
  // Unlocks are numbered apart from locks, which makes the second unlock fail.
  f.fail_range(Call::Lock, 16, 16, 1, ENOLCK).fail(Call::Unlock, 2, EIO);
  EXPECT_EQ(lock_call(fd_, F_WRLCK, 0, 16), 0);
  EXPECT_EQ(lock_call(fd_, F_WRLCK, 16, 16), -1);
  EXPECT_EQ(errno, ENOLCK);
  EXPECT_EQ(lock_call(fd_, F_WRLCK, 16, 16), 0) << "only the first lock of that range";
  EXPECT_EQ(lock_call(fd_, F_UNLCK, 0, 16), 0);
  EXPECT_EQ(lock_call(fd_, F_UNLCK, 16, 16), -1);
  EXPECT_EQ(f.calls(Call::Lock), 3);
  EXPECT_EQ(f.calls(Call::Unlock), 2);
}

TEST_F(FaultSyscallsTest, ShortReadsAndStackingAndRestoring) {
  Syscalls* before = &syscalls();
  {
    FaultSyscalls outer;
    outer.short_read(1, 3);
    {
      FaultSyscalls inner;
      inner.fail(Call::Read, 2, EIO);
      char buf[10];
      EXPECT_EQ(syscalls().pread(fd_, buf, 10, 0), 3) << "passes through inner to outer";
      EXPECT_EQ(syscalls().pread(fd_, buf, 10, 0), -1);
      // The second read failed in the inner wrapper and was not passed on, so the outer one
      // counted just the first.
      EXPECT_EQ(outer.calls(Call::Read), 1);
    }
    EXPECT_EQ(&syscalls(), &outer);
  }
  EXPECT_EQ(&syscalls(), before);
}

TEST_F(FaultSyscallsTest, FakedFileSystemTypeAdviceModeChangesAndOpenFlags) {
  struct statfs real {};
  ASSERT_EQ(::fstatfs(fd_, &real), 0);
  FaultSyscalls f;
  struct statfs st {};
  f.fake_fs_type(0x6969);
  ASSERT_EQ(syscalls().fstatfs(fd_, &st), 0);
  EXPECT_EQ(st.f_type, 0x6969);
  f.reset();
  ASSERT_EQ(syscalls().fstatfs(fd_, &st), 0);
  EXPECT_EQ(st.f_type, 0x6969) << "reset keeps the faked type";
  // A type of 0 ends the faking, and the real type shows again.
  f.fake_fs_type(0);
  ASSERT_EQ(syscalls().fstatfs(fd_, &st), 0);
  EXPECT_EQ(st.f_type, real.f_type);
  f.fail(Call::StatFs, 1, EIO);
  EXPECT_EQ(syscalls().fstatfs(fd_, &st), -1);
  EXPECT_EQ(errno, EIO);

  // posix_fadvise reports its error as its result, not in errno.
  f.fail(Call::Advise, 1, EINVAL);
  EXPECT_EQ(syscalls().fadvise(fd_, 0, 10, POSIX_FADV_DONTNEED), EINVAL);
  EXPECT_EQ(syscalls().fadvise(fd_, 0, 10, POSIX_FADV_DONTNEED), 0);
  f.fail(Call::Chmod, 1, EPERM);
  EXPECT_EQ(syscalls().fchmod(fd_, 0600), -1);
  EXPECT_EQ(syscalls().fchmod(fd_, 0600), 0);
  EXPECT_EQ(f.calls(Call::StatFs), 3) << "counted since the reset";
  EXPECT_EQ(f.calls(Call::Advise), 2);
  EXPECT_EQ(f.calls(Call::Chmod), 2);

  const std::string path = dir_.file("data");
  for (const int flags : {O_RDONLY, O_RDONLY | O_DIRECT, O_RDWR | O_DIRECT})
    close(syscalls().open(path.c_str(), flags, 0));
  // An open matches when its flags contain the bits asked for: two of the three opens have
  // O_DIRECT, one has O_RDWR as well.
  EXPECT_EQ(f.opens_with(O_DIRECT), 2);
  EXPECT_EQ(f.opens_with(O_RDWR | O_DIRECT), 1);
}

}  // namespace
}  // namespace platform::testing

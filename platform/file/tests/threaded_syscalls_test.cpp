// Calls made on a thread of their own: results and errno come back, a quick
// call never reaches the waiter, a slow one does, and a waiter that throws
// unwinds the caller only once the call has returned.
#include "platform/file/threaded_syscalls.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace platform {
namespace {

// A seam below the threaded one: which thread made each call, and an fstat
// that takes a while, as on a drive that hangs.
class SlowStat : public Syscalls {
public:
  int fstat(int fd, struct stat* st) override {
    callers.push_back(std::this_thread::get_id());
    std::this_thread::sleep_for(std::chrono::milliseconds(4 * ThreadedSyscalls::kQuietWaitMs));
    return Syscalls::fstat(fd, st);
  }
  int open(const char* path, int flags, mode_t mode) override {
    callers.push_back(std::this_thread::get_id());
    return Syscalls::open(path, flags, mode);
  }
  std::vector<std::thread::id> callers;
};

TEST(ThreadedSyscalls, CallsRunOnTheirThreadAndOnlyASlowOneIsLeftToTheWaiter) {
  SlowStat slow;
  set_syscalls(&slow);
  int waits = 0;
  bool throw_from_waiter = false;
  {
    ThreadedSyscalls threaded([&](int) {
      ++waits;
      if (throw_from_waiter) throw std::runtime_error("the user left");
    });
    set_syscalls(&threaded);
    // A quick call: its result and errno come back, the waiter is not asked.
    EXPECT_EQ(syscalls().open("/nonexistent/file", O_RDONLY, 0), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(waits, 0);
    // A slow one is waited for by the waiter, then ends as it would.
    struct stat st {};
    EXPECT_EQ(syscalls().fstat(0, &st), ::fstat(0, &st));
    EXPECT_EQ(waits, 1);
    // A waiter that throws unwinds the caller only once the call returned.
    throw_from_waiter = true;
    const auto before = std::chrono::steady_clock::now();
    EXPECT_THROW(syscalls().fstat(0, &st), std::runtime_error);
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(4 * ThreadedSyscalls::kQuietWaitMs));
    set_syscalls(&slow);
  }
  set_syscalls(nullptr);
  ASSERT_EQ(slow.callers.size(), 3u);
  for (const auto& id : slow.callers) EXPECT_NE(id, std::this_thread::get_id());
}

}  // namespace
}  // namespace platform

// Calls made on a thread of their own: results and errno come back, a call
// that returns within the quiet wait never reaches the waiter, one still
// running after it does, and a waiter that throws unwinds the caller only
// once the call has returned. What is checked is order, never a call's
// speed: the slow call is held until the test lets it go.
#include "platform/file/threaded_syscalls.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace platform {
namespace {

// A seam below the threaded one: which thread made each call, and an fstat
// that stays in the call until it is let go, as on a drive that hangs.
class HeldStat : public Syscalls {
public:
  int fstat(int fd, struct stat* st) override {
    callers.push_back(std::this_thread::get_id());
    {
      std::unique_lock<std::mutex> lock(mutex_);
      let_go_.wait(lock, [&] { return go_; });
      go_ = false;
    }
    const int r = Syscalls::fstat(fd, st);
    returned.store(true);
    return r;
  }
  int open(const char* path, int flags, mode_t mode) override {
    callers.push_back(std::this_thread::get_id());
    return Syscalls::open(path, flags, mode);
  }
  // Lets the held fstat (or the next one) go on.
  void let_go() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      go_ = true;
    }
    let_go_.notify_all();
  }

  std::vector<std::thread::id> callers;
  std::atomic<bool> returned{false};

private:
  std::mutex mutex_;
  std::condition_variable let_go_;
  bool go_ = false;
};

// A quiet wait no call that returns at once outlasts, however busy the
// machine; the wait ends as soon as the call returns.
constexpr int kGenerousQuietWaitMs = 120'000;

TEST(ThreadedSyscalls, CallsRunOnTheirThreadAndOnlyASlowOneIsLeftToTheWaiter) {
  HeldStat held;
  set_syscalls(&held);
  {
    // A call that returns: its result and errno come back, the waiter is
    // not asked.
    int waits = 0;
    ThreadedSyscalls threaded([&](int) { ++waits; }, kGenerousQuietWaitMs);
    set_syscalls(&threaded);
    EXPECT_EQ(syscalls().open("/nonexistent/file", O_RDONLY, 0), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(waits, 0);
    set_syscalls(&held);
  }
  std::thread letting_go;
  {
    // A call still running after the quiet wait goes to the waiter, which is
    // asked while the call is held; the call then ends as it would.
    int waits = 0;
    bool running_when_asked = false;
    bool throw_from_waiter = false;
    ThreadedSyscalls threaded([&](int) {
      ++waits;
      running_when_asked = !held.returned.load();
      if (!throw_from_waiter) {
        held.let_go();
        return;
      }
      // A waiter that throws while the call runs: the call is let go a
      // little later, from another thread (the pause only gives a caller
      // that unwound too early the time to show it).
      letting_go = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        held.let_go();
      });
      throw std::runtime_error("the user left");
    });
    set_syscalls(&threaded);
    struct stat st {};
    struct stat direct {};
    ASSERT_EQ(::fstat(0, &direct), 0);
    EXPECT_EQ(syscalls().fstat(0, &st), 0);
    EXPECT_EQ(st.st_ino, direct.st_ino);
    EXPECT_EQ(waits, 1);
    EXPECT_TRUE(running_when_asked);

    // A waiter that throws unwinds the caller only once the call returned.
    held.returned.store(false);
    throw_from_waiter = true;
    EXPECT_THROW(syscalls().fstat(0, &st), std::runtime_error);
    EXPECT_TRUE(held.returned.load()) << "the caller unwound while its call was still running";
    EXPECT_EQ(waits, 2);
    EXPECT_TRUE(running_when_asked);
    set_syscalls(&held);
  }
  if (letting_go.joinable()) letting_go.join();
  set_syscalls(nullptr);
  ASSERT_EQ(held.callers.size(), 3u);
  for (const auto& id : held.callers) EXPECT_NE(id, std::this_thread::get_id());
}

}  // namespace
}  // namespace platform

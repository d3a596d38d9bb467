#pragma once
// The system calls of the seam made on a thread of their own, so that a
// program whose drive hangs (a network server stopped: every call waits in
// the kernel) keeps its screen alive. The calling thread hands each call to
// the worker and sleeps on a descriptor that turns readable when the call
// has returned; a call that has not returned within kQuietWaitMs is waited
// for by the program's `waiter` instead, which may draw and read input
// meanwhile but must make no file call itself. Whatever the waiter does, the
// caller goes on (or unwinds, should the waiter throw) only once the call
// has returned: the call's arguments live in the caller's frame.
#include <atomic>
#include <functional>
#include <thread>
#include <utility>

#include "platform/file/syscalls.h"

namespace platform {

class ThreadedSyscalls final : public Syscalls {
public:
  // Called with the descriptor that turns readable when the running call
  // returns; it returns (or throws) when it likes, the caller then waits
  // for the call to end.
  using Waiter = std::function<void(int done_fd)>;
  static constexpr int kQuietWaitMs = 50;

  // Passes every call on to the calls in force now; a call still running
  // after `quiet_wait_ms` goes to the waiter.
  explicit ThreadedSyscalls(Waiter waiter, int quiet_wait_ms = kQuietWaitMs);
  ~ThreadedSyscalls() override;
  ThreadedSyscalls(const ThreadedSyscalls&) = delete;
  ThreadedSyscalls& operator=(const ThreadedSyscalls&) = delete;

  int open(const char* path, int flags, mode_t mode) override;
  int close(int fd) override;
  ssize_t pread(int fd, void* buf, size_t count, off_t offset) override;
  ssize_t pwrite(int fd, const void* buf, size_t count, off_t offset) override;
  int lock(int fd, int cmd, struct flock* fl) override;
  int test_lock(int fd, struct flock* fl) override;
  int fstat(int fd, struct stat* st) override;
  int stat(const char* path, struct stat* st) override;
  int fchmod(int fd, mode_t mode) override;
  int fstatfs(int fd, struct statfs* st) override;
  int fadvise(int fd, off_t offset, off_t length, int advice) override;
  int ftruncate(int fd, off_t length) override;
  int unlink(const char* path) override;

private:
  // Runs `call` on the worker and returns its result with its errno.
  template <class R, class F>
  R run(F call);
  void run_job(const std::function<void()>& job);
  void work();

  Syscalls* next_;
  Waiter waiter_;
  int quiet_wait_ms_;
  // Two eventfds: the worker sleeps on the first until a job is there (none:
  // it ends), the caller on the second until the job has returned.
  int job_fd_ = -1;
  int done_fd_ = -1;
  std::atomic<const std::function<void()>*> job_{nullptr};
  std::atomic<bool> returned_{false};
  std::thread worker_;
};

// A ThreadedSyscalls in force while this lives; the calls in force before
// it are put back after.
class ThreadedSyscallsInForce {
public:
  explicit ThreadedSyscallsInForce(ThreadedSyscalls::Waiter waiter, int quiet_wait_ms = ThreadedSyscalls::kQuietWaitMs)
      : before_(syscalls()), calls_(std::move(waiter), quiet_wait_ms) {
    set_syscalls(&calls_);
  }
  ~ThreadedSyscallsInForce() { set_syscalls(&before_); }
  ThreadedSyscallsInForce(const ThreadedSyscallsInForce&) = delete;
  ThreadedSyscallsInForce& operator=(const ThreadedSyscallsInForce&) = delete;

private:
  Syscalls& before_;
  ThreadedSyscalls calls_;
};

}  // namespace platform

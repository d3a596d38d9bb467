/*
 * Makes each file call on one worker thread, so that the calling thread can be kept busy by a
 * waiter while a slow call runs. Each public call wraps the same call on the next seam in a
 * lambda; `run` carries its result and errno across, and `run_job` hands it over and blocks until
 * it has ended. Two eventfds wake the two sides, one for a job posted, one for a job done. There
 * is one job slot and one done count, so calls must come one at a time.
 */
#include "platform/file/threaded_syscalls.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

namespace platform {

namespace {

// Sleeps until `fd` is readable or `timeout_ms` passed (< 0: no limit).
bool readable(int fd, int timeout_ms) {
  struct pollfd p {
    fd, POLLIN, 0
  };
  int r;
  do {
    r = ::poll(&p, 1, timeout_ms);
  } while (r < 0 && errno == EINTR);
  return r > 0;
}

void signal_fd(int fd) {
  const std::uint64_t one = 1;
  while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

// Takes the count of an eventfd, sleeping until there is one.
bool take_fd(int fd) {
  std::uint64_t n;
  ssize_t r;
  do {
    r = ::read(fd, &n, sizeof n);
  } while (r < 0 && errno == EINTR);
  return r == sizeof n;
}

}  // namespace

// The next seam is whichever is installed now, so build this object before passing it to
// `set_syscalls`.
ThreadedSyscalls::ThreadedSyscalls(Waiter waiter, int quiet_wait_ms)
    : next_(&syscalls()),
      waiter_(std::move(waiter)),
      quiet_wait_ms_(quiet_wait_ms),
      job_fd_(::eventfd(0, EFD_CLOEXEC)),
      done_fd_(::eventfd(0, EFD_CLOEXEC)) {
  if (job_fd_ >= 0 && done_fd_ >= 0) worker_ = std::thread([this] { work(); });
}

ThreadedSyscalls::~ThreadedSyscalls() {
  if (worker_.joinable()) {
    job_.store(nullptr, std::memory_order_release);
    signal_fd(job_fd_);  // no job: the worker ends
    worker_.join();
  }
  if (job_fd_ >= 0) ::close(job_fd_);
  if (done_fd_ >= 0) ::close(done_fd_);
}

void ThreadedSyscalls::work() {
  while (take_fd(job_fd_)) {
    // Emptying the slot pairs with the release store in `run_job`, so the job is seen whole. A
    // wake-up that finds the slot empty is the destructor's signal to end.
    const std::function<void()>* job = job_.exchange(nullptr, std::memory_order_acquire);
    if (job == nullptr) return;
    (*job)();
    returned_.store(true, std::memory_order_release);
    signal_fd(done_fd_);
  }
}

void ThreadedSyscalls::run_job(const std::function<void()>& job) {
  if (!worker_.joinable()) {  // no eventfd: the calls are made here
    job();
    return;
  }
  returned_.store(false, std::memory_order_relaxed);
  job_.store(&job, std::memory_order_release);
  signal_fd(job_fd_);
  // With a quiet wait of 0 the waiter is asked unless the call has already ended; a negative one
  // never times out.
  if (!readable(done_fd_, quiet_wait_ms_) && waiter_) {
    try {
      // The waiter may poll this descriptor but must not read it: the count is taken below, and
      // that read would sleep forever.
      waiter_(done_fd_);
    } catch (...) {
      take_fd(done_fd_);  // the job refers to this frame: it must end first
      throw;
    }
  }
  // Also taken when the call was quick; a count left over would make the next call look finished
  // at once.
  take_fd(done_fd_);
  // The worker stored what the call gave before it said the call returned:
  // this load, which sees that, makes it visible here.
  (void)returned_.load(std::memory_order_acquire);
}

template <class R, class F>
R ThreadedSyscalls::run(F call) {
  R result{};
  int err = 0;
  const std::function<void()> job = [&] {
    result = call();
    err = errno;
  };
  run_job(job);
  // errno is per thread, so the worker's value is copied over, and set last because the waiting
  // above may change it.
  errno = err;
  return result;
}

int ThreadedSyscalls::open(const char* path, int flags, mode_t mode) {
  return run<int>([&] { return next_->open(path, flags, mode); });
}
int ThreadedSyscalls::close(int fd) {
  return run<int>([&] { return next_->close(fd); });
}
ssize_t ThreadedSyscalls::pread(int fd, void* buf, size_t count, off_t offset) {
  return run<ssize_t>([&] { return next_->pread(fd, buf, count, offset); });
}
ssize_t ThreadedSyscalls::pwrite(int fd, const void* buf, size_t count, off_t offset) {
  return run<ssize_t>([&] { return next_->pwrite(fd, buf, count, offset); });
}
int ThreadedSyscalls::lock(int fd, int cmd, struct flock* fl) {
  return run<int>([&] { return next_->lock(fd, cmd, fl); });
}
int ThreadedSyscalls::test_lock(int fd, struct flock* fl) {
  return run<int>([&] { return next_->test_lock(fd, fl); });
}
int ThreadedSyscalls::fstat(int fd, struct stat* st) {
  return run<int>([&] { return next_->fstat(fd, st); });
}
int ThreadedSyscalls::stat(const char* path, struct stat* st) {
  return run<int>([&] { return next_->stat(path, st); });
}
int ThreadedSyscalls::fchmod(int fd, mode_t mode) {
  return run<int>([&] { return next_->fchmod(fd, mode); });
}
int ThreadedSyscalls::fstatfs(int fd, struct statfs* st) {
  return run<int>([&] { return next_->fstatfs(fd, st); });
}
int ThreadedSyscalls::fadvise(int fd, off_t offset, off_t length, int advice) {
  return run<int>([&] { return next_->fadvise(fd, offset, length, advice); });
}
int ThreadedSyscalls::ftruncate(int fd, off_t length) {
  return run<int>([&] { return next_->ftruncate(fd, length); });
}
int ThreadedSyscalls::unlink(const char* path) {
  return run<int>([&] { return next_->unlink(path); });
}

}  // namespace platform

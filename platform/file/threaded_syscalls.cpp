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

}  // namespace

ThreadedSyscalls::ThreadedSyscalls(Waiter waiter)
    : next_(&syscalls()), waiter_(std::move(waiter)), done_fd_(::eventfd(0, EFD_CLOEXEC)) {
  if (done_fd_ >= 0) worker_ = std::thread([this] { work(); });
}

ThreadedSyscalls::~ThreadedSyscalls() {
  if (worker_.joinable()) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    worker_.join();
  }
  if (done_fd_ >= 0) ::close(done_fd_);
}

void ThreadedSyscalls::work() {
  std::unique_lock<std::mutex> hold(mutex_);
  for (;;) {
    wake_.wait(hold, [this] { return stop_ || job_ != nullptr; });
    if (job_ == nullptr) return;
    const std::function<void()>* job = job_;
    hold.unlock();
    (*job)();
    hold.lock();
    job_ = nullptr;
    const std::uint64_t one = 1;
    while (::write(done_fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }
}

void ThreadedSyscalls::run_job(const std::function<void()>& job) {
  if (!worker_.joinable()) {  // no eventfd: the calls are made here
    job();
    return;
  }
  {
    std::lock_guard<std::mutex> hold(mutex_);
    job_ = &job;
  }
  wake_.notify_one();
  if (!readable(done_fd_, kQuietWaitMs) && waiter_) {
    try {
      waiter_(done_fd_);
    } catch (...) {
      readable(done_fd_, -1);  // the job refers to this frame: it must end first
      std::uint64_t n;
      while (::read(done_fd_, &n, sizeof n) < 0 && errno == EINTR) {
      }
      throw;
    }
  }
  readable(done_fd_, -1);
  std::uint64_t n;
  while (::read(done_fd_, &n, sizeof n) < 0 && errno == EINTR) {
  }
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

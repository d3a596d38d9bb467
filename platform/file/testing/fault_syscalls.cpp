#include "platform/file/testing/fault_syscalls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <cerrno>

namespace platform::testing {

FaultSyscalls::FaultSyscalls() : next_(&syscalls()) { set_syscalls(this); }

FaultSyscalls::~FaultSyscalls() { set_syscalls(next_); }

FaultSyscalls& FaultSyscalls::fail(Call kind, int nth, int err, int times) {
  rules_.push_back(Rule{kind, false, 0, 0, nth, times, err, 0});
  return *this;
}

FaultSyscalls& FaultSyscalls::fail_range(Call kind, off_t offset, off_t length, int nth, int err, int times) {
  rules_.push_back(Rule{kind, true, offset, length, nth, times, err, 0});
  return *this;
}

FaultSyscalls& FaultSyscalls::short_read(int nth, std::size_t max_bytes, int times) {
  rules_.push_back(Rule{Call::Read, false, 0, 0, nth, times, 0, max_bytes});
  return *this;
}

FaultSyscalls& FaultSyscalls::short_write(int nth, std::size_t max_bytes, int times) {
  rules_.push_back(Rule{Call::Write, false, 0, 0, nth, times, 0, max_bytes > 0 ? max_bytes : 1});
  return *this;
}

FaultSyscalls& FaultSyscalls::fake_fs_type(long type) {
  fs_type_ = type;
  return *this;
}

void FaultSyscalls::reset() {
  rules_.clear();
  open_flags_.clear();
  for (int& c : counts_) c = 0;
}

int FaultSyscalls::opens_with(int flags) const {
  int n = 0;
  for (const int f : open_flags_) n += (f & flags) == flags ? 1 : 0;
  return n;
}

int FaultSyscalls::calls(Call kind) const { return counts_[static_cast<int>(kind)]; }

int FaultSyscalls::total_calls() const {
  int total = 0;
  for (const int c : counts_) total += c;
  return total;
}

FaultSyscalls::Rule* FaultSyscalls::hit(Call kind, off_t offset, off_t length) {
  ++counts_[static_cast<int>(kind)];
  Rule* chosen = nullptr;
  for (Rule& r : rules_) {
    if (r.kind != kind) continue;
    if (r.ranged && (r.offset != offset || r.length != length)) continue;
    ++r.seen;
    const bool active = r.seen >= r.nth && (r.times == 0 || r.seen < r.nth + r.times);
    if (active && chosen == nullptr) chosen = &r;
  }
  return chosen;
}

int FaultSyscalls::open(const char* path, int flags, mode_t mode) {
  open_flags_.push_back(flags);
  if (Rule* r = hit(Call::Open)) {
    errno = r->err;
    return -1;
  }
  return next_->open(path, flags, mode);
}

int FaultSyscalls::close(int fd) {
  if (Rule* r = hit(Call::Close)) {
    next_->close(fd);  // never leak the descriptor, only report the failure
    errno = r->err;
    return -1;
  }
  return next_->close(fd);
}

ssize_t FaultSyscalls::pread(int fd, void* buf, size_t count, off_t offset) {
  if (Rule* r = hit(Call::Read)) {
    if (r->err > 0) {
      errno = r->err;
      return -1;
    }
    if (count > r->cap) count = r->cap;
    if (count == 0) return 0;
  }
  return next_->pread(fd, buf, count, offset);
}

ssize_t FaultSyscalls::pwrite(int fd, const void* buf, size_t count, off_t offset) {
  if (Rule* r = hit(Call::Write)) {
    if (r->err > 0) {
      errno = r->err;
      return -1;
    }
    if (count > r->cap) count = r->cap;
  }
  return next_->pwrite(fd, buf, count, offset);
}

int FaultSyscalls::lock(int fd, int cmd, struct flock* fl) {
  const Call kind = fl->l_type == F_UNLCK ? Call::Unlock : Call::Lock;
  if (Rule* r = hit(kind, fl->l_start, fl->l_len)) {
    errno = r->err;
    return -1;
  }
  return next_->lock(fd, cmd, fl);
}

int FaultSyscalls::test_lock(int fd, struct flock* fl) {
  if (Rule* r = hit(Call::GetLock, fl->l_start, fl->l_len)) {
    errno = r->err;
    return -1;
  }
  return next_->test_lock(fd, fl);
}

int FaultSyscalls::fstat(int fd, struct stat* st) {
  if (Rule* r = hit(Call::Stat)) {
    errno = r->err;
    return -1;
  }
  return next_->fstat(fd, st);
}

int FaultSyscalls::stat(const char* path, struct stat* st) { return next_->stat(path, st); }

int FaultSyscalls::fchmod(int fd, mode_t mode) {
  if (Rule* r = hit(Call::Chmod)) {
    errno = r->err;
    return -1;
  }
  return next_->fchmod(fd, mode);
}

int FaultSyscalls::fstatfs(int fd, struct statfs* st) {
  if (Rule* r = hit(Call::StatFs)) {
    errno = r->err;
    return -1;
  }
  const int result = next_->fstatfs(fd, st);
  if (result == 0 && fs_type_ != 0) st->f_type = static_cast<decltype(st->f_type)>(fs_type_);
  return result;
}

int FaultSyscalls::fadvise(int fd, off_t offset, off_t length, int advice) {
  if (Rule* r = hit(Call::Advise)) return r->err;
  return next_->fadvise(fd, offset, length, advice);
}

int FaultSyscalls::ftruncate(int fd, off_t length) {
  if (Rule* r = hit(Call::Truncate)) {
    errno = r->err;
    return -1;
  }
  return next_->ftruncate(fd, length);
}

int FaultSyscalls::unlink(const char* path) {
  if (Rule* r = hit(Call::Unlink)) {
    errno = r->err;
    return -1;
  }
  return next_->unlink(path);
}

}  // namespace platform::testing

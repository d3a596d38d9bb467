#include "platform/file/shared_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>

#include "platform/file/syscalls.h"

namespace platform {

namespace {

// Errors with which a file system says it has no byte-range locks at all.
bool no_locking(int err) { return err == ENOLCK || err == EOPNOTSUPP || err == EINVAL; }
// Errors with which a lock request collides with another handle's lock.
bool conflict(int err) { return err == EAGAIN || err == EACCES; }

// Opens `path` with `flags`, retrying when a signal interrupts the call, and
// keeps the handle only when it names a regular file: a FIFO, device or
// directory could block, never end or hold no record at all. O_NONBLOCK makes
// the open itself never wait (on a FIFO without a writer); it means nothing
// for a regular file.
int open_regular(const char* path, int flags, mode_t mode, int& err) {
  int fd;
  do {
    fd = syscalls().open(path, flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    err = errno;
    return -1;
  }
  struct stat st {};
  if (syscalls().fstat(fd, &st) != 0) {
    err = errno;
    syscalls().close(fd);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    syscalls().close(fd);
    return -1;
  }
  return fd;
}

struct flock lock_request(short type, std::int64_t offset, std::int64_t length) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(length);
  fl.l_pid = 0;  // required by open-file-description locks
  return fl;
}

int set_lock(int fd, short type, std::int64_t offset, std::int64_t length) {
  struct flock fl = lock_request(type, offset, length);
  int r;
  do {
    r = syscalls().lock(fd, F_OFD_SETLK, &fl);
  } while (r != 0 && errno == EINTR);
  return r == 0 ? 0 : errno;
}

void pause_units(int pause) {
  if (pause <= 0) return;
  const std::int64_t us = static_cast<std::int64_t>(pause) * SharedFile::kRetryPauseUnitMicros;
  struct timespec left {
    static_cast<time_t>(us / 1000000), static_cast<long>((us % 1000000) * 1000)
  };
  while (clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) {
  }
}

bool valid_range(std::int64_t offset, std::int64_t length) {
  return offset >= 0 && length > 0 && offset <= INT64_MAX - length;
}

}  // namespace

std::unique_ptr<SharedFile> SharedFile::open(const std::string& path, Access access) {
  int err = 0;
  const int fd = open_regular(path.c_str(), access == Access::ReadWrite ? O_RDWR : O_RDONLY, 0, err);
  if (fd < 0) {
    errno = err;
    return nullptr;
  }
  return std::unique_ptr<SharedFile>(new SharedFile(fd, access));
}

std::unique_ptr<SharedFile> SharedFile::open_or_create(const std::string& path) {
  // An exclusive create never empties a file that another copy made first;
  // when the file exists, a plain open takes it as it is. Should the file
  // vanish between the two calls, the pair is tried again a few times.
  int err = 0;
  for (int attempt = 0; attempt < 4; ++attempt) {
    int fd = open_regular(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666, err);
    if (fd < 0 && err == EEXIST) {
      fd = open_regular(path.c_str(), O_RDWR, 0, err);
      if (fd < 0 && err == ENOENT) continue;  // removed in between: create again
    }
    if (fd >= 0) return std::unique_ptr<SharedFile>(new SharedFile(fd, Access::ReadWrite));
    break;
  }
  errno = err;
  return nullptr;
}

SharedFile::~SharedFile() {
  // Closing the last reference to the open file description drops its locks.
  if (fd_ >= 0) syscalls().close(fd_);
}

bool SharedFile::set_retry_count(int retries, int pause) {
  if (retries < 0 || pause < 0 || retries > 0xFFFF || pause > 0xFFFF) {
    last_error_ = EINVAL;
    return false;
  }
  // The setting belongs to an open handle: make sure there is one.
  struct stat st {};
  if (syscalls().fstat(fd_, &st) != 0) {
    last_error_ = errno;
    return false;
  }
  retries_ = retries;
  pause_ = pause;
  last_error_ = 0;
  return true;
}

std::int64_t SharedFile::seek(std::int64_t offset) {
  if (offset < 0) {
    last_error_ = EINVAL;
    return -1;
  }
  position_ = offset;
  last_error_ = 0;
  return position_;
}

// Takes a short lock of `type` on the parts of [offset, offset+length) that
// this handle does not hold already, retrying on conflict within the retry
// budget. On success `taken` lists the parts locked (empty when the drive
// has no locking, in which case the transfer simply goes ahead). Returns 0,
// or the errno of the failure.
int SharedFile::guard(short type, std::int64_t offset, std::int64_t length, std::vector<Range>& taken) {
  std::vector<Range> gaps{{offset, length}};
  for (const Range& h : held_) {
    std::vector<Range> next;
    for (const Range& g : gaps) {
      const std::int64_t g_end = g.offset + g.length, h_end = h.offset + h.length;
      if (h_end <= g.offset || h.offset >= g_end) {
        next.push_back(g);
        continue;
      }
      if (h.offset > g.offset) next.push_back({g.offset, h.offset - g.offset});
      if (h_end < g_end) next.push_back({h_end, g_end - h_end});
    }
    gaps.swap(next);
  }
  taken.clear();
  for (int attempt = 0;; ++attempt) {
    int err = 0;
    for (const Range& g : gaps) {
      err = set_lock(fd_, type, g.offset, g.length);
      if (err != 0) break;
      taken.push_back(g);
    }
    if (err == 0) return 0;
    release(taken);
    if (no_locking(err)) return 0;
    if (!conflict(err) || attempt >= retries_) return err;
    pause_units(pause_);
  }
}

void SharedFile::release(std::vector<Range>& taken) {
  for (const Range& r : taken) set_lock(fd_, F_UNLCK, r.offset, r.length);
  taken.clear();
}

// Ends a read or write: drops the short locks taken around it and moves the
// file pointer past what was transferred, or reports the failure.
long SharedFile::finish_transfer(std::vector<Range>& taken, int err, std::size_t done) {
  release(taken);
  if (err != 0) {
    last_error_ = err;
    return -1;
  }
  position_ += static_cast<std::int64_t>(done);
  last_error_ = 0;
  return static_cast<long>(done);
}

long SharedFile::read(void* buffer, std::size_t count) {
  if (count > static_cast<std::size_t>(LONG_MAX)) count = static_cast<std::size_t>(LONG_MAX);
  if (count == 0) {
    last_error_ = 0;
    return 0;
  }
  if (position_ > INT64_MAX - static_cast<std::int64_t>(count)) {
    last_error_ = EINVAL;
    return -1;
  }
  std::vector<Range> taken;
  if (const int err = guard(F_RDLCK, position_, static_cast<std::int64_t>(count), taken); err != 0) {
    last_error_ = err;
    return -1;
  }
  auto* p = static_cast<unsigned char*>(buffer);
  std::size_t done = 0;
  int err = 0;
  while (done < count) {
    const ssize_t n =
        syscalls().pread(fd_, p + done, count - done, static_cast<off_t>(position_) + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    if (n == 0) break;  // end of file
    done += static_cast<std::size_t>(n);
  }
  return finish_transfer(taken, err, done);
}

long SharedFile::write(const void* buffer, std::size_t count) {
  if (count > static_cast<std::size_t>(LONG_MAX)) count = static_cast<std::size_t>(LONG_MAX);
  if (count == 0) {
    last_error_ = 0;
    return 0;
  }
  if (access_ != Access::ReadWrite) {
    last_error_ = EBADF;
    return -1;
  }
  if (position_ > INT64_MAX - static_cast<std::int64_t>(count)) {
    last_error_ = EINVAL;
    return -1;
  }
  std::vector<Range> taken;
  if (const int err = guard(F_WRLCK, position_, static_cast<std::int64_t>(count), taken); err != 0) {
    last_error_ = err;
    return -1;
  }
  const auto* p = static_cast<const unsigned char*>(buffer);
  std::size_t done = 0;
  int err = 0;
  while (done < count) {
    const ssize_t n =
        syscalls().pwrite(fd_, p + done, count - done, static_cast<off_t>(position_) + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    if (n == 0) {
      err = EIO;  // no progress: give up rather than spin
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  return finish_transfer(taken, err, done);
}

bool SharedFile::lock(std::int64_t offset, std::int64_t length) { return acquire(offset, length) == LockResult::Taken; }

SharedFile::LockResult SharedFile::acquire(std::int64_t offset, std::int64_t length) {
  if (!valid_range(offset, length)) {
    last_error_ = EINVAL;
    return LockResult::Failed;
  }
  for (const Range& h : held_) {
    if (offset < h.offset + h.length && h.offset < offset + length) {
      last_error_ = EACCES;  // overlaps a range this handle holds
      return LockResult::Busy;
    }
  }
  // A read-only descriptor can hold only a shared lock; it still keeps every
  // writer out of the range.
  const short type = access_ == Access::ReadWrite ? F_WRLCK : F_RDLCK;
  for (int attempt = 0;; ++attempt) {
    const int err = set_lock(fd_, type, offset, length);
    if (err == 0) break;
    if (!conflict(err) || attempt >= retries_) {
      last_error_ = err;
      if (conflict(err)) return LockResult::Busy;
      return no_locking(err) ? LockResult::NotSupported : LockResult::Failed;
    }
    pause_units(pause_);
  }
  held_.push_back({offset, length});
  last_error_ = 0;
  return LockResult::Taken;
}

SharedFile::LockResult SharedFile::try_acquire(std::int64_t offset, std::int64_t length) {
  const int keep = retries_;
  retries_ = 0;
  const LockResult result = acquire(offset, length);
  retries_ = keep;
  return result;
}

long SharedFile::read_once(void* buffer, std::size_t count) {
  const int keep = retries_;
  retries_ = 0;
  const long result = read(buffer, count);
  retries_ = keep;
  return result;
}

SharedFile::Holder SharedFile::holder(std::int64_t offset, std::int64_t length) {
  if (!valid_range(offset, length)) {
    last_error_ = EINVAL;
    return Holder::Unknown;
  }
  // A write lock conflicts with every lock of another handle, shared or not,
  // so the kernel names any of them; this handle's own locks never show.
  struct flock fl = lock_request(F_WRLCK, offset, length);
  int r;
  do {
    r = syscalls().test_lock(fd_, &fl);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    last_error_ = errno;
    return Holder::Unknown;
  }
  last_error_ = 0;
  return fl.l_type == F_UNLCK ? Holder::Nobody : Holder::Someone;
}

bool SharedFile::unlock(std::int64_t offset, std::int64_t length) {
  for (auto it = held_.begin(); it != held_.end(); ++it) {
    if (it->offset != offset || it->length != length) continue;
    if (const int err = set_lock(fd_, F_UNLCK, offset, length); err != 0) {
      last_error_ = err;
      return false;
    }
    held_.erase(it);
    last_error_ = 0;
    return true;
  }
  last_error_ = EINVAL;  // not exactly a range this handle holds
  return false;
}

}  // namespace platform

#include "platform/file/shared_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>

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
// for a regular file. O_NOFOLLOW refuses a symbolic link in the file's place
// (ELOOP): in a folder others can write to, a link planted under the game's
// file name would otherwise point the game's writes at a file of the user's.
int open_regular(const char* path, int flags, mode_t mode, int& err, struct stat& st) {
  int fd;
  do {
    fd = syscalls().open(path, flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    err = errno;
    return -1;
  }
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

// Gives a newly made file the write bits of the folder it is in, each with
// its read bit, on top of the mode the umask left it. A failure leaves the
// file as it was made.
void share_like_folder(int fd, const std::string& path, mode_t file_mode) {
  const std::string::size_type slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  struct stat dir {};
  if (syscalls().stat(folder.c_str(), &dir) != 0) return;
  const mode_t write_bits = dir.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH);
  const mode_t wanted = (file_mode & 07777) | write_bits | static_cast<mode_t>(write_bits << 1);
  if (wanted != (file_mode & 07777)) syscalls().fchmod(fd, wanted);
}

// The statfs types of network clients that keep file data in a cache of
// their own between reads.
constexpr long kFuseMagic = 0x65735546;
constexpr long kNfsMagic = 0x6969;
constexpr long kSmbMagic = 0x517B;
constexpr long kCifsMagic = 0xFF534D42;
constexpr long kSmb2Magic = 0xFE534D42;

// O_DIRECT transfers are made in whole, aligned blocks of this size.
constexpr std::int64_t kDirectBlock = 4096;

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

// Sleeps `us` microseconds, on through signals.
void sleep_us(std::int64_t us) {
  struct timespec left {
    static_cast<time_t>(us / 1000000), static_cast<long>((us % 1000000) * 1000)
  };
  while (clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) {
  }
}

std::int64_t monotonic_us() {
  struct timespec t {};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

// The kernel's lock wait (F_OFD_SETLKW) is cut short by a one-shot timer
// that sends the waiting thread a signal whose handler does nothing: the
// signal only ends the wait (EINTR). The handler is installed without
// SA_RESTART, so the wait is not resumed. One timer per thread, made at its
// first wait.
int lock_wait_signal() { return SIGRTMIN + 1; }

void end_lock_wait(int) {}

class LockWaitTimer {
public:
  LockWaitTimer() {
    static std::once_flag handler_installed;
    std::call_once(handler_installed, [] {
      struct sigaction sa {};
      sa.sa_handler = end_lock_wait;
      sigemptyset(&sa.sa_mask);
      sigaction(lock_wait_signal(), &sa, nullptr);
    });
    // The thread may block signals meant for others; this one it must take.
    sigset_t own;
    sigemptyset(&own);
    sigaddset(&own, lock_wait_signal());
    pthread_sigmask(SIG_UNBLOCK, &own, nullptr);
    struct sigevent ev {};
    ev.sigev_notify = SIGEV_THREAD_ID;
    ev.sigev_signo = lock_wait_signal();
    ev._sigev_un._tid = gettid();
    ready_ = timer_create(CLOCK_MONOTONIC, &ev, &id_) == 0;
  }
  ~LockWaitTimer() {
    if (ready_) timer_delete(id_);
  }
  LockWaitTimer(const LockWaitTimer&) = delete;
  LockWaitTimer& operator=(const LockWaitTimer&) = delete;

  bool arm(std::int64_t us) {
    struct itimerspec when {};
    when.it_value.tv_sec = static_cast<time_t>(us / 1000000);
    when.it_value.tv_nsec = static_cast<long>(us % 1000000) * 1000;
    return ready_ && timer_settime(id_, 0, &when, nullptr) == 0;
  }
  void disarm() {
    const struct itimerspec never {};
    timer_settime(id_, 0, &never, nullptr);
  }

private:
  timer_t id_{};
  bool ready_ = false;
};

// How often a lock on a network client is asked for again within the
// patience: its lock wait may not end on a signal (a FUSE client can hold
// the waiting call until the lock is free), so it is asked for in short
// steps instead of waited for.
constexpr std::int64_t kNetworkLockStepUs = 5'000;

// Takes the lock, waiting for a conflicting holder at most `patience_us`.
// Returns 0 or the errno of the failure (EAGAIN when the wait ran out).
// On a local disk a conflict costs three more calls than a free range (arm,
// wait, disarm); on a network client one more request every
// kNetworkLockStepUs of the patience.
int set_lock_within(int fd, short type, std::int64_t offset, std::int64_t length, std::int64_t patience_us,
                    bool network) {
  int err = set_lock(fd, type, offset, length);
  if (err == 0 || !conflict(err) || patience_us <= 0) return err;
  if (network) {
    const std::int64_t deadline = monotonic_us() + patience_us;
    for (;;) {
      const std::int64_t left = deadline - monotonic_us();
      if (left <= 0) return err;
      sleep_us(left < kNetworkLockStepUs ? left : kNetworkLockStepUs);
      err = set_lock(fd, type, offset, length);
      if (err == 0 || !conflict(err)) return err;
    }
  }
  thread_local LockWaitTimer timer;
  const std::int64_t deadline = monotonic_us() + patience_us;
  if (!timer.arm(patience_us)) return err;  // no timer: asked once
  struct flock fl = lock_request(type, offset, length);
  for (;;) {
    if (syscalls().lock(fd, F_OFD_SETLKW, &fl) == 0) {
      err = 0;
      break;
    }
    err = errno;
    if (err != EINTR) break;
    // The timer's signal, or another one: wait on while time is left (the
    // timer stays armed for the rest).
    if (monotonic_us() >= deadline) {
      err = EAGAIN;
      break;
    }
    fl = lock_request(type, offset, length);
  }
  timer.disarm();
  return err;
}

void pause_units(int pause) {
  if (pause <= 0) return;
  sleep_us(static_cast<std::int64_t>(pause) * SharedFile::kRetryPauseUnitMicros);
}

bool valid_range(std::int64_t offset, std::int64_t length) {
  return offset >= 0 && length > 0 && offset <= INT64_MAX - length;
}

}  // namespace

bool SharedFile::caching_client(long fs_type) {
  // f_type is a signed word on some ABIs: compare the low 32 bits.
  const auto t = static_cast<std::uint32_t>(fs_type);
  for (const long m : {kFuseMagic, kNfsMagic, kSmbMagic, kCifsMagic, kSmb2Magic})
    if (t == static_cast<std::uint32_t>(m)) return true;
  return false;
}

bool SharedFile::drive_error(int err) {
  for (const int e : {ENOTCONN, EIO, ESTALE, EBADFD, EBADF, ENOLCK, ETIMEDOUT, ECONNRESET, ECONNABORTED, ECONNREFUSED,
                      EHOSTDOWN, EHOSTUNREACH, ENETDOWN, ENETUNREACH, ENETRESET, ENODEV, ENXIO})
    if (err == e) return true;
  return false;
}

bool SharedFile::dead_handle(int err) {
  for (const int e : {EBADFD, EBADF, ESTALE, ENOTCONN, ENODEV, ENXIO})
    if (err == e) return true;
  return false;
}

SharedFile::SharedFile(int fd, Access access) : fd_(fd), access_(access) { choose_read_path(); }

void SharedFile::choose_read_path() {
  read_path_ = ReadPath::Cached;
  struct statfs fs {};
  if (syscalls().fstatfs(fd_, &fs) != 0 || !caching_client(static_cast<long>(fs.f_type))) return;
  // A second descriptor on the same open file, for reads past the cache.
  // Reopening through /proc names this very file, whatever happened to its
  // path since.
  read_path_ = ReadPath::Drop;
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  int direct;
  do {
    direct = syscalls().open(self.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0);
  } while (direct < 0 && errno == EINTR);
  if (direct < 0) return;
  struct stat a {};
  struct stat b {};
  if (syscalls().fstat(fd_, &a) != 0 || syscalls().fstat(direct, &b) != 0 || a.st_dev != b.st_dev ||
      a.st_ino != b.st_ino) {
    syscalls().close(direct);
    return;
  }
  direct_fd_ = direct;
  read_path_ = ReadPath::Direct;
}

namespace {

// The working folder, for a file opened by a relative name; empty when it
// cannot be told.
std::string folder_of(const std::string& path) {
  if (!path.empty() && path[0] == '/') return {};
  char here[PATH_MAX];
  return ::getcwd(here, sizeof here) != nullptr ? std::string(here) : std::string();
}

}  // namespace

std::unique_ptr<SharedFile> SharedFile::open(const std::string& path, Access access) {
  int err = 0;
  struct stat st {};
  const int fd = open_regular(path.c_str(), access == Access::ReadWrite ? O_RDWR : O_RDONLY, 0, err, st);
  if (fd < 0) {
    errno = err;
    return nullptr;
  }
  std::unique_ptr<SharedFile> file(new SharedFile(fd, access));
  file->opened_in_ = folder_of(path);
  return file;
}

std::unique_ptr<SharedFile> SharedFile::open_or_create(const std::string& path, bool* created) {
  // An exclusive create never empties a file that another copy made first;
  // when the file exists, a plain open takes it as it is. Should the file
  // vanish between the two calls, the pair is tried again a few times.
  int err = 0;
  struct stat st {};
  if (created != nullptr) *created = false;
  for (int attempt = 0; attempt < 4; ++attempt) {
    int fd = open_regular(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666, err, st);
    if (fd >= 0) {
      share_like_folder(fd, path, st.st_mode);
      if (created != nullptr) *created = true;
    } else if (err == EEXIST) {
      fd = open_regular(path.c_str(), O_RDWR, 0, err, st);
      if (fd < 0 && err == ENOENT) continue;  // removed in between: create again
    }
    if (fd >= 0) {
      std::unique_ptr<SharedFile> file(new SharedFile(fd, Access::ReadWrite));
      file->opened_in_ = folder_of(path);
      return file;
    }
    break;
  }
  errno = err;
  return nullptr;
}

bool SharedFile::reopen(const std::string& path) {
  // The dead descriptors go first: a network client may refuse to open the
  // file again while a descriptor whose locks it lost is still open on it.
  // Until an open works the handle has none, and every call fails (EBADF),
  // so the caller simply tries again later.
  if (direct_fd_ >= 0) syscalls().close(direct_fd_);
  if (fd_ >= 0) syscalls().close(fd_);
  fd_ = -1;
  direct_fd_ = -1;
  const std::string where = opened_in_.empty() || (!path.empty() && path[0] == '/') ? path : opened_in_ + "/" + path;
  int err = 0;
  struct stat st {};
  const int fd = open_regular(where.c_str(), access_ == Access::ReadWrite ? O_RDWR : O_RDONLY, 0, err, st);
  if (fd < 0) {
    last_error_ = err;
    return false;
  }
  fd_ = fd;
  choose_read_path();
  last_error_ = 0;
  return true;
}

SharedFile::~SharedFile() {
  // Closing the last reference to the open file description drops its locks.
  if (direct_fd_ >= 0) syscalls().close(direct_fd_);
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
int SharedFile::guard(short type, std::int64_t offset, std::int64_t length, std::vector<Range>& taken,
                      std::int64_t patience_us) {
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
  if (patience_us >= 0) {
    // One deadline for all the gaps: each waits for what is left of it.
    const std::int64_t deadline = monotonic_us() + patience_us;
    for (const Range& g : gaps) {
      const std::int64_t left = patience_us == 0 ? 0 : deadline - monotonic_us();
      const int err = set_lock_within(fd_, type, g.offset, g.length, left > 0 ? left : 0, network_client());
      if (err != 0) {
        release(taken);
        return no_locking(err) ? 0 : err;
      }
      taken.push_back(g);
    }
    return 0;
  }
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

long SharedFile::read(void* buffer, std::size_t count) { return read_guarded(buffer, count, -1); }

long SharedFile::read_within(void* buffer, std::size_t count, std::int64_t patience_us) {
  return read_guarded(buffer, count, patience_us < 0 ? 0 : patience_us);
}

long SharedFile::read_guarded(void* buffer, std::size_t count, std::int64_t patience_us) {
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
  if (const int err = guard(F_RDLCK, position_, static_cast<std::int64_t>(count), taken, patience_us); err != 0) {
    last_error_ = err;
    return -1;
  }
  const long got = read_at(buffer, count, position_);
  const int err = got < 0 ? errno : 0;
  return finish_transfer(taken, err, got < 0 ? 0 : static_cast<std::size_t>(got));
}

long SharedFile::read_at(void* buffer, std::size_t count, std::int64_t offset) {
  if (read_path_ == ReadPath::Direct) return read_direct(buffer, count, offset);
  if (read_path_ == ReadPath::Drop) {
    // Pages the client cached from an earlier read may be older than the
    // last write made elsewhere: drop them so that the read asks the server.
    syscalls().fadvise(fd_, static_cast<off_t>(offset), static_cast<off_t>(count), POSIX_FADV_DONTNEED);
  }
  auto* p = static_cast<unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n =
        syscalls().pread(fd_, p + done, count - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;  // end of file
    done += static_cast<std::size_t>(n);
  }
  return static_cast<long>(done);
}

// Reads the whole aligned blocks around [offset, offset+count) through the
// O_DIRECT descriptor into an aligned buffer and copies the bytes asked for:
// some file systems refuse O_DIRECT transfers of any other size or place.
// Should the file system refuse them all the same, reads drop the cache
// instead from then on.
long SharedFile::read_direct(void* buffer, std::size_t count, std::int64_t offset) {
  const std::int64_t start = offset / kDirectBlock * kDirectBlock;
  const std::int64_t end = offset + static_cast<std::int64_t>(count);
  if (end > INT64_MAX - kDirectBlock) {
    errno = EINVAL;
    return -1;
  }
  const std::int64_t span = (end - start + kDirectBlock - 1) / kDirectBlock * kDirectBlock;
  const auto size = static_cast<std::size_t>(span);
  std::unique_ptr<unsigned char, decltype(&std::free)> block(
      static_cast<unsigned char*>(std::aligned_alloc(static_cast<std::size_t>(kDirectBlock), size)), &std::free);
  if (!block) {
    errno = ENOMEM;
    return -1;
  }
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = syscalls().pread(direct_fd_, block.get() + got, size - got,
                                       static_cast<off_t>(start) + static_cast<off_t>(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EINVAL && got == 0) {
        syscalls().close(direct_fd_);
        direct_fd_ = -1;
        read_path_ = ReadPath::Drop;
        return read_at(buffer, count, offset);
      }
      const int err = errno;
      block.reset();
      errno = err;  // the buffer's release must not hide why the read failed
      return -1;
    }
    if (n == 0) break;  // end of file
    got += static_cast<std::size_t>(n);
    if (static_cast<std::size_t>(n) % static_cast<std::size_t>(kDirectBlock) != 0) break;  // the file ends here
  }
  const auto skip = static_cast<std::size_t>(offset - start);
  const std::size_t available = got > skip ? got - skip : 0;
  const std::size_t copied = available < count ? available : count;
  std::memcpy(buffer, block.get() + skip, copied);
  return static_cast<long>(copied);
}

long SharedFile::write(const void* buffer, std::size_t count) { return write_guarded(buffer, count, -1); }

long SharedFile::write_within(const void* buffer, std::size_t count, std::int64_t patience_us) {
  return write_guarded(buffer, count, patience_us < 0 ? 0 : patience_us);
}

long SharedFile::write_guarded(const void* buffer, std::size_t count, std::int64_t patience_us) {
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
  if (const int err = guard(F_WRLCK, position_, static_cast<std::int64_t>(count), taken, patience_us); err != 0) {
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
  return acquire_waiting(offset, length, -1);
}

SharedFile::LockResult SharedFile::try_acquire(std::int64_t offset, std::int64_t length) {
  return acquire_waiting(offset, length, 0);
}

SharedFile::LockResult SharedFile::acquire_within(std::int64_t offset, std::int64_t length,
                                                  std::int64_t patience_us) {
  return acquire_waiting(offset, length, patience_us < 0 ? 0 : patience_us);
}

SharedFile::LockResult SharedFile::acquire_waiting(std::int64_t offset, std::int64_t length,
                                                   std::int64_t patience_us) {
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
  int err;
  if (patience_us >= 0) {
    err = set_lock_within(fd_, type, offset, length, patience_us, network_client());
  } else {
    for (int attempt = 0;; ++attempt) {
      err = set_lock(fd_, type, offset, length);
      if (err == 0 || !conflict(err) || attempt >= retries_) break;
      pause_units(pause_);
    }
  }
  if (err != 0) {
    last_error_ = err;
    if (conflict(err)) return LockResult::Busy;
    return no_locking(err) ? LockResult::NotSupported : LockResult::Failed;
  }
  held_.push_back({offset, length});
  last_error_ = 0;
  return LockResult::Taken;
}

SharedFile::LockResult SharedFile::renew(std::int64_t offset, std::int64_t length) {
  auto it = held_.begin();
  while (it != held_.end() && (it->offset != offset || it->length != length)) ++it;
  if (it == held_.end()) {
    last_error_ = EINVAL;
    return LockResult::Failed;
  }
  // Asking again for a lock the open file description holds changes
  // nothing; one the drive dropped is taken anew unless another has it.
  const short type = access_ == Access::ReadWrite ? F_WRLCK : F_RDLCK;
  const int err = set_lock(fd_, type, offset, length);
  last_error_ = err;
  if (err == 0) return LockResult::Taken;
  if (conflict(err)) {
    held_.erase(it);
    return LockResult::Busy;
  }
  return no_locking(err) ? LockResult::NotSupported : LockResult::Failed;
}

long SharedFile::peek(void* buffer, std::size_t count, std::int64_t offset) {
  if (count > static_cast<std::size_t>(LONG_MAX)) count = static_cast<std::size_t>(LONG_MAX);
  if (offset < 0 || offset > INT64_MAX - static_cast<std::int64_t>(count)) {
    last_error_ = EINVAL;
    return -1;
  }
  const long got = read_at(buffer, count, offset);
  last_error_ = got < 0 ? errno : 0;
  return got;
}

SharedFile::Holder SharedFile::holder(std::int64_t offset, std::int64_t length) {
  HeldRange held;
  const bool someone = held_range(offset, length, held);
  if (last_error_ != 0) return Holder::Unknown;
  return someone ? Holder::Someone : Holder::Nobody;
}

bool SharedFile::held_range(std::int64_t offset, std::int64_t length, HeldRange& held) {
  if (!valid_range(offset, length)) {
    last_error_ = EINVAL;
    return false;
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
    return false;
  }
  last_error_ = 0;
  if (fl.l_type == F_UNLCK) return false;
  // A length of 0 holds to the end of the file and beyond.
  const std::int64_t end = offset + length;
  const std::int64_t start = fl.l_start < offset ? offset : static_cast<std::int64_t>(fl.l_start);
  const std::int64_t held_end = fl.l_len == 0 || fl.l_start > INT64_MAX - fl.l_len ? end
                                : static_cast<std::int64_t>(fl.l_start + fl.l_len) < end
                                    ? static_cast<std::int64_t>(fl.l_start + fl.l_len)
                                    : end;
  if (held_end <= start) return false;
  held = {start, held_end - start};
  return true;
}

bool SharedFile::truncate(std::int64_t length) {
  if (access_ != Access::ReadWrite || length < 0) {
    last_error_ = access_ != Access::ReadWrite ? EBADF : EINVAL;
    return false;
  }
  int r;
  do {
    r = syscalls().ftruncate(fd_, static_cast<off_t>(length));
  } while (r != 0 && errno == EINTR);
  last_error_ = r == 0 ? 0 : errno;
  return r == 0;
}

bool SharedFile::named_by(const std::string& path) {
  struct stat mine {};
  struct stat named {};
  if (syscalls().fstat(fd_, &mine) != 0) {
    last_error_ = errno;
    return true;
  }
  if (mine.st_nlink == 0) return false;  // removed: no name leads here any more
  if (syscalls().stat(path.c_str(), &named) != 0) {
    last_error_ = errno;
    return errno != ENOENT;
  }
  return named.st_dev == mine.st_dev && named.st_ino == mine.st_ino;
}

bool SharedFile::remove_name(const std::string& path) {
  if (!named_by(path)) {
    last_error_ = ENOENT;
    return false;
  }
  if (syscalls().unlink(path.c_str()) != 0) {
    last_error_ = errno;
    return false;
  }
  last_error_ = 0;
  return true;
}

bool SharedFile::unlock(std::int64_t offset, std::int64_t length) {
  for (auto it = held_.begin(); it != held_.end(); ++it) {
    if (it->offset != offset || it->length != length) continue;
    if (const int err = set_lock(fd_, F_UNLCK, offset, length); err != 0) {
      last_error_ = err;
      if (drive_error(err)) held_.erase(it);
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

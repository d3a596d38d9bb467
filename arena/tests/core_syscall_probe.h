#pragma once
// A system-call seam for the player-file tests: counts every file system call
// and can refuse the lock or unlock of one block, as a drive or another copy
// would.
#include <fcntl.h>

#include <cerrno>

#include "platform/file/syscalls.h"

namespace arena::testing {

class SyscallProbe : public platform::Syscalls {
public:
  SyscallProbe() { platform::set_syscalls(this); }
  ~SyscallProbe() override { platform::set_syscalls(nullptr); }
  SyscallProbe(const SyscallProbe&) = delete;
  SyscallProbe& operator=(const SyscallProbe&) = delete;

  int calls = 0;
  // Refuse a lock (F_WRLCK/F_RDLCK) or an unlock (F_UNLCK) starting at
  // `offset`, with errno `err`. -1: refuse nothing.
  long refuse_lock_at = -1, refuse_unlock_at = -1;
  int err = ENOLCK;
  // The next this many writes fail with EIO.
  int failing_writes = 0;

  int open(const char* path, int flags, mode_t mode) override {
    ++calls;
    return Syscalls::open(path, flags, mode);
  }
  int close(int fd) override {
    ++calls;
    return Syscalls::close(fd);
  }
  ssize_t pread(int fd, void* buf, size_t count, off_t offset) override {
    ++calls;
    return Syscalls::pread(fd, buf, count, offset);
  }
  ssize_t pwrite(int fd, const void* buf, size_t count, off_t offset) override {
    ++calls;
    if (failing_writes > 0) {
      --failing_writes;
      errno = EIO;
      return -1;
    }
    return Syscalls::pwrite(fd, buf, count, offset);
  }
  int lock(int fd, int cmd, struct flock* fl) override {
    ++calls;
    if (cmd == F_OFD_SETLK) {
      const long at = static_cast<long>(fl->l_start);
      const bool unlock = fl->l_type == F_UNLCK;
      if ((!unlock && at == refuse_lock_at && fl->l_type == F_WRLCK) || (unlock && at == refuse_unlock_at)) {
        errno = err;
        return -1;
      }
    }
    return Syscalls::lock(fd, cmd, fl);
  }
  int fstat(int fd, struct stat* st) override {
    ++calls;
    return Syscalls::fstat(fd, st);
  }
};

}  // namespace arena::testing

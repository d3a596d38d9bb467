#include "platform/file/syscalls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace platform {

int Syscalls::open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

int Syscalls::close(int fd) { return ::close(fd); }

ssize_t Syscalls::pread(int fd, void* buf, size_t count, off_t offset) { return ::pread(fd, buf, count, offset); }

ssize_t Syscalls::pwrite(int fd, const void* buf, size_t count, off_t offset) {
  return ::pwrite(fd, buf, count, offset);
}

int Syscalls::lock(int fd, int cmd, struct flock* fl) { return ::fcntl(fd, cmd, fl); }

int Syscalls::test_lock(int fd, struct flock* fl) { return ::fcntl(fd, F_OFD_GETLK, fl); }

int Syscalls::fstat(int fd, struct stat* st) { return ::fstat(fd, st); }

int Syscalls::stat(const char* path, struct stat* st) { return ::stat(path, st); }

int Syscalls::fchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }

int Syscalls::fstatfs(int fd, struct statfs* st) { return ::fstatfs(fd, st); }

int Syscalls::fadvise(int fd, off_t offset, off_t length, int advice) {
  return ::posix_fadvise(fd, offset, length, advice);
}

int Syscalls::ftruncate(int fd, off_t length) { return ::ftruncate(fd, length); }

int Syscalls::unlink(const char* path) { return ::unlink(path); }

namespace {
Syscalls real_calls;
Syscalls* current = &real_calls;
}  // namespace

Syscalls& syscalls() { return *current; }

void set_syscalls(Syscalls* s) { current = s != nullptr ? s : &real_calls; }

}  // namespace platform

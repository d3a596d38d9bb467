#pragma once
// The seam between the shared-file layer and the kernel. Production code uses
// the real system calls; tests install a wrapper that fails chosen calls on
// purpose (EIO on read, a refused lock, a short read) to prove every caller
// copes.
#include <sys/types.h>

struct flock;
struct stat;
struct statfs;

namespace platform {

class Syscalls {
public:
  virtual ~Syscalls() = default;
  virtual int open(const char* path, int flags, mode_t mode);
  virtual int close(int fd);
  virtual ssize_t pread(int fd, void* buf, size_t count, off_t offset);
  virtual ssize_t pwrite(int fd, const void* buf, size_t count, off_t offset);
  // fcntl with F_OFD_SETLK (never the blocking form).
  virtual int lock(int fd, int cmd, struct flock* fl);
  // fcntl with F_OFD_GETLK: which lock, if any, would stand in the way of *fl.
  virtual int test_lock(int fd, struct flock* fl);
  // fstat: the type of the file behind a handle (only regular files are shared).
  virtual int fstat(int fd, struct stat* st);
  // stat of a path (the folder a new file is made in).
  virtual int stat(const char* path, struct stat* st);
  virtual int fchmod(int fd, mode_t mode);
  // fstatfs: which file system holds the file (a local disk, or a network
  // client that caches its data).
  virtual int fstatfs(int fd, struct statfs* st);
  // posix_fadvise: returns 0 or the error number, as the call itself does.
  virtual int fadvise(int fd, off_t offset, off_t length, int advice);
  // ftruncate: cuts a file back to a length (undoing a write that failed).
  virtual int ftruncate(int fd, off_t length);
  // unlink of a path (a file made in this run that holds no game).
  virtual int unlink(const char* path);
};

// The calls in force. Tests may swap in their own object; set_syscalls(nullptr)
// restores the real ones.
Syscalls& syscalls();
void set_syscalls(Syscalls* s);

}  // namespace platform

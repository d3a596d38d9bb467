#pragma once
// A Syscalls wrapper for tests that fails chosen calls on purpose: the n-th
// read, write, lock, unlock or lock query (optionally only those on one byte range) fails
// with a chosen errno, or a read or write comes back short. Every call it lets through
// goes on to the calls that were in force when it was made, so wrappers stack.
//
//   platform::testing::FaultSyscalls faults;          // installed from here on
//   faults.fail(Call::Read, 1, EIO);                  // the next read fails
//   faults.fail_range(Call::Lock, 0, 199, 1, ENOLCK); // the first lock of 0..198
//   faults.short_read(2, 10);                         // the 2nd read gives 10 bytes
//   faults.short_write(1, 100);                       // the next write takes 100 bytes
//   faults.fake_fs_type(0x6969);                      // every file is on NFS
//   ...                                               // destructor restores
//
// Each rule counts, from 1, only the calls it matches (kind, and range for
// locks) from the moment it is added; calls() counts from installation.
#include <sys/types.h>

#include <cstddef>
#include <vector>

#include "platform/file/syscalls.h"

namespace platform::testing {

// The kinds of system call the seam counts and can make fail; Count is how
// many there are, not a call.
enum class Call {
  Open,
  Close,
  Read,
  Write,
  Lock,
  Unlock,
  GetLock,
  Stat,
  StatFs,
  Advise,
  Chmod,
  Truncate,
  Unlink,
  Count
};

class FaultSyscalls : public Syscalls {
public:
  FaultSyscalls();
  ~FaultSyscalls() override;
  FaultSyscalls(const FaultSyscalls&) = delete;
  FaultSyscalls& operator=(const FaultSyscalls&) = delete;

  // The nth matching call of `kind` and the times-1 after it fail with `err`
  // without reaching the kernel (times 0: that call and every later one).
  FaultSyscalls& fail(Call kind, int nth, int err, int times = 1);
  // The same, for Lock/Unlock/GetLock calls on exactly [offset, offset+length).
  FaultSyscalls& fail_range(Call kind, off_t offset, off_t length, int nth, int err, int times = 1);
  // The nth read (and times-1 after it) transfers at most max_bytes; 0 makes
  // it look like the end of the file.
  FaultSyscalls& short_read(int nth, std::size_t max_bytes, int times = 1);
  // The nth write (and times-1 after it) transfers at most max_bytes (at
  // least one: a write of none is a fail(Call::Write, ...) instead).
  FaultSyscalls& short_write(int nth, std::size_t max_bytes, int times = 1);
  // From now on fstatfs reports this file system type (statfs f_type) for
  // every file; 0 reports the real one again.
  FaultSyscalls& fake_fs_type(long type);
  // Forgets every rule and every count (the faked file system type stays).
  void reset();
  // How many opens since installation asked for all of `flags`.
  int opens_with(int flags) const;

  // How many calls of `kind` arrived since installation (failed ones too).
  int calls(Call kind) const;
  // How many calls of any kind arrived since installation.
  int total_calls() const;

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
  struct Rule {
    Call kind;
    bool ranged;
    off_t offset, length;
    int nth, times;
    int err;          // > 0: fail with it
    std::size_t cap;  // read or write cap when err == 0
    int seen = 0;
  };
  // Counts the call and returns the rule that applies to it, or nullptr.
  Rule* hit(Call kind, off_t offset = 0, off_t length = 0);

  Syscalls* next_;
  std::vector<Rule> rules_;
  std::vector<int> open_flags_;
  long fs_type_ = 0;
  int counts_[static_cast<int>(Call::Count)] = {};
};

}  // namespace platform::testing

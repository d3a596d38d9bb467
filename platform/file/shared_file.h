#pragma once
// A shared game file as both games need it: one handle, deny-none sharing,
// byte-range locks with the results the games were written for, and a
// sharing retry count that makes a read or write of bytes locked by another
// handle fail only after a bounded number of retries.
//
// Lock semantics kept per handle (a small table of held ranges):
//  * a range locked through this handle cannot be locked through any other
//    handle, in this process or another, until it is unlocked;
//  * a lock that overlaps a range this handle already holds is refused;
//  * an unlock must name exactly a range that is held;
//  * a lock that conflicts with another handle is retried within the
//    handle's retry budget before it fails; a drive without locking
//    (ENOLCK, EOPNOTSUPP, EINVAL) fails at once.
// A read-only handle holds its locks as shared locks: they keep writers out
// for the moment of its read, which is all a watcher needs.
//
// Opening never follows a symbolic link as the file itself. On a network
// file system whose client caches file data (FUSE, NFS, SMB/CIFS, told by
// statfs at open), every read bypasses or drops that cache, so that a read
// under a lock returns what the last holder of the lock wrote: reads go
// through a second, O_DIRECT descriptor where the file system takes one, else
// the cached pages are dropped (posix_fadvise DONTNEED) before each read.
// Local disks read as they always did.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class SharedFile {
public:
  enum class Access { ReadWrite, ReadOnly };

  // How a lock request ended.
  enum class LockResult {
    Taken,         // the range is locked through this handle
    Busy,          // another handle (or this one) holds the range, past the retries
    NotSupported,  // the drive has no byte-range locks
    Failed,        // any other failure (a bad range, a closed handle, ...)
  };

  // Why the last operation failed (errno value), 0 after a success.
  int last_error() const { return last_error_; }

  // Whether an error says the drive is not answering or the handle's way to
  // it is lost (a network drive whose server stopped, restarted or dropped
  // the connection; a descriptor the client declared dead), as opposed to a
  // refusal of the request itself. A drive that comes back may take the
  // same call again, or want the file opened anew (reopen).
  static bool drive_error(int err);
  // Whether an error says this descriptor will never work again: only a
  // fresh open of the file can go on.
  static bool dead_handle(int err);
  // How long a game goes on without an answer from the drive (drive_error)
  // before it ends, saying what the file does not hold.
  static constexpr std::int64_t kDriveGiveUpUs = 120'000'000;

  // Opens an existing file (never creates it). nullptr on failure.
  static std::unique_ptr<SharedFile> open(const std::string& path, Access access);
  // Opens a file for reading and writing, creating it empty if it is missing.
  // The create is exclusive: when another process created it first, the file
  // is simply opened, never emptied. A file made here gets, on top of the
  // umask's mode, the write bits of its folder (with the matching read bits):
  // whoever may create a file in the folder may also open this one to join.
  // nullptr on failure. *created (when given) tells whether this call made
  // the file.
  static std::unique_ptr<SharedFile> open_or_create(const std::string& path, bool* created = nullptr);

  // Opens `path` anew in place of this handle's descriptors (after a
  // drive error left them dead), with the same access, retry count and file
  // pointer; never creates the file. The old descriptors are closed first
  // (a network client may refuse a new open while they are open). The
  // ranges this handle held stay listed as its own: the new descriptor holds
  // none of them, so each must be asked for again with renew() before it
  // counts. A relative `path` is taken from the folder that was the working
  // folder when the file was first opened. On failure (false, last_error
  // saying why) the handle has no descriptor until a later reopen works.
  bool reopen(const std::string& path);

  ~SharedFile();
  SharedFile(const SharedFile&) = delete;
  SharedFile& operator=(const SharedFile&) = delete;

  // The sharing retry count: how often, with what pause, a read, write or
  // lock that collides with another handle's lock is tried again before it
  // fails. Each pause lasts `pause` units of kRetryPauseUnitMicros.
  bool set_retry_count(int retries, int pause);
  static constexpr int kRetryPauseUnitMicros = 4000;

  // File pointer, as DOS keeps it: reads and writes start at it and move it.
  // seek() returns the new position, or -1.
  std::int64_t seek(std::int64_t offset);  // from the start of the file
  std::int64_t tell() const { return position_; }

  // Reads or writes at the file pointer. Returns the count transferred
  // (0 at the end of the file), or -1 on failure (including a range held
  // locked by another handle past the retries).
  long read(void* buffer, std::size_t count);
  // A write transfers all `count` bytes or fails: short counts of the system
  // are continued, and a transfer that stops (a full disk or quota, an I/O
  // error, no progress at all) returns -1 with last_error saying why. Some
  // of the bytes may have reached the file by then; the file pointer stays.
  long write(const void* buffer, std::size_t count);

  // Byte-range lock and unlock. true on success.
  bool lock(std::int64_t offset, std::int64_t length);
  // The same lock, saying why it failed.
  LockResult acquire(std::int64_t offset, std::int64_t length);
  // An unlock that fails because the drive is gone (drive_error) still
  // drops the range from this handle's table, since the drive no longer
  // holds the lock for it either; it returns false all the same.
  bool unlock(std::int64_t offset, std::int64_t length);

  // The same lock asked for once: never retried, never waited for, whatever
  // the retry count. For a copy that would rather skip a turn than stall
  // behind a holder that may be stopped, and for ranges that mark a live
  // owner, which either are free at once or are held for a long time.
  LockResult try_acquire(std::int64_t offset, std::int64_t length);
  // The same lock, waited for at most `patience_us` (0: asked once),
  // whatever the retry count: on a local disk in the kernel, so that a holder
  // that lets go within that time is followed at once; on a network client
  // asked for again every few milliseconds. A holder stopped with the lock in
  // hand costs the caller no more than the patience, and the calls made do
  // not grow with anything but the patience.
  LockResult acquire_within(std::int64_t offset, std::int64_t length, std::int64_t patience_us);

  // A read or write whose short lock is waited for at most `patience_us`
  // (0: asked once) instead of the retry count: bytes that another handle
  // holds past that make it fail (-1, last_error EAGAIN or EACCES). For a
  // reader or writer that must never stall long behind a stopped holder.
  long read_within(void* buffer, std::size_t count, std::int64_t patience_us);
  long write_within(const void* buffer, std::size_t count, std::int64_t patience_us);

  // Asks the drive once more for a lock this handle holds, never waiting. A
  // network drive may drop locks without a word (a client that reconnected,
  // a server restarted without lock recovery): a range that nobody else
  // holds is then taken again (Taken, as it is when the lock never went).
  // Busy when another handle holds it now: the range no longer counts as
  // held here. Failed (EINVAL) for a range this handle does not hold.
  LockResult renew(std::int64_t offset, std::int64_t length);

  // One look at `count` bytes at `offset`, taking no lock and leaving the
  // file pointer where it is: a single read system call on the path that
  // reads take (past a network client's cache). What it returns may be a
  // write caught half way, so it only tells whether something changed; the
  // bytes that count are read under a lock. Returns the count read or -1.
  long peek(void* buffer, std::size_t count, std::int64_t offset);

  // Whether another handle (in this process or any other) holds a lock on
  // some byte of the range. One query of the kernel; nothing is taken.
  // Unknown when the query itself fails (last_error says why).
  enum class Holder { Nobody, Someone, Unknown };
  Holder holder(std::int64_t offset, std::int64_t length);
  // The first range in [offset, offset+length) that another handle holds a
  // lock on, as the kernel names it (clipped to the range asked about);
  // false when nobody holds any of it or the query fails.
  struct HeldRange {
    std::int64_t offset = 0;
    std::int64_t length = 0;
  };
  bool held_range(std::int64_t offset, std::int64_t length, HeldRange& held);

  // Cuts the file back to `length` bytes (undoing a write that failed on a
  // file that was shorter). true on success.
  bool truncate(std::int64_t length);
  // Whether `path` still names this open file: it has not been removed or
  // replaced since it was opened. A query that fails says nothing (true).
  bool named_by(const std::string& path);
  // Removes `path` when it still names this open file, so that a file made
  // in this run that never held what it was made for is not left behind.
  // true when the name is gone.
  bool remove_name(const std::string& path);

  int fd() const { return fd_; }
  Access access() const { return access_; }

  // How reads reach the file.
  enum class ReadPath {
    Cached,  // a local disk: plain reads
    Direct,  // a caching network client: reads on an O_DIRECT descriptor
    Drop,    // the same, where O_DIRECT is refused: cached pages dropped first
  };
  ReadPath read_path() const { return read_path_; }

  // Whether a statfs file system type is a network client that caches file
  // data between reads.
  static bool caching_client(long fs_type);

private:
  SharedFile(int fd, Access access);
  // Picks the read path for fd_ (a second, O_DIRECT descriptor on a caching
  // network client).
  void choose_read_path();
  // The file is on a network client (its reads go past the client's cache).
  bool network_client() const { return read_path_ != ReadPath::Cached; }

  // Reads count bytes at offset the way read_path_ says; returns the count
  // read, or -1 with errno.
  long read_at(void* buffer, std::size_t count, std::int64_t offset);
  long read_direct(void* buffer, std::size_t count, std::int64_t offset);

  struct Range {
    std::int64_t offset;
    std::int64_t length;
  };

  // The short lock taken around one read or write on the bytes not held.
  // patience_us < 0 waits by the retry count, else as acquire_within.
  int guard(short type, std::int64_t offset, std::int64_t length, std::vector<Range>& taken,
            std::int64_t patience_us = -1);
  LockResult acquire_waiting(std::int64_t offset, std::int64_t length, std::int64_t patience_us);
  long read_guarded(void* buffer, std::size_t count, std::int64_t patience_us);
  long write_guarded(const void* buffer, std::size_t count, std::int64_t patience_us);
  void release(std::vector<Range>& taken);
  long finish_transfer(std::vector<Range>& taken, int err, std::size_t done);

  int fd_ = -1;
  int direct_fd_ = -1;  // the O_DIRECT descriptor of ReadPath::Direct
  // The working folder when the file was opened by a relative name: a
  // reopen goes by the same place even when the process's own folder sits
  // on a mount that died and was mounted again.
  std::string opened_in_;
  Access access_;
  ReadPath read_path_ = ReadPath::Cached;
  std::int64_t position_ = 0;
  int retries_ = 0;
  int pause_ = 0;
  int last_error_ = 0;
  std::vector<Range> held_;
};

}  // namespace platform

#pragma once
// Word that a shared file changed, on a network drive, where no kernel
// watch sees a write made on another machine: the drive's lock manager
// brings it instead.
//
// The writer keeps a write lock on a byte past the data for as long as the
// data stays as it is, and after each change lets it go (holding another
// byte of the same small range from then on). A thread of the watch sleeps
// in a lock request on the byte held (SharedFile::wait_for_release); the
// drive wakes it when the writer lets go, and the watch's descriptor turns
// readable. No call is made while nothing changes.
//
// What the lock cannot tell is left to the caller's own slower reads:
//  * nobody holds a byte of the range (the writer is gone, or is a program
//    that does not hold one): the watch does nothing until it is armed
//    again; it never asks in a loop;
//  * a lock wait that never ends (a drive that lost the request when it
//    reconnected): the thread cannot be called back, since a signal does
//    not end such a wait. When the watch is armed again for data that
//    differs from the data its wait began with, that wait is left to end
//    on its own and a new thread takes over (a few such at most).
// Nothing here ever waits for the thread: the program leaves, draws and
// takes input while it sleeps.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/file/file_watch.h"
#include "platform/file/shared_file.h"

namespace platform {

class ReleaseWatch final : public FileWatch {
public:
  // A watch on the file at `path` (opened by the thread, read only). nullptr
  // when the watch's descriptor cannot be made.
  static std::unique_ptr<ReleaseWatch> make(const std::string& path);
  ~ReleaseWatch() override;
  ReleaseWatch(const ReleaseWatch&) = delete;
  ReleaseWatch& operator=(const ReleaseWatch&) = delete;

  int fd() const override;
  bool take_change() override;

  // Watch for the next change: the descriptor turns readable when the lock
  // held now on a byte of [offset, offset+length) is let go, or at once
  // when the file's first `seen.size()` bytes no longer are `seen` (a change
  // made before the wait began). Nothing when nobody holds a byte of the
  // range, or the drive has no lock wait. Arming again for the same range
  // and bytes while the wait stands changes nothing; for other bytes, one
  // query tells whether the byte the wait sleeps on is still held (the wait
  // then stands).
  void arm(std::int64_t offset, std::int64_t length, const std::vector<unsigned char>& seen);

  // Whether the watch's thread has found the byte held and sleeps on it
  // (or is about to).
  bool waiting() const;

  // How many threads of this process sleep in a wait that was left to end
  // on its own; at most kMaxLeftWaits, past which the watch does nothing
  // until one ends.
  static int left_waits();
  static constexpr int kMaxLeftWaits = 3;
  // The name of its threads (/proc/PID/task/TID/comm).
  static constexpr const char* kThreadName = "lock watch";

private:
  struct Worker;
  struct Signal;
  explicit ReleaseWatch(std::shared_ptr<Signal> signal, std::string path);
  void start_worker();
  void leave_worker();
  // Whether another handle holds `byte` now (one query).
  bool still_held(std::int64_t byte);

  std::shared_ptr<Signal> signal_;
  std::string path_;
  std::shared_ptr<Worker> worker_;
  std::unique_ptr<SharedFile> query_;  // the caller's own descriptor, for still_held
};

}  // namespace platform

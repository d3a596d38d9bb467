#pragma once
// Word that a shared file may have changed, for a copy that would otherwise
// learn of another copy's write only at its next poll. The kernel's file
// watch (inotify) sees every write made on this machine; writes made on
// another machine to a network drive reach no local watch, so a copy keeps
// polling all the same and the watch only brings a read forward.
//
// A watch is a descriptor that turns readable when something changed, so a
// program can sleep on it together with its other inputs, and a call that
// takes the notices that came.
#include <memory>
#include <string>

namespace platform {

class FileWatch {
public:
  virtual ~FileWatch() = default;
  // Readable while notices wait to be taken.
  virtual int fd() const = 0;
  // Takes every notice that waits, without waiting; true when there was one.
  virtual bool take_change() = 0;
};

// The kernel's watch on writes to the file at `path`. nullptr when no watch
// can be set (no inotify, too many watches): the caller then polls alone.
std::unique_ptr<FileWatch> watch_file_changes(const std::string& path);

// A watch told by hand, for tests: notify() stands for a write.
class FakeFileWatch final : public FileWatch {
public:
  FakeFileWatch();
  ~FakeFileWatch() override;
  FakeFileWatch(const FakeFileWatch&) = delete;
  FakeFileWatch& operator=(const FakeFileWatch&) = delete;

  void notify();
  int fd() const override { return read_fd_; }
  bool take_change() override;

private:
  int read_fd_ = -1;
  int write_fd_ = -1;
};

}  // namespace platform

#include "platform/file/file_watch.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

// Reads a non-blocking descriptor until it is empty; true when anything
// was there.
bool drain(int fd) {
  bool any = false;
  alignas(inotify_event) char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      any = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return any;
  }
}

class InotifyWatch final : public FileWatch {
public:
  explicit InotifyWatch(int fd) : fd_(fd) {}
  ~InotifyWatch() override { ::close(fd_); }
  InotifyWatch(const InotifyWatch&) = delete;
  InotifyWatch& operator=(const InotifyWatch&) = delete;

  int fd() const override { return fd_; }
  bool take_change() override { return drain(fd_); }

private:
  int fd_;
};

}  // namespace

std::unique_ptr<FileWatch> watch_file_changes(const std::string& path) {
  const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return nullptr;
  // Writes and truncations change the data; the lock calls change nothing
  // a watch reports, so a copy's locking costs the others no wake-up.
  if (inotify_add_watch(fd, path.c_str(), IN_MODIFY | IN_DONT_FOLLOW) < 0) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<InotifyWatch>(fd);
}

FakeFileWatch::FakeFileWatch() {
  int p[2];
  if (pipe2(p, O_NONBLOCK | O_CLOEXEC) == 0) {
    read_fd_ = p[0];
    write_fd_ = p[1];
  }
}

FakeFileWatch::~FakeFileWatch() {
  if (read_fd_ >= 0) ::close(read_fd_);
  if (write_fd_ >= 0) ::close(write_fd_);
}

void FakeFileWatch::notify() {
  const char byte = 1;
  while (::write(write_fd_, &byte, 1) < 0 && errno == EINTR) {
  }
}

bool FakeFileWatch::take_change() { return drain(read_fd_); }

}  // namespace platform

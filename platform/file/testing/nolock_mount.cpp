#include "platform/file/testing/nolock_mount.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/file/testing/temp_dir.h"

extern char** environ;

namespace testfuse {

namespace {

constexpr long kFuseMagic = 0x65735546;
constexpr int kMountWaitMs = 15000;
constexpr int kStepMs = 20;

void sleep_ms(int ms) {
  struct timespec t {
    ms / 1000, static_cast<long>(ms % 1000) * 1000000L
  };
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

bool is_fuse_mount(const std::string& dir) {
  struct statfs st {};
  return statfs(dir.c_str(), &st) == 0 && static_cast<long>(st.f_type) == kFuseMagic;
}

// Runs argv (a program and its arguments) with output going to `log`, and
// returns its pid, or -1.
pid_t spawn(const char* const argv[], const std::string& log) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid = -1;
  const int r = posix_spawnp(&pid, argv[0], &fa, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&fa);
  return r == 0 ? pid : -1;
}

// Waits up to `ms` for the child to end; true (with its status) if it did.
bool wait_bounded(pid_t pid, int ms, int& status) {
  for (int waited = 0;; waited += kStepMs) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return true;
    if (r < 0 && errno != EINTR) return true;  // already reaped
    if (waited >= ms) return false;
    sleep_ms(kStepMs);
  }
}

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

NoLockMount::NoLockMount() {
  if (access("/dev/fuse", F_OK) != 0) {
    skipped_ = true;
    why_ = "skipped: /dev/fuse is missing, so no FUSE file system can be mounted here";
    return;
  }
  const char* fs_bin = NOLOCK_FS_BIN;
  if (fs_bin[0] == '\0') {
    why_ = "the no-locking file system was not built (libfuse3 development files missing; run tools/install-deps.sh)";
    return;
  }
  // Not a platform::testing::TempDir: the directory may go only once the
  // file system on it is unmounted.
  std::string tmpl = platform::testing::temp_root() + "/nolock-fuse.XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) {
    why_ = std::string("mkdtemp: ") + std::strerror(errno);
    return;
  }
  root_ = tmpl;
  mount_dir_ = root_ + "/mnt";
  backing_dir_ = root_ + "/backing";
  log_ = root_ + "/fs.log";
  mkdir(mount_dir_.c_str(), 0755);
  mkdir(backing_dir_.c_str(), 0755);

  const char* argv[] = {fs_bin, backing_dir_.c_str(), mount_dir_.c_str(), "-f", "-s", nullptr};
  server_ = spawn(argv, log_);
  if (server_ < 0) {
    why_ = std::string("cannot start ") + fs_bin;
    return;
  }
  for (int waited = 0; waited < kMountWaitMs; waited += kStepMs) {
    if (is_fuse_mount(mount_dir_)) {
      ok_ = true;
      return;
    }
    int status = 0;
    if (waitpid(server_, &status, WNOHANG) == server_) {
      server_ = -1;
      why_ = "the no-locking file system ended before mounting: " + slurp(log_);
      return;
    }
    sleep_ms(kStepMs);
  }
  why_ = "the no-locking file system did not mount within 15 s: " + slurp(log_);
}

void NoLockMount::unmount() {
  if (is_fuse_mount(mount_dir_)) {
    const char* argv[] = {"fusermount3", "-u", mount_dir_.c_str(), nullptr};
    int status = 0;
    pid_t pid = spawn(argv, log_);
    if (pid < 0 || !wait_bounded(pid, 10000, status) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
      }
      // Still busy (a file left open by a crashed test): detach it lazily.
      const char* lazy[] = {"fusermount3", "-u", "-z", mount_dir_.c_str(), nullptr};
      pid = spawn(lazy, log_);
      if (pid > 0 && !wait_bounded(pid, 10000, status)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
      }
    }
  }
  if (server_ > 0) {
    int status = 0;
    if (!wait_bounded(server_, 10000, status)) {
      kill(server_, SIGKILL);
      waitpid(server_, &status, 0);
    }
    server_ = -1;
  }
}

NoLockMount::~NoLockMount() {
  if (root_.empty()) return;
  unmount();
  std::error_code ec;
  if (!is_fuse_mount(mount_dir_)) std::filesystem::remove_all(root_, ec);
}

}  // namespace testfuse

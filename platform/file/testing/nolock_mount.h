#pragma once
// Mounts the no-locking pass-through file system in a fresh temporary
// directory for the life of the object, for tests that need a drive whose
// byte-range locks fail with ENOLCK.
//
//   testfuse::NoLockMount mount;
//   NOLOCK_MOUNT_OR_SKIP(mount);            // skips only without /dev/fuse
//   std::string path = mount.dir() + "/game.kvx";
//
// Files made through dir() land in backing() (an ordinary directory), so a
// test can look at them without going through the mount.
#include <sys/types.h>

#include <string>

namespace testfuse {

class NoLockMount {
public:
  NoLockMount();
  ~NoLockMount();
  NoLockMount(const NoLockMount&) = delete;
  NoLockMount& operator=(const NoLockMount&) = delete;

  // No /dev/fuse on this machine: the test cannot run here.
  bool skipped() const { return skipped_; }
  // Mounted and ready.
  bool ok() const { return ok_; }
  // Why it is skipped or not mounted.
  const std::string& why() const { return why_; }

  const std::string& dir() const { return mount_dir_; }
  const std::string& backing() const { return backing_dir_; }

private:
  void unmount();

  bool skipped_ = false;
  bool ok_ = false;
  std::string why_;
  std::string root_, mount_dir_, backing_dir_, log_;
  pid_t server_ = -1;
};

}  // namespace testfuse

// Skips the test (with the reason) where FUSE is missing, fails it where the
// mount did not come up.
#define NOLOCK_MOUNT_OR_SKIP(m)                   \
  do {                                            \
    if ((m).skipped()) GTEST_SKIP() << (m).why(); \
    ASSERT_TRUE((m).ok()) << (m).why();           \
  } while (0)

// A player file on a drive without byte-range locks: the lock of the first
// block fails, and the game ends with end number 20 before writing anything.
#include <gtest/gtest.h>

#include "arena/player_file.h"
#include "arena/testing/copy.h"
#include "arena/testing/player_files.h"
#include "arena/testing/process.h"
#include "platform/file/testing/nolock_mount.h"

namespace arena {
namespace {

using testing::block;
using testing::Bytes;
using testing::Copy;
using testing::frame_head;
using testing::read_bytes;
using testing::repeat;
using testing::write_bytes;

TEST(NoLockDrive, ClaimEndsWithTwentyAndWritesNothing) {
  testfuse::NoLockMount mount;
  NOLOCK_MOUNT_OR_SKIP(mount);
  // All four blocks are free, so the claim cannot end with 30 for a full file; the first block it
  // tries to lock is at offset 0.
  const Bytes file = repeat(block(0), 4);
  // The file is written and read back through the backing directory, while the copy opens it
  // through the mount.
  write_bytes(mount.backing() + "/mirlanto.dat", file);
  Copy copy;
  copy.set_user("ann", 'a');
  const int code = copy.run([&] {
    open_player_file(copy.m, (mount.dir() + "/mirlanto.dat").c_str());
    claim_block(copy.m);
  });
  EXPECT_EQ(code, 15);
  EXPECT_EQ(copy.output(), frame_head() + "Locks not implemented in this drive.\n\n");
  EXPECT_FALSE(copy.m.block_claimed);
  // A claim that got through would have changed byte 0 to BLOCK_IN_USE, so comparing all 64 bytes
  // catches it.
  EXPECT_EQ(read_bytes(mount.backing() + "/mirlanto.dat"), file);
}

TEST(NoLockDrive, ProgramStartedThereEndsWithExitCodeFifteen) {
  if (!testing::mirlanto_bin()) GTEST_SKIP() << "MIRLANTO_BIN is not set";
  testfuse::NoLockMount mount;
  NOLOCK_MOUNT_OR_SKIP(mount);
  const Bytes file = repeat(block(0), 4);
  write_bytes(mount.backing() + "/mirlanto.dat", file);
  testing::PtyProcess p(mount.dir(), {"ann", "a"});
  ASSERT_TRUE(p.started());
  EXPECT_EQ(p.wait(30), 15);
  const std::string out = p.output();
  // The last switch back from the alternate screen is sought, since text printed before it would
  // vanish with that screen.
  const std::size_t at = out.rfind("\x1b[?1049l");
  ASSERT_NE(at, std::string::npos);
  // The sequence is 8 bytes long, ESC [ ? 1 0 4 9 l, so at + 8 is the first byte after it.
  EXPECT_EQ(out.substr(at + 8), frame_head() + "Locks not implemented in this drive.\n\n");
  EXPECT_TRUE(p.terminal_as_before());
  EXPECT_EQ(read_bytes(mount.backing() + "/mirlanto.dat"), file);
}

}  // namespace
}  // namespace arena

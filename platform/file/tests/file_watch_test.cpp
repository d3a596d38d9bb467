// The file watch: what wakes it (a write by any handle, a truncation) and
// what does not (reads, locks), the fake beside it, and a path it cannot
// watch.
#include "platform/file/file_watch.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <functional>
#include <vector>

#include "platform/file/shared_file.h"
#include "platform/file/testing/temp_dir.h"

namespace platform {
namespace {

// Whether the watch's descriptor is readable now (never waits).
bool readable(const FileWatch& w) {
  struct pollfd p {
    w.fd(), POLLIN, 0
  };
  // The timeout of 0 makes poll return at once. The check of revents is needed because poll also
  // counts a descriptor that has only an error or a hang-up to report.
  return poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

TEST(FileWatch, WritesWakeItAndReadsOrLocksDoNot) {
  testing::TempDir dir;
  const std::string path = dir.file("game.kvx");
  testing::write_bytes(path, std::vector<std::uint8_t>(199, 'x'));
  auto watch = watch_file_changes(path);
  ASSERT_NE(watch, nullptr);
  auto writer = SharedFile::open(path, SharedFile::Access::ReadWrite);
  auto reader = SharedFile::open(path, SharedFile::Access::ReadOnly);
  ASSERT_TRUE(writer && reader);
  // The file was filled before the watch was made and the two handles were opened after it, so
  // this also shows that opening a file is no change.
  EXPECT_FALSE(readable(*watch));
  EXPECT_FALSE(watch->take_change());

  char buf[199];
  struct Step {
    const char* what;
    // Each action is a void function, so a failed ASSERT inside it ends that action and not the
    // whole test.
    std::function<void()> act;
    bool wakes;
  } const steps[] = {
      {"a lock and an unlock", [&] { ASSERT_TRUE(writer->lock(0, 199) && writer->unlock(0, 199)); }, false},
      {"a read",
       [&] {
         ASSERT_EQ(reader->seek(0), 0);
         ASSERT_EQ(reader->read(buf, 199), 199);
       },
       false},
      {"a write",
       [&] {
         ASSERT_EQ(writer->seek(0), 0);
         ASSERT_EQ(writer->write("y", 1), 1);
       },
       true},
      {"two writes",
       [&] {
         writer->seek(5);
         writer->write("ab", 2);
         writer->write("cd", 2);
       },
       true},
      {"a truncation", [&] { testing::write_bytes(path, {}); }, true},
  };
  // All steps share one watch. Each must leave it drained, or a notice left over would make the
  // next step look like a wake.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.act();
    EXPECT_EQ(readable(*watch), s.wakes);
    EXPECT_EQ(watch->take_change(), s.wakes);
    EXPECT_FALSE(readable(*watch)) << "every notice is taken at once";
  }
}

TEST(FileWatch, AMissingFileCannotBeWatched) {
  testing::TempDir dir;
  EXPECT_EQ(watch_file_changes(dir.file("none.kvx")), nullptr);
}

TEST(FileWatch, TheFakeWakesWhenTold) {
  FakeFileWatch fake;
  EXPECT_FALSE(readable(fake));
  // Two notices before a take count as one change: the first take_change() reports it, the second
  // finds nothing.
  fake.notify();
  fake.notify();
  EXPECT_TRUE(readable(fake));
  EXPECT_TRUE(fake.take_change());
  EXPECT_FALSE(fake.take_change());
}

}  // namespace
}  // namespace platform

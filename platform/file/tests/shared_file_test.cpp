// The shared-file layer: opening, the per-handle lock table, locks between
// handles (in one process and across processes), reads and writes of bytes
// that another handle holds, the retry budget, a drive without locking, and
// failures of the system calls underneath.
#include "platform/file/shared_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file/testing/child_process.h"
#include "platform/file/testing/fault_syscalls.h"
#include "platform/file/testing/nolock_mount.h"
#include "platform/file/testing/temp_dir.h"

namespace platform {
namespace {

using testing::Call;
using testing::FaultSyscalls;
using Access = SharedFile::Access;
using LockResult = SharedFile::LockResult;

constexpr std::size_t kFileSize = 400;

// Byte i is (i * 7 + seed) modulo 256. As 7 is odd, no value comes twice within 256 bytes, so data
// read from or written to a slightly wrong offset does not compare equal.
std::vector<unsigned char> pattern(std::size_t n, unsigned char seed = 0) {
  std::vector<unsigned char> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>((i * 7 + seed) & 0xFF);
  return v;
}

class SharedFileTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    path_ = dir_.file("data");
    write_file(pattern(kFileSize));
  }
  void write_file(const std::vector<unsigned char>& bytes) { ASSERT_TRUE(testing::write_bytes(path_, bytes)); }
  std::vector<unsigned char> file_bytes() const { return testing::read_bytes(path_); }
  // Opens the test's file with a small retry budget and no pause, so that tests which expect a
  // refusal end quickly. Returns null when the open fails, and callers check that where it
  // matters.
  std::unique_ptr<SharedFile> open(Access a, int retries = 2, int pause = 0) {
    auto f = SharedFile::open(path_, a);
    if (f) f->set_retry_count(retries, pause);
    return f;
  }

  testing::TempDir dir_{"shared-file-test"};
  std::string path_;
};

// ---------------------------------------------------------------- opening

TEST_F(SharedFileTest, OpenNeverCreatesAndOpensExistingFilesEitherWay) {
  EXPECT_EQ(SharedFile::open(dir_.file("missing"), Access::ReadOnly), nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(SharedFile::open(dir_.file("missing"), Access::ReadWrite), nullptr);
  EXPECT_FALSE(std::filesystem::exists(dir_.file("missing")));

  for (Access a : {Access::ReadOnly, Access::ReadWrite}) {
    auto f = SharedFile::open(path_, a);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->access(), a);
    EXPECT_TRUE(::fcntl(f->fd(), F_GETFD) & FD_CLOEXEC) << "handles must not leak into children";
  }
}

TEST_F(SharedFileTest, OpenOrCreateCreatesEmptyFileButNeverEmptiesOne) {
  const std::string fresh = dir_.file("fresh");
  bool created = false;
  auto a = SharedFile::open_or_create(fresh, &created);
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(created);
  EXPECT_EQ(std::filesystem::file_size(fresh), 0u);
  ASSERT_EQ(a->write("abc", 3), 3);

  // A second copy that finds the file made takes it as it is.
  auto b = SharedFile::open_or_create(fresh, &created);
  ASSERT_NE(b, nullptr);
  EXPECT_FALSE(created);
  EXPECT_EQ(b->access(), Access::ReadWrite);
  // The zeroed buffer is longer than the three bytes expected, so it ends the string for the
  // comparison below. The second handle reads from 0 because it has a file pointer of its own.
  char buf[8] = {};
  EXPECT_EQ(b->read(buf, sizeof buf), 3);
  EXPECT_EQ(std::string(buf), "abc");
  EXPECT_EQ(std::filesystem::file_size(fresh), 3u);

  EXPECT_EQ(SharedFile::open_or_create(dir_.file("no/such/dir/file")), nullptr);
  EXPECT_EQ(SharedFile::open_or_create(""), nullptr);
}

TEST_F(SharedFileTest, OpenOrCreateCopesWithAFileThatVanishesInBetween) {
  const std::string fresh = dir_.file("fresh");
  {
    // The create finds the file there, the open finds it gone: create again.
    FaultSyscalls faults;
    // Call 1 is the create, which finds a file; call 2 is the plain open, which finds none; call 3
    // is the create again and reaches the real system. That gives the three calls checked below.
    faults.fail(Call::Open, 1, EEXIST).fail(Call::Open, 2, ENOENT);
    EXPECT_NE(SharedFile::open_or_create(fresh), nullptr);
    EXPECT_EQ(faults.calls(Call::Open), 3);
    EXPECT_TRUE(std::filesystem::exists(fresh));
  }
  {
    // For ever there and gone again: a bounded number of tries, then failure.
    FaultSyscalls faults;
    // Odd calls say the file exists and even calls say it does not, so neither step of the loop
    // can succeed. Forty rules are far more than the eight calls allowed, so a loop that tries too
    // long fails the count instead of reaching a real open.
    for (int call = 1; call <= 40; ++call) faults.fail(Call::Open, call, call % 2 == 1 ? EEXIST : ENOENT);
    EXPECT_EQ(SharedFile::open_or_create(fresh), nullptr);
    EXPECT_LE(faults.calls(Call::Open), 8);
  }
}

TEST_F(SharedFileTest, RefusesWhatIsNotARegularFileWithoutWaiting) {
  const std::string fifo = dir_.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  // A FIFO without a writer would block a plain open for ever.
  EXPECT_EQ(SharedFile::open(fifo, Access::ReadOnly), nullptr);
  // On Linux a read-write open of a FIFO neither blocks nor fails, so this null has to come from a
  // look at the file's type. The same goes for the read-only open of a folder below.
  EXPECT_EQ(SharedFile::open(fifo, Access::ReadWrite), nullptr);
  EXPECT_EQ(SharedFile::open_or_create(fifo), nullptr);
  EXPECT_EQ(SharedFile::open(dir_.path(), Access::ReadOnly), nullptr);
  EXPECT_EQ(SharedFile::open_or_create(dir_.path()), nullptr);
}

TEST_F(SharedFileTest, NeverOpensASymlinkAsTheFile) {
  const std::string link = dir_.file("link"), nowhere = dir_.file("nowhere");
  ASSERT_EQ(symlink(path_.c_str(), link.c_str()), 0);
  EXPECT_EQ(SharedFile::open(link, Access::ReadOnly), nullptr);
  EXPECT_EQ(SharedFile::open(link, Access::ReadWrite), nullptr);
  // The link leads to a regular file that does exist, so the type of the target is no ground for
  // refusal. ELOOP is what an open that does not follow links reports, and it has to reach the
  // caller in errno.
  EXPECT_EQ(SharedFile::open_or_create(link), nullptr);
  EXPECT_EQ(errno, ELOOP);
  EXPECT_EQ(file_bytes(), pattern(kFileSize));
  const std::string dangling = dir_.file("dangling");
  ASSERT_EQ(symlink(nowhere.c_str(), dangling.c_str()), 0);
  EXPECT_EQ(SharedFile::open_or_create(dangling), nullptr);
  EXPECT_FALSE(std::filesystem::exists(nowhere)) << "nothing is created through a link";
}

TEST_F(SharedFileTest, AFileMadeHereTakesTheWriteBitsOfItsFolder) {
  const std::string group = dir_.file("group");
  ASSERT_EQ(mkdir(group.c_str(), 0700), 0);
  // mkdir filters its mode through the umask, so the folder's bits are set again with chmod to be
  // exact.
  ASSERT_EQ(chmod(group.c_str(), 02775), 0);
  // With this umask a new file would ordinarily be 0644. The folder is writable for its group but
  // not for others, so the file has to end as 0664. The umask belongs to the whole process and is
  // put back before any assertion can end the test.
  const mode_t old_umask = umask(022);
  auto made = SharedFile::open_or_create(group + "/made");
  umask(old_umask);
  ASSERT_NE(made, nullptr);
  struct stat st {};
  ASSERT_EQ(stat((group + "/made").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0664u);

  // A file that was there already keeps its mode.
  ASSERT_EQ(chmod(path_.c_str(), 0600), 0);
  EXPECT_NE(SharedFile::open_or_create(path_), nullptr);
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A refused mode change leaves the file as made, and usable.
  FaultSyscalls faults;
  faults.fail(Call::Chmod, 1, EPERM);
  EXPECT_NE(SharedFile::open_or_create(group + "/refused"), nullptr);
  EXPECT_EQ(faults.calls(Call::Chmod), 1);
}

// ---------------------------------------------------------------- reads on network file systems

// Whether the scratch folder's file system takes O_DIRECT reads.
bool direct_reads_work(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECT);
  if (fd < 0) return false;
  // O_DIRECT may demand that buffer, offset and length are all aligned, so the probe uses one
  // aligned 4096-byte block. The file is shorter than that; a short read still counts as working.
  void* block = std::aligned_alloc(4096, 4096);
  const bool ok = block != nullptr && ::pread(fd, block, 4096, 0) >= 0;
  std::free(block);
  ::close(fd);
  return ok;
}

// One kind of drive and what the handle must do on it. The two refuse flags choose the point at
// which O_DIRECT is turned down, at the open or at the first read; both must end on the Drop path.
struct ReadPathCase {
  const char* name;
  long fs_type;             // faked statfs type; 0: the real one (a local disk)
  bool refuse_direct_open;  // the O_DIRECT open fails with EINVAL
  bool refuse_direct_read;  // the first O_DIRECT read fails with EINVAL
  SharedFile::ReadPath path;
  int direct_opens;  // opens asking for O_DIRECT
  int advises;       // cache drops for three reads
};

TEST_F(SharedFileTest, ReadsBypassOrDropTheCacheOfNetworkClientsOnly) {
  const ReadPathCase cases[] = {
      {"local disk", 0, false, false, SharedFile::ReadPath::Cached, 0, 0},
      {"FUSE", 0x65735546, false, false, SharedFile::ReadPath::Direct, 1, 0},
      {"NFS", 0x6969, false, false, SharedFile::ReadPath::Direct, 1, 0},
      {"SMB", 0x517B, false, false, SharedFile::ReadPath::Direct, 1, 0},
      {"CIFS", static_cast<long>(0xFF534D42u), false, false, SharedFile::ReadPath::Direct, 1, 0},
      {"SMB2", static_cast<long>(0xFE534D42u), false, false, SharedFile::ReadPath::Direct, 1, 0},
      {"ext4 by its number", 0xEF53, false, false, SharedFile::ReadPath::Cached, 0, 0},
      {"NFS refusing O_DIRECT opens", 0x6969, true, false, SharedFile::ReadPath::Drop, 1, 3},
      {"FUSE refusing unaligned O_DIRECT reads", 0x65735546, false, true, SharedFile::ReadPath::Drop, 1, 3},
  };
  const bool direct_ok = direct_reads_work(path_);
  const auto expected = pattern(kFileSize);
  for (const auto& c : cases) {
    // Without O_DIRECT on the scratch disk the Direct cases cannot hold. They are recorded as
    // failures rather than skipped silently, and the loop goes on to the cases that can still run.
    if (c.path == SharedFile::ReadPath::Direct && !direct_ok) {
      ADD_FAILURE() << c.name << ": the scratch folder (" << testing::temp_root()
                    << ") refuses O_DIRECT; run the tests with TMPDIR on a disk";
      continue;
    }
    FaultSyscalls faults;
    // Set once for both kinds of access, because reset() clears rules and counts but keeps the
    // faked type. A type of 0 lets the real one through.
    faults.fake_fs_type(c.fs_type);
    for (const Access a : {Access::ReadOnly, Access::ReadWrite}) {
      faults.reset();
      // The first open is the ordinary one and the second asks for O_DIRECT, so call 2 is the one
      // to refuse. The rules must be in place before the handle is opened.
      if (c.refuse_direct_open) faults.fail(Call::Open, 2, EINVAL);
      // The refused read must not surface: the handle changes to the Drop path and still delivers
      // the bytes. That is why all three reads, the first included, are expected to drop the
      // cache.
      if (c.refuse_direct_read) faults.fail(Call::Read, 1, EINVAL);
      auto f = open(a);
      ASSERT_NE(f, nullptr) << c.name;
      EXPECT_EQ(faults.calls(Call::StatFs), 1) << c.name << ": one statfs, at open";
      EXPECT_EQ(faults.opens_with(O_DIRECT), c.direct_opens) << c.name;
      // Three reads that neither start nor end on a block boundary, the
      // last one past the end of the file.
      const std::pair<std::int64_t, std::size_t> reads[] = {{0, 199}, {17, 16}, {kFileSize - 10, 199}};
      for (const auto& [offset, count] : reads) {
        std::vector<unsigned char> got(count, 0xEE);
        ASSERT_EQ(f->seek(offset), offset);
        const long want = static_cast<long>(std::min<std::size_t>(count, kFileSize - static_cast<std::size_t>(offset)));
        ASSERT_EQ(f->read(got.data(), count), want) << c.name << " at " << offset;
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + want, expected.begin() + offset)) << c.name;
        EXPECT_EQ(f->tell(), offset + want) << c.name;
      }
      EXPECT_EQ(f->read_path(), c.path) << c.name;
      EXPECT_EQ(faults.calls(Call::Advise), c.advises) << c.name;
      // A look takes the same path with one read and no lock, and leaves
      // the file pointer alone.
      const int reads_before = faults.calls(Call::Read), locks_before = faults.calls(Call::Lock);
      const int advises_before = faults.calls(Call::Advise);
      std::vector<unsigned char> look(199, 0xEE);
      EXPECT_EQ(f->peek(look.data(), look.size(), 17), 199) << c.name;
      EXPECT_TRUE(std::equal(look.begin(), look.end(), expected.begin() + 17)) << c.name;
      EXPECT_EQ(faults.calls(Call::Read) - reads_before, 1) << c.name;
      EXPECT_EQ(faults.calls(Call::Lock) - locks_before, 0) << c.name;
      // The table gives cache drops for three reads, so one look costs a third of them: 3 / 3 = 1
      // on the Drop path, 0 on the others.
      EXPECT_EQ(faults.calls(Call::Advise) - advises_before, c.advises / 3) << c.name;
      EXPECT_EQ(f->tell(), kFileSize) << c.name;
      // Writes are never changed: they land where they always did.
      if (a == Access::ReadWrite) {
        // The read covers bytes 0 to 5 and the write bytes 3 to 5, so the new bytes must appear at
        // index 3. On the Direct path this shows that a read which goes past the cache still sees
        // what the same handle has just written.
        ASSERT_EQ(f->seek(3), 3);
        ASSERT_EQ(f->write("xyz", 3), 3);
        ASSERT_EQ(f->seek(0), 0);
        char back[8] = {};
        ASSERT_EQ(f->read(back, 6), 6) << c.name;
        EXPECT_EQ(std::memcmp(back + 3, "xyz", 3), 0) << c.name << ": a read sees the write just made";
        // The file is shared by all cases, so it is put back before the next handle compares it
        // with the pattern.
        write_file(expected);
      }
    }
  }
}

TEST_F(SharedFileTest, ReadFailuresOnTheNetworkPathAreReported) {
  const bool direct_ok = direct_reads_work(path_);
  for (const long fs : {0x6969L, 0x65735546L}) {
    FaultSyscalls faults;
    faults.fake_fs_type(fs);
    auto f = open(Access::ReadOnly);
    ASSERT_NE(f, nullptr);
    // Made after the open, so that call 1 is the first read asked for by the test.
    faults.fail(Call::Read, 1, EIO);
    char buf[16];
    EXPECT_EQ(f->read(buf, sizeof buf), -1);
    EXPECT_EQ(f->last_error(), EIO);
    EXPECT_EQ(f->tell(), 0);
    EXPECT_EQ(f->read(buf, sizeof buf), 16) << "the next read works again";
    // Where the scratch disk itself refuses O_DIRECT, the handle may rightly be on another path,
    // so the path is checked only when direct reads work.
    if (direct_ok) {
      EXPECT_EQ(f->read_path(), SharedFile::ReadPath::Direct) << "EIO is no reason to give up O_DIRECT";
    }
  }
  // A statfs that fails leaves the plain path.
  FaultSyscalls faults;
  // If the type of the file system cannot be learned, the open must still succeed, and the handle
  // reads through the cache as on a local disk.
  faults.fail(Call::StatFs, 1, EIO);
  auto f = open(Access::ReadOnly);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->read_path(), SharedFile::ReadPath::Cached);
}

// ---------------------------------------------------------------- position, read, write

TEST_F(SharedFileTest, ReadsAndWritesMoveTheFilePointer) {
  auto f = open(Access::ReadWrite);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->seek(-1), -1);
  EXPECT_EQ(f->seek(390), 390);
  unsigned char buf[32];
  // From 390 only 10 of the 32 bytes asked for exist. The pointer moves by what was read, to 400,
  // where the next read returns 0 and not an error.
  EXPECT_EQ(f->read(buf, sizeof buf), 10) << "a read at the end is short";
  EXPECT_EQ(f->tell(), 400);
  EXPECT_EQ(f->read(buf, sizeof buf), 0);
  EXPECT_EQ(f->seek(0), 0);
  EXPECT_EQ(f->read(buf, 16), 16);
  EXPECT_EQ(f->tell(), 16);
  const auto expect = pattern(16);
  EXPECT_TRUE(std::equal(expect.begin(), expect.end(), buf));
  EXPECT_EQ(f->write("XY", 2), 2);
  EXPECT_EQ(f->tell(), 18);
  EXPECT_EQ(file_bytes()[16], 'X');
  // Writing past the end extends the file.
  f->seek(410);
  // The file ends at 400 and the write lands on byte 410, so the size becomes 411; the ten bytes
  // skipped form a gap that reads as zeros.
  EXPECT_EQ(f->write("Z", 1), 1);
  EXPECT_EQ(file_bytes().size(), 411u);

  auto ro = open(Access::ReadOnly);
  EXPECT_EQ(ro->write("Q", 1), -1);
  EXPECT_EQ(ro->last_error(), EBADF);
}

// ---------------------------------------------------------------- the lock table of one handle

struct OverlapCase {
  const char* name;
  std::int64_t offset, length;
  bool allowed;
};

// The kernel does not set a handle's own lock against it: a second request on the same open file
// is simply granted or merged. The refusal therefore has to come from the handle's own list of
// ranges. With [100, 150) held, byte 149 conflicts, while [90, 100) and [150, 160) only touch it
// and are allowed.
TEST_F(SharedFileTest, LockOverlappingARangeHeldByTheSameHandleIsRefused) {
  const OverlapCase cases[] = {
      {"identical", 100, 50, false},     {"inside", 110, 10, false},        {"straddles start", 90, 20, false},
      {"straddles end", 140, 20, false}, {"covers", 50, 200, false},        {"last byte", 149, 1, false},
      {"adjacent before", 90, 10, true}, {"adjacent after", 150, 10, true}, {"disjoint", 300, 16, true},
  };
  for (Access a : {Access::ReadWrite, Access::ReadOnly}) {
    for (const auto& c : cases) {
      // A new handle for each case: the one before is closed at the end of its turn, and its locks
      // go with it.
      auto f = open(a);
      ASSERT_TRUE(f->lock(100, 50));
      EXPECT_EQ(f->acquire(c.offset, c.length), c.allowed ? LockResult::Taken : LockResult::Busy) << c.name;
      if (!c.allowed) {
        EXPECT_NE(f->last_error(), 0) << c.name;
      }
    }
  }
}

struct UnlockCase {
  const char* name;
  std::int64_t offset, length;
  bool allowed;
};

// The kernel would accept an unlock of part of a range and split the lock. The handle must refuse
// instead, since its list would otherwise no longer match what the kernel holds.
TEST_F(SharedFileTest, UnlockMustNameExactlyAHeldRange) {
  const UnlockCase cases[] = {
      {"exact", 100, 50, true},
      {"shorter", 100, 49, false},
      {"longer", 100, 51, false},
      {"later start", 101, 49, false},
      {"covering", 0, 400, false},
      {"never locked", 300, 10, false},
      {"second range exact", 200, 8, true},
  };
  for (const auto& c : cases) {
    auto f = open(Access::ReadWrite);
    ASSERT_TRUE(f->lock(100, 50));
    ASSERT_TRUE(f->lock(200, 8));
    EXPECT_EQ(f->unlock(c.offset, c.length), c.allowed) << c.name;
    // A refused unlock leaves both locks in force.
    auto other = open(Access::ReadWrite, 0);
    EXPECT_EQ(other->lock(100, 50), c.allowed && c.offset == 100) << c.name;
    EXPECT_EQ(other->lock(200, 8), c.allowed && c.offset == 200) << c.name;
  }
  auto f = open(Access::ReadWrite);
  ASSERT_TRUE(f->lock(0, 199));
  EXPECT_TRUE(f->unlock(0, 199));
  EXPECT_FALSE(f->unlock(0, 199)) << "a range is unlocked only once";
}

TEST_F(SharedFileTest, MeaninglessRangesAreRefused) {
  auto f = open(Access::ReadWrite);
  // Negative offsets, empty or negative lengths, and ranges whose end does not fit in 64 bits. The
  // empty one matters because a length of 0 means "to the end of the file, however far" to fcntl.
  // The last two overflow when offset and length are added.
  const std::int64_t bad[][2] = {{-1, 5}, {0, 0}, {0, -1}, {INT64_MAX, 2}, {INT64_MAX - 1, INT64_MAX}};
  for (const auto& r : bad) {
    EXPECT_FALSE(f->lock(r[0], r[1])) << r[0] << "," << r[1];
    EXPECT_EQ(f->last_error(), EINVAL);
    // The answer is Failed here, whereas an EINVAL that comes back from the lock call counts as
    // NotSupported. A bad argument must not be taken for a drive without locking.
    EXPECT_EQ(f->acquire(r[0], r[1]), LockResult::Failed) << r[0] << "," << r[1];
  }
}

// ---------------------------------------------------------------- locks between two handles

struct PairCase {
  Access holder, other;
  bool other_may_lock;
};

// The kind of access decides the kind of lock: read-only handles share a range, while a read-write
// handle on either side makes the two conflict.
TEST_F(SharedFileTest, ARangeLockedThroughOneHandleCannotBeLockedThroughAnother) {
  const PairCase cases[] = {
      {Access::ReadWrite, Access::ReadWrite, false},
      {Access::ReadWrite, Access::ReadOnly, false},
      {Access::ReadOnly, Access::ReadWrite, false},
      // Two watchers share their locks: neither writes.
      {Access::ReadOnly, Access::ReadOnly, true},
  };
  for (const auto& c : cases) {
    auto a = open(c.holder);
    auto b = open(c.other);
    ASSERT_TRUE(a->lock(0, 199));
    EXPECT_EQ(b->lock(0, 199), c.other_may_lock);
    auto probe = open(c.other);
    // Bytes 198 to 207 share just byte 198 with the held range. When two watchers are tested, this
    // handle gets the lock and keeps it, and the lock beside the range taken next still succeeds
    // because it is shared as well.
    EXPECT_EQ(probe->lock(198, 10), c.other_may_lock) << "one shared byte is enough to conflict";
    if (!c.other_may_lock) {
      // POSIX lets a system report a lock conflict with either of these two codes, so both are
      // accepted.
      EXPECT_TRUE(b->last_error() == EAGAIN || b->last_error() == EACCES);
      EXPECT_EQ(b->acquire(0, 199), LockResult::Busy);
    }
    EXPECT_TRUE(b->lock(199, 16)) << "bytes beside the range are free";
    ASSERT_TRUE(a->unlock(0, 199));
    // Asked only where the lock was refused before. In the watchers' case this handle already
    // holds the range, and its own list would turn down a second lock of it.
    if (!c.other_may_lock) {
      EXPECT_TRUE(b->lock(0, 199)) << "free again after the unlock";
    }
  }
}

TEST_F(SharedFileTest, ClosingAHandleDropsItsLocks) {
  auto b = open(Access::ReadWrite, 0);
  {
    auto a = open(Access::ReadWrite);
    ASSERT_TRUE(a->lock(0, 16));
    EXPECT_FALSE(b->lock(0, 16));
  }
  EXPECT_TRUE(b->lock(0, 16));
}

// ---------------------------------------------------------------- transfers against another handle's lock

struct TransferCase {
  const char* name;
  Access holder;  // locks [100, 200)
  Access other;
  bool write;
  std::int64_t offset;
  std::size_t count;
  long expect;  // -1: refused after the retries
};

// A transfer takes a short lock on the bytes it touches, in the mode its direction needs: a read
// can share with a watcher's lock, a write cannot. A read of 20 bytes at 199 covers [199, 219) and
// meets [100, 200) in one byte, which is enough to refuse it.
TEST_F(SharedFileTest, ReadsAndWritesOfBytesLockedByAnotherHandleFail) {
  const TransferCase cases[] = {
      {"read inside", Access::ReadWrite, Access::ReadWrite, false, 120, 10, -1},
      {"read over the start", Access::ReadWrite, Access::ReadWrite, false, 90, 20, -1},
      {"read over the end", Access::ReadWrite, Access::ReadWrite, false, 199, 20, -1},
      {"read just before", Access::ReadWrite, Access::ReadWrite, false, 0, 100, 100},
      {"read just after", Access::ReadWrite, Access::ReadWrite, false, 200, 100, 100},
      {"watcher reads inside", Access::ReadWrite, Access::ReadOnly, false, 120, 10, -1},
      {"write inside", Access::ReadWrite, Access::ReadWrite, true, 150, 4, -1},
      {"write over the start", Access::ReadWrite, Access::ReadWrite, true, 98, 4, -1},
      {"write beside", Access::ReadWrite, Access::ReadWrite, true, 200, 4, 4},
      // A watcher's lock keeps writers out, not readers.
      {"write inside a watcher's lock", Access::ReadOnly, Access::ReadWrite, true, 150, 4, -1},
      {"read inside a watcher's lock", Access::ReadOnly, Access::ReadWrite, false, 150, 4, 4},
      {"watcher reads inside a watcher's lock", Access::ReadOnly, Access::ReadOnly, false, 150, 4, 4},
  };
  for (const auto& c : cases) {
    // Cases that succeed in writing leave their bytes behind, so each case begins with a fresh
    // pattern.
    write_file(pattern(kFileSize));
    auto a = open(c.holder);
    auto b = open(c.other, 2, 0);
    ASSERT_TRUE(a->lock(100, 100)) << c.name;
    b->seek(c.offset);
    std::vector<unsigned char> buf(c.count, 0xEE);
    const long got = c.write ? b->write(buf.data(), buf.size()) : b->read(buf.data(), buf.size());
    EXPECT_EQ(got, c.expect) << c.name;
    if (c.expect < 0) {
      EXPECT_NE(b->last_error(), 0) << c.name;
      EXPECT_EQ(b->tell(), c.offset) << c.name << ": a failed transfer leaves the pointer";
      EXPECT_EQ(file_bytes(), pattern(kFileSize)) << c.name << ": nothing written";
    } else if (!c.write) {
      const auto all = pattern(kFileSize);
      EXPECT_TRUE(std::equal(buf.begin(), buf.end(), all.begin() + c.offset)) << c.name;
    }
    // The holder itself reads and writes its bytes as it likes.
    a->seek(100);
    unsigned char own[100];
    EXPECT_EQ(a->read(own, sizeof own), 100) << c.name;
  }
}

TEST_F(SharedFileTest, TheShortLockAroundATransferLeavesHeldRangesAlone) {
  auto a = open(Access::ReadWrite);
  auto b = open(Access::ReadWrite, 0);
  ASSERT_TRUE(a->lock(0, 50));
  ASSERT_TRUE(a->lock(60, 10));
  // A reads and writes across its held ranges and the free bytes between.
  unsigned char buf[100];
  a->seek(0);
  ASSERT_EQ(a->read(buf, sizeof buf), 100);
  a->seek(40);
  // The write covers [40, 80): held bytes 40 to 49, free ones to 59, held ones to 69, free ones to
  // 79. A single short lock over all of it would merge with the held locks, and giving it back
  // would unlock them too. Just the free stretches may be locked and released.
  ASSERT_EQ(a->write(buf, 40), 40);
  // Its held ranges are still locked, the bytes it only passed through are free.
  EXPECT_FALSE(b->lock(0, 50));
  EXPECT_FALSE(b->lock(60, 10));
  EXPECT_TRUE(b->lock(50, 10));
  EXPECT_TRUE(b->lock(70, 30));
  // Now B holds bytes A passes through: A's transfer fails, A's locks stay.
  a->seek(0);
  // The other handle now has 50 to 59 and 70 to 99, so the short lock for the gaps is refused and
  // the whole read fails. The two unlocks that follow show that the held ranges are still listed
  // after the failure.
  EXPECT_EQ(a->read(buf, sizeof buf), -1);
  EXPECT_TRUE(a->unlock(0, 50));
  EXPECT_TRUE(a->unlock(60, 10));
}

// ---------------------------------------------------------------- across processes

// A second process that opens the file, locks a range and holds it until
// told to go.
class LockingChild {
public:
  LockingChild(const std::string& path, Access a, std::int64_t offset, std::int64_t length)
      : child_([&] {
          // The pointer gives up the handle on purpose. If it were destroyed when this function
          // returns, the file would be closed and its lock dropped before the parent could test
          // it.
          auto* f = SharedFile::open(path, a).release();  // kept until the process ends
          return f != nullptr && f->lock(offset, length);
        }) {}
  bool locked() const { return child_.ready(); }
  // The process ends; its locks go with it.
  void release() { child_.resume_and_end(); }

private:
  platform::testing::ChildProcess child_;
};

TEST_F(SharedFileTest, LocksHoldAgainstAnotherProcess) {
  for (Access child_access : {Access::ReadWrite, Access::ReadOnly}) {
    LockingChild child(path_, child_access, 0, 199);
    ASSERT_TRUE(child.locked());
    auto f = open(Access::ReadWrite, 1, 0);
    // The handle is read-write and asks for an exclusive lock, so even the shared lock of a
    // read-only child refuses it. The second request, for one byte in the middle, fails for the
    // same reason.
    EXPECT_FALSE(f->lock(0, 199));
    EXPECT_FALSE(f->lock(100, 1));
    f->seek(10);
    EXPECT_EQ(f->write("x", 1), -1);
    unsigned char buf[16];
    f->seek(199);
    EXPECT_EQ(f->read(buf, sizeof buf), 16) << "bytes after the record are free";
    child.release();  // the process ends, its locks go with it
    EXPECT_TRUE(f->lock(0, 199));
    f->seek(10);
    EXPECT_EQ(f->write("x", 1), 1);
  }
}

TEST_F(SharedFileTest, AConflictingLockSucceedsOnceTheOtherProcessLetsGo) {
  LockingChild child(path_, Access::ReadWrite, 0, 16);
  ASSERT_TRUE(child.locked());
  // A budget far longer than the child needs to end, so the retries see it go.
  auto f = open(Access::ReadWrite, 5000, 1);
  pid_t releaser = fork();
  if (releaser == 0) _exit(0);
  child.release();
  waitpid(releaser, nullptr, 0);
  EXPECT_TRUE(f->lock(0, 16));
}

// ---------------------------------------------------------------- the retry budget

struct RetryCase {
  const char* name;
  int refusals;  // conflicts reported before the kernel is asked
  int err;
  int retries;
  LockResult result;
  int lock_calls;  // lock requests made in all
};

TEST_F(SharedFileTest, ConflictsAreRetriedWithinTheBudgetAndMissingLocksAreNot) {
  const RetryCase cases[] = {
      {"no conflict", 0, EAGAIN, 10, LockResult::Taken, 1},
      {"conflicts within the budget", 3, EAGAIN, 3, LockResult::Taken, 4},
      {"EACCES counts as a conflict", 2, EACCES, 2, LockResult::Taken, 3},
      {"conflicts beyond the budget", 4, EAGAIN, 3, LockResult::Busy, 4},
      {"EACCES beyond the budget", 3, EACCES, 2, LockResult::Busy, 3},
      {"no retries set", 1, EAGAIN, 0, LockResult::Busy, 1},
      {"ENOLCK fails at once", 1, ENOLCK, 10, LockResult::NotSupported, 1},
      {"EOPNOTSUPP fails at once", 1, EOPNOTSUPP, 10, LockResult::NotSupported, 1},
      {"EINVAL fails at once", 1, EINVAL, 10, LockResult::NotSupported, 1},
      {"EIO fails at once", 1, EIO, 10, LockResult::Failed, 1},
  };
  for (const auto& c : cases) {
    // lock() and acquire() must agree: lock() returns true just where acquire() says Taken, and
    // both make the same number of requests.
    for (const bool with_result : {false, true}) {
      auto f = open(Access::ReadWrite, c.retries, 0);
      // Put in force after the handle is open, so the counts hold the calls of the lock request
      // alone.
      FaultSyscalls faults;
      // No rule is made for 0 refusals, because a count of 0 tells the wrapper to fail every call
      // from then on.
      if (c.refusals > 0) faults.fail(Call::Lock, 1, c.err, c.refusals);
      if (with_result) {
        EXPECT_EQ(f->acquire(0, 199), c.result) << c.name;
      } else {
        EXPECT_EQ(f->lock(0, 199), c.result == LockResult::Taken) << c.name;
      }
      EXPECT_EQ(faults.calls(Call::Lock), c.lock_calls) << c.name;
      if (c.result != LockResult::Taken) {
        EXPECT_EQ(f->last_error(), c.err) << c.name;
      }
    }
  }
}

// A lock asked for once: a conflict is answered at once, whatever budget
// the handle has; the other results are those of acquire().
TEST_F(SharedFileTest, TryAcquireNeverRetries) {
  const RetryCase cases[] = {
      {"no conflict", 0, EAGAIN, 10, LockResult::Taken, 1},
      {"a conflict is not retried", 1, EAGAIN, 10, LockResult::Busy, 1},
      {"EACCES is not retried", 1, EACCES, 10, LockResult::Busy, 1},
      {"ENOLCK", 1, ENOLCK, 10, LockResult::NotSupported, 1},
      {"EIO", 1, EIO, 10, LockResult::Failed, 1},
  };
  for (const auto& c : cases) {
    auto f = open(Access::ReadWrite, c.retries, 0);
    FaultSyscalls faults;
    if (c.refusals > 0) faults.fail(Call::Lock, 1, c.err, c.refusals);
    EXPECT_EQ(f->try_acquire(0, 199), c.result) << c.name;
    EXPECT_EQ(faults.calls(Call::Lock), c.lock_calls) << c.name;
    faults.reset();
    // The budget is still there for the next ordinary lock.
    if (c.result == LockResult::Taken) {
      ASSERT_TRUE(f->unlock(0, 199));
    }
    // Two conflicts are fewer than the 10 retries set, so an ordinary lock gets through. This
    // shows that try_acquire() neither used up nor cleared the budget.
    faults.fail(Call::Lock, 1, EAGAIN, 2);
    EXPECT_TRUE(f->lock(0, 199)) << c.name;
  }
}

// Who holds a range, seen from each kind of handle: another handle's lock
// shows, the handle's own does not, and a range far past the end of the
// file can be locked and asked about without growing the file.
// A lock the drive dropped behind the handle's back (as a network client
// that reconnected does) is taken again when nobody else took it, and is
// no longer this handle's when another did.
TEST_F(SharedFileTest, RenewTakesADroppedLockAgainUnlessAnotherHandleHasIt) {
  struct Case {
    const char* name;
    bool dropped;      // the kernel lock goes without the handle knowing
    bool other_takes;  // another handle takes the range in between
    LockResult result;
    bool still_held;  // the handle still counts the range as its own
  } const cases[] = {
      {"never dropped", false, false, LockResult::Taken, true},
      {"dropped, nobody took it", true, false, LockResult::Taken, true},
      {"dropped and taken by another", true, true, LockResult::Busy, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = open(Access::ReadWrite);
    auto other = open(Access::ReadWrite);
    ASSERT_TRUE(f->lock(1000, 1));
    if (c.dropped) {
      // Unlocks with a raw call on the handle's own descriptor. The lock belongs to that open
      // file, so the kernel lets it go, while the handle's list still names the range, just as
      // after a connection was lost.
      struct flock fl {};
      fl.l_type = F_UNLCK;
      fl.l_whence = SEEK_SET;
      fl.l_start = 1000;
      fl.l_len = 1;
      ASSERT_EQ(::fcntl(f->fd(), F_OFD_SETLK, &fl), 0);
    }
    if (c.other_takes) {
      ASSERT_TRUE(other->lock(1000, 1));
    }
    EXPECT_EQ(f->renew(1000, 1), c.result);
    if (!c.other_takes) {
      // A Taken result alone could come from the handle's list. That another handle is refused
      // proves the kernel lock is back.
      EXPECT_EQ(other->try_acquire(1000, 1), LockResult::Busy) << "the lock is in f's hand";
    }
    // unlock() succeeds only for listed ranges, so it shows what renew() did to the list: the
    // range stays after Taken and is struck off after Busy.
    EXPECT_EQ(f->unlock(1000, 1), c.still_held);
  }
  auto f = open(Access::ReadWrite);
  // renew() works only on a range the handle already lists. This new handle lists none, so the
  // call fails with EINVAL and does not take a first lock.
  EXPECT_EQ(f->renew(1000, 1), LockResult::Failed) << "not a range it holds";
  EXPECT_EQ(f->last_error(), EINVAL);
}

// A descriptor the drive declared dead is replaced by a fresh open of the
// name: same access and file pointer, the held ranges listed still, to be
// renewed on the new descriptor; when the name no longer opens, the handle
// is left without a descriptor until a later reopen works.
TEST_F(SharedFileTest, ReopenReplacesTheDescriptorsAndKeepsTheHeldRangesToRenew) {
  auto f = open(Access::ReadWrite);
  auto other = open(Access::ReadWrite);
  ASSERT_TRUE(f->lock(1000, 1));
  ASSERT_EQ(f->seek(17), 17);
  ASSERT_TRUE(f->reopen(path_));
  EXPECT_EQ(f->tell(), 17);
  EXPECT_EQ(f->access(), Access::ReadWrite);
  // reopen() does not take the locks again by itself. Until renew() is called the range is open to
  // others, so a caller must renew each range before relying on it.
  EXPECT_EQ(other->try_acquire(1000, 1), LockResult::Taken) << "the old descriptor's lock went with it";
  EXPECT_EQ(f->renew(1000, 1), LockResult::Busy) << "taken meanwhile";
  ASSERT_TRUE(other->unlock(1000, 1));
  // The Busy answer struck the range off the list, so it needs an ordinary lock() now. Were it
  // still listed, this would be refused as an overlap.
  ASSERT_TRUE(f->lock(1000, 1));
  ASSERT_TRUE(f->reopen(path_));
  EXPECT_EQ(f->renew(1000, 1), LockResult::Taken);
  EXPECT_EQ(other->try_acquire(1000, 1), LockResult::Busy);
  unsigned char b[4];
  EXPECT_EQ(f->read(b, sizeof b), 4);
  // Neither reopen moved the file pointer from 17, so the first byte read is that of offset 17: 17
  // * 7 = 119.
  EXPECT_EQ(b[0], pattern(kFileSize)[17]);

  // A failed reopen does not fall back to the old descriptor. Reads fail until a later reopen
  // succeeds, and the handle object can be kept for that purpose.
  EXPECT_FALSE(f->reopen(dir_.file("missing")));
  EXPECT_EQ(f->last_error(), ENOENT);
  EXPECT_EQ(f->read(b, sizeof b), -1) << "a handle without a descriptor reads nothing";
  ASSERT_TRUE(f->reopen(path_));
  EXPECT_EQ(f->read(b, sizeof b), 4);
}

// A file opened by a relative name is opened again in the folder it was
// opened in, wherever the process's working folder is now (a folder on a
// mount that died and was mounted again no longer leads anywhere).
TEST_F(SharedFileTest, ReopenByARelativeNameGoesToTheFolderOfTheFirstOpen) {
  char here[PATH_MAX];
  ASSERT_NE(::getcwd(here, sizeof here), nullptr);
  // Keeps the part after the last slash. After the change to the root folder this bare name would
  // be looked up there, so the reopen can find the file only through the folder remembered at the
  // first open.
  const std::string name = path_.substr(path_.rfind('/') + 1);
  ASSERT_EQ(::chdir(path_.substr(0, path_.rfind('/')).c_str()), 0);
  auto f = SharedFile::open(name, Access::ReadWrite);
  ASSERT_EQ(::chdir("/"), 0);
  ASSERT_TRUE(f);
  // The result is kept in a variable so that the working folder, which belongs to the whole
  // process, is put back before a failed assertion on it can end the test.
  const bool reopened = f->reopen(name);
  ASSERT_EQ(::chdir(here), 0);
  ASSERT_TRUE(reopened) << f->last_error();
  unsigned char b[4];
  ASSERT_EQ(f->seek(0), 0);
  EXPECT_EQ(f->read(b, sizeof b), 4);
  EXPECT_EQ(b[0], pattern(kFileSize)[0]);
}

// Two watchers' locks do not conflict, yet each must see the other's. The question therefore has
// to be put as if for an exclusive lock, which any lock of another handle would refuse.
TEST_F(SharedFileTest, HolderNamesLocksOfOtherHandlesOnly) {
  constexpr std::int64_t kFar = std::int64_t{1} << 30;
  struct Case {
    Access holder_access, asker_access;
    std::int64_t offset, length;
  };
  const Case cases[] = {
      {Access::ReadWrite, Access::ReadWrite, 0, 199},     {Access::ReadWrite, Access::ReadOnly, 0, 199},
      {Access::ReadOnly, Access::ReadWrite, 0, 199},      {Access::ReadOnly, Access::ReadOnly, 0, 199},
      {Access::ReadWrite, Access::ReadOnly, kFar + 1, 1},
  };
  for (const auto& c : cases) {
    auto holder = open(c.holder_access);
    auto asker = open(c.asker_access);
    EXPECT_EQ(asker->holder(c.offset, c.length), SharedFile::Holder::Nobody);
    ASSERT_EQ(holder->try_acquire(c.offset, c.length), LockResult::Taken);
    EXPECT_EQ(asker->holder(c.offset, c.length), SharedFile::Holder::Someone);
    // For a lock on 0 to 198 this asks about 198 to 202, which meets it in the last byte; the next
    // question starts at 199 and meets nothing.
    EXPECT_EQ(asker->holder(c.offset + c.length - 1, 5), SharedFile::Holder::Someone) << "one byte is enough";
    EXPECT_EQ(asker->holder(c.offset + c.length, 5), SharedFile::Holder::Nobody) << "bytes beside it are free";
    // The kernel does not report locks of the open file that asks, so Nobody means "nobody else"
    // and not "unlocked".
    EXPECT_EQ(holder->holder(c.offset, c.length), SharedFile::Holder::Nobody) << "its own lock does not show";
    holder.reset();
    EXPECT_EQ(asker->holder(c.offset, c.length), SharedFile::Holder::Nobody) << "closing drops it";
  }
  EXPECT_EQ(file_bytes().size(), kFileSize) << "a lock past the end does not grow the file";
}

TEST_F(SharedFileTest, HolderSeesAnotherProcessAndReportsFailedQueries) {
  LockingChild child(path_, Access::ReadWrite, 1 << 20, 1);
  ASSERT_TRUE(child.locked());
  auto f = open(Access::ReadOnly);
  EXPECT_EQ(f->holder(1 << 20, 1), SharedFile::Holder::Someone);
  {
    FaultSyscalls faults;
    faults.fail_range(Call::GetLock, 1 << 20, 1, 1, EIO);
    // A query that fails must not pass for Nobody, or a caller would take a held range for a free
    // one. A range without meaning, asked about further down, gets Unknown as well.
    EXPECT_EQ(f->holder(1 << 20, 1), SharedFile::Holder::Unknown);
    EXPECT_EQ(f->last_error(), EIO);
    EXPECT_EQ(faults.calls(Call::GetLock), 1);
    EXPECT_EQ(faults.calls(Call::Lock), 0) << "asking takes no lock";
  }
  EXPECT_EQ(f->holder(-1, 1), SharedFile::Holder::Unknown);
  child.release();
  EXPECT_EQ(f->holder(1 << 20, 1), SharedFile::Holder::Nobody) << "the process ended";
}

// The short lock of a transfer uses the same budget as an ordinary lock: 2 refusals with 2 retries
// go through, 3 do not. A drive that has no locking does not stop the transfer, but any other
// error does, since then nothing is known about who holds the bytes.
TEST_F(SharedFileTest, TransfersRetryTheirShortLockAndGoAheadWithoutLocking) {
  struct Case {
    const char* name;
    int refusals, err, retries;
    long expect;
  } const cases[] = {
      {"conflict within the budget", 2, EAGAIN, 2, 16},
      {"conflict beyond the budget", 3, EAGAIN, 2, -1},
      {"no locking on the drive", 1, ENOLCK, 10, 16},
      {"locking not supported", 1, EOPNOTSUPP, 10, 16},
      {"lock error", 1, EIO, 10, -1},
  };
  for (const auto& c : cases) {
    for (bool write : {false, true}) {
      auto f = open(Access::ReadWrite, c.retries, 0);
      FaultSyscalls faults;
      faults.fail(Call::Lock, 1, c.err, c.refusals);
      unsigned char buf[16] = {};
      const long got = write ? f->write(buf, sizeof buf) : f->read(buf, sizeof buf);
      EXPECT_EQ(got, c.expect) << c.name << (write ? " (write)" : " (read)");
      // Every short lock taken is given back.
      EXPECT_EQ(faults.calls(Call::Unlock), c.expect > 0 && c.err == EAGAIN ? 1 : 0) << c.name;
    }
  }
}

TEST_F(SharedFileTest, ReadsOfHeldBytesTakeNoShortLock) {
  auto f = open(Access::ReadWrite);
  ASSERT_TRUE(f->lock(0, 199));
  // Made after the lock, so that the counts start at zero. The transfers lie wholly inside the
  // held range; a short lock there would, when released, take the held one with it.
  FaultSyscalls faults;
  unsigned char buf[199];
  f->seek(0);
  EXPECT_EQ(f->read(buf, sizeof buf), 199);
  f->seek(0);
  EXPECT_EQ(f->write(buf, sizeof buf), 199);
  EXPECT_EQ(faults.calls(Call::Lock), 0);
  EXPECT_EQ(faults.calls(Call::Unlock), 0);
}

TEST_F(SharedFileTest, ALookSeesBytesThatAnotherHandleHoldsAndReportsFailures) {
  auto holder = open(Access::ReadWrite);
  ASSERT_TRUE(holder->lock(0, 199));
  // No retries are set and the bytes are held exclusively, so a read() of them would be refused.
  // peek() takes no lock and therefore may see a record that its holder is still changing.
  auto f = open(Access::ReadOnly, 0);
  const auto expected = pattern(kFileSize);
  unsigned char buf[199];
  EXPECT_EQ(f->peek(buf, sizeof buf, 0), 199) << "no lock asked for, so none is refused";
  EXPECT_TRUE(std::equal(buf, buf + sizeof buf, expected.begin()));
  // A look at the very end returns 0, as a read would, while a negative offset is an error of its
  // own with EINVAL.
  EXPECT_EQ(f->peek(buf, sizeof buf, kFileSize), 0) << "past the end";
  EXPECT_EQ(f->peek(buf, sizeof buf, -1), -1);
  EXPECT_EQ(f->last_error(), EINVAL);
  FaultSyscalls faults;
  faults.fail(Call::Read, 1, EIO);
  EXPECT_EQ(f->peek(buf, sizeof buf, 0), -1);
  EXPECT_EQ(f->last_error(), EIO);
}

TEST_F(SharedFileTest, RetryCountTakesSaneValuesOnAnOpenHandle) {
  auto f = open(Access::ReadWrite);
  EXPECT_TRUE(f->set_retry_count(10, 5));
  // A negative count or a negative pause is refused, each by itself.
  EXPECT_FALSE(f->set_retry_count(-1, 5));
  EXPECT_FALSE(f->set_retry_count(10, -5));
  FaultSyscalls faults;
  // The same values were accepted a moment ago; now the stat fails. So set_retry_count() also
  // checks that the descriptor still works and passes on the error it finds.
  faults.fail(Call::Stat, 1, EBADF);
  EXPECT_FALSE(f->set_retry_count(10, 5));
  EXPECT_EQ(f->last_error(), EBADF);
}

// ---------------------------------------------------------------- a drive without locking

TEST_F(SharedFileTest, ADriveWithoutLockingFailsTheLockAtOnce) {
  testfuse::NoLockMount mount;
  // Mounting needs support from the machine, so the test is skipped where the drive cannot be set
  // up.
  NOLOCK_MOUNT_OR_SKIP(mount);
  const std::string path = mount.dir() + "/game";
  auto f = SharedFile::open_or_create(path);
  ASSERT_NE(f, nullptr) << std::strerror(errno);
  // A generous budget, so that the single lock request counted below is due to the kind of error
  // and not to a lack of retries.
  ASSERT_TRUE(f->set_retry_count(10, 5));
  FaultSyscalls counting;  // lets every call through, only counts
  EXPECT_EQ(f->acquire(0, 199), LockResult::NotSupported);
  EXPECT_EQ(f->last_error(), ENOLCK);
  EXPECT_EQ(counting.calls(Call::Lock), 1) << "no retries on a drive without locking";
  // Transfers still work there, without their short lock.
  EXPECT_EQ(f->write("KORV", 4), 4);
  f->seek(0);
  char buf[8] = {};
  EXPECT_EQ(f->read(buf, sizeof buf), 4);
  EXPECT_EQ(std::string(buf), "KORV");
  // Looks at the folder behind the mount, which proves that the bytes arrived there and were not
  // just read back from a cache.
  EXPECT_EQ(std::filesystem::file_size(mount.backing() + "/game"), 4u);

  auto ro = SharedFile::open(path, Access::ReadOnly);
  ASSERT_NE(ro, nullptr);
  EXPECT_FALSE(ro->lock(0, 199));
  EXPECT_EQ(ro->last_error(), ENOLCK);
}

// ---------------------------------------------------------------- failures underneath

TEST_F(SharedFileTest, FailedSystemCallsAreReportedNeverHidden) {
  auto f = open(Access::ReadWrite);
  unsigned char buf[64];
  {
    FaultSyscalls faults;
    faults.fail(Call::Read, 1, EIO);
    f->seek(8);
    EXPECT_EQ(f->read(buf, sizeof buf), -1);
    EXPECT_EQ(f->last_error(), EIO);
    // The failed read leaves the pointer at 8, so the caller can repeat it without a seek; the
    // next read starts at the same place.
    EXPECT_EQ(f->tell(), 8);
    EXPECT_EQ(f->read(buf, sizeof buf), 64) << "only the one read fails";
  }
  {
    FaultSyscalls faults;
    faults.fail(Call::Write, 1, ENOSPC);
    f->seek(0);
    EXPECT_EQ(f->write("abc", 3), -1);
    EXPECT_EQ(f->last_error(), ENOSPC);
    EXPECT_EQ(file_bytes(), pattern(kFileSize));
  }
  {
    FaultSyscalls faults;
    faults.fail(Call::Open, 1, EACCES);
    EXPECT_EQ(SharedFile::open(path_, Access::ReadOnly), nullptr);
    EXPECT_EQ(errno, EACCES);
    faults.fail(Call::Open, 1, EACCES);  // counted from when the rule is made
    EXPECT_EQ(SharedFile::open_or_create(dir_.file("new")), nullptr);
  }
  {
    // A failed unlock leaves the range held; it can be unlocked later.
    ASSERT_TRUE(f->lock(0, 199));
    FaultSyscalls faults;
    // Two kinds of failed unlock follow. After ENOMEM the kernel still has the lock, so the range
    // stays listed and a second try works. After ENOTCONN the connection is gone and the lock with
    // it; keeping the range listed would refuse later locks of it for ever.
    faults.fail(Call::Unlock, 1, ENOMEM);
    EXPECT_FALSE(f->unlock(0, 199));
    EXPECT_EQ(f->last_error(), ENOMEM);
    EXPECT_TRUE(f->unlock(0, 199));
    // One the drive does not answer took the lock with it: the range is no
    // longer held here, and can be locked again.
    ASSERT_TRUE(f->lock(0, 199));
    faults.fail(Call::Unlock, 1, ENOTCONN);
    EXPECT_FALSE(f->unlock(0, 199));
    EXPECT_EQ(f->last_error(), ENOTCONN);
    EXPECT_FALSE(f->unlock(0, 199));
    EXPECT_EQ(f->last_error(), EINVAL) << "not held any more";
    EXPECT_TRUE(f->lock(0, 199));
    EXPECT_TRUE(f->unlock(0, 199));
  }
}

TEST_F(SharedFileTest, AWriteIsWholeOrAFailure) {
  struct Case {
    const char* name;
    // A plain function pointer is enough, as the lambdas in the table capture nothing. Each sets
    // its rules on the wrapper just before the write.
    void (*arrange)(FaultSyscalls&);
    long expect;          // the result of a 64-byte write
    int err;              // last_error after it
    std::size_t reached;  // the bytes of the write that are in the file afterwards
  } const cases[] = {
      {"short count, then the rest", [](FaultSyscalls& f) { f.short_write(1, 10); }, 64, 0, 64},
      {"three short counts", [](FaultSyscalls& f) { f.short_write(1, 5, 3); }, 64, 0, 64},
      {"short count, then a full disk", [](FaultSyscalls& f) { f.short_write(1, 10).fail(Call::Write, 2, ENOSPC); }, -1,
       ENOSPC, 10},
      {"short count, then a full quota", [](FaultSyscalls& f) { f.short_write(1, 20).fail(Call::Write, 2, EDQUOT); },
       -1, EDQUOT, 20},
      {"full disk at once", [](FaultSyscalls& f) { f.fail(Call::Write, 1, ENOSPC); }, -1, ENOSPC, 0},
      {"I/O error", [](FaultSyscalls& f) { f.fail(Call::Write, 1, EIO); }, -1, EIO, 0},
      {"interrupted, then whole", [](FaultSyscalls& f) { f.fail(Call::Write, 1, EINTR, 2); }, 64, 0, 64},
  };
  // The seed makes the new data differ from the old at every position. At file offset 100 + i the
  // old byte is 7i + 188 and the new one 7i + 99, modulo 256, so the comparison shows exactly how
  // far a write got.
  const std::vector<unsigned char> data = pattern(64, 99);
  for (const auto& c : cases) {
    write_file(pattern(kFileSize));
    auto f = open(Access::ReadWrite);
    FaultSyscalls faults;
    c.arrange(faults);
    f->seek(100);
    EXPECT_EQ(f->write(data.data(), data.size()), c.expect) << c.name;
    EXPECT_EQ(f->last_error(), c.err) << c.name;
    // The start is 100 and a whole write covers 64 bytes, hence 164. After a failure the pointer
    // is back at the start even if some bytes were written.
    EXPECT_EQ(f->tell(), c.expect < 0 ? 100 : 164) << c.name << ": only a whole write moves the pointer";
    faults.reset();
    auto expect = pattern(kFileSize);
    // Builds the file as it should be now: the first c.reached bytes are new, the rest old. With a
    // short count of 10 and then a full disk, bytes 100 to 109 have changed although the write
    // reported failure. A failed write is not undone, so a caller has to repair the file itself.
    std::copy(data.begin(), data.begin() + static_cast<long>(c.reached), expect.begin() + 100);
    EXPECT_EQ(file_bytes(), expect) << c.name;
  }
}

TEST_F(SharedFileTest, AFileIsCutBackOrRemovedOnlyWhileItsNameLeadsToIt) {
  auto f = open(Access::ReadWrite);
  ASSERT_TRUE(f->truncate(10));
  const auto all = pattern(kFileSize);
  EXPECT_EQ(file_bytes(), std::vector<unsigned char>(all.begin(), all.begin() + 10));
  EXPECT_FALSE(SharedFile::open(path_, Access::ReadOnly)->truncate(0)) << "a read-only handle cuts nothing";
  {
    FaultSyscalls faults;
    faults.fail(Call::Truncate, 1, EIO);
    EXPECT_FALSE(f->truncate(0));
    EXPECT_EQ(f->last_error(), EIO);
  }

  // The name now leads to another file: it is not removed.
  EXPECT_TRUE(f->named_by(path_));
  const std::string moved = dir_.file("moved");
  // The rename gives the open file another name, and the next line puts a different file under the
  // old one. The handle still belongs to the first file.
  std::filesystem::rename(path_, moved);
  write_file(pattern(5));
  EXPECT_FALSE(f->named_by(path_));
  // remove_name() first checks that the name still leads to the open file. Without that check it
  // would delete a file that somebody else has put in its place.
  EXPECT_FALSE(f->remove_name(path_));
  EXPECT_TRUE(std::filesystem::exists(path_));
  EXPECT_TRUE(f->named_by(moved));
  {
    FaultSyscalls faults;
    faults.fail(Call::Unlink, 1, EACCES);
    // The name does match here, so the refusal comes from the unlink; its error is kept and the
    // name remains for the second try.
    EXPECT_FALSE(f->remove_name(moved));
    EXPECT_EQ(f->last_error(), EACCES);
  }
  EXPECT_TRUE(f->remove_name(moved));
  EXPECT_FALSE(std::filesystem::exists(moved));
  EXPECT_FALSE(f->named_by(moved)) << "a removed file has no name";
  // Removing the last name does not end the file: it lives on until the last open descriptor is
  // closed.
  EXPECT_EQ(f->write("x", 1), 1) << "the handle itself stays usable";
}

TEST_F(SharedFileTest, PartialAndInterruptedTransfersAreCompleted) {
  struct Case {
    const char* name;
    void (*arrange)(FaultSyscalls&);
    // What the read must return. Short counts and interruptions are hidden by reading on until 64
    // bytes are there. A read of 0 bytes is the end of the file and stops the loop, so 10 bytes
    // followed by 0 gives 10, and 0 at once gives 0. Unlike a write, a read capped at 0 really
    // transfers nothing.
    long expect;
  } const cases[] = {
      {"partial read then the rest", [](FaultSyscalls& f) { f.short_read(1, 10); }, 64},
      {"three partial reads", [](FaultSyscalls& f) { f.short_read(1, 5, 3); }, 64},
      {"partial read then end of file", [](FaultSyscalls& f) { f.short_read(1, 10).short_read(2, 0); }, 10},
      {"end of file at once", [](FaultSyscalls& f) { f.short_read(1, 0); }, 0},
      {"interrupted read", [](FaultSyscalls& f) { f.fail(Call::Read, 1, EINTR, 2); }, 64},
      {"interrupted short lock", [](FaultSyscalls& f) { f.fail(Call::Lock, 1, EINTR); }, 64},
  };
  for (const auto& c : cases) {
    auto f = open(Access::ReadWrite);
    FaultSyscalls faults;
    c.arrange(faults);
    unsigned char buf[64] = {};
    f->seek(100);
    EXPECT_EQ(f->read(buf, sizeof buf), c.expect) << c.name;
    // A short result moves the pointer by the bytes that came, as here from 100 to 110 when the
    // end follows 10 bytes.
    EXPECT_EQ(f->tell(), 100 + c.expect) << c.name;
    const auto all = pattern(kFileSize);
    EXPECT_TRUE(std::equal(buf, buf + c.expect, all.begin() + 100)) << c.name;
  }
  auto f = open(Access::ReadWrite);
  FaultSyscalls faults;
  // Both steps of one write are interrupted once, first its short lock and then the transfer
  // itself. Each must be asked again, and the caller sees just a whole write.
  faults.fail(Call::Write, 1, EINTR).fail(Call::Lock, 1, EINTR);
  f->seek(0);
  EXPECT_EQ(f->write("hello", 5), 5);
  EXPECT_EQ(file_bytes()[4], 'o');
  EXPECT_TRUE(f->lock(0, 5)) << "an interrupted lock request is asked again";
}

}  // namespace
}  // namespace platform

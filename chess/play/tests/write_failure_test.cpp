// Writes the game file does not take in the turn loop: a move or a leave is
// kept and made again, the message line says why meanwhile, the other copy
// sees the write exactly once when it lands, and a player who gives up
// before that is told on standard error what the file does not hold.
#include "chess/play/write_failure.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "chess/display/geometry.h"
#include "chess/play/testing/korvalux_kit.h"
#include "platform/file/testing/fault_syscalls.h"
#include "platform/file/threaded_syscalls.h"

namespace chess::testing {
namespace {

using platform::testing::Call;
using platform::testing::FaultSyscalls;

struct WriteError {
  int err;
  const char* note;  // the message line while the file does not take the write
  const char* told;  // standard error, after the player gave up
};

const WriteError kErrors[] = {
    {ENOSPC, "Can't write game file: disk full     ", "the game file cannot be written: disk full; "},
    {EDQUOT, "Can't write game file: quota full    ", "the game file cannot be written: quota full; "},
    {EIO, "Can't write game file: I/O error     ", "the game file cannot be written: I/O error; "},
    // a network drive gone: the descriptor is replaced by a fresh open
    {ENOTCONN, "Drive not answering: not connected   ", "the game file cannot be written: not connected; "},
    {ESTALE, "Drive not answering: stale handle    ", "the game file cannot be written: stale handle; "},
};

class WriteFailure : public ::testing::TestWithParam<WriteError> {
protected:
  void SetUp() override {
    ASSERT_TRUE(white.join({g(), "Alice", "W"}));
    ASSERT_TRUE(black.join({g(), "Bob", "B"}));
    start = file_record(g());
  }
  std::string g() const { return dir_.file("game.kvx"); }
  bool shows_note(const WriteError& e) { return shows_text(white.screen(), kTopRow, kTurnColumn, e.note, kWhite); }

  TempDir dir_;
  Copy white{false}, black{true};
  GameRecord start{};
};

TEST_P(WriteFailure, AMoveIsKeptShownAsNotWrittenAndLandsOnceWritesSucceed) {
  const WriteError& e = GetParam();
  ErrCapture told(white);
  FaultSyscalls faults;
  faults.fail(Call::Write, 1, e.err, 0);
  // While nothing can be written, the mover keeps trying: after a few tries
  // the disk gets room again.
  int waits_with_note = 0;
  white.backend.on_script_end = [&](platform::InputEvent&, std::int64_t) {
    if (shows_note(e)) {
      EXPECT_EQ(record_bytes_in(g()), bytes_of(start)) << "the file changed while no write got through";
      // The screen shows what the file holds: the pawn still on e2.
      EXPECT_TRUE(shows_piece(white.screen(), 0, "e2"));
      EXPECT_FALSE(shows_piece(white.screen(), 0, "e4"));
      if (++waits_with_note == 3) faults.reset();
    }
    return false;
  };
  white.keys({kKeyUp, kKeyEnter, kKeyUp, kKeyUp, kKeyEnter});
  int code = -1;
  ASSERT_TRUE(white.pass(&code)) << code;
  EXPECT_EQ(waits_with_note, 3) << "the message line never said why";
  GameRecord expect = start;
  model_move(expect, 0, "e2", "e4");
  EXPECT_EQ(record_bytes_in(g()), bytes_of(expect));
  EXPECT_EQ(bytes_of(white.k().position.record), bytes_of(expect));
  EXPECT_EQ(told.text(), "") << "the player did not leave";

  // The note goes at the next pass; the other copy sees exactly the one move.
  white.backend.on_script_end = nullptr;
  ASSERT_TRUE(white.pass());
  EXPECT_TRUE(shows_text(white.screen(), kTopRow, kTurnColumn, "It's Black's turn.", kWhite));
  EXPECT_TRUE(shows_piece(white.screen(), 0, "e4"));
  EXPECT_FALSE(shows_piece(white.screen(), 0, "e2"));
  ASSERT_TRUE(black.pass());
  EXPECT_EQ(bytes_of(black.k().position.record), bytes_of(expect));
}

TEST_P(WriteFailure, APlayerWhoGivesUpMeanwhileIsToldWhatTheFileDoesNotHold) {
  const WriteError& e = GetParam();
  struct Case {
    const char* what;
    bool move;  // a move, or leaving with Esc
    const char* told;
  } const cases[] = {
      {"a move, then the window closed", true, "your last move is not in it.\n"},
      {"leaving", false, "it does not show that you left.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string game = dir.file("game.kvx");
    Copy w{false}, b{true};
    ASSERT_TRUE(w.join({game, "Alice", "W"}));
    ASSERT_TRUE(b.join({game, "Bob", "B"}));
    const auto before = file_bytes(game);
    ErrCapture told(w);
    FaultSyscalls faults;
    faults.fail(Call::Write, 1, e.err, 0);
    if (c.move) {
      w.keys({kKeyUp, kKeyEnter, kKeyUp, kKeyUp, kKeyEnter});
      w.backend.quit();
    } else {
      w.keys({kKeyEsc});
    }
    // After the script the backend gives Esc at every wait: a leave that
    // cannot be written ends there too.
    EXPECT_FALSE(w.pass());
    faults.reset();
    EXPECT_EQ(file_bytes(game), before) << "nothing got through, and nothing was left half written";
    EXPECT_TRUE(shows_text(w.screen(), kTopRow, kTurnColumn, e.note, kWhite));
    EXPECT_TRUE(shows_piece(w.screen(), 0, "e2")) << "a move the file does not hold is not shown as made";
    EXPECT_EQ(told.text(), std::string("korvalux: ") + e.told + c.told);
    // The copy that stays sees the same game, the other player gone (with
    // its process, whose handle and locks end here).
    w.k().game_file.reset();
    ASSERT_TRUE(b.pass());
    EXPECT_EQ(b.k().position.record.turn, 0);
    EXPECT_EQ(b.k().position.record.present[0], 'N') << "a copy that is gone counts as absent";
  }
}

INSTANTIATE_TEST_SUITE_P(Errors, WriteFailure, ::testing::ValuesIn(kErrors), [](const auto& p) {
  switch (p.param.err) {
    case ENOSPC: return std::string("disk_full");
    case EDQUOT: return std::string("quota_full");
    case EIO: return std::string("io_error");
    case ENOTCONN: return std::string("not_connected");
    default: return std::string("stale_handle");
  }
});

// The drive stops answering: the record lock fails with a drive's error.
// A waiting copy and a mover say so on the message line (never "Undefined
// error"), the mover keeps its move and writes it once the drive is back,
// and after two minutes without an answer each ends, naming the file and
// telling what it does not hold.
TEST(DriveTrouble, ACopySaysTheDriveIsNotAnsweringKeepsItsMoveAndGivesUpAfterTwoMinutes) {
  struct Case {
    const char* name;
    int err;
    bool mover;       // White with a move entered; else Black waiting
    bool comes_back;  // the drive answers again after a few tries
    const char* note;
  } const cases[] = {
      {"waiting, the drive back", ENOTCONN, false, true, "Drive not answering: not connected   "},
      {"waiting, the drive gone", EBADFD, false, false, "Drive not answering: handle lost     "},
      {"moving, the drive back", EIO, true, true, "Drive not answering: I/O error      "},
      {"moving, the drive gone", ENOLCK, true, false, "Drive not answering: locks lost     "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string game = dir.file("game.kvx");
    Copy white{false}, black{true};
    ASSERT_TRUE(white.join({game, "Alice", "W"}));
    ASSERT_TRUE(black.join({game, "Bob", "B"}));
    const GameRecord start = file_record(game);
    Copy& copy = c.mover ? white : black;
    ErrCapture told(copy);
    auto shows = [&] { return shows_text(copy.screen(), kTopRow, kTurnColumn, c.note, kWhite); };
    FaultSyscalls faults;
    faults.fail_range(Call::Lock, 0, kRecordSize, 1, c.err, 0);
    const std::int64_t began = copy.clock.now_us();
    int code = -1;
    if (c.mover) {
      int tries_with_note = 0;
      copy.backend.on_script_end = [&](platform::InputEvent&, std::int64_t) {
        if (shows() && ++tries_with_note == 3 && c.comes_back) faults.reset();
        return false;
      };
      copy.keys({kKeyUp, kKeyEnter, kKeyUp, kKeyUp, kKeyEnter});
      const bool goes_on = copy.pass(&code);
      EXPECT_GE(tries_with_note, 3) << "the message line never said why";
      if (c.comes_back) {
        ASSERT_TRUE(goes_on) << code;
        GameRecord expect = start;
        model_move(expect, 0, "e2", "e4");
        EXPECT_EQ(record_bytes_in(game), bytes_of(expect)) << "the move kept landed once";
      }
    } else {
      copy.backend.on_script_end = [](platform::InputEvent&, std::int64_t) { return false; };  // no keys
      for (int tries = 0; tries < 3; ++tries) {
        ASSERT_TRUE(copy.pass(&code)) << code;
        EXPECT_TRUE(shows());
        EXPECT_EQ(copy.backend.title(), game + " - Black (Bob) - White to move - drive not answering: " +
                                             write_failure_reason(c.err))
            << "a window in the background tells it too";
      }
      if (c.comes_back) {
        faults.reset();
        ASSERT_TRUE(copy.pass());
        ASSERT_TRUE(copy.pass());
        EXPECT_TRUE(shows_text(copy.screen(), kTopRow, kTurnColumn, "It's White's turn.", kWhite))
            << "the note went once the drive answered";
        EXPECT_EQ(copy.backend.title(), game + " - Black (Bob) - White to move");
      } else {
        while (copy.pass(&code)) {
          ASSERT_LT(copy.clock.now_us() - began, platform::SharedFile::kDriveGiveUpUs + 5'000'000) << "still waiting";
        }
      }
    }
    if (c.comes_back) {
      EXPECT_EQ(told.text(), "");
      continue;
    }
    EXPECT_EQ(code, 1);
    EXPECT_GE(copy.clock.now_us() - began, platform::SharedFile::kDriveGiveUpUs);
    const std::string out = copy.output();
    EXPECT_NE(out.find("The drive holding '" + game + "' has not answered for two minutes.\n"), std::string::npos)
        << out;
    EXPECT_EQ(out.find("Undefined error"), std::string::npos) << out;
    EXPECT_EQ(told.text(), c.mover ? std::string("korvalux: the game file cannot be written: locks lost; your last "
                                                 "move is not in it.\n")
                                   : std::string(""));
    faults.reset();
    EXPECT_EQ(record_bytes_in(game), bytes_of(start)) << "nothing was written";
  }
}

// A drive whose record lock hangs in the kernel (a server stopped) until
// released, under the calls made on a thread of their own as on a network
// drive (unless the program puts them there itself: `own_thread` false).
// The copy waits the program's own quiet wait before it tells of the drive;
// `hanging()` says whether a call is held in the hang now, so that a test
// acts on the hang and not on a call that a busy machine merely slowed.
class HangingDrive : public platform::Syscalls {
public:
  explicit HangingDrive(Copy& copy, bool own_thread = true) : next_(&platform::syscalls()) {
    copy.k().drive_quiet_wait_ms = platform::ThreadedSyscalls::kQuietWaitMs;
    platform::set_syscalls(this);
    if (!own_thread) return;
    threaded_.emplace([&copy](int done_fd) { wait_for_drive(copy.k(), done_fd); }, copy.k().drive_quiet_wait_ms);
    platform::set_syscalls(&*threaded_);
  }
  ~HangingDrive() override {
    release();
    threaded_.reset();
    platform::set_syscalls(next_);
  }
  void hang() {
    std::lock_guard<std::mutex> hold(mutex_);
    hung_ = true;
  }
  void release() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      hung_ = false;
    }
    released_.notify_all();
  }
  bool hanging() {
    std::lock_guard<std::mutex> hold(mutex_);
    return held_ > 0;
  }
  int lock(int fd, int cmd, struct flock* fl) override {
    if (fl->l_type != F_UNLCK && fl->l_start == 0 && fl->l_len == kRecordSize) {
      std::unique_lock<std::mutex> hold(mutex_);
      ++held_;
      released_.wait(hold, [this] { return !hung_; });
      --held_;
    }
    return next_->lock(fd, cmd, fl);
  }

private:
  platform::Syscalls* next_;
  std::optional<platform::ThreadedSyscalls> threaded_;
  std::mutex mutex_;
  std::condition_variable released_;
  bool hung_ = false;
  int held_ = 0;  // calls waiting in the hang
};

// The drive hangs while Black waits: the window stays alive, says how long
// it has waited, and keeps the keys typed meanwhile in their order; when the
// drive answers, the poll goes on. The drive hangs under White's move: Esc
// leaves at once, the window goes and White is told the move is not in the
// file; the program ends once the call has returned.
TEST(DriveHangs, TheWindowStaysAliveAndEscLeavesSayingWhatTheFileDoesNotHold) {
  const char* kNote = "Waiting for the drive (2 s)";
  for (const bool mover : {false, true}) {
    SCOPED_TRACE(mover ? "White moving, then Esc" : "Black waiting, the drive back");
    TempDir dir;
    const std::string game = dir.file("game.kvx");
    Copy white{false}, black{true};
    ASSERT_TRUE(white.join({game, "Alice", "W"}));
    ASSERT_TRUE(black.join({game, "Bob", "B"}));
    const auto start = file_bytes(game);
    Copy& copy = mover ? white : black;
    ErrCapture told(copy);
    HangingDrive drive(copy);
    drive.hang();
    bool noted = false;
    int typed = 0;
    std::thread late_release;
    std::string first_note;  // the first title that tells of the wait
    copy.backend.on_script_end = [&](platform::InputEvent& ev, std::int64_t) {
      if (first_note.empty() && copy.backend.title().find(" - waiting for the drive (") != std::string::npos)
        first_note = copy.backend.title();
      if (!drive.hanging() || !shows_text(copy.screen(), kTopRow, kTurnColumn, kNote, kWhite)) return false;
      if (!noted) {
        EXPECT_NE(copy.backend.title().find(" - waiting for the drive (2 s)"), std::string::npos)
            << copy.backend.title();
      }
      noted = true;
      ev.kind = platform::InputEvent::Kind::Key;
      if (!mover) {
        // Two keys typed during the hang, then the drive answers.
        if (typed < 2) {
          ev.key = typed++ == 0 ? kKeyLeft : kKeyRight;
          return true;
        }
        drive.release();
        return false;
      }
      if (typed == 0) {
        ev.key = kKeyLeft;  // a key first: the Esc behind it still counts
        ++typed;
        return true;
      }
      if (typed++ > 1) return false;
      // Esc, while the call goes on waiting in the kernel for a while.
      ev.key = kKeyEsc;
      late_release = std::thread([&drive] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        drive.release();
      });
      return true;
    };
    if (mover) copy.keys({kKeyUp, kKeyEnter, kKeyUp, kKeyUp, kKeyEnter});
    int code = -1;
    const bool goes_on = copy.pass(&code);
    if (late_release.joinable()) late_release.join();
    EXPECT_TRUE(noted) << "the message line never said the drive was waited for";
    // The wait is told before its first second is out.
    EXPECT_NE(first_note.find(" - waiting for the drive (0 s)"), std::string::npos) << first_note;
    if (!mover) {
      ASSERT_TRUE(goes_on) << code;
      EXPECT_EQ(copy.pc.keys_queued(), 2u);
      EXPECT_EQ(copy.pc.take_key(), kKeyLeft);
      EXPECT_EQ(copy.pc.take_key(), kKeyRight);
      EXPECT_EQ(told.text(), "");
      continue;
    }
    EXPECT_FALSE(goes_on);
    EXPECT_EQ(code, 1);
    EXPECT_FALSE(copy.pc.in_graphics()) << "the window was given back";
    EXPECT_EQ(told.text(),
              "korvalux: the drive holding '" + game + "' does not answer; your last move is not in the game file.\n");
    EXPECT_EQ(file_bytes(game), start) << "nothing was written";
  }
}

// The drive hangs under the start (the record lock of the join): the window
// says so and Esc leaves, telling that the file holds nothing of this copy;
// the start ends once the call has returned.
TEST(DriveHangs, AtTheStartEscLeaves) {
  TempDir dir;
  const std::string game = dir.file("game.kvx");
  Copy white{true};
  ErrCapture told(white);
  HangingDrive drive(white, false);
  drive.hang();
  std::thread late_release;
  white.backend.on_script_end = [&](platform::InputEvent& ev, std::int64_t) {
    if (late_release.joinable() || !drive.hanging() ||
        !shows_text(white.screen(), kTopRow, kTurnColumn, "Waiting for the drive (1 s)", kWhite))
      return false;
    ev.kind = platform::InputEvent::Kind::Key;
    ev.key = kKeyEsc;
    late_release = std::thread([&drive] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      drive.release();
    });
    return true;
  };
  EXPECT_EQ(white.start({game, "Alice", "W"}), 1);
  if (late_release.joinable()) late_release.join();
  EXPECT_FALSE(white.pc.in_graphics()) << "the window was given back";
  EXPECT_EQ(told.text(), "korvalux: the drive holding '" + game +
                             "' does not answer; nothing you did is missing from the game file.\n");
  const auto bytes = file_bytes(game);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()).find("Alice"), std::string::npos) << "no seat was taken";
}

// The drive hangs while White, on turn, has not chosen yet: the two clicks
// made meanwhile (the piece, then its square) both count once the drive
// answers, in their order, and make the move.
TEST(DriveHangs, ClicksMadeMeanwhileAreKeptInTheirOrder) {
  TempDir dir;
  const std::string game = dir.file("game.kvx");
  Copy white{true}, black{true};
  ASSERT_TRUE(white.join({game, "Alice", "W"}));
  ASSERT_TRUE(black.join({game, "Bob", "B"}));
  GameRecord expect = file_record(game);
  model_move(expect, 0, "e2", "e4");
  ErrCapture told(white);
  HangingDrive drive(white);
  drive.hang();
  struct Press {
    Sq square;
    bool down;
  } const presses[] = {{"e2", true}, {"e2", false}, {"e4", true}, {"e4", false}};
  std::size_t sent = 0;
  white.backend.on_script_end = [&](platform::InputEvent& ev, std::int64_t) {
    if (sent == std::size(presses)) return false;
    if (sent == 0 &&
        (!drive.hanging() || !shows_text(white.screen(), kTopRow, kTurnColumn, "Waiting for the drive (1 s)", kWhite)))
      return false;
    const Press& p = presses[sent++];
    ev.kind = platform::InputEvent::Kind::MouseButton;
    square_mouse(0, p.square, ev.x, ev.y);
    ev.button = 0;
    ev.down = p.down;
    if (sent == std::size(presses)) drive.release();
    return true;
  };
  int code = -1;
  ASSERT_TRUE(white.pass(&code)) << code;
  EXPECT_EQ(sent, std::size(presses)) << "the drive never hung under White's look";
  EXPECT_EQ(record_bytes_in(game), bytes_of(expect)) << "the piece chosen and the move made";
  EXPECT_EQ(told.text(), "");
}

// A drive that answers every call, the first `slow` opens only after
// several of the program's quiet waits, as a busy machine may.
class SlowOpens : public platform::Syscalls {
public:
  explicit SlowOpens(int slow) : next_(&platform::syscalls()), slow_(slow) { platform::set_syscalls(this); }
  ~SlowOpens() override { platform::set_syscalls(next_); }
  SlowOpens(const SlowOpens&) = delete;
  SlowOpens& operator=(const SlowOpens&) = delete;
  int open(const char* path, int flags, mode_t mode) override {
    if (slow_ > 0) {
      --slow_;
      std::this_thread::sleep_for(std::chrono::milliseconds(4 * platform::ThreadedSyscalls::kQuietWaitMs));
    }
    return next_->open(path, flags, mode);
  }

private:
  platform::Syscalls* next_;
  std::atomic<int> slow_;
};

// A test copy's waiter counts seconds on the fake clock, which runs ahead as
// fast as the copy polls: a call merely slower than the program's quiet wait
// would be taken for a drive that does not answer, and the copy would leave.
// A test copy waits for such a call instead; only a call that hangs reaches
// its waiter.
TEST(DriveHangs, ACallThatIsOnlySlowDoesNotEndATestCopy) {
  TempDir dir;
  const std::string game = dir.file("game.kvx");
  Copy white{true}, black{true};
  ErrCapture told(white);
  {
    SlowOpens slow(1);
    ASSERT_EQ(white.start({game, "Alice", "W"}), -1) << told.text();
  }
  ASSERT_TRUE(black.join({game, "Bob", "B"}));
  EXPECT_EQ(told.text(), "");
  EXPECT_EQ(file_record(game).present[0], 'Y');
}

// A test that goes on after a refused start is told so by the copy, rather
// than running the turn loop over a game never opened.
TEST(DriveHangs, APassOfACopyNeverLetInIsRefused) {
  TempDir dir;
  Copy white{true};
  ASSERT_NE(white.start({dir.file("missing.kvx")}), -1) << "a watcher of no file was let in";
  EXPECT_THROW(white.pass(), std::logic_error);
}

}  // namespace
}  // namespace chess::testing

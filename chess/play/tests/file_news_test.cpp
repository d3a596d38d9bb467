// What a copy learns between its polls: a change of the file read at once
// where the watch reports it, the other player's coming and going seen by
// the player on turn, the window title and the call for attention, and an
// idle copy that draws nothing.
#include "chess/play/file_news.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>

#include "chess/display/geometry.h"
#include "chess/play/testing/korvalux_kit.h"
#include "platform/file/file_watch.h"
#include "platform/file/testing/fault_syscalls.h"

namespace chess::testing {
namespace {

// statfs type of a FUSE mount: a network client that caches file data.
constexpr long kFuseType = 0x65735546;

class FileNews : public ::testing::Test {
protected:
  std::string g() const { return dir_.file("game.kvx"); }
  static bool shows_absent(Copy& c, int colour) {
    return shows_text(c.screen(), colour == 0 ? kWhiteNameRow + 1 : kBlackNameRow + 1, kNameColumn, "(absent)",
                      kMagenta);
  }
  TempDir dir_;
};

// White moves; Black (waiting) and a watcher read the move at once when
// their watch reports the write; on a network drive written from another
// machine, where no notice comes, at their next look; on a local disk whose
// watch hears nothing, at their next poll.
TEST_F(FileNews, AChangeIsReadAtOnceWhereTheWatchReportsIt) {
  enum class Watch { Kernel, FakeTold, FakeSilent };
  enum class Seen { AtOnce, AtTheLook, AtThePoll };
  struct Case {
    const char* name;
    Watch watch;
    bool network;  // the file sits behind a caching network client
    Seen seen;
  } const cases[] = {
      {"the kernel's watch", Watch::Kernel, false, Seen::AtOnce},
      {"a watch told of the write", Watch::FakeTold, false, Seen::AtOnce},
      {"a watch that hears nothing", Watch::FakeSilent, false, Seen::AtThePoll},
      {"a network drive, the writer on another machine", Watch::FakeSilent, true, Seen::AtTheLook},
      {"a network drive, the writer on this machine", Watch::FakeTold, true, Seen::AtOnce},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::testing::FaultSyscalls faults;
    if (c.network) faults.fake_fs_type(kFuseType);
    TempDir dir;
    const std::string game = dir.file("game.kvx");
    Copy white(false), black(true), watcher(true);
    std::vector<platform::FakeFileWatch*> fakes;
    for (Copy* reader : {&black, &watcher}) {
      if (c.watch == Watch::Kernel) continue;
      auto fake = std::make_unique<platform::FakeFileWatch>();
      fakes.push_back(fake.get());
      reader->k().watch = std::move(fake);
    }
    ASSERT_TRUE(white.join({game, "Alice", "W"}));
    ASSERT_TRUE(black.join({game, "Bob", "B"}));
    ASSERT_TRUE(watcher.join({game}));
    for (Copy* reader : {&black, &watcher}) ASSERT_TRUE(reader->pass());

    white.keys({kKeyUp, kKeyEnter, kKeyUp, kKeyUp, kKeyEnter});
    ASSERT_TRUE(white.pass());
    if (c.watch == Watch::FakeTold)
      for (platform::FakeFileWatch* f : fakes) f->notify();

    for (Copy* reader : {&black, &watcher}) {
      const std::int64_t before = reader->clock.now_us();
      const std::int64_t due = platform::Clock::us_from_ticks(std::uint64_t{reader->k().reference_tick} + 30);
      ASSERT_TRUE(reader->pass());
      EXPECT_EQ(reader->k().position.record.turn, 1) << "the move was read";
      EXPECT_EQ(reader->clock.now_us(), c.seen == Seen::AtOnce      ? before
                                        : c.seen == Seen::AtTheLook ? before + kLookUs
                                                                    : due);
      // The next pass draws it (Black, now on turn, then leaves: its script
      // is used up).
      EXPECT_EQ(reader->pass(), reader == &watcher);
      EXPECT_TRUE(shows_piece(reader->screen(), reader == &black ? 1 : 0, "e4"));
      EXPECT_FALSE(shows_piece(reader->screen(), reader == &black ? 1 : 0, "e2"));
    }
  }
}

// While White thinks (the mouse untouched), Black joins, then leaves: White's
// panel shows both within a poll period, and White's move, made after,
// still keeps what the file says about Black.
TEST_F(FileNews, APlayerOnTurnSeesTheOtherArriveAndLeave) {
  Copy white(true), black(true);
  ASSERT_TRUE(white.join({g(), "Alice", "W"}));
  int step = 0;
  std::int64_t step_start = 0;
  const std::int64_t period = platform::Clock::us_from_ticks(30) + 1;
  white.backend.on_script_end = [&](platform::InputEvent& ev, std::int64_t) {
    const std::int64_t now = white.clock.now_us();
    switch (step) {
      case 0:
        EXPECT_TRUE(shows_absent(white, 1)) << "nobody plays Black yet";
        EXPECT_TRUE(black.join({g(), "Bob", "B"}));
        break;
      case 1:
        if (!shows_text(white.screen(), kBlackNameRow, kNameColumn, "Bob", kWhite) && now - step_start < period)
          return false;  // not seen yet: wait on
        EXPECT_TRUE(shows_text(white.screen(), kBlackNameRow, kNameColumn, "Bob", kWhite));
        EXPECT_FALSE(shows_absent(white, 1));
        black.keys({kKeyEsc});
        EXPECT_FALSE(black.pass());
        break;
      case 2:
        if (!shows_absent(white, 1) && now - step_start < period) return false;
        EXPECT_TRUE(shows_absent(white, 1));
        // Now the move: e2 to e4 by clicks.
        white.click("e2").click("e4");
        break;
      default:
        ev = platform::InputEvent{};
        ev.kind = platform::InputEvent::Kind::Key;
        ev.key = kKeyEsc;
        return true;
    }
    ++step;
    step_start = now;
    return false;
  };
  ASSERT_TRUE(white.pass());
  EXPECT_EQ(step, 3);
  const GameRecord r = file_record(g());
  EXPECT_EQ(r.turn, 1);
  EXPECT_STREQ(r.player_name[1], "Bob");
  EXPECT_EQ(r.present[1], 'N');
}

// A Black player killed while White thinks writes nothing; White sees the
// seat go stale at its next look, a poll period later at most.
TEST_F(FileNews, APlayerOnTurnSeesTheOtherGoStale) {
  Copy white(true);
  ASSERT_TRUE(white.join({g(), "Alice", "W"}));
  auto black = std::make_unique<Copy>(true);
  ASSERT_TRUE(black->join({g(), "Bob", "B"}));
  bool killed = false;
  std::int64_t killed_at = 0;
  white.backend.on_script_end = [&](platform::InputEvent& ev, std::int64_t) {
    if (!killed) {
      EXPECT_FALSE(shows_absent(white, 1));
      black.reset();  // its handle and presence lock go, nothing is written
      killed = true;
      killed_at = white.clock.now_us();
      return false;
    }
    if (!shows_absent(white, 1) && white.clock.now_us() - killed_at <= platform::Clock::us_from_ticks(30) + 1)
      return false;
    ev = platform::InputEvent{};
    ev.kind = platform::InputEvent::Kind::Key;
    ev.key = kKeyEsc;
    return true;
  };
  ASSERT_FALSE(white.pass());
  EXPECT_TRUE(shows_absent(white, 1));
  EXPECT_EQ(file_record(g()).present[1], 'Y') << "the stale Y stays in the file";
}

TEST_F(FileNews, TitlesSayTheRoleAndWhoseMoveItIs) {
  Copy white(false), black(true), watcher(true);
  ASSERT_TRUE(white.join({g(), "Alice", "W"}));
  ASSERT_TRUE(black.join({g(), "Bob", "B"}));
  ASSERT_TRUE(watcher.join({g()}));
  for (Copy* c : {&black, &watcher}) ASSERT_TRUE(c->pass());
  EXPECT_EQ(black.backend.title(), g() + " - Black (Bob) - White to move");
  EXPECT_EQ(watcher.backend.title(), g() + " - watching - White to move");
  EXPECT_EQ(black.backend.attention_requests(), 0);

  white.keys({kKeyUp, kKeyEnter, kKeyUp, kKeyUp, kKeyEnter});
  ASSERT_TRUE(white.pass());
  EXPECT_EQ(white.backend.title(), g() + " - White (Alice) - your move") << "shown while White thought";
  ASSERT_TRUE(white.pass());
  EXPECT_EQ(white.backend.title(), g() + " - White (Alice) - Black to move");
  // Black and the watcher read the move, then show it; Black, on turn, then
  // leaves (its script is used up).
  for (Copy* c : {&black, &watcher}) ASSERT_TRUE(c->pass());
  EXPECT_FALSE(black.pass());
  ASSERT_TRUE(watcher.pass());
  EXPECT_EQ(black.backend.titles().back(), g() + " - Black (Bob) - your move");
  EXPECT_EQ(watcher.backend.title(), g() + " - watching - Black to move");
  EXPECT_EQ(black.backend.attention_requests(), 1) << "the turn came to Black";
  EXPECT_EQ(watcher.backend.attention_requests(), 0);
  EXPECT_EQ(white.backend.attention_requests(), 0) << "White's turn was there from the start";

  // A mate: who won, for everyone. White, mated and asked about a restart,
  // leaves.
  GameRecord mate = position({{0, 'K', "a1"}, {1, 'Q', "b2"}, {1, 'K', "c3"}}, 0);
  mate.present[0] = mate.present[1] = 'Y';  // both still in their seats
  write_file_record(g(), mate);
  for (Copy* c : {&white, &watcher}) ASSERT_TRUE(c->pass());
  ASSERT_TRUE(watcher.pass());
  EXPECT_FALSE(white.pass());
  EXPECT_EQ(watcher.backend.title(), g() + " - watching - Black wins");
  EXPECT_EQ(white.backend.title(), g() + " - White (Alice) - Black wins");

  // A watcher of a file with no game yet.
  TempDir dir;
  const std::string empty = dir.file("empty.kvx");
  platform::testing::write_bytes(empty, {});
  Copy early;
  ASSERT_TRUE(early.join({empty}));
  ASSERT_TRUE(early.pass());
  EXPECT_EQ(early.backend.title(), empty + " - watching - no game yet");
}

// With nothing new in the file, a waiting copy's passes draw nothing and
// show nothing: one sleep per poll period and no picture.
TEST_F(FileNews, AnIdleCopyShowsNothingNew) {
  Copy white(false), black(true);
  ASSERT_TRUE(white.join({g(), "Alice", "W"}));
  ASSERT_TRUE(black.join({g(), "Bob", "B"}));
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(black.pass());
  const int frames = black.backend.frames_presented();
  const std::size_t titles = black.backend.titles().size();
  const int waits = black.backend.waits();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(black.pass());
  EXPECT_EQ(black.backend.frames_presented(), frames);
  EXPECT_EQ(black.backend.titles().size(), titles);
  EXPECT_EQ(black.backend.waits(), waits + 5);
  EXPECT_EQ(black.backend.wakes(), 0);
}

// An idle copy on a network drive looks at the file a few times a second
// with one unlocked read each, takes the lock only at the poll, and draws
// nothing; its file system calls stay within ten a second.
TEST_F(FileNews, AnIdleCopyOnANetworkDriveLooksCheaply) {
  platform::testing::FaultSyscalls faults;
  faults.fake_fs_type(kFuseType);
  Copy white(false), black(true), watcher(true);
  ASSERT_TRUE(white.join({g(), "Alice", "W"}));
  ASSERT_TRUE(black.join({g(), "Bob", "B"}));
  ASSERT_TRUE(watcher.join({g()}));
  black.hear_no_writes();
  watcher.hear_no_writes();
  for (Copy* c : {&black, &watcher}) {
    SCOPED_TRACE(c == &black ? "the waiting player" : "the watcher");
    ASSERT_TRUE(c->pass());
    const int frames = c->backend.frames_presented();
    faults.reset();
    const std::int64_t start = c->clock.now_us();
    constexpr int kPasses = 6;  // about ten seconds
    for (int i = 0; i < kPasses; ++i) ASSERT_TRUE(c->pass());
    const double seconds = static_cast<double>(c->clock.now_us() - start) / 1e6;
    EXPECT_NEAR(seconds, kPasses * 30 / 18.2065, 0.2) << "the polls stay where they were";
    // The record lock, the short lock the read takes on the ending block
    // after the record, and a player's own presence lock asked for again.
    EXPECT_EQ(faults.calls(platform::testing::Call::Lock), kPasses * (c == &black ? 3 : 2));
    EXPECT_GE(faults.calls(platform::testing::Call::Read), kPasses * 6) << "looks between the polls";
    EXPECT_GE(faults.calls(platform::testing::Call::GetLock), kPasses * 6 / static_cast<int>(kLooksPerServerAsk))
        << "every other look asks the server";
    EXPECT_LE(faults.total_calls(), 10 * seconds);
    EXPECT_EQ(c->backend.frames_presented(), frames);
  }
}

// A network drive that goes away between two polls: the waiting copy's
// next look fails, and the copy says so in its title at once instead of at
// its next poll; while the drive stays away the looks add no locked reads.
// A client that still answers reads from its cache (MooseFS with its master
// stopped) is found out by the question of who holds the record, which
// every other look asks.
TEST_F(FileNews, AnIdleCopyTellsADriveThatFailsItsLookAtOnce) {
  struct Case {
    const char* what;
    const char* file;
    platform::testing::Call failing;
    std::int64_t within_us;
  };
  for (const Case& c : {Case{"the read fails", "read.kvx", platform::testing::Call::Read, 2 * kLookUs},
                        Case{"reads answer from the cache", "cached.kvx", platform::testing::Call::GetLock,
                             (kLooksPerServerAsk + 1) * kLookUs}}) {
    SCOPED_TRACE(c.what);
    platform::testing::FaultSyscalls faults;
    faults.fake_fs_type(kFuseType);
    Copy white(false), watcher(true);
    const std::string file = dir_.file(c.file);
    ASSERT_TRUE(white.join({file, "Alice", "W"}));
    ASSERT_TRUE(watcher.join({file}));
    watcher.hear_no_writes();
    ASSERT_TRUE(watcher.pass());
    faults.reset();
    faults.fail(c.failing, 1, ENOTCONN, 0).fail(platform::testing::Call::Lock, 1, ENOTCONN, 0);
    const std::int64_t start = watcher.clock.now_us();
    ASSERT_TRUE(watcher.pass());
    EXPECT_LE(watcher.clock.now_us() - start, c.within_us) << "told at a look, not at the poll";
    EXPECT_NE(watcher.backend.title().find(" - drive not answering: not connected"), std::string::npos)
        << watcher.backend.title();
    const int locks = faults.calls(platform::testing::Call::Lock);
    ASSERT_TRUE(watcher.pass());
    EXPECT_EQ(faults.calls(platform::testing::Call::Lock), locks + 1) << "one locked read a poll while it stays away";
  }
}

}  // namespace
}  // namespace chess::testing

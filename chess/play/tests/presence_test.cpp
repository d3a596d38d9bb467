// Players whose process dies or stops, on real processes: a killed player's
// seat comes free at once and the others show it absent at their next poll;
// a copy stopped while it holds the record lock costs a waiting copy one
// poll and a mover a wait with a note, never a move or the run.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <memory>

#include "chess/display/geometry.h"
#include "chess/play/file_news.h"
#include "chess/play/testing/korvalux_kit.h"
#include "chess/seat/record_io.h"
#include "platform/file/shared_file.h"
#include "platform/file/testing/child_process.h"

namespace chess::testing {
namespace {

using platform::testing::ChildProcess;

class Presence : public ::testing::Test {
protected:
  std::string g() const { return dir_.file("game.kvx"); }
  bool shows_absent(Copy& c, int colour) {
    return shows_text(c.screen(), colour == 0 ? kWhiteNameRow + 1 : kBlackNameRow + 1, kNameColumn, "(absent)",
                      kMagenta);
  }
  TempDir dir_;
};

TEST_F(Presence, AKilledPlayersNameComesBackAtOnceAndOthersShowItAbsent) {
  struct Case {
    const char* name;
    int victim;           // colour of the copy that is killed
    bool mover_on_first;  // the surviving player moves before the kill
  } const cases[] = {
      {"White killed while Black waits", 0, false},
      {"Black killed after White moved", 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string game = dir.file("game.kvx");
    const char* names[2] = {"Alice", "Bob"};
    const char* colours[2] = {"W", "B"};
    const int survivor = 1 - c.victim;
    Copy player(true), watcher(true);
    std::unique_ptr<ChildProcess> victim;
    auto start_victim = [&] {
      victim = std::make_unique<ChildProcess>([&] {
        Copy* in_child = new Copy(true);  // kept until the process dies
        return in_child->join({game, names[c.victim], colours[c.victim]});
      });
      ASSERT_TRUE(victim->ready());
    };
    // White creates the game, then Black joins.
    if (c.victim == 0) {
      ASSERT_NO_FATAL_FAILURE(start_victim());
    }
    ASSERT_TRUE(player.join({game, names[survivor], colours[survivor]}));
    if (c.victim == 1) {
      ASSERT_NO_FATAL_FAILURE(start_victim());
    }
    ASSERT_TRUE(watcher.join({game}));
    if (c.mover_on_first) {
      player.click("e2").click("e4");
      ASSERT_TRUE(player.pass());
    }
    ASSERT_TRUE(player.pass());
    ASSERT_TRUE(watcher.pass());
    ASSERT_TRUE(player.pass());
    ASSERT_TRUE(watcher.pass());
    EXPECT_FALSE(shows_absent(player, c.victim));
    EXPECT_FALSE(shows_absent(watcher, c.victim));

    victim->kill_now();
    EXPECT_EQ(file_record(game).present[c.victim], 'Y') << "the killed copy wrote nothing";
    // One poll reads the file; the pass after it draws.
    ASSERT_TRUE(player.pass());
    ASSERT_TRUE(watcher.pass());
    ASSERT_TRUE(player.pass());
    ASSERT_TRUE(watcher.pass());
    EXPECT_TRUE(shows_absent(player, c.victim));
    EXPECT_TRUE(shows_absent(watcher, c.victim));
    EXPECT_FALSE(shows_absent(watcher, survivor));

    // The same name is let in at once, and shows as present again.
    Copy back(true);
    ASSERT_TRUE(back.join({game, names[c.victim], colours[c.victim]})) << back.output();
    EXPECT_EQ(file_record(game).present[c.victim], 'Y');
    EXPECT_EQ(file_record(game).present[survivor], 'Y');
    ASSERT_TRUE(watcher.pass());
    ASSERT_TRUE(watcher.pass());
    EXPECT_FALSE(shows_absent(watcher, c.victim));
    // While it runs, a second copy under that name is still refused.
    Copy twin(true);
    EXPECT_EQ(twin.start({game, names[c.victim], colours[c.victim]}), 1);
    EXPECT_NE(twin.output().find("using your name"), std::string::npos) << twin.output();
  }
}

// What a network client that reconnects does to the locks its copies
// hold: the kernel lock goes, the copy does not know.
void drop_lock_behind_its_back(Copy& c, std::int64_t offset) {
  struct flock fl {};
  fl.l_type = F_UNLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = offset;
  fl.l_len = 1;
  ASSERT_EQ(::fcntl(c.k().game_file->fd(), F_OFD_SETLK, &fl), 0);
}
void drop_presence_lock_behind_its_back(Copy& c) {
  drop_lock_behind_its_back(c, presence_lock_offset(c.k().run.own_color));
}

// Alice as White and Bob as Black in `game`, each through a copy of its own.
void join_alice_and_bob(Copy& alice, Copy& bob, const std::string& game) {
  ASSERT_TRUE(alice.join({game, "Alice", "W"}));
  ASSERT_TRUE(bob.join({game, "Bob", "B"}));
}

// The drive drops Alice's presence lock. A second "Alice W" that comes
// meanwhile is let in (the seat looks left over from a dead copy), and the
// first Alice is told at her next poll, or right before her move's write,
// that her seat was taken, and writes nothing. When nobody came, Alice takes
// her lock again at her next poll and a second Alice is refused.
TEST_F(Presence, ASeatTakenWhileTheDriveDroppedTheLocksIsNeverPlayedTwice) {
  enum class Alice { Moves, Thinks, Waits };  // on turn with a move entered, on turn idle, waiting for Bob
  struct Case {
    const char* name;
    Alice alice;
    bool twin_comes;  // a second "Alice W" starts while the lock is gone
  } const cases[] = {
      {"Alice on turn, a move entered", Alice::Moves, true},
      {"Alice on turn, thinking", Alice::Thinks, true},
      {"Alice waiting", Alice::Waits, true},
      {"nobody came", Alice::Waits, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string game = dir.file("game.kvx");
    Copy alice(true), bob(true);
    ASSERT_NO_FATAL_FAILURE(join_alice_and_bob(alice, bob, game));
    if (c.alice == Alice::Waits) {
      alice.click("e2").click("e4");
      ASSERT_TRUE(alice.pass());
    }
    ASSERT_NO_FATAL_FAILURE(drop_presence_lock_behind_its_back(alice));
    Copy twin(true);
    if (c.twin_comes) {
      ASSERT_TRUE(twin.join({game, "Alice", "W"})) << twin.output();
    }
    const GameRecord before = file_record(game);

    if (c.alice == Alice::Moves) alice.click("d2").click("d4");
    // Thinking, she touches nothing: her look at the file each poll period
    // finds the seat gone.
    if (c.alice == Alice::Thinks)
      alice.backend.on_script_end = [](platform::InputEvent&, std::int64_t) { return false; };
    if (!c.twin_comes) {
      ASSERT_EQ(alice.pass_code(), 1) << alice.output();
      EXPECT_EQ(twin.start({game, "Alice", "W"}), 1);
      EXPECT_NE(twin.output().find("using your name"), std::string::npos) << twin.output();
      continue;
    }
    ErrCapture told(alice);
    EXPECT_EQ(alice.pass_code(), 101) << "ends with exit code 1";
    EXPECT_EQ(told.text(), c.alice == Alice::Moves ? "korvalux: your last move is not in the game file.\n" : "")
        << "a move entered is told lost";
    EXPECT_NE(alice.output().find("Your seat in '" + game + "' was taken while the drive was away\n"),
              std::string::npos)
        << alice.output();
    EXPECT_EQ(bytes_of(file_record(game)), bytes_of(before)) << "the first Alice wrote nothing";
    // The record is free again and the seat is the twin's.
    twin.view = 0;
    if (c.alice != Alice::Waits) {
      twin.click("d2").click("d4");
      ASSERT_TRUE(twin.pass());
      EXPECT_EQ(file_record(game).turn, 1) << "the twin's move is in";
    }
    EXPECT_EQ(file_record(game).present[0], 'Y');
  }
}

// Alice's network client dies and her copy goes on through a new one, while
// the drive keeps the dead client's locks (MooseFS does until it drops the
// session). Held with her mark, the presence lock is her own lost
// connection's: she plays on, standing by, and no second "Alice W" is let
// in, neither while the lost connection holds the lock nor once it is gone
// before her next check; then she holds the lock again. Held without her
// mark, it is another copy's: her seat is taken and she writes nothing.
TEST_F(Presence, APresenceLockHeldByTheOwnLostConnectionKeepsTheSeat) {
  struct Case {
    const char* name;
    bool with_mark;
  } const cases[] = {{"the lost connection holds the lock and the mark", true},
                     {"another connection holds the lock alone", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string game = dir.file("game.kvx");
    Copy alice(true), bob(true);
    ASSERT_NO_FATAL_FAILURE(join_alice_and_bob(alice, bob, game));
    const std::int64_t mark = alice.k().mark_lock;
    ASSERT_GE(mark, kMarkLockBase);
    // The lost connection: another handle with the locks Alice's had.
    ASSERT_NO_FATAL_FAILURE(drop_presence_lock_behind_its_back(alice));
    ASSERT_NO_FATAL_FAILURE(drop_lock_behind_its_back(alice, mark));
    auto lost = platform::SharedFile::open(game, platform::SharedFile::Access::ReadWrite);
    ASSERT_TRUE(lost);
    ASSERT_EQ(lost->try_acquire(presence_lock_offset(0), 1), platform::SharedFile::LockResult::Taken);
    if (c.with_mark) {
      ASSERT_EQ(lost->try_acquire(mark, 1), platform::SharedFile::LockResult::Taken);
    }
    const GameRecord before = file_record(game);

    alice.click("e2").click("e4");
    if (!c.with_mark) {
      EXPECT_EQ(alice.pass_code(), 101) << "ends with exit code 1";
      EXPECT_NE(alice.output().find("was taken while the drive was away"), std::string::npos) << alice.output();
      EXPECT_EQ(bytes_of(file_record(game)), bytes_of(before)) << "Alice wrote nothing";
      continue;
    }
    ASSERT_TRUE(alice.pass()) << alice.output();
    EXPECT_EQ(file_record(game).turn, 1) << "her move is in";
    EXPECT_TRUE(alice.k().seat_standby);
    // The title the window shows from the next pass on.
    EXPECT_NE(window_title(alice.k()).find(" - seat held for the lost connection until the drive lets it go"),
              std::string::npos)
        << window_title(alice.k());
    ASSERT_TRUE(bob.pass());
    EXPECT_FALSE(shows_absent(bob, 0)) << "Bob sees her in the game";

    for (const bool lost_gone : {false, true}) {
      SCOPED_TRACE(lost_gone ? "the lost connection gone" : "the lost connection still there");
      if (lost_gone) lost.reset();
      Copy twin(true);
      EXPECT_EQ(twin.start({game, "Alice", "W"}), 1);
      EXPECT_NE(twin.output().find("using your name"), std::string::npos) << twin.output();
      EXPECT_EQ(file_record(game).present[0], 'Y');
    }
    // Bob moves; Alice reads it and holds her presence lock again.
    bob.click("e7").click("e5");
    ASSERT_TRUE(bob.pass());
    ASSERT_TRUE(alice.pass());
    EXPECT_FALSE(alice.k().seat_standby);
    EXPECT_EQ(window_title(alice.k()).find(" - seat held"), std::string::npos) << window_title(alice.k());
    auto other = platform::SharedFile::open(game, platform::SharedFile::Access::ReadOnly);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->holder(presence_lock_offset(0), 1), platform::SharedFile::Holder::Someone);
    EXPECT_EQ(other->holder(standby_lock_offset(0), 1), platform::SharedFile::Holder::Nobody);
  }
}

// A copy stopped while it holds the record lock: a watcher in its read (a
// shared lock) or the other player in its write (an exclusive one).
TEST_F(Presence, ACopyStoppedInsideTheLockStallsNobody) {
  struct Case {
    const char* name;
    platform::SharedFile::Access holder;
  } const cases[] = {
      {"a watcher stopped in its read", platform::SharedFile::Access::ReadOnly},
      {"the other player stopped in its write", platform::SharedFile::Access::ReadWrite},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string game = dir.file("game.kvx");
    Copy white(true), black(true);
    ASSERT_TRUE(white.join({game, "Alice", "W"}));
    ASSERT_TRUE(black.join({game, "Bob", "B"}));
    GameRecord expect = file_record(game);

    ChildProcess holder([&] {
      auto* f = platform::SharedFile::open(game, c.holder).release();  // kept until the process ends
      return f != nullptr && f->lock(0, kRecordSize);
    });
    ASSERT_TRUE(holder.ready());
    ASSERT_TRUE(holder.stop()) << "stopped with the lock in hand";

    // Black waits: each poll finds the record held and is skipped.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(black.pass(nullptr));

    // White moves: the write waits, says so after a second, and lands once
    // the holder is gone.
    bool noted = false;
    white.backend.on_script_end = [&](platform::InputEvent&, std::int64_t) {
      if (!noted && shows_text(white.screen(), kTopRow, kRemarkColumn, " (waiting for file)", kCyan)) {
        noted = true;
        holder.resume_and_end();
      }
      return false;
    };
    const std::int64_t before = white.clock.now_us();
    white.click("e2").click("e4");
    int code = -1;
    ASSERT_TRUE(white.pass(&code)) << code;
    EXPECT_TRUE(noted);
    EXPECT_GE(white.clock.now_us() - before, 1'000'000);
    model_move(expect, 0, "e2", "e4");
    EXPECT_EQ(record_bytes_in(game), bytes_of(expect));
    // The note goes at the next pass.
    white.backend.on_script_end = nullptr;
    ASSERT_TRUE(white.pass());
    EXPECT_FALSE(shows_text(white.screen(), kTopRow, kRemarkColumn, " (waiting for file)", kCyan));

    // Black reads the move and makes its own, which is written.
    ASSERT_TRUE(black.pass());
    black.click("e7").click("e5");
    ASSERT_TRUE(black.pass());
    model_move(expect, 1, "e7", "e5");
    EXPECT_EQ(record_bytes_in(game), bytes_of(expect));
  }
}

}  // namespace
}  // namespace chess::testing

// The turn loop's exchange with the game file: when a waiting copy reads,
// what each kind of copy writes, the merge of the other player's coming and
// going, the lock failures, and files that stop holding a game.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>

#include "chess/display/geometry.h"
#include "chess/play/testing/korvalux_kit.h"
#include "platform/file/testing/fault_syscalls.h"

namespace chess::testing {
namespace {

using platform::testing::Call;
using platform::testing::FaultSyscalls;

class TurnLoop : public ::testing::Test {
protected:
  fs::path game() const { return fs::path(dir_.file("game.kvx")); }
  std::string g() const { return game().string(); }

  // A new game: Alice (White, keyboard) created it, Bob (Black, mouse) joined.
  void start_two() {
    ASSERT_TRUE(white.join({g(), "Alice", "W"}));
    ASSERT_TRUE(black.join({g(), "Bob", "B"}));
  }

  TempDir dir_;
  Copy white{false}, black{true};
};

TEST_F(TurnLoop, AWaitingCopyReadsEveryThirtyTicksAndSleepsInBetween) {
  ASSERT_NO_FATAL_FAILURE(start_two());
  Copy watcher;
  ASSERT_TRUE(watcher.join({g()}));
  for (Copy* c : {&black, &watcher}) {
    for (int i = 0; i < 3; ++i) {
      const std::uint32_t ref = c->k().reference_tick;
      const int waits = c->backend.waits();
      ASSERT_TRUE(c->pass());
      // One sleep, ending exactly when the 30th tick is due.
      EXPECT_EQ(c->backend.waits(), waits + 1);
      EXPECT_EQ(c->clock.now_us(), platform::Clock::us_from_ticks(std::uint64_t{ref} + 30));
      EXPECT_EQ(c->k().reference_tick, ref + 30);
    }
  }
}

TEST_F(TurnLoop, APollLongAfterTheLastDoesNotWait) {
  ASSERT_NO_FATAL_FAILURE(start_two());
  black.clock.advance_us(10'000'000);  // a long drawing pass, say
  const int waits = black.backend.waits();
  const std::int64_t t = black.clock.now_us();
  ASSERT_TRUE(black.pass());
  EXPECT_EQ(black.backend.waits(), waits);
  EXPECT_EQ(black.clock.now_us(), t);
}

TEST_F(TurnLoop, KeysWhileWaitingOnlyBringThePollForward) {
  ASSERT_NO_FATAL_FAILURE(start_two());
  // A held key: its repeats end every wait at once; each pass reads the file.
  black.keys({kKeyUp, kKeyUp, kKeyUp});
  const std::int64_t t = black.clock.now_us();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(black.pass());
  EXPECT_EQ(black.clock.now_us(), t);
  EXPECT_EQ(black.backend.events_left(), 0u);

  // White moves meanwhile; Black's next key-ended poll sees it.
  white.keys({kKeyUp, kKeyEnter, kKeyUp, kKeyUp, kKeyEnter});
  ASSERT_TRUE(white.pass());
  black.keys({kKeySpace});
  ASSERT_TRUE(black.pass());
  EXPECT_EQ(bytes_of(black.k().position.record), record_bytes_in(game()));
  EXPECT_EQ(black.k().position.record.turn, 1);
}

// A click on a prompt word ends a wait once; holding the button down does
// not make the copy read the file without pause; the right button still
// leaves.
TEST_F(TurnLoop, AWordHeldDownWhileWaitingKeepsThePollCadence) {
  ASSERT_NO_FATAL_FAILURE(start_two());
  const std::int64_t period = platform::Clock::us_from_ticks(29);
  std::int64_t t = black.clock.now_us();

  black.click_at(150, 3);  // a quick click on "Queen": the wait ends at once
  ASSERT_TRUE(black.pass());
  EXPECT_EQ(black.clock.now_us(), t);

  black.backend.mouse_button(0, true, 150, 3);  // pressed and held
  for (int i = 0; i < 3; ++i) {
    t = black.clock.now_us();
    ASSERT_TRUE(black.pass());
    EXPECT_GE(black.clock.now_us() - t, period) << "pass " << i;
  }
  // Released: the pass that sees it ends, the next one waits as before.
  black.backend.mouse_button(0, false, 150, 3);
  ASSERT_TRUE(black.pass());
  t = black.clock.now_us();
  ASSERT_TRUE(black.pass());
  EXPECT_GE(black.clock.now_us() - t, period);

  black.backend.mouse_button(0, true, 150, 3);
  black.click_at(300, 100, 1);  // the right button while the left is held
  ASSERT_FALSE(black.pass());
  EXPECT_EQ(file_record(game()).present[1], 'N');
}

// Who writes what when leaving.
TEST_F(TurnLoop, LeavingWritesOnlyTheOwnPresence) {
  // Black's file watch hears of no write, as on a network drive written
  // from another machine, so Black learns of White's move only by polling.
  black.hear_no_writes();
  ASSERT_NO_FATAL_FAILURE(start_two());
  GameRecord expect = file_record(game());

  // White moves; Black, waiting, has not read it yet when it leaves.
  white.keys({kKeyUp, kKeyEnter, kKeyUp, kKeyUp, kKeyEnter});
  ASSERT_TRUE(white.pass());
  model_move(expect, 0, "e2", "e4");
  black.click_at(300, 100, 1);  // the right button
  ASSERT_FALSE(black.pass());
  expect.present[1] = 'N';
  EXPECT_EQ(record_bytes_in(game()), bytes_of(expect)) << "the file's record, with Black absent";

  // A watcher leaves: nothing is written.
  Copy watcher;
  ASSERT_TRUE(watcher.join({g()}));
  FaultSyscalls counter;
  watcher.keys({kKeyEsc});
  ASSERT_FALSE(watcher.pass());
  EXPECT_EQ(counter.calls(Call::Write), 0);
  EXPECT_EQ(record_bytes_in(game()), bytes_of(expect));
}

TEST_F(TurnLoop, EscBeforeTheMoveIsCompleteDropsIt) {
  ASSERT_NO_FATAL_FAILURE(start_two());
  const GameRecord start = file_record(game());
  // White picks the e-pawn and tries e4 (the record holds the tried move).
  white.keys({kKeyUp, kKeyEnter, kKeyUp, kKeyUp, kKeyEsc});
  ASSERT_FALSE(white.pass());
  GameRecord expect = start;
  expect.present[0] = 'N';
  EXPECT_EQ(record_bytes_in(game()), bytes_of(expect));
  EXPECT_EQ(bytes_of(white.k().position.record), bytes_of(expect)) << "the record is the file's again";
}

// While White thinks, Black leaves, comes back, or joins for the first
// time: White's move keeps what the file says about Black.
TEST_F(TurnLoop, TheMoverKeepsTheOtherPlayersComingAndGoing) {
  struct Case {
    const char* what;
    bool black_joined_first;
    void (*meanwhile)(Copy& black, const std::string& game);
    char black_present;
    const char* black_name;
  } const cases[] = {
      {"Black leaves", true,
       [](Copy& b, const std::string&) {
         b.keys({kKeyEsc});
         ASSERT_FALSE(b.pass());
       },
       'N', "Bob"},
      {"Black leaves and comes back", true,
       [](Copy& b, const std::string& game) {
         b.keys({kKeyEsc});
         ASSERT_FALSE(b.pass());
         Copy again;
         ASSERT_TRUE(again.join({game, "Bob", "B"}));
       },
       'Y', "Bob"},
      {"a new player joins as Black", false,
       [](Copy& b, const std::string& game) {
         ASSERT_TRUE(b.join({game, "Carol", "B"}));
       },
       'Y', "Carol"},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.what);
    TempDir dir;
    const std::string game = dir.file("game.kvx");
    Copy w(false), b(true);
    ASSERT_TRUE(w.join({game, "Alice", "W"}));
    if (cs.black_joined_first) {
      ASSERT_TRUE(b.join({game, "Bob", "B"}));
    }
    GameRecord expect = w.k().position.record;  // what White holds while it thinks

    cs.meanwhile(b, game);
    w.keys({kKeyUp, kKeyEnter, kKeyUp, kKeyEnter});
    ASSERT_TRUE(w.pass());
    model_move(expect, 0, "e2", "e3");
    expect.present[1] = cs.black_present;
    std::memset(expect.player_name[1], 0, 9);
    std::strcpy(expect.player_name[1], cs.black_name);
    EXPECT_EQ(record_bytes_in(game), bytes_of(expect));
  }
}

TEST_F(TurnLoop, LockFailuresEndTheProgramWithTheirNumbers) {
  struct Case {
    Call call;
    int number;
    char present;  // an unlock fails after the leaving write
  } const cases[] = {{Call::Lock, 31, 'Y'}, {Call::Unlock, 32, 'N'}};
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.number);
    TempDir dir;
    const std::string g = dir.file("game.kvx");
    Copy w(false);
    FaultSyscalls faults;
    // The first lock and unlock are the start-up's; the second the loop's.
    faults.fail_range(cs.call, 0, 199, 2, ENOMEM, 0);
    w.keys({kKeyEsc});
    EXPECT_EQ(w.run({g, "Alice", "W"}), 1);
    EXPECT_NE(w.output().find("Undefined error: " + std::to_string(cs.number) + "\n"), std::string::npos) << w.output();
    faults.reset();
    EXPECT_EQ(file_record(g).present[0], cs.present);
  }
}

TEST_F(TurnLoop, WithoutADisplayTheFileIsNotTouched) {
  white.backend.set_open_fails(true);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(white.run({g(), "Alice", "W"}), 1);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("display"), std::string::npos) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_FALSE(fs::exists(game())) << "a start that shows nothing made the game";

  // The same name is let in again later.
  Copy again(false);
  again.keys({kKeyEsc});
  EXPECT_EQ(again.run({g(), "Alice", "W"}), 0);

  // A watcher without a display writes nothing.
  const auto before = file_bytes(game());
  Copy watcher;
  watcher.backend.set_open_fails(true);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(watcher.run({g()}), 1);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(file_bytes(game()), before);
}

TEST_F(TurnLoop, TheKeyboardFrameFlashesAboutEightTimesASecondWithoutSpinning) {
  ASSERT_NO_FATAL_FAILURE(start_two());
  const std::int64_t t = white.clock.now_us();
  white.backend.key(kKeyEsc, t + 2'000'000);
  const int waits = white.backend.waits();
  ASSERT_FALSE(white.pass());
  EXPECT_EQ(white.clock.now_us(), t + 2'000'000);
  // One sleep per half period of 62.5 ms: 32 in two seconds.
  EXPECT_GE(white.backend.waits() - waits, 30);
  EXPECT_LE(white.backend.waits() - waits, 34);
}

// Bytes from the file are not trusted.
TEST_F(TurnLoop, AFileThatStopsHoldingAGameIsNotTakenIn) {
  ASSERT_NO_FATAL_FAILURE(start_two());
  const GameRecord good = file_record(game());

  // Junk of the right size, a short file, an empty file: the waiting copy
  // keeps the record it had.
  for (std::size_t size : {std::size_t{199}, std::size_t{120}, std::size_t{0}}) {
    SCOPED_TRACE(size);
    {
      std::ofstream out(game(), std::ios::binary | std::ios::trunc);
      for (std::size_t i = 0; i < size; ++i) out.put(static_cast<char>(0xA5 ^ i));
    }
    ASSERT_TRUE(black.pass());
    EXPECT_EQ(bytes_of(black.k().position.record), bytes_of(good));
    ASSERT_TRUE(black.pass());  // draws and reads it again, no harm done
  }

  // A leaving player does not write into a file that holds no game.
  black.keys({kKeyEsc});
  ASSERT_FALSE(black.pass());
  EXPECT_EQ(file_bytes(game()).size(), 0u);

  // The player on turn who moves puts the game back, as it knows it.
  GameRecord expect = white.k().position.record;
  white.keys({kKeyUp, kKeyEnter, kKeyUp, kKeyEnter});
  ASSERT_TRUE(white.pass());
  model_move(expect, 0, "e2", "e3");
  EXPECT_EQ(record_bytes_in(game()), bytes_of(expect));
}

// A watcher of an empty file shows the empty panel, no status texts, until
// the first player creates the game.
TEST_F(TurnLoop, AWatcherOfAnEmptyFileWaitsForTheGameWithoutStatusTexts) {
  { std::ofstream create(game(), std::ios::binary); }
  Copy watcher;
  ASSERT_TRUE(watcher.join({g()}));
  // The turn or result line (the watcher's own remark follows it).
  auto turn_line_blank = [&] {
    for (int x = 0; x < kRemarkColumn * 8; ++x)
      for (int y = 0; y < 8; ++y)
        if (watcher.screen().at(x, y) != kBlack) return false;
    return true;
  };
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(watcher.pass());
  EXPECT_TRUE(turn_line_blank());
  EXPECT_FALSE(shows_text(watcher.screen(), kMateRow, kPanelColumn, "DRAW", kWhite));
  EXPECT_FALSE(shows_text(watcher.screen(), kCheckRow, kPanelColumn, "CHECK", kWhite));
  EXPECT_EQ(file_bytes(game()).size(), 0u);

  ASSERT_TRUE(white.join({g(), "Alice", "W"}));
  ASSERT_TRUE(watcher.pass());  // reads the new game
  ASSERT_TRUE(watcher.pass());  // draws it
  EXPECT_TRUE(shows_text(watcher.screen(), kTopRow, kTurnColumn, "It's White's turn.", kWhite));
  EXPECT_TRUE(shows_text(watcher.screen(), kWhiteNameRow, kNameColumn, "Alice", kWhite));
  EXPECT_TRUE(shows_piece(watcher.screen(), 0, "e1"));
  EXPECT_FALSE(shows_text(watcher.screen(), kMateRow, kPanelColumn, "DRAW", kWhite));
}

TEST_F(TurnLoop, TheOtherNameIsMergedWithinItsField) {
  ASSERT_NO_FATAL_FAILURE(start_two());
  Copy watcher;
  ASSERT_TRUE(watcher.join({g()}));
  GameRecord file = file_record(game());
  // Black's name field filled to the brim, without its NUL.
  std::memcpy(file.player_name[1], "ABCDEFGHI", 9);
  write_file_record(game(), file);
  GameRecord expect = white.k().position.record;
  white.keys({kKeyUp, kKeyEnter, kKeyUp, kKeyEnter});
  ASSERT_TRUE(white.pass());
  model_move(expect, 0, "e2", "e3");
  expect.present[1] = 'Y';
  std::memcpy(expect.player_name[1], "ABCDEFGHI", 9);
  EXPECT_EQ(record_bytes_in(game()), bytes_of(expect));
  // A watcher reads it and draws it.
  ASSERT_TRUE(watcher.pass());
  EXPECT_EQ(bytes_of(watcher.k().position.record), bytes_of(expect));
  ASSERT_TRUE(watcher.pass());
  EXPECT_TRUE(shows_piece(watcher.screen(), 0, "e3"));
  // Black, whose name the file no longer shows in its seat, is told so.
  EXPECT_EQ(black.pass_code(), 101);
  EXPECT_NE(black.output().find("was taken while the drive was away"), std::string::npos) << black.output();
}

}  // namespace
}  // namespace chess::testing

// Writes the game file does not take in the turn loop: a move or a leave is
// kept and made again, the message line says why meanwhile, the other copy
// sees the write exactly once when it lands, and a player who gives up
// before that is told on standard error what the file does not hold.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "chess/display/geometry.h"
#include "chess/play/testing/korvalux_kit.h"
#include "platform/file/testing/fault_syscalls.h"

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
      EXPECT_EQ(file_bytes(g()), bytes_of(start)) << "the file changed while no write got through";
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
  EXPECT_EQ(file_bytes(g()), bytes_of(expect));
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
  return std::string(p.param.err == ENOSPC ? "disk_full" : p.param.err == EDQUOT ? "quota_full" : "io_error");
});

}  // namespace
}  // namespace chess::testing

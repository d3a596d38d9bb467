// Faults of the file system calls at every call site of korvalux: a read
// that fails or comes back short, a write that fails (short, full disk, full
// quota, I/O error), a lock or an unlock refused. Each row names the call
// site, the fault and what must follow: the error routine with its number,
// or the game carrying on; what the file holds afterwards; in every case the
// game file is left valid (a whole game record, or an empty file), or gone
// when the start made it and could not write its game.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "chess/play/testing/korvalux_kit.h"
#include "chess/rules/endings.h"
#include "tests/hardening/fault_support.h"

namespace hardening {
namespace {

using platform::testing::Call;
using platform::testing::FaultSyscalls;

// Where the fault strikes.
enum class KSite {
  JoinPlayer,   // start-up of Alice (White) on a game where both are absent
  NewGame,      // start-up of Alice (White) on an empty file
  CreateGame,   // start-up of Alice (White) where there is no file yet
  NoWindow,     // Alice (White) starts, but no game window opens: the file is never touched
  JoinWatcher,  // start-up of a watcher
  PassMove,     // White's pass in which it plays e2-e4 (mouse)
  PassLeave,    // White's pass in which it leaves with Esc
  PassWait,     // Black's pass while waiting for White (a poll)
  PassWatch,    // a watcher's pass
};

// Whether the site is a start-up rather than a pass of the turn loop.
bool is_start(KSite s) {
  return s == KSite::JoinPlayer || s == KSite::NewGame || s == KSite::CreateGame || s == KSite::NoWindow ||
         s == KSite::JoinWatcher;
}

// What the file must hold afterwards.
enum class KFile {
  Unchanged,   // exactly as before the faulty step
  Empty,       // still 0 bytes
  Joined,      // the start's join written (Alice present)
  Moved,       // the position after e2-e4, names and presence kept
  MovedStale,  // the same, but Black's presence as White last read it ('N'):
               // without the file's record there is nothing to merge
  Left,        // White absent, position unchanged
  Missing,     // no file: the start made it and removed it again
  Torn,        // the part of the move's record that got through, the rest
               // as before: nothing more could be written, not even the
               // previous record over it
};

struct KRow {
  std::string name;
  KSite site;
  Fault fault;
  // Start-up: the exit code, or -1 when the copy is let in. A pass: 1 when
  // the loop goes on, 0 when the user left, 100 + the exit code when the
  // pass ended the program.
  int exit_code;
  const char* message;  // printed by the end routine ("" when none)
  KFile file;
  const char* told = "";  // what the player who left is told on standard error
};

// The bytes of the record a short write takes before the rest is refused:
// the start of the board.
constexpr off_t kShortRecordBytes = 100;
constexpr char kNotWritten[] = "' cannot be written (is the disk full?).";

std::vector<KRow> korvalux_rows() {
  std::vector<KRow> rows = {
      // start-up of a player
      {"join_open", KSite::JoinPlayer, open_fails(), 1, "Invalid filename: '", KFile::Unchanged},
      {"join_open_stat", KSite::JoinPlayer, stat_fails(1), 1, "Invalid filename: '", KFile::Unchanged},
      {"join_retry_count", KSite::JoinPlayer, stat_fails(2), 1, "Undefined error: 20", KFile::Unchanged},
      {"join_lock_refused", KSite::JoinPlayer, lock_refused(0, 199), 1, "Locks not implemented in the drive where '",
       KFile::Unchanged},
      {"join_lock_busy", KSite::JoinPlayer, lock_busy(0, 199), 1, "Locks not implemented in the drive where '",
       KFile::Unchanged},
      {"join_lock_busy_once", KSite::JoinPlayer, lock_busy_once(0, 199), -1, "", KFile::Joined},
      {"join_read_fails", KSite::JoinPlayer, read_fails(), 1, "is not a KORVALUX file.", KFile::Unchanged},
      {"join_read_short", KSite::JoinPlayer, read_short(), 1, "is not a KORVALUX file.", KFile::Unchanged},
      // a start that ends after all takes its join out of the file again
      {"join_unlock_refused", KSite::JoinPlayer, unlock_refused(0, 199), 1, "Undefined error: 21", KFile::Unchanged},
      // start-up of a player on an empty file
      {"new_lock_refused", KSite::NewGame, lock_refused(0, 199), 1, "Locks not implemented in the drive where '",
       KFile::Empty},
      {"new_unlock_refused", KSite::NewGame, unlock_refused(0, 199), 1, "Undefined error: 21", KFile::Empty},
      {"create_unlock_refused", KSite::CreateGame, unlock_refused(0, 199), 1, "Undefined error: 21", KFile::Missing},
      // a start whose window does not open ends before the file is opened
      {"nowindow_before_the_file", KSite::NoWindow, open_fails(), 1, "", KFile::Unchanged},
      // start-up of a watcher
      {"watch_open", KSite::JoinWatcher, open_fails(), 1, "' does not exist.", KFile::Unchanged},
      {"watch_lock_refused", KSite::JoinWatcher, lock_refused(0, 199), 1, "Locks not implemented in the drive where '",
       KFile::Unchanged},
      {"watch_read_fails", KSite::JoinWatcher, read_fails(), 1, "is not a KORVALUX file.", KFile::Unchanged},
      {"watch_read_short", KSite::JoinWatcher, read_short(), 1, "is not a KORVALUX file.", KFile::Unchanged},
      {"watch_unlock_refused", KSite::JoinWatcher, unlock_refused(0, 199), 1, "Undefined error: 21", KFile::Unchanged},
      // the player on turn writes its move
      // a lock the drive refuses once (ENOLCK after a reconnect): the copy says
      // the drive is not answering and tries again
      {"move_lock_refused", KSite::PassMove, lock_refused(0, 199), 1, "", KFile::Moved},
      // a record held for good: the mover keeps its move and keeps trying
      // until the user leaves (the scripted input ends in Esc)
      {"move_lock_busy", KSite::PassMove, lock_busy(0, 199), 0, "", KFile::Unchanged},
      {"move_lock_busy_once", KSite::PassMove, lock_busy_once(0, 199), 1, "", KFile::Moved},
      {"move_merge_read_fails", KSite::PassMove, read_fails(1), 1, "", KFile::MovedStale},
      {"move_merge_read_short", KSite::PassMove, read_short(1), 1, "", KFile::MovedStale},
      {"move_reread_fails", KSite::PassMove, read_fails(2), 1, "", KFile::Moved},
      {"move_reread_short", KSite::PassMove, read_short(2), 1, "", KFile::Moved},
      // an unlock the drive does not answer (EIO): the lock went with it
      {"move_unlock_refused", KSite::PassMove, unlock_refused(0, 199), 1, "", KFile::Moved},
      // the player leaves
      {"leave_lock_refused", KSite::PassLeave, lock_refused(0, 199), 0, "", KFile::Left},
      {"leave_lock_busy", KSite::PassLeave, lock_busy(0, 199), 0, "", KFile::Unchanged},
      {"leave_read_fails", KSite::PassLeave, read_fails(1), 0, "", KFile::Unchanged},
      {"leave_read_short", KSite::PassLeave, read_short(1), 0, "", KFile::Unchanged},
      {"leave_reread_fails", KSite::PassLeave, read_fails(2), 0, "", KFile::Left},
      {"leave_unlock_refused", KSite::PassLeave, unlock_refused(0, 199), 0, "", KFile::Left},
      // the waiting player polls
      {"wait_lock_refused", KSite::PassWait, lock_refused(0, 199), 1, "", KFile::Unchanged},  // this poll is skipped
      {"wait_lock_busy", KSite::PassWait, lock_busy(0, 199), 1, "", KFile::Unchanged},        // this poll is skipped
      {"wait_read_fails", KSite::PassWait, read_fails(1), 1, "", KFile::Unchanged},
      {"wait_read_short", KSite::PassWait, read_short(1), 1, "", KFile::Unchanged},
      {"wait_unlock_refused", KSite::PassWait, unlock_refused(0, 199), 1, "", KFile::Unchanged},
      // a watcher polls
      {"watcher_lock_refused", KSite::PassWatch, lock_refused(0, 199), 1, "", KFile::Unchanged},
      {"watcher_lock_busy", KSite::PassWatch, lock_busy(0, 199), 1, "", KFile::Unchanged},
      {"watcher_read_fails", KSite::PassWatch, read_fails(1), 1, "", KFile::Unchanged},
      {"watcher_read_short", KSite::PassWatch, read_short(1), 1, "", KFile::Unchanged},
      {"watcher_unlock_refused", KSite::PassWatch, unlock_refused(0, 199), 1, "", KFile::Unchanged},
  };
  // Every write site, with every way a write fails. A start whose record
  // does not reach the file is refused and leaves the file as it found it.
  // A move or a leave is kept and made again until the file takes it; when
  // nothing gets through, the player leaves at last (the scripted input
  // ends in Esc) and is told what the file does not hold.
  for (const WriteFault& w : write_faults(kShortRecordBytes)) {
    const std::string e = w.name;
    rows.push_back({"join_write_" + e, KSite::JoinPlayer, w.once, 1, kNotWritten, KFile::Unchanged});
    rows.push_back({"new_write_" + e, KSite::NewGame, w.once, 1, kNotWritten, KFile::Empty});
    rows.push_back({"create_write_" + e, KSite::CreateGame, w.once, 1, kNotWritten, KFile::Missing});
    rows.push_back({"move_write_" + e, KSite::PassMove, w.once, 1, "", KFile::Moved});
    rows.push_back({"leave_write_" + e, KSite::PassLeave, w.once, 0, "", KFile::Left});
    const bool torn = w.for_good.kind == Fault::WriteShort;
    rows.push_back({"move_write_" + e + "_for_good", KSite::PassMove, w.for_good, 0, "",
                    torn ? KFile::Torn : KFile::Unchanged, "; your last move is not in it.\n"});
    rows.push_back({"leave_write_" + e + "_for_good", KSite::PassLeave, w.for_good, 0, "",
                    torn ? KFile::Torn : KFile::Unchanged, "; it does not show that you left.\n"});
  }
  return rows;
}

chess::GameRecord both_absent() {
  chess::GameRecord r{};
  chess::init_new_game(r, 0, "Alice");
  std::strcpy(r.player_name[1], "Bob");
  r.present[0] = r.present[1] = 'N';
  return r;
}

Bytes bytes_of(const chess::GameRecord& r) { return {r.bytes(), r.bytes() + chess::kRecordSize}; }

void PrintTo(const KRow& row, std::ostream* os) { *os << row.name; }

class KorvaluxFaults : public ::testing::TestWithParam<KRow> {};

TEST_P(KorvaluxFaults, EndsWithItsNumberOrCarriesOnAndKeepsTheFileValid) {
  const KRow& row = GetParam();
  TempDir dir;
  const std::string game = dir.file("game.kvx");
  chess::testing::Copy white{true}, black{true}, watcher{true};

  const bool start_up = is_start(row.site);
  chess::GameRecord before = both_absent();
  if (row.site == KSite::NewGame) {
    write_bytes(game, {});
  } else if (row.site == KSite::CreateGame) {
    // no file
  } else {
    // The record and its ending block, as a game file of this version holds
    // them: every read of the record is then one read of the whole file.
    Bytes file = bytes_of(before);
    std::uint8_t block[chess::kEndingBlockSize];
    chess::encode_ending(chess::fresh_ending(before), before, block);
    file.insert(file.end(), block, block + sizeof block);
    write_bytes(game, file);
  }
  if (!start_up) {
    ASSERT_EQ(white.start({game, "Alice", "W"}), -1);
    ASSERT_EQ(black.start({game, "Bob", "B"}), -1);
    ASSERT_EQ(watcher.start({game}), -1);
    std::memcpy(before.bytes(), read_bytes(game).data(), chess::kRecordSize);
  }
  const Bytes file_before = read_bytes(game);
  chess::testing::ErrCapture told(white);
  ASSERT_TRUE(told.ready());

  int code = 0;
  chess::testing::Copy* actor = &white;
  {
    FaultSyscalls faults;
    row.fault.install(faults);
    switch (row.site) {
      case KSite::JoinPlayer:
      case KSite::NewGame:
      case KSite::CreateGame: code = white.start({game, "Alice", "W"}); break;
      case KSite::NoWindow:
        white.backend.set_open_fails(true);
        ::testing::internal::CaptureStderr();
        code = white.run({game, "Alice", "W"});
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(faults.calls(Call::Open), 0) << "the file was opened";
        break;
      case KSite::JoinWatcher:
        actor = &watcher;
        code = watcher.start({game});
        break;
      case KSite::PassMove:
        white.click_square(1, 4);
        white.click_square(3, 4);
        code = white.pass_code();
        break;
      case KSite::PassLeave:
        white.backend.key(chess::kKeyEsc);
        code = white.pass_code();
        break;
      case KSite::PassWait:
        actor = &black;
        code = black.pass_code();
        EXPECT_EQ(faults.calls(Call::Write), 0) << "a waiting player wrote";
        break;
      case KSite::PassWatch:
        actor = &watcher;
        code = watcher.pass_code();
        EXPECT_EQ(faults.calls(Call::Write), 0) << "a watcher wrote";
        break;
    }
  }
  EXPECT_EQ(code, row.exit_code);
  if (row.message[0] != '\0') {
    EXPECT_NE(actor->output().find(row.message), std::string::npos) << actor->output();
  }
  if (row.message[0] == '\0') {
    EXPECT_EQ(actor->output(), "");
  }
  const std::string told_text = told.text();
  if (row.told[0] == '\0') {
    EXPECT_EQ(told_text, "");
  } else {
    EXPECT_NE(told_text.find(row.told), std::string::npos) << told_text;
    EXPECT_EQ(told_text.rfind("korvalux: the game file cannot be written: ", 0), 0u) << told_text;
  }

  if (row.file == KFile::Missing) {
    EXPECT_FALSE(std::filesystem::exists(game)) << "the start left the file it made";
    return;
  }

  // The record part of the file, and the whole file with its ending block.
  const Bytes whole = read_bytes(game);
  Bytes after = whole;
  if (after.size() > static_cast<std::size_t>(chess::kRecordSize)) after.resize(chess::kRecordSize);
  chess::GameRecord expect = before;
  switch (row.file) {
    case KFile::Unchanged: EXPECT_EQ(whole, file_before); break;
    case KFile::Empty: EXPECT_TRUE(after.empty()); break;
    case KFile::Joined:
      if (row.site == KSite::NewGame) {
        expect = chess::GameRecord{};
        chess::init_new_game(expect, 0, "Alice");
      } else {
        expect.present[0] = 'Y';
      }
      EXPECT_EQ(after, bytes_of(expect));
      break;
    case KFile::Moved:
    case KFile::MovedStale: {
      // The record with the move, and its ending block after it.
      ASSERT_EQ(whole.size(), chess::kGameFileSize);
      chess::GameRecord got{};
      std::memcpy(got.bytes(), after.data(), chess::kRecordSize);
      EXPECT_TRUE(chess::is_game_record(got, chess::kRecordSize));
      EXPECT_EQ(got.turn, 1);
      EXPECT_EQ(got.board[0][3][4], 'P');
      EXPECT_EQ(got.board[0][1][4], ' ');
      EXPECT_EQ(got.present[0], 'Y');
      EXPECT_EQ(got.present[1], row.file == KFile::Moved ? 'Y' : 'N');
      EXPECT_STREQ(got.player_name[1], "Bob");
      break;
    }
    case KFile::Left:
      expect.present[0] = 'N';
      EXPECT_EQ(after, bytes_of(expect));
      break;
    case KFile::Missing: break;
    case KFile::Torn:
      ASSERT_EQ(whole.size(), file_before.size());
      EXPECT_NE(whole, file_before);
      EXPECT_TRUE(std::equal(whole.begin() + kShortRecordBytes, whole.end(), file_before.begin() + kShortRecordBytes));
      break;
  }
  // A copy that goes on holds a whole game record in memory, never a mixture
  // of what it had and a part of the file.
  if (!start_up && code == 1) {
    EXPECT_TRUE(chess::is_game_record(actor->k().position.record, chess::kRecordSize));
  }
  // Whatever happened, the file can be taken up again: it is empty or a
  // whole record, and no lock is left behind.
  if (!after.empty()) {
    chess::GameRecord got{};
    ASSERT_EQ(after.size(), static_cast<std::size_t>(chess::kRecordSize));
    EXPECT_TRUE(whole.size() == static_cast<std::size_t>(chess::kRecordSize) || whole.size() == chess::kGameFileSize)
        << whole.size();
    std::memcpy(got.bytes(), after.data(), chess::kRecordSize);
    EXPECT_TRUE(chess::is_game_record(got, chess::kRecordSize));
  }
}

INSTANTIATE_TEST_SUITE_P(CallSites, KorvaluxFaults, ::testing::ValuesIn(korvalux_rows()),
                         [](const auto& p) { return p.param.name; });

}  // namespace
}  // namespace hardening

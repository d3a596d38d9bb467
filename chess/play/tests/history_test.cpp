// The PGN history beside the game file: whole games between two in-process
// copies taking turns through the file, each history compared with the PGN
// text it must hold and replayed by pgn-extract to the record's position;
// histories that do not follow the record; a history that breaks in the
// middle of a game; and the reader of PGN text on hostile input.
#include "chess/seat/history.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "chess/display/geometry.h"
#include "chess/play/testing/korvalux_kit.h"
#include "chess/play/testing/pgn_check.h"
#include "chess/rules/notation.h"
#include "platform/file/testing/fault_syscalls.h"

namespace chess::testing {
namespace {

using platform::testing::Call;
using platform::testing::FaultSyscalls;

// The date the copies' fake clocks give.
constexpr const char* kDate = "2023.11.14";

// The tags of a game; a finished one (`termination` given) says how it ended.
std::string roster(const char* result, const char* fen = nullptr, const char* termination = nullptr) {
  std::string out = std::string("[Event \"?\"]\n[Site \"?\"]\n[Date \"") + kDate +
                    "\"]\n[Round \"-\"]\n[White \"Alice\"]\n[Black \"Bob\"]\n[Result \"" + result + "\"]\n";
  if (fen != nullptr) out += std::string("[FEN \"") + fen + "\"]\n[SetUp \"1\"]\n";
  if (termination != nullptr) out += std::string("[Termination \"") + termination + "\"]\n";
  return out + "\n";
}

// One step of a game: a move by the side on turn (clicks on the two squares,
// then the promotion key when given), or the restart of a finished game.
struct Step {
  const char* from;
  const char* to = nullptr;
  std::uint16_t promote_key = 0;
};
constexpr Step kRestart{nullptr};

class History : public ::testing::Test {
protected:
  fs::path game() const { return fs::path(dir_.file("game.kvx")); }
  fs::path pgn() const { return fs::path(history_path(game().string().c_str())); }
  std::string g() const { return game().string(); }

  void join_both() { join(white, black); }
  void join(Copy& w, Copy& b) {
    ASSERT_TRUE(w.join({g(), "Alice", "W"}));
    ASSERT_TRUE(b.join({g(), "Bob", "B"}));
  }
  // No game file and no history, for the next case of a table.
  void remove_files() {
    std::error_code ec;
    fs::remove_all(pgn(), ec);
    fs::remove(game(), ec);
  }

  // Plays the steps, each through the mover's copy; the other copy reads
  // the file at its next pass. The record must follow the moves.
  void play(Copy& w, Copy& b, std::initializer_list<Step> steps) {
    for (const Step& s : steps) {
      const GameRecord before = file_record(game());
      Copy& mover = before.turn == 0 ? w : b;
      Copy& waiter = before.turn == 0 ? b : w;
      GameRecord expect = before;
      if (s.from == nullptr) {
        mover.keys({kKeyY});
        reset_position(expect);
      } else {
        mover.click(s.from).click(s.to);
        if (s.promote_key != 0) mover.keys({s.promote_key});
        model_move(expect, before.turn, s.from, s.to, promote_letter(s.promote_key));
      }
      ASSERT_TRUE(mover.pass()) << (s.from ? s.from : "restart");
      EXPECT_EQ(mover.backend.events_left(), 0u) << (s.from ? s.from : "restart") << ": not accepted";
      ASSERT_EQ(bytes_of(file_record(game())), bytes_of(expect)) << (s.from ? s.from : "restart");
      ASSERT_TRUE(waiter.pass());
    }
  }

  static char promote_letter(std::uint16_t key) {
    switch (key) {
      case kKeyQ: return kQueen;
      case kKeyT: return kRook;
      case kKeyH: return kKnight;
      case kKeyB: return kBishop;
      default: return 0;
    }
  }

  bool shows_history_off(Copy& c) {
    return shows_text(c.screen(), kHistoryNoteRow, kNameColumn, "History", kMagenta) &&
           shows_text(c.screen(), kHistoryNoteRow + 1, kNameColumn, "off", kMagenta);
  }

  TempDir dir_;
  Copy white{true}, black{true};
};

TEST_F(History, GamesAreKeptAsPgn) {
  struct Game {
    const char* what;
    const char* start_fen;  // a hand-made record, or nullptr for a new game
    std::vector<Step> steps;
    std::string pgn;
    int games;
  };
  const char* promotions = "4k3/PP6/8/8/8/8/6pp/4K3 w - - 0 1";
  const std::vector<Game> games = {
      {"castling both ways, check",
       nullptr,
       {{"e2", "e4"},
        {"e7", "e5"},
        {"g1", "f3"},
        {"d7", "d6"},
        {"f1", "b5"},
        {"c7", "c6"},
        {"e1", "g1"},
        {"b8", "a6"},
        {"b5", "a6"},
        {"b7", "a6"},
        {"d2", "d3"},
        {"c8", "e6"},
        {"b1", "c3"},
        {"d8", "c7"},
        {"a2", "a3"},
        {"e8", "c8"}},
       roster("*") + "1. e4 e5 2. Nf3 d6 3. Bb5+ c6 4. O-O Na6 5. Bxa6 bxa6 6. d3 Be6 7. Nc3 Qc7 8.\na3 O-O-O *\n\n",
       1},
      {"en passant, two knights on one square, check",
       nullptr,
       {{"e2", "e4"},
        {"g8", "f6"},
        {"e4", "e5"},
        {"d7", "d5"},
        {"e5", "d6"},
        {"b8", "d7"},
        {"d6", "c7"},
        {"d8", "c7"},
        {"f1", "b5"},
        {"a7", "a6"},
        {"b5", "d7"},
        {"c8", "d7"}},
       roster("*") + "1. e4 Nf6 2. e5 d5 3. exd6 Nbd7 4. dxc7 Qxc7 5. Bb5 a6 6. Bxd7+ Bxd7 *\n\n",
       1},
      {"promotion to each piece from a hand-made position",
       promotions,
       {{"a7", "a8", kKeyQ},
        {"e8", "e7"},
        {"b7", "b8", kKeyT},
        {"g2", "g1", kKeyH},
        {"a8", "a3"},
        {"e7", "f7"},
        {"b8", "b7"},
        {"f7", "g6"},
        {"a3", "a4"},
        {"h2", "h1", kKeyB}},
       roster("*", promotions) + "1. a8=Q+ Ke7 2. b8=R g1=N 3. Qa3+ Kf7 4. Rb7+ Kg6 5. Qa4 h1=B *\n\n",
       1},
      {"mate, then a restart and the next game",
       nullptr,
       {{"e2", "e4"},
        {"e7", "e5"},
        {"f1", "c4"},
        {"b8", "c6"},
        {"d1", "h5"},
        {"g8", "f6"},
        {"h5", "f7"},
        kRestart,
        {"d2", "d4"}},
       roster("1-0", nullptr, "checkmate") + "1. e4 e5 2. Bc4 Nc6 3. Qh5 Nf6 4. Qxf7# 1-0\n\n" + roster("*") + "1. d4 *\n\n",
       2},
      {"stalemate, two rooks on one square, a restart by the stalemated side",
       nullptr,
       {{"e2", "e3"}, {"a7", "a5"}, {"d1", "h5"}, {"a8", "a6"}, {"h5", "a5"}, {"h7", "h5"}, {"h2", "h4"},
        {"a6", "h6"}, {"a5", "c7"}, {"f7", "f6"}, {"c7", "d7"}, {"e8", "f7"}, {"d7", "b7"}, {"d8", "d3"},
        {"b7", "b8"}, {"d3", "h7"}, {"b8", "c8"}, {"f7", "g6"}, {"c8", "e6"}, kRestart,     {"e2", "e4"}},
       roster("1/2-1/2", nullptr, "stalemate") +
           "1. e3 a5 2. Qh5 Ra6 3. Qxa5 h5 4. h4 Rah6 5. Qxc7 f6 6. Qxd7+ Kf7 7. Qxb7 Qd3\n"
           "8. Qxb8 Qh7 9. Qxc8 Kg6 10. Qe6 1/2-1/2\n\n" +
           roster("*") + "1. e4 *\n\n",
       2},
      {"Black moves first in a hand-made position",
       "4k3/8/8/8/8/8/8/R3K2R b KQ - 0 1",
       {{"e8", "d8"}, {"e1", "c1"}},
       roster("*", "4k3/8/8/8/8/8/8/R3K2R b KQ - 0 1") + "1... Kd8 2. O-O-O+ *\n\n",
       1},
  };
  for (const Game& t : games) {
    SCOPED_TRACE(t.what);
    std::error_code ec;
    fs::remove(game(), ec);
    fs::remove(pgn(), ec);
    if (t.start_fen != nullptr) {
      GameRecord r = position({}, 0);
      ASSERT_TRUE(position_from_fen(t.start_fen, r));
      write_file_record(game(), r);
    }
    Copy w{true}, b{true};
    ASSERT_NO_FATAL_FAILURE(join(w, b));
    if (HasFatalFailure()) return;
    for (const Step& s : t.steps) play(w, b, {s});
    EXPECT_EQ(text_of(pgn()), t.pgn);
    expect_replays_to(pgn(), dir_.path(), file_record(game()), t.games);
    EXPECT_FALSE(shows_history_off(w));
    EXPECT_FALSE(shows_history_off(b));
  }
}

// The record after 1. e4 e5, made by hand: a game whose moves the history
// does not hold.
GameRecord after_e4_e5() {
  GameRecord r = position({}, 0);
  init_new_game(r, 0, "Alice");
  std::strcpy(r.player_name[1], "Bob");
  r.present[0] = r.present[1] = 'N';
  model_move(r, 0, "e2", "e4");
  model_move(r, 1, "e7", "e5");
  return r;
}
constexpr const char* kAfterE4E5 = "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq e6 0 1";

// A record whose position the history does not lead to starts a new game
// from that position; what was in the history stays as it was.
TEST_F(History, ARecordTheHistoryDoesNotLeadToStartsANewGame) {
  const std::string other_game = roster("*") + "1. d4 d5 *\n\n";
  struct Case {
    const char* what;
    const char* old;  // nullptr: no history file
    std::string expect;
    int games;
    bool old_is_pgn = true;  // pgn-extract takes what was there before
  } const cases[] = {
      {"no history", nullptr, roster("*", kAfterE4E5) + "1. Nf3 *\n\n", 1},
      {"empty history", "", roster("*", kAfterE4E5) + "1. Nf3 *\n\n", 1},
      {"another game", other_game.c_str(), other_game + roster("*", kAfterE4E5) + "1. Nf3 *\n\n", 2},
      {"the same moves written otherwise", "1.e4 e5 *",
       std::string("1.e4 e5 *") + "\n\n" + roster("*", kAfterE4E5) + "1. Nf3 *\n\n", 2},
      {"a last game without its end", "[White \"A\"]\n\n1. e4 e5",
       std::string("[White \"A\"]\n\n1. e4 e5") + "\n*\n\n" + roster("*", kAfterE4E5) + "1. Nf3 *\n\n", 2},
      {"moves that do not replay", "1. e4 e5 2. Nf6 *\n",
       std::string("1. e4 e5 2. Nf6 *\n") + "\n" + roster("*", kAfterE4E5) + "1. Nf3 *\n\n", 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    fs::remove(pgn(), ec);
    if (c.old != nullptr)
      platform::testing::write_bytes(pgn().string(), std::vector<std::uint8_t>(c.old, c.old + std::strlen(c.old)));
    write_file_record(game(), after_e4_e5());
    Copy w{true}, b{true};
    ASSERT_NO_FATAL_FAILURE(join(w, b));
    if (HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(play(w, b, {{"g1", "f3"}}));
    EXPECT_EQ(text_of(pgn()), c.expect);
    EXPECT_FALSE(shows_history_off(w));
    if (c.old_is_pgn) expect_replays_to(pgn(), dir_.path(), file_record(game()), c.games);
  }
}

// The history changed by hand while both copies are in the game: what each
// copy remembers of the game it wrote is checked against the file, never
// trusted.
TEST_F(History, AHistoryChangedDuringTheGameIsReadAgain) {
  // The game being played is the second one in the file.
  const std::string earlier = roster("1/2-1/2") + "1. c4 c5 1/2-1/2\n\n";
  const std::string opening = earlier + roster("*") + "1. e4 e5 *\n\n";
  const std::string other_game = roster("*") + "1. d4 d5 *\n\n";
  const std::string in_front = "[Event \"x\"]\n\n*\n\n";
  struct Case {
    const char* what;
    std::string replaced;  // the history's new text; nothing: removed
    std::string expect;
  } const cases[] = {
      {"removed", "", roster("*", kAfterE4E5) + "1. Nf3 *\n\n"},
      {"another game in its place", other_game, other_game + roster("*", kAfterE4E5) + "1. Nf3 *\n\n"},
      {"a game put in front", in_front + opening, in_front + earlier + roster("*") + "1. e4 e5 2. Nf3 *\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    fs::remove(pgn(), ec);
    fs::remove(game(), ec);
    platform::testing::write_bytes(pgn().string(), std::vector<std::uint8_t>(earlier.begin(), earlier.end()));
    Copy w{true}, b{true};
    ASSERT_NO_FATAL_FAILURE(join(w, b));
    if (HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(play(w, b, {{"e2", "e4"}, {"e7", "e5"}}));
    ASSERT_EQ(text_of(pgn()), opening);
    fs::remove(pgn(), ec);
    if (!c.replaced.empty())
      platform::testing::write_bytes(pgn().string(), std::vector<std::uint8_t>(c.replaced.begin(), c.replaced.end()));
    ASSERT_NO_FATAL_FAILURE(play(w, b, {{"g1", "f3"}}));
    EXPECT_EQ(text_of(pgn()), c.expect);
    expect_replays_to(pgn(), dir_.path(), file_record(game()),
                      c.replaced.empty()         ? 1
                      : c.replaced == other_game ? 2
                                                 : 3);
  }
}

// A history that cannot be opened, read as PGN or written: the game goes on
// exactly as without it, the record is right, the history is left alone and
// the mover's screen says once that it is off.
TEST_F(History, AHistoryThatBreaksNeverStopsTheGame) {
  struct Case {
    const char* what;
    void (*make)(const fs::path& pgn, const fs::path& dir);
  } const cases[] = {
      {"a folder in its place", [](const fs::path& p, const fs::path&) { fs::create_directory(p); }},
      {"a symbolic link in its place",
       [](const fs::path& p, const fs::path& dir) {
         platform::testing::write_bytes((dir / "elsewhere").string(), {});
         fs::create_symlink(dir / "elsewhere", p);
       }},
      {"binary bytes",
       [](const fs::path& p, const fs::path&) {
         platform::testing::write_bytes(p.string(), {0x00, 0x1B, 0x5B, 0x32, 0x4A});
       }},
      {"an unterminated comment",
       [](const fs::path& p, const fs::path&) {
         platform::testing::write_bytes(p.string(), {'{', 'x'});
       }},
      {"longer than a history may be",
       [](const fs::path& p, const fs::path&) {
         platform::testing::write_bytes(p.string(), std::vector<std::uint8_t>(kMaxHistoryBytes + 1, ' '));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    remove_files();
    c.make(pgn(), dir_.path());
    const auto before = fs::is_regular_file(fs::symlink_status(pgn())) ? text_of(pgn()) : std::string();
    Copy w{true}, b{true};
    ASSERT_NO_FATAL_FAILURE(join(w, b));
    if (HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(play(w, b, {{"f2", "f3"}, {"e7", "e5"}}));
    EXPECT_TRUE(shows_history_off(w));
    EXPECT_TRUE(shows_history_off(b));
    {
      // Once off, the history is not tried again.
      FaultSyscalls counter;
      ASSERT_NO_FATAL_FAILURE(play(w, b, {{"g2", "g4"}, {"d8", "h4"}}));
      EXPECT_EQ(counter.calls(Call::Open), 0);
    }
    EXPECT_EQ(status_of(file_record(game())), 2) << "the game ends in mate";
    EXPECT_TRUE(w.k().history.off);
    if (fs::is_regular_file(fs::symlink_status(pgn()))) {
      EXPECT_EQ(text_of(pgn()), before);
    }
    EXPECT_EQ(text_of(dir_.path() + "/elsewhere"), "") << "the link was followed";
  }
}

// The history becomes unwritable in the middle of a game: the game finishes
// normally with the record right, and what the history holds still replays.
TEST_F(History, AHistoryMadeUnwritableInTheMiddleOfAGame) {
  const std::string opening = roster("*") + "1. f3 e5 *\n\n";
  const char* after_g4 = "rnbqkbnr/pppp1ppp/8/4p3/6P1/5P2/PPPPP2P/RNBQKBNR b KQkq g3 0 1";
  struct Case {
    const char* what;
    void (*spoil)(const fs::path& pgn, FaultSyscalls& faults);
    bool both_off;    // the other copy cannot write it either
    std::string end;  // what the history holds at the end
  } const cases[] = {
      // The mover's next write after the record's own fails.
      {"the disk is full", [](const fs::path&, FaultSyscalls& f) { f.fail(Call::Write, 2, ENOSPC); }, false,
       opening + roster("0-1", after_g4, "checkmate") + "1... Qh4# 0-1\n\n"},
      {"write permission taken away",
       [](const fs::path& p, FaultSyscalls&) { fs::permissions(p, fs::perms::owner_read | fs::perms::group_read); },
       true, opening},
      {"replaced by a folder",
       [](const fs::path& p, FaultSyscalls&) {
         fs::remove(p);
         fs::create_directory(p);
       },
       true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Permission bits do not stop the superuser.
    if (std::string(c.what) == "write permission taken away" && geteuid() == 0) continue;
    remove_files();
    Copy w{true}, b{true};
    ASSERT_NO_FATAL_FAILURE(join(w, b));
    if (HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(play(w, b, {{"f2", "f3"}, {"e7", "e5"}}));
    ASSERT_EQ(text_of(pgn()), opening);
    {
      FaultSyscalls faults;
      c.spoil(pgn(), faults);
      ASSERT_NO_FATAL_FAILURE(play(w, b, {{"g2", "g4"}}));
    }
    ASSERT_NO_FATAL_FAILURE(play(w, b, {{"d8", "h4"}}));
    EXPECT_EQ(status_of(file_record(game())), 2) << "the game ends in mate";
    EXPECT_TRUE(shows_history_off(w));
    EXPECT_EQ(shows_history_off(b), c.both_off);
    if (fs::is_regular_file(pgn())) {
      EXPECT_EQ(text_of(pgn()), c.end);
      if (!c.both_off) expect_replays_to(pgn(), dir_.path(), file_record(game()), 2);
      std::error_code ec;
      fs::permissions(pgn(), fs::perms::owner_all, ec);
    }
  }
}

// A history write that fails (the disk full for a moment) is tried again at
// the mover's next move. When the other player kept the history meanwhile,
// the mover's move joins that game; when the history missed moves, a new
// game begins from the position the move was made in (SetUp and FEN).
TEST_F(History, AFailedHistoryWriteIsTriedAgainAtTheNextMove) {
  const std::string opening = roster("*") + "1. f3 e5 *\n\n";
  struct Case {
    const char* what;
    bool other_fails_too;  // Black's write of its move fails as well
    bool torn;             // the failing write gets a few bytes through first
    const char* tail;      // how the history ends
  } const cases[] = {
      {"Black kept it meanwhile", false, false, "1... d6 2. h3 *\n\n"},
      {"moves were missed", true, false, "1. h3 *\n\n"},
      {"the failing write got part way", false, true, "1... d6 2. h3 *\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    remove_files();
    Copy w{true}, b{true};
    ASSERT_NO_FATAL_FAILURE(join(w, b));
    if (HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(play(w, b, {{"f2", "f3"}, {"e7", "e5"}}));
    {
      // The mover's next write after the record's own fails (after a few
      // bytes, when torn).
      const std::string kept = text_of(pgn());
      FaultSyscalls faults;
      if (c.torn)  // past the old end: the new move half there
        faults.short_write(2, kept.size() + 2).fail(Call::Write, 3, ENOSPC);
      else
        faults.fail(Call::Write, 2, ENOSPC);
      ASSERT_NO_FATAL_FAILURE(play(w, b, {{"g2", "g4"}}));
      EXPECT_TRUE(shows_history_off(w));
      EXPECT_EQ(text_of(pgn()), kept) << "the failed write left the history as it was";
      if (c.other_fails_too) faults.fail(Call::Write, 2, ENOSPC);
      ASSERT_NO_FATAL_FAILURE(play(w, b, {{"d7", "d6"}}));
    }
    EXPECT_EQ(shows_history_off(b), c.other_fails_too);
    EXPECT_EQ(text_of(pgn()).find(opening), 0u) << "the opening stays as it was";
    ASSERT_NO_FATAL_FAILURE(play(w, b, {{"h2", "h3"}}));
    EXPECT_FALSE(shows_history_off(w)) << "the note went with the write that got through";
    EXPECT_FALSE(w.k().history.off);
    const std::string text = text_of(pgn());
    EXPECT_EQ(text.substr(text.size() - std::string(c.tail).size()), c.tail) << text;
    EXPECT_NE(text.find("[SetUp \"1\"]"), std::string::npos) << text;
    expect_replays_to(pgn(), dir_.path(), file_record(game()), 2);
  }
}

// A move the game file does not take never reaches the history: the mover
// keeps trying, and here gives up at last (the scripted input ends in Esc).
TEST_F(History, AMoveTheGameFileDoesNotTakeIsNotKept) {
  ASSERT_NO_FATAL_FAILURE(join_both());
  ASSERT_NO_FATAL_FAILURE(play(white, black, {{"e2", "e4"}}));
  const std::string kept = text_of(pgn());
  {
    FaultSyscalls faults;
    faults.fail(Call::Write, 1, EIO, 0);
    black.click("e7").click("e5");
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(black.pass());
    ::testing::internal::GetCapturedStderr();
  }
  EXPECT_EQ(file_record(game()).turn, 1) << "the move did not reach the game file";
  EXPECT_EQ(text_of(pgn()), kept);
  expect_replays_to(pgn(), dir_.path(), file_record(game()), 1);
}

// A move whose write fails and is made again goes into the history once,
// when the game file takes it.
TEST_F(History, AMoveTheGameFileTakesAtTheNextTryIsKeptOnce) {
  ASSERT_NO_FATAL_FAILURE(join_both());
  ASSERT_NO_FATAL_FAILURE(play(white, black, {{"e2", "e4"}}));
  {
    FaultSyscalls faults;
    faults.fail(Call::Write, 1, ENOSPC, 2);  // the move, and the putting back of the file's record
    black.click("e7").click("e5");
    ASSERT_TRUE(black.pass());
  }
  EXPECT_EQ(file_record(game()).turn, 0);
  EXPECT_EQ(text_of(pgn()), roster("*") + "1. e4 e5 *\n\n");
  expect_replays_to(pgn(), dir_.path(), file_record(game()), 1);
}

// Watchers never write the history.
TEST_F(History, AWatcherNeverWritesIt) {
  ASSERT_NO_FATAL_FAILURE(join_both());
  Copy watcher{true};
  ASSERT_TRUE(watcher.join({g()}));
  ASSERT_NO_FATAL_FAILURE(play(white, black, {{"e2", "e4"}}));
  const std::string after_move = text_of(pgn());
  std::error_code ec;
  fs::remove(pgn(), ec);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(watcher.pass());
  EXPECT_FALSE(fs::exists(pgn()));
  EXPECT_EQ(after_move, roster("*") + "1. e4 *\n\n");
}

// A player who joins after the first move gets a name in the game.
TEST_F(History, APlayerWhoJoinsLaterIsNamed) {
  ASSERT_TRUE(white.join({g(), "Alice", "W"}));
  white.click("e2").click("e4");
  ASSERT_TRUE(white.pass());
  std::string expect = roster("*") + "1. e4 *\n\n";
  expect.replace(expect.find("Bob"), 3, "?");
  EXPECT_EQ(text_of(pgn()), expect);
  ASSERT_TRUE(black.join({g(), "Bob", "B"}));
  ASSERT_NO_FATAL_FAILURE(play(white, black, {{"e7", "e5"}}));
  EXPECT_EQ(text_of(pgn()), roster("*") + "1. e4 e5 *\n\n");
  expect_replays_to(pgn(), dir_.path(), file_record(game()), 1);
}

// The history is made like the game file: the folder's write bits.
TEST_F(History, IsCreatedWithTheFoldersWriteBits) {
  fs::permissions(dir_.path(), fs::perms::group_write | fs::perms::group_exec, fs::perm_options::add);
  ASSERT_NO_FATAL_FAILURE(join_both());
  ASSERT_NO_FATAL_FAILURE(play(white, black, {{"e2", "e4"}}));
  const auto perms = fs::status(pgn()).permissions();
  EXPECT_NE(perms & fs::perms::group_write, fs::perms::none);
  expect_replays_to(pgn(), dir_.path(), file_record(game()), 1);
}

// --- the reader of PGN text

TEST(PgnText, ReadsWhatOtherProgramsWrite) {
  struct Case {
    const char* what;
    const char* text;
    std::vector<std::vector<std::string>> moves;  // of each game
    std::vector<std::string> results;
  } const cases[] = {
      {"empty", "", {}, {}},
      {"comments, annotations, variations, escapes",
       "% an escape line\n[Event \"a \\\"quoted\\\" name\"]\n\n1. e4 {best by test} e5 $1 (1... c5 (1... e6)) "
       "2.Nf3 ; rest of line\nNc6!? 3... a6 1-0\n",
       {{"e4", "e5", "Nf3", "Nc6!?", "a6"}},
       {"1-0"}},
      {"several games, one without tags",
       "1. d4 * [White \"x\"] 1. e4 0-1\n1. c4 1/2-1/2",
       {{"d4"}, {"e4"}, {"c4"}},
       {"*", "0-1", "1/2-1/2"}},
      {"a game cut off", "[Result \"*\"]\n\n1. e4 e5 2. N", {{"e4", "e5", "N"}}, {""}},
      {"tags after movetext begin a game", "1. e4 e5\n[Event \"b\"]\n1. d4 *", {{"e4", "e5"}, {"d4"}}, {"", "*"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<PgnGame> games;
    ASSERT_TRUE(parse_pgn(c.text, games));
    ASSERT_EQ(games.size(), c.moves.size());
    for (std::size_t i = 0; i < games.size(); ++i) {
      EXPECT_EQ(games[i].moves, c.moves[i]);
      EXPECT_EQ(games[i].result, c.results[i]);
    }
  }
  std::vector<PgnGame> games;
  ASSERT_TRUE(parse_pgn("[Event \"a \\\"quoted\\\" name\"]\n*", games));
  EXPECT_EQ(games.at(0).tags.at(0).second, "a \"quoted\" name");
}

TEST(PgnText, RefusesWhatIsNotPgn) {
  const std::string nul("1. e4\0 *", 8);
  for (const std::string& text :
       {nul, std::string("1. e4 \x1b[2J *"), std::string("[Event \"x"), std::string("[Event x]"),
        std::string("{ never closed"), std::string("1. e4 (1. d4"), std::string("1. e4 )"), std::string("1. e4 $ *"),
        std::string("1. e4 \"x\" *"), std::string("1. Bxe4xxxxxxxxxxxxxxxxxx *"), std::string("1. e4 [Event *"),
        std::string("1. \xc3\xa9 *"), std::string("[Event \"") + std::string(300, 'x') + "\"]",
        std::string(40, '(') + std::string(40, ')'), std::string("12x e4 *")}) {
    std::vector<PgnGame> games;
    EXPECT_FALSE(parse_pgn(text, games)) << text;
  }
}

// What the program writes it reads back the same, whatever the names hold.
TEST(PgnText, WrittenGamesReadBackTheSame) {
  PgnGame g;
  g.tags = {{"White", printable_tag_value("A\"b\\c")}, {"Black", printable_tag_value(std::string("\x1b[2J\0\xff", 6))}};
  EXPECT_EQ(g.tags[1].second, "?[2J??");
  EXPECT_EQ(printable_tag_value(""), "?");
  for (int n = 0; n < 120; ++n) g.moves.push_back(n % 2 == 0 ? "Nf3" : "Nf6");
  g.result = "1/2-1/2";
  for (const bool black_first : {false, true}) {
    const std::string text = pgn_text(g, 7, black_first);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 79u) << line;
    EXPECT_NE(text.find(black_first ? "\n\n7... Nf3 8. Nf6" : "\n\n7. Nf3 Nf6 8. Nf3"), std::string::npos) << text;
    std::vector<PgnGame> back;
    ASSERT_TRUE(parse_pgn(text, back));
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].tags, g.tags);
    EXPECT_EQ(back[0].moves, g.moves);
    EXPECT_EQ(back[0].result, g.result);
    EXPECT_EQ(pgn_text(back[0], 7, black_first), text);
  }
}

}  // namespace
}  // namespace chess::testing

// The korvalux computer player: its UCI move notation; the real program on
// a game file against a scripted engine (a promotion and castling written as
// a player's copy writes them), against Stockfish with a human copy of the
// test kit on the other side, and two of them playing whole games with
// restarts while a watcher follows; and every refused start, which must
// read as a player's copy's and leave the file as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "chess/computer/computer_player.h"
#include "chess/computer/uci_engine.h"
#include "chess/play/startup.h"
#include "chess/play/testing/korvalux_kit.h"
#include "chess/play/testing/pgn_check.h"
#include "chess/rules/notation.h"
#include "chess/seat/record_io.h"
#include "platform/process/child_program.h"

namespace chess::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string engine_bin() {
  const char* bin = std::getenv("KORVALUX_ENGINE_BIN");
  return bin != nullptr ? bin : "";
}

bool stockfish_installed() { return access(kDefaultEngine, X_OK) == 0; }

// A computer player run as its own process. Ending the object ends it with
// SIGTERM (a clean leave) unless it was killed before.
class EngineProcess {
public:
  explicit EngineProcess(const std::vector<std::string>& args) {
    program_ = platform::ChildProgram::start(engine_bin(), args);
  }
  ~EngineProcess() { stop(); }
  bool running() const { return program_ != nullptr; }
  void stop(int sig = SIGTERM) {
    if (!program_) return;
    kill(program_->pid(), sig);
    program_.reset();  // waits for the end
  }

private:
  std::unique_ptr<platform::ChildProgram> program_;
};

// Waits (sleeping between looks, at most `limit`) until `done` holds.
template <typename Done>
bool wait_until(Done done, std::chrono::milliseconds limit) {
  const auto give_up = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= give_up) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A UCI engine as a shell script that answers every "go" with `go_reply`
// (shell commands).
std::string scripted_engine_with(const TempDir& dir, const std::string& go_reply) {
  const std::string path = dir.file("engine.sh");
  std::ofstream(path) << "#!/bin/sh\n"
                         "while read -r line; do\n"
                         "  case \"$line\" in\n"
                         "    uci) echo 'id name scripted'; echo uciok ;;\n"
                         "    isready) echo readyok ;;\n"
                         "    go*) "
                      << go_reply
                      << " ;;\n"
                         "    quit) exit 0 ;;\n"
                         "  esac\n"
                         "done\n";
  chmod(path.c_str(), 0755);
  return path;
}

// The same, answering every "go" with one move.
std::string scripted_engine(const TempDir& dir, const std::string& move) {
  return scripted_engine_with(dir, "echo 'bestmove " + move + "'");
}

// --- notation

TEST(UciNotation, MovesAreWrittenAndReadBackOnlyWhenLegal) {
  const GameRecord start = [] {
    GameRecord r{};
    init_new_game(r, 0, "A");
    return r;
  }();
  GameRecord promo = position({{0, kKing, "e1"}, {0, kPawn, "b7"}, {1, kKing, "h8"}}, 0);
  GameRecord castle = position({{0, kKing, "e1"}, {0, kRook, "h1"}, {0, kRook, "a1"}, {1, kKing, "e8"}}, 0);
  castle.king_moved[0] = castle.rook_a_moved[0] = castle.rook_h_moved[0] = 0;
  struct Case {
    const GameRecord* r;
    const char* text;
    bool legal;
    Sq from, to;
    char promote;
  };
  const Case cases[] = {
      {&start, "e2e4", true, "e2", "e4", 0},    {&start, "g1f3", true, "g1", "f3", 0},
      {&start, "e2e5", false, "a1", "a1", 0},   {&start, "e7e5", false, "a1", "a1", 0},
      {&promo, "b7b8q", true, "b7", "b8", kQueen}, {&promo, "b7b8n", true, "b7", "b8", kKnight},
      {&promo, "b7b8r", true, "b7", "b8", kRook}, {&promo, "b7b8", false, "a1", "a1", 0},
      {&promo, "b7b8k", false, "a1", "a1", 0},  {&castle, "e1g1", true, "e1", "g1", 0},
      {&castle, "e1c1", true, "e1", "c1", 0},   {&start, "", false, "a1", "a1", 0},
      {&start, "e2e4e5", false, "a1", "a1", 0}, {&start, "\x1b[2J", false, "a1", "a1", 0},
      {&start, "(none)", false, "a1", "a1", 0},
  };
  for (const Case& c : cases) {
    const auto m = move_from_uci(*c.r, c.text);
    ASSERT_EQ(m.has_value(), c.legal) << c.text;
    if (!m) continue;
    EXPECT_EQ(m->from.row, c.from.row) << c.text;
    EXPECT_EQ(m->from.col, c.from.col) << c.text;
    EXPECT_EQ(m->to.row, c.to.row) << c.text;
    EXPECT_EQ(m->to.col, c.to.col) << c.text;
    EXPECT_EQ(m->promote, c.promote) << c.text;
    EXPECT_EQ(uci_move(*m), c.text);
  }
}

TEST(UciNotation, LevelsCoverTheEnginesWholeStrength) {
  EXPECT_EQ(skill_level(kLowestLevel), kLowestSkill);
  EXPECT_EQ(skill_level(kHighestLevel), kHighestSkill);
  EXPECT_EQ(skill_level(0), kLowestSkill);
  EXPECT_EQ(skill_level(99), kHighestSkill);
  for (int l = kLowestLevel; l < kHighestLevel; ++l) EXPECT_LE(skill_level(l), skill_level(l + 1));
}

TEST(EngineScore, IsReadFromTheEnginesInfoLinesOnly) {
  struct Case {
    const char* line;
    bool read;
    bool mate;
    int value;
  } const cases[] = {
      {"info depth 12 seldepth 15 score cp 35 nodes 9000 pv e2e4", true, false, 35},
      {"info depth 3 score mate -2 pv h7h6", true, true, -2},
      {"info depth 5 score cp -120 lowerbound nodes 10", true, false, -120},
      {"info score mate 1", true, true, 1},
      {"info string score cp 5 is not a score", false, false, 0},
      {"info depth 1 score cp", false, false, 0},
      {"info depth 1 score cp 12x", false, false, 0},
      {"info depth 1 score wdl 500 400 100", false, false, 0},
      {"bestmove e2e4 ponder e7e5", false, false, 0},
      {"info depth 1 score cp 99999999999999999999", false, false, 0},
  };
  for (const Case& c : cases) {
    EngineScore score;
    EXPECT_EQ(parse_score(c.line, score), c.read) << c.line;
    if (!c.read) continue;
    EXPECT_EQ(score.mate, c.mate) << c.line;
    EXPECT_EQ(score.value, c.value) << c.line;
  }
  // The bound a lost game must pass before resigning is stricter at the
  // lower levels, which resign later or (below kLeastResigningLevel) never.
  for (int level = kLowestLevel; level < kHighestLevel; ++level)
    EXPECT_LT(resign_bound_cp(level), resign_bound_cp(level + 1));
}

// --- the program on a game file

class ComputerPlayer : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_FALSE(engine_bin().empty()) << "KORVALUX_ENGINE_BIN is not set"; }
  std::string g() const { return dir_.file("game.kvx"); }
  fs::path pgn() const { return fs::path(history_path(g().c_str())); }
  GameRecord record() const { return file_record(g()); }

  TempDir dir_;
};

// The computer player's own moves that need more than two squares: the
// promotion letter, the castling rook, the history's SAN.
TEST_F(ComputerPlayer, WritesPromotionAndCastlingAsAPlayersCopyDoes) {
  struct Case {
    const char* what;
    const char* answer;
    Sq from, to;
    char promote;
    const char* san;
  };
  const Case cases[] = {
      {"promotion to a knight", "b7b8n", "b7", "b8", kKnight, "b8=N"},
      {"promotion to a queen", "b7b8q", "b7", "b8", kQueen, "b8=Q"},
      {"short castling", "e1g1", "e1", "g1", 0, "O-O"},
      {"long castling", "e1c1", "e1", "c1", 0, "O-O-O"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(g());
    std::filesystem::remove(pgn());
    GameRecord start = position({{0, kKing, "e1"}, {0, kRook, "h1"}, {0, kRook, "a1"}, {0, kPawn, "b7"},
                                 {1, kKing, "g6"}, {1, kPawn, "h7"}},
                                0);
    start.king_moved[0] = start.rook_a_moved[0] = start.rook_h_moved[0] = 0;
    write_file_record(g(), start);
    GameRecord expect = start;
    expect.present[0] = 'Y';
    model_move(expect, 0, c.from, c.to, c.promote);

    EngineProcess alice({g(), "Alice", "W", "--engine", scripted_engine(dir_, c.answer)});
    ASSERT_TRUE(alice.running());
    ASSERT_TRUE(wait_until([&] { return record().turn == 1; }, 10s));
    EXPECT_EQ(bytes_of(record()), bytes_of(expect));
    // The history is written right after the record, under the same lock.
    const std::string move = std::string("1. ") + c.san + " ";
    EXPECT_TRUE(wait_until([&] { return text_of(pgn()).find(move) != std::string::npos; }, 10s)) << text_of(pgn());
    expect_replays_to(pgn(), dir_.path(), record(), 1);
    alice.stop();
    expect.present[0] = 'N';
    EXPECT_EQ(bytes_of(record()), bytes_of(expect)) << "a clean leave marks the player absent";
  }
}

// A human copy of the test kit plays White against Stockfish: the answers
// come (how soon, against the move time and one poll, is printed); killing the computer player
// frees its seat for the next one.
TEST_F(ComputerPlayer, AnswersAHumanWithinItsMoveTimeAndAKilledOneLeavesItsSeatFree) {
  ASSERT_TRUE(stockfish_installed()) << "stockfish is not installed (tools/install-deps.sh installs it)";
  constexpr int kMoveTimeMs = 200;
  const auto answer_limit = std::chrono::milliseconds(kMoveTimeMs) +
                            std::chrono::microseconds(platform::Clock::us_from_ticks(kPollTicks));
  Copy human;
  ASSERT_TRUE(human.join({g(), "Hugo", "W"}));
  auto computer =
      std::make_unique<EngineProcess>(std::vector<std::string>{g(), "Deep", "B", "--movetime", std::to_string(kMoveTimeMs)});
  ASSERT_TRUE(wait_until([&] { return record().present[1] == 'Y'; }, 10s)) << "the computer player did not join";

  auto play_moves = [&](int moves) {
    for (int i = 0; i < moves; ++i) {
      // The human's copy reads the computer's answer at its next pass.
      if (human.k().position.record.turn != 0) {
        ASSERT_TRUE(human.pass());
      }
      const GameRecord before = human.k().position.record;
      ASSERT_EQ(before.turn, 0);
      const auto legal = acceptable_moves(before);
      ASSERT_FALSE(legal.empty());
      const Move m = legal[static_cast<std::size_t>(i) % legal.size()];
      human.click(Sq(m.from_row, m.from_col)).click(Sq(m.to_row, m.to_col));
      ASSERT_TRUE(human.pass());  // writes the move
      ASSERT_EQ(record().turn, 1);
      const auto moved = Clock::now();
      ASSERT_TRUE(wait_until([&] { return record().turn == 0; }, 10s)) << "no answer";
      // How soon is a figure, not a check: on a busy machine the engine and
      // this process may wait for a core well beyond the move time.
      const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - moved);
      std::printf("answer %d after %lld ms (move time and one poll: %lld ms)\n", i,
                  static_cast<long long>(took.count()),
                  static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(answer_limit).count()));
    }
  };
  play_moves(3);

  // Killed once it has let the record lock go: its answer is then in the
  // history too, which it writes under the same lock after the record.
  {
    auto file = platform::SharedFile::open(g(), platform::SharedFile::Access::ReadWrite);
    ASSERT_TRUE(file);
    ASSERT_TRUE(wait_until(
        [&] { return file->try_acquire(0, kRecordSize) == platform::SharedFile::LockResult::Taken; }, 5s));
    file->unlock(0, kRecordSize);
  }
  computer->stop(SIGKILL);
  EXPECT_EQ(record().present[1], 'Y') << "a killed copy writes nothing";
  computer = std::make_unique<EngineProcess>(
      std::vector<std::string>{g(), "Deep", "B", "--movetime", std::to_string(kMoveTimeMs)});
  ASSERT_TRUE(computer->running());
  play_moves(2);
  computer->stop();
  EXPECT_EQ(record().present[1], 'N');
  expect_replays_to(pgn(), dir_.path(), record(), 1);
}

// Two computer players at the two ends of the scale play games to mate or
// stalemate, and the loser starts the next one; a watcher follows.
TEST_F(ComputerPlayer, TwoPlayWholeGamesInARowWhileAWatcherFollows) {
  ASSERT_TRUE(stockfish_installed()) << "stockfish is not installed (tools/install-deps.sh installs it)";
  constexpr int kGames = 3;
  EngineProcess strong({g(), "Strong", "W", "--level", "20", "--movetime", "20"});
  EngineProcess weak({g(), "Weak", "B", "--level", "1", "--movetime", "20"});
  ASSERT_TRUE(wait_until([&] { return record().present[0] == 'Y' && record().present[1] == 'Y'; }, 10s));
  Copy watcher;
  // Every pass of the watcher moves its fake clock on by a poll: it watches
  // for as long as the games take.
  watcher.backend.idle_limit_us = std::numeric_limits<std::int64_t>::max() / 2;
  ASSERT_TRUE(watcher.join({g()}));

  auto finished_games = [&] {
    std::vector<PgnGame> games;
    if (!parse_pgn(text_of(pgn()), games)) return 0;
    int n = 0;
    for (const PgnGame& game : games) n += game.result == "1-0" || game.result == "0-1" || game.result == "1/2-1/2";
    return n;
  };
  // The watcher reads as a watcher does, once a poll: every record it shows
  // is a game with a position notation can hold, and it sees the moves come.
  int records_seen = 0;
  GameRecord last{};
  const auto give_up = Clock::now() + 180s;
  while (finished_games() < kGames && Clock::now() < give_up) {
    ASSERT_EQ(watcher.pass_code(), 1) << watcher.output();
    const GameRecord& shown = watcher.k().position.record;
    ASSERT_TRUE(is_game_record(shown, kRecordSize));
    ASSERT_FALSE(fen(shown).empty());
    if (bytes_of(shown) != bytes_of(last)) ++records_seen;
    last = shown;
    std::this_thread::sleep_for(20ms);
  }
  strong.stop();
  weak.stop();
  ASSERT_GE(finished_games(), kGames) << text_of(pgn());
  EXPECT_GT(records_seen, 10);
  ASSERT_TRUE(watcher.pass());
  EXPECT_EQ(bytes_of(watcher.k().position.record), bytes_of(record())) << "the watcher ends on the file's record";
  EXPECT_EQ(record().present[0], 'N');
  EXPECT_EQ(record().present[1], 'N');
  std::vector<PgnGame> games;
  ASSERT_TRUE(parse_pgn(text_of(pgn()), games));
  expect_replays_to(pgn(), dir_.path(), record(), static_cast<int>(games.size()));
}

// The game file goes away: the computer player leaves by itself.
TEST_F(ComputerPlayer, LeavesWhenTheGameFileIsRemoved) {
  auto program = platform::ChildProgram::start(
      engine_bin(), {g(), "Bob", "B", "--engine", scripted_engine(dir_, "e7e5")});
  ASSERT_TRUE(program);
  ASSERT_TRUE(wait_until([&] { return record().present[1] == 'Y'; }, 10s));
  std::filesystem::remove(g());
  EXPECT_TRUE(wait_until([&] { return !program->running(); }, 5s));
}

// What the engine writes is untrusted: noise around a legal move is passed
// over; no legal move, or an engine that ends, makes the computer player
// leave as a player leaves (present "N"), with the record as it was.
TEST_F(ComputerPlayer, AnEngineThatNamesNoLegalMoveMakesItLeaveCleanly) {
  struct Case {
    const char* what;
    std::string go_reply;
    bool plays;  // e2e4 is written
  };
  const std::string long_noise = "head -c 20000 /dev/zero | tr '\\0' 'x'; echo";
  const Case cases[] = {
      {"noise and control bytes before the move",
       long_noise + "; printf 'info \\033[2J\\001\\n'; echo 'bestmove e2e4 ponder e7e5'", true},
      {"an illegal move", "echo 'bestmove e2e5'", false},
      {"a move of the other side", "echo 'bestmove e7e5'", false},
      {"no move at all", "echo 'bestmove (none)'", false},
      {"an engine that ends", "exit 0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(g());
    std::filesystem::remove(pgn());
    auto program = platform::ChildProgram::start(
        engine_bin(), {g(), "Alice", "W", "--engine", scripted_engine_with(dir_, c.go_reply)});
    ASSERT_TRUE(program);
    if (c.plays) {
      ASSERT_TRUE(wait_until([&] { return record().turn == 1; }, 10s));
      const GameRecord r = record();
      EXPECT_EQ(r.board[0][3][4], kPawn);
      EXPECT_EQ(r.board[0][1][4], kEmpty);
      kill(program->pid(), SIGTERM);
    }
    ASSERT_TRUE(wait_until([&] { return !program->running(); }, 10s)) << "it did not leave";
    const GameRecord r = record();
    EXPECT_EQ(r.present[0], 'N');
    if (!c.plays) {
      EXPECT_EQ(r.turn, 0);
      EXPECT_EQ(r.board[0][1][4], kPawn) << "a move was written";
    }
  }
}

// --- refused starts: the same message and exit code as a player's copy,
// and the file as it was.

// What follows the banner frame: the message of an end.
std::string message_of(const std::string& output) {
  const std::string rule(78, '+');
  const std::size_t second = output.find(rule, output.find(rule) + rule.size());
  return second == std::string::npos ? output : output.substr(second + rule.size());
}

struct EngineRun {
  int code;
  std::string out;
};

EngineRun run_engine(const TempDir& dir, const std::vector<std::string>& args) {
  std::string command = "'" + engine_bin() + "'";
  for (const std::string& a : args) command += " '" + a + "'";
  const std::string out = dir.file("engine.out");
  command += " >'" + out + "' 2>&1 </dev/null";
  const int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text_of(out)};
}

TEST_F(ComputerPlayer, RefusedStartsReadAsAPlayersAndWriteNothing) {
  const std::string fake = scripted_engine(dir_, "e7e5");
  Copy alice, bob;
  ASSERT_TRUE(alice.join({g(), "Alice", "W"}));
  ASSERT_TRUE(bob.join({g(), "Bob", "B"}));
  const std::string not_a_game = dir_.file("notes.txt");
  std::ofstream(not_a_game) << "not a game";
  struct Case {
    const char* what;
    std::vector<std::string> args;  // the game file, name and colour
    bool same_as_player;            // false: the computer player's own usage
  };
  const Case cases[] = {
      {"a full game", {g(), "Carl", "W"}, true},
      {"a name in the game", {g(), "Alice", "W"}, true},
      {"not a game file", {not_a_game, "Carl", "W"}, true},
      {"a name too long for the file name", {std::string(200, 'x'), "Carl", "W"}, true},
      {"an invalid colour", {dir_.file("new.kvx"), "Carl", "X"}, false},
      {"an empty name", {dir_.file("new.kvx"), "", "W"}, false},
  };
  // The help pages of a player's copy take their keys from an empty input.
  const int no_keys = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(no_keys, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto before = file_bytes(c.args[0]);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--engine", fake});
    const EngineRun computer = run_engine(dir_, args);
    EXPECT_EQ(file_bytes(c.args[0]), before) << "the file was written";
    EXPECT_FALSE(std::filesystem::exists(dir_.file("new.kvx")));
    Copy player;
    set_help_key_input(no_keys);
    const int player_code = player.run(c.args);
    EXPECT_EQ(computer.code, player_code) << computer.out;
    if (c.same_as_player)
      EXPECT_EQ(message_of(computer.out), message_of(player.output()));
    else
      EXPECT_NE(computer.out.find("Usage: KORVALUX-ENGINE"), std::string::npos) << computer.out;
  }
  set_help_key_input(STDIN_FILENO);
  close(no_keys);

  // Wrong options and a missing engine: a clear message, nothing written.
  const struct {
    const char* what;
    std::vector<std::string> args;
    const char* says;
  } own[] = {
      {"no engine there", {dir_.file("new.kvx"), "Carl", "W", "--engine", dir_.file("no-such-engine")},
       "cannot be started"},
      {"an engine that is no UCI engine", {dir_.file("new.kvx"), "Carl", "W", "--engine", "/bin/true"},
       "cannot be started"},
      {"a level out of range", {dir_.file("new.kvx"), "Carl", "W", "--level", "21"}, "Usage:"},
      {"a move time that is no number", {dir_.file("new.kvx"), "Carl", "W", "--movetime", "fast"}, "Usage:"},
      {"an option without its value", {dir_.file("new.kvx"), "Carl", "W", "--level"}, "Usage:"},
  };
  for (const auto& c : own) {
    SCOPED_TRACE(c.what);
    const EngineRun computer = run_engine(dir_, c.args);
    EXPECT_EQ(computer.code, 1);
    EXPECT_NE(computer.out.find(c.says), std::string::npos) << computer.out;
    EXPECT_FALSE(std::filesystem::exists(dir_.file("new.kvx")));
  }
}

}  // namespace
}  // namespace chess::testing

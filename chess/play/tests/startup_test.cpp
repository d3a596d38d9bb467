// Start-up of korvalux: the arguments, the help pages, opening or creating
// the game file, the new game, the joining rules, every error number with
// its exact output, and many copies starting at once. The paths that end
// before the game screen run both in-process (korvalux_main with its output
// in memory) and through the real binary (KORVALUX_BIN).
#include "chess/play/startup.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "chess/seat/record_io.h"
#include "platform/file/testing/fault_syscalls.h"
#include "platform/file/testing/nolock_mount.h"
#include "platform/file/testing/scoped_env.h"
#include "platform/file/testing/temp_dir.h"
#include "platform/terminal/testing/pty_process.h"

extern char** environ;

namespace chess {
namespace {

using platform::testing::Bytes;
using platform::testing::Call;
using platform::testing::FaultSyscalls;
using platform::testing::read_bytes;
using platform::testing::ScopedEnv;
using platform::testing::wait_child;
using platform::testing::write_bytes;

// ---------------------------------------------------------------- expected output

const std::string kRule(78, '+');
const char kBannerLines[] =
    "KORVALUX version 1.2, July 1991\n"
    "Chess for two players who share one game file on a network drive;\n"
    "anyone else may open the same file to watch the game.\n";

std::string framed(const std::string& text) {
  return "\n" + kRule + "\n\n" + kBannerLines + "\n" + "\n" + kRule + "\n\n" + text + "\n";
}

const std::string kHelp =
    "+++ Press any key for HELP +++ "
    "\rUsage: KORVALUX <game> [ <player> <color> ]\n\n"
    "<game>:   the data file for the game\n"
    "<player>: the name of the player\n"
    "<color>:  B(lack) or W(hite)\n"
    "\nThis is a network game. You can enter and exit whenever you want.\n"
    "<game> will be created when the first player starts a new <game> and is\npreserved"
    " when you exit (for the next time you want to continue).\n"
    "It is your responsibility to delete the file <game>.\n"
    "If you omit <player> and <color> you just watch the <game>.\n"
    "Only two players can play the same <game>. Everyone can watch each <game>.\n"
    "\nThe information in the screen about the other player is not refreshed\nwhen it is your turn to play.\n"
    "\nWhen a game ends (mate, resignation or draw) either player may restart it.\n"
    "\n\n\n\n\n+++ Press any key for more HELP +++ "
    "\r<ESC> or mouse right button - exit  \n"
    "<SPACE> or <ENTER> - select (whitout mouse)\n"
    "Mouse left button - select\n"
    "Arrows keys - move (whitout mouse)\n"
    "Mouse movement - move\n"
    "<Q>,<T>,<H> or <B> or with mouse click - change piece when asked\n"
    "<Y> or <N> or with mouse click - restart the game when asked\n"
    "<R> or click on Resign - resign (asks Y/N)\n"
    "<D> or click on Draw - offer a draw (or take the one offered)\n"
    "<Y> or <N> at \"Draw? Y/N\" - take or decline the draw offered\n"
    "\nVideo mode is CGA 320x200 4 colors (writing using BIOS).\n"
    "\nReturn codes (ERRORLEVEL): 0 - ok, 1 - error.\n"
    "\n\n\n";

// The record of a game file: its first 199 bytes, without the ending block.
Bytes record_part(const std::string& path) {
  Bytes b = read_bytes(path);
  if (b.size() > 199) b.resize(199);
  return b;
}

// The output of error `number` for the game file `name`.
std::string error_output(int number, const std::string& name) {
  switch (number) {
    case 1: return framed(kHelp);
    case 2: return framed("'" + name + "' does not exist.\n");
    case 3: return framed("Locks not implemented in the drive where '" + name + "' is.\n");
    case 4: return framed("Game '" + name + "' in progress.\n");
    case 5: return framed("Someone is playing '" + name + "' using your name.\n");
    case 6: return framed("You must use the same color as the last time you played '" + name + "'.\n");
    case 7:
      return framed("The color you chose is in use by another player in the game '" + name +
                    "'.\n(if the two colors (B & W) are in use, this game is not for you)\n");
    case 8: return framed("Invalid filename: '" + name + "'.\n");
    case 9: return framed("'" + name + "' is not a KORVALUX file.\n");
    case 10: return framed("'" + name + "' cannot be written (is the disk full?).\n");
    case 13: return framed("The drive holding '" + name + "' does not answer; try again when it is back.\n");
    case 14:
      return framed("Your seat in '" + name +
                    "' is held for a connection the drive lost;\n"
                    "it is free again when the drive drops that connection (on MooseFS, a minute or more).\n");
    default: return framed("Undefined error: " + std::to_string(number) + "\n");
  }
}

// ---------------------------------------------------------------- game files, byte by byte

// A record built from the layout table, independently of the code under test.
struct RecordSpec {
  std::string white, black;  // up to 9 bytes each, written as given
  char white_present = 'N', black_present = 'N';
  unsigned char turn = 0;
};

Bytes record_bytes(const RecordSpec& s) {
  Bytes b(199, 0);
  std::memcpy(&b[0], "KORVALUXini", 12);
  b[12] = s.turn;
  std::memcpy(&b[13], s.white.data(), std::min<std::size_t>(s.white.size(), 9));
  std::memcpy(&b[22], s.black.data(), std::min<std::size_t>(s.black.size(), 9));
  b[31] = static_cast<unsigned char>(s.white_present);
  b[32] = static_cast<unsigned char>(s.black_present);
  const char back[] = "THBQKBHT";
  for (int i = 0; i < 64; ++i) b[33 + i] = ' ';
  for (int i = 0; i < 64; ++i) b[97 + i] = ' ';
  for (int c = 0; c < 8; ++c) {
    b[33 + c] = static_cast<unsigned char>(back[c]);
    b[41 + c] = 'P';
    b[145 + c] = 'P';
    b[153 + c] = static_cast<unsigned char>(back[c]);
  }
  std::memcpy(&b[187], "KORVALUXend", 12);
  return b;
}

// ---------------------------------------------------------------- running it

struct Outcome {
  int code = -1;
  std::string out;
  bool joined = false;  // reached the game screen
};

int joined_stub(Korvalux&) { return 0; }

class DevNull {
public:
  DevNull() : fd_(::open("/dev/null", O_RDONLY | O_CLOEXEC)) {}
  ~DevNull() { ::close(fd_); }
  int fd() const { return fd_; }

private:
  int fd_;
};

// Runs korvalux_main in this process. Keys for the help pages come from
// `key_fd` (never the test's own terminal).
Outcome run_in_process(const std::vector<std::string>& args, int key_fd, Korvalux* keep = nullptr) {
  static bool joined;
  joined = false;
  std::vector<std::string> storage{"korvalux"};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);

  char* buf = nullptr;
  std::size_t len = 0;
  FILE* mem = open_memstream(&buf, &len);
  Korvalux local;
  Korvalux& k = keep ? *keep : local;
  k.out = mem;
  set_help_key_input(key_fd);
  Outcome o;
  o.code = korvalux_main(k, static_cast<int>(argv.size() - 1), argv.data(), [](Korvalux&) {
    joined = true;
    return 0;
  });
  set_help_key_input(STDIN_FILENO);
  std::fclose(mem);
  k.out = stdout;
  o.out.assign(buf, len);
  std::free(buf);
  o.joined = joined;
  return o;
}

const char* binary() {
  const char* b = std::getenv("KORVALUX_BIN");
  return b != nullptr ? b : "";
}

// Runs the real binary with standard input from `stdin_fd`; output and exit
// code are collected within a generous bound. `on_output` sees the output
// so far each time more arrives.
// limit_ms bounds the whole run; stderr_too collects standard error with
// standard output.
Outcome run_binary(const std::vector<std::string>& args, int stdin_fd,
                   std::function<void(pid_t, const std::string&)> on_output = {}, int limit_ms = 30000,
                   bool stderr_too = false) {
  Outcome o;
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return o;
  std::vector<std::string> storage{binary()};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, stdin_fd, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  if (stderr_too) posix_spawn_file_actions_adddup2(&fa, out[1], 2);
  pid_t pid = -1;
  const int r = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  if (r != 0) {
    ::close(out[0]);
    return o;
  }
  char chunk[4096];
  for (int waited_ms = 0; waited_ms < limit_ms;) {
    struct pollfd p {
      out[0], POLLIN, 0
    };
    const int ready = poll(&p, 1, 100);
    if (ready == 0) {
      waited_ms += 100;
      continue;
    }
    const ssize_t n = ::read(out[0], chunk, sizeof chunk);
    if (n <= 0) break;
    o.out.append(chunk, static_cast<std::size_t>(n));
    if (on_output) on_output(pid, o.out);
  }
  ::close(out[0]);
  int status = 0;
  for (int waited_ms = 0; waitpid(pid, &status, WNOHANG) == 0; waited_ms += 10) {
    if (waited_ms > limit_ms) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    usleep(10000);
  }
  o.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return o;
}

class StartupTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }
  // ctest names the binary; a test program started by hand may not.
  void require_binary() {
    if (binary()[0] == '\0') GTEST_SKIP() << "KORVALUX_BIN is not set (run through ctest)";
  }

  platform::testing::TempDir tmp_{"kvx"};
  std::string dir_ = tmp_.path(), game_ = tmp_.file("game.kvx");
  DevNull null_;
};

// ---------------------------------------------------------------- every error number

// Running players as the file sees them: one handle holding the presence
// lock of each colour marked "Y" in the file's record (`bytes`), except the
// colours in `stale` (1 White, 2 Black), whose copies are gone.
// The presence locks of the players the record shows in: each held by a
// handle of its own, except those of the colours in `stale`; the colours in
// `lost` are held too though the record shows them out (a connection the
// drive lost, whose locks it keeps).
std::unique_ptr<platform::SharedFile> live_players(const std::string& game, const Bytes& bytes, int stale = 0,
                                                   int lost = 0) {
  if (bytes.size() != sizeof(GameRecord)) return nullptr;
  GameRecord r;
  std::memcpy(&r, bytes.data(), sizeof r);
  auto f = platform::SharedFile::open(game, platform::SharedFile::Access::ReadWrite);
  EXPECT_TRUE(f);
  for (int c = 0; c < 2 && f; ++c) {
    if ((r.present[c] == 'Y' && (stale & (1 << c)) == 0) || (lost & (1 << c)) != 0) {
      EXPECT_EQ(f->try_acquire(presence_lock_offset(c), 1), platform::SharedFile::LockResult::Taken);
    }
  }
  return f;
}

struct ErrorCase {
  const char* name;
  std::optional<Bytes> file;      // nullopt: no file
  std::vector<std::string> args;  // "@" stands for the game file
  int error;
  int lost = 0;  // colours whose presence lock a lost connection holds (live_players)
};

std::vector<ErrorCase> error_cases() {
  const Bytes created = record_bytes({"anna", "", 'N', 'N'});
  const Bytes both_in = record_bytes({"anna", "boris", 'Y', 'Y'});
  const Bytes anna_out = record_bytes({"anna", "boris", 'N', 'Y'});
  Bytes bad_marker = created;
  bad_marker[3] = 'x';
  return {
      {"no argument", std::nullopt, {}, 1},
      {"two arguments", std::nullopt, {"@", "anna"}, 1},
      {"colour neither B nor W", std::nullopt, {"@", "anna", "x"}, 1},
      {"empty colour", std::nullopt, {"@", "anna", ""}, 1},
      {"empty name", std::nullopt, {"@", "", "W"}, 1},
      {"empty name, colour free", created, {"@", "", "B"}, 1},
      {"watcher on a missing file", std::nullopt, {"@"}, 2},
      {"third name, both present", both_in, {"@", "carl", "W"}, 4},
      {"name of a present player", both_in, {"@", "boris", "B"}, 5},
      {"present player's name, other colour", both_in, {"@", "anna", "B"}, 5},
      {"absent player, other colour", anna_out, {"@", "anna", "B"}, 6},
      {"absent player's seat held by a lost connection", anna_out, {"@", "anna", "W"}, 14, 1},
      {"colour taken by an absent player", anna_out, {"@", "carl", "W"}, 7},
      {"colour taken by a present player", created, {"@", "carl", "w"}, 7},
      {"150-byte file, player", Bytes(150, 'K'), {"@", "anna", "W"}, 9},
      {"150-byte file, watcher", Bytes(150, 'K'), {"@"}, 9},
      {"bad marker, player", bad_marker, {"@", "anna", "W"}, 9},
      {"bad marker, watcher", bad_marker, {"@"}, 9},
  };
}

std::vector<std::string> with_game(const std::vector<std::string>& args, const std::string& game) {
  std::vector<std::string> out;
  for (const auto& a : args) out.push_back(a == "@" ? game : a);
  return out;
}

TEST_F(StartupTest, EveryErrorPrintsItsExactTextAndEndsWithCode1) {
  for (const auto& c : error_cases()) {
    std::filesystem::remove(game_);
    if (c.file) write_bytes(game_, *c.file);
    const auto running = c.file ? live_players(game_, *c.file, 0, c.lost) : nullptr;
    Korvalux k;
    const Outcome o = run_in_process(with_game(c.args, game_), null_.fd(), &k);
    EXPECT_EQ(o.code, 1) << c.name;
    EXPECT_FALSE(o.joined) << c.name;
    EXPECT_EQ(o.out, error_output(c.error, game_)) << c.name;
    if (c.file) {
      EXPECT_EQ(read_bytes(game_), *c.file) << c.name << ": a refused start changes nothing";
      // The record is unlocked before the message, while the handle is still open.
      auto other = platform::SharedFile::open(game_, platform::SharedFile::Access::ReadWrite);
      ASSERT_NE(other, nullptr);
      EXPECT_TRUE(other->lock(0, 199)) << c.name;
    } else {
      EXPECT_FALSE(std::filesystem::exists(game_)) << c.name;
    }
  }
}

TEST_F(StartupTest, EveryErrorThroughTheBinary) {
  require_binary();
  if (IsSkipped()) return;
  // The copies run side by side, each on its own game file.
  const auto cases = error_cases();
  std::vector<std::string> games;
  std::vector<Outcome> outcomes(cases.size());
  std::vector<std::thread> runs;
  std::vector<std::unique_ptr<platform::SharedFile>> running;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    games.push_back(dir_ + "/game" + std::to_string(i) + ".kvx");
    if (cases[i].file) {
      write_bytes(games[i], *cases[i].file);
      running.push_back(live_players(games[i], *cases[i].file, 0, cases[i].lost));
    }
  }
  // The screen opens before the file: a window nobody sees, asked for by
  // name, lets each start reach its error.
  const ScopedEnv unseen_window("SDL_VIDEODRIVER", "dummy");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    runs.emplace_back([&, i] { outcomes[i] = run_binary(with_game(cases[i].args, games[i]), null_.fd()); });
  }
  for (auto& t : runs) t.join();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(outcomes[i].code, 1) << c.name;
    EXPECT_EQ(outcomes[i].out, error_output(c.error, games[i])) << c.name;
    if (c.file) {
      EXPECT_EQ(read_bytes(games[i]), *c.file) << c.name;
    } else {
      EXPECT_FALSE(std::filesystem::exists(games[i])) << c.name;
    }
  }
  const std::string long_name = dir_ + "/" + std::string(100, 'n');
  const Outcome o = run_binary({long_name, "anna", "W"}, null_.fd());
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out, error_output(8, long_name.substr(0, 99)));
}

TEST_F(StartupTest, AProgramWithAnAlteredBannerRefusesToRun) {
  require_binary();
  if (IsSkipped()) return;
  const std::string original = binary();
  Bytes program = read_bytes(original);
  const std::string line = "KORVALUX version 1.2, July 1991";
  auto at = std::search(program.begin(), program.end(), line.begin(), line.end());
  ASSERT_NE(at, program.end());
  at[line.size() - 1] = '2';  // July 1992
  const std::string altered = dir_ + "/altered";
  write_bytes(altered, program);
  chmod(altered.c_str(), 0755);
  Outcome o, help;
  {
    const ScopedEnv altered_binary("KORVALUX_BIN", altered.c_str());
    o = run_binary({game_, "anna", "W"}, null_.fd());
    help = run_binary({}, null_.fd());
  }
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_FALSE(std::filesystem::exists(game_)) << "it stops before touching any file";
  EXPECT_EQ(help.code, 1);
  EXPECT_EQ(help.out, "");
}

TEST_F(StartupTest, FailuresOfTheFileServicesHaveTheirNumbers) {
  struct Case {
    const char* name;
    void (*arrange)(FaultSyscalls&);
    int error;
  } const cases[] = {
      {"create refused", [](FaultSyscalls& f) { f.fail(Call::Open, 1, EACCES); }, 8},
      // A network client that lost the file's handle, or its server.
      {"open refused, handle lost", [](FaultSyscalls& f) { f.fail(Call::Open, 1, EBADFD); }, 13},
      {"open refused, not connected", [](FaultSyscalls& f) { f.fail(Call::Open, 1, ENOTCONN); }, 13},
      {"retry count refused", [](FaultSyscalls& f) { f.fail(Call::Stat, 2, EBADF); }, 20},
      {"lock refused", [](FaultSyscalls& f) { f.fail_range(Call::Lock, 0, 199, 1, ENOLCK); }, 3},
      {"lock held elsewhere past the retries", [](FaultSyscalls& f) { f.fail_range(Call::Lock, 0, 199, 1, EAGAIN, 0); },
       3},
      // The join was written before the unlock failed: it is taken out again.
      {"unlock refused", [](FaultSyscalls& f) { f.fail_range(Call::Unlock, 0, 199, 1, EIO); }, 21},
      {"write refused, disk full", [](FaultSyscalls& f) { f.fail(Call::Write, 1, ENOSPC); }, 10},
      {"write comes back short", [](FaultSyscalls& f) { f.short_write(1, 50).fail(Call::Write, 2, EDQUOT); }, 10},
      {"read fails", [](FaultSyscalls& f) { f.fail(Call::Read, 1, EIO); }, 9},
      {"read comes back short", [](FaultSyscalls& f) { f.short_read(1, 150).short_read(2, 0); }, 9},
  };
  for (const auto& c : cases) {
    const Bytes before = record_bytes({"anna", "", 'N', 'N'});
    write_bytes(game_, before);
    Outcome o;
    {
      FaultSyscalls faults;
      c.arrange(faults);
      o = run_in_process({game_, "boris", "B"}, null_.fd());
    }
    EXPECT_EQ(o.code, 1) << c.name;
    EXPECT_EQ(o.out, error_output(c.error, game_)) << c.name;
    EXPECT_FALSE(o.joined) << c.name;
    EXPECT_EQ(read_bytes(game_), before) << c.name;
  }
  // A failed create of a missing file leaves nothing behind.
  std::filesystem::remove(game_);
  FaultSyscalls faults;
  faults.fail(Call::Open, 1, EACCES, 0);
  EXPECT_EQ(run_in_process({game_, "anna", "W"}, null_.fd()).out, error_output(8, game_));
  EXPECT_FALSE(std::filesystem::exists(game_));
}

TEST_F(StartupTest, AFileNameLongerThan99CharactersIsInvalid) {
  const std::string base = dir_ + "/";
  const std::string ok_name = base + std::string(99 - base.size(), 'a');
  ASSERT_EQ(ok_name.size(), 99u);
  Outcome o = run_in_process({ok_name, "anna", "W"}, null_.fd());
  EXPECT_EQ(o.code, 0);
  EXPECT_TRUE(o.joined);
  EXPECT_EQ(std::filesystem::file_size(ok_name), kGameFileSize);

  const std::string long_name = base + std::string(100 - base.size(), 'b');
  for (const auto& args : {std::vector<std::string>{long_name, "anna", "W"}, std::vector<std::string>{long_name},
                           std::vector<std::string>{long_name, "anna", "?"}}) {
    o = run_in_process(args, null_.fd());
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.out, error_output(8, long_name.substr(0, 99)));
    EXPECT_FALSE(std::filesystem::exists(long_name));
  }
}

// ---------------------------------------------------------------- the help pages

TEST_F(StartupTest, HelpPagesWaitForOneKeyEach) {
  for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{game_, "anna"}}) {
    // Standard input at its end.
    Outcome o = run_in_process(args, null_.fd());
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.out, framed(kHelp));
    // Keys from a pipe: each page takes exactly one.
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_EQ(write(p[1], "xyz", 3), 3);
    o = run_in_process(args, p[0]);
    EXPECT_EQ(o.out, framed(kHelp));
    char left[4] = {};
    fcntl(p[0], F_SETFL, O_NONBLOCK);
    EXPECT_EQ(read(p[0], left, sizeof left), 1);
    EXPECT_EQ(left[0], 'z');
    close(p[0]);
    close(p[1]);
    EXPECT_FALSE(std::filesystem::exists(game_));
  }
}

TEST_F(StartupTest, HelpPagesThroughTheBinary) {
  require_binary();
  if (IsSkipped()) return;
  for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{game_, "anna"}}) {
    Outcome o = run_binary(args, null_.fd());
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.out, framed(kHelp));

    // From a pipe, with a Ctrl-C while the first page waits: the program
    // carries on, and each page takes its key.
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    int step = 0;
    o = run_binary(args, p[0], [&](pid_t pid, const std::string& out) {
      if (step == 0 && out.find("for HELP +++ ") != std::string::npos) {
        kill(pid, SIGINT);
        if (write(p[1], "a", 1) != 1) ADD_FAILURE() << "pipe";
        step = 1;
      }
      if (step == 1 && out.find("for more HELP +++ ") != std::string::npos) {
        if (write(p[1], "b", 1) != 1) ADD_FAILURE() << "pipe";
        step = 2;
      }
    });
    EXPECT_EQ(step, 2);
    close(p[0]);
    close(p[1]);
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.out, framed(kHelp));
  }
}

// A pseudo-terminal standing in for the user's terminal.
class Pty {
public:
  Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    slave_ = ::open(ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
  }
  ~Pty() {
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
  }
  bool ok() const { return slave_ >= 0; }
  int master() const { return master_; }
  int slave() const { return slave_; }
  bool raw() const {
    struct termios t {};
    return tcgetattr(slave_, &t) == 0 && !(t.c_lflag & ICANON) && !(t.c_lflag & ECHO);
  }
  // Waits (bounded) until the terminal is raw, or cooked again.
  bool wait_mode(bool want_raw) const {
    for (int i = 0; i < 2000; ++i) {
      if (raw() == want_raw) return true;
      usleep(5000);
    }
    return false;
  }

private:
  int master_ = -1, slave_ = -1;
};

bool same_mode(const struct termios& a, const struct termios& b) {
  return a.c_lflag == b.c_lflag && a.c_iflag == b.c_iflag && a.c_cc[VMIN] == b.c_cc[VMIN] &&
         a.c_cc[VTIME] == b.c_cc[VTIME];
}

TEST_F(StartupTest, OnATerminalEachHelpPageTakesOneKeyInRawModeAndRestoresIt) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  struct termios before {};
  ASSERT_EQ(tcgetattr(pty.slave(), &before), 0);
  std::atomic<bool> raw_seen{false}, done{false};
  std::thread user([&] {
    // An arrow key (a sequence of three bytes) once the first page waits in
    // raw mode, then a letter now and then until the pages are through.
    raw_seen = pty.wait_mode(true);
    if (write(pty.master(), "\x1b[A", 3) < 0) return;
    while (!done) {
      usleep(50000);
      if (write(pty.master(), "q", 1) < 0) return;
    }
  });
  const Outcome o = run_in_process({}, pty.slave());
  done = true;
  user.join();
  EXPECT_TRUE(raw_seen.load());
  EXPECT_EQ(o.out, framed(kHelp));
  struct termios after {};
  ASSERT_EQ(tcgetattr(pty.slave(), &after), 0);
  EXPECT_TRUE(same_mode(before, after)) << "the terminal is given back as it was";
}

TEST_F(StartupTest, ASignalDuringTheKeyWaitRestoresTheTerminal) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  struct termios before {};
  ASSERT_EQ(tcgetattr(pty.slave(), &before), 0);
  for (int sig : {SIGTERM, SIGHUP}) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      run_in_process({}, pty.slave());
      _exit(0);
    }
    const bool raw = pty.wait_mode(true);
    kill(pid, raw ? sig : SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(raw);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "the signal still ends the program";
    struct termios after {};
    ASSERT_EQ(tcgetattr(pty.slave(), &after), 0);
    EXPECT_TRUE(same_mode(before, after)) << strsignal(sig);
  }
}

// ---------------------------------------------------------------- a new game

TEST_F(StartupTest, APlayerOnAMissingOrEmptyFileStartsANewGame) {
  struct Case {
    const char* name;
    std::string player, colour;
    bool empty_file_first;
    std::string stored;  // the name field's bytes
    int colour_index;
  } const cases[] = {
      {"White, four letters", "anna", "W", false, "anna", 0},
      {"Black, four letters", "anna", "B", false, "anna", 1},
      {"white spelled out", "eightchr", "white", false, "eightchr", 0},
      {"black in lower case, long name cut to 8", "longername12", "b", true, "longerna", 1},
      {"empty file, White", "zoe", "W", true, "zoe", 0},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(game_);
    if (c.empty_file_first) write_bytes(game_, {});
    Korvalux k;
    const Outcome o = run_in_process({game_, c.player, c.colour, "ignored", "extra"}, null_.fd(), &k);
    EXPECT_EQ(o.code, 0) << c.name;
    EXPECT_EQ(o.out, "") << c.name << ": a good start prints nothing";
    EXPECT_TRUE(o.joined) << c.name;
    RecordSpec s;
    (c.colour_index == 0 ? s.white : s.black) = c.stored;
    (c.colour_index == 0 ? s.white_present : s.black_present) = 'Y';
    // The new game's record, and its ending block after it.
    EXPECT_EQ(record_part(game_), record_bytes(s)) << c.name;
    EXPECT_EQ(std::filesystem::file_size(game_), kGameFileSize) << c.name;
    EXPECT_EQ(k.run.play_mode, 'P');
    EXPECT_EQ(k.run.own_color, c.colour_index);
    EXPECT_STREQ(k.run.own_name, c.stored.c_str());
    EXPECT_EQ(std::memcmp(k.position.record.bytes(), record_bytes(s).data(), 199), 0) << c.name;
    EXPECT_STREQ(k.run.game_file_name, game_.c_str());
  }
}

TEST_F(StartupTest, WatchersNeverCreateOrWrite) {
  // A missing file: error 2, and no file appears.
  Outcome o = run_in_process({game_}, null_.fd());
  EXPECT_EQ(o.out, error_output(2, game_));
  EXPECT_FALSE(std::filesystem::exists(game_));

  // An empty file: the watcher is let in, the file stays empty.
  write_bytes(game_, {});
  Korvalux k;
  o = run_in_process({game_}, null_.fd(), &k);
  EXPECT_EQ(o.code, 0);
  EXPECT_TRUE(o.joined);
  EXPECT_EQ(k.run.play_mode, 'V');
  EXPECT_EQ(k.run.own_color, 0);
  EXPECT_EQ(std::filesystem::file_size(game_), 0u);

  // A game in progress: let in, nothing written.
  const Bytes game = record_bytes({"anna", "boris", 'Y', 'Y', 1});
  write_bytes(game_, game);
  o = run_in_process({game_}, null_.fd());
  EXPECT_TRUE(o.joined);
  EXPECT_EQ(read_bytes(game_), game);
  EXPECT_EQ(k.game_file->access(), platform::SharedFile::Access::ReadOnly);
}

// A player started where no display can be reached ends at once with the
// window message and the reason, exit code 1, and leaves the file as it was:
// no window that nobody sees keeps the seat taken.
TEST_F(StartupTest, WithoutAnyDisplayThePlayerLeavesAtOnce) {
  require_binary();
  if (IsSkipped()) return;
  const Bytes before = record_bytes({"anna", "boris", 'N', 'N'});
  write_bytes(game_, before);
  // Nothing else is printed: no complaint of a display library that was
  // tried (Wayland's about XDG_RUNTIME_DIR, for one).
  const struct {
    const char* what;
    const char* display;
    const char* says;
  } cases[] = {
      {"no display named", nullptr, "korvalux: cannot open the game window: no display"},
      {"an X display that is not there", ":4093", "korvalux: cannot open the game window: "},
  };
  // Under the sanitizers the display libraries' memory, kept until exit,
  // is no leak report of this program.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string asan_options = std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome o;
    {
      const ScopedEnv x("DISPLAY", c.display), no_wayland("WAYLAND_DISPLAY", nullptr),
          no_driver("SDL_VIDEODRIVER", nullptr), no_runtime_dir("XDG_RUNTIME_DIR", nullptr),
          no_leak_report("ASAN_OPTIONS", asan_options.c_str());
      o = run_binary({game_, "anna", "W"}, null_.fd(), {}, 5000, true);
    }
    EXPECT_EQ(o.code, 1) << o.out;
    EXPECT_EQ(o.out.rfind(c.says, 0), 0u) << o.out;
    EXPECT_EQ(std::count(o.out.begin(), o.out.end(), '\n'), 1) << o.out;
    EXPECT_EQ(read_bytes(game_), before);
  }
}

// ---------------------------------------------------------------- joining

struct JoinCase {
  const char* name;
  RecordSpec before;
  std::string player, colour;
  int error;         // 0: let in
  RecordSpec after;  // when let in
  int stale = 0;     // colours (1 White, 2 Black) whose "Y" no running copy holds
};

TEST_F(StartupTest, JoiningRules) {
  const JoinCase cases[] = {
      {"second player takes Black", {"anna", "", 'N', 'N'}, "boris", "B", 0, {"anna", "boris", 'N', 'Y'}},
      {"creator comes back as White", {"anna", "boris", 'N', 'Y'}, "anna", "W", 0, {"anna", "boris", 'Y', 'Y'}},
      {"Black comes back", {"anna", "boris", 'Y', 'N'}, "boris", "b", 0, {"anna", "boris", 'Y', 'Y'}},
      {"first player on a nameless record", {"", "", 'N', 'N'}, "carl", "W", 0, {"carl", "", 'Y', 'N'}},
      {"White free while Black plays", {"", "boris", 'N', 'Y'}, "anna", "W", 0, {"anna", "boris", 'Y', 'Y'}},
      {"long name matches its first 8", {"longerna", "", 'N', 'N'}, "longername", "W", 0, {"longerna", "", 'Y', 'N'}},
      {"Black's turn is kept", {"anna", "", 'Y', 'N', 1}, "boris", "B", 0, {"anna", "boris", 'Y', 'Y', 1}},
      {"both present, third name", {"anna", "boris", 'Y', 'Y'}, "carl", "B", 4, {}},
      {"both present, White's name", {"anna", "boris", 'Y', 'Y'}, "anna", "W", 5, {}},
      {"present, same colour", {"anna", "", 'Y', 'N'}, "anna", "W", 5, {}},
      {"absent, other colour", {"anna", "boris", 'N', 'N'}, "boris", "W", 6, {}},
      {"absent creator as Black", {"anna", "", 'N', 'N'}, "anna", "B", 6, {}},
      {"White taken by an absent player", {"anna", "", 'N', 'N'}, "carl", "W", 7, {}},
      {"Black taken, White free", {"", "boris", 'N', 'N'}, "carl", "B", 7, {}},
      {"case matters", {"anna", "", 'N', 'N'}, "Anna", "W", 7, {}},
      {"stored name without a NUL", {"ABCDEFGHI", "", 'N', 'N'}, "ABCDEFGH", "W", 7, {}},
      {"name field with bytes after its NUL",
       {std::string("ann\0junk!", 9), "", 'N', 'N'},
       "ann",
       "W",
       0,
       {std::string("ann\0junk!", 9), "", 'Y', 'N'}},
      // A "Y" whose copy is gone (killed, crashed) counts as absent; the
      // other colour's byte is left as it was.
      {"killed White comes back", {"anna", "boris", 'Y', 'N'}, "anna", "W", 0, {"anna", "boris", 'Y', 'N'}, 1},
      {"killed Black comes back beside White",
       {"anna", "boris", 'Y', 'Y'},
       "boris",
       "B",
       0,
       {"anna", "boris", 'Y', 'Y'},
       2},
      {"both killed, White comes back", {"anna", "boris", 'Y', 'Y'}, "anna", "W", 0, {"anna", "boris", 'Y', 'Y'}, 3},
      {"killed White, Black's name as White", {"anna", "boris", 'Y', 'N'}, "boris", "W", 6, {}, 1},
      {"both killed, third name", {"anna", "boris", 'Y', 'Y'}, "carl", "B", 7, {}, 3},
      {"killed White, a new name as White", {"anna", "", 'Y', 'N'}, "carl", "W", 7, {}, 1},
      {"killed Black, White still running", {"anna", "boris", 'Y', 'Y'}, "carl", "W", 7, {}, 2},
      {"White still running, Black killed, White's name", {"anna", "boris", 'Y', 'Y'}, "anna", "W", 5, {}, 2},
  };
  for (const auto& c : cases) {
    const Bytes before = record_bytes(c.before);
    write_bytes(game_, before);
    const auto running = live_players(game_, before, c.stale);
    const Outcome o = run_in_process({game_, c.player, c.colour}, null_.fd());
    if (c.error == 0) {
      EXPECT_EQ(o.code, 0) << c.name;
      EXPECT_TRUE(o.joined) << c.name;
      EXPECT_EQ(o.out, "") << c.name;
      EXPECT_EQ(read_bytes(game_), record_bytes(c.after)) << c.name;
    } else {
      EXPECT_EQ(o.code, 1) << c.name;
      EXPECT_FALSE(o.joined) << c.name;
      EXPECT_EQ(o.out, error_output(c.error, game_)) << c.name;
      EXPECT_EQ(read_bytes(game_), before) << c.name << ": nothing written";
    }
  }
}

TEST_F(StartupTest, WhatIsNoGameRecordIsError9AndStaysUntouched) {
  const Bytes good = record_bytes({"anna", "", 'N', 'N'});
  auto changed = [&](int at, unsigned char v) {
    Bytes b = good;
    b[static_cast<std::size_t>(at)] = v;
    return b;
  };
  struct Case {
    const char* name;
    Bytes file;
  } const cases[] = {
      {"150 bytes", Bytes(good.begin(), good.begin() + 150)},
      {"one byte", Bytes{'K'}},
      {"198 bytes", Bytes(good.begin(), good.begin() + 198)},
      {"start marker", changed(0, 'k')},
      {"end marker", changed(190, '?')},
      {"no NUL after the start marker", changed(11, 'X')},
      {"no NUL after the end marker", changed(198, 'X')},
      {"turn 2", changed(12, 2)},
      {"turn FFh", changed(12, 0xFF)},
      {"text file", Bytes(300, 'a')},
  };
  for (const auto& c : cases) {
    for (bool player : {true, false}) {
      write_bytes(game_, c.file);
      const Outcome o =
          player ? run_in_process({game_, "boris", "B"}, null_.fd()) : run_in_process({game_}, null_.fd());
      EXPECT_EQ(o.code, 1) << c.name;
      EXPECT_EQ(o.out, error_output(9, game_)) << c.name << (player ? " (player)" : " (watcher)");
      EXPECT_EQ(read_bytes(game_), c.file) << c.name;
    }
  }
  // A longer file whose first 199 bytes are a record is a game file; the
  // bytes after the record are neither read nor changed.
  Bytes longer = good;
  longer.push_back('!');
  write_bytes(game_, longer);
  const Outcome o = run_in_process({game_, "boris", "B"}, null_.fd());
  EXPECT_TRUE(o.joined);
  Bytes expect = record_bytes({"anna", "boris", 'N', 'Y'});
  expect.push_back('!');
  EXPECT_EQ(read_bytes(game_), expect);
}

TEST_F(StartupTest, CtrlCIsIgnoredFromTheStart) {
  signal(SIGINT, SIG_DFL);
  run_in_process({game_}, null_.fd());
  struct sigaction now {};
  sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
}

// ---------------------------------------------------------------- places that refuse

TEST_F(StartupTest, ADriveWithoutLockingIsError3) {
  testfuse::NoLockMount mount;
  NOLOCK_MOUNT_OR_SKIP(mount);
  const std::string game = mount.dir() + "/game.kvx";
  Outcome o = run_in_process({game, "anna", "W"}, null_.fd());
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out, error_output(3, game));
  // The player's start leaves the empty file it made; a watcher fails the same way.
  EXPECT_EQ(std::filesystem::file_size(mount.backing() + "/game.kvx"), 0u);
  o = run_in_process({game}, null_.fd());
  EXPECT_EQ(o.out, error_output(3, game));

  if (binary()[0] != '\0') {
    const ScopedEnv unseen_window("SDL_VIDEODRIVER", "dummy");  // the screen opens before the file
    o = run_binary({game, "boris", "B"}, null_.fd());
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.out, error_output(3, game));
  }
}

TEST_F(StartupTest, AnUnwritableDirectoryIsError8) {
  // Root writes anywhere, so the start runs as an unprivileged user in a
  // child process.
  const std::string locked_dir = dir_ + "/readonly";
  ASSERT_EQ(mkdir(locked_dir.c_str(), 0755), 0);
  chmod(dir_.c_str(), 0755);
  const std::string game = locked_dir + "/game.kvx";
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    if (geteuid() == 0) {
      if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
        _exit(77);
    } else if (chmod(locked_dir.c_str(), 0555) != 0) {
      _exit(77);
    }
    const Outcome o = run_in_process({game, "anna", "W"}, -1);
    const std::string report = std::to_string(o.code) + "|" + o.out;
    if (write(out[1], report.data(), report.size()) < 0) _exit(78);
    _exit(0);
  }
  close(out[1]);
  std::string report;
  char chunk[4096];
  ssize_t n;
  while ((n = read(out[0], chunk, sizeof chunk)) > 0) report.append(chunk, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot run as an unprivileged user here";
  EXPECT_EQ(report, "1|" + error_output(8, game));
  EXPECT_FALSE(std::filesystem::exists(game));
}

// ---------------------------------------------------------------- a shared folder

TEST_F(StartupTest, AGameFileThatIsASymlinkIsRefusedAndItsTargetStaysUntouched) {
  const Bytes record = record_bytes({"anna", "boris", 'N', 'Y', 1});
  struct Case {
    const char* name;
    std::optional<Bytes> target;  // nullopt: the link points nowhere
    std::vector<std::string> args;
    int error;
  } const cases[] = {
      {"player, link to an empty file", Bytes{}, {"@", "anna", "W"}, 8},
      {"player, link to a game", record, {"@", "anna", "W"}, 8},
      {"player, dangling link", std::nullopt, {"@", "anna", "W"}, 8},
      {"watcher, link to a game", record, {"@"}, 2},
  };
  for (const auto& c : cases) {
    const std::string target = tmp_.file("target");
    std::filesystem::remove(target);
    std::filesystem::remove(game_);
    if (c.target) write_bytes(target, *c.target);
    ASSERT_EQ(symlink(target.c_str(), game_.c_str()), 0) << c.name;
    const Outcome o = run_in_process(with_game(c.args, game_), null_.fd());
    EXPECT_EQ(o.code, 1) << c.name;
    EXPECT_FALSE(o.joined) << c.name;
    EXPECT_EQ(o.out, error_output(c.error, game_)) << c.name;
    if (c.target) {
      EXPECT_EQ(read_bytes(target), *c.target) << c.name;
    } else {
      EXPECT_FALSE(std::filesystem::exists(target)) << c.name << ": nothing is created through the link";
    }
    EXPECT_TRUE(std::filesystem::is_symlink(game_)) << c.name;
  }
}

TEST_F(StartupTest, ACreatedGameTakesTheWriteBitsOfItsFolder) {
  struct Case {
    const char* name;
    mode_t folder, umask_bits, file;
  } const cases[] = {
      {"group folder, umask 022", 02775, 022, 0664},
      {"group folder, umask 077", 02770, 077, 0660},
      {"private folder, umask 022", 0755, 022, 0644},
      {"open folder, umask 022", 01777, 022, 0666},
  };
  for (const auto& c : cases) {
    const std::string folder = tmp_.file("folder");
    std::filesystem::remove_all(folder);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(chmod(folder.c_str(), c.folder), 0) << c.name;
    const std::string game = folder + "/game.kvx";
    const mode_t old_umask = umask(c.umask_bits);
    const Outcome o = run_in_process({game, "anna", "W"}, null_.fd());
    umask(old_umask);
    EXPECT_TRUE(o.joined) << c.name;
    struct stat st {};
    ASSERT_EQ(stat(game.c_str(), &st), 0) << c.name;
    EXPECT_EQ(st.st_mode & 07777, c.file) << c.name;
  }
}

TEST_F(StartupTest, ControlCharactersOfTheFileNameAreNotPrinted) {
  // An escape sequence that would clear the screen, a bell, a DEL and a tab:
  // a watcher's missing file (error 2), a player's file in a missing folder
  // (error 8).
  struct Case {
    std::string name, shown;
    std::vector<std::string> extra;
    int error;
  } const cases[] = {
      {tmp_.file("g\x1b[2J\a\x7f\tame"), tmp_.file("g?[2J???ame"), {}, 2},
      {tmp_.file("no\x1b]0;x\x07/game"), tmp_.file("no?]0;x?/game"), {"anna", "W"}, 8},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{c.name};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const Outcome o = run_in_process(args, null_.fd());
    EXPECT_EQ(o.out, error_output(c.error, c.shown));
    EXPECT_EQ(o.out.find('\x1b'), std::string::npos);
  }
  // UTF-8 names print as they are.
  const std::string accented = tmp_.file("partie-\xc3\xa9t\xc3\xa9");
  EXPECT_EQ(run_in_process({accented}, null_.fd()).out, error_output(2, accented));
}

// ---------------------------------------------------------------- many copies at once

TEST_F(StartupTest, TwentyPlayersStartingAtOnceTakeOneColourEach) {
  constexpr int kCopies = 20;
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  std::vector<pid_t> pids;
  for (int i = 0; i < kCopies; ++i) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(gate[1]);
      char c;
      while (read(gate[0], &c, 1) < 0 && errno == EINTR) {  // released together at EOF
      }
      Korvalux k;
      FILE* out = std::fopen((dir_ + "/out" + std::to_string(i)).c_str(), "w");
      if (out == nullptr) _exit(99);
      k.out = out;
      set_help_key_input(-1);
      std::string name = "p" + std::to_string(i);
      std::string colour = i % 2 == 0 ? "W" : "B";
      std::string prog = "korvalux";
      char* argv[] = {prog.data(), game_.data(), name.data(), colour.data(), nullptr};
      const int code = korvalux_main(k, 4, argv, joined_stub);
      std::fclose(out);
      _exit(code);
    }
    pids.push_back(pid);
  }
  close(gate[0]);
  close(gate[1]);  // go
  std::vector<int> codes;
  for (pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
    codes.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  }

  const Bytes file = read_bytes(game_);
  ASSERT_EQ(file.size(), kGameFileSize);
  GameRecord r;
  std::memcpy(&r, file.data(), 199);
  ASSERT_TRUE(is_game_record(r, 199));
  EXPECT_EQ(r.present[0], 'Y');
  EXPECT_EQ(r.present[1], 'Y');
  const std::string white(r.player_name[0]), black(r.player_name[1]);

  int let_in = 0;
  for (int i = 0; i < kCopies; ++i) {
    const std::string out_text = [&] {
      const Bytes b = read_bytes(dir_ + "/out" + std::to_string(i));
      return std::string(b.begin(), b.end());
    }();
    const std::string name = "p" + std::to_string(i);
    const bool is_white = i % 2 == 0;
    if (codes[static_cast<std::size_t>(i)] == 0) {
      ++let_in;
      EXPECT_EQ(out_text, "");
      EXPECT_EQ(is_white ? white : black, name) << "copy " << i << " was let in but is not in the record";
    } else {
      EXPECT_EQ(codes[static_cast<std::size_t>(i)], 1);
      EXPECT_TRUE(out_text == error_output(7, game_) || out_text == error_output(4, game_))
          << "copy " << i << " refused with:\n"
          << out_text;
      EXPECT_NE(out_text, error_output(3, game_));
    }
  }
  EXPECT_EQ(let_in, 2);
  // The names are copies' names of the right colour.
  ASSERT_GE(white.size(), 2u);
  ASSERT_GE(black.size(), 2u);
  EXPECT_EQ(std::stoi(white.substr(1)) % 2, 0);
  EXPECT_EQ(std::stoi(black.substr(1)) % 2, 1);
}

// ---------------------------------------------------------------- a record that cannot be written

// How many descriptors of this process name `path` now.
int descriptors_on(const std::string& path) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (std::filesystem::read_symlink(e.path(), ec) == path) ++n;
  }
  return n;
}

// A start that made the file and could not write its game removes the file
// while it still holds the record lock. A start that waited for that lock
// on the same file must not go on in a file that no name leads to.
TEST_F(StartupTest, AStartWaitingOnAFileThatIsRemovedOpensTheNameAnew) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int code;
    std::string out;  // "" for a start let in
  } const cases[] = {
      {"watcher", {game_}, 1, error_output(2, game_)},
      {"player", {game_, "boris", "B"}, 0, ""},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(game_);
    auto maker = platform::SharedFile::open_or_create(game_);
    ASSERT_TRUE(maker);
    ASSERT_TRUE(maker->lock(0, 199));
    Outcome o;
    std::thread start([&] { o = run_in_process(c.args, null_.fd()); });
    // Once the start has the file open it waits for the lock.
    for (int waited_ms = 0; descriptors_on(game_) < 2 && waited_ms < 10000; waited_ms += 10) usleep(10000);
    EXPECT_GE(descriptors_on(game_), 2) << c.name << ": the start never opened the file";
    EXPECT_TRUE(maker->remove_name(game_));
    maker.reset();  // the lock goes with the handle
    start.join();
    EXPECT_EQ(o.code, c.code) << c.name;
    EXPECT_EQ(o.out, c.out) << c.name;
    if (c.code == 0) {
      EXPECT_EQ(record_part(game_), record_bytes({"", "boris", 'N', 'Y'})) << c.name << ": a new game of its own";
    } else {
      EXPECT_FALSE(std::filesystem::exists(game_)) << c.name;
    }
  }
}

// Scratch space for the full-disk run: a small tmpfs mounted on a folder of
// the test's own temp dir, always unmounted again.
class SmallDisk {
public:
  explicit SmallDisk(const std::string& dir) : dir_(dir) {
    if (geteuid() != 0) {
      why_ = "not root: a tmpfs cannot be mounted";
      return;
    }
    std::filesystem::create_directory(dir_);
    if (::mount("tmpfs", dir_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0755") != 0) {
      why_ = std::string("mounting a tmpfs was refused: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  // Fills the disk with a file of its own; false when it never got full.
  bool fill() {
    const int fd = ::open((dir_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::vector<char> chunk(4096, 'f');
    bool full = false;
    for (int i = 0; i < 1024 && !full; ++i) full = ::write(fd, chunk.data(), chunk.size()) < 0 && errno == ENOSPC;
    ::close(fd);
    return full;
  }
  void free_space() { std::filesystem::remove(dir_ + "/filler"); }

private:
  std::string dir_, why_;
  bool mounted_ = false;
};

TEST_F(StartupTest, ANewGameOnAFullDiskIsRefusedAndLeavesNoFile) {
  require_binary();
  SmallDisk disk(dir_ + "/small");
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  ASSERT_TRUE(disk.fill()) << "the disk never got full";
  const std::string game = dir_ + "/small/game.kvx";
  // The screen opens before the file: a window nobody sees, asked for by
  // name, lets each start reach the file.
  const ScopedEnv unseen_window("SDL_VIDEODRIVER", "dummy");

  Outcome o = run_binary({game, "anna", "W"}, null_.fd());
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out, error_output(10, game));
  EXPECT_FALSE(std::filesystem::exists(game)) << "the start left the file it made";
  // A watcher finds no game, and neither does the next player's start.
  o = run_binary({game}, null_.fd());
  EXPECT_EQ(o.out, error_output(2, game));
  o = run_binary({game, "boris", "B"}, null_.fd());
  EXPECT_EQ(o.out, error_output(10, game));
  EXPECT_FALSE(std::filesystem::exists(game));

  // With room again the same command makes the game. The copy then plays
  // (on SDL's window-less driver) until it is told to end, or ends at once
  // where no window can be had; either way the game is in the file.
  disk.free_space();
  const std::string out_path = dir_ + "/out";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, null_.fd(), 0);
  posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string bin = binary(), anna = "anna", white = "W", game_arg = game;
  char* argv[] = {bin.data(), game_arg.data(), anna.data(), white.data(), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  bool ended = false;
  for (int waited_ms = 0; waited_ms < 20000; waited_ms += 20) {
    ended = waitpid(pid, &status, WNOHANG) == pid;
    std::error_code ec;
    if (ended || std::filesystem::file_size(game, ec) == kGameFileSize) break;
    usleep(20000);
  }
  if (!ended) {
    kill(pid, SIGTERM);  // leaves the game as Esc does
    ended = wait_child(pid, 10) >= 0;
  }
  EXPECT_TRUE(ended) << "the copy did not end when told to";
  const Bytes out = read_bytes(out_path);
  EXPECT_EQ(std::string(out.begin(), out.end()).find("cannot be written"), std::string::npos);
  const Bytes file = read_bytes(game);
  ASSERT_EQ(file.size(), kGameFileSize) << "the same command did not create the game";
  GameRecord r;
  std::memcpy(&r, file.data(), 199);
  EXPECT_TRUE(is_game_record(r, 199));
  EXPECT_STREQ(r.player_name[0], "anna");
}

// ---------------------------------------------------------------- record transfers

TEST_F(StartupTest, RecordTransfersAreWholeAndAtOffsetZero) {
  Bytes file = record_bytes({"anna", "boris", 'Y', 'N'});
  file.resize(250, 'x');
  write_bytes(game_, file);
  Korvalux k;
  k.game_file = platform::SharedFile::open(game_, platform::SharedFile::Access::ReadWrite);
  ASSERT_NE(k.game_file, nullptr);
  k.game_file->seek(77);
  EXPECT_EQ(read_record(k), 199);
  EXPECT_EQ(std::memcmp(k.position.record.bytes(), file.data(), 199), 0);
  k.position.record.turn = 1;
  k.game_file->seek(123);
  EXPECT_TRUE(write_record(k));
  file[12] = 1;
  EXPECT_EQ(read_bytes(game_), file);
  {
    // A write that does not take all 199 bytes is a failure, whatever part
    // of it reached the file.
    FaultSyscalls faults;
    faults.short_write(1, 100).fail(Call::Write, 2, ENOSPC);
    EXPECT_FALSE(write_record(k));
    EXPECT_EQ(k.game_file->last_error(), ENOSPC);
    faults.fail(Call::Write, 1, EIO);
    EXPECT_FALSE(write_record(k));
    EXPECT_EQ(k.game_file->last_error(), EIO);
  }

  // A short file leaves the rest of the record as it was.
  write_bytes(game_, Bytes(10, 'z'));
  EXPECT_EQ(read_record(k), 10);
  EXPECT_EQ(k.position.record.start_marker[9], 'z');
  EXPECT_EQ(k.position.record.end_marker[0], 'K');

  Korvalux closed;
  EXPECT_EQ(read_record(closed), -1);
  EXPECT_FALSE(write_record(closed));  // no file: nothing happens
}

}  // namespace
}  // namespace chess

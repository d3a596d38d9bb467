#include "chess/play/startup.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>

#include "chess/display/display.h"
#include "chess/play/record_io.h"
#include "chess/play/turn_loop.h"
#include "chess/play/write_failure.h"
#include "platform/signals/banner_check.h"
#include "platform/signals/program_exit.h"
#include "platform/signals/quit_signal.h"
#include "platform/terminal/raw_mode.h"

namespace chess {

namespace {

// The banner and the maker's notice, printed in the frame of every message.
constexpr char kBanner[] =
    "KORVALUX version 1.2, July 1991\n"
    "Chess for two players who share one game file on a network drive;\n"
    "anyone else may open the same file to watch the game.\n";
// FNV-1a of kBanner: the program refuses to run when the text was altered.
constexpr std::uint32_t kBannerSum = 0x3C8FE1E9u;
static_assert(platform::fnv1a(kBanner) == kBannerSum, "banner changed: update kBannerSum");

constexpr int kRetries = 10;
constexpr int kRetryPause = 5;
// How long a start waits for a record lock that another copy holds.
constexpr std::chrono::milliseconds kStartLockPatience{3000};
constexpr std::chrono::milliseconds kStartLockPause{50};
// How often a start opens the file anew when it was removed while the start
// waited for its lock.
constexpr int kStartOpenAttempts = 3;
// When the keys come from a file or a pipe instead of a person, a help page
// waits at most this long for its key.
constexpr int kPipedKeyWaitMs = 5000;

int key_fd = STDIN_FILENO;

bool banner_intact() { return platform::fnv1a_in_image(kBanner, sizeof kBanner) == kBannerSum; }

// --- waiting for a key on the help pages

// A signal that ends the program while the terminal is raw gives the
// terminal back first, then takes its normal course.
void restore_and_reraise(int sig) {
  platform::leave_raw_mode();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

constexpr int kEndingSignals[] = {SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

void wait_terminal_key(int fd) {
  if (!platform::enter_raw_mode(fd, {.min_bytes = 1, .drop_unread_on_leave = false})) return;
  struct sigaction old_actions[std::size(kEndingSignals)];
  struct sigaction sa {};
  sa.sa_handler = restore_and_reraise;
  sigemptyset(&sa.sa_mask);
  for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) sigaction(kEndingSignals[i], &sa, &old_actions[i]);

  unsigned char buf[16];
  ssize_t n;
  do {
    n = read(fd, buf, sizeof buf);
  } while (n < 0 && errno == EINTR);
  // A key that sends a sequence (arrows, function keys) is one key: take
  // the rest of its bytes too.
  if (n == 1 && buf[0] == 0x1B) {
    struct pollfd p {
      fd, POLLIN, 0
    };
    while (poll(&p, 1, 30) > 0 && (p.revents & POLLIN) && read(fd, buf, sizeof buf) > 0) {
    }
  }
  platform::leave_raw_mode();
  for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) sigaction(kEndingSignals[i], &old_actions[i], nullptr);
}

// Not a terminal: take one byte, or the end of the input, and never wait
// without limit.
void wait_piped_key(int fd) {
  struct pollfd p {
    fd, POLLIN, 0
  };
  int r;
  do {
    r = poll(&p, 1, kPipedKeyWaitMs);
  } while (r < 0 && errno == EINTR);
  if (r <= 0 || (p.revents & POLLNVAL)) return;
  unsigned char c;
  while (read(fd, &c, 1) < 0 && errno == EINTR) {
  }
}

void wait_key(Korvalux& k) {
  std::fflush(k.out);
  if (isatty(key_fd)) {
    wait_terminal_key(key_fd);
  } else {
    wait_piped_key(key_fd);
  }
}

// --- the texts of the error routine

void put(Korvalux& k, const char* s) { std::fputs(s, k.out); }

void put_rule(Korvalux& k) {
  for (int i = 0; i < 78; ++i) std::fputc('+', k.out);
}

void help_pages(Korvalux& k) {
  put(k, "+++ Press any key for HELP +++ ");
  wait_key(k);
  put(k, "\rUsage: ");
  put(k, "KORVALUX <game> [ <player> <color> ]\n\n");
  put(k, "<game>:   the data file for the game\n");
  put(k, "<player>: the name of the player\n");
  put(k, "<color>:  B(lack) or W(hite)\n");
  put(k, "\nThis is a network game. You can enter and exit whenever you want.\n");
  put(k, "<game> will be created when the first player starts a new <game> and is\npreserved");
  put(k, " when you exit (for the next time you want to continue).\n");
  put(k, "It is your responsibility to delete the file <game>.\n");
  put(k, "If you omit <player> and <color> you just watch the <game>.\n");
  put(k, "Only two players can play the same <game>. ");
  put(k, "Everyone can watch each <game>.\n");
  put(k, "\nThe information in the screen about the other player is not refreshed\nwhen it is your turn to play.\n");
  put(k, "\nIn the end, the looser may restart the game.\n");
  put(k, "\n\n\n\n\n+++ Press any key for more HELP +++ ");
  wait_key(k);
  put(k, "\r<ESC> or mouse right button - exit  \n");
  put(k, "<SPACE> or <ENTER> - select (whitout mouse)\n");
  put(k, "Mouse left button - select\n");
  put(k, "Arrows keys - move (whitout mouse)\n");
  put(k, "Mouse movement - move\n");
  put(k, "<Q>,<T>,<H> or <B> or with mouse click - change piece when asked\n");
  put(k, "<Y> or <N> or with mouse click - restart the game when asked\n");
  put(k, "\nVideo mode is CGA 320x200 4 colors (writing using BIOS).\n");
  put(k, "\nReturn codes (ERRORLEVEL): 0 - ok, 1 - error.\n");
  put(k, "\n\n\n\n\n\n");
}

// The game file name as the user typed it, with every control character
// (C0 and DEL) shown as '?': a name from a shell glob in a shared folder may
// hold escape sequences that would drive the user's terminal.
void put_file_name(Korvalux& k, const char* name) {
  for (const char* c = name; *c != '\0'; ++c) {
    const auto byte = static_cast<unsigned char>(*c);
    std::fputc(byte < 0x20 || byte == 0x7F ? '?' : byte, k.out);
  }
}

// The message of an end by its number: the help pages, a text from the
// table with the game file name put in for "%s", or the undefined-error
// line for a number that has no text.
void message(Korvalux& k, int number) {
  const EndEntry* entry = end_by_number(number);
  if (entry != nullptr && entry->end == End::Help) {
    help_pages(k);
    return;
  }
  if (entry == nullptr || entry->text == nullptr) {
    std::fprintf(k.out, "Undefined error: %d\n", number);
    return;
  }
  for (const char* t = entry->text; *t != '\0'; ++t) {
    if (t[0] == '%' && t[1] == 's') {
      put_file_name(k, k.run.game_file_name);
      ++t;
    } else {
      std::fputc(*t, k.out);
    }
  }
}

// --- start-up

// The joining rules for a player on a valid record. Returns nothing when
// the player is let in (the record then says so), else the end that refuses
// the player. A name found in the record decides over a full game.
std::optional<End> join(Korvalux& k) {
  GameRecord& r = k.position.record;
  std::optional<End> refusal;
  bool decided = false;
  if (r.present[0] == 'Y' && r.present[1] == 'Y') {
    refusal = End::GameInProgress;
    decided = true;
  }
  for (int c = 0; c < 2; ++c) {
    if (!name_equals(r.player_name[c], k.run.own_name)) continue;
    decided = true;
    if (r.present[c] == 'Y') {
      refusal = End::NameInUse;
    } else if (k.run.own_color != c) {
      refusal = End::WrongColor;
    } else {
      r.present[c] = 'Y';
      refusal.reset();
    }
  }
  if (!decided) {
    char(&field)[9] = r.player_name[k.run.own_color];
    if (field[0] == '\0') {
      std::memcpy(field, k.run.own_name, sizeof field);
      r.present[k.run.own_color] = 'Y';
    } else {
      refusal = End::ColorInUse;
    }
  }
  return refusal;
}

// The presence lock of a player just let in, taken while the record is
// still locked, so that no other start can find the "Y" without it. Busy
// means a live copy still holds that colour: the seat is taken.
std::optional<End> take_presence(Korvalux& k) {
  switch (hold_presence(k)) {
    case platform::SharedFile::LockResult::Taken: return std::nullopt;
    case platform::SharedFile::LockResult::Busy: return End::NameInUse;
    default: return End::NoLocks;
  }
}

// The start-up lock of the record. A copy stopped while it holds the lock
// (a suspended process, a stalled network client) makes the lock busy, not
// missing: the start waits for it a few seconds before it gives up. A drive
// without locks fails at once.
bool lock_at_start(Korvalux& k) {
  const auto give_up = std::chrono::steady_clock::now() + kStartLockPatience;
  for (;;) {
    const auto result = k.game_file->acquire(0, kRecordSize);
    if (result == platform::SharedFile::LockResult::Taken) return true;
    if (result != platform::SharedFile::LockResult::Busy || std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(kStartLockPause);
  }
}

void start_up(Korvalux& k, int argc, char** argv) {
  const int args = argc - 1;
  if (args <= 0 || args == 2) fail(k, End::Help);

  // The game file name, kept as typed; a name too long for its buffer is
  // refused as an invalid file name.
  const std::size_t name_length = std::strlen(argv[1]);
  const std::size_t kept = name_length < sizeof k.run.game_file_name ? name_length : sizeof k.run.game_file_name - 1;
  std::memcpy(k.run.game_file_name, argv[1], kept);
  k.run.game_file_name[kept] = '\0';
  if (name_length > kept) fail(k, End::InvalidFileName);

  if (args >= 3) {
    // An empty name would be stored as no name at all, leaving the colour
    // free for the next player: it counts as a missing name.
    if (argv[2][0] == '\0') fail(k, End::Help);
    k.run.play_mode = 'P';
    std::memset(k.run.own_name, 0, sizeof k.run.own_name);
    std::strncpy(k.run.own_name, argv[2], sizeof k.run.own_name - 1);
    const char colour = argv[3][0];
    if (colour == 'W' || colour == 'w') {
      k.run.own_color = 0;
    } else if (colour == 'B' || colour == 'b') {
      k.run.own_color = 1;
    } else {
      fail(k, End::Help);
    }
  } else {
    k.run.play_mode = 'V';
    k.run.own_color = 0;
  }
  const bool player = k.run.play_mode == 'P';

  // The screen opens before the game file is made or joined: a start that
  // cannot show the game leaves the folder and the file as they were.
  if (k.display.pc != nullptr && !open_game_screen(k)) throw platform::ProgramExit{kNoScreenExitCode};

  bool created = false;  // this run made the file
  for (int attempt = 1;; ++attempt) {
    if (player) {
      k.game_file = platform::SharedFile::open_or_create(k.run.game_file_name, &created);
      if (!k.game_file) fail(k, End::InvalidFileName);
    } else {
      k.game_file = platform::SharedFile::open(k.run.game_file_name, platform::SharedFile::Access::ReadOnly);
      if (!k.game_file) fail(k, End::NoGameFile);
    }
    if (!k.game_file->set_retry_count(kRetries, kRetryPause)) fail(k, End::RetryCount);

    if (!lock_at_start(k)) fail(k, End::NoLocks);
    // A start that made the file and could not write its game removes the
    // file again, while it holds the lock this copy waited for: the name is
    // then opened anew instead of playing in a file nobody can find.
    if (attempt >= kStartOpenAttempts || k.game_file->named_by(k.run.game_file_name)) break;
  }

  const long n = read_record(k);
  const GameRecord found = k.position.record;  // put back when the start's write fails
  std::optional<End> refusal;
  if (player && n == 0) {
    init_new_game(k.position.record, k.run.own_color, k.run.own_name);
    refusal = take_presence(k);
    if (!refusal && !write_record(k)) refusal = undo_start_write(k, found, n, created);
  }
  // A record whose side to move is neither White nor Black cannot be
  // played on: it counts as no game file at all.
  const bool valid = is_game_record(k.position.record, n) && k.position.record.turn <= 1;
  if (player && valid) {
    // A player left "Y" by a copy that died is not in the game. The other
    // colour's byte is written back as it was: only the own presence is
    // this copy's to change, and readers see through a stale "Y" anyway.
    GameRecord& r = k.position.record;
    const int other = 1 - (k.run.own_color & 1);
    const char other_present = r.present[other];
    drop_stale_presence(k, r);
    refusal = join(k);
    r.present[other] = other_present;
    if (!refusal) refusal = take_presence(k);
    if (!refusal && !write_record(k)) refusal = undo_start_write(k, found, n, created);
  } else if (valid) {
    drop_stale_presence(k, k.position.record);  // what a watcher shows first
  }

  // Every message comes after the unlock, so no refused start leaves the
  // record locked. A player let in whose start ends here after all is taken
  // out of the file again: the lock is still held.
  if (!k.game_file->unlock(0, kRecordSize)) {
    if (player && !refusal && (n == 0 || valid)) undo_start_write(k, found, n, created);
    fail(k, End::StartUnlock);
  }
  if (n != 0 && !valid) fail(k, End::NotAGameFile);
  if (refusal) fail(k, *refusal);
}

}  // namespace

void set_help_key_input(int fd) { key_fd = fd; }

void fail(Korvalux& k, End end) {
  const EndEntry& entry = end_entry(end);
  // The screen goes first: a picture in the terminal would hide the
  // message, and its leaving would take the message with it.
  if (k.display.pc != nullptr) leave_graphics(k.display);
  put(k, "\n");
  put_rule(k);
  put(k, "\n\n");
  put(k, kBanner);
  put(k, "\n");
  put(k, "\n");
  put_rule(k);
  put(k, "\n\n");
  message(k, entry.number);
  put(k, "\n");
  std::fflush(k.out);
  throw platform::ProgramExit{entry.exit_code};
}

int korvalux_main(Korvalux& k, int argc, char** argv, int (*after_join)(Korvalux&)) {
  // Ctrl-C never stops the program; SIGTERM and SIGHUP leave as Esc does.
  platform::install_quit_signals();
  try {
    if (!banner_intact()) {
      std::fputs("korvalux: the program's text has been altered; it will not run.\n", stderr);
      return 1;
    }
    start_up(k, argc, argv);
    return (after_join != nullptr ? after_join : play_game)(k);
  } catch (const platform::ProgramExit& e) {
    std::fflush(k.out);
    return e.code;
  }
}

}  // namespace chess

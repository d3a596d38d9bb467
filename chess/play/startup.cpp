#include "chess/play/startup.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>

#include "chess/display/display.h"
#include "chess/play/turn_loop.h"
#include "chess/play/write_failure.h"
#include "chess/seat/joining.h"
#include "platform/file/threaded_syscalls.h"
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
  put(k, "\nWhen a game ends (mate, resignation or draw) either player may restart it.\n");
  put(k, "\n\n\n\n\n+++ Press any key for more HELP +++ ");
  wait_key(k);
  put(k, "\r<ESC> or mouse right button - exit  \n");
  put(k, "<SPACE> or <ENTER> - select (whitout mouse)\n");
  put(k, "Mouse left button - select\n");
  put(k, "Arrows keys - move (whitout mouse)\n");
  put(k, "Mouse movement - move\n");
  put(k, "<Q>,<T>,<H> or <B> or with mouse click - change piece when asked\n");
  put(k, "<Y> or <N> or with mouse click - restart the game when asked\n");
  put(k, "<R> or click on Resign - resign (asks Y/N)\n");
  put(k, "<D> or click on Draw - offer a draw (or take the one offered)\n");
  put(k, "<Y> or <N> at \"Draw? Y/N\" - take or decline the draw offered\n");
  put(k, "\nVideo mode is CGA 320x200 4 colors (writing using BIOS).\n");
  put(k, "\nReturn codes (ERRORLEVEL): 0 - ok, 1 - error.\n");
  put(k, "\n\n\n");
}

// --- start-up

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
  // The screen opens before the game file is made or joined: a start that
  // cannot show the game leaves the folder and the file as they were.
  if (k.display.pc != nullptr && !open_game_screen(k)) throw platform::ProgramExit{kNoScreenExitCode};

  // Where the file is is not known before it is opened, and a network
  // drive whose server stopped makes that very open wait in the kernel:
  // the start's few calls all run on a thread of their own, so the window
  // says it waits for the drive and Esc still leaves.
  std::optional<platform::ThreadedSyscallsInForce> drive;
  if (k.display.pc != nullptr) drive.emplace([&k](int done_fd) { wait_for_drive(k, done_fd); }, k.drive_quiet_wait_ms);
  if (const auto refusal = open_and_join(k)) fail(k, *refusal);
}

}  // namespace

void set_help_key_input(int fd) { key_fd = fd; }

void fail(Korvalux& k, End end) {
  const EndEntry& entry = end_entry(end);
  // The screen goes first: a picture in the terminal would hide the
  // message, and its leaving would take the message with it.
  if (k.display.pc != nullptr) leave_graphics(k.display);
  print_end_frame(k.out, kBanner);
  if (!print_end_message(k.out, entry.number, k.run.game_file_name)) help_pages(k);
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

// Start-up of mirlanto and the one end routine every end passes through.
//
// On a terminal the keyboard and screen belong to the game between
// install_keyboard and remove_keyboard (raw mode, alternate screen, hidden
// cursor). The usage and video-mode ends come before the terminal is taken,
// so they leave it untouched; every other end gives it back before the
// message is printed, so the message stays on the user's screen.
#include "arena/startup.h"

#include <signal.h>

#include <cstdio>
#include <cstring>

#include "arena/player_file.h"
#include "arena/rules.h"
#include "platform/signals/banner_check.h"
#include "platform/signals/program_exit.h"
#include "platform/signals/quit_signal.h"

namespace arena {

#define MIRLANTO_BANNER "MIRLANTO  Version 1.0  April 1991"
#define MIRLANTO_NOTICE                                                \
  "A maze game of eating and being eaten for everyone who shares one\n" \
  "player file. Copy it freely; it comes with no warranty of any kind."

const char kBanner[] = MIRLANTO_BANNER;
const char kMakerNotice[] = MIRLANTO_NOTICE;

namespace {

// FNV-1a over the banner and the notice, so that an edited copy of the
// program refuses to run.
constexpr std::uint32_t kBannerChecksum = 0x05d7505fu;

// Code page 437 glyphs of the legend, as UTF-8.
#define GLYPH_01 "\xE2\x98\xBA"  // white smiling face
#define GLYPH_10 "\xE2\x96\xBA"  // right-pointing pointer
#define GLYPH_11 "\xE2\x97\x84"  // left-pointing pointer
#define GLYPH_1A "\xE2\x86\x92"  // rightwards arrow
#define GLYPH_1B "\xE2\x86\x90"  // leftwards arrow

void print_usage(std::FILE* out) {
  std::fputs("Usage: ", out);
  std::fputs("MIRLANTO <name> <f>\n\n", out);
  std::fputs("<name> is your user id and ", out);
  std::fputs("<f> is your 'face' on the others screens.\n", out);
  std::fputs("Try not to choose <name> or <f> already in use.\n\n", out);
  std::fputs("This is a network game. You can enter and exit whenever you want.\n\n", out);
  std::fputs("Use the arrows keys to control yourself (<ESC> to give up, <SPACE> for speed).\n\n", out);
  std::fputs("<" GLYPH_01 ">", out);
  std::fputs(" - You can't eat them    ", out);
  std::fputs(GLYPH_11 GLYPH_01 GLYPH_10, out);
  std::fputs(" - You can eat them.\n", out);
  std::fputs("(f) - He can't eat you      ", out);
  std::fputs(GLYPH_1B "f", out);
  std::fputs(GLYPH_1A, out);
  std::fputs(" - He can eat you.\n", out);
}

const char* const kFarewell[4] = {
    "Are you giving up, coward ?!?",
    "The BOSS is coming, I presume !!",
    "Are you sure I'm not a virus !?!",
    "If you touch any key I'll destroy all your data !!! (I'm joking)",
};

void print_message(Mirlanto& m, int n) {
  std::FILE* out = m.out;
  const PlayerBlock& b = m.own_block;
  const int lives = b.lives, points = b.points, minutes = b.minutes, seconds = b.seconds;
  switch (n) {
    case 1:
      print_usage(out);
      break;
    case 2:
      std::fputs("Error opening file 'MIRLANTO.DAT'.\n", out);
      std::fputs("This file must exist in the current (shared) directory.\n", out);
      std::fputs("You may create it using a text editor (larger than users*16).\n", out);
      std::fputs("The value 08H must not exist in the beginning of each 16 byte block.\n", out);
      break;
    case 3:
      std::fputs("Too much players. File 'MIRLANTO.DAT' too small.\n", out);
      break;
    case 4:
      std::fputs("Out of memory. There're too much players for your memory.\n", out);
      break;
    case 5:
      std::fputs("Sorry, you're out of the game.\n", out);
      std::fprintf(out, "You survived %d minutes and %d seconds.\n", minutes, seconds);
      std::fprintf(out, "Now, rest in peace with %d points.\n", points);
      break;
    case 6:
      std::fprintf(out, "Too much time playing (1h). Take your %d lives, your %d points and start working.\n", lives,
                   points);
      break;
    case 7:
      std::fprintf(out, "Congratulations !!! (%d lives and %d points in %d minutes and %d seconds)\n", lives, points,
                   minutes, seconds);
      std::fputs("I thought it was impossible.\n", out);
      break;
    case 8: {
      std::fprintf(out, "(%d lives and %d points in %d minutes and %d seconds)\n", lives, points, minutes, seconds);
      int quotient = next_random(m) / 1000;
      for (int draws = 1; (quotient < 0 || quotient >= 4) && draws < 1000000; ++draws) quotient = next_random(m) / 1000;
      if (quotient < 0 || quotient >= 4) quotient = 0;  // a generator stuck out of range ends nonetheless
      std::fputs(kFarewell[quotient], out);
      std::fputs("\n", out);
      break;
    }
    case 9:
      std::fputs("Video mode must be TEXT 80 X 25.\n", out);
      break;
    case 20:
      std::fputs("Locks not implemented in this drive.\n", out);
      break;
    default:
      std::fprintf(out, "Undefined error: %d\n", n);
      break;
  }
}

}  // namespace

bool banner_intact() {
  return platform::fnv1a_in_image(kMakerNotice, sizeof kMakerNotice,
                                  platform::fnv1a_in_image(kBanner, sizeof kBanner)) == kBannerChecksum;
}

bool banner_matches(const char* banner, const char* notice) {
  return platform::fnv1a(notice, platform::fnv1a(banner)) == kBannerChecksum;
}

static_assert(platform::fnv1a(MIRLANTO_NOTICE, platform::fnv1a(MIRLANTO_BANNER)) == kBannerChecksum,
              "banner or notice changed: update kBannerChecksum");

int exit_code_of(int end_number) {
  switch (end_number) {
    case 1: return 50;
    case 2: return 40;
    case 3: return 30;
    case 4: return 20;
    case 5: return 3;
    case 6: return 2;
    case 7: return 0;
    case 8: return 1;
    case 9: return 13;
    case 20: return 15;
    default: return 88;
  }
}

void end_program(Mirlanto& m, int n) {
  if (m.console) {
    if (n != 1 && n != 9) m.console->clear_screen();
    // The terminal is given back before anything is printed, so that the
    // message lands on the user's own screen and stays there.
    m.console->remove_keyboard();
  }
  std::FILE* out = m.out ? m.out : stdout;
  m.out = out;
  std::fprintf(out, "\n%s\n%s\n\n", kBanner, kMakerNotice);
  print_message(m, n);
  std::fputs("\n", out);
  std::fflush(out);
  throw platform::ProgramExit{exit_code_of(n)};
}

int mirlanto_main(Mirlanto& m, int argc, char** argv) {
  platform::install_quit_signals({.restart_calls = false, .ignore_broken_pipe = true});
  if (!banner_intact()) {
    std::fputs("mirlanto: the program file has been altered; it will not run.\n", stderr);
    return 88;
  }
  try {
    // The terminal is taken only once the arguments and the screen have
    // passed their checks: the usage and video-mode ends leave it untouched.
    if (argc != 3) end_program(m, 1);
    if (!m.console || !m.console->check_video_mode()) end_program(m, 9);
    m.console->install_keyboard(m.key_state);

    std::memset(m.user_id, 0, sizeof m.user_id);
    const char* name = argv[1];
    for (std::size_t i = 0; i < sizeof m.user_id && name[i] != '\0'; ++i) m.user_id[i] = name[i];
    m.user_face = static_cast<std::uint8_t>(argv[2][0]);

    open_player_file(m);
    claim_block(m);
    run_game(m);
    release_block(m);
    end_program(m, 8);
  } catch (const platform::ProgramExit& e) {
    return e.code;
  } catch (...) {
    // Nothing should get here; if it does, the block and the terminal are
    // still given back before the failure goes on.
    if (m.block_claimed) release_block(m);
    if (m.console) m.console->remove_keyboard();
    throw;
  }
}

}  // namespace arena

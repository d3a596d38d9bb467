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
#include <iterator>
#include <string>
#include <string_view>

#include "arena/glyphs.h"
#include "arena/player_file.h"
#include "arena/rules.h"
#include "platform/signals/banner_check.h"
#include "platform/signals/program_exit.h"
#include "platform/signals/quit_signal.h"
#include "platform/terminal/charset.h"
#include "platform/terminal/cp437.h"

namespace arena {

#define MIRLANTO_BANNER "MIRLANTO  Version 1.0  April 1991"
#define MIRLANTO_NOTICE                                                 \
  "A maze game of eating and being eaten for everyone who shares one\n" \
  "player file. Copy it freely; it comes with no warranty of any kind."

const char kBanner[] = MIRLANTO_BANNER;
const char kMakerNotice[] = MIRLANTO_NOTICE;

namespace {

// FNV-1a over the banner and the notice, so that an edited copy of the
// program refuses to run.
constexpr std::uint32_t kBannerChecksum = 0x05d7505fu;

// The farewell line of End::GaveUp: the first value of the game's generator
// that picks one of the lines.
const char* farewell(Mirlanto& m) {
  constexpr int kLines = static_cast<int>(std::size(kFarewells));
  constexpr int kDraw = 1000;  // a generator value divided by this picks the line
  int quotient = next_random(m) / kDraw;
  for (int draws = 1; (quotient < 0 || quotient >= kLines) && draws < 1000000; ++draws)
    quotient = next_random(m) / kDraw;
  if (quotient < 0 || quotient >= kLines) quotient = 0;  // a generator stuck out of range ends nonetheless
  return kFarewells[quotient];
}

// A code page 437 glyph as the terminal shows it: UTF-8, or its ASCII
// stand-in.
std::string glyph_text(const Mirlanto& m, std::uint8_t code) {
  if (m.ascii_glyphs) return std::string(1, glyph::ascii_stand_in(code));
  char utf8[4];
  return std::string(utf8, platform::cp437_to_utf8(code, utf8));
}

// The size of a screen too small for the arena, as a line of its own.
std::string screen_size_line(Mirlanto& m) {
  if (!m.console) return {};
  const platform::TextConsole::Size size = m.console->screen_size();
  if (size.columns <= 0 || size.rows <= 0) return {};
  if (size.columns >= kScreenColumns && size.rows >= kScreenRows) return {};
  return "This terminal has " + std::to_string(size.columns) + " columns and " + std::to_string(size.rows) + " rows.\n";
}

// The value of one field of an end's text (see EndEntry::text).
std::string field(Mirlanto& m, std::string_view name) {
  const PlayerBlock& b = m.own_block;
  if (name == "lives") return std::to_string(b.lives);
  if (name == "points") return std::to_string(b.points);
  if (name == "minutes") return std::to_string(b.minutes);
  if (name == "seconds") return std::to_string(b.seconds);
  if (name == "farewell") return farewell(m);
  if (name == "own_face") return glyph_text(m, glyph::kOwnFace);
  if (name == "own_left") return glyph_text(m, glyph::kOwnEaterLeft);
  if (name == "own_right") return glyph_text(m, glyph::kOwnEaterRight);
  if (name == "other_left") return glyph_text(m, glyph::kOtherEaterLeft);
  if (name == "other_right") return glyph_text(m, glyph::kOtherEaterRight);
  if (name == "screen_size") return screen_size_line(m);
  if (name == "file") return platform::printable_ascii(m.player_path);
  if (name == "drive_error") return std::strerror(m.drive_error);
  std::string unknown(1, '{');  // not a field: the text as it stands
  unknown.append(name);
  unknown.push_back('}');
  return unknown;
}

void print_message(Mirlanto& m, End e) {
  const EndEntry* entry = find_end(e);
  if (entry == nullptr) {
    std::fprintf(m.out, "Undefined error: %d\n", number_of(e));
    return;
  }
  std::string text;
  for (const char* p = entry->text; *p != '\0'; ++p) {
    const char* close = *p == '{' ? std::strchr(p, '}') : nullptr;
    if (close == nullptr) {
      text += *p;
      continue;
    }
    text += field(m, std::string_view(p + 1, static_cast<std::size_t>(close - p - 1)));
    p = close;
  }
  std::fputs(text.c_str(), m.out);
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

void end_program(Mirlanto& m, End e) { throw platform::ProgramExit{announce_end(m, e)}; }

int announce_end(Mirlanto& m, End e) {
  const EndEntry* entry = find_end(e);
  if (m.console) {
    if (entry == nullptr || !entry->before_terminal) m.console->clear_screen();
    // The terminal is given back before anything is printed, so that the
    // message lands on the user's own screen and stays there.
    m.console->remove_keyboard();
  }
  std::FILE* out = m.out ? m.out : stdout;
  m.out = out;
  std::fprintf(out, "\n%s\n%s\n\n", kBanner, kMakerNotice);
  print_message(m, e);
  if (m.block_unreleased) std::fputs(kUnreleasedLine, out);
  std::fputs("\n", out);
  std::fflush(out);
  return exit_code_of(e);
}

int mirlanto_main(Mirlanto& m, int argc, char** argv) {
  platform::install_quit_signals({.restart_calls = false, .ignore_broken_pipe = true});
  if (!banner_intact()) {
    // An altered program refuses to run, with the exit code of an end that
    // has no message of its own.
    std::fputs("mirlanto: the program file has been altered; it will not run.\n", stderr);
    return kUndefinedEndExitCode;
  }
  try {
    // The terminal is taken only once the arguments and the screen have
    // passed their checks: the usage and video-mode ends leave it untouched.
    if (argc != 3) end_program(m, End::Usage);
    if (!m.console || !m.console->check_video_mode()) end_program(m, End::NotTextScreen);
    m.console->install_keyboard(m.key_state);

    std::memset(m.user_id, 0, sizeof m.user_id);
    const char* name = argv[1];
    for (std::size_t i = 0; i < sizeof m.user_id && name[i] != '\0'; ++i) m.user_id[i] = name[i];
    m.user_face = static_cast<std::uint8_t>(argv[2][0]);

    open_player_file(m);
    claim_block(m);
    run_game(m);
    release_block(m);
    end_program(m, End::GaveUp);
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

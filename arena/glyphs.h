#pragma once
// The characters mirlanto draws, as code page 437 codes: the arena, the
// figures in their two phases, and the score overlay. The usage legend shows
// the same glyphs.
#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/terminal/text_console.h"

namespace arena::glyph {

constexpr std::uint8_t kBlank = 0x20;
constexpr std::uint8_t kWall = 0xB0;  // light shade

// The own figure: a face that blinks between the white and the black smiling
// face every second, between pointers while it can eat and angle brackets
// while it can be eaten.
constexpr std::uint8_t kOwnFace = 0x01, kOwnFaceBlink = 0x02;
constexpr std::uint8_t kOwnEaterLeft = 0x11, kOwnEaterRight = 0x10;  // left- and right-pointing pointer
constexpr std::uint8_t kOwnPreyLeft = '<', kOwnPreyRight = '>';

// Another player's figure: its own face between arrows while it can eat,
// between round brackets while it can be eaten.
constexpr std::uint8_t kOtherEaterLeft = 0x1B, kOtherEaterRight = 0x1A;  // leftwards and rightwards arrow
constexpr std::uint8_t kOtherPreyLeft = '(', kOtherPreyRight = ')';

// The score overlay: "f-name" over "L PP MM:SS".
constexpr std::uint8_t kNameSeparator = '-', kTimeSeparator = ':', kDigitZero = '0';

// The fill of the screen flash (drawn by the console).
constexpr std::uint8_t kFlash = platform::kFlashFill;

// ASCII stand-ins for terminals whose character set is not UTF-8: one for
// every glyph above that is not ASCII, keeping the four figure shapes apart
// (<@> [@] (f) {f}). A name or face byte from the player file that is not
// printable ASCII shows as '?', a NUL as a blank.
struct StandIn {
  std::uint8_t code;
  char ascii;
};
inline constexpr StandIn kAsciiStandIns[] = {
    {kWall, '#'},           {kOwnFace, '@'},         {kOwnFaceBlink, 'O'}, {kOwnEaterLeft, '['}, {kOwnEaterRight, ']'},
    {kOtherEaterLeft, '{'}, {kOtherEaterRight, '}'}, {kFlash, '#'},        {0x00, ' '},
};
constexpr char kNoStandIn = '?';

// The ASCII byte shown for a code.
constexpr char ascii_stand_in(std::uint8_t code) {
  for (const StandIn& s : kAsciiStandIns) {
    if (s.code == code) return s.ascii;
  }
  return code >= 0x20 && code < 0x7F ? static_cast<char>(code) : kNoStandIn;
}

// The stand-in of every code, for the console.
constexpr std::array<char, 256> ascii_stand_ins() {
  std::array<char, 256> table{};
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = ascii_stand_in(static_cast<std::uint8_t>(i));
  return table;
}

}  // namespace arena::glyph

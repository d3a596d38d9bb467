#pragma once
// The characters mirlanto draws, as code page 437 codes: the arena, the
// figures in their two phases, and the score overlay. The usage legend shows
// the same glyphs.
#include <cstdint>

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

}  // namespace arena::glyph

#pragma once
// Key codes as the PC's keyboard services give them: scan code in the high
// byte, character in the low byte.
#include <cstdint>

namespace chess {

constexpr std::uint16_t kKeyEsc = 0x011B, kKeyEnter = 0x1C0D, kKeySpace = 0x3920, kKeyUp = 0x4800, kKeyDown = 0x5000,
                        kKeyLeft = 0x4B00, kKeyRight = 0x4D00, kKeyQ = 0x1071, kKeyT = 0x1474, kKeyH = 0x2368,
                        kKeyB = 0x3062, kKeyY = 0x1579, kKeyN = 0x316E, kKeyR = 0x1372, kKeyD = 0x2064;

// Not a key: what the move entry returns when the game file says the game
// changed under the player on turn (the other player resigned, took the
// draw offer or restarted): the turn loop then reads the file.
constexpr std::uint16_t kKeyGameNews = 0xFFFD;

}  // namespace chess

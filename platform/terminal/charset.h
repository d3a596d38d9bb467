#pragma once
// What the user's locale says about the terminal's character set.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// True when the locale's character set (LC_ALL, LC_CTYPE, LANG) is UTF-8.
// The program's own locale is left as it was.
bool locale_uses_utf8();

// One byte for every code of the frame, for a terminal that cannot show
// UTF-8 (see TerminalConsole::use_single_bytes).
using SingleByteGlyphs = std::array<char, 256>;

// Text from outside the program (a file name, a setting's value) as a
// terminal, a title or a message may show it: every byte outside printable
// ASCII (a control byte, DEL, a byte of a longer character) becomes '?'.
std::string printable_ascii(std::string_view text);

}  // namespace platform

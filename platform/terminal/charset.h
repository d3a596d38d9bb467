#pragma once
// What the user's locale says about the terminal's character set.
#include <array>
#include <cstdint>

namespace platform {

// True when the locale's character set (LC_ALL, LC_CTYPE, LANG) is UTF-8.
// The program's own locale is left as it was.
bool locale_uses_utf8();

// One byte for every code of the frame, for a terminal that cannot show
// UTF-8 (see TerminalConsole::use_single_bytes).
using SingleByteGlyphs = std::array<char, 256>;

}  // namespace platform

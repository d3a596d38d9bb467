#pragma once
// Code page 437, the PC's built-in character set, as Unicode: every code
// 0-255 has a printable glyph (the control codes show as the symbols the PC
// draws for them), so a byte from the screen buffer can always be shown on a
// UTF-8 terminal without ever sending a control byte.
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// The Unicode code point shown for a code page 437 byte. Code 00h shows as
// a blank.
char32_t cp437_to_unicode(std::uint8_t code);

// Writes the UTF-8 form of the glyph of `code` into out (at most 3 bytes
// are needed for this table) and returns the byte count.
std::size_t cp437_to_utf8(std::uint8_t code, char out[4]);

// A whole byte string, each byte mapped as above.
std::string cp437_string_to_utf8(const void* bytes, std::size_t length);

}  // namespace platform

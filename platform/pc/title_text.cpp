/*
 * Filters a title down to well-formed UTF-8 without control characters, putting '?' in place of
 * each rejected byte. The terminal form runs the window form first, so its own scan can rely on
 * valid input and has only the C1 pairs left to find.
 */
#include "platform/pc/title_text.h"

#include <cstdint>

namespace platform {

std::string window_title_text(const std::string& title) {
  std::string out;
  out.reserve(title.size());
  std::size_t i = 0;
  while (i < title.size()) {
    const auto b = static_cast<unsigned char>(title[i]);
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (b < 0x80) {
      len = 1;
      cp = b;
    } else if ((b & 0xE0) == 0xC0) {
      len = 2;
      cp = b & 0x1Fu;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3;
      cp = b & 0x0Fu;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4;
      cp = b & 0x07u;
    }
    bool ok = len > 0 && i + len <= title.size();
    for (std::size_t j = 1; ok && j < len; ++j) {
      const auto c = static_cast<unsigned char>(title[i + j]);
      ok = (c & 0xC0) == 0x80;
      cp = (cp << 6) | (c & 0x3Fu);
    }
    // Overlong forms, surrogates and values beyond Unicode are not text.
    static constexpr std::uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    // kMin holds the smallest code point that needs len bytes: C0 80 decodes to 0, which is below
    // 0x80, so it is refused.
    if (ok) ok = cp >= kMin[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    if (ok && (cp < 0x20 || cp == 0x7F)) ok = false;
    if (ok) {
      out.append(title, i, len);
      i += len;
    } else {
      out += '?';
      // Advancing by one byte, not len, keeps what follows a broken lead byte: E2 41 becomes "?A".
      ++i;
    }
  }
  return out;
}

std::string terminal_title_text(const std::string& title) {
  const std::string text = window_title_text(title);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // In valid UTF-8, U+0080-U+009F are C2 80 to C2 9F.
    const auto b = static_cast<unsigned char>(text[i]);
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0u;
    if (b == 0xC2 && next >= 0x80 && next <= 0x9F) {
      out += '?';
      // Skips the second byte as well, so C2 85 gives a single '?'.
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace platform

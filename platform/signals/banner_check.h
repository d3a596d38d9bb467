#pragma once
// The programs' banners are part of what they print in every message; each
// program refuses to run when its banner text in the program file has been
// edited. The check is an FNV-1a sum, known at build time and taken again
// at run time from the bytes as they are in the program image.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform {

constexpr std::uint32_t kFnvOffsetBasis = 2166136261u;

// FNV-1a of `text`, continuing from `sum` (so several texts chain).
constexpr std::uint32_t fnv1a(std::string_view text, std::uint32_t sum = kFnvOffsetBasis) {
  for (const char c : text) {
    sum ^= static_cast<std::uint8_t>(c);
    sum *= 16777619u;
  }
  return sum;
}

// FNV-1a of the NUL-terminated text at `text`, read through a volatile
// pointer so that the sum is taken of the bytes in the running program and
// never folded away at build time. At most `size` bytes are read; a text
// with no NUL within them gives a sum that matches nothing.
inline std::uint32_t fnv1a_in_image(const char* text, std::size_t size, std::uint32_t sum = kFnvOffsetBasis) {
  const volatile char* p = text;
  for (std::size_t i = 0; i < size; ++i) {
    const char c = p[i];
    if (c == '\0') return sum;
    sum ^= static_cast<std::uint8_t>(c);
    sum *= 16777619u;
  }
  return ~sum;
}

}  // namespace platform

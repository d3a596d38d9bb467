#pragma once
// The four colours of the picture, shared by everything that turns colour
// numbers into light: the window, the PNG files and the terminal picture.
#include <cstdint>

namespace platform {

// The four colours as 0xRRGGBB: black, cyan, magenta, white.
constexpr std::uint32_t kPaletteRgb[4] = {0x000000, 0x55FFFF, 0xFF55FF, 0xFFFFFF};

}  // namespace platform

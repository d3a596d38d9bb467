/*
 * Converts between the framebuffer's colour numbers and PNG files through libpng's simplified API,
 * and compares two pictures. Saving writes the numbers with a four-entry colour map, while loading
 * asks for plain RGB and looks each pixel up in kPaletteRgb, so both directions rest on that one
 * table. Failures return false with a text that begins with the path.
 */
#include "platform/pc/png_writer.h"

#include <png.h>

#include <cstring>
#include <vector>

namespace platform {

namespace {

constexpr int kW = Framebuffer::kWidth;
constexpr int kH = Framebuffer::kHeight;

void set_error(std::string* error, const std::string& text) {
  if (error) *error = text;
}

}  // namespace

bool save_png(const Framebuffer& fb, const std::string& path, std::string* error) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = kW;
  image.height = kH;
  image.format = PNG_FORMAT_RGB_COLORMAP;
  image.colormap_entries = 4;

  std::uint8_t colormap[4 * 3];
  for (int i = 0; i < 4; ++i) {
    // Entries are packed as 0xRRGGBB and the casts keep the low byte: 0x123456 would become 0x12,
    // 0x34, 0x56.
    colormap[i * 3 + 0] = static_cast<std::uint8_t>(kPaletteRgb[i] >> 16);
    colormap[i * 3 + 1] = static_cast<std::uint8_t>(kPaletteRgb[i] >> 8);
    colormap[i * 3 + 2] = static_cast<std::uint8_t>(kPaletteRgb[i]);
  }
  std::vector<std::uint8_t> indices(fb.pixels.begin(), fb.pixels.end());
  // Keeps each index inside the four-entry map; a stored 5 would be written as 1.
  for (auto& v : indices) v &= 3u;

  if (!png_image_write_to_file(&image, path.c_str(), 0, indices.data(), kW, colormap)) {
    set_error(error, path + ": " + image.message);
    png_image_free(&image);
    return false;
  }
  return true;
}

bool load_png(const std::string& path, Framebuffer& fb, std::string* error) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    set_error(error, path + ": " + image.message);
    return false;
  }
  if (image.width != static_cast<png_uint_32>(kW) || image.height != static_cast<png_uint_32>(kH)) {
    set_error(error,
              path + ": " + std::to_string(image.width) + "x" + std::to_string(image.height) + " is not 320x200");
    png_image_free(&image);
    return false;
  }
  // Must be set before PNG_IMAGE_SIZE, which derives the buffer size from it: 320 * 200 * 3 =
  // 192000 bytes.
  image.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
    set_error(error, path + ": " + image.message);
    png_image_free(&image);
    return false;
  }
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      // Three bytes per pixel, row after row: x 2, y 1 starts at (320 + 2) * 3 = 966.
      const std::size_t o = static_cast<std::size_t>(y * kW + x) * 3;
      const std::uint32_t c = (std::uint32_t{rgb[o]} << 16) | (std::uint32_t{rgb[o + 1]} << 8) | rgb[o + 2];
      // The match is exact, so a shade that is off by one in a single channel is refused.
      int index = -1;
      for (int i = 0; i < 4; ++i)
        if (kPaletteRgb[i] == c) index = i;
      if (index < 0) {
        set_error(error,
                  path + ": pixel " + std::to_string(x) + "," + std::to_string(y) + " is not one of the four colours");
        return false;
      }
      fb.pixels[static_cast<std::size_t>(y * kW + x)] = static_cast<std::uint8_t>(index);
    }
  }
  // Reached only once all pixels have matched a palette colour.
  ++fb.generation;
  return true;
}

int count_differences(const Framebuffer& got, const Framebuffer& want, std::string* first) {
  int n = 0;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      if (got.at(x, y) == want.at(x, y)) continue;
      // The scan goes row by row, so this is the topmost difference, leftmost in its row; *first
      // stays untouched when the pictures agree.
      if (n == 0 && first)
        *first = std::to_string(x) + "," + std::to_string(y) + ": got " + std::to_string(got.at(x, y)) + ", want " +
                 std::to_string(want.at(x, y));
      ++n;
    }
  }
  return n;
}

}  // namespace platform

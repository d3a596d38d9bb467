// The picture: pixels, text cells in the PC character set, and PNG files.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/file/testing/temp_dir.h"
#include "platform/pc/framebuffer.h"
#include "platform/pc/png_writer.h"

namespace platform {
namespace {

// Exercises the 320x200 four-colour picture: single pixel writes, text drawn in 8x8 cells, the
// comparison of two pictures, and saving and loading as PNG. Tests build a fresh Framebuffer,
// whose pixels start at colour 0, change it through put_pixel or put_char and read it back with
// at() or a count of one colour. The generation counter is held to the same writes: it moves when
// a pixel takes a new value and stays put otherwise. The PNG tests share a fixture that gives them
// a temporary directory.
int count_colour(const Framebuffer& fb, std::uint8_t colour) {
  int n = 0;
  for (auto p : fb.pixels) n += p == colour;
  return n;
}

TEST(Framebuffer, PixelIsReplacedNotCombined) {
  Framebuffer fb;
  fb.put_pixel(10, 20, 3);
  fb.put_pixel(10, 20, 1);
  EXPECT_EQ(fb.at(10, 20), 1);
  // Writing 0 has to erase: OR or XOR with 0 would leave the old colour standing.
  fb.put_pixel(10, 20, 0);
  EXPECT_EQ(fb.at(10, 20), 0);
}

TEST(Framebuffer, ChangedCellsCoverEveryChangeAndNothingElse) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> pixels;  // changed in the second picture
    std::vector<PixelRect> want;
  };
  // Rectangles are x, y, width, height, widened to whole cells. Pixel 319,199 lies in column 39,
  // row 24, which gives 312,192. Pixels at x 7, 8 and 16 touch columns 0, 1 and 2, hence one run
  // 24 wide.
  const Case cases[] = {
      {"nothing", {}, {}},
      {"top left pixel", {{0, 0}}, {{0, 0, 8, 8}}},
      {"bottom right pixel", {{319, 199}}, {{312, 192, 8, 8}}},
      {"two pixels of one cell", {{9, 9}, {14, 15}}, {{8, 8, 8, 8}}},
      {"neighbouring cells make one run", {{7, 3}, {8, 3}, {16, 0}}, {{0, 0, 24, 8}}},
      {"a gap splits the run", {{0, 0}, {16, 0}}, {{0, 0, 8, 8}, {16, 0, 8, 8}}},
      {"rows apart, top first", {{100, 150}, {300, 10}}, {{296, 8, 8, 8}, {96, 144, 8, 8}}},
  };
  for (const Case& c : cases) {
    Framebuffer a, b;
    for (auto [x, y] : c.pixels) b.put_pixel(x, y, 2);
    EXPECT_EQ(changed_cells(a, b), c.want) << c.name;
    EXPECT_EQ(changed_cells(b, a), c.want) << c.name << " (the other way)";
  }
  // A change everywhere: every grid row is one run across the whole width.
  Framebuffer a, b;
  // Filling the array directly bypasses put_pixel and leaves the generation alone, so the
  // difference must be found in the pixels themselves.
  b.pixels.fill(3);
  const std::vector<PixelRect> all = changed_cells(a, b);
  // Fatal on a mismatch, because the loop below indexes 25 entries.
  ASSERT_EQ(all.size(), 25u);
  for (int row = 0; row < 25; ++row) EXPECT_EQ(all[static_cast<std::size_t>(row)], (PixelRect{0, row * 8, 320, 8}));
}

TEST(Framebuffer, PixelsOffThePictureAreIgnored) {
  struct Case {
    int x, y;
  };
  // Each coordinate needs its own check. For 320,0 the flat index y * 320 + x is 320, which is
  // inside the picture but belongs to pixel 0,1.
  const Case cases[] = {{-1, 0}, {0, -1}, {320, 0}, {0, 200}, {320, 200}, {-32768, 32767}, {100000, 5}};
  for (const Case& c : cases) {
    Framebuffer fb;
    // An ignored write must not count as a change either.
    const auto before = fb.generation;
    fb.put_pixel(c.x, c.y, 3);
    EXPECT_EQ(count_colour(fb, 3), 0) << c.x << "," << c.y;
    EXPECT_EQ(fb.generation, before) << c.x << "," << c.y;
  }
  Framebuffer fb;
  fb.put_pixel(319, 199, 2);
  fb.put_pixel(0, 0, 2);
  EXPECT_EQ(fb.at(319, 199), 2);
  EXPECT_EQ(fb.at(0, 0), 2);
}

TEST(Framebuffer, GenerationMovesOnEveryChangeOnly) {
  Framebuffer fb;
  auto g = fb.generation;
  fb.put_pixel(5, 5, 2);
  EXPECT_GT(fb.generation, g);
  g = fb.generation;
  fb.put_pixel(5, 5, 2);  // same colour: nothing changed
  EXPECT_EQ(fb.generation, g);
  fb.put_char(0, 0, 'A', 1);
  EXPECT_GT(fb.generation, g);
  g = fb.generation;
  // Redrawing the same character in the same colour puts back the values the cell already holds,
  // so it counts as no change.
  fb.put_char(0, 0, 'A', 1);
  EXPECT_EQ(fb.generation, g);
  fb.clear();
  EXPECT_GT(fb.generation, g);
}

TEST(Framebuffer, CharacterUsesThePcFontHighBitLeftmost) {
  Framebuffer fb;
  // The arguments are row, then column: row 2, column 3 puts the cell's top left pixel at x 24, y
  // 16.
  fb.put_char(2, 3, 'A', 3);
  // 'A' of the PC 8x8 set, one byte per row.
  const std::uint8_t rows[8] = {0x38, 0x6c, 0xc6, 0xfe, 0xc6, 0xc6, 0xc6, 0x00};
  // The top row 0x38 is 00111000 in binary, so gx 2, 3 and 4 are lit: pixels 26 to 28 at y 16.
  for (int gy = 0; gy < 8; ++gy)
    for (int gx = 0; gx < 8; ++gx)
      EXPECT_EQ(fb.at(24 + gx, 16 + gy), (rows[gy] & (0x80 >> gx)) ? 3 : 0) << gx << "," << gy;
}

TEST(Framebuffer, CharacterRepaintsItsWholeCellOnBlack) {
  Framebuffer fb;
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 320; ++x) fb.put_pixel(x, y, 2);
  fb.put_char(24, 39, ' ', 3);  // the bottom right cell
  for (int y = 192; y < 200; ++y)
    for (int x = 312; x < 320; ++x) EXPECT_EQ(fb.at(x, y), 0);
  // One pixel left of the cell and one above it keep the old colour, so the repaint stops at the
  // cell's edges.
  EXPECT_EQ(fb.at(311, 199), 2);
  EXPECT_EQ(fb.at(319, 191), 2);
  fb.put_char(0, 0, 0xDB, 1);  // full block
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(fb.at(x, y), 1);
  EXPECT_EQ(count_colour(fb, 1), 64);
}

TEST(Framebuffer, CharacterCellsOffTheGridAreIgnored) {
  // The grid has 25 rows and 40 columns, so 25 and 40 are the first indexes past it. The full
  // block would leave colour 3 behind if part of it were drawn.
  const int cells[][2] = {{-1, 0}, {0, -1}, {25, 0}, {0, 40}, {255, 255}};
  for (const auto& c : cells) {
    Framebuffer fb;
    fb.put_char(c[0], c[1], 0xDB, 3);
    EXPECT_EQ(count_colour(fb, 3), 0) << c[0] << "," << c[1];
  }
}

class PngFiles : public ::testing::Test {
protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so no test writes to a path
  // built on an empty directory name.
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }
  std::string file(const std::string& name) { return dir_.file(name); }
  platform::testing::TempDir dir_{"pc_png"};
};

TEST_F(PngFiles, RoundTripKeepsEveryPixel) {
  Framebuffer fb;
  // The fixed seed gives the same picture on each run, and the mask keeps values in 0 to 3.
  std::mt19937 rng(7);
  for (auto& p : fb.pixels) p = static_cast<std::uint8_t>(rng() & 3u);
  const std::string path = file("pic.png");
  std::string error;
  ASSERT_TRUE(save_png(fb, path, &error)) << error;

  Framebuffer back;
  ASSERT_TRUE(load_png(path, back, &error)) << error;
  std::string first;
  // The loaded picture goes first because the message reports the first argument as "got" and the
  // second as "want".
  EXPECT_EQ(count_differences(back, fb, &first), 0) << first;
}

TEST_F(PngFiles, SavedFileIsAFourColourPalettePicture) {
  Framebuffer fb;
  fb.put_pixel(1, 0, 1);
  fb.put_pixel(2, 0, 2);
  fb.put_pixel(3, 0, 3);
  const std::string path = file("pal.png");
  ASSERT_TRUE(save_png(fb, path));

  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str()));
  EXPECT_EQ(image.width, 320u);
  EXPECT_EQ(image.height, 200u);
  // The format describes the file only until the next statement replaces it with the wanted output
  // format, so the palette check has to come first.
  EXPECT_TRUE(image.format & PNG_FORMAT_FLAG_COLORMAP);
  image.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
  const std::uint8_t want[4][3] = {{0, 0, 0}, {0x55, 0xFF, 0xFF}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0xFF}};
  for (int i = 0; i < 4; ++i)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(rgb[static_cast<std::size_t>(i * 3 + c)], want[i][c]) << i;
}

TEST_F(PngFiles, LoadRefusesWhatIsNotOurPicture) {
  // Wrong size.
  {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = 10;
    image.height = 10;
    image.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> rgb(300, 0);
    ASSERT_TRUE(png_image_write_to_file(&image, file("small.png").c_str(), 0, rgb.data(), 0, nullptr));
  }
  // Right size, one pixel of a fifth colour.
  {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = 320;
    image.height = 200;
    image.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> rgb(320 * 200 * 3, 0);
    // Pixel 500 is x 180, y 1. Its green byte makes the colour 00 12 00, which is none of the
    // four; the other pixels stay valid black.
    rgb[3 * 500 + 1] = 0x12;
    ASSERT_TRUE(png_image_write_to_file(&image, file("odd.png").c_str(), 0, rgb.data(), 0, nullptr));
  }
  { std::ofstream(file("junk.png")) << "not a png at all"; }
  for (const char* name : {"small.png", "odd.png", "junk.png", "missing.png"}) {
    Framebuffer fb;
    fb.put_pixel(0, 0, 3);
    std::string error;
    EXPECT_FALSE(load_png(dir_.file(name), fb, &error)) << name;
    EXPECT_FALSE(error.empty()) << name;
  }
}

TEST_F(PngFiles, SaveIntoAMissingDirectoryFails) {
  Framebuffer fb;
  std::string error;
  EXPECT_FALSE(save_png(fb, dir_.file("no/such/dir/x.png"), &error));
  EXPECT_FALSE(error.empty());
}

TEST(PictureComparison, CountsDifferencesAndNamesTheFirst) {
  Framebuffer a, b;
  EXPECT_EQ(count_differences(a, b), 0);
  b.put_pixel(7, 3, 2);
  b.put_pixel(300, 150, 1);
  std::string first;
  EXPECT_EQ(count_differences(a, b, &first), 2);
  EXPECT_EQ(first, "7,3: got 0, want 2");
}

}  // namespace
}  // namespace platform

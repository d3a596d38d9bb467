// The picture in a terminal: where it sits, how mouse reports map onto it,
// and that what the encoder writes decodes, in a stand-in graphics terminal,
// to exactly the picture, sending again only what changed.
#include "platform/pc/terminal_picture.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <set>
#include <string>
#include <utility>

#include "platform/pc/png_writer.h"
#if defined(HAVE_LIBSIXEL)
#include <sixel/sixel.h>

#include <cstdlib>
#endif
#include "platform/pc/testing/golden.h"
#include "platform/pc/testing/graphics_terminal.h"

namespace platform {
namespace {

using testing::golden_picture;
using testing::GraphicsTerminal;

const char* name(GraphicsProtocol p) { return p == GraphicsProtocol::Kitty ? "kitty" : "sixel"; }

// Gives every pixel of the rectangle another colour, so each one changes.
void change(Framebuffer& fb, int x0, int y0, int x1, int y1) {
  // The rectangle is half open, so equal corners change nothing, which lets callers pass an
  // all-zero rectangle.
  for (int y = y0; y < y1; ++y) {
    // Colours run from 0 to 3 and wrap: 3 becomes 0. Adding one therefore gives a different colour
    // for every starting value.
    for (int x = x0; x < x1; ++x) fb.put_pixel(x, y, static_cast<std::uint8_t>((fb.at(x, y) + 1) & 3));
  }
}

// ---- placement -----------------------------------------------------------

struct PlacementCase {
  TerminalGeometry g;
  // Listed as column, row, scale, columns, rows, fits. Column and row count from 0.
  TerminalPlacement want;
};

// Worked through for 80x24 cells of 8x16: the last row is left out, so 640x368 pixels hold 320x200
// once. That takes 320 / 8 = 40 columns and 200 / 16 = 12.5, so 13 rows. The margins halve to (80
// - 40) / 2 = 20 and (23 - 13) / 2 = 5.
TEST(TerminalPlacement, CentredAtTheLargestWholeScaleAboveTheLastRow) {
  // The last two numbers of a geometry, where given, are the picture limit in pixels. A limit of
  // 1000x975 allows 960x600 but not 1280x800, hence scale 3. With a height limit of 0 the width
  // limit of 1000 does not count either: the scale is 4, which is 1280 pixels wide.
  const PlacementCase cases[] = {
      // 640x368 usable pixels: scale 1, 40x13 cells.
      {{80, 24, 8, 16}, {20, 5, 1, 40, 13, true}},
      // 1280x784: scale 3 (not 4: 4 x 200 is more than 49 rows).
      {{160, 50, 8, 16}, {20, 5, 3, 120, 38, true}},
      // 9x18 cells: 640 pixels are 71.1 columns, so 72.
      {{100, 40, 9, 18}, {14, 8, 2, 72, 23, true}},
      {{120, 50, 10, 21}, {12, 10, 3, 96, 29, true}},
      {{140, 50, 7, 14}, {1, 3, 3, 138, 43, true}},
      // Exactly tall enough once the last row is left out.
      {{40, 14, 8, 16}, {0, 0, 1, 40, 13, true}},
      // One row short, one column short.
      {{40, 13, 8, 16}, {0, 0, 1, 40, 13, false}},
      {{39, 30, 8, 16}, {0, 0, 1, 40, 13, false}},
      {{0, 0, 8, 16}, {0, 0, 1, 40, 13, false}},
      {{-5, -5, 8, 16}, {0, 0, 1, 40, 13, false}},
      // Cell size not known, or nonsense: 10x20 assumed.
      {{80, 24, 0, 0}, {8, 1, 2, 64, 20, true}},
      {{80, 24, 8, 0}, {8, 1, 2, 64, 20, true}},
      {{80, 24, 100000, 16}, {8, 1, 2, 64, 20, true}},
      {{80, 24, -8, 16}, {8, 1, 2, 64, 20, true}},
      // A huge terminal is held at the largest scale; a silly grid is cut.
      {{2000, 1000, 10, 20}, {744, 419, kMaxTerminalScale, 512, 160, true}},
      {{1 << 30, 1 << 30, 256, 256}, {990, 993, kMaxTerminalScale, 20, 13, true}},
      // A picture limit holds the scale below what the grid allows: xterm's
      // 1000x1000 in 240x75 cells of 6x13 gives 3, a raised limit 4; a limit
      // smaller than the picture still draws it at 1.
      {{240, 75, 6, 13, 1000, 975}, {40, 13, 3, 160, 47, true}},
      {{240, 75, 6, 13, 1440, 975}, {13, 6, 4, 214, 62, true}},
      {{240, 75, 6, 13, 1000, 599}, {66, 21, 2, 107, 31, true}},
      {{240, 75, 6, 13, 100, 100}, {93, 29, 1, 54, 16, true}},
      {{240, 75, 6, 13, 1000, 0}, {13, 6, 4, 214, 62, true}},
  };
  for (const PlacementCase& c : cases) {
    const TerminalPlacement p = terminal_placement(c.g);
    SCOPED_TRACE(std::to_string(c.g.columns) + "x" + std::to_string(c.g.rows) + " cells of " +
                 std::to_string(c.g.cell_width) + "x" + std::to_string(c.g.cell_height));
    EXPECT_EQ(p.fits, c.want.fits);
    // Scale and size are checked even where the picture does not fit: the placement then still
    // describes scale 1, the least room needed.
    EXPECT_EQ(p.scale, c.want.scale);
    EXPECT_EQ(p.columns, c.want.columns);
    EXPECT_EQ(p.rows, c.want.rows);
    // Without a fit there is no meaningful position, so the zeros in those table rows are not
    // compared.
    if (!c.want.fits) continue;
    EXPECT_EQ(p.column, c.want.column);
    EXPECT_EQ(p.row, c.want.row);
    // The grid is cut to kMaxGridCells before centring, so for 1 << 30 rows the free row is the
    // last one of the cut grid.
    EXPECT_LT(p.row + p.rows, std::min(c.g.rows, kMaxGridCells)) << "the last row stays free";
  }
}

// Checks the properties that define the placement instead of listed results, over 87 widths and 90
// heights for each cell size. The widest grid, 259 cells of 12 pixels, allows scale 9 at most, so
// kMaxTerminalScale never takes part. A wider sweep would reach it, and the check that the next
// scale does not fit would then fail.
TEST(TerminalPlacement, InsideTheGridAtTheLargestScaleForEverySize) {
  for (const auto& [cw, ch] :
       {std::pair{8, 16}, std::pair{7, 14}, std::pair{9, 18}, std::pair{12, 25}, std::pair{0, 0}}) {
    // Resolved through the same function for every pair, so that 0x0 is measured with the assumed
    // cell size and not with zero.
    const CellSize cell = terminal_cell_size(TerminalGeometry{80, 24, cw, ch});
    for (int columns = 1; columns <= 260; columns += 3) {
      for (int rows = 1; rows <= 90; ++rows) {
        const TerminalPlacement p = terminal_placement(TerminalGeometry{columns, rows, cw, ch});
        const int width = Framebuffer::kWidth * p.scale, height = Framebuffer::kHeight * p.scale;
        // The rule stated independently of the code under test: the scaled picture must fit the
        // full width and all rows but the last. With one row no height is left, so nothing fits.
        const auto fits_at = [&](int scale) {
          return Framebuffer::kWidth * scale <= columns * cell.width &&
                 Framebuffer::kHeight * scale <= (rows - 1) * cell.height;
        };
        SCOPED_TRACE(std::to_string(columns) + "x" + std::to_string(rows) + " of " + std::to_string(cell.width) + "x" +
                     std::to_string(cell.height));
        ASSERT_EQ(p.fits, fits_at(1));
        // Together these four lines say that the cell counts are rounded up and no further. At
        // scale 2 in 9-pixel cells, 72 columns give 648 pixels for the 640 needed, while 71 give
        // only 639.
        ASSERT_GE(p.columns * cell.width, width);
        ASSERT_LT((p.columns - 1) * cell.width, width);
        ASSERT_GE(p.rows * cell.height, height);
        ASSERT_LT((p.rows - 1) * cell.height, height);
        if (!p.fits) continue;
        ASSERT_TRUE(fits_at(p.scale));
        // Room needed grows with the scale, so if the next one fails, all larger ones do too and
        // this scale is the largest.
        ASSERT_FALSE(fits_at(p.scale + 1));
        ASSERT_GE(p.column, 0);
        ASSERT_GE(p.row, 0);
        ASSERT_LE(p.column + p.columns, columns);
        ASSERT_LE(p.row + p.rows, rows - 1);
        // Centred: the margins differ by one cell at most.
        ASSERT_LE(std::abs((columns - p.column - p.columns) - p.column), 1);
        // An odd number of spare rows cannot be halved evenly. The free last row is not part of
        // the margin, hence rows - 1.
        ASSERT_LE(std::abs((rows - 1 - p.row - p.rows) - p.row), 1);
      }
    }
  }
}

// ---- mouse ---------------------------------------------------------------

struct MouseCase {
  const char* what;
  TerminalGeometry g;
  bool cells;  // a cell report (1-based) rather than a pixel report
  // Pixel reports count from 0, cell reports from 1.
  int x, y;
  // Mouse units: two per picture pixel across and one down, so 0 to 638 and 0 to 199.
  int mx, my;
};

TEST(TerminalMouse, ReportsBecomeMouseUnitsWithTheBarsOnTheEdges) {
  // 80x24 of 8x16: the picture at cell (20, 5), scale 1, pixel (160, 80).
  // 100x40 of 9x18: cell (14, 8), scale 2, pixel (126, 144).
  const TerminalGeometry small{80, 24, 8, 16};
  const TerminalGeometry big{100, 40, 9, 18};
  // A cell report stands for the middle of its cell. Cell (21, 6) of 8x16 is column 20, row 5 from
  // zero; its middle is pixel (164, 88), which is (4, 8) inside the picture and (8, 8) in mouse
  // units. Points outside are held at the nearest edge. The INT_MIN case matters because taking
  // the picture's offset from it does not fit in an int.
  const MouseCase cases[] = {
      {"top-left pixel", small, false, 160, 80, 0, 0},
      {"bottom-right pixel", small, false, 479, 279, 638, 199},
      {"next pixel", small, false, 161, 81, 2, 1},
      {"left bar", small, false, 0, 100, 0, 20},
      {"right bar", small, false, 639, 100, 638, 20},
      {"top bar", small, false, 200, 0, 80, 0},
      {"below", small, false, 200, 383, 80, 199},
      {"far off", small, false, 100000, -100000, 638, 0},
      {"farthest off", small, false, INT_MIN, INT_MAX, 0, 199},
      {"scaled top-left", big, false, 126, 144, 0, 0},
      {"scaled within the first pixel", big, false, 127, 145, 0, 0},
      {"scaled second pixel", big, false, 128, 146, 2, 1},
      {"scaled bottom-right", big, false, 126 + 639, 144 + 399, 638, 199},
      {"cell centre", small, true, 21, 6, 8, 8},
      {"cell centre, scaled", big, true, 15, 9, 4, 4},
      {"cell left of the picture", small, true, 1, 1, 0, 0},
      {"cell past the picture", small, true, 80, 24, 638, 199},
      {"cell zero", small, true, 0, 0, 0, 0},
      {"cell far off", small, true, 1 << 30, 1 << 30, 638, 199},
      // Cell size not known: 10x20 assumed, picture at cell (8, 1), scale 2.
      {"cell, size not known", {80, 24, 0, 0}, true, 9, 2, 4, 5},
  };
  for (const MouseCase& c : cases) {
    const TerminalPlacement p = terminal_placement(c.g);
    // No valid result is negative, so a conversion that leaves an output unwritten shows up as a
    // mismatch.
    int mx = -1, my = -1;
    if (c.cells) {
      terminal_cell_to_mouse(p, c.g, c.x, c.y, mx, my);
    } else {
      terminal_pixel_to_mouse(p, c.g, c.x, c.y, mx, my);
    }
    EXPECT_EQ(mx, c.mx) << c.what;
    EXPECT_EQ(my, c.my) << c.what;
  }
}

// ---- drawing -------------------------------------------------------------

// A terminal as the program sees it (`told`: the cell size it reports, 0 for
// none) and as it really is (`real_*`).
struct Screen {
  const char* what;
  TerminalGeometry told;
  int real_cell_width, real_cell_height;
};

// Tests pick entries by index, relying on [0] being scale 1, [1] scale 2, [2] scale 3 and [3]
// having 9x18 cells, so new screens belong at the end. In the last entry the real cells equal the
// assumed ones; otherwise the computed scale would not be the scale seen on the screen.
const Screen kScreens[] = {
    {"8x16, scale 1", {80, 24, 8, 16}, 8, 16},
    {"8x16, scale 2", {100, 30, 8, 16}, 8, 16},
    {"8x16, scale 3", {130, 40, 8, 16}, 8, 16},
    {"9x18, scale 2", {100, 40, 9, 18}, 9, 18},
    {"10x21, scale 2", {80, 30, 10, 21}, 10, 21},
    {"7x14, scale 3", {140, 50, 7, 14}, 7, 14},
    {"size not known", {80, 24, 0, 0}, kAssumedCellWidth, kAssumedCellHeight},
};

// Encoder and decoder joined for one screen. The terminal keeps its contents from one show() to
// the next, so an update that sends only part of the picture is judged by what stands on the
// screen as a whole.
struct Drawn {
  TerminalPicture picture;
  GraphicsTerminal terminal;
  std::string last;  // the bytes of the last update

  // The terminal is built with the real cell size while the encoder learns only the told one, as
  // with a terminal that keeps its cell size to itself.
  Drawn(GraphicsProtocol protocol, const Screen& s)
      : picture(protocol), terminal(s.told.columns, s.told.rows, s.real_cell_width, s.real_cell_height) {
    picture.set_geometry(s.told);
  }
  void show(const Framebuffer& fb) {
    // Tests compare this string with an empty one, so nothing of the previous update may remain in
    // it.
    last.clear();
    picture.update(fb, last);
    terminal.feed(last);
  }
  // The screen sampled back, compared with `want`.
  void expect_shows(const Framebuffer& want) {
    Framebuffer got;
    std::string why;
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(terminal.picture(picture.placement(), got, &why)) << why;
    std::string first;
    EXPECT_EQ(count_differences(got, want, &first), 0) << first;
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(terminal.errors().empty()) << terminal.errors().front();
    // Output that runs over the bottom row would move the screen up and shift the picture, which
    // is why the placement keeps that row free.
    EXPECT_EQ(terminal.scrolls(), 0);
    // Every update that draws must leave the cursor on the picture's top-left cell.
    EXPECT_EQ(terminal.cursor_row(), picture.placement().row);
    EXPECT_EQ(terminal.cursor_column(), picture.placement().column);
  }
};

class TerminalPictureDraw : public ::testing::TestWithParam<GraphicsProtocol> {};

TEST_P(TerminalPictureDraw, StartPictureDecodesExactlyOnEveryScreen) {
  const Framebuffer start = golden_picture("start_white");
  for (const Screen& s : kScreens) {
    SCOPED_TRACE(s.what);
    Drawn d(GetParam(), s);
    d.show(start);
    d.expect_shows(start);
    // The first picture on a screen is preceded by a single clear, which removes whatever text was
    // there.
    EXPECT_EQ(d.terminal.screen_clears(), 1);
  }
}

TEST_P(TerminalPictureDraw, NothingChangedWritesNothing) {
  const Framebuffer start = golden_picture("start_white");
  Drawn d(GetParam(), kScreens[1]);
  d.show(start);
  Framebuffer same = start;
  // The pixels stay equal while the generation moves on, so a changed generation alone must not
  // cause any output.
  ++same.generation;
  d.show(same);
  EXPECT_EQ(d.last, "");
}

// The text rows of the picture that hold picture rows [y0, y1).
std::set<int> rows_of(const Drawn& d, int y0, int y1) {
  // One picture row can lie in two text rows: at scale 3 with 16-pixel cells, picture row 5 covers
  // pixels 15 to 17 and so text rows 0 and 1 of the picture. Hence the walk over scaled pixels. An
  // empty range gives an empty set.
  const TerminalPlacement& p = d.picture.placement();
  const int ch = d.terminal.cell_height();
  std::set<int> rows;
  for (int y = y0 * p.scale; y < y1 * p.scale; ++y) rows.insert(p.row + y / ch);
  return rows;
}

struct Change {
  const char* what;
  int x0, y0, x1, y1;  // picture rectangles changed
  int x2, y2, x3, y3;  // a second one (empty when x2 == x3)
};

// Each case starts from a fully drawn screen, changes the rectangles and checks two things: the
// screen shows the new picture, and the rows sent are exactly those the change touches. How the
// sent rows are found depends on the protocol.
TEST_P(TerminalPictureDraw, AChangeSendsOnlyTheRowsThatCoverIt) {
  const Change changes[] = {
      {"one pixel", 100, 100, 101, 101, 0, 0, 0, 0},
      {"a square", 40, 60, 64, 84, 0, 0, 0, 0},
      {"two squares in one file", 112, 40, 136, 64, 112, 136, 136, 160},
      {"top-left corner", 0, 0, 3, 3, 0, 0, 0, 0},
      {"bottom line", 0, 199, 320, 200, 0, 0, 0, 0},
      {"a square and text far off", 40, 150, 64, 174, 250, 8, 300, 16},
  };
  const Framebuffer start = golden_picture("start_white");
  for (const Screen& s : kScreens) {
    for (const Change& c : changes) {
      SCOPED_TRACE(std::string(s.what) + ", " + c.what);
      Drawn d(GetParam(), s);
      d.show(start);
      // Drops the first full drawing from the counts, so that everything counted below comes from
      // the second update.
      d.terminal.reset_counts();
      Framebuffer next = start;
      change(next, c.x0, c.y0, c.x1, c.y1);
      change(next, c.x2, c.y2, c.x3, c.y3);
      d.show(next);
      d.expect_shows(next);
      EXPECT_EQ(d.terminal.screen_clears(), 0);

      std::set<int> want = rows_of(d, c.y0, c.y1);
      if (c.x2 != c.x3) {
        const std::set<int> more = rows_of(d, c.y2, c.y3);
        want.insert(more.begin(), more.end());
      }
      const TerminalPlacement& p = d.picture.placement();
      std::set<int> sent;
      if (GetParam() == GraphicsProtocol::Kitty) {
        for (const auto& [id, count] : d.terminal.kitty_transmits()) {
          EXPECT_EQ(count, 1);
          // Kitty gets one image per text row, numbered upwards from kKittyImageBase, so the id
          // alone tells which row was sent.
          sent.insert(p.row + static_cast<int>(id - kKittyImageBase));
        }
      } else {
        const bool one_image = s.told.cell_width == 0;  // rows not known: the whole picture
        // The real cell size, because the images are located on the terminal's own grid.
        const int cw = d.terminal.cell_width(), ch = d.terminal.cell_height();
        for (const testing::SixelImage& img : d.terminal.sixel_images()) {
          for (int y = 0; y < img.height; ++y) sent.insert(img.row + y / ch);
          if (one_image) continue;
          // Cut to the cells of the changed columns in the image's rows.
          int left = kMaxGridCells, right = 0;
          for (const auto& r : {std::array{c.x0, c.y0, c.x1, c.y1}, std::array{c.x2, c.y2, c.x3, c.y3}}) {
            if (r[0] == r[2]) continue;
            // Reading the first and last row needs a set that is not empty; the check above has
            // already skipped the empty second rectangle.
            const std::set<int> rows = rows_of(d, r[1], r[3]);
            // A rectangle counts only for images sharing a text row with it. For the square and
            // the text far off, counting both for each image would give one wide span instead of
            // two narrow ones.
            if (*rows.rbegin() < img.row || *rows.begin() >= img.row + (img.height + ch - 1) / ch) continue;
            // Rounded outwards to whole cells. The square from 40 to 64 at scale 2 in 9-pixel
            // cells covers pixels 80 to 128: left is 80 / 9 = 8, right is (128 + 8) / 9 = 15, so
            // the image is 63 pixels wide.
            left = std::min(left, r[0] * p.scale / cw);
            right = std::max(right, (r[2] * p.scale + cw - 1) / cw);
          }
          EXPECT_EQ(img.column, p.column + left);
          // The last cell may reach past the picture: 72 cells of 9 pixels are 648, but the image
          // stops at 640.
          EXPECT_EQ(img.width, std::min(right * cw, Framebuffer::kWidth * p.scale) - left * cw);
        }
        if (one_image) {
          // Here any change sends the whole picture, so every row it occupies is expected.
          want.clear();
          for (int r = p.row; r < p.row + p.rows; ++r) want.insert(r);
        }
      }
      // Equality works both ways: a missing row would leave old pixels, and an extra one would be
      // wasted output.
      EXPECT_EQ(sent, want);
    }
  }
}

TEST_P(TerminalPictureDraw, ANewSizeOrInvalidateRedrawsEverything) {
  const Framebuffer start = golden_picture("start_white");
  const Screen& before = kScreens[0];
  const Screen& after = kScreens[2];
  TerminalPicture picture(GetParam());
  picture.set_geometry(before.told);
  std::string bytes;
  picture.update(start, bytes);

  // The terminal grew: it is cleared and gets the whole picture at scale 3.
  GraphicsTerminal grown(after.told.columns, after.told.rows, after.real_cell_width, after.real_cell_height);
  // The old picture at scale 1 goes onto the already larger terminal, leaving something behind
  // that the redraw has to remove.
  grown.feed(bytes);
  picture.set_geometry(after.told);
  bytes.clear();
  picture.update(start, bytes);
  // Reset between update and feed, so that the clear belonging to the old picture is not counted.
  grown.reset_counts();
  grown.feed(bytes);
  EXPECT_EQ(grown.screen_clears(), 1);
  Framebuffer got;
  std::string why;
  ASSERT_TRUE(grown.picture(picture.placement(), got, &why)) << why;
  EXPECT_EQ(count_differences(got, start), 0);
  if (GetParam() == GraphicsProtocol::Kitty) {
    // The old size's images are gone, not left lying under the new ones.
    EXPECT_EQ(grown.kitty_images(), static_cast<std::size_t>(picture.placement().rows));
    EXPECT_EQ(grown.kitty_placements().size(), static_cast<std::size_t>(picture.placement().rows));
  }

  // Neither size nor pixels change here, so without this call the update would write nothing.
  picture.invalidate();
  bytes.clear();
  picture.update(start, bytes);
  grown.reset_counts();
  grown.feed(bytes);
  EXPECT_EQ(grown.screen_clears(), 1);
  ASSERT_TRUE(grown.picture(picture.placement(), got, &why)) << why;
  EXPECT_EQ(count_differences(got, start), 0);
}

TEST_P(TerminalPictureDraw, TooSmallClearsOnceAndThenWritesNothing) {
  const Framebuffer start = golden_picture("start_white");
  // 30 columns give 240 of the 320 pixels needed, and 9 usable rows give 144 of 200.
  Drawn d(GetParam(), Screen{"too small", {30, 10, 8, 16}, 8, 16});
  EXPECT_FALSE(d.picture.placement().fits);
  d.show(start);
  EXPECT_EQ(d.terminal.screen_clears(), 1);
  EXPECT_TRUE(d.terminal.sixel_images().empty());
  EXPECT_EQ(d.terminal.kitty_transmit_count(), 0);
  Framebuffer next = start;
  // Even changed pixels must stay unsent while there is no room, and the clear is not repeated.
  change(next, 0, 0, 10, 10);
  d.show(next);
  EXPECT_EQ(d.last, "");
}

TEST_P(TerminalPictureDraw, ClearRemovesWhatWasDrawn) {
  const Framebuffer start = golden_picture("start_white");
  Drawn d(GetParam(), kScreens[1]);
  d.show(start);
  std::string bytes;
  d.picture.clear(bytes);
  d.terminal.feed(bytes);
  EXPECT_EQ(d.terminal.kitty_images(), 0u);
  EXPECT_TRUE(d.terminal.kitty_placements().empty());
  // Kitty images exist apart from the text and have to be deleted by command. For sixel, clear()
  // has nothing to send.
  if (GetParam() == GraphicsProtocol::Sixel) {
    EXPECT_EQ(bytes, "");
  }
  // And the next update draws it all again.
  d.show(start);
  // The same picture is drawn again after clear(), so the encoder must have forgotten what it had
  // sent; otherwise it would find nothing changed and the kitty images would stay missing.
  d.expect_shows(start);
}

INSTANTIATE_TEST_SUITE_P(Protocols, TerminalPictureDraw,
                         ::testing::Values(GraphicsProtocol::Kitty, GraphicsProtocol::Sixel),
                         [](const auto& p) { return std::string(name(p.param)); });

TEST(TerminalPictureKitty, UnknownCellSizeFitsEachBandToItsCells) {
  // The terminal's cells are really 8x16; the program was told nothing.
  Drawn d(GraphicsProtocol::Kitty, Screen{"", {80, 24, 0, 0}, 8, 16});
  // The assumed 10x20 cells give scale 2 and 64x20 cells. On the real terminal those columns are
  // 64 * 8 = 512 pixels wide, 1.6 per picture pixel, so the picture cannot be sampled back at a
  // whole scale and the placements are checked instead.
  d.show(golden_picture("start_white"));
  const TerminalPlacement& p = d.picture.placement();
  ASSERT_EQ(d.terminal.kitty_placements().size(), static_cast<std::size_t>(p.rows));
  for (const testing::KittyPlacement& k : d.terminal.kitty_placements()) {
    EXPECT_EQ(k.column, p.column);
    EXPECT_EQ(k.width, p.columns * 8);
    EXPECT_EQ(k.height, 16);
    // Bands stay in order without gaps: the n-th image lies n rows below the picture's top.
    EXPECT_EQ(k.row, p.row + static_cast<int>(k.image - kKittyImageBase));
  }
}

TEST(TerminalPictureKitty, PiecesStayWithinTheChunkSize) {
  TerminalPicture picture(GraphicsProtocol::Kitty);
  picture.set_geometry(kScreens[2].told);
  std::string bytes;
  picture.update(golden_picture("start_white"), bytes);
  // Walks the graphics commands one by one, each running from its opening bytes to the closing Esc
  // and backslash.
  for (std::size_t at = bytes.find("\x1b_G"); at != std::string::npos; at = bytes.find("\x1b_G", at + 1)) {
    const std::size_t end = bytes.find("\x1b\\", at);
    ASSERT_NE(end, std::string::npos);
    const std::size_t semi = bytes.find(';', at);
    // A command without data has no semicolon of its own. The search then finds a later command's,
    // or npos, and both lie beyond the end.
    if (semi < end) {
      EXPECT_LE(end - semi - 1, kKittyChunkBytes);
    }
  }
}

#if defined(HAVE_LIBSIXEL)
// A second opinion on the sixel bytes: libsixel's own decoder reads the
// whole start picture back, every scaled block one of the four colours.
TEST(TerminalPictureSixel, LibsixelDecodesTheStartPicture) {
  const Framebuffer start = golden_picture("start_white");
  // Scales 1, 3 and 2, the last with cells whose width does not divide the picture's.
  for (const Screen& s : {kScreens[0], kScreens[2], kScreens[3]}) {
    SCOPED_TRACE(s.what);
    TerminalPicture picture(GraphicsProtocol::Sixel);
    picture.set_geometry(s.told);
    std::string bytes;
    picture.update(start, bytes);
    const std::size_t from = bytes.find("\x1bP");
    const std::size_t to = bytes.find("\x1b\\", from);
    // This also catches a missing start: searching from npos finds nothing.
    ASSERT_NE(to, std::string::npos);
    ASSERT_EQ(bytes.find("\x1bP", from + 1), std::string::npos) << "a whole picture is one image";
    // The two added bytes keep the closing sequence in the image.
    std::string image = bytes.substr(from, to + 2 - from);
    unsigned char* pixels = nullptr;
    unsigned char* palette = nullptr;
    int width = 0, height = 0, colours = 0;
    ASSERT_EQ(sixel_decode_raw(reinterpret_cast<unsigned char*>(image.data()), static_cast<int>(image.size()), &pixels,
                               &width, &height, &palette, &colours, nullptr),
              SIXEL_OK);
    const int scale = picture.placement().scale;
    EXPECT_EQ(width, Framebuffer::kWidth * scale);
    // Sixel data comes in bands of six pixel rows, so a decoder may report more: 200 rows need 34
    // bands, which is 204.
    EXPECT_GE(height, Framebuffer::kHeight * scale);
    int wrong = 0;
    for (int y = 0; y < Framebuffer::kHeight * scale; ++y) {
      for (int x = 0; x < width; ++x) {
        const int index = pixels[y * width + x];
        // Checked before the index is used to read three palette bytes.
        ASSERT_LT(index, colours);
        const std::uint32_t rgb = (std::uint32_t{palette[index * 3]} << 16) |
                                  (std::uint32_t{palette[index * 3 + 1]} << 8) | palette[index * 3 + 2];
        // Dividing by the scale leads every pixel of a scaled block back to the one picture pixel
        // it came from.
        const std::uint32_t want = kPaletteRgb[start.at(x / scale, y / scale)];
        for (int shift = 0; shift <= 16; shift += 8) {
          // Sixel colours are given in percent, so exact bytes do not survive: 85 of 255 is sent
          // as 33 and comes back as 84.
          if (std::abs(static_cast<int>((rgb >> shift) & 0xFF) - static_cast<int>((want >> shift) & 0xFF)) >
              GraphicsTerminal::kColourSlack) {
            ++wrong;
            // One bad channel is enough; a pixel is counted once.
            break;
          }
        }
      }
    }
    EXPECT_EQ(wrong, 0);
    // The decoder allocated both buffers, with its default allocator as none was passed, and
    // leaves them to the caller.
    std::free(pixels);
    std::free(palette);
  }
}
#endif

}  // namespace
}  // namespace platform

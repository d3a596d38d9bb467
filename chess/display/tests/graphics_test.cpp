// The graphics layer: window title, put_text on the 40x25 grid, pixels and
// the square geometry of both views.
#include <gtest/gtest.h>

#include "chess/display/tests/display_fixture.h"

namespace chess {
namespace {

using testing::cells_black;
using testing::Screen;
using testing::text_shows;

TEST(Graphics, EnterGraphicsOpensTheWindowWithTheGameFileAndAClearPicture) {
  Screen s;
  EXPECT_TRUE(s.backend.is_open());
  EXPECT_EQ(s.backend.title(), "korvalux - game.kvx");
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 320; ++x) ASSERT_EQ(s.at(x, y), 0) << x << "," << y;
  leave_graphics(s.d);
  EXPECT_FALSE(s.backend.is_open());
}

TEST(Graphics, EnterGraphicsFailsWithoutADisplay) {
  platform::FakeClock clock;
  platform::HeadlessBackend backend{clock};
  platform::PcDevices pc{backend, clock};
  backend.set_open_fails(true);
  Position pos;
  RunGlobals run;
  Display d{pos, run};
  d.pc = &pc;
  EXPECT_FALSE(enter_graphics(d));
}

TEST(Graphics, AGameFileNameWithoutNulNeverReadsPastItsField) {
  Screen s;
  leave_graphics(s.d);
  std::memset(s.run.game_file_name, 'x', sizeof s.run.game_file_name);
  ASSERT_TRUE(enter_graphics(s.d));
  EXPECT_EQ(s.backend.title(), "korvalux - " + std::string(sizeof s.run.game_file_name, 'x'));
}

TEST(Graphics, PutPixelReplacesThePixel) {
  Screen s;
  put_pixel(s.d, 5, 7, 3);
  put_pixel(s.d, 5, 7, 1);
  EXPECT_EQ(s.at(5, 7), 1);
  put_pixel(s.d, 5, 7, 0x83);  // only the colour bits count
  EXPECT_EQ(s.at(5, 7), 3);
  put_pixel(s.d, -1, 0, 3);  // off the picture: ignored
  put_pixel(s.d, 320, 199, 3);
}

TEST(Graphics, PutTextWritesWholeCellsAndReturnsTheCount) {
  Screen s;
  // Paint under the text first: the cells must come out on black.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 40; ++x) put_pixel(s.d, x, y, 2);
  EXPECT_EQ(put_text(s.d, 0, 0, 3, "abc"), 3);
  EXPECT_TRUE(text_shows(s.fb(), 0, 0, "abc", 3));
  EXPECT_EQ(s.at(24, 0), 2);  // the fourth cell is untouched
}

TEST(Graphics, PutTextWithAnEmptyStringDrawsNothing) {
  Screen s;
  const auto before = s.fb().generation;
  EXPECT_EQ(put_text(s.d, 3, 3, 3, ""), 0);
  EXPECT_EQ(put_text(s.d, 3, 3, 3, nullptr), 0);
  EXPECT_EQ(s.fb().generation, before);
}

TEST(Graphics, SpacesOverAbsentLeaveTheCellsBlack) {
  Screen s;
  put_text(s.d, 6, 32, 2, "(absent)");
  EXPECT_FALSE(cells_black(s.fb(), 6, 32, 39));
  EXPECT_EQ(put_text(s.d, 6, 32, 2, "        "), 8);
  EXPECT_TRUE(cells_black(s.fb(), 6, 32, 39));
}

TEST(Graphics, PutTextNeverLeavesTheGrid) {
  struct Case {
    int row, column;
    const char* text;
    int written;
  } cases[] = {
      {0, 35, "0123456789", 5},                      // stops after column 39
      {24, 39, "xy", 1},        {25, 0, "x", 0},     // below the grid
      {-1, 0, "x", 0},          {0, -2, "abcd", 2},  // the cells left of column 0 are skipped
      {0, 40, "x", 0},
  };
  for (const Case& c : cases) {
    Screen s;
    EXPECT_EQ(put_text(s.d, c.row, c.column, 3, c.text), c.written) << c.row << "," << c.column;
  }
  Screen s;
  put_text(s.d, 0, 35, 3, "0123456789");
  EXPECT_TRUE(text_shows(s.fb(), 0, 35, "01234", 3));
  EXPECT_TRUE(cells_black(s.fb(), 1, 0, 39));  // no wrap onto the next row
  put_text(s.d, 0, -2, 3, "abcd");
  EXPECT_TRUE(text_shows(s.fb(), 0, 0, "cd", 3));
}

TEST(Graphics, PutTextStopsAfter127Characters) {
  Screen s;
  std::string longer(300, 'x');
  EXPECT_EQ(put_text(s.d, 0, -200, 3, longer.c_str()), 0);  // all 127 are left of the grid
  EXPECT_EQ(put_text(s.d, 0, -100, 3, longer.c_str()), 27);
}

TEST(Graphics, SquareOriginInBothViews) {
  struct Case {
    std::uint8_t own_color;
    int row, col, x0, y0;
  } cases[] = {
      {0, 0, 0, 0, 154},                                           // a1 bottom left
      {0, 7, 7, 210, 0},                                           // h8 top right
      {0, 0, 7, 210, 154}, {0, 7, 0, 0, 0},   {0, 3, 4, 120, 88},  // e4
      {1, 0, 0, 210, 0},                                           // a1 top right
      {1, 7, 7, 0, 154},                                           // h8 bottom left
      {1, 0, 7, 0, 0},     {1, 3, 4, 90, 66},
  };
  for (const Case& c : cases) {
    Screen s(c.own_color);
    const PixelOrigin o = square_origin(s.d, c.row, c.col);
    EXPECT_EQ(o.x0, c.x0) << int(c.own_color) << " " << c.row << c.col;
    EXPECT_EQ(o.y0, c.y0) << int(c.own_color) << " " << c.row << c.col;
  }
}

TEST(Graphics, AWatcherSeesWhitesView) {
  Screen s(0, 'V', "");
  EXPECT_EQ(square_origin(s.d, 0, 0).x0, 0);
  EXPECT_EQ(square_origin(s.d, 0, 0).y0, 154);
}

TEST(Graphics, SquareColourMakesA1Dark) {
  EXPECT_EQ(square_colour(0, 0), 2);
  EXPECT_EQ(square_colour(0, 1), 1);
  EXPECT_EQ(square_colour(7, 7), 2);
  EXPECT_EQ(square_colour(7, 0), 1);
}

}  // namespace
}  // namespace chess

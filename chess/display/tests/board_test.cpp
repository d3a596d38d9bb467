// The board: squares and labels in both views, fixed texts, the sprites and
// their colours, the selection mark, the target frame and its flashing.
#include <gtest/gtest.h>

#include <set>

#include "chess/display/tests/display_fixture.h"

namespace chess {
namespace {

using testing::ring_is;
using testing::Screen;
using testing::square_shows;
using testing::text_shows;

// Colour of every pixel of a board square's 30x22 area, or -1 when they differ.
int square_fill(const Screen& s, int row, int col) {
  // The square starts 10 pixels right of and 14 below its origin. Its top left pixel is the
  // reference, so one pixel of another colour anywhere in the area is enough for -1, a value no
  // pixel can have.
  const PixelOrigin o = square_origin(s.d, row, col);
  const int c = s.at(o.x0 + 10, o.y0 + 14);
  for (int y = o.y0 + 14; y <= o.y0 + 35; ++y)
    for (int x = o.x0 + 10; x <= o.x0 + 39; ++x)
      if (s.at(x, y) != c) return -1;
  return c;
}

// The glyph whose pixels (colour 3 on black) stand at (x, y), or -1.
int glyph_at(const Screen& s, int x, int y) {
  // Glyphs are tried in index order and the first full match wins. A black area gives -1, because
  // each of the sixteen glyphs has at least one lit pixel.
  for (int g = 0; g < 16; ++g) {
    bool same = true;
    // Testing `same` in both loop conditions ends the comparison of a glyph at its first wrong
    // pixel.
    for (int gy = 0; gy < 8 && same; ++gy)
      for (int gx = 0; gx < 8 && same; ++gx) same = s.at(x + gx, y + gy) == (label_glyphs[g][gy * 8 + gx] ? 3 : 0);
    if (same) return g;
  }
  return -1;
}

TEST(Board, A1IsTheMagentaSquareAtTheBottomLeftInWhitesView) {
  Screen s(0);
  draw_board(s.d);
  // White's view puts the origin of a1 at (0, 154), so its square covers x 10 to 39 and y 168 to
  // 189, both ends included.
  for (int y = 168; y <= 189; ++y)
    for (int x = 10; x <= 39; ++x) ASSERT_EQ(s.at(x, y), 2) << x << "," << y;
  EXPECT_EQ(s.at(40, 168), 1);  // b1
  EXPECT_EQ(s.at(10, 167), 1);  // a2
  EXPECT_EQ(s.at(9, 189), 0);   // left of the board
  EXPECT_EQ(s.at(10, 190), 0);  // under the board
  EXPECT_EQ(square_fill(s, 7, 7), 2);
  // The origin of h8 is (210, 0), which makes 210 + 39 = 249 the last board column and 14 the
  // first board line.
  const PixelOrigin h8 = square_origin(s.d, 7, 7);
  EXPECT_EQ(h8.x0 + 39, 249);  // top right
  EXPECT_EQ(h8.y0 + 14, 14);
}

TEST(Board, A1IsAtTheTopRightInBlacksView) {
  Screen s(1);
  draw_board(s.d);
  // Black's view turns the board by half a turn: a1 gets the origin (210, 0) and so x 220 to 249,
  // y 14 to 35.
  for (int y = 14; y <= 35; ++y)
    for (int x = 220; x <= 249; ++x) ASSERT_EQ(s.at(x, y), 2) << x << "," << y;
}

TEST(Board, EverySquareHasItsColourAndTheTopLeftIsLightInBothViews) {
  for (std::uint8_t view : {std::uint8_t{0}, std::uint8_t{1}}) {
    Screen s(view);
    draw_board(s.d);
    for (int row = 0; row < 8; ++row)
      for (int col = 0; col < 8; ++col)
        EXPECT_EQ(square_fill(s, row, col), square_colour(row, col)) << int(view) << " " << row << col;
    // The top left square is a8 for White (row 7, column 0) and h1 for Black (row 0, column 7).
    // Both sums are 7, an odd number, and odd squares are light.
    EXPECT_EQ(s.at(10, 14), 1) << int(view);
  }
}

TEST(Board, LabelsReadFromTheViewersSide) {
  struct Case {
    std::uint8_t view;
    int rows[8];  // glyphs beside screen rows 0-7, top first
    int cols[8];  // glyphs under screen columns 0-7, left first
  } cases[] = {
      {0, {7, 6, 5, 4, 3, 2, 1, 0}, {8, 9, 10, 11, 12, 13, 14, 15}},  // 8..1, a..h
      {1, {0, 1, 2, 3, 4, 5, 6, 7}, {15, 14, 13, 12, 11, 10, 9, 8}},  // 1..8, h..a
  };
  for (const Case& c : cases) {
    Screen s(c.view);
    draw_board(s.d);
    for (int i = 0; i < 8; ++i) {
      // Each label is centred on its square. A row is 22 high and starts at 22 * i + 14, so a
      // glyph of 8 lines leaves 7 above it, at 22 * i + 21.
      EXPECT_EQ(glyph_at(s, 0, 22 * i + 21), c.rows[i]) << int(c.view) << " row " << i;
      EXPECT_EQ(glyph_at(s, 30 * i + 21, 192), c.cols[i]) << int(c.view) << " col " << i;
    }
  }
}

TEST(Board, FixedTextsAndTheWatcherNote) {
  for (char mode : {'P', 'V'}) {
    Screen s(0, mode);
    draw_board(s.d);
    EXPECT_TRUE(text_shows(s.fb(), 3, 33, "WHITE", 1));
    EXPECT_TRUE(text_shows(s.fb(), 9, 33, "BLACK", 1));
    EXPECT_TRUE(text_shows(s.fb(), 16, 34, "Last", 1));
    EXPECT_TRUE(text_shows(s.fb(), 17, 34, "move", 1));
    // Comparing with the mode checks both directions: a watcher must see the note, and a player
    // must not.
    EXPECT_EQ(text_shows(s.fb(), 0, 18, "(You're just watching)", 1), mode == 'V') << mode;
    if (mode == 'P') {
      // The note alone covers only part of the row, so for a player all 40 cells are checked for
      // stray pixels.
      EXPECT_TRUE(testing::cells_black(s.fb(), 0, 0, 39));
    }
  }
}

TEST(Board, EscWaitingStopsTheBoardBeforeAnythingIsDrawn) {
  // Esc from the keyboard, or the right button held down.
  for (bool by_mouse : {false, true}) {
    Screen s;
    if (by_mouse)
      s.backend.mouse_button(1, true, 100, 100, 0);
    else
      s.backend.key(kKeyEsc, 0);
    draw_board(s.d);
    // Entering graphics left the picture black, so any other colour here was drawn after the Esc
    // was already waiting.
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 320; ++x) ASSERT_EQ(s.at(x, y), 0) << by_mouse << " " << x << "," << y;
  }
}

TEST(Board, EscArrivingWhileTheBoardIsDrawnStopsItBeforeTheNextSquare) {
  Screen s;
  // The clock gains 1 microsecond per look at the input, so the Esc set for 40 falls due only
  // after a number of looks, part way through the drawing. Without the step the fake clock would
  // stand still during the pass.
  s.stepping.step_us = 1;  // time moves on at every look at the input
  s.backend.key(kKeyEsc, 40);
  draw_board(s.d);
  // Squares are drawn column by column, top to bottom: a first run of them
  // is complete, the rest and the labels are untouched.
  int drawn = 0;
  // Set at the first undrawn square. The loops below walk in drawing order, so a drawn square
  // found after it means the drawing went on past the stop.
  bool gap = false;
  for (int sc = 0; sc < 8; ++sc)
    for (int sr = 0; sr < 8; ++sr) {
      // These are screen positions, not board rows and columns, since the drawing order is defined
      // on the screen.
      const int x = 30 * sc + 10, y = 22 * sr + 14;
      // Both square colours are nonzero, so black means undrawn. Opposite corners are compared, so
      // a square cut off half way is neither full nor empty and fails the assertion.
      const bool full = s.at(x, y) != 0 && s.at(x + 29, y + 21) != 0;
      const bool empty = s.at(x, y) == 0 && s.at(x + 29, y + 21) == 0;
      ASSERT_TRUE(full || empty) << sc << "," << sr;
      if (full) {
        EXPECT_FALSE(gap) << "a square after the stop was drawn: " << sc << "," << sr;
        ++drawn;
      } else {
        gap = true;
      }
    }
  // The exact number depends on how often the input is looked at, so the test asks only for a stop
  // somewhere between the first and the last square.
  EXPECT_GT(drawn, 0);
  EXPECT_LT(drawn, 64);
  EXPECT_EQ(glyph_at(s, 0, 21), -1) << "no labels";
  EXPECT_TRUE(testing::cells_black(s.fb(), 3, 33, 37)) << "no panel texts";
}

TEST(Board, DrawBoardPollsBeforeEverySquare) {
  // A key other than Esc is left waiting and the board is drawn whole.
  Screen s;
  s.backend.key(kKeySpace, 0);
  draw_board(s.d);
  EXPECT_EQ(square_fill(s, 7, 7), 2);
  std::uint16_t code = 0;
  // The poll for Esc may look at the key but must not take it, or a key pressed during the drawing
  // would be lost to whoever reads the input next.
  EXPECT_TRUE(s.pc.key_waiting(code));
  EXPECT_EQ(code, kKeySpace);
}

// --- sprites

const char* const kKnightArt[18] = {
    "..........................", "..........................", "...........3..............",
    "..........313.............", "..........3133............", ".........3111133..........",
    ".........31111113.........", "........3111112113........", "........31111111113.......",
    "........311111311113......", ".......3111111133113......", ".......311111113.33.......",
    ".......3331111113.........", "..........31111113........", ".......333111111113.......",
    ".....3333333333333333.....", ".....3111111111111113.....", ".....3333333333333333.....",
};

// Row-major lookup: the knight's eye at x 14, y 7 is element 7 * 26 + 14 = 196 of sprite 2.
std::uint8_t code_at(int sprite, int x, int y) { return piece_sprites[sprite][y * kSpriteWidth + x]; }

TEST(Sprites, TheKnightIsExactlyTheGivenArt) {
  for (int y = 0; y < 18; ++y)
    for (int x = 0; x < 26; ++x) {
      const char c = kKnightArt[y][x];
      // A dot stands for code 0, and a digit character becomes its own value, so '3' gives the
      // outline code 3.
      EXPECT_EQ(code_at(2, x, y), c == '.' ? 0 : c - '0') << x << "," << y;
    }
}

TEST(Sprites, EveryPieceStandsOnTheCommonBaseWithinItsColumns) {
  // The limit of 6 leaves out the empty sprite, which has no base.
  for (int p = 0; p < 6; ++p) {
    for (int x = 0; x < 26; ++x) {
      const bool in = x >= 5 && x <= 20;
      EXPECT_EQ(code_at(p, x, 15), in ? 3 : 0) << p << " x " << x;
      EXPECT_EQ(code_at(p, x, 16), !in ? 0 : (x == 5 || x == 20) ? 3 : 1) << p << " x " << x;
      EXPECT_EQ(code_at(p, x, 17), in ? 3 : 0) << p << " x " << x;
    }
    for (int y = 0; y < 15; ++y)
      for (int x = 0; x < 26; ++x)
        if (x < 5 || x > 20) {
          EXPECT_EQ(code_at(p, x, y), 0) << p << " " << x << "," << y;
        }
  }
}

TEST(Sprites, DetailPixelsOnlyInTheBishopAndTheKnight) {
  // In sprite index order: two detail pixels in the bishop, one in the knight, which is its eye.
  const int want[7] = {0, 2, 1, 0, 0, 0, 0};
  for (int p = 0; p < 7; ++p) {
    int twos = 0;
    for (int y = 0; y < 18; ++y)
      for (int x = 0; x < 26; ++x) twos += code_at(p, x, y) == 2;
    EXPECT_EQ(twos, want[p]) << p;
  }
}

TEST(Sprites, BodiesAreClosedByTheirOutline) {
  // A body pixel next to the background would let a white piece run into
  // the square and leave a black one without its edge.
  for (int p = 0; p < 6; ++p) {
    for (int y = 0; y < 18; ++y)
      for (int x = 0; x < 26; ++x) {
        if (code_at(p, x, y) == 0) continue;
        const int dx[4] = {1, -1, 0, 0}, dy[4] = {0, 0, 1, -1};
        for (int d = 0; d < 4; ++d) {
          const int nx = x + dx[d], ny = y + dy[d];
          // A neighbour outside the sprite counts as background, so a body pixel on the sprite's
          // edge fails too. Only the four direct neighbours matter; touching the background
          // diagonally is allowed.
          const bool background = nx < 0 || nx >= 26 || ny < 0 || ny >= 18 || code_at(p, nx, ny) == 0;
          // Detail pixels are held to the same rule as body pixels. Only the outline may border
          // the background.
          if (code_at(p, x, y) != 3) {
            EXPECT_FALSE(background) << p << " " << x << "," << y;
          }
        }
      }
  }
}

TEST(Sprites, EveryPieceHasItsOwnSilhouetteAndTheEmptySpriteIsBlank) {
  // Black pieces are silhouettes: the set of non-background pixels must
  // differ from piece to piece.
  std::set<std::vector<bool>> shapes;
  for (int p = 0; p < 6; ++p) {
    std::vector<bool> shape;
    // Body, detail and outline all become true, so two pieces that differ only in their inner
    // drawing would count as the same shape.
    for (const std::uint8_t c : piece_sprites[p]) shape.push_back(c != 0);
    shapes.insert(shape);
  }
  // The set drops equal shapes, so a size of 6 proves that no two pieces share one.
  EXPECT_EQ(shapes.size(), 6u);
  for (const std::uint8_t c : piece_sprites[6]) ASSERT_EQ(c, 0);
}

TEST(Sprites, SpriteIndexOfEveryByte) {
  const struct {
    char letter;
    int index;
  } letters[] = {{'P', 0}, {'B', 1}, {'H', 2}, {'T', 3}, {'Q', 4}, {'K', 5}, {' ', 6}};
  for (const auto& l : letters) EXPECT_EQ(sprite_index(l.letter), l.index) << l.letter;
  // The counter is an int because an 8-bit one would wrap to 0 before reaching 256 and the loop
  // would not end.
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    // The string is built without its closing NUL, so byte 0 is not found in it and is checked as
    // an odd byte like the others.
    if (std::string("PBHTQK ").find(c) != std::string::npos) continue;
    EXPECT_EQ(sprite_index(c), 6) << b;
  }
}

TEST(Sprites, LabelGlyphsAreTheTabledBits) {
  const std::uint8_t rows[16][8] = {
      {0x18, 0x38, 0x18, 0x18, 0x18, 0x18, 0x7E, 0x00}, {0x7C, 0xC6, 0x06, 0x1C, 0x30, 0x66, 0xFE, 0x00},
      {0x7C, 0xC6, 0x06, 0x3C, 0x06, 0xC6, 0x7C, 0x00}, {0x1C, 0x3C, 0x6C, 0xCC, 0xFE, 0x0C, 0x1E, 0x00},
      {0xFE, 0xC0, 0xC0, 0xFC, 0x06, 0xC6, 0x7C, 0x00}, {0x38, 0x60, 0xC0, 0xFC, 0xC6, 0xC6, 0x7C, 0x00},
      {0xFE, 0xC6, 0x0C, 0x18, 0x30, 0x30, 0x30, 0x00}, {0x7C, 0xC6, 0xC6, 0x7C, 0xC6, 0xC6, 0x7C, 0x00},
      {0x00, 0x00, 0x78, 0x0C, 0x7C, 0xCC, 0x76, 0x00}, {0xE0, 0x60, 0x7C, 0x66, 0x66, 0x66, 0xDC, 0x00},
      {0x00, 0x00, 0x7C, 0xC6, 0xC0, 0xC6, 0x7C, 0x00}, {0x1C, 0x0C, 0x7C, 0xCC, 0xCC, 0xCC, 0x76, 0x00},
      {0x00, 0x00, 0x7C, 0xC6, 0xFE, 0xC0, 0x7C, 0x00}, {0x3C, 0x66, 0x60, 0xF8, 0x60, 0x60, 0xF0, 0x00},
      {0x00, 0x00, 0x76, 0xCC, 0xCC, 0x7C, 0x0C, 0xF8}, {0xE0, 0x60, 0x6C, 0x76, 0x66, 0x66, 0xE6, 0x00},
  };
  for (int g = 0; g < 16; ++g)
    for (int y = 0; y < 8; ++y) {
      int byte = 0;
      // The leftmost pixel ends up in the highest bit. The top line of the digit 1, with pixels 0
      // 0 0 1 1 0 0 0, builds up to 0x18.
      for (int x = 0; x < 8; ++x) byte = byte << 1 | label_glyphs[g][y * 8 + x];
      EXPECT_EQ(byte, rows[g][y]) << "glyph " << g << " row " << y;
    }
}

TEST(Board, DrawGlyphSetsOnlyTheBitsInWhite) {
  Screen s;
  // The ground is colour 2 rather than black, so that a glyph which also painted its unlit pixels
  // would show.
  for (int x = 0; x < 16; ++x)
    for (int y = 0; y < 16; ++y) put_pixel(s.d, x, y, 2);
  draw_glyph(s.d, 4, 4, 0);  // the digit 1
  for (int gy = 0; gy < 8; ++gy)
    for (int gx = 0; gx < 8; ++gx)
      EXPECT_EQ(s.at(4 + gx, 4 + gy), label_glyphs[0][gy * 8 + gx] ? 3 : 2) << gx << "," << gy;
  draw_glyph(s.d, 4, 4, 16);  // no such glyph: nothing
  draw_glyph(s.d, 4, 4, -1);
}

// --- pieces on squares

TEST(Board, PieceColoursOnBothSquareColours) {
  struct Case {
    int row, col;
    char piece;
    std::uint8_t colour;
  } cases[] = {
      {0, 0, 'H', 3},  // white knight on a dark square
      {0, 1, 'H', 0},  // black knight on a light square
      {4, 4, 'B', 0}, {4, 5, 'B', 3}, {7, 4, 'K', 0}, {0, 3, 'Q', 3},
  };
  for (std::uint8_t view : {std::uint8_t{0}, std::uint8_t{1}})
    for (const Case& c : cases) {
      Screen s(view);
      draw_board(s.d);
      draw_piece(s.d, c.row, c.col, c.piece, c.colour);
      // Expected pixels are found through the square's origin in the current view, so the same
      // board coordinates and colours serve both views.
      EXPECT_TRUE(square_shows(s, c.row, c.col, c.piece, c.colour)) << c.piece << int(c.colour);
    }
}

TEST(Board, KnightEyeIsTheContrastColour) {
  Screen s;
  draw_board(s.d);
  draw_piece(s.d, 0, 1, 'H', 0);  // b1: light
  const PixelOrigin o = square_origin(s.d, 0, 1);
  // The sprite starts at (12, 16) from the origin, 2 pixels inside the 30x22 square on every side.
  // That margin holds the two rings, which is why drawing a piece leaves them alone.
  EXPECT_EQ(s.at(o.x0 + 12 + 14, o.y0 + 16 + 7), 3);  // the eye
  EXPECT_EQ(s.at(o.x0 + 12 + 12, o.y0 + 16 + 7), 0);  // the body
  EXPECT_EQ(s.at(o.x0 + 12, o.y0 + 16), 1);           // the background
  draw_piece(s.d, 0, 0, 'H', 3);                      // a1: dark
  const PixelOrigin a = square_origin(s.d, 0, 0);
  EXPECT_EQ(s.at(a.x0 + 12 + 14, a.y0 + 16 + 7), 0);
  EXPECT_EQ(s.at(a.x0 + 12 + 12, a.y0 + 16 + 7), 3);
  // The outline stays black on a white piece as well; only body and detail swap colours.
  EXPECT_EQ(s.at(a.x0 + 12 + 11, a.y0 + 16 + 2), 0);  // the ear's outline
  EXPECT_EQ(s.at(a.x0 + 12, a.y0 + 16), 2);
}

TEST(Board, AnyOtherByteDrawsTheEmptySquareAndRingsStay) {
  for (char odd : {'\0', 'x', 'N', static_cast<char>(0xFF), ' '}) {
    Screen s;
    draw_board(s.d);
    // The two rings get different colours, so a mix-up between them or a repaint of either one
    // would be noticed.
    draw_outer_ring(s.d, 3, 3, 3);
    draw_inner_ring(s.d, 3, 3, 0);
    // The queen goes first so that the odd byte has something to wipe out; on a bare square,
    // drawing nothing at all would pass too.
    draw_piece(s.d, 3, 3, 'Q', 3);
    draw_piece(s.d, 3, 3, odd, 0);
    EXPECT_TRUE(square_shows(s, 3, 3, ' ', 0)) << int(odd);
    EXPECT_TRUE(ring_is(s, 3, 3, 0, 3));
    EXPECT_TRUE(ring_is(s, 3, 3, 1, 0));
  }
}

TEST(Board, SquaresOffTheBoardAreIgnored) {
  Screen s;
  draw_board(s.d);
  const auto before = s.fb().pixels;
  // The helper fills the sprite areas with a marker byte first, so even a stray sprite in the
  // colours already there would be counted.
  EXPECT_EQ(squares_painted(s,
                            [&] {
                              draw_piece(s.d, 8, 0, 'K', 3);
                              draw_piece(s.d, 0, -1, 'K', 3);
                              draw_outer_ring(s.d, 0, 8, 3);
                              draw_inner_ring(s.d, -1, 0, 3);
                            }),
            0u);
  // The count covers only sprite areas. Comparing the whole picture also catches ring pixels that
  // land on another square or outside the board.
  EXPECT_EQ(s.fb().pixels, before);
}

// --- selection mark and target frame

TEST(Board, SelectionMarkTakesTheContrastColourAndIsErased) {
  struct Case {
    int row, col;
    std::uint8_t mark;
  } cases[] = {{0, 0, 1}, {0, 1, 2}, {6, 3, 2}, {7, 7, 1}};
  // Dark squares (colour 2) expect mark 1 and light ones expect 2, so the mark stands out on both.
  for (const Case& c : cases) {
    Screen s(1);
    draw_board(s.d);
    mouse_show(s.d);
    s.d.cursor = {static_cast<std::uint8_t>(c.row), static_cast<std::uint8_t>(c.col)};
    draw_selection_mark(s.d);
    EXPECT_TRUE(ring_is(s, c.row, c.col, 1, c.mark));
    // The mark uses the inner ring only; the outer one must keep the square's colour.
    EXPECT_TRUE(ring_is(s, c.row, c.col, 0, square_colour(c.row, c.col)));
    EXPECT_TRUE(s.backend.cursor_visible());
    erase_selection_mark(s.d);
    EXPECT_TRUE(ring_is(s, c.row, c.col, 1, square_colour(c.row, c.col)));
    EXPECT_TRUE(s.backend.cursor_visible());
    // A count of 0 after drawing and erasing shows that neither call left an extra hide or show of
    // the mouse cursor behind.
    EXPECT_EQ(s.pc.cursor_count(), 0);
  }
}

TEST(Board, TargetFrameDrawsBothRingsAndKeepsTheMark) {
  Screen s;
  draw_board(s.d);
  s.d.cursor = {1, 4};
  s.d.target = {3, 4};
  draw_selection_mark(s.d);
  // The mark is drawn before the frame, so the last check shows that framing e4 does not disturb
  // the mark on e2.
  draw_target_frame(s.d, 3);
  EXPECT_TRUE(ring_is(s, 3, 4, 0, 3));
  EXPECT_TRUE(ring_is(s, 3, 4, 1, 3));
  EXPECT_TRUE(ring_is(s, 1, 4, 1, 2));  // e2 is light: magenta mark
}

TEST(Board, FlashTargetFrame) {
  struct Case {
    std::uint8_t valid;
    bool lit;
    std::uint8_t ring;  // colour of both target rings afterwards; 9 = square colour
  } cases[] = {{1, true, 3}, {0, true, 0}, {1, false, 9}, {0, false, 9}};
  for (const Case& c : cases) {
    Screen s;
    draw_board(s.d);
    s.d.cursor = {0, 6};
    s.d.target = {2, 5};
    s.d.choice_valid = c.valid;
    flash_target_frame(s.d, c.lit);
    // An unlit frame gives the target its own colour back whether the choice is valid or not; f3
    // is light, so both rings return to 1.
    const std::uint8_t want = c.ring == 9 ? square_colour(2, 5) : c.ring;
    EXPECT_TRUE(ring_is(s, 2, 5, 0, want)) << int(c.valid) << c.lit;
    EXPECT_TRUE(ring_is(s, 2, 5, 1, want)) << int(c.valid) << c.lit;
    // The test draws no mark itself, so the one found here comes from the flash call, in the lit
    // and in the unlit phase.
    EXPECT_TRUE(ring_is(s, 0, 6, 1, 1)) << "the mark on g1 (dark) stays";
  }
}

TEST(Board, AFlashOnTheCursorSquareLeavesItClean) {
  Screen s;
  draw_board(s.d);
  draw_piece(s.d, 1, 3, 'P', 3);
  // Taken with the pawn in place but without any mark, so it is the picture each unlit phase has
  // to restore.
  const auto clean = s.fb().pixels;
  // With cursor and target on one square, the mark and the frame share the inner ring, so a mark
  // drawn after the frame is cleared would remain visible.
  s.d.cursor = s.d.target = {1, 3};
  s.d.choice_valid = 1;
  // Several rounds are run so that a leftover from one flash would also show up in the next.
  for (int i = 0; i < 3; ++i) {
    flash_target_frame(s.d, true);
    EXPECT_TRUE(ring_is(s, 1, 3, 0, 3));
    flash_target_frame(s.d, false);
    EXPECT_EQ(s.fb().pixels, clean);
  }
}

}  // namespace
}  // namespace chess

// The stand-in graphics terminal decodes hand-written sequences as the
// protocols define them, so the encoder's tests rest on a decoder that does
// not share its shortcuts.
#include "platform/pc/testing/graphics_terminal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform::testing {
namespace {

// Colours are compared as 0xRRGGBB, so kBg (0x01000000) and kTextPixel, which lie above 24 bits,
// can never equal one of these four.
constexpr std::uint32_t kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kWhite = 0xFFFFFF;
constexpr std::uint32_t kBg = GraphicsTerminal::kBackground;

// 10 x 5 cells of 4 x 6 pixels: a 40 x 30 pixel screen.
GraphicsTerminal small_terminal() { return GraphicsTerminal(10, 5, 4, 6); }

struct Pixel {
  int x, y;
  std::uint32_t want;
};

// The bytes are fed in one call to a fresh terminal. Only the listed pixels are checked, so each
// case names both painted pixels and neighbours that must stay untouched.
struct DecodeCase {
  const char* what;
  std::string bytes;
  std::vector<Pixel> pixels;
};

void expect_pixels(const GraphicsTerminal& t, const DecodeCase& c) {
  // The message after << is evaluated only when the check fails, so front() is not reached on an
  // empty error list.
  EXPECT_TRUE(t.errors().empty()) << c.what << ": " << t.errors().front();
  for (const Pixel& p : c.pixels) {
    EXPECT_EQ(t.pixel(p.x, p.y), p.want) << c.what << " at " << p.x << "," << p.y;
  }
}

TEST(GraphicsTerminalSixel, DecodesAsTheGraphicsTerminalsDefineIt) {
  // A sixel character carries six pixels, top bit lowest, as its code minus 0x3F: '@' gives 1 (top
  // pixel only), '~' gives 63 (all six), '?' gives 0. In the first case one '@' paints y = 0 and
  // 1, because without raster attributes a sixel pixel is two high. In the carriage return case
  // '$' goes back to x = 0 and '?' skips the white pixel, so red lands at x = 1; '-' moves down to
  // y = 6, still in red.
  const DecodeCase cases[] = {
      {"no raster attributes: pixels are twice as tall as wide",
       "\x1bPq#0;2;100;0;0@\x1b\\",
       {{0, 0, kRed}, {0, 1, kRed}, {0, 2, kBg}, {1, 0, kBg}}},
      {"P1 = 7 is square pixels", "\x1bP7q#1;2;0;100;0~\x1b\\", {{0, 0, kGreen}, {0, 5, kGreen}, {0, 6, kBg}}},
      {"raster attributes 1:1 win over P1, with a repeat",
       "\x1bP0;1q\"1;1;3;6#2;2;0;0;100!3~\x1b\\",
       {{0, 0, kBlue}, {2, 5, kBlue}, {3, 0, kBg}, {0, 6, kBg}}},
      {"carriage return and next line",
       "\x1bP0;1q\"1;1#1;2;100;100;100@$#2;2;100;0;0?@-@\x1b\\",
       {{0, 0, kWhite}, {1, 0, kRed}, {0, 6, kRed}, {1, 6, kBg}}},
      {"HLS colours: hue 0 blue, 120 red, 240 green",
       "\x1bP0;1q\"1;1#1;1;0;50;100@#2;1;120;50;100@#3;1;240;50;100@\x1b\\",
       {{0, 0, kBlue}, {1, 0, kRed}, {2, 0, kGreen}}},
      {"a register never defined is none of the colours", "\x1bP0;1q\"1;1#9@\x1b\\", {{0, 0, 0x03000000u}}},
      {"drawn at the cursor cell", "\x1b[2;3H\x1bP0;1q\"1;1#1;2;100;0;0@\x1b\\", {{8, 6, kRed}, {0, 0, kBg}}},
      {"a bit pattern: top and bottom pixels only",
       "\x1bP0;1q\"1;1#1;2;100;0;0`\x1b\\",  // 0x60 - 0x3F = 100001b
       {{0, 0, kRed}, {0, 1, kBg}, {0, 4, kBg}, {0, 5, kRed}}},
  };
  for (const DecodeCase& c : cases) {
    GraphicsTerminal t = small_terminal();
    t.feed(c.bytes);
    expect_pixels(t, c);
    // The count catches a case that is dropped whole or split in two, which the pixel checks alone
    // could miss.
    EXPECT_EQ(t.sixel_images().size(), 1u) << c.what;
  }
}

// The raster size 4;6 covers exactly one cell, while '@' sets only its top left pixel. Pixel (1,
// 1) is therefore a zero bit inside the image: it becomes background with P2 = 0 and keeps the
// character's pixel with P2 = 1.
TEST(GraphicsTerminalSixel, P2SelectsWhetherZeroBitsKeepWhatWasThere) {
  for (const int p2 : {0, 1}) {
    GraphicsTerminal t = small_terminal();
    t.feed("X");  // a character in cell (0, 0)
    // Printing X moved the cursor to the next cell. CSI H brings it home, or the image would start
    // at x = 4 and miss the character.
    t.feed("\x1b[H\x1bP0;" + std::to_string(p2) + "q\"1;1;4;6#1;2;100;0;0@\x1b\\");
    EXPECT_EQ(t.pixel(0, 0), kRed);
    EXPECT_EQ(t.pixel(1, 1), p2 == 1 ? GraphicsTerminal::kTextPixel : kBg) << "P2=" << p2;
  }
}

// Cells are 6 pixels high, so an image of 7 rows starting at cell row 1 covers y = 6 to 12, and y
// = 12 already belongs to row 2.
TEST(GraphicsTerminalSixel, CursorGoesBelowTheImageAndTheLastRowScrolls) {
  GraphicsTerminal t = small_terminal();
  // Seven pixel rows at cell row 1 reach into row 2: the cursor goes to row 3.
  t.feed("\x1b[2;1H\x1bP0;1q\"1;1;1;7#1;2;100;0;0~-@\x1b\\");
  EXPECT_EQ(t.cursor_row(), 3);
  EXPECT_EQ(t.scrolls(), 0);
  ASSERT_EQ(t.sixel_images().size(), 1u);
  EXPECT_EQ(t.sixel_images()[0].height, 7);
  // sixel_rows() sums the heights of all images since the last reset; with one image it equals
  // that image's height.
  EXPECT_EQ(t.sixel_rows(), 7);
  // An image in the last row pushes the screen up.
  t.feed("\x1b[5;1H\x1bP0;1q\"1;1#1;2;100;0;0@\x1b\\");
  EXPECT_EQ(t.scrolls(), 1);
  EXPECT_EQ(t.cursor_row(), 4);
  // The image was drawn at y = 24 (row 4 times 6) and the scroll moved the canvas up by one cell,
  // 24 - 6 = 18.
  EXPECT_EQ(t.pixel(0, 18), kRed) << "row 4 moved up to row 3";
}

// The kitty tests' pixel data: two pixels, red then blue (RGB).
constexpr const char* kRedBlue = "/wAAAAD/";

TEST(GraphicsTerminalKitty, DecodesTransmissionsInEveryWayTheyArrive) {
  // The three pieces cut the base64 text into 4, 2 and 2 characters, so the text has to be joined
  // before it is decoded. With c=2,r=1 the two image pixels are stretched over 8 x 6 terminal
  // pixels, each 4 wide: x = 0 to 3 red, 4 to 7 blue. In the last case a=t only stores, so (0, 0)
  // stays background until a=p draws at row 2, y = 12.
  const DecodeCase cases[] = {
      {"RGB at the cursor",
       "\x1b[2;2H\x1b_Ga=T,f=24,s=2,v=1,i=7;/wAAAAD/\x1b\\",
       {{4, 6, kRed}, {5, 6, kBlue}, {6, 6, kBg}}},
      {"in pieces",
       "\x1b_Ga=T,f=24,s=2,v=1,i=7,m=1;/wAA\x1b\\\x1b_Gm=1;AA\x1b\\\x1b_Gm=0;D/\x1b\\",
       {{0, 0, kRed}, {1, 0, kBlue}}},
      {"zlib-compressed", "\x1b_Ga=T,f=24,o=z,s=2,v=1,i=7;eJz7zwAE/wEG/wH/\x1b\\", {{0, 0, kRed}, {1, 0, kBlue}}},
      {"RGBA: alpha 0 shows what is under it",
       "X\x1b[H\x1b_Ga=T,f=32,s=2,v=1,i=7;/wAAAAAA//8=\x1b\\",
       {{0, 0, GraphicsTerminal::kTextPixel}, {1, 0, kBlue}}},
      {"PNG",
       "\x1b_Ga=T,f=100,i=7;iVBORw0KGgoAAAANSUhEUgAAAAIAAAABCAIAAAB7QOjdAAAAD0lEQVR4nGNg+M/w//9/AAr8A/"
       "36be9XAAAAAElFTkSuQmCC\x1b\\",
       {{0, 0, kGreen}, {1, 0, kWhite}}},
      {"fitted to cells",
       "\x1b_Ga=T,f=24,s=2,v=1,i=7,c=2,r=1;/wAAAAD/\x1b\\",
       {{0, 0, kRed}, {3, 5, kRed}, {4, 0, kBlue}, {7, 5, kBlue}, {8, 0, kBg}, {0, 6, kBg}}},
      {"part of the image", "\x1b_Ga=T,f=24,s=2,v=1,i=7,x=1,w=1;/wAAAAD/\x1b\\", {{0, 0, kBlue}, {1, 0, kBg}}},
      {"transmit, then put",
       "\x1b_Ga=t,f=24,s=2,v=1,i=7;/wAAAAD/\x1b\\\x1b[3;1H\x1b_Ga=p,i=7\x1b\\",
       {{0, 0, kBg}, {0, 12, kRed}}},
  };
  for (const DecodeCase& c : cases) {
    GraphicsTerminal t = small_terminal();
    t.feed(c.bytes);
    expect_pixels(t, c);
    // A transmission in pieces counts once, and a later put adds nothing. at() throws when id 7
    // was never recorded.
    EXPECT_EQ(t.kitty_transmits().at(7), 1) << c.what;
  }
}

TEST(GraphicsTerminalKitty, SameIdReplacesDeleteRemoves) {
  GraphicsTerminal t = small_terminal();
  // C=1 keeps the cursor where it was, so the later put without a position of its own lands on the
  // same cell as the second send.
  const std::string send = std::string("\x1b_Ga=T,f=24,s=2,v=1,i=5,p=1,q=2,C=1;") + kRedBlue + "\x1b\\";
  t.feed(send);
  t.feed("\x1b[2;1H" + send);
  ASSERT_EQ(t.kitty_placements().size(), 1u);
  EXPECT_EQ(t.kitty_placements()[0].row, 1);
  EXPECT_EQ(t.pixel(0, 0), kBg) << "the first placement went with the old image";
  // Transmissions are counted per id even when the newer one replaces the image, so this is 2
  // while only one placement is left.
  EXPECT_EQ(t.kitty_transmits().at(5), 2);
  EXPECT_EQ(t.cursor_row(), 1) << "C=1: the cursor stays";

  t.feed("\x1b_Ga=d,d=i,i=5\x1b\\");
  EXPECT_TRUE(t.kitty_placements().empty());
  EXPECT_EQ(t.kitty_images(), 1u) << "lower-case d=i keeps the image";
  t.feed("\x1b_Ga=p,i=5\x1b\\");
  EXPECT_EQ(t.kitty_placements().size(), 1u);
  t.feed("\x1b_Ga=d,d=I,i=5\x1b\\");
  EXPECT_TRUE(t.kitty_placements().empty());
  EXPECT_EQ(t.kitty_images(), 0u);
  // The put had been at row 1, so y = 6 is where its red pixel would still show if the delete had
  // left it drawn.
  EXPECT_EQ(t.pixel(0, 6), kBg);
  EXPECT_TRUE(t.errors().empty());
}

// Each input breaks one rule. The size case, for example, announces 3 x 1 RGB pixels, which need 9
// bytes, but carries 6. A broken transmission must leave neither an image nor a placement behind.
TEST(GraphicsTerminalKitty, BrokenTransmissionsAreErrorsAndStoreNothing) {
  const char* cases[] = {
      "\x1b_Ga=T,f=24,s=2,v=1,i=7;/w*AAAD/\x1b\\",      // not base64
      "\x1b_Ga=T,f=24,s=3,v=1,i=7;/wAAAAD/\x1b\\",      // size does not match
      "\x1b_Ga=T,f=24,o=z,s=2,v=1,i=7;/wAAAAD/\x1b\\",  // not zlib
      "\x1b_Ga=T,f=100,i=7;/wAAAAD/\x1b\\",             // not PNG
      "\x1b_Ga=T,f=24,t=f,s=2,v=1,i=7;L3RtcC94\x1b\\",  // a file, not direct
      "\x1b_Ga=p,i=99\x1b\\",                           // no such image
      "\x1b_Gbad;\x1b\\",                               // no key=value
  };
  for (const char* bytes : cases) {
    GraphicsTerminal t = small_terminal();
    t.feed(bytes);
    // bytes + 3 skips the ESC _ G opening, so that a failure message starts at the readable keys.
    EXPECT_FALSE(t.errors().empty()) << bytes + 3;
    EXPECT_EQ(t.kitty_images(), 0u) << bytes + 3;
    EXPECT_TRUE(t.kitty_placements().empty()) << bytes + 3;
  }
}

// Pieces of one byte cut every sequence at every possible point, so the parser has to hold an
// unfinished one until the next feed(). The title, the character set choice and the colour change
// have no state checked here, but must pass without an error.
TEST(GraphicsTerminal, QueriesModesAndTextSurviveAnySplit) {
  const std::string bytes =
      "\x1b[?1049h\x1b[?25l\x1b[>1u"
      "\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\"
      "\x1b[c\x1b[14t\x1b[16t\x1b[18t\x1b[?1016$p\x1b[6n"
      "\x1b]0;title\a\x1b(B\x1b[1;31m"
      "\x1b[3;4Hhi\r\nok\x1b[<u\x1b[?1049l";
  const std::vector<GraphicsQuery> want = {
      {GraphicsQuery::Kind::KittyGraphics, 31}, {GraphicsQuery::Kind::PrimaryAttributes, 0},
      {GraphicsQuery::Kind::WindowPixels, 0},   {GraphicsQuery::Kind::CellPixels, 0},
      {GraphicsQuery::Kind::TextArea, 0},       {GraphicsQuery::Kind::ModeReport, 1016},
      {GraphicsQuery::Kind::CursorPosition, 0},
  };
  for (const std::size_t piece : {bytes.size(), std::size_t{1}, std::size_t{3}}) {
    GraphicsTerminal t = small_terminal();
    // substr() shortens the last piece when fewer than piece bytes remain.
    for (std::size_t at = 0; at < bytes.size(); at += piece) t.feed(std::string_view(bytes).substr(at, piece));
    EXPECT_EQ(t.queries(), want) << "pieces of " << piece;
    // at() throws for a mode never mentioned, so false here means the mode was seen and switched
    // off, not that it is absent.
    EXPECT_EQ(t.modes().at(1049), false);
    EXPECT_EQ(t.modes().at(25), false);
    EXPECT_EQ(t.keyboard_flag_depth(), 0);
    EXPECT_EQ(t.kitty_images(), 0u) << "a query stores nothing";
    EXPECT_EQ(t.text(2), "   hi     ");
    EXPECT_EQ(t.text(3), "ok        ");
    // The cursor positions in the bytes count from 1: 3;4 is row 2, column 3, whose first pixel is
    // (3 * 4, 2 * 6) = (12, 12).
    EXPECT_EQ(t.pixel(12, 12), GraphicsTerminal::kTextPixel);
    EXPECT_TRUE(t.errors().empty());
  }
}

TEST(GraphicsTerminal, AnswersQueriesAsATerminalWithTheseAbilities) {
  struct Case {
    TerminalAbilities can;
    std::string want;
  };
  const std::string asked = "\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\\x1b[?1016$p\x1b[14t\x1b[16t\x1b[c";
  // The braces fill kitty, sixel, pixel_mouse and tells_cell_size in that order. Sizes are
  // reported height first: 5 rows of 6 and 10 columns of 4 give 4;30;40, and one cell gives 6;6;4.
  // A terminal without kitty or cell sizes stays silent on those queries, but one without mode
  // 1016 still answers, with state 0.
  const Case cases[] = {
      {{}, "\x1b_Gi=31;OK\x1b\\\x1b[?1016;2$y\x1b[4;30;40t\x1b[6;6;4t\x1b[?62;4;22c"},
      {{false, true, false, false}, "\x1b[?1016;0$y\x1b[?62;4;22c"},
      {{true, false, true, true}, "\x1b_Gi=31;OK\x1b\\\x1b[?1016;2$y\x1b[4;30;40t\x1b[6;6;4t\x1b[?62;22c"},
  };
  for (const Case& c : cases) {
    GraphicsTerminal t = small_terminal();
    t.feed(asked);
    EXPECT_EQ(t.answer_queries(c.can), c.want);
    EXPECT_EQ(t.answer_queries(c.can), "") << "each query is answered once";
    // Once set, mode 1016 reports 1 instead of 2; a terminal that lacks it goes on reporting 0.
    // The cursor report counts from 1, like the position that was set.
    t.feed("\x1b[?1016h\x1b[?1016$p\x1b[2;3H\x1b[6n");
    EXPECT_EQ(t.answer_queries(c.can),
              std::string(c.can.pixel_mouse ? "\x1b[?1016;1$y" : "\x1b[?1016;0$y") + "\x1b[2;3R");
  }
}

TEST(GraphicsTerminal, ClearingAndScrollingText) {
  GraphicsTerminal t = small_terminal();
  // The text stands in the bottom row, so the line feed cannot move down and scrolls the screen,
  // carrying the text to row 3.
  t.feed("\x1b[5;1Hlast\n");
  EXPECT_EQ(t.scrolls(), 1);
  EXPECT_EQ(t.text(3), "last      ");
  t.feed("\x1b[4;3H\x1b[J");
  EXPECT_EQ(t.text(3), "la        ");
  // CSI J erases only from the cursor onward, here from column 2 of row 3, and is not counted as a
  // screen clear; CSI 2 J is.
  EXPECT_EQ(t.screen_clears(), 0);
  t.feed("\x1b[2J");
  EXPECT_EQ(t.text(3), "          ");
  EXPECT_EQ(t.screen_clears(), 1);
  // A long line wraps at the right edge.
  t.feed("\x1b[1;1H0123456789ab");
  // The ten digits fill row 0 of the ten columns exactly, and the two letters go on at the start
  // of row 1.
  EXPECT_EQ(t.text(1), "ab        ");
}

}  // namespace
}  // namespace platform::testing

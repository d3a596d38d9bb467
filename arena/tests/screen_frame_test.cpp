// The composed frame, cell by cell: walls, banner, score overlay, figures,
// and blocks from the file that hold anything at all.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "arena/glyphs.h"
#include "arena/mirlanto.h"
#include "arena/rules.h"
#include "arena/screen.h"
#include "arena/startup.h"
#include "arena/testing/copy.h"
#include "arena/testing/player_files.h"

namespace arena {
namespace {

// Expected frames are written as text; these stand for the code page 437
// codes that have no plain-text look.
std::uint8_t code_of(char c) {
  switch (c) {
    case '#': return 0xB0;  // wall
    case '{': return 0x11;  // own figure, eating phase
    case '}': return 0x10;
    case '@': return 0x01;  // own face in an odd second
    case '&': return 0x02;  // own face in an even second
    case '[': return 0x1B;  // another figure, eating phase
    case ']': return 0x1A;
    case '~': return 0x00;  // NUL of a short name
    default: return static_cast<std::uint8_t>(c);
  }
}

struct Player {
  std::int32_t position;
  std::uint8_t face;
  const char* name;  // up to 8 characters, the rest NUL
  int row, column, lives, points, minutes, seconds;
};

class Frame : public ::testing::Test {
protected:
  testing::Copy copy{1700000001};  // an odd second: overlay shown
  platform::FakeClock& clock = copy.clock;
  platform::testing::FakeConsole& console = copy.console;
  Mirlanto& m = copy.m;
  std::vector<PlayerNode> nodes;

  void SetUp() override {
    m.own_position = 0;
    build_wall_table(m);
  }

  // Builds the list in the given order (the head first).
  void set_players(const std::vector<Player>& players) {
    nodes.assign(players.size(), PlayerNode{});
    for (std::size_t i = 0; i < players.size(); ++i) {
      const Player& p = players[i];
      const testing::Bytes b =
          testing::block(BLOCK_IN_USE, p.name, p.face, p.row, p.column, p.lives, p.points, p.minutes, p.seconds);
      std::memcpy(&nodes[i].block, b.data(), sizeof nodes[i].block);
      nodes[i].position = p.position;
      nodes[i].next = i + 1 < players.size() ? &nodes[i + 1] : nullptr;
    }
    m.player_list = nodes.empty() ? nullptr : &nodes[0];
  }

  // Row 24 is the banner with `cover` written over it from column `at`.
  static std::string banner_row(const std::string& cover = "", int at = 0) {
    std::string row(kScreenColumns, ' ');
    for (std::size_t i = 0; kBanner[i] != '\0' && i < row.size(); ++i) row[i] = kBanner[i];
    row.replace(static_cast<std::size_t>(at), cover.size(), cover);
    return row;
  }

  void expect_frame(const std::vector<std::string>& rows) {
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(kScreenRows));
    for (int r = 0; r < kScreenRows; ++r) {
      ASSERT_EQ(rows[r].size(), static_cast<std::size_t>(kScreenColumns)) << "row " << r;
      for (int c = 0; c < kScreenColumns; ++c) {
        EXPECT_EQ(static_cast<int>(m.screen_buffer[r][c]), static_cast<int>(code_of(rows[r][c])))
            << "row " << r << " column " << c << " expected '" << rows[r][c] << "'";
      }
    }
  }

  // The frame of the first test, with the overlay (odd second) or without.
  std::vector<std::string> expected_walls_frame(bool overlay) {
    std::vector<std::string> rows = {
        " c-CAROL~~~ b-BOBBYBOB a-ALICE~~~ o-ME~~~~~~                                    ",  // 0
        " 3 4(b)0:59 7 00 00:15 9 99 59:00 9 12 05:07                                    ",  // 1
        "                                                                                ",  // 2
        "    ###                        ###############                                  ",  // 3
        "    ###############            ###                           ###                ",  // 4
        "                               ###   #########               ###                ",  // 5
        "                                                             ###                ",  // 6
        "                                                             ###                ",  // 7
        "          #########   #####################      #########                      ",  // 8
        "                                                       ###                      ",  // 9
        "             ###                                       ###      #########       ",  // 10
        " ######      ###         ############      ###         ###                      ",  // 11
        "             ###         ###               ###         ###                      ",  // 12
        "             ###   #########               ###         ###                      ",  // 13
        "       #########         ###               ###         #########                ",  // 14
        "             ###         ###               ###                                  ",  // 15
        "                         ###               ###         #########                ",  // 16
        "                         #####################         ###                      ",  // 17
        "          #########                                    ###                      ",  // 18
        "                                              ############         ###          ",  // 19
        "          ###                                                      ###      {@} ",  // 20
        "          ###                                                      ###          ",  // 21
        "          ###               ###########################            ###          ",  // 22
        "                                                                                ",  // 23
        banner_row("[a]", 4),                                                                // 24
    };
    if (!overlay) {
      rows[0] = std::string(80, ' ');
      rows[1] = "    (b)" + std::string(73, ' ');
    }
    return rows;
  }
};

const std::vector<Player> kFourPlayers = {
    // Head of the list: the block with the highest offset.
    {48, 'c', "CAROL", -1, 5, 3, 45, 10, 59},  // off the arena: overlay entry only
    {32, 'b', "BOBBYBOB", 1, 5, 7, 0, 0, 15},  // prey phase, over the overlay
    {16, 'a', "ALICE", 24, 5, 9, 99, 59, 0},   // eating phase, over the banner
    {0, 'o', "ME", 20, 77, 9, 12, 5, 7},       // own figure, eating phase
};

TEST_F(Frame, WallsBannerOverlayAndFiguresInAnOddSecond) {
  set_players(kFourPlayers);
  compose_frame(m);
  expect_frame(expected_walls_frame(true));
}

TEST_F(Frame, OverlayHiddenInAnEvenSecond) {
  clock.set_wall_base(1700000002);
  set_players(kFourPlayers);
  compose_frame(m);
  expect_frame(expected_walls_frame(false));
}

TEST_F(Frame, DrawScreenShowsTheComposedFrame) {
  set_players(kFourPlayers);
  draw_screen(m);
  EXPECT_EQ(console.show_count, 1);
  EXPECT_EQ(std::memcmp(console.last_frame, m.screen_buffer, sizeof m.screen_buffer), 0);
  flash_screen(m);
  EXPECT_EQ(console.flash_count, 1);
}

TEST_F(Frame, FigureShapes) {
  struct Case {
    std::int32_t position;
    int seconds;
    const char* shape;
  };
  const Case cases[] = {
      {0, 5, "{@}"},    // own, eating phase, odd second
      {0, 4, "{&}"},    // own, eating phase, even second
      {0, 15, "<@>"},   // own, prey phase
      {0, 14, "<&>"},   //
      {0, 45, "{@}"},   // 40-49 is an eating phase again
      {16, 5, "[f]"},   // another player, eating phase
      {16, 14, "(f)"},  // another player, prey phase
      {16, 59, "(f)"},  //
  };
  clock.set_wall_base(1700000000);
  for (const Case& c : cases) {
    set_players({{c.position, 'f', "X", 0, 2, 9, 0, 0, c.seconds}});
    compose_frame(m);
    EXPECT_EQ(code_of(c.shape[0]), m.screen_buffer[0][1]) << c.shape;
    EXPECT_EQ(code_of(c.shape[1]), m.screen_buffer[0][2]) << c.shape;
    EXPECT_EQ(code_of(c.shape[2]), m.screen_buffer[0][3]) << c.shape;
    EXPECT_EQ(0x20, m.screen_buffer[0][0]) << "column 0 stays blank";
  }
}

TEST_F(Frame, AsciiStandInsKeepEveryShapeApart) {
  // Every code has a printable ASCII stand-in; every glyph the arena or the
  // flash draws has one of its own.
  for (int code = 0; code < 256; ++code) {
    const char c = glyph::ascii_stand_in(static_cast<std::uint8_t>(code));
    EXPECT_TRUE(c >= 0x20 && c < 0x7F) << code;
    EXPECT_EQ(glyph::ascii_stand_ins()[static_cast<std::size_t>(code)], c);
  }
  for (const std::uint8_t code :
       {glyph::kWall, glyph::kOwnFace, glyph::kOwnFaceBlink, glyph::kOwnEaterLeft, glyph::kOwnEaterRight,
        glyph::kOtherEaterLeft, glyph::kOtherEaterRight, glyph::kFlash}) {
    EXPECT_NE(glyph::ascii_stand_in(code), glyph::kNoStandIn) << int{code};
  }
  EXPECT_EQ(glyph::ascii_stand_in(0), ' ') << "a NUL of a name shows as a blank";
  EXPECT_EQ(glyph::ascii_stand_in(0x9B), glyph::kNoStandIn);
  // The four figure shapes, and the blinking face, stay apart.
  auto shape = [](std::uint8_t left, std::uint8_t middle, std::uint8_t right) {
    return std::string{glyph::ascii_stand_in(left), glyph::ascii_stand_in(middle), glyph::ascii_stand_in(right)};
  };
  const std::set<std::string> shapes = {
      shape(glyph::kOwnEaterLeft, glyph::kOwnFace, glyph::kOwnEaterRight),
      shape(glyph::kOwnEaterLeft, glyph::kOwnFaceBlink, glyph::kOwnEaterRight),
      shape(glyph::kOwnPreyLeft, glyph::kOwnFace, glyph::kOwnPreyRight),
      shape(glyph::kOtherEaterLeft, 'f', glyph::kOtherEaterRight),
      shape(glyph::kOtherPreyLeft, 'f', glyph::kOtherPreyRight),
  };
  EXPECT_EQ(shapes.size(), 5u);
  EXPECT_EQ(shapes.count("[@]") + shapes.count("<@>") + shapes.count("{f}") + shapes.count("(f)"), 4u);
}

TEST_F(Frame, NearestBlockToTheFileStartIsSeenOnASharedCell) {
  clock.set_wall_base(1700000000);
  set_players({{64, 'x', "X", 6, 8, 9, 0, 0, 0}, {16, 'y', "Y", 6, 8, 9, 0, 0, 10}});
  compose_frame(m);
  EXPECT_EQ(m.screen_buffer[6][7], '(');
  EXPECT_EQ(m.screen_buffer[6][8], 'y');
}

TEST_F(Frame, MoreThanFiftySixPlayersDropTheEntriesThatDoNotFit) {
  std::vector<Player> players;
  for (int i = 0; i < 60; ++i) {
    players.push_back(
        {16 * (60 - i), static_cast<std::uint8_t>('A' + i % 26), "P", 23, 2 + 3 * (i % 26), i % 10, i, i % 60, i});
  }
  set_players(players);
  std::memset(m.key_state, 0, sizeof m.key_state);
  compose_frame(m);
  // 8 bands of 7: the 56th entry stands at row 21, column 66; no 57th.
  EXPECT_EQ(m.screen_buffer[21][67], 'A' + 55 % 26);
  EXPECT_EQ(m.screen_buffer[22][67], '5');
  // Row 24 still holds the banner (no figure stands there).
  const std::string banner = banner_row();
  for (int c = 0; c < kScreenColumns; ++c) EXPECT_EQ(m.screen_buffer[24][c], static_cast<std::uint8_t>(banner[c]));
  // Nothing spilled past the buffer into the next field.
  for (std::uint8_t k : m.key_state) EXPECT_EQ(k, 0);
}

TEST_F(Frame, HostileBlocksAreDrawnSafely) {
  std::vector<Player> players = {
      {16, 0x1B, "\x1b[2J\x1b]0", 100, -7, -128, 127, -100, 127},  // far off the arena
      {32, 0x1B, "\x1b", 24, 78, 99, -99, 60, -1},                 // right half off the screen
      {48, 0x07, "\x07\x7f", -128, 77, 9, 0, 0, 0},
      {64, 0xFF, "\xff\xfe", 5, 1, 9, 0, 0, 0},  // column 1 is no cell middle
  };
  set_players(players);
  std::memset(m.key_state, 0, sizeof m.key_state);
  compose_frame(m);
  std::uint8_t hostile[kScreenRows][kScreenColumns];
  std::memcpy(hostile, m.screen_buffer, sizeof hostile);
  // None of the figures is on the arena: rows 3-24 show walls and banner alone.
  set_players({});
  compose_frame(m);
  for (int r = 3; r < kScreenRows; ++r) {
    EXPECT_EQ(std::memcmp(hostile[r], m.screen_buffer[r], kScreenColumns), 0) << "row " << r;
  }
  std::memcpy(m.screen_buffer, hostile, sizeof hostile);
  // The overlay shows the bytes as they are, inside the slot.
  EXPECT_EQ(m.screen_buffer[0][1], 0x1B);
  EXPECT_EQ(m.screen_buffer[0][3], 0x1B);
  EXPECT_EQ(m.screen_buffer[0][11], 0x20) << "slot column untouched";
  // Out-of-range numbers give odd characters but stay in their cells.
  EXPECT_EQ(m.screen_buffer[1][1], static_cast<std::uint8_t>(-128 + 0x30));
  EXPECT_EQ(m.screen_buffer[2][0], 0x20);
  for (std::uint8_t k : m.key_state) EXPECT_EQ(k, 0);
}

}  // namespace
}  // namespace arena

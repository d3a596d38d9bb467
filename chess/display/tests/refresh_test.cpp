// The status panel and the differential refresh: what the first refresh
// draws, the panel texts for every status, and that a move redraws only
// the squares it changed while the picture ends up as a full redraw would.
#include <gtest/gtest.h>

#include <vector>

#include "chess/display/tests/display_fixture.h"

namespace chess {
namespace {

using testing::cells_black;
using testing::Screen;
using testing::square_shows;
using testing::text_shows;

std::vector<std::uint8_t> board_area(const Screen& s) {
  std::vector<std::uint8_t> px;
  for (int y = 14; y <= 189; ++y)
    for (int x = 10; x <= 249; ++x) px.push_back(s.at(x, y));
  return px;
}

bool all_pieces_shown(const Screen& s) {
  for (int row = 0; row < 8; ++row)
    for (int col = 0; col < 8; ++col) {
      const char w = s.pos.record.board[0][row][col], b = s.pos.record.board[1][row][col];
      const bool ok = w != ' ' ? square_shows(s, row, col, w, 3) : square_shows(s, row, col, b, 0);
      if (!ok) return false;
    }
  return true;
}

TEST(Refresh, FirstRefreshOfANewGameForTheWhitePlayer) {
  Screen s(0, 'P', "Anna");
  init_new_game(s.pos.record, 0, "Anna");  // Black has not joined
  s.before_first_refresh();
  EXPECT_EQ(squares_painted(s, [&] { s.pass_refresh(); }), 32u);
  EXPECT_TRUE(all_pieces_shown(s));
  EXPECT_TRUE(text_shows(s.fb(), 5, 32, "Anna", 3));
  EXPECT_TRUE(cells_black(s.fb(), 6, 32, 39));
  EXPECT_TRUE(cells_black(s.fb(), 11, 32, 39));  // no name yet
  EXPECT_TRUE(text_shows(s.fb(), 12, 32, "(absent)", 2));
  EXPECT_TRUE(text_shows(s.fb(), 0, 0, "It's White's turn.", 3));
  EXPECT_TRUE(text_shows(s.fb(), 0, 18, " (You)             ", 1));
  EXPECT_TRUE(cells_black(s.fb(), 0, 37, 39));
  EXPECT_TRUE(cells_black(s.fb(), 19, 34, 37));
  EXPECT_TRUE(cells_black(s.fb(), 22, 34, 38));
  EXPECT_TRUE(cells_black(s.fb(), 23, 34, 37));
  EXPECT_TRUE(text_shows(s.fb(), 16, 34, "Last", 1));  // fixed texts untouched
  EXPECT_EQ(s.pc.cursor_count(), 0);                   // hide and show balanced
  EXPECT_TRUE(s.backend.cursor_visible());
}

TEST(Refresh, BlacksViewShowsEveryPieceWhereItStands) {
  Screen s(1, 'P', "Bob");
  s.new_game();
  s.first_refresh();
  EXPECT_TRUE(all_pieces_shown(s));
  // Black's king (e8) is on the bottom row, fourth square from the left.
  EXPECT_TRUE(square_shows(s, 7, 4, 'K', 0));
  EXPECT_EQ(square_origin(s.d, 7, 4).x0, 90);
  EXPECT_EQ(square_origin(s.d, 7, 4).y0, 154);
  EXPECT_TRUE(text_shows(s.fb(), 0, 18, " (the other player)", 1));
}

TEST(Refresh, AWatcherSeesNoRoleText) {
  Screen s(0, 'V', "");
  s.new_game();
  s.first_refresh();
  EXPECT_TRUE(text_shows(s.fb(), 0, 18, "(You're just watching)", 1));
  s.d.game_status = 2;
  s.flip_turn();
  s.pass_refresh();
  EXPECT_TRUE(text_shows(s.fb(), 0, 0, "White's Victory.  ", 3));
  EXPECT_TRUE(text_shows(s.fb(), 0, 18, "(You're just watching)", 1));
}

// A note over the top line (the drive's, as wide as the turn block) goes
// with the next redraw of the turn block, a watcher's remark included.
TEST(Refresh, TheTurnBlockDrawnAnewCoversANoteOverTheTopLine) {
  for (const char mode : {'V', 'P'}) {
    Screen s(0, mode, mode == 'P' ? "Anna" : "");
    s.new_game();
    s.first_refresh();
    put_text(s.d, kTopRow, kTurnColumn, kWhite, "Drive not answering: handle lost     ");
    s.d.last_drawn_status = ' ';
    s.pass_refresh();
    EXPECT_TRUE(text_shows(s.fb(), 0, 0, "It's White's turn.", 3)) << mode;
    EXPECT_TRUE(text_shows(s.fb(), 0, 18, mode == 'V' ? "(You're just watching)" : " (You)             ", 1)) << mode;
  }
}

TEST(Refresh, AnAllZeroRecordDrawsEmptySquares) {
  // A watcher of an empty game file has a record of zeros.
  Screen s(0, 'V', "");
  s.first_refresh();
  for (int row = 0; row < 8; ++row)
    for (int col = 0; col < 8; ++col) EXPECT_TRUE(square_shows(s, row, col, ' ', 0)) << row << col;
  EXPECT_TRUE(text_shows(s.fb(), 0, 0, "It's White's turn.", 3));
  EXPECT_TRUE(text_shows(s.fb(), 6, 32, "        ", 2));
}

TEST(Refresh, PanelTextsForEveryStatus) {
  struct Case {
    std::uint8_t status, turn;
    char mode;
    const char* own_name;
    const char* line;  // at (0, 0)
    const char* role;  // at (0, 18), nullptr for a watcher
    const char* check;
    const char* mate;
  } cases[] = {
      {0, 0, 'P', "Anna", "It's White's turn.", " (You)             ", "     ", "    "},
      {0, 1, 'P', "Anna", "It's Black's turn.", " (the other player)", "     ", "    "},
      {0, 1, 'P', "Bob", "It's Black's turn.", " (You)             ", "     ", "    "},
      {1, 0, 'P', "Bob", "It's White's turn.", " (the other player)", "CHECK", "    "},
      {2, 0, 'P', "Anna", "Black's Victory.  ", " Sorry!            ", "CHECK", "MATE"},
      {2, 0, 'P', "Bob", "Black's Victory.  ", " Congratulations!  ", "CHECK", "MATE"},
      {2, 1, 'P', "Anna", "White's Victory.  ", " Congratulations!  ", "CHECK", "MATE"},
      {2, 1, 'P', "Bob", "White's Victory.  ", " Sorry!            ", "CHECK", "MATE"},
      {3, 0, 'P', "Anna", "Stalemate. Draw.  ", " Draw!             ", "     ", "DRAW"},
      {3, 1, 'P', "Anna", "Stalemate. Draw.  ", " Draw!             ", "     ", "DRAW"},
      {3, 1, 'V', "", "Stalemate. Draw.  ", nullptr, "     ", "DRAW"},
      {9, 1, 'P', "Bob", "It's Black's turn.", " (You)             ", "     ", "    "},  // unknown status
  };
  for (const Case& c : cases) {
    Screen s(0, c.mode, c.own_name);
    s.new_game();
    s.pos.record.turn = c.turn;
    s.d.game_status = c.status;
    s.first_refresh();
    const std::string what = std::to_string(c.status) + "/" + std::to_string(c.turn) + "/" + c.own_name;
    EXPECT_TRUE(text_shows(s.fb(), 0, 0, c.line, 3)) << what;
    if (c.role) {
      EXPECT_TRUE(text_shows(s.fb(), 0, 18, c.role, 1)) << what;
    } else {
      EXPECT_TRUE(text_shows(s.fb(), 0, 18, "(You're just watching)", 1)) << what;
    }
    EXPECT_TRUE(text_shows(s.fb(), 22, 34, c.check, 3)) << what;
    EXPECT_TRUE(text_shows(s.fb(), 23, 34, c.mate, 3)) << what;
  }
}

TEST(Refresh, CheckGivenThenParried) {
  Screen s;
  s.new_game();
  s.first_refresh();
  s.flip_turn();
  s.d.game_status = 1;
  s.pass_refresh();
  EXPECT_TRUE(text_shows(s.fb(), 22, 34, "CHECK", 3));
  s.flip_turn();
  s.d.game_status = 0;
  s.pass_refresh();
  EXPECT_TRUE(cells_black(s.fb(), 22, 34, 38));
  EXPECT_TRUE(cells_black(s.fb(), 23, 34, 37));
}

TEST(Refresh, TheStatusBlockIsDrawnOnlyWhenTheStatusChanged) {
  Screen s;
  s.new_game();
  s.d.game_status = 1;
  s.first_refresh();
  put_text(s.d, 22, 34, 2, "xxxxx");  // would be overwritten by a redraw
  s.flip_turn();
  s.pass_refresh();
  EXPECT_TRUE(text_shows(s.fb(), 22, 34, "xxxxx", 2));
  EXPECT_TRUE(text_shows(s.fb(), 0, 0, "It's Black's turn.", 3));
}

TEST(Refresh, LastMoveTexts) {
  struct Case {
    std::uint8_t move[4];
    const char* text;
  } cases[] = {
      {{1, 4, 3, 4}, "e2e4"},       {{6, 6, 7, 7}, "g7h8"}, {{0, 0, 0, 0}, "    "},  // a new game: nothing to show
      {{5, 2, 5, 2}, "    "},       {{8, 0, 1, 0}, "    "},  // not a square of the board: nothing to show
      {{255, 255, 0, 255}, "    "},
  };
  for (const Case& c : cases) {
    Screen s;
    s.new_game();
    s.first_refresh();
    put_text(s.d, 19, 34, 1, "zzzzzz");
    std::memcpy(s.pos.record.last_move, c.move, 4);
    s.flip_turn();
    s.pass_refresh();
    EXPECT_TRUE(text_shows(s.fb(), 19, 34, c.text, 3)) << c.text;
    EXPECT_TRUE(text_shows(s.fb(), 19, 38, "zz", 1)) << "only four cells are written";
  }
}

TEST(Refresh, AChangedLastMoveAloneIsNotRedrawn) {
  Screen s;
  s.new_game();
  s.first_refresh();
  s.move(0, 1, 4, 3, 4);
  s.flip_turn();
  s.pass_refresh();
  EXPECT_TRUE(text_shows(s.fb(), 19, 34, "e2e4", 3));
  s.set_last_move(6, 3, 4, 3);
  s.pass_refresh();
  EXPECT_TRUE(text_shows(s.fb(), 19, 34, "e2e4", 3));
}

TEST(Refresh, NamesAndPresence) {
  Screen s(1, 'P', "Bob");
  init_new_game(s.pos.record, 0, "Anna");
  s.first_refresh();
  EXPECT_TRUE(text_shows(s.fb(), 12, 32, "(absent)", 2));
  // Bob joins: his name is drawn and the note cleared.
  std::strncpy(s.pos.record.player_name[1], "Bob", 9);
  s.pos.record.present[1] = 'Y';
  s.pass_refresh();
  EXPECT_TRUE(text_shows(s.fb(), 11, 32, "Bob", 3));
  EXPECT_TRUE(cells_black(s.fb(), 12, 32, 39));
  // Anna leaves.
  s.pos.record.present[0] = 'N';
  s.pass_refresh();
  EXPECT_TRUE(text_shows(s.fb(), 6, 32, "(absent)", 2));
}

TEST(Refresh, ANameWithoutNulShowsEightCharactersAndStaysOnTheScreen) {
  Screen s;
  s.new_game();
  std::memcpy(s.pos.record.player_name[0], "ABCDEFGHI", 9);  // no NUL in the field
  std::memcpy(s.pos.record.player_name[1], "\x01\xff\n\t%s%n", 9);
  s.first_refresh();
  EXPECT_TRUE(text_shows(s.fb(), 5, 32, "ABCDEFGH", 3));
  EXPECT_TRUE(text_shows(s.fb(), 11, 32, std::string("\x01\xff\n\t%s%n", 8), 3));
  EXPECT_TRUE(text_shows(s.fb(), 6, 32, "        ", 2));
}

TEST(Refresh, EscWaitingDrawsNothingAndLeavesThePointerShown) {
  for (bool by_mouse : {false, true}) {
    Screen s;
    s.new_game();
    draw_board(s.d);
    mouse_show(s.d);
    std::memset(&s.d.shadow_record, ' ', sizeof s.d.shadow_record);
    s.d.last_drawn_status = ' ';
    if (by_mouse)
      s.backend.mouse_button(1, true, 300, 100, 0);
    else
      s.backend.key(kKeyEsc, 0);
    const auto pixels = s.fb().pixels;
    EXPECT_EQ(squares_painted(s, [&] { refresh_display(s.d); }), 0u) << by_mouse;
    EXPECT_EQ(s.fb().pixels, pixels) << by_mouse;
    EXPECT_EQ(s.pc.cursor_count(), 0) << by_mouse;
    EXPECT_TRUE(s.backend.cursor_visible()) << by_mouse;
  }
}

TEST(Refresh, EscArrivingDuringTheBoardPassStopsItBetweenSquares) {
  Screen s;
  s.new_game();
  draw_board(s.d);
  mouse_show(s.d);
  std::memset(&s.d.shadow_record, ' ', sizeof s.d.shadow_record);
  s.d.last_drawn_status = ' ';
  s.stepping.step_us = 1;
  s.backend.key(kKeyEsc, s.clock.now_us() + 40);
  const unsigned painted = squares_painted(s, [&] { refresh_display(s.d); });
  EXPECT_GT(painted, 0u);
  EXPECT_LT(painted, 32u);
  EXPECT_TRUE(square_shows(s, 0, 0, 'T', 3)) << "a1 comes first";
  EXPECT_FALSE(square_shows(s, 7, 7, 'T', 0)) << "h8 comes last";
  EXPECT_TRUE(text_shows(s.fb(), 0, 0, "It's White's turn.", 3)) << "the panel comes before the board";
  EXPECT_EQ(s.pc.cursor_count(), 0);
}

TEST(Refresh, AnotherWaitingKeyDoesNotStopTheRefresh) {
  Screen s;
  s.new_game();
  s.backend.key(kKeyUp, 0);
  s.first_refresh();
  EXPECT_TRUE(all_pieces_shown(s));
  std::uint16_t code = 0;
  EXPECT_TRUE(s.pc.key_waiting(code));
  EXPECT_EQ(code, kKeyUp);
}

// One move, drawn after the moves that lead to it; moves are
// {colour, from row, from col, to row, to col}; extra_empty clears a square
// of the given colour as part of the measured move (the rook of castling,
// the pawn taken en passant).
struct Move {
  int c, fr, fc, tr, tc;
};
struct DiffCase {
  const char* name;
  std::vector<Move> before;
  std::vector<Move> measured;
  std::vector<Move> clear_after;  // {colour, row, col} in fr/fc: squares emptied by the move
  unsigned draws;
};

TEST(Refresh, AMoveRedrawsOnlyTheSquaresItChanged) {
  const DiffCase cases[] = {
      {"quiet move", {}, {{0, 1, 4, 3, 4}}, {}, 2},
      {"capture by White", {{0, 1, 4, 3, 4}, {1, 6, 3, 4, 3}}, {{0, 3, 4, 4, 3}}, {}, 2},
      {"capture by Black", {{0, 1, 4, 3, 4}, {1, 6, 3, 4, 3}}, {{1, 4, 3, 3, 4}}, {}, 2},
      {"en passant by White",
       {{0, 1, 4, 3, 4}, {1, 6, 0, 5, 0}, {0, 3, 4, 4, 4}, {1, 6, 3, 4, 3}},
       {{0, 4, 4, 5, 3}},
       {{1, 4, 3, 0, 0}},
       3},
      {"en passant by Black",
       {{1, 6, 3, 4, 3}, {1, 4, 3, 3, 3}, {0, 1, 4, 3, 4}},
       {{1, 3, 3, 2, 4}},
       {{0, 3, 4, 0, 0}},
       3},
      {"castling king side", {{0, 0, 5, 3, 5}, {0, 0, 6, 3, 6}}, {{0, 0, 4, 0, 6}, {0, 0, 7, 0, 5}}, {}, 4},
      {"castling queen side by Black",
       {{1, 7, 1, 4, 1}, {1, 7, 2, 4, 2}, {1, 7, 3, 4, 3}},
       {{1, 7, 4, 7, 2}, {1, 7, 0, 7, 3}},
       {},
       4},
      {"promotion square", {{0, 1, 0, 6, 1}}, {{0, 6, 1, 7, 0}}, {}, 2},  // takes the rook on a8
  };
  for (std::uint8_t view : {std::uint8_t{0}, std::uint8_t{1}}) {
    for (const DiffCase& c : cases) {
      Screen s(view);
      s.new_game();
      for (const Move& m : c.before) s.move(m.c, m.fr, m.fc, m.tr, m.tc);
      s.first_refresh();
      for (const Move& m : c.measured) s.move(m.c, m.fr, m.fc, m.tr, m.tc);
      for (const Move& m : c.clear_after) s.pos.record.board[m.c][m.fr][m.fc] = ' ';
      s.flip_turn();
      EXPECT_EQ(squares_painted(s, [&] { s.pass_refresh(); }), c.draws) << c.name << " view " << int(view);

      // The picture is the one a full first refresh of the new position gives.
      Screen full(view);
      full.pos.record = s.pos.record;
      full.first_refresh();
      EXPECT_EQ(board_area(s), board_area(full)) << c.name << " view " << int(view);

      // A refresh with nothing changed draws nothing.
      EXPECT_EQ(squares_painted(s, [&] { s.pass_refresh(); }), 0u) << c.name;
    }
  }
}

TEST(Refresh, TheShadowAfterALocalMoveRedrawsTheTurnBlock) {
  // After a local move the shadow keeps the old turn, so the next refresh
  // writes the turn line and the last move once more.
  Screen s;
  s.new_game();
  s.first_refresh();
  s.move(0, 1, 4, 3, 4);
  s.flip_turn();
  refresh_display(s.d);
  s.d.shadow_record = s.pos.record;
  s.d.shadow_record.turn = 0;
  put_text(s.d, 0, 0, 1, "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx");
  s.pass_refresh();
  EXPECT_TRUE(text_shows(s.fb(), 0, 0, "It's Black's turn.", 3));
  EXPECT_TRUE(text_shows(s.fb(), 0, 18, " (the other player)", 1));
  EXPECT_TRUE(text_shows(s.fb(), 19, 34, "e2e4", 3));
}

}  // namespace
}  // namespace chess

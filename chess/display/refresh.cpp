// The status panel and the differential refresh: compares the game record
// with the shadow copy of what the screen shows (and game_status with
// last_drawn_status) and redraws only the texts and squares that differ.
#include <cstdio>
#include <cstring>

#include "chess/display/display.h"
#include "chess/display/geometry.h"
#include "chess/display/input.h"

namespace chess {

namespace {

constexpr int kNameField = 9;  // bytes of a player_name field
constexpr int kNameMax = 8;    // characters of a name that are ever shown

// Names come from a shared file: a field without its NUL is never read past,
// and at most 8 characters are shown, which ends at column 39.
void format_name(const char (&field)[kNameField], char (&buf)[10]) {
  const std::size_t n = strnlen(field, kNameMax);
  std::memcpy(buf, field, n);
  buf[n] = '\0';
}

bool names_differ(const char (&a)[kNameField], const char (&b)[kNameField]) {
  return std::strncmp(a, b, kNameField) != 0;
}

void refresh_player(Display& d, int colour, int name_row) {
  const GameRecord& r = d.position.record;
  const GameRecord& s = d.shadow_record;
  if (names_differ(r.player_name[colour], s.player_name[colour])) {
    char buf[10];
    format_name(r.player_name[colour], buf);
    put_text(d, name_row, kNameColumn, kWhite, buf);  // an empty name writes nothing
  }
  if (r.present[colour] != s.present[colour]) {
    put_text(d, name_row + 1, kNameColumn, kMagenta, r.present[colour] == 'N' ? "(absent)" : "        ");
  }
}

// "e2e4" for a last move whose four bytes are squares of the board; spaces
// when there is none to show (from-square equal to to-square, as in a new
// game) or when the bytes are not board coordinates.
void format_last_move(const std::uint8_t (&m)[4], char (&buf)[10]) {
  const bool on_board = m[0] < 8 && m[1] < 8 && m[2] < 8 && m[3] < 8;
  const bool none = m[0] == m[2] && m[1] == m[3];
  if (!on_board || none) {
    std::memcpy(buf, "    ", 5);
    return;
  }
  std::snprintf(buf, sizeof buf, "%c%d%c%d", 'a' + m[1], m[0] + 1, 'a' + m[3], m[2] + 1);
}

void refresh_turn_block(Display& d) {
  const GameRecord& r = d.position.record;
  const bool white_to_move = r.turn == 0;
  const bool player = d.run.play_mode == 'P';
  const bool own_turn = name_equals(r.player_name[white_to_move ? 0 : 1], d.run.own_name);

  if (d.game_status == 2) {
    put_text(d, kTopRow, kTurnColumn, kWhite, white_to_move ? "Black's Victory.  " : "White's Victory.  ");
    if (player) put_text(d, kTopRow, kRemarkColumn, kCyan, own_turn ? " Sorry!            " : " Congratulations!  ");
  } else if (d.game_status == 3) {
    put_text(d, kTopRow, kTurnColumn, kWhite, "Stalemate. Draw.  ");
    if (player) put_text(d, kTopRow, kRemarkColumn, kCyan, " Draw!             ");
  } else if (d.game_status == 4) {
    const Ending& e = d.position.ending;
    put_text(d, kTopRow, kTurnColumn, kWhite, ending_text(e));
    if (player) {
      const bool won = e.result == (d.run.own_color == 0 ? GameResult::WhiteWins : GameResult::BlackWins);
      put_text(d, kTopRow, kRemarkColumn, kCyan,
               e.result == GameResult::Draw ? " Draw!             "
               : won                        ? " Congratulations!  "
                                            : " Sorry!            ");
    }
  } else {
    put_text(d, kTopRow, kTurnColumn, kWhite, white_to_move ? "It's White's turn." : "It's Black's turn.");
    if (player) put_text(d, kTopRow, kRemarkColumn, kCyan, own_turn ? " (You)             " : " (the other player)");
  }
  // A note drawn over the line meanwhile (the drive's) goes for a watcher
  // too.
  if (!player) put_text(d, kTopRow, kRemarkColumn, kCyan, kWatchingRemark);

  char buf[10];
  format_last_move(r.last_move, buf);
  put_text(d, kLastMoveRow, kPanelColumn, kWhite, buf);
}

void refresh_status_block(Display& d) {
  switch (d.game_status) {
    case 0:
      put_text(d, kMateRow, kPanelColumn, kWhite, "    ");
      put_text(d, kCheckRow, kPanelColumn, kWhite, "     ");
      break;
    case 1: put_text(d, kCheckRow, kPanelColumn, kWhite, "CHECK"); break;
    case 2:
      put_text(d, kMateRow, kPanelColumn, kWhite, "MATE");
      put_text(d, kCheckRow, kPanelColumn, kWhite, "CHECK");
      break;
    case 3:
      put_text(d, kMateRow, kPanelColumn, kWhite, "DRAW");
      put_text(d, kCheckRow, kPanelColumn, kWhite, "     ");
      break;
    case 4:
      put_text(d, kMateRow, kPanelColumn, kWhite, d.position.ending.result == GameResult::Draw ? "DRAW" : "    ");
      put_text(d, kCheckRow, kPanelColumn, kWhite, "     ");
      break;
    default: break;
  }
}

// The offer lines: "Draw" and "offered" or "declined" under it, for players
// and watchers alike.
std::uint8_t offer_shown(const Display& d) {
  const Ending& e = d.position.ending;
  return e.over()                    ? kOfferNone
         : e.offer_by != kNobody     ? kOfferOpen
         : e.declined_by != kNobody  ? kOfferDeclined
                                     : kOfferNone;
}

void refresh_offer(Display& d) {
  const std::uint8_t offer = offer_shown(d);
  if (offer == d.drawn_offer) return;
  put_text(d, kOfferRow, kWordColumn, kWhite, offer == kOfferNone ? "    " : "Draw");
  put_text(d, kOfferRow + 1, kWordColumn, kWhite,
           offer == kOfferOpen       ? "offered "
           : offer == kOfferDeclined ? "declined"
                                     : "        ");
  d.drawn_offer = offer;
}

}  // namespace

const char* ending_text(const Ending& e) {
  switch (e.reason) {
    case EndReason::Mate: return e.result == GameResult::WhiteWins ? "White's Victory.  " : "Black's Victory.  ";
    case EndReason::Stalemate: return "Stalemate. Draw.  ";
    case EndReason::Resignation: return e.result == GameResult::WhiteWins ? "Black resigns.    " : "White resigns.    ";
    case EndReason::Agreement: return "Draw agreed.      ";
    case EndReason::Repetition: return "Draw: repetition. ";
    case EndReason::FiftyMoves: return "Draw: fifty moves.";
    case EndReason::Material: return "Draw: material.   ";
    default: return "Game over.        ";
  }
}

void refresh_players(Display& d) {
  const GameRecord& r = d.position.record;
  GameRecord& s = d.shadow_record;
  bool differ = false;
  for (int c = 0; c < 2; ++c)
    differ = differ || names_differ(r.player_name[c], s.player_name[c]) || r.present[c] != s.present[c];
  if (!differ && offer_shown(d) == d.drawn_offer) return;
  mouse_hide(d);
  refresh_player(d, 0, kWhiteNameRow);
  refresh_player(d, 1, kBlackNameRow);
  refresh_offer(d);
  mouse_show(d);
  for (int c = 0; c < 2; ++c) {
    std::memcpy(s.player_name[c], r.player_name[c], kNameField);
    s.present[c] = r.present[c];
  }
}

void refresh_display(Display& d) {
  if (poll_input(d) == kKeyEsc) return;
  mouse_hide(d);

  const GameRecord& r = d.position.record;
  const GameRecord& s = d.shadow_record;

  refresh_player(d, 0, kWhiteNameRow);
  refresh_player(d, 1, kBlackNameRow);

  if (r.turn != s.turn || d.game_status != d.last_drawn_status) refresh_turn_block(d);
  if (d.game_status != d.last_drawn_status) refresh_status_block(d);
  refresh_offer(d);

  for (int row = 0; row < 8; ++row) {
    for (int col = 0; col < 8; ++col) {
      if (poll_input(d) == kKeyEsc) {
        // Keep the pointer's hide/show count balanced even when leaving early.
        mouse_show(d);
        return;
      }
      const char w = r.board[0][row][col];
      const char b = r.board[1][row][col];
      // A half that became empty is drawn empty only when the other half is
      // empty too; otherwise the other half's new piece is drawn by its turn.
      if (w != s.board[0][row][col]) {
        if (w != kEmpty) {
          draw_piece(d, row, col, w, kWhite);
        } else if (b == kEmpty) {
          draw_piece(d, row, col, kEmpty, kWhite);
        }
      }
      if (b != s.board[1][row][col]) {
        if (b != kEmpty) {
          draw_piece(d, row, col, b, kBlack);
        } else if (w == kEmpty) {
          draw_piece(d, row, col, kEmpty, kBlack);
        }
      }
    }
  }

  mouse_show(d);
}

}  // namespace chess

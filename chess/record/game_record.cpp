#include "chess/record/game_record.h"

#include <cstring>

namespace chess {

namespace {
constexpr char kBackRank[8] = {kRook, kKnight, kBishop, kQueen, kKing, kBishop, kKnight, kRook};

void set_start_position(GameRecord& r) {
  std::memset(r.board, kEmpty, sizeof r.board);
  for (int col = 0; col < 8; ++col) {
    r.board[0][0][col] = kBackRank[col];
    r.board[0][1][col] = kPawn;
    r.board[1][6][col] = kPawn;
    r.board[1][7][col] = kBackRank[col];
  }
}
}  // namespace

void init_new_game(GameRecord& r, int c, const char* name) {
  std::memset(&r, 0, sizeof r);
  std::memcpy(r.start_marker, "KORVALUXini", 12);
  r.turn = 0;
  r.present[0] = 'N';
  r.present[1] = 'N';
  std::strncpy(r.player_name[c], name, 8);
  r.player_name[c][8] = '\0';
  r.present[c] = 'Y';
  set_start_position(r);
  std::memcpy(r.end_marker, "KORVALUXend", 12);
}

void reset_position(GameRecord& r) {
  r.turn = 0;
  set_start_position(r);
  std::memset(r.double_step, 0, sizeof r.double_step);
  std::memset(r.rook_a_moved, 0, sizeof r.rook_a_moved);
  std::memset(r.rook_h_moved, 0, sizeof r.rook_h_moved);
  std::memset(r.king_moved, 0, sizeof r.king_moved);
  std::memset(r.last_move, 0, sizeof r.last_move);
}

bool is_game_record(const GameRecord& r, long count) {
  return count == kRecordSize && std::memcmp(r.start_marker, "KORVALUXini", 12) == 0 &&
         std::memcmp(r.end_marker, "KORVALUXend", 12) == 0;
}

bool name_equals(const char (&field)[9], const char* name) {
  for (int i = 0; i < 9; ++i) {
    if (field[i] != name[i]) return false;
    if (field[i] == '\0') return true;
  }
  // All nine bytes matched without a NUL: the field ends there, so the names
  // are equal only if `name` ends there too (name[8] is not NUL, so name[9]
  // is still inside it).
  return name[9] == '\0';
}

}  // namespace chess

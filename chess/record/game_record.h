#pragma once
// The 199-byte game record: the whole content of a game file and the whole
// in-memory game state, byte for byte the same. Colour index c: 0 White,
// 1 Black. Squares: row 0-7 from White's side, column 0-7 from the a-file.
#include <cstddef>
#include <cstdint>

namespace chess {

constexpr int kRecordSize = 199;

// Piece letters, upper case for both colours; the grid gives the colour.
constexpr char kKing = 'K', kQueen = 'Q', kRook = 'T', kKnight = 'H', kBishop = 'B', kPawn = 'P', kEmpty = ' ';

struct GameRecord {
  char start_marker[12];   // "KORVALUXini" and a NUL
  std::uint8_t turn;       // 0 White, 1 Black
  char player_name[2][9];  // NUL-terminated, NUL-padded
  char present[2];         // 'Y' or 'N'
  char board[2][8][8];     // [colour][row][col] piece letters
  std::uint8_t double_step[2][8];
  std::uint8_t rook_a_moved[2];
  std::uint8_t rook_h_moved[2];
  std::uint8_t king_moved[2];
  std::uint8_t last_move[4];  // from row, from col, to row, to col
  char end_marker[12];        // "KORVALUXend" and a NUL

  std::uint8_t* bytes() { return reinterpret_cast<std::uint8_t*>(this); }
  const std::uint8_t* bytes() const { return reinterpret_cast<const std::uint8_t*>(this); }
};

static_assert(sizeof(GameRecord) == kRecordSize);
static_assert(offsetof(GameRecord, turn) == 12);
static_assert(offsetof(GameRecord, player_name) == 13);
static_assert(offsetof(GameRecord, present) == 31);
static_assert(offsetof(GameRecord, board) == 33);
static_assert(offsetof(GameRecord, double_step) == 161);
static_assert(offsetof(GameRecord, rook_a_moved) == 177);
static_assert(offsetof(GameRecord, rook_h_moved) == 179);
static_assert(offsetof(GameRecord, king_moved) == 181);
static_assert(offsetof(GameRecord, last_move) == 183);
static_assert(offsetof(GameRecord, end_marker) == 187);

// Builds a new game in `r` for a player of colour c named `name` (at most 8
// characters are kept). Every byte not set otherwise is 0.
void init_new_game(GameRecord& r, int c, const char* name);
// Back to the starting position for a restart: turn 0, both grids, flags and
// last move cleared; markers, names and presence untouched.
void reset_position(GameRecord& r);
// True when `count` (the bytes read) is 199 and both markers match as
// NUL-terminated strings (so bytes 11 and 198 must be NUL).
bool is_game_record(const GameRecord& r, long count);
// Compares a name field with a NUL-terminated name, never reading past the
// field's 9 bytes even when the field has no NUL.
bool name_equals(const char (&field)[9], const char* name);

}  // namespace chess

#pragma once
// Chess notation for the game record: the legal moves of the side to move,
// standard algebraic notation (SAN) written from and read back into them,
// and the Forsyth-Edwards notation (FEN) of a position. Every record may
// come from a damaged file or a hand-made game: what cannot be written as
// notation is reported, never guessed.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chess/record/game_record.h"
#include "chess/record/square.h"

namespace chess {

// A move the side to move may make. `promote` is the record letter a pawn
// reaching its last row becomes (kQueen, kRook, kKnight, kBishop), else 0.
struct LegalMove {
  Square from, to;
  char promote = 0;
  bool operator==(const LegalMove&) const = default;
};

// Every move the side to move may make: listed by the rules and not leaving
// its own king attacked. A promotion appears once for each piece it may
// become.
std::vector<LegalMove> legal_moves(const GameRecord& r);
// The same, only the moves onto `to` (cheaper: each move listed costs a trial).
std::vector<LegalMove> legal_moves_onto(const GameRecord& r, Square to);

// The record after the move as the mover's copy makes it: applied with
// every side effect, the promotion letter set, the turn handed over.
GameRecord after_move(const GameRecord& r, const LegalMove& m);

// The status of the side to move: 0 normal, 1 check, 2 mate, 3 stalemate.
std::uint8_t status_of(const GameRecord& r);

// The SAN of a legal move of `r`, with "+" or "#" when it checks or mates.
std::string san(const GameRecord& r, const LegalMove& m);
// The legal move whose SAN is `text`; check, mate and annotation marks at
// its end ("+", "#", "!", "?") are not looked at. Nothing when no legal
// move is written so.
std::optional<LegalMove> move_from_san(const GameRecord& r, std::string_view text);

// The FEN of the position, with halfmove clock 0 and this fullmove number.
// Empty when the record is no position FEN can hold: a letter that is no
// piece, two pieces on one square, not exactly one king a side, a side to
// move that is neither White nor Black. Castling rights are those the rules
// would grant with king and rook on their home squares; the en passant
// square follows every double step, as the export format writes it.
std::string fen(const GameRecord& r, int fullmove = 1);
// Sets the position of `r` (board, turn, castling and double-step flags,
// last move cleared) from a FEN; names, presence and markers stay. The en
// passant square and the counters may be left out; the fullmove number (1
// when there is none) goes to *fullmove. Any placement is taken, kings or
// not, and the en passant rank alone tells who stepped (test positions need
// both; fen() tells what notation can hold). False, with `r` unchanged, when
// `text` is not FEN.
bool position_from_fen(std::string_view text, GameRecord& r, int* fullmove = nullptr);

}  // namespace chess

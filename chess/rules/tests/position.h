#pragma once
// Test and benchmark helpers for the chess rules: positions from FEN text,
// square names, readable move lists, and a move-path count (perft) built
// only from the rules' own operations.
#include <cstdint>
#include <string>
#include <string_view>

#include "chess/rules/position.h"

namespace chess::testkit {

// Fills `r` with a fresh game record holding the FEN position: pieces, side
// to move, castling rights (a missing right sets that side's corner flag, no
// right at all also sets its king flag) and the en passant square (sets the
// double-step flag of the side that just moved). False on malformed text.
bool record_from_fen(GameRecord& r, std::string_view fen);

// Same, straight into a position; the lists are freed. Aborts the test
// program on malformed text (positions in tests are literals).
void load_fen(Position& k, std::string_view fen);

// The piece placement of `r` as the first field of a FEN string.
std::string placement(const GameRecord& r);

// "e4" -> row 3, col 4.
Square sq(std::string_view name);
std::string name(int row, int col);

// Destinations listed for (side, square), as sorted names: "d3 d4".
std::string listed(const Position& k, int side, std::string_view from);
// Number of nodes in all lists of one side.
int listed_count(const Position& k, int side);

// Move entry's verdict on a move of side `turn`: listed for the chosen
// square and not leaving the own king attacked after the trial. The record
// and lists are left as found (lists rebuilt).
bool move_accepted(Position& k, std::string_view from, std::string_view to);

// Counts move paths of `depth` plies from the position in `k`: every listed
// move of side `turn` that survives the trial move, with a pawn reaching
// the last row counted once per promotion letter. Leaves the record as
// found and the lists freed.
std::uint64_t perft(Position& k, int depth);

}  // namespace chess::testkit

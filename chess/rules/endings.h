#pragma once
// The ends of a game besides mate: the draws of the rules (insufficient
// material, threefold repetition, the fifty-move rule), stalemate, and what
// a move, a restart or a player's word does to the ending block.
#include <cstdint>

#include "chess/record/ending.h"
#include "chess/record/game_record.h"

namespace chess {

// The position as the repetition rule sees it: the placement, the side to
// move, the castling rights and the en passant right, the last only when a
// legal en passant capture exists.
std::uint64_t position_key(const GameRecord& r);

// No sequence of legal moves can mate: both sides with nothing but the
// king, a king and one knight or bishop against a bare king, or kings and
// bishops only, every bishop on squares of one colour.
bool insufficient_material(const GameRecord& r);

// The ending of a position nothing is known of (a new game, a restart, a
// block that is missing, damaged or stale): no offer, the clock at 0, the
// position itself the only one seen, and the result the position decides.
Ending fresh_ending(const GameRecord& r);

// Sets the result when the position decides it and none is set: mate,
// stalemate, insufficient material, the third occurrence of the position,
// or the hundredth halfmove without a capture or pawn move. Mate comes
// first, so a mate on the fiftieth move is a mate.
void judge(Ending& e, const GameRecord& r);

// The ending after side `mover` turned `before` into `after` with one move:
// the clock and the positions since the last capture or pawn move, the
// mover's own offer lapsing (unless made on this very turn), a declined
// offer forgotten, and then judge().
Ending ending_after_move(const Ending& e, const GameRecord& before, const GameRecord& after, int mover);

// What a player may say about the game.
enum class Word { Resign, OfferDraw, AcceptDraw, DeclineDraw };
// Applies the word of colour `who` to `e` (the ending the file holds for
// `r`). False when it changes nothing: the game is over, there is no offer
// of the other player to accept or decline, or the offer is already open.
// Offering while the other player's offer is open accepts it.
bool apply_word(Ending& e, const GameRecord& r, int who, Word w);

// The result's text in PGN ("1-0", "0-1", "1/2-1/2", "*").
const char* result_text(GameResult result);
// The winner of a side's resignation or mate against it.
constexpr GameResult win_for(int colour) { return (colour & 1) == 0 ? GameResult::WhiteWins : GameResult::BlackWins; }

}  // namespace chess

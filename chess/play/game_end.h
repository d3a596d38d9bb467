#pragma once
// The ends of a game as a player meets them: resigning (R, or a click on
// "Resign", with a confirmation), offering a draw (D, or a click on "Draw"),
// answering the other player's offer (Y or N at "Draw?    Y N"), the
// restart question of the player not on turn once a game is over, and the
// notes about the file's ending block.
#include <cstdint>
#include <optional>

#include "chess/play/korvalux.h"
#include "chess/rules/endings.h"

namespace chess {

// game_status for the pass: the rules' 0-3, or 4 when the ending block
// ended the game otherwise.
std::uint8_t pass_status(Korvalux& k);
inline bool game_over(std::uint8_t status) { return status >= 2 && status <= 4; }

// What the pass does with a key from the wait or the move entry (the
// prompts' Y and N, R, D, kKeyGameNews).
enum class PassAction { Move, Word, Read };
struct KeyAction {
  PassAction action = PassAction::Move;
  std::optional<Word> word;
  std::uint16_t key = 0;  // the key the pass goes on with (Esc for N at the restart prompt)
};
// `status` is the pass's game_status, `was_on_turn` whether the key came
// from the move entry. Returns nothing when the key means nothing here.
std::optional<KeyAction> key_action(Korvalux& k, std::uint16_t key, std::uint8_t status, bool was_on_turn);

// After the refresh: the prompt of the top row that the game calls for
// (the restart question of the player not on turn, the draw offer of the
// other player), drawn anew whenever the turn block was (`turn_block`), and
// a note about the ending block when one is due.
void show_game_end_prompts(Korvalux& k, bool turn_block);

// The look at the file while on turn found this ending for the record in
// memory: an offer shows at once; a result, or a game the other player
// restarted, ends the move entry (kKeyGameNews).
void take_ending_news(Korvalux& k, const GameRecord& file, const std::uint8_t* tail, std::size_t tail_len);

}  // namespace chess

#pragma once
// What a game file's bytes hold, in one word, for scripts that decide whether
// to resume a game (make play) through the korvalux_game_state tool.
#include <cstdint>
#include <vector>

namespace chess {

// "missing" (no bytes), "damaged" (not a whole game record, or a side to
// move that is no colour), "finished" (the side to move is mated or has no
// move, a draw of the rules, or the ending block after the record says the
// game ended: a resignation, an agreed draw) or "playing".
const char* game_file_state(const std::vector<std::uint8_t>& bytes);

}  // namespace chess

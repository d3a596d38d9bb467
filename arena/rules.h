#pragma once
// The arena: walls, placement, the player's clock and phases, movement and
// the meeting rules, and the main loop.
#include <cstdint>
#include <functional>

#include "arena/mirlanto.h"

namespace arena {

// A player's counts: lives at the start (and the most that points buy back),
// the points one more than which win, the points a life is bought back for,
// and the minutes of play past which the hour is up.
constexpr int kStartLives = 9;
constexpr int kMostPoints = 99;
constexpr int kPointsPerLife = 10;
constexpr int kMostMinutes = 59;

// Eater and prey phases alternate every ten seconds of a player's clock;
// in the prey phase a figure can be eaten.
constexpr int kPhaseSeconds = 10;
constexpr bool prey_phase(int seconds) { return (seconds / kPhaseSeconds) % 2 != 0; }

// The game's own pseudo-random generator: values 0 to 32767.
void seed_random(Mirlanto& m, std::uint32_t seed);
int next_random(Mirlanto& m);

void build_wall_table(Mirlanto& m);
int wall_at(const Mirlanto& m, int row, int column);
void random_free_cell(Mirlanto& m, std::int8_t& row, std::int8_t& column);
// Initialises own_block and start_time for a newly claimed block.
void start_player(Mirlanto& m);
// One tick of the main loop lasts this many PC timer ticks.
constexpr int kTimerTicksPerTick = 2;

// An eaten player waits off the arena at most this long for the eater's
// copy to count the point (a stopped copy never does, nor does one of an
// earlier version, which counted the meeting when it saw it); then it comes
// back all the same.
inline constexpr std::int64_t kEatenWaitUs = 1'500'000;

// One pass of the meeting rules over player_list. A meeting is judged by the
// prey's copy alone: its own phase and the eater's both from the `seconds`
// of their blocks as read. The eaten player leaves the arena with its block
// naming the eater; the eater's copy gains the point when it reads that, and
// the eaten player comes back once the eater's points show it.
void apply_rules(Mirlanto& m);
// One tick without its wait: the whole file read, the arena drawn (when
// there is a console), the meeting rules, the own move by the key state,
// the clock, and the own block written when it changed. `steer` (when
// given) sets the key state from the list just read, before the move, as a
// computer player does.
void play_tick(Mirlanto& m, const std::function<void(Mirlanto&)>& steer = nullptr);
// The main loop; returns when the player gives up with ESC.
void run_game(Mirlanto& m);

}  // namespace arena

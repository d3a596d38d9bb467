#pragma once
// How a mirlanto computer player steers: while it can eat it walks the
// shortest way through the maze to the nearest prey, while it can be eaten
// it steps to the free cell farthest from the nearest eater, and with
// nothing to chase or flee it roams the maze towards cells far from
// everyone. It steps onto another figure's cell only to eat it, and never
// when either of them is about to change phase; standing on a cell with
// another figure then, it steps off. It only ever sets the key state a
// player sets with the arrows and Space; the game's own movement then moves
// it, so it follows every rule a player does.
#include <cstdint>

#include "arena/mirlanto.h"
#include "arena/rules.h"

namespace arena {

// The computer player's levels: at the highest it looks at the arena every
// tick and runs at double speed where its path runs straight; every level
// below looks one tick less often and keeps its last keys in between, and
// below kDoubleSpeedLevel it never runs.
inline constexpr int kLowestBotLevel = 1;
inline constexpr int kHighestBotLevel = 10;
inline constexpr int kDoubleSpeedLevel = 5;
constexpr int ticks_between_looks(int level) { return kHighestBotLevel - level + 1; }

// The four ways a figure can step, as the arrow keys that make them.
enum class Step : std::uint8_t { None, Left, Right, Up, Down };

// A cell of the arena: row 0-24 and cell 0-25 of the row.
struct Cell {
  int row = 0, cell = 0;
  bool operator==(const Cell&) const = default;
};
// The cell one step away, with the arena's wrap-around; `from` when a wall
// is in the way (the figure stays, as the game moves it).
Cell step_from(const Mirlanto& m, Cell from, Step s);

// Steps from every cell to the nearest of the `targets` (count cells), found
// by a breadth-first walk through the maze: kUnreachable where none can be
// reached. `distance` holds kArenaRows * kCellsPerRow entries, row by row.
inline constexpr int kUnreachable = 1 << 20;
void distances_to(const Mirlanto& m, const Cell* targets, int count, int* distance);

// A player is about to change phase in the last seconds of a phase (as its
// block shows them, which may be a tick late).
inline constexpr int kTurnSoonSeconds = 2;
constexpr bool turns_soon(int seconds) {
  return seconds >= 0 && seconds % kPhaseSeconds >= kPhaseSeconds - kTurnSoonSeconds;
}

struct SteerState {
  int level = kHighestBotLevel;
  int ticks_to_look = 0;  // ticks until the next look at the arena
  // Where the roaming player heads, and for how many more looks.
  bool roaming = false;
  Cell roam_to{};
  int roam_looks = 0;
  std::uint32_t random = 0;  // the roaming choices' generator (0: not seeded yet)
};

// Sets m.key_state for this tick from m.player_list and m.own_block.
void steer(Mirlanto& m, SteerState& s);

}  // namespace arena

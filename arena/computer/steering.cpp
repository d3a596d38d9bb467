#include "arena/computer/steering.h"

#include <algorithm>
#include <array>
#include <vector>

#include "arena/rules.h"

namespace arena {

namespace {

constexpr int kCells = kArenaRows * kCellsPerRow;
constexpr Step kSteps[] = {Step::Left, Step::Right, Step::Up, Step::Down};

int index_of(Cell c) { return c.row * kCellsPerRow + c.cell; }

Cell cell_of(const PlayerBlock& b) { return {b.row, (b.column - kFirstColumn) / kCellWidth}; }

std::uint8_t key_of(Step s) {
  switch (s) {
    case Step::Left: return kScanLeft;
    case Step::Right: return kScanRight;
    case Step::Up: return kScanUp;
    case Step::Down: return kScanDown;
    default: return 0;
  }
}

// The other players' cells whose phase makes them what this copy looks
// for: prey while it eats, eaters while it is prey. With none of those,
// every other player: an eater closes in on the players whose phase will
// turn, a prey keeps away from them.
std::vector<Cell> cells_to_watch(const Mirlanto& m, bool own_prey) {
  std::vector<Cell> cells, everyone;
  for (const PlayerNode* n = m.player_list; n != nullptr; n = n->next) {
    if (n->position == m.own_position || !on_arena(n->block.row, n->block.column)) continue;
    everyone.push_back(cell_of(n->block));
    if (prey_phase(n->block.seconds) != own_prey) cells.push_back(cell_of(n->block));
  }
  return cells.empty() ? everyone : cells;
}

}  // namespace

Cell step_from(const Mirlanto& m, Cell from, Step s) {
  Cell to = from;
  switch (s) {
    case Step::Left: to.cell = from.cell == 0 ? kCellsPerRow - 1 : from.cell - 1; break;
    case Step::Right: to.cell = from.cell == kCellsPerRow - 1 ? 0 : from.cell + 1; break;
    case Step::Up: to.row = from.row == 0 ? kLastRow : from.row - 1; break;
    case Step::Down: to.row = from.row == kLastRow ? 0 : from.row + 1; break;
    default: return from;
  }
  return wall_at(m, to.row, cell_column(to.cell)) != 0 ? from : to;
}

void distances_to(const Mirlanto& m, const Cell* targets, int count, int* distance) {
  std::fill(distance, distance + kCells, kUnreachable);
  std::array<Cell, kCells> queue;
  int head = 0, tail = 0;
  for (int i = 0; i < count; ++i) {
    const int at = index_of(targets[i]);
    if (distance[at] == 0) continue;
    distance[at] = 0;
    queue[static_cast<std::size_t>(tail++)] = targets[i];
  }
  // Steps are undone the same way they are made (every step has its
  // opposite), so the walk from the targets gives the distance to them.
  while (head < tail) {
    const Cell c = queue[static_cast<std::size_t>(head++)];
    for (const Step s : kSteps) {
      const Cell n = step_from(m, c, s);
      if (distance[index_of(n)] != kUnreachable) continue;
      distance[index_of(n)] = distance[index_of(c)] + 1;
      queue[static_cast<std::size_t>(tail++)] = n;
    }
  }
}

void steer(Mirlanto& m, SteerState& s) {
  if (s.ticks_to_look > 0) {
    --s.ticks_to_look;
    return;  // the keys of the last look stay pressed
  }
  s.ticks_to_look = ticks_between_looks(s.level) - 1;
  for (const std::uint8_t key : {kScanLeft, kScanRight, kScanUp, kScanDown, kScanSpace}) m.key_state[key] = 0;
  const PlayerBlock& own = m.own_block;
  if (!on_arena(own.row, own.column)) return;
  const bool own_prey = prey_phase(own.seconds);
  const std::vector<Cell> watched = cells_to_watch(m, own_prey);
  if (watched.empty()) return;
  std::array<int, kCells> distance;
  distances_to(m, watched.data(), static_cast<int>(watched.size()), distance.data());
  const Cell here = cell_of(own);
  // Chasing: the step that brings the prey nearest. Fleeing: the step that
  // takes the figure farthest from the eaters (standing still included).
  Step best = Step::None;
  int best_distance = distance[static_cast<std::size_t>(index_of(here))];
  if (best_distance == kUnreachable) return;
  for (const Step step : kSteps) {
    const Cell next = step_from(m, here, step);
    if (next == here) continue;
    const int d = distance[static_cast<std::size_t>(index_of(next))];
    if (own_prey ? d > best_distance : d < best_distance) {
      best = step;
      best_distance = d;
    }
  }
  if (best == Step::None) return;
  m.key_state[key_of(best)] = 1;
  // Space makes the same step twice: only where the second step goes the
  // same way on (a prey one cell away would be jumped over).
  if (s.level < kDoubleSpeedLevel) return;
  const Cell next = step_from(m, here, best);
  const Cell after = step_from(m, next, best);
  if (after == next) return;
  const int d2 = distance[static_cast<std::size_t>(index_of(after))];
  if (own_prey ? d2 > best_distance : d2 < best_distance) m.key_state[kScanSpace] = 1;
}

}  // namespace arena

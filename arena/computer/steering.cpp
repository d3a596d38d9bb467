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

// Roaming: a new goal after this many looks at most, chosen as the one
// farthest from every other figure among this many random free cells.
constexpr int kRoamLooks = 40;
constexpr int kRoamCandidates = 8;

// The other figures on the arena as this tick's list shows them.
struct Figure {
  Cell cell;
  bool prey, turning;
};

std::vector<Figure> others_of(const Mirlanto& m) {
  std::vector<Figure> out;
  for (const PlayerNode* n = m.player_list; n != nullptr; n = n->next) {
    if (n->position == m.own_position || !on_arena(n->block.row, n->block.column)) continue;
    out.push_back({cell_of(n->block), prey_phase(n->block.seconds), turns_soon(n->block.seconds)});
  }
  return out;
}

std::uint32_t next_roam_random(SteerState& s) {
  // xorshift32: any non-zero state.
  s.random ^= s.random << 13;
  s.random ^= s.random >> 17;
  s.random ^= s.random << 5;
  return s.random;
}

Cell random_cell(const Mirlanto& m, SteerState& s) {
  for (;;) {
    const Cell c{static_cast<int>(next_roam_random(s) % kArenaRows), static_cast<int>(next_roam_random(s) % kCellsPerRow)};
    if (wall_at(m, c.row, cell_column(c.cell)) == 0) return c;
  }
}

// A roaming goal far from everyone: of a few random free cells, the one
// whose way to the nearest other figure is longest.
Cell roam_goal(const Mirlanto& m, SteerState& s, const std::vector<Figure>& others) {
  std::vector<Cell> cells;
  for (const Figure& f : others) cells.push_back(f.cell);
  std::array<int, kCells> distance;
  distance.fill(kUnreachable);
  if (!cells.empty()) distances_to(m, cells.data(), static_cast<int>(cells.size()), distance.data());
  Cell best = random_cell(m, s);
  for (int i = 1; i < kRoamCandidates; ++i) {
    const Cell c = random_cell(m, s);
    if (distance[static_cast<std::size_t>(index_of(c))] > distance[static_cast<std::size_t>(index_of(best))]) best = c;
  }
  return best;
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
  if (!on_arena(own.row, own.column)) {
    s.roaming = false;  // eaten: a new goal once back
    return;
  }
  if (s.random == 0) s.random = 0x9E3779B9u ^ (m.process_id * 2654435761u) ^ static_cast<std::uint32_t>(m.own_position);
  if (s.random == 0) s.random = 1;
  const bool own_prey = prey_phase(own.seconds);
  const bool own_turning = turns_soon(own.seconds);
  const std::vector<Figure> others = others_of(m);
  const Cell here = cell_of(own);

  // Prey to chase (on a cell of its own, neither about to turn) or eaters
  // to flee.
  std::vector<Cell> watched;
  for (const Figure& f : others) {
    if (f.prey == own_prey) continue;
    if (own_prey) {
      watched.push_back(f.cell);
      continue;
    }
    const bool alone = std::count_if(others.begin(), others.end(), [&](const Figure& g) { return g.cell == f.cell; }) == 1;
    if (alone && !own_turning && !f.turning) watched.push_back(f.cell);
  }
  const bool chase = !own_prey && !watched.empty();
  // A cell with another figure is stepped onto only to eat the one there.
  auto open = [&](Cell c) {
    const bool taken = std::any_of(others.begin(), others.end(), [&](const Figure& f) { return f.cell == c; });
    return !taken || (chase && std::find(watched.begin(), watched.end(), c) != watched.end());
  };
  std::array<int, kCells> distance;
  bool away = own_prey && !watched.empty();  // fleeing: the farther the better
  if (!watched.empty()) {
    s.roaming = false;
    distances_to(m, watched.data(), static_cast<int>(watched.size()), distance.data());
  } else {
    // Roaming: towards a goal far from everyone, a new one when it is
    // reached, taken or old.
    const bool taken = std::any_of(others.begin(), others.end(), [&](const Figure& f) { return f.cell == s.roam_to; });
    if (!s.roaming || s.roam_to == here || taken || --s.roam_looks <= 0) {
      s.roaming = true;
      s.roam_to = roam_goal(m, s, others);
      s.roam_looks = kRoamLooks;
    }
    distances_to(m, &s.roam_to, 1, distance.data());
  }
  auto better = [&](int d, int than) { return away ? d > than : d < than; };
  // Standing on another figure's cell while either is about to turn: any
  // open step off it beats staying.
  const bool must_leave = std::any_of(others.begin(), others.end(), [&](const Figure& f) {
    return f.cell == here && (own_turning || f.turning);
  });
  Step best = Step::None;
  int best_distance = must_leave ? (away ? -1 : kUnreachable + 1) : distance[static_cast<std::size_t>(index_of(here))];
  if (best_distance == kUnreachable && !must_leave) return;
  for (const Step step : kSteps) {
    const Cell next = step_from(m, here, step);
    if (next == here || !open(next)) continue;
    const int d = distance[static_cast<std::size_t>(index_of(next))];
    if (better(d, best_distance)) {
      best = step;
      best_distance = d;
    }
  }
  if (best == Step::None) return;
  m.key_state[key_of(best)] = 1;
  // Space makes the same step twice: only where the second step goes the
  // same way on (a prey one cell away would be jumped over), and onto an
  // open cell.
  if (s.level < kDoubleSpeedLevel) return;
  const Cell next = step_from(m, here, best);
  const Cell after = step_from(m, next, best);
  if (after == next || !open(after)) return;
  const int d2 = distance[static_cast<std::size_t>(index_of(after))];
  if (better(d2, best_distance)) m.key_state[kScanSpace] = 1;
}

}  // namespace arena

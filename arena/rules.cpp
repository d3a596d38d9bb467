// The arena: walls, placement, the player's clock and phases, movement,
// the meeting rules and the main loop.
#include "arena/rules.h"

#include <algorithm>

#include "arena/drive.h"
#include "arena/player_file.h"
#include "arena/screen.h"
#include "arena/startup.h"
#include "platform/signals/quit_signal.h"

namespace arena {

namespace {

constexpr WallSegment kWalls[kWallCount] = {
    {4, 4, 4, 18},    {8, 22, 8, 42},   {3, 31, 3, 45},   {5, 37, 5, 45},   {8, 10, 8, 18},   {8, 49, 8, 57},
    {10, 64, 10, 72}, {11, 1, 11, 6},   {11, 25, 11, 36}, {13, 19, 13, 27}, {14, 7, 14, 15},  {14, 55, 14, 63},
    {16, 55, 16, 63}, {17, 25, 17, 45}, {18, 10, 18, 18}, {19, 46, 19, 57}, {22, 28, 22, 54}, {3, 5, 4, 5},
    {20, 11, 22, 11}, {10, 14, 15, 14}, {11, 26, 17, 26}, {3, 32, 5, 32},   {11, 44, 17, 44}, {8, 56, 14, 56},
    {16, 56, 19, 56}, {4, 62, 7, 62},   {19, 68, 22, 68},
};

// The longest play time the clock fields can hold; the hour limit ends the
// game long before, but a wall clock that jumps must not wrap the bytes.
constexpr std::int32_t kMaxElapsed = 127 * 60 + 59;

// A free cell is drawn as a row and a cell of the row, each a generator
// value divided by this, drawn again until it is in range.
constexpr int kCellDraw = 100;
void random_open_cell(Mirlanto& m, std::int8_t& row, std::int8_t& column);

void move_own(Mirlanto& m) {
  if (m.eaten.waiting) return;  // off the arena until the eater has counted
  PlayerBlock& b = m.own_block;
  // The own block comes back from the file every tick; a copy that was
  // changed there to a place off the arena is put back on a free cell.
  if (!on_arena(b.row, b.column)) {
    random_open_cell(m, b.row, b.column);
    m.own_block_changed = true;
  }
  static constexpr std::uint8_t kOrder[4] = {kScanLeft, kScanRight, kScanUp, kScanDown};
  for (const std::uint8_t key : kOrder) {
    if (m.key_state[key] == 0) continue;
    const int steps = m.key_state[kScanSpace] != 0 ? 2 : 1;  // SPACE: two cells a tick
    for (int s = 0; s < steps; ++s) {
      m.own_block_changed = true;
      const std::int8_t old_row = b.row, old_column = b.column;
      switch (key) {
        case kScanLeft:
          b.column = static_cast<std::int8_t>(b.column == kFirstColumn ? kLastColumn : b.column - kCellWidth);
          break;
        case kScanRight:
          b.column = static_cast<std::int8_t>(b.column == kLastColumn ? kFirstColumn : b.column + kCellWidth);
          break;
        case kScanUp: b.row = static_cast<std::int8_t>(b.row == 0 ? kLastRow : b.row - 1); break;
        default: b.row = static_cast<std::int8_t>(b.row == kLastRow ? 0 : b.row + 1); break;
      }
      if (wall_at(m, b.row, b.column) != 0) {
        b.row = old_row;
        b.column = old_column;
      }
    }
  }
}

// The generator's seed: the start time, the process id and the block index,
// mixed so that copies started in the same second draw different cells.
std::uint32_t start_seed(std::int32_t start_time, std::uint32_t process_id, std::int32_t position) {
  std::uint64_t x = static_cast<std::uint32_t>(start_time);
  x = (x * 0x9E3779B97F4A7C15ull) ^ process_id;
  x = ((x ^ (x >> 31)) * 0xBF58476D1CE4E5B9ull) ^ static_cast<std::uint32_t>(position / kBlockSize);
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return static_cast<std::uint32_t>(x ^ (x >> 31));
}

// A returning figure draws cells until it finds one nobody stands on, this
// many times at most (the last draw stands, as on a crowded arena).
constexpr int kOpenCellDraws = 16;

bool cell_taken(const Mirlanto& m, int row, int column) {
  for (const PlayerNode* node = m.player_list; node != nullptr; node = node->next) {
    if (node->position != m.own_position && node->block.row == row && node->block.column == column) return true;
  }
  return false;
}

// A random free cell where, in the list just read, no other figure stands.
void random_open_cell(Mirlanto& m, std::int8_t& row, std::int8_t& column) {
  for (int draw = 0; draw < kOpenCellDraws; ++draw) {
    random_free_cell(m, row, column);
    if (!cell_taken(m, row, column)) return;
  }
}

std::int64_t now_us(const Mirlanto& m) { return m.clock != nullptr ? m.clock->now_us() : 0; }

const PlayerNode* node_at(const Mirlanto& m, std::int32_t position) {
  for (const PlayerNode* node = m.player_list; node != nullptr; node = node->next) {
    if (node->position == position) return node;
  }
  return nullptr;
}

// True when another player's block names this copy as its eater.
bool names_own(const Mirlanto& m, const PlayerNode& node) {
  return node.position != m.own_position && m.own_position >= 0 &&
         named_eater(node.block.row, node.block.column) == m.own_position / kBlockSize;
}

bool already_counted(const Mirlanto& m, const PlayerNode& node) {
  for (const Mirlanto::CountedMeeting& c : m.counted_meetings) {
    if (c.position == node.position) return c.lives == node.block.lives;
  }
  return false;
}

void remember_counted(Mirlanto& m, const PlayerNode& node) {
  const Mirlanto::CountedMeeting entry{node.position, node.block.lives};
  for (Mirlanto::CountedMeeting& c : m.counted_meetings) {
    if (c.position == node.position) {
      c = entry;
      return;
    }
  }
  m.counted_meetings.push_back(entry);
}

// Forgets the counted meetings whose player has come back on the arena (or
// was eaten by another since).
void forget_settled_meetings(Mirlanto& m) {
  std::erase_if(m.counted_meetings, [&](const Mirlanto::CountedMeeting& c) {
    const PlayerNode* node = node_at(m, c.position);
    return node != nullptr && !names_own(m, *node);
  });
}

// This copy's player ate the one of `node`, whose block names it: one
// point, and every ten points buy a lost life back; more than the most
// points win.
void eat(Mirlanto& m, const PlayerNode& node) {
  PlayerBlock& own = m.own_block;
  remember_counted(m, node);
  own.points = static_cast<std::int8_t>(own.points + 1);
  write_own_block(m);
  if (own.points > kMostPoints) {
    release_block(m);
    end_program(m, End::Won);
  }
  if (own.points % kPointsPerLife == 0 && own.lives < kStartLives) {
    own.lives = static_cast<std::int8_t>(own.lives + 1);
    own.points = static_cast<std::int8_t>(own.points - kPointsPerLife);
    write_own_block(m);
  }
}

// True when the figure of another player's node stands on the own cell.
// Figures off the arena meet nobody.
bool meets_own(const Mirlanto& m, const PlayerNode& node) {
  const PlayerBlock& own = m.own_block;
  if (node.position == m.own_position || own.row < 0) return false;
  return node.block.row == own.row && node.block.column == own.column;
}

// The player is eaten by the one of `eater`: one life less, and off the
// arena with the block naming the eater, whose copy counts the point when it
// reads that.
void be_eaten(Mirlanto& m, const PlayerNode& eater) {
  PlayerBlock& own = m.own_block;
  own.lives = static_cast<std::int8_t>(own.lives - 1);
  name_eater(own.row, own.column, eater.position / kBlockSize);
  write_own_block(m);
  if (own.lives >= 0) flash_screen(m);
  m.eaten = {true, eater.position, eater.block.points, now_us(m)};
}

// True when the eater of `node` stood with the own player at the last read,
// is still on that cell, no longer eats (its phase turned) and has gained a
// point meanwhile with no other block naming it: a copy of an earlier
// version of the game that saw the own player as its prey in that moment.
bool took_a_point_from_own(const Mirlanto& m, const PlayerNode& node) {
  const auto index = static_cast<std::size_t>(node.position / kBlockSize);
  if (index >= m.seen_blocks.size() || m.own_block.row < 0) return false;
  const Mirlanto::SeenBlock& seen = m.seen_blocks[index];
  const PlayerBlock& b = node.block;
  if (!seen.eater_with_own || b.row != seen.row || b.column != seen.column || b.points <= seen.points) return false;
  for (const PlayerNode* n = m.player_list; n != nullptr; n = n->next) {
    if (named_eater(n->block.row, n->block.column) == static_cast<int>(index)) return false;
  }
  return true;
}

void remember_seen_blocks(Mirlanto& m) {
  m.seen_blocks.assign(m.blocks_read, Mirlanto::SeenBlock{});
  for (const PlayerNode* node = m.player_list; node != nullptr; node = node->next) {
    const auto index = static_cast<std::size_t>(node->position / kBlockSize);
    if (index >= m.seen_blocks.size() || node->position == m.own_position) continue;
    const PlayerBlock& b = node->block;
    m.seen_blocks[index] = {b.points, b.row, b.column, meets_own(m, *node) && !prey_phase(b.seconds)};
  }
}

// An eaten player waiting off the arena: once the eater's points have
// changed (its copy read the block and counted the point), its block is
// gone, or the wait is over, the player is out (no life left) or back on a
// cell nobody stands on.
void settle_eaten(Mirlanto& m) {
  const PlayerNode* eater = node_at(m, m.eaten.eater_position);
  const bool counted = eater == nullptr || eater->block.points != m.eaten.eater_points;
  if (!counted && now_us(m) - m.eaten.since_us < kEatenWaitUs) return;
  m.eaten.waiting = false;
  PlayerBlock& own = m.own_block;
  if (own.lives < 0) {
    own.row = kOffArena;
    release_block(m);
    end_program(m, End::OutOfLives);
  }
  random_open_cell(m, own.row, own.column);
  write_own_block(m);
}

void update_clock(Mirlanto& m) {
  PlayerBlock& b = m.own_block;
  std::int32_t elapsed = static_cast<std::int32_t>(m.clock->wall_seconds() - m.start_time);
  elapsed = std::clamp<std::int32_t>(elapsed, 0, kMaxElapsed);
  if (elapsed != b.minutes * 60 + b.seconds) m.own_block_changed = true;
  b.minutes = static_cast<std::int8_t>(elapsed / 60);
  b.seconds = static_cast<std::int8_t>(elapsed % 60);
}

}  // namespace

void seed_random(Mirlanto& m, std::uint32_t seed) { m.random_state = seed; }

int next_random(Mirlanto& m) {
  m.random_state = m.random_state * 1103515245u + 12345u;
  return static_cast<int>((m.random_state / 65536u) % 32768u);
}

void build_wall_table(Mirlanto& m) {
  std::copy(std::begin(kWalls), std::end(kWalls), m.wall_table);
  m.wall_table[kWallCount] = WallSegment{-1, -1, -1, -1};
}

int wall_at(const Mirlanto& m, int row, int column) {
  for (const WallSegment& w : m.wall_table) {
    if (w.row1 < 0) break;
    if (w.row1 == row && w.row2 == row && w.col1 <= column && column <= w.col2) return 1;
    if (w.col1 == column && w.col2 == column && w.row1 <= row && row <= w.row2) return 1;
  }
  return 0;
}

void random_free_cell(Mirlanto& m, std::int8_t& row, std::int8_t& column) {
  for (;;) {
    int r = 0, k = 0;
    while ((r = next_random(m) / kCellDraw) >= kArenaRows) {
    }
    while ((k = next_random(m) / kCellDraw) >= kCellsPerRow) {
    }
    if (wall_at(m, r, cell_column(k)) == 0) {
      row = static_cast<std::int8_t>(r);
      column = static_cast<std::int8_t>(cell_column(k));
      return;
    }
  }
}

void start_player(Mirlanto& m) {
  m.start_time = static_cast<std::int32_t>(m.clock->wall_seconds());
  seed_random(m, start_seed(m.start_time, m.process_id, m.own_position));
  PlayerBlock& b = m.own_block;
  random_free_cell(m, b.row, b.column);
  b.marker = BLOCK_IN_USE;
  std::copy(std::begin(m.user_id), std::end(m.user_id), b.name);
  b.face = m.user_face;
  b.lives = kStartLives;
  b.points = 0;
  b.minutes = 0;
  b.seconds = 0;
}

void apply_rules(Mirlanto& m) {
  const PlayerBlock& own = m.own_block;
  // Both phases come from the blocks as the file holds them, so both copies
  // of a meeting judge it from the same fields; only the prey's copy judges,
  // and the eater's copy counts the point when the prey's block names it.
  const bool own_prey = prey_phase(own.seconds);
  const bool was_waiting = m.eaten.waiting;
  forget_settled_meetings(m);
  for (const PlayerNode* node = m.player_list; node != nullptr; node = node->next) {
    const PlayerBlock& other = node->block;
    if (node->position == m.own_position) {
      if (other.minutes > kMostMinutes) {
        release_block(m);
        end_program(m, End::HourPlayed);
      }
      continue;
    }
    if (names_own(m, *node)) {
      if (!already_counted(m, *node)) eat(m, *node);
      continue;
    }
    if (!own_prey || m.eaten.waiting) continue;
    if ((meets_own(m, *node) && !prey_phase(other.seconds)) || took_a_point_from_own(m, *node)) be_eaten(m, *node);
  }
  if (was_waiting) settle_eaten(m);
  remember_seen_blocks(m);
}

void play_tick(Mirlanto& m, const std::function<void(Mirlanto&)>& steer) {
  m.own_block_changed = false;
  read_player_list(m);
  if (m.drive_error != 0) {
    // The drive fails: nothing is judged or moved until it answers; the own
    // block waits in memory.
    drive_trouble_tick(m);
    return;
  }
  if (m.drive_trouble_since_us >= 0) drive_back(m);
  check_owner_lock(m);
  if (m.console) {
    draw_screen(m);
    show_lost_lock_note(m);
  }
  apply_rules(m);
  if (steer) steer(m);
  move_own(m);
  free_player_list(m);
  update_clock(m);
  if (m.own_block_changed || m.own_block_unwritten) write_own_block(m);
}

void run_game(Mirlanto& m) {
  for (;;) {
    const std::uint32_t start_mark = m.clock->bios_ticks();
    play_tick(m);
    // An ESC press that came while the rules flashed the screen ends the
    // game here, before the presses read by the movement count as used.
    if (m.key_state[kScanEsc] != 0) return;
    m.console->keys_used();
    if (!platform::quit_signal_received())
      m.console->wait_keys(platform::Clock::us_from_ticks(std::uint64_t{start_mark} + kTimerTicksPerTick));
    if (m.key_state[kScanEsc] != 0 || platform::quit_signal_received()) return;
  }
}

}  // namespace arena

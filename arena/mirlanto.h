#pragma once
// The whole run state of one mirlanto copy, in one plain struct; every
// outside effect goes through the platform objects it points to.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "arena/player_block.h"
#include "platform/clock/clock.h"
#include "platform/file/shared_file.h"
#include "platform/terminal/text_console.h"

namespace arena {

// The text screen and the keys mirlanto reads come from the terminal layer.
using platform::kScanDown;
using platform::kScanEsc;
using platform::kScanLeft;
using platform::kScanRight;
using platform::kScanSpace;
using platform::kScanUp;
using platform::kScreenColumns;
using platform::kScreenRows;

class DriveWatch;

struct WallSegment {
  std::int8_t row1, col1, row2, col2;
};
// The walls of the arena; the table ends with a segment of row1 -1.
constexpr int kWallCount = 27;

struct Mirlanto {
  // --- player file and own block
  std::unique_ptr<platform::SharedFile> player_file;
  PlayerBlock own_block{};
  std::int32_t own_position = -1;
  char user_id[kNameLength] = {};
  std::uint8_t user_face = ' ';
  bool block_claimed = false;
  // The release (07h) of the own block never reached the file: the end
  // message says so.
  bool block_unreleased = false;

  // --- player list, rebuilt every tick from one read of the whole file
  PlayerNode* player_list = nullptr;
  std::vector<PlayerNode> node_pool;
  std::vector<std::uint8_t> file_image;
  // The memory budget of the list: a tick that finds more in-use blocks than
  // this ends the game with End::OutOfMemory, as a failed node allocation
  // does. Tests lower it.
  std::size_t node_limit = kMaxPlayerBlocks;  // room for every block looked at
  // What this copy last saw of each block's clock, and since when (on its
  // own clock): a block whose `seconds` stands still too long is frozen.
  struct BlockWatch {
    bool in_use = false;
    std::int8_t seconds = 0;
    std::int64_t since_us = 0;
  };
  std::vector<BlockWatch> block_watch;
  // The blocks the last tick read: every watch beyond them is out of use,
  // so a tick clears only those between the blocks it read and these.
  std::size_t blocks_watched = 0;

  // --- rules and main loop
  WallSegment wall_table[kWallCount + 1] = {};
  std::int32_t start_time = 0;
  bool own_block_changed = false;
  // The last write of the own block did not get through (its lock was held
  // or the write failed): the next tick writes it again.
  bool own_block_unwritten = false;
  std::uint32_t random_state = 1;
  // The process id of this copy: with the start time and the block index it
  // seeds the generator, so copies started in the same second differ.
  std::uint32_t process_id = 0;
  // The meetings this copy has counted a point for: the eaten player's
  // block and the lives it showed, as long as that block still names this
  // copy as its eater (it waits off the arena until it sees the point).
  struct CountedMeeting {
    std::int32_t position;
    std::int8_t lives;
  };
  std::vector<CountedMeeting> counted_meetings;
  // This copy's player was eaten and waits off the arena, its block naming
  // the eater, until the eater's points change (its copy counted the point)
  // or its block goes, or kEatenWaitUs pass.
  struct Eaten {
    bool waiting = false;
    std::int32_t eater_position = -1;
    std::int8_t eater_points = 0;
    std::int64_t since_us = 0;
  };
  Eaten eaten;
  // What this copy's last read showed of each block (by index): its points,
  // its cell, and whether it stood on the own cell in its eating phase.
  // An earlier version of the game counts a point for a prey as soon as its
  // copy sees it on its cell; such a point taken from the own player is paid
  // for with a life.
  struct SeenBlock {
    std::int8_t points = 0, row = 0, column = 0;
    bool eater_with_own = false;
  };
  std::vector<SeenBlock> seen_blocks;

  // --- screen and keyboard
  std::uint8_t screen_buffer[kScreenRows][kScreenColumns] = {};
  std::uint8_t key_state[platform::kKeyStateSize] = {};
  // The terminal's character set is not UTF-8: the end messages show the
  // ASCII stand-ins of the glyphs (the console is told the same at start).
  bool ascii_glyphs = false;

  // --- the drive
  // The player file's name as opened: a handle the drive has let go of is
  // opened again by it.
  std::string player_path = "mirlanto.dat";
  // Why the last read of the file failed (an errno value; 0 after a read
  // that worked), and since when (own clock) the file has failed.
  int drive_error = 0;
  std::int64_t drive_trouble_since_us = -1;
  // Why the last attempt to open the file again failed (0: it worked).
  int reopen_error = 0;
  // When the owner lock is next checked, and when the file is next opened
  // again while the drive fails.
  std::int64_t next_lock_check_us = 0;
  std::int64_t next_reopen_us = 0;
  // The own block as last written to the file (valid once written): a
  // block that still reads so belongs to nobody else.
  PlayerBlock last_written{};
  bool written_once = false;
  // The owner lock is held by this copy's own lost connection to the drive
  // (a network client that died with the lock, which its server drops only
  // with the client's session); since when (own clock), -1 when not.
  std::int64_t owner_lock_lost_since_us = -1;
  // What one read of the file found, and what the last other file call
  // answered, written by the call that made it.
  std::size_t blocks_read = 0;
  int file_result = 0;
  // The last read found a range of the file held past the tick's patience
  // (a copy stopped in its claim): the next reads go around it at once.
  bool read_around = false;

  // --- platform
  platform::Clock* clock = nullptr;
  platform::TextConsole* console = nullptr;
  std::FILE* out = stdout;  // where the end routine prints
  // In the real program, a thread that watches the file calls: when one
  // keeps the game waiting, it tells the player and reads the keys until the
  // call returns, and lets the player leave meanwhile. Tests run without.
  // (Shared only so that the struct needs no complete type of it.)
  std::shared_ptr<DriveWatch> drive_watch;
};

}  // namespace arena

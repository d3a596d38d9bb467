#pragma once
// The whole run state of one mirlanto copy, in one plain struct; every
// outside effect goes through the platform objects it points to.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "arena/console.h"
#include "arena/player_block.h"
#include "platform/clock.h"
#include "platform/shared_file.h"

namespace arena {

struct WallSegment {
  std::int8_t row1, col1, row2, col2;
};

struct Mirlanto {
  // --- player file and own block
  std::unique_ptr<platform::SharedFile> player_file;
  PlayerBlock own_block{};
  std::int32_t own_position = -1;
  char user_id[8] = {};
  std::uint8_t user_face = ' ';
  bool block_claimed = false;

  // --- player list, rebuilt every tick from one read of the whole file
  PlayerNode* player_list = nullptr;
  std::vector<PlayerNode> node_pool;
  std::vector<std::uint8_t> file_image;
  // The memory budget of the list: a tick that finds more in-use blocks than
  // this ends the game with end number 4 (out of memory), as a failed node
  // allocation does.
  std::size_t node_limit = 8192;

  // --- rules and main loop
  WallSegment wall_table[28] = {};
  std::int32_t start_time = 0;
  bool own_block_changed = false;
  std::uint32_t random_state = 1;

  // --- screen and keyboard
  std::uint8_t screen_buffer[kScreenRows][kScreenColumns] = {};
  std::uint8_t key_state[128] = {};

  // --- platform
  platform::Clock* clock = nullptr;
  Console* console = nullptr;
  std::FILE* out = stdout;  // where the end routine prints
};

}  // namespace arena

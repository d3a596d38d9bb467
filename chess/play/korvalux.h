#pragma once
// The whole run state of one korvalux copy, in one plain struct. Every part
// of the program (start-up, rules, screen, input, turn loop, move entry)
// works on this struct; every outside effect goes through the platform
// objects it points to, so tests can run the whole program against a fake
// screen, scripted keys, a fake clock and a real file in a temp directory.
#include <cstdint>
#include <cstdio>
#include <memory>

#include "chess/record/game_record.h"
#include "chess/record/keys.h"
#include "chess/rules/move_lists.h"
#include "platform/clock/clock.h"
#include "platform/pc/pc_devices.h"
#include "platform/file/shared_file.h"

namespace chess {

struct Korvalux {
  // --- game record and its companion images
  GameRecord record{};
  GameRecord shadow_record{};
  GameRecord file_buffer{};
  GameRecord save_buffer{};
  std::uint16_t record_size = kRecordSize;

  // --- run globals
  char play_mode = 'V';  // 'P' player, 'V' watcher
  std::uint8_t own_color = 0;
  char own_name[9] = {};
  char game_file_name[100] = {};

  // --- shared by rules, move entry and the screen
  Square cursor{};
  Square target{};
  char moving_piece = ' ';
  std::uint8_t game_status = 0;  // 0 normal, 1 check, 2 mate, 3 stalemate
  std::uint8_t last_drawn_status = ' ';
  std::uint8_t choice_valid = 0;
  std::uint32_t reference_tick = 0;  // turn loop: the tick the next poll is timed from

  // --- rules
  MoveLists move_lists{};
  Square king_square[2]{};

  // --- input devices
  std::uint16_t pending_key = 0;
  std::uint8_t mouse_present = 0;
  std::int16_t mouse_x_min = 20, mouse_y_min = 14, mouse_x_max = 500, mouse_y_max = 190;

  // --- platform
  std::unique_ptr<platform::SharedFile> game_file;
  platform::Clock* clock = nullptr;
  platform::PcDevices* pc = nullptr;
  std::FILE* out = stdout;  // where the end routine prints
};

}  // namespace chess

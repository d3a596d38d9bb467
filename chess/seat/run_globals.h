#pragma once
// Who this copy is: set by start-up from the arguments, read by the screen
// (view, window title, panel texts), the turn loop and the computer player.
#include <cstdint>

namespace chess {

struct RunGlobals {
  char play_mode = 'V';  // 'P' player, 'V' watcher
  std::uint8_t own_color = 0;
  char own_name[9] = {};
  char game_file_name[100] = {};
};

}  // namespace chess

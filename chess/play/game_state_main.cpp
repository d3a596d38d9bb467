// korvalux_game_state <game file>: prints what the file holds in one word
// (missing, damaged, playing, finished; see game_state.h). The file is only
// read, without locks: a script asks before it starts any copy of the game.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "chess/play/game_state.h"
#include "chess/record/ending.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: korvalux_game_state <game file>\n", stderr);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  // At most one byte more than a record: enough to tell a longer file.
  std::vector<std::uint8_t> bytes;
  for (std::istreambuf_iterator<char> it(in), end; it != end && bytes.size() < chess::kGameFileSize; ++it)
    bytes.push_back(static_cast<std::uint8_t>(*it));
  std::puts(chess::game_file_state(bytes));
  return 0;
}

#pragma once
// The mirlanto computer player: a copy of the game with no terminal. It
// claims a block, ticks at the game's rate through the game's own tick and
// steers by the key state, and releases its block when it leaves.
#include "arena/computer/steering.h"
#include "arena/mirlanto.h"

namespace arena {

struct MirlantoBot {
  Mirlanto m;  // the copy of the game: player file, own block, rules' state
  SteerState steering;
};

// The whole program: arguments, the claim, the ticks until a quit signal
// (then the block is released and the exit code is 0) or one of the game's
// own ends. Returns the exit code.
int bot_main(MirlantoBot& b, int argc, char** argv);

}  // namespace arena

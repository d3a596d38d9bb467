#pragma once
// Start-up of mirlanto and its one end routine.
#include "arena/mirlanto.h"

namespace arena {

// Gives the terminal back, prints the banner and the message of end number
// `n` on m.out, and ends the program with that end's exit code (throws
// platform::ProgramExit).
[[noreturn]] void end_program(Mirlanto& m, int n);

// The whole program; returns the exit code.
int mirlanto_main(Mirlanto& m, int argc, char** argv);

// The banner line, shown on the arena's last row and printed by end_program.
extern const char kBanner[];

}  // namespace arena

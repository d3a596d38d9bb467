#pragma once
// Start-up of mirlanto and its one end routine.
#include "arena/ends.h"
#include "arena/mirlanto.h"

namespace arena {

// Gives the terminal back, prints the banner and the message of end `e` on
// m.out, and ends the program with that end's exit code (throws
// platform::ProgramExit).
[[noreturn]] void end_program(Mirlanto& m, End e);
// What end_program does but the end itself: the terminal given back, the
// banner and the message printed. Returns the end's exit code.
int announce_end(Mirlanto& m, End e);

// The whole program; returns the exit code.
int mirlanto_main(Mirlanto& m, int argc, char** argv);

// The banner line, shown on the arena's last row and printed by end_program.
extern const char kBanner[];
// The maker's notice printed after the banner line.
extern const char kMakerNotice[];
// True while the banner and notice in the program image are unaltered.
bool banner_intact();
// True when these texts are the banner and notice the program was built with.
bool banner_matches(const char* banner, const char* notice);

}  // namespace arena

#pragma once
// Start-up of korvalux: arguments, opening or creating the game file, the
// joining rules, and the error routine.
#include "chess/play/korvalux.h"
#include "chess/seat/ends.h"

namespace chess {

// Prints the framed banner and the message of `end` on k.out, then ends
// the program with its exit code (throws platform::ProgramExit).
[[noreturn]] void fail(Korvalux& k, End end);

// The whole program: start-up (the arguments, then the screen, then the
// game file), then `after_join` (normally play_game) once the user has been
// let in. Returns the exit code.
int korvalux_main(Korvalux& k, int argc, char** argv, int (*after_join)(Korvalux&) = nullptr);

// Where the help pages wait for their keys (standard input unless changed;
// tests point it at a pipe or /dev/null).
void set_help_key_input(int fd);

}  // namespace chess

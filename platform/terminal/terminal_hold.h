#pragma once
// Holding a terminal for a full-screen program and giving it back exactly
// as it was from any path: a normal return, an exit handler, std::terminate
// or a signal handler. The holder writes its own setup bytes (alternate
// screen, modes) after taking the terminal; the bytes that undo them are
// kept here, where every path that gives the terminal back reaches them
// without allocating. One terminal at a time is held.
#include "platform/terminal/raw_mode.h"

namespace platform {

// The longest undo sequence kept.
constexpr unsigned kMaxLeaveBytes = 256;

// Takes the terminal: raw input on in_fd (as enter_raw_mode), and `leave`
// (a NUL-terminated text of at most kMaxLeaveBytes bytes, cut there) is
// what give_terminal_back writes to out_fd. Registers the exit and
// std::terminate paths once. Returns whether input went raw (false: in_fd
// is no terminal; the leave bytes are still written when given back).
bool hold_terminal(int in_fd, int out_fd, RawModeSetup setup, const char* leave);

// Writes the leave bytes and restores the input settings. Async-signal-safe;
// does nothing when no terminal is held.
void give_terminal_back();

// True while a terminal is held.
bool terminal_held();

}  // namespace platform

#pragma once
// Holding a terminal for a full-screen program and giving it back exactly
// as it was from any path: a normal return, an exit handler, std::terminate
// or a signal handler. The holder writes its own setup bytes (alternate
// screen, modes) after taking the terminal; the bytes that undo them are
// kept here, where every path that gives the terminal back reaches them
// without allocating. One terminal at a time is held.
#include <cstddef>
#include <string>

#include "platform/terminal/raw_mode.h"

namespace platform {

// What every holder sends first: the alternate screen, a hidden cursor, no
// automatic wrap at the right edge, plain attributes, a clear screen. Its
// own modes follow.
inline constexpr char kScreenTake[] = "\x1b[?1049h\x1b[?25l\x1b[?7l\x1b[0m\x1b[2J";
// What giving back ends with: wrap on, cursor on, the normal screen.
inline constexpr char kScreenGiveBack[] = "\x1b[?7h\x1b[?25h\x1b[?1049l";

// The longest undo sequence kept.
constexpr unsigned kMaxLeaveBytes = 256;
// The longest wait, when giving back, for the answer that shows the
// terminal has sent everything from before it took the leave bytes.
constexpr int kLeaveAnswerWaitMs = 1500;

// Takes the terminal: raw input on in_fd (as enter_raw_mode); giving it
// back writes `leave_modes` (what undoes the holder's own modes, a
// NUL-terminated text) and then kScreenGiveBack to out_fd, cut to
// kMaxLeaveBytes in all. Registers the exit and std::terminate paths once.
// Returns whether input went raw (false: in_fd is no terminal; the leave
// bytes are still written when given back).
//
// With `settle_input`, giving back also asks the device attributes after
// the leave bytes and reads and drops the input until their answer has come
// (at most kLeaveAnswerWaitMs): the terminal answers in order, so reports it
// sent before it took the leave bytes (a mouse release still on its way over
// a slow link) are read here and never reach the shell.
bool hold_terminal(int in_fd, int out_fd, RawModeSetup setup, const char* leave_modes, bool settle_input = false);

// Writes the leave bytes, lets the input settle (see hold_terminal) and
// restores the input settings. Async-signal-safe; does nothing when no
// terminal is held.
void give_terminal_back();

// True while a terminal is held.
bool terminal_held();

// True when TERM names a terminal that cannot move its cursor.
bool terminal_is_dumb();

// Writes all of `bytes` to a terminal, waiting (at most a second a time)
// while it takes no more; stops at an error. Returns the bytes written.
std::size_t write_to_terminal(int fd, const std::string& bytes);

// The one-line notice shown while the terminal is too small: the size
// needed, then the size found (columns x rows), then what to do, cut to the
// terminal's width ("54x17 needed, 49x20 here: make this terminal larger").
std::string size_notice(int need_columns, int need_rows, int columns, int rows);

}  // namespace platform

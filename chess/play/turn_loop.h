#pragma once
// Playing once let in: the turn loop with its file exchange, move entry by
// keyboard or mouse, and the restart question.
#include <cstdint>

#include "chess/play/korvalux.h"

namespace chess {

// Opens the game screen (the window or the picture in the terminal). When
// none can be opened, tells the user why on standard error and returns
// false. Start-up calls it before it touches the game file, so a start that
// cannot show the game leaves the file and its folder as they were.
bool open_game_screen(Korvalux& k);

// After a successful join: the screen (when not open yet), mouse reset, the
// turn loop, graphics off. Returns the exit code: 0, or kNoScreenExitCode
// when no screen opens.
int play_game(Korvalux& k);

// This copy is a player and the side to move is its colour.
bool on_turn(const Korvalux& k);

void turn_loop(Korvalux& k);
// The loop in pieces, so that tests can drive two copies pass by pass:
// turn_loop = turn_loop_begin, turn_loop_pass until it returns false (the
// user left), mouse_hide.
void turn_loop_begin(Korvalux& k);
bool turn_loop_pass(Korvalux& k);
std::uint16_t keyboard_entry(Korvalux& k, std::uint16_t key);
std::uint16_t mouse_entry(Korvalux& k, std::uint16_t key);
std::uint16_t restart_question(Korvalux& k, std::uint16_t key);

// The prompts of the top row, each twelve characters from kRestartColumn
// with its Y and N on the hot zones of the restart question.
inline constexpr char kRestartPrompt[] = "Restart? Y N";
inline constexpr char kResignPrompt[] = "Resign?  Y N";
inline constexpr char kDrawPrompt[] = "Draw?    Y N";
void show_prompt(Korvalux& k, const char* prompt);
void clear_prompt(Korvalux& k);
// Asks "Resign?  Y N"; true on Y.
bool confirm_resign(Korvalux& k);

}  // namespace chess

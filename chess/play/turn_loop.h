#pragma once
// Playing once let in: the turn loop with its file exchange, move entry by
// keyboard or mouse, and the restart question.
#include <cstdint>

#include "chess/play/korvalux.h"

namespace chess {

// After a successful join: graphics on, mouse reset, the turn loop, graphics
// off. Returns the exit code (0); a start without a display undoes the join
// and returns 1.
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

}  // namespace chess

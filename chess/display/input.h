#pragma once
// Keyboard and mouse as the chess program reads them: mouse actions become
// the same key codes as the keyboard (right button Esc, a click on a prompt
// word that word's letter, a click on the board Enter on that square).
#include <cstdint>

#include "chess/play/korvalux.h"

namespace chess {

void mouse_reset(Korvalux& k);  // sets mouse_present
void mouse_show(Korvalux& k);
void mouse_hide(Korvalux& k);
void mouse_read(Korvalux& k, std::uint8_t& left, std::uint8_t& right, int& x, int& y);
std::uint16_t poll_input(Korvalux& k);  // never waits; 0 when nothing is there
std::uint16_t read_key(Korvalux& k);    // pending mouse code, else waits for a key
std::uint16_t mouse_pick_piece(Korvalux& k);
std::uint16_t mouse_pick_target(Korvalux& k);
// Sleeps until input arrives or the clock reaches deadline_us (< 0: no limit).
void wait_for_input(Korvalux& k, std::int64_t deadline_us);

}  // namespace chess

#pragma once
// Keyboard and mouse as the chess program reads them: mouse actions become
// the same key codes as the keyboard (right button Esc, a click on a prompt
// word that word's letter, a click on the board Enter on that square).
#include <cstdint>
#include <initializer_list>

#include "chess/display/display_state.h"
#include "chess/record/keys.h"

namespace chess {

// The keys that move or confirm the keyboard's frame: the arrows, Space and
// Enter.
bool is_entry_key(std::uint16_t key);
// The keys a player uses to speak about the game rather than move: R
// (resign), D (offer or take a draw), Y and N (answer a prompt), either
// case; and kKeyGameNews.
bool is_word_key(std::uint16_t key);
// What the mouse pick operations return when one of those keys waits while
// no button was pressed: the player wants to go on by keyboard. The key is
// left waiting. No key has this code.
constexpr std::uint16_t kKeyboardTakesOver = 0xFFFF;

void mouse_reset(Display& d);  // sets mouse_present
void mouse_show(Display& d);
void mouse_hide(Display& d);
void mouse_read(Display& d, std::uint8_t& left, std::uint8_t& right, int& x, int& y);
// Never waits; 0 when nothing is there. A click on the board is left
// waiting for the move entry (mouse_pick_*), unless `board_clicks_wait` is
// false: then it is dropped.
std::uint16_t poll_input(Display& d, bool board_clicks_wait = true);
std::uint16_t read_key(Display& d);    // pending mouse code, else waits for a key
std::uint16_t mouse_pick_piece(Display& d);
std::uint16_t mouse_pick_target(Display& d);
// Waits for one of `keys` or Esc and returns it. Letters typed with Shift or
// Caps Lock fold onto the lower-case codes that `keys` names. A left button
// held on a prompt word gives its code at every poll, so a code from the
// mouse that is not wanted is not read again and again: the wait then
// sleeps until the mouse or the keyboard does something.
std::uint16_t wait_for_key(Display& d, std::initializer_list<std::uint16_t> keys);
// Sleeps until input arrives or the clock reaches deadline_us (< 0: no limit).
void wait_for_input(Display& d, std::int64_t deadline_us);

}  // namespace chess

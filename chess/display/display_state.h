#pragma once
// What the chess screen draws from and what it remembers between drawings:
// the copy's own identity (set once at start-up), the position on the
// board, the picture's devices, the last drawn state for the differential
// refresh, the marks of move entry and the state of the input devices.
#include <cstdint>
#include <functional>

#include "chess/display/geometry.h"
#include "chess/record/game_record.h"
#include "chess/record/square.h"
#include "chess/rules/position.h"
#include "chess/seat/run_globals.h"
#include "platform/pc/pc_devices.h"

namespace chess {

// The screen's state. It reads the position and the run globals that its
// owner keeps (the run state, or a test) and draws through `pc`.
struct Display {
  Display(Position& shown, const RunGlobals& globals) : position(shown), run(globals) {}
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;

  Position& position;
  const RunGlobals& run;
  platform::PcDevices* pc = nullptr;

  // --- what the panel and the board show
  GameRecord shadow_record{};    // the record as drawn
  // 0 normal, 1 check, 2 mate, 3 stalemate, 4 ended otherwise (a
  // resignation, an agreed draw, a draw of the rules: position.ending says)
  std::uint8_t game_status = 0;
  std::uint8_t last_drawn_status = ' ';
  // What the offer lines show (kOfferNone, kOfferOpen, kOfferDeclined;
  // anything else: not drawn yet).
  std::uint8_t drawn_offer = ' ';

  // --- the marks of move entry
  Square cursor{};
  Square target{};
  std::uint8_t choice_valid = 0;

  // --- between waits
  // While set, every wait for input (wait_for_input) ends by idle_due_us at
  // the latest, and calls `idle` when that time has come or the wake
  // descriptor of the devices woke it; `idle` sets the next due time. The
  // player on turn uses it to keep an eye on the game file while thinking.
  std::function<void()> idle;
  std::int64_t idle_due_us = 0;

  // --- input devices
  std::uint16_t pending_key = 0;  // a code the mouse stands for, until read
  std::uint8_t mouse_present = 0;
  std::int16_t mouse_x_min = kMouseXMin, mouse_y_min = kMouseYMin, mouse_x_max = kMouseXMax, mouse_y_max = kMouseYMax;
};

}  // namespace chess

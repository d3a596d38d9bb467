#pragma once
// The whole run state of one korvalux copy. It owns its parts: the position
// the rules work on, the copy's identity, the screen's state, the record
// images of the file exchange and the game file. Every outside effect goes
// through the platform objects it points to, so tests can run the whole
// program against a fake screen, scripted keys, a fake clock and a real
// file in a temp directory.
#include <cstdint>
#include <cstdio>
#include <memory>

#include "chess/display/display_state.h"
#include "chess/record/game_record.h"
#include "chess/record/keys.h"
#include "chess/seat/record_look.h"
#include "chess/seat/shared_game.h"
#include "platform/clock/clock.h"
#include "platform/file/file_watch.h"
#include "platform/file/shared_file.h"
#include "platform/file/threaded_syscalls.h"

namespace chess {

// The seat in the game (position, identity, file buffer, history, game
// file, presence lock, clock) comes from SharedGame.
struct Korvalux : SharedGame {
  Korvalux() = default;

  Display display{position, run};

  GameRecord save_buffer{};  // the record before the move being entered

  std::uint32_t reference_tick = 0;  // turn loop: the tick the next poll is timed from
  // The file's bytes as this copy last saw them (a locked read or a look);
  // a look that finds other bytes brings the locked read forward.
  RecordLook look;
  // Since when the drive holding the file has not answered (-1: it does),
  // and why it last failed.
  std::int64_t drive_lost_us = -1;
  int drive_error = 0;
  // The pass has a write to make that the file does not hold yet: a move,
  // or the player's leave when the key is Esc.
  bool write_pending = false;
  std::uint16_t pending_key = 0;
  bool was_on_turn = false;  // the last pass was the player's turn (attention when it comes)
  // The prompt of the top row on the screen (nullptr: none), and a note
  // about the ending block that the next pass shows (Valid: none).
  const char* shown_prompt = nullptr;
  BlockState ending_note = BlockState::Valid;

  // --- platform
  // How long a file call made on the drive's own thread may take before the
  // window tells that the drive is waited for (a test copy whose time is a
  // fake clock waits longer: its waiter's seconds are not real ones).
  int drive_quiet_wait_ms = platform::ThreadedSyscalls::kQuietWaitMs;
  // Brings a read forward when the file changes (nullptr: polls alone).
  std::unique_ptr<platform::FileWatch> watch;
  std::FILE* out = stdout;  // where the end routine prints
  std::FILE* err = stderr;  // where a player who left is told what the file could not take

  // Says in the panel that the history is off, and takes the note away.
  void history_stopped() override;
  void history_resumed() override;
  // Shows at the next pass that the other copy cannot see offers or
  // results (a stale block), or that a damaged block was ignored.
  void ending_block_note(BlockState state) override;
};

}  // namespace chess

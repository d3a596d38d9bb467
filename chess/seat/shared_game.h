#pragma once
// A copy's seat in a shared game, without any screen: the position, who the
// copy is, the file's record as last read, the history beside the game file
// and the open game file with the presence lock. The korvalux run state is
// built on it, and so is the computer player, so both join, exchange the
// record and keep the history through the same code.
#include <cstdio>
#include <memory>

#include "chess/rules/position.h"
#include "chess/seat/history.h"
#include "chess/seat/run_globals.h"
#include "platform/clock/clock.h"
#include "platform/file/shared_file.h"

namespace chess {

struct SharedGame {
  SharedGame() = default;
  SharedGame(const SharedGame&) = delete;
  SharedGame& operator=(const SharedGame&) = delete;
  virtual ~SharedGame() = default;

  Position position;  // record, move lists, king squares, moving piece
  RunGlobals run;     // play_mode, own_color, own_name, game_file_name

  GameRecord file_buffer{};  // the file's record as last read by the exchange
  // The bytes after the record (the ending block, when there is one) as the
  // last read of the record found them, and as the file buffer's read found
  // them; the ending the file buffer's record has, from its block or rebuilt.
  std::uint8_t tail[kEndingBlockSize] = {};
  std::size_t tail_len = 0;
  std::uint8_t file_tail[kEndingBlockSize] = {};
  std::size_t file_tail_len = 0;
  Ending file_ending{};
  // The record that position.ending was worked out for (the one read last,
  // or the one this copy wrote last).
  GameRecord ending_of{};
  // What the last read found after the record, and whether an earlier
  // version's copy has moved in this game (its move left the block stale):
  // that copy sees no draw offer and no result.
  BlockState block_state = BlockState::Absent;
  bool other_copy_older = false;
  HistoryState history;      // the PGN history beside the game file
  bool holds_presence = false;  // a player in the game holds its colour's presence lock
  std::int64_t mark_lock = -1;  // the offset of the player's mark (record_io.h), -1: none
  // The presence lock is held by this copy's own lost connection: the copy
  // holds the standby byte instead until it has the lock again.
  bool seat_standby = false;

  std::unique_ptr<platform::SharedFile> game_file;
  platform::Clock* clock = nullptr;

  // Called when the history stops being kept (for the rest of the run, or
  // until a write gets through again) and when it is kept again; a copy
  // with a screen says so there.
  virtual void history_stopped() {}
  virtual void history_resumed() {}
  // Called when a read finds the ending block stale (another copy moved
  // without keeping it: one of an earlier version) or damaged; the block is
  // rebuilt and never trusted. A copy with a screen says so there.
  virtual void ending_block_note(BlockState) {}
};

}  // namespace chess

#pragma once
// The korvalux computer player: a copy of the game with no screen that
// takes a seat like a player, waits for its turn the way a waiting copy
// does, asks a UCI chess engine for its move and writes it the way a
// player's copy writes a move. Its whole run state is one struct.
#include <cstdio>
#include <memory>
#include <string>

#include "chess/computer/uci_engine.h"
#include "chess/seat/record_look.h"
#include "chess/seat/shared_game.h"
#include "platform/clock/clock.h"
#include "platform/file/file_watch.h"

namespace chess {

// Debian's Stockfish, unless --engine names another UCI engine.
inline constexpr char kDefaultEngine[] = "/usr/games/stockfish";
inline constexpr int kDefaultLevel = 10;
inline constexpr int kDefaultMoveTimeMs = 1000;
inline constexpr int kLeastMoveTimeMs = 10;
inline constexpr int kMostMoveTimeMs = 600'000;

// How the computer player ends games besides mate. It resigns (from
// kLeastResigningLevel up) a position whose score stays at or below
// resign_bound_cp(level) for kResignAfterMoves of its moves in a row, or
// at once when the engine announces a mate against it. It offers a draw
// with its move once the score has stayed within kDrawishCp either way
// for kDrawishMoves of its moves, and again only after as many more. It
// takes the other player's offer when its score is no better than
// kAcceptDrawCp, and declines it otherwise. After any end it restarts the
// game once kRestartPauseUs have passed, so the players see how it ended.
inline constexpr int kLeastResigningLevel = 6;
inline constexpr int kResignAfterMoves = 3;
constexpr int resign_bound_cp(int level) { return -(800 + 60 * (20 - level)); }
inline constexpr int kDrawishCp = 15;
inline constexpr int kDrawishMoves = 8;
inline constexpr int kAcceptDrawCp = 30;
inline constexpr std::int64_t kRestartPauseUs = 2'000'000;

struct ComputerPlayer {
  SharedGame game;  // the seat: position, identity, game file, presence lock, history
  int level = kDefaultLevel;
  int movetime_ms = kDefaultMoveTimeMs;
  std::string engine_path = kDefaultEngine;

  std::unique_ptr<UciEngine> engine;
  // Brings a read forward when the file changes (nullptr: polls alone).
  std::unique_ptr<platform::FileWatch> watch;
  // Between the polls, on a drive that sends no notice of another
  // machine's writes.
  RecordLook look;
  std::uint32_t reference_tick = 0;  // the tick the next poll is timed from

  // Counted over its own moves, for resigning and offering draws.
  int losing_moves = 0;
  int drawish_moves = 0;
  std::int64_t over_since_us = -1;  // when it first saw the game over (-1: it is not)

  platform::Clock* clock = nullptr;
  std::FILE* out = stdout;  // the end messages
  std::FILE* err = stderr;  // what went wrong after the start
};

// The whole program: arguments, the engine, the seat, the game until a
// quit signal or the game file's removal. Returns the exit code.
int computer_main(ComputerPlayer& p, int argc, char** argv);

}  // namespace chess

#pragma once
// The korvalux computer player: a copy of the game with no screen that
// takes a seat like a player, waits for its turn the way a waiting copy
// does, asks a UCI chess engine for its move and writes it the way a
// player's copy writes a move. Its whole run state is one struct.
#include <cstdio>
#include <memory>
#include <string>

#include "chess/computer/uci_engine.h"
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

struct ComputerPlayer {
  SharedGame game;  // the seat: position, identity, game file, presence lock, history
  int level = kDefaultLevel;
  int movetime_ms = kDefaultMoveTimeMs;
  std::string engine_path = kDefaultEngine;

  std::unique_ptr<UciEngine> engine;
  // Brings a read forward when the file changes (nullptr: polls alone).
  std::unique_ptr<platform::FileWatch> watch;
  std::uint32_t reference_tick = 0;  // the tick the next poll is timed from

  platform::Clock* clock = nullptr;
  std::FILE* out = stdout;  // the end messages
  std::FILE* err = stderr;  // what went wrong after the start
};

// The whole program: arguments, the engine, the seat, the game until a
// quit signal or the game file's removal. Returns the exit code.
int computer_main(ComputerPlayer& p, int argc, char** argv);

}  // namespace chess

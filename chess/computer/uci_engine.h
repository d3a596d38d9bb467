#pragma once
// The chess engine behind the computer player, spoken to in UCI over its
// standard input and output: started once, told its strength, asked for a
// move from the position of the game record. Everything it writes is
// untrusted: a move is taken only when it is a legal move of the record.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "chess/record/game_record.h"
#include "chess/rules/notation.h"
#include "platform/clock/clock.h"
#include "platform/process/child_program.h"

namespace chess {

// The computer player's levels and how they map to the engine's own
// strength setting ("Skill Level" 0-20).
inline constexpr int kLowestLevel = 1;
inline constexpr int kHighestLevel = 20;
inline constexpr int kLowestSkill = 0;
inline constexpr int kHighestSkill = 20;
constexpr int skill_level(int level) {
  const int l = level < kLowestLevel ? kLowestLevel : level > kHighestLevel ? kHighestLevel : level;
  return kLowestSkill + (l - kLowestLevel) * (kHighestSkill - kLowestSkill) / (kHighestLevel - kLowestLevel);
}

// A move in UCI's long algebraic notation: "e2e4", "e7e8q", castling as the
// king's two-square move "e1g1".
std::string uci_move(const LegalMove& m);
// The legal move of the side to move of `r` that `text` writes in UCI
// notation; nothing when it is none.
std::optional<LegalMove> move_from_uci(const GameRecord& r, std::string_view text);

// The engine's judgement of a position for the side to move, from the last
// "info ... score" line before its move: centipawns, or with `mate` the
// moves to mate (negative: the side to move is mated).
struct EngineScore {
  bool known = false;
  bool mate = false;
  int value = 0;
};
// Reads the score of an "info" line into *score; false when it has none.
bool parse_score(std::string_view info_line, EngineScore& score);

class UciEngine {
public:
  // Starts the engine at `path` (run directly, no shell) and waits until it
  // has said "uciok" and, with its strength set for `level`, "readyok".
  // nullptr and a reason in *why when it cannot be started or does not
  // answer in time. `wake_fd` (a quit signal) cuts every wait short.
  static std::unique_ptr<UciEngine> start(const std::string& path, int level, platform::Clock& clock, int wake_fd,
                                          std::string* why);

  enum class Answer { Move, Woken, Failed };
  // Asks for a move of the side to move of `r`, thinking `movetime_ms`.
  // Failed (with *why) when the engine ends, stays silent past the move
  // time and a grace, or names no legal move.
  // The engine's last score for the position goes to *score when given.
  Answer best_move(const GameRecord& r, int movetime_ms, LegalMove& move, std::string* why,
                   EngineScore* score = nullptr);

private:
  UciEngine(std::unique_ptr<platform::ChildProgram> program, platform::Clock& clock, int wake_fd)
      : program_(std::move(program)), clock_(clock), wake_fd_(wake_fd) {}
  // Reads lines until one starts with `word`; false on a timeout, an end
  // or the wake (then *woken is set).
  bool wait_for(std::string_view word, std::int64_t deadline_us, std::string& line, bool* woken);

  std::unique_ptr<platform::ChildProgram> program_;
  platform::Clock& clock_;
  int wake_fd_;
  EngineScore last_score_;  // from the info lines read while waiting
};

}  // namespace chess

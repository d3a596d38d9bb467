#pragma once
// Checks of a PGN history for gtest: pgn-extract must take every game
// without a word, and the last game must replay to the game record.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "chess/record/game_record.h"
#include "chess/rules/notation.h"

namespace chess::testing {

namespace fs = std::filesystem;

inline std::string text_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The first four fields of a FEN: what a position is, without counters.
inline std::string without_counters(const std::string& f) {
  std::size_t at = 0;
  for (int spaces = 0; spaces < 4 && at != std::string::npos; ++spaces) at = f.find(' ', at + 1);
  return f.substr(0, at);
}

inline std::string pgn_extract_program() {
  for (const char* p : {"/usr/bin/pgn-extract", "/usr/games/pgn-extract", "/usr/local/bin/pgn-extract"})
    if (access(p, X_OK) == 0) return p;
  return {};
}

// pgn-extract's verdict on a history: its diagnostics (empty when it took
// every game without a complaint), the games it wrote back and the FEN of
// the last game's final position.
struct Extracted {
  std::string diagnostics;
  int games = 0;
  std::string last_fen;
};

inline Extracted pgn_extract(const fs::path& pgn, const fs::path& work) {
  Extracted e;
  const std::string program = pgn_extract_program();
  if (program.empty()) {
    ADD_FAILURE() << "pgn-extract is not installed (Debian package pgn-extract; tools/install-deps.sh installs it)";
    return e;
  }
  const fs::path log = work / "pgn-extract.log", out = work / "pgn-extract.out";
  // -s: no progress lines; -F: the final position as a FEN comment.
  const std::string command = "timeout 60 " + program + " -s -F --nobadresults -l '" + log.string() + "' -o '" +
                              out.string() + "' '" + pgn.string() + "' </dev/null";
  const int status = std::system(command.c_str());
  EXPECT_EQ(status, 0) << command;
  e.diagnostics = text_of(log);
  const std::string games = text_of(out);
  for (std::size_t at = games.find("[Event "); at != std::string::npos; at = games.find("[Event ", at + 1)) ++e.games;
  // The last game's final position: its FEN comment, or where it starts
  // when it has no moves.
  const std::size_t last = games.rfind("[Event ");
  const std::string game = last == std::string::npos ? games : games.substr(last);
  const std::size_t open = game.rfind("{ \""), close = game.rfind("\" }");
  const std::size_t tag = game.find("[FEN \"");
  if (open != std::string::npos && close != std::string::npos && close > open)
    e.last_fen = game.substr(open + 3, close - open - 3);
  else if (tag != std::string::npos)
    e.last_fen = game.substr(tag + 6, game.find('"', tag + 6) - tag - 6);
  else
    e.last_fen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
  return e;
}

// What every history the program writes must satisfy: pgn-extract takes
// all its games without a word, and its last game replays to `record`.
inline void expect_replays_to(const fs::path& pgn, const fs::path& work, const GameRecord& record, int games) {
  const Extracted e = pgn_extract(pgn, work);
  EXPECT_EQ(e.diagnostics, "") << text_of(pgn);
  EXPECT_EQ(e.games, games) << text_of(pgn);
  EXPECT_EQ(without_counters(e.last_fen), without_counters(fen(record))) << text_of(pgn);
}

}  // namespace chess::testing

/*
 * Runs a chess engine as a child process and turns its text replies into legal moves of a game
 * record. Starting it performs the UCI handshake and sets its strength; after that each request
 * sends the position as FEN, starts a timed search and reads lines until the move arrives. Both
 * phases share one reading loop, which also keeps the latest score seen on the way. Moves are
 * matched against the record's own legal moves, so engine text is never turned into squares
 * directly.
 */
#include "chess/computer/uci_engine.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

namespace chess {

namespace {

// How long an engine may take to start and to answer "isready".
constexpr std::int64_t kHandshakeUs = 10'000'000;
// What an engine may take beyond its move time before it counts as stuck
// (a loaded machine, a slow start of the search).
constexpr std::int64_t kAnswerGraceUs = 5'000'000;

struct PromotionLetter {
  char uci;
  char record;
};
constexpr PromotionLetter kPromotionLetters[] = {{'q', kQueen}, {'r', kRook}, {'n', kKnight}, {'b', kBishop}};

char uci_letter(char record) {
  for (const PromotionLetter& p : kPromotionLetters)
    if (p.record == record) return p.uci;
  return 0;
}

// Matches whole words only: "uciok" and "uciok x" match the word "uciok", "uciokay" does not. The
// size test comes first, so the index after the word stays inside the line.
bool starts_with_word(std::string_view line, std::string_view word) {
  return line.substr(0, word.size()) == word && (line.size() == word.size() || line[word.size()] == ' ');
}

}  // namespace

std::string uci_move(const LegalMove& m) {
  std::string s;
  // Rows and columns count from 0, with row 0 as rank 1: column 4, row 1 becomes "e2".
  s += static_cast<char>('a' + m.from.col);
  s += static_cast<char>('1' + m.from.row);
  s += static_cast<char>('a' + m.to.col);
  s += static_cast<char>('1' + m.to.row);
  if (m.promote != 0) s += uci_letter(m.promote);
  return s;
}

std::optional<LegalMove> move_from_uci(const GameRecord& r, std::string_view text) {
  if (text.size() != 4 && text.size() != 5) return std::nullopt;
  // Writing out each legal move and comparing text checks notation and legality together. A
  // promotion without its letter, such as "b7b8", therefore matches nothing.
  for (const LegalMove& m : legal_moves(r))
    if (uci_move(m) == text) return m;
  return std::nullopt;
}

std::unique_ptr<UciEngine> UciEngine::start(const std::string& path, int level, platform::Clock& clock, int wake_fd,
                                            std::string* why) {
  int err = 0;
  auto program = platform::ChildProgram::start(path, {}, &err);
  if (!program) {
    *why = std::strerror(err);
    return nullptr;
  }
  std::unique_ptr<UciEngine> engine(new UciEngine(std::move(program), clock, wake_fd));
  // One deadline covers both waits, so "uciok" and "readyok" together must arrive within ten
  // seconds.
  const std::int64_t deadline = clock.now_us() + kHandshakeUs;
  std::string line;
  bool woken = false;
  if (!engine->program_->write_line("uci") || !engine->wait_for("uciok", deadline, line, &woken)) {
    *why = woken ? "interrupted" : "it does not answer as a UCI engine";
    return nullptr;
  }
  // One thread and a small table: the machine is shared with the players.
  engine->program_->write_line("setoption name Threads value 1");
  engine->program_->write_line("setoption name Hash value 16");
  engine->program_->write_line("setoption name Skill Level value " + std::to_string(skill_level(level)));
  engine->program_->write_line("ucinewgame");
  // The writes above go unchecked; an engine that has ended shows up here. "readyok" also confirms
  // that the options were taken in.
  if (!engine->program_->write_line("isready") || !engine->wait_for("readyok", deadline, line, &woken)) {
    *why = woken ? "interrupted" : "it does not get ready";
    return nullptr;
  }
  return engine;
}

bool parse_score(std::string_view line, EngineScore& score) {
  if (!starts_with_word(line, "info")) return false;
  // The words of the line; "string" starts free text, which is never read.
  std::vector<std::string_view> words;
  for (std::size_t at = 0; at < line.size();) {
    const std::size_t end = std::min(line.find(' ', at), line.size());
    // Repeated spaces give empty pieces, which are dropped.
    if (end > at) words.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (words[i] == "string") return false;
    // A score needs two more words: "info depth 1 score cp" has five with "score" at index 3, so
    // it is passed over.
    if (words[i] != "score" || i + 2 >= words.size()) continue;
    const bool mate = words[i + 1] == "mate";
    if (!mate && words[i + 1] != "cp") return false;
    const std::string_view number = words[i + 2];
    int value = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    // The whole word must be a number that fits an int: "12x" and overflowing values are refused,
    // leaving the caller's score untouched.
    if (ec != std::errc{} || end != number.data() + number.size()) return false;
    score = EngineScore{true, mate, value};
    return true;
  }
  return false;
}

bool UciEngine::wait_for(std::string_view word, std::int64_t deadline_us, std::string& line, bool* woken) {
  for (;;) {
    switch (program_->read_line(line, clock_, deadline_us, wake_fd_)) {
      case platform::ChildProgram::Read::Line:
        if (starts_with_word(line, word)) return true;
        // Lines without a score change nothing, so the last one read stands.
        parse_score(line, last_score_);
        break;
      case platform::ChildProgram::Read::Woken:
        if (woken != nullptr) *woken = true;
        return false;
      default: return false;
    }
  }
}

UciEngine::Answer UciEngine::best_move(const GameRecord& r, int movetime_ms, LegalMove& move, std::string* why,
                                       EngineScore* score) {
  // Keeps a score from an earlier position from being reported for this one.
  last_score_ = EngineScore{};
  const std::string position = fen(r);
  if (position.empty()) {
    *why = "the position cannot be written as FEN";
    return Answer::Failed;
  }
  std::string line;
  bool woken = false;
  if (!program_->write_line("position fen " + position) ||
      !program_->write_line("go movetime " + std::to_string(movetime_ms))) {
    *why = "the engine has ended";
    return Answer::Failed;
  }
  // For 200 ms this allows 5.2 seconds in all.
  const std::int64_t deadline = clock_.now_us() + std::int64_t{movetime_ms} * 1000 + kAnswerGraceUs;
  if (!wait_for("bestmove", deadline, line, &woken)) {
    if (woken) {
      program_->write_line("stop");
      return Answer::Woken;
    }
    *why = program_->running() ? "the engine gave no move in time" : "the engine has ended";
    return Answer::Failed;
  }
  // "bestmove e2e4 [ponder e7e5]"
  std::string_view rest = std::string_view(line).substr(std::strlen("bestmove"));
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  // Drops a ponder move; a bare "bestmove" leaves empty text, which is refused as no legal move.
  rest = rest.substr(0, rest.find(' '));
  const auto found = move_from_uci(r, rest);
  if (!found) {
    *why = "the engine named no legal move";
    return Answer::Failed;
  }
  move = *found;
  if (score != nullptr) *score = last_score_;
  return Answer::Move;
}

}  // namespace chess

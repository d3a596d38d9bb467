// The game history beside the game file, in PGN. The file is read whole on
// every move and parsed as untrusted input (from the game the copy last
// wrote, while the file still holds it where it was); only the player's
// copy writes it, and only while it holds the record lock, so writers never
// meet. A game grows by rewriting it from its first byte: its new text is
// always longer than the old one, so the file never needs to shrink, and
// earlier games are never touched.
#include "chess/seat/history.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <optional>

#include "chess/rules/endings.h"
#include "chess/rules/notation.h"
#include "chess/rules/rules.h"
#include "chess/seat/shared_game.h"
#include "platform/file/shared_file.h"
#include "platform/terminal/charset.h"

namespace chess {

namespace {

constexpr std::size_t kLineWidth = 79;      // longest movetext line of the export format
constexpr std::size_t kMaxTokenBytes = 16;  // longer than any SAN, move number or result
constexpr std::size_t kReadChunk = 65536;
constexpr char kOpenResult[] = "*";
constexpr char kHistorySuffix[] = ".pgn";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool is_control(char c) {
  const auto b = static_cast<unsigned char>(c);
  return (b < 0x20 && !is_space(c)) || b == 0x7F;
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// A byte a SAN move may hold, with its check and annotation marks.
bool is_san_char(char c) {
  return (c >= 'a' && c <= 'h') || (c >= '1' && c <= '8') || c == 'K' || c == 'Q' || c == 'R' || c == 'B' || c == 'N' ||
         c == 'O' || c == 'x' || c == '=' || c == '+' || c == '#' || c == '!' || c == '?' || c == '-';
}

// A byte that cannot be part of a movetext token.
bool ends_token(char c) {
  switch (c) {
    case '{':
    case '}':
    case '[':
    case ']':
    case '(':
    case ')':
    case ';':
    case '%':
    case '$':
    case '"': return true;
    default: return is_space(c) || is_control(c);
  }
}
bool is_result(std::string_view t) { return t == "1-0" || t == "0-1" || t == "1/2-1/2" || t == "*"; }
bool is_open(const PgnGame& g) { return g.result.empty() || g.result == kOpenResult; }

// Skips to the end of the line (the newline stays for the caller).
std::size_t line_end(std::string_view text, std::size_t i) {
  const std::size_t end = text.find('\n', i);
  return end == std::string_view::npos ? text.size() : end;
}

// A tag pair from the '[' at text[i]; i ends past the ']'.
bool parse_tag(std::string_view text, std::size_t& i, std::pair<std::string, std::string>& tag) {
  auto skip_blanks = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  };
  ++i;
  skip_blanks();
  const std::size_t name_at = i;
  while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '_')) ++i;
  if (i == name_at || i - name_at > kMaxTagBytes) return false;
  tag.first.assign(text.substr(name_at, i - name_at));
  skip_blanks();
  if (i >= text.size() || text[i] != '"') return false;
  ++i;
  tag.second.clear();
  for (;;) {
    if (i >= text.size() || is_control(text[i]) || text[i] == '\n' || tag.second.size() > kMaxTagBytes) return false;
    char c = text[i++];
    if (c == '"') break;
    if (c == '\\') {
      if (i >= text.size()) return false;
      c = text[i++];
    }
    tag.second += c;
  }
  skip_blanks();
  if (i >= text.size() || text[i] != ']') return false;
  ++i;
  return true;
}

std::string escaped(std::string_view value) {
  std::string out;
  for (const char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

void set_tag(PgnGame& g, const char* name, const std::string& value) {
  for (auto& tag : g.tags)
    if (tag.first == name) {
      tag.second = value;
      return;
    }
  g.tags.emplace_back(name, value);
}

const std::string* tag_value(const PgnGame& g, const char* name) {
  for (const auto& tag : g.tags)
    if (tag.first == name) return &tag.second;
  return nullptr;
}

// The ending of a finished game: its block's when that says it is over,
// else what the position says (mate or stalemate).
Ending ended(const Ending* e, const GameRecord& r) {
  if (e != nullptr && e->over()) return *e;
  Ending out;
  const std::uint8_t status = status_of(r);
  if (status == 2) {
    out.result = (r.turn & 1) == 0 ? GameResult::BlackWins : GameResult::WhiteWins;
    out.reason = EndReason::Mate;
  } else if (status == 3) {
    out.result = GameResult::Draw;
    out.reason = EndReason::Stalemate;
  }
  return out;
}

void set_end(PgnGame& g, const Ending& e) {
  g.result = result_text(e.result);
  set_tag(g, "Result", g.result);
  set_tag(g, "Termination", termination_text(e.reason, e.result));
}

std::string date_tag(platform::Clock* clock) {
  if (clock == nullptr) return "????.??.??";
  const std::time_t now = static_cast<std::time_t>(clock->wall_seconds());
  std::tm utc{};
  if (gmtime_r(&now, &utc) == nullptr) return "????.??.??";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d.%02d.%02d", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday);
  return buf;
}

std::string name_of(const char (&field)[9]) {
  std::size_t n = 0;
  while (n < sizeof field && field[n] != '\0') ++n;
  return printable_tag_value(std::string_view(field, n));
}

// A game that starts from `start`: the seven-tag roster, and the position
// when it is not the standard one.
// The names are the ones `named` holds.
PgnGame new_game(const GameRecord& named, const GameRecord& start, std::string_view date) {
  PgnGame g;
  g.tags = {{"Event", "?"},
            {"Site", "?"},
            {"Date", std::string(date)},
            {"Round", "-"},
            {"White", name_of(named.player_name[0])},
            {"Black", name_of(named.player_name[1])},
            {"Result", kOpenResult}};
  GameRecord standard{};
  init_new_game(standard, 0, "");
  const std::string start_fen = fen(start);
  if (start_fen != fen(standard)) {
    // Other tags follow the roster in the order of their names.
    g.tags.emplace_back("FEN", start_fen);
    g.tags.emplace_back("SetUp", "1");
  }
  return g;
}

// Where a game's movetext starts: its first position, move number and side.
struct GameStart {
  GameRecord position{};
  int first_move = 1;
  bool black_first = false;
};

std::optional<GameStart> start_of(const PgnGame& g) {
  GameStart s;
  init_new_game(s.position, 0, "");
  const std::string* setup = tag_value(g, "SetUp");
  const std::string* start_fen = tag_value(g, "FEN");
  if (setup != nullptr && *setup == "1") {
    if (start_fen == nullptr || !position_from_fen(*start_fen, s.position, &s.first_move)) return std::nullopt;
  } else if (start_fen != nullptr) {
    return std::nullopt;  // a position without SetUp: not a game this copy can follow
  }
  s.black_first = s.position.turn == 1;
  return s;
}

std::string start_tag(const PgnGame& g) {
  const std::string* tag = tag_value(g, "FEN");
  return tag != nullptr ? *tag : std::string();
}

// The position the game's moves lead to, or nothing when a move does not
// replay. A memo of the same game, whose moves begin this game's, is where
// the replay starts.
std::optional<GameRecord> replay(const PgnGame& g, const GameStart& s, const HistoryMemo* memo) {
  GameRecord r = s.position;
  std::size_t done = 0;
  if (memo != nullptr && memo->known && memo->start == start_tag(g) && memo->moves.size() <= g.moves.size() &&
      std::equal(memo->moves.begin(), memo->moves.end(), g.moves.begin())) {
    r = memo->reached;
    done = memo->moves.size();
  }
  for (; done < g.moves.size(); ++done) {
    const auto m = move_from_san(r, g.moves[done]);
    if (!m) return std::nullopt;
    r = after_move(r, *m);
  }
  return r;
}

// The memo of game `g`, written as the end of `change`.
HistoryMemo memo_of(const HistoryChange& change, const PgnGame& g, const std::string& text, const GameRecord& reached) {
  return HistoryMemo{true,
                     change.at + change.text.size() - text.size(),
                     text.substr(0, text.find("\n\n") + 2),
                     start_tag(g),
                     g.moves,
                     reached};
}

// Parses the history from the game the memo points to when the file still
// holds it there, else the whole of it; game offsets are the file's.
bool parse_history(std::string_view old, const HistoryMemo* memo, std::vector<PgnGame>& games) {
  if (memo != nullptr && memo->known && memo->begin <= old.size() &&
      old.substr(memo->begin).substr(0, memo->head.size()) == memo->head && parse_pgn(old.substr(memo->begin), games)) {
    for (PgnGame& g : games) g.begin += memo->begin;
    return true;
  }
  return parse_pgn(old, games);
}

// The legal move of `before` that gives `after`.
std::optional<LegalMove> move_made(const GameRecord& before, const GameRecord& after) {
  const std::string wanted = fen(after);
  if (wanted.empty()) return std::nullopt;
  if (!on_board(after.last_move[2], after.last_move[3])) return std::nullopt;
  for (const LegalMove& m : legal_moves_onto(before, Square{after.last_move[2], after.last_move[3]})) {
    if (m.from.row != after.last_move[0] || m.from.col != after.last_move[1]) continue;
    if (fen(after_move(before, m)) == wanted) return m;
  }
  return std::nullopt;
}

// Stops the history for the rest of the run, saying so once (unless a
// failed write says so already).
void history_off(SharedGame& k) {
  if (k.history.off) return;
  k.history.off = true;
  if (!k.history.failing) k.history_stopped();
}

// This move did not reach the history: the copy says so, and the next move
// reads the history afresh and tries again.
void history_failed(SharedGame& k) {
  k.history.memo = HistoryMemo{};
  if (k.history.failing) return;
  k.history.failing = true;
  k.history_stopped();
}

// The history took the move: the note of an earlier failure goes.
void history_kept(SharedGame& k) {
  if (!k.history.failing) return;
  k.history.failing = false;
  k.history_resumed();
}

// The whole file as text; nothing when it cannot be read or is too long.
std::optional<std::string> read_all(platform::SharedFile& file) {
  if (file.seek(0) != 0) return std::nullopt;
  std::string text;
  std::string chunk(kReadChunk, '\0');
  for (;;) {
    const long n = file.read(chunk.data(), chunk.size());
    if (n < 0) return std::nullopt;
    if (n == 0) return text;
    text.append(chunk.data(), static_cast<std::size_t>(n));
    if (text.size() > kMaxHistoryBytes) return std::nullopt;
  }
}

}  // namespace

std::string termination_text(EndReason reason, GameResult result) {
  switch (reason) {
    case EndReason::Mate: return "checkmate";
    case EndReason::Stalemate: return "stalemate";
    case EndReason::Resignation: return result == GameResult::WhiteWins ? "Black resigns" : "White resigns";
    case EndReason::Agreement: return "draw agreed";
    case EndReason::Repetition: return "threefold repetition";
    case EndReason::FiftyMoves: return "fifty-move rule";
    case EndReason::Material: return "insufficient material";
    default: return "unterminated";
  }
}

std::optional<HistoryChange> plan_history_change(std::string_view old, const GameRecord& before,
                                                 const GameRecord& after, std::string_view date,
                                                 const HistoryMemo* memo, const Ending* before_ending,
                                                 const Ending* after_ending) {
  const Ending before_end = ended(before_ending, before);
  // A resignation or an agreed draw: the game ends where it stands.
  const bool word = !before_end.over() && after_ending != nullptr && after_ending->over() &&
                    record_tie(before) == record_tie(after);
  std::optional<LegalMove> move;
  if (!before_end.over() && !word) {
    move = move_made(before, after);
    if (!move) return std::nullopt;
  }
  const std::string before_fen = fen(before);
  std::vector<PgnGame> games;
  if (before_fen.empty() || fen(after).empty() || !parse_history(old, memo, games)) return std::nullopt;

  // The last game, when its moves lead to the position the move was made
  // from and its text is exactly what this copy would write for it.
  const PgnGame* last = games.empty() ? nullptr : &games.back();
  std::optional<GameStart> start;
  bool follows = false, in_place = false;
  if (last != nullptr && (start = start_of(*last))) {
    const auto reached = replay(*last, *start, memo);
    follows = reached && fen(*reached) == before_fen;
    in_place = follows && old.substr(last->begin) == pgn_text(*last, start->first_move, start->black_first);
  }

  HistoryChange change;
  change.at = old.size();
  PgnGame ends;  // the game the change ends with, and its text
  std::string ends_text;
  if (word) {
    // The game it ends: the last one in place, else one from this position.
    GameStart from;
    if (in_place && is_open(*last)) {
      ends = *last;
      from = *start;
      change.at = last->begin;
    } else {
      ends = new_game(after, before, date);
      from.black_first = before.turn == 1;
    }
    set_end(ends, *after_ending);
    ends_text = pgn_text(ends, from.first_move, from.black_first);
    change.text = ends_text;
  } else if (!move) {
    // A restart: the finished game gets its result, the next one begins.
    if (in_place && is_open(*last)) {
      PgnGame closed = *last;
      set_end(closed, before_end);
      change.at = last->begin;
      change.text = pgn_text(closed, start->first_move, start->black_first);
    }
    ends = new_game(after, after, date);
    ends_text = pgn_text(ends);
    change.text += ends_text;
  } else {
    PgnGame& g = ends;
    GameStart from;
    if (in_place && is_open(*last)) {
      g = *last;
      from = *start;
      change.at = last->begin;
      // A player who joined after the game began gets a name in it ("?" is
      // the shortest value, so the text still only grows).
      const char* const colours[2] = {"White", "Black"};
      for (int c = 0; c < 2; ++c) {
        const std::string* value = tag_value(g, colours[c]);
        if (value != nullptr && *value == "?") set_tag(g, colours[c], name_of(after.player_name[c]));
      }
    } else {
      g = new_game(after, before, date);
      from.black_first = before.turn == 1;
    }
    g.moves.push_back(san(before, *move));
    const Ending after_end = ended(after_ending, after);
    if (after_end.over()) set_end(g, after_end);
    ends_text = pgn_text(g, from.first_move, from.black_first);
    change.text = ends_text;
  }

  // A new game after the old text: a game left without its end marker is
  // ended first, and a blank line comes between games.
  if (change.at == old.size() && !old.empty()) {
    std::string gap;
    if (last != nullptr && last->result.empty())
      gap = "\n*\n\n";
    else if (old.size() < 2 || old.substr(old.size() - 2) != "\n\n")
      gap = old.back() == '\n' ? "\n" : "\n\n";
    change.text.insert(0, gap);
  }
  change.memo = memo_of(change, ends, ends_text, after);
  return change;
}

bool parse_pgn(std::string_view text, std::vector<PgnGame>& games) {
  games.clear();
  if (text.size() > kMaxHistoryBytes) return false;
  PgnGame current;
  bool open = false;
  auto finish = [&] {
    if (open) games.push_back(std::move(current));
    current = PgnGame{};
    open = false;
  };
  auto begin_at = [&](std::size_t at) {
    if (open) return;
    current.begin = at;
    open = true;
  };

  bool line_start = true;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (is_control(c)) return false;
    if (is_space(c)) {
      line_start = c == '\n';
      ++i;
      continue;
    }
    const bool escape_line = line_start && c == '%';
    line_start = false;
    if (escape_line || c == ';') {
      const std::size_t end = line_end(text, i);
      for (std::size_t j = i; j < end; ++j)
        if (is_control(text[j])) return false;
      i = end;
    } else if (c == '{') {
      const std::size_t end = text.find('}', i);
      if (end == std::string_view::npos) return false;
      for (std::size_t j = i; j < end; ++j)
        if (is_control(text[j])) return false;
      i = end + 1;
    } else if (c == '[') {
      // Tags after movetext begin the next game, even without an end marker.
      if (open && !current.moves.empty()) finish();
      begin_at(i);
      std::pair<std::string, std::string> tag;
      if (!parse_tag(text, i, tag)) return false;
      current.tags.push_back(std::move(tag));
    } else if (c == '(') {
      int depth = 0;
      do {
        if (i >= text.size() || is_control(text[i])) return false;
        if (text[i] == '(' && ++depth > kMaxVariationDepth) return false;
        if (text[i] == ')') --depth;
        if (text[i] == '{') {
          const std::size_t end = text.find('}', i);
          if (end == std::string_view::npos) return false;
          i = end;
        }
        ++i;
      } while (depth > 0);
    } else if (c == '$') {
      const std::size_t digits = ++i;
      while (i < text.size() && is_digit(text[i]) && i - digits < kMaxTokenBytes) ++i;
      if (i == digits) return false;
    } else {
      const std::size_t at = i;
      while (i < text.size() && !ends_token(text[i])) ++i;
      if (i == at || i - at > kMaxTokenBytes) return false;
      std::string_view token = text.substr(at, i - at);
      begin_at(at);
      if (is_result(token)) {
        current.result.assign(token);
        finish();
        continue;
      }
      // A move number, alone or in front of its move: "12.", "12...", "12.e4".
      std::size_t digits = 0;
      while (digits < token.size() && is_digit(token[digits])) ++digits;
      if (digits > 0) {
        std::size_t dots = digits;
        while (dots < token.size() && token[dots] == '.') ++dots;
        if (dots == digits && dots < token.size()) return false;
        token.remove_prefix(dots);
      }
      if (token.empty()) continue;
      if (!std::all_of(token.begin(), token.end(), is_san_char)) return false;
      current.moves.emplace_back(token);
    }
  }
  finish();
  return true;
}

std::string pgn_text(const PgnGame& game, int first_move, bool black_first) {
  std::string out;
  for (const auto& [name, value] : game.tags) out += "[" + name + " \"" + escaped(value) + "\"]\n";
  out += '\n';
  std::string line;
  auto add = [&](const std::string& token) {
    if (!line.empty() && line.size() + 1 + token.size() > kLineWidth) {
      out += line;
      out += '\n';
      line.clear();
    }
    if (!line.empty()) line += ' ';
    line += token;
  };
  for (std::size_t i = 0; i < game.moves.size(); ++i) {
    const std::size_t ply = i + (black_first ? 1 : 0);
    const std::string number = std::to_string(static_cast<std::size_t>(first_move) + ply / 2);
    if (ply % 2 == 0)
      add(number + ".");
    else if (i == 0)
      add(number + "...");
    add(game.moves[i]);
  }
  add(game.result.empty() ? kOpenResult : game.result);
  out += line;
  out += "\n\n";
  return out;
}

std::string printable_tag_value(std::string_view raw) {
  const std::string out = platform::printable_ascii(raw);
  return out.empty() ? "?" : out;
}

std::string history_path(const char* game_file_name) { return std::string(game_file_name) + kHistorySuffix; }

void note_in_history(SharedGame& k, const GameRecord& before, const Ending* before_ending) {
  if (k.run.play_mode != 'P' || k.history.off) return;
  // A drive that does not answer may answer at the next move; a history
  // that cannot be opened or read for any other reason will not.
  auto file = platform::SharedFile::open_or_create(history_path(k.run.game_file_name));
  if (!file) return platform::SharedFile::drive_error(errno) ? history_failed(k) : history_off(k);
  const auto old = read_all(*file);
  if (!old) return platform::SharedFile::drive_error(file->last_error()) ? history_failed(k) : history_off(k);
  auto change = plan_history_change(*old, before, k.position.record, date_tag(k.clock), &k.history.memo, before_ending,
                                    &k.position.ending);
  if (!change) return history_off(k);
  const auto at = static_cast<std::int64_t>(change->at);
  if (file->seek(at) != at ||
      file->write(change->text.data(), change->text.size()) != static_cast<long>(change->text.size())) {
    // A write that stopped part way (a disk that filled up under it) would
    // leave a torn move in the history: the bytes it overwrote go back and
    // what it added past the old end goes, neither of which needs room on
    // the disk. The next move then finds the history as it was.
    if (file->seek(at) == at) file->write(old->data() + change->at, old->size() - change->at);
    file->truncate(static_cast<std::int64_t>(old->size()));
    return history_failed(k);
  }
  k.history.memo = std::move(change->memo);
  history_kept(k);
}

}  // namespace chess

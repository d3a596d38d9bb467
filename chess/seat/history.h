#pragma once
// The game history: beside the game file NAME, the file NAME.pgn holds
// every game played in it as PGN in the export format, so that any chess
// program can open it. The player who moves adds its move while it still
// holds the record lock, so the history and the record agree on the moves
// made however many copies share the game. The history never endangers the
// game: when it cannot be created, read or parsed, the copy stops keeping it
// for the rest of its run and says so once on the screen. A write that
// fails (a full disk, a drive gone) shows the same note, and the next move
// tries again, beginning a new game from its position (SetUp and FEN) when
// the history missed moves meanwhile; the note goes once it succeeds.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chess/record/ending.h"
#include "chess/record/game_record.h"

namespace chess {

struct SharedGame;

// The game a copy last wrote into the history: where it begins in the file
// and its tags as written, the FEN tag it starts from ("" for the standard
// start), its moves and the position they lead to. While the file still
// holds those tags there, the copy's next move reads the history from that
// game on and replays only the moves made since, instead of every game and
// the whole game.
struct HistoryMemo {
  bool known = false;
  std::size_t begin = 0;
  std::string head;
  std::string start;
  std::vector<std::string> moves;
  GameRecord reached{};
};

// What a copy knows of the history between moves.
struct HistoryState {
  bool off = false;      // stopped for the rest of the run
  bool failing = false;  // its last write failed: the next move tries again
  HistoryMemo memo;
};

// One game of a PGN file.
struct PgnGame {
  std::vector<std::pair<std::string, std::string>> tags;  // in file order
  std::vector<std::string> moves;                         // SAN as written
  std::string result;                                     // "" when the game has no end marker
  std::size_t begin = 0;                                  // offset of its first byte in the text
};

// The history file's bounds: a longer file, or a tag, comment or token
// past these, is not read as a history.
inline constexpr std::size_t kMaxHistoryBytes = std::size_t{4} << 20;
inline constexpr std::size_t kMaxTagBytes = 255;
inline constexpr int kMaxVariationDepth = 32;

// Splits PGN text into games. Comments, annotations and variations are
// skipped. False when the text is not PGN: a control byte, an unterminated
// tag, comment or variation, a token no game may hold, a bound passed.
bool parse_pgn(std::string_view text, std::vector<PgnGame>& games);

// The text of a game in the export format: the tags in their order, a blank
// line, the movetext in lines of at most 79 characters numbered from
// `first_move` (Black's first move "N..." when `black_first`), the result,
// a blank line.
std::string pgn_text(const PgnGame& game, int first_move = 1, bool black_first = false);

// A name from the record as a tag value: printable ASCII kept, every other
// byte "?", "?" for an empty name (pgn_text escapes quotes and backslashes).
std::string printable_tag_value(std::string_view raw);

// What the history gets for one move or restart: `text` written at offset
// `at`. The text is never shorter than what it overwrites, so the file never
// has to shrink.
struct HistoryChange {
  std::size_t at = 0;
  std::string text;
  HistoryMemo memo;  // the game as the change leaves it
};

// The change of the history text `old` when the player turns the record
// `before` into `after`: a move, or the restart of a finished game. The
// game the move belongs to grows in place when `old` ends with it exactly
// as this program writes it; else a new game begins after `old`, from the
// position `before` holds (with SetUp and FEN when it is not the standard
// one). A restart ends the finished game with its result and begins the
// next. `date` goes into a new game's Date tag; the names come from
// `after`. A memo of the same game spares replaying the moves it holds.
// Nothing when `old` is not PGN, or the records hold no move from one to
// the other or no position FEN can hold.
//
// The endings of `before` and `after` (when given) say how a game ended
// beyond what the position shows: a game ended by a resignation or an
// agreed draw is closed without a move, and a restart follows any ended
// game. Every ended game gets its Result and a Termination tag.
std::optional<HistoryChange> plan_history_change(std::string_view old, const GameRecord& before,
                                                 const GameRecord& after, std::string_view date,
                                                 const HistoryMemo* memo = nullptr,
                                                 const Ending* before_ending = nullptr,
                                                 const Ending* after_ending = nullptr);

// The Termination tag's text for a game that ended so ("checkmate",
// "White resigns", "threefold repetition", ...).
std::string termination_text(EndReason reason, GameResult result);

// NAME.pgn for the game file NAME.
std::string history_path(const char* game_file_name);

// Called by the player's copy right after its move, restart or word was
// written, while it holds the record lock. `before` is the record the move
// or the restart was made from (with its ending, when known),
// k.position.record and k.position.ending the ones written.
void note_in_history(SharedGame& k, const GameRecord& before, const Ending* before_ending = nullptr);

}  // namespace chess

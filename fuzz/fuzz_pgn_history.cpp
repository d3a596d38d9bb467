// Fuzz target: whatever the game history beside a game file holds, the
// change the next move or restart makes to it is planned without a crash, a
// hang or a touch outside the buffers; the change never shrinks what it
// overwrites, and a history that read as PGN still does. The same bytes also go
// to the FEN and SAN readers.
//
// Input: the whole of the history file; its first byte also places a memo
// of an earlier move somewhere in it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "chess/rules/notation.h"
#include "chess/seat/history.h"

namespace {

struct Turn {
  chess::GameRecord before, after;
};

chess::GameRecord start() {
  chess::GameRecord r{};
  chess::init_new_game(r, 0, "Alice");
  return r;
}

chess::GameRecord played(std::initializer_list<chess::LegalMove> moves) {
  chess::GameRecord r = start();
  for (const chess::LegalMove& m : moves) r = chess::after_move(r, m);
  return r;
}

constexpr chess::LegalMove move(int from_row, int from_col, int to_row, int to_col) {
  return {{static_cast<std::uint8_t>(from_row), static_cast<std::uint8_t>(from_col)},
          {static_cast<std::uint8_t>(to_row), static_cast<std::uint8_t>(to_col)}};
}

// A first move, a second move of a game, and the restart after a mate.
const std::vector<Turn>& turns() {
  static const std::vector<Turn> all = [] {
    const chess::LegalMove e4 = move(1, 4, 3, 4), e5 = move(6, 4, 4, 4), nf3 = move(0, 6, 2, 5);
    const chess::LegalMove f3 = move(1, 5, 2, 5), g4 = move(1, 6, 3, 6), qh4 = move(7, 3, 3, 7);
    chess::GameRecord restarted = played({f3, e5, g4, qh4});
    chess::reset_position(restarted);
    return std::vector<Turn>{
        {start(), played({e4})}, {played({e4, e5}), played({e4, e5, nf3})}, {played({f3, e5, g4, qh4}), restarted}};
  }();
  return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view old(reinterpret_cast<const char*>(data), size);
  // A memo of 1. e4 e5 that points somewhere into the text, as one left
  // from before the file was changed by hand would.
  chess::HistoryMemo memo;
  memo.known = true;
  memo.begin = size == 0 ? 0 : data[0] % (size + 1);
  memo.head = std::string(old.substr(memo.begin, 24));
  memo.moves = {"e4", "e5"};
  memo.reached = turns()[1].before;
  std::vector<chess::PgnGame> games;
  const bool was_pgn = chess::parse_pgn(old, games);
  for (const Turn& t : turns())
    for (const chess::HistoryMemo* m :
         {static_cast<const chess::HistoryMemo*>(nullptr), static_cast<const chess::HistoryMemo*>(&memo)}) {
      const auto change = chess::plan_history_change(old, t.before, t.after, "2023.11.14", m);
      if (!change) continue;
      if (change->at > old.size() || change->at + change->text.size() < old.size()) std::abort();
      // A history that read as PGN still does. (With a memo, what comes
      // before the remembered game is not read again, so a text that was no
      // PGN there stays as it was.)
      const std::string next = std::string(old.substr(0, change->at)) + change->text;
      if (was_pgn && (!chess::parse_pgn(next, games) || games.empty())) std::abort();
    }
  chess::GameRecord r = start();
  chess::position_from_fen(old, r);
  chess::move_from_san(start(), old.substr(0, 16));
  return 0;
}

/*
 * Decides when a game is over and keeps the ending state that goes with a record. After a move,
 * ending_after_move updates the clock, the position keys and the draw offer, then judge looks for
 * a result; apply_word handles what players say instead. Repetition is found by comparing hashes
 * from position_key, and judge takes the newest key as the current position, so that key must be
 * appended before judge runs.
 */
#include "chess/rules/endings.h"

#include <string>

#include "chess/rules/notation.h"

namespace chess {

namespace {

// The 64-bit FNV-1a constants. Keys are kept in the ending block, so other values would no longer
// match keys already stored.
constexpr std::uint64_t kFnvBasis = 14695981039346656037ull;
constexpr std::uint64_t kFnvPrime = 1099511628211ull;

std::uint64_t fnv(const std::string& s) {
  std::uint64_t h = kFnvBasis;
  for (const char c : s) {
    // The cast keeps a negative char from sign-extending into the upper bits of the hash.
    h ^= static_cast<unsigned char>(c);
    h *= kFnvPrime;
  }
  return h;
}

// The en passant field of `full` (a FEN) when a legal capture there exists,
// else "-".
std::string live_en_passant(const GameRecord& r, const std::string& ep) {
  if (ep == "-" || ep.size() != 2) return "-";
  // "e3" becomes row 2, column 4.
  const Square to{static_cast<std::uint8_t>(ep[1] - '1'), static_cast<std::uint8_t>(ep[0] - 'a')};
  const int side = r.turn & 1;
  for (const LegalMove& m : legal_moves_onto(r, to))
    if (r.board[side][m.from.row][m.from.col] == kPawn && m.from.col != m.to.col) return ep;
  return "-";
}

// Comparing counts before and after a move also catches en passant, where the destination square
// itself is empty.
int piece_count(const GameRecord& r, int side) {
  int n = 0;
  for (const auto& row : r.board[side])
    for (const char c : row) n += c != kEmpty;
  return n;
}

// The origin is looked up in the board before the move, since afterwards it is empty and a
// promoted pawn has another letter.
bool pawn_moved(const GameRecord& before, const GameRecord& after, int mover) {
  const std::uint8_t fr = after.last_move[0], fc = after.last_move[1];
  return on_board(fr, fc) && before.board[mover & 1][fr][fc] == kPawn;
}

}  // namespace

std::uint64_t position_key(const GameRecord& r) {
  const std::string full = fen(r);
  if (full.empty()) {
    // No position notation can hold: the raw bytes that make it.
    std::string raw(reinterpret_cast<const char*>(r.bytes()) + offsetof(GameRecord, board), 2 * 64 + 22);
    // The 150 raw bytes run from the grids through king_moved and stop before last_move; turn lies
    // ahead of the grids, so it is added here.
    raw += static_cast<char>(r.turn);
    return fnv(raw);
  }
  // placement, side, castling, en passant, halfmove, fullmove
  std::string fields[4];
  std::size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    const std::size_t end = full.find(' ', at);
    fields[i] = full.substr(at, end - at);
    at = end == std::string::npos ? full.size() : end + 1;
  }
  // The move counters are left out, as they would make every position unique. After e2-e4 with no
  // black pawn able to capture, the last field is "-", so the same position reached later by
  // knight moves gets the same key.
  return fnv(fields[0] + ' ' + fields[1] + ' ' + fields[2] + ' ' + live_en_passant(r, fields[3]));
}

bool insufficient_material(const GameRecord& r) {
  int minors[2] = {0, 0};
  int bishops_on[2] = {0, 0};  // bishops of both sides by square colour
  bool knight = false;
  for (int side = 0; side < 2; ++side)
    for (int row = 0; row < 8; ++row)
      for (int col = 0; col < 8; ++col) {
        switch (r.board[side][row][col]) {
          case kEmpty:
          case kKing: break;
          case kBishop:
            ++minors[side];
            // c1 (0 + 2) and f8 (7 + 5) are both even, so those two bishops share a colour.
            ++bishops_on[(row + col) & 1];
            break;
          case kKnight:
            ++minors[side];
            knight = true;
            break;
          default: return false;  // a pawn, a rook, a queen, or a letter no piece has
        }
      }
  if (minors[0] + minors[1] <= 1) return true;  // bare kings, or one minor piece
  // Bishops only, all on one colour of squares.
  return !knight && (bishops_on[0] == 0 || bishops_on[1] == 0);
}

void judge(Ending& e, const GameRecord& r) {
  if (e.over()) return;
  const std::uint8_t status = status_of(r);
  if (status == 2) {
    // The side to move is the one mated, so the other side wins.
    e.result = win_for(1 - (r.turn & 1));
    e.reason = EndReason::Mate;
  } else if (status == 3) {
    e.result = GameResult::Draw;
    e.reason = EndReason::Stalemate;
  } else if (insufficient_material(r)) {
    e.result = GameResult::Draw;
    e.reason = EndReason::Material;
  } else {
    int seen = 0;
    if (e.key_count > 0)
      for (int i = 0; i < e.key_count; ++i) seen += e.keys[i] == e.keys[e.key_count - 1];
    // The newest key matches itself, so 3 means two earlier occurrences.
    if (seen >= 3) {
      e.result = GameResult::Draw;
      e.reason = EndReason::Repetition;
    } else if (e.halfmove_clock >= kFiftyMoveHalfmoves) {
      e.result = GameResult::Draw;
      e.reason = EndReason::FiftyMoves;
    }
  }
  if (e.over()) {
    e.offer_by = kNobody;
    e.offer_fresh = 0;
    e.declined_by = kNobody;
  }
}

Ending fresh_ending(const GameRecord& r) {
  Ending e;
  e.key_count = 1;
  e.keys[0] = position_key(r);
  judge(e, r);
  return e;
}

Ending ending_after_move(const Ending& before_e, const GameRecord& before, const GameRecord& after, int mover) {
  Ending e = before_e;
  // judge returns at once when a result is set, so the old one is cleared first.
  e.result = GameResult::None;
  e.reason = EndReason::None;
  const int other = 1 - (mover & 1);
  const bool capture = piece_count(after, other) < piece_count(before, other);
  if (capture || pawn_moved(before, after, mover)) {
    e.halfmove_clock = 0;
    // Earlier positions cannot recur after a capture or pawn move, so their keys are dropped.
    e.key_count = 0;
  } else if (e.halfmove_clock < 0xFFFF) {
    // The clock stops at 65535 rather than wrapping to 0.
    ++e.halfmove_clock;
  }
  if (e.key_count >= kMaxPositionKeys) {
    // When the array is full the oldest key gives way, leaving room for the append below.
    for (int i = 1; i < kMaxPositionKeys; ++i) e.keys[i - 1] = e.keys[i];
    e.key_count = kMaxPositionKeys - 1;
  }
  e.keys[e.key_count++] = position_key(after);
  if (e.offer_by == colour_mark(mover)) {
    // An offer made on the player's own turn survives the move that ends that turn and lapses with
    // their next one.
    if (e.offer_fresh != 0)
      e.offer_fresh = 0;
    else
      e.offer_by = kNobody;
  }
  e.declined_by = kNobody;
  judge(e, after);
  return e;
}

bool apply_word(Ending& e, const GameRecord& r, int who, Word w) {
  if (e.over()) return false;
  const std::uint8_t me = colour_mark(who), them = colour_mark(1 - (who & 1));
  switch (w) {
    case Word::Resign:
      e.result = win_for(1 - (who & 1));
      e.reason = EndReason::Resignation;
      break;
    case Word::OfferDraw:
      if (e.offer_by == them) return apply_word(e, r, who, Word::AcceptDraw);
      if (e.offer_by == me) return false;
      e.offer_by = me;
      // An offer made while the opponent is to move is not fresh, so the offerer's next move
      // withdraws it.
      e.offer_fresh = (r.turn & 1) == (who & 1) ? 1 : 0;
      e.declined_by = kNobody;
      return true;
    case Word::AcceptDraw:
      if (e.offer_by != them) return false;
      e.result = GameResult::Draw;
      e.reason = EndReason::Agreement;
      break;
    case Word::DeclineDraw:
      if (e.offer_by != them) return false;
      e.offer_by = kNobody;
      e.offer_fresh = 0;
      e.declined_by = me;
      return true;
  }
  // Only resignation and acceptance get here; both end the game, so no offer stays open.
  e.offer_by = kNobody;
  e.offer_fresh = 0;
  e.declined_by = kNobody;
  return true;
}

const char* result_text(GameResult result) {
  switch (result) {
    case GameResult::WhiteWins: return "1-0";
    case GameResult::BlackWins: return "0-1";
    case GameResult::Draw: return "1/2-1/2";
    default: return "*";
  }
}

}  // namespace chess

// Chess notation on the game record. Legality is the rules' own: a move is
// legal when the rules list it and its trial leaves the mover's king
// unattacked, exactly the test move entry applies.
#include "chess/rules/notation.h"

#include <cstring>
#include <memory>

#include "chess/rules/rules.h"

namespace chess {

namespace {

constexpr char kPromotions[] = {kQueen, kRook, kKnight, kBishop};
constexpr int kMaxFullmove = 99999;

// The record letter and the letter notation uses for the same piece.
struct PieceName {
  char record, san;
};
constexpr PieceName kPieceNames[] = {{kKing, 'K'},   {kQueen, 'Q'},  {kRook, 'R'},
                                     {kKnight, 'N'}, {kBishop, 'B'}, {kPawn, 'P'}};

char san_letter(char record_letter) {
  for (const PieceName& p : kPieceNames)
    if (p.record == record_letter) return p.san;
  return 0;
}

char record_letter(char san) {
  for (const PieceName& p : kPieceNames)
    if (p.san == san) return p.record;
  return 0;
}

int last_row(int side) { return side == 0 ? 7 : 0; }

void put_square(std::string& out, Square s) {
  out += static_cast<char>('a' + s.col);
  out += static_cast<char>('1' + s.row);
}

// A Position for one computation; it is large, so it lives on the heap.
std::unique_ptr<Position> position_of(const GameRecord& r) {
  auto p = std::make_unique<Position>();
  p->record = r;
  return p;
}

// The SAN of a legal move without its check mark; `all` holds at least the
// legal moves of `r` onto the same square, which disambiguation looks at.
std::string san_body(const GameRecord& r, const LegalMove& m, const std::vector<LegalMove>& all) {
  const int s = side_to_move(r);
  const char piece = r.board[s][m.from.row][m.from.col];
  std::string out;
  if (piece == kKing && (m.to.col - m.from.col == 2 || m.from.col - m.to.col == 2))
    return m.to.col > m.from.col ? "O-O" : "O-O-O";
  if (piece == kPawn) {
    if (m.to.col != m.from.col) {
      out += static_cast<char>('a' + m.from.col);
      out += 'x';
    }
    put_square(out, m.to);
    if (m.promote != 0) {
      out += '=';
      out += san_letter(m.promote);
    }
    return out;
  }
  out += san_letter(piece);
  // Another piece of the same kind that can reach the same square: the file
  // tells them apart if it can, else the rank, else both.
  bool rival = false, same_file = false, same_rank = false;
  for (const LegalMove& o : all) {
    if (o.to != m.to || o.from == m.from || r.board[s][o.from.row][o.from.col] != piece) continue;
    rival = true;
    if (o.from.col == m.from.col) same_file = true;
    if (o.from.row == m.from.row) same_rank = true;
  }
  if (rival) {
    if (!same_file || same_rank) out += static_cast<char>('a' + m.from.col);
    if (same_file) out += static_cast<char>('1' + m.from.row);
  }
  if (r.board[1 - s][m.to.row][m.to.col] != kEmpty) out += 'x';
  put_square(out, m.to);
  return out;
}

// The legal moves of the side to move, only those onto `only_to` when it is
// given: each listed move costs a trial, so a caller that knows the
// destination tries only the moves that reach it.
std::vector<LegalMove> collect_legal(const GameRecord& r, const Square* only_to) {
  auto p = position_of(r);
  const int s = side_to_move(r);
  std::vector<LegalMove> listed;
  generate_moves(*p);
  for (int row = 0; row < 8; ++row)
    for (int col = 0; col < 8; ++col)
      for (const MoveNode* n = p->move_lists.head[s][row][col]; n != nullptr; n = n->next)
        if (only_to == nullptr || (n->to_row == only_to->row && n->to_col == only_to->col))
          listed.push_back({{static_cast<std::uint8_t>(row), static_cast<std::uint8_t>(col)},
                            {static_cast<std::uint8_t>(n->to_row), static_cast<std::uint8_t>(n->to_col)}});
  free_move_lists(*p);
  std::vector<LegalMove> out;
  for (const LegalMove& m : listed) {
    const char piece = r.board[s][m.from.row][m.from.col];
    p->record = r;
    p->moving_piece = piece;
    apply_move(*p, s, m.from.row, m.from.col, m.to.row, m.to.col);
    generate_moves(*p);
    const bool check = in_check(*p) != 0;
    free_move_lists(*p);
    if (check) continue;
    if (piece == kPawn && m.to.row == last_row(s)) {
      for (const char letter : kPromotions) out.push_back({m.from, m.to, letter});
    } else {
      out.push_back(m);
    }
  }
  return out;
}

// The destination a SAN names: the king's for castling, else its last
// square name.
std::optional<Square> san_destination(const GameRecord& r, std::string_view text) {
  const std::uint8_t home = side_to_move(r) == 0 ? 0 : 7;
  if (text == "O-O") return Square{home, 6};
  if (text == "O-O-O") return Square{home, 2};
  for (std::size_t i = text.size(); i >= 2; --i) {
    const char file = text[i - 2], rank = text[i - 1];
    if (file >= 'a' && file <= 'h' && rank >= '1' && rank <= '8')
      return Square{static_cast<std::uint8_t>(rank - '1'), static_cast<std::uint8_t>(file - 'a')};
  }
  return std::nullopt;
}

}  // namespace

std::vector<LegalMove> legal_moves(const GameRecord& r) { return collect_legal(r, nullptr); }

std::vector<LegalMove> legal_moves_onto(const GameRecord& r, Square to) { return collect_legal(r, &to); }

GameRecord after_move(const GameRecord& r, const LegalMove& m) {
  auto p = position_of(r);
  const int s = side_to_move(r);
  p->moving_piece = r.board[s][m.from.row & 7][m.from.col & 7];
  apply_move(*p, s, m.from.row, m.from.col, m.to.row, m.to.col);
  if (m.promote != 0 && on_board(m.to.row, m.to.col)) p->record.board[s][m.to.row][m.to.col] = m.promote;
  p->record.turn = s == 0 ? 1 : 0;
  return p->record;
}

std::uint8_t status_of(const GameRecord& r) {
  auto p = position_of(r);
  generate_moves(*p);
  const std::uint8_t status = compute_game_status(*p);
  free_move_lists(*p);
  return status;
}

std::string san(const GameRecord& r, const LegalMove& m) {
  std::string out = san_body(r, m, collect_legal(r, &m.to));
  switch (status_of(after_move(r, m))) {
    case 1: out += '+'; break;
    case 2: out += '#'; break;
    default: break;
  }
  return out;
}

std::optional<LegalMove> move_from_san(const GameRecord& r, std::string_view text) {
  while (!text.empty() && std::strchr("+#!?", text.back()) != nullptr) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  const auto to = san_destination(r, text);
  if (!to) return std::nullopt;
  const std::vector<LegalMove> rivals = collect_legal(r, &*to);
  for (const LegalMove& m : rivals)
    if (san_body(r, m, rivals) == text) return m;
  return std::nullopt;
}

std::string fen(const GameRecord& r, int fullmove) {
  if (r.turn > 1) return {};
  std::string out;
  int kings[2] = {0, 0};
  for (int row = 7; row >= 0; --row) {
    int empty = 0;
    for (int col = 0; col < 8; ++col) {
      const char w = r.board[0][row][col], b = r.board[1][row][col];
      if (w != kEmpty && b != kEmpty) return {};
      if (w == kEmpty && b == kEmpty) {
        ++empty;
        continue;
      }
      const int side = w != kEmpty ? 0 : 1;
      const char letter = san_letter(side == 0 ? w : b);
      if (letter == 0) return {};
      if (letter == 'K') ++kings[side];
      if (empty > 0) out += static_cast<char>('0' + empty);
      empty = 0;
      out += side == 0 ? letter : static_cast<char>(letter - 'A' + 'a');
    }
    if (empty > 0) out += static_cast<char>('0' + empty);
    if (row > 0) out += '/';
  }
  if (kings[0] != 1 || kings[1] != 1) return {};
  out += r.turn == 0 ? " w " : " b ";

  const std::size_t rights_at = out.size();
  for (int side = 0; side < 2; ++side) {
    const int h = side == 0 ? 0 : 7;
    const auto& home = r.board[side][h];
    if (r.king_moved[side] != 0 || home[4] != kKing) continue;
    const char k = side == 0 ? 'K' : 'k', q = side == 0 ? 'Q' : 'q';
    if (r.rook_h_moved[side] == 0 && home[7] == kRook) out += k;
    if (r.rook_a_moved[side] == 0 && home[0] == kRook) out += q;
  }
  if (out.size() == rights_at) out += '-';

  // The side that just moved, and a pawn of it that stepped two rows.
  const int moved = 1 - r.turn;
  const int pawn_row = moved == 0 ? 3 : 4, passed_row = moved == 0 ? 2 : 5;
  std::string ep = "-";
  for (int col = 0; col < 8; ++col) {
    if (r.double_step[moved][col] == 1 && r.board[moved][pawn_row][col] == kPawn &&
        r.board[0][passed_row][col] == kEmpty && r.board[1][passed_row][col] == kEmpty) {
      ep.clear();
      put_square(ep, Square{static_cast<std::uint8_t>(passed_row), static_cast<std::uint8_t>(col)});
      break;
    }
  }
  out += ' ' + ep + " 0 " + std::to_string(fullmove < 1 || fullmove > kMaxFullmove ? 1 : fullmove);
  return out;
}

bool position_from_fen(std::string_view text, GameRecord& r, int* fullmove) {
  // Up to six fields split by spaces; the counters may be left out.
  std::string_view fields[6];
  int n = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    if (i == text.size()) break;
    if (n == 6) return false;
    const std::size_t start = i;
    while (i < text.size() && text[i] != ' ') ++i;
    fields[n++] = text.substr(start, i - start);
  }
  if (n < 3) return false;

  GameRecord p = r;
  std::memset(p.board, kEmpty, sizeof p.board);
  int row = 7, col = 0;
  for (const char c : fields[0]) {
    if (c == '/') {
      if (col != 8 || row == 0) return false;
      --row;
      col = 0;
    } else if (c >= '1' && c <= '8') {
      col += c - '0';
      if (col > 8) return false;
    } else {
      const bool black = c >= 'a' && c <= 'z';
      const char letter = record_letter(black ? static_cast<char>(c - 'a' + 'A') : c);
      if (letter == 0 || col >= 8) return false;
      p.board[black ? 1 : 0][row][col++] = letter;
    }
  }
  if (row != 0 || col != 8) return false;

  if (fields[1] != "w" && fields[1] != "b") return false;
  p.turn = fields[1] == "w" ? 0 : 1;

  for (int side = 0; side < 2; ++side) p.king_moved[side] = p.rook_a_moved[side] = p.rook_h_moved[side] = 1;
  if (fields[2] != "-") {
    for (const char c : fields[2]) {
      const char* at = std::strchr("KQkq", c);
      if (c == '\0' || at == nullptr) return false;
      const auto index = at - "KQkq";
      const int side = static_cast<int>(index / 2);
      p.king_moved[side] = 0;
      (index % 2 == 0 ? p.rook_h_moved : p.rook_a_moved)[side] = 0;
    }
  }

  std::memset(p.double_step, 0, sizeof p.double_step);
  if (n > 3 && fields[3] != "-") {
    // The rank tells who stepped: e3 is White's e2-e4.
    const std::string_view ep = fields[3];
    if (ep.size() != 2 || ep[0] < 'a' || ep[0] > 'h' || (ep[1] != '3' && ep[1] != '6')) return false;
    p.double_step[ep[1] == '3' ? 0 : 1][ep[0] - 'a'] = 1;
  }

  for (int f = 4; f < n; ++f)
    if (fields[f].size() > 5 || fields[f].find_first_not_of("0123456789") != std::string_view::npos) return false;
  int number = 1;
  if (n == 6) {
    number = 0;
    for (const char c : fields[5]) number = number * 10 + (c - '0');
    if (number < 1) number = 1;
  }
  std::memset(p.last_move, 0, sizeof p.last_move);
  r = p;
  if (fullmove != nullptr) *fullmove = number;
  return true;
}

}  // namespace chess

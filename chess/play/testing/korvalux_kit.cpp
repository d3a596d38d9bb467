/*
 * Drives in-process copies of the program over real game files, and builds records and reads
 * pictures to compare the results with. Copy wires its fake clock, headless devices and a memory
 * stream into one Korvalux. Both run and start enter korvalux_main through main_with: run goes on
 * into play_game, while start stops once the player has joined and prepares the turn loop, which
 * pass then steps. let_in_ bars pass until a start has succeeded.
 */
#include "chess/play/testing/korvalux_kit.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "chess/display/display.h"
#include "chess/display/geometry.h"
#include "chess/display/input.h"
#include "chess/play/startup.h"
#include "chess/play/turn_loop.h"
#include "chess/rules/notation.h"
#include "chess/rules/rules.h"
#include "platform/signals/program_exit.h"

namespace chess::testing {

std::vector<std::uint8_t> file_bytes(const fs::path& p) { return platform::testing::read_bytes(p.string()); }

std::vector<std::uint8_t> record_bytes_in(const fs::path& p) {
  auto bytes = file_bytes(p);
  if (bytes.size() > static_cast<std::size_t>(kRecordSize)) bytes.resize(kRecordSize);
  return bytes;
}

Ending file_ending(const fs::path& p, BlockState* state) {
  const auto bytes = file_bytes(p);
  const GameRecord r = file_record(p);
  Ending e;
  // A file of 199 bytes or fewer has a tail of 0, and the pointer below then stays at the start of
  // the data instead of moving past its end.
  const std::size_t tail = bytes.size() > static_cast<std::size_t>(kRecordSize) ? bytes.size() - kRecordSize : 0;
  const BlockState s = decode_ending(bytes.data() + (tail > 0 ? kRecordSize : 0), tail, r, e);
  if (state != nullptr) *state = s;
  return e;
}

GameRecord file_record(const fs::path& p) {
  GameRecord r{};
  const auto bytes = file_bytes(p);
  if (!bytes.empty()) std::memcpy(r.bytes(), bytes.data(), std::min<std::size_t>(bytes.size(), kRecordSize));
  return r;
}

void write_file_record(const fs::path& p, const GameRecord& r) {
  // Truncating also removes an ending block left after an earlier record.
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(r.bytes()), kRecordSize);
}

std::vector<std::uint8_t> bytes_of(const GameRecord& r) { return {r.bytes(), r.bytes() + kRecordSize}; }

GameRecord position(std::initializer_list<Placed> pieces, int turn) {
  GameRecord r{};
  // A full new game is set up first so that every field init_new_game fills is valid; the lines
  // below then replace the names, presence, board, turn and castling flags.
  init_new_game(r, 0, "Alice");
  std::strcpy(r.player_name[1], "Bob");
  r.present[0] = r.present[1] = 'N';
  std::memset(r.board, ' ', sizeof r.board);
  for (const Placed& p : pieces) r.board[p.side][p.at.row][p.at.col] = p.letter;
  r.turn = static_cast<std::uint8_t>(turn);
  for (int c = 0; c < 2; ++c) r.king_moved[c] = r.rook_a_moved[c] = r.rook_h_moved[c] = 1;
  return r;
}

// Plays the move on a scratch Position with the program's own apply_move. The moving piece has to
// be set before that call, and the promotion letter is written after it, over whatever stands on
// the target square. The turn is flipped here as a separate step.
void model_move(GameRecord& r, int side, Sq from, Sq to, char promote) {
  auto p = std::make_unique<Position>();
  p->record = r;
  p->moving_piece = r.board[side][from.row][from.col];
  apply_move(*p, side, from.row, from.col, to.row, to.col);
  if (promote) p->record.board[side][to.row][to.col] = promote;
  p->record.turn = p->record.turn == 0 ? 1 : 0;
  free_move_lists(*p);
  r = p->record;
}

std::vector<Move> acceptable_moves(const GameRecord& record) {
  std::vector<Move> out;
  // One entry a destination: a promotion's piece is chosen afterwards.
  for (const LegalMove& m : legal_moves(record))
    if (m.promote == 0 || m.promote == kQueen) out.push_back({m.from.row, m.from.col, m.to.row, m.to.col});
  return out;
}

void square_mouse(int own_color, Sq s, int& x, int& y) {
  const PixelOrigin o = square_origin(static_cast<std::uint8_t>(own_color), s.row, s.col);
  // Only x is scaled to mouse units; y stays in pixels.
  x = kMouseXPerPixel * (o.x0 + kBoardLeft + kSquareWidth / 2);
  y = o.y0 + kBoardTop + kSquareHeight / 2;
}

// Draws the text into a fresh framebuffer and compares just its 8x8 cells. "Hi" at row 2, column 3
// covers y 16 to 23 and x 24 to 39. Empty text compares nothing and gives true.
bool shows_text(const platform::Framebuffer& fb, int row, int col, const char* text, std::uint8_t colour) {
  platform::Framebuffer ref;
  const int n = static_cast<int>(std::strlen(text));
  for (int i = 0; i < n; ++i) ref.put_char(row, col + i, static_cast<std::uint8_t>(text[i]), colour);
  for (int y = row * 8; y < row * 8 + 8; ++y)
    for (int x = col * 8; x < (col + n) * 8; ++x)
      if (fb.at(x, y) != ref.at(x, y)) return false;
  return true;
}

bool shows_piece(const platform::Framebuffer& fb, int view, Sq s) {
  // Three pixels in from each edge: clear of both frame rings.
  constexpr int kInset = 3;
  const PixelOrigin o = square_origin(static_cast<std::uint8_t>(view), s.row, s.col);
  const int x0 = o.x0 + kBoardLeft, y0 = o.y0 + kBoardTop;
  const std::uint8_t bg = square_colour(s.row, s.col);
  for (int y = y0 + kInset; y < y0 + kSquareHeight - kInset; ++y)
    for (int x = x0 + kInset; x < x0 + kSquareWidth - kInset; ++x)
      if (fb.at(x, y) != bg) return true;
  return false;
}

Copy::Copy(bool mouse) : k_(std::make_unique<Korvalux>()) {
  k_->clock = &clock;
  k_->drive_quiet_wait_ms = kQuietWaitMs;
  k_->display.pc = &pc;
  k_->out = open_memstream(&out_buf_, &out_len_);
  backend.set_has_mouse(mouse);
}

Copy::~Copy() {
  // The stream is closed before its buffer is freed, because closing may still write to the
  // buffer.
  std::fclose(k_->out);
  std::free(out_buf_);
}

int Copy::run(const std::vector<std::string>& args) { return main_with(args, play_game); }

int Copy::start(const std::vector<std::string>& args) {
  // Cleared first, so a refused second start does not leave the copy marked as joined.
  let_in_ = false;
  const int code = main_with(args, [](Korvalux&) { return -1; });
  if (code != -1) return code;
  if (!enter_graphics(k_->display)) return 1;
  mouse_reset(k_->display);
  k_->display.pending_key = 0;
  turn_loop_begin(*k_);
  let_in_ = true;
  return -1;
}

bool Copy::pass(int* exit_code) {
  // A test that goes on after a refused start would run the loop over a
  // copy with no game file: it is told so, instead of crashing.
  if (!let_in_) throw std::logic_error("a pass of a copy that was never let in");
  try {
    return turn_loop_pass(*k_);
  } catch (const platform::ProgramExit& e) {
    if (exit_code) *exit_code = e.code;
    return false;
  }
}

int Copy::pass_code() {
  int code = -1;
  const bool goes_on = pass(&code);
  // The offset keeps an exit apart from a plain leave: exit code 0 gives 100 and 1 gives 101,
  // while a user who left gives 0.
  if (code >= 0) return 100 + code;
  return goes_on ? 1 : 0;
}

Copy& Copy::keys(std::initializer_list<std::uint16_t> codes) {
  backend.keys(codes);
  return *this;
}

Copy& Copy::click(Sq s) {
  int x = 0, y = 0;
  square_mouse(view >= 0 ? view : k_->run.own_color, s, x, y);
  return click_at(x, y);
}

Copy& Copy::click_at(int x, int y, int button) {
  backend.mouse_button(button, true, x, y);
  backend.mouse_button(button, false, x, y, 0);
  return *this;
}

void Copy::click_square(int row, int col) {
  int x = 0, y = 0;
  square_mouse(k_->run.own_color, Sq{row, col}, x, y);
  backend.click(0, x, y);
}

platform::FakeFileWatch& Copy::hear_no_writes() {
  auto fake = std::make_unique<platform::FakeFileWatch>();
  // The reference is taken before the move empties the pointer. It stays valid only while
  // k_->watch owns this object.
  platform::FakeFileWatch& kept = *fake;
  k_->watch = std::move(fake);
  pc.set_wake_fd(kept.fd());
  return kept;
}

std::string Copy::output() {
  // The flush brings out_buf_ and out_len_ up to date; a memory stream may move its buffer as it
  // grows.
  std::fflush(k_->out);
  return std::string(out_buf_ ? out_buf_ : "", out_len_);
}

int Copy::main_with(const std::vector<std::string>& args, int (*after)(Korvalux&)) {
  std::vector<std::string> all{"korvalux"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the strings of `all`, which must not change from here on. The closing null is
  // not counted: three arguments give an argc of 4.
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  try {
    return korvalux_main(*k_, static_cast<int>(all.size()), argv.data(), after);
  } catch (const platform::ProgramExit& e) {
    return e.code;
  }
}

}  // namespace chess::testing

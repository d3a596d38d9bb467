#pragma once
// In-process copies of korvalux for tests: each copy has its own fake clock,
// scripted headless window and run state, and opens a real game file in a
// temporary directory, so several copies can share one game through the file
// exactly as separate programs do. A copy can run the whole program, or be
// let in and then driven one pass of the turn loop at a time.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "chess/display/display.h"
#include "chess/display/input.h"
#include "chess/record/game_record.h"
#include "chess/play/korvalux.h"
#include "chess/play/startup.h"
#include "chess/play/turn_loop.h"
#include "chess/rules/rules.h"
#include "platform/clock/clock.h"
#include "platform/pc/framebuffer.h"
#include "platform/pc/headless_backend.h"
#include "platform/pc/pc_devices.h"
#include "platform/signals/program_exit.h"

namespace chess::testing {

namespace fs = std::filesystem;

// A temporary directory that goes away with the test.
class TempDir {
public:
  TempDir() {
    char tmpl[] = "/tmp/korvalux-play-XXXXXX";
    if (mkdtemp(tmpl)) path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

private:
  fs::path path_;
};

inline std::vector<std::uint8_t> file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline GameRecord file_record(const fs::path& p) {
  GameRecord r{};
  const auto bytes = file_bytes(p);
  std::memcpy(r.bytes(), bytes.data(), std::min<std::size_t>(bytes.size(), kRecordSize));
  return r;
}

inline void write_file_record(const fs::path& p, const GameRecord& r) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(r.bytes()), kRecordSize);
}

inline std::vector<std::uint8_t> bytes_of(const GameRecord& r) {
  return {r.bytes(), r.bytes() + kRecordSize};
}

// Square names as players write them: "e2" is row 1, column 4.
struct Sq {
  int row, col;
  Sq(const char* name) : row(name[1] - '1'), col(name[0] - 'a') {}  // NOLINT: implicit on purpose
};

struct Placed {
  int side;
  char letter;
  Sq at;
};

// A game between Alice (White) and Bob (Black), both absent, with only the
// given pieces on the board and all castling rights gone.
inline GameRecord position(std::initializer_list<Placed> pieces, int turn) {
  GameRecord r{};
  init_new_game(r, 0, "Alice");
  std::strcpy(r.player_name[1], "Bob");
  r.present[0] = r.present[1] = 'N';
  std::memset(r.board, ' ', sizeof r.board);
  for (const Placed& p : pieces) r.board[p.side][p.at.row][p.at.col] = p.letter;
  r.turn = static_cast<std::uint8_t>(turn);
  for (int c = 0; c < 2; ++c) r.king_moved[c] = r.rook_a_moved[c] = r.rook_h_moved[c] = 1;
  return r;
}

// The record after `side` moves its piece from `from` to `to`, as the
// mover's copy makes it (promotion letter written when given).
inline void model_move(GameRecord& r, int side, Sq from, Sq to, char promote = 0) {
  auto k = std::make_unique<Korvalux>();
  k->record = r;
  k->moving_piece = r.board[side][from.row][from.col];
  apply_move(*k, side, from.row, from.col, to.row, to.col);
  if (promote) k->record.board[side][to.row][to.col] = promote;
  k->record.turn = k->record.turn == 0 ? 1 : 0;
  free_move_lists(*k);
  r = k->record;
}

// Mouse position (mouse units) of the centre of a square in a player's view.
inline void square_mouse(int own_color, Sq s, int& x, int& y) {
  const int sr = own_color == 0 ? 7 - s.row : s.row;
  const int sc = own_color == 0 ? s.col : 7 - s.col;
  x = 2 * (10 + 30 * sc + 15);
  y = 14 + 22 * sr + 11;
}

// True when text cells (row, col...) show `text` in `colour` exactly.
inline bool shows_text(const platform::Framebuffer& fb, int row, int col, const char* text,
                       std::uint8_t colour) {
  platform::Framebuffer ref;
  const int n = static_cast<int>(std::strlen(text));
  for (int i = 0; i < n; ++i)
    ref.put_char(row, col + i, static_cast<std::uint8_t>(text[i]), colour);
  for (int y = row * 8; y < row * 8 + 8; ++y)
    for (int x = col * 8; x < (col + n) * 8; ++x)
      if (fb.at(x, y) != ref.at(x, y)) return false;
  return true;
}

// True when the inside of a board square (away from the frame rings) holds
// anything but the square's own colour.
inline bool shows_piece(const platform::Framebuffer& fb, int view, Sq s) {
  const int sr = view == 0 ? 7 - s.row : s.row;
  const int sc = view == 0 ? s.col : 7 - s.col;
  const int x0 = 10 + 30 * sc, y0 = 14 + 22 * sr;
  const std::uint8_t bg = (s.row + s.col) % 2 == 0 ? 2 : 1;
  for (int y = y0 + 3; y < y0 + 19; ++y)
    for (int x = x0 + 3; x < x0 + 27; ++x)
      if (fb.at(x, y) != bg) return true;
  return false;
}

// One copy of the program.
class Copy {
public:
  explicit Copy(bool mouse = true) : k_(std::make_unique<Korvalux>()) {
    k_->clock = &clock;
    k_->pc = &pc;
    k_->out = open_memstream(&out_buf_, &out_len_);
    backend.set_has_mouse(mouse);
  }
  ~Copy() {
    std::fclose(k_->out);
    std::free(out_buf_);
  }
  Copy(const Copy&) = delete;
  Copy& operator=(const Copy&) = delete;

  Korvalux& k() { return *k_; }
  const platform::Framebuffer& screen() const { return pc.fb; }

  // The whole program with these arguments (after the program name).
  int run(const std::vector<std::string>& args) { return main_with(args, play_game); }

  // Start-up only, then what the program does before the first pass.
  // Returns false when the copy was not let in.
  bool join(const std::vector<std::string>& args) {
    if (main_with(args, [](Korvalux&) { return 0; }) != 0) return false;
    if (!enter_graphics(*k_)) return false;
    mouse_reset(*k_);
    k_->pending_key = 0;
    turn_loop_begin(*k_);
    return true;
  }

  // One pass of the turn loop; false when the user left. A failure of the
  // loop's lock or unlock ends it with that exit code in *exit_code.
  bool pass(int* exit_code = nullptr) {
    try {
      return turn_loop_pass(*k_);
    } catch (const platform::ProgramExit& e) {
      if (exit_code) *exit_code = e.code;
      return false;
    }
  }

  // Keyboard and mouse script helpers.
  Copy& keys(std::initializer_list<std::uint16_t> codes) {
    backend.keys(codes);
    return *this;
  }
  // A quick click: the press comes when the program next waits, the
  // release right after it, as a person's click does.
  Copy& click(Sq s) {
    int x = 0, y = 0;
    square_mouse(view >= 0 ? view : k_->own_color, s, x, y);
    return click_at(x, y);
  }
  Copy& click_at(int x, int y, int button = 0) {
    backend.mouse_button(button, true, x, y);
    backend.mouse_button(button, false, x, y, 0);
    return *this;
  }

  std::string output() {
    std::fflush(k_->out);
    return std::string(out_buf_ ? out_buf_ : "", out_len_);
  }

  // The view that click(Sq) aims in; < 0: the copy's own colour, known
  // once it has been let in.
  int view = -1;

  platform::FakeClock clock{5'000'000};
  platform::HeadlessBackend backend{clock};
  platform::PcDevices pc{backend, clock};

private:
  int main_with(const std::vector<std::string>& args, int (*after)(Korvalux&)) {
    std::vector<std::string> all{"korvalux"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    try {
      return korvalux_main(*k_, static_cast<int>(all.size()), argv.data(), after);
    } catch (const platform::ProgramExit& e) {
      return e.code;
    }
  }

  std::unique_ptr<Korvalux> k_;
  char* out_buf_ = nullptr;
  std::size_t out_len_ = 0;
};

}  // namespace chess::testing

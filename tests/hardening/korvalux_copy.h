#pragma once
// In-process copies of korvalux for the hardening tests and the soak run:
// each copy has its own fake clock, scripted headless window and run state,
// and opens a real game file, so several copies share one game through the
// file exactly as separate programs do. A copy is let in through the real
// start-up and then driven one pass of the turn loop at a time.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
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
#include "platform/pc/headless_backend.h"
#include "platform/pc/pc_devices.h"
#include "platform/signals/program_exit.h"

namespace hardening {

class KorvaluxCopy {
 public:
  explicit KorvaluxCopy(bool mouse = true) : k_(std::make_unique<chess::Korvalux>()) {
    k_->clock = &clock;
    k_->pc = &pc;
    k_->out = open_memstream(&out_buf_, &out_len_);
    backend.set_has_mouse(mouse);
  }
  ~KorvaluxCopy() {
    std::fclose(k_->out);
    std::free(out_buf_);
  }
  KorvaluxCopy(const KorvaluxCopy&) = delete;
  KorvaluxCopy& operator=(const KorvaluxCopy&) = delete;

  chess::Korvalux& k() { return *k_; }

  // Start-up with these arguments (after the program name), then what the
  // program does before its first pass. Returns the exit code of a refused
  // start, or -1 once the copy is in the game.
  int join(const std::vector<std::string>& args) {
    std::vector<std::string> all{"korvalux"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    int code = -1;
    try {
      code = chess::korvalux_main(*k_, static_cast<int>(all.size()), argv.data(), [](chess::Korvalux&) { return -1; });
    } catch (const platform::ProgramExit& e) {
      code = e.code;
    }
    if (code != -1) return code;
    if (!chess::enter_graphics(*k_)) return 1;
    chess::mouse_reset(*k_);
    k_->pending_key = 0;
    chess::turn_loop_begin(*k_);
    return -1;
  }

  // One pass of the turn loop. Returns 1 when the loop goes on, 0 when the
  // user left, or 100 + the exit code when the pass ended the program.
  int pass() {
    try {
      return chess::turn_loop_pass(*k_) ? 1 : 0;
    } catch (const platform::ProgramExit& e) {
      return 100 + e.code;
    }
  }

  // A click on the centre of a square (row, col) in this copy's view.
  void click_square(int row, int col) {
    const int sr = k_->own_color == 0 ? 7 - row : row;
    const int sc = k_->own_color == 0 ? col : 7 - col;
    backend.click(0, 2 * (10 + 30 * sc + 15), 14 + 22 * sr + 11);
  }

  std::string output() {
    std::fflush(k_->out);
    return std::string(out_buf_ ? out_buf_ : "", out_len_);
  }

  platform::FakeClock clock{5'000'000};
  platform::HeadlessBackend backend{clock};
  platform::PcDevices pc{backend, clock};

 private:
  std::unique_ptr<chess::Korvalux> k_;
  char* out_buf_ = nullptr;
  std::size_t out_len_ = 0;
};

struct Move {
  int from_row, from_col, to_row, to_col;
};

// Every move of the side to move that the program would accept: listed for
// the piece and not leaving the own king attacked. Works on a scratch copy of
// the record; `record` is not changed.
inline std::vector<Move> acceptable_moves(const chess::GameRecord& record) {
  auto k = std::make_unique<chess::Korvalux>();
  k->record = record;
  const int side = chess::side_to_move(record);
  std::vector<Move> listed;
  chess::generate_moves(*k);
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c)
      for (const chess::MoveNode* n = k->move_lists.head[side][r][c]; n != nullptr; n = n->next)
        listed.push_back({r, c, n->to_row, n->to_col});
  chess::free_move_lists(*k);
  std::vector<Move> out;
  for (const Move& m : listed) {
    if (record.board[side][m.from_row][m.from_col] == chess::kEmpty) continue;
    k->record = record;
    k->own_color = static_cast<std::uint8_t>(side);
    k->moving_piece = record.board[side][m.from_row][m.from_col];
    chess::apply_move(*k, side, m.from_row, m.from_col, m.to_row, m.to_col);
    chess::generate_moves(*k);
    const bool check = chess::in_check(*k) != 0;
    chess::free_move_lists(*k);
    if (!check) out.push_back(m);
  }
  return out;
}

}  // namespace hardening

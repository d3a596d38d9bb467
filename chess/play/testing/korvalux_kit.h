#pragma once
// In-process copies of korvalux for tests, the hardening runs, the fuzz
// target and the soak and crash drivers: each copy has its own fake clock,
// scripted headless window and run state, and opens a real game file, so
// several copies share one game through the file exactly as separate
// programs do. A copy can run the whole program, or be let in through the
// real start-up and then driven one pass of the turn loop at a time. Beside
// it: game records built by hand, the record after a move as the mover's
// copy makes it, the moves the program accepts, and readers of the picture.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "chess/play/korvalux.h"
#include "platform/clock/clock.h"
#include "platform/file/file_watch.h"
#include "platform/file/testing/temp_dir.h"
#include "platform/pc/framebuffer.h"
#include "platform/pc/headless_backend.h"
#include "platform/pc/pc_devices.h"

namespace chess::testing {

namespace fs = std::filesystem;
using platform::testing::TempDir;

// --- game files
std::vector<std::uint8_t> file_bytes(const fs::path& p);
// The file's record: its first 199 bytes (fewer when it is shorter), without
// the ending block after them.
std::vector<std::uint8_t> record_bytes_in(const fs::path& p);
// The ending block the file holds after its record (Ending{} unless it is
// Valid), and in *state what the bytes were.
Ending file_ending(const fs::path& p, BlockState* state = nullptr);
// The file's first 199 bytes as a record (zero where the file is shorter).
GameRecord file_record(const fs::path& p);
void write_file_record(const fs::path& p, const GameRecord& r);
std::vector<std::uint8_t> bytes_of(const GameRecord& r);

// --- positions and moves
// Square names as players write them: "e2" is row 1, column 4.
struct Sq {
  int row, col;
  Sq(const char* name) : row(name[1] - '1'), col(name[0] - 'a') {}  // NOLINT: implicit on purpose
  Sq(int r, int c) : row(r), col(c) {}
};

struct Placed {
  int side;
  char letter;
  Sq at;
};

// A game between Alice (White) and Bob (Black), both absent, with only the
// given pieces on the board and all castling rights gone.
GameRecord position(std::initializer_list<Placed> pieces, int turn);

// The record after `side` moves its piece from `from` to `to`, as the
// mover's copy makes it (promotion letter written when given).
void model_move(GameRecord& r, int side, Sq from, Sq to, char promote = 0);

struct Move {
  int from_row, from_col, to_row, to_col;
};

// Every move of the side to move that the program would accept: listed for
// the piece and not leaving the own king attacked. `record` is not changed.
std::vector<Move> acceptable_moves(const GameRecord& record);

// --- the picture
// Mouse position (mouse units) of the centre of a square in a player's view.
void square_mouse(int own_color, Sq s, int& x, int& y);
// True when text cells (row, col...) show `text` in `colour` exactly.
bool shows_text(const platform::Framebuffer& fb, int row, int col, const char* text, std::uint8_t colour);
// True when the inside of a board square (away from the frame rings) holds
// anything but the square's own colour.
bool shows_piece(const platform::Framebuffer& fb, int view, Sq s);

// --- one copy of the program
class Copy {
public:
  // The quiet wait of a copy's file calls (see Korvalux::drive_quiet_wait_ms):
  // a copy's waiter runs on the fake clock, which a busy machine's slow but
  // working call would outrun, so only a call that hangs reaches it. A test
  // about a hanging drive sets the program's own quiet wait.
  static constexpr int kQuietWaitMs = 60'000;

  explicit Copy(bool mouse = true);
  ~Copy();
  Copy(const Copy&) = delete;
  Copy& operator=(const Copy&) = delete;

  Korvalux& k() { return *k_; }
  const platform::Framebuffer& screen() const { return pc.fb; }

  // The whole program with these arguments (after the program name).
  int run(const std::vector<std::string>& args);

  // Start-up only, then what the program does before the first pass.
  // Returns the exit code of a refused start, or -1 once the copy is in.
  int start(const std::vector<std::string>& args);
  // The same as a yes or no: true when the copy was let in.
  bool join(const std::vector<std::string>& args) { return start(args) == -1; }

  // One pass of the turn loop; false when the user left. A failure of the
  // loop's lock or unlock ends it with that exit code in *exit_code. A copy
  // that was never let in has no game to pass over: std::logic_error.
  bool pass(int* exit_code = nullptr);
  // The same as one number: 1 when the loop goes on, 0 when the user left,
  // 100 + the exit code when the pass ended the program.
  int pass_code();

  // Keyboard and mouse script helpers.
  Copy& keys(std::initializer_list<std::uint16_t> codes);
  // A quick click: the press comes when the program next waits, the
  // release right after it, as a person's click does.
  Copy& click(Sq s);
  Copy& click_at(int x, int y, int button = 0);
  // A click on the centre of a square (row, col) in this copy's view,
  // pressed and released at the backend's next event time.
  void click_square(int row, int col);

  std::string output();

  // From now on the copy's file watch hears of no write, as on a network
  // drive written from another machine; its waits wake on that watch.
  // Returns the stand-in, which a test may notify.
  platform::FakeFileWatch& hear_no_writes();

  // The view that click(Sq) aims in; < 0: the copy's own colour, known
  // once it has been let in.
  int view = -1;

  platform::FakeClock clock{5'000'000};
  platform::HeadlessBackend backend{clock};
  platform::PcDevices pc{backend, clock};

private:
  int main_with(const std::vector<std::string>& args, int (*after)(Korvalux&));

  std::unique_ptr<Korvalux> k_;
  bool let_in_ = false;
  char* out_buf_ = nullptr;
  std::size_t out_len_ = 0;
};

// What a copy prints on its standard error stream while this lives; the
// stream is given back when it ends.
class ErrCapture {
public:
  explicit ErrCapture(Copy& c) : copy_(c), file_(std::tmpfile()) {
    if (file_ != nullptr) copy_.k().err = file_;
  }
  ~ErrCapture() {
    copy_.k().err = stderr;
    if (file_ != nullptr) std::fclose(file_);
  }
  ErrCapture(const ErrCapture&) = delete;
  ErrCapture& operator=(const ErrCapture&) = delete;
  // False when no file could be made to take the stream.
  bool ready() const { return file_ != nullptr; }
  std::string text() {
    if (file_ == nullptr) return "";
    std::fflush(file_);
    std::rewind(file_);
    std::string s(512, '\0');
    s.resize(std::fread(s.data(), 1, s.size(), file_));
    return s;
  }

private:
  Copy& copy_;
  std::FILE* file_;
};

}  // namespace chess::testing

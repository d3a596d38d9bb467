#include "platform/terminal/terminal_console.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "platform/signals/quit_signal.h"
#include "platform/terminal/cp437.h"
#include "platform/terminal/raw_mode.h"
#include "platform/terminal/terminal_hold.h"

namespace platform {

namespace {

// After the screen is taken (kScreenTake): push the keyboard protocol flags
// (1 disambiguate, 2 event types, 8 all keys as escape codes) and ask
// whether the terminal took them, followed by a device attributes query
// that every terminal answers, so the wait ends early either way.
constexpr char kEnterModes[] = "\x1b[>11u\x1b[?u\x1b[c";
// Pop the flags (then the screen is given back).
constexpr char kLeaveModes[] = "\x1b[<u";

// ESC [ row ; column H, both counted from 1. Formatted by hand: a frame
// moves the cursor hundreds of times, and a printf call for each cost more
// than the rest of the frame.
void append_cursor(std::string& out, int row, int column) {
  char buf[16] = {'\x1b', '['};
  char* end = std::to_chars(buf + 2, buf + sizeof buf, row + 1).ptr;
  *end++ = ';';
  end = std::to_chars(end, buf + sizeof buf, column + 1).ptr;
  *end++ = 'H';
  out.append(buf, end);
}

// The UTF-8 form of every code page 437 glyph, made once: a full frame
// encodes two thousand cells.
struct Utf8Glyph {
  char bytes[4];
  std::size_t length;
};
const std::array<Utf8Glyph, 256>& utf8_glyphs() {
  static const std::array<Utf8Glyph, 256> table = [] {
    std::array<Utf8Glyph, 256> t{};
    for (std::size_t i = 0; i < t.size(); ++i) t[i].length = cp437_to_utf8(static_cast<std::uint8_t>(i), t[i].bytes);
    return t;
  }();
  return table;
}

}  // namespace

void TerminalConsole::restore_terminal_now() { give_terminal_back(); }

TerminalConsole::TerminalConsole(Clock& clock, int in_fd, int out_fd) : clock_(clock), in_fd_(in_fd), out_fd_(out_fd) {}

TerminalConsole::~TerminalConsole() { remove_keyboard(); }

bool TerminalConsole::check_video_mode() {
  // The keys come from the terminal too, and a terminal that calls itself
  // dumb cannot place the cursor.
  if (isatty(out_fd_) == 0 || isatty(in_fd_) == 0 || terminal_is_dumb()) return false;
  const Size size = screen_size();
  return size.columns >= kScreenColumns && size.rows >= kScreenRows;
}

TextConsole::Size TerminalConsole::screen_size() {
  winsize ws{};
  if (isatty(out_fd_) == 0 || ioctl(out_fd_, TIOCGWINSZ, &ws) != 0) return {};
  return {ws.ws_col, ws.ws_row};
}

void TerminalConsole::install_keyboard(std::uint8_t* key_state) {
  std::memset(key_state, 0, kKeyStateSize);
  tracker_.attach(key_state);
  if (installed_) return;

  // Ctrl-C arrives as a byte and is ignored; reads never wait.
  const bool raw_input = hold_terminal(in_fd_, out_fd_, {.min_bytes = 0, .drop_unread_on_leave = true}, kLeaveModes);
  installed_ = true;
  input_open_ = true;
  empty_reads_ = 0;
  have_shown_ = false;
  got_flags_reply_ = got_attributes_reply_ = false;
  write_all(std::string(kScreenTake) + kEnterModes);

  if (raw_input) {
    const std::int64_t deadline = clock_.now_us() + kQueryWaitUs;
    while (!got_attributes_reply_ && clock_.now_us() < deadline) {
      if (wait_input(deadline)) read_input(clock_.now_us());
    }
  }
  if (got_flags_reply_) tracker_.set_exact(true);
}

void TerminalConsole::remove_keyboard() {
  if (!installed_) return;
  installed_ = false;
  restore_terminal_now();
}

void TerminalConsole::clear_screen() {
  write_all("\x1b[0m\x1b[2J\x1b[H");
  std::memset(shown_, 0x20, sizeof shown_);
  have_shown_ = true;
}

bool TerminalConsole::frame_fits() {
  // A terminal whose window changed size may have moved or dropped what it
  // showed: the next frame or notice is drawn whole on a cleared screen.
  winsize ws{};
  if (ioctl(out_fd_, TIOCGWINSZ, &ws) != 0) return true;
  if (ws.ws_col != window_columns_ || ws.ws_row != window_rows_) {
    if (window_columns_ != 0 && (have_shown_ || notice_shown_)) write_all("\x1b[2J");
    have_shown_ = false;
    notice_shown_ = false;
    window_columns_ = ws.ws_col;
    window_rows_ = ws.ws_row;
  }
  return window_columns_ >= kScreenColumns && window_rows_ >= kScreenRows;
}

void TerminalConsole::show_size_notice() {
  if (notice_shown_) return;
  write_all("\x1b[0m\x1b[2J\x1b[H" + size_notice(kScreenColumns, kScreenRows, window_columns_, window_rows_));
  notice_shown_ = true;
}

void TerminalConsole::show(const std::uint8_t (&frame)[kScreenRows][kScreenColumns]) {
  if (!frame_fits()) {
    // Cells out of the window would land on the wrong rows: nothing of the
    // frame is drawn until it fits again.
    show_size_notice();
    return;
  }
  send_cells(frame, !have_shown_);
  have_shown_ = true;
}

void TerminalConsole::send_cells(const std::uint8_t (&frame)[kScreenRows][kScreenColumns], bool all) {
  out_.clear();
  for (int r = 0; r < kScreenRows; ++r) {
    // Most rows of a frame are as shown: one comparison skips them.
    if (!all && std::memcmp(frame[r], shown_[r], sizeof shown_[r]) == 0) continue;
    int cursor = -1;  // column the terminal's cursor is at on this row, -1 unknown
    for (int c = 0; c < kScreenColumns; ++c) {
      const std::uint8_t ch = frame[r][c];
      if (!all && ch == shown_[r][c]) continue;
      if (cursor != c) append_cursor(out_, r, c);
      if (single_bytes_) {
        out_.push_back(glyphs_[ch]);
      } else {
        const Utf8Glyph& g = utf8_glyphs()[ch];
        out_.append(g.bytes, g.length);
      }
      shown_[r][c] = ch;
      // Without automatic wrap the cursor stays on the last column.
      cursor = c + 1 < kScreenColumns ? c + 1 : -1;
    }
  }
  if (!out_.empty()) write_all(out_);
}

void TerminalConsole::fill(std::uint8_t c) {
  std::uint8_t frame[kScreenRows][kScreenColumns];
  std::memset(frame, c, sizeof frame);
  send_cells(frame, true);
}

void TerminalConsole::flash() {
  if (!frame_fits()) return;
  for (int i = 0; i < 3; ++i) {
    fill(kFlashFill);
    wait_keys(clock_.now_us() + kFlashFillUs);
    fill(0x20);
    wait_keys(clock_.now_us() + kFlashFillUs);
  }
  have_shown_ = true;
}

void TerminalConsole::wait_keys(std::int64_t deadline_us) {
  for (;;) {
    const std::int64_t now = clock_.now_us();
    events_.clear();
    parser_.flush(now, events_);
    handle(events_, now);
    tracker_.expire(now);
    if (now >= deadline_us || quit_signal_received()) return;
    if (wait_input(deadline_us)) read_input(clock_.now_us());
  }
}

void TerminalConsole::use_single_bytes(const SingleByteGlyphs& glyphs) {
  for (std::size_t i = 0; i < glyphs.size(); ++i) {
    const auto b = static_cast<unsigned char>(glyphs[i]);
    glyphs_[i] = b >= 0x20 && b < 0x7F ? glyphs[i] : '?';
  }
  single_bytes_ = true;
  have_shown_ = false;
}

void TerminalConsole::keys_used() { tracker_.keys_used(clock_.now_us()); }

bool TerminalConsole::wait_input(std::int64_t deadline_us) {
  const std::int64_t wake = std::min({deadline_us, parser_.deadline(), tracker_.deadline()});
  const std::int64_t now = clock_.now_us();
  if (wake <= now) return false;
  if (!input_open_) {
    clock_.sleep_until(wake);
    return false;
  }
  const std::int64_t wait_us = wake - now;
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(wait_us / 1'000'000);
  ts.tv_nsec = static_cast<long>((wait_us % 1'000'000) * 1000);
  pollfd p{in_fd_, POLLIN, 0};
  const int n = ppoll(&p, 1, &ts, nullptr);
  if (n <= 0) return false;  // time is up, or a signal came
  if ((p.revents & POLLIN) != 0) return true;
  // Hung up or not readable: from now on only sleep.
  input_open_ = false;
  return false;
}

void TerminalConsole::read_input(std::int64_t now_us) {
  std::uint8_t buf[512];
  const ssize_t n = ::read(in_fd_, buf, sizeof buf);
  if (n == 0) {
    // Readable but empty: the end of the input (a hung-up terminal, a
    // closed pipe). One empty read can also mean that another process took
    // the bytes first, so only a few in a row count as the end.
    if (++empty_reads_ >= 3) input_open_ = false;
    return;
  }
  empty_reads_ = 0;
  if (n < 0) {
    if (errno != EINTR && errno != EAGAIN) input_open_ = false;
    return;
  }
  events_.clear();
  parser_.feed(buf, static_cast<std::size_t>(n), now_us, events_);
  handle(events_, now_us);
}

void TerminalConsole::handle(const std::vector<TerminalEvent>& events, std::int64_t now_us) {
  for (const TerminalEvent& e : events) {
    switch (e.kind) {
      case TerminalEvent::Kind::KeyboardFlags:
        got_flags_reply_ = true;
        tracker_.set_exact(true);
        break;
      case TerminalEvent::Kind::DeviceAttributes: got_attributes_reply_ = true; break;
      case TerminalEvent::Kind::Key: tracker_.on_event(e, now_us); break;
      default: break;  // the console's parser reports nothing else
    }
  }
}

void TerminalConsole::write_all(const std::string& bytes) { bytes_written_ += write_to_terminal(out_fd_, bytes); }

}  // namespace platform

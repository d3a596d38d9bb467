#include "platform/pc/terminal_backend.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/pc/bios_keys.h"
#include "platform/pc/title_text.h"
#include "platform/signals/quit_signal.h"
#include "platform/terminal/terminal_hold.h"

namespace platform {

namespace {

// After the screen is taken (kScreenTake): the keyboard protocol's flag 1
// (disambiguate) pushed, the terminal's title saved on its stack.
constexpr char kEnterModes[] = "\x1b[>1u\x1b[22;0t";
// The questions, device attributes last: kitty graphics (a one-pixel query
// that stores nothing), the cell size, the text area size, mode 1016, the
// largest sixel image (XTSMGRAPHICS, the current value: xterm answers its
// window size cut to its limit).
constexpr char kQueryFormat[] =
    "\x1b_Gi=%u,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\\x1b[16t\x1b[14t\x1b[?1016$p\x1b[?2;1;0S\x1b[c";
// Mouse reports of presses and releases, in SGR form; then in pixels.
constexpr char kMouseOn[] = "\x1b[?1000h\x1b[?1006h";
constexpr char kPixelMouseOn[] = "\x1b[?1016h";
// Asked again after a size change, each when the terminal answered it
// before: the cell size (the font may have changed with the size), the text
// area size, the largest sixel image (it follows the window).
constexpr char kAskCellSize[] = "\x1b[16t";
constexpr char kAskAreaSize[] = "\x1b[14t";
constexpr char kAskSixelLimit[] = "\x1b[?2;1;0S";
// Mouse reports off, the keyboard flags popped, the saved title back (then
// the screen is given back).
constexpr char kLeaveModes[] = "\x1b[?1016l\x1b[?1006l\x1b[?1000l\x1b[<u\x1b[23;0t";
// The title is set with OSC 2.
constexpr char kTitleStart[] = "\x1b]2;";
constexpr char kStringEnd[] = "\x1b\\";
constexpr char kBell[] = "\a";

// Events kept at most between two takes (a flood of reports cannot grow
// memory without bound).
constexpr std::size_t kMaxQueued = 1024;
// Looks at the input closer together than this share one poll().
constexpr std::int64_t kLookPollUs = 2000;
// Empty reads of a readable terminal in a row that count as its end.
constexpr int kEmptyReadsAtEnd = 3;

// DECRPM states of a mode the terminal knows (set, reset, permanently set).
bool mode_known(int state) { return state >= 1 && state <= 3; }

// A window-size change, told through a pipe so a sleeping poll() wakes.
int g_resize_pipe[2] = {-1, -1};
struct sigaction g_previous_winch {};
bool g_winch_installed = false;

extern "C" void platform_on_window_change(int) {
  if (g_resize_pipe[1] >= 0) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_resize_pipe[1], &byte, 1);
    errno = saved;
  }
}

void watch_window_changes() {
  if (g_resize_pipe[0] < 0 && ::pipe2(g_resize_pipe, O_NONBLOCK | O_CLOEXEC) != 0) {
    g_resize_pipe[0] = g_resize_pipe[1] = -1;
    return;
  }
  if (g_winch_installed) return;
  struct sigaction sa {};
  sa.sa_handler = platform_on_window_change;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  g_winch_installed = ::sigaction(SIGWINCH, &sa, &g_previous_winch) == 0;
}

void stop_watching_window_changes() {
  if (g_winch_installed) ::sigaction(SIGWINCH, &g_previous_winch, nullptr);
  g_winch_installed = false;
}

// True when a window change was told since the last call.
bool take_window_change() {
  bool changed = false;
  char buf[64];
  while (g_resize_pipe[0] >= 0 && ::read(g_resize_pipe[0], buf, sizeof buf) > 0) changed = true;
  return changed;
}

}  // namespace

TerminalBackend::TerminalBackend(Clock& clock, int in_fd, int out_fd) : clock_(clock), in_fd_(in_fd), out_fd_(out_fd) {}

TerminalBackend::~TerminalBackend() { close(); }

bool TerminalBackend::open(const std::string& title) {
  if (open_) return true;
  error_.clear();
  if (::isatty(in_fd_) == 0 || ::isatty(out_fd_) == 0) {
    error_ = "standard input and output are not both a terminal";
    return false;
  }
  if (terminal_is_dumb()) {
    error_ = "the terminal says it is dumb (TERM=dumb): it cannot show pictures";
    return false;
  }
  // Giving back waits for the terminal's last answer: a mouse release that
  // follows the press that ended the game must not reach the shell.
  hold_terminal(in_fd_, out_fd_, {.min_bytes = 0, .drop_unread_on_leave = true}, kLeaveModes, true);
  watch_window_changes();
  take_window_change();
  answers_ = {};
  parser_ = KeyParser(KeyParser::Scope::AllInput);
  queue_.clear();
  input_open_ = true;
  empty_reads_ = 0;
  char queries[160];
  const int n = std::snprintf(queries, sizeof queries, kQueryFormat, static_cast<unsigned>(kKittyQueryId));
  write_all(std::string(kScreenTake) + kEnterModes + std::string(queries, static_cast<std::size_t>(std::max(n, 0))));

  // Keys typed meanwhile are kept for the game.
  const std::int64_t deadline = clock_.now_us() + kQueryWaitUs;
  while (!answers_.attributes && input_open_ && !quit_signal_received()) {
    const std::int64_t now = clock_.now_us();
    if (now >= deadline) break;
    pollfd fds[2] = {{in_fd_, POLLIN, 0}, {quit_signal_fd(), POLLIN, 0}};
    const int r = ::poll(fds, quit_signal_fd() >= 0 ? 2 : 1, poll_timeout_ms(now, deadline));
    if (r > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) take_input(clock_.now_us());
  }

  GraphicsProtocol protocol;
  if (answers_.kitty) {
    protocol = GraphicsProtocol::Kitty;
  } else if (answers_.sixel) {
    protocol = GraphicsProtocol::Sixel;
  } else {
    give_back();
    if (answers_.attributes) {
      error_ =
          "this terminal cannot show the board: it answers neither the kitty graphics query nor lists sixel "
          "graphics among its device attributes";
    } else {
      error_ = "this terminal did not answer its device attributes query";
    }
    return false;
  }
  picture_ = TerminalPicture(protocol);
  open_ = true;
  const TerminalGeometry g = read_geometry();
  pixel_mouse_ = answers_.pixel_mode_known && g.cell_width > 0 && g.cell_height > 0;
  write_all(std::string(kMouseOn) + (pixel_mouse_ ? kPixelMouseOn : ""));
  picture_.set_geometry(g);
  notice_shown_ = false;
  have_picture_ = false;
  set_title(title);
  return true;
}

void TerminalBackend::set_title(const std::string& title) {
  if (open_) write_all(kTitleStart + terminal_title_text(title) + kStringEnd);
}

void TerminalBackend::close() {
  if (!open_) return;
  out_.clear();
  picture_.clear(out_);
  write_all(out_);
  open_ = false;
  give_back();
}

void TerminalBackend::give_back() {
  give_terminal_back();
  stop_watching_window_changes();
}

TerminalGeometry TerminalBackend::read_geometry() const {
  TerminalGeometry g;
  winsize ws{};
  if (::ioctl(out_fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    g.columns = ws.ws_col;
    g.rows = ws.ws_row;
  }
  if (answers_.cell_width > 0 && answers_.cell_height > 0) {
    g.cell_width = answers_.cell_width;
    g.cell_height = answers_.cell_height;
  } else if (ws.ws_xpixel > 0 && ws.ws_ypixel > 0) {
    g.cell_width = ws.ws_xpixel / g.columns;
    g.cell_height = ws.ws_ypixel / g.rows;
  } else if (answers_.area_width > 0 && answers_.area_height > 0) {
    g.cell_width = answers_.area_width / g.columns;
    g.cell_height = answers_.area_height / g.rows;
  }
  if (picture_.protocol() == GraphicsProtocol::Sixel) {
    // A sixel terminal drops a larger image whole; one that does not tell
    // its limit gets the common default.
    const bool told = answers_.limit_width > 0 && answers_.limit_height > 0;
    g.max_picture_width = told ? answers_.limit_width : kAssumedSixelLimit;
    g.max_picture_height = told ? answers_.limit_height : kAssumedSixelLimit;
  } else if (answers_.area_width > 0 && answers_.area_height > 0) {
    // Kitty has no image limit of its own: the text area it reports bounds
    // the picture.
    g.max_picture_width = answers_.area_width;
    g.max_picture_height = answers_.area_height;
  }
  return g;
}

void TerminalBackend::relayout() {
  if (!open_) return;
  const TerminalGeometry g = read_geometry();
  const TerminalGeometry& old = picture_.geometry();
  if (g.columns == old.columns && g.rows == old.rows && g.cell_width == old.cell_width &&
      g.cell_height == old.cell_height && g.max_picture_width == old.max_picture_width &&
      g.max_picture_height == old.max_picture_height)
    return;
  picture_.set_geometry(g);
  notice_shown_ = false;
  draw();
}

void TerminalBackend::present(const Framebuffer& fb) {
  if (!open_) return;
  shown_ = fb;
  have_picture_ = true;
  draw();
}

void TerminalBackend::draw() {
  if (!have_picture_) return;
  out_.clear();
  picture_.update(shown_, out_);
  const TerminalPlacement& p = picture_.placement();
  if (!p.fits && !notice_shown_) {
    // The placement gives the cells the picture needs at scale 1; the
    // terminal needs one row more, the free last row.
    const TerminalGeometry& g = picture_.geometry();
    out_ += "\x1b[H" + size_notice(p.columns, p.rows + 1, g.columns, g.rows);
    notice_shown_ = true;
  }
  write_all(out_);
}

void TerminalBackend::request_attention() {
  if (open_) write_all(kBell);
}

bool TerminalBackend::next_event(InputEvent& ev, std::int64_t deadline_us) {
  if (!open_) {
    // Nothing to read without the terminal; a wait still ends at its deadline.
    if (deadline_us >= 0) clock_.sleep_until(deadline_us);
    ev = InputEvent{.kind = InputEvent::Kind::Quit};
    return deadline_us < 0;
  }
  bool looked = false;
  for (;;) {
    if (quit_signal_received()) {
      ev = InputEvent{.kind = InputEvent::Kind::Quit};
      return true;
    }
    const std::int64_t now = clock_.now_us();
    events_.clear();
    parser_.flush(now, events_);
    for (const TerminalEvent& e : events_) handle(e);
    if (!queue_.empty()) {
      ev = queue_.front();
      queue_.pop_front();
      return true;
    }
    // A look (the deadline has passed) takes what the terminal has sent
    // without waiting; a wait sleeps on everything at once.
    const bool looking = deadline_us >= 0 && now >= deadline_us;
    if (looking && looked) return false;
    // Looks that follow each other closely (a drawing pass looks before
    // every square) ask the terminal once: the others see what came then.
    if (looking && now - last_look_us_ < kLookPollUs) return false;
    if (looking) last_look_us_ = now;
    looked = looking;
    // The parser's deadline is the largest value when it waits for nothing.
    const std::int64_t until = deadline_us >= 0 ? std::min(deadline_us, parser_.deadline()) : parser_.deadline();
    pollfd fds[4] = {
        {input_open_ ? in_fd_ : -1, POLLIN, 0},
        {g_resize_pipe[0], POLLIN, 0},
        {quit_signal_fd(), POLLIN, 0},
        {looking ? -1 : wake_fd_, POLLIN, 0},
    };
    const int r = ::poll(fds, 4, looking ? 0 : poll_timeout_ms(now, until));
    if (r <= 0) continue;
    if ((fds[1].revents & POLLIN) != 0 && take_window_change()) {
      std::string again;
      if (answers_.cell_width > 0) again += kAskCellSize;
      if (answers_.area_width > 0) again += kAskAreaSize;
      if (answers_.limit_width > 0) again += kAskSixelLimit;
      if (!again.empty()) write_all(again);
      relayout();
    }
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) take_input(clock_.now_us());
    // A descriptor closed under the backend is no longer slept on: poll()
    // would report it at once, again and again.
    if ((fds[0].revents & POLLNVAL) != 0) input_ended();
    if ((fds[3].revents & POLLNVAL) != 0) wake_fd_ = -1;
    if ((fds[3].revents & POLLIN) != 0 && queue_.empty()) {
      ev = InputEvent{.kind = InputEvent::Kind::Wake};
      return true;
    }
  }
}

void TerminalBackend::take_input(std::int64_t now_us) {
  std::uint8_t buf[4096];
  const ssize_t n = ::read(in_fd_, buf, sizeof buf);
  if (n == 0) {
    // Readable but empty: the end of the input (a hung-up terminal). One
    // empty read can also mean another process took the bytes first.
    if (++empty_reads_ >= kEmptyReadsAtEnd) input_open_ = false;
  } else if (n < 0) {
    if (errno != EINTR && errno != EAGAIN) input_open_ = false;
  } else {
    empty_reads_ = 0;
    events_.clear();
    parser_.feed(buf, static_cast<std::size_t>(n), now_us, events_);
    for (const TerminalEvent& e : events_) handle(e);
  }
  if (!input_open_) input_ended();
}

void TerminalBackend::input_ended() {
  // Nobody is at the terminal any more: leave as a closed window does.
  input_open_ = false;
  queue_.push_back(InputEvent{.kind = InputEvent::Kind::Quit});
}

void TerminalBackend::queue_key(std::uint16_t code) {
  if (code == 0) return;
  InputEvent ev;
  ev.kind = InputEvent::Kind::Key;
  ev.key = code;
  if (queue_.size() < kMaxQueued) queue_.push_back(ev);
}

void TerminalBackend::handle(const TerminalEvent& e) {
  switch (e.kind) {
    case TerminalEvent::Kind::Key: {
      if (e.action == KeyAction::Release) return;
      std::uint16_t code = 0;
      switch (e.scan) {
        case kScanUp: code = kBiosUp; break;
        case kScanDown: code = kBiosDown; break;
        case kScanLeft: code = kBiosLeft; break;
        case kScanRight: code = kBiosRight; break;
        // The keyboard repeats only the arrows into the game.
        case kScanEsc: code = e.action == KeyAction::Press ? kBiosEsc : 0; break;
        case kScanSpace: code = e.action == KeyAction::Press ? kBiosSpace : 0; break;
        default: break;
      }
      queue_key(code);
      return;
    }
    case TerminalEvent::Kind::Text: {
      if (e.action != KeyAction::Press) return;
      switch (e.ch) {
        case kEnterChar: queue_key(kBiosEnter); return;
        case kTabChar: queue_key(kBiosTab); return;
        case kBackspaceChar: queue_key(kBiosBackspace); return;
        default: queue_key(bios_code_of_char(e.ch)); return;
      }
    }
    case TerminalEvent::Kind::Mouse: {
      if (!open_ || queue_.size() >= kMaxQueued) return;
      InputEvent ev;
      const TerminalGeometry& g = picture_.geometry();
      if (pixel_mouse_) {
        terminal_pixel_to_mouse(picture_.placement(), g, e.x, e.y, ev.x, ev.y);
      } else {
        terminal_cell_to_mouse(picture_.placement(), g, e.x, e.y, ev.x, ev.y);
      }
      if (e.motion || e.button == 1 || e.button == 3) {
        ev.kind = InputEvent::Kind::MouseMove;
      } else {
        ev.kind = InputEvent::Kind::MouseButton;
        ev.button = e.button == 0 ? 0 : 1;
        ev.down = e.action == KeyAction::Press;
      }
      queue_.push_back(ev);
      return;
    }
    case TerminalEvent::Kind::GraphicsReply:
      if (e.number == kKittyQueryId && e.value == 1) answers_.kitty = true;
      return;
    case TerminalEvent::Kind::DeviceAttributes:
      answers_.attributes = true;
      answers_.sixel = (e.attributes >> kSixelAttribute & 1u) != 0;
      return;
    case TerminalEvent::Kind::CellPixels:
      answers_.cell_width = e.x;
      answers_.cell_height = e.y;
      relayout();
      return;
    case TerminalEvent::Kind::WindowPixels:
      answers_.area_width = e.x;
      answers_.area_height = e.y;
      relayout();
      return;
    case TerminalEvent::Kind::GraphicsLimit:
      answers_.limit_width = e.x;
      answers_.limit_height = e.y;
      relayout();
      return;
    case TerminalEvent::Kind::ModeReport:
      if (e.number == 1016) answers_.pixel_mode_known = mode_known(e.value);
      return;
    case TerminalEvent::Kind::KeyboardFlags: return;
  }
}

void TerminalBackend::write_all(const std::string& bytes) { bytes_written_ += write_to_terminal(out_fd_, bytes); }

}  // namespace platform

#include "platform/terminal/key_parser.h"

#include <algorithm>
#include <limits>

#include "platform/terminal/text_console.h"

namespace platform {

namespace {

// A sequence that stays unfinished this long is dropped when the next byte
// comes, so a cut-off sequence cannot swallow later keys.
constexpr std::int64_t kStaleSequenceUs = 500'000;

bool is_arrow(std::uint8_t scan) {
  return scan == kScanUp || scan == kScanDown || scan == kScanLeft || scan == kScanRight;
}

std::uint8_t arrow_scan(std::uint8_t final_byte) {
  switch (final_byte) {
    case 'A': return kScanUp;
    case 'B': return kScanDown;
    case 'C': return kScanRight;
    case 'D': return kScanLeft;
    default: return 0;
  }
}

// The kitty keyboard protocol's modifier bits (the field's value minus one).
constexpr long kModShift = 1, kModCapsLock = 64, kModNumLock = 128;

// A key number of the kitty keyboard protocol as typed text (0: none):
// printable ASCII with Shift or Caps Lock applied to letters, and the keys
// that type control characters.
std::uint8_t text_of_key(long number, long modifiers) {
  switch (number) {
    case 13: return kEnterChar;
    case 9: return kTabChar;
    case 127:
    case 8: return kBackspaceChar;
    default: break;
  }
  if (number <= 0x20 || number >= 0x7F) return 0;
  // Other modifiers than Shift and the locks make a shortcut, not text.
  if ((modifiers & ~(kModShift | kModCapsLock | kModNumLock)) != 0) return 0;
  auto c = static_cast<std::uint8_t>(number);
  const bool upper = ((modifiers & kModShift) != 0) != ((modifiers & kModCapsLock) != 0);
  if (upper && c >= 'a' && c <= 'z') c = static_cast<std::uint8_t>(c - 'a' + 'A');
  return c;
}

TerminalEvent key(std::uint8_t scan, KeyAction action, bool legacy) {
  TerminalEvent e;
  e.kind = TerminalEvent::Kind::Key;
  e.scan = scan;
  e.action = action;
  e.legacy = legacy;
  return e;
}

TerminalEvent text(std::uint8_t ch, KeyAction action, bool legacy) {
  TerminalEvent e = key(0, action, legacy);
  e.kind = TerminalEvent::Kind::Text;
  e.ch = ch;
  return e;
}

// Numeric parameters of a CSI sequence: fields split by ';', sub-fields
// by ':'. Absent values read as -1; huge values saturate.
struct CsiParams {
  static constexpr int kFields = 4, kSub = 4;
  long value[kFields][kSub];
  CsiParams() {
    for (auto& f : value)
      for (auto& v : f) v = -1;
  }
};

CsiParams parse_params(const std::uint8_t* p, std::size_t n) {
  CsiParams out;
  int field = 0, sub = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t c = p[i];
    if (c == ';') {
      ++field;
      sub = 0;
    } else if (c == ':') {
      ++sub;
    } else if (c >= '0' && c <= '9') {
      if (field < CsiParams::kFields && sub < CsiParams::kSub) {
        long& v = out.value[field][sub];
        if (v < 0) v = 0;
        if (v < 10'000'000) v = v * 10 + (c - '0');
      }
    }
  }
  return out;
}

}  // namespace

void KeyParser::feed(const std::uint8_t* data, std::size_t length, std::int64_t now_us,
                     std::vector<TerminalEvent>& out) {
  flush(now_us, out);
  if ((state_ == State::Csi || state_ == State::CsiSkip || state_ == State::Ss3 || state_ == State::Str ||
       state_ == State::StrEscape) &&
      now_us - esc_time_us_ > kStaleSequenceUs) {
    state_ = State::Ground;
  }
  for (std::size_t i = 0; i < length; ++i) byte(data[i], now_us, out);
}

void KeyParser::flush(std::int64_t now_us, std::vector<TerminalEvent>& out) {
  if (state_ == State::Escape && now_us - esc_time_us_ >= kEscTimeoutUs) {
    out.push_back(key(kScanEsc, KeyAction::Press, true));
    state_ = State::Ground;
  }
}

std::int64_t KeyParser::deadline() const {
  if (state_ == State::Escape) return esc_time_us_ + kEscTimeoutUs;
  return std::numeric_limits<std::int64_t>::max();
}

void KeyParser::byte(std::uint8_t b, std::int64_t now_us, std::vector<TerminalEvent>& out) {
  switch (state_) {
    case State::Ground:
      if (b == 0x1B) {
        state_ = State::Escape;
        esc_time_us_ = now_us;
      } else {
        ground_byte(b, out);
      }
      return;

    case State::Escape:
      if (b == '[') {
        state_ = State::Csi;
        seq_len_ = 0;
      } else if (scope_ == Scope::AllInput && (b == '_' || b == 'P' || b == ']' || b == '^' || b == 'X')) {
        // APC, DCS, OSC, PM or SOS: a string up to ST (ESC \) or BEL.
        state_ = State::Str;
        string_kind_ = b;
        seq_len_ = 0;
        string_overflow_ = false;
      } else if (b == 'O') {
        state_ = State::Ss3;
      } else if (b == 0x1B) {
        // The first ESC stood alone.
        out.push_back(key(kScanEsc, KeyAction::Press, true));
        esc_time_us_ = now_us;
      } else if (b >= 0x20 && b < 0x7F) {
        // Alt with a printable key: the key itself counts.
        state_ = State::Ground;
        byte(b, now_us, out);
      } else {
        out.push_back(key(kScanEsc, KeyAction::Press, true));
        state_ = State::Ground;
        byte(b, now_us, out);
      }
      return;

    case State::Csi:
      if (b >= 0x40 && b <= 0x7E) {
        state_ = State::Ground;
        dispatch_csi(b, out);
      } else if (b >= 0x20 && b <= 0x3F) {
        if (seq_len_ < kMaxSequence) {
          seq_[seq_len_++] = b;
        } else {
          state_ = State::CsiSkip;
        }
      } else if (b == 0x1B) {
        state_ = State::Escape;
        esc_time_us_ = now_us;
      } else if (b == 0x18 || b == 0x1A || b >= 0x80) {
        state_ = State::Ground;  // cancelled or not a sequence after all
      }
      // Other control bytes inside a sequence are ignored.
      return;

    case State::CsiSkip:
      if (b >= 0x40 && b <= 0x7E) {
        state_ = State::Ground;
      } else if (b == 0x1B) {
        state_ = State::Escape;
        esc_time_us_ = now_us;
      } else if (b == 0x18 || b == 0x1A || b >= 0x80) {
        state_ = State::Ground;
      }
      return;

    case State::Ss3:
      if (b == 0x1B) {
        state_ = State::Escape;
        esc_time_us_ = now_us;
        return;
      }
      state_ = State::Ground;
      if (const std::uint8_t scan = arrow_scan(b); scan != 0) out.push_back(key(scan, KeyAction::Press, true));
      return;

    case State::Str:
      if (b == 0x1B) {
        state_ = State::StrEscape;
      } else if (b == 0x07) {
        state_ = State::Ground;
        dispatch_string(out);
      } else if (b == 0x18 || b == 0x1A) {
        state_ = State::Ground;  // cancelled
      } else if (seq_len_ < kMaxSequence) {
        seq_[seq_len_++] = b;
      } else {
        string_overflow_ = true;
      }
      return;

    case State::StrEscape:
      if (b == '\\') {
        state_ = State::Ground;
        dispatch_string(out);
        return;
      }
      // The string was cut off: the ESC starts what comes next.
      state_ = State::Escape;
      esc_time_us_ = now_us;
      byte(b, now_us, out);
      return;
  }
}

void KeyParser::ground_byte(std::uint8_t b, std::vector<TerminalEvent>& out) {
  if (b == ' ') {
    out.push_back(key(kScanSpace, KeyAction::Press, true));
    return;
  }
  // The console ignores every other byte (letters, Ctrl-C as 03h, stray
  // bytes); all input also has the typed characters.
  if (scope_ != Scope::AllInput) return;
  // A byte types what the key of the same number types; a line feed is
  // Enter too.
  const std::uint8_t ch = text_of_key(b == 0x0A ? 0x0D : b, 0);
  if (ch != 0) out.push_back(text(ch, KeyAction::Press, true));
}

void KeyParser::dispatch_string(std::vector<TerminalEvent>& out) {
  // Only the kitty graphics answer is read: ESC _ G <keys> ; <message> ESC \,
  // keys such as i=<id> split by commas, the message "OK" or an error.
  if (string_kind_ != '_' || string_overflow_ || seq_len_ == 0 || seq_[0] != 'G') return;
  TerminalEvent e;
  e.kind = TerminalEvent::Kind::GraphicsReply;
  std::size_t i = 1;
  while (i < seq_len_ && seq_[i] != ';') {
    const std::size_t start = i;
    while (i < seq_len_ && seq_[i] != ',' && seq_[i] != ';') ++i;
    if (i - start >= 3 && seq_[start] == 'i' && seq_[start + 1] == '=') {
      // Ids run up to 2^32 - 1; longer numbers saturate beyond that.
      std::int64_t id = 0;
      for (std::size_t j = start + 2; j < i && seq_[j] >= '0' && seq_[j] <= '9'; ++j) {
        if (id <= 0xFFFFFFFFll) id = id * 10 + (seq_[j] - '0');
      }
      e.number = id;
    }
    if (i < seq_len_ && seq_[i] == ',') ++i;
  }
  if (i >= seq_len_) return;  // no message: not an answer
  e.value = seq_len_ - i - 1 == 2 && seq_[i + 1] == 'O' && seq_[i + 2] == 'K' ? 1 : 0;
  out.push_back(e);
}

bool KeyParser::dispatch_reply(std::uint8_t prefix, const std::uint8_t* p, std::size_t n, std::uint8_t final_byte,
                               std::vector<TerminalEvent>& out) {
  TerminalEvent e;
  if (prefix == '<' && (final_byte == 'M' || final_byte == 'm')) {
    // SGR mouse: CSI < button ; x ; y M (press, or a move) / m (release).
    const CsiParams params = parse_params(p, n);
    const long b = params.value[0][0], x = params.value[1][0], y = params.value[2][0];
    // Wheel and extra buttons (64 and up) are not clicks.
    if (b < 0 || b >= 64 || x < 0 || y < 0) return true;
    e.kind = TerminalEvent::Kind::Mouse;
    e.button = static_cast<std::uint8_t>(b & 3);
    e.motion = (b & 32) != 0;
    e.action = final_byte == 'M' ? KeyAction::Press : KeyAction::Release;
    e.x = static_cast<int>(x);
    e.y = static_cast<int>(y);
    out.push_back(e);
    return true;
  }
  if (prefix == '?' && final_byte == 'y' && n > 0 && p[n - 1] == '$') {
    // DECRPM: CSI ? mode ; state $ y
    const CsiParams params = parse_params(p, n - 1);
    if (params.value[0][0] < 0 || params.value[1][0] < 0) return true;
    e.kind = TerminalEvent::Kind::ModeReport;
    e.number = params.value[0][0];
    e.value = static_cast<int>(params.value[1][0]);
    out.push_back(e);
    return true;
  }
  if (prefix == '?' && final_byte == 'S') {
    // XTSMGRAPHICS: CSI ? item ; status ; width ; height S. Only a
    // successful answer (status 0) about the sixel geometry (item 2) counts.
    const CsiParams params = parse_params(p, n);
    const long item = params.value[0][0], status = params.value[1][0];
    const long w = params.value[2][0], h = params.value[3][0];
    if (item != 2 || status != 0 || w <= 0 || h <= 0) return true;
    e.kind = TerminalEvent::Kind::GraphicsLimit;
    e.x = static_cast<int>(w);
    e.y = static_cast<int>(h);
    out.push_back(e);
    return true;
  }
  if (prefix == 0 && final_byte == 't') {
    // CSI 6 ; height ; width t (a cell) and CSI 4 ; height ; width t (the text area).
    const CsiParams params = parse_params(p, n);
    const long what = params.value[0][0], h = params.value[1][0], w = params.value[2][0];
    if ((what != 4 && what != 6) || h <= 0 || w <= 0) return true;
    e.kind = what == 6 ? TerminalEvent::Kind::CellPixels : TerminalEvent::Kind::WindowPixels;
    e.x = static_cast<int>(w);
    e.y = static_cast<int>(h);
    out.push_back(e);
    return true;
  }
  return false;
}

void KeyParser::dispatch_csi(std::uint8_t final_byte, std::vector<TerminalEvent>& out) {
  const std::uint8_t* p = seq_;
  std::size_t n = seq_len_;
  std::uint8_t prefix = 0;
  if (n > 0 && p[0] >= '<' && p[0] <= '?') {
    prefix = p[0];
    ++p;
    --n;
  }
  if (scope_ == Scope::AllInput && dispatch_reply(prefix, p, n, final_byte, out)) return;
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] < 0x30) return;  // intermediate bytes: not a sequence we read
  }
  if (prefix == '?') {
    TerminalEvent e;
    if (final_byte == 'u') {
      e.kind = TerminalEvent::Kind::KeyboardFlags;
      out.push_back(e);
    } else if (final_byte == 'c') {
      e.kind = TerminalEvent::Kind::DeviceAttributes;
      // The attribute list: numbers split by ';' (the first is the class).
      long value = -1;
      for (std::size_t i = 0; i <= n; ++i) {
        if (i == n || p[i] == ';') {
          if (value >= 0 && value < 64) e.attributes |= std::uint64_t{1} << value;
          value = -1;
        } else if (p[i] >= '0' && p[i] <= '9') {
          if (value < 0) value = 0;
          if (value < 10'000) value = value * 10 + (p[i] - '0');
        }
      }
      out.push_back(e);
    }
    return;
  }
  if (prefix != 0) return;

  const CsiParams params = parse_params(p, n);
  std::uint8_t scan = 0;
  if (final_byte == 'u') {
    switch (params.value[0][0]) {
      case 27: scan = kScanEsc; break;
      case 32: scan = kScanSpace; break;
      // The keypad's arrows, and its 8, 4, 6, 2 with Num Lock on: the same
      // keys on the PC, whatever the Num Lock state.
      case 57417:
      case 57403: scan = kScanLeft; break;
      case 57418:
      case 57405: scan = kScanRight; break;
      case 57419:
      case 57407: scan = kScanUp; break;
      case 57420:
      case 57401: scan = kScanDown; break;
      default: {
        if (scope_ != Scope::AllInput) return;
        const long mods = params.value[1][0] > 0 ? params.value[1][0] - 1 : 0;
        const std::uint8_t ch = text_of_key(params.value[0][0], mods);
        if (ch == 0) return;
        KeyAction action = KeyAction::Press;
        if (params.value[1][1] == 2) action = KeyAction::Repeat;
        if (params.value[1][1] == 3) action = KeyAction::Release;
        out.push_back(text(ch, action, false));
        return;
      }
    }
  } else {
    scan = arrow_scan(final_byte);
    if (scan == 0) return;
  }
  KeyAction action = KeyAction::Press;
  switch (params.value[1][1]) {
    case -1:
    case 1: action = KeyAction::Press; break;
    case 2: action = KeyAction::Repeat; break;
    case 3: action = KeyAction::Release; break;
    default: return;
  }
  out.push_back(key(scan, action, false));
}

void KeyTracker::attach(std::uint8_t* key_state) {
  key_state_ = key_state;
  std::fill(std::begin(keys_), std::end(keys_), Key{});
  carried_arrow_ = 0;
}

void KeyTracker::on_event(const TerminalEvent& event, std::int64_t now_us) {
  if (event.kind != TerminalEvent::Kind::Key || event.scan >= kKeyStateSize) return;
  const std::uint8_t scan = event.scan;
  Key& k = keys_[scan];
  if (event.action == KeyAction::Release) {
    if (!event.legacy) exact_ = true;
    k.down = false;
    k.repeating = false;
    k.last_us = kNever;
    if (scan == carried_arrow_ || scan == kScanSpace) carried_arrow_ = 0;
  } else if (exact_ && !event.legacy) {
    // Held until its release report; a press counts even when its release
    // comes before the main loop reads the keys.
    if (event.action == KeyAction::Press) k.pending = true;
    k.down = true;
  } else {
    on_plain(scan, event.action == KeyAction::Repeat, now_us);
  }
  refresh(now_us);
}

void KeyTracker::on_plain(std::uint8_t scan, bool repeat_report, std::int64_t now_us) {
  Key& k = keys_[scan];
  const bool repeat = repeat_report || (k.last_us != kNever && now_us - k.last_us < kRepeatGapUs);
  if (repeat) {
    k.repeating = true;
  } else {
    k.pending = true;
    k.repeating = false;
  }
  k.last_us = now_us;
  if (is_arrow(scan)) {
    // The terminal repeats only the last key pressed: an arrow's report
    // ends the carry, and a new arrow ends the others' hold.
    carried_arrow_ = 0;
    if (!repeat) {
      for (const std::uint8_t other : {kScanUp, kScanDown, kScanLeft, kScanRight}) {
        if (other == scan) continue;
        keys_[other].repeating = false;
        keys_[other].last_us = kNever;
      }
    }
  } else if (scan == kScanSpace && !repeat) {
    // Space pressed over a held arrow carries that arrow.
    std::uint8_t arrow = 0;
    for (const std::uint8_t a : {kScanUp, kScanDown, kScanLeft, kScanRight}) {
      if (held(a, now_us)) arrow = a;
    }
    carried_arrow_ = arrow;
    carry_start_us_ = now_us;
  }
}

bool KeyTracker::space_carries(std::int64_t now_us) const {
  if (carried_arrow_ == 0) return false;
  const Key& space = keys_[kScanSpace];
  if (space.repeating) return now_us - space.last_us < kRepeatGapUs;
  return now_us - carry_start_us_ < kFirstRepeatWaitUs;
}

bool KeyTracker::held(std::uint8_t scan, std::int64_t now_us) const {
  const Key& k = keys_[scan];
  if (k.down) return true;
  if (k.repeating && now_us - k.last_us < kRepeatGapUs) return true;
  return scan == carried_arrow_ && space_carries(now_us);
}

void KeyTracker::refresh(std::int64_t now_us) {
  if (!space_carries(now_us)) carried_arrow_ = 0;
  for (int i = 0; i < kKeyStateSize; ++i) {
    Key& k = keys_[i];
    if (k.repeating && now_us - k.last_us >= kRepeatGapUs) k.repeating = false;
    if (key_state_ != nullptr) key_state_[i] = k.pending || held(static_cast<std::uint8_t>(i), now_us) ? 1 : 0;
  }
}

void KeyTracker::expire(std::int64_t now_us) { refresh(now_us); }

void KeyTracker::keys_used(std::int64_t now_us) {
  for (Key& k : keys_) k.pending = false;
  refresh(now_us);
}

std::int64_t KeyTracker::deadline() const {
  std::int64_t d = std::numeric_limits<std::int64_t>::max();
  for (const Key& k : keys_) {
    if (k.repeating) d = std::min(d, k.last_us + kRepeatGapUs);
  }
  if (carried_arrow_ != 0) {
    const Key& space = keys_[kScanSpace];
    d = std::min(d, space.repeating ? space.last_us + kRepeatGapUs : carry_start_us_ + kFirstRepeatWaitUs);
  }
  return d;
}

}  // namespace platform

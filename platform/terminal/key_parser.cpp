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

TerminalEvent key(std::uint8_t scan, KeyAction action, bool legacy) {
  TerminalEvent e;
  e.kind = TerminalEvent::Kind::Key;
  e.scan = scan;
  e.action = action;
  e.legacy = legacy;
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
  if ((state_ == State::Csi || state_ == State::CsiSkip || state_ == State::Ss3) &&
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
      } else if (b == ' ') {
        out.push_back(key(kScanSpace, KeyAction::Press, true));
      }
      // Every other byte (letters, Ctrl-C as 03h, stray bytes) is ignored.
      return;

    case State::Escape:
      if (b == '[') {
        state_ = State::Csi;
        seq_len_ = 0;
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
  }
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
      default: return;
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

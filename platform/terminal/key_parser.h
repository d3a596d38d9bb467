#pragma once
// Terminal input bytes to key events for the six keys the text console reports, and
// the key state that follows those events.
//
// A terminal reports keys in one of two ways. With the kitty keyboard
// protocol (requested with flags 1|2|8) every press, repeat and release
// arrives as an escape sequence, so the key state can follow the keys
// exactly. A plain terminal sends only bytes for presses and auto-repeats,
// never a release; then a key is held from its press until a short time
// after its last repeat.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "platform/terminal/text_console.h"

namespace platform {

enum class KeyAction : std::uint8_t { Press, Repeat, Release };

struct TerminalEvent {
  enum class Kind : std::uint8_t {
    Key,               // scan, action, legacy
    KeyboardFlags,     // reply to the keyboard protocol query: the terminal speaks it
    DeviceAttributes,  // reply to the primary device attributes query
  };
  Kind kind = Kind::Key;
  std::uint8_t scan = 0;
  KeyAction action = KeyAction::Press;
  // The key came as a plain byte or an old-style sequence that never has a
  // release report (lone ESC, a space byte, ESC O A).
  bool legacy = false;

  bool operator==(const TerminalEvent&) const = default;
};

class KeyParser {
public:
  // How long a lone ESC byte waits for the rest of a sequence before it
  // counts as the Esc key.
  static constexpr std::int64_t kEscTimeoutUs = 50'000;
  // Longest sequence kept; longer ones are skipped up to their final byte.
  static constexpr std::size_t kMaxSequence = 64;

  // Feeds bytes that arrived at now_us; appends finished events to out.
  void feed(const std::uint8_t* data, std::size_t length, std::int64_t now_us, std::vector<TerminalEvent>& out);
  // Turns a lone ESC that has waited long enough into the Esc key.
  void flush(std::int64_t now_us, std::vector<TerminalEvent>& out);
  // When flush() should be called next; INT64_MAX when nothing waits.
  std::int64_t deadline() const;

private:
  enum class State : std::uint8_t { Ground, Escape, Csi, CsiSkip, Ss3 };

  void byte(std::uint8_t b, std::int64_t now_us, std::vector<TerminalEvent>& out);
  void dispatch_csi(std::uint8_t final_byte, std::vector<TerminalEvent>& out);

  State state_ = State::Ground;
  std::int64_t esc_time_us_ = 0;
  std::uint8_t seq_[kMaxSequence] = {};
  std::size_t seq_len_ = 0;
};

// The key state table as the main loop reads it (kKeyStateSize entries by
// scan code).
class KeyTracker {
public:
  // Fallback mode: how long a key counts as held after its press when no
  // repeat has come yet (longer than the usual auto-repeat delay), and after
  // each repeat (longer than the usual auto-repeat interval).
  static constexpr std::int64_t kFirstHoldUs = 550'000;
  static constexpr std::int64_t kRepeatHoldUs = 160'000;

  explicit KeyTracker(std::uint8_t* key_state = nullptr) { attach(key_state); }
  // Follows a new table (not cleared here) from a clean start.
  void attach(std::uint8_t* key_state);

  // Exact mode: the terminal reports releases.
  void set_exact(bool exact) { exact_ = exact; }
  bool exact() const { return exact_; }

  void on_event(const TerminalEvent& event, std::int64_t now_us);
  // Drops the held keys whose time is up.
  void expire(std::int64_t now_us);
  // The next moment a key drops by itself; INT64_MAX when none.
  std::int64_t deadline() const;

private:
  void set(std::uint8_t scan, bool down, std::int64_t until_us);

  std::uint8_t* key_state_;
  bool exact_ = false;
  // Drop time of each held key in timed mode (0: not timed).
  std::int64_t until_us_[kKeyStateSize] = {};
  // Time of each key's last press or repeat, for telling a repeat from a
  // new press.
  static constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::min();
  std::int64_t last_event_us_[kKeyStateSize];
};

}  // namespace platform

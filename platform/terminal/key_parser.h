#pragma once
// Terminal input bytes to key events for the six keys the text console reports, and
// the key state that follows those events.
//
// A terminal reports keys in one of two ways. With the kitty keyboard
// protocol (requested with flags 1|2|8) every press, repeat and release
// arrives as an escape sequence, so the key state can follow the keys
// exactly. A plain terminal sends only bytes for presses and auto-repeats,
// never a release, and repeats only the key pressed last; then a press
// counts once, and a key counts as held only while its repeats come.
//
// Either way a press is kept in the key state until the main loop has read
// it (KeyTracker::keys_used), so a tap of any length counts exactly once.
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
// scan code): a key's entry is 1 while a press of it waits to be used or
// while it is held.
class KeyTracker {
public:
  // Plain terminals: reports of one key that come less than this apart are
  // the terminal's auto-repeat (rates down to about 8 a second), and the key
  // counts as held until this long after its last report. Taps further
  // apart are separate presses.
  static constexpr std::int64_t kRepeatGapUs = 120'000;
  // Plain terminals: the longest auto-repeat delay waited for. Space pressed
  // over a held arrow keeps that arrow held this long while it waits for its
  // own first repeat, and then as long as Space repeats: the terminal now
  // repeats Space only, yet both keys are down.
  static constexpr std::int64_t kFirstRepeatWaitUs = 700'000;

  explicit KeyTracker(std::uint8_t* key_state = nullptr) { attach(key_state); }
  // Follows a new table (not cleared here) from a clean start.
  void attach(std::uint8_t* key_state);

  // Exact mode: the terminal reports releases.
  void set_exact(bool exact) { exact_ = exact; }
  bool exact() const { return exact_; }

  void on_event(const TerminalEvent& event, std::int64_t now_us);
  // Drops the held keys whose time is up.
  void expire(std::int64_t now_us);
  // The main loop has read the key state: the presses it saw are used.
  void keys_used(std::int64_t now_us);
  // The next moment a key drops by itself; INT64_MAX when none.
  std::int64_t deadline() const;

private:
  static constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::min();
  struct Key {
    bool pending = false;           // pressed; the main loop has not read it yet
    bool down = false;              // exact mode: pressed and not released
    bool repeating = false;         // plain: its reports come as auto-repeat
    std::int64_t last_us = kNever;  // plain: its last report
  };

  void on_plain(std::uint8_t scan, bool repeat_report, std::int64_t now_us);
  // True while Space keeps the carried arrow held.
  bool space_carries(std::int64_t now_us) const;
  bool held(std::uint8_t scan, std::int64_t now_us) const;
  // Drops what has run out and writes the table.
  void refresh(std::int64_t now_us);

  std::uint8_t* key_state_;
  bool exact_ = false;
  Key keys_[kKeyStateSize];
  // Plain terminals: the arrow Space was pressed over (0: none), and when.
  std::uint8_t carried_arrow_ = 0;
  std::int64_t carry_start_us_ = 0;
};

}  // namespace platform

#pragma once
// Terminal input bytes to key events for the six keys the text console reports, and
// the key state that follows those events. A parser made for all input
// (KeyParser::Scope::AllInput) also reports typed characters, mouse reports
// and the answers to graphics, size and mode queries.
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
    DeviceAttributes,  // reply to the primary device attributes query: attributes
    // Reported by a parser for all input only:
    Text,           // a typed character: ch, action, legacy
    Mouse,          // an SGR mouse report: button, motion, action (Press/Release), x, y
    GraphicsReply,  // a kitty graphics answer: number (the image id, 0 none), value (1 OK, 0 error)
    CellPixels,     // CSI 6;h;w t: x = width, y = height of a text cell in pixels
    WindowPixels,   // CSI 4;h;w t: x = width, y = height of the text area in pixels
    ModeReport,     // DECRPM: number (the private mode), value (0 unknown, 1 set, 2 reset, 3/4 permanent)
    GraphicsLimit,  // XTSMGRAPHICS sixel geometry: x = width, y = height of the largest sixel image in pixels
  };
  Kind kind = Kind::Key;
  std::uint8_t scan = 0;
  KeyAction action = KeyAction::Press;
  // The key came as a plain byte or an old-style sequence that never has a
  // release report (lone ESC, a space byte, ESC O A).
  bool legacy = false;
  // Text: printable ASCII as typed (Shift applied), or kEnterChar,
  // kTabChar, kBackspaceChar for those keys.
  std::uint8_t ch = 0;
  // Mouse: 0 left, 1 middle, 2 right, 3 none (a move with no button down).
  std::uint8_t button = 0;
  bool motion = false;
  // Mouse: the position as sent (1-based cells, or 0-based pixels in the
  // pixel mode); size replies and the graphics limit: width and height.
  int x = 0, y = 0;
  std::int64_t number = 0;
  int value = 0;
  // DeviceAttributes: bit n set when the terminal listed attribute n (< 64).
  std::uint64_t attributes = 0;

  bool operator==(const TerminalEvent&) const = default;
};

// The characters of the keys that type a control character.
constexpr std::uint8_t kEnterChar = 0x0D, kTabChar = 0x09, kBackspaceChar = 0x08;
// The device attribute that says the terminal draws sixel graphics.
constexpr int kSixelAttribute = 4;

class KeyParser {
public:
  enum class Scope : std::uint8_t {
    ConsoleKeys,  // the six keys and the two replies the text console reads
    AllInput,     // also text, mouse reports and the replies to graphics queries
  };
  explicit KeyParser(Scope scope = Scope::ConsoleKeys) : scope_(scope) {}

  // How long a lone ESC byte waits for the rest of a sequence before it
  // counts as the Esc key.
  static constexpr std::int64_t kEscTimeoutUs = 50'000;
  // Longest sequence kept; longer ones are skipped up to their final byte.
  // (AllInput: a string sequence such as an APC answer is kept up to this
  // length and skipped beyond it up to its terminator.)
  static constexpr std::size_t kMaxSequence = 64;

  // Feeds bytes that arrived at now_us; appends finished events to out.
  void feed(const std::uint8_t* data, std::size_t length, std::int64_t now_us, std::vector<TerminalEvent>& out);
  // Turns a lone ESC that has waited long enough into the Esc key.
  void flush(std::int64_t now_us, std::vector<TerminalEvent>& out);
  // When flush() should be called next; INT64_MAX when nothing waits.
  std::int64_t deadline() const;

private:
  // Str: inside an APC, DCS or OSC string (AllInput only); StrEscape: an
  // ESC seen inside one, which ends it when a backslash follows.
  enum class State : std::uint8_t { Ground, Escape, Csi, CsiSkip, Ss3, Str, StrEscape };

  void byte(std::uint8_t b, std::int64_t now_us, std::vector<TerminalEvent>& out);
  void ground_byte(std::uint8_t b, std::vector<TerminalEvent>& out);
  void dispatch_csi(std::uint8_t final_byte, std::vector<TerminalEvent>& out);
  bool dispatch_reply(std::uint8_t prefix, const std::uint8_t* p, std::size_t n, std::uint8_t final_byte,
                      std::vector<TerminalEvent>& out);
  void dispatch_string(std::vector<TerminalEvent>& out);

  Scope scope_;
  State state_ = State::Ground;
  std::uint8_t string_kind_ = 0;  // Str: the byte after ESC ('_', 'P', ']', '^' or 'X')
  bool string_overflow_ = false;  // Str: longer than kMaxSequence, not read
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

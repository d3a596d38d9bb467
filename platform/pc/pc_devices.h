#pragma once
// The PC as the chess program sees it: a graphics screen (a Framebuffer), a
// BIOS-like keyboard with a queue of waiting key codes, and a mouse driver
// with a show/hide counter. A backend supplies the real window (SDL2) or a
// scripted stand-in for tests; this class holds the device logic shared by
// both.
//
// Key codes are the 16-bit BIOS codes: scan code high, character low
// (Esc 011Bh, Enter 1C0Dh, Space 3920h, Up 4800h, Down 5000h, Left 4B00h,
// Right 4D00h, q 1071h, Q 1051h ...). Mouse positions are in mouse units:
// x = picture pixel * 2 (0-639), y = picture pixel (0-199).
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "platform/clock/clock.h"
#include "platform/pc/framebuffer.h"

namespace platform {

struct InputEvent {
  // Wake: the descriptor given to set_wake_fd turned readable.
  enum class Kind { Key, MouseMove, MouseButton, Quit, Wake };
  Kind kind = Kind::Key;
  std::uint16_t key = 0;  // Key: the BIOS code
  int x = 0, y = 0;       // MouseMove / MouseButton: position in mouse units
  int button = 0;         // MouseButton: 0 left, 1 right
  bool down = false;      // MouseButton: pressed or released
};

class PcBackend {
public:
  virtual ~PcBackend() = default;
  // Opens the window (or its stand-in). false when there is no display.
  virtual bool open(const std::string& title) = 0;
  // Why the last open() failed, in words for the user.
  virtual std::string open_error() const { return {}; }
  virtual void close() = 0;
  virtual bool has_mouse() = 0;
  virtual void set_cursor_visible(bool visible) = 0;
  // Shows the picture (called only when it changed).
  virtual void present(const Framebuffer& fb) = 0;
  // Takes the next event. Waits (sleeping, never spinning) until one arrives
  // or until the clock reaches deadline_us; returns false at the deadline.
  // deadline_us < 0 waits without limit; a deadline in the past only looks.
  virtual bool next_event(InputEvent& ev, std::int64_t deadline_us) = 0;
  // A descriptor that also ends a wait (not a mere look) when it turns
  // readable, with a Wake event; -1: none. Its owner empties it.
  virtual void set_wake_fd(int fd) { (void)fd; }
  // The window's title (UTF-8 is made of it as window_title_text says).
  virtual void set_title(const std::string& title) { (void)title; }
  // Asks the desktop to draw the user's eye to the window, when it does
  // not have the keyboard focus.
  virtual void request_attention() {}
};

class PcDevices {
public:
  PcDevices(PcBackend& backend, Clock& clock) : backend_(backend), clock_(clock) {}

  Framebuffer fb;

  // Video.
  bool enter_graphics(const std::string& title);  // false: no display
  std::string open_error() const { return backend_.open_error(); }
  void leave_graphics();
  bool in_graphics() const { return in_graphics_; }

  // Keyboard. key_waiting (BIOS 16h/01h) looks without waiting and leaves the
  // key queued; take_key (16h/00h) waits for a key and removes it.
  bool key_waiting(std::uint16_t& code);
  std::uint16_t take_key();
  // Whether `code` is anywhere in the queue (after a look for new input),
  // without taking anything.
  bool key_queued(std::uint16_t code);

  // Mouse driver. mouse_reset answers whether a mouse is there and hides the
  // pointer. The buttons' presses and releases wait in a queue, in the order
  // they came (clicks made while the program was busy are all kept), and
  // mouse_read takes one of them a read: the buttons as they stand after it,
  // and where it happened. A press and its release that both fall between
  // two reads so still count as one click at the press position. With none
  // waiting it reports the buttons and the pointer as they are.
  bool mouse_reset();
  void mouse_show();
  void mouse_hide();
  void mouse_read(bool& left, bool& right, int& x, int& y);
  struct MouseChange {
    int button = 0;  // 0 left, 1 right
    bool down = false;
    int x = 0, y = 0;
  };
  // The change the next mouse_read takes, without taking it; false: none.
  bool next_mouse_change(MouseChange& c) const;
  // Whether a button is down, or a press waits, without taking it.
  bool button_waiting() const;
  // The same for the right button alone.
  bool right_button_waiting() const;
  // At most this many changes wait; beyond it the oldest counts as read.
  static constexpr std::size_t kMouseQueueSize = 32;

  // Sleeps until some input arrives or the clock reaches deadline_us (< 0:
  // no limit). Shows the picture first if it changed. Input that arrived
  // while the caller was only looking (key_waiting, mouse_read) counts once:
  // the next wait returns at once, so a caller that looks, then waits, never
  // sleeps through it. After a quit it always returns at once.
  void wait_input(std::int64_t deadline_us);

  // Shows the picture now if it changed since it was last shown.
  void present();

  // The waits also end when `fd` turns readable (-1: no such descriptor).
  // After such a wake the descriptor no longer ends waits until take_wake
  // is called, so a caller that does not empty it at once never spins.
  void set_wake_fd(int fd);
  // Whether the descriptor woke a wait since the last call; arms it again.
  bool take_wake();
  // The window title, passed on only when it changed.
  void set_title(const std::string& title);
  const std::string& title() const { return title_; }
  void request_attention() {
    if (in_graphics_) backend_.request_attention();
  }

  // The window was closed, or SIGTERM/SIGHUP arrived: from then on the
  // keyboard reports Esc, so the program leaves as Esc leaves.
  bool quit_requested() const { return quit_; }

  // The driver's show/hide counter (visible while >= 0) and the mouse found
  // by the last mouse_reset.
  int cursor_count() const { return cursor_count_; }
  bool mouse_present() const { return mouse_present_; }
  // How many keys wait in the queue (at most kKeyQueueSize).
  std::size_t keys_queued() const { return keys_.size(); }
  static constexpr std::size_t kKeyQueueSize = 15;

  Clock& clock() { return clock_; }
  PcBackend& backend() { return backend_; }

private:
  void pump(std::int64_t deadline_us);
  void handle(const InputEvent& ev);

  PcBackend& backend_;
  Clock& clock_;
  std::deque<std::uint16_t> keys_;  // at most 15 waiting, like the BIOS buffer
  void take_mouse_change();

  int mouse_x_ = 0, mouse_y_ = 0;
  // The buttons as the last change taken left them (read_down_), and as
  // they are after every change that came (down_).
  bool read_down_[2] = {false, false};
  bool down_[2] = {false, false};
  std::deque<MouseChange> mouse_changes_;
  int cursor_count_ = -1;  // pointer visible only while >= 0
  bool mouse_present_ = false;
  bool quit_ = false;
  bool in_graphics_ = false;
  bool news_ = false;   // a key, button or quit arrived since the last wait
  bool woken_ = false;  // the wake descriptor turned readable
  int wake_fd_ = -1;
  std::string title_;
  std::uint64_t shown_generation_ = ~0ull;
};

}  // namespace platform

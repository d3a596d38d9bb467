#pragma once
// A stand-in for the window, for tests: the program draws into the same
// Framebuffer and reads the same key codes and mouse events, but the input
// comes from a script and time from a FakeClock. Nothing ever sleeps for real.
//
// Each scripted event either has a time (microseconds on the FakeClock) or
// none (kWhenWaiting). Events are delivered strictly in script order:
//  * an event without a time arrives when the program next waits (a wait
//    with a deadline in the future or without limit), one event per wait;
//    a mere look (key_waiting, mouse_read, poll) does not see it;
//  * a timed event arrives as soon as the clock has reached its time; a wait
//    moves the clock forward to the event's time (or to the deadline, when
//    that comes first). All timed events that are due arrive together, so a
//    press and a release stamped with the same time fall between two reads.
// A wake descriptor (set_wake_fd) that is readable when the program waits
// ends that wait at once with a Wake event, without moving the clock,
// unless a scripted event is there already (one without a time, or one
// whose time has come); a mere look never reports it.
// When the script is used up, a wait without limit gets Esc (counted in
// escapes_after_script()) instead of blocking, and a wait with a deadline
// moves the clock to the deadline; once the clock has run idle_limit_us
// past the end of the script, every wait gets Esc. A test can replace this
// with its own on_script_end handler (e.g. one that records a failure).
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/pc/framebuffer.h"
#include "platform/pc/pc_devices.h"

namespace platform {

class HeadlessBackend final : public PcBackend {
public:
  static constexpr std::int64_t kWhenWaiting = -1;

  explicit HeadlessBackend(FakeClock& clock) : clock_(clock) {}

  // --- the script (each returns *this so that calls can be chained)
  HeadlessBackend& push(const InputEvent& ev, std::int64_t at_us = kWhenWaiting);
  HeadlessBackend& key(std::uint16_t code, std::int64_t at_us = kWhenWaiting);
  HeadlessBackend& keys(std::initializer_list<std::uint16_t> codes, std::int64_t at_us = kWhenWaiting);
  HeadlessBackend& mouse_move(int x, int y, std::int64_t at_us = kWhenWaiting);
  // button 0 left, 1 right; x and y in mouse units (x 0-639, y 0-199).
  HeadlessBackend& mouse_button(int button, bool down, int x, int y, std::int64_t at_us = kWhenWaiting);
  // A press then a release at the same place. With a time, both carry it,
  // so they fall between two reads (a quick click).
  HeadlessBackend& click(int button, int x, int y, std::int64_t at_us = kWhenWaiting);
  HeadlessBackend& quit(std::int64_t at_us = kWhenWaiting);
  std::size_t events_left() const { return script_.size(); }
  void clear_script() { script_.clear(); }

  // --- when the script is used up
  // Called instead of the built-in behaviour when a wait finds the script
  // empty. Fill ev and return true to deliver it, or return false to let the
  // wait end at its deadline (a wait without limit then gets Esc anyway).
  std::function<bool(InputEvent& ev, std::int64_t deadline_us)> on_script_end;
  std::int64_t idle_limit_us = 120'000'000;  // two minutes of fake time
  int escapes_after_script() const { return escapes_after_script_; }

  // --- configuration
  void set_has_mouse(bool present) { has_mouse_ = present; }
  void set_open_fails(bool fails) { open_fails_ = fails; }  // as without a display
  // Keep a copy of every presented picture (off by default; 64000 bytes each).
  void set_keep_frames(bool keep) { keep_frames_ = keep; }
  // Called with every presented picture (e.g. to save it as a PNG).
  std::function<void(const Framebuffer&)> on_present;

  // --- what the program did
  bool is_open() const { return open_; }
  int open_count() const { return open_count_; }
  const std::string& title() const { return title_; }
  bool cursor_visible() const { return cursor_visible_; }
  int frames_presented() const { return frames_presented_; }
  const Framebuffer& last_frame() const { return last_frame_; }
  const std::vector<Framebuffer>& frames() const { return frames_; }
  // How many times the program waited (next_event with a future deadline or none).
  int waits() const { return waits_; }
  // How many waits the wake descriptor ended.
  int wakes() const { return wakes_; }
  // Every title the program gave the window, the one it opened with first.
  const std::vector<std::string>& titles() const { return titles_; }
  int attention_requests() const { return attention_requests_; }

  // --- PcBackend
  bool open(const std::string& title) override;
  std::string open_error() const override { return open_fails_ ? "no display (a test without a window)" : ""; }
  void close() override;
  bool has_mouse() override { return has_mouse_; }
  void set_cursor_visible(bool visible) override { cursor_visible_ = visible; }
  void present(const Framebuffer& fb) override;
  bool next_event(InputEvent& ev, std::int64_t deadline_us) override;
  void set_wake_fd(int fd) override { wake_fd_ = fd; }
  void set_title(const std::string& title) override;
  void request_attention() override { ++attention_requests_; }

private:
  struct Scripted {
    InputEvent ev;
    std::int64_t at_us;
  };
  bool script_end(InputEvent& ev, std::int64_t deadline_us);

  FakeClock& clock_;
  std::deque<Scripted> script_;
  bool has_mouse_ = true;
  bool open_fails_ = false;
  bool keep_frames_ = false;
  bool open_ = false;
  int open_count_ = 0;
  std::string title_;
  bool cursor_visible_ = false;
  int frames_presented_ = 0;
  Framebuffer last_frame_{};
  std::vector<Framebuffer> frames_;
  int waits_ = 0;
  int wakes_ = 0;
  int wake_fd_ = -1;
  std::vector<std::string> titles_;
  int attention_requests_ = 0;
  int escapes_after_script_ = 0;
  bool script_ended_ = false;
  std::int64_t script_end_us_ = 0;
};

}  // namespace platform

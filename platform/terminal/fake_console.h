#pragma once
// A console for tests: records what the program shows and lets a test drive
// the key state; waiting advances the fake clock. A test either sets the key
// state itself (on_wait) or types terminal bytes at set times (type_at),
// which go through the key parser and tracker as on a real terminal.
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/terminal/key_parser.h"
#include "platform/terminal/text_console.h"

namespace platform::testing {

class FakeConsole : public TextConsole {
public:
  explicit FakeConsole(Clock& clock) : clock_(clock) {}

  bool video_ok = true;
  bool installed = false;
  int install_count = 0, remove_count = 0, clear_count = 0, flash_count = 0, show_count = 0;
  std::uint8_t last_frame[kScreenRows][kScreenColumns] = {};
  std::uint8_t* key_state = nullptr;
  // Called at every wait with the deadline: a test sets keys here.
  std::function<void(std::int64_t deadline_us)> on_wait;

  Size size{kScreenColumns, kScreenRows};

  bool check_video_mode() override { return video_ok; }
  Size screen_size() override { return size; }
  // Terminal bytes that arrive when the fake clock reaches at_us.
  void type_at(std::int64_t at_us, const std::string& bytes) {
    scripted_ = true;
    typed_[at_us] += bytes;
  }
  // The terminal reports key releases (the kitty keyboard protocol).
  void set_exact_keys(bool exact) {
    scripted_ = true;
    tracker_.set_exact(exact);
  }

  void install_keyboard(std::uint8_t* ks) override {
    key_state = ks;
    std::memset(ks, 0, kKeyStateSize);
    tracker_.attach(ks);
    installed = true;
    ++install_count;
  }
  void remove_keyboard() override {
    installed = false;
    ++remove_count;
  }
  void clear_screen() override { ++clear_count; }
  void show(const std::uint8_t (&frame)[kScreenRows][kScreenColumns]) override {
    std::memcpy(last_frame, frame, sizeof last_frame);
    ++show_count;
  }
  void flash() override { ++flash_count; }
  void wait_keys(std::int64_t deadline_us) override {
    if (on_wait) on_wait(deadline_us);
    if (!scripted_) {
      clock_.sleep_until(deadline_us);
      return;
    }
    for (;;) {
      const std::int64_t now = clock_.now_us();
      events_.clear();
      parser_.flush(now, events_);
      for (auto it = typed_.begin(); it != typed_.end() && it->first <= now; it = typed_.erase(it)) {
        parser_.feed(reinterpret_cast<const std::uint8_t*>(it->second.data()), it->second.size(), it->first, events_);
      }
      for (const TerminalEvent& e : events_) tracker_.on_event(e, now);
      tracker_.expire(now);
      if (now >= deadline_us) return;
      std::int64_t wake = std::min({deadline_us, parser_.deadline(), tracker_.deadline()});
      if (!typed_.empty()) wake = std::min(wake, typed_.begin()->first);
      clock_.sleep_until(std::max(wake, now + 1));
    }
  }
  void keys_used() override {
    if (scripted_) tracker_.keys_used(clock_.now_us());
  }

private:
  Clock& clock_;
  bool scripted_ = false;
  std::map<std::int64_t, std::string> typed_;
  KeyParser parser_;
  KeyTracker tracker_;
  std::vector<TerminalEvent> events_;
};

}  // namespace platform::testing

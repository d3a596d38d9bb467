#pragma once
// A console for tests: records what the program shows and lets a test drive
// the key state; waiting advances the fake clock.
#include <cstring>
#include <functional>
#include <vector>

#include "platform/clock/clock.h"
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

  bool check_video_mode() override { return video_ok; }
  void install_keyboard(std::uint8_t* ks) override {
    key_state = ks;
    std::memset(ks, 0, kKeyStateSize);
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
    clock_.sleep_until(deadline_us);
  }

private:
  Clock& clock_;
};

}  // namespace platform::testing

#pragma once
// The screen a program gets: the window when a window system opens one,
// else the picture inside the terminal, when standard input and output are
// a terminal that can show it; or the one the user asked for. Whichever
// opened stands in for the PC's screen, keyboard and mouse until closed.
#include <cstdint>
#include <string>

#include "platform/pc/pc_devices.h"

namespace platform {

enum class ScreenWish : std::uint8_t { Automatic, Window, Terminal, Unknown };
// The wish a setting's value names: "window", "terminal", empty or absent
// for automatic; anything else is Unknown.
ScreenWish screen_wish(const char* value);

class ScreenChoice final : public PcBackend {
public:
  // `setting` names the setting the wish came from, for messages;
  // `setting_value` its value as given.
  ScreenChoice(PcBackend& window, PcBackend& terminal, ScreenWish wish, std::string setting, std::string setting_value);

  bool open(const std::string& title) override;
  std::string open_error() const override { return error_; }
  void close() override;
  bool has_mouse() override { return active_ != nullptr && active_->has_mouse(); }
  void set_cursor_visible(bool visible) override;
  void present(const Framebuffer& fb) override;
  bool next_event(InputEvent& ev, std::int64_t deadline_us) override;
  void set_wake_fd(int fd) override;
  void set_title(const std::string& title) override;
  void request_attention() override;

  // The backend that opened (nullptr while none is open).
  PcBackend* active() const { return active_; }

private:
  PcBackend& window_;
  PcBackend& terminal_;
  ScreenWish wish_;
  std::string setting_, setting_value_;
  PcBackend* active_ = nullptr;
  int wake_fd_ = -1;
  std::string error_;
};

}  // namespace platform

/*
 * Picks one of two backends when opened and forwards the PcBackend calls to it until closed. The
 * wish decides which backends are tried, and active_ records the one that opened. While active_ is
 * null, most calls do nothing, but the wake descriptor is remembered and event reads go to the
 * window backend.
 */
#include "platform/pc/screen_choice.h"

#include <unistd.h>

#include <cstring>
#include <utility>

#include "platform/pc/title_text.h"
#include "platform/terminal/charset.h"

namespace platform {

// The comparison is exact and case-sensitive, so "Window" gives Unknown.
ScreenWish screen_wish(const char* value) {
  if (value == nullptr || value[0] == '\0') return ScreenWish::Automatic;
  if (std::strcmp(value, "window") == 0) return ScreenWish::Window;
  if (std::strcmp(value, "terminal") == 0) return ScreenWish::Terminal;
  return ScreenWish::Unknown;
}

// Both backends are held by reference and must outlive this object.
ScreenChoice::ScreenChoice(PcBackend& window, PcBackend& terminal, ScreenWish wish, std::string setting,
                           std::string setting_value)
    : window_(window),
      terminal_(terminal),
      wish_(wish),
      setting_(std::move(setting)),
      setting_value_(std::move(setting_value)) {}

bool ScreenChoice::open(const std::string& title) {
  // A second open keeps the running backend and ignores the new title.
  if (active_ != nullptr) return true;
  error_.clear();
  PcBackend* chosen = nullptr;
  switch (wish_) {
    // An unrecognised value fails here without trying either backend.
    case ScreenWish::Unknown:
      error_ = setting_ + " is \"" + printable_ascii(setting_value_) + "\"; it takes \"window\" or \"terminal\"";
      return false;
    case ScreenWish::Window:
      if (window_.open(title)) chosen = &window_;
      // Copied even after a success; the clear() below the switch removes it then.
      error_ = window_.open_error();
      break;
    case ScreenWish::Terminal:
      if (terminal_.open(title)) chosen = &terminal_;
      error_ = terminal_.open_error();
      break;
    case ScreenWish::Automatic:
      if (window_.open(title)) {
        // The terminal is tried only if both input and output are terminals; with either one
        // redirected, just the window's reason is reported.
        chosen = &window_;
      } else if (isatty(STDIN_FILENO) != 0 && isatty(STDOUT_FILENO) != 0) {
        if (terminal_.open(title)) {
          chosen = &terminal_;
        } else {
          error_ = window_.open_error() + "; nor can the terminal show the game: " + terminal_.open_error();
        }
      } else {
        error_ = window_.open_error();
      }
      break;
  }
  if (chosen == nullptr) return false;
  error_.clear();
  active_ = chosen;
  // Hands over a descriptor that may have been set before any backend was open.
  active_->set_wake_fd(wake_fd_);
  return true;
}

void ScreenChoice::close() {
  if (active_ != nullptr) active_->close();
  // Lets a later open() choose afresh; wake_fd_ is kept for it.
  active_ = nullptr;
}

void ScreenChoice::set_cursor_visible(bool visible) {
  if (active_ != nullptr) active_->set_cursor_visible(visible);
}

void ScreenChoice::present(const Framebuffer& fb) {
  if (active_ != nullptr) active_->present(fb);
}

bool ScreenChoice::next_event(InputEvent& ev, std::int64_t deadline_us) {
  if (active_ != nullptr) return active_->next_event(ev, deadline_us);
  // Nothing open: the window's answer without a window.
  return window_.next_event(ev, deadline_us);
}

void ScreenChoice::set_wake_fd(int fd) {
  wake_fd_ = fd;
  if (active_ != nullptr) active_->set_wake_fd(fd);
}

void ScreenChoice::set_title(const std::string& title) {
  if (active_ != nullptr) active_->set_title(title);
}

void ScreenChoice::request_attention() {
  if (active_ != nullptr) active_->request_attention();
}

}  // namespace platform

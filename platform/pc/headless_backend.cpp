/*
 * Plays a queue of scripted input events against a fake clock and records what the program asked
 * of its window. A wait in next_event moves the clock forward instead of blocking. It settles each
 * call in a fixed order: a scripted event that is already there, then the wake descriptor, then a
 * later scripted event, and script_end once the queue is empty.
 */
#include "platform/pc/headless_backend.h"

#include <poll.h>

namespace platform {

namespace {
constexpr std::uint16_t kEsc = 0x011B;
}

HeadlessBackend& HeadlessBackend::push(const InputEvent& ev, std::int64_t at_us) {
  // Any negative time is stored as kWhenWaiting, so next_event has a single value to test for.
  script_.push_back({ev, at_us < 0 ? kWhenWaiting : at_us});
  // Events added after the script ran dry start the idle count afresh the next time it empties.
  script_ended_ = false;
  return *this;
}

HeadlessBackend& HeadlessBackend::key(std::uint16_t code, std::int64_t at_us) {
  InputEvent ev;
  ev.kind = InputEvent::Kind::Key;
  ev.key = code;
  return push(ev, at_us);
}

HeadlessBackend& HeadlessBackend::keys(std::initializer_list<std::uint16_t> codes, std::int64_t at_us) {
  for (const std::uint16_t c : codes) key(c, at_us);
  return *this;
}

HeadlessBackend& HeadlessBackend::mouse_move(int x, int y, std::int64_t at_us) {
  InputEvent ev;
  ev.kind = InputEvent::Kind::MouseMove;
  ev.x = x;
  ev.y = y;
  return push(ev, at_us);
}

HeadlessBackend& HeadlessBackend::mouse_button(int button, bool down, int x, int y, std::int64_t at_us) {
  InputEvent ev;
  ev.kind = InputEvent::Kind::MouseButton;
  ev.button = button;
  ev.down = down;
  ev.x = x;
  ev.y = y;
  return push(ev, at_us);
}

HeadlessBackend& HeadlessBackend::click(int button, int x, int y, std::int64_t at_us) {
  mouse_button(button, true, x, y, at_us);
  return mouse_button(button, false, x, y, at_us);
}

HeadlessBackend& HeadlessBackend::quit(std::int64_t at_us) {
  return push(InputEvent{.kind = InputEvent::Kind::Quit}, at_us);
}

bool HeadlessBackend::open(const std::string& title) {
  ++open_count_;
  if (open_fails_) return false;
  open_ = true;
  title_ = title;
  titles_.push_back(title);
  return true;
}

void HeadlessBackend::set_title(const std::string& title) {
  title_ = title;
  titles_.push_back(title);
}

void HeadlessBackend::close() { open_ = false; }

void HeadlessBackend::present(const Framebuffer& fb) {
  ++frames_presented_;
  last_frame_ = fb;
  if (keep_frames_) frames_.push_back(fb);
  if (on_present) on_present(fb);
}

bool HeadlessBackend::script_end(InputEvent& ev, std::int64_t deadline_us) {
  // Only the first wait that finds the script empty sets the start of the idle time; later ones
  // measure from it.
  if (!script_ended_) {
    script_ended_ = true;
    script_end_us_ = clock_.now_us();
  }
  if (on_script_end) {
    if (on_script_end(ev, deadline_us)) return true;
    if (deadline_us >= 0) {
      clock_.sleep_until(deadline_us);
      return false;
    }
  } else if (deadline_us >= 0 && clock_.now_us() - script_end_us_ < idle_limit_us) {
    // The limit is tested before the clock moves. With a limit of 120 s, a wait begun 119 s after
    // the end with a deadline at 130 s still runs to 130 s, and the next one gets Esc.
    clock_.sleep_until(deadline_us);
    return false;
  }
  ev = InputEvent{};
  ev.kind = InputEvent::Kind::Key;
  ev.key = kEsc;
  ++escapes_after_script_;
  return true;
}

bool HeadlessBackend::next_event(InputEvent& ev, std::int64_t deadline_us) {
  const std::int64_t now = clock_.now_us();
  // A deadline equal to the current time counts as a look, which is how PcDevices asks for input
  // without waiting.
  const bool waiting = deadline_us < 0 || deadline_us > now;
  if (waiting) ++waits_;

  // Input that is there already comes first, as a real window's queue is
  // emptied before the program sleeps.
  const bool input_there = !script_.empty() && (script_.front().at_us == kWhenWaiting || script_.front().at_us <= now);
  if (waiting && !input_there && wake_fd_ >= 0) {
    struct pollfd p {
      wake_fd_, POLLIN, 0
    };
    if (poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0) {
      ++wakes_;
      ev = InputEvent{.kind = InputEvent::Kind::Wake};
      return true;
    }
  }

  if (script_.empty()) {
    if (!waiting) return false;
    return script_end(ev, deadline_us);
  }

  const Scripted& front = script_.front();
  if (front.at_us == kWhenWaiting) {
    if (!waiting) return false;
  } else if (front.at_us > now) {
    if (!waiting) return false;
    // With the clock at 100 and the event at 500, a deadline of 300 moves the clock to 300 and
    // leaves the event queued. A deadline of exactly 500 delivers it.
    if (deadline_us >= 0 && deadline_us < front.at_us) {
      clock_.sleep_until(deadline_us);
      return false;
    }
    clock_.sleep_until(front.at_us);
  }
  // front refers into the queue, so the event is copied out before pop_front ends its life.
  ev = front.ev;
  script_.pop_front();
  return true;
}

}  // namespace platform

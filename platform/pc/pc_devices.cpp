/*
 * Turns the backend's events into a key queue, a queue of button changes, a pointer position and a
 * quit flag, and shows the picture when its generation has moved. Events enter only through pump,
 * which hands them to handle; most readers pump with the current time and so merely look, while
 * take_key and wait_input may sleep. down_ follows events as they arrive and read_down_ follows
 * the changes taken, so a caller that reads late still sees the buttons in order. news_ carries
 * input found by a look over to the next wait_input.
 */
#include "platform/pc/pc_devices.h"

#include <algorithm>

#include "platform/signals/quit_signal.h"

namespace platform {

namespace {

constexpr std::uint16_t kEsc = 0x011B;
constexpr int kMouseXMax = 639;
constexpr int kMouseYMax = 199;
// Bounds the events taken in one look, so a flood of pointer motion cannot
// keep a caller from getting back to its own work.
constexpr int kMaxEventsPerLook = 256;

}  // namespace

bool PcDevices::enter_graphics(const std::string& title) {
  if (in_graphics_) return true;
  if (!backend_.open(title)) return false;
  title_ = title;
  in_graphics_ = true;
  fb.clear();
  // Any value other than the current generation makes present() pass the picture on.
  shown_generation_ = fb.generation - 1;  // the cleared picture is shown once
  present();
  return true;
}

void PcDevices::leave_graphics() {
  if (!in_graphics_) return;
  backend_.close();
  in_graphics_ = false;
}

void PcDevices::set_wake_fd(int fd) {
  wake_fd_ = fd;
  woken_ = false;
  backend_.set_wake_fd(fd);
}

bool PcDevices::take_wake() {
  const bool w = woken_;
  // Armed again only after a wake, since handle disarms the backend only then.
  if (w) backend_.set_wake_fd(wake_fd_);
  woken_ = false;
  return w;
}

void PcDevices::set_title(const std::string& title) {
  if (!in_graphics_ || title == title_) return;
  title_ = title;
  backend_.set_title(title);
}

void PcDevices::present() {
  if (!in_graphics_ || fb.generation == shown_generation_) return;
  backend_.present(fb);
  shown_generation_ = fb.generation;
}

void PcDevices::handle(const InputEvent& ev) {
  switch (ev.kind) {
    case InputEvent::Kind::Key:
      // A key that finds 15 waiting is dropped, yet it still ends a wait through news_.
      if (ev.key != 0 && keys_.size() < kKeyQueueSize) keys_.push_back(ev.key);
      news_ = true;
      break;
    case InputEvent::Kind::MouseMove:
      mouse_x_ = std::clamp(ev.x, 0, kMouseXMax);
      mouse_y_ = std::clamp(ev.y, 0, kMouseYMax);
      break;
    case InputEvent::Kind::MouseButton: {
      mouse_x_ = std::clamp(ev.x, 0, kMouseXMax);
      mouse_y_ = std::clamp(ev.y, 0, kMouseYMax);
      if (!mouse_present_) break;
      if (ev.button != 0 && ev.button != 1) break;
      // A repeated state is no change, so the queued changes of one button alternate between press
      // and release.
      if (ev.down == down_[ev.button]) break;
      down_[ev.button] = ev.down;
      // Taking the oldest change, rather than just dropping it, keeps read_down_ in step with the
      // changes still queued.
      if (mouse_changes_.size() == kMouseQueueSize) take_mouse_change();
      mouse_changes_.push_back({ev.button, ev.down, mouse_x_, mouse_y_});
      news_ = true;
      break;
    }
    case InputEvent::Kind::Quit:
      quit_ = true;
      news_ = true;
      break;
    case InputEvent::Kind::Wake:
      woken_ = true;
      // The descriptor stays readable until its owner empties it, so leaving it armed would end
      // every following wait at once.
      backend_.set_wake_fd(-1);
      break;
  }
}

void PcDevices::pump(std::int64_t deadline_us) {
  if (quit_signal_received()) quit_ = true;
  InputEvent ev;
  // Only this first call may sleep. The calls after it use the current time as their deadline and
  // take just what is already there.
  if (backend_.next_event(ev, deadline_us)) {
    handle(ev);
    // Whatever else is already there comes in with it.
    for (int i = 0; i < kMaxEventsPerLook && backend_.next_event(ev, clock_.now_us()); ++i) handle(ev);
  }
  // Checked again because the signal may have come during the sleep.
  if (quit_signal_received()) quit_ = true;
}

bool PcDevices::key_waiting(std::uint16_t& code) {
  pump(clock_.now_us());
  if (quit_) {
    code = kEsc;
    return true;
  }
  if (keys_.empty()) {
    code = 0;
    return false;
  }
  code = keys_.front();
  return true;
}

bool PcDevices::key_queued(std::uint16_t code) {
  pump(clock_.now_us());
  return std::find(keys_.begin(), keys_.end(), code) != keys_.end();
}

std::uint16_t PcDevices::take_key() {
  for (;;) {
    pump(clock_.now_us());
    if (quit_) return kEsc;
    if (!keys_.empty()) {
      const std::uint16_t code = keys_.front();
      keys_.pop_front();
      news_ = !keys_.empty();  // the caller has what it waited for
      return code;
    }
    // Shown before sleeping without limit, so that the user sees what the program last drew while
    // it waits for a key.
    present();
    pump(-1);
  }
}

bool PcDevices::mouse_reset() {
  mouse_present_ = backend_.has_mouse();
  // Both views of the buttons are cleared together with the queue, as leftover changes would no
  // longer fit them.
  read_down_[0] = read_down_[1] = down_[0] = down_[1] = false;
  mouse_changes_.clear();
  cursor_count_ = -1;
  backend_.set_cursor_visible(false);
  return mouse_present_;
}

void PcDevices::mouse_show() {
  // Like the driver's counter, it never climbs above "visible".
  if (cursor_count_ >= 0) return;
  ++cursor_count_;
  if (cursor_count_ == 0) backend_.set_cursor_visible(true);
}

void PcDevices::mouse_hide() {
  // Only the step from 0 to -1 hides the pointer. Hides nest: after two of them the counter is -2,
  // and two shows are needed to bring the pointer back.
  if (cursor_count_ == 0) backend_.set_cursor_visible(false);
  // Clamped far below any real nesting depth so the counter cannot wrap.
  if (cursor_count_ > -1000000) --cursor_count_;
}

void PcDevices::take_mouse_change() {
  const MouseChange& c = mouse_changes_.front();
  read_down_[c.button] = c.down;
  mouse_changes_.pop_front();
}

void PcDevices::mouse_read(bool& left, bool& right, int& x, int& y) {
  pump(clock_.now_us());
  if (!mouse_present_) {
    left = right = false;
    x = y = 0;
    return;
  }
  // After a press at (100, 50) and a release at (120, 50), the first read gives the button down at
  // 100 and the second gives it up at 120. Only then does the live pointer position show.
  if (mouse_changes_.empty()) {
    x = mouse_x_;
    y = mouse_y_;
  } else {
    x = mouse_changes_.front().x;
    y = mouse_changes_.front().y;
    take_mouse_change();
  }
  left = read_down_[0];
  right = read_down_[1];
}

bool PcDevices::next_mouse_change(MouseChange& c) const {
  if (!mouse_present_ || mouse_changes_.empty()) return false;
  c = mouse_changes_.front();
  return true;
}

bool PcDevices::button_waiting() const {
  if (!mouse_present_) return false;
  if (read_down_[0] || read_down_[1]) return true;
  // A queued press counts even when its release is queued behind it, so a quick click is noticed.
  return std::any_of(mouse_changes_.begin(), mouse_changes_.end(), [](const MouseChange& c) { return c.down; });
}

bool PcDevices::right_button_waiting() const {
  if (!mouse_present_) return false;
  if (read_down_[1]) return true;
  return std::any_of(mouse_changes_.begin(), mouse_changes_.end(),
                     [](const MouseChange& c) { return c.down && c.button == 1; });
}

void PcDevices::wait_input(std::int64_t deadline_us) {
  present();
  if (quit_signal_received()) quit_ = true;
  // Tested before the deadline and without pumping, so input already seen by a look is never slept
  // through.
  if (quit_ || news_) {
    news_ = false;
    return;
  }
  if (deadline_us >= 0 && clock_.now_us() >= deadline_us) return;
  pump(deadline_us);
  news_ = false;
}

}  // namespace platform

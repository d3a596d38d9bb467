#pragma once
// The real PC screen: a resizable SDL2 window showing the 320x200 picture
// scaled by whole numbers with square pixels, centred on black, and the
// keyboard and mouse of that window turned into BIOS key codes and mouse
// driver units. Alt+Enter and F11 toggle full screen. The picture is drawn
// into the window's own surface by the program: no renderer, no GPU
// driver and no GL context are loaded for four colours.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/pc/pc_devices.h"

struct SDL_Window;

namespace platform {

// The BIOS code of a key press (0: no code, the press is ignored). sym and
// mod are SDL's key symbol and modifier state; repeat marks a press that is
// the keyboard's automatic repetition, passed on for the arrows only.
// Alt+Enter and F11 belong to the window (full screen) and give 0.
std::uint16_t bios_key_code(std::int32_t sym, std::uint16_t mod, bool repeat);
// True for the presses that toggle full screen.
bool is_fullscreen_toggle(std::int32_t sym, std::uint16_t mod);

// True for SDL video drivers that show nothing to anyone (offscreen,
// dummy): a window there is no window for the user.
bool driver_shows_nothing(const std::string& driver);

// Draws the picture into a 32-bit drawing area of w x h pixels (`pitch`
// pixels from one line to the next) as picture_layout places it: each
// picture pixel a square of scale x scale in palette[colour], the bars
// around it in `border`.
void draw_scaled(const Framebuffer& fb, const std::uint32_t (&palette)[4], std::uint32_t border, std::uint32_t* area,
                 int w, int h, int pitch);

// The whole scale at which the window opens: the picture's pixels become
// squares of scale x scale, the window 320*scale x 200*scale.
constexpr int kMaxWindowScale = 12;
// The scale a setting's value asks for: a whole number from 1 to
// kMaxWindowScale, nothing else around it. 0 for an empty or absent value
// (the window then picks its own), -1 for anything else.
int window_scale_wish(const char* value);
// The scale of a window that the program picks itself: the largest, up to
// the usual 3, whose window fits in a usable screen area of w x h pixels
// (at least 1; 3 when the area is unknown, w or h 0 or less).
int fitting_window_scale(int w, int h);

class SdlBackend final : public PcBackend {
public:
  // The usual scale: a 960x600 window.
  static constexpr int kUsualScale = 3;

  explicit SdlBackend(Clock& clock) : clock_(clock) {}
  // The window's scale from a setting (`setting` names it for messages,
  // `value` is its value or nullptr): open() fails, naming the setting,
  // when the value is no scale.
  void set_scale_setting(std::string setting, const char* value);
  ~SdlBackend() override;
  SdlBackend(const SdlBackend&) = delete;
  SdlBackend& operator=(const SdlBackend&) = delete;

  bool open(const std::string& title) override;
  void close() override;
  bool has_mouse() override { return window_ != nullptr; }
  // Kept until the program next waits or shows the picture, so that a hide
  // and a show around drawing that changed nothing cost the display nothing.
  void set_cursor_visible(bool visible) override { cursor_wanted_ = visible; }
  void present(const Framebuffer& fb) override;
  // Sleeps on the display connection, the wake descriptor and the quit
  // signal together, until the deadline.
  bool next_event(InputEvent& ev, std::int64_t deadline_us) override;
  void set_wake_fd(int fd) override { wake_fd_ = fd; }
  void set_title(const std::string& title) override;
  void request_attention() override;

  // Why open() failed, from SDL.
  std::string open_error() const override { return error_; }
  bool fullscreen() const { return fullscreen_; }
  void toggle_fullscreen();
  // The window's id in SDL (0 when closed).
  std::uint32_t window_id() const;

private:
  bool translate(const void* sdl_event, InputEvent& ev);
  // Draws the picture into the window surface and sends it to the display:
  // only the given areas of the picture (`changed`) when the surface still
  // has the size of the last whole send, else all of it.
  void redraw(const std::vector<PixelRect>* changed = nullptr);
  void sync_cursor();
  void map_mouse(int wx, int wy, int& mx, int& my);
  // Sleeps until the display connection, the wake descriptor or the quit
  // signal turns readable, or the deadline; true for the wake descriptor.
  bool sleep_on_descriptors(std::int64_t deadline_us);

  Clock& clock_;
  SDL_Window* window_ = nullptr;
  bool sdl_started_ = false;
  bool fullscreen_ = false;
  bool cursor_wanted_ = false;
  int cursor_shown_ = -1;  // what SDL was last told (-1: nothing yet)
  int display_fd_ = -1;    // the X or Wayland connection, slept on between events
  bool wayland_ = false;   // the connection is Wayland's: held keys repeat at SDL's pump
  int wake_fd_ = -1;
  std::int64_t last_pump_us_ = -1'000'000;  // when the display was last asked for events
  Framebuffer shown_{};                     // the picture the window shows
  int sent_w_ = 0, sent_h_ = 0;             // the surface size of the last whole send
  std::vector<std::uint32_t> scaled_;       // for a window surface that is not 32-bit
  std::string error_;
  std::string scale_setting_;
  std::string scale_value_;
  int scale_wish_ = 0;  // window_scale_wish of the setting
};

}  // namespace platform

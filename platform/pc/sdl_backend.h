#pragma once
// The real PC screen: a resizable SDL2 window showing the 320x200 picture
// scaled by whole numbers with square pixels, centred on black, and the
// keyboard and mouse of that window turned into BIOS key codes and mouse
// driver units. Alt+Enter and F11 toggle full screen.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/pc/pc_devices.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;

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

// The window title as SDL needs it (UTF-8): a name that is not valid UTF-8,
// or holds control characters, has those bytes shown as '?'.
std::string window_title_text(const std::string& title);

// Where the picture sits in a drawing area of w x h pixels: the largest
// whole scale that fits (at least 1), centred.
struct PictureLayout {
  int scale = 1;
  int x0 = 0, y0 = 0;
};
PictureLayout picture_layout(int w, int h);
// A point of the drawing area in mouse units (x 0-639 in steps of two per
// picture pixel, y 0-199); points on the black bars are moved onto the
// picture's nearest edge.
void area_to_mouse(const PictureLayout& layout, int ax, int ay, int& mx, int& my);

class SdlBackend final : public PcBackend {
public:
  static constexpr int kOpenWidth = 960;
  static constexpr int kOpenHeight = 600;

  explicit SdlBackend(Clock& clock) : clock_(clock) {}
  ~SdlBackend() override;
  SdlBackend(const SdlBackend&) = delete;
  SdlBackend& operator=(const SdlBackend&) = delete;

  bool open(const std::string& title) override;
  void close() override;
  bool has_mouse() override { return window_ != nullptr; }
  void set_cursor_visible(bool visible) override;
  void present(const Framebuffer& fb) override;
  bool next_event(InputEvent& ev, std::int64_t deadline_us) override;

  // Why open() failed, from SDL.
  std::string open_error() const override { return error_; }
  bool fullscreen() const { return fullscreen_; }
  void toggle_fullscreen();
  // The window's id in SDL (0 when closed).
  std::uint32_t window_id() const;

private:
  bool translate(const void* sdl_event, InputEvent& ev);
  void redraw();
  void map_mouse(int wx, int wy, int& mx, int& my);

  Clock& clock_;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  bool sdl_started_ = false;
  bool fullscreen_ = false;
  bool uploaded_ = false;
  std::uint64_t uploaded_generation_ = 0;
  std::vector<std::uint32_t> rgb_;
  std::string error_;
};

}  // namespace platform

#include "platform/pc/sdl_backend.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <poll.h>
#if defined(SDL_VIDEO_DRIVER_WAYLAND)
#include <wayland-client.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/pc/palette.h"
#include "platform/pc/picture_layout.h"
#include "platform/pc/title_text.h"
#include "platform/terminal/charset.h"
#include "platform/signals/quit_signal.h"

namespace platform {

namespace {

constexpr int kW = Framebuffer::kWidth;
constexpr int kH = Framebuffer::kHeight;
// Longest sleep in one go where SDL's connection to the display cannot be
// slept on (a display server other than X11 and Wayland): a quit signal or a
// change of the watched file is then noticed within this time.
constexpr int kSliceMs = 100;
// On Wayland SDL makes a held key's repeats itself, when it takes events:
// while a key is down a sleep ends after this long, so the repeats come on
// time (a repeat rate of 40 a second).
constexpr std::int64_t kRepeatSliceUs = 25'000;

// Whether SDL counts any key as down.
bool any_key_down() {
  int n = 0;
  const Uint8* state = SDL_GetKeyboardState(&n);
  for (int i = 0; state != nullptr && i < n; ++i)
    if (state[i] != 0) return true;
  return false;
}
// Looks at the input closer together than this share one question to the
// display server.
constexpr std::int64_t kLookPumpUs = 2000;

// SDL's video drivers that draw into memory only: no person sees them.
constexpr const char* kBlindDrivers[] = {"offscreen", "dummy", "evdev"};
// Where the display servers are named, and SDL's name of the X11 driver.
constexpr char kX11DisplayVariable[] = "DISPLAY";
constexpr char kWaylandDisplayVariable[] = "WAYLAND_DISPLAY";
constexpr char kX11Driver[] = "x11";
constexpr char kNoDisplay[] = "no display (neither DISPLAY nor WAYLAND_DISPLAY is set)";

bool env_is_set(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && v[0] != '\0';
}

// PC scan codes of the letters a-z.
constexpr std::uint8_t kLetterScan[26] = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,  // a-m
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,  // n-z
};

std::uint16_t code(std::uint8_t scan, std::uint8_t ch) { return static_cast<std::uint16_t>((scan << 8) | ch); }

}  // namespace

bool is_fullscreen_toggle(std::int32_t sym, std::uint16_t mod) {
  return sym == SDLK_F11 || ((sym == SDLK_RETURN || sym == SDLK_KP_ENTER) && (mod & KMOD_ALT));
}

std::uint16_t bios_key_code(std::int32_t sym, std::uint16_t mod, bool repeat) {
  if (is_fullscreen_toggle(sym, mod)) return 0;
  const bool numlock = (mod & KMOD_NUM) != 0;
  std::uint16_t arrow = 0;
  switch (sym) {
    case SDLK_UP: arrow = 0x4800; break;
    case SDLK_DOWN: arrow = 0x5000; break;
    case SDLK_LEFT: arrow = 0x4B00; break;
    case SDLK_RIGHT: arrow = 0x4D00; break;
    case SDLK_KP_8: arrow = numlock ? 0 : 0x4800; break;
    case SDLK_KP_2: arrow = numlock ? 0 : 0x5000; break;
    case SDLK_KP_4: arrow = numlock ? 0 : 0x4B00; break;
    case SDLK_KP_6: arrow = numlock ? 0 : 0x4D00; break;
    default: break;
  }
  if (arrow != 0) return arrow;
  if (repeat) return 0;

  const bool shift = (mod & KMOD_SHIFT) != 0;
  const bool caps = (mod & KMOD_CAPS) != 0;
  const bool ctrl = (mod & KMOD_CTRL) != 0;
  const bool alt = (mod & KMOD_ALT) != 0;
  switch (sym) {
    case SDLK_ESCAPE: return 0x011B;
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return 0x1C0D;
    case SDLK_SPACE: return 0x3920;
    default: break;
  }
  if (sym >= SDLK_a && sym <= SDLK_z) {
    const int i = sym - SDLK_a;
    const std::uint8_t scan = kLetterScan[i];
    if (alt) return code(scan, 0);
    if (ctrl) return code(scan, static_cast<std::uint8_t>(i + 1));
    const char base = (shift != caps) ? 'A' : 'a';
    return code(scan, static_cast<std::uint8_t>(base + i));
  }
  if (sym >= SDLK_0 && sym <= SDLK_9 && !shift && !ctrl && !alt) {
    const int d = sym - SDLK_0;
    const std::uint8_t scan = static_cast<std::uint8_t>(d == 0 ? 0x0B : d + 1);
    return code(scan, static_cast<std::uint8_t>('0' + d));
  }
  return 0;
}

bool driver_shows_nothing(const std::string& driver) {
  for (const char* blind : kBlindDrivers)
    if (driver == blind) return true;
  return false;
}

void draw_scaled(const Framebuffer& fb, const std::uint32_t (&palette)[4], std::uint32_t border, std::uint32_t* area,
                 int w, int h, int pitch) {
  const PictureLayout l = picture_layout(w, h);
  const int pic_w = std::min(w - std::max(0, l.x0), kW * l.scale);
  for (int y = 0; y < h; ++y) {
    std::uint32_t* line = area + static_cast<std::ptrdiff_t>(y) * pitch;
    const int py = (y - l.y0) >= 0 ? (y - l.y0) / l.scale : -1;
    if (py < 0 || py >= kH || l.x0 < 0) {
      std::fill(line, line + w, border);
      continue;
    }
    if ((y - l.y0) % l.scale != 0) {
      // The same picture line as the line above.
      std::memcpy(line, line - pitch, static_cast<std::size_t>(w) * sizeof *line);
      continue;
    }
    std::fill(line, line + l.x0, border);
    const std::uint8_t* src = &fb.pixels[static_cast<std::size_t>(py * kW)];
    std::uint32_t* out = line + l.x0;
    for (int x = 0; x < pic_w; ++x) out[x] = palette[src[x / l.scale] & 3u];
    std::fill(line + l.x0 + pic_w, line + w, border);
  }
}

int window_scale_wish(const char* value) {
  if (value == nullptr || value[0] == '\0') return 0;
  int scale = 0;
  for (const char* c = value; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return -1;
    scale = scale * 10 + (*c - '0');
    if (scale > kMaxWindowScale) return -1;
  }
  return scale >= 1 ? scale : -1;
}

int fitting_window_scale(int w, int h) {
  if (w <= 0 || h <= 0) return SdlBackend::kUsualScale;
  return std::clamp(std::min(w / kW, h / kH), 1, SdlBackend::kUsualScale);
}

SdlBackend::~SdlBackend() { close(); }

void SdlBackend::set_scale_setting(std::string setting, const char* value) {
  scale_setting_ = std::move(setting);
  scale_value_ = value != nullptr ? value : "";
  scale_wish_ = window_scale_wish(value);
}

bool SdlBackend::open(const std::string& title) {
  if (window_) return true;
  error_.clear();
  if (scale_wish_ < 0) {
    error_ = scale_setting_ + " is \"" + printable_ascii(scale_value_) + "\"; it takes a whole number from 1 to " +
             std::to_string(kMaxWindowScale);
    return false;
  }
  // The program keeps its own signal handling (SIGINT stays ignored).
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  // The window surface stays in memory shared with the display server: no
  // renderer, so no GL context and no GPU driver stack in the process.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  const char* asked = std::getenv("SDL_VIDEODRIVER");
  const bool driver_asked = asked != nullptr && asked[0] != '\0';
  if (!driver_asked) {
    // Without a display named there is none to open. And SDL tries
    // Wayland's default display when X11 fails; without WAYLAND_DISPLAY
    // that probe only prints the Wayland library's complaints (about
    // XDG_RUNTIME_DIR, say) onto the terminal the game is about to use.
    const bool x11 = env_is_set(kX11DisplayVariable), wayland = env_is_set(kWaylandDisplayVariable);
    if (!x11 && !wayland) {
      error_ = kNoDisplay;
      return false;
    }
    if (wayland) {
      SDL_ResetHint(SDL_HINT_VIDEODRIVER);
    } else {
      SDL_SetHint(SDL_HINT_VIDEODRIVER, kX11Driver);
    }
  }
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    error_ = SDL_GetError();
    return false;
  }
  sdl_started_ = true;
  // Without a display SDL falls back to a driver that shows nothing; a
  // window nobody can see would keep the player "present" for good. Such a
  // driver is used only when the user asked for it by name.
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!driver_asked && driver_shows_nothing(driver != nullptr ? driver : "")) {
    error_ = std::string("no display (SDL offers only its '") + (driver != nullptr ? driver : "") +
             "' video driver, which shows nothing; is DISPLAY or WAYLAND_DISPLAY set?)";
    close();
    return false;
  }
  int scale = scale_wish_;
  if (scale == 0) {
    // The usual size where it fits the screen's free area (without the
    // panels and bars), else the largest that does.
    SDL_Rect usable{};
    if (SDL_GetDisplayUsableBounds(0, &usable) != 0) usable = SDL_Rect{};
    scale = fitting_window_scale(usable.w, usable.h);
  }
  window_ = SDL_CreateWindow(window_title_text(title).c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                             kW * scale, kH * scale, SDL_WINDOW_RESIZABLE);
  if (!window_ || !SDL_GetWindowSurface(window_)) {
    error_ = SDL_GetError();
    close();
    return false;
  }
  SDL_StopTextInput();
  SDL_SetWindowMinimumSize(window_, kW, kH);
  display_fd_ = -1;
  wayland_ = false;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window_, &info) == SDL_TRUE) {
    if (info.subsystem == SDL_SYSWM_X11) display_fd_ = ConnectionNumber(info.info.x11.display);
#if defined(SDL_VIDEO_DRIVER_WAYLAND)
    if (info.subsystem == SDL_SYSWM_WAYLAND) {
      // SDL_PumpEvents flushes the requests and reads and dispatches the
      // events, so a quiet connection is one there is nothing to do for.
      display_fd_ = wl_display_get_fd(info.info.wl.display);
      wayland_ = true;
    }
#endif
  }
  shown_.clear();
  sent_w_ = sent_h_ = 0;
  fullscreen_ = false;
  cursor_shown_ = -1;
  redraw();
  return true;
}

void SdlBackend::close() {
  if (window_) SDL_DestroyWindow(window_);
  window_ = nullptr;
  display_fd_ = -1;
  wayland_ = false;
  if (sdl_started_) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    SDL_Quit();
    sdl_started_ = false;
  }
}

std::uint32_t SdlBackend::window_id() const { return window_ ? SDL_GetWindowID(window_) : 0; }

void SdlBackend::sync_cursor() {
  const int want = cursor_wanted_ ? 1 : 0;
  if (!window_ || want == cursor_shown_) return;
  SDL_ShowCursor(want ? SDL_ENABLE : SDL_DISABLE);
  cursor_shown_ = want;
}

void SdlBackend::set_title(const std::string& title) {
  if (window_) SDL_SetWindowTitle(window_, window_title_text(title).c_str());
}

void SdlBackend::request_attention() {
  if (window_ && (SDL_GetWindowFlags(window_) & SDL_WINDOW_INPUT_FOCUS) == 0)
    SDL_FlashWindow(window_, SDL_FLASH_UNTIL_FOCUSED);
}

void SdlBackend::present(const Framebuffer& fb) {
  if (!window_) return;
  const std::vector<PixelRect> changed = changed_cells(shown_, fb);
  shown_ = fb;
  redraw(&changed);
}

void SdlBackend::redraw(const std::vector<PixelRect>* changed) {
  if (!window_) return;
  sync_cursor();
  // Asked for again each time: a resize replaces the surface.
  SDL_Surface* surface = SDL_GetWindowSurface(window_);
  if (!surface) return;
  const bool same_size = surface->w == sent_w_ && surface->h == sent_h_;
  if (changed != nullptr && changed->empty() && same_size) return;
  std::uint32_t palette[4];
  for (int i = 0; i < 4; ++i) {
    const std::uint32_t rgb = kPaletteRgb[i];
    palette[i] = SDL_MapRGB(surface->format, static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
                            static_cast<std::uint8_t>(rgb));
  }
  const std::uint32_t black = SDL_MapRGB(surface->format, 0, 0, 0);
  if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return;
  if (surface->format->BytesPerPixel == 4 && surface->pitch % 4 == 0) {
    draw_scaled(shown_, palette, black, static_cast<std::uint32_t*>(surface->pixels), surface->w, surface->h,
                surface->pitch / 4);
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
  } else {
    // Another depth: draw in 32 bits, then let SDL convert the whole area.
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    std::uint32_t argb[4];
    for (int i = 0; i < 4; ++i) argb[i] = 0xFF000000u | kPaletteRgb[i];
    scaled_.resize(static_cast<std::size_t>(surface->w) * static_cast<std::size_t>(surface->h));
    draw_scaled(shown_, argb, 0xFF000000u, scaled_.data(), surface->w, surface->h, surface->w);
    SDL_Surface* src = SDL_CreateRGBSurfaceWithFormatFrom(scaled_.data(), surface->w, surface->h, 32, surface->w * 4,
                                                          SDL_PIXELFORMAT_ARGB8888);
    if (src) {
      SDL_BlitSurface(src, nullptr, surface, nullptr);
      SDL_FreeSurface(src);
    }
  }
  if (changed != nullptr && same_size) {
    // Only what changed goes to the display: over a forwarded X connection
    // a whole window is megabytes, a moved piece a few kilobytes.
    const PictureLayout l = picture_layout(surface->w, surface->h);
    std::vector<SDL_Rect> rects;
    rects.reserve(changed->size());
    for (const PixelRect& r : *changed)
      rects.push_back({l.x0 + r.x * l.scale, l.y0 + r.y * l.scale, r.w * l.scale, r.h * l.scale});
    SDL_UpdateWindowSurfaceRects(window_, rects.data(), static_cast<int>(rects.size()));
    return;
  }
  if (SDL_UpdateWindowSurface(window_) == 0) {
    sent_w_ = surface->w;
    sent_h_ = surface->h;
  }
}

void SdlBackend::toggle_fullscreen() {
  if (!window_) return;
  const bool want = !fullscreen_;
  if (SDL_SetWindowFullscreen(window_, want ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) == 0) fullscreen_ = want;
  redraw();
}

void SdlBackend::map_mouse(int wx, int wy, int& mx, int& my) {
  // The surface has the window's size: window points are drawing pixels.
  int ww = 0, wh = 0;
  SDL_GetWindowSize(window_, &ww, &wh);
  area_to_mouse(picture_layout(ww, wh), wx, wy, mx, my);
}

bool SdlBackend::translate(const void* sdl_event, InputEvent& ev) {
  const SDL_Event& e = *static_cast<const SDL_Event*>(sdl_event);
  ev = InputEvent{};
  switch (e.type) {
    case SDL_QUIT: ev.kind = InputEvent::Kind::Quit; return true;
    case SDL_WINDOWEVENT:
      switch (e.window.event) {
        case SDL_WINDOWEVENT_CLOSE: ev.kind = InputEvent::Kind::Quit; return true;
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_RESIZED:
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_MAXIMIZED: redraw(); return false;
        default: return false;
      }
    case SDL_KEYDOWN: {
      const auto sym = static_cast<std::int32_t>(e.key.keysym.sym);
      const auto mod = static_cast<std::uint16_t>(e.key.keysym.mod);
      if (is_fullscreen_toggle(sym, mod)) {
        if (!e.key.repeat) toggle_fullscreen();
        return false;
      }
      ev.kind = InputEvent::Kind::Key;
      ev.key = bios_key_code(sym, mod, e.key.repeat != 0);
      return ev.key != 0;
    }
    case SDL_MOUSEMOTION:
      ev.kind = InputEvent::Kind::MouseMove;
      map_mouse(e.motion.x, e.motion.y, ev.x, ev.y);
      return true;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      if (e.button.button != SDL_BUTTON_LEFT && e.button.button != SDL_BUTTON_RIGHT) return false;
      ev.kind = InputEvent::Kind::MouseButton;
      ev.button = e.button.button == SDL_BUTTON_LEFT ? 0 : 1;
      ev.down = e.type == SDL_MOUSEBUTTONDOWN;
      map_mouse(e.button.x, e.button.y, ev.x, ev.y);
      return true;
    default: return false;
  }
}

bool SdlBackend::sleep_on_descriptors(std::int64_t deadline_us) {
  struct pollfd fds[3];
  nfds_t n = 0;
  fds[n++] = {display_fd_, POLLIN, 0};
  const nfds_t wake_at = n;
  if (wake_fd_ >= 0) fds[n++] = {wake_fd_, POLLIN, 0};
  if (quit_signal_fd() >= 0) fds[n++] = {quit_signal_fd(), POLLIN, 0};
  const int r = poll(fds, n, poll_timeout_ms(clock_.now_us(), deadline_us));
  return r > 0 && wake_fd_ >= 0 && (fds[wake_at].revents & POLLIN) != 0;
}

bool SdlBackend::next_event(InputEvent& ev, std::int64_t deadline_us) {
  if (!window_) {
    // Nothing to read without a window; a wait still ends at its deadline.
    if (deadline_us >= 0) clock_.sleep_until(deadline_us);
    if (deadline_us < 0) {
      ev = InputEvent{.kind = InputEvent::Kind::Quit};
      return true;
    }
    return false;
  }
  for (;;) {
    if (quit_signal_received()) {
      ev = InputEvent{.kind = InputEvent::Kind::Quit};
      return true;
    }
    // Everything the display has sent is taken first; only then is the
    // connection quiet, so that sleeping on it cannot miss an event. Looks
    // that follow each other closely (a drawing pass looks before every
    // square) ask the display once: the others take what SDL holds already.
    const std::int64_t before = clock_.now_us();
    const bool looking = deadline_us >= 0 && before >= deadline_us;
    // Before a wait the pointer becomes what the program last wanted (a
    // hide and a show around a drawing pass cost nothing), and before the
    // events are taken: a call to the display may read events into Xlib's
    // queue, where sleeping on the connection would not see them.
    if (!looking) sync_cursor();
    if (!looking || before - last_pump_us_ >= kLookPumpUs) {
      SDL_PumpEvents();
      last_pump_us_ = before;
    }
    SDL_Event e;
    if (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1) {
      if (translate(&e, ev)) return true;
      continue;
    }
    const std::int64_t now = clock_.now_us();
    if (deadline_us >= 0 && now >= deadline_us) return false;
    if (display_fd_ >= 0) {
      std::int64_t until = deadline_us;
      if (wayland_ && any_key_down())
        until = deadline_us >= 0 ? std::min(deadline_us, now + kRepeatSliceUs) : now + kRepeatSliceUs;
      if (sleep_on_descriptors(until)) {
        ev = InputEvent{.kind = InputEvent::Kind::Wake};
        return true;
      }
      continue;
    }
    const int timeout_ms = deadline_us >= 0 ? std::min(kSliceMs, poll_timeout_ms(now, deadline_us)) : kSliceMs;
    if (SDL_WaitEventTimeout(&e, timeout_ms) && translate(&e, ev)) return true;
    if (wake_fd_ >= 0) {
      struct pollfd p {
        wake_fd_, POLLIN, 0
      };
      if (poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0) {
        ev = InputEvent{.kind = InputEvent::Kind::Wake};
        return true;
      }
    }
  }
}

}  // namespace platform

// Window keys to BIOS codes, and window points to mouse units.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/pc/picture_layout.h"
#include "platform/pc/sdl_backend.h"
#include "platform/pc/title_text.h"

namespace platform {
namespace {

// Checks the window side with tables of cases: key events to BIOS codes, window size to picture
// scale and position, window points to mouse units, and title text to clean UTF-8. Further tests
// draw the scaled picture into a plain memory buffer and open SdlBackend with and without a usable
// video driver. Those tests steer SDL through environment variables, which belong to the whole
// process, so the driver must be chosen before open is called.
struct KeyCase {
  SDL_Keycode sym;
  std::uint16_t mod;
  bool repeat;
  std::uint16_t code;
};

class KeyMapping : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyMapping, GivesTheBiosCode) {
  const KeyCase c = GetParam();
  EXPECT_EQ(bios_key_code(c.sym, c.mod, c.repeat), c.code)
      << "sym " << c.sym << " mod " << std::hex << c.mod << " repeat " << c.repeat;
}

constexpr std::uint16_t kNone = KMOD_NONE, kShift = KMOD_LSHIFT, kRShift = KMOD_RSHIFT, kCaps = KMOD_CAPS,
                        kNum = KMOD_NUM, kAlt = KMOD_LALT, kCtrl = KMOD_LCTRL;

// The high byte is the scan code and the low byte the character: q gives 0x10 and 0x71, and with
// Shift 0x10 and 0x51. Ctrl+C carries character 3, Alt+X character 0. A whole code of 0 means the
// key is not passed on. The last two key values, negative and very large, must also give 0 and not
// be used as a table index.
INSTANTIATE_TEST_SUITE_P(
    Keys, KeyMapping,
    ::testing::Values(KeyCase{SDLK_ESCAPE, kNone, false, 0x011B}, KeyCase{SDLK_RETURN, kNone, false, 0x1C0D},
                      KeyCase{SDLK_KP_ENTER, kNone, false, 0x1C0D}, KeyCase{SDLK_SPACE, kNone, false, 0x3920},
                      KeyCase{SDLK_UP, kNone, false, 0x4800}, KeyCase{SDLK_DOWN, kNone, false, 0x5000},
                      KeyCase{SDLK_LEFT, kNone, false, 0x4B00}, KeyCase{SDLK_RIGHT, kNone, false, 0x4D00},
                      KeyCase{SDLK_UP, kShift, false, 0x4800},
                      // letters, their scan codes, and Shift xor Caps Lock for upper case
                      KeyCase{SDLK_q, kNone, false, 0x1071}, KeyCase{SDLK_q, kShift, false, 0x1051},
                      KeyCase{SDLK_q, kRShift, false, 0x1051}, KeyCase{SDLK_q, kCaps, false, 0x1051},
                      KeyCase{SDLK_q, static_cast<std::uint16_t>(kShift | kCaps), false, 0x1071},
                      KeyCase{SDLK_q, kNum, false, 0x1071}, KeyCase{SDLK_t, kNone, false, 0x1474},
                      KeyCase{SDLK_h, kNone, false, 0x2368}, KeyCase{SDLK_b, kNone, false, 0x3062},
                      KeyCase{SDLK_y, kNone, false, 0x1579}, KeyCase{SDLK_n, kNone, false, 0x316E},
                      KeyCase{SDLK_a, kNone, false, 0x1E61}, KeyCase{SDLK_z, kShift, false, 0x2C5A},
                      KeyCase{SDLK_m, kNone, false, 0x326D}, KeyCase{SDLK_p, kNone, false, 0x1970},
                      KeyCase{SDLK_l, kNone, false, 0x266C}, KeyCase{SDLK_w, kNone, false, 0x1177},
                      KeyCase{SDLK_c, kCtrl, false, 0x2E03}, KeyCase{SDLK_x, kAlt, false, 0x2D00},
                      // digits
                      KeyCase{SDLK_1, kNone, false, 0x0231}, KeyCase{SDLK_9, kNone, false, 0x0A39},
                      KeyCase{SDLK_0, kNone, false, 0x0B30}, KeyCase{SDLK_1, kShift, false, 0},
                      // repetition: the arrows only
                      KeyCase{SDLK_LEFT, kNone, true, 0x4B00}, KeyCase{SDLK_RETURN, kNone, true, 0},
                      KeyCase{SDLK_q, kNone, true, 0}, KeyCase{SDLK_ESCAPE, kNone, true, 0},
                      // keypad arrows without Num Lock
                      KeyCase{SDLK_KP_8, kNone, false, 0x4800}, KeyCase{SDLK_KP_6, kNone, true, 0x4D00},
                      KeyCase{SDLK_KP_8, kNum, false, 0},
                      // full screen toggles are the window's, not the program's
                      KeyCase{SDLK_F11, kNone, false, 0}, KeyCase{SDLK_RETURN, kAlt, false, 0},
                      KeyCase{SDLK_RETURN, KMOD_RALT, false, 0},
                      // keys the games never read
                      KeyCase{SDLK_F1, kNone, false, 0}, KeyCase{SDLK_TAB, kNone, false, 0},
                      KeyCase{SDLK_LSHIFT, kShift, false, 0}, KeyCase{-5, kNone, false, 0},
                      KeyCase{0x7FFFFFFF, kNone, false, 0}));

// F11 toggles by itself, while either Enter key needs an Alt, left or right. bios_key_code has to
// agree and give 0 for these, or the program would also see the key press.
TEST(KeyMapping, FullScreenToggles) {
  EXPECT_TRUE(is_fullscreen_toggle(SDLK_F11, KMOD_NONE));
  EXPECT_TRUE(is_fullscreen_toggle(SDLK_RETURN, KMOD_LALT));
  EXPECT_TRUE(is_fullscreen_toggle(SDLK_KP_ENTER, KMOD_RALT));
  EXPECT_FALSE(is_fullscreen_toggle(SDLK_RETURN, KMOD_NONE));
  EXPECT_FALSE(is_fullscreen_toggle(SDLK_F10, KMOD_LALT));
}

// The size of the drawing area, then the expected scale and the picture's top left corner within
// it.
struct LayoutCase {
  int w, h;
  int scale, x0, y0;
};

class Layout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(Layout, LargestWholeScaleCentred) {
  const LayoutCase c = GetParam();
  const PictureLayout l = picture_layout(c.w, c.h);
  EXPECT_EQ(l.scale, c.scale) << c.w << "x" << c.h;
  EXPECT_EQ(l.x0, c.x0) << c.w << "x" << c.h;
  EXPECT_EQ(l.y0, c.y0) << c.w << "x" << c.h;
}

// For 1920x1080 the width allows 6 and the height 5, so the scale is 5, the picture 1600x1000 and
// the corner 160,40. At 959 wide a single missing pixel drops the scale to 2, and half of the
// spare 319 rounds down to 159. The scale does not go below 1, so a smaller area gets a negative
// corner: (100 - 320) / 2 is -110.
INSTANTIATE_TEST_SUITE_P(Windows, Layout,
                         ::testing::Values(LayoutCase{960, 600, 3, 0, 0}, LayoutCase{320, 200, 1, 0, 0},
                                           LayoutCase{1920, 1080, 5, 160, 40}, LayoutCase{1000, 600, 3, 20, 0},
                                           LayoutCase{959, 600, 2, 159, 100}, LayoutCase{100, 50, 1, -110, -75},
                                           LayoutCase{0, 0, 1, -160, -100}));

// A point in the drawing area and the mouse position expected for it. Mouse x counts two units for
// one picture pixel and so runs from 0 to 638; y runs from 0 to 199.
struct PointCase {
  int ax, ay;
  int mx, my;
};

class WindowPoint : public ::testing::TestWithParam<PointCase> {};

TEST_P(WindowPoint, InMouseUnits) {
  // A 1000x700 area: scale 3, the picture at 20,50 to 979,649.
  const PictureLayout l = picture_layout(1000, 700);
  ASSERT_EQ(l.scale, 3);
  // No case expects -1, so an output that was left unset shows up as a failure.
  int mx = -1, my = -1;
  area_to_mouse(l, GetParam().ax, GetParam().ay, mx, my);
  EXPECT_EQ(mx, GetParam().mx) << GetParam().ax << "," << GetParam().ay;
  EXPECT_EQ(my, GetParam().my) << GetParam().ax << "," << GetParam().ay;
}

// Point 23,53 is 3 past the corner both ways, so picture pixel 1,1 and mouse 2,1. Point 979 gives
// (979 - 20) / 3 = 319, doubled to 638. At 500,10 only y is off the picture: x still gives 160,
// doubled to 320, and y is held at 0.
INSTANTIATE_TEST_SUITE_P(Points, WindowPoint,
                         ::testing::Values(PointCase{20, 50, 0, 0}, PointCase{22, 52, 0, 0}, PointCase{23, 53, 2, 1},
                                           PointCase{979, 649, 638, 199},
                                           // the black bars: onto the nearest edge
                                           PointCase{0, 0, 0, 0}, PointCase{19, 49, 0, 0},
                                           PointCase{999, 699, 638, 199}, PointCase{500, 10, 320, 0},
                                           PointCase{-40, 300, 0, 83}, PointCase{5000, 5000, 638, 199}));

TEST(WindowTitle, KeepsTextAndMarksWhatIsNot) {
  struct Case {
    std::string in, out;
  };
  // Each byte that is not part of valid UTF-8 becomes its own question mark, so a bad sequence
  // keeps its length. The literal with 0x84 is split in two because b is a hex digit and would
  // otherwise be read as part of the escape.
  const Case cases[] = {
      {"korvalux - game.kvx", "korvalux - game.kvx"},
      {"korvalux - sp\xC3\xA4l.kvx", "korvalux - sp\xC3\xA4l.kvx"},  // valid UTF-8 stays
      {"korvalux - \xE2\x82\xAC", "korvalux - \xE2\x82\xAC"},
      {"a\x84"
       "b",
       "a?b"},                       // a code page byte on its own
      {"a\xC3", "a?"},               // cut short at the end
      {"\xC0\xAF", "??"},            // overlong
      {"\xED\xA0\x80", "???"},       // surrogate
      {"\xF4\x90\x80\x80", "????"},  // beyond Unicode
      {"x\ty\x1B\x7F", "x?y??"},     // control characters
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(window_title_text(c.in), c.out) << c.in;
}

TEST(SdlWindowWithoutDisplay, WithoutADisplayOpenFails) {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  // Naming the driver keeps SDL from falling back to another one that could open without a
  // display.
  setenv("SDL_VIDEODRIVER", "x11", 1);
  RealClock clock;
  SdlBackend backend(clock);
  EXPECT_FALSE(backend.open("korvalux - none"));
  EXPECT_FALSE(backend.open_error().empty());
  PcDevices pc(backend, clock);
  // The failure has to come through PcDevices as well, since it enters graphics by way of the
  // backend.
  EXPECT_FALSE(pc.enter_graphics("korvalux - none"));
}

// The program scales the picture itself: every pixel of the drawing area is
// the colour of the picture pixel under it, or the border on the bars.
TEST(SdlPicture, DrawScaledFillsEveryPixelOfTheArea) {
  Framebuffer fb;
  for (int y = 0; y < Framebuffer::kHeight; ++y)
    for (int x = 0; x < Framebuffer::kWidth; ++x) fb.put_pixel(x, y, static_cast<std::uint8_t>((x * 7 + y * 3) % 4));
  const std::uint32_t palette[4] = {0x10, 0x20, 0x30, 0x40};
  const std::uint32_t border = 0x99;
  // The pitch is counted in pixels, not bytes. 1000x650 has bars on all four sides and 8 spare
  // pixels at the end of each line. 641x1000 has scale 2 and one column left over, which falls to
  // the right because 1 / 2 rounds down to 0.
  struct Case {
    int w, h, pitch;
  } const cases[] = {{320, 200, 320}, {960, 600, 960}, {1000, 650, 1008}, {330, 200, 330}, {641, 1000, 700}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    std::vector<std::uint32_t> area(static_cast<std::size_t>(c.pitch * c.h), 0xDEAD);
    draw_scaled(fb, palette, border, area.data(), c.w, c.h, c.pitch);
    const PictureLayout l = picture_layout(c.w, c.h);
    int wrong = 0;
    for (int y = 0; y < c.h; ++y) {
      // Runs to the pitch and not just the width, so that writes into the spare end of a line are
      // caught.
      for (int x = 0; x < c.pitch; ++x) {
        const std::uint32_t got = area[static_cast<std::size_t>(y * c.pitch + x)];
        std::uint32_t want = border;
        if (x >= c.w) {
          want = 0xDEAD;  // past the line: untouched
        } else if (x >= l.x0 && y >= l.y0 && x < l.x0 + 320 * l.scale && y < l.y0 + 200 * l.scale) {
          want = palette[fb.at((x - l.x0) / l.scale, (y - l.y0) / l.scale)];
        }
        // Mismatches are counted and checked once per case, which keeps a broken scaler from
        // printing a message for each pixel.
        if (got != want) ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

// Without a display SDL picks a driver that shows nothing; that is no
// window, unless the user named the driver.
TEST(SdlWindowWithoutDisplay, ADriverThatShowsNothingIsNoWindow) {
  for (const char* blind : {"offscreen", "dummy"}) EXPECT_TRUE(driver_shows_nothing(blind)) << blind;
  for (const char* real : {"x11", "wayland", "kmsdrm", ""}) EXPECT_FALSE(driver_shows_nothing(real)) << real;

  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  // With no driver named, SDL makes its own choice, and that is the case in which a driver without
  // a visible window must be refused.
  unsetenv("SDL_VIDEODRIVER");
  RealClock clock;
  SdlBackend backend(clock);
  EXPECT_FALSE(backend.open("korvalux - none"));
  EXPECT_NE(backend.open_error().find("no display"), std::string::npos) << backend.open_error();

  // The same driver is accepted once it is named. Using the same backend also shows that a failed
  // open does not prevent a later one.
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  EXPECT_TRUE(backend.open("korvalux - asked for")) << backend.open_error();
  backend.close();
  unsetenv("SDL_VIDEODRIVER");
}

TEST(SdlWindowScale, SettingValues) {
  // 0 means no wish, for an unset or empty value, and -1 a value that is refused. Accepted are
  // plain digits from 1 to 12, a leading zero included. Signs, blanks and trailing characters are
  // refused, and so is a number too large for an int, which must not wrap into the range.
  const struct {
    const char* value;
    int scale;
  } cases[] = {{nullptr, 0}, {"", 0},    {"1", 1},    {"2", 2},   {"12", 12}, {"02", 2},
               {"0", -1},    {"13", -1}, {"99999999999", -1}, {"-2", -1}, {"+2", -1}, {" 2", -1},
               {"2 ", -1},   {"2x", -1}, {"1.5", -1}, {"x", -1}};
  for (const auto& c : cases) EXPECT_EQ(window_scale_wish(c.value), c.scale) << (c.value ? c.value : "(none)");
}

TEST(SdlWindowScale, FitsTheUsableScreen) {
  // The result stays between 1 and 3: 3840x2100 would hold more but gets 3, and 200x100 gets 1
  // although the picture does not fit. In between the tighter side decides: 1366x560 allows 4
  // across but 2 down. A width or height of zero or less says nothing about the screen and gives
  // 3.
  const struct {
    int w, h, scale;
  } cases[] = {{1920, 1050, 3}, {3840, 2100, 3}, {1366, 700, 3}, {1366, 560, 2}, {959, 1000, 2},
               {640, 400, 2},   {639, 400, 1},   {200, 100, 1},  {0, 0, 3},      {-5, 800, 3}};
  for (const auto& c : cases) EXPECT_EQ(fitting_window_scale(c.w, c.h), c.scale) << c.w << "x" << c.h;
}

// The window opens at the scale asked for; a value that is no scale keeps
// it closed with a message naming the setting, its bytes shown as text.
TEST(SdlWindowScale, OpensAtTheScaleAskedFor) {
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  RealClock clock;
  SdlBackend backend(clock);
  const struct {
    const char* value;
    int w, h;
  } cases[] = {{"2", 640, 400}, {"1", 320, 200}, {"4", 1280, 800}};
  for (const auto& c : cases) {
    // The setting has to be in place before open, which sizes the window by it and is also where a
    // bad value is reported.
    backend.set_scale_setting("KORVALUX_SCALE", c.value);
    ASSERT_TRUE(backend.open("korvalux - scale")) << backend.open_error();
    int w = 0, h = 0;
    // The size is asked of SDL itself, so the check covers the real window and not a number the
    // backend remembers.
    SDL_GetWindowSize(SDL_GetWindowFromID(backend.window_id()), &w, &h);
    EXPECT_EQ(w, c.w) << c.value;
    EXPECT_EQ(h, c.h) << c.value;
    backend.close();
  }
  // The value holds an escape sequence that terminals take as a change of title. In the message
  // the escape and bell bytes each become a question mark, so printing it cannot trigger the
  // sequence.
  backend.set_scale_setting("KORVALUX_SCALE", "big\x1b]0;x\a");
  EXPECT_FALSE(backend.open("korvalux - scale"));
  EXPECT_EQ(backend.open_error(), "KORVALUX_SCALE is \"big?]0;x?\"; it takes a whole number from 1 to 12");
  unsetenv("SDL_VIDEODRIVER");
}

}  // namespace
}  // namespace platform

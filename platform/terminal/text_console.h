#pragma once
// The text console mirlanto runs on: an 80x25 character screen and a
// key-down/key-up source for the keys the game reads. The real one is the
// terminal; tests use a fake.
#include <cstdint>

namespace platform {

constexpr int kScreenRows = 25;
constexpr int kScreenColumns = 80;

// The code page 437 character a screen flash fills the screen with.
constexpr std::uint8_t kFlashFill = 0xDB;  // full block

// The key state table: one byte per scan code, nonzero while the key is held.
constexpr int kKeyStateSize = 128;

// Scan codes of the keys the game reads.
constexpr std::uint8_t kScanEsc = 0x01, kScanSpace = 0x39, kScanUp = 0x48, kScanLeft = 0x4B, kScanRight = 0x4D,
                       kScanDown = 0x50;

class TextConsole {
public:
  virtual ~TextConsole() = default;
  // True when the screen can show 80 columns by 25 rows and the keys can be
  // read (the text-mode test).
  virtual bool check_video_mode() = 0;
  // The screen's size in characters; 0 by 0 when it is not known.
  struct Size {
    int columns = 0, rows = 0;
  };
  virtual Size screen_size() = 0;
  // Takes the keyboard (and the screen): from now on key_state follows the
  // keys. remove_keyboard gives everything back exactly as it was; it is
  // safe to call more than once, and without a matching install.
  virtual void install_keyboard(std::uint8_t* key_state) = 0;
  virtual void remove_keyboard() = 0;
  // Blanks every cell.
  virtual void clear_screen() = 0;
  // Shows a composed frame of code page 437 characters.
  virtual void show(const std::uint8_t (&frame)[kScreenRows][kScreenColumns]) = 0;
  // Three fills of full blocks and blanks, each one shown.
  virtual void flash() = 0;
  // Sleeps until the clock reaches deadline_us, reading key input meanwhile
  // and updating key_state.
  virtual void wait_keys(std::int64_t deadline_us) = 0;
  // The game has read key_state: a press it saw no longer counts unless its
  // key is still held. Until then a press stays in key_state, however short
  // it was.
  virtual void keys_used() = 0;
};

}  // namespace platform

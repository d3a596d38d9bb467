#pragma once
// The 80x25 text console on a real terminal: the 80x25 frame is drawn at the
// top left of the terminal in its alternate screen, as UTF-8 glyphs of code
// page 437, sending only the cells that changed since the last frame; keys
// come from the terminal's input bytes (see key_parser.h). While the
// terminal is smaller than the frame, a one-line notice stands in for it.
#include <termios.h>

#include <string>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/terminal/charset.h"
#include "platform/terminal/key_parser.h"
#include "platform/terminal/text_console.h"

namespace platform {

class TerminalConsole final : public TextConsole {
public:
  // How long install_keyboard waits for the terminal's answers.
  static constexpr std::int64_t kQueryWaitUs = 200'000;
  // The pause after each fill of a flash, so that the terminal shows it.
  static constexpr std::int64_t kFlashFillUs = 30'000;

  explicit TerminalConsole(Clock& clock, int in_fd = 0, int out_fd = 1);
  ~TerminalConsole() override;
  TerminalConsole(const TerminalConsole&) = delete;
  TerminalConsole& operator=(const TerminalConsole&) = delete;

  bool check_video_mode() override;
  Size screen_size() override;
  void install_keyboard(std::uint8_t* key_state) override;
  void remove_keyboard() override;
  void clear_screen() override;
  void show(const std::uint8_t (&frame)[kScreenRows][kScreenColumns]) override;
  void flash() override;
  void wait_keys(std::int64_t deadline_us) override;
  void keys_used() override;

  // Shows each code as the byte the table gives (a byte that is not
  // printable ASCII shows as '?') instead of its UTF-8 glyph: for terminals
  // whose character set is not UTF-8.
  void use_single_bytes(const SingleByteGlyphs& glyphs);

  // True once the terminal reports key releases (kitty keyboard protocol).
  bool exact_keys() const { return tracker_.exact(); }
  // Bytes written to the terminal so far (for measuring the output).
  std::size_t bytes_written() const { return bytes_written_; }

  // Gives the terminal back from any path (atexit, std::terminate, a fatal
  // signal): async-signal-safe, does nothing when no console holds it.
  static void restore_terminal_now();

private:
  void read_input(std::int64_t now_us);
  void handle(const std::vector<TerminalEvent>& events, std::int64_t now_us);
  // Sleeps until input, deadline_us or the next key timer; false at the
  // deadline.
  bool wait_input(std::int64_t deadline_us);
  // True unless the terminal is known to be smaller than the frame.
  bool frame_fits();
  void show_size_notice();
  void send_cells(const std::uint8_t (&frame)[kScreenRows][kScreenColumns], bool all);
  void fill(std::uint8_t c);
  void write_all(const std::string& bytes);

  Clock& clock_;
  int in_fd_, out_fd_;
  bool installed_ = false;
  bool have_shown_ = false;
  bool notice_shown_ = false;
  bool input_open_ = true;
  int empty_reads_ = 0;
  unsigned short window_columns_ = 0, window_rows_ = 0;
  KeyParser parser_;
  KeyTracker tracker_;
  std::vector<TerminalEvent> events_;
  bool got_flags_reply_ = false, got_attributes_reply_ = false;
  std::uint8_t shown_[kScreenRows][kScreenColumns] = {};
  std::string out_;
  bool single_bytes_ = false;
  SingleByteGlyphs glyphs_{};
  std::size_t bytes_written_ = 0;
};

}  // namespace platform

#pragma once
// The PC screen inside a text terminal, for players with no window system
// (over SSH, say): the 320x200 picture drawn through the kitty graphics
// protocol or sixel, whichever the terminal answers to, scaled by whole
// numbers to its cell size; keys from the terminal's bytes turned into BIOS
// key codes, and SGR mouse reports into the mouse driver's units.
//
// Taking the terminal: raw input, the alternate screen, a hidden cursor, no
// automatic wrap, its title saved (and set to the game's), the kitty
// keyboard protocol's "disambiguate" flag pushed
// (Esc then comes as a sequence, never waiting for more bytes), mouse
// reports of presses and releases in SGR form (in pixels where the terminal
// offers mode 1016 and tells its cell size). Every end gives all of it back:
// close(), the exit paths, std::terminate, and SIGTERM/SIGHUP through the
// program's quit signal, which ends a wait with a Quit event. Giving back
// waits (at most 1.5 s) for the answer to a last device attributes query and
// drops what came before it: a mouse release still on its way when the game
// ended on the press never reaches the shell.
//
// The terminal is asked, with a bounded wait: whether it speaks kitty
// graphics (a query that stores nothing), its cell and text area size in
// pixels, whether it knows mode 1016, the largest sixel image it shows
// (XTSMGRAPHICS; 1000x1000 when it does not say), and its device attributes
// (4: sixel); the attributes are asked last, and every terminal answers
// them, so the wait ends as soon as that answer is in. The picture's scale
// stays within the text area and that limit (for kitty, the text area it
// reports).
//
// Idle, it sleeps in poll() on the terminal, the wake descriptor, the quit
// signal and a window-size change together, and writes nothing unless the
// picture changed. A window-size change places and draws the picture anew.
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/pc/framebuffer.h"
#include "platform/pc/pc_devices.h"
#include "platform/pc/terminal_picture.h"
#include "platform/terminal/key_parser.h"

namespace platform {

class TerminalBackend final : public PcBackend {
public:
  // The longest wait for the terminal's answers when opening (a terminal at
  // the far end of a slow network link answers late).
  static constexpr std::int64_t kQueryWaitUs = 1'500'000;
  // The image id of the kitty graphics query (no image is stored under it).
  static constexpr std::uint32_t kKittyQueryId = kKittyImageBase - 1;

  explicit TerminalBackend(Clock& clock, int in_fd = 0, int out_fd = 1);
  ~TerminalBackend() override;
  TerminalBackend(const TerminalBackend&) = delete;
  TerminalBackend& operator=(const TerminalBackend&) = delete;

  bool open(const std::string& title) override;
  std::string open_error() const override { return error_; }
  void close() override;
  bool has_mouse() override { return open_; }
  // The terminal shows its own mouse pointer.
  void set_cursor_visible(bool visible) override { (void)visible; }
  void present(const Framebuffer& fb) override;
  bool next_event(InputEvent& ev, std::int64_t deadline_us) override;
  void set_wake_fd(int fd) override { wake_fd_ = fd; }
  // The terminal's title (OSC 2), made safe as terminal_title_text says;
  // the title it had comes back when the terminal is given back.
  void set_title(const std::string& title) override;
  // Rings the terminal's bell.
  void request_attention() override;

  bool is_open() const { return open_; }
  GraphicsProtocol protocol() const { return picture_.protocol(); }
  const TerminalGeometry& geometry() const { return picture_.geometry(); }
  // Mouse reports come in pixels (mode 1016).
  bool pixel_mouse() const { return pixel_mouse_; }
  // Bytes written to the terminal so far (for measuring the output).
  std::size_t bytes_written() const { return bytes_written_; }

private:
  struct Answers {
    bool attributes = false;  // the device attributes came: the wait is over
    bool kitty = false;
    bool sixel = false;
    bool pixel_mode_known = false;
    int cell_width = 0, cell_height = 0;
    int area_width = 0, area_height = 0;
    int limit_width = 0, limit_height = 0;  // the largest sixel image
  };

  void take_input(std::int64_t now_us);
  // The terminal's input ended: a Quit event is queued.
  void input_ended();
  void handle(const TerminalEvent& e);
  void queue_key(std::uint16_t code);
  TerminalGeometry read_geometry() const;
  // The terminal changed size (or told its cell size): place and draw anew.
  void relayout();
  void draw();
  void write_all(const std::string& bytes);
  void give_back();

  Clock& clock_;
  int in_fd_, out_fd_;
  bool open_ = false;
  bool input_open_ = true;
  int empty_reads_ = 0;
  bool pixel_mouse_ = false;
  bool notice_shown_ = false;
  int wake_fd_ = -1;
  std::int64_t last_look_us_ = -1'000'000;  // when a look last asked the terminal
  Answers answers_;
  KeyParser parser_{KeyParser::Scope::AllInput};
  std::vector<TerminalEvent> events_;
  std::deque<InputEvent> queue_;
  TerminalPicture picture_{GraphicsProtocol::Sixel};
  Framebuffer shown_{};
  bool have_picture_ = false;
  std::string out_;
  std::string error_;
  std::size_t bytes_written_ = 0;
};

}  // namespace platform

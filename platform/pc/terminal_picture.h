#pragma once
// The 320x200 picture drawn inside a text terminal, through the kitty
// graphics protocol or sixel, scaled by whole numbers so every picture pixel
// is a square of terminal pixels. Pure code: it turns pictures into the bytes
// a terminal needs, the caller writes them.
//
// How it is drawn:
// - The picture is cut into bands of whole text rows, one text row a band.
//   Only bands with changed pixels are sent again.
// - Sixel: each run of neighbouring changed bands is one sixel image, cut
//   down to the text columns that hold changed pixels. P2=1, so pixels the
//   image does not cover (below the picture's last line) stay as they are.
//   The four colours are registers 0-3, defined as RGB in percent. Runs of a
//   repeated sixel are written with "!n".
// - Kitty: each band is one image with a fixed id (kKittyImageBase + band),
//   sent as scaled RGB pixels (f=24), zlib-compressed at the strongest level
//   (o=z; the scaled rows repeat, and the bytes cross a network: about 40%
//   fewer than the default level for twice the time, a few tens of ms for a
//   whole picture), in base64 pieces of 4096 bytes. Sending an image again under the same id replaces
//   it and its placement; q=2 keeps the terminal from answering and C=1 from
//   moving the cursor.
// - A terminal that does not tell its cell size: cells of kAssumedCellWidth
//   x kAssumedCellHeight pixels are assumed for the placement. Kitty then
//   also gives each band's size in cells (c=, r=), so the terminal fits the
//   bands to its real cells; sixel cannot, so it draws the whole picture as
//   one image on every change (bands cut at guessed row edges could overlap
//   or leave gaps).
#include <cstdint>
#include <string>
#include <vector>

#include "platform/pc/framebuffer.h"

namespace platform {

enum class GraphicsProtocol : std::uint8_t { Kitty, Sixel };

// The terminal's text grid and the pixel size of one cell (0 = not known),
// and the largest picture it shows in pixels (0 = no limit known): a sixel
// terminal drops images beyond its limit.
struct TerminalGeometry {
  int columns = 80, rows = 24;
  int cell_width = 0, cell_height = 0;
  int max_picture_width = 0, max_picture_height = 0;
};

// The cell size assumed when the terminal does not tell it (a cell of the
// classic sixel terminals: 800x480 pixels for 80x24 cells).
constexpr int kAssumedCellWidth = 10;
constexpr int kAssumedCellHeight = 20;
// Cell sizes and grids beyond these are taken as nonsense from the terminal:
// a cell size outside 1..kMaxCellPixels counts as not known, a grid is cut
// to kMaxGridCells each way.
constexpr int kMaxCellPixels = 256;
constexpr int kMaxGridCells = 2000;
// The largest scale used, however large the terminal.
constexpr int kMaxTerminalScale = 16;
// The largest sixel image assumed of a terminal that does not tell its own
// limit (xterm's default).
constexpr int kAssumedSixelLimit = 1000;
// The id of the kitty image of the first band; band n has this id + n.
constexpr std::uint32_t kKittyImageBase = 0x4B580000u;
// Length of one base64 piece of a kitty transmission.
constexpr std::size_t kKittyChunkBytes = 4096;

// The cell size used to place the picture: the terminal's, or the assumed
// one when the terminal did not tell it (or told nonsense).
struct CellSize {
  int width = kAssumedCellWidth, height = kAssumedCellHeight;
  bool assumed = true;
};
CellSize terminal_cell_size(const TerminalGeometry& g);

// Where the picture sits in the terminal: its top-left text cell (0-based),
// the whole-number scale (terminal pixels per picture pixel, >= 1), and the
// cells it covers. The largest scale that fits both the grid and the
// picture limit (scale 1 when the limit is smaller than the picture itself:
// there is nothing smaller to draw). Centred in the grid; never touches the
// last text row (so a sixel image can never scroll the screen). fits == false when the terminal is
// too small even at scale 1 (then the backend shows a one-line notice instead);
// columns and rows are then the cells the picture needs at scale 1 (the
// terminal needs one row more, the free last row).
struct TerminalPlacement {
  int column = 0, row = 0;
  int scale = 1;
  int columns = 0, rows = 0;
  bool fits = true;
};
TerminalPlacement terminal_placement(const TerminalGeometry& g);

// A mouse report to the mouse driver's units (x = picture pixel * 2, 0-639;
// y = picture pixel, 0-199), points off the picture moved onto its nearest
// edge. Pixel reports (mode 1016) are 0-based terminal pixels; cell reports
// (mode 1006) are the 1-based column and row as the terminal sends them (the
// centre of the cell is used).
void terminal_pixel_to_mouse(const TerminalPlacement& p, const TerminalGeometry& g, int px, int py, int& mx, int& my);
void terminal_cell_to_mouse(const TerminalPlacement& p, const TerminalGeometry& g, int column, int row, int& mx,
                            int& my);

class TerminalPicture {
public:
  explicit TerminalPicture(GraphicsProtocol protocol);
  GraphicsProtocol protocol() const { return protocol_; }
  // A new terminal size (also the first one): the next update clears the
  // screen and draws the whole picture at the new placement.
  void set_geometry(const TerminalGeometry& g);
  const TerminalGeometry& geometry() const { return geometry_; }
  const TerminalPlacement& placement() const { return placement_; }
  // Appends to `out` the bytes that bring the terminal from what it shows to
  // `fb`: only the bands (sixel) or images (kitty) that cover changed pixels;
  // nothing when nothing changed. Moves the cursor itself (CUP), leaves the
  // cursor parked at the picture's top-left cell. When the picture does not
  // fit, the first update after a new size only clears the screen (the
  // caller then writes its notice) and later ones write nothing.
  void update(const Framebuffer& fb, std::string& out);
  // Forget what the terminal shows (after the screen was cleared or lost):
  // the next update draws everything.
  void invalidate() { full_ = true; }
  // Bytes that remove what was drawn, for leaving (kitty: delete the images
  // by id, freeing their memory; sixel: nothing needed on the alternate
  // screen). The next update draws everything.
  void clear(std::string& out);

private:
  // One band: the terminal pixel rows [y0, y1) below the picture's top edge.
  struct Band {
    int y0 = 0, y1 = 0;
  };
  void layout_bands();
  void draw_sixel(const Framebuffer& fb, int first_band, int last_band, int x0, int x1, std::string& out) const;
  void draw_kitty(const Framebuffer& fb, int band, std::string& out) const;
  void delete_kitty_images(std::string& out);
  void cursor_to(int row, int column, std::string& out) const;

  GraphicsProtocol protocol_;
  TerminalGeometry geometry_{};
  CellSize cell_{};
  TerminalPlacement placement_{};
  std::vector<Band> bands_;
  bool full_ = true;
  int kitty_live_ = 0;  // kitty images drawn and not deleted: ids base..base+n-1
  Framebuffer shown_{};
};

}  // namespace platform

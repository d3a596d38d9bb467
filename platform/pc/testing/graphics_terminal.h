#pragma once
// A stand-in graphics terminal for tests: it takes everything a program
// writes to its terminal and keeps what a person would see. Text and sixel
// images go onto one pixel canvas of columns*cell_width x rows*cell_height;
// kitty graphics images are kept by id with their placements and drawn over
// the canvas. The decoders follow the protocol documents (sixel as the DEC
// graphics terminals define it, kitty's graphics protocol), not any encoder.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pc/framebuffer.h"
#include "platform/pc/terminal_picture.h"

namespace platform::testing {

// A question the program asked the terminal, in the order asked.
struct GraphicsQuery {
  enum class Kind : std::uint8_t {
    KittyGraphics,      // APC G a=q; value: the image id asked with
    PrimaryAttributes,  // CSI c
    WindowPixels,       // CSI 14 t
    CellPixels,         // CSI 16 t
    TextArea,           // CSI 18 t
    ModeReport,         // CSI ? n $ p; value: the mode n
    CursorPosition,     // CSI 6 n
    SixelGeometry,      // CSI ? 2 ; 1 ; 0 S (XTSMGRAPHICS, read the sixel geometry)
  };
  Kind kind;
  int value = 0;
  bool operator==(const GraphicsQuery&) const = default;
};

// One sixel image as drawn: its top-left text cell (0-based) and the pixels
// it reached (the raster size, or further where sixels went past it).
struct SixelImage {
  int row = 0, column = 0;
  int width = 0, height = 0;
};

// One kitty placement on the screen.
struct KittyPlacement {
  std::uint32_t image = 0, placement = 0;
  int row = 0, column = 0;    // top-left text cell
  int width = 0, height = 0;  // terminal pixels covered
};

// What the stand-in terminal can do, for answering the program's queries.
struct TerminalAbilities {
  bool kitty = true;            // answers the kitty graphics query with OK
  bool sixel = true;            // lists 4 in its device attributes
  bool pixel_mouse = true;      // DECRQM says mode 1016 is there (reset)
  bool tells_cell_size = true;  // answers CSI 14 t and CSI 16 t
  // Answers XTSMGRAPHICS as xterm does: its screen size, cut to the sixel
  // limit when one is set.
  bool tells_sixel_limit = false;
};

class GraphicsTerminal {
public:
  // What an unpainted pixel holds (the terminal's own background), and a
  // pixel under a printed character: neither is one of the picture's colours.
  static constexpr std::uint32_t kBackground = 0x01000000u;
  static constexpr std::uint32_t kTextPixel = 0x02000000u;

  GraphicsTerminal(int columns, int rows, int cell_width, int cell_height);

  // Consumes bytes as the program wrote them; a sequence may be split over
  // calls.
  void feed(std::string_view bytes);

  // The largest sixel image it draws (0: no limit): a larger one is dropped
  // whole, as xterm drops it, and counted in errors().
  void set_sixel_limit(int width, int height) { sixel_limit_w_ = width, sixel_limit_h_ = height; }

  // Samples the screen back into a picture: picture pixel (x, y) is the
  // scale x scale block of terminal pixels at (x0 + x*scale, y0 + y*scale).
  // false with a reason when a block is not one colour or a colour is none
  // of the four (channels compared within kColourSlack, since sixel colours
  // travel as percentages).
  bool picture_at(int x0, int y0, int scale, Framebuffer& fb, std::string* why = nullptr) const;
  // The same at a placement's top-left cell and scale, in this terminal's cells.
  bool picture(int column, int row, int scale, Framebuffer& fb, std::string* why = nullptr) const;
  bool picture(const TerminalPlacement& p, Framebuffer& fb, std::string* why = nullptr) const;
  static constexpr int kColourSlack = 2;

  // The colour a person sees at terminal pixel (x, y): kitty placements over
  // the canvas (0xRRGGBB, kBackground or kTextPixel; kBackground off the
  // screen).
  std::uint32_t pixel(int x, int y) const;
  // The same for the whole screen, row by row.
  std::vector<std::uint32_t> screen() const;

  // What was drawn since the last reset_counts().
  const std::vector<SixelImage>& sixel_images() const { return sixel_images_; }
  int sixel_rows() const;  // pixel rows covered, summed over the images
  const std::map<std::uint32_t, int>& kitty_transmits() const { return kitty_transmits_; }
  int kitty_transmit_count() const;
  int screen_clears() const { return clears_; }
  void reset_counts();

  const std::vector<GraphicsQuery>& queries() const { return queries_; }
  void clear_queries() { queries_.clear(), answered_ = 0; }
  // The replies such a terminal sends to the queries asked since the last
  // call, in the order asked (queries it does not know go unanswered).
  std::string answer_queries(const TerminalAbilities& can);

  // Kitty state: stored images and the placements on the screen.
  std::size_t kitty_images() const { return images_.size(); }
  const std::vector<KittyPlacement>& kitty_placements() const { return placements_; }

  // Private modes as set by CSI ? n h / l (absent: never set); the depth of
  // the kitty keyboard flag stack (CSI > n u pushes, CSI < n u pops).
  const std::map<int, bool>& modes() const { return modes_; }
  int keyboard_flag_depth() const { return keyboard_depth_; }

  int cursor_row() const { return cursor_row_; }
  int cursor_column() const { return cursor_col_; }
  // The printed characters of a text row (spaces where nothing is printed).
  const std::string& text(int row) const { return text_[static_cast<std::size_t>(row)]; }
  // Lines the screen scrolled up by (a picture must never make it scroll).
  int scrolls() const { return scrolls_; }
  // Sequences that could not be decoded, each with a reason.
  const std::vector<std::string>& errors() const { return errors_; }

  int columns() const { return columns_; }
  int rows() const { return rows_; }
  int cell_width() const { return cell_w_; }
  int cell_height() const { return cell_h_; }

private:
  struct KittyImage {
    int width = 0, height = 0;
    std::vector<std::uint32_t> rgb;  // 0xRRGGBB, or kBackground where transparent
  };
  struct KittyDraw {
    KittyPlacement where;
    std::vector<std::uint32_t> pixels;  // width x height, as scaled
  };

  std::size_t parse(std::string_view in);  // bytes consumed
  void csi(std::string_view body, char final);
  void dcs(std::string_view body);
  void apc(std::string_view body);
  void sixel(std::string_view params, std::string_view data);
  void kitty(const std::map<char, std::string>& keys, std::string payload);
  bool kitty_decode(const std::map<char, std::string>& keys, const std::string& payload, KittyImage& image);
  void kitty_place(std::uint32_t id, const std::map<char, std::string>& keys);
  void print(unsigned char ch);
  void line_feed();
  void erase(int from_row, int from_col);
  void paint_cell(int row, int col, std::uint32_t value);

  int columns_, rows_, cell_w_, cell_h_;
  int sixel_limit_w_ = 0, sixel_limit_h_ = 0;
  int width_, height_;
  std::vector<std::uint32_t> canvas_;
  std::vector<std::string> text_;
  int cursor_row_ = 0, cursor_col_ = 0;
  bool wrap_pending_ = false;
  std::string pending_;
  // A chunked kitty transmission in progress: its first chunk's keys and the
  // base64 text so far.
  bool kitty_chunking_ = false;
  std::map<char, std::string> kitty_keys_;
  std::string kitty_data_;

  std::map<std::uint32_t, KittyImage> images_;
  std::vector<KittyPlacement> placements_;
  std::vector<KittyDraw> draws_;  // parallel to placements_

  std::vector<SixelImage> sixel_images_;
  std::map<std::uint32_t, int> kitty_transmits_;
  int clears_ = 0;
  std::vector<GraphicsQuery> queries_;
  std::size_t answered_ = 0;
  std::map<int, bool> modes_;
  int keyboard_depth_ = 0;
  int scrolls_ = 0;
  std::vector<std::string> errors_;
};

}  // namespace platform::testing

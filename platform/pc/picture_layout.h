#pragma once
// Where the 320x200 picture sits in a drawing area of whole pixels, and how
// a point of that area becomes a position in the mouse driver's units. The
// window and the terminal picture both place the picture this way.
namespace platform {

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

}  // namespace platform

/*
 * Fits the picture into an area, centred at the largest whole-number scale, and maps area
 * positions back to mouse units, with positions outside the picture held to its nearest edge.
 */
#include "platform/pc/picture_layout.h"

#include <algorithm>

#include "platform/pc/framebuffer.h"

namespace platform {

namespace {

constexpr int kW = Framebuffer::kWidth;
constexpr int kH = Framebuffer::kHeight;

int floor_div(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

}  // namespace

PictureLayout picture_layout(int w, int h) {
  PictureLayout l;
  // A 1000 by 700 area gives scale 3, x0 20 and y0 50. Scale never drops below 1, so a smaller
  // area can get a negative origin.
  l.scale = std::max(1, std::min(w / kW, h / kH));
  l.x0 = (w - kW * l.scale) / 2;
  l.y0 = (h - kH * l.scale) / 2;
  return l;
}

void area_to_mouse(const PictureLayout& layout, int ax, int ay, int& mx, int& my) {
  const int scale = std::max(1, layout.scale);
  const int px = std::clamp(floor_div(ax - layout.x0, scale), 0, kW - 1);
  const int py = std::clamp(floor_div(ay - layout.y0, scale), 0, kH - 1);
  mx = px * 2;
  my = py;
}

}  // namespace platform

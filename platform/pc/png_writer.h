#pragma once
// Saving and loading the 320x200 picture as a PNG, so that a test can keep
// what a person would see and compare it, pixel for pixel, with a stored one.
#include <cstdint>
#include <string>

#include "platform/pc/framebuffer.h"
#include "platform/pc/palette.h"

namespace platform {

// Writes the picture as a 2-bit palette PNG with the four colours.
// false (and a reason in *error) when the file cannot be written.
bool save_png(const Framebuffer& fb, const std::string& path, std::string* error = nullptr);

// Reads a 320x200 PNG of any colour type into colour numbers. Fails on a
// different size or on a pixel that is none of the four colours.
bool load_png(const std::string& path, Framebuffer& fb, std::string* error = nullptr);

// How many pixels differ; the first difference goes to *first (when given)
// as "x,y: got C, want C".
int count_differences(const Framebuffer& got, const Framebuffer& want, std::string* first = nullptr);

}  // namespace platform

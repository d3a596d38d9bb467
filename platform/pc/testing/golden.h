#pragma once
// The golden pictures under tests/golden/, for tests whose target defines
// GOLDEN_DIR as that folder.
#include <gtest/gtest.h>

#include <string>

#include "platform/pc/framebuffer.h"
#include "platform/pc/png_writer.h"

namespace platform::testing {

// The picture tests/golden/<name>.png; a failure of the test when it cannot be read.
inline Framebuffer golden_picture(const std::string& name) {
  Framebuffer fb;
  std::string error;
  EXPECT_TRUE(load_png(std::string(GOLDEN_DIR) + "/" + name + ".png", fb, &error)) << error;
  return fb;
}

}  // namespace platform::testing

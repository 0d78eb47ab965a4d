// Pictures made in memory for the graphics tests, and the frames the headless platform
// captured. Header only: the graphics test programs include it.
#pragma once
#include <cstdint>
#include <vector>

#include "Engine.h"
#include "GraphicsInternal.h"
#include "platform/Headless.h"

namespace testsupport {

// A picture in one of the decoders' formats: ARGB8 (with alpha), XRGB8 (without) or the
// 24-bit full-colour format. The pixels live here; the graph code only reads them.
class Picture {
 public:
  enum Kind { kArgb, kXrgb, kFullColour };
  Picture(int width, int height, Kind kind = kXrgb) : kind_(kind) {
    image_ = BASEIMAGE{};
    if (kind == kArgb) MakeARGB8ColorData(&image_.format);
    else if (kind == kXrgb) MakeXRGB8ColorData(&image_.format);
    else MakeFullColorData(&image_.format);
    int bytes = kind == kFullColour ? 3 : 4;
    image_.width = width;
    image_.height = height;
    image_.pitch = width * bytes;
    pixels_.assign(size_t(image_.pitch) * height, 0);
    image_.pixels = pixels_.data();
  }
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;

  // argb as 0xAARRGGBB; formats without alpha drop it.
  void Set(int x, int y, uint32_t argb) {
    uint8_t* p = pixels_.data() + size_t(y) * image_.pitch + size_t(x) * (kind_ == kFullColour ? 3 : 4);
    p[0] = uint8_t(argb);
    p[1] = uint8_t(argb >> 8);
    p[2] = uint8_t(argb >> 16);
    if (kind_ == kArgb) p[3] = uint8_t(argb >> 24);
    if (kind_ == kXrgb) p[3] = 0xFF;
  }
  // Every texel different: red from x, green from y, blue from both.
  void FillPattern() {
    for (int y = 0; y < image_.height; ++y)
      for (int x = 0; x < image_.width; ++x) Set(x, y, PatternAt(x, y));
  }
  static uint32_t PatternAt(int x, int y) {
    return 0xFF000000u | uint32_t((x * 7 + 1) & 255) << 16 | uint32_t((y * 13 + 2) & 255) << 8 |
           uint32_t((x * 3 + y * 5 + 3) & 255) | 0x010101u;
  }
  void Fill(uint32_t argb) {
    for (int y = 0; y < image_.height; ++y)
      for (int x = 0; x < image_.width; ++x) Set(x, y, argb);
  }
  const BASEIMAGE* get() const { return &image_; }
  int MakeGraph(const Picture* alpha = nullptr) const {
    return CreateGraphFromBaseImage(&image_, alpha ? alpha->get() : nullptr);
  }

 private:
  Kind kind_;
  BASEIMAGE image_;
  std::vector<uint8_t> pixels_;
};

// The last presented frame, with X bits and alpha dropped.
struct Frame {
  std::vector<uint32_t> pixels;
  int width = 0, height = 0;
  uint32_t at(int x, int y) const { return pixels[size_t(y) * width + x] & 0xFFFFFF; }
};
inline Frame Present() {
  FlipPageFrame();
  Frame f;
  f.pixels = plat::headless::LastFrame(&f.width, &f.height);
  return f;
}

}  // namespace testsupport

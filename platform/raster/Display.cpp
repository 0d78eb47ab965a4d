// Where the device meets the platform: the desktop's mode, the vertical blank, present.
#include <algorithm>

#include "Internal.h"

namespace raster {

DisplayMode GetDisplayMode() {
  DisplayMode mode;
  mode.width = plat::ScreenWidth();
  mode.height = plat::ScreenHeight();
  mode.refreshRate = 60;
  // Depth 16 is the one special case; a desktop of any other depth is reported as X8R8G8B8.
  mode.format = plat::ScreenDepth() == 16 ? Format::R5G6B5 : Format::X8R8G8B8;
  return mode;
}

int32_t GetDisplayModeCount(Format format) {
  // Zero bits stands for a format that gets no modes, such as a depth or DXT format, and returns
  // before the platform is asked. Both 16-bit layouts put the same question to it, so their counts
  // agree.
  int bits = format == Format::X8R8G8B8 ? 32 : (format == Format::R5G6B5 || format == Format::X1R5G5B5) ? 16 : 0;
  if (!bits) return 0;
  static const int32_t kSizes[][2] = {{640, 480}, {800, 600}, {1024, 768}, {1280, 720}, {1920, 1080}};
  int32_t count = 0;
  for (const auto& s : kSizes)
    if (plat::IsDisplayModeOffered(s[0], s[1], bits)) ++count;
  return count;
}

void WaitForVerticalBlank() { plat::WaitVerticalBlank(); }

Result Device::GetRasterStatus(RasterStatus* out) const {
  if (!out) return kInvalidCall;
  out->inVerticalBlank = plat::InVerticalBlank();
  out->scanLine = 0;
  return kOk;
}

Result Device::Present(const Rect* src, const Rect* dst, plat::Window* window) {
  // A present refused here shows nothing, so it ends no frame: what waits is drawn by the
  // next one, which then reports every change since the last frame shown.
  if (lost_) return kDeviceLost;
  const SurfaceDesc& d = Access::Desc(backBuffer_);
  if (src && (src->left < 0 || src->top < 0 || src->left >= src->right || src->top >= src->bottom ||
              src->right > d.width || src->bottom > d.height))
    return kInvalidCall;
  if (dst && (dst->left >= dst->right || dst->top >= dst->bottom)) return kInvalidCall;
  if (Access::Locked(backBuffer_)) return kInvalidCall;
  if (d.format != Format::X8R8G8B8 && !presentScratch_) {
    presentScratch_ = new (std::nothrow) uint32_t[size_t(d.width) * d.height];
    if (!presentScratch_) return kOutOfMemory;
  }
  Flush(true);
  const plat::ChangedParts changed = EndFrame();
  const uint32_t* pixels = reinterpret_cast<const uint32_t*>(Access::Bits(backBuffer_));
  int32_t pitch = Access::Pitch(backBuffer_);
  if (d.format != Format::X8R8G8B8) {
    // 16-bit back buffers are widened into a frame of X8R8G8B8 first.
    for (int32_t y = 0; y < d.height; ++y) {
      const uint8_t* row = Access::Bits(backBuffer_) + size_t(y) * pitch;
      for (int32_t x = 0; x < d.width; ++x)
        presentScratch_[size_t(y) * d.width + x] = ReadPixel(d.format, row + size_t(x) * 2);
    }
    pixels = presentScratch_;
    pitch = d.width * 4;
  }
  bool wait = params_.interval == PresentInterval::One;
  if (!plat::PresentFrame(window ? window : params_.window, pixels, d.width, d.height, pitch, src,
                          dst, wait, this, &changed)) {
    lost_ = true;  // stays lost until the device is released and created again
    return kDeviceLost;
  }
  ++stats_.presents;
  return kOk;
}

}  // namespace raster

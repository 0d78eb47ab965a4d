// What the device offers: capabilities, its name, and which formats it accepts.
#include <cstring>

#include "Internal.h"

namespace raster {

Caps GetAdapterCaps() { return Caps{}; }

AdapterIdentifier GetAdapterIdentifier() {
  AdapterIdentifier id;
  std::strncpy(id.driver, "pokopen-raster", sizeof id.driver - 1);
  std::strncpy(id.description, "pokopen CPU raster device", sizeof id.description - 1);
  return id;
}

bool CheckTextureFormat(Format format, uint32_t usage, Format backBufferFormat) {
  if (backBufferFormat != Format::X8R8G8B8 && backBufferFormat != Format::R5G6B5 &&
      backBufferFormat != Format::X1R5G5B5)
    return false;
  if (usage & ~uint32_t(kUsageRenderTarget | kUsageDynamic)) return false;
  // Every colour format can be drawn into; compressed ones can only be sampled.
  if (usage & kUsageRenderTarget) return IsColorFormat(format);
  return IsColorFormat(format) || IsCompressedFormat(format);
}

bool CheckDepthFormat(Format depthFormat, Format backBufferFormat) {
  return IsDepthFormat(depthFormat) && IsColorFormat(backBufferFormat);
}

bool CheckMultiSample(Format format, int32_t samples) {
  return (IsColorFormat(format) || IsDepthFormat(format)) && (samples == 0 || samples == 1);
}

}  // namespace raster

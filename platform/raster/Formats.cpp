// Pixel formats: what each one holds, conversion to and from 0xAARRGGBB, and DXT blocks.
#include <cstring>

#include "Internal.h"

namespace raster {
namespace detail {

namespace {
// The values follow FormatInfo's order: bytes, blockBytes, alpha, color, depth, depthMax. All of
// them are zero or false here, which is what makes KnownFormat reject the format.
constexpr FormatInfo kUnknown{0, 0, false, false, false, 0};
constexpr FormatInfo kArgb8{4, 0, true, true, false, 0};
constexpr FormatInfo kXrgb8{4, 0, false, true, false, 0};
constexpr FormatInfo kRgb565{2, 0, false, true, false, 0};
constexpr FormatInfo kXrgb1555{2, 0, false, true, false, 0};
constexpr FormatInfo kArgb1555{2, 0, true, true, false, 0};
constexpr FormatInfo kArgb4444{2, 0, true, true, false, 0};
// The color flag stays false for DXT because it means uncompressed colour; a non-zero block size
// is what marks these formats.
constexpr FormatInfo kDxt1{0, 8, true, false, false, 0};
constexpr FormatInfo kDxt{0, 16, true, false, false, 0};
// Depth formats give 0 bytes per pixel, since depth is kept as 32-bit values whatever the format.
// Only the largest value differs, for example 65535 for D16.
constexpr FormatInfo kD16{0, 0, false, false, true, 0xFFFFu};
constexpr FormatInfo kD24{0, 0, false, false, true, 0xFFFFFFu};
constexpr FormatInfo kD32{0, 0, false, false, true, 0xFFFFFFFFu};
}  // namespace

// The reference is to a constant with static lifetime, so callers may keep it.
const FormatInfo& Info(Format format) {
  switch (format) {
    case Format::A8R8G8B8: return kArgb8;
    case Format::X8R8G8B8: return kXrgb8;
    case Format::R5G6B5: return kRgb565;
    case Format::X1R5G5B5: return kXrgb1555;
    case Format::A1R5G5B5: return kArgb1555;
    case Format::A4R4G4B4: return kArgb4444;
    case Format::DXT1: return kDxt1;
    case Format::DXT2:
    case Format::DXT3:
    case Format::DXT4:
    case Format::DXT5: return kDxt;
    case Format::D16: return kD16;
    case Format::D24X8: return kD24;
    case Format::D32: return kD32;
    default: return kUnknown;
  }
}

bool KnownFormat(Format format) {
  const FormatInfo& i = Info(format);
  return i.color || i.depth || i.blockBytes;
}

}  // namespace detail

using detail::Narrow;
using detail::Widen;

const char* FormatName(Format format) {
  switch (format) {
    case Format::A8R8G8B8: return "A8R8G8B8";
    case Format::X8R8G8B8: return "X8R8G8B8";
    case Format::R5G6B5: return "R5G6B5";
    case Format::X1R5G5B5: return "X1R5G5B5";
    case Format::A1R5G5B5: return "A1R5G5B5";
    case Format::A4R4G4B4: return "A4R4G4B4";
    case Format::DXT1: return "DXT1";
    case Format::DXT2: return "DXT2";
    case Format::DXT3: return "DXT3";
    case Format::DXT4: return "DXT4";
    case Format::DXT5: return "DXT5";
    case Format::D16: return "D16";
    case Format::D24X8: return "D24X8";
    case Format::D32: return "D32";
    default: return "UNKNOWN";
  }
}

bool IsColorFormat(Format format) { return detail::Info(format).color; }
bool IsCompressedFormat(Format format) { return detail::Info(format).blockBytes != 0; }
bool IsDepthFormat(Format format) { return detail::Info(format).depth; }
bool FormatHasAlpha(Format format) { return detail::Info(format).alpha; }
// The result is 0 for DXT, depth and unknown formats, so a size or pitch computed from it is only
// meaningful for uncompressed colour.
int BytesPerPixel(Format format) { return detail::Info(format).bytes; }

namespace {
uint32_t Argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b) {
  return a << 24 | r << 16 | g << 8 | b;
}
// Copying through memcpy allows a pixel at any address, where a cast pointer would need alignment.
uint16_t Load16(const void* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
void Store16(void* p, uint32_t v) {
  uint16_t w = static_cast<uint16_t>(v);
  std::memcpy(p, &w, 2);
}
// Widening maps the largest field value to exactly 255 and rounds down in between: 31 becomes 255,
// and 16 becomes 16 * 255 / 31 = 131.
uint32_t From565(uint32_t v) {
  return Argb(255, Widen(v >> 11 & 31, 5), Widen(v >> 5 & 63, 6), Widen(v & 31, 5));
}
}  // namespace

// Formats without alpha read as opaque, whatever their unused bits hold. DXT, depth and unknown
// formats have no single pixel to read here and give 0. The pointer must have 4 or 2 readable
// bytes, depending on the format.
uint32_t ReadPixel(Format format, const void* pixel) {
  uint32_t v = 0;
  switch (format) {
    case Format::A8R8G8B8:
      std::memcpy(&v, pixel, 4);
      return v;
    case Format::X8R8G8B8:
      std::memcpy(&v, pixel, 4);
      return v | 0xFF000000u;
    case Format::R5G6B5:
      return From565(Load16(pixel));
    case Format::X1R5G5B5:
    case Format::A1R5G5B5: {
      v = Load16(pixel);
      // The single alpha bit becomes 0 or 255, with nothing between.
      uint32_t a = format == Format::X1R5G5B5 ? 255 : (v >> 15) * 255;
      return Argb(a, Widen(v >> 10 & 31, 5), Widen(v >> 5 & 31, 5), Widen(v & 31, 5));
    }
    case Format::A4R4G4B4:
      v = Load16(pixel);
      return Argb(Widen(v >> 12, 4), Widen(v >> 8 & 15, 4), Widen(v >> 4 & 15, 4),
                  Widen(v & 15, 4));
    default:
      return 0;
  }
}

// Narrow rounds to nearest, so a 16-bit colour survives a trip through ReadPixel and back: a 5-bit
// 16 is read as 131, and (131 * 31 + 127) / 255 is 16 again. Formats that ReadPixel can't read are
// left unwritten.
void WritePixel(Format format, void* pixel, uint32_t argb) {
  uint32_t a = argb >> 24, r = argb >> 16 & 255, g = argb >> 8 & 255, b = argb & 255;
  switch (format) {
    case Format::A8R8G8B8:
      std::memcpy(pixel, &argb, 4);
      break;
    case Format::X8R8G8B8:
      argb |= 0xFF000000u;
      std::memcpy(pixel, &argb, 4);
      break;
    case Format::R5G6B5:
      Store16(pixel, Narrow(r, 5) << 11 | Narrow(g, 6) << 5 | Narrow(b, 5));
      break;
    case Format::X1R5G5B5:
      // Forcing alpha to 255 stores the unused top bit as one, after which the layout is that of
      // A1R5G5B5.
      a = 255;
      [[fallthrough]];
    case Format::A1R5G5B5:
      // One-bit alpha splits at the middle: 127 narrows to 0 and 128 to 1.
      Store16(pixel, Narrow(a, 1) << 15 | Narrow(r, 5) << 10 | Narrow(g, 5) << 5 | Narrow(b, 5));
      break;
    case Format::A4R4G4B4:
      Store16(pixel, Narrow(a, 4) << 12 | Narrow(r, 4) << 8 | Narrow(g, 4) << 4 | Narrow(b, 4));
      break;
    default:
      break;
  }
}

namespace {
// Four colours of a DXT colour block; three plus transparent black in DXT1's second mode.
void ColorPalette(const uint8_t* block, bool dxt1, uint32_t out[4]) {
  uint32_t c0 = Load16(block), c1 = Load16(block + 2);
  uint32_t p0 = From565(c0), p1 = From565(c1);
  out[0] = p0;
  out[1] = p1;
  // The order of the two stored colours selects DXT1's mode, so the raw 16-bit values are
  // compared, not the widened ones. The other DXT formats use four colours in either order.
  bool four = !dxt1 || c0 > c1;
  for (int k = 2; k < 4; ++k) {
    uint32_t mixed = 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8) {
      uint32_t a = p0 >> shift & 255, b = p1 >> shift & 255;
      // With channel values 255 and 0, four-colour mode gives 170 and 85; three-colour mode gives
      // 127.
      uint32_t v = four ? (k == 2 ? (2 * a + b) / 3 : (a + 2 * b) / 3) : (a + b) / 2;
      mixed |= v << shift;
    }
    out[k] = mixed;
  }
  // This replaces the mix the loop made for entry 3, and its zero alpha is what makes the entry
  // transparent.
  if (!four) out[3] = 0;
}

void ExplicitAlpha(const uint8_t* block, uint32_t alpha[16]) {
  // Each byte holds two pixels, low four bits first. A byte of 0xF5 gives 85 for the first and 255
  // for the second.
  for (int i = 0; i < 16; ++i) alpha[i] = Widen(block[i / 2] >> (i % 2 * 4) & 15, 4);
}

void InterpolatedAlpha(const uint8_t* block, uint32_t alpha[16]) {
  uint32_t a0 = block[0], a1 = block[1], table[8] = {a0, a1};
  // The order of the end points picks the table. When the first is larger, six values are mixed
  // between them: 255 and 0 give 218 for entry 2 down to 36 for entry 7. Otherwise, equal end
  // points included, four are mixed and the last two entries are fixed at 0 and 255.
  if (a0 > a1) {
    for (uint32_t k = 2; k < 8; ++k) table[k] = ((8 - k) * a0 + (k - 1) * a1) / 7;
  } else {
    for (uint32_t k = 2; k < 6; ++k) table[k] = ((6 - k) * a0 + (k - 1) * a1) / 5;
    table[6] = 0;
    table[7] = 255;
  }
  // Sixteen 3-bit indices fill 48 bits and some straddle a byte boundary, so the six bytes are
  // joined into one integer first, lowest byte first.
  uint64_t bits = 0;
  for (int i = 0; i < 6; ++i) bits |= uint64_t(block[2 + i]) << (8 * i);
  for (int i = 0; i < 16; ++i) alpha[i] = table[bits >> (3 * i) & 7];
}
}  // namespace

// The caller supplies 8 readable bytes for DXT1 and 16 for the rest, where the alpha half comes
// before the colour half. Pixels come out row by row, four to a row, starting from the lowest
// index bits.
void DecodeDxtBlock(Format format, const void* blockData, uint32_t out[16]) {
  const uint8_t* block = static_cast<const uint8_t*>(blockData);
  bool dxt1 = format == Format::DXT1;
  const uint8_t* colors = dxt1 ? block : block + 8;
  uint32_t palette[4];
  ColorPalette(colors, dxt1, palette);
  uint32_t indices = uint32_t(colors[4]) | uint32_t(colors[5]) << 8 |
                     uint32_t(colors[6]) << 16 | uint32_t(colors[7]) << 24;
  for (int i = 0; i < 16; ++i) out[i] = palette[indices >> (2 * i) & 3];
  if (dxt1) return;
  uint32_t alpha[16];
  // DXT2 decodes exactly as DXT3, and DXT4 as DXT5: colours are returned as stored, not divided by
  // alpha.
  if (format == Format::DXT2 || format == Format::DXT3)
    ExplicitAlpha(block, alpha);
  else
    InterpolatedAlpha(block, alpha);
  // The palette left these pixels opaque, so their alpha byte is cleared before the block's own is
  // put in.
  for (int i = 0; i < 16; ++i) out[i] = (out[i] & 0x00FFFFFFu) | alpha[i] << 24;
}

}  // namespace raster

// Copies between surfaces: rectangle copy, read-back, surface and texture update, fill.
#include <algorithm>
#include <cstring>

#include "Internal.h"

namespace raster {

namespace {
// Edges are half-open: right and bottom lie one past the last pixel, so they may equal the width
// and height. An empty or inverted rectangle fails, which lets the copy loops and the divisions in
// StretchConvert count on at least one row and one column.
bool Inside(const Rect& r, const SurfaceDesc& d) {
  return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom && r.right <= d.width &&
         r.bottom <= d.height;
}

Rect Whole(const SurfaceDesc& d) { return Rect{0, 0, d.width, d.height}; }

// Copies rows of raw bytes; compressed surfaces copy whole blocks.
void CopyRows(Surface* src, const Rect& s, Surface* dst, int32_t dx, int32_t dy) {
  const detail::FormatInfo& info = detail::Info(Access::Desc(src).format);
  int32_t unit = info.blockBytes ? info.blockBytes : info.bytes;
  // Rows and columns are counted in units of div pixels, rounded up so that a partial block at the
  // edge is copied whole: 10 pixels of a compressed surface give (10 + 3) / 4 = 3 blocks.
  int32_t div = info.blockBytes ? 4 : 1;
  int32_t rows = (s.bottom - s.top + div - 1) / div;
  size_t bytes = size_t((s.right - s.left + div - 1) / div) * unit;
  for (int32_t y = 0; y < rows; ++y) {
    // The division rounds down, so for a compressed surface left and top must be multiples of 4,
    // or the copy would start at an earlier pixel than asked.
    const uint8_t* from = Access::Bits(src) + size_t(s.top / div + y) * Access::Pitch(src) +
                          size_t(s.left / div) * unit;
    uint8_t* to = Access::Bits(dst) + size_t(dy / div + y) * Access::Pitch(dst) +
                  size_t(dx / div) * unit;
    std::memmove(to, from, bytes);
  }
  Access::Touch(dst);
}

// Callers test g_recorder first, so no record is built when nobody listens, and they report only
// once the checks on that copy have passed.
void ReportCopy(const Device* device, Surface* src, const Rect& s, Surface* dst, const Rect& d) {
  DrawRecord record;
  record.kind = RecordKind::Copy;
  record.device = device;
  record.source = detail::Recorded(src);
  record.sourceRect = s;
  record.target = detail::Recorded(dst);
  record.rect = d;
  detail::Report(record);
}

// A right or bottom edge off the 4-pixel grid is accepted only where the surface itself ends: at
// width 10, columns 8 to 10 pass but 4 to 6 do not.
bool BlockAligned(const Rect& r, const SurfaceDesc& d) {
  return r.left % 4 == 0 && r.top % 4 == 0 && (r.right % 4 == 0 || r.right == d.width) &&
         (r.bottom % 4 == 0 || r.bottom == d.height);
}

// Point-sampled copy with conversion; each destination pixel centre maps to a source pixel.
void StretchConvert(Surface* src, const Rect& s, Surface* dst, const Rect& d) {
  Format sf = Access::Desc(src).format, df = Access::Desc(dst).format;
  int sb = detail::Info(sf).bytes, db = detail::Info(df).bytes;
  int64_t sw = s.right - s.left, sh = s.bottom - s.top, dw = d.right - d.left, dh = d.bottom - d.top;
  for (int64_t y = 0; y < dh; ++y) {
    // The centre of row y is (2y + 1) / 2, scaled by sh / dh in whole numbers. Shrinking 4 rows to
    // 2 reads rows 1 and 3; growing 2 to 4 reads 0, 0, 1, 1. At equal sizes it gives y itself, so
    // a pure format conversion maps pixel to pixel. The result stays below sh, and 64-bit
    // arithmetic keeps the products from overflowing.
    int64_t sy = s.top + (2 * y + 1) * sh / (2 * dh);
    const uint8_t* srow = Access::Bits(src) + size_t(sy) * Access::Pitch(src);
    uint8_t* drow = Access::Bits(dst) + size_t(d.top + y) * Access::Pitch(dst);
    for (int64_t x = 0; x < dw; ++x) {
      int64_t sx = s.left + (2 * x + 1) * sw / (2 * dw);
      WritePixel(df, drow + size_t(d.left + x) * db, ReadPixel(sf, srow + size_t(sx) * sb));
    }
  }
  Access::Touch(dst);
}
}  // namespace

Result Device::StretchRect(Surface* src, const Rect* srcRect, Surface* dst, const Rect* dstRect,
                           Filter filter) {
  // The filter is only checked here; scaling is point-sampled whichever accepted value is passed.
  if (!src || !dst || filter > kFilterPoint) return kInvalidCall;
  const SurfaceDesc& sd = Access::Desc(src);
  const SurfaceDesc& dd = Access::Desc(dst);
  if (!IsColorFormat(sd.format) || !IsColorFormat(dd.format)) return kInvalidCall;
  if (Access::Locked(src) || Access::Locked(dst)) return kInvalidCall;
  Rect s = srcRect ? *srcRect : Whole(sd);
  Rect d = dstRect ? *dstRect : Whole(dd);
  if (!Inside(s, sd) || !Inside(d, dd)) return kInvalidCall;
  // A copy within one surface must not overlap itself.
  if (src == dst && s.left < d.right && d.left < s.right && s.top < d.bottom && d.top < s.bottom)
    return kInvalidCall;
  if (detail::g_recorder) ReportCopy(this, src, s, dst, d);
  // Raw rows can be copied only when neither scaling nor conversion is needed.
  bool sameSize = s.right - s.left == d.right - d.left && s.bottom - s.top == d.bottom - d.top;
  if (sameSize && sd.format == dd.format)
    CopyRows(src, s, dst, d.left, d.top);
  else
    StretchConvert(src, s, dst, d);
  return kOk;
}

Result Device::GetRenderTargetData(Surface* renderTarget, Surface* dst) {
  if (!renderTarget || !dst) return kInvalidCall;
  const SurfaceDesc& sd = Access::Desc(renderTarget);
  const SurfaceDesc& dd = Access::Desc(dst);
  if (!(sd.usage & kUsageRenderTarget) || sd.format != dd.format || sd.width != dd.width ||
      sd.height != dd.height || renderTarget == dst || Access::Locked(dst))
    return kInvalidCall;
  if (detail::g_recorder) ReportCopy(this, renderTarget, Whole(sd), dst, Whole(dd));
  CopyRows(renderTarget, Whole(sd), dst, 0, 0);
  return kOk;
}

Result Device::UpdateSurface(Surface* src, const Rect* srcRect, Surface* dst,
                             const int32_t* dstPoint) {
  if (!src || !dst || src == dst) return kInvalidCall;
  const SurfaceDesc& sd = Access::Desc(src);
  const SurfaceDesc& dd = Access::Desc(dst);
  if (sd.format != dd.format || IsDepthFormat(sd.format)) return kInvalidCall;
  if (Access::Locked(src) || Access::Locked(dst)) return kInvalidCall;
  Rect s = srcRect ? *srcRect : Whole(sd);
  // Without a destination point the pixels land at the same coordinates they have in the source.
  int32_t dx = dstPoint ? dstPoint[0] : s.left, dy = dstPoint ? dstPoint[1] : s.top;
  Rect d{dx, dy, dx + (s.right - s.left), dy + (s.bottom - s.top)};
  if (!Inside(s, sd) || !Inside(d, dd)) return kInvalidCall;
  if (IsCompressedFormat(sd.format) && (!BlockAligned(s, sd) || dx % 4 || dy % 4))
    return kInvalidCall;
  if (detail::g_recorder) ReportCopy(this, src, s, dst, d);
  CopyRows(src, s, dst, dx, dy);
  return kOk;
}

Result Device::UpdateTexture(Texture* src, Texture* dst) {
  if (!src || !dst || src == dst || src->GetLevelCount() != dst->GetLevelCount()) return kInvalidCall;
  // All levels are compared before the first is copied, so a mismatch in a late level leaves the
  // destination untouched.
  for (int32_t i = 0; i < src->GetLevelCount(); ++i) {
    SurfaceDesc a = src->GetLevelDesc(i), b = dst->GetLevelDesc(i);
    if (a.format != b.format || a.width != b.width || a.height != b.height) return kInvalidCall;
  }
  for (int32_t i = 0; i < src->GetLevelCount(); ++i) {
    Surface* s = Access::Level(src, i);
    Surface* d = Access::Level(dst, i);
    if (Access::Locked(s) || Access::Locked(d)) return kInvalidCall;
    if (detail::g_recorder) ReportCopy(this, s, Whole(Access::Desc(s)), d, Whole(Access::Desc(d)));
    CopyRows(s, Whole(Access::Desc(s)), d, 0, 0);
  }
  return kOk;
}

Result Device::ColorFill(Surface* surface, const Rect* rect, uint32_t argb) {
  if (!surface || !IsColorFormat(Access::Desc(surface).format) || Access::Locked(surface))
    return kInvalidCall;
  const SurfaceDesc& d = Access::Desc(surface);
  Rect r = rect ? *rect : Whole(d);
  if (!Inside(r, d)) return kInvalidCall;
  if (detail::g_recorder) detail::ReportClear(this, surface, r, argb);
  int bytes = detail::Info(d.format).bytes;
  // The colour is converted once and then copied into each pixel, so a colour format may take at
  // most 4 bytes.
  uint8_t pixel[4];
  WritePixel(d.format, pixel, argb);
  for (int32_t y = r.top; y < r.bottom; ++y) {
    uint8_t* row = Access::Bits(surface) + size_t(y) * Access::Pitch(surface);
    for (int32_t x = r.left; x < r.right; ++x) std::memcpy(row + size_t(x) * bytes, pixel, bytes);
  }
  Access::Touch(surface);
  return kOk;
}

}  // namespace raster

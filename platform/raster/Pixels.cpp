// The per-pixel pipeline: vertex reading, texture sampling, the texture stages, the alpha
// and depth comparisons, blending, and target pixel access.
#include <algorithm>
#include <cstring>

#include "Internal.h"

namespace raster::detail {

// --- comparisons ----------------------------------------------------------------------------

bool CompareOk(uint32_t func, uint32_t value, uint32_t reference) {
  switch (func) {
    case kCompareNever: return false;
    case kCompareLess: return value < reference;
    case kCompareEqual: return value == reference;
    case kCompareLessEqual: return value <= reference;
    case kCompareGreater: return value > reference;
    case kCompareNotEqual: return value != reference;
    case kCompareGreaterEqual: return value >= reference;
    default: return true;
  }
}

// Every alpha comparison is a range test, possibly inverted, which the span loops can do
// four pixels at a time.
void AlphaRange(uint32_t func, uint32_t ref, uint32_t* lo, uint32_t* hi, bool* invert) {
  *invert = false;
  *lo = 1, *hi = 0;  // empty
  switch (func) {
    case kCompareNever: break;
    // With ref 0 nothing is smaller, so the empty range set above stays; ref - 1 would wrap round
    // to the largest uint32_t. A ref of 128 gives 0 to 127.
    case kCompareLess: if (ref > 0) *lo = 0, *hi = ref - 1; break;
    case kCompareEqual: *lo = *hi = ref; break;
    case kCompareLessEqual: *lo = 0, *hi = ref; break;
    case kCompareGreater: if (ref < 255) *lo = ref + 1, *hi = 255; break;
    case kCompareNotEqual: *lo = *hi = ref, *invert = true; break;
    case kCompareGreaterEqual: *lo = ref, *hi = 255; break;
    default: *lo = 0, *hi = 255; break;
  }
}

// --- vertices -------------------------------------------------------------------------------

void ReadVertex(const Pipeline& p, const uint8_t* data, Vertex* out) {
  float xyz[3];
  std::memcpy(xyz, data, sizeof xyz);
  out->x = xyz[0];
  out->y = xyz[1];
  out->z = xyz[2];
  // White diffuse and zero specular stand when the vertex lacks these fields, which a negative
  // offset marks.
  out->diffuse = 0xFFFFFFFFu;
  out->specular = 0;
  if (p.diffuseOffset >= 0) std::memcpy(&out->diffuse, data + p.diffuseOffset, 4);
  if (p.specularOffset >= 0) std::memcpy(&out->specular, data + p.specularOffset, 4);
  for (int i = 0; i < 8; ++i) {
    float uv[2] = {0.0f, 0.0f};
    // Each set is two floats, 8 bytes apart; sets from texSets up read as (0, 0), so no stage sees
    // leftover values.
    if (i < p.texSets) std::memcpy(uv, data + p.texOffset + 8 * i, sizeof uv);
    out->u[i] = uv[0];
    out->v[i] = uv[1];
  }
}

// --- sampling -------------------------------------------------------------------------------

// Folds a texel index into the texture; false when a border address falls outside.
bool AddressIndex(int64_t* i, int32_t size, uint32_t mode) {
  int64_t v = *i;
  switch (mode) {
    case kAddressWrap:
      // The remainder takes the sign of v, so negatives need lifting: with size 4, -1 stays -1 and
      // becomes 3.
      v %= size;
      if (v < 0) v += size;
      break;
    case kAddressMirror: {
      int64_t period = 2 * int64_t(size);
      v %= period;
      if (v < 0) v += period;
      // The second half of the period runs backwards, repeating the edge texel: with size 4, index
      // 4 gives 3, 5 gives 2, and -1 becomes 7, then 0.
      if (v >= size) v = period - 1 - v;
      break;
    }
    case kAddressBorder:
      if (v < 0 || v >= size) return false;
      break;
    default:
      v = std::clamp<int64_t>(v, 0, size - 1);
      break;
  }
  *i = v;
  return true;
}

namespace {

// x and y must already be folded by AddressIndex, as they go straight into the address.
uint32_t Fetch(const TexView& t, int64_t x, int64_t y) {
  const uint8_t* row = t.bits + size_t(y) * t.pitch;
  if (t.format == Format::A8R8G8B8 || t.format == Format::X8R8G8B8) {
    uint32_t v;
    std::memcpy(&v, row + size_t(x) * 4, 4);
    return t.format == Format::X8R8G8B8 ? v | 0xFF000000u : v;
  }
  return ReadPixel(t.format, row + size_t(x) * 2);
}

uint32_t Texel(const TexView& t, const SamplerConfig& s, int64_t x, int64_t y) {
  if (!AddressIndex(&x, t.width, s.addressU) || !AddressIndex(&y, t.height, s.addressV))
    return s.border;
  return Fetch(t, x, y);
}

// fx and fy are 0 to 255, in 256ths. The four weights add up to 65536, so adding 32768 before the
// shift rounds to nearest, and four channels of 255 give 255 again with no carry into the next
// channel.
uint32_t Bilinear(uint32_t c00, uint32_t c10, uint32_t c01, uint32_t c11, uint32_t fx, uint32_t fy) {
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    uint32_t top = Chan(c00, shift) * (256 - fx) + Chan(c10, shift) * fx;
    uint32_t bottom = Chan(c01, shift) * (256 - fx) + Chan(c11, shift) * fx;
    out |= ((top * (256 - fy) + bottom * fy + 32768) >> 16) << shift;
  }
  return out;
}
}  // namespace

// tu and tv count 256ths of a texel, so texel n spans 256n to 256n + 255 with its centre at 256n +
// 128.
uint32_t SampleTexture(const TexView& t, const SamplerConfig& s, int64_t tu, int64_t tv,
                       bool linear) {
  if (!t.bits) return 0xFF000000u;  // nothing bound reads as opaque black
  if (!linear) return Texel(t, s, tu >> 8, tv >> 8);
  // Stepping back half a texel makes whole numbers fall on texel centres. tu = 384 gives x = 1 and
  // fx = 0, pure texel 1; tu = 100 gives pu = -28, so x = -1 and fx = 228.
  int64_t pu = tu - 128, pv = tv - 128;
  int64_t x = pu >> 8, y = pv >> 8;
  uint32_t fx = uint32_t(pu & 255), fy = uint32_t(pv & 255);
  return Bilinear(Texel(t, s, x, y), Texel(t, s, x + 1, y), Texel(t, s, x, y + 1),
                  Texel(t, s, x + 1, y + 1), fx, fy);
}

// --- texture stages -------------------------------------------------------------------------

namespace {
struct Registers {
  uint32_t diffuse, specular, current, temp, factor, texel;
};

uint32_t Argument(const Registers& r, uint32_t arg) {
  uint32_t v;
  switch (arg & 0xF) {
    case kArgDiffuse: v = r.diffuse; break;
    case kArgCurrent: v = r.current; break;
    case kArgTexture: v = r.texel; break;
    case kArgTFactor: v = r.factor; break;
    case kArgSpecular: v = r.specular; break;
    default: v = r.temp; break;
  }
  // Replication comes before the complement, so both together give inverted alpha in all four
  // channels: alpha 0x40 becomes 0x40404040, then 0xBFBFBFBF.
  if (arg & kArgAlphaReplicate) v = (v >> 24) * 0x01010101u;
  if (arg & kArgComplement) v = ~v;
  return v;
}

// Scaling before the one rounded division keeps the fraction: a = 100, b = 3, k = 4 gives 1327 /
// 255 = 5, where rounding 300 / 255 first would give 4.
uint32_t ScaledProduct(uint32_t a, uint32_t b, uint32_t k) {
  return std::min<uint32_t>(255, (k * a * b + 127) / 255);
}

// One channel of one operation; alpha is the blend weight of the Blend* operations.
uint32_t Operate(uint32_t op, uint32_t a, uint32_t b, uint32_t alpha) {
  switch (op) {
    case kOpSelectArg1: return a;
    case kOpSelectArg2: return b;
    case kOpModulate: return Mul8(a, b);
    case kOpModulate2x: return ScaledProduct(a, b, 2);
    case kOpModulate4x: return ScaledProduct(a, b, 4);
    case kOpAdd: return std::min<uint32_t>(255, a + b);
    // The sum is biased by -128, so 128 in one argument is neutral: 100 + 128 gives 100. The
    // difference is signed because it can drop below zero.
    case kOpAddSigned: return Sat8(int32_t(a + b) - 128);
    case kOpSubtract: return Sat8(int32_t(a) - int32_t(b));
    default: return std::min<uint32_t>(255, Mul8(a, alpha) + Mul8(b, 255 - alpha));
  }
}

uint32_t BlendWeight(uint32_t op, const Registers& r) {
  switch (op) {
    case kOpBlendDiffuseAlpha: return r.diffuse >> 24;
    case kOpBlendTextureAlpha: return r.texel >> 24;
    case kOpBlendFactorAlpha: return r.factor >> 24;
    default: return r.current >> 24;
  }
}
}  // namespace

uint32_t RunStages(const Pipeline& p, uint32_t diffuse, uint32_t specular, const uint32_t* texels) {
  // current starts as the diffuse colour and temp as zero, so with no stages the diffuse colour
  // comes out, plus specular if enabled.
  Registers r{diffuse, specular, diffuse, 0, p.textureFactor, 0};
  for (int i = 0; i < p.stageCount; ++i) {
    const StageConfig& s = p.stages[i];
    r.texel = texels[i];
    // Both arguments are read before the result is written, so a stage can read the register it
    // replaces.
    uint32_t ca = Argument(r, s.colorArg1), cb = Argument(r, s.colorArg2);
    uint32_t out = 0;
    uint32_t weight = BlendWeight(s.colorOp, r);
    for (int shift = 0; shift < 24; shift += 8)
      out |= Operate(s.colorOp, Chan(ca, shift), Chan(cb, shift), weight) << shift;
    // A disabled alpha operation carries current's alpha along, even when the result goes to temp.
    uint32_t alpha = r.current >> 24;
    if (s.alphaOp != kOpDisable) {
      uint32_t aa = Argument(r, s.alphaArg1) >> 24, ab = Argument(r, s.alphaArg2) >> 24;
      alpha = Operate(s.alphaOp, aa, ab, BlendWeight(s.alphaOp, r));
    }
    out |= alpha << 24;
    (s.result == kArgTemp ? r.temp : r.current) = out;
  }
  // Only current leaves the stages; what the last stage puts in temp is dropped.
  uint32_t c = r.current;
  if (p.specular) {
    uint32_t out = c & 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8)
      out |= std::min<uint32_t>(255, Chan(c, shift) + Chan(specular, shift)) << shift;
    c = out;
  }
  return c;
}

// --- blending -------------------------------------------------------------------------------

namespace {
// Factors run from 0 to 255, with 255 standing for one.
uint32_t Factor(uint32_t blend, uint32_t src, uint32_t dst, int shift) {
  uint32_t sa = src >> 24, da = dst >> 24;
  switch (blend) {
    case kBlendZero: return 0;
    case kBlendOne: return 255;
    case kBlendSrcColor: return Chan(src, shift);
    case kBlendInvSrcColor: return 255 - Chan(src, shift);
    case kBlendSrcAlpha: return sa;
    case kBlendInvSrcAlpha: return 255 - sa;
    case kBlendDestAlpha: return da;
    case kBlendInvDestAlpha: return 255 - da;
    case kBlendDestColor: return Chan(dst, shift);
    case kBlendInvDestColor: return 255 - Chan(dst, shift);
    // With source alpha 200 and destination alpha 100, colour gets min(200, 155) = 155, while the
    // alpha channel is weighed by one.
    default: return shift == 24 ? 255 : std::min(sa, 255 - da);  // source alpha saturated
  }
}
}  // namespace

uint32_t BlendPixel(const Pipeline& p, uint32_t src, uint32_t dst) {
  if (!p.blend) return src;
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    uint32_t s = Chan(src, shift), d = Chan(dst, shift);
    int32_t a = int32_t(Mul8(s, Factor(p.srcBlend, src, dst, shift)));
    int32_t b = int32_t(Mul8(d, Factor(p.destBlend, src, dst, shift)));
    int32_t v;
    switch (p.blendOp) {
      case kBlendOpSubtract: v = a - b; break;
      case kBlendOpRevSubtract: v = b - a; break;
      // Min and max compare the unweighted channels; the blend factors play no part.
      case kBlendOpMin: v = int32_t(std::min(s, d)); break;
      case kBlendOpMax: v = int32_t(std::max(s, d)); break;
      default: v = a + b; break;
    }
    out |= Sat8(v) << shift;
  }
  return out;
}

// The caller must pass x and y inside the target; they go straight into the address.
uint32_t LoadTarget(const Pipeline& p, int32_t x, int32_t y) {
  const uint8_t* row = p.bits + size_t(y) * p.pitch;
  if (p.format == Format::A8R8G8B8 || p.format == Format::X8R8G8B8)
    return ReadPixel(p.format, row + size_t(x) * 4);
  return ReadPixel(p.format, row + size_t(x) * 2);
}

void StoreTarget(const Pipeline& p, int32_t x, int32_t y, uint32_t argb) {
  uint8_t* row = p.bits + size_t(y) * p.pitch;
  WritePixel(p.format, row + size_t(x) * BytesPerPixel(p.format), argb);
}

}  // namespace raster::detail

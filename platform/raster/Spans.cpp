// The span path: an axis-aligned quad with point sampling is drawn row by row with SSE2
// loops. Which texel each column and row takes comes from the same exact planes as the
// triangle path, and the channel arithmetic is the same, so the pixels are identical.
#include <emmintrin.h>
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "Internal.h"

namespace raster::detail {

namespace {

// --- which states the spans implement ---

bool ConstantArg(uint32_t arg, int* operand) {
  switch (arg) {
    case kArgDiffuse:
    case kArgCurrent: *operand = 0; return true;  // stage 0: current is the diffuse colour
    case kArgTFactor: *operand = 1; return true;
    default: return false;
  }
}

bool SourceOf(uint32_t op, uint32_t arg1, uint32_t arg2, FastConfig::Source* out) {
  *out = FastConfig::Source{};
  uint32_t args[2] = {arg1, arg2};
  int first = op == kOpSelectArg2 ? 1 : 0;
  int count = op == kOpModulate ? 2 : 1;
  if (op != kOpSelectArg1 && op != kOpSelectArg2 && op != kOpModulate) return false;
  for (int i = first; i < first + count; ++i) {
    if (args[i] == kArgTexture) {
      if (out->texture) return false;  // texture times texture
      out->texture = true;
    } else if (!ConstantArg(args[i], &out->operand[out->constants++])) {
      return false;
    }
  }
  return true;
}

int BlendKind(const Pipeline& p) {
  if (!p.blend || (p.srcBlend == kBlendOne && p.destBlend == kBlendZero && p.blendOp == kBlendOpAdd))
    return 0;
  if (p.blendOp != kBlendOpAdd || p.srcBlend != kBlendSrcAlpha) return -1;
  if (p.destBlend == kBlendInvSrcAlpha) return 1;
  if (p.destBlend == kBlendOne) return 2;
  return -1;
}

}  // namespace

bool PrepareFast(const Pipeline& p, FastConfig* out) {
  *out = FastConfig{};
  if (p.format != Format::A8R8G8B8 && p.format != Format::X8R8G8B8) return false;
  if (p.depthTest || p.specular || p.stageCount > 1) return false;
  out->blend = BlendKind(p);
  if (out->blend < 0) return false;
  out->xrgbTarget = p.format == Format::X8R8G8B8;
  if (p.stageCount == 0) {  // no stage: the diffuse colour as it is
    out->color.constants = out->alpha.constants = 1;
    return true;
  }
  const StageConfig& s = p.stages[0];
  if (s.result != kArgCurrent) return false;
  if (!SourceOf(s.colorOp, s.colorArg1, s.colorArg2, &out->color)) return false;
  if (s.alphaOp == kOpDisable) {
    out->alpha.constants = 1;
  } else if (!SourceOf(s.alphaOp, s.alphaArg1, s.alphaArg2, &out->alpha)) {
    return false;
  }
  out->textured = out->color.texture || out->alpha.texture;
  if (out->textured) {
    const TexView& t = p.tex[0];
    const SamplerConfig& sm = p.samplers[0];
    if (!t.bits || (t.format != Format::A8R8G8B8 && t.format != Format::X8R8G8B8)) return false;
    if (sm.magFilter != kFilterPoint || sm.minFilter != kFilterPoint) return false;
    out->xrgbTexture = t.format == Format::X8R8G8B8;
  }
  return true;
}

namespace {

// --- per-quad channel set-up ---

struct SpanParams {
  uint32_t mul = 0xFFFFFFFFu;   // per-channel multiplier of the texel
  uint32_t keep = 0;            // texel channels kept
  uint32_t constant = 0;        // constant channels or-ed in
  uint32_t srcOr = 0, outOr = 0;
  bool multiply = false;
  uint32_t alphaLo = 0, alphaHi = 255;
  bool alphaInvert = false;
};

uint32_t ConstantValue(const FastConfig::Source& s, uint32_t diffuse, uint32_t factor) {
  uint32_t v[2];
  for (int i = 0; i < s.constants; ++i) v[i] = s.operand[i] ? factor : diffuse;
  if (s.constants == 1) return v[0];
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) out |= Mul8(Chan(v[0], shift), Chan(v[1], shift)) << shift;
  return out;
}

void AddSource(const FastConfig::Source& s, uint32_t mask, uint32_t diffuse, uint32_t factor,
               SpanParams* sp) {
  uint32_t k = s.constants ? ConstantValue(s, diffuse, factor) : 0xFFFFFFFFu;
  if (s.texture) {
    sp->keep |= mask;
    sp->mul = (sp->mul & ~mask) | (k & mask);
  } else {
    sp->constant |= k & mask;
  }
}

SpanParams MakeParams(const Pipeline& p, const FastConfig& fc, uint32_t diffuse) {
  SpanParams sp;
  AddSource(fc.color, 0x00FFFFFFu, diffuse, p.textureFactor, &sp);
  AddSource(fc.alpha, 0xFF000000u, diffuse, p.textureFactor, &sp);
  sp.multiply = (sp.mul & sp.keep) != sp.keep;
  sp.srcOr = fc.xrgbTexture ? 0xFF000000u : 0;
  sp.outOr = fc.xrgbTarget ? 0xFF000000u : 0;
  if (p.alphaTest) {
    sp.alphaLo = p.alphaLo;
    sp.alphaHi = p.alphaHi;
    sp.alphaInvert = p.alphaInvert;
  }
  return sp;
}

// Source-alpha blending of pixels that all come out opaque is a copy, to the bit: a * 255
// rounds back to a, and the destination is weighed by zero.
int BlendFor(const FastConfig& fc, const SpanParams& sp) {
  if (fc.blend != 1) return fc.blend;
  bool opaque = (sp.keep >> 24) == 0 ? (sp.constant >> 24) == 255
                                     : (sp.srcOr >> 24) == 255 && (sp.mul >> 24) == 255;
  return opaque ? 0 : 1;
}

// --- one pixel, the scalar way (tails of rows) ---

uint32_t MulChannels(uint32_t s, uint32_t m) {
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) out |= Mul8(Chan(s, shift), Chan(m, shift)) << shift;
  return out;
}

template <bool kMul, bool kTest, int kBlend>
inline void ScalarPixel(const SpanParams& sp, uint32_t texel, uint32_t* dst) {
  uint32_t s = texel | sp.srcOr;
  if (kMul) s = MulChannels(s, sp.mul);
  uint32_t c = (s & sp.keep) | sp.constant;
  if (kTest) {
    uint32_t a = c >> 24;
    if (((a >= sp.alphaLo) & (a <= sp.alphaHi)) == sp.alphaInvert) return;
  }
  uint32_t out = c;
  if (kBlend) {
    uint32_t d = *dst, a = c >> 24;
    out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
      uint32_t dv = kBlend == 1 ? Mul8(Chan(d, shift), 255 - a) : Chan(d, shift);
      out |= std::min<uint32_t>(255, Mul8(Chan(c, shift), a) + dv) << shift;
    }
  }
  *dst = out | sp.outOr;
}

// --- four pixels at a time ---

struct Vectors {
  __m128i mul, keep, constant, keep16, constant16, srcOr, outOr, lo, hi, invert, round, zero, low8,
      alphaMax;
  static __m128i Lanes16(uint32_t v, __m128i zero) {
    __m128i m = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(v)), zero);
    return _mm_unpacklo_epi64(m, m);
  }
  explicit Vectors(const SpanParams& sp) {
    zero = _mm_setzero_si128();
    mul = Lanes16(sp.mul, zero);
    keep16 = Lanes16(sp.keep, zero);
    constant16 = Lanes16(sp.constant, zero);
    keep = _mm_set1_epi32(int(sp.keep));
    constant = _mm_set1_epi32(int(sp.constant));
    srcOr = _mm_set1_epi32(int(sp.srcOr));
    outOr = _mm_set1_epi32(int(sp.outOr));
    lo = _mm_set1_epi32(int(sp.alphaLo) - 1);
    hi = _mm_set1_epi32(int(sp.alphaHi) + 1);
    invert = sp.alphaInvert ? _mm_set1_epi32(-1) : zero;
    round = _mm_set1_epi16(128);
    low8 = _mm_set1_epi16(0xFF);
    alphaMax = _mm_set1_epi32(255);
  }
};

// Mul8 on eight 16-bit lanes. With t = a * b + 128, (t * 257) >> 16 equals
// (t + (t >> 8)) >> 8 for every t below 65536, and takes one multiply instead of three steps.
inline __m128i Mul8x8(__m128i a, __m128i b, __m128i round) {
  return _mm_mulhi_epu16(_mm_add_epi16(_mm_mullo_epi16(a, b), round), _mm_set1_epi16(257));
}

inline __m128i AlphaLanes(__m128i c16) {
  return _mm_shufflehi_epi16(_mm_shufflelo_epi16(c16, 0xFF), 0xFF);
}

template <int kBlend>
inline __m128i BlendHalf(__m128i c16, __m128i d16, const Vectors& v) {
  __m128i a = AlphaLanes(c16);
  __m128i s = Mul8x8(c16, a, v.round);
  __m128i d = kBlend == 1 ? Mul8x8(d16, _mm_xor_si128(a, v.low8), v.round) : d16;
  return _mm_add_epi16(s, d);
}

// Blends four packed source pixels over the destination. Groups of four clear or four
// opaque pixels (most of a sprite or a glyph) take their result without unpacking; *clear
// tells the caller that the destination stays as it is.
template <int kBlend>
inline __m128i BlendFour(__m128i c, __m128i d, const Vectors& v, bool* clear) {
  __m128i a = _mm_srli_epi32(c, 24);
  *clear = _mm_movemask_epi8(_mm_cmpeq_epi32(a, v.zero)) == 0xFFFF;
  if (*clear) return d;
  if (kBlend == 1 && _mm_movemask_epi8(_mm_cmpeq_epi32(a, v.alphaMax)) == 0xFFFF) return c;
  __m128i rl = BlendHalf<kBlend>(_mm_unpacklo_epi8(c, v.zero), _mm_unpacklo_epi8(d, v.zero), v);
  __m128i rh = BlendHalf<kBlend>(_mm_unpackhi_epi8(c, v.zero), _mm_unpackhi_epi8(d, v.zero), v);
  return _mm_packus_epi16(rl, rh);
}

template <int kSrc, bool kMul, bool kTest, int kBlend>
inline void Four(const Vectors& v, const uint32_t* row, const int32_t* umap, int32_t u0,
                 uint32_t* dst, int32_t i) {
  __m128i s = v.zero;
  if (kSrc == 1) s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + u0 + i));
  if (kSrc == 2)
    s = _mm_set_epi32(int(row[umap[i + 3]]), int(row[umap[i + 2]]), int(row[umap[i + 1]]),
                      int(row[umap[i]]));
  if (kSrc == 3) {
    // Every other texel (a picture shown at half its size): two loads and a shuffle.
    const float* p = reinterpret_cast<const float*>(row + u0 + 2 * i);
    s = _mm_castps_si128(_mm_shuffle_ps(_mm_loadu_ps(p), _mm_loadu_ps(p + 4), _MM_SHUFFLE(2, 0, 2, 0)));
  }
  s = _mm_or_si128(s, v.srcOr);
  __m128i* out = reinterpret_cast<__m128i*>(dst + i);
  // Without blending the destination is read only where a group is partly keyed out.
  __m128i d = kBlend ? _mm_loadu_si128(out) : v.zero;
  __m128i c;
  if (kMul) {
    // The product needs 16-bit lanes; selecting channels works on them as on bytes.
    __m128i lo = Mul8x8(_mm_unpacklo_epi8(s, v.zero), v.mul, v.round);
    __m128i hi = Mul8x8(_mm_unpackhi_epi8(s, v.zero), v.mul, v.round);
    lo = _mm_or_si128(_mm_and_si128(lo, v.keep16), v.constant16);
    hi = _mm_or_si128(_mm_and_si128(hi, v.keep16), v.constant16);
    c = _mm_packus_epi16(lo, hi);
  } else {
    c = _mm_or_si128(_mm_and_si128(s, v.keep), v.constant);
  }
  __m128i r = c;
  bool clear = false;
  if (kBlend) r = BlendFour<kBlend>(c, d, v, &clear);
  r = _mm_or_si128(r, v.outOr);
  // Four clear pixels leave a destination that already has its X bits untouched.
  if (kBlend && clear && _mm_movemask_epi8(_mm_cmpeq_epi32(r, d)) == 0xFFFF) return;
  if (kTest) {
    __m128i a = _mm_srli_epi32(c, 24);
    __m128i pass = _mm_and_si128(_mm_cmpgt_epi32(a, v.lo), _mm_cmplt_epi32(a, v.hi));
    pass = _mm_xor_si128(pass, v.invert);
    int passed = _mm_movemask_epi8(pass);
    if (passed == 0) return;  // keyed-out texels: nothing to write
    if (passed != 0xFFFF) {
      if (!kBlend) d = _mm_loadu_si128(out);
      r = _mm_or_si128(_mm_and_si128(pass, r), _mm_andnot_si128(pass, d));
    }
  }
  _mm_storeu_si128(out, r);
}

struct QuadRows {
  const uint8_t* tex = nullptr;
  int32_t texPitch = 0;
  const int32_t* vmap = nullptr;
  const int32_t* umap = nullptr;
  const int32_t* near = nullptr;  // source 4: umap[i + k] - umap[i] for each group of eight
  int32_t u0 = 0;
  uint8_t* target = nullptr;
  int32_t targetPitch = 0;
  int64_t x0 = 0, y0 = 0, y1 = 0;
  int32_t width = 0;
};

template <int kSrc, bool kMul, bool kTest, int kBlend>
void Span(const SpanParams& sp, const QuadRows& q) {
  Vectors v(sp);
  int32_t n = q.width;
  for (int64_t y = q.y0; y < q.y1; ++y) {
    const uint32_t* row =
        kSrc ? reinterpret_cast<const uint32_t*>(q.tex + size_t(q.vmap[y - q.y0]) * q.texPitch) : nullptr;
    uint32_t* dst = reinterpret_cast<uint32_t*>(q.target + size_t(y) * q.targetPitch) + q.x0;
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) Four<kSrc, kMul, kTest, kBlend>(v, row, q.umap, q.u0, dst, i);
    if (i == n) continue;
    if (!kBlend && n >= 4) {
      // Without blending a pixel written twice comes out the same: redo the last four.
      Four<kSrc, kMul, kTest, kBlend>(v, row, q.umap, q.u0, dst, n - 4);
      continue;
    }
    for (; i < n; ++i) {
      uint32_t texel = kSrc == 1 ? row[q.u0 + i] : kSrc == 2 ? row[q.umap[i]] : kSrc == 3 ? row[q.u0 + 2 * i] : 0;
      ScalarPixel<kMul, kTest, kBlend>(sp, texel, dst + i);
    }
  }
}

#if defined(__x86_64__) || defined(__i386__)
// --- eight pixels at a time, where the processor has AVX2 ---
// The same steps on 256-bit registers. Packing and unpacking work within each 128-bit half,
// so a pixel keeps its place from the unpack to the pack; the results are the same bits.
#define POKOPEN_AVX2 __attribute__((target("avx2")))

struct Vectors8 {
  __m256i mul, keep, constant, keep16, constant16, srcOr, outOr, lo, hi, invert, round, zero, low8,
      alphaMax;
  POKOPEN_AVX2 static __m256i both(__m128i x) { return _mm256_broadcastsi128_si256(x); }
  POKOPEN_AVX2 explicit Vectors8(const Vectors& v) {
    mul = both(v.mul), keep = both(v.keep), constant = both(v.constant), keep16 = both(v.keep16);
    constant16 = both(v.constant16), srcOr = both(v.srcOr), outOr = both(v.outOr), lo = both(v.lo);
    hi = both(v.hi), invert = both(v.invert), round = both(v.round), zero = both(v.zero);
    low8 = both(v.low8), alphaMax = both(v.alphaMax);
  }
};

POKOPEN_AVX2 inline __m256i Mul8x16(__m256i a, __m256i b, __m256i round) {
  return _mm256_mulhi_epu16(_mm256_add_epi16(_mm256_mullo_epi16(a, b), round), _mm256_set1_epi16(257));
}

template <int kBlend>
POKOPEN_AVX2 inline __m256i BlendHalf8(__m256i c16, __m256i d16, const Vectors8& v) {
  __m256i a = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(c16, 0xFF), 0xFF);
  __m256i s = Mul8x16(c16, a, v.round);
  __m256i d = kBlend == 1 ? Mul8x16(d16, _mm256_xor_si256(a, v.low8), v.round) : d16;
  return _mm256_add_epi16(s, d);
}

template <int kBlend>
POKOPEN_AVX2 inline __m256i BlendEight(__m256i c, __m256i d, const Vectors8& v, bool* clear) {
  __m256i a = _mm256_srli_epi32(c, 24);
  *clear = _mm256_movemask_epi8(_mm256_cmpeq_epi32(a, v.zero)) == -1;
  if (*clear) return d;
  if (kBlend == 1 && _mm256_movemask_epi8(_mm256_cmpeq_epi32(a, v.alphaMax)) == -1) return c;
  __m256i rl = BlendHalf8<kBlend>(_mm256_unpacklo_epi8(c, v.zero), _mm256_unpacklo_epi8(d, v.zero), v);
  __m256i rh = BlendHalf8<kBlend>(_mm256_unpackhi_epi8(c, v.zero), _mm256_unpackhi_epi8(d, v.zero), v);
  return _mm256_packus_epi16(rl, rh);
}

// Sources: 1 a run of texels, 2 any texels (gathered), 3 every other texel, 4 texels that a
// group of eight finds among the sixteen from its first one (a picture shrunk by up to half
// or enlarged): two loads and two permutes instead of a gather. The last group of a row is
// masked: only its own pixels are read and written.
template <int kSrc, bool kMul, bool kTest, int kBlend, bool kMasked>
POKOPEN_AVX2 inline void Eight(const Vectors8& v, const uint32_t* row, const QuadRows& q, uint32_t* dst,
                               int32_t i, __m256i mask) {
  const int* texels = reinterpret_cast<const int*>(row);
  __m256i s = v.zero;
  if (kSrc == 1)
    s = kMasked ? _mm256_maskload_epi32(texels + q.u0 + i, mask)
                : _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + q.u0 + i));
  if (kSrc == 2 || (kSrc == 4 && kMasked)) {
    if (kMasked)
      s = _mm256_mask_i32gather_epi32(v.zero, texels, _mm256_maskload_epi32(q.umap + i, mask), mask, 4);
    else
      s = _mm256_i32gather_epi32(texels, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q.umap + i)), 4);
  }
  if (kSrc == 3) {
    if (kMasked) {
      __m256i index = _mm256_add_epi32(_mm256_set1_epi32(q.u0 + 2 * i), _mm256_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14));
      s = _mm256_mask_i32gather_epi32(v.zero, texels, index, mask, 4);
    } else {
      // Texels 0, 2, 8, 10 | 4, 6, 12, 14 after the shuffle; the quarters are put in order.
      const float* p = reinterpret_cast<const float*>(row + q.u0 + 2 * i);
      __m256 even = _mm256_shuffle_ps(_mm256_loadu_ps(p), _mm256_loadu_ps(p + 8), _MM_SHUFFLE(2, 0, 2, 0));
      s = _mm256_permute4x64_epi64(_mm256_castps_si256(even), _MM_SHUFFLE(3, 1, 2, 0));
    }
  }
  if (kSrc == 4 && !kMasked) {
    const __m256i* from = reinterpret_cast<const __m256i*>(row + q.umap[i]);
    __m256i index = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q.near + i));
    __m256i low = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(from), index);
    __m256i high = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(from + 1), index);
    s = _mm256_blendv_epi8(low, high, _mm256_cmpgt_epi32(index, _mm256_set1_epi32(7)));
  }
  s = _mm256_or_si256(s, v.srcOr);
  int* out = reinterpret_cast<int*>(dst + i);
  __m256i d = v.zero;
  if (kBlend) d = kMasked ? _mm256_maskload_epi32(out, mask) : _mm256_loadu_si256(reinterpret_cast<__m256i*>(out));
  __m256i c;
  if (kMul) {
    __m256i lo = Mul8x16(_mm256_unpacklo_epi8(s, v.zero), v.mul, v.round);
    __m256i hi = Mul8x16(_mm256_unpackhi_epi8(s, v.zero), v.mul, v.round);
    lo = _mm256_or_si256(_mm256_and_si256(lo, v.keep16), v.constant16);
    hi = _mm256_or_si256(_mm256_and_si256(hi, v.keep16), v.constant16);
    c = _mm256_packus_epi16(lo, hi);
  } else {
    c = _mm256_or_si256(_mm256_and_si256(s, v.keep), v.constant);
  }
  // Pixels past the row's end count as clear, so they never make a group look opaque.
  if (kMasked && kBlend) c = _mm256_and_si256(c, mask);
  __m256i r = c;
  bool clear = false;
  if (kBlend) r = BlendEight<kBlend>(c, d, v, &clear);
  r = _mm256_or_si256(r, v.outOr);
  if (kBlend && clear) {
    __m256i same = _mm256_cmpeq_epi32(r, d);
    if (kMasked) same = _mm256_or_si256(same, _mm256_xor_si256(mask, _mm256_set1_epi32(-1)));
    if (_mm256_movemask_epi8(same) == -1) return;
  }
  if (kTest) {
    __m256i a = _mm256_srli_epi32(c, 24);
    __m256i pass = _mm256_and_si256(_mm256_cmpgt_epi32(a, v.lo), _mm256_cmpgt_epi32(v.hi, a));
    pass = _mm256_xor_si256(pass, v.invert);
    if (kMasked) pass = _mm256_and_si256(pass, mask);
    int passed = _mm256_movemask_epi8(pass);
    if (passed == 0) return;
    if (kMasked) {
      _mm256_maskstore_epi32(out, pass, r);  // only passing pixels of the row
      return;
    }
    if (passed != -1) {
      if (!kBlend) d = _mm256_loadu_si256(reinterpret_cast<__m256i*>(out));
      r = _mm256_blendv_epi8(d, r, pass);
    }
  }
  if (kMasked)
    _mm256_maskstore_epi32(out, mask, r);
  else
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), r);
}

// A box of one translucent colour over the destination: the colour's share of every pixel
// is the same, so only the destination's is computed per pixel.
POKOPEN_AVX2 void WideTranslucentBox(const Vectors8& v, uint32_t color, const QuadRows& q) {
  __m256i c16 = Vectors8::both(Vectors::Lanes16(color, _mm_setzero_si128()));
  __m256i a = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(c16, 0xFF), 0xFF);
  __m256i share = Mul8x16(c16, a, v.round), rest = _mm256_xor_si256(a, v.low8);
  int32_t n = q.width, full = n & ~7;
  __m256i tail = _mm256_cmpgt_epi32(_mm256_set1_epi32(n - full), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  for (int64_t y = q.y0; y < q.y1; ++y) {
    int* dst = reinterpret_cast<int*>(q.target + size_t(y) * q.targetPitch) + q.x0;
    for (int32_t i = 0; i < n; i += 8) {
      bool masked = i == full;
      __m256i d = masked ? _mm256_maskload_epi32(dst + i, tail)
                         : _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + i));
      __m256i lo = _mm256_add_epi16(share, Mul8x16(_mm256_unpacklo_epi8(d, v.zero), rest, v.round));
      __m256i hi = _mm256_add_epi16(share, Mul8x16(_mm256_unpackhi_epi8(d, v.zero), rest, v.round));
      __m256i r = _mm256_or_si256(_mm256_packus_epi16(lo, hi), v.outOr);
      if (masked)
        _mm256_maskstore_epi32(dst + i, tail, r);
      else
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), r);
    }
  }
}

// A picture copied as it is, but for channels set to constants (an opaque picture's alpha):
// four groups of eight per step, the copy's own speed.
POKOPEN_AVX2 void WideCopy(const Vectors8& v, const QuadRows& q) {
  int32_t n = q.width;
  __m256i keep = v.keep, set = _mm256_or_si256(v.constant, v.outOr);
  for (int64_t y = q.y0; y < q.y1; ++y) {
    const uint32_t* row = reinterpret_cast<const uint32_t*>(q.tex + size_t(q.vmap[y - q.y0]) * q.texPitch) + q.u0;
    uint32_t* dst = reinterpret_cast<uint32_t*>(q.target + size_t(y) * q.targetPitch) + q.x0;
    int32_t i = 0;
    auto one = [&](int32_t at) POKOPEN_AVX2 {
      __m256i s = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + at)), v.srcOr);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + at), _mm256_or_si256(_mm256_and_si256(s, keep), set));
    };
    for (; i + 32 <= n; i += 32) {
      one(i);
      one(i + 8);
      one(i + 16);
      one(i + 24);
    }
    for (; i + 8 <= n; i += 8) one(i);
    if (i < n) {
      if (n >= 8) {
        one(n - 8);  // a pixel written twice comes out the same
      } else {
        for (; i < n; ++i) dst[i] = (((row[i] | _mm256_extract_epi32(v.srcOr, 0)) & uint32_t(_mm256_extract_epi32(keep, 0))) |
                                     uint32_t(_mm256_extract_epi32(set, 0)));
      }
    }
  }
}

template <int kSrc, bool kMul, bool kTest, int kBlend>
POKOPEN_AVX2 void WideSpan(const SpanParams& sp, const QuadRows& q) {
  Vectors v(sp);
  Vectors8 v8(v);
  uint32_t alpha = sp.constant >> 24;
  if (kSrc == 0 && kBlend == 1 && !kTest && alpha != 0 && alpha != 255) {
    WideTranslucentBox(v8, sp.constant, q);
    return;
  }
  if (kSrc == 1 && !kMul && !kTest && kBlend == 0) {
    WideCopy(v8, q);
    return;
  }
  int32_t n = q.width, full = n & ~7;
  __m256i tail = _mm256_cmpgt_epi32(_mm256_set1_epi32(n - full), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  for (int64_t y = q.y0; y < q.y1; ++y) {
    const uint32_t* row =
        kSrc ? reinterpret_cast<const uint32_t*>(q.tex + size_t(q.vmap[y - q.y0]) * q.texPitch) : nullptr;
    uint32_t* dst = reinterpret_cast<uint32_t*>(q.target + size_t(y) * q.targetPitch) + q.x0;
    for (int32_t i = 0; i < full; i += 8) Eight<kSrc, kMul, kTest, kBlend, false>(v8, row, q, dst, i, tail);
    if (full < n) Eight<kSrc, kMul, kTest, kBlend, true>(v8, row, q, dst, full, tail);
  }
}

#else
// WebAssembly has no 256-bit registers: the wide spans are never chosen there (see g_wide).
template <int kSrc, bool kMul, bool kTest, int kBlend>
void WideSpan(const SpanParams& sp, const QuadRows& q) {
  Span<kSrc, kMul, kTest, kBlend>(sp, q);
}
#endif

using SpanFn = void (*)(const SpanParams&, const QuadRows&);

bool g_wide = __builtin_cpu_supports("avx2");

template <int kSrc, bool kMul, bool kTest, int kBlend>
SpanFn PickWidth() {
  if (kSrc == 4) return &WideSpan<kSrc, kMul, kTest, kBlend>;  // chosen only when wide
  return g_wide ? &WideSpan<kSrc, kMul, kTest, kBlend> : &Span<kSrc, kMul, kTest, kBlend>;
}

template <int kSrc, bool kMul, bool kTest>
SpanFn PickBlend(int blend) {
  switch (blend) {
    case 1: return PickWidth<kSrc, kMul, kTest, 1>();
    case 2: return PickWidth<kSrc, kMul, kTest, 2>();
    default: return PickWidth<kSrc, kMul, kTest, 0>();
  }
}

template <int kSrc>
SpanFn PickSpan(bool mul, bool test, int blend) {
  if (mul) return test ? PickBlend<kSrc, true, true>(blend) : PickBlend<kSrc, true, false>(blend);
  return test ? PickBlend<kSrc, false, true>(blend) : PickBlend<kSrc, false, false>(blend);
}

SpanFn PickSpan(int src, bool mul, bool test, int blend) {
  switch (src) {
    case 1: return PickSpan<1>(mul, test, blend);
    case 2: return PickSpan<2>(mul, test, blend);
    case 3: return PickSpan<3>(mul, test, blend);
    case 4: return PickSpan<4>(mul, test, blend);
    default: return PickSpan<0>(false, test, blend);
  }
}

// --- the quad ---

struct QuadShape {
  int64_t x0, x1, y0, y1;  // pixel columns [x0, x1) and rows [y0, y1)
};

bool SameCorner(const Vertex& a, const Vertex& b, int set) {
  return a.x == b.x && a.y == b.y && a.diffuse == b.diffuse && a.u[set] == b.u[set] &&
         a.v[set] == b.v[set];
}

int64_t CeilDiv(int64_t n, int64_t d) { return -FloorDiv(-n, d); }

// Checks the corner order and the axis alignment, in snapped coordinates as the
// triangle path sees them.
bool QuadShapeOf(const Pipeline& p, const FastConfig& fc, const Vertex* q, QuadShape* out,
                 bool* culled) {
  int set = fc.textured ? int(p.stages[0].texCoord) : 0;
  if (!SameCorner(q[4], q[2], set) || !SameCorner(q[5], q[1], set)) return false;
  if (q[0].diffuse != q[1].diffuse || q[0].diffuse != q[2].diffuse || q[0].diffuse != q[3].diffuse)
    return false;
  for (int i = 0; i < 4; ++i)
    if (!(std::fabs(q[i].x) <= 16384.0 && std::fabs(q[i].y) <= 16384.0)) return false;
  int64_t X[4], Y[4];
  for (int i = 0; i < 4; ++i) X[i] = SnapCoord(q[i].x), Y[i] = SnapCoord(q[i].y);
  if (Y[0] != Y[1] || Y[2] != Y[3] || X[0] != X[2] || X[1] != X[3] || X[0] == X[1] || Y[0] == Y[2])
    return false;
  if (fc.textured) {
    const TexView& t = p.tex[0];
    if (QuantizeTex(q[0].u[set], t.width) != QuantizeTex(q[2].u[set], t.width) ||
        QuantizeTex(q[1].u[set], t.width) != QuantizeTex(q[3].u[set], t.width) ||
        QuantizeTex(q[0].v[set], t.height) != QuantizeTex(q[1].v[set], t.height) ||
        QuantizeTex(q[2].v[set], t.height) != QuantizeTex(q[3].v[set], t.height))
      return false;
  }
  bool clockwise = (X[1] - X[0] > 0) == (Y[2] - Y[0] > 0);
  *culled = (clockwise && p.cull == kCullClockwise) || (!clockwise && p.cull == kCullCounterClockwise);
  // Left and top edges own the centres on them; right and bottom ones do not.
  out->x0 = std::max<int64_t>(p.clipLeft, CeilDiv(std::min(X[0], X[1]), kSubPixel));
  out->x1 = std::min<int64_t>(p.clipRight, CeilDiv(std::max(X[0], X[1]), kSubPixel));
  out->y0 = std::max<int64_t>(p.clipTop, CeilDiv(std::min(Y[0], Y[2]), kSubPixel));
  out->y1 = std::min<int64_t>(p.clipBottom, CeilDiv(std::max(Y[0], Y[2]), kSubPixel));
  return true;
}

// Texel index per column (or row), from the plane stepped along that direction. *first is
// the first index; *step is 1 or 2 when index i is first + step * i (the map is then not
// filled), else 0 and the map holds every index.
bool TexelMap(TexPlane plane, bool alongY, int64_t px, int64_t py, int64_t count, int32_t size,
              uint32_t mode, std::vector<int32_t>* out, int32_t* first, int* step) {
  if (alongY) std::swap(plane.kx, plane.ky), std::swap(px, py);
  TexStepper st;
  st.Start(plane, px, py);
  // The index is linear in the pixel, so when both ends lie inside the texture every index
  // does, and no address mode applies.
  int64_t start = st.Value() >> 8, last = plane.Eval(px + count - 1, py) >> 8;
  bool inside = std::min(start, last) >= 0 && std::max(start, last) < size;
  *step = 0;
  if (inside && st.rx == 0 && (st.qx & 255) == 0) {
    // Whole texels per pixel: the unscaled draw, or half size.
    int64_t k = int64_t(st.qx) >> 8;
    *first = int32_t(start);
    if (k == 1 || k == 2) {
      *step = int(k);
      return true;
    }
    out->resize(size_t(count));
    for (int64_t i = 0; i < count; ++i) (*out)[size_t(i)] = int32_t(start + i * k);
    return true;
  }
  out->resize(size_t(count));
  if (inside) {
    // All values fit in 64 bits here: step without the wide arithmetic.
    int64_t q = int64_t(st.q), qx = int64_t(st.qx), r = st.r, rx = st.rx, d = st.d;
    for (int64_t i = 0; i < count; ++i) {
      (*out)[size_t(i)] = int32_t(q >> 8);
      q += qx;
      r += rx;
      if (r >= d) r -= d, ++q;
    }
    *first = (*out)[0];
    return true;
  }
  for (int64_t i = 0; i < count; ++i, st.Next()) {
    int64_t index = st.Value() >> 8;
    if (!AddressIndex(&index, size, mode)) return false;  // border texels: triangle path
    (*out)[size_t(i)] = int32_t(index);
  }
  *first = (*out)[0];
  return true;
}

// For source 4: whether every whole group of eight columns takes texels ascending within
// the sixteen from its first one, inside the row; their offsets from that first one.
bool NearTexels(const int32_t* umap, int32_t width, int32_t texWidth, std::vector<int32_t>* out) {
  int32_t full = width & ~7;
  out->resize(size_t(width));
  for (int32_t i = 0; i < full; i += 8) {
    int32_t base = umap[i];
    if (base + 16 > texWidth) return false;
    for (int k = 0; k < 8; ++k) {
      int32_t offset = umap[i + k] - base;
      if (offset < 0 || offset > 15) return false;
      (*out)[size_t(i + k)] = offset;
    }
  }
  return full > 0;
}

}  // namespace

bool TryFastQuad(const Pipeline& p, const FastConfig& fc, const Vertex* q) {
  QuadShape shape;
  bool culled = false;
  if (!QuadShapeOf(p, fc, q, &shape, &culled)) return false;
  if (culled || shape.x0 >= shape.x1 || shape.y0 >= shape.y1) return true;
  int32_t width = int32_t(shape.x1 - shape.x0);
  static thread_local std::vector<int32_t> umap, vmap, near;
  int src = 0;
  int32_t u0 = 0;
  if (fc.textured) {
    TriangleSetup t;
    if (!t.Init(q[0], q[1], q[2], kCullNone)) return false;
    int set = int(p.stages[0].texCoord);
    const TexView& tex = p.tex[0];
    int32_t v0 = 0;
    int uStep = 0, vStep = 0;
    if (!TexelMap(t.PlaneU(set, tex.width), false, shape.x0, shape.y0, width, tex.width,
                  p.samplers[0].addressU, &umap, &u0, &uStep) ||
        !TexelMap(t.PlaneV(set, tex.height), true, shape.x0, shape.y0, shape.y1 - shape.y0,
                  tex.height, p.samplers[0].addressV, &vmap, &v0, &vStep))
      return false;
    if (uStep == 2 && u0 + 2 * int64_t(width) > tex.width) {
      // The paired loads would reach past the row's end: gather instead.
      umap.resize(size_t(width));
      for (int32_t i = 0; i < width; ++i) umap[size_t(i)] = u0 + 2 * i;
      uStep = 0;
    }
    bool contiguous = uStep == 1;
    if (uStep == 0) {
      contiguous = true;
      for (int32_t i = 1; i < width && contiguous; ++i) contiguous = umap[size_t(i)] == u0 + i;
    }
    src = contiguous ? 1 : uStep == 2 ? 3 : 2;
    if (src == 2 && g_wide && NearTexels(umap.data(), width, tex.width, &near)) src = 4;
    if (vStep != 0) {
      vmap.resize(size_t(shape.y1 - shape.y0));
      for (size_t i = 0; i < vmap.size(); ++i) vmap[i] = v0 + vStep * int32_t(i);
    }
  }
  SpanParams sp = MakeParams(p, fc, q[0].diffuse);
  SpanFn fn = PickSpan(src, sp.multiply, p.alphaTest, BlendFor(fc, sp));
  QuadRows rows;
  if (fc.textured) {
    rows.tex = p.tex[0].bits;
    rows.texPitch = p.tex[0].pitch;
    rows.vmap = vmap.data();
    rows.umap = umap.data();
    rows.near = near.data();
    rows.u0 = u0;
  }
  rows.target = p.bits;
  rows.targetPitch = p.pitch;
  rows.x0 = shape.x0;
  rows.y0 = shape.y0;
  rows.y1 = shape.y1;
  rows.width = width;
  fn(sp, rows);
  if (p.stats) ++p.stats->fastQuads;
  return true;
}

bool OverwriteRect(const Pipeline& p, const FastConfig& fc, const Vertex* q, Rect* out) {
  QuadShape shape;
  bool culled = false;
  if (!QuadShapeOf(p, fc, q, &shape, &culled) || culled) return false;
  if (BlendFor(fc, MakeParams(p, fc, q[0].diffuse)) != 0) return false;
  *out = shape.x0 < shape.x1 && shape.y0 < shape.y1
             ? Rect{int32_t(shape.x0), int32_t(shape.y0), int32_t(shape.x1), int32_t(shape.y1)}
             : Rect{0, 0, 0, 0};
  return true;
}

void DrawTexelRow(const Pipeline& p, const FastConfig& fc, uint32_t diffuse, const uint32_t* texels, int32_t y,
                  int32_t x0, int32_t width) {
  static const int32_t kRowZero = 0;
  SpanParams sp = MakeParams(p, fc, diffuse);
  SpanFn fn = PickSpan(fc.textured ? 1 : 0, sp.multiply, p.alphaTest, BlendFor(fc, sp));
  QuadRows rows;
  rows.tex = reinterpret_cast<const uint8_t*>(texels);
  rows.vmap = &kRowZero;
  rows.target = p.bits;
  rows.targetPitch = p.pitch;
  rows.x0 = x0;
  rows.y0 = y;
  rows.y1 = y + 1;
  rows.width = width;
  fn(sp, rows);
}

}  // namespace raster::detail

namespace raster {
bool SetWideSpans(bool enabled) {
  bool was = detail::g_wide;
  detail::g_wide = enabled && __builtin_cpu_supports("avx2");
  return was;
}
}  // namespace raster

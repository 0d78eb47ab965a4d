// The triangle path: exact set-up, scanline spans by the top-left rule, and the per-pixel
// pipeline for everything the span loops do not take (rotated, filtered, depth-tested...).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "Internal.h"

namespace raster::detail {

namespace {
// Vertices farther out than this are clipped first, so the integer set-up never overflows.
constexpr double kGuard = 16384.0;

// Rounds towards negative infinity, where plain C++ division rounds towards zero: -7 / 2 gives -3
// with a remainder, so it becomes -4. The correction looks only at the sign of n, so d must be
// positive.
__int128 FloorDiv128(__int128 n, int64_t d) {
  __int128 q = n / d;
  if (n % d != 0 && n < 0) --q;
  return q;
}

// Saturates at plus or minus 2^50, so a coordinate far outside the texture still fits 64 bits when
// narrowed.
int64_t Clamp64(__int128 v) {
  constexpr int64_t kLimit = int64_t(1) << 50;
  return v > kLimit ? kLimit : v < -kLimit ? -kLimit : int64_t(v);
}
}  // namespace

// Rounds to the nearest sub-pixel step, halves upwards. DrawTriangle and DrawClipped keep v finite
// and inside the guard band before it gets here.
int64_t SnapCoord(double v) { return int64_t(std::floor(v * kSubPixel + 0.5)); }

// Texel position with 16 fraction bits: 0.5 on a texture 64 wide is 32 texels, stored as 2097152.
// NaN and infinity become 0, and the clamp to 2^20 texels bounds what Plane multiplies.
int64_t QuantizeTex(float coord, int32_t size) {
  double t = double(coord) * size;
  if (!std::isfinite(t)) return 0;
  t = std::clamp(t, -1048576.0, 1048576.0);
  return int64_t(std::floor(t * 65536.0 + 0.5));
}

// Needs a positive d, like FloorDiv128. Callers write -FloorDiv(-n, d) to get the ceiling.
int64_t FloorDiv(int64_t n, int64_t d) {
  int64_t q = n / d;
  if (n % d != 0 && n < 0) --q;
  return q;
}

int64_t TexPlane::Eval(int64_t px, int64_t py) const {
  return Clamp64(FloorDiv128(n0 + kx * px + ky * py, d));
}

// Splits the value at the start pixel into a whole part q and a remainder r with 0 <= r < d, and
// the step per pixel likewise into qx and rx. Stepping is then exact, with no rounding error
// building up along a row.
void TexStepper::Start(const TexPlane& plane, int64_t px, int64_t py) {
  d = plane.d;
  __int128 n = plane.n0 + plane.kx * px + plane.ky * py;
  q = FloorDiv128(n, d);
  r = int64_t(n - q * d);
  qx = FloorDiv128(plane.kx, d);
  rx = int64_t(plane.kx - qx * d);
}

int64_t TexStepper::Value() const { return Clamp64(q); }

// Returns false for a culled or zero-area triangle, in which case the edges are not set. On
// success area2 is positive and every edge function grows towards the inside.
bool TriangleSetup::Init(const Vertex& a, const Vertex& b, const Vertex& c, uint32_t cull) {
  const Vertex* in[3] = {&a, &b, &c};
  for (int i = 0; i < 3; ++i) {
    v[i] = in[i];
    X[i] = SnapCoord(in[i]->x);
    Y[i] = SnapCoord(in[i]->y);
  }
  area2 = (X[1] - X[0]) * (Y[2] - Y[0]) - (Y[1] - Y[0]) * (X[2] - X[0]);
  if (area2 == 0) return false;
  // Positive area is clockwise on the screen (y grows downwards).
  if ((area2 > 0 && cull == kCullClockwise) || (area2 < 0 && cull == kCullCounterClockwise))
    return false;
  // Swapping vertices 1 and 2 turns the winding round but leaves vertex 0 in place, which flat
  // shading relies on for its colour.
  if (area2 < 0) {
    std::swap(v[1], v[2]);
    std::swap(X[1], X[2]);
    std::swap(Y[1], Y[2]);
    area2 = -area2;
  }
  // Edge i runs between the two other vertices, so its value at a pixel divided by area2 is the
  // weight of vertex i. a and b carry kSubPixel because they are multiplied by whole pixels, while
  // c is already in sub-pixel units.
  for (int i = 0; i < 3; ++i) {
    int j = (i + 1) % 3, k = (i + 2) % 3;
    int64_t dx = X[k] - X[j], dy = Y[k] - Y[j];
    edge[i].a = -dy * kSubPixel;
    edge[i].b = dx * kSubPixel;
    edge[i].c = -dx * Y[j] + dy * X[j];
    // The bias turns a value of exactly 0 into a hit on left edges (going up) and top edges (going
    // right) only. A pixel on an edge shared by two triangles is therefore drawn once.
    edge[i].bias = (dy < 0 || (dy == 0 && dx > 0)) ? 1 : 0;
  }
  return true;
}

// Weights the vertex values by the edge functions and leaves the division to the reader of the
// plane, so nothing is rounded here.
TexPlane TriangleSetup::Plane(const int64_t q[3]) const {
  TexPlane p;
  for (int i = 0; i < 3; ++i) {
    p.n0 += __int128(edge[i].c) * q[i];
    p.kx += __int128(edge[i].a) * q[i];
    p.ky += __int128(edge[i].b) * q[i];
  }
  // area2 normalises the weights; the extra 256 drops 8 of the 16 fraction bits, so evaluated
  // coordinates have 8 left.
  p.d = area2 * 256;
  return p;
}

TexPlane TriangleSetup::PlaneU(int set, int32_t width) const {
  int64_t q[3];
  for (int i = 0; i < 3; ++i) q[i] = QuantizeTex(v[i]->u[set], width);
  return Plane(q);
}

TexPlane TriangleSetup::PlaneV(int set, int32_t height) const {
  int64_t q[3];
  for (int i = 0; i < 3; ++i) q[i] = QuantizeTex(v[i]->v[set], height);
  return Plane(q);
}

// Decides once for the whole triangle, since the gradients are constant. Both planes must come
// from the same triangle because only u.d is used.
bool LinearFilter(const SamplerConfig& s, const TexPlane& u, const TexPlane& v) {
  if (s.magFilter == s.minFilter) return s.magFilter == kFilterLinear;
  // More than one texel per pixel step in either direction minifies.
  double scale = double(u.d) * 256.0;
  // Squared lengths are compared with 1, which saves the roots. A step of 512 in 8-bit fractions
  // is 2 texels, so 4 > 1 minifies; exactly one texel per pixel uses the magnification filter.
  double dx = (double(u.kx) * double(u.kx) + double(v.kx) * double(v.kx)) / (scale * scale);
  double dy = (double(u.ky) * double(u.ky) + double(v.ky) * double(v.ky)) / (scale * scale);
  bool minify = std::max(dx, dy) > 1.0;
  return (minify ? s.minFilter : s.magFilter) == kFilterLinear;
}

namespace {

// --- per-triangle shading state ---

struct ColorSource {
  // When true, diffuse and specular hold for every pixel; otherwise they are ignored and the
  // colours are mixed from v.
  bool constant = true;
  uint32_t diffuse = 0, specular = 0;
  const Vertex* v[3] = {};
};

// Mixes each 8-bit channel on its own, rounding to nearest: halves of 0 and 255 give 127.5, stored
// as 128. The clamp catches weights that rounding pushed slightly out of range.
uint32_t LerpColor(const ColorSource& c, bool specular, const double w[3]) {
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    double sum = 0.0;
    for (int i = 0; i < 3; ++i) sum += w[i] * Chan(specular ? c.v[i]->specular : c.v[i]->diffuse, shift);
    out |= uint32_t(std::clamp(std::floor(sum + 0.5), 0.0, 255.0)) << shift;
  }
  return out;
}

// Texture planes per stage (each stage may sample a texture of its own size).
struct StagePlanes {
  TexPlane u[kMaxStages], v[kMaxStages];
  bool used[kMaxStages] = {};
  bool linear[kMaxStages] = {};
};

// Stages that read no texture, or have no bits bound, keep used false and their planes are not
// read later.
void PlanStages(const Pipeline& p, const TriangleSetup& t, StagePlanes* sp) {
  for (int s = 0; s < p.stageCount; ++s) {
    if (!p.stages[s].usesTexture || !p.tex[s].bits) continue;
    int set = int(p.stages[s].texCoord);
    sp->u[s] = t.PlaneU(set, p.tex[s].width);
    sp->v[s] = t.PlaneV(set, p.tex[s].height);
    sp->used[s] = true;
    sp->linear[s] = LinearFilter(p.samplers[s], sp->u[s], sp->v[s]);
  }
}

// Narrows the half-open span [xa, xb), which comes in holding the clip range. With a = 2, k = -4
// the first inside pixel is 3; with a = -2, k = 5 the end is 3, so 2 is the last. A level edge
// that fails empties the span, and since xa only grows and xb only shrinks, it stays empty.
void RowSpan(const TriangleSetup& t, int64_t py, int64_t* xa, int64_t* xb) {
  for (const Edge& e : t.edge) {
    int64_t k = e.b * py + e.c + e.bias;  // inside when a * px + k > 0
    if (e.a > 0) {
      *xa = std::max(*xa, FloorDiv(-k, e.a) + 1);
    } else if (e.a < 0) {
      *xb = std::min(*xb, -FloorDiv(-k, -e.a));
    } else if (k <= 0) {
      *xb = *xa;
    }
  }
}

// Uses the edge values without the bias, which serves coverage only. The three add up to area2, so
// the weights sum to 1 apart from rounding.
void Weights(const TriangleSetup& t, int64_t px, int64_t py, double w[3]) {
  for (int i = 0; i < 3; ++i) {
    const Edge& e = t.edge[i];
    w[i] = double(e.a * px + e.b * py + e.c) / double(t.area2);
  }
}

void ShadeRow(const Pipeline& p, const TriangleSetup& t, const StagePlanes& sp,
              const ColorSource& color, int64_t py, int64_t xa, int64_t xb) {
  TexStepper su[kMaxStages], sv[kMaxStages];
  for (int s = 0; s < p.stageCount; ++s) {
    if (!sp.used[s]) continue;
    su[s].Start(sp.u[s], xa, py);
    sv[s].Start(sp.v[s], xa, py);
  }
  // With equal depths the vertex value is used directly, which spares the weights and keeps
  // rounding noise out of the depth compare.
  bool zVaries = p.depthTest && !(t.v[0]->z == t.v[1]->z && t.v[0]->z == t.v[2]->z);
  uint32_t texels[kMaxStages] = {};
  for (int64_t px = xa; px < xb; ++px) {
    for (int s = 0; s < p.stageCount; ++s) {
      if (sp.used[s]) {
        texels[s] = SampleTexture(p.tex[s], p.samplers[s], su[s].Value(), sv[s].Value(), sp.linear[s]);
        // The steppers must advance before any test can skip the pixel, or the rest of the row
        // would read shifted texels.
        su[s].Next();
        sv[s].Next();
      } else {
        // A stage without a texture sees opaque black.
        texels[s] = 0xFF000000u;
      }
    }
    double w[3];
    bool needWeights = !color.constant || zVaries;
    if (needWeights) Weights(t, px, int64_t(py), w);
    uint32_t diffuse = color.constant ? color.diffuse : LerpColor(color, false, w);
    uint32_t specular = color.constant ? color.specular : LerpColor(color, true, w);
    uint32_t c = RunStages(p, diffuse, specular, texels);
    // Comes before the depth test, so a pixel rejected here leaves both colour and depth as they
    // were.
    if (p.alphaTest && !AlphaPasses(p, c >> 24)) continue;
    int32_t x = int32_t(px), y = int32_t(py);
    uint32_t* zcell = nullptr;
    uint32_t zq = 0;
    if (p.depthTest) {
      double z = zVaries ? w[0] * t.v[0]->z + w[1] * t.v[1]->z + w[2] * t.v[2]->z : t.v[0]->z;
      zq = uint32_t(std::clamp(z, 0.0, 1.0) * p.depthMax + 0.5);
      zcell = p.depth + size_t(y) * p.depthPitch + x;
      if (!CompareOk(p.depthFunc, zq, *zcell)) continue;
    }
    uint32_t out = p.blend ? BlendPixel(p, c, LoadTarget(p, x, y)) : c;
    StoreTarget(p, x, y, out);
    // zcell is set only when depth testing is on, so depthWrite has no effect without the test.
    if (zcell && p.depthWrite) *zcell = zq;
  }
}

// A 64-bit copy of a texture stepper, for rows whose values are known to be small.
struct Step64 {
  // Same split as TexStepper: the exact value is q + r / d, and Index drops the 8 fraction bits.
  int64_t q, qx, r, rx, d;
  int64_t Index() const { return q >> 8; }
  void Next() {
    q += qx;
    r += rx;
    // Both r and rx are below d, so one carry is enough. With d = 4, q = -2, r = 1 and a step of
    // 3/4, r reaches 4 and becomes q = -1, r = 0.
    if (r >= d) r -= d, ++q;
  }
};
// Checks the start value and the step. On false, out is untouched and the caller stays with the
// 128-bit steppers.
bool Narrow(const TexStepper& st, Step64* out) {
  constexpr __int128 kLimit = __int128(1) << 48;
  if (st.q > kLimit || st.q < -kLimit || st.qx > kLimit || st.qx < -kLimit) return false;
  *out = Step64{int64_t(st.q), int64_t(st.qx), st.r, st.rx, st.d};
  return true;
}

inline int64_t ClampIndex(int64_t i, int32_t size) { return i < 0 ? 0 : i >= size ? size - 1 : i; }

// Rows of turned pictures: the texels are fetched along the row (point sampling), and the
// colour, test and blend arithmetic of the span loops does the rest. Same pixels as the
// per-pixel pipeline, a fraction of its time.
void ShadeRowFast(const Pipeline& p, const FastConfig& fc, const StagePlanes& sp, uint32_t diffuse, int64_t py,
                  int64_t xa, int64_t xb) {
  // Kept between rows so that its memory is reused, with one buffer per thread. Untextured rows do
  // not fill it.
  static thread_local std::vector<uint32_t> texels;
  int32_t n = int32_t(xb - xa);
  if (fc.textured) {
    texels.resize(size_t(n));
    const TexView& t = p.tex[0];
    const SamplerConfig& s = p.samplers[0];
    TexStepper su, sv;
    su.Start(sp.u[0], xa, py);
    sv.Start(sp.v[0], xa, py);
    Step64 u, v;
    bool clamp = s.addressU == kAddressClamp && s.addressV == kAddressClamp;
    // The quick loop handles clamping in both directions only; other address modes, or values too
    // large to narrow, go through AddressIndex below.
    if (clamp && Narrow(su, &u) && Narrow(sv, &v)) {
      for (int32_t i = 0; i < n; ++i, u.Next(), v.Next()) {
        const uint8_t* row = t.bits + size_t(ClampIndex(v.Index(), t.height)) * t.pitch;
        std::memcpy(&texels[size_t(i)], row + size_t(ClampIndex(u.Index(), t.width)) * 4, 4);
      }
    } else {
      for (int32_t i = 0; i < n; ++i, su.Next(), sv.Next()) {
        int64_t x = su.Value() >> 8, y = sv.Value() >> 8;
        AddressIndex(&x, t.width, s.addressU);
        AddressIndex(&y, t.height, s.addressV);
        std::memcpy(&texels[size_t(i)], t.bits + size_t(y) * t.pitch + size_t(x) * 4, 4);
      }
    }
  }
  DrawTexelRow(p, fc, diffuse, texels.data(), int32_t(py), int32_t(xa), n);
}

// Whether a triangle's rows can go through the span arithmetic: the states the spans take,
// one colour, point sampling and texel addresses that always name a texel.
bool RowsFast(const Pipeline& p, const FastConfig* fc, const StagePlanes& sp, const ColorSource& color) {
  if (!fc || !color.constant) return false;
  if (!fc->textured) return true;
  const SamplerConfig& s = p.samplers[0];
  return sp.used[0] && !sp.linear[0] && s.addressU != kAddressBorder && s.addressV != kAddressBorder;
}

void RasterTriangle(const Pipeline& p, const TriangleSetup& t, const FastConfig* fc) {
  int64_t minX = std::min({t.X[0], t.X[1], t.X[2]}), maxX = std::max({t.X[0], t.X[1], t.X[2]});
  int64_t minY = std::min({t.Y[0], t.Y[1], t.Y[2]}), maxY = std::max({t.Y[0], t.Y[1], t.Y[2]});
  // The first column is the ceiling of the left extreme and the end is one past the floor of the
  // right one: an extent of 2.25 to 5.5 covers columns 3, 4 and 5. Rows work the same way, and
  // both are cut to the clip rectangle.
  int64_t x0 = std::max<int64_t>(p.clipLeft, -FloorDiv(-minX, kSubPixel));
  int64_t x1 = std::min<int64_t>(p.clipRight, FloorDiv(maxX, kSubPixel) + 1);
  int64_t y0 = std::max<int64_t>(p.clipTop, -FloorDiv(-minY, kSubPixel));
  int64_t y1 = std::min<int64_t>(p.clipBottom, FloorDiv(maxY, kSubPixel) + 1);
  if (x0 >= x1 || y0 >= y1) return;
  StagePlanes sp;
  PlanStages(p, t, &sp);
  ColorSource color;
  color.diffuse = t.v[0]->diffuse;
  color.specular = t.v[0]->specular;
  color.constant = p.flat || (t.v[0]->diffuse == t.v[1]->diffuse && t.v[0]->diffuse == t.v[2]->diffuse &&
                              t.v[0]->specular == t.v[1]->specular && t.v[0]->specular == t.v[2]->specular);
  for (int i = 0; i < 3; ++i) color.v[i] = t.v[i];
  bool fastRows = RowsFast(p, fc, sp, color);
  for (int64_t py = y0; py < y1; ++py) {
    // Reset for every row, because RowSpan narrows them in place.
    int64_t xa = x0, xb = x1;
    RowSpan(t, py, &xa, &xb);
    if (xa >= xb) continue;
    if (fastRows) ShadeRowFast(p, *fc, sp, color.diffuse, py, xa, xb);
    else ShadeRow(p, t, sp, color, py, xa, xb);
  }
}

// --- guard-band clipping ---

Vertex Lerp(const Vertex& a, const Vertex& b, double f) {
  Vertex o;
  o.x = a.x + (b.x - a.x) * f;
  o.y = a.y + (b.y - a.y) * f;
  o.z = float(a.z + (b.z - a.z) * f);
  auto mix = [f](uint32_t ca, uint32_t cb) {
    uint32_t out = 0;
    for (int s = 0; s < 32; s += 8)
      out |= uint32_t(std::floor(Chan(ca, s) + (double(Chan(cb, s)) - Chan(ca, s)) * f + 0.5)) << s;
    return out;
  };
  o.diffuse = mix(a.diffuse, b.diffuse);
  o.specular = mix(a.specular, b.specular);
  for (int i = 0; i < 8; ++i) {
    o.u[i] = float(a.u[i] + (double(b.u[i]) - a.u[i]) * f);
    o.v[i] = float(a.v[i] + (double(b.v[i]) - a.v[i]) * f);
  }
  return o;
}

// Clips a polygon against one side: coordinate (0 = x, 1 = y) times sign at most kGuard.
std::vector<Vertex> ClipSide(const std::vector<Vertex>& in, int axis, double sign) {
  std::vector<Vertex> out;
  // Zero or more means inside, so a vertex exactly on the limit is kept.
  auto dist = [&](const Vertex& v) { return kGuard - sign * (axis ? v.y : v.x); };
  for (size_t i = 0; i < in.size(); ++i) {
    const Vertex& a = in[i];
    const Vertex& b = in[(i + 1) % in.size()];
    double da = dist(a), db = dist(b);
    if (da >= 0) out.push_back(a);
    // The signs differ here, so the divisor is not zero and f lies in 0 to 1. For x from 16000 to
    // 17000, da = 384 and db = -616 give f = 0.384, which lands on 16384.
    if ((da >= 0) != (db >= 0)) out.push_back(Lerp(a, b, da / (da - db)));
  }
  return out;
}

// Looks at the position only; texture coordinates that are not finite are dealt with in
// QuantizeTex.
bool Finite(const Vertex& v) { return std::isfinite(v.x) && std::isfinite(v.y); }
bool WithinGuard(const Vertex& v) { return std::fabs(v.x) <= kGuard && std::fabs(v.y) <= kGuard; }

void DrawClipped(const Pipeline& p, const Vertex& a, const Vertex& b, const Vertex& c, const FastConfig* fc) {
  // The winding is decided before clipping, so culling sees the original triangle.
  std::vector<Vertex> poly{a, b, c};
  // Same sign convention as area2 in Init, but on unsnapped coordinates, which may be too large to
  // snap.
  double area = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
  if ((area > 0 && p.cull == kCullClockwise) || (area < 0 && p.cull == kCullCounterClockwise)) return;
  for (int axis = 0; axis < 2 && !poly.empty(); ++axis)
    for (double sign : {1.0, -1.0}) poly = ClipSide(poly, axis, sign);
  if (p.flat)  // the new first vertex must still carry the triangle's colour
    for (Vertex& v : poly) v.diffuse = a.diffuse, v.specular = a.specular;
  // A clipped triangle stays convex, so a fan from its first vertex covers it. Fewer than three
  // vertices draw nothing.
  for (size_t i = 1; i + 1 < poly.size(); ++i) {
    TriangleSetup t;
    // Culling is already settled, hence kCullNone; Init still drops slivers and repeated vertices
    // with no area.
    if (t.Init(poly[0], poly[i], poly[i + 1], kCullNone)) RasterTriangle(p, t, fc);
  }
}

// A triangle with a NaN or infinite position is dropped whole. The usual case, entirely inside the
// guard band, skips clipping and its vertex copies.
void DrawTriangle(const Pipeline& p, const Vertex& a, const Vertex& b, const Vertex& c, const FastConfig* fc) {
  if (!Finite(a) || !Finite(b) || !Finite(c)) return;
  if (!WithinGuard(a) || !WithinGuard(b) || !WithinGuard(c)) {
    DrawClipped(p, a, b, c, fc);
    return;
  }
  TriangleSetup t;
  if (t.Init(a, b, c, p.cull)) RasterTriangle(p, t, fc);
}
}  // namespace

// One or two vertices left over at the end are ignored.
void DrawTriangleList(const Pipeline& p, const Vertex* v, int count) {
  FastConfig fast;
  bool fastOk = p.fastPath && PrepareFast(p, &fast);
  for (int i = 0; i + 2 < count; i += 3) {
    // Tries two consecutive triangles as one quad, which needs six vertices. On success the extra
    // 3 plus the loop's own step moves past both; otherwise only the first is drawn and the second
    // gets its own turn.
    if (fastOk && i + 5 < count && TryFastQuad(p, fast, v + i)) {
      i += 3;
      continue;
    }
    DrawTriangle(p, v[i], v[i + 1], v[i + 2], fastOk ? &fast : nullptr);
  }
}

}  // namespace raster::detail

// Shared between the device's source files: object internals, channel arithmetic and
// the per-draw pipeline record that the triangle and span code read.
#pragma once
#include <cstdint>
#include <new>

#include "platform/Raster.h"

namespace raster {

namespace detail {
// The device states a draw is made with; a waiting draw keeps its own (see Deferred.cpp).
struct DrawState {
  uint32_t render[static_cast<int>(RenderState::Count)];
  uint32_t sampler[kMaxStages][static_cast<int>(SamplerState::Count)];
  uint32_t stage[kMaxStages][static_cast<int>(StageState::Count)];
  Texture* textures[kMaxStages];
  Viewport viewport;
  uint32_t vertexFormat;
  bool fastPath;
};

// Draws into a back buffer wait in their device until something reads or changes pixels
// (see Deferred.cpp); every door to pixels below draws them first.
extern Device* g_pendingDevice;
extern bool g_flushing;
void FlushPendingNow();
inline void FlushPending() {
  if (g_pendingDevice && !g_flushing) FlushPendingNow();
}
uint64_t NewVersion();
void DeleteDeferred(Deferred* deferred);
}  // namespace detail

// The one door into the objects' private parts for the device's own files.
struct Access {
  static Surface* NewSurface(const SurfaceDesc& desc, Texture* parent);
  static Texture* NewTexture() { return new (std::nothrow) Texture(); }
  static void DeleteSurface(Surface* s) {
    detail::FlushPending();  // a waiting draw may read it
    delete s;
  }
  // A clear of the whole surface waits until something reads the pixels; draws that
  // overwrite parts of it meanwhile take those parts off it, and once they have covered
  // everything it is dropped (the frame's clear before a full-screen picture). Every reader
  // and writer but such a draw goes through Bits.
  static uint8_t* Bits(Surface* s) {
    detail::FlushPending();
    if (s->clearPending_) ResolveClear(s);
    return s->bits_;
  }
  static uint8_t* BitsKeepingClear(Surface* s) { return s->bits_; }
  static void DeferClear(Surface* s, uint32_t argb) {
    s->clearPending_ = true;
    s->clearArgb_ = argb;
    s->clearDoneCount_ = 0;
    s->clearDoneArea_ = 0;
  }
  static bool ClearPending(const Surface* s) { return s->clearPending_; }
  // Takes a rectangle a draw overwrites off the waiting clear; false when it overlaps one
  // already taken off (or too many are), and the clear must then be written first.
  static bool TakeOffClear(Surface* s, const Rect& r);
  // Writes what is left of the waiting clear.
  static void ResolveClear(Surface* s);
  static int32_t Pitch(const Surface* s) { return s->pitch_; }
  static uint32_t* Depth(Surface* s) {
    detail::FlushPending();
    return s->depth_;
  }
  static const SurfaceDesc& Desc(const Surface* s) { return s->desc_; }
  static bool Locked(const Surface* s) { return s->locked_; }
  static void Touch(Surface* s) {
    s->decodedValid_ = false;
    s->version_ = detail::NewVersion();
  }
  static uint64_t Version(const Surface* s) { return s->version_; }
  // Texels of a DXT surface as 0xAARRGGBB (pitch = width), decoded when stale.
  static const uint32_t* Decoded(Surface* s);
  static Surface* Level(Texture* t, int32_t level) { return t->levels_[level]; }
  static Device* NewDevice() { return new (std::nothrow) Device(); }
  static void SetLevels(Texture* t, int32_t count) { t->levelCount_ = count; }
  static void SetLevel(Texture* t, int32_t i, Surface* s) { t->levels_[i] = s; }
  static void DeleteTexture(Texture* t) { delete t; }
  static Stats& DeviceStats(Device* d) { return d->stats_; }
  static void FlushDevice(Device* d) { d->Flush(false); }
};

namespace detail {

// a * b / 255 rounded to nearest, exactly, for 8-bit a and b. The span code's SIMD lanes
// compute the same three steps, so both paths agree to the bit.
inline uint32_t Mul8(uint32_t a, uint32_t b) {
  uint32_t t = a * b + 128;
  return (t + (t >> 8)) >> 8;
}
inline uint32_t Sat8(int32_t v) { return v < 0 ? 0u : v > 255 ? 255u : uint32_t(v); }
inline uint32_t Chan(uint32_t argb, int shift) { return (argb >> shift) & 0xFF; }

// Channel widening and narrowing for n-bit fields.
inline uint32_t Widen(uint32_t v, int bits) { return v * 255 / ((1u << bits) - 1); }
inline uint32_t Narrow(uint32_t v, int bits) { return (v * ((1u << bits) - 1) + 127) / 255; }

struct FormatInfo {
  int bytes;        // per pixel; 0 for compressed
  int blockBytes;   // per 4 x 4 block for compressed, else 0
  bool alpha;
  bool color;       // uncompressed colour
  bool depth;
  uint32_t depthMax;
};
const FormatInfo& Info(Format format);
bool KnownFormat(Format format);

// A texture as the samplers see it: 0xAARRGGBB rows for 32-bit and decoded DXT formats,
// raw rows otherwise.
struct TexView {
  const uint8_t* bits = nullptr;
  int32_t pitch = 0, width = 0, height = 0;
  Format format = Format::Unknown;  // A8R8G8B8 for decoded DXT
};

// Stage and blend configuration of one draw call, read from the device states.
struct StageConfig {
  uint32_t colorOp, colorArg1, colorArg2, alphaOp, alphaArg1, alphaArg2, texCoord, result;
  bool usesTexture;
};
struct SamplerConfig {
  uint32_t addressU, addressV, border, magFilter, minFilter;
};

struct Pipeline {
  // target
  Surface* targetSurface = nullptr;
  uint8_t* bits = nullptr;
  int32_t pitch = 0;
  Format format = Format::Unknown;
  int32_t clipLeft = 0, clipTop = 0, clipRight = 0, clipBottom = 0;  // viewport ∩ target
  // depth
  bool depthTest = false, depthWrite = false;
  uint32_t depthFunc = kCompareLessEqual;
  uint32_t* depth = nullptr;
  int32_t depthPitch = 0;  // in values
  uint32_t depthMax = 0;
  // blending and tests
  bool blend = false;
  uint32_t srcBlend = kBlendOne, destBlend = kBlendZero, blendOp = kBlendOpAdd;
  bool alphaTest = false;
  uint32_t alphaLo = 0, alphaHi = 255;  // pass when lo <= a <= hi, inverted when set
  bool alphaInvert = false;
  uint32_t cull = kCullNone;
  bool flat = false;
  bool specular = false;
  uint32_t textureFactor = 0xFFFFFFFF;
  // stages
  int stageCount = 0;
  StageConfig stages[kMaxStages];
  TexView tex[kMaxStages];
  SamplerConfig samplers[kMaxStages];
  // vertex layout
  int32_t diffuseOffset = -1, specularOffset = -1, texOffset = 0, texSets = 0;
  bool fastPath = true;
  Stats* stats = nullptr;
};

// Alpha test and depth comparisons.
bool CompareOk(uint32_t func, uint32_t value, uint32_t reference);
void AlphaRange(uint32_t func, uint32_t reference, uint32_t* lo, uint32_t* hi, bool* invert);
inline bool AlphaPasses(const Pipeline& p, uint32_t a) {
  return ((a >= p.alphaLo) & (a <= p.alphaHi)) != p.alphaInvert;
}

// One decoded vertex.
struct Vertex {
  double x, y;
  float z;
  uint32_t diffuse, specular;
  float u[8], v[8];
};
void ReadVertex(const Pipeline& p, const uint8_t* data, Vertex* out);

// Draws vertices[0..5] when they form an axis-aligned quad the span loops can take (the
// order top-left, top-right, bottom-left, bottom-right, bottom-left, top-right, in either
// direction); false leaves them to the triangle path.
struct FastConfig {
  // Where a channel group's value comes from: the texel, a constant, or their product.
  // The constant is the product of up to two operands: diffuse (0) or texture factor (1).
  struct Source {
    bool texture = false;
    int constants = 0;
    int operand[2] = {0, 0};
  };
  Source color, alpha;
  bool textured = false;
  bool xrgbTexture = false;  // texture alpha reads as opaque
  bool xrgbTarget = false;   // target alpha bits are written as ones
  int blend = 0;             // 0 none, 1 source alpha over, 2 source alpha added
};
// Whether the draw's states are ones the span loops implement.
bool PrepareFast(const Pipeline& p, FastConfig* out);
bool TryFastQuad(const Pipeline& p, const FastConfig& config, const Vertex* vertices);
// Whether a quad writes every pixel it covers with values that do not depend on what was
// there (states the spans take, no tests, opaque); *out is the rectangle (maybe empty).
bool OverwriteRect(const Pipeline& p, const FastConfig& config, const Vertex* vertices, Rect* out);
// One row of a triangle (y, from x0, width pixels) whose texels were already fetched with
// point sampling, one per pixel in order, run through the span loops' arithmetic.
void DrawTexelRow(const Pipeline& p, const FastConfig& config, uint32_t diffuse, const uint32_t* texels,
                  int32_t y, int32_t x0, int32_t width);

// --- exact triangle set-up --------------------------------------------------------------
// Positions snap to 1/256 pixel and texture coordinates to 1/65536 texel; edge functions
// and texture coordinates are then evaluated exactly in integers, so a pixel gets the same
// texel whichever of a quad's two triangles draws it, and the span loops, which evaluate
// the same planes, give the same pixels as the triangle loops.
constexpr int kSubPixel = 256;
int64_t SnapCoord(double v);
int64_t QuantizeTex(float coord, int32_t size);
int64_t FloorDiv(int64_t n, int64_t d);  // d > 0

// Texel coordinate in 1/256 texel units, floor(N / d) with N linear in the pixel position.
struct TexPlane {
  __int128 n0 = 0, kx = 0, ky = 0;
  int64_t d = 1;
  int64_t Eval(int64_t px, int64_t py) const;
};
// Steps a plane along a row: q = floor(N / d), r = N - q * d.
struct TexStepper {
  __int128 q = 0, qx = 0;
  int64_t r = 0, rx = 0, d = 1;
  void Start(const TexPlane& plane, int64_t px, int64_t py);
  void Next() {
    q += qx;
    r += rx;
    if (r >= d) {
      r -= d;
      ++q;
    }
  }
  int64_t Value() const;
};

struct Edge {
  int64_t a = 0, b = 0, c = 0;  // E = a * px + b * py + c over pixel centres
  int64_t bias = 0;             // 1 for top and left edges, whose centres are inside
};
struct TriangleSetup {
  const Vertex* v[3];   // in positive winding; v[0] is the triangle's first vertex
  int64_t X[3], Y[3];
  int64_t area2 = 0;
  Edge edge[3];         // edge[i] is opposite v[i] and weighs it
  // False for culled, degenerate or out-of-range triangles.
  bool Init(const Vertex& a, const Vertex& b, const Vertex& c, uint32_t cull);
  TexPlane Plane(const int64_t q[3]) const;
  TexPlane PlaneU(int set, int32_t width) const;
  TexPlane PlaneV(int set, int32_t height) const;
};
// Whether a stage samples with the magnification or the minification filter.
bool LinearFilter(const SamplerConfig& s, const TexPlane& u, const TexPlane& v);
bool AddressIndex(int64_t* index, int32_t size, uint32_t mode);

// Draws the triangles of one call; fast quads are tried first when allowed.
void DrawTriangleList(const Pipeline& p, const Vertex* vertices, int count);

// The benchmarks' recorder; operations test the pointer and report only when it is set.
extern DrawRecorder g_recorder;
void Report(DrawRecord& record);
RecordedSurface Recorded(Surface* surface);
// Reports a fill of a rectangle of target with one colour (a clear or a colour fill).
void ReportClear(const Device* device, Surface* target, const Rect& r, uint32_t argb);

// Pixel pipeline, shared by the triangle and span code.
uint32_t SampleTexture(const TexView& t, const SamplerConfig& s, int64_t tu, int64_t tv,
                       bool linear);
uint32_t RunStages(const Pipeline& p, uint32_t diffuse, uint32_t specular,
                   const uint32_t* texels);
uint32_t BlendPixel(const Pipeline& p, uint32_t src, uint32_t dst);
uint32_t LoadTarget(const Pipeline& p, int32_t x, int32_t y);
void StoreTarget(const Pipeline& p, int32_t x, int32_t y, uint32_t argb);

}  // namespace detail
}  // namespace raster

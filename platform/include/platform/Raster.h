// The CPU graphics device: the stand-in for the hardware device the engine's graphics
// area was written against. Textures and surfaces in the pixel formats that area uses,
// render targets, a viewport, the fixed-function render, sampler and texture-stage states
// of two-dimensional drawing, triangle lists of pre-transformed vertices drawn from
// memory, copies between surfaces, and present to the window.
//
// Callers: the engine's graphics area only (screens, graphs, 2-D drawing, glyph cache).
// Everything runs on the thread that owns the main window; nothing here is locked.
//
// Rasterisation follows the usual rules of that device: pixel centres at whole
// coordinates, a pixel is drawn when its centre lies inside the triangle, and a centre on
// an edge belongs to the triangle only when that edge is a top or a left edge. So a quad
// whose corners sit at (x - 0.5, y - 0.5) covers exactly the pixels x.. and lands texel
// for texel, and the two triangles of a quad never both draw their shared diagonal.
//
// Objects are reference counted. Every Create* call and every call that hands out an
// object (GetBackBuffer, Texture::GetSurfaceLevel, Device::GetRenderTarget, ...) returns
// it with one reference the caller owns and gives back with Release(). A texture's level
// surfaces share the texture's count. The device keeps its own references to what is
// bound (textures, render target, depth surface), so releasing a bound object is safe.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/Window.h"

namespace raster {

using plat::Rect;

// Results: non-negative is success.
enum Result : int32_t {
  kOk = 0,
  kInvalidCall = -1,   // bad argument, wrong object kind, bad state value, locked surface
  kDeviceLost = -2,    // a present failed; release and re-create the device
  kOutOfMemory = -3,
  kNotAvailable = -4,  // the device does not offer this (format, primitive type, ...)
};

// Pixel formats, with the numeric codes the engine logs and keeps in its format table.
constexpr uint32_t FourCc(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
         uint32_t(uint8_t(d)) << 24;
}
enum class Format : uint32_t {
  Unknown = 0,
  A8R8G8B8 = 21,
  X8R8G8B8 = 22,
  R5G6B5 = 23,
  X1R5G5B5 = 24,
  A1R5G5B5 = 25,
  A4R4G4B4 = 26,
  D32 = 71,
  D24X8 = 77,
  D16 = 80,
  DXT1 = FourCc('D', 'X', 'T', '1'),
  DXT2 = FourCc('D', 'X', 'T', '2'),
  DXT3 = FourCc('D', 'X', 'T', '3'),
  DXT4 = FourCc('D', 'X', 'T', '4'),
  DXT5 = FourCc('D', 'X', 'T', '5'),
};
const char* FormatName(Format format);  // "X8R8G8B8", ...; "UNKNOWN" for others
bool IsColorFormat(Format format);       // the six uncompressed colour formats
bool IsCompressedFormat(Format format);  // DXT1 ... DXT5
bool IsDepthFormat(Format format);       // D16, D24X8, D32
bool FormatHasAlpha(Format format);
int BytesPerPixel(Format format);        // 0 for compressed formats

// Pixel conversion between a colour format and 0xAARRGGBB. Narrow channels widen as
// v * 255 / (2^n - 1) (integer division) and narrow with rounding, so every value of a
// narrow channel survives a round trip. X bits read as opaque and are written as ones.
uint32_t ReadPixel(Format format, const void* pixel);
void WritePixel(Format format, void* pixel, uint32_t argb);
// Decodes one 4 x 4 block of DXT1 ... DXT5 into 0xAARRGGBB texels, row by row. Colour
// endpoints widen by the rule above; DXT2 and DXT4 are decoded like DXT3 and DXT5.
void DecodeDxtBlock(Format format, const void* block, uint32_t out[16]);

// Resource usage, pools and lock flags.
enum Usage : uint32_t { kUsageRenderTarget = 0x1, kUsageDepthStencil = 0x2, kUsageDynamic = 0x200 };
enum class Pool : uint32_t { Default = 0, Managed = 1, SystemMemory = 2 };
enum LockFlags : uint32_t { kLockReadOnly = 0x10, kLockNoOverwrite = 0x1000, kLockDiscard = 0x2000 };

struct SurfaceDesc {
  Format format = Format::Unknown;
  uint32_t usage = 0;
  Pool pool = Pool::Default;
  int32_t width = 0, height = 0;
};
struct LockedRect {
  int32_t pitch = 0;      // bytes from one row (of blocks, for DXT) to the next
  void* bits = nullptr;   // the first pixel (block) of the locked rectangle
};

class Texture;
class Device;
namespace detail {
struct Deferred;
struct DrawState;
}

class Surface {
 public:
  void AddRef();
  void Release();
  SurfaceDesc GetDesc() const;
  // Locks the whole surface or a rectangle (right and bottom exclusive; block-aligned
  // for DXT). Depth surfaces cannot be locked. A surface is locked at most once at a time.
  Result Lock(LockedRect* out, const Rect* rect, uint32_t flags);
  Result Unlock();

 private:
  friend class Texture;
  friend class Device;
  friend struct Access;
  Surface() = default;
  ~Surface();
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;

  int32_t refs_ = 1;
  Texture* parent_ = nullptr;  // a texture level shares its texture's count
  SurfaceDesc desc_;
  int32_t pitch_ = 0;
  uint8_t* bits_ = nullptr;
  uint32_t* depth_ = nullptr;   // depth surfaces: one value per pixel
  uint32_t* decoded_ = nullptr; // DXT surfaces: texels as 0xAARRGGBB for sampling
  size_t bitsBytes_ = 0, depthBytes_ = 0, decodedBytes_ = 0;  // as allocated
  bool decodedValid_ = false;
  bool locked_ = false;
  bool lockWrites_ = false;
  bool clearPending_ = false;  // a whole-surface clear not yet written (see Access::Bits)
  uint32_t clearArgb_ = 0;
  Rect clearDone_[8] = {};     // parts of it that draws have overwritten since
  int32_t clearDoneCount_ = 0;
  int64_t clearDoneArea_ = 0;
  uint64_t version_ = 0;       // new whenever the pixels may have changed, unique over all surfaces
};

class Texture {
 public:
  void AddRef();
  void Release();
  int32_t GetLevelCount() const { return levelCount_; }
  SurfaceDesc GetLevelDesc(int32_t level) const;
  // Hands out the level's surface with one reference (shared with the texture).
  Result GetSurfaceLevel(int32_t level, Surface** out);
  Result Lock(int32_t level, LockedRect* out, const Rect* rect, uint32_t flags);
  Result Unlock(int32_t level);

 private:
  friend class Device;
  friend class Surface;
  friend struct Access;
  Texture() = default;
  ~Texture();
  Texture(const Texture&) = delete;
  Texture& operator=(const Texture&) = delete;

  int32_t refs_ = 1;
  int32_t levelCount_ = 0;
  Surface* levels_[16] = {};
};

// --- the adapter -----------------------------------------------------------------------

struct Caps {
  int32_t maxTextureWidth = 4096, maxTextureHeight = 4096;
  bool blendOperation = true;      // the blend operation can be chosen (reverse subtract)
  bool tempRegister = true;        // a stage may write its result to the temporary register
  bool squareTexturesOnly = false;
  uint32_t vertexShaderVersion = 0, pixelShaderVersion = 0;  // no shaders: 0
  int32_t maxTextureStages = 8;
};
struct DisplayMode {
  int32_t width = 0, height = 0, refreshRate = 60;
  Format format = Format::Unknown;
};
struct AdapterIdentifier {
  char driver[64] = {};
  char description[64] = {};
  uint32_t vendorId = 0, deviceId = 0;
};

Caps GetAdapterCaps();
AdapterIdentifier GetAdapterIdentifier();
// The desktop's mode: its size and X8R8G8B8 or R5G6B5 from the desktop depth.
DisplayMode GetDisplayMode();
// How many full-screen modes the display offers in this format (0 when none).
int32_t GetDisplayModeCount(Format format);
// Can a texture of this format (with kUsageRenderTarget: one that can be drawn into) be
// created on a device whose back buffer has the given format?
bool CheckTextureFormat(Format format, uint32_t usage, Format backBufferFormat);
bool CheckDepthFormat(Format depthFormat, Format backBufferFormat);
// Only single-sampled surfaces exist: true for 0 or 1 sample.
bool CheckMultiSample(Format format, int32_t samples);

// The 60 Hz vertical blank of the platform clock, for the engine's paced waits.
void WaitForVerticalBlank();

// --- device states ---------------------------------------------------------------------

enum Compare : uint32_t {
  kCompareNever = 1, kCompareLess, kCompareEqual, kCompareLessEqual,
  kCompareGreater, kCompareNotEqual, kCompareGreaterEqual, kCompareAlways,
};
enum Blend : uint32_t {
  kBlendZero = 1, kBlendOne, kBlendSrcColor, kBlendInvSrcColor, kBlendSrcAlpha,
  kBlendInvSrcAlpha, kBlendDestAlpha, kBlendInvDestAlpha, kBlendDestColor,
  kBlendInvDestColor, kBlendSrcAlphaSat,
};
enum BlendOp : uint32_t {
  kBlendOpAdd = 1, kBlendOpSubtract, kBlendOpRevSubtract, kBlendOpMin, kBlendOpMax,
};
enum Cull : uint32_t { kCullNone = 1, kCullClockwise, kCullCounterClockwise };
enum Shade : uint32_t { kShadeFlat = 1, kShadeGouraud = 2 };
enum Fill : uint32_t { kFillSolid = 3 };

// Render states with their defaults. Culling is off by default (mirrored quads wind the
// other way); the depth test is off until enabled.
enum class RenderState : uint32_t {
  ZEnable,           // 0/1, default 0
  ZWriteEnable,      // 0/1, default 1
  ZFunc,             // Compare, default kCompareLessEqual
  AlphaBlendEnable,  // 0/1, default 0
  SrcBlend,          // Blend, default kBlendOne
  DestBlend,         // Blend, default kBlendZero
  BlendOp,           // BlendOp, default kBlendOpAdd
  AlphaTestEnable,   // 0/1, default 0
  AlphaRef,          // 0-255, default 0
  AlphaFunc,         // Compare, default kCompareAlways
  CullMode,          // Cull, default kCullNone
  ShadeMode,         // Shade, default kShadeGouraud (flat takes a triangle's first vertex)
  FillMode,          // Fill, only kFillSolid
  TextureFactor,     // 0xAARRGGBB, default 0xFFFFFFFF
  SpecularEnable,    // 0/1, default 0: adds the vertex specular colour after the stages
  Lighting,          // accepted and ignored (vertices are pre-transformed and pre-lit)
  DitherEnable,      // accepted and ignored (no dithering)
  Count
};

enum Address : uint32_t { kAddressWrap = 1, kAddressMirror, kAddressClamp, kAddressBorder };
enum Filter : uint32_t { kFilterNone = 0, kFilterPoint = 1, kFilterLinear = 2 };

// Sampler states with their defaults. Minification samples level 0 (mip filter accepted).
enum class SamplerState : uint32_t {
  AddressU,     // Address, default kAddressWrap
  AddressV,     // Address, default kAddressWrap
  BorderColor,  // 0xAARRGGBB, default 0
  MagFilter,    // kFilterPoint or kFilterLinear, default point
  MinFilter,    // kFilterPoint or kFilterLinear, default point
  MipFilter,    // Filter, default kFilterNone
  Count
};

enum TextureOp : uint32_t {
  kOpDisable = 1, kOpSelectArg1, kOpSelectArg2, kOpModulate, kOpModulate2x,
  kOpModulate4x, kOpAdd, kOpAddSigned, kOpSubtract, kOpBlendDiffuseAlpha,
  kOpBlendTextureAlpha, kOpBlendFactorAlpha, kOpBlendCurrentAlpha,
};
// Stage arguments; the two modifier bits may be or-ed onto any of them.
enum TextureArg : uint32_t {
  kArgDiffuse = 0, kArgCurrent = 1, kArgTexture = 2, kArgTFactor = 3, kArgSpecular = 4,
  kArgTemp = 5, kArgComplement = 0x10, kArgAlphaReplicate = 0x20,
};

// Texture-stage states with their defaults (stage 0 modulates texture by diffuse colour
// and takes the texture's alpha; later stages are disabled).
enum class StageState : uint32_t {
  ColorOp,        // TextureOp
  ColorArg1,      // TextureArg, default kArgTexture
  ColorArg2,      // TextureArg, default kArgCurrent
  AlphaOp,        // TextureOp
  AlphaArg1,      // default kArgTexture
  AlphaArg2,      // default kArgCurrent
  TexCoordIndex,  // which texture coordinates of the vertex, default the stage number
  ResultArg,      // kArgCurrent or kArgTemp, default kArgCurrent
  Count
};
constexpr int kMaxStages = 8;

struct Viewport {
  int32_t x = 0, y = 0, width = 0, height = 0;
  float minZ = 0.0f, maxZ = 1.0f;
  bool operator==(const Viewport&) const = default;
};

enum ClearFlags : uint32_t { kClearTarget = 0x1, kClearZBuffer = 0x2 };

// Pre-transformed vertex layouts: x, y, z, rhw floats, then the diffuse colour, the
// specular colour and the texture coordinate pairs that the format names, in that order.
// A missing diffuse colour reads as opaque white.
enum VertexFormat : uint32_t {
  kVertexXyzRhw = 0x004,
  kVertexDiffuse = 0x040,
  kVertexSpecular = 0x080,
  kVertexTex1 = 0x100,
  kVertexTex2 = 0x200,
  kVertex2DColor = kVertexXyzRhw | kVertexDiffuse,
  kVertex2DTexture = kVertexXyzRhw | kVertexDiffuse | kVertexTex1,
  kVertex2DBlend = kVertexXyzRhw | kVertexDiffuse | kVertexSpecular | kVertexTex2,
};
struct Vertex2DColor { float x, y, z, rhw; uint32_t diffuse; };
struct Vertex2DTexture { float x, y, z, rhw; uint32_t diffuse; float u, v; };
struct Vertex2DBlend { float x, y, z, rhw; uint32_t diffuse, specular; float u1, v1, u2, v2; };
static_assert(sizeof(Vertex2DColor) == 20 && sizeof(Vertex2DTexture) == 28 &&
              sizeof(Vertex2DBlend) == 40);

enum class Primitive : uint32_t { TriangleList = 4, TriangleStrip = 5, TriangleFan = 6 };

enum class PresentInterval : uint32_t { One, Immediate };
struct PresentParams {
  int32_t width = 640, height = 480;
  Format backBufferFormat = Format::X8R8G8B8;  // X8R8G8B8, R5G6B5 or X1R5G5B5
  plat::Window* window = nullptr;              // where Present shows the frame
  bool windowed = true;
  PresentInterval interval = PresentInterval::One;
};

struct RasterStatus {
  bool inVerticalBlank = false;
  uint32_t scanLine = 0;
};

// Counters the tests and benchmarks read.
struct Stats {
  uint64_t drawCalls = 0;      // successful DrawPrimitive calls
  uint64_t triangles = 0;
  uint64_t fastQuads = 0;      // axis-aligned quads that took the span path
  uint64_t presents = 0;       // successful presents
  uint64_t partialFrames = 0;  // presents that drew again only what changed since the last
};

// The span loops take eight pixels at a time where the processor has AVX2 (the default),
// else four; the pixels are the same. Returns the previous setting; tests switch it off to
// check the four-pixel loops on any machine.
bool SetWideSpans(bool enabled);

// Draws into a device's back buffer wait for its present, where only what changed since the
// last frame is drawn again; the pixels are the same as drawing each at once. On by default;
// returns the previous setting (tests switch it off to compare).
bool SetDeferredDrawing(bool enabled);

// Creates a device with a back buffer of the given size and format (cleared to black).
Result CreateDevice(const PresentParams& params, Device** out);

class Device {
 public:
  void Release();

  Caps GetCaps() const { return GetAdapterCaps(); }
  const PresentParams& GetPresentParams() const { return params_; }
  // True after a failed present; every later present fails until the device is released.
  bool IsLost() const { return lost_; }

  // --- the screen ---
  Result GetBackBuffer(Surface** out);
  // Shows the back buffer (or src of it) in the window (or dst of it): waits for the
  // vertical blank first when the interval is One. Null window = the device's window.
  Result Present(const Rect* src, const Rect* dst, plat::Window* window);
  Result GetRasterStatus(RasterStatus* out) const;

  // --- targets and viewport ---
  // Only index 0 exists. Setting a render target sets the viewport to the whole surface.
  Result SetRenderTarget(int32_t index, Surface* surface);
  Result GetRenderTarget(int32_t index, Surface** out);
  Result SetDepthStencilSurface(Surface* surface);  // null detaches
  Result GetDepthStencilSurface(Surface** out);
  // Must lie inside the render target. The viewport clips every draw and every clear.
  Result SetViewport(const Viewport& viewport);
  Viewport GetViewport() const { return viewport_; }
  // Clears the rectangles (or the whole viewport when count is 0) inside the viewport.
  Result Clear(uint32_t count, const Rect* rects, uint32_t flags, uint32_t argb, float z);

  // --- states ---
  Result SetRenderState(RenderState state, uint32_t value);
  uint32_t GetRenderState(RenderState state) const;
  Result SetSamplerState(int32_t sampler, SamplerState state, uint32_t value);
  uint32_t GetSamplerState(int32_t sampler, SamplerState state) const;
  Result SetTextureStageState(int32_t stage, StageState state, uint32_t value);
  uint32_t GetTextureStageState(int32_t stage, StageState state) const;
  Result SetTexture(int32_t stage, Texture* texture);  // null unbinds

  // --- drawing ---
  Result BeginScene();
  Result EndScene();
  bool InScene() const { return inScene_; }
  Result SetVertexFormat(uint32_t format);  // pre-transformed formats only
  uint32_t GetVertexFormat() const { return vertexFormat_; }
  // Draws from memory between BeginScene and EndScene.
  Result DrawPrimitiveUp(Primitive type, uint32_t primitiveCount, const void* vertices,
                         uint32_t stride);

  // --- resources ---
  // levels 0 = the full chain down to 1 x 1. Render-target textures live in the default pool.
  // A new texture's levels (like every new surface) hold zeros, opaque black in X formats.
  Result CreateTexture(int32_t width, int32_t height, int32_t levels, uint32_t usage,
                       Format format, Pool pool, Texture** out);
  Result CreateRenderTarget(int32_t width, int32_t height, Format format, Surface** out);
  Result CreateDepthStencilSurface(int32_t width, int32_t height, Format format, Surface** out);
  Result CreateOffscreenPlainSurface(int32_t width, int32_t height, Format format, Pool pool,
                                     Surface** out);

  // --- copies ---
  // Rectangle copy between colour surfaces with point sampling when the sizes differ and
  // conversion when the formats differ (filter kFilterNone or kFilterPoint).
  Result StretchRect(Surface* src, const Rect* srcRect, Surface* dst, const Rect* dstRect,
                     Filter filter);
  // Reads a render target back into a surface of the same size and format.
  Result GetRenderTargetData(Surface* renderTarget, Surface* dst);
  // Copies a rectangle (null = all) of src to dst at dstPoint (null = the same place);
  // the formats must match.
  Result UpdateSurface(Surface* src, const Rect* srcRect, Surface* dst, const int32_t* dstPoint);
  // Copies every level of src into dst (same format, size and level count).
  Result UpdateTexture(Texture* src, Texture* dst);
  // Fills a rectangle (null = all) of a colour surface with 0xAARRGGBB.
  Result ColorFill(Surface* surface, const Rect* rect, uint32_t argb);

  // --- counters and test switches ---
  // Draws into the back buffer wait for the present (or for anything that reads or changes
  // pixels); counting the span path's quads needs them drawn.
  const Stats& GetStats() const;
  void ResetStats() { stats_ = Stats{}; }
  // The span path for axis-aligned quads is on by default; tests turn it off to compare.
  void SetFastPathEnabled(bool enabled) { fastPath_ = enabled; }

 private:
  friend Result CreateDevice(const PresentParams&, Device**);
  friend struct Access;
  Device() = default;
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  void ResetStates();
  void ReportDraw(Primitive type, uint32_t primitiveCount, const void* vertices, uint32_t stride) const;
  // The work itself, inside clip (which lies inside the render target).
  void DrawNow(Primitive type, uint32_t primitiveCount, const void* vertices, uint32_t stride, const Rect& clip);
  void ClearTargetNow(const Rect& r, uint32_t argb, const Rect& clip);
  // Deferred drawing into the back buffer (Deferred.cpp): whether this draw or clear may
  // wait, recording it, and drawing what waits.
  bool Defers() const;
  void DeferDraw(Primitive type, uint32_t primitiveCount, const void* vertices, uint32_t stride,
                 uint32_t vertexSize);
  void CaptureDrawState(detail::DrawState* out) const;
  void ApplyDrawState(const detail::DrawState& state);
  void DeferClear(const Rect& r, uint32_t argb);
  void Flush(bool present);
  void StopWaiting();
  // Ends the frame at a present: the parts of the back buffer that can differ from what the
  // last present showed.
  plat::ChangedParts EndFrame();

  PresentParams params_;
  bool lost_ = false;
  bool inScene_ = false;
  bool fastPath_ = true;
  Surface* backBuffer_ = nullptr;
  Surface* renderTarget_ = nullptr;
  Surface* depth_ = nullptr;
  Texture* textures_[kMaxStages] = {};
  Viewport viewport_;
  uint32_t vertexFormat_ = 0;
  uint32_t render_[static_cast<int>(RenderState::Count)] = {};
  uint32_t sampler_[kMaxStages][static_cast<int>(SamplerState::Count)] = {};
  uint32_t stage_[kMaxStages][static_cast<int>(StageState::Count)] = {};
  uint32_t* presentScratch_ = nullptr;  // conversion buffer for 16-bit back buffers
  Stats stats_;
  detail::Deferred* deferred_ = nullptr;
};

// --- recording what the device does (benchmarks) ---------------------------------------

// A surface as a recording shows it: its pixels (compressed surfaces decoded to A8R8G8B8)
// and an identity that stays the same while the surface lives.
struct RecordedSurface {
  const void* id = nullptr;
  const uint8_t* bits = nullptr;
  int32_t pitch = 0, width = 0, height = 0;
  Format format = Format::Unknown;
};
enum class RecordKind { Draw, Clear, Copy };
// One successful operation that wrote pixels. Draw: the call's own vertices, the texture of
// stage 0, and the device, whose getters give the render, sampler and stage states and the
// viewport in force. Clear (also a colour fill): the rectangle, already clipped, and the
// colour. Copy: the source rectangle into the target rectangle.
struct DrawRecord {
  RecordKind kind = RecordKind::Draw;
  const Device* device = nullptr;
  RecordedSurface target;
  RecordedSurface texture;  // bits null when stage 0 has none
  Primitive type = Primitive::TriangleList;
  uint32_t primitiveCount = 0, stride = 0, vertexFormat = 0;
  const void* vertices = nullptr;
  Rect rect{};
  uint32_t color = 0;
  RecordedSurface source;
  Rect sourceRect{};
};
using DrawRecorder = void (*)(const DrawRecord& record, void* user);
// Hands every draw, clear and copy of every device to the recorder, before the pixels are
// written (null stops). Off by default; when off, an operation only tests one pointer.
void SetDrawRecorder(DrawRecorder recorder, void* user);

}  // namespace raster

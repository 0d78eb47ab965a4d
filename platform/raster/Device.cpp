// The device: creation, bound objects, viewport, states, scenes, clears and the draw call.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "Internal.h"

namespace raster {

using detail::Info;

namespace {
// Setters check a value and store it in a plain array or as a counted reference; no pixel is
// computed until a clear or a draw. DrawPrimitiveUp either hands a draw to DeferDraw to wait or
// passes it to DrawNow, which builds a Pipeline from the current states, expands the primitives
// into a triangle list and has it drawn. Clears fork the same way between DeferClear and
// ClearTargetNow, and a flush comes back through the same two immediate methods with a clip. A
// clear of a whole target is at first only noted on the surface, and later draws may make filling
// it needless. A draw needs a vertex format and an open scene; a clear needs neither.
constexpr int kRenderCount = static_cast<int>(RenderState::Count);
constexpr int kSamplerCount = static_cast<int>(SamplerState::Count);
constexpr int kStageCount = static_cast<int>(StageState::Count);

bool ValidBackBufferFormat(Format f) {
  return f == Format::X8R8G8B8 || f == Format::R5G6B5 || f == Format::X1R5G5B5;
}

bool InRange(uint32_t v, uint32_t lo, uint32_t hi) { return v >= lo && v <= hi; }

// A switch takes 0 or 1 only, so 2 is refused rather than read as true. A state without a case
// here falls to the default and cannot be set at all, so a new one needs a case here and a start
// value in ResetStates.
bool ValidRenderValue(RenderState state, uint32_t v) {
  switch (state) {
    case RenderState::ZEnable:
    case RenderState::ZWriteEnable:
    case RenderState::AlphaBlendEnable:
    case RenderState::AlphaTestEnable:
    case RenderState::SpecularEnable:
    case RenderState::Lighting:
    case RenderState::DitherEnable: return v <= 1;
    case RenderState::ZFunc:
    case RenderState::AlphaFunc: return InRange(v, kCompareNever, kCompareAlways);
    case RenderState::SrcBlend:
    case RenderState::DestBlend: return InRange(v, kBlendZero, kBlendSrcAlphaSat);
    case RenderState::BlendOp: return InRange(v, kBlendOpAdd, kBlendOpMax);
    case RenderState::AlphaRef: return v <= 255;
    case RenderState::CullMode: return InRange(v, kCullNone, kCullCounterClockwise);
    case RenderState::ShadeMode: return InRange(v, kShadeFlat, kShadeGouraud);
    case RenderState::FillMode: return v == kFillSolid;
    case RenderState::TextureFactor: return true;
    default: return false;
  }
}

bool ValidSamplerValue(SamplerState state, uint32_t v) {
  switch (state) {
    case SamplerState::AddressU:
    case SamplerState::AddressV: return InRange(v, kAddressWrap, kAddressBorder);
    case SamplerState::BorderColor: return true;
    case SamplerState::MagFilter:
    case SamplerState::MinFilter: return InRange(v, kFilterPoint, kFilterLinear);
    // Tested from 0 upwards, unlike the two filters above, which start at kFilterPoint.
    case SamplerState::MipFilter: return v <= kFilterLinear;
    default: return false;
  }
}

// Bits 4 and 5 may be set on top of the argument's number, so they are masked off before the
// comparison: 0x32 is judged as 2. Other high bits stay in the number compared.
bool ValidArg(uint32_t v) { return (v & ~0x30u) <= kArgTemp; }

bool ValidStageValue(StageState state, uint32_t v) {
  switch (state) {
    case StageState::ColorOp:
    case StageState::AlphaOp: return InRange(v, kOpDisable, kOpBlendCurrentAlpha);
    case StageState::ColorArg1:
    case StageState::ColorArg2:
    case StageState::AlphaArg1:
    case StageState::AlphaArg2: return ValidArg(v);
    case StageState::TexCoordIndex: return v < kMaxStages;
    case StageState::ResultArg: return v == kArgCurrent || v == kArgTemp;
    default: return false;
  }
}

// The new object gains its reference before the old one loses its own: when both are the same
// object and the slot holds the last reference, the other order would destroy it while it is being
// bound. Null on either side is fine, and binding null empties the slot.
template <typename T>
void Rebind(T*& slot, T* object) {
  if (object) object->AddRef();
  if (slot) slot->Release();
  slot = object;
}

// The result is written even when nothing is shared, so callers must go by the return value.
// Rectangles that only touch do not intersect: a right edge of 10 against a left edge of 10 gives
// false.
bool Intersect(const Rect& a, const Rect& b, Rect* out) {
  Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
         std::min(a.bottom, b.bottom)};
  *out = r;
  return r.left < r.right && r.top < r.bottom;
}

// Fills the first row value by value and copies it into the others: a clear of the whole
// screen each frame then costs about one frame copy.
void FillColor(Surface* s, const Rect& r, uint32_t argb) {
  // The rectangle must be non-empty and inside the surface; nothing is clipped here.
  Format f = Access::Desc(s).format;
  int bytes = Info(f).bytes;
  uint8_t pixel[4];
  WritePixel(f, pixel, argb);
  uint8_t* first = Access::Bits(s) + size_t(r.top) * Access::Pitch(s) + size_t(r.left) * bytes;
  size_t rowBytes = size_t(r.right - r.left) * bytes;
  if (bytes == 4) {
    uint32_t v;
    std::memcpy(&v, pixel, 4);
    std::fill_n(reinterpret_cast<uint32_t*>(first), r.right - r.left, v);
  } else {
    for (int32_t x = r.left; x < r.right; ++x) std::memcpy(first + (x - r.left) * bytes, pixel, bytes);
  }
  // Starts at the second row because the first is the source; a rectangle one row high copies
  // nothing.
  for (int32_t y = r.top + 1; y < r.bottom; ++y)
    std::memcpy(Access::Bits(s) + size_t(y) * Access::Pitch(s) + size_t(r.left) * bytes, first, rowBytes);
  // A flush and a present compare surface versions to learn whether pixels changed, so a write has
  // to be marked.
  Access::Touch(s);
}

}  // namespace

// Notes that a draw is about to overwrite r, so that the waiting clear need not fill it. False
// means r was not noted, because the list is full or r overlaps an earlier entry, and the caller
// must then have the clear written. Overlaps are refused because the area sum would count the
// shared pixels twice and could call the surface covered too early.
bool Access::TakeOffClear(Surface* s, const Rect& r) {
  if (r.left >= r.right || r.top >= r.bottom) return true;
  if (s->clearDoneCount_ == int32_t(std::size(s->clearDone_))) return false;
  for (int32_t i = 0; i < s->clearDoneCount_; ++i) {
    const Rect& b = s->clearDone_[i];
    if (r.left < b.right && b.left < r.right && r.top < b.bottom && b.top < r.bottom) return false;
  }
  s->clearDone_[s->clearDoneCount_++] = r;
  s->clearDoneArea_ += int64_t(r.right - r.left) * (r.bottom - r.top);
  // Disjoint rectangles inside the surface whose areas add up to it cover all of it.
  const SurfaceDesc& d = Desc(s);
  // On a 640 by 480 surface, two halves of 320 by 480 add 153600 each and reach 307200, so nothing
  // of the clear is left to fill.
  if (s->clearDoneArea_ == int64_t(d.width) * d.height) s->clearPending_ = false;
  return true;
}

// Bands of rows between the taken-off rectangles' edges; in each, the gaps between the
// rectangles crossing it are filled.
void Access::ResolveClear(Surface* s) {
  // Must drop before the first fill: FillColor reaches the pixels through Access::Bits, the call
  // that writes a waiting clear, and with the flag still set the work would start again from
  // inside itself.
  s->clearPending_ = false;
  const SurfaceDesc& d = Desc(s);
  // The surface's own top and bottom are edges too, so the rows above and below the rectangles get
  // bands, and with no rectangle at all one band covers everything.
  std::vector<int32_t> edges = {0, d.height};
  for (int32_t i = 0; i < s->clearDoneCount_; ++i)
    edges.insert(edges.end(), {s->clearDone_[i].top, s->clearDone_[i].bottom});
  std::sort(edges.begin(), edges.end());
  for (size_t e = 0; e + 1 < edges.size(); ++e) {
    int32_t top = edges[e], bottom = edges[e + 1];
    // Rectangles sharing an edge put the same row in the list twice, which makes an empty band.
    if (top >= bottom) continue;
    std::vector<std::pair<int32_t, int32_t>> taken;
    for (int32_t i = 0; i < s->clearDoneCount_; ++i) {
      const Rect& b = s->clearDone_[i];
      // Each rectangle's top and bottom are edges, so none ends inside a band: it crosses the
      // whole band or none of it.
      if (b.top <= top && bottom <= b.bottom) taken.push_back({b.left, b.right});
    }
    std::sort(taken.begin(), taken.end());
    int32_t x = 0;
    for (const auto& [left, right] : taken) {
      // With a width of 100 and 10 to 30 and 50 to 60 taken, this fills 0 to 10 and 30 to 50, and
      // the line after the loop fills 60 to 100.
      if (x < left) FillColor(s, Rect{x, top, left, bottom}, s->clearArgb_);
      x = std::max(x, right);
    }
    if (x < d.width) FillColor(s, Rect{x, top, d.width, bottom}, s->clearArgb_);
  }
  s->clearDoneCount_ = 0;
  s->clearDoneArea_ = 0;
}

namespace {

uint32_t QuantizeDepth(float z, uint32_t max) {
  double d = std::clamp(double(z), 0.0, 1.0);
  return uint32_t(d * max + 0.5);
}

// Depth is held as one 32-bit value per pixel in rows of exactly the surface's width, whatever the
// format; the format only sets the largest value. The rectangle must already lie inside the depth
// surface.
void FillDepth(Surface* s, const Rect& r, float z) {
  uint32_t v = QuantizeDepth(z, Info(Access::Desc(s).format).depthMax);
  int32_t w = Access::Desc(s).width;
  uint32_t* first = Access::Depth(s) + size_t(r.top) * w + r.left;
  std::fill_n(first, r.right - r.left, v);
  for (int32_t y = r.top + 1; y < r.bottom; ++y)
    std::memcpy(Access::Depth(s) + size_t(y) * w + r.left, first, size_t(r.right - r.left) * 4);
}

// Gives a vertex's size and where its parts lie: 16 bytes of position, then the colours present at
// 4 bytes each, then the texture coordinate sets at 8 each. An absent colour has offset -1. With
// diffuse and one set, diffuse is at 16, the coordinates at 20 and the size is 28; adding specular
// moves the coordinates to 24 and makes it 32.
int VertexSize(uint32_t format, int32_t* diffuse, int32_t* specular, int32_t* tex, int32_t* sets) {
  int size = 16;
  *diffuse = *specular = -1;
  if (format & kVertexDiffuse) { *diffuse = size; size += 4; }
  if (format & kVertexSpecular) { *specular = size; size += 4; }
  *tex = size;
  *sets = (format >> 8) & 0xF;
  return size + *sets * 8;
}
}  // namespace

// --- creation ----------------------------------------------------------------------------

Result CreateDevice(const PresentParams& params, Device** out) {
  if (!out) return kInvalidCall;
  *out = nullptr;
  Caps caps = GetAdapterCaps();
  // Each side of the back buffer may be up to four times the largest texture side.
  if (params.width <= 0 || params.height <= 0 || params.width > caps.maxTextureWidth * 4 ||
      params.height > caps.maxTextureHeight * 4 || !ValidBackBufferFormat(params.backBufferFormat))
    return kInvalidCall;
  Device* d = Access::NewDevice();
  if (!d) return kOutOfMemory;
  d->params_ = params;
  SurfaceDesc desc{params.backBufferFormat, kUsageRenderTarget, Pool::Default, params.width,
                   params.height};
  d->backBuffer_ = Access::NewSurface(desc, nullptr);
  if (!d->backBuffer_) {
    // The destructor copes with a device this unfinished: it tests the back buffer and the other
    // slots for null.
    d->Release();
    return kOutOfMemory;
  }
  d->ResetStates();
  // Gives the back buffer a second reference, held by renderTarget_ beside the one from its
  // creation, and sets the viewport to cover all of it.
  d->SetRenderTarget(0, d->backBuffer_);
  *out = d;
  return kOk;
}

// Writes the arrays directly, without the setters' checks. Bound textures, surfaces, the viewport
// and the vertex format are left as they are.
void Device::ResetStates() {
  uint32_t* r = render_;
  r[int(RenderState::ZEnable)] = 0;
  r[int(RenderState::ZWriteEnable)] = 1;
  r[int(RenderState::ZFunc)] = kCompareLessEqual;
  r[int(RenderState::AlphaBlendEnable)] = 0;
  r[int(RenderState::SrcBlend)] = kBlendOne;
  r[int(RenderState::DestBlend)] = kBlendZero;
  r[int(RenderState::BlendOp)] = kBlendOpAdd;
  r[int(RenderState::AlphaTestEnable)] = 0;
  r[int(RenderState::AlphaRef)] = 0;
  r[int(RenderState::AlphaFunc)] = kCompareAlways;
  r[int(RenderState::CullMode)] = kCullNone;
  r[int(RenderState::ShadeMode)] = kShadeGouraud;
  r[int(RenderState::FillMode)] = kFillSolid;
  r[int(RenderState::TextureFactor)] = 0xFFFFFFFFu;
  r[int(RenderState::SpecularEnable)] = 0;
  r[int(RenderState::Lighting)] = 1;
  r[int(RenderState::DitherEnable)] = 0;
  for (int i = 0; i < kMaxStages; ++i) {
    uint32_t* s = sampler_[i];
    s[int(SamplerState::AddressU)] = kAddressWrap;
    s[int(SamplerState::AddressV)] = kAddressWrap;
    s[int(SamplerState::BorderColor)] = 0;
    s[int(SamplerState::MagFilter)] = kFilterPoint;
    s[int(SamplerState::MinFilter)] = kFilterPoint;
    s[int(SamplerState::MipFilter)] = kFilterNone;
    uint32_t* t = stage_[i];
    // Only stage 0 starts switched on, and SetStages stops at the first disabled colour operation,
    // so a later stage takes part only once those before it are on as well.
    t[int(StageState::ColorOp)] = i == 0 ? kOpModulate : kOpDisable;
    t[int(StageState::ColorArg1)] = kArgTexture;
    t[int(StageState::ColorArg2)] = kArgCurrent;
    t[int(StageState::AlphaOp)] = i == 0 ? kOpSelectArg1 : kOpDisable;
    t[int(StageState::AlphaArg1)] = kArgTexture;
    t[int(StageState::AlphaArg2)] = kArgCurrent;
    t[int(StageState::TexCoordIndex)] = uint32_t(i);
    t[int(StageState::ResultArg)] = kArgCurrent;
  }
}

// A device keeps no count, unlike surfaces and textures: the first call destroys it.
void Device::Release() { delete this; }

Device::~Device() {
  // What waits is never seen: the back buffer goes with the device.
  if (detail::g_pendingDevice == this) detail::g_pendingDevice = nullptr;
  // Waiting draws hold texture pointers without references, and a texture's release draws what
  // waits first. Both the pending mark and the queue must therefore be gone before the textures
  // below are let go.
  detail::DeleteDeferred(deferred_);
  deferred_ = nullptr;
  for (Texture*& t : textures_) Rebind<Texture>(t, nullptr);
  Rebind<Surface>(renderTarget_, nullptr);
  Rebind<Surface>(depth_, nullptr);
  // Drops the reference from creation; the one held as render target went above. It is null when
  // CreateDevice gives up halfway.
  if (backBuffer_) backBuffer_->Release();
  delete[] presentScratch_;
}

// --- targets and viewport ----------------------------------------------------------------

Result Device::GetBackBuffer(Surface** out) {
  if (!out) return kInvalidCall;
  // The caller gets a reference of its own and has to release it; the other getters of surfaces do
  // the same.
  backBuffer_->AddRef();
  *out = backBuffer_;
  return kOk;
}

// Null is refused, so once a device is created there is always a target, which SetViewport, Clear
// and the draws rely on without testing. Waiting operations are unaffected, since Flush binds the
// back buffer for itself while it draws them.
Result Device::SetRenderTarget(int32_t index, Surface* surface) {
  if (index != 0 || !surface) return kInvalidCall;
  const SurfaceDesc& d = Access::Desc(surface);
  if (!(d.usage & kUsageRenderTarget) || !IsColorFormat(d.format)) return kInvalidCall;
  Rebind(renderTarget_, surface);
  // A viewport set earlier is lost here, so SetViewport has to come after a change of target.
  viewport_ = Viewport{0, 0, d.width, d.height, 0.0f, 1.0f};
  return kOk;
}

Result Device::GetRenderTarget(int32_t index, Surface** out) {
  if (index != 0 || !out || !renderTarget_) return kInvalidCall;
  renderTarget_->AddRef();
  *out = renderTarget_;
  return kOk;
}

// Null unbinds. The size is not compared with the target's here, since either may change later;
// SetTarget compares them at each draw.
Result Device::SetDepthStencilSurface(Surface* surface) {
  if (surface && !IsDepthFormat(Access::Desc(surface).format)) return kInvalidCall;
  Rebind(depth_, surface);
  return kOk;
}

Result Device::GetDepthStencilSurface(Surface** out) {
  if (!out || !depth_) return kInvalidCall;
  depth_->AddRef();
  *out = depth_;
  return kOk;
}

Result Device::SetViewport(const Viewport& v) {
  const SurfaceDesc& d = Access::Desc(renderTarget_);
  // A viewport reaching outside the target is refused, not cut down. The sums are done in 64 bits
  // so that a large x plus width cannot wrap round, and the depth test is written as a negated
  // condition so that a NaN fails it.
  if (v.x < 0 || v.y < 0 || v.width <= 0 || v.height <= 0 || v.x + int64_t(v.width) > d.width ||
      v.y + int64_t(v.height) > d.height || !(v.minZ >= 0.0f && v.minZ <= v.maxZ && v.maxZ <= 1.0f))
    return kInvalidCall;
  viewport_ = v;
  return kOk;
}

Result Device::Clear(uint32_t count, const Rect* rects, uint32_t flags, uint32_t argb, float z) {
  if ((count && !rects) || !(flags & (kClearTarget | kClearZBuffer)) ||
      (flags & ~uint32_t(kClearTarget | kClearZBuffer)))
    return kInvalidCall;
  // Checked before anything is written, so a combined clear without a depth surface leaves the
  // colours untouched too.
  if ((flags & kClearZBuffer) && !depth_) return kInvalidCall;
  if (Access::Locked(renderTarget_)) return kInvalidCall;
  // Clears stay inside the viewport, even with no rectangles given. Only a viewport covering the
  // whole target lets a clear count as a full one, which both the partial redraw and the put-off
  // clear need.
  Rect view{viewport_.x, viewport_.y, viewport_.x + viewport_.width, viewport_.y + viewport_.height};
  uint32_t n = count ? count : 1;
  for (uint32_t i = 0; i < n; ++i) {
    Rect r;
    if (!Intersect(view, count ? rects[i] : view, &r)) continue;
    if ((flags & kClearTarget) && detail::g_recorder) detail::ReportClear(this, renderTarget_, r, argb);
    if (flags & kClearTarget) {
      // Only a clear of colour alone may wait. With depth in it the target is cleared at once, and
      // ClearTargetNow first draws what waits, which keeps the order.
      if (flags == kClearTarget && Defers()) DeferClear(r, argb);
      else ClearTargetNow(r, argb, r);
    }
    if (flags & kClearZBuffer) {
      const SurfaceDesc& dd = Access::Desc(depth_);
      Rect dr;
      // The depth surface may be smaller than the target, so the rectangle is cut to it as well.
      if (Intersect(r, Rect{0, 0, dd.width, dd.height}, &dr)) FillDepth(depth_, dr, z);
    }
  }
  return kOk;
}

// Clears the part of area inside clip. A flush passes the changed part of the screen as clip; a
// direct clear passes the area itself.
void Device::ClearTargetNow(const Rect& area, uint32_t argb, const Rect& clip) {
  // When Flush is the caller this has nothing to start, as Flush has already taken the device off
  // g_pendingDevice.
  detail::FlushPending();
  Rect r;
  if (!Intersect(area, clip, &r)) return;
  const SurfaceDesc& td = Access::Desc(renderTarget_);
  // A surface can note one waiting colour for the whole of itself, so only a full clear is put
  // off. Any smaller one is filled now, on top of whatever clear was waiting.
  if (r.left == 0 && r.top == 0 && r.right == td.width && r.bottom == td.height) {
    Access::DeferClear(renderTarget_, argb);
    // No pixel has been written yet, but the surface's contents have changed for anyone comparing
    // versions.
    Access::Touch(renderTarget_);
  } else {
    FillColor(renderTarget_, r, argb);
  }
}

// --- states -------------------------------------------------------------------------------

Result Device::SetRenderState(RenderState state, uint32_t value) {
  // The cast to unsigned lets one comparison refuse negative numbers as well as those past the
  // end.
  if (uint32_t(state) >= uint32_t(kRenderCount) || !ValidRenderValue(state, value))
    return kInvalidCall;
  // Affects later draws only: those already waiting carry their own copy of the states from
  // CaptureDrawState.
  render_[int(state)] = value;
  return kOk;
}

uint32_t Device::GetRenderState(RenderState state) const {
  // An unknown state reads as 0, the same as a known one holding 0.
  return uint32_t(state) < uint32_t(kRenderCount) ? render_[int(state)] : 0;
}

Result Device::SetSamplerState(int32_t sampler, SamplerState state, uint32_t value) {
  if (sampler < 0 || sampler >= kMaxStages || uint32_t(state) >= uint32_t(kSamplerCount) ||
      !ValidSamplerValue(state, value))
    return kInvalidCall;
  sampler_[sampler][int(state)] = value;
  return kOk;
}

uint32_t Device::GetSamplerState(int32_t sampler, SamplerState state) const {
  if (sampler < 0 || sampler >= kMaxStages || uint32_t(state) >= uint32_t(kSamplerCount)) return 0;
  return sampler_[sampler][int(state)];
}

Result Device::SetTextureStageState(int32_t stage, StageState state, uint32_t value) {
  if (stage < 0 || stage >= kMaxStages || uint32_t(state) >= uint32_t(kStageCount) ||
      !ValidStageValue(state, value))
    return kInvalidCall;
  stage_[stage][int(state)] = value;
  return kOk;
}

uint32_t Device::GetTextureStageState(int32_t stage, StageState state) const {
  if (stage < 0 || stage >= kMaxStages || uint32_t(state) >= uint32_t(kStageCount)) return 0;
  return stage_[stage][int(state)];
}

Result Device::SetTexture(int32_t stage, Texture* texture) {
  if (stage < 0 || stage >= kMaxStages) return kInvalidCall;
  Rebind(textures_[stage], texture);
  return kOk;
}

// --- drawing ------------------------------------------------------------------------------

Result Device::BeginScene() {
  // Scenes do not nest. Opening or closing one draws nothing that waits; the flag only decides
  // whether DrawPrimitiveUp accepts a call.
  if (inScene_) return kInvalidCall;
  inScene_ = true;
  return kOk;
}

Result Device::EndScene() {
  if (!inScene_) return kInvalidCall;
  inScene_ = false;
  return kOk;
}

Result Device::SetVertexFormat(uint32_t format) {
  // Bits 8 to 11 hold the number of texture coordinate sets, at most 8: 0x200 asks for two and
  // 0x900 is refused. The position flag is required, so a stored format is never 0, and
  // DrawPrimitiveUp can take 0 to mean none was set.
  uint32_t known = kVertexXyzRhw | kVertexDiffuse | kVertexSpecular | 0xF00u;
  if (!(format & kVertexXyzRhw) || (format & ~known) || ((format >> 8) & 0xF) > 8)
    return kInvalidCall;
  vertexFormat_ = format;
  return kOk;
}

namespace {
// Borrowed pointers into the device's arrays and bound objects, without references; good only
// during the draw that fills it.
struct DrawInput {
  const uint32_t* render;
  const uint32_t (*sampler)[kSamplerCount];
  const uint32_t (*stage)[kStageCount];
  Texture* const* textures;
  Surface* target;
  Surface* depth;
  Viewport viewport;
};

// Everything of the target but its pixels, which are fetched once the draw is known (a
// waiting clear may turn out not to be needed).
void SetTarget(detail::Pipeline* p, const DrawInput& in) {
  const SurfaceDesc& d = Access::Desc(in.target);
  p->targetSurface = in.target;
  p->pitch = Access::Pitch(in.target);
  p->format = d.format;
  p->clipLeft = in.viewport.x;
  p->clipTop = in.viewport.y;
  p->clipRight = std::min(d.width, in.viewport.x + in.viewport.width);
  p->clipBottom = std::min(d.height, in.viewport.y + in.viewport.height);
  // The depth surface takes part only when it covers the whole render target.
  const uint32_t* r = in.render;
  if (r[int(RenderState::ZEnable)] && in.depth) {
    const SurfaceDesc& dd = Access::Desc(in.depth);
    if (dd.width >= d.width && dd.height >= d.height) {
      p->depthTest = true;
      // Set only along with the depth test: with ZEnable off, no depth is written whatever
      // ZWriteEnable says.
      p->depthWrite = r[int(RenderState::ZWriteEnable)] != 0;
      p->depthFunc = r[int(RenderState::ZFunc)];
      p->depth = Access::Depth(in.depth);
      // Rows step by the depth surface's own width, which may be greater than the target's.
      p->depthPitch = dd.width;
      p->depthMax = Info(dd.format).depthMax;
    }
  }
}

void SetBlendAndTests(detail::Pipeline* p, const uint32_t* r) {
  p->blend = r[int(RenderState::AlphaBlendEnable)] != 0;
  p->srcBlend = r[int(RenderState::SrcBlend)];
  p->destBlend = r[int(RenderState::DestBlend)];
  p->blendOp = r[int(RenderState::BlendOp)];
  p->alphaTest = r[int(RenderState::AlphaTestEnable)] != 0;
  // The compare function and reference are turned into a range once per draw. With the test off
  // the range is not set, so alphaTest must be looked at first.
  if (p->alphaTest)
    detail::AlphaRange(r[int(RenderState::AlphaFunc)], r[int(RenderState::AlphaRef)], &p->alphaLo,
                       &p->alphaHi, &p->alphaInvert);
  p->cull = r[int(RenderState::CullMode)];
  p->flat = r[int(RenderState::ShadeMode)] == kShadeFlat;
  p->specular = r[int(RenderState::SpecularEnable)] != 0;
  p->textureFactor = r[int(RenderState::TextureFactor)];
}

bool ArgIsTexture(uint32_t arg) { return (arg & 0xF) == kArgTexture; }

// Tells whether an operation needs the texture, leaving out an argument it ignores: selecting
// argument 1 does not count a texture in argument 2. Blending by the texture's alpha needs it even
// when neither argument names it.
bool OpReadsTexture(uint32_t op, uint32_t arg1, uint32_t arg2) {
  switch (op) {
    case kOpDisable: return false;
    case kOpBlendTextureAlpha: return true;
    case kOpSelectArg1: return ArgIsTexture(arg1);
    case kOpSelectArg2: return ArgIsTexture(arg2);
    default: return ArgIsTexture(arg1) || ArgIsTexture(arg2);
  }
}

bool UsesTexture(const detail::StageConfig& s) {
  return OpReadsTexture(s.colorOp, s.colorArg1, s.colorArg2) ||
         OpReadsTexture(s.alphaOp, s.alphaArg1, s.alphaArg2);
}

void SetStages(detail::Pipeline* p, const DrawInput& in) {
  p->stageCount = 0;
  for (int i = 0; i < kMaxStages; ++i) {
    const uint32_t* t = in.stage[i];
    // The first disabled colour operation ends the chain: with stages 0 and 2 on and 1 off,
    // stageCount is 1. The alpha operation is not asked.
    if (t[int(StageState::ColorOp)] == kOpDisable) break;
    detail::StageConfig& s = p->stages[i];
    s = {t[int(StageState::ColorOp)],   t[int(StageState::ColorArg1)],
         t[int(StageState::ColorArg2)], t[int(StageState::AlphaOp)],
         t[int(StageState::AlphaArg1)], t[int(StageState::AlphaArg2)],
         t[int(StageState::TexCoordIndex)], t[int(StageState::ResultArg)], false};
    s.usesTexture = UsesTexture(s);
    const uint32_t* sm = in.sampler[i];
    p->samplers[i] = {sm[int(SamplerState::AddressU)], sm[int(SamplerState::AddressV)],
                      sm[int(SamplerState::BorderColor)], sm[int(SamplerState::MagFilter)],
                      sm[int(SamplerState::MinFilter)]};
    // A stage with no texture bound keeps this empty view.
    p->tex[i] = detail::TexView{};
    if (Texture* tex = in.textures[i]) {
      Surface* level = Access::Level(tex, 0);
      const SurfaceDesc& d = Access::Desc(level);
      detail::TexView& v = p->tex[i];
      v.width = d.width;
      v.height = d.height;
      if (IsCompressedFormat(d.format)) {
        // A compressed level is sampled from its decoded copy, four bytes a pixel, so pitch and
        // format describe that copy and not the surface.
        v.bits = reinterpret_cast<const uint8_t*>(Access::Decoded(level));
        v.pitch = d.width * 4;
        v.format = Format::A8R8G8B8;
      } else {
        v.bits = Access::Bits(level);
        v.pitch = Access::Pitch(level);
        v.format = d.format;
      }
    }
    p->stageCount = i + 1;
  }
}

// The target's pixels for a draw. A waiting clear stays waiting while the draw's quads only
// overwrite parts of the target it has not overwritten yet; otherwise it is written first.
uint8_t* TargetBits(const detail::Pipeline& p, const std::vector<detail::Vertex>& list) {
  Surface* target = p.targetSurface;
  if (!Access::ClearPending(target)) return Access::Bits(target);
  detail::FastConfig fc;
  // An alpha or depth test could leave pixels of a quad unwritten, and the clear would be missing
  // there. Quads come as two triangles, hence the six vertices.
  bool keep = !p.alphaTest && !p.depthTest && detail::PrepareFast(p, &fc) && list.size() % 6 == 0;
  for (size_t i = 0; keep && i < list.size(); i += 6) {
    Rect r;
    // If a later quad fails, those already taken off stay unfilled when the clear is written. That
    // is right only because this same draw goes on to overwrite them.
    keep = detail::OverwriteRect(p, fc, &list[i], &r) && Access::TakeOffClear(target, r);
  }
  return keep ? Access::BitsKeepingClear(target) : Access::Bits(target);
}

// Turns a strip or fan into the vertices of a list.
void ExpandPrimitives(Primitive type, uint32_t count, std::vector<int>* order) {
  order->clear();
  for (uint32_t i = 0; i < count; ++i) {
    int a, b, c;
    if (type == Primitive::TriangleList) {
      a = int(3 * i), b = a + 1, c = a + 2;
    } else if (type == Primitive::TriangleStrip) {
      // Vertices 0 to 3 make the triangles 0 1 2 and 2 1 3; without the swap the second would be 1
      // 2 3, which turns the other way and would be culled differently.
      a = int(i), b = int(i) + 1, c = int(i) + 2;
      if (i & 1) std::swap(a, b);  // keep every strip triangle's winding
    } else {
      // All triangles of a fan share vertex 0: the second is 0 2 3.
      a = 0, b = int(i) + 1, c = int(i) + 2;
    }
    order->insert(order->end(), {a, b, c});
  }
}
}  // namespace

Result Device::DrawPrimitiveUp(Primitive type, uint32_t primitiveCount, const void* vertices,
                               uint32_t stride) {
  // The limit of 1048576 primitives keeps the expanded list at 3145728 vertices, well within an
  // int.
  if (!inScene_ || !vertices || primitiveCount == 0 || primitiveCount > (1u << 20) ||
      !vertexFormat_)
    return kInvalidCall;
  if (type != Primitive::TriangleList && type != Primitive::TriangleStrip &&
      type != Primitive::TriangleFan)
    return kNotAvailable;
  int32_t diffuse, specular, tex, sets;
  int size = VertexSize(vertexFormat_, &diffuse, &specular, &tex, &sets);
  // A larger stride is fine, as the bytes past the format's size are skipped; a smaller one would
  // make vertices overlap.
  if (stride < uint32_t(size)) return kInvalidCall;
  if (Access::Locked(renderTarget_)) return kInvalidCall;
  if (detail::g_recorder) ReportDraw(type, primitiveCount, vertices, stride);
  // A draw that uses depth cannot wait, because Flush draws with no depth surface bound. ZEnable
  // alone does not prevent waiting when no depth surface is set.
  if (Defers() && !(render_[int(RenderState::ZEnable)] && depth_)) {
    DeferDraw(type, primitiveCount, vertices, stride, uint32_t(size));
  } else {
    const SurfaceDesc& td = Access::Desc(renderTarget_);
    DrawNow(type, primitiveCount, vertices, stride, Rect{0, 0, td.width, td.height});
  }
  // Counted when the call is made, not in DrawNow, so a draw that a flush repeats for several
  // parts, or skips, still counts once.
  ++stats_.drawCalls;
  stats_.triangles += primitiveCount;
  return kOk;
}

// Draws at once with whatever states the device holds, so Flush has to put a recorded draw's
// states in place first. The clip narrows the viewport and never widens it.
void Device::DrawNow(Primitive type, uint32_t primitiveCount, const void* vertices, uint32_t stride,
                     const Rect& clip) {
  detail::FlushPending();
  detail::Pipeline p;
  VertexSize(vertexFormat_, &p.diffuseOffset, &p.specularOffset, &p.texOffset, &p.texSets);
  DrawInput in{render_, sampler_, stage_, textures_, renderTarget_, depth_, viewport_};
  SetTarget(&p, in);
  p.clipLeft = std::max(p.clipLeft, clip.left);
  p.clipTop = std::max(p.clipTop, clip.top);
  p.clipRight = std::min(p.clipRight, clip.right);
  p.clipBottom = std::min(p.clipBottom, clip.bottom);
  // Leaves before the target's pixels are fetched or marked as changed, so a draw clipped away
  // entirely does not alter the version.
  if (p.clipLeft >= p.clipRight || p.clipTop >= p.clipBottom) return;
  SetBlendAndTests(&p, render_);
  SetStages(&p, in);
  p.fastPath = fastPath_;
  p.stats = &stats_;

  // Kept between draws for their storage. The flush at the top must come before they are filled,
  // since it runs this method on the same two buffers.
  static thread_local std::vector<int> order;
  static thread_local std::vector<detail::Vertex> list;
  ExpandPrimitives(type, primitiveCount, &order);
  list.resize(order.size());
  const uint8_t* base = static_cast<const uint8_t*>(vertices);
  for (size_t i = 0; i < order.size(); ++i)
    detail::ReadVertex(p, base + size_t(order[i]) * stride, &list[i]);
  // Comes last because the choice to keep a clear waiting needs the finished pipeline and the
  // vertices.
  p.bits = TargetBits(p, list);
  detail::DrawTriangleList(p, list.data(), int(list.size()));
  Access::Touch(renderTarget_);
}

void Device::ReportDraw(Primitive type, uint32_t primitiveCount, const void* vertices,
                        uint32_t stride) const {
  DrawRecord record;
  record.kind = RecordKind::Draw;
  record.device = this;
  record.target = detail::Recorded(renderTarget_);
  if (textures_[0]) record.texture = detail::Recorded(Access::Level(textures_[0], 0));
  record.type = type;
  record.primitiveCount = primitiveCount;
  record.stride = stride;
  record.vertexFormat = vertexFormat_;
  // The caller's own memory, not a copy, so it can be relied on only while the report runs.
  record.vertices = vertices;
  detail::Report(record);
}

// --- resources ----------------------------------------------------------------------------

namespace {
bool ValidSize(int32_t w, int32_t h) {
  Caps caps = GetAdapterCaps();
  return w > 0 && h > 0 && w <= caps.maxTextureWidth && h <= caps.maxTextureHeight;
}

// Counts the levels down to 1 by 1, the shorter side staying at 1 once it gets there: 256 by 64
// gives 9.
int32_t FullChain(int32_t w, int32_t h) {
  int32_t n = 1;
  while (w > 1 || h > 1) {
    w = std::max(1, w / 2);
    h = std::max(1, h / 2);
    ++n;
  }
  return n;
}
}  // namespace

Result Device::CreateTexture(int32_t width, int32_t height, int32_t levels, uint32_t usage,
                             Format format, Pool pool, Texture** out) {
  if (!out) return kInvalidCall;
  *out = nullptr;
  if (!ValidSize(width, height) || levels < 0 || (usage & ~uint32_t(kUsageRenderTarget | kUsageDynamic)))
    return kInvalidCall;
  if (!IsColorFormat(format) && !IsCompressedFormat(format)) return kInvalidCall;
  // A texture to be drawn into must be in the default pool and uncompressed.
  if ((usage & kUsageRenderTarget) && (pool != Pool::Default || !IsColorFormat(format)))
    return kInvalidCall;
  int32_t chain = FullChain(width, height);
  // Zero asks for the full chain, while more levels than the chain has is an error, not cut down:
  // 64 by 64 has 7, so 8 becomes -1 and is refused below.
  if (levels == 0 || levels > chain) levels = levels == 0 ? chain : -1;
  if (levels < 0 || levels > 16) return kInvalidCall;
  Texture* t = Access::NewTexture();
  if (!t) return kOutOfMemory;
  for (int32_t i = 0; i < levels; ++i) {
    // A side that shifts to 0 is held at 1: level 7 of 256 by 64 is 2 by 1.
    SurfaceDesc d{format, usage, pool, std::max(1, width >> i), std::max(1, height >> i)};
    Surface* s = Access::NewSurface(d, t);
    if (!s) {
      // The count is set to the levels made so far, so that the release deals with those and no
      // slot that was never filled.
      Access::SetLevels(t, i);
      t->Release();
      return kOutOfMemory;
    }
    Access::SetLevel(t, i, s);
  }
  Access::SetLevels(t, levels);
  *out = t;
  return kOk;
}

Result Device::CreateRenderTarget(int32_t width, int32_t height, Format format, Surface** out) {
  if (!out) return kInvalidCall;
  *out = nullptr;
  if (!ValidSize(width, height) || !IsColorFormat(format)) return kInvalidCall;
  // Held to the texture size limit, which is tighter than the back buffer's.
  Surface* s = Access::NewSurface({format, kUsageRenderTarget, Pool::Default, width, height}, nullptr);
  if (!s) return kOutOfMemory;
  *out = s;
  return kOk;
}

Result Device::CreateDepthStencilSurface(int32_t width, int32_t height, Format format,
                                         Surface** out) {
  if (!out) return kInvalidCall;
  *out = nullptr;
  if (!ValidSize(width, height) || !IsDepthFormat(format)) return kInvalidCall;
  Surface* s = Access::NewSurface({format, kUsageDepthStencil, Pool::Default, width, height}, nullptr);
  if (!s) return kOutOfMemory;
  *out = s;
  return kOk;
}

Result Device::CreateOffscreenPlainSurface(int32_t width, int32_t height, Format format, Pool pool,
                                           Surface** out) {
  if (!out) return kInvalidCall;
  *out = nullptr;
  if (!ValidSize(width, height) || !(IsColorFormat(format) || IsCompressedFormat(format)))
    return kInvalidCall;
  // Made without any usage flag, so SetRenderTarget refuses it even in a colour format.
  Surface* s = Access::NewSurface({format, 0, pool, width, height}, nullptr);
  if (!s) return kOutOfMemory;
  *out = s;
  return kOk;
}

}  // namespace raster

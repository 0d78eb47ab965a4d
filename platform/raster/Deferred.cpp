// Draws into the back buffer wait for the present. A game at rest draws each frame what it
// drew the frame before, or nearly: comparing the frame's operations with the last one's
// finds the part of the screen that changed, and only that part is drawn again, the
// operations clipped to it (every pixel is computed exactly, whatever the clip, so the
// pixels are the ones drawing all of it would give). Whatever reads or changes pixels
// before the present (a lock, a copy, a texture's change or release, a draw elsewhere)
// draws what waits first, in order, onto the back buffer as it is.
//
// What waits is bounded: a frame that draws more than twice what the last one did, or more
// than a fixed amount, before its present (a loading screen drawing progress, a capture
// loop, a frame that never presents) is drawn at once from then until its present, as
// without waiting: it could not be compared with the last one anyway.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "Internal.h"

namespace raster {

namespace detail {

Device* g_pendingDevice = nullptr;
bool g_flushing = false;

namespace {
std::atomic<uint64_t> g_versions{0};
bool g_deferEnabled = true;
}  // namespace

uint64_t NewVersion() { return g_versions.fetch_add(1, std::memory_order_relaxed) + 1; }

void FlushPendingNow() { Access::FlushDevice(g_pendingDevice); }

// One clear or draw of the back buffer, with everything that decides its pixels.
struct Op {
  bool clear = false;
  Rect bounds{};  // every pixel it may write
  uint32_t argb = 0;
  Primitive type = Primitive::TriangleList;
  uint32_t primitiveCount = 0, stride = 0;
  DrawState state{};
  uint64_t versions[kMaxStages] = {};  // of the textures' pixels
  size_t vertexAt = 0, vertexBytes = 0;  // in the frame's vertex store
};

struct Frame {
  std::vector<Op> ops;
  std::vector<uint8_t> vertices;
  void Clear() {
    ops.clear();
    vertices.clear();
  }
};

struct Deferred {
  Frame current, last;
  plat::ChangedParts change;     // drawn again at the last flush for a present
  bool changeKnown = false;      // that flush drew only what changed
  uint64_t presentedVersion = 0;  // the back buffer's version when last presented
  size_t drawn = 0;         // operations of the current frame already drawn
  bool clean = true;        // the back buffer was written only by the current frame's operations
  bool lastUsable = false;  // it holds what the last frame's operations give, from a full clear
  uint64_t ownVersion = 0;  // its version after the last of those writes
  bool atOnce = false;      // the frame outgrew what waits: drawn as it comes until the present
  std::vector<Rect> damage;  // where the frames differ, gathered at a flush (kept for its storage)
};

void DeleteDeferred(Deferred* deferred) { delete deferred; }

namespace {

bool SameState(const DrawState& a, const DrawState& b) {
  return std::memcmp(a.render, b.render, sizeof a.render) == 0 && std::memcmp(a.sampler, b.sampler, sizeof a.sampler) == 0 &&
         std::memcmp(a.stage, b.stage, sizeof a.stage) == 0 &&
         std::equal(std::begin(a.textures), std::end(a.textures), std::begin(b.textures)) &&
         a.viewport == b.viewport && a.vertexFormat == b.vertexFormat && a.fastPath == b.fastPath;
}

bool SameOp(const Frame& fa, const Op& a, const Frame& fb, const Op& b) {
  if (a.clear != b.clear || a.bounds != b.bounds) return false;
  if (a.clear) return a.argb == b.argb;
  if (a.type != b.type || a.primitiveCount != b.primitiveCount || a.stride != b.stride ||
      a.vertexBytes != b.vertexBytes || !SameState(a.state, b.state) ||
      std::memcmp(a.versions, b.versions, sizeof a.versions) != 0)
    return false;
  return std::memcmp(fa.vertices.data() + a.vertexAt, fb.vertices.data() + b.vertexAt, a.vertexBytes) == 0;
}

bool StartsWithFullClear(const Frame& f, const Rect& full) {
  return !f.ops.empty() && f.ops[0].clear && f.ops[0].bounds == full;
}

bool Empty(const Rect& r) { return r.left >= r.right || r.top >= r.bottom; }
int64_t Area(const Rect& r) { return Empty(r) ? 0 : int64_t(r.right - r.left) * (r.bottom - r.top); }
// The box around both (an empty one adds nothing).
Rect Union(const Rect& a, const Rect& b) {
  if (Empty(b)) return a;
  if (Empty(a)) return b;
  return Rect{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}
// Parts this close are drawn as one: each part costs a pass over the frame's operations.
bool Near(const Rect& a, const Rect& b) {
  constexpr int32_t kNear = 16;
  return a.left < b.right + kNear && b.left < a.right + kNear && a.top < b.bottom + kNear && b.top < a.bottom + kNear;
}

// The parts of the screen where the two frames' operations differ: the changed operations'
// boxes, those near each other joined, at most kMax of them (the two whose join adds least
// are joined until they fit).
plat::ChangedParts Damage(Deferred& d) {
  std::vector<Rect>& parts = d.damage;
  parts.clear();
  auto add = [&parts](Rect r) {
    if (Empty(r)) return;
    for (size_t i = 0; i < parts.size();) {
      if (Near(parts[i], r)) {
        r = Union(r, parts[i]);
        parts.erase(parts.begin() + i);
        i = 0;
      } else {
        ++i;
      }
    }
    parts.push_back(r);
  };
  const std::vector<Op>& now = d.current.ops;
  const std::vector<Op>& before = d.last.ops;
  for (size_t i = 0; i < std::max(now.size(), before.size()); ++i) {
    if (i < now.size() && i < before.size() && SameOp(d.current, now[i], d.last, before[i])) continue;
    if (i < now.size()) add(now[i].bounds);
    if (i < before.size()) add(before[i].bounds);
  }
  while (parts.size() > size_t(plat::ChangedParts::kMax)) {
    size_t bestA = 0, bestB = 1;
    int64_t bestGrowth = INT64_MAX;
    for (size_t a = 0; a < parts.size(); ++a)
      for (size_t b = a + 1; b < parts.size(); ++b) {
        const int64_t growth = Area(Union(parts[a], parts[b])) - Area(parts[a]) - Area(parts[b]);
        if (growth < bestGrowth) bestGrowth = growth, bestA = a, bestB = b;
      }
    const Rect joined = Union(parts[bestA], parts[bestB]);
    parts.erase(parts.begin() + bestB);
    parts.erase(parts.begin() + bestA);
    add(joined);
  }
  plat::ChangedParts out;
  for (const Rect& r : parts) out.parts[out.count++] = r;
  return out;
}

// The pixels a draw may write: its vertices' box, a pixel wider each way, inside the
// viewport (the whole viewport when a position is not a finite number).
Rect DrawBounds(const Viewport& v, const uint8_t* data, uint32_t count, uint32_t stride) {
  const Rect view{v.x, v.y, v.x + v.width, v.y + v.height};
  double left = INFINITY, top = INFINITY, right = -INFINITY, bottom = -INFINITY;
  for (uint32_t i = 0; i < count; ++i) {
    float xy[2];
    std::memcpy(xy, data + size_t(i) * stride, sizeof xy);
    if (!std::isfinite(xy[0]) || !std::isfinite(xy[1])) return view;
    left = std::min(left, double(xy[0]));
    top = std::min(top, double(xy[1]));
    right = std::max(right, double(xy[0]));
    bottom = std::max(bottom, double(xy[1]));
  }
  Rect r{int32_t(std::clamp(std::floor(left) - 1, double(view.left), double(view.right))),
         int32_t(std::clamp(std::floor(top) - 1, double(view.top), double(view.bottom))),
         int32_t(std::clamp(std::ceil(right) + 2, double(view.left), double(view.right))),
         int32_t(std::clamp(std::ceil(bottom) + 2, double(view.top), double(view.bottom)))};
  return r;
}

// What may wait for a present: twice the last frame's operations (a frame a little larger
// than the last is still compared with it), and never more than these.
constexpr size_t kMaxWaitingOps = 4096;
constexpr size_t kMaxWaitingBytes = size_t(1) << 20;  // of vertices
constexpr size_t kFewOps = 256;  // always allowed, whatever the last frame drew

bool Outgrown(const Deferred& d) {
  const size_t ops = d.current.ops.size();
  return ops > kMaxWaitingOps || d.current.vertices.size() > kMaxWaitingBytes ||
         (ops > kFewOps && !d.last.ops.empty() && ops > 2 * d.last.ops.size());
}

}  // namespace
}  // namespace detail

bool SetDeferredDrawing(bool enabled) {
  detail::FlushPending();
  bool was = detail::g_deferEnabled;
  detail::g_deferEnabled = enabled;
  return was;
}

bool Device::Defers() const {
  return detail::g_deferEnabled && renderTarget_ == backBuffer_ && !detail::g_recorder &&
         !(deferred_ && deferred_->atOnce);
}

// Draws what waits and lets it go; the rest of the frame is drawn as it comes.
void Device::StopWaiting() {
  detail::Deferred& d = *deferred_;
  Flush(false);
  d.current.Clear();
  d.drawn = 0;
  d.clean = false;
  d.atOnce = true;
}

const Stats& Device::GetStats() const {
  const_cast<Device*>(this)->Flush(false);
  return stats_;
}

namespace {
detail::Deferred& Get(detail::Deferred*& slot) {
  if (!slot) slot = new detail::Deferred;
  return *slot;
}
}  // namespace

void Device::DeferClear(const Rect& r, uint32_t argb) {
  detail::Deferred& d = Get(deferred_);
  detail::Op op;
  op.clear = true;
  op.bounds = r;
  op.argb = argb;
  d.current.ops.push_back(op);
  detail::g_pendingDevice = this;
  if (detail::Outgrown(d)) StopWaiting();
}

void Device::CaptureDrawState(detail::DrawState* out) const {
  std::memcpy(out->render, render_, sizeof out->render);
  std::memcpy(out->sampler, sampler_, sizeof out->sampler);
  std::memcpy(out->stage, stage_, sizeof out->stage);
  std::copy(std::begin(textures_), std::end(textures_), out->textures);
  out->viewport = viewport_;
  out->vertexFormat = vertexFormat_;
  out->fastPath = fastPath_;
}

// Without the references: the states are put back before anything else sees them.
void Device::ApplyDrawState(const detail::DrawState& state) {
  std::memcpy(render_, state.render, sizeof render_);
  std::memcpy(sampler_, state.sampler, sizeof sampler_);
  std::memcpy(stage_, state.stage, sizeof stage_);
  std::copy(std::begin(state.textures), std::end(state.textures), textures_);
  viewport_ = state.viewport;
  vertexFormat_ = state.vertexFormat;
  fastPath_ = state.fastPath;
}

void Device::DeferDraw(Primitive type, uint32_t primitiveCount, const void* vertices, uint32_t stride,
                       uint32_t vertexSize) {
  detail::Deferred& d = Get(deferred_);
  detail::Op& op = d.current.ops.emplace_back();
  op.type = type;
  op.primitiveCount = primitiveCount;
  op.stride = stride;
  CaptureDrawState(&op.state);
  for (int i = 0; i < kMaxStages; ++i)
    op.versions[i] = textures_[i] ? Access::Version(Access::Level(textures_[i], 0)) : 0;
  // The vertices the draw reads: the last one only as far as the format's size.
  const uint32_t count = type == Primitive::TriangleList ? 3 * primitiveCount : primitiveCount + 2;
  op.vertexAt = d.current.vertices.size();
  op.vertexBytes = size_t(count - 1) * stride + vertexSize;
  const uint8_t* data = static_cast<const uint8_t*>(vertices);
  d.current.vertices.insert(d.current.vertices.end(), data, data + op.vertexBytes);
  op.bounds = detail::DrawBounds(viewport_, data, count, stride);
  detail::g_pendingDevice = this;
  if (detail::Outgrown(d)) StopWaiting();
}

void Device::Flush(bool present) {
  detail::Deferred* d = deferred_;
  if (detail::g_pendingDevice == this) detail::g_pendingDevice = nullptr;
  if (d && present) d->changeKnown = false;
  if (!d || d->drawn == d->current.ops.size()) return;
  detail::g_flushing = true;
  // Written by anything else since the last operation drawn: the frame no longer builds on it.
  if (Access::Version(backBuffer_) != d->ownVersion) d->clean = false;
  const SurfaceDesc& bd = Access::Desc(backBuffer_);
  const Rect full{0, 0, bd.width, bd.height};
  plat::ChangedParts parts;
  parts.count = 1;
  parts.parts[0] = full;
  d->changeKnown = present && d->drawn == 0 && d->clean && d->lastUsable &&
                   detail::StartsWithFullClear(d->current, full);
  if (d->changeKnown) {
    parts = detail::Damage(*d);
    d->change = parts;
    ++stats_.partialFrames;
  }
  if (parts.count > 0) {
    // The operations are drawn with the states they were recorded with; the device's own
    // come back afterwards.
    detail::DrawState own;
    CaptureDrawState(&own);
    Surface* target = renderTarget_;
    Surface* depth = depth_;
    renderTarget_ = backBuffer_;
    depth_ = nullptr;  // a draw that tests depth never waits
    for (int part = 0; part < parts.count; ++part) {
      const Rect& clip = parts.parts[part];
      for (size_t i = d->drawn; i < d->current.ops.size(); ++i) {
        const detail::Op& op = d->current.ops[i];
        if (op.bounds.left >= clip.right || clip.left >= op.bounds.right || op.bounds.top >= clip.bottom ||
            clip.top >= op.bounds.bottom)
          continue;
        if (op.clear) {
          ClearTargetNow(op.bounds, op.argb, clip);
          continue;
        }
        ApplyDrawState(op.state);
        DrawNow(op.type, op.primitiveCount, d->current.vertices.data() + op.vertexAt, op.stride, clip);
      }
    }
    ApplyDrawState(own);
    renderTarget_ = target;
    depth_ = depth;
  }
  d->drawn = d->current.ops.size();
  d->ownVersion = Access::Version(backBuffer_);
  detail::g_flushing = false;
}

plat::ChangedParts Device::EndFrame() {
  const SurfaceDesc& bd = Access::Desc(backBuffer_);
  const Rect full{0, 0, bd.width, bd.height};
  detail::Deferred* d = &Get(deferred_);
  // What can differ from the last present: nothing when the back buffer was not written
  // since; only what was drawn again when that was all that was written; else all of it.
  const uint64_t version = Access::Version(backBuffer_);
  plat::ChangedParts changed;
  if (version == d->presentedVersion) {
    changed.count = 0;
  } else if (d->changeKnown && version == d->ownVersion) {
    changed = d->change;
  } else {
    changed.count = 1;
    changed.parts[0] = full;
  }
  d->presentedVersion = version;
  d->changeKnown = false;
  if (d->atOnce) {
    // Drawn as it came: the next frame has nothing to be compared with, but starts from
    // the back buffer as presented.
    d->atOnce = false;
    d->current.Clear();
    d->last.Clear();
    d->drawn = 0;
    d->clean = true;
    d->lastUsable = false;
    d->ownVersion = version;
    return changed;
  }
  if (d->current.ops.empty()) return changed;  // nothing drawn: the back buffer holds the last frame still
  const bool usable = d->clean && version == d->ownVersion && detail::StartsWithFullClear(d->current, full);
  std::swap(d->last, d->current);
  d->current.Clear();
  d->drawn = 0;
  d->clean = true;
  d->lastUsable = usable;
  return changed;
}

}  // namespace raster

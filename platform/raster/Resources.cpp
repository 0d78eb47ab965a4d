// Surfaces and textures: memory, reference counts, lock and unlock.
#include <cstdlib>
#include <cstring>

#include "Internal.h"

namespace raster {

namespace {
// Rows start on 16-byte boundaries so the span loops can use aligned-friendly strides.
constexpr int32_t kRowAlign = 16;

void* AllocZero(size_t bytes) {
  size_t rounded = (bytes + 63) / 64 * 64;
  void* p = std::aligned_alloc(64, rounded ? rounded : 64);
  if (p) std::memset(p, 0, rounded ? rounded : 64);
  return p;
}

bool RectInside(const Rect& r, int32_t width, int32_t height) {
  return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom &&
         r.right <= width && r.bottom <= height;
}
}  // namespace

Surface* Access::NewSurface(const SurfaceDesc& desc, Texture* parent) {
  const detail::FormatInfo& info = detail::Info(desc.format);
  Surface* s = new (std::nothrow) Surface();
  if (!s) return nullptr;
  s->desc_ = desc;
  s->parent_ = parent;
  size_t w = size_t(desc.width), h = size_t(desc.height);
  if (info.depth) {
    s->depth_ = static_cast<uint32_t*>(AllocZero(w * h * 4));
    s->pitch_ = desc.width * 4;
    if (!s->depth_) { delete s; return nullptr; }
    return s;
  }
  if (info.blockBytes) {
    size_t bw = (w + 3) / 4, bh = (h + 3) / 4;
    s->pitch_ = int32_t(bw * info.blockBytes);
    s->bits_ = static_cast<uint8_t*>(AllocZero(bw * bh * info.blockBytes));
    s->decoded_ = static_cast<uint32_t*>(AllocZero(w * h * 4));
    if (!s->bits_ || !s->decoded_) { delete s; return nullptr; }
    return s;
  }
  s->pitch_ = int32_t((w * info.bytes + kRowAlign - 1) / kRowAlign * kRowAlign);
  s->bits_ = static_cast<uint8_t*>(AllocZero(size_t(s->pitch_) * h));
  if (!s->bits_) { delete s; return nullptr; }
  // Fresh surfaces hold opaque black in X formats, as every later write leaves them.
  if (desc.format == Format::X8R8G8B8 || desc.format == Format::X1R5G5B5) {
    for (int32_t y = 0; y < desc.height; ++y)
      for (int32_t x = 0; x < desc.width; ++x)
        WritePixel(desc.format, s->bits_ + size_t(y) * s->pitch_ + size_t(x) * info.bytes, 0);
  }
  return s;
}

const uint32_t* Access::Decoded(Surface* s) {
  if (!s->decodedValid_) {
    int32_t w = s->desc_.width, h = s->desc_.height;
    int blockBytes = detail::Info(s->desc_.format).blockBytes;
    for (int32_t by = 0; by < (h + 3) / 4; ++by) {
      for (int32_t bx = 0; bx < (w + 3) / 4; ++bx) {
        uint32_t texels[16];
        DecodeDxtBlock(s->desc_.format, s->bits_ + size_t(by) * s->pitch_ + size_t(bx) * blockBytes,
                       texels);
        for (int i = 0; i < 16; ++i) {
          int32_t x = bx * 4 + i % 4, y = by * 4 + i / 4;
          if (x < w && y < h) s->decoded_[size_t(y) * w + x] = texels[i];
        }
      }
    }
    s->decodedValid_ = true;
  }
  return s->decoded_;
}

Surface::~Surface() {
  std::free(bits_);
  std::free(depth_);
  std::free(decoded_);
}

void Surface::AddRef() {
  if (parent_)
    parent_->AddRef();
  else
    ++refs_;
}

void Surface::Release() {
  if (parent_) {
    parent_->Release();
  } else if (--refs_ == 0) {
    delete this;
  }
}

SurfaceDesc Surface::GetDesc() const { return desc_; }

Result Surface::Lock(LockedRect* out, const Rect* rect, uint32_t flags) {
  if (!out || locked_ || depth_) return kInvalidCall;
  Rect r{0, 0, desc_.width, desc_.height};
  if (rect) r = *rect;
  if (!RectInside(r, desc_.width, desc_.height)) return kInvalidCall;
  const detail::FormatInfo& info = detail::Info(desc_.format);
  if (info.blockBytes) {
    // Compressed surfaces lock whole blocks; a rectangle may end at the surface's edge.
    bool aligned = r.left % 4 == 0 && r.top % 4 == 0 &&
                   (r.right % 4 == 0 || r.right == desc_.width) &&
                   (r.bottom % 4 == 0 || r.bottom == desc_.height);
    if (!aligned) return kInvalidCall;
    out->bits = bits_ + size_t(r.top / 4) * pitch_ + size_t(r.left / 4) * info.blockBytes;
  } else {
    out->bits = Access::Bits(this) + size_t(r.top) * pitch_ + size_t(r.left) * info.bytes;
  }
  out->pitch = pitch_;
  locked_ = true;
  lockWrites_ = (flags & kLockReadOnly) == 0;
  return kOk;
}

Result Surface::Unlock() {
  if (!locked_) return kInvalidCall;
  locked_ = false;
  if (lockWrites_) decodedValid_ = false;
  return kOk;
}

Texture::~Texture() {
  for (int32_t i = 0; i < levelCount_; ++i) Access::DeleteSurface(levels_[i]);
}

void Texture::AddRef() { ++refs_; }

void Texture::Release() {
  if (--refs_ == 0) delete this;
}

SurfaceDesc Texture::GetLevelDesc(int32_t level) const {
  if (level < 0 || level >= levelCount_) return SurfaceDesc{};
  return levels_[level]->GetDesc();
}

Result Texture::GetSurfaceLevel(int32_t level, Surface** out) {
  if (!out || level < 0 || level >= levelCount_) return kInvalidCall;
  AddRef();
  *out = levels_[level];
  return kOk;
}

Result Texture::Lock(int32_t level, LockedRect* out, const Rect* rect, uint32_t flags) {
  if (level < 0 || level >= levelCount_) return kInvalidCall;
  return levels_[level]->Lock(out, rect, flags);
}

Result Texture::Unlock(int32_t level) {
  if (level < 0 || level >= levelCount_) return kInvalidCall;
  return levels_[level]->Unlock();
}

}  // namespace raster

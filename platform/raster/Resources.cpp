// Surfaces and textures: memory, reference counts, lock and unlock.
#include <algorithm>
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Internal.h"

namespace raster {

namespace {
// Rows start on 16-byte boundaries so the span loops can use aligned-friendly strides.
constexpr int32_t kRowAlign = 16;

// Large blocks are mapped straight from the system, zeroed and untouched: a texture's
// pages are taken only as they are written, and the unused margin of one never is (the
// heap would hand out reused memory, which must be cleared by writing it). The address
// sanitizer build keeps to the heap, where it can watch the bounds.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kMapFrom = SIZE_MAX;
#else
constexpr size_t kMapFrom = 64 * 1024;
#endif

size_t Rounded(size_t bytes) { return bytes ? (bytes + 63) / 64 * 64 : 64; }

void* AllocZero(size_t bytes) {
  size_t rounded = Rounded(bytes);
  if (rounded < kMapFrom) return std::calloc(1, rounded);
  void* p = mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void FreeZeroed(void* p, size_t bytes) {
  if (!p) return;
  size_t rounded = Rounded(bytes);
  if (rounded < kMapFrom) std::free(p);
  else munmap(p, rounded);
}

// Takes the pages a write lock's rows will fill in one call: on a virtual machine each first
// write to a fresh page otherwise costs a trap of its own, a large part of loading pictures.
void PopulateForWrite(uint8_t* base, size_t allocated, size_t first, size_t end) {
  if (Rounded(allocated) < kMapFrom || first >= end) return;
  const uintptr_t page = 4096;
  uintptr_t from = reinterpret_cast<uintptr_t>(base + first) & ~(page - 1);
  uintptr_t to = reinterpret_cast<uintptr_t>(base + end);
#ifdef MADV_POPULATE_WRITE  // not in the browser's C library, where there are no pages to take
  madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);  // a hint: failure is harmless
#endif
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
  s->version_ = detail::NewVersion();
  size_t w = size_t(desc.width), h = size_t(desc.height);
  if (info.depth) {
    s->depthBytes_ = w * h * 4;
    s->depth_ = static_cast<uint32_t*>(AllocZero(s->depthBytes_));
    s->pitch_ = desc.width * 4;
    if (!s->depth_) { delete s; return nullptr; }
    return s;
  }
  if (info.blockBytes) {
    size_t bw = (w + 3) / 4, bh = (h + 3) / 4;
    s->pitch_ = int32_t(bw * info.blockBytes);
    s->bitsBytes_ = bw * bh * info.blockBytes;
    s->bits_ = static_cast<uint8_t*>(AllocZero(s->bitsBytes_));
    s->decodedBytes_ = w * h * 4;
    s->decoded_ = static_cast<uint32_t*>(AllocZero(s->decodedBytes_));
    if (!s->bits_ || !s->decoded_) { delete s; return nullptr; }
    return s;
  }
  s->pitch_ = int32_t((w * info.bytes + kRowAlign - 1) / kRowAlign * kRowAlign);
  s->bitsBytes_ = size_t(s->pitch_) * h;
  s->bits_ = static_cast<uint8_t*>(AllocZero(s->bitsBytes_));
  if (!s->bits_) { delete s; return nullptr; }
  // Render targets are cleared whole and X formats are filled below: their pages are taken now.
  if ((desc.usage & kUsageRenderTarget) || desc.format == Format::X8R8G8B8 || desc.format == Format::X1R5G5B5)
    PopulateForWrite(s->bits_, s->bitsBytes_, 0, s->bitsBytes_);
  // Fresh surfaces hold opaque black in X formats, as every later write leaves them.
  if (desc.format == Format::X8R8G8B8) {
    uint32_t black;
    WritePixel(desc.format, &black, 0);
    for (int32_t y = 0; y < desc.height; ++y)
      std::fill_n(reinterpret_cast<uint32_t*>(s->bits_ + size_t(y) * s->pitch_), desc.width, black);
  } else if (desc.format == Format::X1R5G5B5) {
    uint16_t black;
    WritePixel(desc.format, &black, 0);
    for (int32_t y = 0; y < desc.height; ++y)
      std::fill_n(reinterpret_cast<uint16_t*>(s->bits_ + size_t(y) * s->pitch_), desc.width, black);
  }
  return s;
}

const uint32_t* Access::Decoded(Surface* s) {
  detail::FlushPending();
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
  FreeZeroed(bits_, bitsBytes_);
  FreeZeroed(depth_, depthBytes_);
  FreeZeroed(decoded_, decodedBytes_);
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
    detail::FlushPending();
    out->bits = bits_ + size_t(r.top / 4) * pitch_ + size_t(r.left / 4) * info.blockBytes;
  } else {
    out->bits = Access::Bits(this) + size_t(r.top) * pitch_ + size_t(r.left) * info.bytes;
    if (rect && !(flags & kLockReadOnly))
      PopulateForWrite(bits_, bitsBytes_, size_t(r.top) * pitch_ + size_t(r.left) * info.bytes,
                       size_t(r.bottom - 1) * pitch_ + size_t(r.right) * info.bytes);
  }
  out->pitch = pitch_;
  locked_ = true;
  lockWrites_ = (flags & kLockReadOnly) == 0;
  return kOk;
}

Result Surface::Unlock() {
  if (!locked_) return kInvalidCall;
  locked_ = false;
  if (lockWrites_) Access::Touch(this);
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

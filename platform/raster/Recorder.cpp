// The recorder the benchmarks use to replay a frame's work with another library.
#include "Internal.h"

namespace raster {

namespace detail {
// Null means nobody listens, and Report then drops the record.
DrawRecorder g_recorder = nullptr;
namespace {
void* g_recorderUser = nullptr;
}

void Report(DrawRecord& record) {
  if (g_recorder) g_recorder(record, g_recorderUser);
}

// The record is a local, so a recorder must copy what it wants to keep.
void ReportClear(const Device* device, Surface* target, const Rect& r, uint32_t argb) {
  DrawRecord record;
  record.kind = RecordKind::Clear;
  record.device = device;
  record.target = Recorded(target);
  record.rect = r;
  record.color = argb;
  Report(record);
}

RecordedSurface Recorded(Surface* s) {
  RecordedSurface r;
  if (!s) return r;
  const SurfaceDesc& d = Access::Desc(s);
  r.id = s;
  r.width = d.width;
  r.height = d.height;
  // Compressed surfaces are reported as their decoded 32-bit copy, so the pitch is four bytes per
  // pixel: width 64 gives 256. Decoded also brings a stale copy up to date first.
  if (IsCompressedFormat(d.format)) {
    r.bits = reinterpret_cast<const uint8_t*>(Access::Decoded(s));
    r.pitch = d.width * 4;
    r.format = Format::A8R8G8B8;
  } else {
    r.bits = Access::Bits(s);
    r.pitch = Access::Pitch(s);
    r.format = d.format;
  }
  return r;
}
}  // namespace detail

void SetDrawRecorder(DrawRecorder recorder, void* user) {
  detail::g_recorder = recorder;
  detail::g_recorderUser = user;
}

}  // namespace raster

// The MPEG audio frame scan and frame header on arbitrary bytes: a scan that accepts the
// stream must describe frames inside it, between its leading and trailing tags.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "SoundConvert.h"
#include "engine/File.h"

namespace {
void Check(bool condition) {
  if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (size_t i = 0; i + 4 <= size && i < 64; ++i) {
    MpegFrameHeader h{};
    if (ParseMpegFrameHeader(data + i, &h) == 0)
      Check(h.frameLength > 0 && h.frameLength < 4096 && (h.channels == 1 || h.channels == 2));
  }
  StreamData stream{};
  if (OpenMemStreamData(data, size, &stream) < 0) return 0;
  MpegScan scan{};
  if (ScanMpegFrames(stream, &scan) == 0) {
    const int64_t usableEnd = scan.streamSize - scan.trailingTag;
    Check(scan.streamSize == static_cast<int64_t>(size));
    Check(scan.frames > 0 && scan.totalSamples >= scan.frames * 384);
    Check(scan.firstFrame >= scan.leadingTag && scan.firstFrame < usableEnd);
    Check(scan.payloadEnd > scan.firstFrame && scan.payloadEnd <= usableEnd);
    Check(data[scan.firstFrame] == 0xFF);
  }
  CloseStreamData(&stream);
  return 0;
}

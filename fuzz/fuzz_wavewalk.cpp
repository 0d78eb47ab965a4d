// The WAVE chunk walk on arbitrary bytes: an accepted walk names a format chunk and a data
// start inside the stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "SoundConvert.h"
#include "engine/File.h"

namespace {
void Check(bool condition) {
  if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  StreamData stream{};
  if (OpenMemStreamData(data, size, &stream) < 0) return 0;
  WaveChunks w{};
  if (WalkWaveChunks(stream, &w) == 0) {
    const int64_t n = static_cast<int64_t>(size);
    Check(size >= 20 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WAVE", 4) == 0);
    Check(w.fmtOffset >= 20 && w.fmtOffset + w.fmtSize <= n);
    Check(w.dataStart >= w.fmtOffset + w.fmtSize + 8 && w.dataStart <= n);
    Check(std::memcmp(data + w.dataStart - 8, "data", 4) == 0);
  }
  CloseStreamData(&stream);
  return 0;
}

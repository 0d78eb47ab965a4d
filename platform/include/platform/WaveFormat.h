// The 18-byte wave format record that sound buffers, the codecs and decoded sound share:
// little-endian, packed, and compared byte for byte. A codec's own fields follow it in
// memory (extraSize bytes).
#pragma once
#include <cstdint>

namespace plat {

#pragma pack(push, 1)
struct WaveFormat {
  uint16_t formatTag = 0;
  uint16_t channels = 0;
  uint32_t samplesPerSec = 0;
  uint32_t avgBytesPerSec = 0;
  uint16_t blockAlign = 0;
  uint16_t bitsPerSample = 0;
  uint16_t extraSize = 0;
};
#pragma pack(pop)
static_assert(sizeof(WaveFormat) == 18, "the wave format record is 18 bytes");

namespace wave {
constexpr uint16_t kPcm = 0x0001, kMsAdpcm = 0x0002, kIeeeFloat = 0x0003, kALaw = 0x0006,
                   kMuLaw = 0x0007, kImaAdpcm = 0x0011, kMpeg = 0x0050, kMpegLayer3 = 0x0055;
}

// A PCM format with the derived fields filled in.
constexpr WaveFormat MakePcmFormat(uint32_t rate, uint16_t channels, uint16_t bits) {
  WaveFormat f;
  f.formatTag = wave::kPcm;
  f.channels = channels;
  f.samplesPerSec = rate;
  f.blockAlign = static_cast<uint16_t>(channels * bits / 8);
  f.avgBytesPerSec = rate * f.blockAlign;
  f.bitsPerSample = bits;
  f.extraSize = 0;
  return f;
}

}  // namespace plat

// The codecs behind the audio compression streams. Each turns source bytes into 16-bit
// interleaved frames with the source's channel count; the stream turns those into the
// output format.
#pragma once
#include <cstdint>
#include <memory>

#include "platform/WaveFormat.h"

namespace plat::codec {

struct Conversion {
  uint32_t sourceUsed = 0;
  uint32_t framesMade = 0;
};

class Decoder {
 public:
  virtual ~Decoder() = default;
  // Forgets the history carried from one call to the next.
  virtual void Restart() = 0;
  // Converts from the start of source into out (room for outFrames frames). With
  // wholeBlocksOnly a block that is not complete in source stays unused.
  virtual Conversion Convert(const uint8_t* source, uint32_t sourceBytes, int16_t* out,
                             uint32_t outFrames, bool wholeBlocksOnly) = 0;
  // Frames that sourceBytes give at most, and source bytes that make frames.
  virtual uint64_t FramesFor(uint64_t sourceBytes) const = 0;
  virtual uint64_t SourceBytesFor(uint64_t frames) const = 0;
};

// The source format is followed by its extraSize bytes. Null when the format is not one
// this codec family takes, or its fields do not hold together.
std::unique_ptr<Decoder> MakeBlockDecoder(const WaveFormat& source);
std::unique_ptr<Decoder> MakeMpegDecoder(const WaveFormat& source);
// Whether MakeMpegDecoder takes the format, without making the decoder (which costs as much
// as decoding a short sound).
bool IsMpegFormatTaken(const WaveFormat& source);

// The codec fields that follow a format record.
inline const uint8_t* ExtraBytes(const WaveFormat& format) {
  return reinterpret_cast<const uint8_t*>(&format) + sizeof(WaveFormat);
}
inline uint16_t ReadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline int16_t ReadI16(const uint8_t* p) { return static_cast<int16_t>(ReadU16(p)); }

}  // namespace plat::codec

// MPEG audio frame headers, for feeding the decoder whole frames.
#pragma once
#include <cstdint>

namespace plat::codec {

struct FrameHeader {
  uint32_t length = 0;   // bytes, header included
  uint32_t samples = 0;  // per channel
  uint32_t rate = 0;
  uint32_t channels = 0;
};

// False for anything that is not the header of a frame of known length (free-format frames
// included).
bool ParseFrameHeader(const uint8_t* h, FrameHeader* out);

}  // namespace plat::codec

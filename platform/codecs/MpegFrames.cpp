/*
 * Turns the four bytes of an MPEG audio header into the frame's length, sample count, rate and
 * channels, using the two tables below. The caller must supply four readable bytes. Nothing is
 * written to the result until the sync bits and every table index have been checked.
 */
#include "MpegFrames.h"

namespace plat::codec {
namespace {

// Bit rates in kbit/s by [MPEG-1 or not][layer I, II, III][index].
constexpr uint16_t kBitrates[2][3][15] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
// Sampling rates by version bits (0 = MPEG-2.5, 2 = MPEG-2, 3 = MPEG-1) and index.
constexpr uint32_t kRates[4][3] = {
    {11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};

}  // namespace

bool ParseFrameHeader(const uint8_t* h, FrameHeader* out) {
  if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return false;
  const int version = (h[1] >> 3) & 3;
  const int layerBits = (h[1] >> 1) & 3;
  const int bitrateIndex = h[2] >> 4;
  const int rateIndex = (h[2] >> 2) & 3;
  // These values are reserved, except bit rate index 0, which means free format and gives no
  // length. Refusing them also keeps the table lookups in range and the divisor above zero.
  if (version == 1 || layerBits == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
    return false;
  const int layer = 3 - layerBits;  // 0 = I, 1 = II, 2 = III
  const bool mpeg1 = version == 3;
  const uint32_t bitrate = kBitrates[mpeg1 ? 0 : 1][layer][bitrateIndex] * 1000u;
  const uint32_t rate = kRates[version][rateIndex];
  const uint32_t padding = (h[2] >> 1) & 1;
  if (layer == 0) {
    out->length = (12 * bitrate / rate + padding) * 4;
    out->samples = 384;
  } else if (layer == 1 || mpeg1) {
    // MPEG-1 layer III at 128 kbit/s and 44100 Hz: 144 * 128000 / 44100 gives 417 after
    // truncation, or 418 with the padding byte.
    out->length = 144 * bitrate / rate + padding;
    out->samples = 1152;
  } else {
    out->length = 72 * bitrate / rate + padding;
    out->samples = 576;
  }
  out->rate = rate;
  out->channels = (h[3] >> 6) == 3 ? 1 : 2;
  return out->length >= 4;
}

}  // namespace plat::codec

// The audio compression service: converts compressed WAVE payloads (IMA and Microsoft
// ADPCM, A-law, mu-law) and MPEG audio frames to 16-bit or 8-bit PCM, in portions. The
// engine's sound decoding area is the caller: it asks for a PCM format, opens a stream from
// the file's own format, and converts the payload a portion at a time.
//
// A source format is a WaveFormat followed by its extraSize bytes of codec fields:
//   IMA ADPCM   (0x0011): samples per block (u16)
//   MS ADPCM    (0x0002): samples per block (u16), coefficient count (u16), pairs of i16
//   MPEG Layer 3 (0x0055): id (u16), flags (u32), block size (u16), frames per block (u16),
//                          codec delay (u16); any MPEG-1/2 layer decodes under this tag
//   A-law, mu-law (0x0006, 0x0007): none
// Output is PCM with the source's channels and rate. Every call returns 0 on success and a
// negative code on failure. A stream is used by one thread at a time.
//
// The same functions are offered by name in the module table under "msacm32.dll"
// ("acmFormatSuggest", "acmMetrics", "acmStreamOpen", ...): see RegisterSoundModules.
#pragma once
#include <cstdint>

#include "platform/WaveFormat.h"

namespace plat {

struct AcmStream;

struct AcmStreamHeader {
  uint32_t status = 0;  // acm::kHeader* bits
  const uint8_t* source = nullptr;
  uint32_t sourceLength = 0;
  uint32_t sourceLengthUsed = 0;  // set by the conversion
  uint8_t* dest = nullptr;
  uint32_t destLength = 0;
  uint32_t destLengthUsed = 0;  // set by the conversion
};

namespace acm {
constexpr int kErrInvalidParam = -11, kErrInvalidHandle = -5, kErrNoMemory = -7,
              kErrNotPossible = -512, kErrBusy = -513, kErrUnprepared = -514;
// Format suggestion: which fields of the preset destination must be kept.
constexpr uint32_t kSuggestFormatTag = 0x00010000, kSuggestChannels = 0x00020000,
                   kSuggestSamplesPerSec = 0x00040000, kSuggestBitsPerSample = 0x00080000;
constexpr uint32_t kMetricMaxSizeFormat = 50;  // bytes of the largest format record
constexpr uint32_t kOpenQuery = 0x1, kOpenNonRealtime = 0x4;
constexpr uint32_t kSizeSource = 0x0, kSizeDestination = 0x1;  // which side is given
// kConvertBlockAlign converts whole source blocks only (an ADPCM block, an MPEG frame);
// kConvertStart forgets the decoder's history; kConvertEnd also converts a final partial
// block.
constexpr uint32_t kConvertBlockAlign = 0x4, kConvertStart = 0x10, kConvertEnd = 0x20;
constexpr uint32_t kHeaderDone = 0x00010000, kHeaderPrepared = 0x00020000;
}  // namespace acm

// Fills dest (destBytes long, at least 18) with the PCM format a source converts to. Fields
// named by the flags are taken from dest as preset and must be possible; the format tag
// preset must be PCM when it is named.
int AcmFormatSuggest(const WaveFormat* source, WaveFormat* dest, uint32_t destBytes, uint32_t flags);
// acm::kMetricMaxSizeFormat: the largest format record (with codec fields) any codec uses.
int AcmMetrics(uint32_t metric, uint32_t* value);
// acm::kOpenQuery only checks that the conversion is possible (out may be null then).
int AcmStreamOpen(AcmStream** out, const WaveFormat* source, const WaveFormat* dest, uint32_t flags);
int AcmStreamClose(AcmStream* stream, uint32_t flags);
// The output bytes a number of source bytes gives at most (kSizeSource), or the source bytes
// needed for a number of output bytes (kSizeDestination).
int AcmStreamSize(AcmStream* stream, uint32_t bytes, uint32_t* result, uint32_t flags);
int AcmStreamPrepareHeader(AcmStream* stream, AcmStreamHeader* header, uint32_t flags);
// Converts as much of the header's source as fits the destination and reports the bytes
// used on both sides. Source bytes not used must be offered again in the next call.
int AcmStreamConvert(AcmStream* stream, AcmStreamHeader* header, uint32_t flags);
int AcmStreamUnprepareHeader(AcmStream* stream, AcmStreamHeader* header, uint32_t flags);

}  // namespace plat

namespace plat {
// The types of the functions as found through the module table.
using AcmFormatSuggestFn = decltype(&AcmFormatSuggest);
using AcmMetricsFn = decltype(&AcmMetrics);
using AcmStreamOpenFn = decltype(&AcmStreamOpen);
using AcmStreamCloseFn = decltype(&AcmStreamClose);
using AcmStreamSizeFn = decltype(&AcmStreamSize);
using AcmStreamPrepareHeaderFn = decltype(&AcmStreamPrepareHeader);
using AcmStreamConvertFn = decltype(&AcmStreamConvert);
using AcmStreamUnprepareHeaderFn = decltype(&AcmStreamUnprepareHeader);
}  // namespace plat

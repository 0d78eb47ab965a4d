// The audio compression calls: format checks and suggestions, and streams that run one of
// the codecs and write its frames in the requested PCM format.
#include "platform/AudioCompression.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "Decoders.h"

namespace plat {

// Checks that a source format can become PCM, and runs streams that do the conversion. Suggesting,
// metrics and sizing are plain queries; decoding takes an open stream and a header that is
// prepared, converted and later unprepared. AcmStreamConvert has the decoder fill frames with
// 16-bit samples, and WriteOutput then copies or narrows them into the header's destination. The
// stream owns its decoder, so closing it frees both.
struct AcmStream {
  WaveFormat dest{};
  std::unique_ptr<codec::Decoder> decoder;
  std::vector<int16_t> frames;  // the codec's output before it becomes the destination format
};

namespace {

using namespace acm;

// MS ADPCM with its seven standard coefficient pairs is the largest record we take.
constexpr uint32_t kLargestFormatBytes = sizeof(WaveFormat) + 32;

std::unique_ptr<codec::Decoder> MakeDecoder(const WaveFormat& source) {
  if (auto d = codec::MakeBlockDecoder(source)) return d;
  return codec::MakeMpegDecoder(source);
}

// Only the sample width may differ from the source, since nothing here resamples or mixes
// channels. blockAlign must match exactly because sizes are later divided by it: 16-bit stereo
// needs 4.
bool IsPcmOutput(const WaveFormat& d, const WaveFormat& s) {
  return d.formatTag == wave::kPcm && d.channels == s.channels &&
         d.samplesPerSec == s.samplesPerSec && (d.bitsPerSample == 8 || d.bitsPerSample == 16) &&
         d.blockAlign == d.channels * d.bitsPerSample / 8;
}

// samples counts values over all channels, not frames.
void WriteOutput(const int16_t* frames, uint32_t samples, const WaveFormat& dest, uint8_t* out) {
  if (dest.bitsPerSample == 16) {
    std::memcpy(out, frames, samples * 2u);
    return;
  }
  // 8-bit PCM is unsigned around 128, so -32768 becomes 0, 0 becomes 128 and 32767 becomes 255.
  for (uint32_t i = 0; i < samples; ++i) out[i] = static_cast<uint8_t>((frames[i] >> 8) + 128);
}

}  // namespace

// dest is input and output: a flag makes its field a condition, and on success the whole record is
// overwritten.
int AcmFormatSuggest(const WaveFormat* source, WaveFormat* dest, uint32_t destBytes, uint32_t flags) {
  if (!source || !dest || destBytes < sizeof(WaveFormat)) return kErrInvalidParam;
  if (!codec::MakeBlockDecoder(*source) && !codec::IsMpegFormatTaken(*source)) return kErrNotPossible;
  if ((flags & kSuggestFormatTag) && dest->formatTag != wave::kPcm) return kErrNotPossible;
  if ((flags & kSuggestChannels) && dest->channels != source->channels) return kErrNotPossible;
  if ((flags & kSuggestSamplesPerSec) && dest->samplesPerSec != source->samplesPerSec)
    return kErrNotPossible;
  uint16_t bits = 16;
  if (flags & kSuggestBitsPerSample) {
    if (dest->bitsPerSample != 8 && dest->bitsPerSample != 16) return kErrNotPossible;
    bits = dest->bitsPerSample;
  }
  *dest = MakePcmFormat(source->samplesPerSec, source->channels, bits);
  return 0;
}

int AcmMetrics(uint32_t metric, uint32_t* value) {
  if (!value) return kErrInvalidParam;
  if (metric != kMetricMaxSizeFormat) return kErrNotPossible;
  *value = kLargestFormatBytes;
  return 0;
}

int AcmStreamOpen(AcmStream** out, const WaveFormat* source, const WaveFormat* dest, uint32_t flags) {
  if (out) *out = nullptr;
  if (!source || !dest || (!out && !(flags & kOpenQuery))) return kErrInvalidParam;
  if (!IsPcmOutput(*dest, *source)) return kErrNotPossible;
  std::unique_ptr<codec::Decoder> decoder = MakeDecoder(*source);
  if (!decoder) return kErrNotPossible;
  // A query is answered only after the decoder was built, so it passes the same checks as a real
  // open.
  if (flags & kOpenQuery) return 0;
  auto* stream = new (std::nothrow) AcmStream;
  if (!stream) return kErrNoMemory;
  stream->dest = *dest;
  stream->decoder = std::move(decoder);
  *out = stream;
  return 0;
}

int AcmStreamClose(AcmStream* stream, uint32_t) {
  if (!stream) return kErrInvalidHandle;
  delete stream;
  return 0;
}

int AcmStreamSize(AcmStream* stream, uint32_t bytes, uint32_t* result, uint32_t flags) {
  if (!stream) return kErrInvalidHandle;
  if (!result || (flags & ~kSizeDestination) != 0) return kErrInvalidParam;
  const uint32_t align = stream->dest.blockAlign;
  // A destination size is rounded up to whole frames: 10 bytes of 16-bit stereo count as 3 frames.
  const uint64_t size = (flags & kSizeDestination)
                            ? stream->decoder->SourceBytesFor((bytes + align - 1) / align)
                            : stream->decoder->FramesFor(bytes) * align;
  if (size == 0 || size > UINT32_MAX) return kErrNotPossible;
  *result = static_cast<uint32_t>(size);
  return 0;
}

int AcmStreamPrepareHeader(AcmStream* stream, AcmStreamHeader* header, uint32_t) {
  if (!stream) return kErrInvalidHandle;
  if (!header || !header->source || !header->dest || header->sourceLength == 0) return kErrInvalidParam;
  if (header->status & kHeaderPrepared) return kErrBusy;
  // Plain assignment also drops a done mark left in status; the buffers themselves are not
  // touched.
  header->status = kHeaderPrepared;
  return 0;
}

int AcmStreamConvert(AcmStream* stream, AcmStreamHeader* header, uint32_t flags) {
  if (!stream) return kErrInvalidHandle;
  if (!header) return kErrInvalidParam;
  if (!(header->status & kHeaderPrepared)) return kErrUnprepared;
  if (flags & kConvertStart) stream->decoder->Restart();
  const WaveFormat& dest = stream->dest;
  // Rounds down, so a trailing part of a frame in the destination stays unwritten.
  const uint32_t outFrames = header->destLength / dest.blockAlign;
  try {
    stream->frames.resize(static_cast<size_t>(outFrames) * dest.channels);
  } catch (const std::bad_alloc&) {
    return kErrNoMemory;
  }
  // The end flag overrides block alignment, so that a last block cut short is still decoded.
  const bool wholeBlocks = (flags & kConvertBlockAlign) && !(flags & kConvertEnd);
  const codec::Conversion c = stream->decoder->Convert(header->source, header->sourceLength,
                                                       stream->frames.data(), outFrames, wholeBlocks);
  WriteOutput(stream->frames.data(), c.framesMade * dest.channels, dest, header->dest);
  // May be less than sourceLength; the bytes beyond it were not decoded and have to be passed in
  // again.
  header->sourceLengthUsed = c.sourceUsed;
  header->destLengthUsed = c.framesMade * dest.blockAlign;
  // The prepared bit stays set, so the same header can be converted again without a new prepare.
  header->status |= kHeaderDone;
  return 0;
}

int AcmStreamUnprepareHeader(AcmStream* stream, AcmStreamHeader* header, uint32_t) {
  if (!stream) return kErrInvalidHandle;
  if (!header) return kErrInvalidParam;
  if (!(header->status & kHeaderPrepared)) return kErrUnprepared;
  header->status = 0;
  return 0;
}

}  // namespace plat

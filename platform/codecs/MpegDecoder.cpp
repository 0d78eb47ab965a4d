// MPEG audio (layers I to III, MPEG-1, 2 and 2.5) through libmpg123 fed from memory, one
// whole frame at a time. Feeding whole frames lets the decoder answer every frame at once,
// and feeding only while a frame's output still fits keeps the decoded samples from piling
// up behind a full destination, so the consumed source and the produced output always
// match.
#include <mpg123.h>

#include <algorithm>
#include <mutex>

#include "Decoders.h"
#include "MpegFrames.h"

namespace plat::codec {
namespace {

constexpr uint32_t kMostFramesPerFrame = 1152;

class MpegDecoder : public Decoder {
 public:
  MpegDecoder(mpg123_handle* handle, const WaveFormat& f, uint32_t minFrameBytes)
      : h_(handle), channels_(f.channels), minFrameBytes_(minFrameBytes) {
    mpg123_open_feed(h_);
  }
  ~MpegDecoder() override { mpg123_delete(h_); }

  void Restart() override {
    mpg123_close(h_);
    mpg123_open_feed(h_);
  }

  Conversion Convert(const uint8_t* source, uint32_t sourceBytes, int16_t* out, uint32_t outFrames,
                     bool wholeBlocksOnly) override {
    Conversion c;
    bool drained = Drain(out, outFrames, &c.framesMade);
    uint32_t at = 0;
    while (drained && at < sourceBytes && outFrames - c.framesMade >= kMostFramesPerFrame) {
      FrameHeader frame;
      const uint32_t left = sourceBytes - at;
      if (left >= 4 && !ParseFrameHeader(source + at, &frame)) {
        at = SkipJunk(source, at, sourceBytes, wholeBlocksOnly);
        continue;
      }
      if (left < 4 || frame.length > left) {
        // A frame cut off by the end of the portion waits for the next one, unless this is
        // the end of the data, where it cannot be decoded.
        if (!wholeBlocksOnly) at = sourceBytes;
        break;
      }
      mpg123_feed(h_, source + at, frame.length);
      at += frame.length;
      drained = Drain(out, outFrames, &c.framesMade);
    }
    c.sourceUsed = at;
    return c;
  }

  uint64_t FramesFor(uint64_t sourceBytes) const override {
    return (sourceBytes / minFrameBytes_ + 1) * kMostFramesPerFrame;
  }
  uint64_t SourceBytesFor(uint64_t frames) const override {
    return (frames + kMostFramesPerFrame - 1) / kMostFramesPerFrame * (minFrameBytes_ + 1);
  }

 private:
  // Takes decoded frames into out; true when the decoder holds nothing more.
  bool Drain(int16_t* out, uint32_t outFrames, uint32_t* made) {
    const size_t frameBytes = 2u * channels_;
    for (;;) {
      if (*made >= outFrames) return false;
      size_t done = 0;
      const int r = mpg123_read(h_, reinterpret_cast<unsigned char*>(out + *made * channels_),
                                (outFrames - *made) * frameBytes, &done);
      *made += static_cast<uint32_t>(done / frameBytes);
      if (r == MPG123_NEW_FORMAT) continue;
      if (r != MPG123_OK) return true;  // needs more input (or dropped a broken frame)
      if (done == 0) return true;
    }
  }

  // Bytes that are not a frame header are passed over up to the next header. With block
  // alignment the last three bytes stay, as they may begin a header the next portion ends.
  static uint32_t SkipJunk(const uint8_t* source, uint32_t at, uint32_t end, bool keepTail) {
    FrameHeader frame;
    for (uint32_t i = at + 1; i + 4 <= end; ++i)
      if (ParseFrameHeader(source + i, &frame)) return i;
    return keepTail ? std::max(at + 1, end - 3) : end;
  }

  mpg123_handle* h_;
  const uint32_t channels_;
  const uint32_t minFrameBytes_;
};

bool IsMpegRate(uint32_t rate) {
  for (uint32_t r : {44100u, 48000u, 32000u, 22050u, 24000u, 16000u, 11025u, 12000u, 8000u})
    if (r == rate) return true;
  return false;
}

mpg123_handle* NewHandle(const WaveFormat& f) {
  static std::once_flag once;
  std::call_once(once, [] { mpg123_init(); });
  int error = 0;
  mpg123_handle* h = mpg123_new(nullptr, &error);
  if (!h) return nullptr;
  // Every frame, the leading information frame too, gives its full count of samples, as the
  // frame count the caller makes before decoding promises.
  mpg123_param(h, MPG123_FLAGS, MPG123_QUIET | MPG123_IGNORE_INFOFRAME | MPG123_NO_READAHEAD, 0);
  mpg123_format_none(h);
  if (mpg123_format(h, static_cast<long>(f.samplesPerSec), f.channels == 2 ? MPG123_STEREO : MPG123_MONO,
                    MPG123_ENC_SIGNED_16) != MPG123_OK) {
    mpg123_delete(h);
    return nullptr;
  }
  return h;
}

}  // namespace

bool IsMpegFormatTaken(const WaveFormat& f) {
  return (f.formatTag == wave::kMpegLayer3 || f.formatTag == wave::kMpeg) && f.channels >= 1 && f.channels <= 2 &&
         IsMpegRate(f.samplesPerSec);
}

std::unique_ptr<Decoder> MakeMpegDecoder(const WaveFormat& f) {
  if (!IsMpegFormatTaken(f)) return nullptr;
  // The shortest frame the stream may hold, for size estimates: the stated block size less
  // its padding byte, or what the average rate gives for the shortest frame.
  uint32_t minFrame = 0;
  if (f.formatTag == wave::kMpegLayer3 && f.extraSize >= 12) minFrame = ReadU16(ExtraBytes(f) + 6);
  if (minFrame < 2 && f.avgBytesPerSec > 0)
    minFrame = static_cast<uint32_t>(uint64_t{f.avgBytesPerSec} * 384 / f.samplesPerSec);
  minFrame = std::max<uint32_t>(minFrame, 25) - 1;
  mpg123_handle* h = NewHandle(f);
  if (!h) return nullptr;
  return std::make_unique<MpegDecoder>(h, f, minFrame);
}

}  // namespace plat::codec

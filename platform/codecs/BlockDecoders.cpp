// The block codecs of WAVE files: IMA ADPCM and Microsoft ADPCM (each block starts afresh
// from its own header, so blocks decode independently), and A-law and mu-law (one byte per
// sample, a block is one frame).
#include <algorithm>
#include <vector>

#include "Decoders.h"

namespace plat::codec {
namespace {

// Decodes three kinds of WAVE data into interleaved 16-bit frames. MakeBlockDecoder checks the
// format and builds the codec, with the frames per block settled beforehand for the two ADPCM
// kinds. BlockDecoder then cuts the source into blocks and calls the codec's virtual methods,
// where a full block takes the same path as a partial one. Channel state is rebuilt from each
// block's header, so nothing carries over between calls. G711 has no such state and looks each
// byte up in a table.
int16_t Clamp16(int32_t v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }

// Decoders whose source is a run of equal blocks, each giving a known number of frames.
class BlockDecoder : public Decoder {
 public:
  // Both sizes are used as divisors and must not be zero; MakeIma and MakeMs refuse formats that
  // would make them so.
  BlockDecoder(uint32_t blockBytes, uint32_t framesPerBlock, uint32_t channels)
      : blockBytes_(blockBytes), framesPerBlock_(framesPerBlock), channels_(channels) {}

  void Restart() override {}

  Conversion Convert(const uint8_t* source, uint32_t sourceBytes, int16_t* out, uint32_t outFrames,
                     bool wholeBlocksOnly) override {
    Conversion c;
    // Stops at whichever runs out first, source or room. With 256-byte blocks of 505 frames, 600
    // bytes and room for 2000 frames give min(2, 3) = 2 blocks, leaving 88 bytes.
    const uint32_t blocks = std::min(sourceBytes / blockBytes_, outFrames / framesPerBlock_);
    for (uint32_t i = 0; i < blocks; ++i) {
      DecodeBlock(source + i * blockBytes_, blockBytes_, out + c.framesMade * channels_);
      c.framesMade += framesPerBlock_;
    }
    c.sourceUsed = blocks * blockBytes_;
    // The last block of a file may be cut short; without block alignment it counts too.
    const uint32_t rest = sourceBytes - c.sourceUsed;
    // A rest of a full block or more means the output ran out, so it is left for a later call
    // instead of being decoded as a partial block.
    if (!wholeBlocksOnly && rest > 0 && rest < blockBytes_) {
      const uint32_t frames = FramesInPartialBlock(rest);
      // A partial block is taken whole or not at all, because its decoding could not resume in the
      // middle on the next call.
      if (frames > 0 && frames <= outFrames - c.framesMade) {
        DecodePartialBlock(source + c.sourceUsed, rest, out + c.framesMade * channels_, frames);
        c.framesMade += frames;
        // Counts stray bytes too short to make a frame as used as well.
        c.sourceUsed = sourceBytes;
      }
    }
    return c;
  }

  // Rounds up, so a cut block counts as a full one: 600 bytes in 256-byte blocks of 505 frames
  // give 1515.
  uint64_t FramesFor(uint64_t sourceBytes) const override {
    return (sourceBytes + blockBytes_ - 1) / blockBytes_ * framesPerBlock_;
  }
  uint64_t SourceBytesFor(uint64_t frames) const override {
    return (frames + framesPerBlock_ - 1) / framesPerBlock_ * blockBytes_;
  }

 protected:
  virtual void DecodeBlock(const uint8_t* block, uint32_t bytes, int16_t* out) = 0;
  // Gives 0 when even the block header is incomplete, which makes Convert leave the bytes unused.
  virtual uint32_t FramesInPartialBlock(uint32_t bytes) const = 0;
  virtual void DecodePartialBlock(const uint8_t* block, uint32_t bytes, int16_t* out,
                                  uint32_t frames) = 0;

  const uint32_t blockBytes_, framesPerBlock_, channels_;
};

// --- IMA ADPCM ---------------------------------------------------------------------------

constexpr int16_t kImaSteps[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,   253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,   876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749,  3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493,  10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
// Bit 8 is only the sign, so both halves are equal: small magnitudes shrink the step, 4 to 7
// enlarge it.
constexpr int8_t kImaIndexChange[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

struct ImaChannel {
  int32_t predictor = 0;
  int32_t index = 0;
  // Each shift truncates on its own, and the decoder has to keep that rounding. From predictor 0
  // and index 0, nibble 7 gives 0 + 1 + 3 + 7 = 11, where one multiplication, 15 * 7 / 8, would
  // give 13. The index then moves to 8.
  int16_t Next(uint8_t nibble) {
    const int32_t step = kImaSteps[index];
    int32_t diff = step >> 3;
    if (nibble & 1) diff += step >> 2;
    if (nibble & 2) diff += step >> 1;
    if (nibble & 4) diff += step;
    predictor = Clamp16(nibble & 8 ? predictor - diff : predictor + diff);
    // Keeps the index inside kImaSteps for the next call.
    index = std::clamp(index + kImaIndexChange[nibble], 0, 88);
    return static_cast<int16_t>(predictor);
  }
};

// A block: per channel a 4-byte header (first sample, step index), then for each channel in
// turn 4 bytes = 8 samples, low nibble first.
class ImaAdpcm : public BlockDecoder {
 public:
  using BlockDecoder::BlockDecoder;
  // The header supplies one frame and each complete group of 4 bytes per channel eight more. A
  // stereo block of 2048 bytes holds 1 + 2040 / 8 * 8 = 2041.
  static uint32_t FramesInBlock(uint32_t bytes, uint32_t channels) {
    if (bytes < 4 * channels) return 0;
    return 1 + (bytes - 4 * channels) / (4 * channels) * 8;
  }

 protected:
  void DecodeBlock(const uint8_t* block, uint32_t bytes, int16_t* out) override {
    DecodePartialBlock(block, bytes, out, framesPerBlock_);
  }
  uint32_t FramesInPartialBlock(uint32_t bytes) const override {
    return FramesInBlock(bytes, channels_);
  }
  void DecodePartialBlock(const uint8_t* block, uint32_t, int16_t* out, uint32_t frames) override {
    // Two entries are enough because MakeBlockDecoder refuses more than two channels.
    ImaChannel state[2];
    for (uint32_t c = 0; c < channels_; ++c) {
      state[c].predictor = ReadI16(block + 4 * c);
      // The byte comes straight from the data and is used as a table index, so it is capped at the
      // last step.
      state[c].index = std::min<int32_t>(block[4 * c + 2], 88);
      out[c] = static_cast<int16_t>(state[c].predictor);
    }
    const uint8_t* data = block + 4 * channels_;
    for (uint32_t group = 0; 1 + group * 8 < frames; ++group) {
      for (uint32_t c = 0; c < channels_; ++c) {
        // Groups alternate between channels: in stereo, group 1 of channel 1 starts at byte (2 +
        // 1) * 4 = 12.
        const uint8_t* bytes = data + (group * channels_ + c) * 4;
        // The second condition ends in mid-group when the format states fewer frames than the
        // block has room for.
        for (uint32_t k = 0; k < 8 && 1 + group * 8 + k < frames; ++k) {
          const uint8_t nibble = (k & 1) ? bytes[k / 2] >> 4 : bytes[k / 2] & 0x0F;
          out[(1 + group * 8 + k) * channels_ + c] = state[c].Next(nibble);
        }
      }
    }
  }
};

// --- Microsoft ADPCM ---------------------------------------------------------------------

constexpr int32_t kMsAdapt[16] = {230, 230, 230, 230, 307, 409, 512, 614,
                                  768, 614, 512, 409, 307, 230, 230, 230};

struct MsChannel {
  int32_t coef1 = 0, coef2 = 0, delta = 0, sample1 = 0, sample2 = 0;
  // Damaged data can drive the step size up without end; it is held where the arithmetic
  // stays exact, and the prediction is formed wide enough for any coefficients a file names.
  int16_t Next(uint8_t nibble) {
    // Coefficients are in 1/256 units, so 256 stands for a factor of 1.
    const int64_t predicted = (int64_t(sample1) * coef1 + int64_t(sample2) * coef2) >> 8;
    const int64_t signedNibble = nibble >= 8 ? nibble - 16 : nibble;
    const int64_t value = predicted + signedNibble * delta;
    const int16_t sample = Clamp16(static_cast<int32_t>(std::clamp<int64_t>(value, -32768, 32767)));
    // The step for the next nibble, changed only after this one has used it. 768 is the largest
    // factor in kMsAdapt, so the upper limit keeps the product within 32 bits. At delta 16, nibble
    // 8 gives 48, while nibble 0 gives 14 and is raised to 16.
    delta = std::clamp((kMsAdapt[nibble] * delta) >> 8, 16, INT32_MAX / 768);
    // Must come before sample1 is overwritten, or both history samples would be the same.
    sample2 = sample1;
    sample1 = sample;
    return sample;
  }
};

// A block: per channel a predictor index, then per channel the delta, the second sample and
// the first sample (both output first, oldest first), then nibbles high first, channels
// alternating.
class MsAdpcm : public BlockDecoder {
 public:
  MsAdpcm(uint32_t blockBytes, uint32_t framesPerBlock, uint32_t channels,
          std::vector<int32_t> coefficients)
      : BlockDecoder(blockBytes, framesPerBlock, channels), coef_(std::move(coefficients)) {}
  // Two frames come from the 7-byte channel headers, the rest from nibbles: 256 mono bytes give 2
  // + 249 * 2 = 500.
  static uint32_t FramesInBlock(uint32_t bytes, uint32_t channels) {
    if (bytes < 7 * channels) return 0;
    return 2 + (bytes - 7 * channels) * 2 / channels;
  }

 protected:
  void DecodeBlock(const uint8_t* block, uint32_t bytes, int16_t* out) override {
    DecodePartialBlock(block, bytes, out, framesPerBlock_);
  }
  uint32_t FramesInPartialBlock(uint32_t bytes) const override {
    return FramesInBlock(bytes, channels_);
  }
  void DecodePartialBlock(const uint8_t* block, uint32_t, int16_t* out, uint32_t frames) override {
    const uint32_t ch = channels_;
    const uint32_t pairs = static_cast<uint32_t>(coef_.size() / 2);
    MsChannel state[2];
    for (uint32_t c = 0; c < ch; ++c) {
      // Keeps the index within the coefficient table. This relies on at least one pair, as pairs -
      // 1 would wrap at zero.
      const uint32_t predictor = std::min<uint32_t>(block[c], pairs - 1);
      state[c].coef1 = coef_[predictor * 2];
      state[c].coef2 = coef_[predictor * 2 + 1];
      // Fields are grouped by kind, not by channel: in stereo the deltas start at byte 2, sample1
      // at 6, sample2 at 10 and the nibbles at 14.
      state[c].delta = ReadI16(block + ch + 2 * c);
      state[c].sample1 = ReadI16(block + 3 * ch + 2 * c);
      state[c].sample2 = ReadI16(block + 5 * ch + 2 * c);
      out[c] = static_cast<int16_t>(state[c].sample2);
      out[ch + c] = static_cast<int16_t>(state[c].sample1);
    }
    const uint8_t* data = block + 7 * ch;
    // Needs frames to be at least 2; MakeMs and FramesInBlock see to that.
    const uint32_t nibbles = (frames - 2) * ch;
    for (uint32_t i = 0; i < nibbles; ++i) {
      const uint8_t byte = data[i / 2];
      const uint8_t nibble = (i & 1) ? byte & 0x0F : byte >> 4;
      out[2 * ch + i] = state[i % ch].Next(nibble);
    }
  }

 private:
  std::vector<int32_t> coef_;
};

// --- A-law and mu-law ---------------------------------------------------------------------

int16_t ALawToLinear(uint8_t v) {
  v ^= 0x55;
  const int32_t exponent = (v >> 4) & 7;
  int32_t magnitude = ((v & 0x0F) << 4) + 8;
  // Segment 0 has no implied leading bit, and segment 1 adds it without a shift, so both have the
  // same spacing.
  if (exponent) magnitude = (magnitude + 0x100) << (exponent - 1);
  return static_cast<int16_t>(v & 0x80 ? magnitude : -magnitude);
}

// Codes are stored inverted, with a bias of 0x84 that is removed after the shift: 0xFF gives 0 and
// 0x00 gives -(252 * 128 - 132) = -32124.
int16_t MuLawToLinear(uint8_t v) {
  v = static_cast<uint8_t>(~v);
  const int32_t exponent = (v >> 4) & 7;
  const int32_t magnitude = ((((v & 0x0F) << 3) + 0x84) << exponent) - 0x84;
  return static_cast<int16_t>(v & 0x80 ? -magnitude : magnitude);
}

class G711 : public Decoder {
 public:
  G711(uint32_t channels, bool aLaw) : channels_(channels) {
    for (int i = 0; i < 256; ++i)
      table_[i] = aLaw ? ALawToLinear(static_cast<uint8_t>(i)) : MuLawToLinear(static_cast<uint8_t>(i));
  }
  void Restart() override {}
  Conversion Convert(const uint8_t* source, uint32_t sourceBytes, int16_t* out, uint32_t outFrames,
                     bool) override {
    // Five stereo bytes make 2 frames and use 4 bytes; the odd byte stays unused.
    const uint32_t frames = std::min(sourceBytes / channels_, outFrames);
    for (uint32_t i = 0; i < frames * channels_; ++i) out[i] = table_[source[i]];
    return {frames * channels_, frames};
  }
  uint64_t FramesFor(uint64_t sourceBytes) const override { return sourceBytes / channels_; }
  uint64_t SourceBytesFor(uint64_t frames) const override { return frames * channels_; }

 private:
  const uint32_t channels_;
  int16_t table_[256];
};

std::unique_ptr<Decoder> MakeIma(const WaveFormat& f) {
  if (f.bitsPerSample != 4 || f.blockAlign <= 4 * f.channels) return nullptr;
  const uint32_t frames = ImaAdpcm::FramesInBlock(f.blockAlign, f.channels);
  // The data must divide into whole groups of 4 bytes per channel.
  if ((f.blockAlign - 4 * f.channels) % (4 * f.channels) != 0) return nullptr;
  // A block that says it holds fewer samples than fit is taken at its word.
  uint32_t perBlock = frames;
  if (f.extraSize >= 2) {
    const uint16_t stated = ReadU16(ExtraBytes(f));
    // Zero would later be a divisor, and a count above what fits would read beyond the block.
    if (stated == 0 || stated > frames) return nullptr;
    perBlock = stated;
  }
  return std::make_unique<ImaAdpcm>(f.blockAlign, perBlock, f.channels);
}

std::unique_ptr<Decoder> MakeMs(const WaveFormat& f) {
  // The four extra bytes are the frame count and the pair count read below.
  if (f.bitsPerSample != 4 || f.blockAlign <= 7 * f.channels || f.extraSize < 4) return nullptr;
  const uint8_t* extra = ExtraBytes(f);
  const uint32_t frames = MsAdpcm::FramesInBlock(f.blockAlign, f.channels);
  const uint16_t stated = ReadU16(extra), pairs = ReadU16(extra + 2);
  // A block always holds its two header samples.
  if (stated < 2 || stated > frames || pairs == 0 || f.extraSize < 4 + 4 * pairs) return nullptr;
  std::vector<int32_t> coefficients(pairs * 2u);
  // Pairs follow the two counts at 4 bytes each, so seven pairs take 4 + 28 = 32 extra bytes.
  for (uint32_t i = 0; i < pairs * 2u; ++i) coefficients[i] = ReadI16(extra + 4 + 2 * i);
  return std::make_unique<MsAdpcm>(f.blockAlign, stated, f.channels, std::move(coefficients));
}

}  // namespace

std::unique_ptr<Decoder> MakeBlockDecoder(const WaveFormat& f) {
  // The codecs divide by the channel count and keep state for two channels, so this check must
  // come before any of them is built.
  if (f.channels < 1 || f.channels > 2 || f.samplesPerSec == 0) return nullptr;
  switch (f.formatTag) {
    case wave::kImaAdpcm:
      return MakeIma(f);
    case wave::kMsAdpcm:
      return MakeMs(f);
    case wave::kALaw:
    case wave::kMuLaw:
      if (f.bitsPerSample != 8 || f.blockAlign != f.channels) return nullptr;
      return std::make_unique<G711>(f.channels, f.formatTag == wave::kALaw);
    default:
      return nullptr;
  }
}

}  // namespace plat::codec

// The audio compression streams on real files: whole conversions against SoX's decoding,
// portion-wise conversions as the sound decoder drives them, MPEG audio through libmpg123,
// and the media decoder of last resort.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "platform/AudioCompression.h"
#include "platform/MediaDecoder.h"
#include "platform/Modules.h"
#include "platform/SoundBuffers.h"
#include "platform/SoundModules.h"

namespace {

using namespace plat;
using Bytes = std::vector<uint8_t>;

// A fixture that cannot be opened gives an empty vector, because ReadFile returns an empty string
// then. The loss shows up in the caller's first check of the contents, not here.
Bytes Fixture(const std::string& name) {
  const std::string s = testsupport::ReadFile(testsupport::SourceDir() + "/tests/fixtures/sound/" + name);
  return Bytes(s.begin(), s.end());
}

// Reads little-endian from bytes, so the address needs no alignment. The top byte is widened
// before its shift because a value of 0x80 or more, moved up 24 bits as an int, would reach the
// sign bit.
uint32_t U32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24); }

// A WAVE file's format record (with its codec fields) and its payload.
struct Wave {
  // Kept as raw bytes because the codec's fields follow the fixed part and the converter reads
  // them through the same pointer. The reference from Format() points into this vector and ends
  // with it, or with a resize that moves it.
  Bytes format;
  Bytes data;
  const WaveFormat& Format() const { return *reinterpret_cast<const WaveFormat*>(format.data()); }
};

Wave ReadWave(const Bytes& file) {
  Wave w;
  // Starts at 12 to step over the RIFF tag, the file size and the WAVE tag. A chunk needs its 8
  // bytes of tag and size to be looked at, so a shorter tail ends the loop.
  for (size_t at = 12; at + 8 <= file.size();) {
    const uint32_t size = U32(&file[at + 4]);
    // A chunk that claims more than the file holds is cut at the file's end, which keeps the copy
    // inside the vector.
    const Bytes body(file.begin() + at + 8, file.begin() + std::min(file.size(), at + 8 + size));
    if (!std::memcmp(&file[at], "fmt ", 4)) w.format = body;
    if (!std::memcmp(&file[at], "data", 4)) w.data = body;
    // RIFF chunks start on even offsets, so an odd size is followed by a pad byte: a size of 5
    // moves on by 8 + 5 + 1 = 14. Without it every later tag would be read one byte off.
    at += 8 + size + (size & 1);
  }
  // A missing or short format record is filled up with zeros so that Format() cannot read past the
  // vector. A file without the record then has tag 0 and fails the tag check in the tests.
  if (w.format.size() < sizeof(WaveFormat)) w.format.resize(sizeof(WaveFormat));
  return w;
}

// Asks for the PCM format a codec would produce from the source. The width is made a condition
// when it is not 16; for 16 the codec is left to choose, so a check for 16 bits in a caller tests
// that choice.
WaveFormat Suggest(const WaveFormat& source, uint16_t bits = 16) {
  WaveFormat pcm;
  pcm.formatTag = wave::kPcm;
  pcm.bitsPerSample = bits;
  const uint32_t flags = acm::kSuggestFormatTag | (bits != 16 ? acm::kSuggestBitsPerSample : 0);
  EXPECT_EQ(AcmFormatSuggest(&source, &pcm, sizeof pcm, flags), 0);
  return pcm;
}

// One conversion of everything into a destination large enough for all of it.
Bytes ConvertWhole(const WaveFormat& source, const WaveFormat& pcm, const Bytes& payload) {
  AcmStream* stream = nullptr;
  // An EXPECT with a return of its own, since an ASSERT can be used only in functions that return
  // void. The null test keeps the later calls from running without a stream.
  EXPECT_EQ(AcmStreamOpen(&stream, &source, &pcm, acm::kOpenNonRealtime), 0);
  if (!stream) return {};
  uint32_t size = 0;
  EXPECT_EQ(AcmStreamSize(stream, static_cast<uint32_t>(payload.size()), &size, acm::kSizeSource), 0);
  // The buffer is larger than the estimate on purpose. With a buffer of exactly that size, an
  // estimate that was too small would merely cut the output and the upper bound could not be
  // tested below.
  Bytes out(size + 65536);
  AcmStreamHeader h;
  h.source = payload.data();
  h.sourceLength = static_cast<uint32_t>(payload.size());
  h.dest = out.data();
  h.destLength = static_cast<uint32_t>(out.size());
  EXPECT_EQ(AcmStreamPrepareHeader(stream, &h, 0), 0);
  EXPECT_EQ(AcmStreamConvert(stream, &h, acm::kConvertEnd), 0);
  // Nothing may be left over: with the end flag the whole payload has to be taken in a single
  // call, including what remains after the last full block.
  EXPECT_EQ(h.sourceLengthUsed, payload.size());
  EXPECT_LE(h.destLengthUsed, size);  // the size estimate is an upper bound
  EXPECT_EQ(AcmStreamUnprepareHeader(stream, &h, 0), 0);
  AcmStreamClose(stream, 0);
  out.resize(h.destLengthUsed);
  return out;
}

// The sound decoder's loop: at most 2048 source bytes a portion, block-aligned, into an
// output buffer of a fixed size, until a portion produces nothing.
Bytes ConvertInPortions(const WaveFormat& source, const WaveFormat& pcm, const Bytes& payload,
                        uint32_t outputSize) {
  AcmStream* stream = nullptr;
  EXPECT_EQ(AcmStreamOpen(&stream, &source, &pcm, acm::kOpenNonRealtime), 0);
  if (!stream) return {};
  Bytes out, buffer(outputSize);
  size_t offset = 0;
  while (offset < payload.size()) {
    AcmStreamHeader h;
    h.source = payload.data() + offset;
    // The last portion is whatever is left. The template argument is spelled out because std::min
    // needs both operands to have one type.
    h.sourceLength = static_cast<uint32_t>(std::min<size_t>(2048, payload.size() - offset));
    h.dest = buffer.data();
    h.destLength = outputSize;
    EXPECT_EQ(AcmStreamPrepareHeader(stream, &h, 0), 0);
    EXPECT_EQ(AcmStreamConvert(stream, &h, acm::kConvertBlockAlign), 0);
    AcmStreamUnprepareHeader(stream, &h, 0);
    // Leaves the loop when the rest is too short to decode. If such a portion also took no source,
    // the offset would stand still and the loop would not end.
    if (h.destLengthUsed == 0) break;
    out.insert(out.end(), buffer.begin(), buffer.begin() + h.destLengthUsed);
    // Moves on by what was taken, not by what was offered. Bytes of an unfinished block or frame
    // are offered again at the front of the next portion, so a wrong count here would lose or
    // repeat sound.
    offset += h.sourceLengthUsed;
  }
  AcmStreamClose(stream, 0);
  return out;
}

// The file name has no extension, as the test adds ".wav" for the input and ".ref.raw" for the
// expected samples. Tag, channels and rate must match the file.
struct WaveCase {
  const char* file;
  uint16_t tag, channels;
  uint32_t rate;
};

class CompressedWave : public ::testing::TestWithParam<WaveCase> {};

TEST_P(CompressedWave, DecodesLikeSoxWholeAndInPortions) {
  const WaveCase& c = GetParam();
  const Wave wave = ReadWave(Fixture(std::string(c.file) + ".wav"));
  // Stops here if the fixture is missing or of another kind, as the comparisons below would then
  // say nothing about this codec.
  ASSERT_EQ(wave.Format().formatTag, c.tag);
  const WaveFormat pcm = Suggest(wave.Format());
  EXPECT_EQ(pcm.formatTag, wave::kPcm);
  EXPECT_EQ(pcm.channels, c.channels);
  EXPECT_EQ(pcm.samplesPerSec, c.rate);
  EXPECT_EQ(pcm.bitsPerSample, 16);
  // Two bytes for a sample of one channel: stereo at 44100 gives a block of 4 bytes and 176400
  // bytes a second.
  EXPECT_EQ(pcm.blockAlign, c.channels * 2);
  EXPECT_EQ(pcm.avgBytesPerSec, c.rate * c.channels * 2);

  const Bytes whole = ConvertWhole(wave.Format(), pcm, wave.data);
  const Bytes reference = Fixture(std::string(c.file) + ".ref.raw");
  // Compared byte for byte with no tolerance, so rounding, sample order and the length of the last
  // block all have to agree with the reference.
  EXPECT_EQ(whole, reference);

  // One second of output leaves the source portion as the limit, while 8192 is a tight fit. For
  // ima_mono, 2048 source bytes are 8 blocks of 505 samples, or 8080 bytes. The result must not
  // depend on where the cuts fall.
  for (uint32_t outputSize : {pcm.avgBytesPerSec, 8192u}) {
    const Bytes parts = ConvertInPortions(wave.Format(), pcm, wave.data, outputSize);
    EXPECT_EQ(parts, whole) << outputSize;
  }
}

// The file name becomes the end of the test's name, so it may hold only letters, digits and
// underscores and must be different for each case.
INSTANTIATE_TEST_SUITE_P(Codecs, CompressedWave,
                         ::testing::Values(WaveCase{"ima_mono", wave::kImaAdpcm, 1, 22050},
                                           WaveCase{"ima_stereo", wave::kImaAdpcm, 2, 44100},
                                           WaveCase{"ms_mono", wave::kMsAdpcm, 1, 22050},
                                           WaveCase{"ms_stereo", wave::kMsAdpcm, 2, 44100},
                                           WaveCase{"alaw", wave::kALaw, 1, 22050},
                                           WaveCase{"mulaw_stereo", wave::kMuLaw, 2, 44100}),
                         [](const auto& info) { return std::string(info.param.file); });

TEST(Acm, EightBitOutputIsUnsignedHighBytes) {
  const Wave wave = ReadWave(Fixture("alaw.wav"));
  const WaveFormat pcm8 = Suggest(wave.Format(), 8);
  EXPECT_EQ(pcm8.bitsPerSample, 8);
  EXPECT_EQ(pcm8.blockAlign, 1);
  const Bytes eight = ConvertWhole(wave.Format(), pcm8, wave.data);
  const Bytes sixteen = ConvertWhole(wave.Format(), Suggest(wave.Format()), wave.data);
  ASSERT_EQ(eight.size() * 2, sixteen.size());
  // 16-bit samples are signed and little-endian, so the high byte is at 2 * i + 1; 8-bit WAVE
  // samples are unsigned with silence at 128. A high byte of 0xFF is -1 and becomes 127, and 0x80
  // becomes 0. The low byte is dropped without rounding.
  for (size_t i = 0; i < eight.size(); ++i)
    ASSERT_EQ(eight[i], static_cast<uint8_t>(static_cast<int8_t>(sixteen[2 * i + 1]) + 128)) << i;
}

TEST(Acm, BlockAlignmentLeavesAnIncompleteBlockForTheNextPortion) {
  const Wave wave = ReadWave(Fixture("ima_mono.wav"));
  // The sample count follows from the block: 4 bytes of header carry the first sample, and the
  // other 252 bytes hold two samples each, so 1 + 504 = 505.
  const uint32_t block = wave.Format().blockAlign;  // 256 bytes, 505 samples
  const WaveFormat pcm = Suggest(wave.Format());
  AcmStream* stream = nullptr;
  ASSERT_EQ(AcmStreamOpen(&stream, &wave.Format(), &pcm, 0), 0);
  Bytes out(65536);
  AcmStreamHeader h;
  h.source = wave.data.data();
  // Two whole blocks and part of a third, 612 bytes in all, so that the aligned conversion has
  // something to leave behind.
  h.sourceLength = block * 2 + 100;
  h.dest = out.data();
  h.destLength = static_cast<uint32_t>(out.size());
  // The header has to be prepared before it can be converted. The order of these calls matters:
  // the refusal is checked first, then the one valid preparation, then a second one on the same
  // header.
  ASSERT_EQ(AcmStreamConvert(stream, &h, 0), acm::kErrUnprepared);
  ASSERT_EQ(AcmStreamPrepareHeader(stream, &h, 0), 0);
  EXPECT_EQ(AcmStreamPrepareHeader(stream, &h, 0), acm::kErrBusy);
  ASSERT_EQ(AcmStreamConvert(stream, &h, acm::kConvertBlockAlign), 0);
  EXPECT_EQ(h.sourceLengthUsed, block * 2);
  // Two blocks of 505 mono samples at two bytes each, 2020 bytes.
  EXPECT_EQ(h.destLengthUsed, 505u * 2 * 2);
  // A destination too small for a whole block takes nothing.
  h.destLength = 505 * 2 - 2;
  // The room is 1008 bytes, one sample short of a block's 1010. The call still succeeds and
  // reports zero for both counts, and a zero output is what ends the loop in ConvertInPortions.
  ASSERT_EQ(AcmStreamConvert(stream, &h, acm::kConvertBlockAlign), 0);
  EXPECT_EQ(h.sourceLengthUsed, 0u);
  EXPECT_EQ(h.destLengthUsed, 0u);
  AcmStreamUnprepareHeader(stream, &h, 0);
  EXPECT_EQ(AcmStreamUnprepareHeader(stream, &h, 0), acm::kErrUnprepared);
  uint32_t need = 0;
  // The estimate in the other direction: 3030 bytes of PCM are three blocks, so 768 bytes of
  // source are needed.
  ASSERT_EQ(AcmStreamSize(stream, 505 * 2 * 3, &need, acm::kSizeDestination), 0);
  EXPECT_EQ(need, block * 3);
  AcmStreamClose(stream, 0);
}

// --- MPEG audio ----------------------------------------------------------------------------

struct Mp3 {
  std::vector<uint8_t> format;  // the Layer III record with its codec fields
  size_t frames = 0;
  const WaveFormat& Format() const { return *reinterpret_cast<const WaveFormat*>(format.data()); }
};

// The format record the sound decoder builds from the first frame, and the frame count.
Mp3 DescribeMp3(const Bytes& file, uint32_t rate, uint16_t channels, uint32_t kbps) {
  Mp3 m;
  // Holds the size of the record filled in below: 18 bytes of wave format and 12 of Layer III
  // fields. If the query failed without setting a value, the buffer would still be large enough
  // for the writes that follow.
  uint32_t largest = 30;
  EXPECT_EQ(AcmMetrics(acm::kMetricMaxSizeFormat, &largest), 0);
  EXPECT_GE(largest, 30u);
  m.format.assign(largest, 0);
  WaveFormat& f = *reinterpret_cast<WaveFormat*>(m.format.data());
  f.formatTag = wave::kMpegLayer3;
  f.channels = channels;
  f.samplesPerSec = rate;
  f.avgBytesPerSec = kbps * 1000 / 8;
  // Frames differ in length by a padding byte, so there is no fixed block. An alignment of 1 lets
  // a portion end anywhere, and the decoder has to find the frame borders itself.
  f.blockAlign = 1;
  f.extraSize = 12;
  uint8_t* extra = m.format.data() + sizeof(WaveFormat);
  extra[0] = 1;                                          // id
  // Length of a frame without padding, rounded down. 128 kbps at 44100 gives 144000 * 128 / 44100
  // = 417, and 32 kbps at 22050 gives 72000 * 32 / 22050 = 104. The factor halves below 32000
  // because those frames hold 576 samples, not 1152.
  const uint32_t frameLength = (rate >= 32000 ? 144000 : 72000) * kbps / rate;
  // Low byte first: 417 is 0x1A1, stored as 0xA1 and 0x01.
  extra[6] = frameLength & 0xFF;                         // block size
  extra[7] = frameLength >> 8;
  extra[8] = 1;                                          // frames per block
  extra[10] = 700 & 0xFF;                                // codec delay
  extra[11] = 700 >> 8;
  for (size_t at = 0; at + 4 <= file.size();) {
    // A frame header starts with eleven set bits. Since a match jumps over the whole frame,
    // similar bytes inside its sound data are not counted.
    if (file[at] == 0xFF && (file[at + 1] & 0xE0) == 0xE0) {
      const uint32_t bitrate = file[at + 2] >> 4, pad = (file[at + 2] >> 1) & 1;
      static const uint32_t mpeg1[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
      static const uint32_t mpeg2[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
      // The same four bits mean different rates in the two MPEG versions: index 9 is 128 kbps in
      // the first table and 80 in the second. The sampling rate picks the table, as it picks the
      // factor below.
      const uint32_t k = rate >= 32000 ? mpeg1[bitrate] : mpeg2[bitrate];
      // The division rounds down and the padding bit adds one byte, so a 128 kbps frame at 44100
      // is 417 or 418 bytes long.
      at += (rate >= 32000 ? 144000 : 72000) * k / rate + pad;
      ++m.frames;
    } else {
      ++at;
    }
  }
  return m;
}

// Zero crossings per second of the first channel from 0.1 s to 0.35 s, inside the tone.
double CrossingsPerSecond(const Bytes& pcm, int channels, int rate) {
  const auto* s = reinterpret_cast<const int16_t*>(pcm.data());
  // At 44100 this is frames 4410 to 15435. The first tenth of a second is left out, so the
  // decoder's start-up does not disturb the count.
  const size_t from = rate / 10, to = from + rate / 4;
  // Too little sound gives 0, which fails the caller's check and keeps the loop inside the buffer.
  if (pcm.size() / 2 / channels < to) return 0;
  int crossings = 0;
  // A crossing is a change of sign between neighbouring samples, with zero counted as positive.
  // The step by channels stays on the first one.
  for (size_t i = from + 1; i < to; ++i) crossings += (s[(i - 1) * channels] < 0) != (s[i * channels] < 0);
  return crossings * static_cast<double>(rate) / (to - from - 1);
}

// The bitrate goes into the format record, and the samples per frame give the expected length:
// 1152 at 44100 and 576 at 22050.
struct Mp3Case {
  const char* file;
  uint32_t rate;
  uint16_t channels;
  uint32_t kbps, samplesPerFrame;
};

class MpegAudio : public ::testing::TestWithParam<Mp3Case> {};

TEST_P(MpegAudio, PortionsGiveTheWholeDecodingAndEveryFrame) {
  const Mp3Case& c = GetParam();
  const Bytes file = Fixture(c.file);
  const Mp3 mp3 = DescribeMp3(file, c.rate, c.channels, c.kbps);
  // Makes sure the header walk found a real file. With no frames, the expected length would be
  // zero and an empty decoding would match it.
  ASSERT_GT(mp3.frames, 5u);
  const WaveFormat pcm = Suggest(mp3.Format());
  EXPECT_EQ(pcm.channels, c.channels);
  EXPECT_EQ(pcm.samplesPerSec, c.rate);

  const Bytes whole = ConvertWhole(mp3.Format(), pcm, file);
  // Every frame must yield its full number of samples, with neither the decoder's delay at the
  // start nor the end trimmed away.
  EXPECT_EQ(whole.size(), mp3.frames * c.samplesPerFrame * pcm.blockAlign);
  // Room for four thirds of a second. A portion of 2048 bytes lasts about 0.13 s at 128 kbps and
  // 0.51 s at 32 kbps, so the source sets the pace and not the buffer.
  const Bytes parts = ConvertInPortions(mp3.Format(), pcm, file, pcm.avgBytesPerSec * 4 / 3);
  EXPECT_EQ(parts, whole);
  // The tone is there: 440 Hz crosses zero 880 times a second.
  EXPECT_NEAR(CrossingsPerSecond(whole, c.channels, static_cast<int>(c.rate)), 880, 10);
}

// Cut to 11 characters because a test name cannot hold the dot of the extension. The two names,
// tone_44k_st and tone_22k_mo, stay different.
INSTANTIATE_TEST_SUITE_P(Files, MpegAudio,
                         ::testing::Values(Mp3Case{"tone_44k_stereo.mp3", 44100, 2, 128, 1152},
                                           Mp3Case{"tone_22k_mono.mp3", 22050, 1, 32, 576}),
                         [](const auto& info) { return std::string(info.param.file).substr(0, 11); });

TEST(Acm, MpegPortionsStartingInsideAFrameSkipToTheNextHeader) {
  const Bytes file = Fixture("tone_44k_stereo.mp3");
  const Mp3 mp3 = DescribeMp3(file, 44100, 2, 128);
  const WaveFormat pcm = Suggest(mp3.Format());
  // The filler contains no 0xFF, so it cannot be taken for a header. The first portion has 300
  // bytes of it and 1748 of the file, enough for four frames; without any output from it the loop
  // would stop at once.
  Bytes junk(300, 0x11);
  junk.insert(junk.end(), file.begin(), file.end());
  const Bytes decoded = ConvertInPortions(mp3.Format(), pcm, junk, pcm.avgBytesPerSec);
  EXPECT_EQ(decoded.size(), mp3.frames * 1152 * 4);
}

TEST(Acm, StartFlagForgetsTheDecodersHistory) {
  const Bytes file = Fixture("tone_44k_stereo.mp3");
  const Mp3 mp3 = DescribeMp3(file, 44100, 2, 128);
  const WaveFormat pcm = Suggest(mp3.Format());
  AcmStream* stream = nullptr;
  ASSERT_EQ(AcmStreamOpen(&stream, &mp3.Format(), &pcm, acm::kOpenNonRealtime), 0);
  // Feeds the same first 2048 bytes to the one open stream each time, so a difference between two
  // results can come only from what the stream remembers.
  auto convert = [&](uint32_t flags) {
    Bytes out(pcm.avgBytesPerSec);
    AcmStreamHeader h;
    h.source = file.data();
    h.sourceLength = 2048;
    h.dest = out.data();
    h.destLength = static_cast<uint32_t>(out.size());
    AcmStreamPrepareHeader(stream, &h, 0);
    EXPECT_EQ(AcmStreamConvert(stream, &h, acm::kConvertBlockAlign | flags), 0);
    AcmStreamUnprepareHeader(stream, &h, 0);
    out.resize(h.destLengthUsed);
    return out;
  };
  const Bytes first = convert(0);
  // Four frames take at most 4 * 418 = 1672 bytes, and a fifth would need more than 2048.
  EXPECT_EQ(first.size(), 4u * 1152 * 4);  // the four whole frames of the portion
  // Layer III frames overlap with the one before, and the first call left part of a frame unread.
  // Equal output shows that the flag clears both.
  EXPECT_EQ(convert(acm::kConvertStart), first);
  AcmStreamClose(stream, 0);
}

TEST(Acm, RefusesWhatNoCodecTakes) {
  // Built as a valid PCM format with just the tag changed, so the tag is what the refusal is
  // about.
  WaveFormat gsm = MakePcmFormat(8000, 1, 16);
  gsm.formatTag = 0x0031;
  WaveFormat pcm;
  pcm.formatTag = wave::kPcm;
  EXPECT_EQ(AcmFormatSuggest(&gsm, &pcm, sizeof pcm, acm::kSuggestFormatTag), acm::kErrNotPossible);
  AcmStream* stream = nullptr;
  const WaveFormat pcmOut = MakePcmFormat(8000, 1, 16);
  EXPECT_EQ(AcmStreamOpen(&stream, &gsm, &pcmOut, 0), acm::kErrNotPossible);
  EXPECT_EQ(stream, nullptr);

  // A codec changes the coding and nothing else: it neither mixes channels nor changes the rate.
  // The query flag asks the same question without opening, which is why the stream pointer may be
  // null.
  const Wave ima = ReadWave(Fixture("ima_stereo.wav"));
  const WaveFormat mono = MakePcmFormat(44100, 1, 16), otherRate = MakePcmFormat(22050, 2, 16);
  EXPECT_EQ(AcmStreamOpen(&stream, &ima.Format(), &mono, 0), acm::kErrNotPossible);
  EXPECT_EQ(AcmStreamOpen(&stream, &ima.Format(), &otherRate, 0), acm::kErrNotPossible);
  EXPECT_EQ(AcmStreamOpen(nullptr, &ima.Format(), &otherRate, acm::kOpenQuery), acm::kErrNotPossible);
  const WaveFormat right = MakePcmFormat(44100, 2, 16);
  EXPECT_EQ(AcmStreamOpen(nullptr, &ima.Format(), &right, acm::kOpenQuery), 0);

  // Fields that do not hold together: an IMA block shorter than its headers, an MS ADPCM
  // record without its coefficients, a suggestion asked for another channel count.
  Wave broken = ReadWave(Fixture("ima_mono.wav"));
  // A mono IMA block begins with a header of 4 bytes, so 3 cannot hold even that.
  reinterpret_cast<WaveFormat*>(broken.format.data())->blockAlign = 3;
  EXPECT_EQ(AcmFormatSuggest(&broken.Format(), &pcm, sizeof pcm, 0), acm::kErrNotPossible);
  Wave ms = ReadWave(Fixture("ms_mono.wav"));
  // Four bytes have room for the samples per block and the number of coefficients, but not for the
  // coefficients themselves.
  reinterpret_cast<WaveFormat*>(ms.format.data())->extraSize = 4;
  EXPECT_EQ(AcmFormatSuggest(&ms.Format(), &pcm, sizeof pcm, 0), acm::kErrNotPossible);
  pcm.channels = 2;
  // The file is mono, so two channels cannot be had. The temporary Wave lives until the end of the
  // full expression, which is long enough for the reference taken from it.
  EXPECT_EQ(AcmFormatSuggest(&ReadWave(Fixture("alaw.wav")).Format(), &pcm, sizeof pcm,
                             acm::kSuggestChannels),
            acm::kErrNotPossible);
  // Ten bytes cannot hold the result record, and that is reported as a bad parameter, not as an
  // impossible conversion.
  EXPECT_EQ(AcmFormatSuggest(&ima.Format(), &pcm, 10, 0), acm::kErrInvalidParam);
}

TEST(Acm, OfferedByNameInTheModuleTable) {
  RegisterSoundModules();
  // Registered a second time to show that repeating it does no harm to the lookups that follow.
  RegisterSoundModules();
  Module* acm = LoadModule("msacm32.dll");
  ASSERT_NE(acm, nullptr);
  for (const char* name : {"acmFormatSuggest", "acmStreamOpen", "acmStreamClose", "acmMetrics",
                           "acmStreamPrepareHeader", "acmStreamConvert", "acmStreamUnprepareHeader",
                           "acmStreamSize"})
    EXPECT_NE(GetModuleFunction(acm, name), nullptr) << name;
  // The table hands out untyped pointers, so the type in this cast must match the function's real
  // signature. Calling it shows that the entry works and is not merely present.
  auto metrics = reinterpret_cast<AcmMetricsFn>(GetModuleFunction(acm, "acmMetrics"));
  uint32_t largest = 0;
  EXPECT_EQ(metrics(acm::kMetricMaxSizeFormat, &largest), 0);
  EXPECT_GE(largest, 30u);
  FreeModule(acm);
  Module* dsound = LoadModule("DSOUND.DLL");
  ASSERT_NE(dsound, nullptr);
  EXPECT_EQ(GetModuleFunction(dsound, "DirectSoundEnumerateA"), reinterpret_cast<void*>(&SoundEnumerate));
  FreeModule(dsound);
}

// --- the media decoder -----------------------------------------------------------------------

struct Collected {
  Bytes pcm;
};

// The result is that of the render step, which decides whether the data can be decoded and fills
// in the format. Running and waiting follow only on success, while the release happens on both
// paths.
int DecodeWithGraph(const Bytes& data, WaveFormat* format, Bytes* pcm) {
  MediaGraph* graph = nullptr;
  EXPECT_EQ(MediaGraphCreate(&graph), 0);
  int result = MediaGraphRenderMemory(graph, data.data(), data.size(), format);
  if (result == 0) {
    // The callback cannot capture because it is passed as a plain function, so the output vector
    // travels through the user pointer. Blocks are appended in the order they arrive.
    EXPECT_EQ(MediaGraphRun(graph, [](const uint8_t* p, size_t n, void* user) {
                static_cast<Bytes*>(user)->insert(static_cast<Bytes*>(user)->end(), p, p + n);
              }, pcm), 0);
    // Set to "none" beforehand, so the check for completion passes only if the wait really stored
    // an event.
    int event = media::kEventNone;
    EXPECT_EQ(MediaGraphWaitForCompletion(graph, 100, &event), 0);
    EXPECT_EQ(event, media::kEventComplete);
  }
  MediaGraphRelease(graph);
  return result;
}

TEST(MediaDecoder, DecodesMpegAudioEvenAfterJunk) {
  const Bytes file = Fixture("tone_44k_stereo.mp3");
  const Mp3 mp3 = DescribeMp3(file, 44100, 2, 128);
  // The second round puts 500 spaces in front. They contain no sync bits, and the expected size
  // stays the same, so no frame may be lost while searching for the first one.
  for (size_t junk : {0, 500}) {
    Bytes data(junk, 0x20);
    data.insert(data.end(), file.begin(), file.end());
    WaveFormat format;
    Bytes pcm;
    ASSERT_EQ(DecodeWithGraph(data, &format, &pcm), 0) << junk;
    EXPECT_EQ(format.formatTag, wave::kPcm);
    EXPECT_EQ(format.channels, 2);
    EXPECT_EQ(format.samplesPerSec, 44100u);
    EXPECT_EQ(format.bitsPerSample, 16);
    EXPECT_EQ(pcm.size(), mp3.frames * 1152 * 4) << junk;
  }
}

TEST(MediaDecoder, RefusesDataWithoutMpegAudio) {
  // Plain ASCII has no byte of 0x80 or more, so a frame header cannot appear by chance, however
  // often the sentence is repeated.
  const std::string text = "This is plainly not a sound file, only a sentence repeated. ";
  Bytes data;
  for (int i = 0; i < 100; ++i) data.insert(data.end(), text.begin(), text.end());
  WaveFormat format;
  Bytes pcm;
  EXPECT_EQ(DecodeWithGraph(data, &format, &pcm), media::kErrCannotRender);
  // Empty input is refused with the same code as unsuitable data.
  EXPECT_EQ(DecodeWithGraph(Bytes{}, &format, &pcm), media::kErrCannotRender);
  MediaGraph* graph = nullptr;
  ASSERT_EQ(MediaGraphCreate(&graph), 0);
  // A graph has to be rendered before it runs, and breaking that order has an error code of its
  // own.
  EXPECT_EQ(MediaGraphRun(graph, [](const uint8_t*, size_t, void*) {}, nullptr), media::kErrNotRendered);
  MediaGraphRelease(graph);
}

}  // namespace

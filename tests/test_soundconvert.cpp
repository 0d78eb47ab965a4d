// The sound converter on real files: which method takes each kind of file and the format
// and length it reports, the MPEG frame header and frame scan with leading and trailing
// tags, the WAVE chunk walk, reading in portions against decoding everything, seeking, the
// media decoder taking what the frame scan refuses, and the WAVE image builder.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "SoundConvert.h"
#include "TestSupport.h"
#include "engine/File.h"
#include "engine/Memory.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string FixturePath(const std::string& name) {
  return testsupport::SourceDir() + "/tests/fixtures/sound/" + name;
}

Bytes Fixture(const std::string& name) {
  const std::string s = testsupport::ReadFile(FixturePath(name));
  return Bytes(s.begin(), s.end());
}

// A converter over a memory stream of its own bytes.
class Converter {
 public:
  // The argument is moved into bytes_ first and the stream opened on that member, so its memory
  // lasts as long as the stream. The setup result is kept and not asserted here, since several
  // tests expect it to be -1.
  explicit Converter(Bytes bytes) : bytes_(std::move(bytes)) {
    EXPECT_EQ(OpenMemStreamData(bytes_.data(), bytes_.size(), &stream_), 0);
    result_ = SetupSoundConverter(stream_, &c_);
  }
  // The converter is released before the stream it reads from is closed. Release is skipped when
  // setup failed, but the stream was opened either way and is closed either way.
  ~Converter() {
    if (result_ == 0) ReleaseSoundConverter(&c_);
    CloseStreamData(&stream_);
  }
  int result() const { return result_; }
  SoundConverter* get() { return &c_; }
  SoundConverter* operator->() { return &c_; }
  const PcmDescription& format() const { return *GetSoundConverterFormat(&c_); }

  // The converter allocates the sample buffer and hands it over, so it is copied into a vector and
  // freed with MemFree at once. Tests can then compare results without owning any raw memory.
  Bytes DecodeAll() {
    void* pcm = nullptr;
    size_t size = 0;
    PcmDescription f;
    EXPECT_EQ(DecodeAllSoundConverter(&c_, &pcm, &size, &f), 0);
    Bytes out(static_cast<uint8_t*>(pcm), static_cast<uint8_t*>(pcm) + size);
    MemFree(pcm);
    // The description given out along with the samples must match the converter's own byte for
    // byte, including the extra size field.
    EXPECT_EQ(std::memcmp(&f, &format(), sizeof f), 0);
    return out;
  }
  // The result is cut to the count the converter reports, so a vector shorter than asked for is
  // how callers see the end of the data.
  Bytes Read(size_t bytes) {
    Bytes out(bytes);
    out.resize(ReadSoundConverter(&c_, out.data(), bytes));
    return out;
  }
  // Everything that is left, in portions of the given size.
  Bytes ReadRest(size_t portion) {
    Bytes all;
    for (;;) {
      Bytes part = Read(portion);
      all.insert(all.end(), part.begin(), part.end());
      // A short portion counts as the end. 8820 bytes in portions of 1000 take eight full reads
      // and one of 820; a length that divides evenly takes one more read that returns nothing. The
      // portion must be above zero, or this condition could not become true.
      if (part.size() < portion) return all;
    }
  }

 private:
  Bytes bytes_;
  StreamData stream_{};
  SoundConverter c_{};
  int result_ = -1;
};

// Both ends are clamped to the vector, so a range past the end gives a short or empty result
// instead of invalid iterators. From 100 bytes, 20 bytes starting at 90 give the last 10. Tests
// use this to compare against reads that run into the end.
Bytes Slice(const Bytes& b, size_t from, size_t n) {
  from = std::min(from, b.size());
  return Bytes(b.begin() + from, b.begin() + std::min(b.size(), from + n));
}

// --- which method takes what -----------------------------------------------------------

struct Detection {
  const char* file;
  int method;
  int mpeg;  // for method 1: MPEG audio or a compressed WAVE
  int channels, rate, bits;
  int64_t totalBytes;  // -1: not checked here
};

// GoogleTest finds this by argument lookup and names a failing case by its file. Without it the
// parameter would be printed as raw bytes of the struct.
void PrintTo(const Detection& d, std::ostream* out) { *out << d.file; }

class Detect : public ::testing::TestWithParam<Detection> {};

TEST_P(Detect, MethodFormatAndTotalSize) {
  const Detection& d = GetParam();
  Converter c(Fixture(d.file));
  ASSERT_EQ(c.result(), 0) << d.file;
  EXPECT_EQ(c->method, d.method);
  // The mpeg flag sits in the state of this one method, so it is compared for no other.
  if (d.method == kConvertAcm) {
    EXPECT_EQ(c->acm.mpeg, d.mpeg);
  }
  const PcmDescription& f = c.format();
  EXPECT_EQ(f.formatTag, 1);
  EXPECT_EQ(f.channels, d.channels);
  EXPECT_EQ(static_cast<int>(f.samplesPerSec), d.rate);
  EXPECT_EQ(f.bitsPerSample, d.bits);
  // The derived fields must agree with the basic ones whatever the source was. 22050 Hz stereo at
  // 16 bits gives blocks of 2 * 16 / 8 = 4 bytes and 88200 bytes a second.
  EXPECT_EQ(f.blockAlign, d.channels * d.bits / 8);
  EXPECT_EQ(f.avgBytesPerSec, f.samplesPerSec * f.blockAlign);
  EXPECT_EQ(f.extraSize, 0);
  if (d.totalBytes >= 0) {
    EXPECT_EQ(GetSoundConverterTotalSize(c.get()), d.totalBytes);
  }
  // What is delivered matches the length announced (exactly where the length is counted).
  const Bytes all = c.DecodeAll();
  if (d.totalBytes >= 0) {
    EXPECT_EQ(static_cast<int64_t>(all.size()), d.totalBytes);
  }
  // This holds for the -1 rows too: even where the length is not checked, the output must not stop
  // in the middle of a sample block.
  EXPECT_EQ(all.size() % f.blockAlign, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Files, Detect,
    ::testing::Values(
        Detection{"pcm16_stereo.wav", kConvertWavePcm, 0, 2, 22050, 16, 8820},
        Detection{"pcm8_mono.wav", kConvertWavePcm, 0, 1, 11025, 8, 2205},
        Detection{"bext_first.wav", kConvertWavePcm, 0, 2, 22050, 16, 8820},
        Detection{"fmt16_no_bits.wav", kConvertWavePcm, 0, 2, 22050, 16, 8820},
        Detection{"ima_mono.wav", kConvertAcm, 0, 1, 22050, 16, -1},
        Detection{"ms_stereo.wav", kConvertAcm, 0, 2, 44100, 16, -1},
        Detection{"alaw.wav", kConvertAcm, 0, 1, 22050, 16, -1},
        // MPEG-1 Layer III, 18 frames of 1152 samples (LAME's information frame first).
        Detection{"tone_44k_stereo.mp3", kConvertAcm, 1, 2, 44100, 16, 18 * 1152 * 4},
        Detection{"tone_id3v1.mp3", kConvertAcm, 1, 2, 44100, 16, 18 * 1152 * 4},
        Detection{"vbr_44k_mono.mp3", kConvertAcm, 1, 1, 44100, 16, 25 * 1152 * 2},
        // MPEG-2 Layer III: 576 samples a frame.
        Detection{"tone_22k_mono.mp3", kConvertAcm, 1, 1, 22050, 16, 14 * 576 * 2},
        Detection{"id3v24_footer.mp3", kConvertAcm, 1, 1, 22050, 16, 14 * 576 * 2},
        Detection{"vbr_22k_stereo.mp3", kConvertAcm, 1, 2, 22050, 16, 26 * 576 * 4},
        Detection{"tone_stereo.ogg", kConvertOgg, 0, 2, 44100, 16, 17640 * 4}));

TEST(SoundConvert, CompressedWaveDecodesAsTheReferenceDecoderDoes) {
  // Each name stands for a pair of fixtures, the compressed .wav and the expected samples in
  // .ref.raw without a header. The match has to be exact, so a rounding difference of one in a
  // single sample fails.
  for (const char* name : {"ima_mono", "ima_stereo", "ms_mono", "ms_stereo", "alaw", "mulaw_stereo"}) {
    Converter c(Fixture(std::string(name) + ".wav"));
    ASSERT_EQ(c.result(), 0) << name;
    const Bytes ref = Fixture(std::string(name) + ".ref.raw");
    const Bytes all = c.DecodeAll();
    // The size estimate is an upper bound; whole blocks are all there is.
    EXPECT_GE(GetSoundConverterTotalSize(c.get()), static_cast<int64_t>(all.size())) << name;
    ASSERT_EQ(all.size(), ref.size()) << name;
    EXPECT_TRUE(all == ref) << name;
  }
}

TEST(SoundConvert, WavePcmIsTheDataChunkItself) {
  const Bytes file = Fixture("bext_first.wav");
  Converter c(file);
  ASSERT_EQ(c.result(), 0);
  const Bytes all = c.DecodeAll();
  const Bytes data = Fixture("pcm16_stereo.wav");
  ASSERT_EQ(all.size(), 8820u);
  // The expected bytes come from another fixture, which holds the same sound and ends with its
  // data chunk. Its last 8820 bytes are therefore what the file with the extra chunks must
  // deliver.
  EXPECT_TRUE(all == Slice(data, data.size() - 8820, 8820));
}

TEST(SoundConvert, RefusesWhatNoMethodTakes) {
  // The inputs are a MIDI file, nothing at all, a single byte that could begin a frame sync, 3000
  // zeros, and a RIFF/WAVE header of 12 bytes with no chunk after it.
  for (const Bytes& bytes : {Fixture("short.mid"), Bytes{}, Bytes(1, 0xFF), Bytes(3000, 0x00),
                             Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}}) {
    Converter c(bytes);
    EXPECT_EQ(c.result(), -1) << bytes.size();
    // The destructor does not release a converter whose setup failed, so a buffer still held at
    // this point would leak.
    EXPECT_EQ(c->buffer, nullptr);
  }
}

// A Vorbis stream (its page checksums right) whose setup header has a codebook libvorbis
// cannot make: its decoder's set-up fails, leaving the codebooks half made, and a second
// set-up (at the next read or seek) would divide by a codebook of no dimensions. It is
// refused at open; reading and seeking what another method may take never crash.
TEST(SoundConvert, AVorbisStreamWhoseCodebooksCannotBeMadeIsRefused) {
  Converter c(Fixture("vorbis_codebook_unmade.ogg"));
  if (c.result() != 0) {
    EXPECT_EQ(c->buffer, nullptr);
    return;
  }
  EXPECT_NE(c->method, kConvertOgg);
  c.ReadRest(1000);
  SeekSoundConverter(c.get(), 2205);
  c.ReadRest(1000);
}

TEST(SoundConvert, CompressedBlocksClaimingTooFewSamplesAreRefused) {
  // Microsoft ADPCM with one sample a block, where the block header alone holds two.
  Bytes file = Fixture("ms_mono.wav");
  // Offset 20 is the start of the fmt data when that chunk comes first: 12 bytes of RIFF header
  // and 8 of chunk header. The samples per block follow 18 bytes later, at 38. The assertion
  // guards this layout before the bytes there are overwritten.
  ASSERT_EQ(file[20], 2);  // the format tag
  file[38] = 1;
  file[39] = 0;
  Converter c(file);
  // Another method may still accept the file. What must not happen is that the block decoder takes
  // it with a sample count its own block header contradicts.
  if (c.result() == 0) {
    EXPECT_NE(c->method, kConvertAcm);
  }
}

TEST(SoundConvert, ADataChunkLongerThanTheFileIsTakenAsFarAsTheFileGoes) {
  Bytes file = Fixture("pcm16_stereo.wav");
  file.resize(file.size() - 820);  // cut, the chunk still says 8820
  Converter c(file);
  ASSERT_EQ(c.result(), 0);
  // The announced length follows the bytes present, 8820 - 820 = 8000, not the chunk's claim.
  // Otherwise a caller would wait for samples that never come.
  EXPECT_EQ(GetSoundConverterTotalSize(c.get()), 8000);
  EXPECT_EQ(c.DecodeAll().size(), 8000u);
}

TEST(SoundConvert, PcmTheSoundBuffersCannotPlayIsNotTakenAsWavePcm) {
  Bytes file = Fixture("pcm16_stereo.wav");
  // Claim 24-bit stereo: block 6 bytes.
  file[32] = 6;
  // Offsets 32 and 34 are the block size and the bits per sample. Both values fit in the low byte,
  // and they are changed together so that the format agrees with itself: 2 * 24 / 8 = 6.
  file[34] = 24;
  Converter c(file);
  EXPECT_EQ(c.result(), -1) << c->method;
}

// --- the WAVE chunk walk -----------------------------------------------------------------

WaveChunks Walk(const Bytes& file, int* result) {
  StreamData s{};
  EXPECT_EQ(OpenMemStreamData(file.data(), file.size(), &s), 0);
  WaveChunks w{};
  *result = WalkWaveChunks(s, &w);
  CloseStreamData(&s);
  return w;
}

TEST(WaveWalk, SkipsBextFirstAndOddChunksBeforeData) {
  int r = 0;
  const WaveChunks w = Walk(Fixture("bext_first.wav"), &r);
  ASSERT_EQ(r, 0);
  // The offset points at the chunk's data, past its header: 12 for RIFF/WAVE, 8 + 602 for bext and
  // 8 for the fmt header make 630. The odd LIST chunk then puts the data at 682; without counting
  // its pad byte the walk would be one byte off.
  EXPECT_EQ(w.fmtOffset, 12 + 8 + 602 + 8);
  EXPECT_EQ(w.fmtSize, 18);
  // fmt data, then LIST (17 bytes of data and a pad byte), then the data header.
  EXPECT_EQ(w.dataStart, w.fmtOffset + 18 + 8 + 17 + 1 + 8);
  EXPECT_EQ(w.dataSize, 8820);
  EXPECT_EQ(w.fmt.bitsPerSample, 16);
}

TEST(WaveWalk, RefusesAListChunkBeforeFmt) {
  int r = 0;
  Walk(Fixture("list_first.wav"), &r);
  EXPECT_EQ(r, -1);
  Converter c(Fixture("list_first.wav"));
  EXPECT_EQ(c.result(), -1) << c->method;
}

// The walk reports the stored zero unchanged, and setting up the converter fills it in from the
// block size: 4 bytes * 8 / 2 channels = 16 bits.
TEST(WaveWalk, SixteenByteFmtTakesBitsFromTheBlockSize) {
  int r = 0;
  const WaveChunks w = Walk(Fixture("fmt16_no_bits.wav"), &r);
  ASSERT_EQ(r, 0);
  EXPECT_EQ(w.fmtSize, 16);
  EXPECT_EQ(w.fmt.bitsPerSample, 0);  // as stored
  Converter c(Fixture("fmt16_no_bits.wav"));
  ASSERT_EQ(c.result(), 0);
  EXPECT_EQ(c.format().bitsPerSample, 16);  // 4-byte blocks, 2 channels
}

TEST(WaveWalk, RefusesBrokenFiles) {
  const Bytes good = Fixture("pcm16_stereo.wav");
  Bytes noData = Slice(good, 0, 36);  // header and fmt, then the end
  Bytes notWave = good;
  notWave[8] = 'X';
  Bytes hugeFmt = good;
  // The four bytes of the fmt chunk's size become 0x7FFFFFFF, the largest positive signed 32-bit
  // value. Adding it to an offset in 32 bits would overflow, and the chunk reaches far past the
  // end of the file.
  hugeFmt[16] = 0xFF;
  hugeFmt[17] = 0xFF;
  hugeFmt[18] = 0xFF;
  hugeFmt[19] = 0x7F;
  // The last input has 11 bytes, one short of a complete RIFF/WAVE header.
  for (const Bytes& b : {noData, notWave, hugeFmt, Slice(good, 0, 11)}) {
    int r = 0;
    Walk(b, &r);
    EXPECT_EQ(r, -1);
  }
}

// --- MPEG frame headers and the frame scan -----------------------------------------------

struct HeaderCase {
  uint8_t h[4];
  // Rows for refused headers give just the result and leave the rest zero, because the loop skips
  // the field checks for them. The layer field counts from zero: 0 is Layer I, 1 is Layer II and 2
  // is Layer III.
  int result = 0, mpeg1 = 0, layer = 0, bitrate = 0, frequency = 0, channels = 0, length = 0, samples = 0;
};

TEST(MpegHeader, FieldsLengthsAndRefusals) {
  const HeaderCase cases[] = {
      // MPEG-1 Layer III 128 kbit/s 44100 Hz, no padding, stereo: 417 bytes.
      {{0xFF, 0xFB, 0x90, 0x00}, 0, 1, 2, 128, 44100, 2, 417, 1152},
      {{0xFF, 0xFB, 0x92, 0xC0}, 0, 1, 2, 128, 44100, 1, 418, 1152},  // padded, mono
      {{0xFF, 0xFB, 0x70, 0xC4}, 0, 1, 2, 96, 44100, 1, 313, 1152},   // the game's effects
      // MPEG-2 Layer III 32 kbit/s 22050 Hz: 72000 x 32 / 22050 = 104.
      {{0xFF, 0xF3, 0x40, 0xC0}, 0, 0, 2, 32, 22050, 1, 104, 576},
      {{0xFF, 0xF3, 0x44, 0xC0}, 0, 0, 2, 32, 24000, 1, 96, 576},
      // Layer II 48000 Hz 192 kbit/s: 576 bytes; Layer I 44100 Hz 32 kbit/s: 8 slots of 4.
      {{0xFF, 0xFD, 0xA4, 0x00}, 0, 1, 1, 192, 48000, 2, 576, 1152},
      {{0xFF, 0xFF, 0x10, 0x00}, 0, 1, 0, 32, 44100, 2, 32, 384},
      {{0xFF, 0xF5, 0x80, 0x00}, 0, 0, 1, 64, 22050, 2, 417, 1152},  // MPEG-2 Layer II
      {{0xFF, 0xE3, 0x90, 0x00}, kMpegNotAHeader},                      // MPEG 2.5 sync
      {{0xFE, 0xFB, 0x90, 0x00}, kMpegNotAHeader},
      {{0xFF, 0xF9, 0x90, 0x00}, kMpegBadHeader},  // reserved layer
      {{0xFF, 0xFB, 0xF0, 0x00}, kMpegBadHeader},  // bit rate index 15
      {{0xFF, 0xFB, 0x9C, 0x00}, kMpegBadHeader},  // frequency index 3
      {{0xFF, 0xFB, 0x00, 0x00}, kMpegBadHeader},  // free format
  };
  for (const HeaderCase& c : cases) {
    MpegFrameHeader f{};
    ASSERT_EQ(ParseMpegFrameHeader(c.h, &f), c.result) << std::hex << int(c.h[1]) << int(c.h[2]);
    if (c.result != 0) continue;
    EXPECT_EQ(f.mpeg1, c.mpeg1);
    EXPECT_EQ(f.layer, c.layer);
    EXPECT_EQ(f.bitrate, c.bitrate);
    EXPECT_EQ(f.frequency, c.frequency);
    EXPECT_EQ(f.channels, c.channels);
    EXPECT_EQ(f.frameLength, c.length) << std::hex << int(c.h[1]) << int(c.h[2]);
    EXPECT_EQ(f.samplesPerFrame, c.samples);
  }
}

MpegScan Scan(const Bytes& file, int* result) {
  StreamData s{};
  EXPECT_EQ(OpenMemStreamData(file.data(), file.size(), &s), 0);
  MpegScan scan{};
  *result = ScanMpegFrames(s, &scan);
  CloseStreamData(&s);
  return scan;
}

TEST(MpegScan, CountsFramesAndFindsThePayload) {
  struct Case {
    const char* file;
    int64_t leading, trailing, frames, samples;
  } cases[] = {
      {"tone_44k_stereo.mp3", 0, 0, 18, 18 * 1152},
      {"tone_22k_mono.mp3", 0, 0, 14, 14 * 576},
      {"vbr_44k_mono.mp3", 0, 0, 25, 25 * 1152},
      {"vbr_22k_stereo.mp3", 0, 0, 26, 26 * 576},
      // Header (10) + frames (15) + footer (10).
      {"id3v24_footer.mp3", 35, 0, 14, 14 * 576},
      {"tone_id3v1.mp3", 0, 128, 18, 18 * 1152},
  };
  for (const Case& c : cases) {
    const Bytes file = Fixture(c.file);
    int r = -1;
    const MpegScan s = Scan(file, &r);
    ASSERT_EQ(r, 0) << c.file;
    EXPECT_EQ(s.leadingTag, c.leading) << c.file;
    EXPECT_EQ(s.trailingTag, c.trailing) << c.file;
    EXPECT_EQ(s.frames, c.frames) << c.file;
    EXPECT_EQ(s.totalSamples, c.samples) << c.file;
    // None of these files has junk between its tag and the first frame, so the first frame starts
    // exactly where the leading tag ends. Likewise the payload ends where the trailing tag begins.
    EXPECT_EQ(s.firstFrame, c.leading) << c.file;
    EXPECT_EQ(s.payloadEnd, static_cast<int64_t>(file.size()) - c.trailing) << c.file;
  }
}

TEST(MpegScan, TheTrailingTagIsNotScannedEvenWhenItLooksLikeAFrame) {
  Bytes file = Fixture("tone_id3v1.mp3");
  // An ID3v1 tag is the last 128 bytes and opens with the three letters TAG, so its title starts
  // 125 bytes from the end. The four bytes put there are a valid header from the table above and
  // could be counted as a nineteenth frame.
  const size_t title = file.size() - 125;
  const uint8_t fake[4] = {0xFF, 0xFB, 0x90, 0x00};
  std::memcpy(&file[title], fake, 4);
  int r = -1;
  const MpegScan s = Scan(file, &r);
  ASSERT_EQ(r, 0);
  EXPECT_EQ(s.frames, 18);
  EXPECT_EQ(s.payloadEnd, static_cast<int64_t>(file.size()) - 128);
  Converter c(file);
  ASSERT_EQ(c.result(), 0);
  EXPECT_EQ(c.DecodeAll().size(), 18u * 1152 * 4);
}

TEST(MpegScan, JunkBeforeTheFirstFrameIsPassedOver) {
  Bytes file = {0x00, 0xFF, 0x00, 0x12, 0xFF, 0x7F, 0x00};  // 0xFF bytes that are no sync
  const Bytes tone = Fixture("tone_44k_stereo.mp3");
  file.insert(file.end(), tone.begin(), tone.end());
  int r = -1;
  const MpegScan s = Scan(file, &r);
  ASSERT_EQ(r, 0);
  // The seven junk bytes are skipped. The two 0xFF bytes among them are followed by 0x00 and 0x7F,
  // which lack the set high bits that complete a sync word.
  EXPECT_EQ(s.firstFrame, 7);
  EXPECT_EQ(s.frames, 18);
}

TEST(MpegScan, RefusesABrokenHeaderAfterTheFirstFrameAndTheMediaDecoderTakesOver) {
  const Bytes tone = Fixture("tone_44k_stereo.mp3");
  int r = -1;
  Scan(tone, &r);
  ASSERT_EQ(r, 0);
  // One frame in, a sync word with a reserved layer.
  MpegFrameHeader first;
  ASSERT_EQ(ParseMpegFrameHeader(&tone[0], &first), 0);
  Bytes broken = tone;
  const uint8_t bad[4] = {0xFF, 0xF9, 0x90, 0x00};
  // The bad header goes exactly where the first frame ends, which is where the scan looks for the
  // next one. A complete sync word with impossible fields makes the scan give up, unlike bytes
  // that form no sync.
  broken.insert(broken.begin() + first.frameLength, bad, bad + 4);
  Scan(broken, &r);
  EXPECT_EQ(r, -1);
  Converter c(broken);
  ASSERT_EQ(c.result(), 0);
  EXPECT_EQ(c->method, kConvertMemoryPcm);
  EXPECT_EQ(c.format().channels, 2);
  EXPECT_EQ(c.format().samplesPerSec, 44100u);
  EXPECT_GT(GetSoundConverterTotalSize(c.get()), 0);
  // No exact length is expected from this decoder, just that it delivers as much as it announces.
  EXPECT_EQ(c.DecodeAll().size(), static_cast<size_t>(GetSoundConverterTotalSize(c.get())));
}

// Bytes between two frames are used up without output; the frames after them still play.
TEST(SoundConvert, AGapBetweenMpegFramesDoesNotEndTheSound) {
  const Bytes tone = Fixture("tone_44k_stereo.mp3");
  const Bytes whole = Converter(tone).DecodeAll();
  ASSERT_EQ(whole.size(), 18u * 1152 * 4);
  // The gap after each of the first frames in turn: one of them lies where a conversion
  // portion ends, so that the next portion holds nothing but gap bytes.
  size_t at = 0;
  for (int frame = 0; frame < 8; ++frame) {
    MpegFrameHeader h;
    ASSERT_EQ(ParseMpegFrameHeader(&tone[at], &h), 0);
    // The position advances by header lengths in the untouched file, so it stays on a frame
    // boundary. The gap goes into a fresh copy in each round, so there is one gap at a time.
    at += h.frameLength;
    Bytes gapped = tone;
    gapped.insert(gapped.begin() + static_cast<std::ptrdiff_t>(at), 2900, 0x00);
    // A frame decodes to 1152 * 4 = 4608 bytes, so the small portion is less than one frame, while
    // the large one exceeds the whole sound of 82944 bytes and asks for it in a single read.
    for (size_t portion : {size_t{4096}, size_t{100000}}) {
      Converter c(gapped);
      ASSERT_EQ(c.result(), 0);
      // Without this check the file could be taken by another decoder, and the test would pass
      // without exercising the gap handling.
      ASSERT_EQ(c->method, kConvertAcm);
      const Bytes got = c.ReadRest(portion);
      EXPECT_EQ(got.size(), whole.size()) << "gap after frame " << frame << ", portion " << portion;
      EXPECT_TRUE(got == whole) << "gap after frame " << frame << ", portion " << portion;
    }
  }
}

// IMA ADPCM, 8 kHz mono, 8 KB blocks: each block holds 16377 samples, two seconds of PCM.
Bytes ImaWaveWithLargeBlocks(int blocks, int16_t level) {
  // The 4-byte block header carries the first sample and each byte after it two more: 8188 * 2 + 1
  // = 16377.
  const uint32_t blockAlign = 8192, samplesPerBlock = (blockAlign - 4) * 2 + 1;
  Bytes w;
  // Appends the low n bytes of a value, lowest first, as RIFF stores its numbers.
  auto put = [&w](uint32_t v, int n) {
    for (int i = 0; i < n; ++i) w.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  const uint32_t data = blockAlign * static_cast<uint32_t>(blocks);
  w.insert(w.end(), {'R', 'I', 'F', 'F'});
  // The RIFF size leaves out its own 8-byte header: 4 for WAVE, 8 + 20 for fmt, 8 for the data
  // header and then the data. Three blocks give 40 + 24576 = 24616.
  put(4 + 8 + 20 + 8 + data, 4);
  w.insert(w.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put(20, 4);
  put(0x11, 2);  // IMA ADPCM
  put(1, 2);
  put(8000, 4);
  put(8000 * blockAlign / samplesPerBlock, 4);
  put(blockAlign, 2);
  put(4, 2);
  put(2, 2);
  put(samplesPerBlock, 2);
  w.insert(w.end(), {'d', 'a', 't', 'a'});
  put(data, 4);
  for (int b = 0; b < blocks; ++b) {
    put(static_cast<uint16_t>(level), 2);  // first sample; step index 0; all nibbles 0
    put(0, 2);
    // At step index 0 the step is 7, and a zero nibble adds 7 >> 3 = 0 and cannot lower the index
    // further. Every sample therefore stays at the given level, and the expected output is known
    // without a reference decoder.
    w.insert(w.end(), blockAlign - 4, 0);
  }
  return w;
}

TEST(SoundConvert, CompressedBlocksLongerThanASecondAreDecodedWhole) {
  Converter c(ImaWaveWithLargeBlocks(3, 1000));
  ASSERT_EQ(c.result(), 0);
  ASSERT_EQ(c->method, kConvertAcm);
  for (size_t portion : {size_t{4096}, size_t{100000}}) {
    Converter r(ImaWaveWithLargeBlocks(3, 1000));
    const Bytes got = r.ReadRest(portion);
    // Three blocks make 98262 bytes. The larger portion takes them in one read, and in the smaller
    // one a decoded block of 32754 bytes has to last over several reads.
    ASSERT_EQ(got.size(), 3u * 16377 * 2) << portion;
    for (size_t i = 0; i < got.size(); i += 2)
      ASSERT_EQ(static_cast<int16_t>(got[i] | (got[i + 1] << 8)), 1000) << i;
  }
  EXPECT_EQ(c.DecodeAll().size(), 3u * 16377 * 2);
}

TEST(MpegScan, RefusesStreamsWithoutFrames) {
  // The second input is an ID3v2 header of size 0 whose flag announces a footer that does not
  // follow. The third is 500 bytes without a single 0xFF, so no sync can be found.
  for (const Bytes& b : {Bytes{}, Bytes{'I', 'D', '3', 4, 0, 0x10, 0, 0, 0, 0}, Bytes(500, 0x41)}) {
    int r = 0;
    Scan(b, &r);
    EXPECT_EQ(r, -1);
  }
}

// --- reading and seeking -----------------------------------------------------------------

class Methods : public ::testing::TestWithParam<const char*> {};

TEST_P(Methods, ReadingInPortionsGivesWhatDecodingAllGives) {
  Converter whole(Fixture(GetParam()));
  ASSERT_EQ(whole.result(), 0);
  const Bytes all = whole.DecodeAll();
  ASSERT_GT(all.size(), 1000u);
  // Seven bytes is no multiple of a 2- or 4-byte block, so reads stop inside samples and the next
  // must resume at that byte. The last size asks for more than there is and gets everything in one
  // short read.
  for (size_t portion : {size_t{7}, size_t{1000}, size_t{4096}, all.size() + 100}) {
    Converter c(Fixture(GetParam()));
    const Bytes parts = c.ReadRest(portion);
    ASSERT_EQ(parts.size(), all.size()) << portion;
    EXPECT_TRUE(parts == all) << portion;
    EXPECT_EQ(c->position, static_cast<int64_t>(all.size()));
    EXPECT_EQ(c.Read(100).size(), 0u);  // at its end it delivers nothing
  }
}

TEST_P(Methods, SeekingWithin16BytesDoesNothing) {
  Converter c(Fixture(GetParam()));
  ASSERT_EQ(c.result(), 0);
  const int align = c.format().blockAlign;
  const Bytes all = Converter(Fixture(GetParam())).DecodeAll();
  const int64_t at = 300 * align;
  ASSERT_EQ(c.Read(static_cast<size_t>(at)).size(), static_cast<size_t>(at));
  // Up to 15 bytes either way: nothing moves, the next bytes follow on.
  for (int64_t sample : {at / align - 15 / align, at / align + 15 / align}) {
    SeekSoundConverter(c.get(), sample);
    EXPECT_EQ(c->position, at);
  }
  EXPECT_TRUE(c.Read(64) == Slice(all, static_cast<size_t>(at), 64));
  // 16 bytes away it does move.
  const int64_t back = (at + 64 - 16) / align;
  SeekSoundConverter(c.get(), back);
  EXPECT_EQ(c->position, back * align);
  EXPECT_TRUE(c.Read(64) == Slice(all, static_cast<size_t>(back * align), 64));
}

TEST_P(Methods, ANearSeekAtTheEndStillClearsTheEndOfData) {
  Converter c(Fixture(GetParam()));
  ASSERT_EQ(c.result(), 0);
  const Bytes all = c.ReadRest(4096);
  ASSERT_EQ(c->endOfData, 1);
  // The target is the current position, so this falls under the rule that near seeks move nothing.
  // The flag has to be cleared all the same, and the next empty read sets it again.
  SeekSoundConverter(c.get(), static_cast<int64_t>(all.size()) / c.format().blockAlign);
  EXPECT_EQ(c->endOfData, 0);
  EXPECT_EQ(c.Read(100).size(), 0u);  // still nothing left to deliver
  EXPECT_EQ(c->endOfData, 1);
}

TEST_P(Methods, SeekingForwardAndBackGivesTheSameSamples) {
  const Bytes all = Converter(Fixture(GetParam())).DecodeAll();
  Converter c(Fixture(GetParam()));
  const int align = c.format().blockAlign;
  const int64_t samples = static_cast<int64_t>(all.size()) / align;
  // The order mixes jumps forward, jumps back and a return to the start. Ten samples before the
  // end the read comes up short, so the seek after it must also clear the end-of-data flag.
  for (int64_t n : {samples / 2, samples / 5, int64_t{0}, samples - 10, samples / 3}) {
    SeekSoundConverter(c.get(), n);
    EXPECT_EQ(c->endOfData, 0);
    const Bytes got = c.Read(2000);
    EXPECT_TRUE(got == Slice(all, static_cast<size_t>(n * align), 2000)) << n;
  }
  // Beyond the end: nothing more, and the converter says so.
  SeekSoundConverter(c.get(), samples + 1000);
  EXPECT_EQ(c.Read(100).size(), 0u);
  EXPECT_EQ(c->endOfData, 1);
  SeekSoundConverter(c.get(), 0);
  EXPECT_EQ(c->endOfData, 0);
  EXPECT_TRUE(c.Read(500) == Slice(all, 0, 500));
}

// Each file runs through all the tests of this group. Together they cover plain PCM, two ADPCM
// kinds, MPEG-1 and MPEG-2 frames and Ogg, with blocks of 2 and of 4 bytes.
INSTANTIATE_TEST_SUITE_P(Files, Methods,
                         ::testing::Values("pcm16_stereo.wav", "ima_stereo.wav", "ms_mono.wav",
                                           "tone_44k_stereo.mp3", "vbr_22k_stereo.mp3", "tone_stereo.ogg"));

TEST(SoundConvert, JumpingBackToThePrerollTargetUsesThePrerollStream) {
  const Bytes file = Fixture("vbr_44k_mono.mp3");
  const Bytes all = Converter(file).DecodeAll();
  Converter c(file);
  ASSERT_EQ(c.result(), 0);
  const int64_t loop = 12000;  // samples; 24000 bytes
  SetSoundConverterPrerollTarget(c.get(), loop);
  // Reading to the end also drives the second stream toward its target. For a target of byte 24000
  // it must have produced at least 13760 bytes and must not have run past it.
  c.ReadRest(4096);
  // The pre-roll stream followed, stopping within 10240 bytes short of its target.
  EXPECT_GE(c->acm.prerollProduced, 24000u - 10240u);
  EXPECT_LE(c->acm.prerollProduced, 24000u);
  // The pointer is noted before the seek, because the seek makes this stream the main one.
  // Comparing it afterwards tells a swap from a restart, which the samples alone would not show.
  plat::AcmStream* preroll = c->acm.preroll;
  SeekSoundConverter(c.get(), loop);
  EXPECT_EQ(c->acm.main, preroll);  // swapped, not restarted
  // The pre-roll stream may have stopped short of the target, yet the position must be exact and
  // the next byte delivered must be number 24000.
  EXPECT_EQ(c->position, 24000);
  EXPECT_TRUE(c.ReadRest(3000) == Slice(all, 24000, all.size()));
  // Back before what the pre-roll stream has made: a restart from the top.
  SeekSoundConverter(c.get(), 100);
  EXPECT_TRUE(c.Read(1000) == Slice(all, 200, 1000));
}

TEST(SoundConvert, ReadsThroughAFileStreamToo) {
  StreamData s{};
  ASSERT_EQ(OpenFileStreamData(FixturePath("tone_id3v1.mp3").c_str(), &s), 0);
  SoundConverter c{};
  ASSERT_EQ(SetupSoundConverter(s, &c), 0);
  EXPECT_EQ(c.method, kConvertAcm);
  void* pcm = nullptr;
  size_t size = 0;
  // The format pointer may be null when the caller does not need the description. Unlike the
  // helper class, this test must free the samples, release the converter and close the stream
  // itself, in that order.
  ASSERT_EQ(DecodeAllSoundConverter(&c, &pcm, &size, nullptr), 0);
  EXPECT_EQ(size, 18u * 1152 * 4);
  const Bytes viaMemory = Converter(Fixture("tone_id3v1.mp3")).DecodeAll();
  EXPECT_EQ(std::memcmp(pcm, viaMemory.data(), size), 0);
  MemFree(pcm);
  ReleaseSoundConverter(&c);
  CloseStreamData(&s);
}

// --- the WAVE image ----------------------------------------------------------------------

TEST(WaveImage, LayoutAndRoundTrip) {
  const PcmDescription f = plat::MakePcmFormat(22050, 1, 16);
  Bytes pcm(1001 * 2);
  // Since 7 is odd, the pattern runs through all 256 byte values before it repeats, so shifted or
  // swapped bytes would show in the round trip.
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<uint8_t>(i * 7);
  void* image = nullptr;
  size_t size = 0;
  ASSERT_EQ(BuildWaveFileImage(&f, sizeof f, pcm.data(), pcm.size(), &image, &size), 0);
  // The 28 bytes are the 12-byte RIFF/WAVE header and two chunk headers of 8. With 18 bytes of
  // format and 2002 of samples the image is 2048 bytes, and its RIFF size field 2040.
  ASSERT_EQ(size, sizeof f + pcm.size() + 28);
  const auto* b = static_cast<const uint8_t*>(image);
  EXPECT_EQ(std::memcmp(b, "RIFF", 4), 0);
  EXPECT_EQ(b[4] | (b[5] << 8) | (b[6] << 16), static_cast<int>(size - 8));
  EXPECT_EQ(std::memcmp(b + 8, "WAVEfmt \x12\0\0\0", 12), 0);
  EXPECT_EQ(std::memcmp(b + 20, &f, sizeof f), 0);
  EXPECT_EQ(std::memcmp(b + 38, "data", 4), 0);
  EXPECT_EQ(b[42] | (b[43] << 8), static_cast<int>(pcm.size()));
  Converter c(Bytes(b, b + size));
  ASSERT_EQ(c.result(), 0);
  EXPECT_EQ(c->method, kConvertWavePcm);
  EXPECT_TRUE(c.DecodeAll() == pcm);
  MemFree(image);
}

}  // namespace

// --- the sound dump tool -------------------------------------------------------------------

namespace {

std::string Snddump() { return testsupport::BinaryDir() + "/tools/snddump/snddump"; }

TEST(Snddump, PrintsTheFormatAndWritesWhatItDecodes) {
  testsupport::ScratchDir dir("snddump");
  // The output names are relative, so the tool and the test have to share a working directory. The
  // expected total of 59904 bytes is 26 frames * 576 samples * 4 bytes.
  const std::string command =
      Snddump() + " " + FixturePath("vbr_22k_stereo.mp3") + " --wav out.wav > report.txt";
  ASSERT_EQ(testsupport::RunProgram(command), 0);
  const std::string report = testsupport::ReadFile("report.txt");
  for (const char* line : {"method: 1 (MPEG audio", "channels: 2\n", "samples per second: 22050\n",
                           "average bytes per second: 88200\n", "block align: 4\n", "bits per sample: 16\n",
                           "total size: 59904 bytes\n", "wrote 59904 bytes of PCM to out.wav\n"})
    EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;
  const std::string wav = testsupport::ReadFile("out.wav");
  ASSERT_EQ(wav.size(), 59904u + 18 + 28);
  const Bytes decoded = Converter(Fixture("vbr_22k_stereo.mp3")).DecodeAll();
  // The samples start at byte 46, after 12 bytes of RIFF header, 8 + 18 of fmt and 8 of data
  // header. They must equal what the converter gives when called directly.
  EXPECT_EQ(std::memcmp(wav.data() + 46, decoded.data(), decoded.size()), 0);
}

TEST(Snddump, RefusesAFileNoMethodTakesWithAClearMessage) {
  testsupport::ScratchDir dir("snddump-refusal");
  std::string errors;
  // The exit code separates the kinds of failure: 1 for a file that is refused or cannot be
  // opened, 2 for a call without arguments. A refused file must also leave no output behind.
  EXPECT_EQ(testsupport::RunProgram(Snddump() + " " + FixturePath("short.mid") + " --wav out.wav", &errors), 1);
  EXPECT_NE(errors.find("no decoding method accepts this file"), std::string::npos) << errors;
  EXPECT_FALSE(testsupport::ReadFile("out.wav").size());
  EXPECT_EQ(testsupport::RunProgram(Snddump() + " missing.wav", &errors), 1);
  EXPECT_NE(errors.find("cannot open missing.wav"), std::string::npos) << errors;
  EXPECT_EQ(testsupport::RunProgram(Snddump(), &errors), 2);
}

}  // namespace

// The sound buffers and the mixer, pulled directly: samples, levels, cursors and the
// buffer calls' refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Audio.h"
#include "platform/Clock.h"
#include "platform/Headless.h"
#include "platform/SoundBuffers.h"
#include "platform/Window.h"

namespace {

using namespace plat;
using namespace plat::sound;

// Make uses this set by default, so most buffers accept volume, pan and frequency changes. The
// refusal test passes narrower sets instead.
constexpr uint32_t kAllControls = kCapsCtrlVolume | kCapsCtrlPan | kCapsCtrlFrequency | kCapsStatic;

// Each test gets its own pull device, and sound moves on only when the test asks the mixer for
// frames, so cursors and samples can be checked exactly. A second device is refused while one
// exists, so a test has to leave one in device_ for TearDown to release, or the next SetUp fails.
class Mixer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SoundDeviceCreateForPull(&device_), 0);
    ASSERT_EQ(SoundDeviceInitialize(device_), 0);
  }
  // Releases every buffer still listed, then the device. A test that releases a buffer itself must
  // take it out of buffers_ first, or it would be released twice.
  void TearDown() override {
    for (SoundBuffer* b : buffers_) SoundBufferRelease(b);
    SoundDeviceRelease(device_);
  }

  // Creates a buffer, copies size bytes into it and lists it for release in TearDown. Since it
  // returns a value it cannot use ASSERT, so a failed creation is recorded as a failure and gives
  // null. The caller's bytes are needed only until it returns, which lets tests pass temporaries.
  SoundBuffer* Make(const WaveFormat& format, const void* bytes, uint32_t size,
                    uint32_t flags = kAllControls) {
    SoundBufferDesc desc;
    desc.flags = flags;
    desc.bytes = size;
    desc.format = &format;
    SoundBuffer* b = nullptr;
    EXPECT_EQ(SoundDeviceCreateBuffer(device_, desc, &b), 0);
    if (!b) return nullptr;
    Fill(b, bytes, size);
    buffers_.push_back(b);
    return b;
  }
  // Sizes are in bytes, two per sample: 1000 samples make a buffer of 2000 bytes. At the default
  // rate one sample goes to one pulled frame, so output can be compared with the data index by
  // index.
  SoundBuffer* MakeMono16(const std::vector<int16_t>& samples, uint32_t rate = 44100) {
    return Make(MakePcmFormat(rate, 1, 16), samples.data(), static_cast<uint32_t>(samples.size() * 2));
  }
  // Locking from offset 0 for no more than the buffer's size must give one unbroken region, so a
  // single copy is enough. The method returns void because ASSERT leaves the function with a plain
  // return.
  static void Fill(SoundBuffer* b, const void* bytes, uint32_t size) {
    void *r1 = nullptr, *r2 = nullptr;
    uint32_t s1 = 0, s2 = 0;
    ASSERT_EQ(SoundBufferLock(b, 0, size, &r1, &s1, &r2, &s2, 0), 0);
    ASSERT_EQ(s1, size);
    std::memcpy(r1, bytes, size);
    ASSERT_EQ(SoundBufferUnlock(b, r1, s1, r2, s2), 0);
  }
  static std::vector<int16_t> Pull(int frames) {
    // Output is interleaved stereo: frame i has its left sample at 2 * i and its right one at 2 *
    // i + 1. The 12345 filling exposes frames the mixer failed to write, which zeros would pass
    // off as silence.
    std::vector<int16_t> out(static_cast<size_t>(frames) * 2, 12345);
    SoundMixerPull(out.data(), frames);
    return out;
  }
  static uint32_t Status(SoundBuffer* b) {
    // Starts from a value no test expects, so a call that fails to write the status is not
    // mistaken for 0, a stopped buffer.
    uint32_t s = 0xFFFF;
    EXPECT_EQ(SoundBufferGetStatus(b, &s), 0);
    return s;
  }
  // The cursor is in bytes, not frames, hence the factors in the tests: 2 for 16-bit mono, 4 for
  // 16-bit stereo.
  static uint32_t PlayCursor(SoundBuffer* b) {
    uint32_t play = 0, write = 0;
    EXPECT_EQ(SoundBufferGetCurrentPosition(b, &play, &write), 0);
    return play;
  }

  SoundDevice* device_ = nullptr;
  // Buffers the fixture releases. Those made without Make, such as duplicates and the primary
  // buffer, are added by hand.
  std::vector<SoundBuffer*> buffers_;
};

std::vector<int16_t> Constant(size_t n, int16_t v) { return std::vector<int16_t>(n, v); }

TEST_F(Mixer, FullLevelMonoReachesBothChannelsThenStopsAtItsEnd) {
  SoundBuffer* b = MakeMono16(Constant(1000, 10000));
  EXPECT_EQ(Status(b), 0u);
  ASSERT_EQ(SoundBufferPlay(b, 0), 0);
  EXPECT_EQ(Status(b), kStatusPlaying);
  // 500 frames more than the buffer holds, so the same pull shows the data, the silence after it
  // and the stop.
  std::vector<int16_t> out = Pull(1500);
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(out[2 * i], 10000) << i;
    ASSERT_EQ(out[2 * i + 1], 10000) << i;
  }
  for (int i = 1000; i < 1500; ++i) ASSERT_EQ(out[2 * i], 0) << i;
  EXPECT_EQ(Status(b), 0u);
  EXPECT_EQ(PlayCursor(b), 0u);  // a finished one-shot buffer starts over when played again
}

TEST_F(Mixer, VolumeIsInHundredthsOfADecibel) {
  struct Case {
    // For example, -600 gives 10^-0.3, about 0.501, so 20000 comes out near 10024. At -10000 the
    // formula would leave 0.2 of a step, which the tolerance treats as silence.
    int32_t volume;
    double gain;  // 10^(volume / 2000)
  } cases[] = {{0, 1.0}, {-600, 0.50119}, {-2000, 0.1}, {-4000, 0.01}, {-10000, 0.0}};
  for (const Case& c : cases) {
    SoundBuffer* b = MakeMono16(Constant(500, 20000));
    ASSERT_EQ(SoundBufferSetVolume(b, c.volume), 0);
    int32_t back = 1;
    ASSERT_EQ(SoundBufferGetVolume(b, &back), 0);
    EXPECT_EQ(back, c.volume);
    ASSERT_EQ(SoundBufferPlay(b, 0), 0);
    std::vector<int16_t> out = Pull(100);
    EXPECT_NEAR(out[0], 20000 * c.gain, 2.0) << c.volume;
    // Index 199 is the right sample of the last of the 100 frames, so the level must hold over the
    // whole pull and on both sides.
    EXPECT_NEAR(out[199], 20000 * c.gain, 2.0) << c.volume;
    // Only 100 of the 500 frames were taken. Left playing, this buffer would be added to the next
    // case's output.
    ASSERT_EQ(SoundBufferStop(b), 0);
  }
}

TEST_F(Mixer, PanAttenuatesTheFarSide) {
  struct Case {
    // Negative values lower the right side and positive ones the left, on the same scale as
    // volume: 600 leaves the right at 16000 and brings the left to about 8019.
    int32_t pan;
    double left, right;
  } cases[] = {{0, 1, 1}, {-10000, 1, 0}, {10000, 0, 1}, {-600, 1, 0.50119}, {600, 0.50119, 1}};
  for (const Case& c : cases) {
    SoundBuffer* b = MakeMono16(Constant(500, 16000));
    ASSERT_EQ(SoundBufferSetPan(b, c.pan), 0);
    ASSERT_EQ(SoundBufferPlay(b, 0), 0);
    std::vector<int16_t> out = Pull(10);
    EXPECT_NEAR(out[0], 16000 * c.left, 2.0) << c.pan;
    EXPECT_NEAR(out[1], 16000 * c.right, 2.0) << c.pan;
    ASSERT_EQ(SoundBufferStop(b), 0);
  }
}

TEST_F(Mixer, BuffersAreSummedAndClippedAtFullScale) {
  struct Case {
    // The sum must be formed in more than 16 bits and then limited: 20000 + 20000 is 40000, which
    // becomes 32767 rather than wrapping to a negative value.
    int16_t a, b, sum;
  } cases[] = {{10000, 5000, 15000}, {20000, 20000, 32767}, {-20000, -20000, -32768},
               {30000, -30000, 0}};
  for (const Case& c : cases) {
    SoundBuffer* x = MakeMono16(Constant(64, c.a));
    SoundBuffer* y = MakeMono16(Constant(64, c.b));
    SoundBufferPlay(x, 0);
    SoundBufferPlay(y, 0);
    // Takes exactly the 64 frames each buffer holds, so both are used up and add nothing to the
    // next case, although neither is stopped.
    std::vector<int16_t> out = Pull(64);
    EXPECT_EQ(out[0], c.sum);
    EXPECT_EQ(out[127], c.sum);
  }
}

TEST_F(Mixer, StereoAndEightBitDataKeepTheirSamples) {
  const int16_t stereo[] = {1000, -2000, 3000, -4000};
  SoundBuffer* s = Make(MakePcmFormat(44100, 2, 16), stereo, sizeof stereo);
  SoundBufferPlay(s, 0);
  // The eight bytes are two stereo frames, so the third frame pulled must be silent. It also runs
  // this buffer out before the 8-bit one plays.
  std::vector<int16_t> out = Pull(3);
  EXPECT_EQ(std::vector<int16_t>(out.begin(), out.begin() + 6),
            (std::vector<int16_t>{1000, -2000, 3000, -4000, 0, 0}));

  // Unsigned 8-bit: 0x80 is silence, each step is 256 in 16 bits.
  const uint8_t bytes[] = {0x80, 0xC0, 0x40, 0xFF, 0x00};
  SoundBuffer* e = Make(MakePcmFormat(44100, 1, 8), bytes, sizeof bytes);
  SoundBufferPlay(e, 0);
  out = Pull(5);
  EXPECT_EQ(out[0], 0);
  // 0xC0 is 64 steps above silence, and 64 * 256 is 16384. The top value 0xFF is only 127 steps
  // up, so it gives 32512, not 32767.
  EXPECT_EQ(out[2], 16384);
  EXPECT_EQ(out[4], -16384);
  EXPECT_EQ(out[6], 32512);
  EXPECT_EQ(out[8], -32768);
}

TEST_F(Mixer, LoopingWrapsToTheStart) {
  std::vector<int16_t> ramp(100);
  for (int i = 0; i < 100; ++i) ramp[i] = static_cast<int16_t>(i * 100);
  SoundBuffer* b = MakeMono16(ramp);
  ASSERT_EQ(SoundBufferPlay(b, kPlayLooping), 0);
  EXPECT_EQ(Status(b), kStatusPlaying | kStatusLooping);
  std::vector<int16_t> out = Pull(250);
  for (int i = 0; i < 250; ++i) ASSERT_EQ(out[2 * i], ramp[i % 100]) << i;
  // 250 frames are two full turns of 100 and 50 more, so the cursor stands 50 frames into the
  // data.
  EXPECT_EQ(PlayCursor(b), 50u * 2);
  EXPECT_EQ(Status(b), kStatusPlaying | kStatusLooping);
}

TEST_F(Mixer, CursorsMoveOnlyWithPulledFrames) {
  SoundBuffer* full = MakeMono16(Constant(44100, 1));
  // 88200 bytes at four per frame are 22050 frames, one second at this rate.
  SoundBuffer* half = Make(MakePcmFormat(22050, 2, 16), std::vector<int16_t>(44100, 1).data(), 88200);
  SoundBufferPlay(full, kPlayLooping);
  SoundBufferPlay(half, kPlayLooping);
  EXPECT_EQ(PlayCursor(full), 0u);
  Pull(441);
  EXPECT_EQ(PlayCursor(full), 441u * 2);
  // The cursor shows whole frames only, but the half frame is kept: the next pull brings the
  // position to 441, where dropping the fraction would give 440.
  EXPECT_EQ(PlayCursor(half), 220u * 4);  // half the rate: 220.5 frames taken
  Pull(441);
  EXPECT_EQ(PlayCursor(full), 882u * 2);
  EXPECT_EQ(PlayCursor(half), 441u * 4);
  uint32_t play = 0, write = 0;
  SoundBufferGetCurrentPosition(full, &play, &write);
  EXPECT_GT(write, play);  // writing is safe only beyond what the next pull may take
  // The write cursor must lead by at least 1024 frames. The plain subtraction works because the
  // play cursor is far from the buffer's end, so the write cursor has not wrapped.
  EXPECT_GE(write - play, 1024u * 2);
}

TEST_F(Mixer, PullSizesDoNotChangeTheResult) {
  std::vector<int16_t> noise(3000);
  // A fixed seed gives the same noise on every run. The arithmetic is unsigned, so its overflow is
  // well defined.
  uint32_t seed = 1;
  for (int16_t& s : noise) s = static_cast<int16_t>((seed = seed * 1103515245 + 12345) >> 16);
  // Plays 6000 output frames in pieces of the given size, which must divide 6000 for the runs to
  // be equally long. At 30000 Hz the source advances by a fraction per frame, about 4082 frames in
  // all, so each run passes the loop point of the 3000 samples once and any fraction lost between
  // pulls would show.
  auto run = [&](int piece) {
    SoundBuffer* b = MakeMono16(noise, 30000);
    SoundBufferSetVolume(b, -300);
    SoundBufferPlay(b, kPlayLooping);
    std::vector<int16_t> all;
    for (int done = 0; done < 6000; done += piece) {
      std::vector<int16_t> part = Pull(piece);
      all.insert(all.end(), part.begin(), part.end());
    }
    SoundBufferStop(b);
    // Stopping keeps the position, so the cursor can still be compared between runs.
    return std::make_pair(all, PlayCursor(b));
  };
  auto whole = run(6000), small = run(100), odd = run(1000);
  EXPECT_EQ(whole, small);
  EXPECT_EQ(whole, odd);
}

TEST_F(Mixer, DuplicateSharesTheDataButPlaysOnItsOwn) {
  SoundBuffer* original = MakeMono16(Constant(1000, 8000));
  SoundBufferSetVolume(original, -600);
  SoundBuffer* copy = nullptr;
  ASSERT_EQ(SoundDeviceDuplicateBuffer(device_, original, &copy), 0);
  // Duplicates do not pass through Make, so the copy is listed here for TearDown.
  buffers_.push_back(copy);
  int32_t volume = 0;
  SoundBufferGetVolume(copy, &volume);
  EXPECT_EQ(volume, -600);  // starts with the original's settings
  SoundBufferSetVolume(copy, 0);

  SoundBufferPlay(copy, 0);
  std::vector<int16_t> out = Pull(100);
  EXPECT_EQ(out[0], 8000);  // only the duplicate, at its own level
  EXPECT_EQ(Status(original), 0u);

  SoundBufferPlay(original, 0);
  out = Pull(100);
  EXPECT_NEAR(out[0], 8000 + 4010, 2);  // -600 is about half
  // The copy has played through both pulls and the original only through the second, so their
  // cursors differ although they share one set of bytes.
  EXPECT_EQ(PlayCursor(copy), 200u * 2);
  EXPECT_EQ(PlayCursor(original), 100u * 2);

  // New data written through the original is what the duplicate plays; the bytes outlive
  // the original.
  Fill(original, Constant(1000, -3000).data(), 2000);
  // Unlisted before its release so that TearDown does not release it again. The copy stays listed
  // and must go on playing.
  std::erase(buffers_, original);
  SoundBufferRelease(original);
  out = Pull(100);
  EXPECT_EQ(out[0], -3000);
}

TEST_F(Mixer, FrequencyResamplesAndChangesTheLength) {
  struct Case {
    // The expected length is 1000 * 44100 / frequency: data at 22050 lasts 2000 output frames, and
    // at 8000 it lasts 5512.5, rounded up here. A frequency of 0 selects the data's own rate,
    // which is also what reads back.
    uint32_t dataRate, frequency, expectedFrames;
  } cases[] = {{22050, 0, 2000}, {22050, 44100, 1000}, {44100, 11025, 4000}, {44100, 88200, 500},
               {8000, 0, 5513}};
  for (const Case& c : cases) {
    SoundBuffer* b = MakeMono16(Constant(1000, 5000), c.dataRate);
    ASSERT_EQ(SoundBufferSetFrequency(b, c.frequency), 0);
    uint32_t frequency = 0;
    SoundBufferGetFrequency(b, &frequency);
    EXPECT_EQ(frequency, c.frequency ? c.frequency : c.dataRate);
    SoundBufferPlay(b, 0);
    // Longer than the longest case, about 5513 frames, so each buffer ends within its own case and
    // the sounding frames can be counted.
    std::vector<int16_t> out = Pull(8000);
    int sounding = 0;
    for (int i = 0; i < 8000; ++i) sounding += out[2 * i] != 0;
    EXPECT_NEAR(sounding, static_cast<int>(c.expectedFrames), 1) << c.dataRate << " " << c.frequency;
  }
}

TEST_F(Mixer, ResamplingInterpolatesBetweenSamples) {
  SoundBuffer* b = MakeMono16({0, 1000, 2000, 3000, 4000}, 22050);
  SoundBufferPlay(b, 0);
  std::vector<int16_t> out = Pull(8);
  // At half the output rate each step is half a sample, so every second output frame lies midway
  // between two samples, such as 500 between 0 and 1000.
  EXPECT_EQ((std::vector<int16_t>{out[0], out[2], out[4], out[6], out[8]}),
            (std::vector<int16_t>{0, 500, 1000, 1500, 2000}));
}

TEST_F(Mixer, LockGivesTwoRegionsAcrossTheEnd) {
  SoundBuffer* b = MakeMono16(Constant(500, 0));
  void *r1 = nullptr, *r2 = nullptr;
  uint32_t s1 = 0, s2 = 0;
  // The buffer has 1000 bytes. 200 bytes from offset 900 are 100 up to the end and 100 more from
  // the start, given as the second region.
  ASSERT_EQ(SoundBufferLock(b, 900, 200, &r1, &s1, &r2, &s2, 0), 0);
  EXPECT_EQ(s1, 100u);
  EXPECT_EQ(s2, 100u);
  ASSERT_NE(r2, nullptr);
  // The regions lie 900 bytes apart, so both point into the same block and the second one is its
  // start.
  EXPECT_EQ(static_cast<uint8_t*>(r1) - static_cast<uint8_t*>(r2), 900);
  std::vector<int16_t> tail(50, 111), head(50, 222);
  std::memcpy(r1, tail.data(), 100);
  std::memcpy(r2, head.data(), 100);
  ASSERT_EQ(SoundBufferUnlock(b, r1, s1, r2, s2), 0);
  // Byte 900 is frame 450, so 50 frames of 111 play before the loop reaches the 222s at the start,
  // at output index 100.
  SoundBufferSetCurrentPosition(b, 900);
  SoundBufferPlay(b, kPlayLooping);
  std::vector<int16_t> out = Pull(100);
  EXPECT_EQ(out[0], 111);
  EXPECT_EQ(out[98], 111);
  EXPECT_EQ(out[100], 222);

  // The flag overrides the size of 0. Only the total is checked, since the offset of 10 may split
  // the buffer in two.
  ASSERT_EQ(SoundBufferLock(b, 10, 0, &r1, &s1, &r2, &s2, kLockEntireBuffer), 0);
  EXPECT_EQ(s1 + s2, 1000u);
  SoundBufferUnlock(b, r1, s1, r2, s2);
  // An offset equal to the buffer's size is already outside it, as are a length one byte too long
  // and a length of 0 without the flag.
  EXPECT_EQ(SoundBufferLock(b, 1000, 10, &r1, &s1, &r2, &s2, 0), kErrInvalidParam);
  EXPECT_EQ(SoundBufferLock(b, 0, 1001, &r1, &s1, &r2, &s2, 0), kErrInvalidParam);
  EXPECT_EQ(SoundBufferLock(b, 0, 0, &r1, &s1, &r2, &s2, 0), kErrInvalidParam);
  EXPECT_EQ(SoundBufferUnlock(b, r1, s1, nullptr, 0), kErrInvalidParam);  // nothing locked
}

TEST_F(Mixer, StopKeepsThePositionAndPlayResumes) {
  std::vector<int16_t> ramp(1000);
  for (int i = 0; i < 1000; ++i) ramp[i] = static_cast<int16_t>(i);
  SoundBuffer* b = MakeMono16(ramp);
  SoundBufferPlay(b, 0);
  Pull(300);
  SoundBufferStop(b);
  EXPECT_EQ(PlayCursor(b), 600u);
  EXPECT_EQ(Pull(10)[0], 0);  // stopped: nothing sounds, nothing moves
  SoundBufferPlay(b, 0);
  // Frames 0 to 299 were taken before the stop, so playing again must begin with sample 300.
  EXPECT_EQ(Pull(1)[0], 300);
  // Moves the position while the buffer plays. Byte 1001 lies inside a two-byte sample.
  ASSERT_EQ(SoundBufferSetCurrentPosition(b, 1001), 0);  // rounded down to frame 500
  EXPECT_EQ(Pull(1)[0], 500);
  EXPECT_EQ(SoundBufferSetCurrentPosition(b, 2000), kErrInvalidParam);
}

TEST_F(Mixer, SilentBufferStillRunsToItsEnd) {
  SoundBuffer* b = MakeMono16(Constant(1000, 30000));
  SoundBufferSetVolume(b, kVolumeMin);
  SoundBufferPlay(b, 0);
  // Silence must not be skipped as a shortcut: the 600 frames still move the cursor by 1200 bytes,
  // and the second pull runs past frame 1000 and stops the buffer.
  std::vector<int16_t> out = Pull(600);
  for (int16_t s : out) ASSERT_EQ(s, 0);
  EXPECT_EQ(PlayCursor(b), 1200u);
  Pull(600);
  EXPECT_EQ(Status(b), 0u);
}

TEST_F(Mixer, RefusesWhatItCannotDo) {
  SoundBuffer* b = nullptr;
  SoundBufferDesc desc;
  desc.flags = kAllControls;
  desc.bytes = 1000;
  // In turn: an unsupported sample size, too many channels, too low a rate, and a block size that
  // contradicts the rest, as two 16-bit channels need 4 bytes per frame.
  WaveFormat bad[4] = {MakePcmFormat(44100, 1, 24), MakePcmFormat(44100, 3, 16),
                       MakePcmFormat(50, 1, 16), MakePcmFormat(44100, 2, 16)};
  bad[3].blockAlign = 2;
  for (const WaveFormat& f : bad) {
    desc.format = &f;
    EXPECT_EQ(SoundDeviceCreateBuffer(device_, desc, &b), kErrBadFormat);
    // A refused creation must leave no buffer behind in the output pointer.
    EXPECT_EQ(b, nullptr);
  }
  const WaveFormat good = MakePcmFormat(44100, 2, 16);
  desc.format = &good;
  desc.bytes = 2;  // less than one frame
  EXPECT_EQ(SoundDeviceCreateBuffer(device_, desc, &b), kErrInvalidParam);
  desc.format = nullptr;
  EXPECT_EQ(SoundDeviceCreateBuffer(device_, desc, &b), kErrInvalidParam);

  // Volume, pan and frequency need their capability; values must be in range.
  SoundBuffer* plain = Make(good, std::vector<uint8_t>(400).data(), 400, kCapsStatic | kCapsGlobalFocus);
  EXPECT_EQ(SoundBufferSetVolume(plain, -100), kErrControlUnavailable);
  EXPECT_EQ(SoundBufferSetPan(plain, 100), kErrControlUnavailable);
  EXPECT_EQ(SoundBufferSetFrequency(plain, 22050), kErrControlUnavailable);
  // These flags allow volume but not frequency, which shows that each control is checked by
  // itself.
  SoundBuffer* noFrequency = Make(good, std::vector<uint8_t>(400).data(), 400, 0xC2);
  EXPECT_EQ(SoundBufferSetVolume(noFrequency, -100), 0);
  EXPECT_EQ(SoundBufferSetFrequency(noFrequency, 22050), kErrControlUnavailable);
  SoundBuffer* all = Make(good, std::vector<uint8_t>(400).data(), 400);
  // The refused values lie just past the limits. Volume only lowers the level, so even 1 is too
  // high, while -10000 is accepted in the volume test.
  EXPECT_EQ(SoundBufferSetVolume(all, 1), kErrInvalidParam);
  EXPECT_EQ(SoundBufferSetVolume(all, -10001), kErrInvalidParam);
  EXPECT_EQ(SoundBufferSetPan(all, 10001), kErrInvalidParam);
  EXPECT_EQ(SoundBufferSetFrequency(all, 99), kErrInvalidParam);
  EXPECT_EQ(SoundBufferSetFrequency(all, 200001), kErrInvalidParam);
  EXPECT_EQ(SoundBufferSetFormat(all, good), kErrPrimaryOnly);
}

TEST_F(Mixer, DeviceAnswersAsTheStartUpExpects) {
  SoundDeviceCaps caps;
  ASSERT_EQ(SoundDeviceGetCaps(device_, &caps), 0);
  for (uint32_t bit : {kDevPrimaryStereo, kDevPrimary16Bit, kDevPrimaryMono, kDevPrimary8Bit,
                       kDevSecondaryMono, kDevSecondaryStereo, kDevSecondary8Bit, kDevSecondary16Bit})
    EXPECT_TRUE(caps.flags & bit) << bit;
  EXPECT_GE(caps.maxSecondarySampleRate, 44100u);
  EXPECT_LE(caps.minSecondarySampleRate, 8000u);
  // SetUp has already initialized the device, so a second call is refused.
  EXPECT_EQ(SoundDeviceInitialize(device_), kErrAlreadyInitialized);
  EXPECT_EQ(SoundDeviceSetCooperativeLevel(device_, nullptr, kLevelPriority), 0);

  SoundBufferDesc desc;
  // A primary buffer is described by its flags alone. Its format is set afterwards, a call that
  // secondary buffers refuse.
  desc.flags = kCapsPrimary;
  SoundBuffer* primary = nullptr;
  ASSERT_EQ(SoundDeviceCreateBuffer(device_, desc, &primary), 0);
  buffers_.push_back(primary);
  const WaveFormat wanted = MakePcmFormat(44100, 2, 16);
  EXPECT_EQ(SoundBufferSetFormat(primary, wanted), 0);
  WaveFormat got;
  SoundBufferGetFormat(primary, &got);
  EXPECT_EQ(std::memcmp(&got, &wanted, sizeof got), 0);
  EXPECT_EQ(SoundBufferPlay(primary, kPlayLooping), 0);

  SoundDevice* second = nullptr;
  // The fixture's device still exists, and there can be only one at a time.
  EXPECT_EQ(SoundDeviceCreateForPull(&second), kErrAllocated);

  std::vector<std::string> seen;
  // The callback captures nothing, as a plain function pointer requires, so the list reaches it
  // through the user pointer.
  SoundEnumerate([](const char* description, const char* module, void* user) {
                   static_cast<std::vector<std::string>*>(user)->push_back(description);
                   EXPECT_NE(module, nullptr);
                   return true;
                 }, &seen);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0].empty());
}

TEST_F(Mixer, BuffersFallSilentWhenTheDeviceGoes) {
  SoundBuffer* b = MakeMono16(Constant(1000, 7000));
  SoundBufferPlay(b, kPlayLooping);
  EXPECT_EQ(Pull(1)[0], 7000);
  SoundDeviceRelease(device_);
  // The buffer loops and was never stopped, so silence here can come only from the missing device.
  EXPECT_EQ(Pull(1)[0], 0);
  SoundBufferStop(b);  // still safe to use and release
  // TearDown releases device_, so it must hold a live device again. It needs no initializing just
  // for that.
  ASSERT_EQ(SoundDeviceCreateForPull(&device_), 0);
}

// The player's volumes scale music and effects apart, on top of each buffer's own volume.
TEST_F(Mixer, PlayerVolumesScaleMusicAndEffectsApart) {
  struct Case {
    int music, effects;
    // A setting of 50 leaves a quarter of the level, not half: 8000 becomes 2000 and 4000 becomes
    // 1000, 3000 together.
    int16_t expected;  // 8000 of music plus 4000 of effects, scaled
  } cases[] = {{100, 100, 12000}, {0, 100, 4000}, {100, 0, 8000}, {50, 50, 3000}, {0, 0, 0}};
  SoundBuffer* music = MakeMono16(Constant(4000, 8000));
  SoundBuffer* effect = MakeMono16(Constant(4000, 4000));
  // Only the music buffer is marked. The other keeps its default and follows the effects volume.
  SoundBufferSetMusic(music, true);
  SoundBufferPlay(music, kPlayLooping);
  SoundBufferPlay(effect, kPlayLooping);
  for (const Case& c : cases) {
    SoundMixerSetCategoryVolumes(c.music, c.effects);
    std::vector<int16_t> out = Pull(4);
    EXPECT_EQ(out[0], c.expected) << c.music << " / " << c.effects;
    EXPECT_EQ(out[7], c.expected) << c.music << " / " << c.effects;
  }
  // These volumes belong to the mixer and not to a device, so they must be put back or later tests
  // would be scaled too.
  SoundMixerSetCategoryVolumes(100, 100);
}

// Paused, the output is silence and no buffer moves on; after it, the sound goes on from
// the very sample where it stopped.
TEST_F(Mixer, PausedOutputIsSilentAndHoldsEveryPosition) {
  std::vector<int16_t> ramp(2000);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<int16_t>(i * 10);
  SoundBuffer* b = MakeMono16(ramp);
  SoundBufferPlay(b, 0);
  Pull(100);
  uint32_t before = PlayCursor(b);
  SoundMixerSetPaused(true);
  // Pull fills its array with 12345 beforehand, so the zeros prove that a paused mixer still
  // writes its output.
  std::vector<int16_t> silent = Pull(500);
  EXPECT_TRUE(std::all_of(silent.begin(), silent.end(), [](int16_t v) { return v == 0; }));
  EXPECT_EQ(PlayCursor(b), before);
  SoundMixerSetPaused(false);
  // 100 frames were taken before the pause, so the next is sample 100, whose value is 1000.
  EXPECT_EQ(Pull(1)[0], 1000);
}

}  // namespace

// --- through the platform's output ----------------------------------------------------------

namespace {

TEST(MixerOutput, TheHeadlessClockPullsTheMixer) {
  // The backend is chosen and capture switched on before the device is created, since creating it
  // opens the output of the current backend.
  ASSERT_TRUE(SelectBackend("headless"));
  headless::Reset();
  headless::SetAudioCapture(true);
  SoundDevice* device = nullptr;
  ASSERT_EQ(SoundDeviceCreate(&device), 0);
  ASSERT_EQ(SoundDeviceInitialize(device), 0);

  std::vector<std::pair<std::string, std::string>> seen;
  SoundEnumerate([](const char* description, const char* module, void* user) {
                   static_cast<decltype(seen)*>(user)->emplace_back(description, module);
                   return true;
                 }, &seen);
  ASSERT_EQ(seen.size(), 1u);
  // The list gives the output's name as description and the backend's name as module.
  EXPECT_EQ(seen[0].first, AudioDeviceName());
  EXPECT_EQ(seen[0].second, "headless");

  std::vector<int16_t> ramp(44100);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<int16_t>(i % 1000);
  const WaveFormat format = MakePcmFormat(44100, 1, 16);
  SoundBufferDesc desc;
  desc.flags = kAllControls;
  desc.bytes = 88200;
  desc.format = &format;
  SoundBuffer* b = nullptr;
  ASSERT_EQ(SoundDeviceCreateBuffer(device, desc, &b), 0);
  void *r1, *r2;
  uint32_t s1, s2;
  ASSERT_EQ(SoundBufferLock(b, 0, 88200, &r1, &s1, &r2, &s2, 0), 0);
  std::memcpy(r1, ramp.data(), s1);
  SoundBufferUnlock(b, r1, s1, r2, s2);
  SoundBufferPlay(b, kPlayLooping);
  // Drops what was captured so far, so that the audio taken below comes from the clock step alone.
  headless::TakeCapturedAudio();

  headless::AdvanceClockUs(100000);  // a tenth of a second: 4410 frames
  uint32_t play = 0;
  SoundBufferGetCurrentPosition(b, &play, nullptr);
  EXPECT_EQ(play, 4410u * 2);
  const std::vector<int16_t> heard = headless::TakeCapturedAudio();
  // The captured audio is stereo, so 4410 frames are 8820 samples, though the buffer is mono.
  ASSERT_EQ(heard.size(), 4410u * 2);
  for (size_t i = 0; i < 4410; ++i) ASSERT_EQ(heard[2 * i], ramp[i]) << i;

  SoundBufferRelease(b);
  SoundDeviceRelease(device);
  // Releasing the device closes the output, so moving the clock on afterwards captures nothing.
  EXPECT_FALSE(AudioIsOpen());
  headless::AdvanceClockUs(100000);
  EXPECT_TRUE(headless::TakeCapturedAudio().empty());
}

TEST(MixerOutput, WithoutAnOutputDeviceThereIsNoSoundDevice) {
  // Set before the backend opens audio, as SDL reads the variable when it starts its audio. It
  // lasts for the whole process, so the dummy driver test sets its own value.
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  ASSERT_TRUE(SelectBackend("sdl"));
  // A non-null start value shows that a failed creation clears the pointer itself.
  SoundDevice* device = reinterpret_cast<SoundDevice*>(1);
  EXPECT_EQ(SoundDeviceCreate(&device), kErrNoDevice);
  EXPECT_EQ(device, nullptr);
  ASSERT_EQ(SoundDeviceCreateForPull(&device), 0);  // the failed one left no device behind
  SoundDeviceRelease(device);
}

}  // namespace

namespace {

// The desktop backend's output thread pulls the mixer while the caller changes buffers:
// SDL's dummy driver stands in for a sound card.
TEST(MixerOutput, TheDesktopOutputThreadPullsTheMixer) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  ASSERT_TRUE(SelectBackend("sdl"));
  SoundDevice* device = nullptr;
  if (SoundDeviceCreate(&device) != 0) GTEST_SKIP() << "SDL has no dummy audio driver here";
  ASSERT_EQ(SoundDeviceInitialize(device), 0);
  EXPECT_TRUE(AudioIsOpen());
  const WaveFormat format = MakePcmFormat(22050, 2, 16);
  SoundBufferDesc desc;
  desc.flags = kAllControls;
  // One second of stereo frames, never filled, because only the movement of the cursor matters
  // here.
  desc.bytes = 22050 * 4;
  desc.format = &format;
  SoundBuffer* b = nullptr;
  ASSERT_EQ(SoundDeviceCreateBuffer(device, desc, &b), 0);
  SoundBufferPlay(b, kPlayLooping);
  uint32_t play = 0;
  // The output thread runs in real time, so this waits in 5 ms steps until the cursor moves and
  // gives up after about five seconds.
  for (int waited = 0; waited < 5000 && play == 0; waited += 5) {
    // Changing the buffer while the output thread mixes it.
    SoundBufferSetFrequency(b, 22050 + waited % 1000);
    SoundBufferSetVolume(b, -(waited % 3000));
    SleepMs(5);
    SoundBufferGetCurrentPosition(b, &play, nullptr);
  }
  EXPECT_GT(play, 0u);
  // The buffer is released while still looping, so this also covers taking it away from a running
  // output thread.
  SoundBufferRelease(b);
  SoundDeviceRelease(device);
  EXPECT_FALSE(AudioIsOpen());
}

}  // namespace

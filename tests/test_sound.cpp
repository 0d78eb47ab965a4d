// Sound handles on the headless platform with the real mixer: the system's start and end,
// loading, the volume table, buffers taking turns, waiting plays, the 180-second rule, stream
// sounds whose mixed output is compared frame by frame with their source, their ends,
// loops, entries and sharing, the full table, and the refill thread.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "Areas.h"
#include "SoundInternal.h"
#include "SystemState.h"
#include "TestSupport.h"
#include "engine/Graphics.h"
#include "engine/Log.h"
#include "engine/Memory.h"
#include "engine/Music.h"
#include "engine/Sound.h"
#include "engine/Window.h"
#include "platform/Headless.h"
#include "platform/SoundBuffers.h"
#include "platform/System.h"
#include "platform/Window.h"

namespace {

namespace hl = plat::headless;
using Samples = std::vector<int16_t>;

std::string FixturePath(const std::string& name) {
  return testsupport::SourceDir() + "/tests/fixtures/sound/" + name;
}

void PutLe(std::string* s, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s->push_back(static_cast<char>(v >> (8 * i)));
}

std::string WaveFile(const std::string& pcm, uint32_t rate, uint16_t channels, uint16_t bits) {
  std::string w = "RIFF";
  PutLe(&w, static_cast<uint32_t>(36 + pcm.size()), 4);
  w += "WAVEfmt ";
  PutLe(&w, 16, 4);
  PutLe(&w, 1, 2);
  PutLe(&w, channels, 2);
  PutLe(&w, rate, 4);
  PutLe(&w, rate * channels * bits / 8, 4);
  PutLe(&w, channels * bits / 8, 2);
  PutLe(&w, bits, 2);
  w += "data";
  PutLe(&w, static_cast<uint32_t>(pcm.size()), 4);
  return w + pcm;
}

// Frame i of a pattern sound: no two frames of the first 30 s alike, none silent.
int16_t PatternLeft(size_t i) { return static_cast<int16_t>(i % 32000 + 1); }
int16_t PatternRight(size_t i) { return static_cast<int16_t>(-static_cast<int>(i / 32000) - 1); }

// 44100 Hz 16-bit stereo, which the mixer passes through unchanged at full level.
std::string PatternWave(size_t frames) {
  std::string pcm;
  for (size_t i = 0; i < frames; ++i) {
    PutLe(&pcm, static_cast<uint16_t>(PatternLeft(i)), 2);
    PutLe(&pcm, static_cast<uint16_t>(PatternRight(i)), 2);
  }
  return WaveFile(pcm, 44100, 2, 16);
}

std::string ConstantWave(size_t frames, int16_t value) {
  std::string pcm;
  for (size_t i = 0; i < frames * 2; ++i) PutLe(&pcm, static_cast<uint16_t>(value), 2);
  return WaveFile(pcm, 44100, 2, 16);
}

class Sound : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(testsupport::StartEngineForSound(&log_, std::string(dir_.path())), 0);
  }
  void TearDown() override {
    DeleteAllSounds(0);
    EndEngine();
    plat::SetDebugOutputSink(nullptr, nullptr);
  }

  static int FromImage(const std::string& image, int buffers = 1) {
    return CreateSoundFromImage(image.data(), image.size(), buffers, -1);
  }
  // Moves the clock on in steps, pumping after each, as frames of the game do.
  static void Run(int ms, int stepMs = 10) {
    for (int t = 0; t < ms; t += stepMs) {
      hl::AdvanceClockUs(static_cast<uint64_t>(stepMs) * 1000);
      PumpMessages();
    }
  }
  static Samples Captured() { return hl::TakeCapturedAudio(); }
  static uint32_t Cursor(plat::SoundBuffer* b) {
    uint32_t play = 0;
    plat::SoundBufferGetCurrentPosition(b, &play, nullptr);
    return play;
  }
  static bool Playing(plat::SoundBuffer* b) {
    uint32_t status = 0;
    plat::SoundBufferGetStatus(b, &status);
    return status & plat::sound::kStatusPlaying;
  }
  // The frame the captured output shows at a time from now, after running there.
  static int16_t LeftAfter(int ms) {
    Run(ms, 5);
    const Samples s = Captured();
    return s.size() >= 2 ? s[s.size() - 2] : 0;
  }

  testsupport::ScratchDir dir_{"sound"};
  std::string log_;
};

// Index of the first frame of the pattern in captured output, or npos.
size_t FindPatternStart(const Samples& s) {
  for (size_t i = 0; i + 1 < s.size(); i += 2)
    if (s[i] == PatternLeft(0) && s[i + 1] == PatternRight(0)) return i / 2;
  return std::string::npos;
}

// How many frames from `from` on follow the pattern from frame `first`, frame after frame.
size_t PatternRun(const Samples& s, size_t from, size_t first) {
  size_t n = 0;
  while ((from + n) * 2 + 1 < s.size() && s[(from + n) * 2] == PatternLeft(first + n) &&
         s[(from + n) * 2 + 1] == PatternRight(first + n))
    ++n;
  return n;
}

// --- start and end -----------------------------------------------------------------------

TEST_F(Sound, StartAndEndLogTheirSteps) {
  const char* start[] = {"DirectSound の初期化を行います\r\n", "DirectSound インターフェースの取得を行います....  成功\r\n",
                         "引き続きインターフェースの初期化処理...  成功\r\n", "DirectSound デバイスを列挙します\r\n",
                         "モジュール名:       headless  ドライバ記述:Headless output", "最大サンプリングレート:200.00KHz 最小サンプリングレート:0.10KHz 総サウンドメモリ領域:0.00KB",
                         "利用可能サンプリング精度\r\n", " プライマリ １６bit = OK  ８bit = OK  セカンダリ １６bit = OK  ８bit = OK \r\n",
                         "利用可能チャンネル\r\n", "DirectSound の初期化は正常に終了しました\r\n"};
  size_t at = 0;
  for (const char* line : start) {
    const size_t found = log_.find(line, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line;
    at = found;
  }
  EXPECT_EQ(InitializeSoundSystem(), -1);  // already running
  EndEngine();
  EXPECT_NE(log_.find("DirectSound の終了処理は正常に終了しました\r\n"), std::string::npos);
  EXPECT_EQ(IsSoundSystemInitialised(), 0);
  EXPECT_EQ(TerminateSoundSystem(), -1);
}

TEST(SoundSystem, EveryOperationRefusesBeforeTheStart) {
  const std::string wave = PatternWave(100);
  EXPECT_EQ(LoadSoundFile(FixturePath("pcm16_stereo.wav").c_str(), 1, -1), -1);
  EXPECT_EQ(CreateSoundFromImage(wave.data(), wave.size(), 1, -1), -1);
  EXPECT_EQ(PlaySoundHandle(0x10000000, 1, 1), -1);
  EXPECT_EQ(StopSoundHandle(0x10000000), -1);
  EXPECT_EQ(IsSoundPlaying(0x10000000), -1);
  EXPECT_EQ(SetSoundVolume(100, 0x10000000), -1);
  EXPECT_EQ(DeleteSoundHandle(0x10000000, 0), -1);
  EXPECT_EQ(DeleteAllSounds(0), -1);
}

TEST(SoundSystem, WithoutAnOutputTheEngineRunsSilently) {
  testsupport::UseHeadless();
  SetDoWithoutSound(1);
  ASSERT_EQ(testsupport::StartHeadlessEngine(), 0);
  EXPECT_EQ(IsSoundSystemInitialised(), 0);
  EXPECT_EQ(LoadSoundFile(FixturePath("pcm16_stereo.wav").c_str(), 3, -1), -1);
  EXPECT_EQ(EndEngine(), 0);
  SetDoWithoutSound(0);
}

// --- loading -----------------------------------------------------------------------------

TEST_F(Sound, LoadsTheGamesEffectAsAStaticSoundWithItsBuffers) {
  testsupport::ScratchDir dir("sound-load");
  const int h = LoadSoundFile((testsupport::SourceDir() + "/content/SE/can.mp3").c_str(), 3, -1);
  ASSERT_NE(h, -1);
  SoundRecord* r = LookupSound(h);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->kind, kSoundStatic);
  EXPECT_EQ(r->bufferCount, 3);
  EXPECT_EQ(r->format.channels, 1);
  EXPECT_EQ(r->format.samplesPerSec, 44100u);
  EXPECT_EQ(r->format.bitsPerSample, 16);
  EXPECT_EQ(r->frequency, 44100);
  EXPECT_GT(r->pcmSize, 30000u);
  EXPECT_EQ(r->pcmSize % 2304, 0u);  // whole frames of 1152 samples
  ASSERT_EQ(PlaySoundHandle(h, kPlayBackground, 1), 0);
  Run(100);
  bool heard = false;
  for (int16_t v : Captured()) heard |= v != 0;
  EXPECT_TRUE(heard);
}

// Where a static sound's bytes are: its first buffer's, which every buffer that shares
// them reports alike.
static const void* SoundBytes(const SoundRecord* r) {
  void* region1 = nullptr;
  void* region2 = nullptr;
  uint32_t size1 = 0, size2 = 0;
  if (r->bufferCount <= 0 ||
      plat::SoundBufferLock(r->buffers[0].buffer, 0, 4, &region1, &size1, &region2, &size2, 0) < 0)
    return nullptr;
  plat::SoundBufferUnlock(r->buffers[0].buffer, region1, size1, region2, size2);
  return region1;
}

// The same file loaded twice is decoded once and held once: the second sound's buffers
// share the first's bytes, and each plays and goes on its own.
TEST_F(Sound, TheSameFileLoadedTwiceSharesItsDecodedSound) {
  const std::string path = testsupport::SourceDir() + "/content/SE/can.mp3";
  const int first = LoadSoundFile(path.c_str(), 3, -1);
  const int second = LoadSoundFile(path.c_str(), 2, -1);
  const int other = LoadSoundFile((testsupport::SourceDir() + "/content/SE/clk.mp3").c_str(), 1, -1);
  ASSERT_NE(first, -1);
  ASSERT_NE(second, -1);
  ASSERT_NE(other, -1);
  SoundRecord* a = LookupSound(first);
  SoundRecord* b = LookupSound(second);
  ASSERT_NE(SoundBytes(a), nullptr);
  EXPECT_EQ(SoundBytes(a), SoundBytes(b));
  EXPECT_NE(SoundBytes(LookupSound(other)), SoundBytes(a));
  EXPECT_EQ(b->bufferCount, 2);
  EXPECT_EQ(b->pcmSize, a->pcmSize);
  EXPECT_EQ(b->frequency, 44100);
  // The first goes; the second still plays the whole sound.
  ASSERT_EQ(DeleteSoundHandle(first, 0), 0);
  ASSERT_EQ(PlaySoundHandle(second, kPlayBackground, 1), 0);
  Run(100);
  bool heard = false;
  for (int16_t v : Captured()) heard |= v != 0;
  EXPECT_TRUE(heard);
  // A file changed in between is decoded afresh.
  const std::string wave = PatternWave(3000);
  const int x = FromImage(wave), y = FromImage(wave), z = FromImage(PatternWave(3001));
  EXPECT_EQ(SoundBytes(LookupSound(x)), SoundBytes(LookupSound(y)));
  EXPECT_NE(SoundBytes(LookupSound(x)), SoundBytes(LookupSound(z)));
}

// A static sound is decoded straight into its buffers when its length is known, and apart
// when the file says more than it holds: either way it plays its own frames, whole, and its
// size is what was decoded.
TEST_F(Sound, AStaticSoundPlaysEveryFrameItsFileHolds) {
  struct Case {
    const char* what;
    size_t frames;
    uint32_t claimedExtra;  // bytes the data chunk's size claims beyond the file
  };
  for (const Case& c : {Case{"sizes that agree", 4410, 0}, Case{"a data size past the file's end", 4410, 40000}}) {
    std::string wave = PatternWave(c.frames);
    const uint32_t claimed = static_cast<uint32_t>(c.frames * 4 + c.claimedExtra);
    for (int i = 0; i < 4; ++i) wave[40 + i] = static_cast<char>(claimed >> (8 * i));
    const int h = FromImage(wave, 2);
    ASSERT_NE(h, -1) << c.what;
    SoundRecord* r = LookupSound(h);
    EXPECT_EQ(r->kind, kSoundStatic) << c.what;
    EXPECT_EQ(r->pcmSize, c.frames * 4) << c.what;
    EXPECT_EQ(r->bufferCount, 2) << c.what;
    Captured();
    ASSERT_EQ(PlaySoundHandle(h, kPlayBackground, 1), 0);
    Run(300);
    const Samples out = Captured();
    const size_t start = FindPatternStart(out);
    ASSERT_NE(start, std::string::npos) << c.what;
    EXPECT_EQ(PatternRun(out, start, 0), c.frames) << c.what;
    for (size_t i = (start + c.frames) * 2; i < out.size(); ++i) ASSERT_EQ(out[i], 0) << c.what << " at " << i;
    EXPECT_EQ(DeleteSoundHandle(h, 0), 0);
  }
}

// A static sound holds the reference decode of its file, whether the converter's length
// is right (decoded straight into the buffers) or more than a damaged file gives (decoded
// apart, then copied), and every buffer of it holds the same.
TEST_F(Sound, AStaticSoundHoldsTheReferenceDecodeOfItsFile) {
  const std::string reference = testsupport::ReadFile(FixturePath("ima_stereo.ref.raw"));
  struct Case {
    const char* what;
    size_t cut;    // bytes taken off the end of the file
    size_t bytes;  // what the sound then holds
  };
  for (const Case& c : {Case{"the whole file", 0, 70700}, Case{"a file cut inside its last block", 100, 68680}}) {
    std::string wave = testsupport::ReadFile(FixturePath("ima_stereo.wav"));
    wave.resize(wave.size() - c.cut);
    const int h = FromImage(wave, 3);
    ASSERT_NE(h, -1) << c.what;
    SoundRecord* r = LookupSound(h);
    ASSERT_EQ(r->pcmSize, c.bytes) << c.what;
    ASSERT_LE(c.bytes, reference.size());
    EXPECT_EQ(r->bufferCount, 3) << c.what;
    for (int b = 0; b < r->bufferCount; ++b) {
      void* region1 = nullptr;
      void* region2 = nullptr;
      uint32_t size1 = 0, size2 = 0;
      ASSERT_EQ(plat::SoundBufferLock(r->buffers[b].buffer, 0, r->pcmSize, &region1, &size1, &region2, &size2, 0), 0);
      ASSERT_EQ(size1, c.bytes);
      EXPECT_EQ(std::memcmp(region1, reference.data(), c.bytes), 0) << c.what << ", buffer " << b;
      plat::SoundBufferUnlock(r->buffers[b].buffer, region1, size1, region2, size2);
    }
    EXPECT_EQ(DeleteSoundHandle(h, 0), 0);
  }
}

TEST_F(Sound, BufferCountsAreClampedToTen) {
  const std::string path = FixturePath("pcm16_stereo.wav");
  const int twenty = LoadSoundFile(path.c_str(), 20, -1);
  ASSERT_NE(twenty, -1);
  EXPECT_EQ(LookupSound(twenty)->bufferCount, 10);
  const std::string wave = PatternWave(1000);
  EXPECT_EQ(CreateSoundFromImage(wave.data(), wave.size(), 11, -1), -1);
  // No buffer at all: a sound that cannot be played.
  const int none = FromImage(wave, 0);
  ASSERT_NE(none, -1);
  EXPECT_EQ(LookupSound(none)->bufferCount, 0);
  EXPECT_EQ(PlaySoundHandle(none, kPlayBackground, 1), -1);
}

TEST_F(Sound, LoadFailuresSayWhatFailedAndLeaveNothingBehind) {
  testsupport::ScratchDir dir("sound-failures");
  testsupport::WriteFile("text.mp3", "This is not a sound at all, only a line of text.");
  const int blocks = GetMemoryBlockCount();
  EXPECT_EQ(LoadSoundFile("missing.mp3", 3, -1), -1);
  EXPECT_NE(log_.find("右記のファイルのオープンに失敗しました：missing.mp3\r\n"), std::string::npos);
  EXPECT_NE(log_.find("右記の音声ファイルのロードに失敗しました_1：missing.mp3\r\n"), std::string::npos);
  EXPECT_EQ(LoadSoundFile("text.mp3", 3, -1), -1);
  EXPECT_NE(log_.find("音声ファイルのＰＣＭへの変換に失敗しました\r\n"), std::string::npos);
  EXPECT_NE(log_.find("右記の音声ファイルのロードに失敗しました_2：text.mp3\r\n"), std::string::npos);
  // Streamed, the same failures have their own messages.
  ASSERT_EQ(SetSoundDataType(kSoundDataKeepFile), 0);
  EXPECT_EQ(LoadSoundFile("missing.mp3", 1, -1), -1);
  EXPECT_NE(log_.find("右記のＷＡＶファイルのロードに失敗しました：missing.mp3 \r\n"), std::string::npos);
  EXPECT_EQ(LoadSoundFile("text.mp3", 1, -1), -1);
  EXPECT_NE(log_.find("音声データのオープンに失敗しました\r\n"), std::string::npos);
  EXPECT_NE(log_.find("右記のＷＡＶファイルのセットアップに失敗しました：text.mp3 \r\n"), std::string::npos);
  EXPECT_EQ(g_soundTable.count, 0);
  EXPECT_EQ(GetMemoryBlockCount(), blocks);
}

TEST_F(Sound, DataTypeSettingRefusesUnknownValues) {
  EXPECT_EQ(GetSoundDataType(), 0);
  EXPECT_EQ(SetSoundDataType(4), -1);
  EXPECT_EQ(SetSoundDataType(-1), -1);
  EXPECT_EQ(SetSoundDataType(3), 0);
  EXPECT_EQ(GetSoundDataType(), 3);
}

TEST_F(Sound, DeletingEverythingGivesBackAllMemory) {
  const int blocks = GetMemoryBlockCount();
  const std::string wave = PatternWave(30000);
  for (int i = 0; i < 5; ++i) ASSERT_NE(FromImage(wave, 3), -1);
  SetSoundDataType(kSoundDataKeepFile);
  const int stream = FromImage(wave);
  ASSERT_NE(stream, -1);
  ASSERT_EQ(PlaySoundHandle(stream, kPlayLoop, 1), 0);
  Run(100);
  EXPECT_GT(GetMemoryBlockCount(), blocks);
  EXPECT_EQ(DeleteAllSounds(0), 0);
  EXPECT_EQ(g_soundTable.count, 0);
  EXPECT_EQ(GetMemoryBlockCount(), blocks);
}

// --- volume --------------------------------------------------------------------------------

TEST(SoundVolume, TableOfHundredthsOfADecibel) {
  const int cases[][2] = {{255, 0},     {300, 0},      {128, -299}, {64, -600}, {40, -804},
                          {1, -2406},   {0, -10000},   {-5, -10000}, {254, -1}, {200, -105}};
  for (const auto& c : cases) EXPECT_EQ(SoundVolumeToHundredthsDb(c[0]), c[1]) << c[0];
}

TEST_F(Sound, VolumeIsAppliedToEveryBufferAndKeptForLaterPlays) {
  const int h = FromImage(PatternWave(20000), 3);
  ASSERT_NE(h, -1);
  ASSERT_EQ(SetSoundVolume(40, h), 0);
  SoundRecord* r = LookupSound(h);
  EXPECT_EQ(r->volume, -804);
  for (int i = 0; i < 3; ++i) {
    int32_t v = 0;
    ASSERT_EQ(plat::SoundBufferGetVolume(r->buffers[i].buffer, &v), 0);
    EXPECT_EQ(v, -804);
  }
  for (int i = 0; i < 3; ++i) ASSERT_EQ(PlaySoundHandle(h, kPlayBackground, 1), 0);
  for (int i = 0; i < 3; ++i) {
    int32_t v = 0;
    plat::SoundBufferGetVolume(r->buffers[i].buffer, &v);
    EXPECT_EQ(v, -804);
  }
  EXPECT_EQ(SetSoundVolume(40, 0x12345678), -1);
}

// --- static sounds ---------------------------------------------------------------------------

TEST_F(Sound, ThreeBuffersSoundThreeTimesOverAndAFourthPlayRestartsTheFirst) {
  // Half a second at a constant level: what is heard is the number of copies sounding.
  const int h = FromImage(ConstantWave(22050, 1000), 3);
  ASSERT_NE(h, -1);
  SoundRecord* r = LookupSound(h);
  ASSERT_EQ(r->bufferCount, 3);
  int order[4];
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(PlaySoundHandle(h, kPlayBackground, 1), 0);
    order[i] = r->currentBuffer;
    Run(100);
  }
  EXPECT_NE(order[0], order[1]);
  EXPECT_NE(order[1], order[2]);
  EXPECT_NE(order[0], order[2]);
  EXPECT_EQ(LeftAfter(20), 3000);  // t = 0.32 s: three copies
  const uint32_t before = Cursor(r->buffers[order[0]].buffer);
  ASSERT_EQ(PlaySoundHandle(h, kPlayBackground, 1), 0);
  order[3] = r->currentBuffer;
  EXPECT_EQ(order[3], order[0]);
  EXPECT_LT(Cursor(r->buffers[order[0]].buffer), before);
  EXPECT_TRUE(Playing(r->buffers[order[1]].buffer));
  EXPECT_EQ(LeftAfter(30), 3000);    // 0.35 s: still three (the first started again)
  EXPECT_EQ(LeftAfter(300), 2000);   // 0.65 s: the second play has ended
  EXPECT_EQ(LeftAfter(100), 1000);   // 0.75 s: only the restarted one
  EXPECT_EQ(LeftAfter(100), 0);      // 0.85 s: all over
  EXPECT_EQ(IsSoundPlaying(h), 0);
}

TEST_F(Sound, TopFlagZeroLeavesAPlayingBufferAndResumesAStoppedOne) {
  const int h = FromImage(PatternWave(44100), 1);
  ASSERT_NE(h, -1);
  plat::SoundBuffer* b = LookupSound(h)->buffers[0].buffer;
  ASSERT_EQ(PlaySoundHandle(h, kPlayBackground, 0), 0);
  Run(200);
  const uint32_t playing = Cursor(b);
  EXPECT_GT(playing, 0u);
  EXPECT_EQ(PlaySoundHandle(h, kPlayBackground, 0), 0);  // still sounding: nothing happens
  EXPECT_GE(Cursor(b), playing);
  ASSERT_EQ(StopSoundHandle(h), 0);
  EXPECT_EQ(IsSoundPlaying(h), 0);
  const uint32_t stopped = Cursor(b);
  Run(200);
  EXPECT_EQ(Cursor(b), stopped);
  Captured();
  ASSERT_EQ(PlaySoundHandle(h, kPlayBackground, 0), 0);
  EXPECT_EQ(IsSoundPlaying(h), 1);
  Run(20);
  const Samples s = Captured();
  ASSERT_GT(s.size(), 200u);
  // The first frame heard after the resume is the one the stop left off at.
  size_t first = 0;
  while (first * 2 < s.size() && s[first * 2] == 0) ++first;
  ASSERT_LT(first * 2, s.size());
  EXPECT_EQ(s[first * 2], PatternLeft(stopped / 4));
  // Top flag 1 starts over.
  ASSERT_EQ(PlaySoundHandle(h, kPlayBackground, 1), 0);
  EXPECT_LT(Cursor(b), 4u * 100);
}

TEST_F(Sound, PlayTypeZeroReturnsOnceTheSoundHasEnded) {
  const int h = FromImage(PatternWave(8820), 2);  // 0.2 s
  ASSERT_NE(h, -1);
  const uint64_t start = hl::VirtualTimeUs();
  ASSERT_EQ(PlaySoundHandle(h, kPlayWait, 1), 0);
  EXPECT_GE(hl::VirtualTimeUs() - start, 200000u);
  EXPECT_LT(hl::VirtualTimeUs() - start, 260000u);
  EXPECT_EQ(IsSoundPlaying(h), 0);
}

TEST_F(Sound, PlayTypeZeroReturnsWhenTheWindowCloses) {
  const int h = FromImage(PatternWave(441000), 1);  // 10 s
  ASSERT_NE(h, -1);
  hl::ScriptEvent close;
  close.frame = hl::PresentCount();
  close.verb = hl::Verb::Close;
  hl::QueueEvent(close);
  const uint64_t start = hl::VirtualTimeUs();
  ASSERT_EQ(PlaySoundHandle(h, kPlayWait, 1), 0);
  EXPECT_LT(hl::VirtualTimeUs() - start, 1000000u);
  EXPECT_EQ(IsSoundPlaying(h), 1);
}

TEST_F(Sound, LoopingPlayKeepsSounding) {
  const int h = FromImage(PatternWave(4410), 1);  // 0.1 s
  ASSERT_NE(h, -1);
  ASSERT_EQ(PlaySoundHandle(h, kPlayLoop, 1), 0);
  Run(500);
  EXPECT_EQ(IsSoundPlaying(h), 1);
  const Samples s = Captured();
  const size_t at = FindPatternStart(s);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(PatternRun(s, at, 0), 4410u);
  EXPECT_EQ(PatternRun(s, at + 4410, 0), 4410u);
}

// Nothing was started, so there is nothing to wait for, even on a buffer that loops.
TEST_F(Sound, WaitingPlayThatLeavesALoopingBufferAloneReturnsAtOnce) {
  alarm(60);
  const int h = FromImage(PatternWave(4410), 1);
  ASSERT_NE(h, -1);
  ASSERT_EQ(PlaySoundHandle(h, kPlayLoop, 1), 0);
  Run(100);
  EXPECT_EQ(PlaySoundHandle(h, kPlayWait, 0), 0);
  EXPECT_EQ(IsSoundPlaying(h), 1);
}

TEST_F(Sound, DeletedAndForeignHandlesAreRefused) {
  const int h = FromImage(PatternWave(1000));
  ASSERT_NE(h, -1);
  ASSERT_EQ(DeleteSoundHandle(h, 0), 0);
  EXPECT_EQ(PlaySoundHandle(h, kPlayBackground, 1), -1);
  EXPECT_EQ(IsSoundPlaying(h), -1);
  EXPECT_EQ(DeleteSoundHandle(h, 0), -1);
  EXPECT_EQ(StopSoundHandle(h | 0x8000), -1);       // bit 15 of the slot
  EXPECT_EQ(StopSoundHandle(0x08000000 | 1), -1);   // a graph handle
}

// --- the 180-second rule -------------------------------------------------------------------

TEST_F(Sound, MoreThanThreeMinutesOfPcmMakesAStreamSound) {
  // 100 Hz 8-bit mono: a second is 100 bytes.
  for (int seconds : {180, 181}) {
    const std::string wave = WaveFile(std::string(static_cast<size_t>(seconds) * 100, '\x90'), 100, 1, 8);
    const int h = FromImage(wave, 3);
    ASSERT_NE(h, -1) << seconds;
    SoundRecord* r = LookupSound(h);
    EXPECT_EQ(r->kind, seconds > 180 ? kSoundStream : kSoundStatic) << seconds;
    EXPECT_EQ(r->bufferCount, seconds > 180 ? 1 : 3) << seconds;
    ASSERT_EQ(PlaySoundHandle(h, kPlayBackground, 1), 0);
    Run(300);
    EXPECT_EQ(IsSoundPlaying(h), 1);
    EXPECT_EQ(StopSoundHandle(h), 0);
    EXPECT_EQ(IsSoundPlaying(h), 0);
    if (seconds > 180) {
      EXPECT_EQ(r->stream->totalSamples, 18100);
      EXPECT_EQ(r->stream->entries[0].dataType, kSoundDataKeepFile);
    }
  }
  EXPECT_EQ(GetSoundDataType(), 0);  // the temporary change is undone
}

// --- stream sounds ---------------------------------------------------------------------------

class StreamSound : public Sound {
 protected:
  int Load(size_t frames, int dataType = kSoundDataKeepFile) {
    SetSoundDataType(dataType);
    const int h = FromImage(PatternWave(frames));
    SetSoundDataType(kSoundDataDecodeAll);
    return h;
  }
};

TEST_F(StreamSound, PlaysEveryFrameOnceAndStopsAfterTheLast) {
  const int h = Load(66150);  // 1.5 s, longer than the ring
  ASSERT_NE(h, -1);
  SoundRecord* r = LookupSound(h);
  ASSERT_EQ(r->kind, kSoundStream);
  EXPECT_EQ(r->stream->ringSize, 176400u);
  ASSERT_EQ(PlaySoundHandle(h, kPlayBackground, 1), 0);
  Run(1480);
  EXPECT_EQ(IsSoundPlaying(h), 1);
  Run(40);
  EXPECT_EQ(IsSoundPlaying(h), 0);  // stopped by itself within a pump of its last frame
  Run(500);
  const Samples s = Captured();
  const size_t at = FindPatternStart(s);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(PatternRun(s, at, 0), 66150u);
  for (size_t i = (at + 66150) * 2; i < s.size(); ++i) ASSERT_EQ(s[i], 0) << i;
}

TEST_F(StreamSound, SoundsShorterThanTheFirstFillEndToo) {
  const int h = Load(4410);  // 0.1 s
  ASSERT_NE(h, -1);
  ASSERT_EQ(PlaySoundHandle(h, kPlayBackground, 1), 0);
  Run(90);
  EXPECT_EQ(IsSoundPlaying(h), 1);
  Run(30);
  EXPECT_EQ(IsSoundPlaying(h), 0);
  const Samples s = Captured();
  const size_t at = FindPatternStart(s);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(PatternRun(s, at, 0), 4410u);
  // Played again after its end it starts from the top.
  ASSERT_EQ(PlaySoundHandle(h, kPlayBackground, 0), 0);
  Run(150);
  const Samples again = Captured();
  EXPECT_EQ(PatternRun(again, FindPatternStart(again), 0), 4410u);
}

TEST_F(StreamSound, TheFirstPlayStartsAtTheTopWhateverItsTopFlag) {
  const int h = Load(4410);  // shorter than the fill made at load time
  ASSERT_NE(h, -1);
  ASSERT_EQ(PlaySoundHandle(h, kPlayBackground, 0), 0);
  Run(150);
  const Samples s = Captured();
  const size_t at = FindPatternStart(s);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(PatternRun(s, at, 0), 4410u);
}

TEST_F(StreamSound, LoopingContinuesFromTheStart) {
  const int h = Load(30870);  // 0.7 s
  ASSERT_NE(h, -1);
  ASSERT_EQ(PlaySoundHandle(h, kPlayLoop, 1), 0);
  Run(2500);
  EXPECT_EQ(IsSoundPlaying(h), 1);
  const Samples s = Captured();
  const size_t at = FindPatternStart(s);
  ASSERT_NE(at, std::string::npos);
  for (int lap = 0; lap < 3; ++lap) EXPECT_EQ(PatternRun(s, at + lap * 30870, 0), 30870u) << lap;
  ASSERT_EQ(StopSoundHandle(h), 0);
  EXPECT_EQ(IsSoundPlaying(h), 0);
}

TEST_F(StreamSound, EntriesReadingTheFileOrDecodedFirstPlayTheSame) {
  testsupport::ScratchDir dir("stream-types");
  testsupport::WriteFile("pattern.wav", PatternWave(30000));
  // Decoded while the file itself is read.
  SetSoundDataType(kSoundDataReadFile);
  const int h = LoadSoundFile("pattern.wav", 1, -1);
  SetSoundDataType(0);
  ASSERT_NE(h, -1);
  SoundRecord* r = LookupSound(h);
  EXPECT_EQ(r->stream->entries[0].dataType, kSoundDataReadFile);
  // A second entry decoded whole first and played from its WAVE image.
  StreamData file{};
  ASSERT_EQ(OpenFileStreamData("pattern.wav", &file), 0);
  ASSERT_EQ(AddSreamSound(file, 0, h, kSoundDataDecodeAll, -1), 0);
  EXPECT_EQ(r->stream->entries[1].converter.method, kConvertWavePcm);
  EXPECT_EQ(r->stream->entries[1].size, 30000u * 4 + 46);
  ASSERT_EQ(PlaySoundHandle(h, kPlayBackground, 1), 0);
  Run(1500);
  EXPECT_EQ(IsSoundPlaying(h), 0);
  const Samples s = Captured();
  const size_t at = FindPatternStart(s);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(PatternRun(s, at, 0), 30000u);
  EXPECT_EQ(PatternRun(s, at + 30000, 0), 30000u);
}

TEST_F(StreamSound, EntriesPlayInTurnWithTheirRepeats) {
  // Entry 1: the first 4410 frames twice; entry 2: 8820 frames once.
  SetSoundDataType(kSoundDataKeepFile);
  const int h = FromImage(PatternWave(4410));
  SetSoundDataType(0);
  ASSERT_NE(h, -1);
  SoundRecord* r = LookupSound(h);
  r->stream->entries[0].repeatCount = 1;
  const std::string second = PatternWave(8820);
  StreamData s{};
  ASSERT_EQ(OpenMemStreamData(second.data(), second.size(), &s), 0);
  ASSERT_EQ(AddSreamSound(s, 0, h, kSoundDataKeepFile, -1), 0);
  EXPECT_EQ(r->stream->entryCount, 2);
  EXPECT_EQ(r->stream->totalSamples, 4410 + 8820);
  // A third entry of another format is refused with its message.
  const std::string mono = WaveFile(std::string(400, '\0'), 44100, 1, 16);
  ASSERT_EQ(OpenMemStreamData(mono.data(), mono.size(), &s), 0);
  EXPECT_EQ(AddSreamSound(s, 0, h, kSoundDataKeepFile, -1), -1);
  EXPECT_NE(log_.find("フォーマットの違う音声データは同時に使うことは出来ません\r\n"), std::string::npos);
  ASSERT_EQ(PlaySoundHandle(h, kPlayBackground, 1), 0);
  // Adding while it plays is refused.
  ASSERT_EQ(OpenMemStreamData(second.data(), second.size(), &s), 0);
  EXPECT_EQ(AddSreamSound(s, 0, h, kSoundDataKeepFile, -1), -1);
  EXPECT_NE(log_.find("既に再生中のストリームサウンドデータにデータを追加しようとしました\r\n"), std::string::npos);
  Run(600);
  EXPECT_EQ(IsSoundPlaying(h), 0);
  const Samples out = Captured();
  const size_t at = FindPatternStart(out);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(PatternRun(out, at, 0), 4410u);
  EXPECT_EQ(PatternRun(out, at + 4410, 0), 4410u);
  EXPECT_EQ(PatternRun(out, at + 8820, 0), 8820u);
  for (size_t i = (at + 17640) * 2; i < out.size(); ++i) ASSERT_EQ(out[i], 0) << i;
}

TEST_F(StreamSound, EntryLimitAndKindAreChecked) {
  const int still = FromImage(PatternWave(100));
  const std::string wave = PatternWave(100);
  StreamData s{};
  ASSERT_EQ(OpenMemStreamData(wave.data(), wave.size(), &s), 0);
  EXPECT_EQ(AddSreamSound(s, 0, still, kSoundDataKeepFile, -1), -1);
  EXPECT_NE(log_.find("ストリーム風サウンドではないサウンドデータが渡されました in AddSreamSound\r\n"), std::string::npos);
  const int h = Load(100);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(OpenMemStreamData(wave.data(), wave.size(), &s), 0);
    EXPECT_EQ(AddSreamSound(s, 0, h, kSoundDataKeepFile, -1), 0);
  }
  ASSERT_EQ(OpenMemStreamData(wave.data(), wave.size(), &s), 0);
  EXPECT_EQ(AddSreamSound(s, 0, h, kSoundDataKeepFile, -1), -1);
  EXPECT_NE(log_.find("ストリーム風サウンドの制御データ領域がいっぱいです\r\n"), std::string::npos);
}

TEST_F(StreamSound, StopAndResumeGoOnFromWhereTheListenerWas) {
  const int h = Load(88200);  // 2 s
  ASSERT_NE(h, -1);
  ASSERT_EQ(PlaySoundHandle(h, kPlayBackground, 1), 0);
  EXPECT_EQ(PlaySoundHandle(h, kPlayBackground, 0), -1);  // playing: top flag 0 refuses
  Run(1300);
  ASSERT_EQ(StopSoundHandle(h), 0);
  EXPECT_EQ(IsSoundPlaying(h), 0);
  const Samples first = Captured();
  const size_t at = FindPatternStart(first);
  ASSERT_NE(at, std::string::npos);
  const size_t heard = PatternRun(first, at, 0);
  EXPECT_GT(heard, 50000u);
  Run(200);
  Captured();
  ASSERT_EQ(PlaySoundHandle(h, kPlayBackground, 0), 0);
  Run(1000);
  const Samples second = Captured();
  size_t resume = 0;
  while (resume * 2 < second.size() && second[resume * 2] == 0) ++resume;
  // It goes on with the next frame and plays the rest to the end.
  EXPECT_EQ(PatternRun(second, resume, heard), 88200u - heard);
  EXPECT_EQ(IsSoundPlaying(h), 0);
}

TEST_F(StreamSound, ASoundSharingAUnionRingPlaysThroughIt) {
  const int owner = Load(22050);
  ASSERT_NE(owner, -1);
  SetSoundDataType(kSoundDataKeepFile);
  const std::string wave = PatternWave(8820);
  const int sharer = CreateSoundFromImage(wave.data(), wave.size(), 1, owner);
  SetSoundDataType(0);
  ASSERT_NE(sharer, -1);
  SoundRecord* s = LookupSound(sharer);
  EXPECT_EQ(s->stream->sharedWith, owner);
  EXPECT_EQ(s->bufferCount, 0);
  EXPECT_EQ(LookupSound(owner)->stream->sharerCount, 1);
  ASSERT_EQ(PlaySoundHandle(owner, kPlayLoop, 1), 0);
  Run(100);
  ASSERT_EQ(PlaySoundHandle(sharer, kPlayBackground, 1), 0);  // takes the ring over
  EXPECT_EQ(IsSoundPlaying(sharer), 1);
  EXPECT_EQ(IsSoundPlaying(owner), 0);
  Run(300);
  EXPECT_EQ(IsSoundPlaying(sharer), 0);
  // The owner goes only with its last sharer.
  EXPECT_EQ(DeleteSoundHandle(owner, 0), 0);
  EXPECT_NE(LookupSound(owner), nullptr);
  EXPECT_EQ(DeleteSoundHandle(sharer, 0), 0);
  EXPECT_EQ(LookupSound(owner), nullptr);
  EXPECT_EQ(g_soundTable.count, 0);
}

TEST_F(StreamSound, VolumeGoesToTheRing) {
  const int h = Load(4410);
  ASSERT_EQ(SetSoundVolume(128, h), 0);
  int32_t v = 0;
  plat::SoundBufferGetVolume(LookupSound(h)->buffers[0].buffer, &v);
  EXPECT_EQ(v, -299);
}

// --- the table -----------------------------------------------------------------------------

TEST_F(Sound, The32769thSoundIsRefused) {
  int made = 0;
  while (made < 40000 && AddSoundData(-1) != -1) ++made;
  EXPECT_EQ(made, 32768);
  log_.clear();
  const std::string wave = PatternWave(100);
  EXPECT_EQ(FromImage(wave), -1);
  EXPECT_NE(log_.find("サウンドの数が許容量を越えました\r\n"), std::string::npos);
  EXPECT_EQ(DeleteAllSounds(0), 0);
  EXPECT_NE(FromImage(wave), -1);
}

// --- the desktop backend ---------------------------------------------------------------------

class DesktopSound : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::SetDebugOutputSink([](const char* text, void* user) { *static_cast<std::string*>(user) += text; }, &log_);
    SetLogOutput(1);
    SetLogFolder(dir_.path().c_str());
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("POKOPEN_LOCK_DIR", dir_.path().c_str(), 1);
    ASSERT_TRUE(plat::SelectBackend("sdl"));
    ChangeWindowMode(1);
  }
  void TearDown() override { plat::SetDebugOutputSink(nullptr, nullptr); }
  testsupport::ScratchDir dir_{"desktop-sound"};
  std::string log_;
};

TEST_F(DesktopSound, TheDummyAudioDriverStartsAndEndsTheSoundSystem) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  if (StartEngine() != 0) GTEST_SKIP() << "SDL has no dummy video driver here";
  EXPECT_EQ(IsSoundSystemInitialised(), 1);
  EXPECT_NE(log_.find("ドライバ記述:dummy audio output"), std::string::npos) << log_;
  EXPECT_NE(log_.find("DirectSound の初期化は正常に終了しました\r\n"), std::string::npos);
  const int h = LoadSoundFile((testsupport::SourceDir() + "/content/SE/kettei.mp3").c_str(), 3, -1);
  ASSERT_NE(h, -1);
  ASSERT_EQ(PlaySoundHandle(h, kPlayBackground, 1), 0);
  plat::SoundBuffer* b = LookupSound(h)->buffers[LookupSound(h)->currentBuffer].buffer;
  uint32_t cursor = 0;
  for (int i = 0; i < 2000 && cursor == 0; ++i) {
    usleep(1000);
    plat::SoundBufferGetCurrentPosition(b, &cursor, nullptr);
  }
  EXPECT_GT(cursor, 0u);  // the output thread mixes it
  EXPECT_EQ(DeleteAllSounds(0), 0);
  EXPECT_EQ(EndEngine(), 0);
  EXPECT_NE(log_.find("DirectSound の終了処理は正常に終了しました\r\n"), std::string::npos);
}

TEST_F(DesktopSound, WithNoAudioDeviceTheEngineRunsSilently) {
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  if (StartEngine() != 0) GTEST_SKIP() << "SDL has no dummy video driver here";
  EXPECT_NE(log_.find("DirectSoundインターフェースの作成に失敗しました\r\n"), std::string::npos) << log_;
  EXPECT_EQ(IsSoundSystemInitialised(), 0);
  EXPECT_EQ(LoadSoundFile((testsupport::SourceDir() + "/content/SE/kettei.mp3").c_str(), 3, -1), -1);
  EXPECT_EQ(PlayMusicFile((testsupport::SourceDir() + "/content/music/op.mid").c_str(), kPlayBackground), -1);
  EXPECT_EQ(StopMusicPlayback(), 0);
  EXPECT_EQ(PumpMessages(), 0);
  EXPECT_EQ(EndEngine(), 0);
}

// --- the refill thread ---------------------------------------------------------------------

// The sound system restarted as on a two-processor machine (its refill thread stopped again
// when asked), and a 66150-sample pattern streaming in the background into the capture.
void PlayPatternStreamOnTwoProcessors(bool withoutThread, int* handle) {
  *handle = -1;
  ASSERT_EQ(testsupport::StartHeadlessEngine(), 0);
  ASSERT_EQ(TerminateSoundSystem(), 0);
  g_engine.logicalProcessors = 2;
  ASSERT_EQ(InitializeSoundSystem(), 0);
  if (withoutThread) StopSoundThread();
  SetSoundDataType(kSoundDataKeepFile);
  const std::string wave = PatternWave(66150);
  const int h = CreateSoundFromImage(wave.data(), wave.size(), 1, -1);
  SetSoundDataType(0);
  ASSERT_NE(h, -1);
  hl::SetAudioCapture(true);
  hl::TakeCapturedAudio();
  ASSERT_EQ(PlaySoundHandle(h, kPlayBackground, 1), 0);
  *handle = h;
}

TEST(SoundThread, RefillsStreamsOnItsOwnWithMoreThanOneProcessor) {
  int h;
  PlayPatternStreamOnTwoProcessors(false, &h);
  ASSERT_NE(h, -1);
  // Nobody pumps here: the thread's sleeps move the headless clock and its refills feed
  // the ring until the sound ends by itself.
  for (int i = 0; i < 20000 && IsSoundPlaying(h) == 1; ++i) usleep(1000);
  EXPECT_EQ(IsSoundPlaying(h), 0);
  const Samples s = hl::TakeCapturedAudio();
  EXPECT_EQ(PatternRun(s, FindPatternStart(s), 0), 66150u);
  EXPECT_EQ(TerminateSoundSystem(), 0);  // the thread acknowledges its stop
  g_engine.logicalProcessors = 1;
  EndEngine();
}

// A thread that did not start leaves the refills to the pump, whatever the processor count.
TEST(SoundThread, WithoutTheThreadThePumpRefillsStreams) {
  int h;
  PlayPatternStreamOnTwoProcessors(true, &h);
  ASSERT_NE(h, -1);
  for (int i = 0; i < 2000 && IsSoundPlaying(h) == 1; ++i) {
    ASSERT_EQ(PumpMessages(), 0);
    hl::AdvanceClockUs(16667);
  }
  EXPECT_EQ(IsSoundPlaying(h), 0);
  const Samples s = hl::TakeCapturedAudio();
  EXPECT_EQ(PatternRun(s, FindPatternStart(s), 0), 66150u);
  EXPECT_EQ(TerminateSoundSystem(), 0);
  g_engine.logicalProcessors = 1;
  EndEngine();
}

}  // namespace

// Music on the headless platform with the real sequencer (FluidSynth and a small General
// MIDI SoundFont) rendering into the real mixer: MIDI played once and looped through the
// window's end notifications, MP3 music as a stream sound, replacing and stopping music,
// its volume, refusals, the temporary file, and the game's title music.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "Game.h"
#include "Screens.h"
#include "SoundInternal.h"
#include "TestSupport.h"
#include "engine/Graphics.h"
#include "engine/Log.h"
#include "engine/Music.h"
#include "engine/Sound.h"
#include "engine/Window.h"
#include "platform/Headless.h"
#include "platform/MidiSequencer.h"
#include "platform/SoundBuffers.h"
#include "platform/System.h"

namespace {

namespace hl = plat::headless;
using Samples = std::vector<int16_t>;

// Tests that listen to MIDI skip when this file is absent, so a machine without the package
// reports them as skipped, not failed.
constexpr const char* kSmallSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

std::string FixturePath(const std::string& name) {
  return testsupport::SourceDir() + "/tests/fixtures/sound/" + name;
}

bool FileExists(const std::string& path) {
  // The braces clear the struct. An empty path is refused before stat is asked, so "no temporary
  // file" and "file removed" both count as absent.
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0;
}

// Root mean square of the samples, as a measure of loudness: {3, 4} gives sqrt(25 / 2) = 3.54. The
// sum is a double because one squared sample can reach 2^30 and a few of them would overflow an
// int. Digital silence gives exactly 0, so tests may compare with 0.0, and an empty capture gives
// 0 without dividing by its size.
double Rms(const Samples& s) {
  double sum = 0;
  for (int16_t v : s) sum += double(v) * v;
  return s.empty() ? 0 : std::sqrt(sum / s.size());
}

// Each test gets a newly started engine and its own scratch folder. log_ collects the debug output
// that the refusal test searches, so it has to outlive the sink that TearDown clears.
class Music : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!FileExists(kSmallSoundFont)) GTEST_SKIP() << "no SoundFont: install timgm6mb-soundfont";
    setenv("POKOPEN_SOUNDFONT", kSmallSoundFont, 1);
    ASSERT_EQ(testsupport::StartEngineForSound(&log_, std::string(dir_.path())), 0);
  }
  void TearDown() override {
    // GoogleTest calls TearDown even when SetUp has skipped or failed, so EndEngine is also
    // reached with no engine running.
    EndEngine();
    plat::SetDebugOutputSink(nullptr, nullptr);
  }
  // Game frames: the clock moves on and the pump dispatches the sequencer's notifications.
  static void Run(int ms, int stepMs = 10) {
    // The clock moves before the pump runs, so a notification that falls due within a step is
    // dispatched in that step and a loop restarts at most one step late. The time is rounded up to
    // whole steps: Run(25) advances 30 ms.
    for (int t = 0; t < ms; t += stepMs) {
      hl::AdvanceClockUs(static_cast<uint64_t>(stepMs) * 1000);
      PumpMessages();
    }
  }
  // Taking the samples empties the capture. A bare Captured() therefore throws away what was heard
  // so far, and the next call returns only what was rendered after it.
  static Samples Captured() { return hl::TakeCapturedAudio(); }

  testsupport::ScratchDir dir_{"music"};
  std::string log_;
};

TEST_F(Music, AMidiPiecePlaysOnceAndEndsWithItsNotification) {
  ASSERT_EQ(PlayMusicFile(FixturePath("short.mid").c_str(), kPlayBackground), 0);
  EXPECT_EQ(IsMusicPlaying(), 1);
  // Copied into a string now, because MusicTemporaryPath() no longer gives this path once the
  // music is stopped, and the test still has to ask whether the file is gone.
  const std::string temporary = MusicTemporaryPath();
  EXPECT_TRUE(FileExists(temporary));
  Run(300);
  EXPECT_GT(Rms(Captured()), 500.0);
  EXPECT_EQ(IsMusicPlaying(), 1);
  Run(1000);  // the piece is half a second long
  EXPECT_EQ(IsMusicPlaying(), 0);
  // Struck notes can ring on after the end notification. This second lets them fade, and its
  // samples are dropped before the check for silence.
  Run(1000);
  Captured();
  Run(500);
  EXPECT_EQ(Rms(Captured()), 0.0);
  EXPECT_EQ(StopMusicPlayback(), 0);
  // The file stays until the music is stopped; reaching the end of the piece does not remove it.
  EXPECT_FALSE(FileExists(temporary));
}

TEST_F(Music, PlayTypeThreeStartsTheMidiAgainAtEveryEnd) {
  ASSERT_EQ(PlayMusicFile(FixturePath("short.mid").c_str(), kPlayLoop), 0);
  // Five laps of half a second: each begins with the chord struck again.
  for (int lap = 0; lap < 5; ++lap) {
    // A lap is 250 + 250 ms, the length of the piece. The first half is measured while the chord
    // sounds and the second is discarded, so each capture proves that this lap's restart was
    // heard.
    Run(250);
    EXPECT_EQ(IsMusicPlaying(), 1) << lap;
    EXPECT_GT(Rms(Captured()), 500.0) << lap;
    Run(250);
    Captured();
  }
  EXPECT_EQ(StopMusicPlayback(), 0);
  EXPECT_EQ(IsMusicPlaying(), 0);
  Run(1000);
  Captured();
  Run(500);
  EXPECT_EQ(Rms(Captured()), 0.0);
}

TEST_F(Music, PlayTypeZeroWaitsForTheEndOfTheMidi) {
  const uint64_t start = hl::VirtualTimeUs();
  ASSERT_EQ(PlayMusicFile(FixturePath("short.mid").c_str(), kPlayWait), 0);
  // No Run() is needed here: the call itself moves the virtual clock until the piece has ended.
  // The upper bound leaves 200 ms beyond the 500 ms of music.
  EXPECT_GE(hl::VirtualTimeUs() - start, 500000u);
  EXPECT_LT(hl::VirtualTimeUs() - start, 700000u);
  EXPECT_EQ(IsMusicPlaying(), 0);
}

TEST_F(Music, AnMp3BecomesAStreamSoundThatTheMusicCallsFollow) {
  ASSERT_EQ(PlayMusicFile((testsupport::SourceDir() + "/content/music/end.mp3").c_str(), kPlayBackground), 0);
  EXPECT_EQ(IsMusicPlaying(), 1);
  EXPECT_EQ(g_soundTable.count, 1);
  EXPECT_STREQ(MusicTemporaryPath(), "");  // the sequencer's file went with the refusal
  Run(500);
  EXPECT_GT(Rms(Captured()), 500.0);
  int handle = -1;
  // PlayMusicFile returns only a status, so the handle is found by taking the first occupied slot
  // of the sound table, which holds one sound at this point.
  for (int slot = 0; slot < 4 && handle == -1; ++slot)
    if (HandleRecord* r = HandleRecordAt(&g_soundTable, slot)) handle = r->handle;
  ASSERT_NE(handle, -1);
  SoundRecord* r = LookupSound(handle);
  EXPECT_EQ(r->kind, kSoundStream);
  EXPECT_EQ(r->stream->entries[0].dataType, kSoundDataKeepFile);
  // The stream keeps its file open, yet the global data type still reads 0: playing music must not
  // change how later sounds are loaded.
  EXPECT_EQ(GetSoundDataType(), 0);
  ASSERT_EQ(SetMusicVolume(128), 0);
  int32_t volume = 0;
  plat::SoundBufferGetVolume(r->buffers[0].buffer, &volume);
  // The volume is in hundredths of a decibel: 1000 * log10(128 / 255) = -299.3, cut to -299.
  EXPECT_EQ(volume, -299);
  EXPECT_EQ(StopMusicPlayback(), 0);
  EXPECT_EQ(IsMusicPlaying(), 0);
  EXPECT_EQ(g_soundTable.count, 0);
  // -1 means that the handle is no longer valid, where 0 would mean a sound that exists and is
  // silent.
  EXPECT_EQ(IsSoundPlaying(handle), -1);
}

TEST_F(Music, StreamedMusicEndsWithItsLastSample) {
  ASSERT_EQ(PlayMusicFile(FixturePath("tone_44k_stereo.mp3").c_str(), kPlayBackground), 0);
  Run(400);
  EXPECT_EQ(IsMusicPlaying(), 1);
  Run(200);  // 18 frames of 1152 samples: 0.47 s
  EXPECT_EQ(IsMusicPlaying(), 0);
}

TEST_F(Music, EachPlayReplacesThePreviousMusic) {
  const std::string midi = FixturePath("short.mid"), mp3 = FixturePath("tone_44k_stereo.mp3");
  ASSERT_EQ(PlayMusicFile(midi.c_str(), kPlayLoop), 0);
  ASSERT_EQ(PlayMusicFile(midi.c_str(), kPlayLoop), 0);
  EXPECT_EQ(IsMusicPlaying(), 1);
  // Still one entry: the second play deleted the first piece's handle before it kept its own. The
  // same holds across kinds below, where MIDI and streamed music empty each other's table.
  EXPECT_EQ(g_musicTable.count, 1);
  ASSERT_EQ(PlayMusicFile(mp3.c_str(), kPlayLoop), 0);
  EXPECT_EQ(g_musicTable.count, 0);
  EXPECT_EQ(g_soundTable.count, 1);
  Run(100);
  ASSERT_EQ(PlayMusicFile(midi.c_str(), kPlayBackground), 0);
  EXPECT_EQ(g_musicTable.count, 1);
  EXPECT_EQ(g_soundTable.count, 0);
  Run(300);
  EXPECT_EQ(IsMusicPlaying(), 1);
  // MIDI ignores the music volume; nothing else changes.
  EXPECT_EQ(SetMusicVolume(10), 0);
  EXPECT_EQ(IsMusicPlaying(), 1);
}

TEST_F(Music, StoppingWithNothingPlayingIsFine) {
  EXPECT_EQ(StopMusicPlayback(), 0);
  EXPECT_EQ(IsMusicPlaying(), 0);
  EXPECT_EQ(SetMusicVolume(128), 0);
}

TEST_F(Music, FilesThatCannotBeReadOrPlayedAreRefused) {
  testsupport::ScratchDir dir("music-refusals");
  EXPECT_EQ(PlayMusicFile("missing.mid", kPlayBackground), -1);
  EXPECT_NE(log_.find("ミュージックファイル missing.mid の読み込みに失敗しました in LoadMusicMem\r\n"), std::string::npos);
  testsupport::WriteFile("notes.txt", "neither a MIDI piece nor a sound");
  // The text is refused as MIDI and then as a sound. Both tables must be empty afterwards, so
  // neither attempt may leave its handle behind.
  EXPECT_EQ(PlayMusicFile("notes.txt", kPlayBackground), -1);
  EXPECT_EQ(IsMusicPlaying(), 0);
  EXPECT_EQ(g_musicTable.count, 0);
  EXPECT_EQ(g_soundTable.count, 0);
  // A refused play leaves no current music behind.
  EXPECT_EQ(StopMusicPlayback(), 0);
}

TEST_F(Music, MusicDataHandlesAreCheckedAndStopRemovesTheFile) {
  const std::string bytes = testsupport::ReadFile(FixturePath("short.mid"));
  const int h = CreateMusicFromImage(bytes.data(), bytes.size());
  ASSERT_NE(h, -1);
  // The state is 0 for a stopped piece, 1 for a playing one and -1 for a handle that does not
  // exist. Stopping keeps the handle, deleting ends it.
  EXPECT_EQ(GetMusicHandleState(h), 0);
  ASSERT_EQ(PlayMusicHandle(h, kPlayBackground), 0);
  EXPECT_EQ(GetMusicHandleState(h), 1);
  const std::string temporary = MusicTemporaryPath();
  EXPECT_TRUE(FileExists(temporary));
  EXPECT_EQ(StopMusicHandle(h), 0);
  EXPECT_EQ(GetMusicHandleState(h), 0);
  EXPECT_FALSE(FileExists(temporary));
  EXPECT_EQ(DeleteMusicHandle(h), 0);
  EXPECT_EQ(GetMusicHandleState(h), -1);
  EXPECT_EQ(PlayMusicHandle(h, kPlayBackground), -1);
  EXPECT_EQ(DeleteMusicHandle(h), -1);
}

// A plain TEST, so no fixture starts an engine. Calls that need the sound system answer -1, while
// stopping, asking and the notification handler answer 0 and do nothing.
TEST(MusicSystem, RefusesBeforeTheSoundSystemStarts) {
  EXPECT_EQ(PlayMusicFile(FixturePath("short.mid").c_str(), kPlayBackground), -1);
  EXPECT_EQ(SetMusicVolume(128), -1);
  EXPECT_EQ(LoadMusicMem(FixturePath("short.mid").c_str()), -1);
  EXPECT_EQ(StopMusicPlayback(), 0);
  EXPECT_EQ(IsMusicPlaying(), 0);
  EXPECT_EQ(HandleMusicNotify(), 0);
}

TEST(MusicSystem, WithoutASoundFontMidiMusicIsRefusedAndTheGameGoesOn) {
  // A SoundFont stays loaded for the life of the process, so its absence can be tested only if no
  // earlier test has loaded one.
  if (plat::MciSoundFontPath()) GTEST_SKIP() << "a SoundFont is already loaded in this process";
  setenv("POKOPEN_SOUNDFONT", "/nonexistent/none.sf2", 1);
  plat::MciSetSoundFontCandidates(nullptr, 0);
  const char* none[] = {"/nonexistent/either.sf2"};
  plat::MciSetSoundFontCandidates(none, 1);
  ASSERT_EQ(testsupport::StartHeadlessEngine(), 0);
  EXPECT_EQ(PlayMusicFile(FixturePath("short.mid").c_str(), kPlayBackground), -1);
  EXPECT_EQ(IsMusicPlaying(), 0);
  // Streamed music still plays.
  EXPECT_EQ(PlayMusicFile(FixturePath("tone_44k_stereo.mp3").c_str(), kPlayBackground), 0);
  EXPECT_EQ(IsMusicPlaying(), 1);
  EndEngine();
  plat::MciSetSoundFontCandidates(nullptr, 0);
}

TEST(MusicGame, TheTitleScreenPlaysItsMusicAndEffects) {
  if (!FileExists(kSmallSoundFont)) GTEST_SKIP() << "no SoundFont: install timgm6mb-soundfont";
  setenv("POKOPEN_SOUNDFONT", kSmallSoundFont, 1);
  testsupport::GameSession s("music-title", true);
  ASSERT_EQ(s.started(), 0);
  for (int i = 0; i < 18; ++i) {
    // The first 15 sounds are loaded quieter than the last three, and each has three buffers.
    SoundRecord* r = LookupSound(g_game.Sounds[i]);
    ASSERT_NE(r, nullptr) << i;
    EXPECT_EQ(r->kind, kSoundStatic) << i;
    EXPECT_EQ(r->bufferCount, 3) << i;
    EXPECT_EQ(r->volume, i < 15 ? -804 : 0) << i;
  }
  hl::SetAudioCapture(true);
  const int64_t p0 = s.presents();
  // The click is queued 64 presents ahead, before Run, because Run returns only when the screen
  // has ended.
  s.Click(p0 + 64, 250, 290);
  TitleScreen title;
  title.Run(1);
  EXPECT_EQ(IsMusicPlaying(), 1);
  EXPECT_GT(Rms(hl::TakeCapturedAudio()), 100.0);
  StopMusicPlayback();
}

}  // namespace

// The MIDI sequencer with the real synthesiser and a General MIDI SoundFont, rendering into
// the real mixer that the test pulls: playing, the end notification, stopping, refusals
// and the temporary files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <future>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "platform/MidiSequencer.h"
#include "platform/SoundBuffers.h"
#include "platform/System.h"
#include "platform/Window.h"

namespace {

using namespace plat;
namespace fs = std::filesystem;

constexpr const char* kSmallSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

std::string FixturePath(const std::string& name) {
  return testsupport::SourceDir() + "/tests/fixtures/sound/" + name;
}

// A one-track piece in the scratch folder: the events after a first delta time of 0, then
// the end of the track.
std::string WriteOneTrackPiece(const std::string& name, const std::vector<uint8_t>& events) {
  std::vector<uint8_t> track = {0x00};
  track.insert(track.end(), events.begin(), events.end());
  track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
  std::string smf("MThd\0\0\0\x06\0\0\0\x01\x01\xE0MTrk", 18);
  for (int shift : {24, 16, 8, 0}) smf += static_cast<char>((track.size() >> shift) & 0xFF);
  smf.append(track.begin(), track.end());
  const std::string path = testsupport::BinaryDir() + "/scratch/" + name + "-" + std::to_string(getpid()) + ".mid";
  testsupport::WriteFile(path, smf);
  return path;
}

intptr_t IgnoreMessages(Window* w, uint32_t m, uintptr_t wp, intptr_t lp) {
  return DefaultWindowProc(w, m, wp, lp);
}

class Midi : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kSmallSoundFont)) GTEST_SKIP() << "no SoundFont: install timgm6mb-soundfont";
    setenv("POKOPEN_SOUNDFONT", kSmallSoundFont, 1);
    ASSERT_TRUE(SelectBackend("headless"));
    // One window of a class per user at a time: each test process takes its own class.
    className_ = "midi-test-" + std::to_string(getpid());
    ASSERT_TRUE(RegisterWindowClass(className_.c_str(), &IgnoreMessages));
    WindowDesc desc;
    desc.className = className_.c_str();
    desc.caption = "midi";
    window_ = CreateMainWindow(desc);
    ASSERT_NE(window_, nullptr);
    ASSERT_EQ(SoundDeviceCreateForPull(&device_), 0);
    ASSERT_EQ(SoundDeviceInitialize(device_), 0);
  }
  void TearDown() override {
    if (device_) SoundDeviceRelease(device_);
    if (window_) DestroyWindow(window_);
  }

  // Pulls this many seconds of output; notifications posted meanwhile are collected.
  std::vector<int16_t> Pull(double seconds) {
    std::vector<int16_t> out(static_cast<size_t>(seconds * 44100) * 2);
    for (size_t at = 0; at < out.size(); at += 2 * 441) {
      SoundMixerPull(out.data() + at, static_cast<int>(std::min<size_t>(441, (out.size() - at) / 2)));
      pulled_ += 441;
      Message m;
      while (PeekMessage(&m, PeekFrom::Any, nullptr, true))
        if (m.message == msg::MciNotify) notifications_.push_back({m, pulled_});
    }
    return out;
  }
  static double Rms(const std::vector<int16_t>& s) {
    double sum = 0;
    for (int16_t v : s) sum += double(v) * v;
    return s.empty() ? 0 : std::sqrt(sum / s.size());
  }

  struct Notification {
    Message message;
    size_t atFrame;
  };
  std::string className_;
  Window* window_ = nullptr;
  SoundDevice* device_ = nullptr;
  size_t pulled_ = 0;
  std::vector<Notification> notifications_;
};

// Instruments are chosen per piece: a channel played with no program of its own (or
// before its program comes) has the General MIDI default, the drum kit on channel 10.
TEST_F(Midi, EveryChannelAPiecePlaysHasAnInstrument) {
  struct Case {
    const char* what;
    std::vector<uint8_t> events;  // one track's events after the first delta time of 0
  } cases[] = {
      {"channel 1 with no program", {0x90, 60, 100, 0x83, 0x60, 0x80, 60, 0}},
      {"channel 10 with no program", {0x99, 38, 110, 0x83, 0x60, 0x89, 38, 0}},
      {"channel 2 with its own program", {0xC1, 73, 0, 0x91, 72, 100, 0x83, 0x60, 0x81, 72, 0}},
      {"channel 3 before its program", {0x92, 60, 100, 0x83, 0x60, 0x82, 60, 0, 0, 0xC2, 40}},
      {"channel 10 with a kit of its own", {0xC9, 48, 0, 0x99, 38, 110, 0x83, 0x60, 0x89, 38, 0}},
      {"channel 4 with a bank and program", {0xB3, 0, 0, 0, 0xC3, 46, 0, 0x93, 60, 100, 0x83, 0x60, 0x83, 60, 0}},
  };
  for (const Case& c : cases) {
    const std::string path = WriteOneTrackPiece("channels", c.events);
    uint32_t id = 0;
    ASSERT_EQ(MciOpenSequencer(path.c_str(), &id), 0) << c.what;
    ASSERT_EQ(MciPlay(id, nullptr, true), 0) << c.what;
    EXPECT_GT(Rms(Pull(0.3)), 100.0) << c.what;
    ASSERT_EQ(MciClose(id), 0);
    Pull(1.0);
    std::remove(path.c_str());
  }
}

// A piece that has played gets a small SoundFont of its own in the cache, and plays from it
// the next time, sounding as before; a piece whose instruments cannot be told from its
// notes alone (a bank select, a system exclusive message) always plays from the whole file.
TEST_F(Midi, APieceGetsItsOwnSoundFontWhenItsNeedsAreCertain) {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  ASSERT_NE(cache, nullptr);
  const fs::path folder = fs::path(cache) / "pokopen" / "music";
  auto count = [&folder] {
    std::error_code ignored;
    size_t n = 0;
    for (const auto& entry : fs::directory_iterator(folder, ignored)) n += entry.path().extension() == ".sf2";
    return n;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> events;  // one track's events after the first delta time of 0
    bool own;
  } cases[] = {
      {"two instruments", {0xC1, 73, 0, 0x91, 72, 100, 0, 0x99, 38, 110, 0x83, 0x60, 0x81, 72, 0, 0, 0x89, 38, 0}, true},
      {"a bank select of 0", {0xB0, 0, 0, 0, 0xC0, 11, 0, 0x90, 60, 90, 0x83, 0x60, 0x80, 60, 0}, true},
      {"a bank select", {0xB3, 0, 8, 0, 0xC3, 14, 0, 0x93, 60, 100, 0x83, 0x60, 0x83, 60, 0}, false},
      {"a system exclusive message", {0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7, 0, 0x90, 64, 100, 0x83, 0x60, 0x80, 64, 0},
       false},
  };
  size_t expected = 0;
  for (const Case& c : cases) {
    const std::string path = WriteOneTrackPiece("own", c.events);
    double heard[2] = {0, 0};
    for (double& rms : heard) {
      uint32_t id = 0;
      ASSERT_EQ(MciOpenSequencer(path.c_str(), &id), 0) << c.what;
      ASSERT_EQ(MciPlay(id, nullptr, true), 0) << c.what;
      rms = Rms(Pull(0.3));
      ASSERT_EQ(MciClose(id), 0);
      Pull(2.0);
      if (c.own && &rms == &heard[0]) ++expected;
      EXPECT_EQ(count(), expected) << c.what;
    }
    EXPECT_GT(heard[0], 100.0) << c.what;
    EXPECT_NEAR(heard[1], heard[0], heard[0] * 0.02) << c.what << ": it sounds different the second time";
    std::remove(path.c_str());
  }
}

// With the SoundFont loading on a worker, a piece opened and played at once is accepted and
// counts as playing; it sounds, from its start, as soon as the SoundFont is in.
TEST_F(Midi, APiecePlayedWhileTheSoundFontLoadsStartsWhenItIsIn) {
  ASSERT_EQ(MciSoundFontPath(), nullptr) << "nothing is loaded before the device asks";
  MciPrepareSequencer(true);
  uint32_t id = 0;
  ASSERT_EQ(MciOpenSequencer(FixturePath("short.mid").c_str(), &id), 0);
  ASSERT_EQ(MciPlay(id, window_, false), 0);
  EXPECT_TRUE(MciIsPlaying(id));
  MciWaitForSequencer();
  EXPECT_NE(MciSoundFontPath(), nullptr);
  const std::vector<int16_t> first = Pull(0.3);
  EXPECT_GT(Rms(first), 500.0);
  Pull(1.5);
  ASSERT_EQ(notifications_.size(), 1u) << "the piece played to its end";
  // Played again from its start (once the worker has its instruments in), it sounds as it
  // did the first time.
  notifications_.clear();
  ASSERT_EQ(MciPlay(id, window_, true), 0);
  MciWaitForSequencer();
  const std::vector<int16_t> again = Pull(0.3);
  EXPECT_NEAR(Rms(again), Rms(first), Rms(first) * 0.05);
  ASSERT_EQ(MciClose(id), 0);
}

// The sound device released while the worker still loads the SoundFont (held back here, as a
// slow disk would) does not wait for the load: the window of a game closed during its first
// piece's load goes at once. The load goes on, unwaited-for, and ends.
TEST_F(Midi, ReleasingTheDeviceDuringTheLoadDoesNotWaitForIt) {
  MciHoldSequencerLoad(true);
  MciPrepareSequencer(true);
  uint32_t id = 0;
  ASSERT_EQ(MciOpenSequencer(FixturePath("short.mid").c_str(), &id), 0);
  ASSERT_EQ(MciPlay(id, window_, false), 0);
  ASSERT_TRUE(MciSequencerLoading());
  ASSERT_EQ(MciClose(id), 0);  // as the engine's shutdown does, before the device goes
  // Released on another thread, so that a release waiting for the load shows as one instead
  // of holding the test up for good.
  std::promise<void> released;
  std::future<void> done = released.get_future();
  std::thread release([this, &released] {
    SoundDeviceRelease(device_);
    released.set_value();
  });
  const bool returned = done.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  const bool stillLoading = MciSequencerLoading();
  MciHoldSequencerLoad(false);
  release.join();
  device_ = nullptr;
  EXPECT_TRUE(returned) << "the release waited for the load";
  EXPECT_TRUE(stillLoading);
  MciWaitForSequencer();
  EXPECT_FALSE(MciSequencerLoading());
  EXPECT_NE(MciSoundFontPath(), nullptr) << "the load ended all the same";
}

// A SoundFont that cannot be loaded ends the piece that was waiting for it, silent, with
// its notification, so nothing waits for music that will never come.
// With the worker reading each piece's instruments, pieces opened, played, stopped and
// closed faster than it reads them leave nothing sounding and post nothing; the last one
// plays from its start once its instruments are in, as it does without the worker.
TEST_F(Midi, PiecesChangedFasterThanTheWorkerReadsThemPlayOnlyTheLast) {
  MciPrepareSequencer(true);
  for (int i = 0; i < 6; ++i) {
    uint32_t id = 0;
    ASSERT_EQ(MciOpenSequencer(FixturePath("short.mid").c_str(), &id), 0) << i;
    ASSERT_EQ(MciPlay(id, window_, true), 0) << i;
    if (i % 2) {
      ASSERT_EQ(MciStop(id), 0) << i;
    }
    if (i == 3) MciWaitForSequencer();  // one of them gets its instruments before it goes
    ASSERT_EQ(MciClose(id), 0) << i;
  }
  MciWaitForSequencer();
  EXPECT_EQ(Rms(Pull(0.5)), 0.0);
  EXPECT_TRUE(notifications_.empty());
  uint32_t id = 0;
  ASSERT_EQ(MciOpenSequencer(FixturePath("short.mid").c_str(), &id), 0);
  ASSERT_EQ(MciPlay(id, window_, true), 0);
  EXPECT_TRUE(MciIsPlaying(id));
  MciWaitForSequencer();
  const std::vector<int16_t> first = Pull(0.3);
  EXPECT_GT(Rms(first), 500.0);
  Pull(1.5);
  EXPECT_EQ(notifications_.size(), 1u) << "the last piece played to its end";
  ASSERT_EQ(MciClose(id), 0);
}

// With two processors or fewer (the headless platform reports one) the worker's load waits
// for the first piece: a device made and released with no piece opened never loads the
// SoundFont nor waits for it; the first open starts the load.
TEST_F(Midi, WithFewProcessorsTheLoadWaitsForTheFirstPiece) {
  ASSERT_EQ(LogicalProcessorCount(), 1);
  MciPrepareSequencer(true);
  MciWaitForSequencer();
  EXPECT_EQ(MciSoundFontPath(), nullptr);
  uint32_t id = 0;
  ASSERT_EQ(MciOpenSequencer(FixturePath("short.mid").c_str(), &id), 0);
  MciWaitForSequencer();
  EXPECT_NE(MciSoundFontPath(), nullptr);
  ASSERT_EQ(MciPlay(id, window_, true), 0);
  MciWaitForSequencer();
  EXPECT_GT(Rms(Pull(0.3)), 500.0);
  ASSERT_EQ(MciClose(id), 0);
}

TEST_F(Midi, APieceWaitingForASoundFontThatFailsEndsSilently) {
  ASSERT_EQ(MciSoundFontPath(), nullptr);
  const std::string broken = testsupport::BinaryDir() + "/scratch/broken-" + std::to_string(getpid()) + ".sf2";
  testsupport::WriteFile(broken, "RIFF\x04\0\0\0sfbk");
  setenv("POKOPEN_SOUNDFONT", broken.c_str(), 1);
  const char* none[] = {"/nonexistent/none.sf2"};
  MciSetSoundFontCandidates(none, 1);
  MciPrepareSequencer(true);
  uint32_t id = 0;
  const int opened = MciOpenSequencer(FixturePath("short.mid").c_str(), &id);
  if (opened == 0) {
    ASSERT_EQ(MciPlay(id, window_, false), 0);
    MciWaitForSequencer();
    EXPECT_EQ(Rms(Pull(0.5)), 0.0);
    EXPECT_FALSE(MciIsPlaying(id));
    EXPECT_EQ(notifications_.size(), 1u);
    ASSERT_EQ(MciClose(id), 0);
  } else {
    EXPECT_EQ(opened, mci::kErrNoSoundFont) << "the load failed before the open";
  }
  MciWaitForSequencer();
  EXPECT_EQ(MciSoundFontPath(), nullptr);
  MciSetSoundFontCandidates(nullptr, 0);
  std::remove(broken.c_str());
}

TEST_F(Midi, PlaysAPieceAndNotifiesTheWindowAtItsEnd) {
  const std::string bytes = testsupport::ReadFile(FixturePath("short.mid"));
  char path[512] = {};
  ASSERT_TRUE(MciWriteTemporaryFile(bytes.data(), bytes.size(), path, sizeof path));
  struct stat st {};
  ASSERT_EQ(stat(path, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(fs::path(path).filename().string().rfind("tmp", 0), 0u) << path;

  uint32_t id = 0;
  ASSERT_EQ(MciOpenSequencer(path, &id), 0);
  EXPECT_NE(id, 0u);
  EXPECT_NE(MciSoundFontPath(), nullptr);
  uint32_t port = 0;
  ASSERT_EQ(MciGetSequencerPort(id, &port), 0);
  EXPECT_EQ(port, mci::kMidiMapperPort);
  EXPECT_EQ(Rms(Pull(0.1)), 0.0);  // open but not playing

  ASSERT_EQ(MciPlay(id, window_, false), 0);
  const std::vector<int16_t> start = Pull(0.3);
  EXPECT_GT(Rms(start), 500.0);
  EXPECT_TRUE(MciIsPlaying(id));
  EXPECT_TRUE(notifications_.empty());

  Pull(1.5);
  ASSERT_EQ(notifications_.size(), 1u);
  EXPECT_EQ(notifications_[0].message.window, window_);
  EXPECT_EQ(notifications_[0].message.wparam, mci::kNotifySuccessful);
  EXPECT_EQ(notifications_[0].message.lparam, static_cast<intptr_t>(id));
  // The piece is half a second long; it was started after 0.1 s of pulling.
  EXPECT_GE(notifications_[0].atFrame, 26460u);
  EXPECT_LE(notifications_[0].atFrame, 26460u + 4410u);
  EXPECT_FALSE(MciIsPlaying(id));

  ASSERT_EQ(MciClose(id), 0);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(MciClose(id), mci::kErrInvalidDevice);
  // What still rang out of the last notes fades within a second, then all is silent.
  Pull(1.0);
  EXPECT_EQ(Rms(Pull(0.5)), 0.0);
  EXPECT_EQ(notifications_.size(), 1u);
}

TEST_F(Midi, PlayingFromTheStartAgainRepeatsThePiece) {
  uint32_t id = 0;
  ASSERT_EQ(MciOpenSequencer(FixturePath("short.mid").c_str(), &id), 0);
  ASSERT_EQ(MciPlay(id, window_, true), 0);
  Pull(1.0);
  ASSERT_EQ(notifications_.size(), 1u);
  EXPECT_LT(Rms(Pull(0.5)), 50.0);  // the chord has died away
  ASSERT_EQ(MciPlay(id, window_, true), 0);
  EXPECT_GT(Rms(Pull(0.3)), 500.0);
  Pull(1.0);
  EXPECT_EQ(notifications_.size(), 2u);
  // Played again at its end without a start position: nothing left, done at once.
  ASSERT_EQ(MciPlay(id, window_, false), 0);
  Pull(0.02);
  EXPECT_EQ(notifications_.size(), 3u);
  EXPECT_EQ(MciClose(id), 0);
  EXPECT_TRUE(fs::exists(FixturePath("short.mid")));  // not ours to remove
}

TEST_F(Midi, StopSilencesAtOnceAndPostsNothing) {
  uint32_t id = 0;
  ASSERT_EQ(MciOpenSequencer(FixturePath("short.mid").c_str(), &id), 0);
  ASSERT_EQ(MciPlay(id, window_, false), 0);
  EXPECT_GT(Rms(Pull(0.1)), 500.0);
  ASSERT_EQ(MciStop(id), 0);
  EXPECT_EQ(Rms(Pull(1.0)), 0.0);
  EXPECT_TRUE(notifications_.empty());
  EXPECT_FALSE(MciIsPlaying(id));
  EXPECT_EQ(MciClose(id), 0);
  EXPECT_EQ(Rms(Pull(0.1)), 0.0);
  EXPECT_TRUE(notifications_.empty());
}

TEST_F(Midi, RefusesWhatIsNotAMidiPiece) {
  testsupport::ScratchDir scratch("midi-refusals");
  const std::string midi = testsupport::ReadFile(FixturePath("short.mid"));
  std::string noTrack = midi.substr(0, 14);
  std::string wrongTrackCount = midi;
  wrongTrackCount[11] = 2;  // announces a second track that is not there
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {{"sound.mp3", testsupport::ReadFile(FixturePath("tone_44k_stereo.mp3"))},
               {"cut.mid", midi.substr(0, 30)},
               {"notrack.mid", noTrack},
               {"twotracks.mid", wrongTrackCount},
               {"text.mid", "MThd is how a MIDI file starts, but this is only text."},
               {"empty.mid", ""}};
  for (const Case& c : cases) {
    testsupport::WriteFile(c.name, c.bytes);
    uint32_t id = 7;
    EXPECT_EQ(MciOpenSequencer(c.name, &id), mci::kErrNotMidi) << c.name;
    EXPECT_EQ(id, 0u);
  }
  uint32_t id = 0;
  EXPECT_EQ(MciOpenSequencer("missing.mid", &id), mci::kErrFileNotFound);
  EXPECT_EQ(MciOpenSequencer(nullptr, &id), mci::kErrInvalidParam);
  EXPECT_EQ(MciPlay(12345, window_, false), mci::kErrInvalidDevice);
  uint32_t port = 0;
  EXPECT_EQ(MciGetSequencerPort(12345, &port), mci::kErrInvalidDevice);
}

TEST_F(Midi, OpensAPieceWrappedInARiffFile) {
  testsupport::ScratchDir scratch("midi-rmid");
  const std::string midi = testsupport::ReadFile(FixturePath("short.mid"));
  auto le32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  std::string rmid = "RMID";
  rmid += "data" + le32(static_cast<uint32_t>(midi.size())) + midi;
  if (midi.size() & 1) rmid += '\0';
  testsupport::WriteFile("wrapped.rmi", "RIFF" + le32(static_cast<uint32_t>(rmid.size())) + rmid);
  uint32_t id = 0;
  ASSERT_EQ(MciOpenSequencer("wrapped.rmi", &id), 0);
  ASSERT_EQ(MciPlay(id, window_, false), 0);
  EXPECT_GT(Rms(Pull(0.3)), 500.0);
  EXPECT_EQ(MciClose(id), 0);
}

TEST_F(Midi, OnePieceAtATimeAndOnlyWithAnOutput) {
  uint32_t first = 0, second = 0;
  ASSERT_EQ(MciOpenSequencer(FixturePath("short.mid").c_str(), &first), 0);
  EXPECT_EQ(MciOpenSequencer(FixturePath("short.mid").c_str(), &second), mci::kErrDeviceBusy);
  ASSERT_EQ(MciClose(first), 0);
  ASSERT_EQ(MciOpenSequencer(FixturePath("short.mid").c_str(), &second), 0);
  EXPECT_NE(second, first);
  ASSERT_EQ(MciClose(second), 0);

  SoundDeviceRelease(device_);
  device_ = nullptr;
  EXPECT_EQ(MciOpenSequencer(FixturePath("short.mid").c_str(), &first), mci::kErrNoOutput);
}

TEST_F(Midi, WithoutASoundFontOpeningFailsAndSaysWhatToInstall) {
  unsetenv("POKOPEN_SOUNDFONT");
  const char* nowhere[] = {"/nonexistent/none.sf2"};
  MciSetSoundFontCandidates(nowhere, 1);
  testing::internal::CaptureStderr();
  uint32_t id = 0;
  EXPECT_EQ(MciOpenSequencer(FixturePath("short.mid").c_str(), &id), mci::kErrNoSoundFont);
  EXPECT_EQ(MciOpenSequencer(FixturePath("short.mid").c_str(), &id), mci::kErrNoSoundFont);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("fluid-soundfont-gm"), std::string::npos) << said;
  EXPECT_NE(said.find("timgm6mb-soundfont"), std::string::npos) << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_EQ(MciSoundFontPath(), nullptr);
}

TEST(MidiFiles, TemporaryFilesAreRemovedAtExitAndOnRequest) {
  testsupport::ScratchDir scratch("midi-temp");
  const std::string note = scratch.path() + "/made.txt";
  EXPECT_EXIT(
      {
        char path[512] = {};
        if (!MciWriteTemporaryFile("MThd", 4, path, sizeof path)) std::exit(2);
        testsupport::WriteFile(note, path);
        std::exit(fs::exists(path) ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
  const std::string left = testsupport::ReadFile(note);
  ASSERT_FALSE(left.empty());
  EXPECT_FALSE(fs::exists(left)) << left;

  char path[512] = {};
  ASSERT_TRUE(MciWriteTemporaryFile("MThd", 4, path, sizeof path));
  char other[512] = {};
  ASSERT_TRUE(MciWriteTemporaryFile("MThd", 4, other, sizeof other));
  EXPECT_STRNE(path, other);
  EXPECT_TRUE(MciDeleteTemporaryFile(path));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(MciDeleteTemporaryFile(path));
  EXPECT_TRUE(MciDeleteTemporaryFile(other));
}

}  // namespace

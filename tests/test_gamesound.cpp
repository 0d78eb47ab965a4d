// What the player hears, heard through the headless platform's capture of the mix: the WAV
// file it writes (same script, same bytes; its header; never half-written), and the game's
// sounds where they are the behaviour: an effect in the frame of its click, the title's
// music, silence before the puzzle's music and the piece that marks the last stage, and the
// ending's MP3 played once.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "EndScreens.h"
#include "Engine.h"
#include "Game.h"
#include "PuzzleScreen.h"
#include "Screens.h"
#include "SoundInternal.h"
#include "Stages.h"
#include "TestSupport.h"
#include "platform/Digest.h"
#include "platform/Headless.h"

using namespace testsupport;
namespace hl = plat::headless;

namespace {

using Samples = std::vector<int16_t>;
constexpr const char* kSmallSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";
constexpr int kFramesPerTick = 735;  // 44100 Hz / 60 Hz

bool FileExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

uint32_t Le32(const std::string& b, size_t at) {
  return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 |
         uint32_t(uint8_t(b[at + 2])) << 16 | uint32_t(uint8_t(b[at + 3])) << 24;
}
uint16_t Le16(const std::string& b, size_t at) { return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8); }

// The 44-byte header of a 44.1 kHz 16-bit stereo PCM file whose sizes match the file.
void ExpectWavHeader(const std::string& wav) {
  ASSERT_GE(wav.size(), 44u);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(Le32(wav, 4), wav.size() - 8);
  EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(Le32(wav, 16), 16u);
  EXPECT_EQ(Le16(wav, 20), 1);
  EXPECT_EQ(Le16(wav, 22), 2);
  EXPECT_EQ(Le32(wav, 24), 44100u);
  EXPECT_EQ(Le32(wav, 28), 44100u * 4);
  EXPECT_EQ(Le16(wav, 32), 4);
  EXPECT_EQ(Le16(wav, 34), 16);
  EXPECT_EQ(wav.substr(36, 4), "data");
  EXPECT_EQ(Le32(wav, 40), wav.size() - 44);
  EXPECT_EQ((wav.size() - 44) % 4, 0u);
}

std::string CurrentDir() {
  char buffer[4096];
  return getcwd(buffer, sizeof buffer) ? buffer : ".";
}

void UseSmallSoundFont() { setenv("POKOPEN_SOUNDFONT", kSmallSoundFont, 1); }

// Runs the game program headless in the current folder (content linked beside it).
int RunGame(const std::string& script, int maxFrames, const std::string& wav, std::string* errors) {
  WriteFile("input.txt", script);
  return RunProgram("POKOPEN_PLATFORM=headless POKOPEN_LOCK_DIR=" + CurrentDir() + "/lock POKOPEN_SOUNDFONT=" +
                        kSmallSoundFont + " POKOPEN_SCRIPT=input.txt POKOPEN_MAX_FRAMES=" +
                        std::to_string(maxFrames) + " POKOPEN_AUDIO_OUT=" + wav + " " + BinaryDir() +
                        "/game/pokopen >/dev/null",
                    errors);
}

// The frames pulled from the output when each present was made, indexed by present count.
struct PresentLog {
  std::vector<uint64_t> pulled;
  static void Hook(int64_t present, void* user) {
    auto* log = static_cast<PresentLog*>(user);
    if (log->pulled.size() <= size_t(present)) log->pulled.resize(size_t(present) + 1, 0);
    log->pulled[size_t(present)] = hl::AudioFramesPulled();
  }
};

// A game session whose mix is captured from here on: frame i of heard is the output's frame
// base + i.
struct Listening {
  explicit Listening(const std::string& name) : session(name, true) {
    hl::SetAudioCapture(true);
    hl::TakeCapturedAudio();
    base = hl::AudioFramesPulled();
    log.pulled.assign(size_t(session.presents()) + 1, base);
    hl::SetPresentHook(&PresentLog::Hook, &log);
  }
  ~Listening() { hl::SetPresentHook(nullptr, nullptr); }
  void Take() {
    Samples more = hl::TakeCapturedAudio();
    heard.insert(heard.end(), more.begin(), more.end());
  }
  // The output frame of the first sample at or after frame from (absolute) louder than level.
  int64_t FirstAudible(uint64_t from, int level = 0) const {
    for (size_t i = size_t(from - base) * 2; i < heard.size(); ++i)
      if (std::abs(int(heard[i])) > level) return int64_t(base + i / 2);
    return -1;
  }
  int64_t LastAudible() const {
    for (size_t i = heard.size(); i-- > 0;)
      if (heard[i] != 0) return int64_t(base + i / 2);
    return -1;
  }
  double Rms(uint64_t from, uint64_t to) const {
    double sum = 0;
    size_t a = size_t(from - base) * 2, b = std::min(heard.size(), size_t(to - base) * 2);
    for (size_t i = a; i < b; ++i) sum += double(heard[i]) * heard[i];
    return b > a ? std::sqrt(sum / double(b - a)) : 0;
  }
  GameSession session;
  PresentLog log;
  uint64_t base = 0;
  Samples heard;
};

// The loudness envelope in 20 ms steps, for telling one piece from another.
std::vector<double> Envelope(const Samples& s, size_t fromFrame, size_t frames) {
  std::vector<double> out;
  for (size_t f = fromFrame; f + 882 <= fromFrame + frames && (f + 882) * 2 <= s.size(); f += 882) {
    double sum = 0;
    for (size_t i = f * 2; i < (f + 882) * 2; ++i) sum += double(s[i]) * s[i];
    out.push_back(std::sqrt(sum / 1764.0));
  }
  return out;
}

double Correlation(const std::vector<double>& a, const std::vector<double>& b) {
  size_t n = std::min(a.size(), b.size());
  if (n < 2) return 0;
  double ma = 0, mb = 0;
  for (size_t i = 0; i < n; ++i) ma += a[i], mb += b[i];
  ma /= n;
  mb /= n;
  double ab = 0, aa = 0, bb = 0;
  for (size_t i = 0; i < n; ++i) {
    ab += (a[i] - ma) * (b[i] - mb);
    aa += (a[i] - ma) * (a[i] - ma);
    bb += (b[i] - mb) * (b[i] - mb);
  }
  return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

class GameSound : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!FileExists(kSmallSoundFont)) GTEST_SKIP() << "no SoundFont: install timgm6mb-soundfont";
    UseSmallSoundFont();
  }
};

}  // namespace

// --- the WAV file -----------------------------------------------------------------------

TEST_F(GameSound, TheSameScriptWritesTheSameWavFileByteForByte) {
  ScratchDir dir("gamesound-same");
  for (const char* part : {"dat", "SE", "music"})
    ASSERT_EQ(RunProgram("ln -s " + SourceDir() + "/content/" + part + " " + part), 0);
  // Title music, hovering and choosing, the difficulty menu, the talk and its music.
  const std::string script = "120 click 250 290\n262 click 130 240\n420 click 320 240\n";
  std::string errors;
  ASSERT_EQ(RunProgram("mkdir lock"), 0);
  ASSERT_EQ(RunGame(script, 600, "first.wav", &errors), 0) << errors;
  ASSERT_EQ(RunGame(script, 600, "second.wav", &errors), 0) << errors;
  const std::string first = ReadFile("first.wav"), second = ReadFile("second.wav");
  ExpectWavHeader(first);
  EXPECT_TRUE(first == second) << "two runs of one script differ";
  // The file starts at the clock's zero and the clock moves one 60 Hz tick per present:
  // at least 600 ticks, and not many more than start-up and shutdown take.
  const size_t frames = (first.size() - 44) / 4;
  EXPECT_GE(frames, size_t(600 * kFramesPerTick));
  EXPECT_LT(frames, size_t(700 * kFramesPerTick));
  // Music and effects are in it.
  int16_t loudest = 0;
  for (size_t i = 44; i + 1 < first.size(); i += 2)
    loudest = std::max<int16_t>(loudest, int16_t(std::abs(int16_t(Le16(first, i)))));
  EXPECT_GT(loudest, 2000);
  // Only the finished files are left: no hidden partial file beside them.
  EXPECT_EQ(RunProgram("ls -A | grep -v -x -e dat -e SE -e music -e lock -e input.txt -e first.wav -e second.wav | grep ."), 1);
}

// Once a piece has played, its own small SoundFont is in the player's cache, and from then
// on the piece plays from it: the mix is the same to the sample. One that was damaged is
// written again, and the music is still the same.
TEST_F(GameSound, APieceSoundsTheSameFromItsOwnSoundFontInTheCache) {
  ScratchDir dir("gamesound-piece-fonts");
  for (const char* part : {"dat", "SE", "music"})
    ASSERT_EQ(RunProgram("ln -s " + SourceDir() + "/content/" + part + " " + part), 0);
  ASSERT_EQ(RunProgram("mkdir lock"), 0);
  const std::string cache = CurrentDir() + "/cache", folder = cache + "/pokopen/music";
  setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  auto pieceFonts = [&folder] {
    std::vector<std::pair<std::string, std::string>> found;  // name, bytes
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      found.emplace_back(entry.path().filename().string(), ReadFile(entry.path().string()));
    std::sort(found.begin(), found.end());
    return found;
  };
  // The title's piece, then the talk's.
  const std::string script = "120 click 250 290\n262 click 130 240\n420 click 320 240\n";
  std::string errors;
  ASSERT_EQ(RunGame(script, 600, "first.wav", &errors), 0) << errors;
  ASSERT_TRUE(FileExists(folder)) << "nothing was written into the cache";
  const auto written = pieceFonts();
  ASSERT_EQ(written.size(), 2u);
  struct stat st {};
  ASSERT_EQ(stat(kSmallSoundFont, &st), 0);
  for (const auto& [name, bytes] : written) {
    EXPECT_EQ(name.rfind("piece-", 0), 0u) << name;
    EXPECT_EQ(bytes.substr(0, 4), "RIFF") << name;
    EXPECT_LT(bytes.size(), size_t(st.st_size) / 4) << name << ": the piece's own SoundFont is not small";
  }
  for (const std::string& made : {cache + "/pokopen", folder}) {
    ASSERT_EQ(stat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << made;
  }

  ASSERT_EQ(RunGame(script, 600, "second.wav", &errors), 0) << errors;
  const std::string first = ReadFile("first.wav");
  EXPECT_TRUE(first == ReadFile("second.wav")) << "the pieces sound different from their own SoundFonts";
  EXPECT_EQ(pieceFonts(), written) << "the second start wrote the cache again";

  WriteFile(folder + "/" + written[0].first, written[0].second.substr(0, 100));
  ASSERT_EQ(RunGame(script, 600, "third.wav", &errors), 0) << errors;
  EXPECT_TRUE(first == ReadFile("third.wav")) << "a damaged SoundFont in the cache changed the music";
  EXPECT_EQ(pieceFonts(), written) << "the damaged one was not written again";
}

// The pieces' own SoundFonts are named after the SoundFont they came from: the same file
// finds them again, a changed one (here only its time) writes new ones, and the files no
// SoundFont there now can use are removed, so the cache does not grow with every change.
TEST_F(GameSound, AChangedSoundFontNeverFindsThePiecesOldFiles) {
  ScratchDir dir("gamesound-changed-soundfont");
  for (const char* part : {"dat", "SE", "music"})
    ASSERT_EQ(RunProgram("ln -s " + SourceDir() + "/content/" + part + " " + part), 0);
  ASSERT_EQ(RunProgram("mkdir lock && cp " + std::string(kSmallSoundFont) + " font.sf2"), 0);
  const std::string cache = CurrentDir() + "/cache", folder = cache + "/pokopen/music";
  setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  WriteFile("input.txt", "");
  auto run = [](const std::string& wav) {
    std::string errors;
    EXPECT_EQ(RunProgram("POKOPEN_PLATFORM=headless POKOPEN_LOCK_DIR=" + CurrentDir() + "/lock POKOPEN_SOUNDFONT=" +
                             CurrentDir() + "/font.sf2 POKOPEN_SCRIPT=input.txt POKOPEN_MAX_FRAMES=150 POKOPEN_AUDIO_OUT=" +
                             wav + " " + BinaryDir() + "/game/pokopen >/dev/null",
                         &errors),
              0)
        << errors;
  };
  auto files = [&folder] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      if (entry.path().extension() == ".sf2") names.push_back(entry.path().filename());
    return names;
  };
  run("first.wav");
  const std::vector<std::string> first = files();
  ASSERT_EQ(first.size(), 1u) << "the title's piece";
  run("second.wav");
  EXPECT_EQ(files(), first) << "the same SoundFont wrote the piece's file again";
  // What is not the cache's own stays; a file of the old naming goes with the rest.
  WriteFile(folder + "/notes.txt", "the player's");
  WriteFile(folder + "/piece-0123456789abcdef.sf2", "an older version's file");
  std::vector<std::string> before = first;
  for (const char* time : {"2001-01-01", "2002-01-01", "2003-01-01"}) {
    ASSERT_EQ(RunProgram("touch -d " + std::string(time) + " font.sf2"), 0);
    run(std::string("changed-") + time + ".wav");
    const std::vector<std::string> now = files();
    ASSERT_EQ(now.size(), 1u) << time << ": the changed SoundFont's files stayed beside the new one";
    EXPECT_NE(now, before) << time << ": the changed SoundFont's piece used the old file";
    EXPECT_TRUE(ReadFile("changed-" + std::string(time) + ".wav") == ReadFile("first.wav")) << time;
    before = now;
  }
  EXPECT_EQ(ReadFile(folder + "/notes.txt"), "the player's");
  const std::string firstWav = ReadFile("first.wav");
  EXPECT_TRUE(firstWav == ReadFile("second.wav"));
}

namespace {

// The one piece's SoundFont a run of the title writes into the cache.
struct CachedPiece {
  std::string name, bytes;
};

// The sample data of a cached SoundFont, overwritten with loud noise; with digest, the file
// ends with a digest that matches again, as a planted file's would.
std::string WithNoise(std::string bytes, bool digest) {
  const size_t smpl = bytes.find("smpl");
  if (smpl == std::string::npos) return bytes;
  const uint32_t size = uint32_t(Le32(bytes, smpl + 4));
  uint32_t seed = 12345;
  for (size_t i = smpl + 8; i < smpl + 8 + size && i < bytes.size(); ++i) {
    seed = seed * 1103515245u + 12345u;
    bytes[i] = char(seed >> 24);
  }
  if (digest && bytes.size() > 16 && bytes.compare(bytes.size() - 16, 4, "dgst") == 0) {
    const uint64_t sum = plat::Xxh64(bytes.data(), bytes.size() - 16);
    for (int i = 0; i < 8; ++i) bytes[bytes.size() - 8 + i] = char(sum >> (8 * i));
  }
  return bytes;
}

class PieceCache : public GameSound {
 protected:
  void SetUp() override {
    GameSound::SetUp();
    if (IsSkipped()) return;
    dir_ = std::make_unique<ScratchDir>("gamesound-cache-" +
                                        std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    for (const char* part : {"dat", "SE", "music"})
      ASSERT_EQ(RunProgram("ln -s " + SourceDir() + "/content/" + part + " " + part), 0);
    ASSERT_EQ(RunProgram("mkdir lock"), 0);
    cache_ = CurrentDir() + "/cache";
    setenv("XDG_CACHE_HOME", cache_.c_str(), 1);
    WriteFile("input.txt", "");
  }
  // The title's piece, heard for 150 frames.
  std::string Run(const std::string& wav) {
    errors_.clear();
    EXPECT_EQ(RunProgram("POKOPEN_PLATFORM=headless POKOPEN_LOCK_DIR=" + CurrentDir() + "/lock POKOPEN_SOUNDFONT=" +
                             std::string(kSmallSoundFont) + " POKOPEN_SCRIPT=input.txt POKOPEN_MAX_FRAMES=150 "
                             "POKOPEN_AUDIO_OUT=" + wav + " " + BinaryDir() + "/game/pokopen >/dev/null",
                         &errors_),
              0)
        << errors_;
    // The sanitizers' account of their suppressions, in the tests' build only, is no line of the game's.
    const size_t report = errors_.find("-----------------------------------------------------\nSuppressions used:");
    if (report != std::string::npos) errors_.erase(report);
    return ReadFile(wav);
  }
  CachedPiece Cached(const std::string& folder) {
    CachedPiece piece;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      if (entry.path().extension() == ".sf2") piece = {entry.path().filename(), ReadFile(entry.path().string())};
    return piece;
  }
  std::unique_ptr<ScratchDir> dir_;
  std::string cache_, errors_;
};

}  // namespace

// Another user who makes the cache's folders first (in a shared cache home), or a link in
// their place, must not reach the synthesiser: such a folder is refused in one line, nothing
// in it is read or written, and the music plays from the whole SoundFont, as before.
TEST_F(PieceCache, IsUsedOnlyInFoldersThatAreThePlayersOwn) {
  const std::string heard = Run("first.wav");
  const std::string music = cache_ + "/pokopen/music";
  const CachedPiece piece = Cached(music);
  ASSERT_FALSE(piece.name.empty());
  const std::string planted = WithNoise(piece.bytes, true);
  struct Case {
    const char* what;
    std::string setup;  // shell commands in the scratch folder
    const char* said;
  } cases[] = {
      {"a music folder open to all", "chmod 0777 cache/pokopen/music",
       "cache/pokopen/music is not used: others may write into it (mode 0777)"},
      {"a program folder open to all", "chmod 0777 cache/pokopen", "cache/pokopen is not used: others may write into it"},
      {"another user's music folder", "chown -R 12345:12345 cache/pokopen/music",
       "cache/pokopen/music is not used: it belongs to user 12345"},
      {"a link in place of the music folder", "mv cache/pokopen/music elsewhere && ln -s ../../elsewhere cache/pokopen/music",
       "cache/pokopen/music is not used: it is a link"},
      {"a link in place of the program folder", "mv cache/pokopen elsewhere && ln -s ../elsewhere cache/pokopen",
       "cache/pokopen is not used: it is a link"},
  };
  for (const Case& c : cases) {
    if (std::string(c.what).find("another user") != std::string::npos && geteuid() != 0) continue;
    ASSERT_EQ(RunProgram("rm -rf cache elsewhere && mkdir -p " + music + " && chmod 0700 cache/pokopen " + music), 0);
    WriteFile(music + "/" + piece.name, planted);
    chmod((music + "/" + piece.name).c_str(), 0600);
    ASSERT_EQ(RunProgram(c.setup), 0) << c.what;
    const std::string listed = "find -L cache elsewhere -type f 2>/dev/null | sort";
    RunProgram(listed + " > before.txt");
    EXPECT_TRUE(Run("second.wav") == heard) << c.what << ": the planted SoundFont was played";
    EXPECT_NE(errors_.find(c.said), std::string::npos) << c.what << ": " << errors_;
    EXPECT_EQ(std::count(errors_.begin(), errors_.end(), '\n'), 1) << c.what << ": " << errors_;
    RunProgram(listed + " > after.txt");
    EXPECT_EQ(ReadFile("after.txt"), ReadFile("before.txt")) << c.what << ": files were written into the refused folder";
    EXPECT_TRUE(ReadFile(music + "/" + piece.name) == planted) << c.what << ": the planted file was changed";
    RunProgram("chmod -R u+rwX cache elsewhere 2>/dev/null; true");
  }
}

// A file whose structure holds but whose samples were damaged is no longer what was written:
// it is refused before the synthesiser sees it (one line, no library's complaints), removed
// and written again, and the music sounds as it should.
TEST_F(PieceCache, ADamagedFileWithAValidStructureIsMadeAgain) {
  const std::string heard = Run("first.wav");
  const std::string music = cache_ + "/pokopen/music";
  const CachedPiece piece = Cached(music);
  ASSERT_FALSE(piece.name.empty());
  ASSERT_EQ(piece.bytes.compare(piece.bytes.size() - 16, 4, "dgst"), 0) << "no digest at the file's end";
  WriteFile(music + "/" + piece.name, WithNoise(piece.bytes, false));
  EXPECT_TRUE(Run("second.wav") == heard) << "the damaged samples were played";
  EXPECT_EQ(errors_, "pokopen: the music cache file " + music + "/" + piece.name +
                         " was refused (its contents are not what was written) and is made again\n");
  EXPECT_TRUE(Cached(music).bytes == piece.bytes) << "it was not written again";
  EXPECT_TRUE(Run("third.wav") == heard);
  EXPECT_EQ(errors_, "");
}

TEST_F(GameSound, AnUnwritableCaptureIsRefusedBeforeTheGameStarts) {
  ScratchDir dir("gamesound-refused");
  ASSERT_EQ(RunProgram("mkdir lock"), 0);
  std::string errors;
  EXPECT_NE(RunGame("", 10, "missing-folder/out.wav", &errors), 0);
  EXPECT_NE(errors.find("cannot write the audio capture missing-folder/out.wav"), std::string::npos) << errors;
  EXPECT_FALSE(FileExists("missing-folder/out.wav"));
}

TEST_F(GameSound, TheCaptureTakesItsNameOnlyWhenTheOutputCloses) {
  ScratchDir dir("gamesound-inprocess");
  const std::string path = dir.path() + "/heard.wav";
  setenv("POKOPEN_AUDIO_OUT", path.c_str(), 1);
  ASSERT_EQ(StartHeadlessEngine(), 0);
  unsetenv("POKOPEN_AUDIO_OUT");
  ASSERT_EQ(IsSoundSystemInitialised(), 1);
  int sound = LoadSoundFile((SourceDir() + "/content/SE/clk.mp3").c_str(), 1, -1);
  ASSERT_GE(sound, 0);
  ASSERT_EQ(PlaySoundHandle(sound, kPlayBackground, 1), 0);
  hl::AdvanceClockUs(500000);
  EXPECT_FALSE(FileExists(path)) << "a capture still being written has its final name";
  EndEngine();
  const std::string wav = ReadFile(path);
  ExpectWavHeader(wav);
  // From the clock's zero to the close, every frame pulled.
  EXPECT_EQ((wav.size() - 44) / 4, hl::AudioFramesPulled());
  bool sounded = false;
  for (size_t i = 44; i + 1 < wav.size() && !sounded; i += 2) sounded = Le16(wav, i) != 0;
  EXPECT_TRUE(sounded);
}

// --- the game's sounds ------------------------------------------------------------------

// The load screen has no music: the back button's effect is the first thing heard, and it
// starts in the very frame that sees the click.
TEST_F(GameSound, AClickedEffectStartsInTheFrameThatSeesTheClick) {
  Listening l("gamesound-click");
  ASSERT_EQ(l.session.started(), 0);
  const int64_t p0 = l.session.presents();
  const int64_t click = p0 + 30;
  l.session.Click(click, 530, 445);  // the back button
  l.session.Close(click + 40);
  SaveLoadScreen load;
  load.Run(0);
  l.Take();
  ASSERT_GT(l.log.pulled.size(), size_t(click + 1));
  const int64_t first = l.FirstAudible(l.base);
  ASSERT_GE(first, 0) << "the click made no sound";
  EXPECT_GE(first, int64_t(l.log.pulled[click])) << "heard before the click";
  EXPECT_LT(first, int64_t(l.log.pulled[click + 1])) << "not in the frame that saw the click";
}

TEST_F(GameSound, TheTitlePlaysItsMusicFromItsFirstFrame) {
  Listening l("gamesound-title");
  ASSERT_EQ(l.session.started(), 0);
  const int64_t p0 = l.session.presents();
  l.session.Close(p0 + 240);
  TitleScreen title;
  title.Run(1);
  l.Take();
  EXPECT_EQ(IsMusicPlaying(), 1);
  // Nothing else sounds on the title without input: what is heard is its music, starting
  // within the goal of 150 ms and going on for the four seconds watched.
  const int64_t first = l.FirstAudible(l.base);
  ASSERT_GE(first, 0) << "the title is silent";
  EXPECT_LT(first - int64_t(l.log.pulled[p0]), 44100 * 150 / 1000);
  for (int second = 1; second < 4; ++second)
    EXPECT_GT(l.Rms(l.log.pulled[p0] + 44100 * second, l.log.pulled[p0] + 44100 * (second + 1)), 100.0)
        << "second " << second;
  StopMusicPlayback();
}

// The puzzle's opening is silent; at its 140th frame the music and the start effect begin
// together, and the last stage of a level has its own piece.
TEST_F(GameSound, ThePuzzleMusicStartsAfterItsIntroAndChangesOnTheLastStage) {
  for (int stage : {1, 4}) {
    Listening l("gamesound-puzzle");
    ASSERT_EQ(l.session.started(), 0);
    // The two pieces as they sound alone, rendered first in the same session.
    std::vector<double> reference[2];
    const char* pieces[2] = {"music//paz1.mid", "music//paz2.mid"};
    for (int k = 0; k < 2; ++k) {
      ASSERT_EQ(PlayMusicFile(pieces[k], kPlayBackground), 0);
      const uint64_t from = hl::AudioFramesPulled();
      hl::AdvanceClockUs(6000000);
      StopMusicPlayback();
      l.Take();
      reference[k] = Envelope(l.heard, size_t(from - l.base) + 2 * 44100, 44100 * 3);
      hl::AdvanceClockUs(3000000);  // the reverb dies away
    }
    l.Take();
    g_game.Difficulty = 1;
    g_game.Stage = stage;
    const int64_t p0 = l.session.presents();
    const uint64_t opening = hl::AudioFramesPulled();
    l.session.Close(p0 + 140 + 360);
    PuzzleScreen puzzle;
    puzzle.Run(0);
    l.Take();
    // The frame that counts to 140 runs after the 140th present.
    const uint64_t start = l.log.pulled[p0 + 140];
    EXPECT_GE(l.FirstAudible(opening), int64_t(start)) << "sound in the silent intro, stage " << stage;
    const int64_t first = l.FirstAudible(start);
    ASSERT_GE(first, 0) << "stage " << stage;
    EXPECT_LT(first, int64_t(l.log.pulled[p0 + 141])) << "not in the 140th frame, stage " << stage;
    const std::vector<double> heard = Envelope(l.heard, size_t(start - l.base) + 2 * 44100, 44100 * 3);
    const int right = stage == 4 ? 1 : 0;
    const double same = Correlation(heard, reference[right]), other = Correlation(heard, reference[1 - right]);
    EXPECT_GT(same, 0.9) << "stage " << stage << " (other " << other << ")";
    EXPECT_GT(same, other + 0.2) << "stage " << stage << " sounds like " << pieces[1 - right];
  }
}

TEST_F(GameSound, TheEndingsMp3PlaysOnceToItsEnd) {
  Listening l("gamesound-ending");
  ASSERT_EQ(l.session.started(), 0);
  const int64_t p0 = l.session.presents();
  // Never clicked: the ending waits for the player long after its music.
  const int64_t frames = 60 * 100;
  l.session.Close(p0 + frames);
  EndingScreen ending;
  ending.Run(0);
  l.Take();
  const uint64_t start = l.log.pulled[p0];
  const int64_t first = l.FirstAudible(start);
  ASSERT_GE(first, 0);
  EXPECT_LT(first - int64_t(start), 2 * kFramesPerTick) << "the music does not start with the ending";
  const int64_t last = l.LastAudible();
  EXPECT_GT(last - first, 44100 * 30) << "the piece stopped early";
  // Once, not looped: silence from its end to the close, and no music current.
  EXPECT_LT(last, int64_t(l.log.pulled[p0 + frames - 1]) - 44100 * 2) << "the piece went on";
  EXPECT_EQ(IsMusicPlaying(), 0);
}

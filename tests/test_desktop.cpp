// The desktop around the game: the settings file, the language rule, the command line and
// the display check, the pause menu on the headless platform (the game frozen under it and
// going on with the very next frame), and the SDL backend's key map and keyboard cursor on
// SDL's dummy video driver.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Engine.h"
#include "Game.h"
#include "EndScreens.h"
#include "Screens.h"
#include "SystemState.h"
#include "TestSupport.h"
#include "platform/Desktop.h"
#include "platform/Headless.h"
#include "platform/SoundBuffers.h"
#include "platform/Window.h"

using namespace testsupport;
namespace fs = std::filesystem;
namespace hl = plat::headless;

namespace {

std::string Program() { return BinaryDir() + "/game/pokopen"; }

// --- the settings file -------------------------------------------------------------------

TEST(Settings, RoundTripKeepsEveryValue) {
  plat::DesktopSettings s;
  s.language = "pt_BR";
  s.fullscreen = true;
  s.scaling = plat::Scaling::Fit;
  s.musicVolume = 30;
  s.effectsVolume = 0;
  std::vector<std::string> complaints;
  EXPECT_EQ(plat::ParseSettings(plat::FormatSettings(s), &complaints), s);
  EXPECT_TRUE(complaints.empty());
  EXPECT_EQ(plat::ParseSettings(plat::FormatSettings(plat::DesktopSettings{}), nullptr), plat::DesktopSettings{});
}

// Each bad entry is ignored alone: the good ones around it still count.
TEST(Settings, DamagedEntriesAreIgnoredOneByOne) {
  struct Case {
    const char* line;
  } cases[] = {{"music_volume=101"},   {"music_volume=-5"},     {"music_volume=50%"},
               {"music_volume="},      {"music_volume=1e2"},    {"music_volume=99999999999999999999"},
               {"fullscreen=maybe"},   {"language=fr.UTF-8"},   {"language=../../etc"},
               {"language="},          {"language=sixteen_letters_"}, {"language=日本語"},
               {"colour=blue"},        {"no equals sign here"}, {"\x01\x02\xff\xfe=\x80"},
               {"effects_volume=0x10"}, {"scaling=smooth"},   {"scaling=Fit"}};
  for (const Case& c : cases) {
    std::string text = std::string("effects_volume=40\n") + c.line + "\nlanguage=ja\n";
    std::vector<std::string> complaints;
    plat::DesktopSettings s = plat::ParseSettings(text, &complaints);
    EXPECT_EQ(s.effectsVolume, 40) << c.line;
    EXPECT_EQ(s.language, "ja") << c.line;
    EXPECT_EQ(s.musicVolume, 100) << c.line;
    EXPECT_FALSE(s.fullscreen) << c.line;
    ASSERT_EQ(complaints.size(), 1u) << c.line;
    EXPECT_NE(complaints[0].find("line 2"), std::string::npos) << complaints[0];
  }
}

// The language is a code as the catalogues are named; the values of older files read as
// they always did.
TEST(Settings, TheLanguageIsACode) {
  for (const char* code : {"desktop", "ja", "en", "fr", "pt_BR", "zh_CN", "zh-Hant", "fifteen_letters"}) {
    std::vector<std::string> complaints;
    plat::DesktopSettings s = plat::ParseSettings(std::string("language=") + code + "\n", &complaints);
    EXPECT_EQ(s.language, code);
    EXPECT_TRUE(complaints.empty()) << code;
    EXPECT_EQ(plat::ParseSettings(plat::FormatSettings(s), nullptr), s) << code;
  }
  EXPECT_EQ(plat::DesktopSettings{}.language, "desktop");
  EXPECT_NE(plat::FormatSettings(plat::DesktopSettings{}).find("\nlanguage=desktop\n"), std::string::npos);
}

TEST(Settings, CommentsSectionsSpacesAndWindowsLineEndsAreRead) {
  std::vector<std::string> complaints;
  plat::DesktopSettings s = plat::ParseSettings(
      "# comment\r\n; another\r\n[pokopen]\r\n  music_volume = 70 \r\n\r\nfullscreen=yes\r\n", &complaints);
  EXPECT_TRUE(complaints.empty());
  EXPECT_EQ(s.musicVolume, 70);
  EXPECT_TRUE(s.fullscreen);
}

class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<ScratchDir>("settings");
    setenv("XDG_CONFIG_HOME", (dir_->path() + "/config").c_str(), 1);
    path_ = plat::DefaultSettingsPath();
  }
  std::unique_ptr<ScratchDir> dir_;
  std::string path_;
};

TEST_F(SettingsFile, LivesInTheXdgConfigFolderAndFallsBackToHome) {
  EXPECT_EQ(path_, dir_->path() + "/config/pokopen/settings.ini");
  setenv("XDG_CONFIG_HOME", "relative/path", 1);  // not absolute: ignored, as the XDG rules say
  setenv("HOME", "/home/player", 1);
  EXPECT_EQ(plat::DefaultSettingsPath(), "/home/player/.config/pokopen/settings.ini");
}

TEST_F(SettingsFile, SavedAtomicallyIntoAnOwnerOnlyFolderAndLoadedBack) {
  plat::DesktopSettings s;
  s.musicVolume = 20;
  s.fullscreen = true;
  ASSERT_TRUE(plat::SaveSettingsFile(path_, s));
  EXPECT_EQ(plat::LoadSettingsFile(path_), s);
  struct stat st {};
  ASSERT_EQ(stat((dir_->path() + "/config/pokopen").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Saving again leaves no temporary file beside it.
  s.musicVolume = 60;
  ASSERT_TRUE(plat::SaveSettingsFile(path_, s));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_->path() + "/config/pokopen")) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"settings.ini"});
  EXPECT_EQ(plat::LoadSettingsFile(path_).musicVolume, 60);
}

TEST_F(SettingsFile, AFailedSaveKeepsTheOldFile) {
  plat::DesktopSettings s;
  s.musicVolume = 10;
  ASSERT_TRUE(plat::SaveSettingsFile(path_, s));
  std::string folder = dir_->path() + "/config/pokopen";
  chmod(folder.c_str(), 0500);
  s.musicVolume = 90;
  bool saved = plat::SaveSettingsFile(path_, s);
  chmod(folder.c_str(), 0700);
  if (getuid() == 0) GTEST_SKIP() << "root writes into a read-only folder";
  EXPECT_FALSE(saved);
  EXPECT_EQ(plat::LoadSettingsFile(path_).musicVolume, 10);
}

TEST_F(SettingsFile, HostileFilesGiveTheDefaults) {
  plat::SaveSettingsFile(path_, plat::DesktopSettings{});  // makes the folder
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {{"binary", std::string("\0\x89PNG\r\n\x1a\n\0\0\0", 12)},
               {"huge", std::string(1 << 20, 'a')},
               {"one long line", "music_volume=" + std::string(100000, '9')},
               {"empty", ""}};
  for (const Case& c : cases) {
    WriteFile(path_, c.bytes);
    EXPECT_EQ(plat::LoadSettingsFile(path_), plat::DesktopSettings{}) << c.name;
  }
  fs::remove(path_);
  fs::create_directory(path_);  // a folder where the file should be
  EXPECT_EQ(plat::LoadSettingsFile(path_), plat::DesktopSettings{});
  EXPECT_EQ(plat::LoadSettingsFile(dir_->path() + "/missing/settings.ini"), plat::DesktopSettings{});
}

// --- the command line and the display check ----------------------------------------------

std::string Capture(const std::string& command, int* status, std::string* errors) {
  std::string out = BinaryDir() + "/scratch/stdout-" + std::to_string(getpid()) + ".txt";
  *status = RunProgram(command + " >" + out, errors);
  std::string text = ReadFile(out);
  fs::remove(out);
  return text;
}

TEST(CommandLine, HelpVersionAndRefusals) {
  fs::create_directories(BinaryDir() + "/scratch");
  struct Case {
    const char* arguments;
    int status;
    const char* stdoutHas;
    const char* stderrHas;
  } cases[] = {
      {"--help", 0, "Usage: pokopen", ""},
      {"-h", 0, "--fullscreen", ""},
      {"--version", 0, "pokopen 1.1.0\n", ""},
      {"--frobnicate", 2, "", "unknown option '--frobnicate'"},
      {"--lang xx", 2, "", "--lang takes one of: ja"},  // no catalogue here
      {"--lang ../en", 2, "", "--lang takes one of: ja"},
      {"--lang", 2, "", "--lang takes one of: ja"},
      {"savedate.dat", 2, "", "unexpected argument 'savedate.dat'"},
      {"--window --help", 0, "Usage: pokopen", ""},
  };
  for (const Case& c : cases) {
    int status = -1;
    std::string errors;
    std::string out = Capture(Program() + " " + c.arguments, &status, &errors);
    EXPECT_EQ(status, c.status) << c.arguments;
    EXPECT_NE(out.find(c.stdoutHas), std::string::npos) << c.arguments << ": " << out;
    EXPECT_NE(errors.find(c.stderrHas), std::string::npos) << c.arguments << ": " << errors;
    if (c.status == 2) {
      EXPECT_NE(errors.find("pokopen --help"), std::string::npos) << c.arguments;
    }
  }
}

TEST(CommandLine, NoDisplayExitsAt255WithOneLine) {
  fs::create_directories(BinaryDir() + "/scratch");
  ScratchDir dir("nodisplay");
  std::string env = "env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER -u POKOPEN_PLATFORM -u XDG_RUNTIME_DIR "
                    "XDG_CONFIG_HOME=" + dir.path() + " SDL_AUDIODRIVER=dummy ";
  int status = -1;
  std::string errors;
  Capture(env + Program(), &status, &errors);
  EXPECT_EQ(status, 255);
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
  EXPECT_NE(errors.find("no display was found"), std::string::npos) << errors;
  EXPECT_NE(errors.find("POKOPEN_PLATFORM=headless"), std::string::npos) << errors;
  EXPECT_FALSE(fs::exists(dir.path() + "/pokopen")) << "no settings are written without a display";
}

// A headless run with the command line's options plays, quits from the pause menu with
// exit code 0, and touches no settings file.
TEST(CommandLine, HeadlessRunQuitsFromThePauseMenuAndLeavesTheSettingsAlone) {
  ScratchDir dir("menu-quit");
  for (const char* sub : {"dat", "SE", "music", "en"})
    fs::create_directory_symlink(SourceDir() + "/content/" + sub, dir.path() + "/" + sub);
  WriteFile(dir.path() + "/script.txt",
            "100 key esc\n110 key up\n120 key enter\n130 key left\n140 key enter\n1000 shot late.png\n");
  std::string env = "env POKOPEN_PLATFORM=headless POKOPEN_SCRIPT=script.txt POKOPEN_MAX_FRAMES=1200 "
                    "SDL_AUDIODRIVER=dummy XDG_CONFIG_HOME=" + dir.path() + "/config ";
  int status = -1;
  std::string errors;
  Capture("cd " + dir.path() + " && " + env + Program() + " --window --lang en", &status, &errors);
  EXPECT_EQ(status, 0) << errors;
  EXPECT_FALSE(fs::exists(dir.path() + "/late.png")) << "the game went on after Quit";
  EXPECT_FALSE(fs::exists(dir.path() + "/config"));
}

// --- the pause menu on the headless platform ---------------------------------------------

struct Recorder {
  std::vector<std::vector<uint32_t>> frames;
  static void Hook(int64_t, void* user) {
    int32_t w = 0, h = 0;
    static_cast<Recorder*>(user)->frames.push_back(hl::LastFrame(&w, &h));
  }
};

void Key(int64_t present, int vk) {
  hl::ScriptEvent e;
  e.frame = present;
  e.verb = hl::Verb::Key;
  e.x = vk;
  hl::QueueEvent(e);
}

constexpr int kEsc = 0x1B, kEnter = 0x0D, kUp = 0x26, kDown = 0x28, kLeft = 0x25, kRight = 0x27;

// The title's fade-in runs 63 frames; the menu opens at its 20th for 45 presents. The frame
// after Resume is the 21st of the fade, and every later frame is the one the game would have
// shown, 45 presents late.
TEST(PauseMenu, FreezesTheGameAndResumesWithTheNextFrame) {
  Recorder plain, paused;
  int64_t start = 0;
  {
    GameSession s("menu-plain", true);
    ASSERT_EQ(s.started(), 0);
    start = s.presents();
    hl::SetPresentHook(&Recorder::Hook, &plain);
    s.Close(start + 120);
    TitleScreen().Run(1);
  }
  constexpr int kOpenAt = 20, kHeld = 45;
  {
    GameSession s("menu-paused", true);
    ASSERT_EQ(s.started(), 0);
    ASSERT_EQ(s.presents(), start);
    hl::SetPresentHook(&Recorder::Hook, &paused);
    Key(start + kOpenAt, kEsc);
    Key(start + kOpenAt + kHeld, kEsc);
    s.Close(start + 120 + kHeld);
    TitleScreen().Run(1);
  }
  ASSERT_EQ(paused.frames.size(), plain.frames.size() + kHeld);
  for (int i = 0; i < kOpenAt; ++i) EXPECT_EQ(paused.frames[i], plain.frames[i]) << "frame " << i;
  // The menu's frames show the frozen frame darkened, with the menu over it.
  const std::vector<uint32_t>& under = plain.frames[kOpenAt - 1];
  const std::vector<uint32_t>& menu = paused.frames[kOpenAt];
  EXPECT_NE(menu, under);
  EXPECT_EQ(paused.frames[kOpenAt + kHeld - 1], menu) << "nothing moves under the menu";
  EXPECT_NE(menu[10 * 640 + 10], under[10 * 640 + 10]) << "the frame is dimmed";
  for (size_t i = kOpenAt; i < plain.frames.size(); ++i)
    ASSERT_EQ(paused.frames[i + kHeld], plain.frames[i]) << "game frame " << i;
}

// The music holds still: silence while the menu is open, and afterwards the very samples
// the game would have played. The ending's streamed music is decoded afresh in each run,
// so two runs in one process can be compared sample for sample.
TEST(PauseMenu, HoldsTheMusicWhereItWas) {
  auto run = [](int held, std::vector<int16_t>* audio) {
    GameSession s(held ? "menu-sound-paused" : "menu-sound-plain", true);
    ASSERT_EQ(s.started(), 0);
    int64_t p0 = s.presents();
    hl::SetAudioCapture(true);
    hl::TakeCapturedAudio();
    if (held) {
      Key(p0 + 80, kEsc);
      Key(p0 + 80 + held, kEsc);
    }
    s.Close(p0 + 240 + held);
    EndingScreen().Run(0);
    *audio = hl::TakeCapturedAudio();
  };
  constexpr int kHeld = 30;
  std::vector<int16_t> plain, paused;
  run(0, &plain);
  run(kHeld, &paused);
  constexpr size_t kPerFrame = 735 * 2;
  ASSERT_GT(paused.size(), plain.size() + (kHeld - 2) * kPerFrame);
  size_t menuFrom = 81 * kPerFrame, menuTo = (80 + kHeld - 1) * kPerFrame;
  EXPECT_TRUE(std::all_of(paused.begin() + menuFrom, paused.begin() + menuTo, [](int16_t v) { return v == 0; }));
  size_t before = 70 * kPerFrame;
  EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + before, paused.begin()));
  // After the menu, the music goes on as in the plain run, later by the time held (to
  // within a few samples of the virtual clock's microsecond steps).
  size_t from = 90 * kPerFrame, length = 140 * kPerFrame;
  ASSERT_GT(plain.size(), from + length);
  bool matched = false;
  for (int shift = -8; shift <= 8 && !matched; shift += 2) {
    size_t at = from + kHeld * kPerFrame + shift;
    matched = std::equal(plain.begin() + from, plain.begin() + from + length, paused.begin() + at);
  }
  EXPECT_TRUE(matched);
  EXPECT_TRUE(std::any_of(plain.begin() + from, plain.begin() + from + length, [](int16_t v) { return v != 0; }))
      << "the compared stretch must hold music";
}

// Keyboard and mouse work the menu; the volumes and full screen change at once (in memory
// here: the headless platform keeps no settings file).
TEST(PauseMenu, KeyboardAndMouseChangeTheSettings) {
  GameSession s("menu-settings", true);
  ASSERT_EQ(s.started(), 0);
  int64_t p0 = s.presents();
  Key(p0 + 70, kEsc);
  Key(p0 + 72, kDown);   // full screen
  Key(p0 + 74, kEnter);  // on
  Key(p0 + 75, kDown);   // scaling: fit, as full screen has it
  Key(p0 + 76, kRight);  // pixel-perfect
  Key(p0 + 77, kDown);   // music volume
  Key(p0 + 78, kLeft);
  Key(p0 + 80, kLeft);   // 80 %
  Key(p0 + 82, kDown);   // effects volume
  Key(p0 + 84, kRight);  // stays at 100
  // The mouse: the effects value's left half steps it down, then Resume is clicked.
  s.Click(p0 + 90, 355, 84 + 4 * 44 + 19);
  s.Click(p0 + 95, 250, 84 + 19);
  s.Close(p0 + 140);
  TitleScreen().Run(1);
  plat::DesktopSettings now = plat::CurrentSettings();
  EXPECT_TRUE(now.fullscreen);
  EXPECT_TRUE(plat::DesktopFullscreen());
  EXPECT_EQ(now.scaling, plat::Scaling::Pixel);
  EXPECT_EQ(now.musicVolume, 80);
  EXPECT_EQ(now.effectsVolume, 90);
  EXPECT_FALSE(plat::SoundMixerPaused());
  // Resumed by the click: the game ran on to the close, 140 presents in all.
  EXPECT_EQ(s.presents() - p0, 140);
}

// Closing the window while the menu is open ends the game as closing always does.
TEST(PauseMenu, ClosingTheWindowUnderTheMenuEndsTheGame) {
  GameSession s("menu-close", true);
  ASSERT_EQ(s.started(), 0);
  int64_t p0 = s.presents();
  Key(p0 + 70, kEsc);
  s.Close(p0 + 90);
  TitleScreen().Run(1);
  EXPECT_EQ(g_game.SceneCode, kSceneQuit);
  EXPECT_EQ(s.presents() - p0, 90);
  EXPECT_FALSE(plat::SoundMixerPaused());
}

// Pictures of the menu in both languages, for people to look at (build/.../scratch).
TEST(PauseMenu, PicturesInBothLanguages) {
  for (const char* lang : {"ja", "en"}) {
    GameSession s(std::string("menu-picture-") + lang, true, lang);
    ASSERT_EQ(s.started(), 0);
    int64_t p0 = s.presents();
    Key(p0 + 70, kEsc);
    for (int i = 0; i < 5; ++i) Key(p0 + 71 + i, kDown);  // the language row
    Key(p0 + 76, kRight);  // Japanese, in its own face, and the note
    hl::ScriptEvent shot;
    shot.verb = hl::Verb::Shot;
    shot.frame = p0 + 78;
    shot.file = BinaryDir() + "/scratch/pause-menu-" + lang + ".png";
    hl::QueueEvent(shot);
    Key(p0 + 79, kRight);  // English
    shot.frame = p0 + 81;
    shot.file = BinaryDir() + "/scratch/pause-menu-english-" + lang + ".png";
    hl::QueueEvent(shot);
    Key(p0 + 82, kRight);  // back to the desktop's
    Key(p0 + 83, kDown);   // quit
    Key(p0 + 84, kEnter);
    shot.frame = p0 + 86;
    shot.file = BinaryDir() + "/scratch/pause-question-" + lang + ".png";
    hl::QueueEvent(shot);
    Key(p0 + 88, kLeft);
    Key(p0 + 89, kEnter);  // yes
    TitleScreen().Run(1);
    EXPECT_EQ(g_game.SceneCode, kSceneQuit);
    EXPECT_TRUE(fs::exists(BinaryDir() + "/scratch/pause-menu-" + std::string(lang) + ".png"));
    EXPECT_TRUE(fs::exists(BinaryDir() + "/scratch/pause-question-" + std::string(lang) + ".png"));
    EndEngine();
  }
}

}  // namespace

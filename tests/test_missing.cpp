// Missing content or services, one at a time: the game still starts and plays stage 1-1 to
// its saved end, invisible, silent or without text as the case may be.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>
#include <string>

#include "Game.h"
#include "TestSupport.h"
#include "platform/Headless.h"
#include "platform/MidiSequencer.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// Plays the stage 1-1 script in a folder holding the listed parts of the content.
void PlayStageOneOne(const std::string& name, std::initializer_list<const char*> parts) {
  ScratchDir dir(name);
  for (const char* part : parts)
    fs::create_directory_symlink(fs::path(SourceDir()) / "content" / part, part);
  UseHeadless();
  std::string error;
  ASSERT_TRUE(plat::headless::LoadScriptFile((SourceDir() + "/tests/scripts/stage-1-1.txt").c_str(), &error))
      << error;
  EXPECT_EQ(GameMain(), 0);
  std::string expected(24, '\0');
  expected[0] = 1;
  expected[4] = 2;
  EXPECT_EQ(ReadFile("savedate.dat"), expected);
}

}  // namespace

TEST(Missing, PicturesFolder) { PlayStageOneOne("missing-dat", {"SE", "music"}); }
TEST(Missing, SoundEffectsFolder) { PlayStageOneOne("missing-se", {"dat", "music"}); }
TEST(Missing, MusicFolder) { PlayStageOneOne("missing-music", {"dat", "SE"}); }

TEST(Missing, SoundFont) {
  const char* none[] = {"/nonexistent/none.sf2"};
  plat::MciSetSoundFontCandidates(none, 1);
  unsetenv("POKOPEN_SOUNDFONT");
  PlayStageOneOne("missing-soundfont", {"dat", "SE", "music"});
}

TEST(Missing, JapaneseFont) {
  fs::path conf = fs::path(BinaryDir()) / "scratch" / ("latin-only-" + std::to_string(::getpid()));
  fs::create_directories(conf / "cache");
  WriteFile((conf / "fonts.conf").string(),
            "<?xml version=\"1.0\"?>\n<fontconfig>\n<dir>/usr/share/fonts/truetype/dejavu</dir>\n"
            "<cachedir>" + (conf / "cache").string() + "</cachedir>\n</fontconfig>\n");
  setenv("FONTCONFIG_FILE", (conf / "fonts.conf").string().c_str(), 1);
  PlayStageOneOne("missing-font", {"dat", "SE", "music"});
}

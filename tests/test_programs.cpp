// The real program as a player or a packager runs it: the stage 1-1 script from the title to
// a saved game, and the installed launcher saving into the player's data folder.
#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"

using namespace testsupport;

namespace {
// The 24 bytes expected in the save file, all zero but two: the difficulty at offset 0 and the
// stage at offset 4. SaveSlot1(1, 2) is 01 00 00 00 02 00 00 00 and sixteen zeros.
std::string SaveSlot1(int difficulty, int stage) {
  std::string out(24, '\0');
  out[0] = static_cast<char>(difficulty);
  out[4] = static_cast<char>(stage);
  return out;
}

std::string Script() { return SourceDir() + "/tests/scripts/stage-1-1.txt"; }
}  // namespace

TEST(Program, StageOneOneScriptSavesSlotOneAndWritesScreenshots) {
  ScratchDir dir("program-stage11");
  // The program finds its content relative to the folder it runs in, so the three folders are
  // linked into the scratch folder, where the save file and screenshots also land.
  for (const char* part : {"dat", "SE", "music"})
    ASSERT_EQ(RunProgram("ln -s " + SourceDir() + "/content/" + part + " " + part), 0);
  std::string errors;
  int code = RunProgram("POKOPEN_PLATFORM=headless POKOPEN_LOCK_DIR=" + dir.path() + " POKOPEN_SCRIPT=" +
                        Script() + " " + BinaryDir() + "/game/pokopen >/dev/null", &errors);
  EXPECT_EQ(code, 0) << errors;
  // The script plays stage 1, and the save names stage 2, the one to continue with.
  EXPECT_EQ(ReadFile("savedate.dat"), SaveSlot1(1, 2));
  // A PNG file begins with the byte 0x89 and then the letters PNG, hence the offset of 1.
  for (const char* shot : {"title.png", "difficulty.png", "talk.png", "puzzle.png", "save-dialog.png", "next-talk.png"})
    EXPECT_EQ(ReadFile(shot).substr(1, 3), "PNG") << shot;
}

TEST(Program, InstalledLauncherSavesInTheDataFolder) {
  ScratchDir dir("program-install");
  std::string prefix = dir.path() + "/prefix";
  std::string errors;
  ASSERT_EQ(RunProgram("cmake --install " + BinaryDir() + " --prefix " + prefix + " >/dev/null", &errors), 0)
      << errors;
  std::string data = dir.path() + "/data";
  int code = RunProgram("XDG_DATA_HOME=" + data + " POKOPEN_PLATFORM=headless POKOPEN_LOCK_DIR=" + dir.path() +
                        " POKOPEN_SCRIPT=" + Script() + " " + prefix + "/bin/pokopen >/dev/null", &errors);
  EXPECT_EQ(code, 0) << errors;
  EXPECT_EQ(ReadFile(data + "/pokopen/savedate.dat"), SaveSlot1(1, 2));
  // Exit code 1 from test -e means that the file does not exist: nothing was saved into the
  // installed content.
  EXPECT_EQ(RunProgram("test -e " + prefix + "/share/pokopen/content/savedate.dat"), 1);
  EXPECT_EQ(RunProgram("test -L " + data + "/pokopen/dat"), 0) << "content is linked, not copied";
}

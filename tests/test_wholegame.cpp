// The whole game, title to ending, through the real screens: a player that solves every
// board, saves after every stage, loads once, loses on purpose, and reads the hint page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AutoPlayer.h"
#include "EndScreens.h"
#include "Engine.h"
#include "Game.h"
#include "TestSupport.h"

using namespace testsupport;

namespace {

// Gives the 24 bytes expected of a save file where just the first slot is filled: difficulty in
// byte 0, stage in byte 4, zeros elsewhere. Slots lie eight bytes apart, as the tests for slots 2
// and 3 show.
std::string Slot1(int difficulty, int stage) {
  std::string out(24, '\0');
  out[0] = static_cast<char>(difficulty);
  out[4] = static_cast<char>(stage);
  return out;
}

// The screens of one stage played and saved: talk, puzzle, talk, save.
void AddStage(std::vector<int>* scenes) {
  for (int code : {kSceneTalkBefore, kScenePuzzle, kSceneTalkAfter, kSceneSave}) scenes->push_back(code);
}

}  // namespace

// Level one has four stages. The load after stage 2 passes through the title and the load screen,
// and play goes on with stage 3 without choosing a difficulty again.
TEST(WholeGame, LevelOneWithSavesAndALoadFromTheTitle) {
  GameSession s("whole-level1");
  ASSERT_EQ(s.started(), 0);
  AutoPlan plan;
  plan.difficulty = 1;
  plan.loadAfterStage = 2;
  AutoPlayer player(&s, plan);
  // The loop takes its first screen from SceneCode, so this is set before the call; the player has
  // to exist by then to record the screens.
  g_game.SceneCode = kSceneTitle;
  RunSceneLoop();
  std::vector<int> expected = {kSceneTitle, kSceneDifficulty};
  AddStage(&expected);
  AddStage(&expected);
  expected.push_back(kSceneTitleNoFade);
  expected.push_back(kSceneLoad);
  AddStage(&expected);
  AddStage(&expected);
  expected.push_back(kSceneEnding);
  expected.push_back(kSceneTitle);
  EXPECT_EQ(player.scenes, expected);
  // A save names the stage to play next: finishing stages 1, 2 and 3 gives 2, 3 and 4. Stage 4 is
  // the last, so its save screen adds no 5.
  std::vector<std::string> files = {"", Slot1(1, 2), Slot1(1, 3), Slot1(1, 4)};
  EXPECT_EQ(player.saveFiles, files);
  EXPECT_EQ(ReadFile("savedate.dat"), Slot1(1, 4)) << "the finished level is not saved";
  EXPECT_EQ(g_game.SceneCode, kSceneQuit);
}

TEST(WholeGame, LevelTwoWithThreeLossesAndTheHintPage) {
  GameSession s("whole-level2");
  AutoPlan plan;
  plan.difficulty = 2;
  plan.saveSlot = 2;
  plan.loseStage = 1;
  plan.loseCount = 3;
  AutoPlayer player(&s, plan);
  g_game.SceneCode = kSceneTitle;
  RunSceneLoop();
  std::vector<int> expected = {kSceneTitle, kSceneDifficulty, kSceneTalkBefore};
  // A loss leads back to the puzzle and not to the talk before it, so the talk stands once, ahead
  // of this loop.
  for (int i = 0; i < 3; ++i) {
    expected.push_back(kScenePuzzle);
    expected.push_back(kSceneGameOver);
  }
  expected.push_back(kScenePuzzle);
  expected.push_back(kSceneTalkAfter);
  expected.push_back(kSceneSave);
  for (int stage = 2; stage <= 6; ++stage) AddStage(&expected);
  expected.push_back(kSceneEnding);
  expected.push_back(kSceneTitle);
  EXPECT_EQ(player.scenes, expected);
  EXPECT_EQ(player.losses, 3);
  // Three losses in a row show the hint page once, not once for each loss.
  EXPECT_EQ(Screens().gameOver->hintPagesShown(), 1);
  std::string file(24, '\0');
  file[8] = 2;
  file[12] = 6;
  EXPECT_EQ(ReadFile("savedate.dat"), file);
}

TEST(WholeGame, LevelThreeWithEveryInterference) {
  GameSession s("whole-level3");
  AutoPlan plan;
  plan.difficulty = 3;
  plan.saveSlot = 3;
  plan.loadAfterStage = 5;
  AutoPlayer player(&s, plan);
  g_game.SceneCode = kSceneTitle;
  RunSceneLoop();
  std::vector<int> expected = {kSceneTitle, kSceneDifficulty};
  for (int stage = 1; stage <= 5; ++stage) AddStage(&expected);
  expected.push_back(kSceneTitleNoFade);
  expected.push_back(kSceneLoad);
  for (int stage = 6; stage <= 8; ++stage) AddStage(&expected);
  expected.push_back(kSceneEnding);
  expected.push_back(kSceneTitle);
  EXPECT_EQ(player.scenes, expected);
  // Slot 3 starts at byte 16; the 8 is the last stage of level three.
  std::string file(24, '\0');
  file[16] = 3;
  file[20] = 8;
  EXPECT_EQ(ReadFile("savedate.dat"), file);
}

// Closing the window at any moment of a playthrough ends the game through its shutdown
// sequence, once, and leaves no engine block alive. POKOPEN_CLOSE_SAMPLES sets how many
// moments of each level are tried (default 6; the long run uses a hundred or more).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>

#include "AutoPlayer.h"
#include "Engine.h"
#include "Game.h"
#include "TestSupport.h"

using namespace testsupport;

namespace {

int64_t PlaythroughLength(int difficulty) {
  GameSession s("closing-length");
  AutoPlan plan;
  plan.difficulty = difficulty;
  plan.loseStage = 1;
  plan.loseCount = 1;
  AutoPlayer player(&s, plan);
  int64_t p0 = s.presents();
  g_game.SceneCode = kSceneTitle;
  RunSceneLoop();
  return s.presents() - p0;
}

}  // namespace

void CloseAtSampledFrames(int difficulty) {
  const char* env = std::getenv("POKOPEN_CLOSE_SAMPLES");
  int samples = env ? std::max(1, std::atoi(env)) : 6;
  {
    int64_t length = PlaythroughLength(difficulty);
    ASSERT_GT(length, 1000);
    std::mt19937 random(difficulty);
    for (int i = 0; i < samples; ++i) {
      int64_t at = 1 + (length * i) / samples + static_cast<int64_t>(random() % (length / samples + 1));
      int blocksBefore = GetMemoryBlockCount();
      {
        GameSession s("closing-run");
        AutoPlan plan;
        plan.difficulty = difficulty;
        plan.loseStage = 1;
        plan.loseCount = 1;
        plan.closeAtTitleAfterEnding = true;
        AutoPlayer player(&s, plan);
        s.Close(s.presents() + at);
        g_game.SceneCode = kSceneTitle;
        RunSceneLoop();
        EXPECT_EQ(g_game.SceneCode, kSceneQuit) << "closed at " << at;
      }
      EXPECT_EQ(GetMemoryBlockCount(), blocksBefore) << "engine blocks left alive after closing at " << at;
    }
  }
}

TEST(Closing, AtAnyFrameOfLevelOne) { CloseAtSampledFrames(1); }
TEST(Closing, AtAnyFrameOfLevelTwo) { CloseAtSampledFrames(2); }
TEST(Closing, AtAnyFrameOfLevelThree) { CloseAtSampledFrames(3); }

// The title, difficulty, dialog, fade and save screens driven frame by frame on the
// headless platform. Frame numbers count presents: a click queued for present P is seen by
// the frame whose flip was the P-th present.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Common.h"
#include "Engine.h"
#include "Game.h"
#include "Screens.h"
#include "TestSupport.h"
#include "platform/Headless.h"

using namespace testsupport;

namespace {

std::string SaveBytes(int d1, int s1, int d2, int s2, int d3, int s3) {
  std::string out;
  for (int v : {d1, s1, d2, s2, d3, s3})
    for (int i = 0; i < 4; ++i) out += static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
  return out;
}

// Points inside the screens' hit boxes.
constexpr int kItemX = 250;
constexpr int kYesX = 200, kYesY = 270, kNoX = 400, kNoY = 270;
constexpr int kRightButtonX = 500, kRightButtonY = 440, kDeleteX = 300, kDeleteY = 440;
int SlotY(int n) { return 180 + 80 * (n - 1); }

}  // namespace

TEST(Title, FadeInIgnoresClicksAndTheChoiceAnimationTakes121Frames) {
  GameSession s("title-fade");
  ASSERT_EQ(s.started(), 0);
  int64_t p0 = s.presents();
  s.Click(p0 + 30, kItemX, 290);   // during the 63-frame fade-in: ignored
  s.Click(p0 + 64, kItemX, 290);   // the first frame of the menu
  TitleScreen title;
  title.Run(1);
  EXPECT_EQ(g_game.SceneCode, kSceneDifficulty);
  EXPECT_EQ(s.presents() - p0, 64 + 122);
}

TEST(Title, RowBordersFollowIntegerDivision) {
  struct Case {
    int y;
    int scene;
  } cases[] = {{320, kSceneLoad}, {319, kSceneDifficulty}, {370, kSceneQuit}, {419, kSceneQuit}};
  for (const Case& c : cases) {
    GameSession s("title-rows");
    int64_t p0 = s.presents();
    s.Click(p0 + 1, kItemX, c.y);
    TitleScreen title;
    title.Run(0);
    EXPECT_EQ(g_game.SceneCode, c.scene) << "y " << c.y;
    EXPECT_EQ(s.presents() - p0, 1 + 122) << "y " << c.y;
    EndEngine();
  }
}

TEST(Title, NoChoiceOnTheTopBorderOrTheEmptyFourthRow) {
  for (int y : {270, 440}) {
    GameSession s("title-nothing");
    int64_t p0 = s.presents();
    s.Click(p0 + 1, kItemX, y);
    s.Close(p0 + 20);
    TitleScreen title;
    title.Run(0);
    EXPECT_EQ(g_game.SceneCode, kSceneQuit) << "y " << y;
    EXPECT_EQ(s.presents() - p0, 20) << "y " << y;
    EndEngine();
  }
}

TEST(Title, StartingResetsFailCount) {
  GameSession s("title-failcount");
  g_game.FailCount = 2;
  s.Close(s.presents() + 2);
  TitleScreen title;
  title.Run(0);
  EXPECT_EQ(g_game.FailCount, 0);
}

TEST(Dialog, AnswerOnTheFirstFrameStillBlinksTwentyFrames) {
  struct Case {
    int x, y, result;
  } cases[] = {{kYesX, kYesY, 3}, {kNoX, kNoY, 2}};
  for (const Case& c : cases) {
    GameSession s("dialog-blink");
    int64_t p0 = s.presents();
    s.Click(p0 + 1, c.x, c.y);
    EXPECT_EQ(ConfirmDialog(kDialogBackToTitle), c.result);
    EXPECT_EQ(s.presents() - p0, 21);
    EXPECT_EQ(g_game.ClickWait, 15);
    EndEngine();
  }
}

TEST(Dialog, EdgesAndTheGapBetweenButtonsDoNothing) {
  GameSession s("dialog-edges");
  int64_t p0 = s.presents();
  s.Click(p0 + 1, 150, 270);  // on the yes box's left edge
  s.Click(p0 + 3, 200, 240);  // on its top edge
  s.Click(p0 + 5, 320, 270);  // between the buttons
  s.Close(p0 + 10);
  EXPECT_LT(ConfirmDialog(kDialogContinue), 2);
  EXPECT_EQ(s.presents() - p0, 10);
}

TEST(Dialog, ClosingWhileTheYesBlinksReturnsOne) {
  GameSession s("dialog-close");
  int64_t p0 = s.presents();
  s.Click(p0 + 1, kYesX, kYesY);
  s.Close(p0 + 5);
  EXPECT_EQ(ConfirmDialog(kDialogSave), 1);
}

TEST(Fade, RunsSixtyThreeFramesOrStopsWhenClosed) {
  {
    GameSession s("fade-full");
    int64_t p0 = s.presents();
    EXPECT_EQ(FadeOut(), 0);
    EXPECT_EQ(s.presents() - p0, 63);
    EndEngine();
  }
  GameSession s("fade-closed");
  int64_t p0 = s.presents();
  s.Close(p0 + 10);
  EXPECT_EQ(FadeOut(), 1);
  EXPECT_EQ(s.presents() - p0, 10);
}

// The half-transparent box under the back button covers exactly the button picture, as on
// the save screen: the column right of it and the row below it show the background alone.
TEST(Difficulty, BackButtonBoxCoversTheButtonPictureOnly) {
  GameSession s("difficulty-back-box", true);
  static std::vector<uint32_t> shown;
  shown.clear();
  const int64_t p0 = s.presents();
  static int64_t wanted;
  wanted = p0 + 10;
  plat::headless::SetPresentHook(
      [](int64_t present, void*) {
        int32_t w, h;
        if (present == wanted) shown = plat::headless::LastFrame(&w, &h);
      },
      nullptr);
  s.Click(p0 + 20, 330, 240);  // level 2 ends the screen
  DifficultyScreen screen;
  screen.Run(0);
  plat::headless::SetPresentHook(nullptr, nullptr);
  ASSERT_EQ(shown.size(), 640u * 480u);
  // The background alone, drawn as the screen draws it.
  SetBrightness(255);
  DrawPicture(0, 0, 6, 0);
  ASSERT_EQ(FlipPageFrame(), 0);
  int32_t w, h;
  const std::vector<uint32_t> background = plat::headless::LastFrame(&w, &h);
  ASSERT_EQ(background.size(), 640u * 480u);
  auto at = [](const std::vector<uint32_t>& f, int x, int y) { return f[size_t(y) * 640 + x] & 0xFFFFFF; };
  for (int y = 420; y <= 469; ++y) EXPECT_EQ(at(shown, 629, y), at(background, 629, y)) << y;
  for (int x = 430; x <= 629; ++x) EXPECT_EQ(at(shown, x, 469), at(background, x, 469)) << x;
  EXPECT_NE(at(shown, 628, 445), at(background, 628, 445)) << "the button itself is drawn";
}

TEST(Difficulty, ChoosingALevelAlwaysStartsAtStageOne) {
  GameSession s("difficulty-level");
  g_game.Stage = 5;
  g_game.Difficulty = 3;
  int64_t p0 = s.presents();
  s.Click(p0 + 1, 330, 240);  // level 2
  DifficultyScreen screen;
  screen.Run(0);
  EXPECT_EQ(g_game.SceneCode, kSceneTalkBefore);
  EXPECT_EQ(g_game.Difficulty, 2);
  EXPECT_EQ(g_game.Stage, 1);
  EXPECT_EQ(s.presents() - p0, 1 + 122);
}

TEST(Difficulty, AnsweringNoToBackReopensInputAtOnce) {
  GameSession s("difficulty-back-no");
  int64_t p0 = s.presents();
  s.Click(p0 + 1, kRightButtonX, kRightButtonY);  // back: the dialog opens in this frame
  s.Click(p0 + 3, kNoX, kNoY);                    // dialog frame 2; returns 20 frames later
  s.Click(p0 + 24, 530, 240);                     // level 3, the first frame after the dialog
  DifficultyScreen screen;
  screen.Run(0);
  EXPECT_EQ(g_game.SceneCode, kSceneTalkBefore);
  EXPECT_EQ(g_game.Difficulty, 3);
  EXPECT_EQ(s.presents() - p0, 24 + 122);
}

TEST(Difficulty, ConfirmedBackFadesToTheTitle) {
  GameSession s("difficulty-back-yes");
  int64_t p0 = s.presents();
  s.Click(p0 + 1, kRightButtonX, kRightButtonY);
  s.Click(p0 + 3, kYesX, kYesY);
  DifficultyScreen screen;
  screen.Run(0);
  EXPECT_EQ(g_game.SceneCode, kSceneTitleNoFade);
  EXPECT_EQ(s.presents() - p0, 23 + 63);
}

TEST(Save, SavingWritesTheNextStageAndContinues) {
  GameSession s("save-roundtrip");
  g_game.Difficulty = 1;
  g_game.Stage = 2;
  int64_t p0 = s.presents();
  s.Click(p0 + 1, kYesX, kYesY);             // save? yes: returns after present p0 + 21
  s.Click(p0 + 36, 300, SlotY(1));           // the first frame the cool-down of 15 allows
  s.Click(p0 + 40, 300, SlotY(2));           // within the 20-frame cool-down: ignored
  s.Click(p0 + 57, 300, SlotY(1));           // again into slot 1
  s.Click(p0 + 78, kRightButtonX, kRightButtonY);
  s.Click(p0 + 80, kYesX, kYesY);            // continue? yes
  SaveLoadScreen screen;
  screen.Run(1);
  EXPECT_EQ(g_game.SceneCode, kSceneTalkBefore);
  EXPECT_EQ(g_game.Stage, 3);
  EXPECT_EQ(ReadFile("savedate.dat"), SaveBytes(1, 3, 0, 0, 0, 0));
  EXPECT_EQ(s.presents() - p0, 100 + 63);
}

TEST(Save, FinalStageGoesToTheEndingWithoutDialogs) {
  GameSession s("save-final");
  g_game.Difficulty = 1;
  g_game.Stage = 4;
  int64_t p0 = s.presents();
  SaveLoadScreen screen;
  screen.Run(1);
  EXPECT_EQ(g_game.SceneCode, kSceneEnding);
  EXPECT_EQ(g_game.Stage, 4);
  EXPECT_EQ(s.presents() - p0, 63);
  EXPECT_EQ(ReadFile("savedate.dat"), "");
}

TEST(Save, DecliningToSaveStillOffersToContinue) {
  struct Case {
    int continueX, continueY, scene;
  } cases[] = {{kYesX, kYesY, kSceneTalkBefore}, {kNoX, kNoY, kSceneTitleNoFade}};
  for (const Case& c : cases) {
    GameSession s("save-decline");
    g_game.Difficulty = 2;
    g_game.Stage = 3;
    int64_t p0 = s.presents();
    s.Click(p0 + 1, kNoX, kNoY);                 // save? no: returns after present p0 + 21
    s.Click(p0 + 23, c.continueX, c.continueY);  // still inside the dialog's cool-down of 15
    s.Click(p0 + 36, c.continueX, c.continueY);
    SaveLoadScreen screen;
    screen.Run(1);
    EXPECT_EQ(g_game.SceneCode, c.scene);
    EXPECT_EQ(g_game.Stage, 4);
    EXPECT_EQ(s.presents() - p0, 56 + 63);
    EndEngine();
  }
}

TEST(Load, LoadingASlotStartsItsStage) {
  GameSession s("load-slot");
  WriteFile("savedate.dat", SaveBytes(1, 3, 2, 5, 0, 0));
  int64_t p0 = s.presents();
  s.Click(p0 + 1, 300, SlotY(2));
  SaveLoadScreen screen;
  screen.Run(0);
  EXPECT_EQ(g_game.SceneCode, kSceneTalkBefore);
  EXPECT_EQ(g_game.Difficulty, 2);
  EXPECT_EQ(g_game.Stage, 5);
  EXPECT_EQ(s.presents() - p0, 1 + 63);
}

TEST(Load, DeleteModeClearsOccupiedSlotsAndWritesAtOnce) {
  GameSession s("load-delete");
  WriteFile("savedate.dat", SaveBytes(1, 3, 0, 0, 3, 8));
  int64_t p0 = s.presents();
  s.Click(p0 + 1, kDeleteX, kDeleteY);        // delete mode on, cool-down 20
  s.Click(p0 + 22, 300, SlotY(3));            // deleted
  s.Click(p0 + 43, 300, SlotY(2));            // empty: refused
  s.Click(p0 + 64, kDeleteX, kDeleteY);       // delete mode off
  s.Click(p0 + 85, kRightButtonX, kRightButtonY);
  s.Click(p0 + 87, kYesX, kYesY);             // back to the title
  SaveLoadScreen screen;
  screen.Run(0);
  EXPECT_EQ(ReadFile("savedate.dat"), SaveBytes(1, 3, 0, 0, 0, 0));
  EXPECT_EQ(g_game.SceneCode, kSceneTitleNoFade);
}

// A damaged slot cannot be loaded, but like any slot with a difficulty it can be deleted; a
// slot without a difficulty is empty and stays as it is.
TEST(Load, DeleteModeClearsDamagedSlotsToo) {
  GameSession s("load-delete-damaged");
  WriteFile("savedate.dat", SaveBytes(4, 2, -1, 3, 0, 7));
  int64_t p0 = s.presents();
  s.Click(p0 + 1, kDeleteX, kDeleteY);
  s.Click(p0 + 22, 300, SlotY(1));
  s.Click(p0 + 43, 300, SlotY(2));
  s.Click(p0 + 64, 300, SlotY(3));            // empty: refused, nothing written
  s.Click(p0 + 85, kRightButtonX, kRightButtonY);
  s.Click(p0 + 87, kYesX, kYesY);
  SaveLoadScreen screen;
  screen.Run(0);
  EXPECT_EQ(ReadFile("savedate.dat"), SaveBytes(0, 0, 0, 0, 0, 7));
  EXPECT_EQ(g_game.SceneCode, kSceneTitleNoFade);
}

// Files the game never writes: every slot that is not a difficulty of 1 to 3 with a next
// stage from 2 to that difficulty's last is shown empty and refused.
TEST(Load, HostileOrDamagedFilesNeverLoadBadValues) {
  struct Case {
    std::string file;
    bool loads;
    int difficulty, stage;
  } cases[] = {
      {SaveBytes(3, 8, 0, 0, 0, 0), true, 3, 8},
      {SaveBytes(1, 4, 0, 0, 0, 0), true, 1, 4},
      {SaveBytes(1, 5, 0, 0, 0, 0), false, 0, 0},     // beyond the last stage of level 1
      {SaveBytes(4, 2, 0, 0, 0, 0), false, 0, 0},     // no level 4
      {SaveBytes(-1, 3, 0, 0, 0, 0), false, 0, 0},
      {SaveBytes(2, 1, 0, 0, 0, 0), false, 0, 0},     // stage 1 is never saved
      {SaveBytes(2, -7, 0, 0, 0, 0), false, 0, 0},
      {SaveBytes(0x7fffffff, 2, 0, 0, 0, 0), false, 0, 0},
      {SaveBytes(2, 3, 0, 0, 0, 0).substr(0, 8), true, 2, 3},   // short file: slot 1 whole
      {SaveBytes(2, 3, 0, 0, 0, 0).substr(0, 4), false, 0, 0},  // slot 1 cut short
      {SaveBytes(2, 3, 0, 0, 0, 0) + "trailing bytes", true, 2, 3},
      {"", false, 0, 0},
  };
  for (const Case& c : cases) {
    GameSession s("load-hostile");
    WriteFile("savedate.dat", c.file);
    g_game.Difficulty = 0;
    g_game.Stage = 0;
    int64_t p0 = s.presents();
    s.Click(p0 + 1, 300, SlotY(1));
    s.Click(p0 + 30, kRightButtonX, kRightButtonY);
    s.Click(p0 + 32, kYesX, kYesY);
    SaveLoadScreen screen;
    screen.Run(0);
    if (c.loads) {
      EXPECT_EQ(g_game.SceneCode, kSceneTalkBefore);
      EXPECT_EQ(g_game.Difficulty, c.difficulty);
      EXPECT_EQ(g_game.Stage, c.stage);
    } else {
      EXPECT_EQ(g_game.SceneCode, kSceneTitleNoFade) << "slot refused, back to the title";
      EXPECT_EQ(g_game.Difficulty, 0);
      EXPECT_EQ(g_game.Stage, 0);
    }
    EXPECT_EQ(ReadFile("savedate.dat"), c.file) << "reading never changes the file";
    EndEngine();
  }
}

TEST(Save, AFailedWriteKeepsTheSlotInMemoryAndLeavesNoTemporaryFile) {
  GameSession s("save-fails");
  // A folder where the save file belongs makes every write fail, even for the superuser.
  ASSERT_EQ(std::system("mkdir -p savedate.dat/keep"), 0);
  g_game.Difficulty = 3;
  g_game.Stage = 4;
  int64_t p0 = s.presents();
  s.Click(p0 + 1, kYesX, kYesY);
  s.Click(p0 + 36, 300, SlotY(2));
  s.Click(p0 + 57, kRightButtonX, kRightButtonY);
  s.Click(p0 + 59, kNoX, kNoY);
  SaveLoadScreen screen;
  screen.Run(1);
  EXPECT_EQ(screen.slots()[1].difficulty, 3);
  EXPECT_EQ(screen.slots()[1].stage, 5);
  EXPECT_EQ(g_game.SceneCode, kSceneTitleNoFade);
  EXPECT_EQ(RunProgram("test -d savedate.dat/keep"), 0);
  EXPECT_EQ(RunProgram("ls -A | grep -v '^savedate.dat$' | grep ."), 1) << "no stray files";
}

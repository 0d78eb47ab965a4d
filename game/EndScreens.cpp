/*
 * Runs the two screens that close a stage or a level, each as a loop that presents a frame,
 * samples the mouse and draws the next one. Both assume they are quitting until a player's choice
 * says otherwise, so a failed RunFrame ends in kSceneQuit. Their only result is the scene code
 * left in g_game for the scene loop.
 */
#include "EndScreens.h"

#include <cmath>

#include "Common.h"
#include "Engine.h"
#include "Language.h"
#include "Stages.h"

namespace {
constexpr int kGameOverBanner = 41, kGameOverBackground = 42, kAnimal = 83, kHintHeading = 84,
              kHintHeading2 = 85;
constexpr int kEndingBackground = 44, kSwinging = 45, kStill = 46, kStaffRoll = 47, kLogo = 0;
}  // namespace

int GameOverScreen::Run(int) {
  ++g_game.FailCount;
  g_game.ClickWait = 0;
  quit_ = true;
  PlayMusicFile("music//gameover.mid", kPlayBackground);
  for (int i = 0;;) {
    if (RunFrame() != 0) {
      quit_ = true;
      break;
    }
    SampleMouse();
    ++i;
    SetBrightness(2 * i);
    DrawPicture(0, 0, kGameOverBackground, 0);
    // The banner is uncovered from the left, 10 pixels a frame: nothing up to i = 60, 10 at 61,
    // 670 at 127.
    DrawGraphPart(20, 50, 0, 0, i < 60 ? 0 : 10 * i - 600, 200, g_game.Pictures[kGameOverBanner], 1, 0);
    if (i == 127) {
      quit_ = false;
      int answer = ConfirmDialog(kDialogContinueAfterGameOver);
      if (answer < 2) {
        quit_ = true;
      } else if (answer == 3) {
        g_game.SceneCode = kScenePuzzle;
      } else {
        g_game.SceneCode = kSceneTitleNoFade;
        g_game.FailCount = 0;
      }
      break;
    }
  }
  // Equality shows the page at one count only: with a threshold of 3, the third loss but not the
  // fourth. Declining has already zeroed the count.
  if (g_game.FailCount == g_game.HintThreshold) ShowHintPage();
  if (FadeOut() != 0) quit_ = true;
  // Overrides the scene the dialog chose.
  if (quit_) g_game.SceneCode = kSceneQuit;
  StopMusicPlayback();
  SetBrightness(255);
  return 0;
}

void GameOverScreen::ShowHintPage() {
  ++hintPages_;
  GetHintText(g_game.Difficulty, g_game.Stage, hints_);
  for (;;) {
    if (RunFrame() != 0) break;
    SampleMouse();
    DrawPicture(0, 0, kGameOverBackground, 0);
    DrawPicture(20, 210, kAnimal);
    DrawPicture(20, 40, kHintHeading);
    DrawPicture(40, 55, kHintHeading2);
    DrawTextLine(60, 110, g_game.ColourBlack, hints_);
    DrawTextLine(60, 145, g_game.ColourBlack, hints_ + kHintLineBytes);
    DrawTextLine(60, 180, g_game.ColourBlack, hints_ + 2 * kHintLineBytes);
    if (LeftDown() && Inside(g_game.MouseX, g_game.MouseY, 10, 10, 630, 470)) {
      quit_ = false;
      break;
    }
  }
}

int EndingScreen::Run(int) {
  g_game.ClickWait = 0;
  PlayMusicFile("music//end.mp3", kPlayBackground);
  bool leaving = false, quit = true;
  for (int t = 0, k = 0;;) {
    if (RunFrame() != 0) break;
    SampleMouse();
    ++t;
    if (leaving) ++k;
    // The two fades cannot overlap, as leaving needs t > 300. The last frame, k = 127, has
    // brightness 1.
    SetBrightness(t < 127 ? 2 * t : leaving ? 255 - 2 * k : 255);
    DrawPicture(0, 0, kEndingBackground, 0);
    DrawPictureStretched(30, 20, 329, 169, kLogo);
    int s = t < 2360 ? t : 2360;
    DrawGraphPart(60, 180, 0, s, 220, s + 300, g_game.Pictures[kStaffRoll], 1, 0);
    // One swing takes 60 frames (0.10471976 is 2π/60) and reaches 0.2 radians either way.
    float angle = std::sin(static_cast<float>(t) * 0.10471976f) / 5.0f;
    DrawGraphRotatedAbout(540, 0, 80, 0, 1.0, angle, g_game.Pictures[kSwinging], 1, 0);
    DrawPicture(300, 90, kStill);
    if (t > 300 && LeftDown() && Inside(g_game.MouseX, g_game.MouseY, 10, 10, 630, 470)) leaving = true;
    if (k == 127) {
      quit = false;
      break;
    }
  }
  g_game.SceneCode = quit ? kSceneQuit : kSceneTitle;
  SetBrightness(255);
  return 0;
}

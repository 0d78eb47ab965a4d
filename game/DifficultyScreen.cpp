// The choice of one of three levels, or back to the title through a dialog.
#include "Engine.h"
#include "Screens.h"

namespace {
constexpr int kBackground = 6, kHeading = 7, kBack = 69;

// Boxes 1, 2 and 3 start at x = 50, 250 and 450; each is 160 wide with a gap of 40.
int BoxLeft(int n) { return 50 + 200 * (n - 1); }
}  // namespace

int DifficultyScreen::Run(int) {
  g_game.ClickWait = 0;
  hover_ = 0;
  chosen_ = 0;
  // Leaving counts as quitting until a finished choice animation or a confirmed return to the
  // title clears this.
  quit_ = true;
  back_ = false;
  choice_.Reset();
  for (;;) {
    if (RunFrame() != 0) {
      quit_ = true;
      break;
    }
    SampleMouse();
    if (choice_.Advance()) {
      quit_ = false;
      break;
    }
    Draw();
    if (!HandleInput()) break;
  }
  // The order matters: the next scene is assumed first, a return to the title replaces it, and
  // quitting is applied last so that it overrides both.
  g_game.SceneCode = kSceneTalkBefore;
  g_game.Stage = 1;
  // Without a choice the previous difficulty is kept.
  if (chosen_ >= 1 && chosen_ <= 3) g_game.Difficulty = chosen_;
  if (back_) {
    if (FadeOut() != 0) quit_ = true;
    g_game.SceneCode = kSceneTitleNoFade;
  }
  if (quit_) g_game.SceneCode = kSceneQuit;
  SetBrightness(255);
  return 0;
}

void DifficultyScreen::Draw() {
  SetBrightness(choice_.fade());
  DrawPicture(0, 0, kBackground, 0);
  DrawPicture(130, 20, kHeading);
  SetBlendMode(1, 128);
  DrawRectangle(430, 420, 629, 469, g_game.ColourGray, 1);
  SetBlendMode(0, 0);
  DrawPictureStretched(430, 420, 629, 469, kBack);
  for (int n = 1; n <= 3; ++n) DrawPicture(BoxLeft(n), 360, 10 + n);
  for (int n = 1; n <= 3; ++n) {
    int left = BoxLeft(n);
    if (hover_ == n) {
      // The hovered box alone blinks and is drawn 20 pixels larger on each side; the brightness
      // then goes back to the screen's fade for the boxes after it.
      SetBrightness(choice_.itemBrightness());
      DrawPictureStretched(left - 20, 140, left + 179, 339, 7 + n);
      SetBrightness(choice_.fade());
    } else {
      DrawPictureStretched(left, 160, left + 159, 319, 7 + n);
    }
  }
}

bool DifficultyScreen::HandleInput() {
  if (g_game.ClickWait != 0) return true;
  int x = g_game.MouseX, y = g_game.MouseY;
  for (int n = 1; n <= 3; ++n) {
    if (Inside(x, y, BoxLeft(n), 160, BoxLeft(n) + 160, 320) && n != hover_) {
      PlayEffect(8);
      hover_ = n;
    }
  }
  if (!LeftDown()) return true;
  // The click is tested by position, not by hover_, since hover_ keeps its value after the cursor
  // has left the boxes.
  for (int n = 1; n <= 3; ++n)
    if (Inside(x, y, BoxLeft(n), 160, BoxLeft(n) + 160, 320)) chosen_ = n;
  if (Inside(x, y, 430, 420, 630, 470)) {
    PlayEffect(2);
    // Runs its own frame loop and returns with ClickWait at 15, which is cleared so this screen
    // takes input again. Answer 2 falls through, and the screen goes on.
    int answer = ConfirmDialog(kDialogBackToTitle);
    g_game.ClickWait = 0;
    if (answer < 2) {
      quit_ = true;
      return false;
    }
    if (answer == 3) {
      quit_ = false;
      back_ = true;
      return false;
    }
  }
  if (chosen_ != 0) {
    PlayEffect(0);
    g_game.ClickWait = 1;
    choice_.Choose();
  }
  return true;
}

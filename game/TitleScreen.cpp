// The title: a logo wiped in on the first run, then three items with a hovered band.
#include "Engine.h"
#include "Screens.h"

namespace {
// Plays the music, then runs a frame loop that ends in the choice of the next scene. While fadeIn
// is set, a frame only brightens the picture and widens the logo; after that it advances the
// choice, draws and reads the mouse. A click stores its row in chosen_, and once Advance returns
// true, Run turns that into a scene code.
constexpr int kBackground = 1, kLogo = 0, kFirstItem = 2, kCursor = 14;
}

int TitleScreen::Run(int fadeIn) {
  g_game.FailCount = 0;
  g_game.ClickWait = 0;
  PlayMusicFile("music//op.mid", kPlayBackground);
  hover_ = 0;
  chosen_ = 0;
  choice_.Reset();
  bool quit = true;
  for (int j = 0;;) {
    if (RunFrame() != 0) break;
    SampleMouse();
    ++j;
    if (fadeIn) {
      SetBrightness(4 * j);
      DrawPicture(0, 0, kBackground, 0);
      // The logo stays at zero width until frame 25, then grows by 12 a frame: 300 at j = 50, 456
      // at j = 63.
      DrawGraphPart(100, 50, 0, 0, j < 25 ? 0 : 12 * j - 300, 200, g_game.Pictures[kLogo], 1, 0);
      if (j == 63) fadeIn = 0;
      continue;
    }
    if (choice_.Advance()) {
      quit = false;
      break;
    }
    Draw();
    HandleInput();
  }
  if (quit) g_game.SceneCode = kSceneQuit;
  if (chosen_ == 1) g_game.SceneCode = kSceneDifficulty;
  if (chosen_ == 2) g_game.SceneCode = kSceneLoad;
  if (chosen_ == 3) g_game.SceneCode = kSceneQuit;
  SetBrightness(255);
  return 0;
}

void TitleScreen::Draw() {
  SetBrightness(choice_.fade());
  DrawPicture(0, 0, kBackground, 0);
  DrawPicture(100, 50, kLogo);
  for (int k = 0; k < 3; ++k) {
    int y = 270 + 50 * k;
    if (hover_ == k + 1) {
      SetBrightness(choice_.itemBrightness());
      DrawPicture(180, y, kFirstItem + k);
      DrawPicture(130, y, kCursor);
      SetBrightness(choice_.fade());
    } else {
      DrawPicture(200, y, kFirstItem + k);
    }
  }
}

void TitleScreen::HandleInput() {
  // Set by a click below, so a second one can't replace the choice.
  if (g_game.ClickWait != 0) return;
  int x = g_game.MouseX, y = g_game.MouseY;
  if (Inside(x, y, 200, 270, 380, 470)) {
    int row = (y - 270) / 50 + 1;
    if (row != hover_) {
      PlayEffect(8);
      hover_ = row;
    }
  }
  if (LeftDown() && Inside(x, y, 200, 270, 380, 420)) {
    chosen_ = (y - 270) / 50 + 1;
    g_game.ClickWait = 1;
    PlayEffect(0);
    choice_.Choose();
  }
}

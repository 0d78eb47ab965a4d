// The entry routine, the scene loop and the frame idioms shared by every screen.
#include "Game.h"

#include <cstring>

#include "Assets.h"
#include "EndScreens.h"
#include "Engine.h"
#include "Language.h"
#include "PuzzleScreen.h"
#include "Screens.h"
#include "TalkScene.h"

// Computed before the entry routine runs, so before the engine starts: 32-bit values.
GameState::GameState()
    : ColourWhite(MakeColorValue(255, 255, 255)),
      ColourGray(MakeColorValue(128, 128, 128)),
      ColourBlack(MakeColorValue(0, 0, 0)) {}

GameState g_game;

namespace {
// Set before a screen's Run and left alone until it returns, so it still names the running screen
// after that screen has stored the next code in SceneCode.
int g_runningScene = -1;
}

int RunningScene() { return g_runningScene; }

namespace {

// The argument each scene code passes to its screen.
int ArgumentFor(int code) {
  // The title, talk and save/load classes each serve two scene codes, and this argument tells the
  // two uses apart: kSceneTitle passes 1 but kSceneTitleNoFade 0, kSceneSave passes 1 but
  // kSceneLoad 0.
  switch (code) {
    case kSceneTitle: return 1;
    case kSceneTalkAfter: return 1;
    case kSceneSave: return 1;
    default: return 0;
  }
}

}  // namespace

GameScreens& Screens() {
  // Built on the first call and never deleted. The order must follow the fields of GameScreens:
  // the two talk screens, for instance, share a type, so the compiler would accept them swapped.
  static GameScreens screens{new TitleScreen, new DifficultyScreen, new SaveLoadScreen,
                             new TalkScene,   new PuzzleScreen,     new TalkScene,
                             new GameOverScreen, new EndingScreen,  new SaveLoadScreen,
                             new TitleScreen};
  return screens;
}

Screen* GameScreens::ForCode(int code) const {
  switch (code) {
    case kSceneTitle: return title;
    case kSceneDifficulty: return difficulty;
    case kSceneLoad: return load;
    case kSceneTalkBefore: return talkBefore;
    case kScenePuzzle: return puzzle;
    case kSceneTalkAfter: return talkAfter;
    case kSceneGameOver: return gameOver;
    case kSceneEnding: return ending;
    case kSceneSave: return save;
    case kSceneTitleNoFade: return titleNoFade;
    default: return nullptr;
  }
}

int RunFrame() {
  // The flip shows what was drawn since the previous call and the clear comes last, so a screen
  // calls this at the top of its loop and draws afterwards.
  if (int r = FlipPageFrame()) return r;
  if (int r = PumpMessages()) return r;
  return ClearDrawTarget(nullptr);
}

void SampleMouse() {
  GetCursorPosition(&g_game.MouseX, &g_game.MouseY);
  ShowMouseCursor(1);
  g_game.MouseButtons = GetMouseButtons();
}

void RunSceneLoop() {
  while (g_game.SceneCode != kSceneQuit) {
    Screen* screen = Screens().ForCode(g_game.SceneCode);
    if (!screen) {
      g_game.SceneCode = kSceneQuit;
      break;
    }
    g_runningScene = g_game.SceneCode;
    // The screen has to store the next code before it returns, or the same screen runs again.
    screen->Run(ArgumentFor(g_game.SceneCode));
  }
  g_runningScene = -1;
}

// The caption of a translated edition, in its own words whatever their script.
static void SetEditionCaption() {
  if (EditionCaption()[0]) SetWindowCaptionUtf8(EditionCaption());
}

int GameMain() {
  char caption[100];
  std::memset(caption, 0, sizeof caption);
  std::strcpy(caption, "ぽこぺんぱらりんぐ");
  SetLogOutput(0);
  SetWindowCaption(caption);
  ChangeWindowMode(1);
  if (StartEngine() == -1) return -1;
  SelectDrawTarget(-2);
  // The catalogues are found through the engine's file layer, so a translated edition starts
  // here; one that cannot be used leaves the next choice (English, then Japanese) whole.
  if (StartEditionFromEnvironment() != "ja") SetEditionCaption();
  LoadAssets();
  RunSceneLoop();
  EndTranslatedEdition();
  DeleteAllSounds(0);
  DeleteAllGraphs(0);
  EndEngine();
  return 0;
}

// The entry routine, the scene loop and the frame idioms shared by every screen.
#include "Game.h"

#include <cstring>
#include <memory>

#include "Engine.h"

// Computed before the entry routine runs, so before the engine starts: 32-bit values.
GameState::GameState()
    : ColourWhite(MakeColorValue(255, 255, 255)),
      ColourGray(MakeColorValue(128, 128, 128)),
      ColourBlack(MakeColorValue(0, 0, 0)) {}

GameState g_game;

namespace {

// Until a screen exists for a scene code, the frame loop runs empty until the window closes.
class PlaceholderScreen final : public Screen {
 public:
  int Run(int) override {
    while (RunFrame() == 0) SampleMouse();
    g_game.SceneCode = kSceneQuit;
    return 0;
  }
};

struct Screens {
  std::unique_ptr<Screen> byCode[12];
  Screens() {
    for (auto& s : byCode) s = std::make_unique<PlaceholderScreen>();
  }
};

// The argument each scene code passes to its screen.
int ArgumentFor(int code) {
  switch (code) {
    case kSceneTitle: return 1;
    case kSceneTalkAfter: return 1;
    case kSceneSave: return 1;
    default: return 0;
  }
}

}  // namespace

int RunFrame() {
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
  static Screens screens;
  while (g_game.SceneCode != kSceneQuit) {
    int code = g_game.SceneCode;
    if (code < 0 || code > 11 || code == 3) {
      g_game.SceneCode = kSceneQuit;
      break;
    }
    screens.byCode[code]->Run(ArgumentFor(code));
  }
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
  RunSceneLoop();
  EndEngine();
  return 0;
}

// The game's entry routine, global state, scene loop and frame idioms.
#pragma once
#include <cstdint>

// Every text of the game is code-page 932 bytes (two bytes a kana); a compiler that stored
// them as UTF-8 would show garbled text on screen.
// Only the fuzz build, which never shows a text, may compile them otherwise.
#ifndef POKOPEN_TEXT_UNCHECKED
static_assert(sizeof("\u307d") == 3, "the game's texts must be compiled to code page 932");
#endif

// Scene codes: which screen runs next.
enum SceneCodeValue : int32_t {
  kSceneTitle = 0,
  kSceneDifficulty = 1,
  kSceneLoad = 2,
  kSceneQuit = 4,
  kSceneTalkBefore = 5,
  kScenePuzzle = 6,
  kSceneTalkAfter = 7,
  kSceneGameOver = 8,
  kSceneEnding = 9,
  kSceneSave = 10,
  kSceneTitleNoFade = 11,
};

// The globals every screen reads and writes; nothing here is saved except through the
// save file.
struct GameState {
  int32_t SceneCode = 0;
  int32_t Difficulty = 1;
  int32_t Stage = 1;
  int32_t FailCount = 0;
  int32_t HintThreshold = 3;
  int32_t ClickWait = 0;
  int32_t MouseX = 0, MouseY = 0;
  int32_t MouseButtons = 0;
  int32_t Pictures[100] = {};
  int32_t Sounds[20] = {};
  int32_t ColourWhite;
  int32_t ColourGray;
  int32_t ColourBlack;
  GameState();
};

extern GameState g_game;

// One screen of the game; each dispatch entry owns its own instance for the whole run.
class Screen {
 public:
  virtual ~Screen() = default;
  virtual int Run(int argument) = 0;
};

// FlipPage, PumpMessages and ClearDrawTarget; 0 when all three succeed, else the first
// non-zero result (the window was closed or drawing failed).
int RunFrame();
// Cursor position, a visible cursor and the mouse buttons, once per frame.
void SampleMouse();

// Starts the engine, loads the assets, runs the scene loop and shuts down.
// Returns the process exit code: 0, or -1 when the engine could not start.
int GameMain();
// The scene loop alone (tests drive it after their own start-up).
void RunSceneLoop();
// The scene code whose screen the loop is running (-1 outside the loop), for tools and
// tests that drive the game; a screen may already have set the next code meanwhile.
int RunningScene();

class TitleScreen;
class DifficultyScreen;
class SaveLoadScreen;
class TalkScene;
class PuzzleScreen;
class GameOverScreen;
class EndingScreen;

// The screen objects, one per dispatch entry, alive for the whole run.
struct GameScreens {
  TitleScreen* title;          // scene code 0
  DifficultyScreen* difficulty;
  SaveLoadScreen* load;
  TalkScene* talkBefore;
  PuzzleScreen* puzzle;
  TalkScene* talkAfter;
  GameOverScreen* gameOver;
  EndingScreen* ending;
  SaveLoadScreen* save;
  TitleScreen* titleNoFade;    // scene code 11
  Screen* ForCode(int code) const;
};
GameScreens& Screens();

// Plays the whole game through the real screens on the headless platform, reading what the
// game shows (the running screen, the dialog, the puzzle board) and clicking as a player
// would: the same script serves the whole-game tests, the closing tests and the benchmarks.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "PuzzleSolver.h"
#include "TestSupport.h"

namespace testsupport {

struct AutoPlan {
  int difficulty = 1;
  int saveSlot = 1;           // the slot written after every stage; 0 declines saving
  int loadAfterStage = 0;     // after saving this stage: back to the title, then load the slot
  int loseStage = 0;          // let this stage's time run out...
  int loseCount = 0;          // ...this many times before playing it
  bool closeAtTitleAfterEnding = true;
};

// The player's hand where it is not the headless session's script (a real window's events):
// a press at the present and its release one present later, and the window's close.
class Hand {
 public:
  virtual ~Hand() = default;
  virtual void Click(int64_t present, int x, int y) = 0;
  virtual void Close(int64_t present) = 0;
};

class AutoPlayer {
 public:
  AutoPlayer(GameSession* session, const AutoPlan& plan);
  // With a hand of its own, the player acts when the caller calls Step after each present.
  AutoPlayer(Hand* hand, const AutoPlan& plan);
  ~AutoPlayer();
  void Step(int64_t present) { Act(present); }
  // The screens the scene loop ran, in order.
  std::vector<int> scenes;
  // "savedate.dat" as it was each time a talk scene before a stage began.
  std::vector<std::string> saveFiles;
  int losses = 0;

 private:
  static void Hook(int64_t present, void* user);
  void Act(int64_t present);
  bool Click(int64_t present, int x, int y);
  void Answer(int64_t present);
  void PlayPuzzle(int64_t present);

  GameSession* session_ = nullptr;
  Hand* hand_ = nullptr;
  std::string solvedBoard_;
  std::vector<Press> solution_;
  AutoPlan plan_;
  int64_t lastClick_ = -10;
  int scene_ = -1;
  bool savedThisVisit_ = false;
  bool loadPending_ = false;
  bool endingSeen_ = false;
  bool closing_ = false;
};

}  // namespace testsupport

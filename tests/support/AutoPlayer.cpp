/*
 * Each present leads to one call of Act, through the headless present hook or through the caller's
 * Step. Act first records a change of scene, then answers an open dialog, and only then does what
 * the running scene needs. At most one click comes out of a call, and a click refused for coming
 * too early is tried again on a later present, because the decision is made afresh each time.
 */
#include "AutoPlayer.h"

#include "Common.h"
#include "Engine.h"
#include "Game.h"
#include "PuzzleScreen.h"
#include "PuzzleSolver.h"
#include "platform/Headless.h"

namespace testsupport {

// The hook keeps this object's address, so the player must not move while it is hooked.
AutoPlayer::AutoPlayer(GameSession* session, const AutoPlan& plan) : session_(session), plan_(plan) {
  plat::headless::SetPresentHook(&AutoPlayer::Hook, this);
}

AutoPlayer::AutoPlayer(Hand* hand, const AutoPlan& plan) : hand_(hand), plan_(plan) {}

// A player with a Hand set no hook, so it must not clear one that another player may own.
AutoPlayer::~AutoPlayer() {
  if (session_) plat::headless::SetPresentHook(nullptr, nullptr);
}

void AutoPlayer::Hook(int64_t present, void* user) { static_cast<AutoPlayer*>(user)->Act(present); }

bool AutoPlayer::Click(int64_t present, int x, int y) {
  // A press at present 10 is released at 11, so the next is accepted from 12.
  if (present - lastClick_ < 2) return false;  // the last press is still held
  if (hand_) hand_->Click(present, x, y);
  else session_->Click(present, x, y);
  lastClick_ = present;
  return true;
}

void AutoPlayer::Answer(int64_t present) {
  bool yes = true;
  switch (ActiveDialog()) {
    // With loadAfterStage 3, dialog 3 is declined when Stage is 4, and loadPending_ then sends the
    // title's click to the load entry.
    case 2: yes = plan_.saveSlot != 0; break;                                  // save?
    case 3: yes = !(plan_.loadAfterStage > 0 && g_game.Stage == plan_.loadAfterStage + 1); break;
    default: break;
  }
  if (ActiveDialog() == 3 && !yes) loadPending_ = true;
  Click(present, yes ? 200 : 400, 270);
}

void AutoPlayer::PlayPuzzle(int64_t present) {
  PuzzleScreen& z = *Screens().puzzle;
  // Not clicking lets the time run out; losses grows when the game-over scene starts, so loseCount
  // 2 plays on the third try.
  if (plan_.loseStage == g_game.Stage && losses < plan_.loseCount) return;
  if (z.state() != 1 || g_game.ClickWait > 1) return;
  Board b;
  b.n = z.size();
  for (int x = 0; x < 8; ++x)
    for (int y = 0; y < 8; ++y) {
      b.colour[x][y] = z.colour(x, y);
      b.hole[x][y] = z.hole(x, y);
    }
  // The board only changes with presses, turns and strikes: solve it again only then.
  std::string key(reinterpret_cast<const char*>(&b), sizeof b);
  // Board has no padding, so equal boards give equal bytes. A board without a solution is
  // remembered too, with an empty order.
  if (key != solvedBoard_) {
    solvedBoard_ = key;
    if (!SolvePuzzle(b, &solution_)) solution_.clear();
  }
  const std::vector<Press>& order = solution_;
  if (order.empty()) return;
  int cell = z.cell();
  // Only the first press is made, since it changes the board and so brings a new solution. With
  // cell 80, tile (2, 1) is clicked at (320, 160).
  Click(present, 120 + order[0].x * cell + cell / 2, 40 + order[0].y * cell + cell / 2);
}

void AutoPlayer::Act(int64_t present) {
  if (closing_) return;
  int running = RunningScene();
  if (running != scene_) {
    scene_ = running;
    savedThisVisit_ = false;
    if (running >= 0) scenes.push_back(running);
    if (running == kSceneTalkBefore) saveFiles.push_back(ReadFile("savedate.dat"));
    if (running == kSceneGameOver) ++losses;
    if (running == kSceneEnding) endingSeen_ = true;
    if ((running == kSceneTitle || running == kSceneTitleNoFade) && endingSeen_ &&
        plan_.closeAtTitleAfterEnding) {
      if (hand_) hand_->Close(present + 1);
      else session_->Close(present + 1);
      closing_ = true;
      return;
    }
  }
  if (ActiveDialog() >= 0) {
    Answer(present);
    return;
  }
  switch (running) {
    case kSceneTitle:
    case kSceneTitleNoFade: Click(present, 250, loadPending_ ? 340 : 290); break;
    case kSceneDifficulty: Click(present, 50 + 200 * (plan_.difficulty - 1) + 80, 240); break;
    case kSceneLoad:
      Click(present, 300, 180 + 80 * (plan_.saveSlot - 1));
      loadPending_ = false;
      // Otherwise Answer would decline again when the same stage comes round after loading.
      plan_.loadAfterStage = 0;  // only once
      break;
    case kSceneTalkBefore:
    case kSceneTalkAfter:
    case kSceneEnding: Click(present, 320, 240); break;
    case kScenePuzzle: PlayPuzzle(present); break;
    case kSceneGameOver: Click(present, 320, 240); break;  // the hint page waits for a click
    case kSceneSave:
      if (g_game.ClickWait > 0) break;
      if (!savedThisVisit_) {
        // Stays false if the click was refused, so the slot is tried again before moving on to the
        // other button.
        savedThisVisit_ = Click(present, 300, 180 + 80 * (plan_.saveSlot - 1));
      } else {
        Click(present, 500, 440);
      }
      break;
    default: break;
  }
}

}  // namespace testsupport

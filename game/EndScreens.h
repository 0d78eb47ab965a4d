// After a lost stage: the game-over screen with its continue dialog and hint page. After
// the last stage of a level: the ending with its staff roll.
#pragma once
#include "Game.h"
#include "Stages.h"

class GameOverScreen final : public Screen {
 public:
  int Run(int) override;
  int hintPagesShown() const { return hintPages_; }

 private:
  char hints_[3 * kHintLineBytes] = {};
  int hintPages_ = 0;
  bool quit_ = true;
  void ShowHintPage();
};

class EndingScreen final : public Screen {
 public:
  int Run(int) override;
};

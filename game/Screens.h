// The game's screens, one class per screen; the scene loop owns one instance per dispatch
// entry for the whole run.
#pragma once
#include <cstdint>

#include "Common.h"
#include "Game.h"

class TitleScreen final : public Screen {
 public:
  int Run(int fadeIn) override;

 private:
  int hover_ = 0, chosen_ = 0;
  ChoiceAnimation choice_;
  void Draw();
  void HandleInput();
};

class DifficultyScreen final : public Screen {
 public:
  int Run(int) override;

 private:
  int hover_ = 0, chosen_ = 0;
  bool quit_ = true, back_ = false;
  ChoiceAnimation choice_;
  void Draw();
  // False when the screen must leave (the back dialog was answered or the window closed).
  bool HandleInput();
};

struct SaveSlot {
  int32_t difficulty = 0;  // 0 = empty
  int32_t stage = 0;       // the next stage to play
};

class SaveLoadScreen final : public Screen {
 public:
  int Run(int saveMode) override;
  const SaveSlot* slots() const { return slots_; }

 private:
  SaveSlot slots_[3];
  bool saveMode_ = false, deleteMode_ = false, quit_ = true, backToTitle_ = false;
  int hover_ = 0, chosen_ = 0;
  bool unreadable_ = false;  // the file is there but could not be read: it is never written
  char unreadableWhy_[160] = {};
  void ReadFile();
  void WriteFile();
  void Draw();
  // False when the screen's loop must end.
  bool HandleClick();
};

// Whether a save slot holds values the game writes; others show as empty and are refused.
bool IsUsableSlot(const SaveSlot& slot);

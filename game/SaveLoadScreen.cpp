// Three save slots in "savedate.dat": written after a cleared stage, read by the title's
// continue item. The file is 24 little-endian bytes, three (difficulty, stage) pairs.
#include <cstdio>
#include <cstring>

#include "Engine.h"
#include "Language.h"
#include "Screens.h"
#include "Stages.h"

namespace {

constexpr const char* kSaveFile = "savedate.dat";
// kDeletePicture and kReturn each do double duty: the first is the heading of delete mode and the
// button that enters it, the second leaves save mode and also leaves delete mode.
constexpr int kSaveBackground = 48, kSaveHeading = 65, kLoadHeading = 66, kDeletePicture = 57,
              kReturn = 69, kBackToTitle = 39, kNoData = 61, kStageLabel = 62;

// The message goes to a terminal, which reads UTF-8 here, not the game's code page.
void ReportFileError() { std::fputs(FileErrorMessage(), stdout); }

// Each byte is widened to unsigned before its shift, so a top byte of 0x80 or more does not
// overflow a signed int.
int32_t ReadLe32(const uint8_t* p) {
  return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                              uint32_t(p[3]) << 24);
}

// Shifting the unsigned value keeps negative numbers well defined and makes the file the same on
// any host: 258 is stored as 2, 1, 0, 0.
void WriteLe32(uint8_t* p, int32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(uint32_t(v) >> (8 * i));
}

// StageCount gives 0 for an unknown difficulty, so without the first test a stage of 0 would count
// as final. Difficulty 1 ends at stage 4.
bool IsFinalStage(int difficulty, int stage) {
  return StageCount(difficulty) != 0 && stage == StageCount(difficulty);
}

// The blend mode is put back before the picture goes on top, so only the grey plate is blended.
// The 200 by 50 area matches the click areas in HandleClick; move both together.
void DrawButton(int left, int top, int picture) {
  SetBlendMode(1, 128);
  DrawRectangle(left, top, left + 199, top + 49, g_game.ColourGray, 1);
  SetBlendMode(0, 0);
  DrawPictureStretched(left, top, left + 199, top + 49, picture);
}

}  // namespace

// The game only ever writes a difficulty of 1 to 3 and a next stage from 2 to that
// difficulty's last stage; anything else would index pictures and stages out of range.
bool IsUsableSlot(const SaveSlot& slot) {
  return slot.difficulty >= 1 && slot.difficulty <= 3 && slot.stage >= 2 &&
         slot.stage <= StageCount(slot.difficulty);
}

// Fills slots_ from the file without checking ranges; IsUsableSlot does that where a slot is shown
// or loaded. On failure slots_ stays as Run cleared it, so all three show as empty.
void SaveLoadScreen::ReadFile() {
  // Zeroed so that bytes the file does not supply decode as empty slots.
  uint8_t bytes[24] = {};
  unreadable_ = false;
  const long read = ReadWholeFile(kSaveFile, bytes, sizeof bytes, unreadableWhy_, sizeof unreadableWhy_);
  if (read < 0) {
    ReportFileError();
    // A file that is there but cannot be read still holds the player's slots: it is shown
    // as empty, and never written over with what the screen holds.
    if (read == -2) {
      unreadable_ = true;
      std::fprintf(stderr, "pokopen: the save file %s could not be read (%s); its slots are not shown and "
                   "nothing is saved over it\n", kSaveFile, unreadableWhy_);
    }
    return;
  }
  for (int n = 0; n < 3; ++n) {
    slots_[n].difficulty = ReadLe32(bytes + 8 * n);
    slots_[n].stage = ReadLe32(bytes + 8 * n + 4);
  }
}

// Rewrites all three slots at once, so slots_ must already hold what ReadFile found, or changing
// one slot would wipe the others.
void SaveLoadScreen::WriteFile() {
  if (unreadable_) {
    ReportFileError();
    std::fprintf(stderr, "pokopen: not saved: the save file %s could not be read (%s) and is left as it is\n",
                 kSaveFile, unreadableWhy_);
    return;
  }
  uint8_t bytes[24];
  for (int n = 0; n < 3; ++n) {
    WriteLe32(bytes + 8 * n, slots_[n].difficulty);
    WriteLe32(bytes + 8 * n + 4, slots_[n].stage);
  }
  if (WriteWholeFileSafely(kSaveFile, bytes, sizeof bytes) != 0) ReportFileError();
}

// Runs one visit from start to end. In save mode the player is asked whether to save, may use the
// slots, then is asked whether to go on; in load mode the slots come up at once. The scene code
// set last decides where the game goes.
int SaveLoadScreen::Run(int saveMode) {
  for (SaveSlot& s : slots_) s = SaveSlot{};
  unreadable_ = false;
  g_game.ClickWait = 0;
  saveMode_ = saveMode != 0;
  deleteMode_ = false;
  quit_ = true;
  backToTitle_ = false;
  hover_ = 0;
  chosen_ = 0;
  // Worked out before Stage is raised below, because afterwards the last stage would no longer
  // match the count. The final stage skips saving and both dialogs and goes to the ending.
  bool final = saveMode_ && IsFinalStage(g_game.Difficulty, g_game.Stage);
  bool show = !saveMode_;
  if (saveMode_ && !final) {
    // The slot stores the stage to play next, and Stage stays raised even if the player declines
    // to save: after clearing stage 2, both the slot and the continued game get 3.
    ++g_game.Stage;
    int answer = ConfirmDialog(kDialogSave);
    if (answer < 2) quit_ = true;
    else if (answer == 2) quit_ = false;
    else show = true;
  }
  if (show) {
    ReadFile();
    for (;;) {
      // A nonzero result leaves the loop with quit_ still true from the start of the visit, so in
      // load mode the game then quits.
      if (RunFrame() != 0) break;
      if (g_game.ClickWait > 0) --g_game.ClickWait;
      SampleMouse();
      Draw();
      if (!HandleClick()) break;
    }
  }
  if (saveMode_ && !final) {
    int answer = ConfirmDialog(kDialogContinue);
    g_game.ClickWait = 0;
    if (answer < 2) quit_ = true;
    else if (answer == 3) quit_ = false;
    else quit_ = false, backToTitle_ = true;
  }
  if (saveMode_) {
    g_game.SceneCode = final ? kSceneEnding : kSceneTalkBefore;
    if (final) quit_ = false;
  } else {
    // chosen_ is the last slot clicked, which may be empty or just deleted. The check keeps such
    // values out of Difficulty and Stage.
    if (chosen_ != 0 && IsUsableSlot(slots_[chosen_ - 1])) {
      g_game.Difficulty = slots_[chosen_ - 1].difficulty;
      g_game.Stage = slots_[chosen_ - 1].stage;
    }
    g_game.SceneCode = kSceneTalkBefore;
  }
  // From here later lines override earlier ones: going back to the title replaces the scene chosen
  // above, and quitting replaces both.
  if (FadeOut() != 0) quit_ = true;
  if (backToTitle_) g_game.SceneCode = kSceneTitleNoFade;
  if (quit_) g_game.SceneCode = kSceneQuit;
  SetBrightness(255);
  return 0;
}

void SaveLoadScreen::Draw() {
  DrawPicture(0, 0, kSaveBackground, 0);
  if (saveMode_) {
    DrawPicture(150, 20, kSaveHeading);
    DrawButton(430, 420, kReturn);
  } else {
    if (deleteMode_) DrawPicture(170, 50, kDeletePicture);
    else DrawPicture(150, 20, kLoadHeading);
    DrawButton(430, 420, kBackToTitle);
    DrawButton(200, 420, deleteMode_ ? kReturn : kDeletePicture);
  }
  for (int n = 1; n <= 3; ++n) {
    // Slots are 80 pixels apart, so their tops are at 140, 220 and 300. The smaller, unhovered
    // plate covers the same height as the click area, y0 + 10 to y0 + 70.
    int y0 = 140 + 80 * (n - 1);
    const SaveSlot& slot = slots_[n - 1];
    // The picture numbers below are computed from the slot, so only a usable one may reach them:
    // difficulty 1 to 3 gives pictures 11 to 13, stage 2 gives 50.
    bool occupied = IsUsableSlot(slot);
    SetBlendMode(1, 128);
    if (hover_ == n) DrawRectangle(50, y0, 590, y0 + 80, g_game.ColourGray, 1);
    else DrawRectangle(70, y0 + 10, 580, y0 + 70, g_game.ColourGray, 1);
    SetBlendMode(0, 0);
    if (hover_ == n) {
      SetBrightness(255);
      if (occupied) {
        DrawPictureStretched(60, y0, 259, y0 + 79, 10 + slot.difficulty);
        DrawPictureStretched(260, y0, 459, y0 + 79, kStageLabel);
        DrawPictureStretched(460, y0, 539, y0 + 79, 48 + slot.stage);
      } else {
        DrawPictureStretched(60, y0, 327, y0 + 79, kNoData);
      }
    } else if (occupied) {
      DrawPicture(70, y0 + 10, 10 + slot.difficulty);
      DrawPicture(220, y0 + 10, kStageLabel);
      DrawPicture(370, y0 + 10, 48 + slot.stage);
    } else {
      DrawPicture(70, y0 + 10, kNoData);
    }
  }
}

bool SaveLoadScreen::HandleClick() {
  // Run counts ClickWait down once a frame. Until it reaches 0 neither hovering nor clicking is
  // handled, so a button still held after a click does not act again at once.
  if (g_game.ClickWait != 0) return true;
  int x = g_game.MouseX, y = g_game.MouseY;
  if (60 < x && x < 580) {
    for (int n = 1; n <= 3; ++n) {
      // The sound plays only when the highlight moves to another slot. Leaving the slots does not
      // clear hover_, so the last one stays highlighted.
      if (Inside(x, y, 60, 150 + 80 * (n - 1), 580, 210 + 80 * (n - 1)) && hover_ != n) {
        PlayEffect(8);
        hover_ = n;
      }
    }
  }
  if (!LeftDown()) return true;
  int hit = 0;
  for (int n = 1; n <= 3; ++n)
    if (Inside(x, y, 60, 150 + 80 * (n - 1), 580, 210 + 80 * (n - 1))) hit = n;
  if (hit != 0) {
    chosen_ = hit;
    SaveSlot& slot = slots_[hit - 1];
    if (saveMode_) {
      PlayEffect(0);
      // Overwrites the slot without asking, with the Stage that Run has already raised. The screen
      // stays open until the return button is used.
      slot = SaveSlot{g_game.Difficulty, g_game.Stage};
      WriteFile();
      g_game.ClickWait = 20;
    } else if (deleteMode_) {
      // Any slot with a difficulty is occupied and may go, a damaged one too: nobody can
      // load it, and deleting only writes zeros.
      if (slot.difficulty != 0) {
        PlayEffect(0);
        slot = SaveSlot{};
        WriteFile();
      } else {
        PlayEffect(1);
      }
      g_game.ClickWait = 20;
    } else if (IsUsableSlot(slot)) {
      PlayEffect(0);
      quit_ = false;
      return false;
    } else {
      PlayEffect(1);
      g_game.ClickWait = 20;
    }
  }
  if (Inside(x, y, 430, 420, 630, 470)) {
    PlayEffect(2);
    if (saveMode_) {
      quit_ = false;
      return false;
    }
    // Below 2 leaves and quits, 3 leaves for the title, and any other answer keeps the screen
    // open.
    int answer = ConfirmDialog(kDialogBackToTitle);
    g_game.ClickWait = 0;
    if (answer < 2) {
      quit_ = true;
      return false;
    }
    if (answer == 3) {
      quit_ = false;
      backToTitle_ = true;
      return false;
    }
  }
  if (!saveMode_ && Inside(x, y, 200, 420, 400, 470)) {
    PlayEffect(2);
    deleteMode_ = !deleteMode_;
    g_game.ClickWait = 20;
  }
  return true;
}

/*
 * Plays one talk scene for each call of Run: it builds a record from the stage table and the talk
 * script, then draws frame by frame until the script ends or the window closes. A normal scene
 * passes through entering, talking and leaving, while mode 2 has its own layout and stops after
 * the last line. The reveal length, line index and frame counter are shared by the frame methods,
 * so typing, clicking and drawing must stay in step. Run finally picks the next scene code, which
 * an early exit turns into quitting.
 */
#include "TalkScene.h"

#include <cstring>

#include "Common.h"
#include "Engine.h"
#include "Language.h"
#include "Stages.h"
#include "TalkScripts.h"

namespace {
constexpr int kWindows[3] = {63, 64, 67};
constexpr int kFinalWindow = 68;

// An index outside 0-99 becomes -1 instead of reading beyond the picture range.
int Picture(int index) { return index >= 0 && index < 100 ? g_game.Pictures[index] : -1; }
}  // namespace

void TalkScene::LoadTalkScript(int variant) {
  int d = g_game.Difficulty, s = g_game.Stage;
  // The stage's own pictures serve its talk scenes: background, lead and visitor.
  StageRecord table[4][9];
  PuzzleGeometry geometry;
  BuildStageTable(table, &geometry);
  // The table is indexed unchecked here, so Difficulty must be within 0-3 and Stage within 0-8;
  // Run tests both before it calls this.
  record_.background = table[d][s].background;
  record_.leftCharacter = table[d][s].leftCharacter;
  record_.rightCharacter = table[d][s].rightCharacter;
  record_.thirdCharacter = 0;
  record_.mode = 0;
  // Cleared before the lookup, so a scene without a script still has its characters and simply
  // counts as wordless.
  record_.lineCount = 0;
  const TalkScript* script = FindTalkScript(d, s, variant);
  if (!script) return;
  record_.thirdCharacter = script->third;
  record_.mode = script->mode;
  record_.lineCount = script->count < 100 ? script->count : 100;
  for (int i = 0; i < record_.lineCount; ++i) {
    record_.speaker[i] = script->lines[i].speaker;
    record_.closeUp[i] = script->lines[i].closeUp;
    size_t keep = TranslatedEdition() ? kTextLineBytes - 1 : 99;
    // strncpy fills the rest with zeros but adds no terminator when the source has keep bytes or
    // more, hence the explicit one below. RevealTwoBytes relies on the zeros: stepping past the
    // end of an odd-length line, it lands on another zero and stops.
    std::strncpy(record_.text[i], TalkLineText(d, s, variant, i, script->lines[i].text), keep);
    record_.text[i][keep] = '\0';
  }
}

int TalkScene::Run(int variant) {
  if (g_game.Difficulty < 1 || g_game.Difficulty > 3 || g_game.Stage < 1 ||
      g_game.Stage > StageCount(g_game.Difficulty)) {
    g_game.SceneCode = kSceneTitleNoFade;  // no such stage: nothing to tell
    return 0;
  }
  if (variant == 1) g_game.FailCount = 0;
  int d = g_game.Difficulty, s = g_game.Stage;
  // Chooses the music only. The closing scene of 3-8 (variant 1) is excluded and plays talk1.mid,
  // while both scenes of 1-4 and 2-6 play talk2.mid.
  bool final = (d == 1 && s == 4) || (d == 2 && s == 6) || (d == 3 && s == 8 && variant == 0);
  g_game.ClickWait = 0;
  record_ = TalkRecord{};
  LoadTalkScript(variant);
  record_.phase = 0;
  if (record_.lineCount != 0) PlayMusicFile(final ? "music//talk2.mid" : "music//talk1.mid", kPlayBackground);
  std::memset(shown_, 0, sizeof shown_);
  reveal_ = line_ = frame_ = leave_ = 0;
  // Stays true until a frame method reaches the regular end of the scene, so leaving the loop
  // through RunFrame counts as quitting.
  quit_ = true;
  eventPending_ = true;
  if (record_.mode != 0) PlayEffect(6);
  for (;;) {
    if (RunFrame() != 0) break;
    bool goOn = record_.mode == 2 ? RunFinalFrame() : RunNormalFrame();
    if (!goOn) break;
  }
  if (variant == 1) {
    g_game.SceneCode = kSceneSave;
    if (FadeOut() != 0) quit_ = true;
  } else {
    g_game.SceneCode = kScenePuzzle;
  }
  if (quit_) g_game.SceneCode = kSceneQuit;
  StopMusicPlayback();
  return 0;
}

bool TalkScene::RunNormalFrame() {
  ++frame_;
  ShowMouseCursor(1);
  g_game.MouseButtons = GetMouseButtons();
  DrawPicture(0, 0, record_.background, 0);
  int f = frame_;
  if (record_.phase == 0) {
    DrawGraphAt(20 + f, 150, Picture(record_.leftCharacter), 1);
    // By frame 30 the lead has slid from 21 to 50 and a mode 0 visitor from 519 to 490, exactly
    // where DrawSpeakers puts them. In the other case the visitor moves off to the right, reaching
    // 670.
    int rightX = record_.mode == 0 ? 520 - f : 520 + 5 * f;
    DrawGraphAt(rightX, 150, Picture(record_.rightCharacter), 1);
    if (record_.thirdCharacter != 0) {
      SetBlendMode(1, 8 * f);
      DrawGraphAt(350, 150, Picture(record_.thirdCharacter), 1);
      // The blend level must go back to 255, or later drawing would inherit the fade.
      SetBlendMode(1, 255);
    }
    if (f == 30) {
      // A wordless scene ends as soon as the entrance is over and skips the leaving phase.
      if (record_.lineCount == 0) {
        quit_ = false;
        return false;
      }
      record_.phase = 1;
    }
  }
  // Separate ifs rather than else branches let a phase change take effect in the same frame, so
  // the frame after the last click already draws the first leaving step.
  if (record_.phase == 1) {
    if (line_ == record_.lineCount) {
      record_.phase = 2;
    } else {
      DrawSpeakers(false);
      RevealText();
      DrawText();
      AdvanceOnClick();
    }
  }
  if (record_.phase == 2) {
    ++leave_;
    DrawGraphAt(50 - leave_, 150, Picture(record_.leftCharacter), 1);
    if (record_.mode == 0) DrawGraphAt(490 + leave_, 150, Picture(record_.rightCharacter), 1);
    if (record_.thirdCharacter != 0) {
      SetBlendMode(1, 255 - 8 * leave_);
      DrawGraphAt(350, 150, Picture(record_.thirdCharacter), 1);
      SetBlendMode(1, 255);
    }
    if (leave_ == 30) {
      quit_ = false;
      return false;
    }
  }
  return true;
}

bool TalkScene::RunFinalFrame() {
  ++frame_;
  ShowMouseCursor(1);
  g_game.MouseButtons = GetMouseButtons();
  DrawPicture(0, 0, record_.background, 0);
  int f = frame_;
  if (record_.phase == 0) {
    // The lead runs from 35 towards the visitor and reaches 470 at frame 30, then both are pushed
    // left by 7 a frame. At frame 60 they stand at 260 and 340, the places DrawSpeakers uses in
    // the final layout.
    if (f < 30) {
      DrawGraphAt(20 + 15 * f, 150, Picture(record_.leftCharacter), 1);
      DrawGraphAt(520 + f, 150, Picture(record_.rightCharacter), 1);
    } else {
      DrawGraphAt(470 - 7 * (f - 30), 150, Picture(record_.leftCharacter), 1);
      DrawGraphAt(550 - 7 * (f - 30), 150, Picture(record_.rightCharacter), 1);
    }
    if (f == 60) record_.phase = 1;
  }
  if (record_.phase == 1) {
    if (line_ == record_.lineCount) {
      quit_ = false;
      return false;
    }
    DrawSpeakers(true);
    if (line_ == 8 && eventPending_) {
      eventPending_ = false;
      KnockAway();  // a closed window ends the scene at the next frame's RunFrame
    }
    RevealText();
    DrawText();
    AdvanceOnClick();
  }
  return true;
}

// The visitor flies off to the upper right, turning a radian every four frames.
bool TalkScene::KnockAway() {
  // Runs its own 120-frame loop inside one call of RunFinalFrame, so no text is typed and no click
  // is handled meanwhile. The counter ends at 120, an even number, so typing starts in the same
  // frame.
  frame_ = 0;
  PlayEffect(7);
  for (int f = 0; f < 120;) {
    if (RunFrame() != 0) return false;
    ++f;
    frame_ = f;
    DrawPicture(0, 0, record_.background, 0);
    DrawGraphAt(260, 150, Picture(record_.leftCharacter), 1);
    DrawGraphRotatedAbout(390 + 5 * f, 320 - 5 * f, 50, 170, 1.0, f / 4, Picture(record_.rightCharacter), 1, 0);
  }
  return true;
}

// Draws the current speaker as a tall close-up and the others standing. line_ must be below
// lineCount, which both callers check first.
void TalkScene::DrawSpeakers(bool finalLayout) {
  int s = record_.speaker[line_];
  int closeUp = Picture(record_.closeUp[line_]);
  if (finalLayout) {
    if (s == 0) DrawGraphStretched(240, 50, 379, 399, closeUp, 1);
    else DrawGraphAt(260, 150, Picture(record_.leftCharacter), 1);
    if (line_ < 8) {
      if (s == 1) DrawGraphStretched(320, 50, 459, 399, closeUp, 1);
      else DrawGraphAt(340, 150, Picture(record_.rightCharacter), 1);
    }
    DrawPicture(20, 400, kFinalWindow);
    return;
  }
  if (s == 0) DrawGraphStretched(50, 50, 189, 399, closeUp, 1);
  else DrawGraphAt(50, 150, Picture(record_.leftCharacter), 1);
  // In mode 1 the visitor already left during the entrance.
  if (record_.mode == 0) {
    if (s == 1) DrawGraphStretched(450, 50, 589, 399, closeUp, 1);
    else DrawGraphAt(490, 150, Picture(record_.rightCharacter), 1);
  }
  if (record_.thirdCharacter != 0) {
    if (s == 2) DrawGraphStretched(310, 50, 449, 399, Picture(record_.thirdCharacter), 1);
    else DrawGraphAt(350, 150, Picture(record_.thirdCharacter), 1);
  }
  DrawPicture(20, 400, kWindows[s >= 0 && s <= 2 ? s : 0]);
}

// Two bytes every two frames: one double-byte character at a time.
bool RevealTwoBytes(const char* line, int frame, int* length, char shown[101]) {
  // The length grows from 0 in twos, so the last step goes from 98 to 100 and the terminator takes
  // shown[100], the final byte of the buffer.
  if (*length > 98 || line[*length] == '\0' || frame % 2 != 0) return false;
  *length += 2;
  std::memcpy(shown, line, *length);
  shown[*length] = '\0';
  return true;
}

bool RevealOneCharacter(const char* line, int frame, int* length, char* shown) {
  if (frame % 2 != 0) return false;
  int step = NextCharacterBytes(line + *length);
  // A character that would not fit whole before the terminator is left out, and a step of zero or
  // less ends the line.
  if (step <= 0 || *length + step > kTextLineBytes - 1) return false;
  *length += step;
  std::memcpy(shown, line, static_cast<size_t>(*length));
  shown[*length] = '\0';
  return true;
}

void TalkScene::RevealText() {
  if (TranslatedEdition()) RevealOneCharacter(record_.text[line_], frame_, &reveal_, shown_);
  else RevealTwoBytes(record_.text[line_], frame_, &reveal_, shown_);
}

void TalkScene::DrawText() { DrawTextLine(60, 435, g_game.ColourBlack, shown_); }

void TalkScene::AdvanceOnClick() {
  // After an accepted click the next 30 frames ignore the button, so holding it down moves on one
  // line every 31 frames instead of racing through the script.
  if (g_game.ClickWait > 0) {
    --g_game.ClickWait;
    return;
  }
  if (!LeftDown()) return;
  GetCursorPosition(&g_game.MouseX, &g_game.MouseY);
  if (Inside(g_game.MouseX, g_game.MouseY, 10, 10, 630, 470)) {
    g_game.ClickWait = 30;
    // A click also cuts short a line still being typed. The old text stays in shown_ until the
    // next reveal overwrites it from the start.
    reveal_ = 0;
    ++line_;
  }
}

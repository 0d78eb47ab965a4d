/*
 * Draws and plays catalogue entries through the handles in g_game and runs the small frame loops
 * that the screens share. FadeOut and ConfirmDialog each call RunFrame themselves, so the calling
 * screen stands still until they return. Both work over a copy of the last drawn frame and delete
 * it before returning. Draw brightness is global state, so code that changes it has to put it
 * back.
 */
#include "Common.h"

#include "Engine.h"
#include "Game.h"

bool Inside(int x, int y, int left, int top, int right, int bottom) {
  return left < x && x < right && top < y && y < bottom;
}

bool LeftDown() { return (g_game.MouseButtons & 1) != 0; }

void PlayEffect(int index) { PlaySoundHandle(g_game.Sounds[index], kPlayBackground, 1); }

void DrawPicture(int x, int y, int index, int transparent) {
  DrawGraphAt(x, y, g_game.Pictures[index], transparent);
}

void DrawPictureStretched(int x1, int y1, int x2, int y2, int index, int transparent) {
  DrawGraphStretched(x1, y1, x2, y2, g_game.Pictures[index], transparent);
}

void SetBrightness(int value) { SetDrawBrightness(value, value, value); }

// Falls, then rises: k = 1 gives 230, 9 gives 30, 10 gives 0, 19 gives 225 and 20 gives 255 again.
int BlinkBrightness(int k) {
  int m = k % 20;
  return m < 10 ? 255 - 25 * m : 25 * (m - 10);
}

// The caller owns the graph and must delete it unless it is -1.
int CaptureScreen() {
  int graph = CreateBlankGraph(640, 480, 0);
  if (graph != -1) CopyTargetToGraph(0, 0, 640, 480, graph, 1);
  return graph;
}

// The capture is redrawn darker each frame, from 251 at i = 1 to 3 at i = 63. The brightness is
// left low, so callers reset it to 255.
int FadeOut() {
  int capture = CaptureScreen();
  int result = 0;
  for (int i = 0;;) {
    if (RunFrame() != 0) {
      result = 1;
      break;
    }
    ++i;
    SetBrightness(255 - 4 * i);
    DrawGraphAt(0, 0, capture, 0);
    if (i == 63) break;
  }
  if (capture != -1) DeleteGraphHandle(capture);
  return result;
}

namespace {

struct DialogLook {
  bool captureBackground;
  int backgroundBrightness;
  int message;
};

// Indexed by the dialog type constants; message is an index into the picture catalogue. Without a
// captured background, picture 48 is drawn instead.
constexpr DialogLook kDialogs[4] = {
    {true, 100, 39}, {true, 255, 40}, {false, 255, 60}, {false, 255, 40}};

void DrawDialog(const DialogLook& look, int capture, int hover, int blink) {
  SetBrightness(look.backgroundBrightness);
  if (look.captureBackground) DrawGraphAt(0, 0, capture, 0);
  else DrawPicture(0, 0, 48, 0);
  SetBrightness(255);
  DrawPicture(220, 150, look.message);
  if (hover == 1) {
    SetBrightness(blink);
    DrawPictureStretched(125, 230, 324, 309, 37);
    SetBrightness(255);
  } else {
    DrawPicture(150, 240, 37);
  }
  if (hover == 2) {
    SetBrightness(blink);
    DrawPictureStretched(315, 230, 524, 309, 38);
    SetBrightness(255);
  } else {
    DrawPicture(340, 240, 38);
  }
}

int g_activeDialog = -1;

}  // namespace

int ActiveDialog() { return g_activeDialog; }

// Yes sets result to 1 and No leaves it at 0; 2 is added only once the blink reaches k = 20. That
// gives 3 or 2, while a window closed earlier gives 1 or 0.
int ConfirmDialog(int type) {
  const DialogLook& look = kDialogs[type & 3];
  g_activeDialog = type & 3;
  int capture = look.captureBackground ? CaptureScreen() : -1;
  int hover = 0, choice = 0, result = 0, k = 0, blink = 255;
  for (;;) {
    if (RunFrame() != 0) break;
    if (g_game.ClickWait > 0) --g_game.ClickWait;
    if (choice != 0) {
      ++k;
      if (k < 20) blink = BlinkBrightness(k);
    }
    DrawDialog(look, capture, hover, blink);
    ShowMouseCursor(1);
    g_game.MouseButtons = GetMouseButtons();
    GetCursorPosition(&g_game.MouseX, &g_game.MouseY);
    if (g_game.ClickWait == 0) {
      bool onYes = Inside(g_game.MouseX, g_game.MouseY, 150, 240, 300, 300);
      bool onNo = Inside(g_game.MouseX, g_game.MouseY, 340, 240, 490, 300);
      // The hover stays on the last button when the cursor leaves both, so the sound plays only on
      // a change of button.
      if (onYes && hover != 1) PlayEffect(8), hover = 1;
      if (onNo && hover != 2) PlayEffect(8), hover = 2;
      // The wait of 25 outlasts the 20 blink frames, so a second click cannot change the answer.
      if (LeftDown() && onYes) result = 1, choice = 1, g_game.ClickWait = 25, PlayEffect(0);
      if (LeftDown() && onNo) choice = 2, g_game.ClickWait = 25, PlayEffect(0);
    }
    if (k == 20) {
      result += 2;
      break;
    }
  }
  if (capture != -1) DeleteGraphHandle(capture);
  SetBrightness(255);
  g_game.ClickWait = 15;
  g_activeDialog = -1;
  return result;
}

void ChoiceAnimation::Reset() { *this = ChoiceAnimation{}; }

void ChoiceAnimation::Choose() {
  chosen_ = true;
  // Only the counter restarts here; the brightness values of an earlier run stay until Reset().
  k_ = 0;
}

bool ChoiceAnimation::Advance() {
  if (!chosen_) return false;
  ++k_;
  // The 122nd call after Choose() ends the animation. Calls 1 to 59 change the blink, later ones
  // the fade.
  if (k_ == 122) return true;
  if (k_ < 60) blink_ = BlinkBrightness(k_);
  else fade_ = 315 - 4 * k_;
  return false;
}

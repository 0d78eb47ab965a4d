// Pieces shared by several screens: hit tests, the fade-out, the yes/no dialog, the
// blink of a chosen item and the choice animation of the menus.
#pragma once

// Strictly inside: left < x < right and top < y < bottom.
bool Inside(int x, int y, int left, int top, int right, int bottom);
// True when the left button is down in this frame's sample.
bool LeftDown();
// Plays a catalogue sound effect once in the background, from its beginning.
void PlayEffect(int index);
// Draws a catalogue picture; the transparent flag as the draw calls take it.
void DrawPicture(int x, int y, int index, int transparent = 1);
void DrawPictureStretched(int x1, int y1, int x2, int y2, int index, int transparent = 1);
void SetBrightness(int value);

// Blink brightness of a chosen item for a counter k counted from 1 (period 20 frames).
int BlinkBrightness(int k);

// A 640 x 480 graph holding the frame just drawn (not yet shown); -1 when none could be made.
int CaptureScreen();

// Fades the frame just drawn to black over 63 frames. 0 when it ran to its end, 1 when the
// window was closed.
int FadeOut();

// Dialog types.
constexpr int kDialogBackToTitle = 0;
constexpr int kDialogContinueAfterGameOver = 1;
constexpr int kDialogSave = 2;
constexpr int kDialogContinue = 3;
// 3 yes, 2 no, below 2 when the window was closed. Leaves ClickWait at 15.
int ConfirmDialog(int type);
// The type of the dialog on screen, -1 when none (for tools and tests that drive the game).
int ActiveDialog();

// The blink-and-fade of a chosen menu item: started by Choose(), advanced once a frame.
class ChoiceAnimation {
 public:
  void Reset();
  void Choose();
  bool chosen() const { return chosen_; }
  // Advances the counter; true when the screen must leave before drawing this frame.
  bool Advance();
  int blink() const { return blink_; }
  int fade() const { return fade_; }
  // Brightness of the chosen item: blinking, then fading with the whole screen.
  int itemBrightness() const { return k_ >= 60 ? fade_ : blink_; }

 private:
  bool chosen_ = false;
  int k_ = 0;
  int blink_ = 255;
  int fade_ = 255;
};

// Draw screens, page flipping and two-dimensional drawing.
#pragma once

int SelectDrawTarget(int target);
int ClearDrawTarget(const int* rect);  // left, top, right, bottom; null = whole target
int FlipPageFrame();                   // FlipPage without a repaint rectangle
int MakeColorValue(int red, int green, int blue);

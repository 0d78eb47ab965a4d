// Mouse and keyboard, polled: which buttons are held, where the cursor is, which keys are
// down. Button and key states change only inside PumpMessages.
#pragma once

int GetMouseButtons();
int GetCursorPosition(int* x, int* y);
int SetCursorPosition(int x, int y);
int ShowMouseCursor(int show);
int IsMouseCursorShown();
int GetMouseWheelCount(int clear);
int GetMouseClickLog(int* button, int* x, int* y, int remove);
int IsKeyDown(int keyCode);
int GetAllKeyStates(char* states);
int CheckAnyInput(int flags);
int SetUseDirectInput(int force);
int SetKeyboardViaWindows(int flag);

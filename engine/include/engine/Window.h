// Start-up, shutdown, the message pump, the main window and its settings.
#pragma once
#include <cstdint>

int StartEngine();
int EndEngine();
int PumpMessages();
int ChangeWindowMode(int windowed);
int SetWindowCaption(const char* caption);
int SetWindowClassName(const char* name);
int SetSystemKeysDisabled(int disabled, const char* libraryPath);
[[noreturn]] void ExitWithMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
int WaitWhileInactive();

// Settings made before StartEngine; they survive its reset of the engine state.
int SetAllowDoubleStart(int allow);
int SetRunInBackground(int run);
int SetUserCanSwitchScreenMode(int allow);
int SetClipCursorToWindow(int clip);
int SetCloseDisallowed(int disallowed);
int SetWindowStyleIndex(int index);
int SetWindowResizable(int resizable);
int SetWindowClientSize(int width, int height);   // 0, 0 = computed
int SetWindowPosition(int x, int y);               // explicit position
int SetWindowSizeScale(double scaleX, double scaleY);
int SetWindowHidden(int hidden);
int SetDoWithoutWindow(int flag);
int SetDoWithoutGraphics(int flag);
int SetDoWithoutSound(int flag);
int SetDoWithoutInput(int flag);
// A callback run after a run-time screen-mode switch.
int SetScreenModeChangeCallback(void (*callback)(void* param), void* param);
// A callback run on every activation change with (active, param).
int SetActivationCallback(void (*callback)(int active, void* param), void* param);

// The language of the pause menu: 0 Japanese (the default), 1 English. The game sets it to the
// edition it actually plays, so the menu never speaks another language than the game.
int SetPauseMenuLanguage(int english);

// Queries used by the game and tests.
int GetWindowModeFlag();
int IsWindowActive();
int GetOsVersionCode();
int GetCharSetCode();

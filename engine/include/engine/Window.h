// Start-up, shutdown, the message pump, the main window and its settings.
#pragma once
#include <cstdint>

int StartEngine();
int EndEngine();
int PumpMessages();
int ChangeWindowMode(int windowed);
int SetWindowCaption(const char* caption);
// The main window's caption in UTF-8, once the window is there (-1 before): a translated
// edition's name in any script. SetWindowCaption's code-page text is kept for the engine.
int SetWindowCaptionUtf8(const char* caption);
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

// The words and faces the pause menu draws, given by the game after StartEngine. Strings
// are copied. The menu's own Japanese is used until this is called.
struct PauseMenuTexts {
  const char* face;          // the edition's face ("" = the engine's Japanese gothic)
  int charSet;               // the character set of every string below (0 = code page 932, kFontCharSetUtf8 for translations)
  const char* title;         // "一時停止"
  const char* resume, *fullscreen, *scaling, *musicVolume, *effectsVolume, *language, *quit;
  const char* on, *off;      // the full-screen row's values
  const char* fit, *pixelPerfect;  // the scaling row's values
  const char* nextStart;     // "The language changes at the next start"
  const char* question, *yes, *no;  // the quit question
  int languageCount;         // the language row's choices, "follow the desktop" first
  const char* const* languageCodes;  // "desktop", "ja", "en", "fr", ... (the settings' language= values)
  const char* const* languageNames;  // each language's own name ("自動"/"Automatic", "日本語", "English", "Français", ...), UTF-8
};
int SetPauseMenuTexts(const PauseMenuTexts* texts);  // 0, or -1 on a null or incomplete record
// The menu's built-in words: "ja" (code page 932, the engine's Japanese gothic) or "en"
// (UTF-8, DejaVu Sans), for "desktop", "ja" and "en"; null for any other language.
const PauseMenuTexts* BuiltInPauseMenuTexts(const char* language);

// Queries used by the game and tests.
int GetWindowModeFlag();
int IsWindowActive();
int GetOsVersionCode();
int GetCharSetCode();

// The seam between the shared platform code and the two thin backends: the SDL desktop
// and the headless runner. A backend only opens the window, turns its events into posted
// messages, keeps time, shows or captures a finished frame and drives the audio pull.
#pragma once
#include <cstdint>
#include <string>

#include "platform/Audio.h"
#include "platform/Desktop.h"
#include "platform/Window.h"

namespace plat {

struct WindowData;  // the shared part of a window, defined in WindowCore

namespace detail {

class Backend {
 public:
  virtual ~Backend() = default;
  virtual const char* Name() const = 0;

  // Clock: microseconds since the platform started.
  virtual uint64_t NowUs() = 0;
  virtual void SleepUs(uint64_t us) = 0;
  // Waits for the next tick of the steady 60 Hz vertical blank.
  virtual void WaitVerticalBlank() = 0;
  virtual bool InVerticalBlank() = 0;

  // Display. Sizes are client sizes in the engine's pixels.
  virtual bool OpenWindow(Window* window, const std::string& captionUtf8, int x, int y, int width,
                          int height, bool visible) = 0;
  virtual void CloseWindow(Window* window) = 0;
  virtual void SetCaption(Window* window, const std::string& captionUtf8) = 0;
  virtual void Show(Window* window, bool show) = 0;
  virtual void Place(Window* window, int x, int y, int width, int height) = 0;
  virtual void SetFullscreen(Window* window, bool fullscreen) = 0;
  // The desktop layer's own full screen (the player's choice): the engine's window mode and
  // its 640 x 480 client stay as they are.
  virtual void SetDesktopFullscreen(bool fullscreen) { desktopFullscreen = fullscreen; }
  bool desktopFullscreen = false;
  virtual void SetDesktopScaling(Scaling scaling) { desktopScaling = scaling; }
  Scaling desktopScaling = Scaling::Auto;
  // While the pause menu is open, the keyboard and gamepad send keys for its navigation
  // instead of moving the cursor.
  virtual void SetMenuNavigation(bool on) { menuNavigation = on; }
  bool menuNavigation = false;
  // A press released again before the key state was read still reads as held in one
  // frame, then as released: the desktop's taps (a touchpad's tap-to-click, a quick key)
  // arrive as both events between two frames. Scripted input keeps its exact frames.
  bool keepsTaps = false;
  virtual void Raise(Window* window) = 0;
  // Another start of the game asked for this window: shown again if minimised, and raised.
  virtual void RestoreAndRaise(Window* window) { Raise(window); }
  // Turns pending desktop events into posted messages.
  virtual void PumpEvents() = 0;
  virtual void GetCursorPos(int* x, int* y) = 0;
  virtual void SetCursorPos(int x, int y) = 0;
  virtual void SetCursorVisible(bool visible) = 0;
  virtual void ClipCursor(const Rect* rect) = 0;
  virtual void ScreenSize(int* width, int* height, int* depth) = 0;
  virtual void ScreenSaver(bool enable) = 0;
  // changed: the parts that can differ from the frame presented before (null: any of it).
  virtual bool Present(Window* window, const uint32_t* pixels, int width, int height, int pitchBytes,
                       const Rect* src, const Rect* dst, bool waitForVBlank, const ChangedParts* changed) = 0;

  // Audio output.
  virtual bool AudioOpen(AudioPull pull, void* user) = 0;
  virtual void AudioClose() = 0;
  virtual const char* AudioDeviceName() = 0;
  virtual void AudioLock() = 0;
  virtual void AudioUnlock() = 0;
  bool audioOpen = false;
};

Backend& GetBackend();
Backend* MakeSdlBackend();
Backend* MakeHeadlessBackend();
Backend* MakeWebBackend();  // the browser edition's, in place of the SDL desktop's

// Posts a message as if it came from the desktop (backends call this).
void PostFromDesktop(Window* window, uint32_t message, uintptr_t wparam, intptr_t lparam);
// The one window of this process, if any (backends route events to it).
Window* CurrentWindow();

// Whether this process holds the single-instance lock of its main window: no other copy of
// the program is running with the same lock folder.
bool HoldsInstanceLock();
// The settings wait for the lock before they are written (Desktop); called once it is held.
void SettingsLockTaken();

}  // namespace detail
}  // namespace plat

// The seam between the shared platform code and the two thin backends: the SDL desktop
// and the headless runner. A backend only opens the window, turns its events into posted
// messages, keeps time, shows or captures a finished frame and drives the audio pull.
#pragma once
#include <cstdint>
#include <string>

#include "platform/Audio.h"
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
  // While the pause menu is open, the keyboard and gamepad send keys for its navigation
  // instead of moving the cursor.
  virtual void SetMenuNavigation(bool on) { menuNavigation = on; }
  bool menuNavigation = false;
  virtual void Raise(Window* window) = 0;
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

}  // namespace detail
}  // namespace plat

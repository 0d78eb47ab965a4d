// The window-system stand-in: one top-level window per class, a message queue with a
// window procedure, window timers, the cursor and the key state. The engine's window
// area (engine/Window.cpp) is its only caller; other engine areas go through that one.
#pragma once
#include <cstdint>

namespace plat {

struct Window;  // opaque; null means none

using WindowProc = intptr_t (*)(Window* window, uint32_t message, uintptr_t wparam, intptr_t lparam);

// Message numbers, with the values the window procedure's table uses.
namespace msg {
constexpr uint32_t Create = 0x0001, Destroy = 0x0002, Move = 0x0003, Size = 0x0005,
                   Activate = 0x0006, Paint = 0x000F, Close = 0x0010, Quit = 0x0012,
                   ActivateApp = 0x001C, SetCursor = 0x0020, DisplayChange = 0x007E,
                   KeyDown = 0x0100, KeyUp = 0x0101, Char = 0x0102, SysKeyDown = 0x0104,
                   SysKeyUp = 0x0105, SysChar = 0x0106, SysCommand = 0x0112, Timer = 0x0113,
                   MouseMove = 0x0200, LButtonDown = 0x0201, LButtonUp = 0x0202,
                   RButtonDown = 0x0204, RButtonUp = 0x0205, MButtonDown = 0x0207,
                   MButtonUp = 0x0208, MouseWheel = 0x020A, Sizing = 0x0214, Moving = 0x0216,
                   MciNotify = 0x03B9, User = 0x0400;
// The player asks for the pause menu (the gamepad's Start button); the engine's pump
// takes it, as it takes Esc.
constexpr uint32_t OpenPauseMenu = 0x8001;
}
// Size message kinds (wparam of msg::Size).
constexpr uintptr_t kSizeRestored = 0, kSizeMinimized = 1, kSizeMaximized = 2;
// System commands (wparam of msg::SysCommand).
constexpr uintptr_t kScKeyMenu = 0xF100, kScClose = 0xF060, kScScreenSave = 0xF140,
                    kScMonitorPower = 0xF170;
// Style bits the stand-in understands; others are kept but have no effect.
constexpr uint32_t kStyleVisible = 0x10000000, kStyleCaption = 0x00C00000,
                   kStyleSizeFrame = 0x00040000, kStyleMaximizeBox = 0x00010000,
                   kStylePopup = 0x80000000, kExStyleTopmost = 0x00000008;

struct Message {
  Window* window = nullptr;  // null for a thread message
  uint32_t message = 0;
  uintptr_t wparam = 0;
  intptr_t lparam = 0;
};

struct Rect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  int32_t Width() const { return right - left; }
  int32_t Height() const { return bottom - top; }
  bool operator==(const Rect&) const = default;
};

// The parts of a frame that can differ from the one before (none: it is the same).
struct ChangedParts {
  static constexpr int kMax = 8;
  int32_t count = 0;
  Rect parts[kMax];
};

// Packs two 16-bit values the way mouse and size messages carry them.
constexpr intptr_t MakeLParam(int lo, int hi) {
  return static_cast<intptr_t>(static_cast<uint32_t>((lo & 0xFFFF) | ((hi & 0xFFFF) << 16)));
}
constexpr int LoWord(intptr_t v) { return static_cast<int16_t>(v & 0xFFFF); }
constexpr int HiWord(intptr_t v) { return static_cast<int16_t>((v >> 16) & 0xFFFF); }

// --- backend selection -------------------------------------------------------------
// "sdl" (a real desktop window) or "headless" (virtual clock, scripted input, captured
// frames). The default is POKOPEN_PLATFORM from the environment, else "sdl".
bool SelectBackend(const char* name);
const char* BackendName();
bool IsHeadless();

// --- windows ---------------------------------------------------------------------
struct WindowDesc {
  const char* className = "";  // code-page text
  const char* caption = "";    // code-page text
  uint32_t style = 0, exStyle = 0;
  int32_t x = 0, y = 0, width = 640, height = 480;  // outer rectangle
  // When true another copy's single-instance lock does not refuse the window (the
  // caller already chose to run beside it).
  bool shareInstance = false;
};

bool RegisterWindowClass(const char* className, WindowProc proc);
bool UnregisterWindowClass(const char* className);
// True when a window of this class exists in this process or in another process of the
// same user (the single-instance lock).
bool WindowOfClassExists(const char* className);
// A start that stops because the window exists in another process: asks that process to
// show its window (restored and raised) and prints one line saying so. False when no request
// could be handed over.
bool AskRunningWindowToShow(const char* className);
// Sends msg::Create before returning. Null when no display can be opened.
Window* CreateMainWindow(const WindowDesc& desc);
// Sends msg::Destroy to the window procedure before the window goes away.
void DestroyWindow(Window* window);
bool IsWindow(Window* window);
void SetWindowCaption(Window* window, const char* caption);
// The same with UTF-8 text, for words the code page has no place for (a translated edition's).
void SetWindowCaptionUtf8(Window* window, const char* caption);
void ShowWindow(Window* window, bool show);
void SetWindowStyle(Window* window, uint32_t style, uint32_t exStyle);
void MoveWindow(Window* window, int32_t x, int32_t y, int32_t width, int32_t height);
void SetFullscreen(Window* window, bool fullscreen);
Rect GetWindowRect(Window* window);   // outer, screen coordinates
Rect GetClientRect(Window* window);   // (0, 0, width, height)
void ClientToScreen(Window* window, int32_t* x, int32_t* y);
// Outer rectangle for a client rectangle under a style (frame sizes of the stand-in).
Rect AdjustWindowRect(Rect client, uint32_t style, uint32_t exStyle);
void BringToTop(Window* window);

// --- message queue ----------------------------------------------------------------
bool PostMessage(Window* window, uint32_t message, uintptr_t wparam, intptr_t lparam);
void PostQuitMessage(int exitCode);
enum class PeekFrom { Any, ThreadOnly, Window };
// Takes the next message. Desktop events, due timers and pending paints are turned into
// messages here, as the desktop's own queue does.
bool PeekMessage(Message* out, PeekFrom from, Window* window, bool remove);
intptr_t DispatchMessage(const Message& m);
intptr_t SendMessage(Window* window, uint32_t message, uintptr_t wparam, intptr_t lparam);
intptr_t DefaultWindowProc(Window* window, uint32_t message, uintptr_t wparam, intptr_t lparam);
bool SetWindowTimer(Window* window, uintptr_t id, uint32_t periodMs);
bool KillWindowTimer(Window* window, uintptr_t id);
void InvalidateWindow(Window* window);  // asks for a msg::Paint

// --- cursor and keys --------------------------------------------------------------
void GetCursorPos(int32_t* x, int32_t* y);  // screen pixels
void SetCursorPos(int32_t x, int32_t y);
int ShowCursor(bool show);                  // returns the new display count
void SetCursorHidden(bool hidden);          // null cursor over the window
void ClipCursor(const Rect* rect);          // null releases
// Key state of 256 virtual keys (bit 7 = held) as of the messages retrieved so far;
// virtual keys 1, 2 and 4 are the left, right and middle mouse buttons.
void GetKeyboardState(uint8_t out[256]);
int16_t GetAsyncKeyState(int virtualKey);

// --- screen -------------------------------------------------------------------------
int32_t ScreenWidth();
int32_t ScreenHeight();
int32_t ScreenDepth();  // bits per pixel of the desktop
bool IsDisplayModeOffered(int32_t width, int32_t height, int32_t bitsPerPixel);

// --- frames -------------------------------------------------------------------------
// Shows a finished frame (32-bit X8R8G8B8 pixels) in the window. src selects the part of
// the frame, dst where it lands in the client area (both may be null = whole). With
// waitForVBlank the frame is shown at the next tick of the steady 60 Hz clock (the headless
// clock moves to that tick). False when the frame cannot be shown (a lost device).
// A source that presents frames again and again (a device) may name the parts of the frame
// that can differ from the last one it presented to the window: the rest is then not
// compared with what is shown. That counts only while the same source presents frames of
// the same size and part to the window.
bool PresentFrame(Window* window, const uint32_t* pixels, int32_t width, int32_t height,
                  int32_t pitchBytes, const Rect* src, const Rect* dst, bool waitForVBlank = true,
                  const void* source = nullptr, const ChangedParts* changed = nullptr);
// Taps (a press and its release that came before the program looked): the program has
// read the key state for a frame (after its message pump's call), and has shown a frame of
// its own (a page flip, not a repaint or the present that follows an activation). A tap
// reads as held until it has been seen and a frame shown after that, then as released.
void KeyStateSeen();
void FrameShown();
// For tests on either backend: called on the main thread after every frame shown, with the
// number of frames shown so far (null to stop).
void SetPresentObserver(void (*observer)(int64_t shown, void* user), void* user);
// The steady 60 Hz vertical blank of the platform clock.
void WaitVerticalBlank();
bool InVerticalBlank();

}  // namespace plat

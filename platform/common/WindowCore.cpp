// The window-system stand-in shared by both backends: window classes, the one main
// window, the message queue with timers and paints, the captured key state, the cursor
// show count and the single-instance lock.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Backend.h"
#include "platform/Audio.h"
#include "platform/Clock.h"
#include "platform/System.h"
#include "platform/Window.h"

namespace plat {

struct Timer {
  uintptr_t id;
  uint32_t periodMs;
  uint64_t dueUs;
};

struct Window {
  std::string className;
  std::string caption;
  uint32_t style = 0, exStyle = 0;
  Rect outer{};
  int clientWidth = 0, clientHeight = 0;
  bool visible = false;
  bool alive = true;
  bool needsPaint = false;
  bool fullscreen = false;
  WindowProc proc = nullptr;
  std::vector<Timer> timers;
  int lockFd = -1;
};

namespace {

struct State {
  std::recursive_mutex lock;
  std::map<std::string, WindowProc> classes;
  Window* window = nullptr;
  std::deque<Message> queue;
  bool quitPosted = false;
  int quitCode = 0;
  uint8_t keys[256] = {};       // as of the messages retrieved
  uint8_t asyncKeys[256] = {};  // as the desktop reports them now
  int cursorCount = 0;
  std::unique_ptr<detail::Backend> backend;
};

State& S() {
  static State s;
  return s;
}

// Frame sizes of the stand-in's windows: the desktop draws its own decorations, so the
// outer rectangle is the client rectangle.
constexpr int kFrame = 0, kCaption = 0;

std::string ToUtf8(const std::string& cp932) {
  std::vector<char> out(cp932.size() * 3 + 4);
  if (Cp932ToUtf8(cp932.c_str(), out.data(), out.size())) return out.data();
  return cp932;
}

// --- single-instance lock ---------------------------------------------------------
// One lock file per class name in a folder only this user can write, opened without
// following links; a second process of the same class finds it locked.
std::string LockFolder() {
  if (const char* d = std::getenv("POKOPEN_LOCK_DIR"); d && *d) return d;
  if (const char* d = std::getenv("XDG_RUNTIME_DIR"); d && *d) return d;
  std::string dir = "/tmp/pokopen-" + std::to_string(getuid());
  mkdir(dir.c_str(), 0700);
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() ||
      (st.st_mode & 0077) != 0)
    return "";
  return dir;
}

std::string LockPath(const std::string& className) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : className) h = (h ^ c) * 1099511628211ull;
  std::string folder = LockFolder();
  if (folder.empty()) return "";
  char name[64];
  std::snprintf(name, sizeof name, "/pokopen-%016llx.lock", static_cast<unsigned long long>(h));
  return folder + name;
}

int OpenLock(const std::string& className) {
  std::string path = LockPath(className);
  if (path.empty()) return -1;
  return open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
}

bool LockedElsewhere(const std::string& className) {
  int fd = OpenLock(className);
  if (fd < 0) return false;
  bool locked = flock(fd, LOCK_EX | LOCK_NB) != 0;
  close(fd);  // closing drops a lock taken just now
  return locked;
}

// --- queue helpers ------------------------------------------------------------------
void TrackKeys(const Message& m) {
  State& s = S();
  switch (m.message) {
    case msg::LButtonDown: s.keys[1] = 0x80; break;
    case msg::LButtonUp: s.keys[1] = 0; break;
    case msg::RButtonDown: s.keys[2] = 0x80; break;
    case msg::RButtonUp: s.keys[2] = 0; break;
    case msg::MButtonDown: s.keys[4] = 0x80; break;
    case msg::MButtonUp: s.keys[4] = 0; break;
    case msg::KeyDown:
    case msg::SysKeyDown: s.keys[m.wparam & 0xFF] = 0x80; break;
    case msg::KeyUp:
    case msg::SysKeyUp: s.keys[m.wparam & 0xFF] = 0; break;
    default: break;
  }
}

bool Matches(const Message& m, PeekFrom from, Window* window) {
  switch (from) {
    case PeekFrom::Any: return true;
    case PeekFrom::ThreadOnly: return m.window == nullptr;
    case PeekFrom::Window: return m.window == window && window != nullptr;
  }
  return false;
}

// Timers and paints are made when the queue has nothing else, as the desktop does.
bool SynthesiseLowPriority(Message* out, PeekFrom from, Window* window, bool remove) {
  State& s = S();
  Window* w = s.window;
  if (!w || !w->alive || from == PeekFrom::ThreadOnly) return false;
  if (from == PeekFrom::Window && window != w) return false;
  uint64_t now = detail::GetBackend().NowUs();
  for (Timer& t : w->timers) {
    if (t.dueUs <= now) {
      *out = Message{w, msg::Timer, t.id, 0};
      if (remove) t.dueUs = now + uint64_t(t.periodMs) * 1000;
      return true;
    }
  }
  if (w->needsPaint) {
    *out = Message{w, msg::Paint, 0, 0};
    if (remove) w->needsPaint = false;
    return true;
  }
  return false;
}

}  // namespace

// --- backend selection ----------------------------------------------------------------
namespace detail {
Backend& GetBackend() {
  State& s = S();
  if (!s.backend) {
    const char* env = std::getenv("POKOPEN_PLATFORM");
#ifdef __EMSCRIPTEN__
    SelectBackend(env && *env ? env : "web");
#else
    SelectBackend(env && *env ? env : "sdl");
#endif
  }
  return *s.backend;
}

void PostFromDesktop(Window* window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  State& s = S();
  std::lock_guard<std::recursive_mutex> hold(s.lock);
  if (message == msg::LButtonDown) s.asyncKeys[1] = 0x80;
  if (message == msg::LButtonUp) s.asyncKeys[1] = 0;
  if (message == msg::RButtonDown) s.asyncKeys[2] = 0x80;
  if (message == msg::RButtonUp) s.asyncKeys[2] = 0;
  if (message == msg::MButtonDown) s.asyncKeys[4] = 0x80;
  if (message == msg::MButtonUp) s.asyncKeys[4] = 0;
  if (message == msg::Paint) {
    if (window) window->needsPaint = true;
    return;
  }
  s.queue.push_back(Message{window, message, wparam, lparam});
}

Window* CurrentWindow() { return S().window; }
}  // namespace detail

bool SelectBackend(const char* name) {
  State& s = S();
  std::lock_guard<std::recursive_mutex> hold(s.lock);
  std::string n = name ? name : "";
  if (s.backend && n == s.backend->Name()) return true;
  detail::Backend* b = nullptr;
  if (n == "headless") b = detail::MakeHeadlessBackend();
#ifdef __EMSCRIPTEN__
  else if (n == "web") b = detail::MakeWebBackend();
#else
  else if (n == "sdl") b = detail::MakeSdlBackend();
#endif
  if (!b) return false;
  s.backend.reset(b);
  return true;
}

const char* BackendName() { return detail::GetBackend().Name(); }
bool IsHeadless() { return std::strcmp(BackendName(), "headless") == 0; }

// --- windows ------------------------------------------------------------------------------
bool RegisterWindowClass(const char* className, WindowProc proc) {
  State& s = S();
  std::lock_guard<std::recursive_mutex> hold(s.lock);
  if (!className || !proc || s.classes.count(className)) return false;
  s.classes[className] = proc;
  return true;
}

bool UnregisterWindowClass(const char* className) {
  State& s = S();
  std::lock_guard<std::recursive_mutex> hold(s.lock);
  if (!className) return false;
  if (s.window && s.window->alive && s.window->className == className) return false;
  return s.classes.erase(className) > 0;
}

bool WindowOfClassExists(const char* className) {
  State& s = S();
  std::lock_guard<std::recursive_mutex> hold(s.lock);
  if (!className) return false;
  if (s.window && s.window->alive && s.window->className == className) return true;
  return LockedElsewhere(className);
}

Window* CreateMainWindow(const WindowDesc& desc) {
  State& s = S();
  std::lock_guard<std::recursive_mutex> hold(s.lock);
  auto cls = s.classes.find(desc.className ? desc.className : "");
  if (cls == s.classes.end() || (s.window && s.window->alive)) return nullptr;
  auto* w = new Window;
  w->className = desc.className;
  w->caption = desc.caption ? desc.caption : "";
  w->style = desc.style;
  w->exStyle = desc.exStyle;
  w->outer = Rect{desc.x, desc.y, desc.x + desc.width, desc.y + desc.height};
  w->clientWidth = desc.width - 2 * kFrame;
  w->clientHeight = desc.height - 2 * kFrame - kCaption;
  w->visible = (desc.style & kStyleVisible) != 0;
  w->proc = cls->second;
  w->lockFd = OpenLock(w->className);
  if (w->lockFd >= 0 && flock(w->lockFd, LOCK_EX | LOCK_NB) != 0) {
    close(w->lockFd);
    w->lockFd = -1;
    if (!desc.shareInstance) {
      delete w;
      return nullptr;
    }
  }
  if (!detail::GetBackend().OpenWindow(w, ToUtf8(w->caption), w->outer.left + kFrame,
                                       w->outer.top + kFrame + kCaption, w->clientWidth,
                                       w->clientHeight, w->visible)) {
    if (w->lockFd >= 0) close(w->lockFd);
    delete w;
    return nullptr;
  }
  s.window = w;
  s.cursorCount = 0;
  w->proc(w, msg::Create, 0, 0);
  return w;
}

void DestroyWindow(Window* window) {
  State& s = S();
  std::lock_guard<std::recursive_mutex> hold(s.lock);
  if (!window || !window->alive || window != s.window) return;
  window->proc(window, msg::Destroy, 0, 0);
  window->alive = false;
  window->timers.clear();
  detail::GetBackend().CloseWindow(window);
  if (window->lockFd >= 0) close(window->lockFd);
  window->lockFd = -1;
  std::deque<Message> kept;
  for (const Message& m : s.queue)
    if (m.window != window) kept.push_back(m);
  s.queue.swap(kept);
  // The record stays allocated so that a stale pointer compares unequal to a live
  // window rather than dangling; it is reclaimed when the next window is created.
  s.window = nullptr;
  static std::unique_ptr<Window> graveyard;
  graveyard.reset(window);
}

bool IsWindow(Window* window) {
  State& s = S();
  std::lock_guard<std::recursive_mutex> hold(s.lock);
  return window && window == s.window && window->alive;
}

void SetWindowCaption(Window* window, const char* caption) {
  if (!IsWindow(window)) return;
  window->caption = caption ? caption : "";
  detail::GetBackend().SetCaption(window, ToUtf8(window->caption));
}

void ShowWindow(Window* window, bool show) {
  if (!IsWindow(window)) return;
  window->visible = show;
  detail::GetBackend().Show(window, show);
}

void SetWindowStyle(Window* window, uint32_t style, uint32_t exStyle) {
  if (!IsWindow(window)) return;
  window->style = style;
  window->exStyle = exStyle;
}

void MoveWindow(Window* window, int32_t x, int32_t y, int32_t width, int32_t height) {
  if (!IsWindow(window)) return;
  window->outer = Rect{x, y, x + width, y + height};
  window->clientWidth = width - 2 * kFrame;
  window->clientHeight = height - 2 * kFrame - kCaption;
  detail::GetBackend().Place(window, x + kFrame, y + kFrame + kCaption, window->clientWidth,
                             window->clientHeight);
  detail::PostFromDesktop(window, msg::Move, 0, MakeLParam(x + kFrame, y + kFrame + kCaption));
  detail::PostFromDesktop(window, msg::Size, kSizeRestored,
                          MakeLParam(window->clientWidth, window->clientHeight));
}

void SetFullscreen(Window* window, bool fullscreen) {
  if (!IsWindow(window)) return;
  window->fullscreen = fullscreen;
  detail::GetBackend().SetFullscreen(window, fullscreen);
}

Rect GetWindowRect(Window* window) { return IsWindow(window) ? window->outer : Rect{}; }

Rect GetClientRect(Window* window) {
  if (!IsWindow(window)) return Rect{};
  return Rect{0, 0, window->clientWidth, window->clientHeight};
}

void ClientToScreen(Window* window, int32_t* x, int32_t* y) {
  if (!IsWindow(window)) return;
  if (x) *x += window->outer.left + kFrame;
  if (y) *y += window->outer.top + kFrame + kCaption;
}

Rect AdjustWindowRect(Rect client, uint32_t, uint32_t) {
  return Rect{client.left - kFrame, client.top - kFrame - kCaption, client.right + kFrame,
              client.bottom + kFrame};
}

void BringToTop(Window* window) {
  if (IsWindow(window)) detail::GetBackend().Raise(window);
}

// --- message queue --------------------------------------------------------------------
bool PostMessage(Window* window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  State& s = S();
  std::lock_guard<std::recursive_mutex> hold(s.lock);
  if (window && !IsWindow(window)) return false;
  s.queue.push_back(Message{window, message, wparam, lparam});
  return true;
}

void PostQuitMessage(int exitCode) {
  State& s = S();
  std::lock_guard<std::recursive_mutex> hold(s.lock);
  s.quitPosted = true;
  s.quitCode = exitCode;
}

bool PeekMessage(Message* out, PeekFrom from, Window* window, bool remove) {
  State& s = S();
  detail::GetBackend().PumpEvents();
  std::lock_guard<std::recursive_mutex> hold(s.lock);
  for (auto it = s.queue.begin(); it != s.queue.end(); ++it) {
    if (!Matches(*it, from, window)) continue;
    *out = *it;
    if (remove) {
      s.queue.erase(it);
      TrackKeys(*out);
    }
    return true;
  }
  // The quit message comes once nothing else is queued.
  if (s.quitPosted && from != PeekFrom::Window) {
    *out = Message{nullptr, msg::Quit, static_cast<uintptr_t>(s.quitCode), 0};
    if (remove) s.quitPosted = false;
    return true;
  }
  return SynthesiseLowPriority(out, from, window, remove);
}

intptr_t DispatchMessage(const Message& m) {
  if (!m.window || !IsWindow(m.window)) return 0;
  return m.window->proc(m.window, m.message, m.wparam, m.lparam);
}

intptr_t SendMessage(Window* window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  if (!IsWindow(window)) return 0;
  return window->proc(window, message, wparam, lparam);
}

intptr_t DefaultWindowProc(Window* window, uint32_t message, uintptr_t wparam, intptr_t) {
  switch (message) {
    case msg::Close: DestroyWindow(window); return 0;
    case msg::SysCommand:
      if ((wparam & 0xFFF0) == kScClose) PostMessage(window, msg::Close, 0, 0);
      return 0;
    default: return 0;
  }
}

bool SetWindowTimer(Window* window, uintptr_t id, uint32_t periodMs) {
  State& s = S();
  std::lock_guard<std::recursive_mutex> hold(s.lock);
  if (!IsWindow(window)) return false;
  uint64_t due = detail::GetBackend().NowUs() + uint64_t(periodMs) * 1000;
  for (Timer& t : window->timers) {
    if (t.id == id) {
      t.periodMs = periodMs;
      t.dueUs = due;
      return true;
    }
  }
  window->timers.push_back(Timer{id, periodMs, due});
  return true;
}

bool KillWindowTimer(Window* window, uintptr_t id) {
  State& s = S();
  std::lock_guard<std::recursive_mutex> hold(s.lock);
  if (!IsWindow(window)) return false;
  for (auto it = window->timers.begin(); it != window->timers.end(); ++it) {
    if (it->id == id) {
      window->timers.erase(it);
      return true;
    }
  }
  return false;
}

void InvalidateWindow(Window* window) {
  State& s = S();
  std::lock_guard<std::recursive_mutex> hold(s.lock);
  if (IsWindow(window)) window->needsPaint = true;
}

// --- cursor and keys -------------------------------------------------------------------
void GetCursorPos(int32_t* x, int32_t* y) {
  int cx = 0, cy = 0;
  detail::GetBackend().GetCursorPos(&cx, &cy);
  if (x) *x = cx;
  if (y) *y = cy;
}

void SetCursorPos(int32_t x, int32_t y) { detail::GetBackend().SetCursorPos(x, y); }

int ShowCursor(bool show) {
  State& s = S();
  std::lock_guard<std::recursive_mutex> hold(s.lock);
  s.cursorCount += show ? 1 : -1;
  detail::GetBackend().SetCursorVisible(s.cursorCount >= 0);
  return s.cursorCount;
}

void SetCursorHidden(bool hidden) {
  State& s = S();
  std::lock_guard<std::recursive_mutex> hold(s.lock);
  detail::GetBackend().SetCursorVisible(!hidden && s.cursorCount >= 0);
}

void ClipCursor(const Rect* rect) { detail::GetBackend().ClipCursor(rect); }

void GetKeyboardState(uint8_t out[256]) {
  State& s = S();
  std::lock_guard<std::recursive_mutex> hold(s.lock);
  std::memcpy(out, s.keys, 256);
}

int16_t GetAsyncKeyState(int virtualKey) {
  State& s = S();
  std::lock_guard<std::recursive_mutex> hold(s.lock);
  if (virtualKey < 0 || virtualKey > 255) return 0;
  return (s.asyncKeys[virtualKey] & 0x80) ? static_cast<int16_t>(0x8000) : 0;
}

// --- screen and frames -------------------------------------------------------------------
int32_t ScreenWidth() {
  int w = 0, h = 0, d = 0;
  detail::GetBackend().ScreenSize(&w, &h, &d);
  return w;
}
int32_t ScreenHeight() {
  int w = 0, h = 0, d = 0;
  detail::GetBackend().ScreenSize(&w, &h, &d);
  return h;
}
int32_t ScreenDepth() {
  int w = 0, h = 0, d = 0;
  detail::GetBackend().ScreenSize(&w, &h, &d);
  return d;
}

bool IsDisplayModeOffered(int32_t width, int32_t height, int32_t bitsPerPixel) {
  // The stand-in scales the picture to the desktop, so every common mode is offered.
  return width > 0 && height > 0 && width <= 4096 && height <= 4096 &&
         (bitsPerPixel == 16 || bitsPerPixel == 32);
}

namespace {
struct PresentObserver {
  void (*observer)(int64_t, void*) = nullptr;
  void* user = nullptr;
  int64_t shown = 0;
};
PresentObserver g_presentObserver;
}  // namespace

void SetPresentObserver(void (*observer)(int64_t shown, void* user), void* user) {
  g_presentObserver = PresentObserver{observer, user, 0};
}

bool PresentFrame(Window* window, const uint32_t* pixels, int32_t width, int32_t height,
                  int32_t pitchBytes, const Rect* src, const Rect* dst, bool waitForVBlank,
                  const void* source, const ChangedParts* changed) {
  if (!IsWindow(window) || !pixels || width <= 0 || height <= 0) return false;
  // What the last frame shown was, so that a source's word on what changed is taken only
  // when it speaks of that frame.
  struct Shown {
    Window* window = nullptr;
    const void* source = nullptr;
    int32_t width = 0, height = 0, pitch = 0;
    bool whole = true;
    Rect src{};
    bool operator==(const Shown&) const = default;
  };
  static Shown last;
  Shown now{window, source, width, height, pitchBytes, src == nullptr, src ? *src : Rect{}};
  const bool follows = source && last == now;
  bool shown = detail::GetBackend().Present(window, pixels, width, height, pitchBytes, src, dst,
                                            waitForVBlank, follows ? changed : nullptr);
  last = shown ? now : Shown{};
  if (shown && g_presentObserver.observer)
    g_presentObserver.observer(++g_presentObserver.shown, g_presentObserver.user);
  return shown;
}

void WaitVerticalBlank() { detail::GetBackend().WaitVerticalBlank(); }
bool InVerticalBlank() { return detail::GetBackend().InVerticalBlank(); }

// --- clock -------------------------------------------------------------------------------
uint32_t TimeMs() { return static_cast<uint32_t>(detail::GetBackend().NowUs() / 1000); }
uint64_t PerfCounter() { return detail::GetBackend().NowUs() * 1000; }
uint64_t PerfFrequency() { return 1000000000ull; }
void SleepMs(uint32_t ms) { detail::GetBackend().SleepUs(uint64_t(ms) * 1000); }
uint32_t TimerMinPeriod() { return 1; }
void TimerBeginPeriod(uint32_t) {}
void TimerEndPeriod(uint32_t) {}

// --- audio --------------------------------------------------------------------------------
bool AudioOpen(AudioPull pull, void* user) {
  detail::Backend& b = detail::GetBackend();
  if (b.audioOpen) return true;
  b.audioOpen = b.AudioOpen(pull, user);
  return b.audioOpen;
}
void AudioClose() {
  detail::Backend& b = detail::GetBackend();
  if (!b.audioOpen) return;
  b.AudioClose();
  b.audioOpen = false;
}
bool AudioIsOpen() { return detail::GetBackend().audioOpen; }
const char* AudioDeviceName() { return detail::GetBackend().AudioDeviceName(); }
void AudioLock() { detail::GetBackend().AudioLock(); }
void AudioUnlock() { detail::GetBackend().AudioUnlock(); }

}  // namespace plat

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
#include "platform/Files.h"
#include "platform/MidiSequencer.h"
#include "platform/System.h"
#include "platform/Window.h"

namespace plat {

// dueUs is a moment on the backend's own clock in microseconds, while the period is in
// milliseconds; both places that set dueUs multiply by 1000.
struct Timer {
  uintptr_t id;
  uint32_t periodMs;
  uint64_t dueUs;
};

struct Window {
  std::string className;
  std::string caption;
  bool captionUtf8 = false;  // set by SetWindowCaptionUtf8; else code page 932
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
  int raiseFd = -1;          // the pipe later starts ask on (see OpenRaisePipe)
  uint64_t raiseReadUs = 0;  // when it was last read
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
  // Taps (see Backend::keepsTaps): a press retrieved that the program has not seen yet, and
  // a press released before it did: 1 until the program sees it held (KeyStateSeen), 2
  // until it shows its next frame (FrameShown).
  bool unseenPress[256] = {};
  uint8_t heldOver[256] = {};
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
  // Three output bytes for each input byte cover the worst case, a one-byte half-width katakana
  // that takes 3 bytes in UTF-8.
  std::vector<char> out(cp932.size() * 3 + 4);
  if (Cp932ToUtf8(cp932.c_str(), out.data(), out.size())) return out.data();
  return cp932;
}

// --- single-instance lock ---------------------------------------------------------
// One lock file per class name in a folder only this user can write, opened without
// following links; a second process of the same class finds it locked. Without a runtime
// folder the lock lives in the temporary folder, where another user could make the folder
// first and so see or remove the lock: a folder that is not the player's own is refused, in
// one line, and the lock is kept in the player's cache folder instead.
void ReportLockFolderOnce(const std::string& line) {
  static std::mutex lock;
  static std::vector<std::string> said;
  std::lock_guard<std::mutex> hold(lock);
  for (const std::string& l : said)
    if (l == line) return;
  said.push_back(line);
  std::fputs(line.c_str(), stderr);
}

std::string FallbackLockFolder() {
  std::string dir = UserFolder("XDG_CACHE_HOME", ".cache");
  std::string why;
  if (dir.empty() || !FileMakeFolders(dir) || !FolderIsTheUsersOwn(dir, &why)) return "";
  return dir;
}

std::string LockFolder() {
  if (const char* d = std::getenv("POKOPEN_LOCK_DIR"); d && *d) return d;
  if (const char* d = std::getenv("XDG_RUNTIME_DIR"); d && *d) return d;
  char temp[1024];
  if (!GetTempFolder(temp, sizeof temp)) std::snprintf(temp, sizeof temp, "/tmp/");
  std::string dir = temp + ("pokopen-" + std::to_string(getuid()));
  mkdir(dir.c_str(), 0700);
  std::string why;
  if (FolderIsTheUsersOwn(dir, &why)) return dir;
  std::string instead = FallbackLockFolder();
  ReportLockFolderOnce("pokopen: the lock folder " + dir + " is not used: " + why +
                       (instead.empty() ? "; without a folder of its own for the single-instance lock the game does not start\n"
                                        : "; the single-instance lock is kept in " + instead + " instead\n"));
  return instead;
}

std::string LockPath(const std::string& className) {
  uint64_t h = 1469598103934665603ull;
  // Hashing gives a file name of fixed length without slashes, whatever the class name holds. The
  // unsigned char matters: a signed one would turn bytes from 0x80 up into negative values and
  // change the hash.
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
  // O_CLOEXEC keeps the descriptor out of programs started with exec, which would otherwise go on
  // holding the lock after the window is closed.
  return open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
}

bool LockedElsewhere(const std::string& className) {
  int fd = OpenLock(className);
  if (fd < 0) return false;
  // flock treats each open of the file separately, so a lock held by this process's own window
  // would also show as taken. WindowOfClassExists therefore looks at its own window first.
  bool locked = flock(fd, LOCK_EX | LOCK_NB) != 0;
  close(fd);  // closing drops a lock taken just now
  return locked;
}

// Beside the lock, the running copy reads a pipe on which a later start asks it to show its
// window. Both ends take only a pipe of their own user's, opened without following links, so
// nothing another user plants in the folder is read or written.
std::string RaisePath(const std::string& className) {
  std::string lock = LockPath(className);
  if (lock.empty()) return "";
  return lock.substr(0, lock.size() - 5) + ".raise";
}

bool IsOwnPipe(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode) && st.st_uid == getuid();
}

// Called by the copy that holds the lock: a stale pipe of an earlier run is made anew.
int OpenRaisePipe(const std::string& className) {
  std::string path = RaisePath(className);
  if (path.empty()) return -1;
  unlink(path.c_str());
  if (mkfifo(path.c_str(), 0600) != 0) return -1;
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0 && !IsOwnPipe(fd)) {
    close(fd);
    return -1;
  }
  return fd;
}

// --- queue helpers ------------------------------------------------------------------
void TrackKey(int key, bool down) {
  State& s = S();
  s.keys[key] = down ? 0x80 : 0;
  if (!s.backend || !s.backend->keepsTaps) return;
  if (down) {
    s.unseenPress[key] = true;
  } else {
    if (s.unseenPress[key]) s.heldOver[key] = 1;
    s.unseenPress[key] = false;
  }
}

void TrackKeys(const Message& m) {
  switch (m.message) {
    case msg::LButtonDown: TrackKey(1, true); break;
    case msg::LButtonUp: TrackKey(1, false); break;
    case msg::RButtonDown: TrackKey(2, true); break;
    case msg::RButtonUp: TrackKey(2, false); break;
    case msg::MButtonDown: TrackKey(4, true); break;
    case msg::MButtonUp: TrackKey(4, false); break;
    case msg::KeyDown:
    case msg::SysKeyDown: TrackKey(m.wparam & 0xFF, true); break;
    case msg::KeyUp:
    case msg::SysKeyUp: TrackKey(m.wparam & 0xFF, false); break;
    default: break;
  }
}


bool Matches(const Message& m, PeekFrom from, Window* window) {
  switch (from) {
    case PeekFrom::Any: return true;
    case PeekFrom::ThreadOnly: return m.window == nullptr;
    // A null window matches nothing here; messages without a window are asked for with ThreadOnly.
    case PeekFrom::Window: return m.window == window && window != nullptr;
  }
  return false;
}

// Whether timers and paints can be made for this peek (lock held).
bool MaySynthesise(PeekFrom from, Window* window) {
  Window* w = S().window;
  if (!w || !w->alive || from == PeekFrom::ThreadOnly) return false;
  return !(from == PeekFrom::Window && window != w);
}

// Timers and paints are made when the queue has nothing else, as the desktop does (lock
// held; now read before it was taken).
bool SynthesiseLowPriority(Message* out, PeekFrom from, Window* window, bool remove, uint64_t now) {
  State& s = S();
  Window* w = s.window;
  if (!MaySynthesise(from, window)) return false;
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
  // The button state changes as soon as the desktop reports it, while the keys array follows only
  // when PeekMessage removes the message. In between, GetAsyncKeyState and GetKeyboardState may
  // differ.
  if (message == msg::LButtonDown) s.asyncKeys[1] = 0x80;
  if (message == msg::LButtonUp) s.asyncKeys[1] = 0;
  if (message == msg::RButtonDown) s.asyncKeys[2] = 0x80;
  if (message == msg::RButtonUp) s.asyncKeys[2] = 0;
  if (message == msg::MButtonDown) s.asyncKeys[4] = 0x80;
  if (message == msg::MButtonUp) s.asyncKeys[4] = 0;
  // Paint requests fold into one flag, so several of them yield a single paint message, and it
  // comes after whatever is queued.
  if (message == msg::Paint) {
    if (window) window->needsPaint = true;
    return;
  }
  s.queue.push_back(Message{window, message, wparam, lparam});
}

Window* CurrentWindow() { return S().window; }

bool HoldsInstanceLock() {
  State& s = S();
  std::lock_guard<std::recursive_mutex> hold(s.lock);
  return s.window && s.window->alive && s.window->lockFd >= 0;
}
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
  // Registering a name twice fails and keeps the first procedure.
  if (!className || !proc || s.classes.count(className)) return false;
  s.classes[className] = proc;
  return true;
}

bool UnregisterWindowClass(const char* className) {
  State& s = S();
  std::lock_guard<std::recursive_mutex> hold(s.lock);
  if (!className) return false;
  // A class stays registered while its window is alive; destroy the window first.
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

bool AskRunningWindowToShow(const char* className) {
  const std::string path = RaisePath(className ? className : "");
  int fd = path.empty() ? -1 : open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  bool asked = fd >= 0 && IsOwnPipe(fd) && write(fd, "show\n", 5) == 5;
  if (fd >= 0) close(fd);
  std::fprintf(stderr, asked ? "pokopen: the game is already running; its window is brought to the front\n"
                             : "pokopen: the game is already running (its window could not be asked to come to the front)\n");
  return asked;
}

// The running copy's side: a request read at most every 50 ms of the pump.
static void ReadRaiseRequests(Window* w) {
  if (!w || w->raiseFd < 0) return;
  const uint64_t now = detail::GetBackend().NowUs();
  if (now - w->raiseReadUs < 50000) return;
  w->raiseReadUs = now;
  char bytes[64];
  bool asked = false;
  while (read(w->raiseFd, bytes, sizeof bytes) > 0) asked = true;
  if (asked) detail::GetBackend().RestoreAndRaise(w);
}

Window* CreateMainWindow(const WindowDesc& desc) {
  State& s = S();
  std::unique_lock<std::recursive_mutex> hold(s.lock);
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
  if (LockPath(w->className).empty() && !desc.shareInstance) {
    delete w;  // refused with its line: two copies could run at once
    return nullptr;
  }
  w->lockFd = OpenLock(w->className);
  if (w->lockFd >= 0 && flock(w->lockFd, LOCK_EX | LOCK_NB) != 0) {
    close(w->lockFd);
    w->lockFd = -1;
    if (!desc.shareInstance) {
      delete w;
      return nullptr;
    }
  }
  if (w->lockFd >= 0) w->raiseFd = OpenRaisePipe(w->className);
  if (!detail::GetBackend().OpenWindow(w, ToUtf8(w->caption), w->outer.left + kFrame,
                                       w->outer.top + kFrame + kCaption, w->clientWidth,
                                       w->clientHeight, w->visible)) {
    if (w->raiseFd >= 0) close(w->raiseFd);
    if (w->lockFd >= 0) close(w->lockFd);
    delete w;
    return nullptr;
  }
  s.window = w;
  s.cursorCount = 0;
  // Window procedures run the program's own code (which reads the clock, logs, plays
  // sound): never with this lock held, whose place is before the backend's.
  hold.unlock();
  if (w->lockFd >= 0) {
    // No other copy runs now: what killed runs left can go, and the settings may be written.
    MciRemoveStaleTemporaryFiles();
    detail::SettingsLockTaken();
  }
  w->proc(w, msg::Create, 0, 0);
  return w;
}

void DestroyWindow(Window* window) {
  State& s = S();
  std::unique_lock<std::recursive_mutex> hold(s.lock);
  if (!window || !window->alive || window != s.window) return;
  hold.unlock();  // see CreateMainWindow
  window->proc(window, msg::Destroy, 0, 0);
  hold.lock();
  if (!window->alive || window != s.window) return;  // destroyed by its own procedure
  window->alive = false;
  window->timers.clear();
  detail::GetBackend().CloseWindow(window);
  if (window->raiseFd >= 0) {
    close(window->raiseFd);
    unlink(RaisePath(window->className).c_str());
  }
  window->raiseFd = -1;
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
  // The pointer is compared before it is read, so a pointer to a window long gone yields false
  // without being followed.
  return window && window == s.window && window->alive;
}

void SetWindowCaption(Window* window, const char* caption) {
  if (!IsWindow(window)) return;
  window->caption = caption ? caption : "";
  window->captionUtf8 = false;
  detail::GetBackend().SetCaption(window, ToUtf8(window->caption));
}

void SetWindowCaptionUtf8(Window* window, const char* caption) {
  if (!IsWindow(window)) return;
  window->caption = caption ? caption : "";
  window->captionUtf8 = true;
  detail::GetBackend().SetCaption(window, window->caption);
}

void ShowWindow(Window* window, bool show) {
  if (!IsWindow(window)) return;
  window->visible = show;
  detail::GetBackend().Show(window, show);
}

void SetWindowStyle(Window* window, uint32_t style, uint32_t exStyle) {
  if (!IsWindow(window)) return;
  // Only recorded: visibility does not follow kStyleVisible here and changes through ShowWindow.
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
  // The procedure learns of the move and the new size later, when these queued messages are
  // dispatched, not during this call.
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
  // With both frame constants at 0 the rectangle comes back unchanged; the sums keep this in step
  // with CreateMainWindow and MoveWindow should they change.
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
  // A null window is allowed and makes a message for ThreadOnly readers; a window that is no
  // longer alive is refused.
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
  ReadRaiseRequests(s.window && s.window->alive ? s.window : nullptr);
  detail::GetBackend().PumpEvents();
  std::unique_lock<std::recursive_mutex> hold(s.lock);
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
  if (!MaySynthesise(from, window)) return false;
  // The clock is read without the lock: the backend's locks come after this one, and its
  // clock may pull audio, whose notifications post here.
  hold.unlock();
  const uint64_t now = detail::GetBackend().NowUs();
  hold.lock();
  return SynthesiseLowPriority(out, from, window, remove, now);
}

intptr_t DispatchMessage(const Message& m) {
  // Covers the quit message, which has no window, and messages whose window was destroyed after
  // they were retrieved.
  if (!m.window || !IsWindow(m.window)) return 0;
  return m.window->proc(m.window, m.message, m.wparam, m.lparam);
}

intptr_t SendMessage(Window* window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  if (!IsWindow(window)) return 0;
  // Calls the procedure at once, ahead of all queued messages and without holding the lock.
  return window->proc(window, message, wparam, lparam);
}

intptr_t DefaultWindowProc(Window* window, uint32_t message, uintptr_t wparam, intptr_t) {
  switch (message) {
    case msg::Close: DestroyWindow(window); return 0;
    case msg::SysCommand:
      // The low four bits are masked off before comparing, so 0xF063 is treated as 0xF060. Posting
      // Close rather than destroying here lets the window's own procedure see it and decline.
      if ((wparam & 0xFFF0) == kScClose) PostMessage(window, msg::Close, 0, 0);
      return 0;
    default: return 0;
  }
}

bool SetWindowTimer(Window* window, uintptr_t id, uint32_t periodMs) {
  State& s = S();
  std::unique_lock<std::recursive_mutex> hold(s.lock);
  if (!IsWindow(window)) return false;
  hold.unlock();  // the clock is read without the lock (see PeekMessage)
  const uint64_t now = detail::GetBackend().NowUs();
  hold.lock();
  if (!IsWindow(window)) return false;
  uint64_t due = now + uint64_t(periodMs) * 1000;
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
      // Nothing needs clearing from the queue, since timer messages are made only at the moment
      // they are read.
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
  // The cursor shows while the count is 0 or more. After two hides it stands at -2, and it takes
  // two shows to bring it back.
  detail::GetBackend().SetCursorVisible(s.cursorCount >= 0);
  return s.cursorCount;
}

void SetCursorHidden(bool hidden) {
  State& s = S();
  std::lock_guard<std::recursive_mutex> hold(s.lock);
  // The count is left alone, so passing false shows the cursor only if the count allows it; at -1
  // it stays hidden.
  detail::GetBackend().SetCursorVisible(!hidden && s.cursorCount >= 0);
}

void ClipCursor(const Rect* rect) { detail::GetBackend().ClipCursor(rect); }

void GetKeyboardState(uint8_t out[256]) {
  State& s = S();
  std::lock_guard<std::recursive_mutex> hold(s.lock);
  std::memcpy(out, s.keys, 256);
  for (int i = 0; i < 256; ++i)
    if (s.heldOver[i]) out[i] |= 0x80;
}

void KeyStateSeen() {
  State& s = S();
  std::lock_guard<std::recursive_mutex> hold(s.lock);
  for (int i = 0; i < 256; ++i) {
    if (s.keys[i] & 0x80) s.unseenPress[i] = false;
    if (s.heldOver[i] == 1) s.heldOver[i] = 2;
  }
}

int16_t GetAsyncKeyState(int virtualKey) {
  State& s = S();
  std::lock_guard<std::recursive_mutex> hold(s.lock);
  if (virtualKey < 0 || virtualKey > 255) return 0;
  // The top bit makes the result negative, so callers can test either the bit or the sign.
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
  // Counts from the moment an observer is set, so the first frame it hears of is number 1; setting
  // another starts over.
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
    // Tells a null src from a given rectangle of zeros, since both are stored as an empty Rect.
    bool whole = true;
    Rect src{};
    bool operator==(const Shown&) const = default;
  };
  static Shown last;
  Shown now{window, source, width, height, pitchBytes, src == nullptr, src ? *src : Rect{}};
  // The list of changed parts is passed on only if the previous frame had the same window, source,
  // size, pitch and source rectangle. A null source never qualifies, and the backend then gets no
  // list.
  const bool follows = source && last == now;
  bool shown = detail::GetBackend().Present(window, pixels, width, height, pitchBytes, src, dst,
                                            waitForVBlank, follows ? changed : nullptr);
  // A failed frame resets the record to one with a null window, which no later frame can equal, so
  // the next one is passed without its list of changes.
  last = shown ? now : Shown{};
  if (shown && g_presentObserver.observer)
    g_presentObserver.observer(++g_presentObserver.shown, g_presentObserver.user);
  return shown;
}

void FrameShown() {
  State& s = S();
  std::lock_guard<std::recursive_mutex> hold(s.lock);
  for (uint8_t& held : s.heldOver)
    if (held == 2) held = 0;
}

void WaitVerticalBlank() { detail::GetBackend().WaitVerticalBlank(); }
bool InVerticalBlank() { return detail::GetBackend().InVerticalBlank(); }

// --- clock -------------------------------------------------------------------------------
uint32_t TimeMs() { return static_cast<uint32_t>(detail::GetBackend().NowUs() / 1000); }
// Microseconds times 1000 match the frequency below: 2 ms is 2000 us, or 2000000 counts out of
// 1000000000 a second.
uint64_t PerfCounter() { return detail::GetBackend().NowUs() * 1000; }
uint64_t PerfFrequency() { return 1000000000ull; }
void SleepMs(uint32_t ms) { detail::GetBackend().SleepUs(uint64_t(ms) * 1000); }
uint32_t TimerMinPeriod() { return 1; }
void TimerBeginPeriod(uint32_t) {}
void TimerEndPeriod(uint32_t) {}

// --- audio --------------------------------------------------------------------------------
bool AudioOpen(AudioPull pull, void* user) {
  detail::Backend& b = detail::GetBackend();
  // A second open reports success but keeps the first callback and user pointer; call AudioClose
  // first to change them.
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

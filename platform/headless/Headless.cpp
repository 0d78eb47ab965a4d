// The headless backend: no display, a virtual clock, input from a script or a test,
// presented frames captured (and written as PNG files on request), audio pulled as the
// virtual clock moves. Every run is deterministic and as fast as the processor allows.
#include "platform/Headless.h"

#include <png.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include <unistd.h>

#include "../common/Backend.h"
#include "AudioCapture.h"
#include "platform/Files.h"

namespace plat::headless {
namespace {

// Simulates a desktop in one shared State, driven by calls from the program instead of by real
// time. Clock reads, sleeps and blank waits go through AdvanceTo, which pulls the audio that has
// come due. PumpEvents posts the script events whose frame number the present count has reached;
// Present copies the picture, raises that count, writes matching screenshots and calls the hook.
// Scripts come from the environment when the backend is built, or from QueueEvent. The state lock
// is recursive because these paths call one another while holding it.
constexpr int kScreenWidth = 1920, kScreenHeight = 1080;

// Two locks: `lock` for the clock, the input and the frames; `audioLock` for the audio
// output, held while it is pulled. The window core's lock comes before `lock` (the core
// asks for the time and the screen with its lock held), so nothing here takes the core's
// lock while holding `lock`: messages are posted once it is let go (see Post), and audio,
// whose pull may post the music's notification, is pulled after the clock has moved, with
// `audioLock` alone.
struct State {
  std::recursive_mutex lock;
  uint64_t nowUs = 0;
  uint64_t lastTickUs = 0;
  std::vector<ScriptEvent> events;  // sorted by frame; delivered ones removed
  int64_t maxFrames = 0;
  bool maxFramesSent = false;
  int64_t presents = 0;
  std::vector<uint32_t> frame;
  int32_t frameWidth = 0, frameHeight = 0;
  // What a window that copies only the changed parts it is told of shows, as the real one
  // (kept only when a test asks: it costs a copy of the frame at each present).
  bool keepWindow = false;
  std::vector<uint32_t> window;
  int32_t windowWidth = 0, windowHeight = 0;
  bool displayAvailable = true;
  int screenDepth = 32;
  bool presentFails = false;
  std::string configError;
  int cursorX = 0, cursorY = 0;
  bool windowOpen = false;
  std::string caption;  // the window's, in UTF-8 as a desktop shows it
  bool active = false;
  int originX = 0, originY = 0;
  // audio, guarded by audioLock
  AudioPull pull = nullptr;
  void* pullUser = nullptr;
  uint64_t audioFrames = 0;
  bool capture = false;
  std::vector<int16_t> captured;
  void (*presentHook)(int64_t, void*) = nullptr;
  void* presentHookUser = nullptr;
  std::mutex audioLock;
};

State& S() {
  static State s;
  return s;
}

// Rounding up makes TickIndex(TickUs(k)) equal k: tick 1 is at 16667 us, and 16667 * 3 / 50000 =
// 1. Rounded down to 16666 it would map back to tick 0, and WaitVerticalBlank would stop advancing
// there.
uint64_t TickUs(uint64_t k) { return (k * 50000 + 2) / 3; }    // k / 60 s, rounded up
uint64_t TickIndex(uint64_t us) { return us * 3 / 50000; }

// Pulls the audio due by the time given (without `lock`).
void PullAudioUpTo(uint64_t us) {
  State& s = S();
  std::lock_guard<std::mutex> hold(s.audioLock);
  if (!s.pull) return;
  uint64_t due = us * kAudioRate / 1000000;
  int16_t buffer[2 * 1024];
  while (s.audioFrames < due) {
    int n = static_cast<int>(std::min<uint64_t>(due - s.audioFrames, 1024));
    s.pull(buffer, n, s.pullUser);
    if (s.capture) s.captured.insert(s.captured.end(), buffer, buffer + 2 * n);
    capture::Append(buffer, n);
    s.audioFrames += n;
  }
}

// Moves the clock on (`lock` held); the caller pulls the audio up to the time returned
// once `lock` is let go.
uint64_t AdvanceTo(uint64_t us) {
  State& s = S();
  if (us > s.nowUs) s.nowUs = us;
  return s.nowUs;
}

// Moves the clock to the time given by `next` from the current time, then pulls.
template <typename Next>
uint64_t Advance(Next next) {
  State& s = S();
  uint64_t now;
  {
    std::lock_guard<std::recursive_mutex> hold(s.lock);
    now = AdvanceTo(next(s));
  }
  PullAudioUpTo(now);
  return now;
}

// A message for the window core's queue. The core's lock comes before this backend's (the
// core calls the clock with its lock held), so messages are gathered under this lock and
// posted once it is let go.
struct Post {
  Window* window;
  uint32_t message;
  uintptr_t wparam;
  intptr_t lparam;
};
using Posts = std::vector<Post>;

void PostAll(const Posts& posts) {
  for (const Post& p : posts) detail::PostFromDesktop(p.window, p.message, p.wparam, p.lparam);
}

// Removing the carriage return lets scripts with Windows line ends parse, since they are read in
// binary mode.
std::string Trim(const std::string& t) {
  size_t a = t.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  size_t b = t.find_last_not_of(" \t\r");
  return t.substr(a, b - a + 1);
}

void Deliver(const ScriptEvent& e, Posts& posts) {
  State& s = S();
  Window* w = detail::CurrentWindow();
  auto post = [&posts](Window* window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    posts.push_back(Post{window, message, wparam, lparam});
  };
  switch (e.verb) {
    case Verb::Move:
      s.cursorX = s.originX + e.x;
      s.cursorY = s.originY + e.y;
      if (w) post(w, msg::MouseMove, 0, MakeLParam(e.x, e.y));
      break;
    case Verb::Down:
      if (w) post(w, msg::LButtonDown, 1,
                                     MakeLParam(s.cursorX - s.originX, s.cursorY - s.originY));
      break;
    case Verb::Up:
      if (w) post(w, msg::LButtonUp, 0,
                                     MakeLParam(s.cursorX - s.originX, s.cursorY - s.originY));
      break;
    case Verb::Close:
      if (w) post(w, msg::Close, 0, 0);
      break;
    case Verb::Activate:
    case Verb::Deactivate: {
      bool on = e.verb == Verb::Activate;
      s.active = on;
      if (w) {
        post(w, msg::ActivateApp, on ? 1 : 0, 0);
        post(w, msg::Activate, on ? 1 : 0, 0);
      }
      break;
    }
    case Verb::Key:
      // Pressed and released at once: the pause menu and the key state see one press.
      if (w) {
        post(w, msg::KeyDown, static_cast<uintptr_t>(e.x), 0);
        post(w, msg::KeyUp, static_cast<uintptr_t>(e.x), 0);
      }
      break;
    case Verb::Shot: break;  // handled at the present
  }
}

void DeliverDue(Posts& posts) {
  State& s = S();
  if (s.maxFrames > 0 && !s.maxFramesSent && s.presents >= s.maxFrames) {
    s.maxFramesSent = true;
    Deliver(ScriptEvent{s.maxFrames, Verb::Close, 0, 0, ""}, posts);
  }
  size_t n = 0;
  while (n < s.events.size() && s.events[n].frame <= s.presents) {
    if (s.events[n].verb != Verb::Shot) Deliver(s.events[n], posts);
    ++n;
  }
  // Shots stay until their frame has been presented.
  std::vector<ScriptEvent> rest;
  for (size_t i = 0; i < s.events.size(); ++i)
    if (i >= n || (s.events[i].verb == Verb::Shot && s.events[i].frame > s.presents))
      rest.push_back(s.events[i]);
  s.events.swap(rest);
}

// Runs just after the present count was raised, so a shot for frame 1 gets the first picture. A
// matching shot is removed even when its file could not be written, so it is not tried again.
void TakeShots() {
  State& s = S();
  std::vector<ScriptEvent> rest;
  for (const ScriptEvent& e : s.events) {
    if (e.verb == Verb::Shot && e.frame == s.presents) {
      if (!WritePng(e.file.c_str(), s.frame.data(), s.frameWidth, s.frameHeight))
        std::fprintf(stderr, "pokopen: could not write screenshot %s\n", e.file.c_str());
    } else {
      rest.push_back(e);
    }
  }
  s.events.swap(rest);
}

class HeadlessBackend final : public detail::Backend {
 public:
  HeadlessBackend() {
    std::string error;
    // A constructor cannot return failure, so the message is kept and OpenWindow reports it and
    // refuses to open.
    if (!ConfigureFromEnvironment(&error)) S().configError = error;
  }
  const char* Name() const override { return "headless"; }

  // Every read moves the virtual clock on by a microsecond, so loops that wait for time
  // to pass end, and every run takes the same steps.
  uint64_t NowUs() override {
    return Advance([](State& s) { return s.nowUs + 1; });
  }
  void SleepUs(uint64_t us) override {
    Advance([us](State& s) { return s.nowUs + std::max<uint64_t>(us, 1); });
  }
  void WaitVerticalBlank() override {
    Advance([](State& s) {
      uint64_t next = TickUs(TickIndex(s.nowUs) + 1);
      s.lastTickUs = next;
      return next;
    });
  }
  bool InVerticalBlank() override {
    State& s = S();
    std::lock_guard<std::recursive_mutex> hold(s.lock);
    uint64_t now = s.nowUs;
    return now - TickUs(TickIndex(now)) < 500;
  }

  bool OpenWindow(Window* window, const std::string& caption, int x, int y, int, int, bool visible) override {
    State& s = S();
    Posts posts;
    {
      std::lock_guard<std::recursive_mutex> hold(s.lock);
      s.caption = caption;
      if (!s.configError.empty()) {
        std::fprintf(stderr, "pokopen: %s\n", s.configError.c_str());
        return false;
      }
      if (!s.displayAvailable) return false;
      s.windowOpen = true;
      s.originX = x;
      s.originY = y;
      s.active = false;
      if (visible) Activate(window, posts);
    }
    PostAll(posts);
    return true;
  }
  void CloseWindow(Window*) override {
    State& s = S();
    std::lock_guard<std::recursive_mutex> hold(s.lock);
    s.windowOpen = false;
    s.active = false;
  }
  void SetCaption(Window*, const std::string& caption) override {
    std::lock_guard<std::recursive_mutex> hold(S().lock);
    S().caption = caption;
  }
  void Show(Window* window, bool show) override {
    Posts posts;
    {
      std::lock_guard<std::recursive_mutex> hold(S().lock);
      if (show && !S().active) Activate(window, posts);
    }
    PostAll(posts);
  }
  void Place(Window*, int x, int y, int, int) override {
    State& s = S();
    std::lock_guard<std::recursive_mutex> hold(s.lock);
    s.cursorX += x - s.originX;
    s.cursorY += y - s.originY;
    s.originX = x;
    s.originY = y;
  }
  void SetFullscreen(Window*, bool) override {}
  void Raise(Window*) override {}
  void PumpEvents() override {
    State& s = S();
    Posts posts;
    {
      std::lock_guard<std::recursive_mutex> hold(s.lock);
      DeliverDue(posts);
    }
    PostAll(posts);
  }
  void GetCursorPos(int* x, int* y) override {
    *x = S().cursorX;
    *y = S().cursorY;
  }
  void SetCursorPos(int x, int y) override {
    S().cursorX = x;
    S().cursorY = y;
  }
  void SetCursorVisible(bool) override {}
  void ClipCursor(const Rect*) override {}
  void ScreenSize(int* width, int* height, int* depth) override {
    *width = kScreenWidth;
    *height = kScreenHeight;
    *depth = S().screenDepth;
  }
  void ScreenSaver(bool) override {}

  bool Present(Window*, const uint32_t* pixels, int width, int height, int pitchBytes,
               const Rect* src, const Rect*, bool waitForVBlank, const ChangedParts* changed) override {
    State& s = S();
    std::unique_lock<std::recursive_mutex> hold(s.lock);
    if (s.presentFails) return false;
    if (waitForVBlank) {
      hold.unlock();
      WaitVerticalBlank();
      hold.lock();
    }
    Rect r = src ? *src : Rect{0, 0, width, height};
    r.left = std::clamp(r.left, 0, width);
    r.right = std::clamp(r.right, r.left, width);
    r.top = std::clamp(r.top, 0, height);
    r.bottom = std::clamp(r.bottom, r.top, height);
    s.frameWidth = r.Width();
    s.frameHeight = r.Height();
    s.frame.resize(size_t(s.frameWidth) * s.frameHeight);
    for (int y = 0; y < s.frameHeight; ++y) {
      const uint8_t* row = reinterpret_cast<const uint8_t*>(pixels) + size_t(r.top + y) * pitchBytes;
      std::memcpy(&s.frame[size_t(y) * s.frameWidth], row + size_t(r.left) * 4, size_t(s.frameWidth) * 4);
    }
    if (s.keepWindow) KeepWindowPicture(s, changed, r);
    ++s.presents;
    TakeShots();
    // The hook may post to the window: without this backend's lock (see Post).
    auto* hook = s.presentHook;
    void* user = s.presentHookUser;
    const int64_t presents = s.presents;
    hold.unlock();
    if (hook) hook(presents, user);
    return true;
  }

  bool AudioOpen(AudioPull pull, void* user) override {
    State& s = S();
    uint64_t now;
    {
      std::lock_guard<std::recursive_mutex> hold(s.lock);
      now = s.nowUs;
    }
    std::lock_guard<std::mutex> hold(s.audioLock);
    s.pull = pull;
    s.pullUser = user;
    s.audioFrames = now * kAudioRate / 1000000;
    capture::PadTo(s.audioFrames);
    return true;
  }
  void AudioClose() override {
    State& s = S();
    std::lock_guard<std::mutex> hold(s.audioLock);
    s.pull = nullptr;
    s.pullUser = nullptr;
    capture::Finish();
  }
  const char* AudioDeviceName() override { return "Headless output (44100 Hz, 16-bit stereo)"; }
  void AudioLock() override { S().audioLock.lock(); }
  void AudioUnlock() override { S().audioLock.unlock(); }

 private:
  // The window's picture: the whole frame, or only the parts said to have changed when the
  // frame has the size of the one shown before (the parts are in the presented picture's
  // coordinates; the frame is its part r).
  static void KeepWindowPicture(State& s, const ChangedParts* changed, const Rect& r) {
    if (!changed || s.windowWidth != s.frameWidth || s.windowHeight != s.frameHeight) {
      s.window = s.frame;
      s.windowWidth = s.frameWidth;
      s.windowHeight = s.frameHeight;
      return;
    }
    for (int i = 0; i < changed->count && i < ChangedParts::kMax; ++i) {
      const Rect& p = changed->parts[i];
      const int left = std::max(p.left, r.left) - r.left, right = std::min(p.right, r.right) - r.left;
      const int top = std::max(p.top, r.top) - r.top, bottom = std::min(p.bottom, r.bottom) - r.top;
      for (int y = top; y < bottom && left < right; ++y)
        std::memcpy(&s.window[size_t(y) * s.windowWidth + left], &s.frame[size_t(y) * s.frameWidth + left],
                    size_t(right - left) * 4);
    }
  }

  // Showing the window activates it, as the desktop does.
  static void Activate(Window* w, Posts& posts) {
    S().active = true;
    posts.push_back(Post{w, msg::ActivateApp, 1, 0});
    posts.push_back(Post{w, msg::Activate, 1, 0});
  }
};

}  // namespace

// Each line is a frame number, a verb and its arguments; blank lines and lines starting with # are
// skipped. The first bad line ends the parse with its number in the message, and out is replaced
// only when the whole text is accepted.
bool ParseScript(const std::string& text, std::vector<ScriptEvent>* out, std::string* error) {
  std::istringstream in(text);
  std::string line;
  int number = 0;
  std::vector<ScriptEvent> events;
  while (std::getline(in, line)) {
    ++number;
    std::string t = Trim(line);
    if (t.empty() || t[0] == '#') continue;
    std::istringstream words(t);
    long long frame;
    std::string verb;
    auto fail = [&](const std::string& why) {
      if (error) *error = "input script line " + std::to_string(number) + ": " + why + ": \"" + t + "\"";
      return false;
    };
    if (!(words >> frame) || frame < 0) return fail("expected a frame number of 0 or more");
    if (!(words >> verb)) return fail("expected a verb after the frame number");
    ScriptEvent e;
    e.frame = frame;
    std::string extra;
    if (verb == "move" || verb == "click") {
      long long x, y;
      if (!(words >> x >> y) || x < -32768 || x > 32767 || y < -32768 || y > 32767)
        return fail("expected two pixel coordinates");
      e.x = static_cast<int32_t>(x);
      e.y = static_cast<int32_t>(y);
      e.verb = Verb::Move;
      events.push_back(e);
      // A click becomes three events: "5 click 10 20" moves and presses at frame 5 and releases at
      // frame 6, so the button is seen held across a present.
      if (verb == "click") {
        e.verb = Verb::Down;
        events.push_back(e);
        e.verb = Verb::Up;
        e.frame = frame + 1;
        events.push_back(e);
      }
    } else if (verb == "down" || verb == "up" || verb == "close" || verb == "activate" ||
               verb == "deactivate") {
      e.verb = verb == "down" ? Verb::Down : verb == "up" ? Verb::Up : verb == "close" ? Verb::Close
               : verb == "activate" ? Verb::Activate : Verb::Deactivate;
      events.push_back(e);
    } else if (verb == "key") {
      // The keys a player uses in the pause menu, by name or as a virtual-key number.
      static const std::pair<const char*, int> kNames[] = {
          {"esc", 0x1B}, {"enter", 0x0D}, {"space", 0x20}, {"left", 0x25},
          {"up", 0x26},  {"right", 0x27}, {"down", 0x28}};
      std::string name;
      if (!(words >> name)) return fail("expected a key name or number");
      e.x = -1;
      for (const auto& [n, vk] : kNames)
        if (name == n) e.x = vk;
      // Names are tried first, then plain digits. The limit of three digits keeps stoi from
      // overflowing, and the range check below then refuses 0 and anything above 255.
      if (e.x < 0 && name.find_first_not_of("0123456789") == std::string::npos && name.size() <= 3)
        e.x = std::stoi(name);
      if (e.x <= 0 || e.x > 255) return fail("expected a key name (esc, enter, space, left, up, right, down) or 1 to 255");
      e.verb = Verb::Key;
      events.push_back(e);
    } else if (verb == "shot") {
      if (!(words >> e.file)) return fail("expected a file name");
      e.verb = Verb::Shot;
      events.push_back(e);
    } else {
      return fail("unknown verb \"" + verb + "\"");
    }
    // Leftover words are an error, so a # note cannot follow an event on its line, nor can a
    // screenshot's file name contain spaces.
    if (words >> extra) return fail("unexpected \"" + extra + "\" at the end");
  }
  // The sort must be stable: a click's move and press share a frame, and the move has to come
  // first because the press uses the cursor's position.
  std::stable_sort(events.begin(), events.end(),
                   [](const ScriptEvent& a, const ScriptEvent& b) { return a.frame < b.frame; });
  *out = std::move(events);
  return true;
}

// The script is parsed completely before anything is queued, so a bad line leaves the event list
// untouched. Accepted events are merged with those already waiting.
bool LoadScriptFile(const char* path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = std::string("cannot read the input script ") + path;
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  std::vector<ScriptEvent> events;
  if (!ParseScript(text.str(), &events, error)) {
    if (error) *error = std::string(path) + ": " + *error;
    return false;
  }
  for (const ScriptEvent& e : events) QueueEvent(e);
  return true;
}

// Unset and empty variables are skipped, and the first failure stops the rest. The capture comes
// last, so a bad script or frame limit does not create its temporary file.
bool ConfigureFromEnvironment(std::string* error) {
  if (const char* path = std::getenv("POKOPEN_SCRIPT"); path && *path)
    if (!LoadScriptFile(path, error)) return false;
  if (const char* max = std::getenv("POKOPEN_MAX_FRAMES"); max && *max) {
    char* end = nullptr;
    long long n = std::strtoll(max, &end, 10);
    // Anything left after the digits is refused, so "12x" fails instead of counting as 12.
    if (*end != '\0' || n <= 0) {
      if (error) *error = std::string("POKOPEN_MAX_FRAMES must be a positive number, not \"") + max + "\"";
      return false;
    }
    SetMaxFrames(n);
  }
  if (const char* path = std::getenv("POKOPEN_AUDIO_OUT"); path && *path)
    if (!capture::Begin(path, error)) return false;
  return true;
}

void Reset() {
  State& s = S();
  std::unique_lock<std::recursive_mutex> hold(s.lock);
  s.nowUs = 0;
  s.lastTickUs = 0;
  s.events.clear();
  s.maxFrames = 0;
  s.maxFramesSent = false;
  s.presents = 0;
  s.frame.clear();
  s.frameWidth = s.frameHeight = 0;
  s.keepWindow = false;
  s.window.clear();
  s.windowWidth = s.windowHeight = 0;
  s.displayAvailable = true;
  s.screenDepth = 32;
  s.presentFails = false;
  s.configError.clear();
  s.presentHook = nullptr;
  s.presentHookUser = nullptr;
  hold.unlock();
  std::lock_guard<std::mutex> audio(s.audioLock);
  s.audioFrames = 0;
  s.captured.clear();
}

void QueueEvent(const ScriptEvent& event) {
  State& s = S();
  std::lock_guard<std::recursive_mutex> hold(s.lock);
  // upper_bound places the event after those already queued for the same frame, so they are
  // delivered in the order they were added.
  auto at = std::upper_bound(s.events.begin(), s.events.end(), event,
                             [](const ScriptEvent& a, const ScriptEvent& b) { return a.frame < b.frame; });
  s.events.insert(at, event);
}

// Zero means no limit. Setting a limit allows a new Close, which goes out at the next pump if that
// many frames were already presented.
void SetMaxFrames(int64_t frames) {
  State& s = S();
  std::lock_guard<std::recursive_mutex> hold(s.lock);
  s.maxFrames = frames;
  s.maxFramesSent = false;
}

int64_t PresentCount() { return S().presents; }

std::string WindowCaption() {
  std::lock_guard<std::recursive_mutex> hold(S().lock);
  return S().caption;
}

// The reference is to the live buffer, which the next Present overwrites and may resize; copy it
// to keep a frame.
const std::vector<uint32_t>& LastFrame(int32_t* width, int32_t* height) {
  State& s = S();
  if (width) *width = s.frameWidth;
  if (height) *height = s.frameHeight;
  return s.frame;
}

void SetWindowPictureKept(bool kept) {
  State& s = S();
  std::lock_guard<std::recursive_mutex> hold(s.lock);
  s.keepWindow = kept;
  s.window.clear();
  s.windowWidth = s.windowHeight = 0;
}

const std::vector<uint32_t>& WindowPicture(int32_t* width, int32_t* height) {
  State& s = S();
  if (width) *width = s.windowWidth;
  if (height) *height = s.windowHeight;
  return s.window;
}

bool WritePng(const char* path, const uint32_t* pixels, int32_t width, int32_t height) {
  if (!path || !pixels || width <= 0 || height <= 0) return false;
  // Whatever is at the path is replaced, never followed: a link planted there must not lead
  // the picture over the file it points at.
  int fd = FileCreateReplacing(path);
  FILE* f = fd >= 0 ? fdopen(fd, "wb") : nullptr;
  if (!f) {
    if (fd >= 0) close(fd);
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  std::vector<uint8_t> row(size_t(width) * 3);
  bool ok = png && info;
  if (ok && setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, f);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        uint32_t p = pixels[size_t(y) * width + x];
        row[x * 3 + 0] = static_cast<uint8_t>(p >> 16);
        row[x * 3 + 1] = static_cast<uint8_t>(p >> 8);
        row[x * 3 + 2] = static_cast<uint8_t>(p);
      }
      png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
  } else {
    ok = false;
  }
  png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
  return std::fclose(f) == 0 && ok;
}

void SetDisplayAvailable(bool available) { S().displayAvailable = available; }
void SetScreenDepth(int bitsPerPixel) { S().screenDepth = bitsPerPixel; }
void SetPresentFails(bool fails) { S().presentFails = fails; }
void AdvanceClockUs(uint64_t us) {
  Advance([us](State& s) { return s.nowUs + us; });
}
uint64_t VirtualTimeUs() { return S().nowUs; }
void SetPresentHook(void (*hook)(int64_t, void*), void* user) {
  State& s = S();
  std::lock_guard<std::recursive_mutex> hold(s.lock);
  s.presentHook = hook;
  s.presentHookUser = user;
}
void SetAudioCapture(bool capture) {
  State& s = S();
  std::lock_guard<std::mutex> hold(s.audioLock);  // the pull reads it
  s.capture = capture;
}
std::vector<int16_t> TakeCapturedAudio() {
  State& s = S();
  std::lock_guard<std::mutex> hold(s.audioLock);
  std::vector<int16_t> out;
  out.swap(s.captured);
  return out;
}
uint64_t AudioFramesPulled() {
  std::lock_guard<std::mutex> hold(S().audioLock);
  return S().audioFrames;
}

}  // namespace plat::headless

namespace plat::detail {
// Building the backend reads the environment, so the variables must be set before this call.
Backend* MakeHeadlessBackend() { return new headless::HeadlessBackend(); }
}  // namespace plat::detail

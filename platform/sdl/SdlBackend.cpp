// The desktop backend on SDL2: one resizable window showing the 640 x 480 picture at the
// largest whole multiple that fits (nearest-neighbour, black bars when resized), desktop
// events turned into window messages, frames paced by a steady 60 Hz clock, and the audio
// device fed by the mixer's pull function. Where the video driver gives the window a surface
// of its own (X11) the backend scales only the parts that changed into it, which costs a
// fraction of redrawing and sending the whole window each frame and loads no graphics
// driver; SDL's renderer serves where there is no such surface, or when the player asks for
// it (POKOPEN_RENDERER=gpu).
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <png.h>

#include <dlfcn.h>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>
#include <sys/prctl.h>
#include <time.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../common/Backend.h"
#include "SdlKeys.h"
#include "platform/Desktop.h"
#include "platform/Files.h"
#include "platform/Window.h"

extern const uint8_t kWindowIconPng[];
extern const size_t kWindowIconPngSize;

namespace plat::detail {
namespace {

// The window icon, decoded from the PNG built into the program.
void SetIcon(SDL_Window* window) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, kWindowIconPng, kWindowIconPngSize)) return;
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(pixels.data(), image.width, image.height, 32,
                                                           image.width * 4, SDL_PIXELFORMAT_RGBA32);
    if (icon) {
      SDL_SetWindowIcon(window, icon);
      SDL_FreeSurface(icon);
    }
  }
  png_image_free(&image);
}

constexpr uint64_t kTickUs = 16667;  // one frame of the steady 60 Hz clock

uint64_t MonotonicUs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000 + uint64_t(ts.tv_nsec) / 1000;
}

// Only these drivers draw on a screen someone sees; the others are chosen on purpose.
bool IsInvisibleDriver(const char* name) {
  return name && (std::strcmp(name, "offscreen") == 0 || std::strcmp(name, "dummy") == 0 ||
                  std::strcmp(name, "evdev") == 0);
}

// One row of opaque pixels at twice their width, into two rows at once.
void DoubleRow(const uint32_t* from, uint32_t* row, uint32_t* below, int width) {
  int x = 0;
#if defined(__SSE2__)
  for (; x + 4 <= width; x += 4) {
    const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + x));
    const __m128i low = _mm_unpacklo_epi32(four, four), high = _mm_unpackhi_epi32(four, four);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 2 * x), low);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 2 * x + 4), high);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(below + 2 * x), low);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(below + 2 * x + 4), high);
  }
#endif
  for (; x < width; ++x) row[2 * x] = row[2 * x + 1] = below[2 * x] = below[2 * x + 1] = from[x];
}

// Nearest-neighbour copy of a block of the picture, every pixel scale x scale times. A pixel
// shows over black as the renderer blends it: its colour times its alpha.
void ScaleBlock(const uint32_t* from, size_t fromPitch, int width, int height, uint8_t* to, size_t toPitch,
                int scale) {
  for (int y = 0; y < height; ++y, from += fromPitch) {
    auto* row = reinterpret_cast<uint32_t*>(to + size_t(y) * scale * toPitch);
    // The device's frames are opaque: their rows are copied or doubled as they are.
    uint32_t all = 0xFFFFFFFFu;
    for (int x = 0; x < width; ++x) all &= from[x];
    if ((all >> 24) == 0xFF && scale <= 2) {
      if (scale == 1) std::memcpy(row, from, size_t(width) * 4);
      else DoubleRow(from, row, reinterpret_cast<uint32_t*>(to + (size_t(y) * 2 + 1) * toPitch), width);
      continue;
    }
    for (int x = 0; x < width; ++x) {
      uint32_t p = from[x];
      if ((p >> 24) != 0xFF) {
        uint32_t a = p >> 24;
        uint32_t r = ((p >> 16 & 0xFF) * a + 127) / 255, g = ((p >> 8 & 0xFF) * a + 127) / 255,
                 b = ((p & 0xFF) * a + 127) / 255;
        p = r << 16 | g << 8 | b;
      }
      p |= 0xFF000000u;
      for (int i = 0; i < scale; ++i) row[x * scale + i] = p;
    }
    for (int i = 1; i < scale; ++i)
      std::memcpy(to + (size_t(y) * scale + i) * toPitch, row, size_t(width) * scale * 4);
  }
}

// The first column in [from, to) where two rows differ, or `to` when none does.
int FirstDifference(const uint32_t* a, const uint32_t* b, int from, int to) {
  int x = from;
#if defined(__SSE2__)
  for (; x + 4 <= to; x += 4) {
    const __m128i same = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x)),
                                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x)));
    const int mask = _mm_movemask_ps(_mm_castsi128_ps(same));
    if (mask != 0xF) return x + __builtin_ctz(~mask & 0xF);
  }
#endif
  for (; x < to; ++x)
    if (a[x] != b[x]) return x;
  return to;
}

// One past the last column in [from, to) where two rows differ, or `from` when none does.
int LastDifference(const uint32_t* a, const uint32_t* b, int from, int to) {
  int x = to;
#if defined(__SSE2__)
  for (; x - 4 >= from; x -= 4) {
    const __m128i same = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x - 4)),
                                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x - 4)));
    const int mask = _mm_movemask_ps(_mm_castsi128_ps(same));
    if (mask != 0xF) return x - 4 + (31 - __builtin_clz(~mask & 0xF)) + 1;
  }
#endif
  for (; x > from; --x)
    if (a[x - 1] != b[x - 1]) return x;
  return from;
}

// Whether a window manager runs on the window's X display, as EWMH window managers say it:
// a check window named on the root window. Without one (a kiosk, an X server started for the
// game alone) nobody acts on a full-screen request. Asked of the X library SDL has loaded.
bool HasWindowManager(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return true;
  void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
  if (!x11) return true;
  auto internAtom = reinterpret_cast<decltype(&XInternAtom)>(dlsym(x11, "XInternAtom"));
  auto getProperty = reinterpret_cast<decltype(&XGetWindowProperty)>(dlsym(x11, "XGetWindowProperty"));
  auto rootOf = reinterpret_cast<decltype(&XDefaultRootWindow)>(dlsym(x11, "XDefaultRootWindow"));
  auto release = reinterpret_cast<decltype(&XFree)>(dlsym(x11, "XFree"));
  bool found = true;
  if (internAtom && getProperty && rootOf && release) {
    Display* display = info.info.x11.display;
    const Atom check = internAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
    found = false;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* value = nullptr;
    if (check != None && getProperty(display, rootOf(display), check, 0, 1, False, AnyPropertyType, &type, &format,
                                     &count, &after, &value) == Success) {
      found = count > 0;
      if (value) release(value);
    }
  }
  dlclose(x11);
  return found;
}

bool DriverChosenExplicitly(const char* name) {
  const char* wanted = std::getenv("SDL_VIDEODRIVER");
  return wanted && name && std::strstr(wanted, name) != nullptr;
}

// Cursor speeds in pixels of the 640 x 480 picture per second.
constexpr double kKeySpeedStart = 180, kKeySpeedTop = 520, kKeyRampSeconds = 0.6;
constexpr double kStickSpeed = 640;

class SdlBackend final : public Backend {
 public:
  SdlBackend() : start_(MonotonicUs()) {
    keepsTaps = true;
    // Sleeps end when asked, not up to 50 microseconds later: the frames are paced by them.
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    // POKOPEN_FRAME_LOG=FILE writes the time of every present, one line each, in
    // microseconds since start (for measuring the frame pacing; off by default).
    if (const char* path = std::getenv("POKOPEN_FRAME_LOG"); path && *path) {
      // Made anew, never through a link planted at the path.
      const int fd = FileCreateReplacing(path);
      frameLog_ = fd >= 0 ? fdopen(fd, "w") : nullptr;
      if (!frameLog_ && fd >= 0) close(fd);
      if (!frameLog_) std::fprintf(stderr, "pokopen: the frame log %s could not be written\n", path);
    }
  }
  ~SdlBackend() override {
    if (frameLog_) std::fclose(frameLog_);
    if (videoReady_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
  const char* Name() const override { return "sdl"; }

  uint64_t NowUs() override { return MonotonicUs() - start_; }

  // Sleeps on the absolute clock to the target itself: with the small timer slack the sleep
  // ends within some tens of microseconds of it, far inside the frame's tolerance, and
  // spinning out the last part would cost a visible share of an idle screen's time.
  void SleepUs(uint64_t us) override {
    if (us == 0) {
      sched_yield();
      return;
    }
    uint64_t target = MonotonicUs() + us;
    timespec at{static_cast<time_t>(target / 1000000), static_cast<long>((target % 1000000) * 1000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
  }

  // The game's speed comes from this steady clock, never from the display's refresh rate.
  void WaitVerticalBlank() override {
    uint64_t now = NowUs();
    if (nextTick_ == 0 || now > nextTick_ + kTickUs) nextTick_ = now + kTickUs;
    if (now < nextTick_) SleepUs(nextTick_ - now);
    lastTick_ = nextTick_;
    nextTick_ += kTickUs;
  }
  bool InVerticalBlank() override { return NowUs() - lastTick_ < 500; }

  bool OpenWindow(Window*, const std::string& caption, int x, int y, int width, int height,
                  bool visible) override {
    std::string why;
    if (!InitVideo() || !RealDisplay(&why)) {
      std::fprintf(stderr,
                   "pokopen: no display was found (%s); run it on a desktop, or without a window "
                   "with POKOPEN_PLATFORM=headless\n", why.empty() ? SDL_GetError() : why.c_str());
      return false;
    }
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
    // A button held down keeps the pointer reporting outside the window.
    SDL_SetHint(SDL_HINT_MOUSE_AUTO_CAPTURE, "1");
    width_ = width;
    height_ = height;
    originX_ = x;
    originY_ = y;
    int scale = WholeScaleThatFits(width, height);
    uint32_t flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | (visible ? 0 : SDL_WINDOW_HIDDEN);
    if (desktopFullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    window_ = SDL_CreateWindow(caption.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                               width * scale, height * scale, flags);
    if (!window_) {
      std::fprintf(stderr, "pokopen: the window could not be created (%s)\n", SDL_GetError());
      return false;
    }
    SetIcon(window_);
    // Smaller than the picture, the window would cut it off.
    SDL_SetWindowMinimumSize(window_, width, height);
    windowedW_ = width * scale;
    windowedH_ = height * scale;
    if (desktopFullscreen && !HasWindowManager(window_)) {
      SDL_SetWindowFullscreen(window_, 0);
      EnterBareFullscreen();
    }
    shown_.clear();
    forceShow_ = true;
    if (!RendererAskedFor()) UseWindowSurface();
    if (!onSurface_) UseRenderer();
    if (!onSurface_ && !texture_) {
      if (renderer_) SDL_DestroyRenderer(renderer_);
      renderer_ = nullptr;
      SDL_DestroyWindow(window_);
      window_ = nullptr;
      return false;
    }
    OpenGamepads();
    return true;
  }

  void CloseWindow(Window*) override {
    CloseGamepads();
    if (enlarged_) SDL_DestroyTexture(enlarged_);
    if (texture_) SDL_DestroyTexture(texture_);
    if (renderer_) SDL_DestroyRenderer(renderer_);
    if (window_) SDL_DestroyWindow(window_);
    enlarged_ = nullptr;
    enlargedScale_ = 0;
    texture_ = nullptr;
    renderer_ = nullptr;
    window_ = nullptr;
    onSurface_ = false;
    surface_ = nullptr;
  }

  void SetCaption(Window*, const std::string& caption) override {
    if (window_) SDL_SetWindowTitle(window_, caption.c_str());
  }
  void Show(Window*, bool show) override {
    if (!window_) return;
    if (show) SDL_ShowWindow(window_);
    else SDL_HideWindow(window_);
  }
  // The engine places its window in its own 640 x 480 terms; the desktop window stays
  // centred at its scale, so only the origin the engine computes with is kept.
  void Place(Window*, int x, int y, int, int) override {
    originX_ = x;
    originY_ = y;
  }
  void SetFullscreen(Window*, bool fullscreen) override {
    engineFullscreen_ = fullscreen;
    ApplyFullscreen();
  }
  void SetDesktopFullscreen(bool fullscreen) override {
    if (window_ && fullscreen == desktopFullscreen) return;
    desktopFullscreen = fullscreen;
    ApplyFullscreen();
  }
  void SetDesktopScaling(Scaling scaling) override {
    if (scaling == desktopScaling) return;
    desktopScaling = scaling;
    if (window_) Repaint();
  }
  void SetMenuNavigation(bool on) override {
    menuNavigation = on;
    held_ = Held{};
  }
  void Raise(Window*) override {
    if (window_) SDL_RaiseWindow(window_);
  }
  void RestoreAndRaise(Window*) override {
    if (!window_) return;
    if (SDL_GetWindowFlags(window_) & SDL_WINDOW_MINIMIZED) SDL_RestoreWindow(window_);
    SDL_RaiseWindow(window_);
  }

  void PumpEvents() override {
    SDL_Event e;
    Window* w = CurrentWindow();
    while (SDL_PollEvent(&e)) Translate(e, w);
    MoveCursorByKeysAndStick(w);
  }

  void GetCursorPos(int* x, int* y) override {
    *x = originX_ + mouseX_;
    *y = originY_ + mouseY_;
  }
  void SetCursorPos(int x, int y) override {
    if (!window_) return;
    mouseX_ = x - originX_;
    mouseY_ = y - originY_;
    PlacePointer(static_cast<float>(mouseX_), static_cast<float>(mouseY_));
  }
  void SetCursorVisible(bool visible) override {
    if (videoReady_) SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE);
  }
  void ClipCursor(const Rect* rect) override {
    if (window_) SDL_SetWindowGrab(window_, rect ? SDL_TRUE : SDL_FALSE);
  }
  void ScreenSize(int* width, int* height, int* depth) override {
    *width = 1920;
    *height = 1080;
    *depth = 32;
    SDL_DisplayMode mode;
    if (InitVideo() && SDL_GetDesktopDisplayMode(0, &mode) == 0) {
      *width = mode.w;
      *height = mode.h;
      // A desktop with four bytes a pixel is a 32-bit desktop, whatever padding it names.
      *depth = SDL_BYTESPERPIXEL(mode.format) == 4 ? 32 : SDL_BITSPERPIXEL(mode.format);
    }
  }
  void ScreenSaver(bool enable) override {
    if (!videoReady_) return;
    if (enable) SDL_EnableScreenSaver();
    else SDL_DisableScreenSaver();
  }

  bool Present(Window*, const uint32_t* pixels, int width, int height, int pitchBytes,
               const Rect* src, const Rect*, bool waitForVBlank, const ChangedParts* changed) override {
    if (!onSurface_ && (!renderer_ || !texture_)) return false;
    if (waitForVBlank) WaitVerticalBlank();
    bool shown = onSurface_ ? ShowOnSurface(pixels, width, height, pitchBytes, src, changed)
                            : Show(pixels, width, height, pitchBytes, src, changed);
    if (frameLog_) {
      // Written out once a second, so that measuring the frames costs them next to nothing.
      std::fprintf(frameLog_, "%llu\n", static_cast<unsigned long long>(NowUs()));
      if (++frameLogLines_ % 60 == 0) std::fflush(frameLog_);
    }
    return shown;
  }

  bool AudioOpen(AudioPull pull, void* user) override {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
    pull_ = pull;
    pullUser_ = user;
    SDL_AudioSpec want{}, have{};
    want.freq = kAudioRate;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    // 23 ms a period: half the wake-ups of 512 frames for the synthesiser and the driver,
    // still well under what a player hears as a click's sound coming late.
    want.samples = 1024;
    want.callback = &SdlBackend::AudioCallback;
    want.userdata = this;
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device_ == 0) {
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
      return false;
    }
    const char* name = SDL_GetCurrentAudioDriver();
    std::snprintf(deviceName_, sizeof deviceName_, "%s audio output", name ? name : "default");
    SDL_PauseAudioDevice(device_, 0);
    return true;
  }
  void AudioClose() override {
    if (device_) SDL_CloseAudioDevice(device_);
    device_ = 0;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
  const char* AudioDeviceName() override { return deviceName_; }
  void AudioLock() override {
    if (device_) SDL_LockAudioDevice(device_);
  }
  void AudioUnlock() override {
    if (device_) SDL_UnlockAudioDevice(device_);
  }

 private:
  bool InitVideo() {
    if (!videoReady_) videoReady_ = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    return videoReady_;
  }

  static bool RealDisplay(std::string* why) {
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!IsInvisibleDriver(driver) || DriverChosenExplicitly(driver)) return true;
    *why = std::string("SDL offered only its ") + driver + " video driver";
    return false;
  }

  // The part of a presented picture that is shown: the source rectangle, within the picture
  // and the window's picture size.
  Rect ShownPart(int width, int height, const Rect* src) const {
    Rect r = src ? *src : Rect{0, 0, width, height};
    r.right = std::min(r.right, std::min(width, width_));
    r.bottom = std::min(r.bottom, std::min(height, height_));
    return r;
  }

  // The parts of the shown part where the picture can differ from the one shown before: all
  // of it, or what the presenting device says changed.
  static ChangedParts Compared(const Rect& shownPart, const ChangedParts* changed) {
    ChangedParts parts;
    if (!changed) {
      parts.parts[parts.count++] = shownPart;
      return parts;
    }
    for (int i = 0; i < changed->count && i < ChangedParts::kMax; ++i) {
      const Rect& p = changed->parts[i];
      Rect c{std::max(shownPart.left, p.left), std::max(shownPart.top, p.top), std::min(shownPart.right, p.right),
             std::min(shownPart.bottom, p.bottom)};
      if (c.left < c.right && c.top < c.bottom) parts.parts[parts.count++] = c;
    }
    return parts;
  }

  // Uploads and shows the picture unless it is the one already shown.
  bool Show(const uint32_t* pixels, int width, int height, int pitchBytes, const Rect* src,
            const ChangedParts* changed) {
    const Rect r = ShownPart(width, height, src);
    if (r.Width() <= 0 || r.Height() <= 0) return true;
    // A picture at rest is not uploaded again: the idle title screen costs next to nothing.
    size_t rowBytes = size_t(r.Width()) * 4;
    bool same = !forceShow_ && shown_.size() == size_t(width_) * height_;
    // The rows that can have changed, from the first changed part's top to the last's bottom
    // (none when nothing changed).
    Rect c{r.left, r.bottom, r.right, r.top};
    const ChangedParts parts = Compared(r, same ? changed : nullptr);
    for (int i = 0; i < parts.count; ++i) {
      c.top = std::min(c.top, parts.parts[i].top);
      c.bottom = std::max(c.bottom, parts.parts[i].bottom);
    }
    for (int y = c.top; same && y < c.bottom; ++y)
      same = std::memcmp(&shown_[size_t(y) * width_ + r.left],
                         reinterpret_cast<const uint8_t*>(pixels) + size_t(y) * pitchBytes + r.left * 4,
                         rowBytes) == 0;
    if (same) return true;
    const bool whole = forceShow_ || shown_.size() != size_t(width_) * height_;
    shown_.resize(size_t(width_) * height_);
    const Rect rows = whole ? r : c;
    for (int y = rows.top; y < rows.bottom; ++y)
      std::memcpy(&shown_[size_t(y) * width_ + r.left],
                  reinterpret_cast<const uint8_t*>(pixels) + size_t(y) * pitchBytes + r.left * 4, rowBytes);
    const SDL_Rect band{0, rows.top, width_, rows.bottom - rows.top};
    SDL_UpdateTexture(texture_, whole ? nullptr : &band, &shown_[size_t(whole ? 0 : rows.top) * width_], width_ * 4);
    Render();
    forceShow_ = false;
    return true;
  }

  // The renderer's picture where the fit puts it: nearest-neighbour, and for the smooth step
  // through a texture at the whole-number enlargement, filtered from there.
  void Render() {
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(renderer_, &w, &h);
    const Fit fit = FitFor(w, h);
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    const SDL_Rect to{fit.x, fit.y, fit.w, fit.h};
    if (fit.smooth && enlargedScale_ != fit.scale) {
      if (enlarged_) SDL_DestroyTexture(enlarged_);
      enlarged_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET,
                                    width_ * fit.scale, height_ * fit.scale);
      if (enlarged_) SDL_SetTextureScaleMode(enlarged_, SDL_ScaleModeLinear);
      enlargedScale_ = fit.scale;
    }
    if (fit.smooth && enlarged_ && SDL_SetRenderTarget(renderer_, enlarged_) == 0) {
      SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
      SDL_SetRenderTarget(renderer_, nullptr);
      SDL_RenderCopy(renderer_, enlarged_, nullptr, &to);
    } else {
      SDL_RenderCopy(renderer_, texture_, nullptr, &to);
    }
    SDL_RenderPresent(renderer_);
  }

  // POKOPEN_RENDERER=gpu puts the picture through SDL's renderer (and its graphics driver)
  // even where the window has a surface of its own; "surface", or nothing, keeps the surface.
  // Asking the driver whether it draws in software would load it, and a driver once loaded
  // stays mapped (tens of megabytes, a dozen threads) whatever is done with it afterwards.
  static bool RendererAskedFor() {
    const char* wanted = std::getenv("POKOPEN_RENDERER");
    return wanted && std::strcmp(wanted, "gpu") == 0;
  }

  // The window's own surface, kept only when it takes the picture's pixels as they are.
  void UseWindowSurface() {
    // Else SDL would put the surface on an OpenGL texture of its own, loading the very driver
    // this path does without.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    onSurface_ = surface && (surface->format->format == SDL_PIXELFORMAT_RGB888 ||
                             surface->format->format == SDL_PIXELFORMAT_ARGB8888);
  }

  // SDL's renderer: the graphics card's where there is one, else its software renderer.
  void UseRenderer() {
    renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_ACCELERATED);
    if (!renderer_) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
    if (!renderer_) return;
    texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                 width_, height_);
  }

  // Fit scaling: in full screen unless the player chose otherwise, in a window only when
  // chosen.
  bool FitScaling() const {
    if (desktopScaling == Scaling::Auto) return engineFullscreen_ || desktopFullscreen;
    return desktopScaling == Scaling::Fit;
  }

  // Where the picture sits in the window, in the window's pixels. Pixel-perfect: the largest
  // whole multiple, centred as the renderer's integer logical size puts it. Fit: the largest
  // 4:3 size, reached from the largest whole multiple within it by one smooth step.
  struct Fit {
    int x = 0, y = 0, w = 640, h = 480;
    int scale = 1;        // the whole-number enlargement
    bool smooth = false;  // w x h is not that enlargement itself
    float pixelsPerPoint = 1;
  };
  Fit FitFor(int pixelsW, int pixelsH) const {
    Fit fit;
    int pointsW = 0;
    SDL_GetWindowSize(window_, &pointsW, nullptr);
    if (pointsW > 0 && pixelsW > 0) fit.pixelsPerPoint = float(pixelsW) / float(pointsW);
    if (FitScaling() && pixelsW > 0 && pixelsH > 0) {
      if (int64_t(pixelsW) * height_ >= int64_t(pixelsH) * width_) {
        fit.h = pixelsH;
        fit.w = static_cast<int>(int64_t(pixelsH) * width_ / height_);
      } else {
        fit.w = pixelsW;
        fit.h = static_cast<int>(int64_t(pixelsW) * height_ / width_);
      }
      fit.scale = std::max(1, std::min(fit.w / width_, fit.h / height_));
      fit.smooth = fit.w != width_ * fit.scale || fit.h != height_ * fit.scale;
      if (fit.smooth) {
        fit.x = (pixelsW - fit.w) / 2;
        fit.y = (pixelsH - fit.h) / 2;
        return fit;
      }
    }
    fit.scale = std::max(1, std::min(pixelsW / width_, pixelsH / height_));
    fit.w = width_ * fit.scale;
    fit.h = height_ * fit.scale;
    fit.x = (pixelsW / fit.scale - width_) / 2 * fit.scale;
    fit.y = (pixelsH / fit.scale - height_) / 2 * fit.scale;
    return fit;
  }
  // Where the picture is shown now: on the surface last shown, or the renderer's output.
  Fit ShownFit() const {
    int w = surfaceW_, h = surfaceH_;
    if (!onSurface_ && renderer_) SDL_GetRendererOutputSize(renderer_, &w, &h);
    if (onSurface_ && w == 0) SDL_GetWindowSizeInPixels(window_, &w, &h);
    return FitFor(w, h);
  }

  // A window point to the picture's pixel.
  void ToPicture(int* x, int* y) {
    if (!window_) return;
    const Fit fit = ShownFit();
    auto to = [&](int at, int origin, int size, int picture) {
      float pixel = at * fit.pixelsPerPoint - float(origin);
      return static_cast<int>(std::floor(pixel * float(picture) / float(size)));
    };
    *x = to(*x, fit.x, fit.w, width_);
    *y = to(*y, fit.y, fit.h, height_);
  }

  // The smooth step's tables: for each window column (row) of the picture, the two picture
  // columns its sample falls between in the whole-number enlargement, and the second's
  // weight in 256ths. Most columns fall inside one enlarged pixel and copy it.
  struct Step {
    int first, second, weight;
  };
  static void MakeSteps(int size, int picture, int scale, std::vector<Step>* steps) {
    steps->resize(size_t(size));
    const double enlarged = double(picture) * scale;
    for (int i = 0; i < size; ++i) {
      const double at = std::max(0.0, (i + 0.5) * enlarged / size - 0.5);
      const int e = std::min(static_cast<int>(at), static_cast<int>(enlarged) - 1);
      const int next = std::min(e + 1, static_cast<int>(enlarged) - 1);
      const int a = e / scale, b = next / scale;
      const int weight = a == b ? 0 : static_cast<int>(std::lround((at - e) * 256));
      (*steps)[size_t(i)] = Step{a, b, std::min(weight, 256)};
    }
  }
  void PrepareSteps(const Fit& fit) {
    if (stepsW_ == fit.w && stepsH_ == fit.h && stepsScale_ == fit.scale) return;
    MakeSteps(fit.w, width_, fit.scale, &columnSteps_);
    MakeSteps(fit.h, height_, fit.scale, &rowSteps_);
    stepsW_ = fit.w;
    stepsH_ = fit.h;
    stepsScale_ = fit.scale;
  }
  // The window span [first, last) whose samples read any of the picture's [from, to).
  static void SpanOf(const std::vector<Step>& steps, int from, int to, int* first, int* last) {
    int i = 0, n = static_cast<int>(steps.size());
    while (i < n && std::max(steps[size_t(i)].first, steps[size_t(i)].second) < from) ++i;
    int j = i;
    while (j < n && std::min(steps[size_t(j)].first, steps[size_t(j)].second) < to) ++j;
    *first = i;
    *last = j;
  }
  // A picture pixel as it shows over black.
  static uint32_t Opaque(uint32_t p) {
    if ((p >> 24) == 0xFF) return p & 0xFFFFFF;
    uint32_t a = p >> 24;
    return ((p >> 16 & 0xFF) * a + 127) / 255 << 16 | ((p >> 8 & 0xFF) * a + 127) / 255 << 8 | ((p & 0xFF) * a + 127) / 255;
  }
  static uint32_t Mix(uint32_t a, uint32_t b, uint32_t w) {
    if (w == 0) return a;
    const uint32_t rb = (((a & 0xFF00FF) * (256 - w) + (b & 0xFF00FF) * w) >> 8) & 0xFF00FF;
    const uint32_t g = (((a & 0x00FF00) * (256 - w) + (b & 0x00FF00) * w) >> 8) & 0x00FF00;
    return rb | g;
  }
  // Draws the window block [x0, x1) x [y0, y1) of the fit's rectangle from the shown picture.
  void SmoothBlock(int x0, int y0, int x1, int y1, uint8_t* base, int pitch, const Fit& fit) {
    for (int y = y0; y < y1; ++y) {
      const Step& r = rowSteps_[size_t(y)];
      const uint32_t* above = &shown_[size_t(r.first) * width_];
      const uint32_t* below = &shown_[size_t(r.second) * width_];
      auto* out = reinterpret_cast<uint32_t*>(base + size_t(fit.y + y) * pitch) + fit.x;
      for (int x = x0; x < x1; ++x) {
        const Step& c = columnSteps_[size_t(x)];
        const uint32_t top = Mix(Opaque(above[c.first]), Opaque(above[c.second]), uint32_t(c.weight));
        const uint32_t bottom = r.weight ? Mix(Opaque(below[c.first]), Opaque(below[c.second]), uint32_t(c.weight)) : top;
        out[x] = Mix(top, bottom, uint32_t(r.weight)) | 0xFF000000u;
      }
    }
  }

  // Compares the picture with the one shown where the device says it changed, and scales and
  // sends only what differs.
  bool ShowOnSurface(const uint32_t* pixels, int width, int height, int pitchBytes, const Rect* src,
                     const ChangedParts* changed) {
    // The window's size as the desktop has it now, not as of the last event handled: right
    // after a screen-mode switch the two differ for a frame.
    SDL_PumpEvents();
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    if (!surface) return false;
    if (surface != surface_ || surface->w != surfaceW_ || surface->h != surfaceH_) {
      surface_ = surface;
      surfaceW_ = surface->w;
      surfaceH_ = surface->h;
      forceShow_ = true;
    }
    const Rect r = ShownPart(width, height, src);
    if (r.Width() <= 0 || r.Height() <= 0) return true;
    const Fit fit = FitFor(surface->w, surface->h);
    if (fit.smooth) PrepareSteps(fit);
    auto* base = static_cast<uint8_t*>(surface->pixels);
    auto source = [&](int x, int y) {
      return reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(pixels) + size_t(y) * pitchBytes) + x;
    };
    // Scales a block of the shown picture onto the surface, the part of it that falls there.
    auto scale = [&](int x, int y, int w, int h) {
      if (fit.smooth) {
        int x0, x1, y0, y1;
        SpanOf(columnSteps_, x, x + w, &x0, &x1);
        SpanOf(rowSteps_, y, y + h, &y0, &y1);
        // The part of the rectangle that falls on the surface.
        x0 = std::max(x0, -fit.x), y0 = std::max(y0, -fit.y);
        x1 = std::min(x1, surface->w - fit.x), y1 = std::min(y1, surface->h - fit.y);
        if (x1 <= x0 || y1 <= y0) return;
        SmoothBlock(x0, y0, x1, y1, base, surface->pitch, fit);
        rects_.push_back(SDL_Rect{fit.x + x0, fit.y + y0, x1 - x0, y1 - y0});
        return;
      }
      int s = fit.scale;
      int x0 = std::max(x, (-fit.x + s - 1) / s), y0 = std::max(y, (-fit.y + s - 1) / s);
      int x1 = std::min(x + w, (surface->w - fit.x) / s), y1 = std::min(y + h, (surface->h - fit.y) / s);
      if (x1 <= x0 || y1 <= y0) return;
      int left = fit.x + x0 * s, top = fit.y + y0 * s;
      ScaleBlock(&shown_[size_t(y0) * width_ + x0], size_t(width_), x1 - x0, y1 - y0,
                 base + size_t(top) * surface->pitch + size_t(left) * 4, surface->pitch, s);
      rects_.push_back(SDL_Rect{left, top, (x1 - x0) * s, (y1 - y0) * s});
    };
    auto send = [&](int x, int y, int w, int h) {
      for (int row = y; row < y + h; ++row)
        std::memcpy(&shown_[size_t(row) * width_ + x], source(x, row), size_t(w) * 4);
      scale(x, y, w, h);
    };
    rects_.clear();
    if (forceShow_ || shown_.size() != size_t(width_) * height_) {
      shown_.assign(size_t(width_) * height_, 0xFF000000u);
      SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
      for (int y = r.top; y < r.bottom; ++y)
        std::memcpy(&shown_[size_t(y) * width_ + r.left], source(r.left, y), size_t(r.Width()) * 4);
      scale(0, 0, width_, height_);
      SDL_UpdateWindowSurface(window_);
      forceShow_ = false;
      return true;
    }
    // Within each changed part, rows that differ from the shown picture are gathered into runs,
    // each sent as one rectangle: the columns where any of its rows differs. A run ends after
    // kGapRows rows at rest (a part sent once is found shown by any part overlapping it).
    const ChangedParts parts = Compared(r, changed);
    for (int part = 0; part < parts.count; ++part) {
      const Rect& c = parts.parts[part];
      Rect run{};
      bool open = false;
      int rest = 0;
      for (int y = c.top; y < c.bottom; ++y) {
        const uint32_t* was = &shown_[size_t(y) * width_];
        const uint32_t* now = source(0, y);
        if (std::memcmp(was + c.left, now + c.left, size_t(c.Width()) * 4) == 0) {
          if (open && ++rest >= kGapRows) {
            send(run.left, run.top, run.Width(), run.Height());
            open = false;
          }
          continue;
        }
        if (!open) {
          const int first = FirstDifference(was, now, c.left, c.right);
          run = Rect{first, y, LastDifference(was, now, first, c.right), y + 1};
        } else {
          // Only columns outside the run so far can widen it.
          run.left = FirstDifference(was, now, c.left, run.left);
          run.right = LastDifference(was, now, run.right, c.right);
          run.bottom = y + 1;
        }
        open = true;
        rest = 0;
      }
      if (open) send(run.left, run.top, run.Width(), run.Height());
    }
    if (!rects_.empty()) SDL_UpdateWindowSurfaceRects(window_, rects_.data(), static_cast<int>(rects_.size()));
    return true;
  }

  static int WholeScaleThatFits(int width, int height) {
    SDL_Rect usable;
    if (SDL_GetDisplayUsableBounds(0, &usable) != 0) return 1;
    // Leave room for the window's own frame.
    int sx = (usable.w - 16) / width, sy = (usable.h - 48) / height;
    return std::max(1, std::min(sx, sy));
  }

  static void AudioCallback(void* user, Uint8* stream, int bytes) {
    auto* self = static_cast<SdlBackend*>(user);
    self->pull_(reinterpret_cast<int16_t*>(stream), bytes / 4, self->pullUser_);
  }

  void Translate(const SDL_Event& e, Window* w) {
    switch (e.type) {
      case SDL_QUIT: PostFromDesktop(w, msg::Close, 0, 0); break;
      case SDL_WINDOWEVENT: TranslateWindowEvent(e.window, w); break;
      case SDL_MOUSEMOTION: {
        // Outside the picture (a button held beyond the window, the bars of full screen)
        // the position stays at the nearest edge.
        int x = e.motion.x, y = e.motion.y;
        ToPicture(&x, &y);
        x = std::clamp(x, 0, width_ - 1);
        y = std::clamp(y, 0, height_ - 1);
        if (x != mouseX_) padX_ = x;
        if (y != mouseY_) padY_ = y;
        mouseX_ = x;
        mouseY_ = y;
        PostFromDesktop(w, msg::MouseMove, 0, MakeLParam(mouseX_, mouseY_));
        break;
      }
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP: TranslateButton(e.button, w); break;
      case SDL_MOUSEWHEEL: {
        int notches = e.wheel.y * (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1 : 1);
        if (notches != 0)
          PostFromDesktop(w, msg::MouseWheel, static_cast<uintptr_t>(uint32_t(notches * 120) << 16),
                          MakeLParam(mouseX_, mouseY_));
        break;
      }
      case SDL_KEYDOWN:
      case SDL_KEYUP: TranslateKey(e.key, w); break;
      case SDL_DISPLAYEVENT: PostFromDesktop(w, msg::DisplayChange, 32, 0); break;
      case SDL_CONTROLLERDEVICEADDED: OpenGamepad(e.cdevice.which); break;
      case SDL_CONTROLLERDEVICEREMOVED: CloseGamepad(e.cdevice.which); break;
      case SDL_CONTROLLERBUTTONDOWN:
      case SDL_CONTROLLERBUTTONUP: TranslatePadButton(e.cbutton, w); break;
      default: break;
    }
  }

  void TranslateWindowEvent(const SDL_WindowEvent& e, Window* w) {
    switch (e.event) {
      case SDL_WINDOWEVENT_CLOSE: PostFromDesktop(w, msg::Close, 0, 0); break;
      case SDL_WINDOWEVENT_FOCUS_GAINED:
        PostFromDesktop(w, msg::ActivateApp, 1, 0);
        PostFromDesktop(w, msg::Activate, 1, 0);
        break;
      case SDL_WINDOWEVENT_FOCUS_LOST:
        PostFromDesktop(w, msg::ActivateApp, 0, 0);
        PostFromDesktop(w, msg::Activate, 0, 0);
        break;
      case SDL_WINDOWEVENT_MINIMIZED:
        PostFromDesktop(w, msg::Activate, 0 | (1u << 16), 0);
        break;
      case SDL_WINDOWEVENT_EXPOSED:
      case SDL_WINDOWEVENT_SIZE_CHANGED:
        forceShow_ = true;
        PostFromDesktop(w, msg::Paint, 0, 0);
        break;
      default: break;
    }
  }

  void TranslateButton(const SDL_MouseButtonEvent& b, Window* w) {
    int x = b.x, y = b.y;
    ToPicture(&x, &y);
    mouseX_ = std::clamp(x, 0, width_ - 1);
    mouseY_ = std::clamp(y, 0, height_ - 1);
    padX_ = mouseX_;
    padY_ = mouseY_;
    bool down = b.type == SDL_MOUSEBUTTONDOWN;
    uint32_t m = 0;
    if (b.button == SDL_BUTTON_LEFT) m = down ? msg::LButtonDown : msg::LButtonUp;
    else if (b.button == SDL_BUTTON_RIGHT) m = down ? msg::RButtonDown : msg::RButtonUp;
    else if (b.button == SDL_BUTTON_MIDDLE) m = down ? msg::MButtonDown : msg::MButtonUp;
    if (m) PostFromDesktop(w, m, 0, MakeLParam(mouseX_, mouseY_));
  }

  void TranslateKey(const SDL_KeyboardEvent& k, Window* w) {
    bool down = k.type == SDL_KEYDOWN;
    bool alt = (k.keysym.mod & KMOD_ALT) != 0;
    // Full screen is the desktop layer's own: neither key reaches the engine, whose
    // screen-mode switch stays the game's to allow.
    if ((k.keysym.sym == SDLK_RETURN && alt) || k.keysym.sym == SDLK_F11) {
      if (down && !k.repeat) ToggleFullscreen();
      return;
    }
    int vk = VirtualKeyFor(k.keysym.sym, k.keysym.scancode);
    if (vk == 0) return;
    if (!alt && !menuNavigation) KeyboardCursor(vk, down, k.repeat != 0, w);
    uint32_t m = alt ? (down ? msg::SysKeyDown : msg::SysKeyUp) : (down ? msg::KeyDown : msg::KeyUp);
    // Bit 30 marks a key that was already down (held, repeating).
    PostFromDesktop(w, m, static_cast<uintptr_t>(vk), k.repeat ? intptr_t(1) << 30 : 0);
  }

  // --- keyboard and gamepad cursor ---------------------------------------------------
  struct Held {
    bool left = false, right = false, up = false, down = false;
    bool padLeft = false, padRight = false, padUp = false, padDown = false;
    int stickX = 0, stickY = 0;
    uint64_t sinceUs = 0;  // when a direction key was first held
  };

  // The arrow keys move the cursor; Enter and Space press the left button where it is.
  void KeyboardCursor(int vk, bool down, bool repeat, Window* w) {
    switch (vk) {
      case 0x25: held_.left = down; break;
      case 0x26: held_.up = down; break;
      case 0x27: held_.right = down; break;
      case 0x28: held_.down = down; break;
      case 0x0D:
      case 0x20:
        if (!repeat) PressAtCursor(down, w);
        break;
      default: break;
    }
  }

  void PressAtCursor(bool down, Window* w) {
    if (buttonByKeys_ == down) return;
    buttonByKeys_ = down;
    PostFromDesktop(w, down ? msg::LButtonDown : msg::LButtonUp, 0, MakeLParam(mouseX_, mouseY_));
  }

  void TranslatePadButton(const SDL_ControllerButtonEvent& b, Window* w) {
    bool down = b.type == SDL_CONTROLLERBUTTONDOWN;
    if (menuNavigation) return PadButtonAsKey(b.button, down, w);
    // The d-pad and the stick are read as states once per pass (see ReadPads); only the
    // presses are events.
    switch (b.button) {
      case SDL_CONTROLLER_BUTTON_A: PressAtCursor(down, w); break;
      case SDL_CONTROLLER_BUTTON_START:
        if (down) PostFromDesktop(w, msg::OpenPauseMenu, 0, 0);
        break;
      default: break;
    }
  }

  // In the pause menu the pad speaks the menu's keys: the d-pad the arrows, A Enter, B and
  // Start Esc. The stick still moves the cursor.
  void PadButtonAsKey(uint8_t button, bool down, Window* w) {
    const int vk = MenuKeyForPadButton(button);
    if (vk == 0) return;
    PostFromDesktop(w, down ? msg::KeyDown : msg::KeyUp, static_cast<uintptr_t>(vk), 0);
  }

  // A pad plugged in with a direction already held sends no event for it, so directions
  // are states, read from every pad.
  void ReadPads() {
    held_.padLeft = held_.padRight = held_.padUp = held_.padDown = false;
    held_.stickX = held_.stickY = 0;
    if (menuNavigation) return;
    for (SDL_GameController* c : pads_) {
      held_.padLeft |= SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_DPAD_LEFT) != 0;
      held_.padRight |= SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_DPAD_RIGHT) != 0;
      held_.padUp |= SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_DPAD_UP) != 0;
      held_.padDown |= SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_DPAD_DOWN) != 0;
      int x = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX);
      int y = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTY);
      if (std::abs(x) > std::abs(held_.stickX)) held_.stickX = x;
      if (std::abs(y) > std::abs(held_.stickY)) held_.stickY = y;
    }
  }


  // Once per pass of the pump: the cursor moves by the time since the last pass.
  void MoveCursorByKeysAndStick(Window* w) {
    uint64_t now = NowUs();
    double seconds = std::min<uint64_t>(now - lastCursorStepUs_, 50000) / 1e6;
    lastCursorStepUs_ = now;
    if (!window_) return;
    ReadPads();
    int kx = (held_.right || held_.padRight) - (held_.left || held_.padLeft);
    int ky = (held_.down || held_.padDown) - (held_.up || held_.padUp);
    double dx = 0, dy = 0;
    if (kx || ky) {
      if (held_.sinceUs == 0) held_.sinceUs = now;
      double ramp = std::min(1.0, (now - held_.sinceUs) / 1e6 / kKeyRampSeconds);
      double speed = kKeySpeedStart + (kKeySpeedTop - kKeySpeedStart) * ramp;
      dx += kx * speed * seconds;
      dy += ky * speed * seconds;
    } else {
      held_.sinceUs = 0;
    }
    dx += StickPart(held_.stickX) * kStickSpeed * seconds;
    dy += StickPart(held_.stickY) * kStickSpeed * seconds;
    if (dx == 0 && dy == 0) return;
    padX_ = std::clamp(padX_ + dx, 0.0, double(width_ - 1));
    padY_ = std::clamp(padY_ + dy, 0.0, double(height_ - 1));
    int x = static_cast<int>(padX_), y = static_cast<int>(padY_);
    if (x == mouseX_ && y == mouseY_) return;
    WarpTo(x, y);
    PostFromDesktop(w, msg::MouseMove, 0, MakeLParam(mouseX_, mouseY_));
  }

  // Moves the desktop's pointer to the middle of a picture pixel, so that its own motion
  // event reports that same pixel.
  void WarpTo(int x, int y) {
    mouseX_ = x;
    mouseY_ = y;
    PlacePointer(x + 0.5f, y + 0.5f);  // the pixel's centre
  }

  // Puts the desktop's pointer over a point of the picture, in the picture's pixels, wherever
  // the window shows it (the renderer's viewport, or the surface's fit).
  void PlacePointer(float x, float y) {
    if (!window_) return;
    const Fit fit = ShownFit();
    SDL_WarpMouseInWindow(window_, static_cast<int>((fit.x + x * fit.w / width_) / fit.pixelsPerPoint),
                          static_cast<int>((fit.y + y * fit.h / height_) / fit.pixelsPerPoint));
  }

  void OpenGamepads() {
    if (padsReady_ || SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) return;
    padsReady_ = true;
    for (int i = 0; i < SDL_NumJoysticks(); ++i) OpenGamepad(i);
  }

  void OpenGamepad(int index) {
    if (!padsReady_ || !SDL_IsGameController(index)) return;
    SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(index);
    for (SDL_GameController* c : pads_)
      if (SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(c)) == id) return;
    if (SDL_GameController* c = SDL_GameControllerOpen(index)) pads_.push_back(c);
  }

  void CloseGamepad(SDL_JoystickID id) {
    for (auto it = pads_.begin(); it != pads_.end(); ++it) {
      if (SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(*it)) == id) {
        SDL_GameControllerClose(*it);
        pads_.erase(it);
        return;
      }
    }
  }

  void CloseGamepads() {
    for (SDL_GameController* c : pads_) SDL_GameControllerClose(c);
    pads_.clear();
    if (padsReady_) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    padsReady_ = false;
  }

  void ApplyFullscreen() {
    if (!window_) return;
    bool on = engineFullscreen_ || desktopFullscreen;
    if (on && !bare_ && !(SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN) && !HasWindowManager(window_)) {
      EnterBareFullscreen();
    } else if (!on && bare_) {
      LeaveBareFullscreen();
    } else if (!bare_) {
      SDL_SetWindowFullscreen(window_, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    }
    Repaint();
  }

  // Full screen with no window manager to grant it: a borderless window over the screen.
  void EnterBareFullscreen() {
    SDL_GetWindowPosition(window_, &windowedX_, &windowedY_);
    SDL_GetWindowSize(window_, &windowedW_, &windowedH_);
    SDL_Rect screen;
    if (SDL_GetDisplayBounds(std::max(0, SDL_GetWindowDisplayIndex(window_)), &screen) != 0) return;
    SDL_SetWindowBordered(window_, SDL_FALSE);
    SDL_SetWindowPosition(window_, screen.x, screen.y);
    SDL_SetWindowSize(window_, screen.w, screen.h);
    SDL_RaiseWindow(window_);
    bare_ = true;
  }
  void LeaveBareFullscreen() {
    SDL_SetWindowSize(window_, windowedW_, windowedH_);
    SDL_SetWindowPosition(window_, windowedX_ < 0 ? int(SDL_WINDOWPOS_CENTERED) : windowedX_,
                          windowedY_ < 0 ? int(SDL_WINDOWPOS_CENTERED) : windowedY_);
    SDL_SetWindowBordered(window_, SDL_TRUE);
    bare_ = false;
  }

  void Repaint() {
    forceShow_ = true;
    if (Window* w = CurrentWindow()) PostFromDesktop(w, msg::Paint, 0, 0);
  }

  uint64_t start_;
  uint64_t nextTick_ = 0, lastTick_ = 0;
  bool videoReady_ = false;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  SDL_Texture* enlarged_ = nullptr;  // the renderer's whole-number enlargement for the fit
  int enlargedScale_ = 0;
  int width_ = 640, height_ = 480;
  int originX_ = 0, originY_ = 0;
  int mouseX_ = 0, mouseY_ = 0;
  double padX_ = 0, padY_ = 0;  // the keyboard and gamepad cursor, with its fractions
  Held held_;
  bool buttonByKeys_ = false;
  uint64_t lastCursorStepUs_ = 0;
  bool engineFullscreen_ = false;
  bool bare_ = false;  // full screen as a borderless window (see EnterBareFullscreen)
  int windowedX_ = -1, windowedY_ = -1, windowedW_ = 640, windowedH_ = 480;
  bool padsReady_ = false;
  std::vector<SDL_GameController*> pads_;
  std::vector<uint32_t> shown_;
  bool forceShow_ = true;
  // Drawing on the window's own surface (see UseWindowSurface).
  static constexpr int kGapRows = 16;
  bool onSurface_ = false;
  SDL_Surface* surface_ = nullptr;
  int surfaceW_ = 0, surfaceH_ = 0;
  std::vector<SDL_Rect> rects_;
  std::vector<Step> columnSteps_, rowSteps_;  // the smooth step's, for the size below
  int stepsW_ = 0, stepsH_ = 0, stepsScale_ = 0;
  SDL_AudioDeviceID device_ = 0;
  AudioPull pull_ = nullptr;
  void* pullUser_ = nullptr;
  char deviceName_[128] = "no audio output";
  std::FILE* frameLog_ = nullptr;
  uint64_t frameLogLines_ = 0;
};

}  // namespace

Backend* MakeSdlBackend() { return new SdlBackend(); }

}  // namespace plat::detail

namespace plat {
// Asked before the game starts, so that a machine without a display is told so at once. The
// video subsystem stays up for the window when the display is real.
bool DesktopDisplayAvailable(std::string* why) {
  // Without a session, the Wayland library prints its own complaint while SDL probes; the
  // player gets the one line below instead.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  int kept = -1;
  if (!runtime || !*runtime) {
    std::fflush(stderr);
    kept = dup(2);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
      dup2(null, 2);
      close(null);
    }
  }
  int failed = SDL_InitSubSystem(SDL_INIT_VIDEO);
  if (kept >= 0) {
    dup2(kept, 2);
    close(kept);
  }
  if (failed != 0) {
    *why = SDL_GetError();
    return false;
  }
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!detail::IsInvisibleDriver(driver) || detail::DriverChosenExplicitly(driver)) return true;
  *why = std::string("SDL offered only its ") + (driver ? driver : "unknown") + " video driver";
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  return false;
}
}  // namespace plat

// The desktop backend on SDL2: one resizable window showing the 640 x 480 picture at the
// largest whole multiple that fits (nearest-neighbour, black bars when resized), desktop
// events turned into window messages, frames paced by a steady 60 Hz clock, and the audio
// device fed by the mixer's pull function.
#include <SDL.h>
#include <png.h>

#include <sched.h>
#include <sys/prctl.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <vector>

#include "../common/Backend.h"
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

int VirtualKeyFor(SDL_Keycode key) {
  if (key >= SDLK_a && key <= SDLK_z) return 'A' + (key - SDLK_a);
  if (key >= SDLK_0 && key <= SDLK_9) return '0' + (key - SDLK_0);
  if (key >= SDLK_F1 && key <= SDLK_F12) return 0x70 + (key - SDLK_F1);
  switch (key) {
    case SDLK_RETURN: return 0x0D;
    case SDLK_ESCAPE: return 0x1B;
    case SDLK_SPACE: return 0x20;
    case SDLK_BACKSPACE: return 0x08;
    case SDLK_TAB: return 0x09;
    case SDLK_LEFT: return 0x25;
    case SDLK_UP: return 0x26;
    case SDLK_RIGHT: return 0x27;
    case SDLK_DOWN: return 0x28;
    case SDLK_LSHIFT: return 0xA0;
    case SDLK_RSHIFT: return 0xA1;
    case SDLK_LCTRL: return 0xA2;
    case SDLK_RCTRL: return 0xA3;
    case SDLK_LALT: return 0xA4;
    case SDLK_RALT: return 0xA5;
    case SDLK_DELETE: return 0x2E;
    case SDLK_INSERT: return 0x2D;
    case SDLK_HOME: return 0x24;
    case SDLK_END: return 0x23;
    case SDLK_PAGEUP: return 0x21;
    case SDLK_PAGEDOWN: return 0x22;
    default: return 0;
  }
}

class SdlBackend final : public Backend {
 public:
  SdlBackend() : start_(MonotonicUs()) {
    // Sleeps end when asked, not up to 50 microseconds later: the frames are paced by them.
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    // POKOPEN_FRAME_LOG=FILE writes the time of every present, one line each, in
    // microseconds since start (for measuring the frame pacing; off by default).
    if (const char* path = std::getenv("POKOPEN_FRAME_LOG"); path && *path) {
      frameLog_ = std::fopen(path, "w");
      if (!frameLog_) std::fprintf(stderr, "pokopen: the frame log %s could not be written\n", path);
    }
  }
  ~SdlBackend() override {
    if (frameLog_) std::fclose(frameLog_);
    if (videoReady_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
  const char* Name() const override { return "sdl"; }

  uint64_t NowUs() override { return MonotonicUs() - start_; }

  // Sleeps on the absolute clock to just before the target and spins only the last tenth of
  // a millisecond: with the small timer slack the sleep seldom ends later than that, and an
  // idle screen costs next to nothing.
  void SleepUs(uint64_t us) override {
    if (us == 0) {
      sched_yield();
      return;
    }
    uint64_t target = MonotonicUs() + us;
    constexpr uint64_t kSpinUs = 100;
    if (us > kSpinUs) {
      uint64_t wake = target - kSpinUs;
      timespec at{static_cast<time_t>(wake / 1000000), static_cast<long>((wake % 1000000) * 1000)};
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
      }
    }
    while (MonotonicUs() < target) sched_yield();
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
    if (!InitVideo()) {
      std::fprintf(stderr,
                   "pokopen: no display could be opened (%s); run it on a desktop, or set "
                   "POKOPEN_PLATFORM=headless\n", SDL_GetError());
      return false;
    }
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
    width_ = width;
    height_ = height;
    originX_ = x;
    originY_ = y;
    int scale = WholeScaleThatFits(width, height);
    uint32_t flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | (visible ? 0 : SDL_WINDOW_HIDDEN);
    window_ = SDL_CreateWindow(caption.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                               width * scale, height * scale, flags);
    if (!window_) {
      std::fprintf(stderr, "pokopen: the window could not be created (%s)\n", SDL_GetError());
      return false;
    }
    SetIcon(window_);
    renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_ACCELERATED);
    if (!renderer_) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
    if (!renderer_) {
      SDL_DestroyWindow(window_);
      window_ = nullptr;
      return false;
    }
    SDL_RenderSetLogicalSize(renderer_, width, height);
    SDL_RenderSetIntegerScale(renderer_, SDL_TRUE);
    texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                 width, height);
    shown_.clear();
    forceShow_ = true;
    return texture_ != nullptr;
  }

  void CloseWindow(Window*) override {
    if (texture_) SDL_DestroyTexture(texture_);
    if (renderer_) SDL_DestroyRenderer(renderer_);
    if (window_) SDL_DestroyWindow(window_);
    texture_ = nullptr;
    renderer_ = nullptr;
    window_ = nullptr;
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
    if (window_) SDL_SetWindowFullscreen(window_, fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
  }
  void Raise(Window*) override {
    if (window_) SDL_RaiseWindow(window_);
  }

  void PumpEvents() override {
    SDL_Event e;
    Window* w = CurrentWindow();
    while (SDL_PollEvent(&e)) Translate(e, w);
  }

  void GetCursorPos(int* x, int* y) override {
    *x = originX_ + mouseX_;
    *y = originY_ + mouseY_;
  }
  void SetCursorPos(int x, int y) override {
    if (!window_ || !renderer_) return;
    SDL_Rect view;
    float sx = 1, sy = 1;
    SDL_RenderGetViewport(renderer_, &view);
    SDL_RenderGetScale(renderer_, &sx, &sy);
    mouseX_ = x - originX_;
    mouseY_ = y - originY_;
    SDL_WarpMouseInWindow(window_, static_cast<int>((view.x + mouseX_) * sx),
                          static_cast<int>((view.y + mouseY_) * sy));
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
               const Rect* src, const Rect*, bool waitForVBlank) override {
    if (!renderer_ || !texture_) return false;
    if (waitForVBlank) WaitVerticalBlank();
    bool shown = Show(pixels, width, height, pitchBytes, src);
    if (frameLog_) {
      std::fprintf(frameLog_, "%llu\n", static_cast<unsigned long long>(NowUs()));
      std::fflush(frameLog_);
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
    want.samples = 512;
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

  // Uploads and shows the picture unless it is the one already shown.
  bool Show(const uint32_t* pixels, int width, int height, int pitchBytes, const Rect* src) {
    Rect r = src ? *src : Rect{0, 0, width, height};
    r.right = std::min(r.right, std::min(width, width_));
    r.bottom = std::min(r.bottom, std::min(height, height_));
    if (r.Width() <= 0 || r.Height() <= 0) return true;
    // A picture at rest is not uploaded again: the idle title screen costs next to nothing.
    size_t rowBytes = size_t(r.Width()) * 4;
    bool same = !forceShow_ && shown_.size() == size_t(width_) * height_;
    for (int y = r.top; same && y < r.bottom; ++y)
      same = std::memcmp(&shown_[size_t(y) * width_ + r.left],
                         reinterpret_cast<const uint8_t*>(pixels) + size_t(y) * pitchBytes + r.left * 4,
                         rowBytes) == 0;
    if (same) return true;
    shown_.resize(size_t(width_) * height_);
    for (int y = r.top; y < r.bottom; ++y)
      std::memcpy(&shown_[size_t(y) * width_ + r.left],
                  reinterpret_cast<const uint8_t*>(pixels) + size_t(y) * pitchBytes + r.left * 4, rowBytes);
    SDL_UpdateTexture(texture_, nullptr, shown_.data(), width_ * 4);
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
    SDL_RenderPresent(renderer_);
    forceShow_ = false;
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
      case SDL_MOUSEMOTION:
        mouseX_ = e.motion.x;
        mouseY_ = e.motion.y;
        PostFromDesktop(w, msg::MouseMove, 0, MakeLParam(mouseX_, mouseY_));
        break;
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
    mouseX_ = b.x;
    mouseY_ = b.y;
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
    int vk = VirtualKeyFor(k.keysym.sym);
    if (down && alt && k.keysym.sym == SDLK_RETURN) {
      PostFromDesktop(w, msg::SysChar, '\r', intptr_t(1) << 29);
      return;
    }
    if (vk == 0) return;
    uint32_t m = alt ? (down ? msg::SysKeyDown : msg::SysKeyUp) : (down ? msg::KeyDown : msg::KeyUp);
    PostFromDesktop(w, m, static_cast<uintptr_t>(vk), 0);
  }

  uint64_t start_;
  uint64_t nextTick_ = 0, lastTick_ = 0;
  bool videoReady_ = false;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  int width_ = 640, height_ = 480;
  int originX_ = 0, originY_ = 0;
  int mouseX_ = 0, mouseY_ = 0;
  std::vector<uint32_t> shown_;
  bool forceShow_ = true;
  SDL_AudioDeviceID device_ = 0;
  AudioPull pull_ = nullptr;
  void* pullUser_ = nullptr;
  char deviceName_[128] = "no audio output";
  std::FILE* frameLog_ = nullptr;
};

}  // namespace

Backend* MakeSdlBackend() { return new SdlBackend(); }

}  // namespace plat::detail

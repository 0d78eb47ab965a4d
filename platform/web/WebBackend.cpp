// The browser backend: the 640 x 480 picture on the page's canvas (scaled crisp to the
// window by the page's style), the browser's events through SDL2 turned into window
// messages, frames paced at a steady 60 Hz by the browser's own frame clock, and the audio
// refilled in the pump. One thread: a present waits for the browser's next frame by giving
// control back to it (ASYNCIFY), so the screens keep their own frame loops.
#include <SDL.h>
#include <emscripten.h>
#include <emscripten/html5.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../common/Backend.h"
#include "../sdl/SdlKeys.h"
#include "FramePacer.h"
#include "platform/Desktop.h"
#include "platform/Headless.h"
#include "platform/Window.h"

// The page's side (platform/web/page/index.html): drawing a finished frame (with the start of
// the browser's frame it is shown in, for the measuring script), and waiting for the
// browser's next frame, which gives the time that frame began.
EM_JS(void, pokopen_web_show, (const uint8_t* rgba, int width, int height, double frame), {
  Module.pokopenShow(HEAPU8.subarray(rgba, rgba + width * height * 4), width, height, frame);
});
EM_ASYNC_JS(double, pokopen_web_next_frame, (), {
  return await new Promise(resolve => requestAnimationFrame(resolve));
});
// What has been mixed so far, for the page's measuring script: frames and the loudest sample.
EM_JS(void, pokopen_web_audio_mixed, (double frames, int peak), {
  Module.pokopenAudio = {frames: frames, peak: Math.max(peak, (Module.pokopenAudio || {}).peak || 0)};
});
EM_JS(void, pokopen_web_caption, (const char* text), { document.title = UTF8ToString(text); });

namespace plat::web {
// X8R8G8B8 pixels to the canvas's R, G, B, A bytes, opaque.
void ToCanvasPixels(const uint32_t* from, uint32_t* to, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const uint32_t p = from[i];
    to[i] = 0xFF000000u | (p & 0x0000FF00u) | ((p >> 16) & 0xFF) | ((p & 0xFF) << 16);
  }
}
}  // namespace plat::web

namespace plat::detail {
namespace {

// Cursor speeds in pixels of the picture per second, as on the desktop.
constexpr double kKeySpeed = 360, kStickSpeed = 640;

using web::FramePacer;

class WebBackend final : public Backend {
 public:
  // A quick click, tap, key or pad button can press and release within one frame, while
  // the screens look at the buttons once a frame: such a press still reads as held once.
  WebBackend() { keepsTaps = true; }

  const char* Name() const override { return "web"; }

  uint64_t NowUs() override { return static_cast<uint64_t>(emscripten_get_now() * 1000.0); }

  // Gives the browser its turn while waiting; short waits only let it run.
  void SleepUs(uint64_t us) override {
    RefillAudio();
    emscripten_sleep(static_cast<unsigned>(us / 1000));
  }

  // A tick waits for the browser's frames as the pacer says (FramePacer.h). A tab in the
  // background gets no frames, and the game waits there.
  void WaitVerticalBlank() override {
    while (pacer_.NeedsFrame()) {
      RefillAudio();
      pacer_.OnFrame(pokopen_web_next_frame());
    }
    pacer_.Tick();
    lastTick_ = emscripten_get_now();
    RefillAudio();
  }
  bool InVerticalBlank() override { return emscripten_get_now() - lastTick_ < 0.5; }

  bool OpenWindow(Window*, const std::string& caption, int x, int y, int width, int height,
                  bool) override {
    if (!InitVideo()) return false;
    width_ = width;
    height_ = height;
    originX_ = x;
    originY_ = y;
    window_ = SDL_CreateWindow(caption.c_str(), 0, 0, width, height, 0);
    if (!window_) {
      std::fprintf(stderr, "pokopen: the canvas could not be used (%s)\n", SDL_GetError());
      return false;
    }
    pokopen_web_caption(caption.c_str());
    rgba_.assign(size_t(width) * height * 4, 0);
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0) padsReady_ = true;
    Window* w = CurrentWindow();
    if (w) {
      PostFromDesktop(w, msg::ActivateApp, 1, 0);
      PostFromDesktop(w, msg::Activate, 1, 0);
    }
    return true;
  }
  void CloseWindow(Window*) override {
    for (SDL_GameController* c : pads_) SDL_GameControllerClose(c);
    pads_.clear();
    if (window_) SDL_DestroyWindow(window_);
    window_ = nullptr;
  }
  void SetCaption(Window*, const std::string& caption) override { pokopen_web_caption(caption.c_str()); }
  void Show(Window*, bool) override {}
  void Place(Window*, int x, int y, int, int) override {
    originX_ = x;
    originY_ = y;
  }
  // The page is the window: the game's own screen-mode switch changes nothing; the player's
  // full screen (the pause menu) is the browser's, which it grants only in answer to an
  // input event, so the request waits for the player's next key or click when it must.
  void SetFullscreen(Window*, bool) override {}
  void SetDesktopFullscreen(bool fullscreen) override {
    desktopFullscreen = fullscreen;
    if (fullscreen) emscripten_request_fullscreen("#canvas", EM_TRUE);
    else emscripten_exit_fullscreen();
  }
  void SetMenuNavigation(bool on) override {
    menuNavigation = on;
    keysHeld_ = 0;
  }
  void Raise(Window*) override {}

  void PumpEvents() override {
    SDL_Event e;
    Window* w = CurrentWindow();
    while (SDL_PollEvent(&e)) Translate(e, w);
    MoveCursorByKeysAndStick(w);
    RefillAudio();
  }

  void GetCursorPos(int* x, int* y) override {
    *x = originX_ + mouseX_;
    *y = originY_ + mouseY_;
  }
  // A page cannot move the player's pointer; the game's own idea of it moves.
  void SetCursorPos(int x, int y) override {
    mouseX_ = std::clamp(x - originX_, 0, width_ - 1);
    mouseY_ = std::clamp(y - originY_, 0, height_ - 1);
  }
  void SetCursorVisible(bool visible) override {
    if (videoReady_) SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE);
  }
  void ClipCursor(const Rect*) override {}
  void ScreenSize(int* width, int* height, int* depth) override {
    *width = EM_ASM_INT({ return screen.width; });
    *height = EM_ASM_INT({ return screen.height; });
    *depth = 32;
  }
  void ScreenSaver(bool) override {}

  bool Present(Window*, const uint32_t* pixels, int width, int height, int pitchBytes,
               const Rect* src, const Rect*, bool waitForVBlank, const ChangedParts*) override {
    if (!window_) return false;
    Rect r = src ? *src : Rect{0, 0, width, height};
    r.left = std::clamp(r.left, 0, width);
    r.right = std::clamp(r.right, r.left, width);
    r.top = std::clamp(r.top, 0, height);
    r.bottom = std::clamp(r.bottom, r.top, height);
    const int w = std::min(r.Width(), width_), h = std::min(r.Height(), height_);
    for (int y = 0; y < h; ++y) {
      const uint32_t* from = reinterpret_cast<const uint32_t*>(
                                 reinterpret_cast<const uint8_t*>(pixels) + size_t(r.top + y) * pitchBytes) + r.left;
      web::ToCanvasPixels(from, reinterpret_cast<uint32_t*>(rgba_.data()) + size_t(y) * width_, size_t(std::max(w, 0)));
    }
    // Converted before the wait, so the browser's frame gets its picture as soon as it
    // begins.
    if (waitForVBlank) WaitVerticalBlank();
    pokopen_web_show(rgba_.data(), width_, height_, pacer_.Stamp());
    return true;
  }

  // The browser plays what the pump queues: a tenth of a second ahead keeps it fed between
  // frames. Until the player's first click or key the browser holds the sound back, the
  // queue stays full, and the mix (and the music with it) waits.
  bool AudioOpen(AudioPull pull, void* user) override {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
    SDL_AudioSpec want{}, have{};
    want.freq = kAudioRate;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = 1024;
    want.callback = nullptr;  // queued from the pump
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device_ == 0) {
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
      return false;
    }
    pull_ = pull;
    pullUser_ = user;
    SDL_PauseAudioDevice(device_, 0);
    return true;
  }
  void AudioClose() override {
    if (device_) SDL_CloseAudioDevice(device_);
    device_ = 0;
    pull_ = nullptr;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
  const char* AudioDeviceName() override { return "Web Audio output"; }
  void AudioLock() override {}
  void AudioUnlock() override {}

 private:
  static constexpr uint32_t kQueuedFrames = 4410;  // 100 ms

  void RefillAudio() {
    if (!device_ || !pull_) return;
    int16_t buffer[2 * 1024];
    bool pulled = false;
    int peak = 0;
    while (SDL_GetQueuedAudioSize(device_) / 4 < kQueuedFrames) {
      pull_(buffer, 1024, pullUser_);
      SDL_QueueAudio(device_, buffer, sizeof buffer);
      for (int16_t v : buffer) peak = std::max(peak, std::abs(int(v)));
      mixedFrames_ += 1024;
      pulled = true;
    }
    if (pulled) pokopen_web_audio_mixed(double(mixedFrames_), peak);
  }

  bool InitVideo() {
    if (videoReady_) return true;
    SDL_SetHint(SDL_HINT_EMSCRIPTEN_KEYBOARD_ELEMENT, "#canvas");
    videoReady_ = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    return videoReady_;
  }

  void Translate(const SDL_Event& e, Window* w) {
    switch (e.type) {
      case SDL_MOUSEMOTION:
        SetMouse(e.motion.x, e.motion.y);
        PostFromDesktop(w, msg::MouseMove, 0, MakeLParam(mouseX_, mouseY_));
        break;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP: {
        // A tap arrives as a press and a release of the left button (SDL's touch mouse).
        SetMouse(e.button.x, e.button.y);
        const bool down = e.type == SDL_MOUSEBUTTONDOWN;
        uint32_t m = 0;
        if (e.button.button == SDL_BUTTON_LEFT) m = down ? msg::LButtonDown : msg::LButtonUp;
        else if (e.button.button == SDL_BUTTON_RIGHT) m = down ? msg::RButtonDown : msg::RButtonUp;
        if (m) PostFromDesktop(w, m, 0, MakeLParam(mouseX_, mouseY_));
        break;
      }
      case SDL_KEYDOWN:
      case SDL_KEYUP: TranslateKey(e.key, w); break;
      case SDL_CONTROLLERDEVICEADDED:
        if (padsReady_ && SDL_IsGameController(e.cdevice.which))
          if (SDL_GameController* c = SDL_GameControllerOpen(e.cdevice.which)) pads_.push_back(c);
        break;
      case SDL_CONTROLLERDEVICEREMOVED:
        for (auto it = pads_.begin(); it != pads_.end(); ++it)
          if (SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(*it)) == e.cdevice.which) {
            SDL_GameControllerClose(*it);
            pads_.erase(it);
            break;
          }
        break;
      case SDL_CONTROLLERBUTTONDOWN:
      case SDL_CONTROLLERBUTTONUP: TranslatePadButton(e.cbutton, w); break;
      case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_EXPOSED) PostFromDesktop(w, msg::Paint, 0, 0);
        break;
      default: break;
    }
  }

  void SetMouse(int x, int y) {
    mouseX_ = std::clamp(x, 0, width_ - 1);
    mouseY_ = std::clamp(y, 0, height_ - 1);
    padX_ = mouseX_;
    padY_ = mouseY_;
  }

  void TranslateKey(const SDL_KeyboardEvent& k, Window* w) {
    const bool down = k.type == SDL_KEYDOWN;
    const int vk = VirtualKeyFor(k.keysym.sym, k.keysym.scancode);
    if (vk == 0) return;
    if (!menuNavigation) {
      // The arrows move the cursor; Enter and Space press the left button where it is.
      const int bit = vk >= 0x25 && vk <= 0x28 ? 1 << (vk - 0x25) : 0;
      if (bit) keysHeld_ = down ? keysHeld_ | bit : keysHeld_ & ~bit;
      if ((vk == 0x0D || vk == 0x20) && !k.repeat) Press(down, w);
    }
    PostFromDesktop(w, down ? msg::KeyDown : msg::KeyUp, static_cast<uintptr_t>(vk),
                    k.repeat ? intptr_t(1) << 30 : 0);
  }

  void Press(bool down, Window* w) {
    if (pressedByKeys_ == down) return;
    pressedByKeys_ = down;
    PostFromDesktop(w, down ? msg::LButtonDown : msg::LButtonUp, 0, MakeLParam(mouseX_, mouseY_));
  }

  // The pad as on the desktop: A clicks, Start opens the pause menu; in the menu the d-pad
  // speaks the arrows, A Enter, B and Start Esc.
  void TranslatePadButton(const SDL_ControllerButtonEvent& b, Window* w) {
    const bool down = b.type == SDL_CONTROLLERBUTTONDOWN;
    if (!menuNavigation) {
      if (b.button == SDL_CONTROLLER_BUTTON_A) Press(down, w);
      if (b.button == SDL_CONTROLLER_BUTTON_START && down) PostFromDesktop(w, msg::OpenPauseMenu, 0, 0);
      return;
    }
    const int vk = MenuKeyForPadButton(b.button);
    if (vk == 0) return;
    PostFromDesktop(w, down ? msg::KeyDown : msg::KeyUp, static_cast<uintptr_t>(vk), 0);
  }


  // Once per pass of the pump: the arrows, the d-pad and the left stick move the cursor by
  // the time since the last pass.
  void MoveCursorByKeysAndStick(Window* w) {
    const double now = emscripten_get_now();
    const double seconds = std::min(now - lastStepMs_, 50.0) / 1000;
    lastStepMs_ = now;
    if (!window_ || menuNavigation) return;
    int kx = ((keysHeld_ >> 2) & 1) - (keysHeld_ & 1), ky = ((keysHeld_ >> 3) & 1) - ((keysHeld_ >> 1) & 1);
    double sx = 0, sy = 0;
    for (SDL_GameController* c : pads_) {
      kx += SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_DPAD_RIGHT) -
            SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_DPAD_LEFT);
      ky += SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_DPAD_DOWN) -
            SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_DPAD_UP);
      sx += StickPart(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX));
      sy += StickPart(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTY));
    }
    const double dx = std::clamp(kx, -1, 1) * kKeySpeed * seconds + sx * kStickSpeed * seconds;
    const double dy = std::clamp(ky, -1, 1) * kKeySpeed * seconds + sy * kStickSpeed * seconds;
    if (dx == 0 && dy == 0) return;
    padX_ = std::clamp(padX_ + dx, 0.0, double(width_ - 1));
    padY_ = std::clamp(padY_ + dy, 0.0, double(height_ - 1));
    const int x = static_cast<int>(padX_), y = static_cast<int>(padY_);
    if (x == mouseX_ && y == mouseY_) return;
    mouseX_ = x;
    mouseY_ = y;
    PostFromDesktop(w, msg::MouseMove, 0, MakeLParam(mouseX_, mouseY_));
  }

  FramePacer pacer_;
  double lastTick_ = 0, lastStepMs_ = 0;
  bool videoReady_ = false;
  SDL_Window* window_ = nullptr;
  std::vector<uint8_t> rgba_;
  int width_ = 640, height_ = 480;
  int originX_ = 0, originY_ = 0;
  int mouseX_ = 0, mouseY_ = 0;
  double padX_ = 0, padY_ = 0;
  int keysHeld_ = 0;  // the arrows: left, up, right, down as bits 0 to 3
  bool pressedByKeys_ = false;
  bool padsReady_ = false;
  std::vector<SDL_GameController*> pads_;
  SDL_AudioDeviceID device_ = 0;
  AudioPull pull_ = nullptr;
  void* pullUser_ = nullptr;
  uint64_t mixedFrames_ = 0;
};

}  // namespace

Backend* MakeWebBackend() { return new WebBackend(); }

}  // namespace plat::detail

namespace plat {
// The page always has its canvas.
bool DesktopDisplayAvailable(std::string*) { return true; }
}  // namespace plat

// --- the scripted run ----------------------------------------------------------------------
// The page may ask for the headless platform (its virtual clock and input script, as on the
// desktop); the run then gives the browser its turn and shows the picture every few frames,
// so the page stays alive while it plays.
namespace plat::web {
namespace {

constexpr int64_t kFramesPerTurn = 30;

void OnPresent(int64_t present, void*) {
  if (present % kFramesPerTurn != 0) return;
  int32_t width = 0, height = 0;
  const std::vector<uint32_t>& frame = headless::LastFrame(&width, &height);
  static std::vector<uint32_t> rgba;
  rgba.resize(frame.size());
  ToCanvasPixels(frame.data(), rgba.data(), frame.size());
  if (width > 0 && height > 0) pokopen_web_show(reinterpret_cast<const uint8_t*>(rgba.data()), width, height, 0);
  emscripten_sleep(0);
}

// Installed before the game starts: the page sets the platform in the environment first.
struct Install {
  Install() {
    const char* platform = std::getenv("POKOPEN_PLATFORM");
    if (platform && std::strcmp(platform, "headless") == 0) headless::SetPresentHook(&OnPresent, nullptr);
  }
} g_install;

}  // namespace
}  // namespace plat::web

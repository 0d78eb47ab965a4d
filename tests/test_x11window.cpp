// The desktop backend on an X server of its own (a virtual one, Xvfb, skipped where there is
// none): the window shows each frame as the device drew it, read back from the server as a
// player's screen shows it, doubled on a large screen and one to one once the window is made
// small; and showing it loads no graphics driver.
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "ChangingBoxes.h"
#include "Engine.h"
#include "SystemState.h"
#include "TestSupport.h"
#include "platform/Desktop.h"
#include "platform/Window.h"

extern char** environ;

// SDL's X driver starts D-Bus, whose connection libdbus keeps for the process's life; and
// fontconfig loses a pattern once per process (see the glyph cache).
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libdbus-1.so\n"; }

using namespace testsupport;

namespace {

// An Xvfb of the test's own on a display number it chooses itself, with a screen where
// the window opens at twice the picture's size.
class OnX : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<ScratchDir>("x11-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::string xvfb;
    for (const char* folder : {"/usr/bin", "/usr/local/bin", "/bin"})
      if (access((std::string(folder) + "/Xvfb").c_str(), X_OK) == 0) xvfb = std::string(folder) + "/Xvfb";
    if (xvfb.empty()) GTEST_SKIP() << "no Xvfb here (apt-get install xvfb)";
    // Xvfb takes the first free display number itself and says which (tests running at once
    // would otherwise both find the same number free and one would use the other's server).
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    std::string log = dir_->path() + "/xvfb.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 3);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    const char* argv[] = {xvfb.c_str(), "-displayfd", "3", "-screen", "0", "1920x1200x24", "-nolisten", "tcp",
                          nullptr};
    ASSERT_EQ(posix_spawn(&server_, xvfb.c_str(), &actions, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    std::string number;
    char c;
    while (read(pipeFds[0], &c, 1) == 1 && c != '\n') number += c;
    close(pipeFds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start (see " << log << ")";
    display_ = ":" + number;
    setenv("DISPLAY", display_.c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    unsetenv("POKOPEN_RENDERER");
    setenv("XDG_CONFIG_HOME", (dir_->path() + "/config").c_str(), 1);
    setenv("POKOPEN_LOCK_DIR", dir_->path().c_str(), 1);
    ASSERT_TRUE(plat::SelectBackend("sdl"));
  }
  void TearDown() override {
    // The SDL backend's connection is closed before the server goes.
    plat::SelectBackend("headless");
    if (reader_) XCloseDisplay(reader_);
    if (server_ > 0) {
      kill(server_, SIGTERM);
      waitpid(server_, nullptr, 0);
    }
  }

  // The window's pixels as the server holds them, 0xRRGGBB.
  std::vector<uint32_t> ReadWindow(unsigned long window, int* width, int* height) {
    if (!reader_) reader_ = XOpenDisplay(display_.c_str());
    XWindowAttributes a;
    if (!reader_ || !XGetWindowAttributes(reader_, window, &a)) return {};
    XImage* image = XGetImage(reader_, window, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
    if (!image) return {};
    std::vector<uint32_t> out(size_t(a.width) * a.height);
    const bool words = image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xFF0000;
    for (int y = 0; y < a.height; ++y)
      for (int x = 0; x < a.width; ++x) {
        uint32_t p;
        if (words) std::memcpy(&p, image->data + size_t(y) * image->bytes_per_line + size_t(x) * 4, 4);
        else p = uint32_t(XGetPixel(image, x, y));
        out[size_t(y) * a.width + x] = p & 0xFFFFFF;
      }
    XDestroyImage(image);
    *width = a.width;
    *height = a.height;
    return out;
  }

  // Waits up to two seconds for the window to show what `expected` says (the server takes
  // the picture on another connection than the reader's); the last difference otherwise.
  std::string WaitForWindow(unsigned long window, const std::function<uint32_t(int, int, int, int)>& expected) {
    std::string last = "the window could not be read";
    const double end = Seconds() + 2;
    do {
      int w = 0, h = 0;
      std::vector<uint32_t> pixels = ReadWindow(window, &w, &h);
      int wrong = 0, firstX = -1, firstY = -1;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          if (pixels[size_t(y) * w + x] != expected(x, y, w, h) && wrong++ == 0) firstX = x, firstY = y;
      if (!pixels.empty() && wrong == 0) return "";
      if (!pixels.empty())
        last = std::to_string(wrong) + " pixels of " + std::to_string(w) + " x " + std::to_string(h) + " differ, first at (" +
               std::to_string(firstX) + ", " + std::to_string(firstY) + ")";
      usleep(5000);
    } while (Seconds() < end);
    return last;
  }

  // <chrono> cannot be built with the project's Japanese execution character set.
  static double Seconds() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + t.tv_nsec * 1e-9;
  }

  static unsigned long XWindowOf(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    return window && SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11 ? info.info.x11.window : 0;
  }

  std::unique_ptr<ScratchDir> dir_;
  std::string display_;
  pid_t server_ = 0;
  Display* reader_ = nullptr;
};

TEST_F(OnX, TheWindowShowsEveryFrameTheDeviceDrew) {
  SetLogOutput(0);
  ChangeWindowMode(1);
  ASSERT_EQ(StartEngine(), 0);
  SelectDrawTarget(-2);
  for (int i = 0; i < 4; ++i) PumpMessages();
  SDL_Window* window = SDL_GetWindowFromID(1);
  const unsigned long xwindow = XWindowOf(window);
  ASSERT_NE(xwindow, 0u);
  ChangingBoxes boxes(11);
  // The picture whole-number scaled and centred, black around it.
  auto expected = [&boxes](int x, int y, int w, int h) -> uint32_t {
    const auto [scale, left, top] = WindowFit::Of(w, h);
    const int px = (x - left) / scale, py = (y - top) / scale;
    if (x < left || y < top || px >= 640 || py >= 480) return 0;
    return boxes.At(px, py);
  };
  for (int size = 0; size < 2; ++size) {
    if (size == 1) {
      SDL_SetWindowSize(window, 700, 500);
      for (int i = 0; i < 4; ++i) PumpMessages();
    }
    int w = 0, h = 0;
    SDL_GetWindowSizeInPixels(window, &w, &h);
    ASSERT_EQ(std::min(w / 640, h / 480), 2 - size) << "the window is " << w << " x " << h;
    for (int frame = 0; frame < 40; ++frame) {
      boxes.Step(frame);
      boxes.Draw();
      FlipPageFrame();
      PumpMessages();
      const std::string wrong = WaitForWindow(xwindow, expected);
      ASSERT_EQ(wrong, "") << "window " << w << " x " << h << ", frame " << frame;
    }
  }
  EndEngine();
}

// The window's own surface shows the picture: no OpenGL driver (Mesa's *_dri.so, and the
// libLLVM its software rasteriser brings) is loaded to find that out.
TEST_F(OnX, TheWindowSurfaceLoadsNoGraphicsDriver) {
  SetLogOutput(0);
  ChangeWindowMode(1);
  ASSERT_EQ(StartEngine(), 0);
  SelectDrawTarget(-2);
  for (int i = 0; i < 4; ++i) {
    FlipPageFrame();
    PumpMessages();
  }
  std::string loaded;
  if (std::FILE* maps = std::fopen("/proc/self/maps", "r")) {
    char line[4096];
    while (std::fgets(line, sizeof line, maps))
      if (std::strstr(line, "_dri.so") || std::strstr(line, "libLLVM") || std::strstr(line, "libGLX_mesa"))
        loaded += line;
    std::fclose(maps);
  }
  EXPECT_EQ(loaded, "");
  EndEngine();
}

}  // namespace

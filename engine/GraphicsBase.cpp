// Placeholder draw screen until the graphics area lands: presents a cleared frame at the
// platform's 60 Hz vertical blank.
#include <vector>

#include "Areas.h"
#include "SystemState.h"
#include "platform/Window.h"

namespace {
int g_started = 0;
int g_target = -4;
std::vector<uint32_t> g_frame;
}  // namespace

int StartGraphics() {
  if (g_started) return 0;
  g_frame.assign(640 * 480, 0);
  g_started = 1;
  return 0;
}
int EndGraphics() {
  g_started = 0;
  g_frame.clear();
  return 0;
}
int RestartGraphics() { return 0; }
void GetDrawScreenSize(int* width, int* height) {
  if (width) *width = 640;
  if (height) *height = 480;
}
int SelectDrawTarget(int target) {
  if (!g_started) return -1;
  if (target != -2 && target != -3 && target != -4 && target != -5) return -1;
  g_target = target;
  return 0;
}
int FlipPage(const plat::Rect*) {
  if (!g_engine.initialised || g_engine.quit || !g_started) return -1;
  plat::WaitVerticalBlank();
  if (!plat::PresentFrame(g_engine.mainWindow, g_frame.data(), 640, 480, 640 * 4, nullptr, nullptr))
    return -1;
  return 0;
}
int IsGraphicsStarted() { return g_started; }
int HasGraphicsDevice() { return g_started; }
int RegisteredGraphicsRestore() { return 0; }
int PresentOnceForActivation() { return 0; }
void OnFrontScreenTimer() {}
void RepaintWindow(const plat::Rect&) {}
int ClearDrawTarget(const int*) { return 0; }
int FlipPageFrame() { return FlipPage(nullptr); }
int MakeColorValue(int red, int green, int blue) {
  return static_cast<int>(0xFF000000u | (uint32_t(red & 255) << 16) | (uint32_t(green & 255) << 8) |
                          uint32_t(blue & 255));
}

// Graphs and drawing do nothing until the graphics area lands.
int SetDrawRegion(int, int, int, int) { return 0; }
int SetWaitForVSync(int) { return 0; }
int SetClearColor(int, int, int) { return 0; }
int LoadGraphFile(const char*, int) { return -1; }
int CreateBlankGraph(int, int, int) { return -1; }
int CopyTargetToGraph(int, int, int, int, int, int) { return -1; }
int CreateSubGraph(int, int, int, int, int) { return -1; }
int DeleteGraphHandle(int) { return -1; }
int DeleteAllGraphs(int) { return 0; }
int GetGraphSize(int, int*, int*) { return -1; }
int SetBlendMode(int, int) { return 0; }
int SetDrawBrightness(int, int, int) { return 0; }
int ColorValueToRgb(int color, int* r, int* g, int* b) {
  if (r) *r = (color >> 16) & 255;
  if (g) *g = (color >> 8) & 255;
  if (b) *b = color & 255;
  return 0;
}
int DrawGraphAt(int, int, int, int) { return -1; }
int DrawGraphStretched(int, int, int, int, int, int) { return -1; }
int DrawGraphPart(int, int, int, int, int, int, int, int, int) { return -1; }
int DrawGraphRotated(int, int, double, double, int, int, int) { return -1; }
int DrawGraphRotatedAbout(int, int, int, int, double, double, int, int, int) { return -1; }
int DrawRectangle(int, int, int, int, int, int) { return 0; }

// Draw screens and page flipping: the device and its format table, the draw target and
// draw region, clearing, presenting once per frame at the vertical blank, and rebuilding
// the device and the graphs' pictures after the device was lost.
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "Areas.h"
#include "GraphicsInternal.h"
#include "SystemState.h"
#include "engine/Graphics.h"
#include "engine/Log.h"
#include "engine/Time.h"
#include "engine/Window.h"
#include "platform/Clock.h"

using raster::Format;

// Keeps the screen settings and the device state in two globals and carries the device through its
// life. StartGraphics builds the device, vertex batch, target, region and fonts in that order,
// EndGraphics releases them with the fonts and graphs first, and RestartGraphics does both while
// holding on to the target and region. Drawing goes to the back buffer or to a graph's surface,
// chosen by SelectDrawTarget, and FlipPage brings the back buffer to the window through
// PresentScreen. The region is stored clamped to the current target, so the target's size has to
// be set before the region. An open scene is ended before the target changes, before a clear and
// before a present.
ScreenSettings g_screen;
GraphicsSystem g_gfx;

namespace {
constexpr uintptr_t kFrontScreenTimer = 0x7fff;
// The timer is set again after each flip, so this gives at most about 31 automatic flips a second.
constexpr uint32_t kFrontScreenPeriodMs = 32;

int CreateDrawDevice();
void ReleaseDrawDevice();
void MeasureRefreshPeriod();
void WaitVerticalBlankPaced();
int ApplyRenderTarget(int target);
void StoreRegion(int left, int top, int right, int bottom);
int PresentScreen(const plat::Rect* repaint);
// All four codes lead to the same back buffer in ApplyRenderTarget. They differ in who presents:
// -4 arms the front-screen timer, the other three are shown again by RepaintWindow.
bool ScreenTarget(int target) { return target == -2 || target == -3 || target == -4 || target == -5; }
// Each side falls back on its own, so a size can be asked for before StartGraphics has filled in
// the defaults: width 800 with height 0 gives 800x480.
void ScreenSize(int* width, int* height) {
  *width = g_screen.width ? g_screen.width : 640;
  *height = g_screen.height ? g_screen.height : 480;
}
// The clear colour as the device takes it: X8R8G8B8 with the alpha byte 0.
uint32_t ClearColour() {
  // Red 255, green 128, blue 0 gives 0x00FF8000.
  return (uint32_t(g_screen.clearRed & 255) << 16) | (uint32_t(g_screen.clearGreen & 255) << 8) |
         uint32_t(g_screen.clearBlue & 255);
}
}  // namespace

// --- start and end ------------------------------------------------------------------------------

int StartGraphics() {
  // A second call leaves the running device and its graphs alone and still reports success.
  if (g_gfx.started) return 0;
  ResetGraphTable();
  // SetScreenMode accepts zeros. They must be replaced here because ChoosePresentParams and
  // CreateZBuffer read the fields directly, without the fallback in ScreenSize.
  if (!g_screen.width) g_screen.width = 640;
  if (!g_screen.height) g_screen.height = 480;
  if (!g_screen.colorDepth) g_screen.colorDepth = 16;
  // EndGraphics does not test started, so it can clear up after a start that failed halfway.
  if (CreateDrawDevice() < 0) {
    EndGraphics();
    return -1;
  }
  // Has to be set before SelectDrawTarget below, which returns -1 while it is 0.
  g_gfx.started = 1;
  ApplyDefaultRenderStates();
  if (CreateVertexBatch() < 0) {
    EndGraphics();
    return -1;
  }
  ResetDrawSettings();
  // Gives SelectDrawTarget a valid previous target and size to compare with. The sizes match, so
  // it keeps the old region, and the SetDrawRegion call after it opens the region to the whole
  // screen.
  g_gfx.target = -2;
  g_gfx.targetWidth = g_screen.width;
  g_gfx.targetHeight = g_screen.height;
  // With a main window this also arms the timer, so the picture is flipped automatically until the
  // program selects another target.
  SelectDrawTarget(-4);
  SetDrawRegion(0, 0, g_screen.width, g_screen.height);
  InitializeFontSystem();
  return 0;
}

int EndGraphics() {
  EndFontSystem();  // the fonts' glyph caches are graphs: they go first
  DeleteAllGraphs(0);
  if (g_gfx.device) EndSceneIfOpen();
  ReleaseVertexBatch();
  ReleaseDrawDevice();
  g_gfx.started = 0;
  return 0;
}

// The device went away (a failed present): everything is released and made again, and the
// graphs get their pictures back from their files.
int RestartGraphics() {
  if (!g_gfx.started) return 0;  // nothing to rebuild
  // Copied out now and stored again at the end, so nothing the rebuilding steps do to the region
  // outlasts them.
  int savedRegion[4] = {g_gfx.regionLeft, g_gfx.regionTop, g_gfx.regionRight, g_gfx.regionBottom};
  if (g_gfx.device) EndSceneIfOpen();
  // Textures and the vertex batch belong to the old device, so they are released before it.
  ReleaseAllGraphTextures();
  ReleaseVertexBatch();
  ReleaseDrawDevice();
  LogText("Direct3DDevice9 の解放 3\n");
  LogText("Direct3D9 DLL の解放 4\n");
  // Returning here leaves started at 1 with no device: HasGraphicsDevice gives 0, FlipPage returns
  // -1 and ClearDrawTarget does nothing.
  if (CreateDrawDevice() < 0) return -1;
  ApplyDefaultRenderStates();
  if (CreateVertexBatch() < 0) return -1;
  // The textures must exist again before ApplyRenderTarget, which needs the surface of a target
  // graph, and before RestoreGraphsFromFiles fills them.
  RecreateAllGraphTextures();
  // The new device draws into its back buffer: clear what the window shows first.
  for (int i = 0; i < 2; ++i) {
    g_gfx.device->Clear(0, nullptr, raster::kClearTarget, ClearColour(), 1.0f);
    g_gfx.device->Present(nullptr, nullptr, nullptr);
  }
  // A graph target whose handle no longer resolves is replaced by the back buffer.
  if (!ScreenTarget(g_gfx.target) && !LookupGraph(g_gfx.target)) g_gfx.target = -2;
  // Called directly, because SelectDrawTarget would also arm the timer and might reset the region.
  ApplyRenderTarget(g_gfx.target);
  RestoreGraphsFromFiles();
  RecreateAllFonts();
  StoreRegion(savedRegion[0], savedRegion[1], savedRegion[2], savedRegion[3]);
  // The new device knows nothing of the old viewport, so it is set again. An empty region has no
  // area to make a viewport from.
  if (!g_gfx.regionEmpty)
    SetViewportCached(g_gfx.regionLeft, g_gfx.regionTop, g_gfx.regionRight - g_gfx.regionLeft,
                      g_gfx.regionBottom - g_gfx.regionTop);
  return 0;
}

// --- settings -----------------------------------------------------------------------------------

int SetScreenMode(int width, int height, int colorDepth) {
  // The back buffer and the Z buffer are sized from these values when the device is made, so they
  // cannot change while it runs.
  if (g_gfx.started) return -1;
  // Zero is allowed for each value and means the default that StartGraphics puts in.
  if (width < 0 || height < 0 || (colorDepth != 0 && colorDepth != 16 && colorDepth != 32)) return -1;
  g_screen.width = width;
  g_screen.height = height;
  g_screen.colorDepth = colorDepth;
  return 0;
}

int GetScreenColorDepth() { return g_screen.colorDepth; }

int SetWaitForVSync(int on) {
  // The device takes its present interval from this when it is created. Changed later, the flag
  // affects just the extra wait in PresentScreen until the device is next made.
  g_screen.waitVSync = on ? 1 : 0;
  return 0;
}

int SetClearColor(int red, int green, int blue) {
  // Values wrap rather than clamp: 256 becomes 0 and -1 becomes 255.
  g_screen.clearRed = red & 255;
  g_screen.clearGreen = green & 255;
  g_screen.clearBlue = blue & 255;
  return 0;
}

// Gives the screen's size even while a graph is the target. Either pointer may be null.
void GetDrawScreenSize(int* width, int* height) {
  int w, h;
  ScreenSize(&w, &h);
  if (width) *width = w;
  if (height) *height = h;
}

int IsGraphicsStarted() { return g_gfx.started; }
int HasGraphicsDevice() { return g_gfx.started && g_gfx.device ? 1 : 0; }
// The game registers no restore function; its graphs come back from their files.
int RegisteredGraphicsRestore() { return 0; }

// --- the draw target ----------------------------------------------------------------------------

int SelectDrawTarget(int target) {
  if (!g_gfx.started) return -1;
  if (!g_engine.active) WaitWhileInactive();
  // Looked up after the wait above, so no record pointer is held across it.
  GraphRecord* graph = ScreenTarget(target) ? nullptr : LookupGraph(target);
  // A graph has to exist and be drawable. On refusal the target, its size and the region stay as
  // they were.
  if (!ScreenTarget(target) && (!graph || !graph->image->drawable)) return -1;
  int previousWidth = g_gfx.targetWidth, previousHeight = g_gfx.targetHeight;
  // The new target is recorded only after the device has taken it, so a failure leaves
  // g_gfx.target unchanged.
  if (g_gfx.device && ApplyRenderTarget(target) < 0) return -1;
  g_gfx.target = target;
  if (target == -4 && g_engine.mainWindow)
    plat::SetWindowTimer(g_engine.mainWindow, kFrontScreenTimer, kFrontScreenPeriodMs);
  if (graph) {
    g_gfx.targetWidth = graph->width;
    g_gfx.targetHeight = graph->height;
  } else {
    ScreenSize(&g_gfx.targetWidth, &g_gfx.targetHeight);
  }
  // A change of size opens the region to the whole new target, while an equal size keeps it. Going
  // from a 640x480 screen to a 256x256 graph gives 0,0,256,256; going to a 640x480 graph keeps the
  // region the program set.
  if (g_gfx.targetWidth != previousWidth || g_gfx.targetHeight != previousHeight)
    return SetDrawRegion(0, 0, g_gfx.targetWidth, g_gfx.targetHeight);
  return SetDrawRegion(g_gfx.regionLeft, g_gfx.regionTop, g_gfx.regionRight, g_gfx.regionBottom);
}

// The timer kills itself on each tick and comes back only while the front screen is still
// the target, so selecting anything else stops it at its next tick.
void OnFrontScreenTimer() {
  if (!g_engine.mainWindow) return;
  plat::KillWindowTimer(g_engine.mainWindow, kFrontScreenTimer);
  if (!g_gfx.started || g_gfx.target != -4) return;
  FlipPage(nullptr);
  // The flip's result is not looked at, so one failed present does not stop the timer.
  plat::SetWindowTimer(g_engine.mainWindow, kFrontScreenTimer, kFrontScreenPeriodMs);
}

int SetDrawRegion(int left, int top, int right, int bottom) {
  if (!ScreenTarget(g_gfx.target) && !LookupGraph(g_gfx.target)) return -1;
  StoreRegion(left, top, right, bottom);
  // For an empty region the device keeps its previous viewport, and regionEmpty alone records that
  // nothing is to be drawn.
  if (g_gfx.regionEmpty || !g_gfx.device) return 0;
  // A viewport the device refuses is logged; the region stands and software clipping holds.
  SetViewportCached(g_gfx.regionLeft, g_gfx.regionTop, g_gfx.regionRight - g_gfx.regionLeft,
                    g_gfx.regionBottom - g_gfx.regionTop);
  return 0;
}

// Returns the region as stored, with its corners ordered and clamped to the target, which may
// differ from what was passed to SetDrawRegion.
int GetDrawRegion(int* left, int* top, int* right, int* bottom) {
  if (left) *left = g_gfx.regionLeft;
  if (top) *top = g_gfx.regionTop;
  if (right) *right = g_gfx.regionRight;
  if (bottom) *bottom = g_gfx.regionBottom;
  return 0;
}

int GetDrawTarget() { return g_gfx.target; }

int ClearDrawTarget(const int* rect) {
  if (!g_gfx.started || !g_gfx.device) return 0;
  plat::Rect r{};
  // The rectangle is left, top, right, bottom. A negative left or top makes it count as absent, so
  // the whole target is cleared.
  bool withRect = rect && rect[0] >= 0 && rect[1] >= 0;
  if (withRect) r = plat::Rect{rect[0], rect[1], rect[2], rect[3]};
  EndSceneIfOpen();
  // Direct3D clears only inside the viewport, so the viewport is opened to the whole target first
  // and put back to the region afterwards.
  SetViewportCached(0, 0, g_gfx.targetWidth, g_gfx.targetHeight);
  // Depth that no draw has written since the last clear still holds the clear value.
  bool clearDepth = g_gfx.zBuffer && g_gfx.zTouched;
  uint32_t flags = raster::kClearTarget | (clearDepth ? uint32_t(raster::kClearZBuffer) : 0u);
  g_gfx.device->Clear(withRect ? 1 : 0, withRect ? &r : nullptr, flags, ClearColour(), 1.0f);
  // A clear limited to a rectangle leaves older depth outside it, so the flag stays set and the
  // next clear includes depth again.
  if (clearDepth && !withRect) g_gfx.zTouched = 0;
  if (!g_gfx.regionEmpty)
    SetViewportCached(g_gfx.regionLeft, g_gfx.regionTop, g_gfx.regionRight - g_gfx.regionLeft,
                      g_gfx.regionBottom - g_gfx.regionTop);
  return 0;
}

// --- presenting ---------------------------------------------------------------------------------

int FlipPage(const plat::Rect* repaint) {
  if (!g_engine.initialised || g_engine.quit || g_engine.endState == 1 || !g_gfx.started) return -1;
  // The log is drawn over the finished picture with its own region, blend mode and brightness. The
  // program's values are saved first and put back, so its next draw is not affected.
  if (IsScreenLogEnabled()) {
    int mode, parameter, red, green, blue;
    SaveDrawSettings(&mode, &parameter, &red, &green, &blue);
    int saved[4] = {g_gfx.regionLeft, g_gfx.regionTop, g_gfx.regionRight, g_gfx.regionBottom};
    SetDrawRegion(0, 0, g_gfx.targetWidth, g_gfx.targetHeight);
    SetBlendMode(0, 0);
    SetDrawBrightness(255, 255, 255);
    DrawScreenLog();
    SetDrawRegion(saved[0], saved[1], saved[2], saved[3]);
    SetBlendMode(mode, parameter);
    SetDrawBrightness(red, green, blue);
  }
  if (!g_gfx.device) return -1;
  const int result = PresentScreen(repaint);
  // A page flip is a frame of the program's; a repaint shows the last one again.
  if (result == 0 && !repaint) plat::FrameShown();
  return result;
}

int FlipPageFrame() { return FlipPage(nullptr); }

// The paint handler shows the back buffer again while it is what the program draws into.
void RepaintWindow(const plat::Rect& client) {
  // For -4 the timer already presents. While a graph is the target a paint request shows nothing.
  if (g_gfx.target == -2 || g_gfx.target == -3 || g_gfx.target == -5) FlipPage(&client);
}

// On activation the window presents once to learn whether the device survived.
int PresentOnceForActivation() {
  if (!g_gfx.device) return -1;
  EndSceneIfOpen();
  // Either a lost device or a failing present gives -1. This present is not counted as a frame.
  if (g_gfx.device->IsLost()) return -1;
  return g_gfx.device->Present(nullptr, nullptr, nullptr) < 0 ? -1 : 0;
}

namespace {

int PresentScreen(const plat::Rect* repaint) {
  int sw, sh;
  ScreenSize(&sw, &sh);
  int destWidth = sw, destHeight = sh;
  if (g_settings.windowed) {
    // The fraction is cut off: 640 at scale 1.5 gives 960, and 101 at 1.5 gives 151.
    destWidth = static_cast<int>(sw * g_settings.scaleX);
    destHeight = static_cast<int>(sh * g_settings.scaleY);
  }
  EndSceneIfOpen();
  plat::Rect source{0, 0, sw, sh}, dest{0, 0, destWidth, destHeight};
  // Both stay null in full screen, which presents the whole back buffer to the whole screen.
  const plat::Rect* src = nullptr;
  const plat::Rect* dst = nullptr;
  if (g_settings.windowed) {
    if (repaint) {
      const plat::Rect& s = g_gfx.lastSource;
      source = plat::Rect{s.left + repaint->left * s.Width() / sw, s.top + repaint->top * s.Height() / sh,
                          s.left + repaint->right * s.Width() / sw, s.top + repaint->bottom * s.Height() / sh};
      // An empty paint rectangle, or a lastSource that is still empty, leaves no area, so nothing
      // is presented.
      if (source.Width() <= 0 || source.Height() <= 0) return -1;
      dest = *repaint;
    } else {
      // Program flips record what they showed, and later repaints take their part from it.
      g_gfx.lastSource = source;
    }
    src = &source;
    dst = &dest;
  }
  uint64_t before = GetTimeUs(0);
  if (g_gfx.device->Present(src, dst, nullptr) < 0) return -1;
  uint64_t after = GetTimeUs(0);
  // A present that returns in under 0.5 ms has evidently not waited for the blank, so the wait is
  // made here. After 200 us it waits, after 5000 us it does not.
  if (g_settings.runInBackground && g_screen.waitVSync && after - before < 500) WaitVerticalBlankPaced();
  return 0;
}

// --- device creation ----------------------------------------------------------------------------

int ChoosePresentParams(raster::PresentParams* pp) {
  pp->width = g_screen.width;
  pp->height = g_screen.height;
  pp->window = g_engine.mainWindow;
  pp->windowed = g_settings.windowed != 0;
  pp->interval = g_screen.waitVSync ? raster::PresentInterval::One : raster::PresentInterval::Immediate;
  if (g_settings.windowed) {
    // A window shares the desktop's format, so the requested depth gives way to it. Asking for 16
    // bits on an X8R8G8B8 desktop sets colorDepth to 32, and ChooseFormats then picks the 32-bit
    // slots as current.
    pp->backBufferFormat = raster::GetDisplayMode().format;
    if (pp->backBufferFormat == Format::X8R8G8B8) g_screen.colorDepth = 32;
    if (pp->backBufferFormat == Format::R5G6B5 || pp->backBufferFormat == Format::X1R5G5B5 ||
        pp->backBufferFormat == Format::A1R5G5B5)
      g_screen.colorDepth = 16;
    return 0;
  }
  if (g_screen.colorDepth == 16) {
    // Adapters without an R5G6B5 display mode get the 15-bit layout instead.
    pp->backBufferFormat = raster::GetDisplayModeCount(Format::R5G6B5) > 0 ? Format::R5G6B5 : Format::X1R5G5B5;
  } else if (g_screen.colorDepth == 32) {
    pp->backBufferFormat = Format::X8R8G8B8;
  } else {
    // The caller tests for a result below 0, so this and the similar returns below rely on LogText
    // giving back a negative value.
    return LogText("非対応のバックバッファービット深度が指定されました\n");
  }
  return 0;
}

int CreateDeviceObject(const raster::PresentParams& pp) {
  raster::Caps caps = raster::GetAdapterCaps();
  // Affects only the wording of the log, not how the device is made.
  bool mixed = caps.vertexShaderVersion >= 0x200 && caps.pixelShaderVersion >= 0x200;
  LogText("IDirect3DDevice9 オブジェクトを取得します.... ");
  if (raster::CreateDevice(pp, &g_gfx.device) >= 0) {
    LogText(mixed ? "ハードウエア頂点演算を使用します\n" : "ソフトウエア頂点演算を使用します\n");
    return 0;
  }
  // The second try is the plainer kind of device.
  if (raster::CreateDevice(pp, &g_gfx.device) >= 0) {
    LogText("ソフトウエア頂点演算を使用します\n");
    return 0;
  }
  // Later code tests this pointer for null to learn whether there is a device.
  g_gfx.device = nullptr;
  return LogText("Direct3DDevice9 の作成に失敗しました\n");
}

// Clears and presents so that every buffer of the chain starts with the clear colour.
void ClearAllBuffers() {
  g_gfx.device->SetRenderState(raster::RenderState::ZEnable, 1);
  for (int i = 0; i < 3; ++i) {
    g_gfx.device->Clear(0, nullptr, raster::kClearTarget, ClearColour(), 1.0f);
    g_gfx.device->Present(nullptr, nullptr, nullptr);
  }
  // The presents leave another buffer ready for drawing, so that one is cleared too.
  g_gfx.device->Clear(0, nullptr, raster::kClearTarget, ClearColour(), 1.0f);
}

// Polls the raster status; the sleeps let the clock move while it waits.
void WaitRasterStatus(bool inBlank) {
  raster::RasterStatus status;
  uint64_t start = GetTimeUs(0);
  for (;;) {
    // A failing query ends the wait just like a reached state; callers cannot tell the two apart.
    if (g_gfx.device->GetRasterStatus(&status) < 0 || status.inVerticalBlank == inBlank) return;
    if (GetTimeUs(0) - start > 100000) return;  // a display without blanks does not hold start-up
    plat::SleepMs(0);
  }
}

void MeasureFrameTime() {
  // The first two waits line up with the end of a blank and the next two with the end of the
  // following one, so the span is one frame: 16 or 17 ms at 60 Hz. A display whose status never
  // changes costs up to 0.1 s in a wait.
  WaitRasterStatus(true);
  WaitRasterStatus(false);
  int start = GetTimeMs();
  WaitRasterStatus(true);
  WaitRasterStatus(false);
  g_gfx.frameTimeMs = GetTimeMs() - start;
}

void ReadCapabilities() {
  raster::Caps caps = g_gfx.device->GetCaps();
  // A limit reported as 0 is taken as 256 so that no size is ever derived from zero.
  g_gfx.maxTextureWidth = caps.maxTextureWidth ? caps.maxTextureWidth : 256;
  g_gfx.maxTextureHeight = caps.maxTextureHeight ? caps.maxTextureHeight : 256;
  // The largest square side that fits both limits: 4096x2048 gives 2048.
  g_gfx.maxTextureSize = g_gfx.maxTextureWidth < g_gfx.maxTextureHeight ? g_gfx.maxTextureWidth : g_gfx.maxTextureHeight;
  g_gfx.blendOperation = caps.blendOperation;
  g_gfx.tempRegister = caps.tempRegister;
  g_gfx.squareTexturesOnly = caps.squareTexturesOnly;
  g_gfx.vertexShaderVersion = caps.vertexShaderVersion;
  g_gfx.pixelShaderVersion = caps.pixelShaderVersion;
  raster::AdapterIdentifier id = raster::GetAdapterIdentifier();
  LogFormat("Driver:%s  Description:%s", id.driver, id.description);
}

int LogBackBufferFormat() {
  // Reads the format back from the device rather than from the request. An unlisted format is
  // logged but does not fail start-up.
  Format f = g_gfx.device->GetPresentParams().backBufferFormat;
  if (f == Format::X8R8G8B8 || f == Format::R5G6B5 || f == Format::X1R5G5B5)
    LogFormat("画面のフォーマットは D3DFMT_%s です", raster::FormatName(f));
  else
    LogFormat("バックバッファが対応していないフォーマット %d です", static_cast<int>(f));
  return 0;
}

// --- the format table ---

bool Usable(Format f, bool render) {
  // Tested against the format the back buffer really has, so the device must exist before this is
  // called.
  return raster::CheckTextureFormat(f, render ? uint32_t(raster::kUsageRenderTarget) : 0u,
                                    g_gfx.device->GetPresentParams().backBufferFormat);
}

// The order of the candidates is the order of preference; Unknown means that none is accepted.
Format FirstUsable(std::initializer_list<Format> candidates, bool render) {
  for (Format f : candidates)
    if (Usable(f, render)) return f;
  return Format::Unknown;
}

void LogSlot(const char* what, Format f) {
  if (f == Format::Unknown) return;
  LogFormat("%sは D3DFMT_%s です", what, raster::FormatName(f));
}

void LogFormats();

// The first format of each preference list that the device accepts.
int ChooseFormats() {
  // The plain, alpha, alpha-test and Z slots must be filled or start-up fails. The render slots
  // may stay Unknown, which is just logged. The DXT slots borrow from earlier ones, so the order
  // of the steps matters.
  Format* t = g_gfx.formats;
  Format back = g_gfx.device->GetPresentParams().backBufferFormat;
  t[kSlotColor16] = FirstUsable({Format::R5G6B5, Format::X1R5G5B5}, false);
  if (t[kSlotColor16] == Format::Unknown) return LogText("使用できる 16bit カラーフォーマットが見つかりませんでした\n");
  // Without X8R8G8B8 the 32-bit slot shares the 16-bit format, which is known to be usable by now.
  t[kSlotColor32] = Usable(Format::X8R8G8B8, false) ? Format::X8R8G8B8 : t[kSlotColor16];
  t[kSlotAlpha16] = FirstUsable({Format::A4R4G4B4, Format::A8R8G8B8}, false);
  if (t[kSlotAlpha16] == Format::Unknown)
    return LogText("使用できるアルファ付き 16bit カラーフォーマットが見つかりませんでした\n");
  t[kSlotAlpha32] = FirstUsable({Format::A8R8G8B8, Format::A4R4G4B4}, false);
  if (t[kSlotAlpha32] == Format::Unknown)
    return LogText("使用できるアルファ付き 32bit カラーフォーマットが見つかりませんでした\n");
  t[kSlotAlphaTest16] = FirstUsable({Format::A1R5G5B5, Format::A8R8G8B8, Format::A4R4G4B4}, false);
  if (t[kSlotAlphaTest16] == Format::Unknown)
    return LogText("使用できるアルファテスト用 16bit カラーフォーマットが見つかりませんでした\n");
  t[kSlotAlphaTest32] = FirstUsable({Format::A8R8G8B8, Format::A1R5G5B5, Format::A4R4G4B4}, false);
  if (t[kSlotAlphaTest32] == Format::Unknown)
    return LogText("使用できるアルファテスト用 32bit カラーフォーマットが見つかりませんでした\n");
  const Format dxt[5] = {Format::DXT1, Format::DXT2, Format::DXT3, Format::DXT4, Format::DXT5};
  for (int i = 0; i < 5; ++i) {
    bool ok = Usable(dxt[i], false);
    // The five DXT slots must follow one another in the slot numbering. DXT1 has at most one bit
    // of alpha, so it falls back to an alpha-test format; the others fall back to full alpha.
    t[kSlotDxt1 + i] = ok ? dxt[i] : i == 0 ? t[kSlotAlphaTest16] : t[kSlotAlpha32];
    LogFormat("DXT%d フォーマットは%s", i + 1, ok ? "使えます" : "使えません");
  }
  // The back buffer's own 16-bit layout is tried first. Any back buffer other than X1R5G5B5, a
  // 32-bit one included, gives the order R5G6B5, X1R5G5B5, X8R8G8B8.
  Format other16 = back == Format::X1R5G5B5 ? Format::R5G6B5 : Format::X1R5G5B5;
  Format own16 = back == Format::X1R5G5B5 ? Format::X1R5G5B5 : Format::R5G6B5;
  t[kSlotRender16] = FirstUsable({own16, other16, Format::X8R8G8B8}, true);
  if (t[kSlotRender16] == Format::Unknown) LogText("使用できる描画用 16bit カラーフォーマットがありませんでした\n");
  t[kSlotRender32] = FirstUsable({Format::X8R8G8B8, Format::R5G6B5, Format::X1R5G5B5}, true);
  if (t[kSlotRender32] == Format::Unknown) LogText("使用できる描画用 32bit カラーフォーマットがありませんでした\n");
  t[kSlotRenderAlpha32] = FirstUsable({Format::A8R8G8B8, Format::A4R4G4B4}, true);
  if (t[kSlotRenderAlpha32] == Format::Unknown)
    LogText("使用できる描画用アルファ付き 32bit カラーフォーマットがありませんでした\n");
  // Uses the depth that ChoosePresentParams may have changed to match the desktop.
  t[kSlotRenderCurrent] = g_screen.colorDepth == 32 ? t[kSlotRender32] : t[kSlotRender16];
  t[kSlotAlphaTestCurrent] = g_screen.colorDepth == 32 ? t[kSlotAlphaTest32] : t[kSlotAlphaTest16];
  t[kSlotZBuffer] = Format::Unknown;
  // Takes the first depth format that works together with the back buffer, 16 bits before the
  // larger ones.
  for (Format z : {Format::D16, Format::D24X8, Format::D32}) {
    if (raster::CheckDepthFormat(z, back)) {
      t[kSlotZBuffer] = z;
      break;
    }
  }
  if (t[kSlotZBuffer] == Format::Unknown) return LogText("使用できる Zバッファフォーマットが見つかりませんでした\n");
  LogFormats();
  return 0;
}

void LogFormats() {
  const Format* t = g_gfx.formats;
  LogSlot("16bit カラーフォーマット", t[kSlotColor16]);
  LogSlot("32bit カラーフォーマット", t[kSlotColor32]);
  LogSlot("アルファ付き 16bit カラーフォーマット", t[kSlotAlpha16]);
  LogSlot("アルファ付き 32bit カラーフォーマット", t[kSlotAlpha32]);
  LogSlot("アルファテスト用 16bit カラーフォーマット", t[kSlotAlphaTest16]);
  LogSlot("アルファテスト用 32bit カラーフォーマット", t[kSlotAlphaTest32]);
  LogSlot("描画用 16bit カラーフォーマット", t[kSlotRender16]);
  LogSlot("描画用 32bit カラーフォーマット", t[kSlotRender32]);
  LogSlot("描画用アルファ付き 32bit カラーフォーマット", t[kSlotRenderAlpha32]);
  LogSlot("Zバッファフォーマット", t[kSlotZBuffer]);
  LogFormat("最大テクスチャサイズ 幅:%d 高さ:%d", g_gfx.maxTextureWidth, g_gfx.maxTextureHeight);
  LogFormat("ブレンド演算:%s  一時レジスタ:%s", g_gfx.blendOperation ? "有り" : "無し",
            g_gfx.tempRegister ? "有り" : "無し");
}

// --- which way of reading the back buffer is faster ---

int64_t ElapsedNs(uint64_t from) {
  // Multiplies before dividing to keep the precision: 25000 ticks at 10 MHz give 2500000 ns. The
  // 64-bit product would overflow after about half an hour at that rate, so this suits short
  // spans.
  return static_cast<int64_t>((plat::PerfCounter() - from) * 1000000000ull / plat::PerfFrequency());
}

// Locks the back buffer and copies the square into system memory.
int TimeLockedRead(const plat::Rect& square, raster::Surface* sysmem, int64_t* ns) {
  uint64_t start = plat::PerfCounter();
  raster::LockedRect from, to;
  if (g_gfx.backBuffer->Lock(&from, &square, raster::kLockReadOnly) < 0) return -1;
  if (sysmem->Lock(&to, nullptr, 0) < 0) {
    // The back buffer is already locked here and must not stay so when the second lock fails.
    g_gfx.backBuffer->Unlock();
    return -1;
  }
  // Copies pixel bytes row by row, since the two surfaces may have different pitches. A 256-pixel
  // row at 4 bytes each is 1024 bytes.
  int bytes = raster::BytesPerPixel(g_gfx.backBuffer->GetDesc().format) * square.Width();
  for (int y = 0; y < square.Height(); ++y)
    std::memcpy(static_cast<uint8_t*>(to.bits) + size_t(y) * to.pitch,
                static_cast<const uint8_t*>(from.bits) + size_t(y) * from.pitch, size_t(bytes));
  sysmem->Unlock();
  g_gfx.backBuffer->Unlock();
  *ns += ElapsedNs(start);
  return 0;
}

// Copies the square through a temporary render target and reads that back.
int TimeRenderTargetRead(const plat::Rect& square, raster::Surface* sysmem, int64_t* ns) {
  uint64_t start = plat::PerfCounter();
  raster::Surface* temp = nullptr;
  Format format = g_gfx.backBuffer->GetDesc().format;
  if (g_gfx.device->CreateRenderTarget(square.Width(), square.Height(), format, &temp) < 0) return -1;
  raster::LockedRect locked;
  int result = -1;
  // The lock belongs to the timed span, so a copy still under way is waited for and counted.
  if (g_gfx.device->StretchRect(g_gfx.backBuffer, &square, temp, nullptr, raster::kFilterNone) >= 0 &&
      g_gfx.device->GetRenderTargetData(temp, sysmem) >= 0 && sysmem->Lock(&locked, nullptr, raster::kLockReadOnly) >= 0) {
    sysmem->Unlock();
    result = 0;
  }
  // Reached on success and on failure alike, so the temporary target does not leak. Making it anew
  // in each pass is part of the measured cost.
  temp->Release();
  *ns += ElapsedNs(start);
  return result;
}

void TimeBackBufferReads() {
  // Halved until it fits the screen: 640x480 keeps 256, while 320x200 ends at 128.
  int size = 256;
  while (size > 1 && (size > g_screen.width || size > g_screen.height)) size /= 2;
  plat::Rect square{0, 0, size, size};
  raster::Surface* sysmem = nullptr;
  Format format = g_gfx.backBuffer->GetDesc().format;
  int64_t lockedNs = 0, copiedNs = 0;
  // GetRenderTargetData needs a system-memory surface of the same size and format as its source.
  bool ok = g_gfx.device->CreateOffscreenPlainSurface(size, size, format, raster::Pool::SystemMemory, &sysmem) >= 0;
  // Both ways are timed in turn and summed over three passes, which evens out a single slow one.
  // The first failure ends the test.
  for (int pass = 0; ok && pass < 3; ++pass)
    ok = TimeLockedRead(square, sysmem, &lockedNs) == 0 && TimeRenderTargetRead(square, sysmem, &copiedNs) == 0;
  if (sysmem) sysmem->Release();
  // Set before the test is judged, so a failed measurement means no locking. That does not fail
  // start-up.
  g_gfx.backBufferLock = 0;
  if (!ok) {
    LogText("バックバッファロックはロックできません\n");
    return;
  }
  LogFormat("バックバッファロック転送の時間:%dnsec  一時的な描画可能バッファを使用した転送の時間:%dnsec",
            static_cast<int>(lockedNs), static_cast<int>(copiedNs));
  g_gfx.backBufferLock = lockedNs < copiedNs;
  LogText(g_gfx.backBufferLock ? "バックバッファロックを使用します\n" : "バックバッファロックを使用しません\n");
}

int CreateZBuffer() {
  LogText("Ｚバッファを作成します.... ");
  // Rounds each side up to a power of two: 640x480 gets a 1024x512 buffer. It is never smaller
  // than the screen, as Direct3D requires of a depth surface used with a render target.
  int w = 1, h = 1;
  while (w < g_screen.width) w *= 2;
  while (h < g_screen.height) h *= 2;
  g_gfx.zWidth = w;
  g_gfx.zHeight = h;
  if (g_gfx.device->CreateDepthStencilSurface(w, h, g_gfx.formats[kSlotZBuffer], &g_gfx.zBuffer) < 0) {
    g_gfx.zBuffer = nullptr;
    return LogText("Ｚバッファの作成に失敗しました\n");
  }
  g_gfx.device->SetDepthStencilSurface(g_gfx.zBuffer);
  g_gfx.device->Clear(0, nullptr, raster::kClearZBuffer, 0, 1.0f);
  // The buffer has just been filled with 1.0, so the next ClearDrawTarget can leave depth out
  // until a draw touches it.
  g_gfx.zTouched = 0;
  LogText("成功しました\n");
  return 0;
}

// The device's steps in order; a failing step logs and the partial device is released.
// Without a device there is no drawing here (no software screen), so start-up fails.
int CreateDrawDevice() {
  LogText("DirectDraw オブジェクトの取得を行います....  ");
  LogText("成功しました\n");
  LogText("IDirect3D9 オブジェクトを取得します.... ");
  LogText("成功しました\n");
  raster::PresentParams pp;
  if (ChoosePresentParams(&pp) < 0 || CreateDeviceObject(pp) < 0) return -1;
  // A new device starts with default states, so remembered values from an earlier one must go
  // before any cached setter runs.
  ResetDeviceStateCache();
  MeasureRefreshPeriod();
  ClearAllBuffers();
  int failed = g_gfx.device->GetBackBuffer(&g_gfx.backBuffer) < 0;
  if (!failed) {
    MeasureFrameTime();
    // Comes before ChooseFormats, whose closing log prints the limits read here.
    ReadCapabilities();
    LogBackBufferFormat();
    failed = ChooseFormats() < 0;
  }
  if (!failed) {
    TimeBackBufferReads();
    // Needs the depth format that ChooseFormats has picked.
    failed = CreateZBuffer() < 0;
  }
  if (failed) {
    ReleaseDrawDevice();
    return -1;
  }
  return 0;
}

// The surfaces are released before the device that made them. Clearing the pointers lets this run
// twice, as happens when CreateDrawDevice fails and StartGraphics then calls EndGraphics.
void ReleaseDrawDevice() {
  if (g_gfx.zBuffer) g_gfx.zBuffer->Release();
  if (g_gfx.backBuffer) g_gfx.backBuffer->Release();
  if (g_gfx.device) g_gfx.device->Release();
  g_gfx.zBuffer = nullptr;
  g_gfx.backBuffer = nullptr;
  g_gfx.device = nullptr;
  ResetDeviceStateCache();
}

// --- vertical blank -----------------------------------------------------------------------------

// Ten intervals in a row that agree within a millisecond make the period.
void MeasureRefreshPeriod() {
  // Stays -1, meaning unknown, if the display does not settle within 60 tries;
  // WaitVerticalBlankPaced then uses a fixed threshold.
  g_gfx.refreshPeriodUs = -1;
  raster::WaitForVerticalBlank();
  uint64_t previous = GetTimeUs(0);
  int64_t previousInterval = 0, sum = 0;
  int accepted = 0;
  for (int i = 0; i < 60 && accepted < 10; ++i) {
    // Passes part of the interval asleep. At 60 Hz the next blank is still nearly 12 ms away
    // afterwards.
    plat::SleepMs(5);
    raster::WaitForVerticalBlank();
    uint64_t now = GetTimeUs(0);
    int64_t interval = static_cast<int64_t>(now - previous);
    previous = now;
    int64_t difference = interval - previousInterval;
    previousInterval = interval;
    // Each interval is compared with the one before it, and a jump starts the count again. The
    // first is compared with 0, so at 60 Hz its 16667 us is rejected and counting begins with the
    // second.
    if (difference > 999 || difference < -999) {
      accepted = 0;
      sum = 0;
      continue;
    }
    ++accepted;
    sum += interval;
  }
  if (accepted >= 10) g_gfx.refreshPeriodUs = sum / 10;
  // Also records the time of a blank in lastVBlankUs, the starting point for later paced waits.
  WaitVerticalBlankPaced();
}

// Sleeps (not spins) until shortly before the next blank, then waits for it.
void WaitVerticalBlankPaced() {
  // The 3 ms margin allows for sleeps that run long: a period of 16667 us sleeps until 13667 us
  // after the last blank. With the period unknown it is 4 ms.
  int64_t threshold = g_gfx.refreshPeriodUs >= 0 ? g_gfx.refreshPeriodUs - 3000 : 4000;
  // A frame that took this long has no time left to sleep and goes straight to the blank.
  if (static_cast<int64_t>(GetTimeUs(0) - g_gfx.lastVBlankUs) >= threshold) {
    raster::WaitForVerticalBlank();
    g_gfx.lastVBlankUs = GetTimeUs(0);
    plat::SleepMs(0);
    return;
  }
  plat::SleepMs(0);
  while (static_cast<int64_t>(GetTimeUs(0) - g_gfx.lastVBlankUs) < threshold) plat::SleepMs(1);
  raster::WaitForVerticalBlank();
  g_gfx.lastVBlankUs = GetTimeUs(0);
}

// --- target and region helpers ------------------------------------------------------------------

int ApplyRenderTarget(int target) {
  EndSceneIfOpen();
  // The new target may be the graph last drawn from, and a texture cannot be read while it is
  // drawn into.
  UnbindTexture();
  if (ScreenTarget(target)) return SetRenderTargetCached(g_gfx.backBuffer, g_gfx.zBuffer);
  GraphRecord* graph = LookupGraph(target);
  // Drawing reaches only the first tile's surface, so that one has to exist.
  if (!graph || !graph->image->tiles || !graph->image->tiles[0].surface) return -1;
  // The shared Z buffer is sure to cover just the screen's size. On a 640x480 screen a 512x512
  // graph is taller than 480 and is drawn without depth.
  bool fits = graph->width <= g_screen.width && graph->height <= g_screen.height;
  return SetRenderTargetCached(graph->image->tiles[0].surface, fits ? g_gfx.zBuffer : nullptr);
}

int Clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

void StoreRegion(int left, int top, int right, int bottom) {
  // Corners may come in any order; they are sorted before clamping. On a 640x480 target,
  // 700,50,100,50 becomes left 100, right 640 and top and bottom 50, which is empty.
  if (left > right) std::swap(left, right);
  if (top > bottom) std::swap(top, bottom);
  g_gfx.regionLeft = Clamp(left, 0, g_gfx.targetWidth);
  g_gfx.regionRight = Clamp(right, 0, g_gfx.targetWidth);
  g_gfx.regionTop = Clamp(top, 0, g_gfx.targetHeight);
  g_gfx.regionBottom = Clamp(bottom, 0, g_gfx.targetHeight);
  // The float copies must match the integers, so changes to the region should go through this
  // function.
  g_gfx.regionLeftF = static_cast<float>(g_gfx.regionLeft);
  g_gfx.regionTopF = static_cast<float>(g_gfx.regionTop);
  g_gfx.regionRightF = static_cast<float>(g_gfx.regionRight);
  g_gfx.regionBottomF = static_cast<float>(g_gfx.regionBottom);
  // A region wholly outside the target also ends up empty: left 700 and right 800 both clamp to
  // 640.
  g_gfx.regionEmpty = g_gfx.regionLeft == g_gfx.regionRight || g_gfx.regionTop == g_gfx.regionBottom;
}

}  // namespace

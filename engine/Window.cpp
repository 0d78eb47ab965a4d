// The engine's system layer: start-up in a fixed order, the message pump run once per
// frame, shutdown in reverse, the main window's procedure and the switch between windowed
// and full-screen mode.
#include <algorithm>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "Areas.h"
#include "SystemState.h"
#include "engine/BaseImage.h"
#include "engine/Input.h"
#include "engine/Log.h"
#include "engine/Memory.h"
#include "engine/Window.h"
#include "platform/Clock.h"
#include "platform/Modules.h"
#include "platform/System.h"
#include "platform/Glyph.h"
#include "platform/Window.h"

// Runs one application window from start to exit around two shared records: g_settings, filled by
// the Set functions, and g_engine, the live state. StartEngine fills g_engine step by step; the
// program then calls PumpMessages, which dispatches messages to MainWindowProc. That procedure
// mostly sets flags such as quit, destroyed, active and modeSwitchRequest, and the pump and
// shutdown loops read them. Mode switches go through ChangeWindowMode, which restyles the window
// and then restarts graphics. StartEngine, EndEngine and PumpMessages hold a recursive lock, so
// the first two can pump messages from inside.
EngineSettings g_settings;
EngineState g_engine;

namespace {

// --- engine lock: recursive for its owner, handed over in order of arrival -------------
struct EngineLock {
  // Guards the other fields for short moments only; holding the engine lock itself means depth > 0
  // with owner set, not holding this mutex.
  std::mutex guard;
  std::condition_variable turn;
  std::thread::id owner{};
  int depth = 0;
  std::deque<std::thread::id> waiting;  // at most 4096 entries, as the waiter table allows
};
EngineLock g_lock;

// The owner only raises depth. Other threads join the end of the queue even when the lock is free,
// so a newcomer cannot overtake a waiting thread.
void EnterEngineLock() {
  std::unique_lock<std::mutex> hold(g_lock.guard);
  std::thread::id me = std::this_thread::get_id();
  if (g_lock.depth > 0 && g_lock.owner == me) {
    ++g_lock.depth;
    return;
  }
  // With the queue full the mutex is released during the sleep; otherwise the owner could not
  // leave and the queue could never shrink.
  while (g_lock.waiting.size() >= 4096) {
    hold.unlock();
    plat::SleepMs(1);
    hold.lock();
  }
  g_lock.waiting.push_back(me);
  // Both conditions matter: a free lock alone would let any woken thread in, and the front place
  // alone would let it in beside the current owner.
  g_lock.turn.wait(hold, [&] { return g_lock.depth == 0 && g_lock.waiting.front() == me; });
  g_lock.waiting.pop_front();
  g_lock.owner = me;
  g_lock.depth = 1;
}

// Each call undoes one EnterEngineLock; the lock becomes free only when depth returns to 0. A call
// at depth 0 does nothing.
void LeaveEngineLock() {
  std::unique_lock<std::mutex> hold(g_lock.guard);
  if (g_lock.depth == 0) return;
  if (--g_lock.depth == 0) {
    g_lock.owner = std::thread::id{};
    bool others = !g_lock.waiting.empty();
    hold.unlock();
    if (others) {
      // All waiters must wake, since only the front one may go on: a single notification could
      // reach another thread, which would sleep again while the front one was never told.
      g_lock.turn.notify_all();
      std::this_thread::yield();
    }
  }
}

// Ties the lock to a block, so early returns in the pump, start and end functions release it too.
struct LockScope {
  LockScope() { EnterEngineLock(); }
  ~LockScope() { LeaveEngineLock(); }
};

// --- window style table ---------------------------------------------------------------
struct StyleRow {
  uint32_t style, exStyle;
};
// The row is picked by styleIndex, and the limit 0 to 9 is written out in WindowedStyle and
// SetWindowStyleIndex; a change in the number of rows needs both changed.
constexpr StyleRow kWindowedStyles[10] = {
    {0x80CA0000, 0x00000300}, {0x80080000, 0x00000300}, {0x80080000, 0x00000000},
    {0x80CA0000, 0x00000080}, {0x80080000, 0x00000080}, {0x80C80000, 0x00000100},
    {0x80CA0000, 0x00000300}, {0x80CB0000, 0x00000300}, {0x81CB0000, 0x00000300},
    {0x80CA0000, 0x00000100}};
constexpr StyleRow kFullScreenStyle = {0x80000000, 0x00000008};

// --- platform libraries -----------------------------------------------------------------
struct LibraryFunctions {
  plat::Module* winmm = nullptr;
  plat::Module* ole32 = nullptr;
  plat::Module* imm32 = nullptr;
  plat::Module* ws2 = nullptr;
  plat::Module* comctl32 = nullptr;
  plat::Module* dwmapi = nullptr;
  plat::Module* user32 = nullptr;
  plat::Module* user32Layered = nullptr;
  // Null when the library or the function was not found; InitComOnce and ShutdownSteps test these
  // pointers before calling.
  int (*coInitialize)(void*) = nullptr;
  void (*coUninitialize)() = nullptr;
  void* updateLayeredWindow = nullptr;
};
LibraryFunctions g_libs;

// Set while FinalPumpStep runs; PumpMessageBody returns at once when it finds it set.
int g_inFinalPumpStep = 0;
// Shared by the procedure's Timer case and by EndWindowSystem, which stops the timer before
// closing the window.
constexpr uintptr_t kFrontScreenTimer = 0x7fff;

// mainThread is set in StartWindowSystem, so it is the thread that creates the window. Mode
// switches, the pause menu and the inactive hold are limited to it.
bool OnMainThread() { return std::this_thread::get_id() == g_engine.mainThread; }

// Must run before InitComOnce, which calls through the pointers looked up here.
void LoadPlatformLibraries() {
  g_libs.ws2 = plat::LoadModule("ws2_32.dll");
  g_libs.imm32 = plat::LoadModule("Imm32.dll");
  g_libs.winmm = plat::LoadModule("winmm.dll");
  g_libs.ole32 = plat::LoadModule("ole32.dll");
  g_libs.comctl32 = plat::LoadModule("comctl32.dll");
  g_libs.dwmapi = plat::LoadModule("dwmapi.dll");
  g_libs.user32 = plat::LoadModule("User32.dll");
  g_libs.coInitialize = reinterpret_cast<int (*)(void*)>(plat::GetModuleFunction(g_libs.ole32, "CoInitialize"));
  g_libs.coUninitialize = reinterpret_cast<void (*)()>(plat::GetModuleFunction(g_libs.ole32, "CoUninitialize"));
}

void FreePlatformLibraries() {
  for (plat::Module* m : {g_libs.ws2, g_libs.imm32, g_libs.winmm, g_libs.ole32, g_libs.comctl32,
                          g_libs.dwmapi, g_libs.user32, g_libs.user32Layered})
    plat::FreeModule(m);
  // Clears the function pointers along with the handles, since they point into libraries that have
  // just been released; a later start fills the table again.
  g_libs = LibraryFunctions{};
}

// --- system information -------------------------------------------------------------------
const char* VersionName(const plat::VersionInfo& v, int* code) {
  *code = 0;
  // Versions without a row keep code 0 and an empty name: 6.2, for example, is logged as plain
  // "Windows" followed by the build number.
  if (v.platformId != 2) return "";
  // The comma operator stores the code first and then returns the name; the other rows work the
  // same way.
  if (v.major == 3) return *code = 260, "NT 3.51";
  if (v.major == 4) return *code = 261, "4.0";
  if (v.major == 5 && v.minor == 0) return *code = 262, "2000";
  if (v.major == 5 && v.minor == 1) return *code = 263, "XP";
  if (v.major == 6 && v.minor == 0) return *code = 264, "Vista";
  if (v.major == 6 && v.minor == 1) return *code = 265, "7";
  return "";
}

// Without CPUID the function leaves early and the feature flags in g_engine keep their earlier
// values.
void LogCpu() {
  plat::CpuInfo cpu = plat::GetCpuInfo();
  if (!cpu.cpuidAvailable) {
    LogText("ＣＰＵＩＤ命令は使えません\n");
    return;
  }
  // These are the feature bits of CPUID leaf 1: 4 for the time stamp counter, 23 for MMX, 25 for
  // SSE and 26 for SSE2.
  uint32_t edx = cpu.featuresEdx;
  g_engine.mmxUsable = (edx >> 23) & 1;
  g_engine.sseUsable = (edx >> 25) & 1;
  g_engine.sse2Usable = (edx >> 26) & 1;
  if (!g_engine.mmxUsable) LogText("ＭＭＸは使えません\n");
  else LogText("ＭＭＸ命令を使用します\n");
  if (g_engine.sseUsable) LogText("ＳＳＥ命令が使用可能です\n");
  if (g_engine.sse2Usable) LogText("ＳＳＥ２命令が使用可能です\n");
  if ((edx >> 4) & 1) {
    g_engine.tscAvailable = 1;
    uint64_t c0 = plat::ReadTimeStampCounter();
    uint32_t t0 = plat::TimeMs();
    // Spins instead of sleeping for 100 ms, which start-up pays in full, and counts cycles
    // meanwhile. A count of 300,000,000 gives 3000 MHz, logged as 3.00GHz, and 3,000,000,000
    // cycles per second.
    while (plat::TimeMs() - t0 < 100) {
    }
    uint64_t cycles = plat::ReadTimeStampCounter() - c0;
    int mhz = static_cast<int>(cycles / 100000);
    g_engine.cpuCyclesPerSecond = cycles * 10;
    LogFormat("ＣＰＵ動作速度：大体%.2fGHz", mhz / 1000.0);
  }
  LogFormat("ＣＰＵベンダ：%s", cpu.vendor);
  // The brand string is spread over extended leaves 0x80000002 to 0x80000004, so the last of them
  // must exist before the name is used.
  if (cpu.maxExtendedLeaf >= 0x80000004) {
    std::snprintf(g_engine.cpuName, sizeof g_engine.cpuName, "%s", cpu.brand);
    LogFormat("ＣＰＵ名：%s", cpu.brand);
  }
}

// Runs before StartWindowSystem resets g_engine. A new fact stored here must also be copied in
// ResetStateKeepingStartFacts, or it is lost moments later.
void LogSystemInfo() {
  LogText("システムの情報を出力します\n");
  IncreaseLogIndent();
  LogFormat("エンジン Ver%s", "1.00");
  g_engine.logicalProcessors = plat::LogicalProcessorCount();
  LogFormat("論理プロセッサの数 : %d", g_engine.logicalProcessors);
  plat::VersionInfo v = plat::GetVersionInfo();
  const char* name = VersionName(v, &g_engine.osVersionCode);
  char osName[64];
  std::snprintf(osName, sizeof osName, "Windows%s", name);
  LogText("ＯＳ  ");
  LogFormat("%s ( Build %d %s )", osName, v.build, v.servicePack);
  LogCpu();
  DecreaseLogIndent();
}

// --- window placement -------------------------------------------------------------------------
double Scale(double s) { return s <= 0 ? 1.0 : s; }

// Scale counts only in windowed mode, and a client size acts here as an upper limit, used when
// both sides are positive. A 640x480 screen at scale 2 wants 1280x960; a client size of 800x600
// cuts that to 800x600, while 1920x1080 leaves it alone.
void WantedClientSize(int* width, int* height) {
  int w, h;
  GetDrawScreenSize(&w, &h);
  int sw = static_cast<int>(w * (g_settings.windowed ? Scale(g_settings.scaleX) : 1.0));
  int sh = static_cast<int>(h * (g_settings.windowed ? Scale(g_settings.scaleY) : 1.0));
  if (g_settings.clientWidth > 0 && g_settings.clientHeight > 0) {
    sw = std::min(sw, g_settings.clientWidth);
    sh = std::min(sh, g_settings.clientHeight);
  }
  *width = sw;
  *height = sh;
}

StyleRow WindowedStyle() {
  // Clamped again because styleIndex may have been written without SetWindowStyleIndex. The row is
  // a copy, so the bits added below never change the table.
  StyleRow row = kWindowedStyles[std::clamp(g_settings.styleIndex, 0, 9)];
  if (g_settings.userCanSwitchMode) row.style |= plat::kStyleMaximizeBox;
  if (g_settings.visibleStyleMark) row.style |= plat::kStyleVisible;
  if (g_settings.resizable) row.style |= plat::kStyleSizeFrame;
  if (g_settings.layered) row.exStyle |= 0x80000;
  if (g_settings.hidden) row.exStyle |= 0x20;
  return row;
}

// The client rectangle has its origin at 0,0, so the window's place on screen comes from
// converting that point. ClipCursorIfWanted depends on this being refreshed after each move.
void StoreClientRect() {
  plat::Rect client = plat::GetClientRect(g_engine.mainWindow);
  int x = 0, y = 0;
  plat::ClientToScreen(g_engine.mainWindow, &x, &y);
  g_engine.clientScreenRect = plat::Rect{x, y, x + client.Width(), y + client.Height()};
}

// Outer rectangle for the windowed client size, centred on the screen.
plat::Rect CentredWindowRect(const StyleRow& row) {
  int cw, ch;
  GetDrawScreenSize(&cw, &ch);
  cw = static_cast<int>(cw * Scale(g_settings.scaleX));
  ch = static_cast<int>(ch * Scale(g_settings.scaleY));
  // Here a client size replaces the scaled size rather than limiting it.
  if (g_settings.clientWidth > 0 && g_settings.clientHeight > 0) {
    cw = g_settings.clientWidth;
    ch = g_settings.clientHeight;
  }
  // Adjusting a rectangle at 0,0 puts the frame at negative coordinates, so left and top give the
  // frame's thickness on those sides. The style must be the one the window will really have.
  plat::Rect adjusted = plat::AdjustWindowRect(plat::Rect{0, 0, cw, ch}, row.style, row.exStyle);
  g_engine.topFrameHeight = -adjusted.top;
  int w = adjusted.Width(), h = adjusted.Height();
  // With a 640x480 client, an 8 pixel frame at left, right and bottom and 31 on top, adjusted is
  // -8,-31,648,488 and measures 656x519. On a 1920x1080 screen x is -8 + 632 = 624 and y is -31 +
  // 280 = 249.
  int x = adjusted.left + (g_engine.screenWidth - w) / 2;
  int y = adjusted.top + (g_engine.screenHeight - h) / 2;
  // A position set by the program replaces the centring and names the outer corner, frame
  // included.
  if (g_settings.explicitPosition) {
    x = g_settings.positionX;
    y = g_settings.positionY;
  }
  return plat::Rect{x, y, x + w, y + h};
}

void RestyleForWindowed();

// Gives the window the wanted client size while keeping its place, unless the program set a
// position.
void FitWindow() {
  plat::Window* w = g_engine.mainWindow;
  if (!plat::IsWindow(w)) return;
  int cw, ch;
  WantedClientSize(&cw, &ch);
  plat::Rect outer = plat::GetWindowRect(w);
  plat::Rect client = plat::GetClientRect(w);
  // The frame's size is measured on the live window: outer 656x519 with client 640x480 means 16x39
  // of frame, so a wanted 1280x960 gives an outer size of 1296x999.
  int ow = outer.Width() - client.Width() + cw;
  int oh = outer.Height() - client.Height() + ch;
  int x = g_settings.explicitPosition ? g_settings.positionX : outer.left;
  int y = g_settings.explicitPosition ? g_settings.positionY : outer.top;
  plat::MoveWindow(w, x, y, ow, oh);
  // The first fit in windowed mode also restyles the window. The mark is set beforehand because
  // WindowedStyle reads it to add the visible bit, and because it keeps later fits from doing this
  // again.
  if (g_settings.windowed && !g_settings.visibleStyleMark) {
    g_settings.visibleStyleMark = 1;
    RestyleForWindowed();
  }
  StoreClientRect();
}

void RestyleForWindowed() {
  LogText("ウインドウスタイルをウインドウモード用に変更します... ");
  StyleRow row = WindowedStyle();
  // The style goes on before the move, since the rectangle below is computed for this frame.
  plat::SetWindowStyle(g_engine.mainWindow, row.style, row.exStyle);
  plat::SetFullscreen(g_engine.mainWindow, false);
  plat::Rect r = CentredWindowRect(row);
  // cx and cy are the screen position of the client area's corner. CentredWindowRect must have run
  // already, as it sets topFrameHeight.
  int cx = r.left - plat::AdjustWindowRect(plat::Rect{}, row.style, row.exStyle).left;
  int cy = r.top + g_engine.topFrameHeight;
  // Both edges shift together, so the size stays the same. With r.left at -20 and an 8 pixel
  // frame, cx is -12 and the window moves to -8, which puts the client area at 0. The frame itself
  // may stay off screen.
  if (cx < 0) r.left -= cx, r.right -= cx;
  if (cy < 0) r.top -= cy, r.bottom -= cy;
  plat::MoveWindow(g_engine.mainWindow, r.left, r.top, r.Width(), r.Height());
  StoreClientRect();
  ShowMouseCursor(1);
  LogText("完了\n");
}

void RestyleForFullScreen() {
  LogText("ウインドウスタイルをフルスクリーンモード用に変更します... ");
  plat::SetWindowStyle(g_engine.mainWindow, kFullScreenStyle.style, kFullScreenStyle.exStyle);
  int w, h;
  GetDrawScreenSize(&w, &h);
  plat::ShowWindow(g_engine.mainWindow, true);
  plat::MoveWindow(g_engine.mainWindow, 0, 0, w, h);
  plat::SetFullscreen(g_engine.mainWindow, true);
  // Written directly because the window was just placed at 0,0 with the draw screen's size; no
  // frame needs to be measured.
  g_engine.clientScreenRect = plat::Rect{0, 0, w, h};
  ShowMouseCursor(0);
  LogText("完了\n");
}

// closePosted keeps a second Close from being queued, and it also lets PumpMessageBody leave its
// inactive hold so that the request can take effect.
void PostCloseOnce() {
  if (g_engine.closePosted || !g_engine.mainWindow) return;
  g_engine.closePosted = 1;
  plat::PostMessage(g_engine.mainWindow, plat::msg::Close, 0, 0);
}

// --- start-up and shutdown steps --------------------------------------------------------------
void ResetStateKeepingStartFacts() {
  // Takes a full copy, resets everything and brings back only what the earlier start steps found
  // out. Fields not listed return to their defaults, including mainWindow and the quit and
  // destroyed flags of a previous run.
  EngineState kept = g_engine;
  g_engine = EngineState{};
  g_engine.starting = kept.starting;
  std::memcpy(g_engine.startDirectory, kept.startDirectory, sizeof kept.startDirectory);
  g_engine.logicalProcessors = kept.logicalProcessors;
  g_engine.osVersionCode = kept.osVersionCode;
  g_engine.comInitialised = kept.comInitialised;
  g_engine.mmxUsable = kept.mmxUsable;
  g_engine.sseUsable = kept.sseUsable;
  g_engine.sse2Usable = kept.sse2Usable;
  g_engine.tscAvailable = kept.tscAvailable;
  g_engine.cpuCyclesPerSecond = kept.cpuCyclesPerSecond;
  std::memcpy(g_engine.cpuName, kept.cpuName, sizeof kept.cpuName);
}

// A code chosen by the program wins and leaves codePage untouched. Otherwise the system's code
// page decides, and an unlisted one is treated like 932 but with codePage 0. IsLeadByte works from
// the code chosen here.
void ChooseCharSet() {
  if (g_settings.charSetCode != 0) {
    g_engine.charSetCode = g_settings.charSetCode;
    return;
  }
  switch (plat::OemCodePage()) {
    case 932: g_engine.charSetCode = 1, g_engine.codePage = 932; break;
    case 949: g_engine.charSetCode = 2, g_engine.codePage = 949; break;
    case 950: g_engine.charSetCode = 3, g_engine.codePage = 950; break;
    case 936: g_engine.charSetCode = 4, g_engine.codePage = 936; break;
    default: g_engine.charSetCode = 1, g_engine.codePage = 0; break;
  }
}

// Looks for a window by class name, so it needs the name already filled in and must run before
// CreateTheWindow, whose own window would be found otherwise. Setting quit also keeps the later
// clean-up from pumping for a window that was never made.
int CheckDoubleStart() {
  LogText("ソフトの二重起動検査... ");
  if (!plat::WindowOfClassExists(g_settings.className)) {
    LogText("二重起動はされていませんでした\n");
    return 0;
  }
  if (!g_settings.allowDoubleStart) {
    LogText("二重起動されています、ソフトを終了します\n");
    plat::AskRunningWindowToShow(g_settings.className);
    g_engine.quit = 1;
    return -1;
  }
  LogText("二重起動されていますが続行します\n");
  return 0;
}

intptr_t MainWindowProcThunk(plat::Window* w, uint32_t m, uintptr_t wp, intptr_t lp);

int CreateTheWindow() {
  LogText("ウインドウクラスを登録します... ");
  if (plat::RegisterWindowClass(g_settings.className, &MainWindowProcThunk)) LogText("登録に成功しました\n");
  else g_engine.quit = 1;
  // Comes after StartWindowSystem has derived the class name, so this fallback caption never
  // becomes the class name.
  if (g_settings.caption[0] == '\0') std::snprintf(g_settings.caption, sizeof g_settings.caption, "Engine");
  plat::WindowDesc desc;
  desc.className = g_settings.className;
  desc.caption = g_settings.caption;
  desc.shareInstance = g_settings.allowDoubleStart != 0;
  if (g_settings.windowed) {
    LogText("ウインドウモード起動用のウインドウを作成します\n");
    // One row serves both the rectangle and the description; different styles would give a client
    // area of the wrong size.
    StyleRow row = WindowedStyle();
    plat::Rect r = CentredWindowRect(row);
    desc.style = row.style;
    desc.exStyle = row.exStyle;
    desc.x = r.left, desc.y = r.top, desc.width = r.Width(), desc.height = r.Height();
  } else {
    LogText("フルスクリーンモード用のウインドウを作成します\n");
    int w, h;
    GetDrawScreenSize(&w, &h);
    desc.style = kFullScreenStyle.style;
    desc.exStyle = kFullScreenStyle.exStyle;
    desc.x = 0, desc.y = 0, desc.width = w, desc.height = h;
  }
  g_engine.mainWindow = plat::CreateMainWindow(desc);
  if (!g_engine.mainWindow) {
    g_engine.quit = 1;
    return LogText("ウインドウの作成に失敗しました\n");
  }
  LogText("ウインドウの作成に成功しました\n");
  if (!g_settings.windowed) plat::SetFullscreen(g_engine.mainWindow, true);
  if (!g_settings.hidden) plat::ShowWindow(g_engine.mainWindow, true);
  else LogText("ウインドウを表示します\n");
  return 0;
}

// The order matters: the reset comes first because it clears fields set below, and the class name,
// screen size and character set are ready before the window is made.
int StartWindowSystem() {
  ResetStateKeepingStartFacts();
  // While this is set, OnActivate only records the active flag and a maximised window asks for no
  // mode switch, so messages sent during creation cannot restart graphics that do not exist yet.
  g_engine.creating = 1;
  if (g_settings.className[0] == '\0')
    std::snprintf(g_settings.className, sizeof g_settings.className, "%s",
                  g_settings.caption[0] ? g_settings.caption : "W123987X");
  g_engine.mainThread = std::this_thread::get_id();
  plat::MemoryStatus(&g_engine.totalMemory, &g_engine.freeMemory);
  LogFormat("メモリ総量:%.2fMB  空きメモリ領域:%.2fMB ", g_engine.totalMemory / 1048576.0,
            g_engine.freeMemory / 1048576.0);
  char free[64];
  std::snprintf(free, sizeof free, "%.2fMB\n", g_engine.freeMemory / 1048576.0);
  plat::DebugOutput(free);
  // CentredWindowRect centres on these values, so they are read before the window is created.
  g_engine.screenWidth = plat::ScreenWidth();
  g_engine.screenHeight = plat::ScreenHeight();
  g_engine.screenDepth = plat::ScreenDepth();
  ChooseTimer();
  // The mask keeps the low 31 bits, so the seed is never negative.
  SeedRandom(GetTimeMs() & 0x7FFFFFFF);
  plat::ScreenSaverEnable(false);
  ChooseCharSet();
  // Without a window the start ends here successfully and mainWindow stays null.
  if (g_settings.withoutWindow) {
    g_engine.creating = 0;
    return 0;
  }
  if (CheckDoubleStart() != 0) return -1;
  if (CreateTheWindow() != 0) return -1;
  g_engine.closePosted = 0;
  g_engine.destroyed = 0;
  // The window counts as active from the start, so the first pump call does not hold the program
  // as inactive.
  g_engine.active = 1;
  if (!g_settings.windowed) {
    LogText("カーソルを不可視にしました\n");
    plat::SetCursorHidden(true);
  }
  LogText("ＩＭＥを無効にしました\n");
  if (g_settings.windowed) StoreClientRect();
  ShowMouseCursor(g_settings.windowed ? 1 : 0);
  g_engine.endState = 0;
  if (!g_settings.hidden) {
    plat::BringToTop(g_engine.mainWindow);
    FitWindow();
  }
  // Cleared last, so activations caused by BringToTop and FitWindow still take the short path.
  g_engine.creating = 0;
  return 0;
}

void EndWindowSystem() {
  plat::ScreenSaverEnable(true);
  plat::SetCursorHidden(false);
  // ShowCursor changes a counter and returns its new value; repeated hiding may have pushed it
  // well below zero, so it is raised until the cursor shows again.
  while (plat::ShowCursor(true) < 0) {
  }
  if (g_engine.mainWindow && plat::IsWindow(g_engine.mainWindow)) {
    plat::PostMessage(g_engine.mainWindow, plat::msg::SetCursor, 0, 0);
    plat::KillWindowTimer(g_engine.mainWindow, kFrontScreenTimer);
    // An earlier close request of the engine may have met a disallowed close and only set
    // end state 4; this one comes during end state 1 and always destroys the window.
    g_engine.closePosted = 1;
    plat::PostMessage(g_engine.mainWindow, plat::msg::Close, 0, 0);
    // Closing works by messages, so the pump must run until the Destroy case has set destroyed. A
    // pump result of -1 ends the wait as well.
    while (!g_engine.destroyed && plat::IsWindow(g_engine.mainWindow) && PumpMessages() == 0) {
    }
  }
  plat::UnregisterWindowClass(g_settings.className);
  EndTimerPeriod();
}

// Steps 2 to 9 of shutdown; also the clean-up of a failed start.
void ShutdownSteps() {
  // Set before anything else: the Close case destroys the window in end state 1 even when closing
  // is disallowed.
  g_engine.endState = 1;
  ReleaseScreenLogFont();
  StopMusicOnEnd();
  EndPicturePreload();
  EndGraphics();
  EndInput();
  EndSoundSystem();
  EndWindowSystem();
  // COM must end while ole32 is still loaded, because the pointer is gone after
  // FreePlatformLibraries. The flag keeps a failed initialisation from being undone.
  if (g_engine.comInitialised) {
    if (g_libs.coUninitialize) g_libs.coUninitialize();
    g_engine.comInitialised = 0;
    LogText("ＣＯＭを終了... 完了\n");
  }
  g_engine.initialised = 0;
  if (!g_settings.withoutWindow) {
    // Catches a window that outlived EndWindowSystem: it is pumped until quit or destruction, and
    // then destroyed directly if it still exists.
    while (!g_engine.quit && !g_engine.destroyed && plat::IsWindow(g_engine.mainWindow) &&
           PumpMessages() == 0) {
    }
    plat::UnregisterWindowClass(g_settings.className);
    if (plat::IsWindow(g_engine.mainWindow)) plat::DestroyWindow(g_engine.mainWindow);
  }
  // The window is gone; a later start may name its class again.
  g_engine.mainWindow = nullptr;
  // Undoes changes of the current directory made while the program ran.
  plat::SetCurrentDir(g_engine.startDirectory);
  EndFileAccess();
  DumpMemory();
  FreePlatformLibraries();
}

void InitComOnce() {
  LogText("ＣＯＭの初期化... ");
  // A missing function counts as failure. Zero and positive results both count as success, since
  // COM returns a positive code when the thread was already initialised and that call must be
  // balanced too.
  int r = g_libs.coInitialize ? g_libs.coInitialize(nullptr) : -1;
  // A failure is only logged; start-up goes on without COM, and comInitialised stays as it was.
  if (r < 0) {
    LogText("ＣＯＭの初期化に失敗しました\n");
    return;
  }
  LogText("成功しました\n");
  g_engine.comInitialised = 1;
}

// Nothing but the libraries and the log is up yet: the refusal needs no shutdown, whose
// pump loop could not end without a window.
constexpr int kRefusedBeforeStart = -2;

// Returns 0 on success and -1 when StartEngine must run the full shutdown steps;
// kRefusedBeforeStart asks only for the libraries to be released.
int StartEngineSteps() {
  g_engine.starting = 1;
  // The default font needs the font configuration; it loads on another core meanwhile.
  if (!g_settings.withoutGraphics) plat::PrepareGlyphService();
  LoadPlatformLibraries();
  int sw, sh;
  GetDrawScreenSize(&sw, &sh);
  // Falls back to windowed mode when the display does not offer the draw screen's size. No window
  // exists yet, so ChangeWindowMode only changes the settings and returns.
  if (!g_settings.windowed && !g_engine.mainWindow && !plat::IsDisplayModeOffered(sw, sh, 16))
    ChangeWindowMode(1);
  SetFileAccessTable(nullptr);
  // Read before the log starts, because it is also the default log folder, and ShutdownSteps
  // returns to it.
  plat::GetCurrentDir(g_engine.startDirectory, sizeof g_engine.startDirectory);
  if (IsLogFolderEmpty()) SetLogFolder(g_engine.startDirectory);
  InitLog();
  if (!g_settings.withoutWindow && plat::ScreenDepth() == 24 && g_settings.windowed) {
    LogText("エンジンは２４ビットカラーモードに対応していません\n");
    return kRefusedBeforeStart;
  }
  QueryPerformanceCounterAtStart();
  LogSystemInfo();
  InitComOnce();
  if (StartWindowSystem() != 0) return -1;
  // Failing input or graphics ends the start, while the result of the sound system is not looked
  // at, so a program can run without sound.
  if (!g_settings.withoutInput && InitInput() != 0) return -1;
  if (!g_settings.withoutSound) InitSoundSystem();
  if (!g_settings.withoutGraphics && StartGraphics() < 0) return -1;
  LogText("文字コードバッファの初期化を行います... ");
  LogText("完了しました\n");
  // From here on Paint may redraw the window and EndEngine has something to end.
  g_engine.initialised = 1;
  if (!g_settings.windowed) plat::BringToTop(g_engine.mainWindow);
  PrepareScreenLog();
  SelectDrawTarget(-2);
  SelectDrawTarget(-4);
  g_engine.starting = 0;
  return 0;
}

// --- the message pump -------------------------------------------------------------------------
bool InactiveHolds() { return !g_engine.active && !g_settings.runInBackground; }

// Handles one batch and returns how many messages it took, from 0 to 5; PumpMessageBody uses the
// number to decide on another pass.
int RunPass(bool* inactivityNoted) {
  if (InactiveHolds()) {
    // The flag belongs to one PumpMessageBody call, so the time marks when that call first saw the
    // inactivity, not each pass.
    if (!*inactivityNoted) {
      g_engine.inactiveSeenTime = static_cast<uint32_t>(GetTimeMs());
      *inactivityNoted = true;
    }
    plat::SleepMs(1);
  }
  int dispatched = 0;
  plat::Message m;
  // The limit of five hands control back even when messages arrive faster than they are handled.
  while (dispatched < 5 && plat::PeekMessage(&m, plat::PeekFrom::Any, nullptr, true)) {
    // The active flag is taken from the message before dispatch, because the procedure's
    // ActivateApp case acts only on a zero wparam.
    if (m.message == plat::msg::ActivateApp && g_settings.windowed)
      g_engine.active = plat::LoWord(static_cast<intptr_t>(m.wparam)) != 0;
    if (g_engine.quit) break;
    // Quit and a message that opens the pause menu are used up here and never reach the window
    // procedure.
    if (m.message == plat::msg::Quit) g_engine.quit = 1;
    else if (AsksForPauseMenu(m) && OnMainThread() && PauseMenuCanOpen()) RunPauseMenu();
    else plat::DispatchMessage(m);
    ++dispatched;
  }
  return dispatched;
}

void ClipCursorIfWanted() {
  // cursorClipped keeps this from being repeated every frame; OnActivate clears it when the window
  // loses activation, so the clip returns afterwards.
  if (!g_settings.clipCursor || !g_engine.active || !g_settings.windowed || g_engine.cursorClipped) return;
  int x, y;
  plat::GetCursorPos(&x, &y);
  const plat::Rect& r = g_engine.clientScreenRect;
  // The cursor is confined only once it is inside the client area, so it is not pulled in from
  // elsewhere on the screen.
  if (x > r.left && y > r.top && x <= r.right && y <= r.bottom) {
    plat::ClipCursor(&r);
    g_engine.cursorClipped = 1;
  }
}

void ModeSwitchIfRequested() {
  // The window procedure only raises the request; the switch happens here, outside message
  // handling. On another thread the request stays set for the main thread.
  if (!g_engine.modeSwitchRequest || !g_settings.userCanSwitchMode || !OnMainThread()) return;
  // Cleared before the switch, since ChangeWindowMode pumps messages itself and would otherwise
  // find the request again and switch back from within.
  g_engine.modeSwitchRequest = 0;
  ChangeWindowMode(g_settings.windowed ? 0 : 1);
  if (g_settings.modeChangeCallback) g_settings.modeChangeCallback(g_settings.modeChangeParam);
}

// The re-entry guard covers the keyboard refresh too: its own pass through the pump would
// dispatch five more messages, and one call must never take more than five.
void FinalPumpStep() {
  g_inFinalPumpStep = 1;
  if (SoundRefillsFromPump()) ProcessStreamSounds();
  PollMusic();
  RefreshKeyboardState();
  g_inFinalPumpStep = 0;
}

}  // namespace

// The pump's body, also run by WaitWhileInactive and the keyboard refresh without the lock.
int PumpMessageBody() {
  // A nested call reports 0 even when quit is set; the outer call returns the real result.
  if (g_inFinalPumpStep) return 0;
  ClipCursorIfWanted();
  if (!g_settings.withoutWindow) {
    // With the window gone there is nothing to dispatch, and the final step is skipped as well.
    if (!plat::IsWindow(g_engine.mainWindow)) return g_engine.quit ? -1 : 0;
    ModeSwitchIfRequested();
    bool noted = false;
    for (;;) {
      int dispatched = RunPass(&noted);
      bool holding = InactiveHolds();
      // The program stands still while inactive, but streamed sounds still need refilling, so that
      // happens between short sleeps.
      if (holding) {
        if (SoundRefillsFromPump()) ProcessStreamSounds();
        plat::SleepMs(24);
      }
      if (g_engine.quit || !OnMainThread()) break;
      // Keeps the main thread here until the window is active again, quit is set or a close has
      // been posted.
      if (holding && !g_engine.closePosted) continue;
      // One to four messages mean the queue ran dry, so another pass picks up what their handling
      // may have posted. Five leaves the rest for the next call, and zero means there is nothing
      // to do.
      if (dispatched > 0 && dispatched < 5) continue;
      break;
    }
  }
  FinalPumpStep();
  return g_engine.quit == 1 ? -1 : 0;
}

// Takes the mutex because owner and depth change together under it; reading them without it could
// pair an old owner with a new depth.
int IsEngineLockHeldByCaller() {
  std::lock_guard<std::mutex> hold(g_lock.guard);
  return g_lock.depth > 0 && g_lock.owner == std::this_thread::get_id();
}

// Returns -1 once the program should end and 0 otherwise. The recursive lock lets shutdown and
// mode changes call this while already holding it.
int PumpMessages() {
  LockScope lock;
  const int result = PumpMessageBody();
  // The program reads its input after this call: the key state it captured counts as seen
  // (a wait inside a drawing call, which pumps too, is not where the program looks).
  plat::KeyStateSeen();
  return result;
}

int WaitWhileInactive() {
  // During painting the caller is inside the window procedure, and waiting there would hold up the
  // message being handled.
  if (g_engine.painting || g_engine.active || g_settings.withoutWindow) return 0;
  // Without a window nothing can activate it again; the pump would hold the caller for ever.
  if (!plat::IsWindow(g_engine.mainWindow)) return 0;
  // Running in the background excuses only windowed mode; in full screen the loop below waits for
  // activation regardless of that setting.
  if (g_settings.windowed && g_settings.runInBackground) return 0;
  g_engine.inactiveSeenTime = static_cast<uint32_t>(GetTimeMs());
  // Ends when a message activates the window or when the pump reports -1. The return value is 0
  // either way, so callers learn about quitting from the pump.
  while (PumpMessageBody() == 0 && !g_engine.active) {
  }
  return 0;
}

// The lock is held for the whole start, so a second thread calling this waits and then finds the
// engine initialised. Calling it again is harmless and returns 0.
int StartEngine() {
  LockScope lock;
  if (g_engine.initialised) return 0;
  int result = StartEngineSteps();
  if (result == kRefusedBeforeStart) {
    FreePlatformLibraries();
    g_engine.starting = 0;
    return -1;
  }
  if (result != 0) {
    // A failed start goes through the same steps as a normal end, so each of them must cope with
    // parts that never started.
    ShutdownSteps();
    g_engine.starting = 0;
    g_engine.initialised = 0;
    return -1;
  }
  return 0;
}

// Does nothing unless a start was completed, so a second call returns 0 without running the steps
// again.
int EndEngine() {
  LockScope lock;
  if (!g_engine.initialised) return 0;
  ShutdownSteps();
  return 0;
}

// Text beyond 1023 bytes is cut. The message is logged before shutdown begins, and the function
// does not return: the process ends with -1.
void ExitWithMessage(const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  LogText(buffer);
  LogText("\n");
  if (g_engine.initialised) ShutdownSteps();
  std::exit(-1);
}

// --- window procedure -----------------------------------------------------------------------------
namespace {

// The low word is zero when the window loses activation, and a non-zero high word means it is
// minimised. EndWindowSystem and ActivateApp aside, the pump and WaitWhileInactive act on the flag
// set here.
void OnActivate(uintptr_t wparam) {
  int low = plat::LoWord(static_cast<intptr_t>(wparam));
  int minimised = plat::HiWord(static_cast<intptr_t>(wparam)) != 0;
  g_engine.active = low != 0;
  if (g_engine.creating) return;
  if (g_engine.active) {
    // In windowed mode the device may have survived, so one present tests it and only a failure
    // restarts graphics. In full screen the restart is made without a test, except while
    // minimised.
    if (g_settings.windowed && HasGraphicsDevice()) {
      if (PresentOnceForActivation() != 0) RestartGraphics();
    } else if (!g_settings.windowed && g_engine.initialised && !minimised) {
      RestartGraphics();
    }
    RefreshInputAcquire();
  } else {
    // Full-screen graphics are rebuilt on return, and without a registered restore function their
    // contents could not be recreated, so the program is closed instead.
    if (!g_settings.windowed && HasGraphicsDevice() && !RegisteredGraphicsRestore()) {
      LogText("復元関数が登録されていないため終了します\n");
      PostCloseOnce();
    }
    if (g_settings.windowed && !g_settings.runInBackground) RefreshInputAcquire();
    // Frees the cursor for other windows; clearing the flag lets ClipCursorIfWanted confine it
    // again later.
    plat::ClipCursor(nullptr);
    g_engine.cursorClipped = 0;
  }
  // Called last, so the program's function sees the new active flag with graphics and input
  // already dealt with.
  if (g_settings.activationCallback) g_settings.activationCallback(g_engine.active, g_settings.activationParam);
}

void OnDisplayChange(uintptr_t depth, intptr_t lparam) {
  // A display change caused by the engine's own mode switch is skipped here, since
  // ChangeWindowMode restarts graphics itself.
  if (g_settings.windowed && !g_engine.modeChanging) {
    int w = plat::LoWord(lparam), h = plat::HiWord(lparam);
    int d = static_cast<int>(depth);
    // Compares with the values read at start-up; a width or height of zero counts as unknown and
    // is ignored.
    bool differs = d != g_engine.screenDepth || (w && w != g_engine.screenWidth) ||
                   (h && h != g_engine.screenHeight);
    if (differs) {
      int sw, sh;
      GetDrawScreenSize(&sw, &sh);
      // With a 640x480 draw screen and a restore function, a change to 1280x720 at 32 bits
      // restarts graphics. With a 1024x768 draw screen, a change to 800x600 closes the program
      // because the picture no longer fits.
      if (!RegisteredGraphicsRestore() || d == 24 || d == 8 || (w && w < sw) || (h && h < sh)) {
        LogText("復元関数が登録されていないためか画面が２４ビットカラーに変更されたため終了します\n");
        LogText("またはスクリーンが小さすぎるためか色ビット数の違いが大きいためか終了します\n");
        PostCloseOnce();
      } else {
        RestartGraphics();
      }
    }
  }
  // Set for every display change, even an ignored one, because ChangeWindowMode's wait looks at
  // it.
  g_engine.displayChanged = 1;
}

// Presses are recorded as separate bits, 1, 2 and 4; releases and movement only lead to the cursor
// check.
void OnMouseMessage(uint32_t m) {
  if (m == plat::msg::LButtonDown) InputRecordButtonPress(1);
  if (m == plat::msg::RButtonDown) InputRecordButtonPress(2);
  if (m == plat::msg::MButtonDown) InputRecordButtonPress(4);
  if (!IsMouseCursorShown()) plat::SetCursorHidden(true);
}

int g_systemKeysDisabled = 0;

}  // namespace

// Copies a caption into its buffer; a longer one is cut at a character boundary (never
// inside a two-byte character) and reported once.
void CopyCaption(char* out, size_t size, const char* text) {
  size_t used = 0;
  while (text[used]) {
    // A lead byte at the very end of the text counts as one byte, so the loop never steps over the
    // terminating zero.
    size_t step = IsLeadByte(static_cast<unsigned char>(text[used])) && text[used + 1] ? 2 : 1;
    // One byte stays free for the terminator. With size 8 and 6 bytes used, a two-byte character
    // is cut, while a single byte still fits.
    if (used + step >= size) {
      std::fprintf(stderr, "pokopen: the window caption is longer than %zu bytes and was cut\n", size - 1);
      LogFormat("ウインドウのキャプションが長すぎるため %zu バイトで切りました", size - 1);
      break;
    }
    used += step;
  }
  std::memcpy(out, text, used);
  out[used] = '\0';
}

// Runs inside DispatchMessage, and also inside window calls that send messages directly, so the
// creating and modeChanging flags decide what is left alone at such moments.
intptr_t MainWindowProc(plat::Window* w, uint32_t m, uintptr_t wp, intptr_t lp) {
  using namespace plat::msg;
  switch (m) {
    case Create: return 0;
    case Destroy:
      LogText("ウインドウが破棄されようとしています\n");
      // destroyed ends the waiting loop in EndWindowSystem, and quit makes the pump return -1 to
      // the program.
      g_engine.destroyed = 1;
      plat::PostQuitMessage(0);
      g_engine.quit = 1;
      LogText("ソフトを終了する準備が整いました\n");
      return 0;
    case Move:
      g_engine.lastWindowRect = plat::GetWindowRect(w);
      // During a mode change the restyle functions store the rectangle themselves, once the final
      // position is set.
      if (g_settings.windowed && !g_engine.modeChanging) StoreClientRect();
      return 0;
    case Size:
      g_engine.lastWindowRect = plat::GetWindowRect(w);
      if (wp == plat::kSizeMaximized) {
        // Maximising serves as a request for full screen; the pump carries it out later.
        if (g_settings.windowed && g_settings.userCanSwitchMode && !g_engine.creating && !g_engine.modeChanging)
          g_engine.modeSwitchRequest = 1;
      }
      return 0;
    case Paint:
      // Tells WaitWhileInactive not to wait if the redraw reaches it.
      g_engine.painting = 1;
      if (g_engine.initialised && IsGraphicsStarted()) RepaintWindow(plat::GetClientRect(w));
      g_engine.painting = 0;
      return 0;
    case Close:
      LogText("ウインドウを閉じようとしています\n");
      // When closing is disallowed the window stays and end state 4 records the request.
      if (!g_settings.closeDisallowed || g_engine.endState == 1) plat::DestroyWindow(w);
      else g_engine.endState = 4;
      return 0;
    case ActivateApp:
      // Only the loss of activation is handled here; gaining it arrives through Activate.
      if (wp == 0) OnActivate(0);
      return 0;
    case Activate: OnActivate(wp); return 0;
    case SetCursor:
    case MouseMove:
    case LButtonDown:
    case LButtonUp:
    case RButtonDown:
    case RButtonUp:
    case MButtonDown:
    case MButtonUp: OnMouseMessage(m); return 0;
    case DisplayChange: OnDisplayChange(wp, lp); return 0;
    case SysChar:
      // Enter arrives as SysChar when Alt is held, so this is the Alt+Enter switch; it raises the
      // same request as maximising.
      if (wp == '\r' && g_settings.userCanSwitchMode) {
        g_engine.modeSwitchRequest = 1;
        return 0;
      }
      return plat::DefaultWindowProc(w, m, wp, lp);
    case SysCommand:
      // Windows uses the low four bits of the command internally, so they are masked off before
      // comparing.
      if ((wp & 0xFFF0) == plat::kScKeyMenu && g_systemKeysDisabled) return 0;
      // Answering here instead of calling the default procedure keeps the screen saver and monitor
      // power-down from starting.
      if ((wp & 0xFFF0) == plat::kScScreenSave || (wp & 0xFFF0) == plat::kScMonitorPower) return 1;
      return plat::DefaultWindowProc(w, m, wp, lp);
    case MouseWheel:
      InputAddWheel(plat::HiWord(static_cast<intptr_t>(wp)));
      return 0;
    case Timer:
      if (wp == kFrontScreenTimer) OnFrontScreenTimer();
      return 0;
    case MciNotify: OnMusicNotify(wp, lp); return 0;
    case 0x46F:
    case 0x470: InputSetMessageFlag(m == 0x46F ? 0 : 1, wp == 1); return 0;
    default: return plat::DefaultWindowProc(w, m, wp, lp);
  }
}

namespace {
intptr_t MainWindowProcThunk(plat::Window* w, uint32_t m, uintptr_t wp, intptr_t lp) {
  return MainWindowProc(w, m, wp, lp);
}
}  // namespace

// Returns 0 when the mode already matches or no window exists yet; otherwise the result of the
// graphics restart.
int ChangeWindowMode(int windowed) {
  LogText("ChangeWindowMode実行 \n");
  windowed = windowed ? 1 : 0;
  if (windowed == g_settings.windowed) return 0;
  if (!windowed && g_engine.mainWindow) {
    int w, h;
    GetDrawScreenSize(&w, &h);
    // Refused before any setting changes, so a failure leaves the current mode intact. Without a
    // window the check is left to StartEngineSteps.
    if (!plat::IsDisplayModeOffered(w, h, 16)) return -1;
  }
  g_settings.visibleStyleMark = 1;
  // Cleared before the restyle, whose display change may already be reported while it runs.
  g_engine.displayChanged = 0;
  g_settings.windowed = windowed;
  LogText(windowed ? "ウインドウモードフラグが立てられました\n" : "ウインドウモードフラグが倒されました\n");
  if (!g_engine.mainWindow || !plat::IsWindow(g_engine.mainWindow)) return 0;
  // Covers the restyle, the restart and the pumping after it, so Move, Size and DisplayChange
  // messages from this switch are not taken for the user's doing.
  g_engine.modeChanging = 1;
  if (windowed) RestyleForWindowed();
  else RestyleForFullScreen();
  int result = RestartGraphics();
  // The stand-in changes no display mode, so the wait ends once the device is back.
  for (int i = 0; i < 3 && !g_engine.displayChanged && PumpMessages() == 0; ++i) {
  }
  g_engine.modeChanging = 0;
  return result;
}

int SetWindowCaption(const char* caption) {
  // Null becomes an empty caption. The text is stored even without a window, because
  // CreateTheWindow reads it from the settings.
  CopyCaption(g_settings.caption, sizeof g_settings.caption, caption ? caption : "");
  if (g_engine.mainWindow) plat::SetWindowCaption(g_engine.mainWindow, g_settings.caption);
  return 0;
}

int SetWindowCaptionUtf8(const char* caption) {
  // Needs an existing window, and the text is not kept in the settings, so a later start does not
  // use it.
  if (!g_engine.mainWindow || !caption) return -1;
  plat::SetWindowCaptionUtf8(g_engine.mainWindow, caption);
  return 0;
}

int SetWindowClassName(const char* name) {
  // Fixed while a window exists, because shutdown unregisters the class by this name. An empty
  // name makes StartWindowSystem choose one from the caption.
  if (g_engine.mainWindow) return -1;
  std::snprintf(g_settings.className, sizeof g_settings.className, "%s", name ? name : "");
  return 0;
}

// The desktop here offers no hook for the system keys; the setting only swallows the
// keyboard-menu command while the window is active. A library path is never loaded.
int SetSystemKeysDisabled(int disabled, const char*) {
  disabled = disabled ? 1 : 0;
  g_systemKeysDisabled = disabled;
  return 0;
}

// The comma expression stores the value as 0 or 1 and returns 0; the one-line setters below share
// this form.
int SetAllowDoubleStart(int allow) { return g_settings.allowDoubleStart = allow != 0, 0; }
int SetRunInBackground(int run) { return g_settings.runInBackground = run != 0, 0; }
int SetUserCanSwitchScreenMode(int allow) { return g_settings.userCanSwitchMode = allow != 0, 0; }
int SetClipCursorToWindow(int clip) { return g_settings.clipCursor = clip != 0, 0; }
int SetCloseDisallowed(int disallowed) { return g_settings.closeDisallowed = disallowed != 0, 0; }
int SetWindowStyleIndex(int index) { return g_settings.styleIndex = std::clamp(index, 0, 9), 0; }
int SetWindowResizable(int resizable) { return g_settings.resizable = resizable != 0, 0; }
// Takes effect only when both values are positive; a zero or negative side switches the client
// size off.
int SetWindowClientSize(int width, int height) {
  g_settings.clientWidth = width;
  g_settings.clientHeight = height;
  return 0;
}
// Turns explicit placement on for good: no function here returns to centring.
int SetWindowPosition(int x, int y) {
  g_settings.explicitPosition = 1;
  g_settings.positionX = x;
  g_settings.positionY = y;
  return 0;
}
// Zero or negative factors are accepted and treated as 1.0 when the size is computed.
int SetWindowSizeScale(double scaleX, double scaleY) {
  g_settings.scaleX = scaleX;
  g_settings.scaleY = scaleY;
  return 0;
}
int SetWindowHidden(int hidden) { return g_settings.hidden = hidden != 0, 0; }
// Read during start-up and again at shutdown, so it should keep its value while the engine runs.
int SetDoWithoutWindow(int flag) { return g_settings.withoutWindow = flag != 0, 0; }
int SetDoWithoutGraphics(int flag) { return g_settings.withoutGraphics = flag != 0, 0; }
int SetDoWithoutSound(int flag) { return g_settings.withoutSound = flag != 0, 0; }
int SetDoWithoutInput(int flag) { return g_settings.withoutInput = flag != 0, 0; }
// Called after a switch requested by the user through the pump, not when the program calls
// ChangeWindowMode itself.
int SetScreenModeChangeCallback(void (*callback)(void*), void* param) {
  g_settings.modeChangeCallback = callback;
  g_settings.modeChangeParam = param;
  return 0;
}
// Called from within the window procedure, so a slow function delays message handling.
int SetActivationCallback(void (*callback)(int, void*), void* param) {
  g_settings.activationCallback = callback;
  g_settings.activationParam = param;
  return 0;
}

int GetWindowModeFlag() { return g_settings.windowed; }
int IsWindowActive() { return g_engine.active; }
int GetOsVersionCode() { return g_engine.osVersionCode; }
int GetCharSetCode() { return g_engine.charSetCode; }

bool IsLeadByte(unsigned char c) {
  // Before start-up the code is 0 and counts as 1. The byte 0xB1 is a single character under code
  // 1 but begins a two-byte one under codes 2 to 4.
  switch (g_engine.charSetCode ? g_engine.charSetCode : 1) {
    case 1: return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
    case 2:
    case 3:
    case 4: return c >= 0x81 && c <= 0xFE;
    default: return false;
  }
}

// The engine system record read by every area: main window, mode and activity flags, the
// quit flag, the main thread, the OS version and character set codes. Owned by Window.cpp.
#pragma once
#include <cstdint>
#include <thread>

#include "platform/Window.h"

struct EngineSettings {
  int windowed = 0;
  int visibleStyleMark = 0;  // ChangeWindowMode has been called
  char caption[256] = {};
  char className[256] = {};
  int allowDoubleStart = 0;
  int runInBackground = 0;
  int userCanSwitchMode = 0;
  int clipCursor = 0;
  int closeDisallowed = 0;
  int styleIndex = 0;
  int resizable = 0;
  int clientWidth = 0, clientHeight = 0;  // explicit client size (0 = off)
  int explicitPosition = 0, positionX = 0, positionY = 0;
  double scaleX = 1.0, scaleY = 1.0;
  int iconId = 0;
  int hidden = 0;
  int layered = 0;
  int withoutWindow = 0, withoutGraphics = 0, withoutSound = 0, withoutInput = 0;
  int charSetCode = 0;  // 0 = choose from the OEM code page at start
  void (*modeChangeCallback)(void*) = nullptr;
  void* modeChangeParam = nullptr;
  void (*activationCallback)(int, void*) = nullptr;
  void* activationParam = nullptr;
};

struct EngineState {
  int initialised = 0;
  int starting = 0;
  plat::Window* mainWindow = nullptr;
  std::thread::id mainThread{};
  int active = 0;
  int quit = 0;
  int destroyed = 0;
  int closePosted = 0;
  int endState = 0;        // 0 running, 1 ending, 4 close refused
  int creating = 0;
  int modeChanging = 0;
  int modeSwitchRequest = 0;
  int displayChanged = 0;
  int cursorClipped = 0;
  int painting = 0;
  plat::Rect clientScreenRect{};
  plat::Rect lastWindowRect{};
  int topFrameHeight = 0;
  char startDirectory[260] = {};
  int logicalProcessors = 1;
  int osVersionCode = 0;
  int charSetCode = 0;
  int codePage = 0;
  uint64_t totalMemory = 0, freeMemory = 0;
  int screenWidth = 0, screenHeight = 0, screenDepth = 0;
  int comInitialised = 0;
  int mmxUsable = 0, sseUsable = 0, sse2Usable = 0;
  int tscAvailable = 0;
  uint64_t cpuCyclesPerSecond = 0;
  char cpuName[49] = {};
  uint32_t timerPeriod = 0;
  uint32_t inactiveSeenTime = 0;
};

extern EngineSettings g_settings;
extern EngineState g_engine;

// True for a lead byte of a two-byte character under the current character set code.
bool IsLeadByte(unsigned char byte);
// The message pump's steps without the engine lock (WaitWhileInactive, keyboard refresh).
int PumpMessageBody();
// True when the calling thread holds the engine lock (inside PumpMessages).
int IsEngineLockHeldByCaller();

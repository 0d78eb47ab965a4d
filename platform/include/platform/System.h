// Facts about the machine, in the records the engine reads at start-up.
#pragma once
#include <cstddef>
#include <cstdint>

namespace plat {

struct VersionInfo {
  int32_t platformId = 2;  // 2 = the NT family
  int32_t major = 6, minor = 1, build = 7601;
  char servicePack[128] = "Service Pack 1";
};

struct CpuInfo {
  bool cpuidAvailable = false;
  uint32_t featuresEdx = 0;       // leaf 1
  char vendor[13] = {};
  uint32_t maxExtendedLeaf = 0;
  char brand[49] = {};
};

int LogicalProcessorCount();
void MemoryStatus(uint64_t* totalPhysical, uint64_t* availablePhysical);
VersionInfo GetVersionInfo();
int OemCodePage();
CpuInfo GetCpuInfo();
uint64_t ReadTimeStampCounter();
void ScreenSaverEnable(bool enable);

// Debugger output goes to standard error (code-page text converted to UTF-8) when
// POKOPEN_DEBUG_OUTPUT is set, as a debugger would show it. Tests may install a sink.
void DebugOutput(const char* text);
using DebugSink = void (*)(const char* text, void* user);
void SetDebugOutputSink(DebugSink sink, void* user);

bool GetTempFolder(char* out, size_t size);      // ends with '/'
bool GetCurrentDir(char* out, size_t size);
bool SetCurrentDir(const char* path);

// Code page 932 <-> UTF-8; returns false when the input does not convert.
bool Cp932ToUtf8(const char* in, char* out, size_t outSize);
bool Utf8ToCp932(const char* in, char* out, size_t outSize);

}  // namespace plat

// Machine facts for the engine's start-up log, debugger output, folders and the
// code-page conversions the rest of the platform layer uses.
#include "platform/System.h"

#include <iconv.h>
#include <unistd.h>
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <x86intrin.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "Backend.h"
#include "platform/Files.h"
#if POKOPEN_OWN_CP932
#include <string>

#include "../web/Cp932.h"
#endif

namespace plat {
namespace {

// Answers the engine's questions about the machine from the C library, /proc and the CPU itself,
// and passes screen-saver requests on to the backend. Both text conversions write into a caller's
// buffer and report failure by returning false. Debug text goes to an installed sink or else to
// stderr, and this mutex guards the sink together with its user pointer.
std::mutex g_debugLock;
DebugSink g_debugSink = nullptr;
void* g_debugUser = nullptr;

// One byte is held back for the terminator, which goes wherever iconv stopped. Bad input or a full
// buffer therefore returns false but still leaves a terminated prefix, while an unknown encoding
// leaves the buffer untouched. Null input converts as an empty string.
bool Convert(const char* from, const char* to, const char* in, char* out, size_t outSize) {
  if (!out || outSize == 0) return false;
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  char* src = const_cast<char*>(in ? in : "");
  size_t srcLeft = std::strlen(src);
  char* dst = out;
  size_t dstLeft = outSize - 1;
  size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
  iconv_close(cd);
  *dst = '\0';
  return r != static_cast<size_t>(-1) && srcLeft == 0;
}

uint64_t ReadMemInfoKb(const char* key) {
  FILE* f = std::fopen("/proc/meminfo", "r");
  if (!f) return 0;
  char line[256];
  uint64_t value = 0;
  size_t keyLen = std::strlen(key);
  while (std::fgets(line, sizeof line, f)) {
    // The colon check stops a key from matching a longer name that begins with it. For "MemTotal:
    // 16384 kB", strtoull skips the blanks, stops at the unit and gives 16384. A missing key or
    // file gives 0.
    if (std::strncmp(line, key, keyLen) == 0 && line[keyLen] == ':') {
      value = std::strtoull(line + keyLen + 1, nullptr, 10);
      break;
    }
  }
  std::fclose(f);
  return value;
}

}  // namespace

int LogicalProcessorCount() {
  // The headless platform reports one processor so that stream refills run inside the
  // message pump and every run is deterministic.
  if (IsHeadless()) return 1;
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf returns -1 on failure, which counts as one processor.
  return n > 0 ? static_cast<int>(n) : 1;
}

void MemoryStatus(uint64_t* totalPhysical, uint64_t* availablePhysical) {
  if (totalPhysical) *totalPhysical = ReadMemInfoKb("MemTotal") * 1024;
  if (availablePhysical) *availablePhysical = ReadMemInfoKb("MemAvailable") * 1024;
}

VersionInfo GetVersionInfo() { return VersionInfo{}; }

int OemCodePage() { return 932; }

#if defined(__wasm__)
// WebAssembly's SIMD serves the SSE2 intrinsics the engine's fast paths use, so the engine
// is told of the same features it finds on the desktop and draws the same way.
CpuInfo GetCpuInfo() {
  CpuInfo info;
  info.cpuidAvailable = true;
  std::memcpy(info.vendor, "WebAssembly\0", 12);
  info.featuresEdx = (1u << 4) | (1u << 23) | (1u << 25) | (1u << 26);  // TSC, MMX, SSE, SSE2
  std::strncpy(info.brand, "WebAssembly", sizeof info.brand - 1);
  return info;
}

// Nanoseconds of the monotonic clock stand in for CPU ticks: 2 s and 5 ns read as 2000000005.
uint64_t ReadTimeStampCounter() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000000 + uint64_t(ts.tv_nsec);
}
#else
CpuInfo GetCpuInfo() {
  CpuInfo info;
  unsigned a, b, c, d;
  if (!__get_cpuid(0, &a, &b, &c, &d)) return info;
  info.cpuidAvailable = true;
  // CPUID leaf 0 spells the vendor in the order EBX, EDX, ECX.
  std::memcpy(info.vendor + 0, &b, 4);
  std::memcpy(info.vendor + 4, &d, 4);
  std::memcpy(info.vendor + 8, &c, 4);
  if (__get_cpuid(1, &a, &b, &c, &d)) info.featuresEdx = d;
  info.maxExtendedLeaf = __get_cpuid_max(0x80000000, nullptr);
  // The brand text is spread over three leaves of 16 bytes each, which exist only if the CPU
  // reports extended leaves up to 0x80000004.
  if (info.maxExtendedLeaf >= 0x80000004) {
    for (unsigned leaf = 0; leaf < 3; ++leaf) {
      unsigned r[4];
      __get_cpuid(0x80000002 + leaf, &r[0], &r[1], &r[2], &r[3]);
      std::memcpy(info.brand + leaf * 16, r, 16);
    }
  }
  return info;
}

uint64_t ReadTimeStampCounter() { return __rdtsc(); }
#endif

void ScreenSaverEnable(bool enable) { detail::GetBackend().ScreenSaver(enable); }

void DebugOutput(const char* text) {
  if (!text) return;
  std::lock_guard<std::mutex> hold(g_debugLock);
  if (g_debugSink) {
    // The sink runs with the lock held, and the mutex is not recursive, so a sink must not call
    // DebugOutput or SetDebugOutputSink.
    g_debugSink(text, g_debugUser);
    return;
  }
  // Like a debugger's output window, it is seen only by whoever asks for it.
  static const bool wanted = std::getenv("POKOPEN_DEBUG_OUTPUT") != nullptr;
  if (!wanted) return;
  char utf8[4096];
  // Each byte grows to at most three in UTF-8, so 999 bytes need 2998 with the terminator and fit.
  // Longer or unconvertible text is written as it came.
  if (std::strlen(text) < 1000 && Cp932ToUtf8(text, utf8, sizeof utf8))
    std::fputs(utf8, stderr);
  else
    std::fputs(text, stderr);
}

// A null sink brings back the stderr route. Since the swap waits for a running sink call, the old
// user data is no longer in use on return.
void SetDebugOutputSink(DebugSink sink, void* user) {
  std::lock_guard<std::mutex> hold(g_debugLock);
  g_debugSink = sink;
  g_debugUser = user;
}

bool GetTempFolder(char* out, size_t size) {
  const char* dir = std::getenv("TMPDIR");
  if (!dir || !*dir) dir = "/tmp";
  // The result ends in a slash so that callers can append a name directly, as LockFolder does.
  // "/var/tmp" becomes "/var/tmp/"; a cut-off result returns false.
  int n = std::snprintf(out, size, "%s%s", dir, dir[std::strlen(dir) - 1] == '/' ? "" : "/");
  return n > 0 && static_cast<size_t>(n) < size;
}

bool GetCurrentDir(char* out, size_t size) { return getcwd(out, size) != nullptr; }

bool SetCurrentDir(const char* path) {
  char real[4096];
  if (!ResolvePath(path, real, sizeof real)) return false;
  return chdir(real) == 0;
}

bool Cp932ToUtf8(const char* in, char* out, size_t outSize) {
#if POKOPEN_OWN_CP932
  if (!out || outSize == 0) return false;
  const size_t size = std::strlen(in ? in : "");
  // One slot per input byte is enough, as a character takes one or two bytes in CP932.
  std::u32string wide(size, U'\0');
  size_t count = 0;
  if (!cp932::Decode(in ? in : "", size, wide.data(), wide.size(), &count)) return false;
  std::string utf8;
  for (size_t i = 0; i < count; ++i) {
    const char32_t c = wide[i];
    if (c < 0x80) {
      utf8 += static_cast<char>(c);
    } else if (c < 0x800) {
      utf8 += static_cast<char>(0xC0 | (c >> 6));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      // U+3042 becomes E3 81 82 here. Three bytes are the longest form needed, because CP932 maps
      // to nothing above U+FFFF.
      utf8 += static_cast<char>(0xE0 | (c >> 12));
      utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  // Unlike Convert, this path writes nothing when the text and its terminator do not fit.
  if (utf8.size() + 1 > outSize) return false;
  std::memcpy(out, utf8.c_str(), utf8.size() + 1);
  return true;
#else
  return Convert("CP932", "UTF-8", in, out, outSize);
#endif
}

bool Utf8ToCp932(const char* in, char* out, size_t outSize) {
  return Convert("UTF-8", "CP932", in, out, outSize);
}

}  // namespace plat

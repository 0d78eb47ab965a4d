// Log output. Every write opens "Log.txt" (or the dated name) in the log folder, appends
// and closes it again, so the log is complete even when the process dies; each write is
// mirrored to the debugger output. Lines start with the milliseconds since InitLog and
// one tab per indentation level. The on-screen log keeps recent lines for the page flip.
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <cwchar>

#include "Areas.h"
#include "LogInternal.h"
#include "SystemState.h"
#include "engine/Log.h"
#include "engine/Memory.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/System.h"

namespace {

// Log state. It lives outside the engine system record, so the start-up reset keeps it.
int g_logDisabled = 0;
char g_logFolder[260] = {};
char g_logFileName[256] = "Log.txt";
int g_datedName = 0;
int g_timeStampsDisabled = 0;
// The file has no lock: a thread other than the main one may interleave its text, but
// these two must not tear.
std::atomic<int> g_indent{0};
std::atomic<int> g_midLine{0};
uint32_t g_logStartTime = 0;

// On-screen log state: a ring of 80 lines of up to 255 bytes.
constexpr int kScreenLines = 80;
constexpr int kScreenLineBytes = 255;
constexpr int kScreenLineHeight = 16;
constexpr int kScreenTabWidth = 4;
char g_screenLines[kScreenLines][kScreenLineBytes + 1] = {};
int g_screenLine = 0;
int g_screenLineBytes = 0;
int g_screenLineWidth = 0;
int g_screenLogEnabled = 0;
int g_screenLogFont = -1;
int g_screenLogFontDeleted = 0;
ScreenLogFontHooks g_fontHooks = {};

// Room kept in front of the converted text for the time stamp ("%d:" is at most 12 bytes).
constexpr size_t kStampRoom = 12;
constexpr size_t kLocalTextLimit = 256;

void CopyCut(char* out, size_t outSize, const char* in);
size_t ConvertLineFeeds(const char* text, char* out);
void WriteLogText(char* work, size_t prefixRoom, size_t length);
bool BuildLogPath(char* out, size_t outSize);
void ReportUnwritableLog(const char* path);
void DropCutLeadByte(char* text, size_t length);
void WideToCodePage(const wchar_t* wide, char* out, size_t outSize);
void EnsureScreenLogFont();
void AddScreenLogText(const char* text);

}  // namespace

int LogText(const char* text) {
  if (!text || !text[0]) return -1;
  size_t length = std::strlen(text);
  int depth = g_indent.load();
  size_t prefixRoom = kStampRoom + (depth > 0 ? static_cast<size_t>(depth) : 0);
  // Short texts (the usual line) use the stack; longer ones or a deep indentation take
  // a block that can hold every line feed doubled.
  char local[kStampRoom + 64 + 2 * (kLocalTextLimit - 1) + 1];
  size_t need = prefixRoom + 2 * length + 1;
  char* work = local;
  if (length >= kLocalTextLimit || need > sizeof local) {
    work = static_cast<char*>(MemAlloc(need, __FILE__, __LINE__));
    if (!work) {
      // Out of memory: the text still goes out, just without the CR LF conversion.
      WriteLogText(const_cast<char*>(text), 0, length);
      return -1;
    }
  }
  size_t converted = ConvertLineFeeds(text, work + prefixRoom);
  WriteLogText(work, prefixRoom, converted);
  if (work != local) MemFree(work);
  return -1;
}

int LogFormat(const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  // One byte is kept for the line feed; longer output is cut to the buffer.
  int wanted = std::vsnprintf(buffer, sizeof buffer - 1, format, args);
  va_end(args);
  if (wanted < 0) buffer[0] = 0;
  size_t length = std::strlen(buffer);
  if (wanted >= static_cast<int>(sizeof buffer - 1)) DropCutLeadByte(buffer, length);
  length = std::strlen(buffer);
  buffer[length] = '\n';
  buffer[length + 1] = 0;
  return LogText(buffer);
}

int LogFormatWide(const wchar_t* format, ...) {
  wchar_t wide[1024] = {};
  va_list args;
  va_start(args, format);
  std::vswprintf(wide, 1023, format, args);
  va_end(args);
  wide[1022] = 0;
  size_t length = std::wcslen(wide);
  wide[length] = L'\n';
  wide[length + 1] = 0;
  char text[1024];
  WideToCodePage(wide, text, sizeof text);
  return LogText(text);
}

int IncreaseLogIndent() {
  ++g_indent;
  return 0;
}

int DecreaseLogIndent() {
  int depth = g_indent.load();
  while (depth > 0 && !g_indent.compare_exchange_weak(depth, depth - 1)) {
  }
  return 0;
}

int SetLogOutput(int enabled) {
  g_logDisabled = enabled == 0;
  return 0;
}

int SetLogFolder(const char* path) {
  // A cut path would name some other folder: one that does not fit is refused.
  if (path && std::strlen(path) >= sizeof g_logFolder) return -1;
  CopyCut(g_logFolder, sizeof g_logFolder, path ? path : "");
  return 0;
}

int IsLogFolderEmpty() { return g_logFolder[0] == 0; }

int SetLogFileDated(int dated) {
  g_datedName = dated;
  return 0;
}

int SetLogTimeStamps(int enabled) {
  g_timeStampsDisabled = enabled == 0;
  return 0;
}

int InitLog() {
  if (g_logDisabled) return 0;
  if (g_datedName) {
    std::time_t now = std::time(nullptr);
    std::tm local = {};
    localtime_r(&now, &local);
    std::snprintf(g_logFileName, sizeof g_logFileName, "Log%d_%d_%d_%d_%d_%d.txt", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  } else {
    CopyCut(g_logFileName, sizeof g_logFileName, "Log.txt");
  }
  // The old log is replaced in the folder the lines go to (the start folder unless the
  // program chose another one), so a chosen folder never accumulates old runs.
  char path[sizeof g_logFolder + sizeof g_logFileName + 1];
  if (BuildLogPath(path, sizeof path)) {
    plat::FileDelete(path);
    if (!plat::FileCreateEmpty(path)) ReportUnwritableLog(path);
  }
  g_indent = 0;
  g_midLine = 0;
  g_logStartTime = plat::TimeMs();
  return 0;
}

int PrintToScreenLog(const char* format, ...) {
  EnsureScreenLogFont();
  char buffer[1024];
  va_list args;
  va_start(args, format);
  int wanted = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (wanted < 0) buffer[0] = 0;
  if (wanted >= static_cast<int>(sizeof buffer)) DropCutLeadByte(buffer, std::strlen(buffer));
  g_screenLogEnabled = 1;
  AddScreenLogText(buffer);
  return 0;
}

int ClearScreenLog() {
  EnsureScreenLogFont();
  std::memset(g_screenLines, 0, sizeof g_screenLines);
  g_screenLine = 0;
  g_screenLineBytes = 0;
  g_screenLineWidth = 0;
  g_screenLogEnabled = 0;
  return 0;
}

int DrawScreenLog() {
  EnsureScreenLogFont();
  if (!g_fontHooks.drawLine) return 0;
  int width = 0, height = 0;
  GetDrawScreenSize(&width, &height);
  int lines = height / kScreenLineHeight;
  if (lines > kScreenLines) lines = kScreenLines;
  for (int i = 0; i < lines; ++i) g_fontHooks.drawLine(0, i * kScreenLineHeight, g_screenLines[i], g_screenLogFont);
  return 0;
}

void PrepareScreenLog() {
  if (g_screenLogEnabled) EnsureScreenLogFont();
}

void ReleaseScreenLogFont() {
  if (g_screenLogFont != -1 && !g_screenLogFontDeleted && g_fontHooks.deleteFont)
    g_fontHooks.deleteFont(g_screenLogFont);
  g_screenLogFont = -1;
  g_screenLogFontDeleted = 0;
}

int IsScreenLogEnabled() { return g_screenLogEnabled; }

void SetScreenLogFontHooks(const ScreenLogFontHooks* hooks) {
  if (hooks) g_fontHooks = *hooks;
  else g_fontHooks = {};
  // A font made through earlier hooks means nothing to the new ones.
  g_screenLogFont = -1;
  g_screenLogFontDeleted = 0;
}

bool GetLogFilePath(char* out, size_t outSize) { return BuildLogPath(out, outSize); }

const char* GetScreenLogLine(int index) {
  if (index < 0 || index >= kScreenLines) return "";
  return g_screenLines[index];
}

int GetScreenLogCurrentLine() { return g_screenLine; }

namespace {

void CopyCut(char* out, size_t outSize, const char* in) {
  std::snprintf(out, outSize, "%s", in);
}

// Each line feed not already preceded by a carriage return becomes CR LF. At the first
// CR LF already in the text the rest is taken as it is: such text was made for the file.
size_t ConvertLineFeeds(const char* text, char* out) {
  size_t in = 0, used = 0;
  while (text[in]) {
    unsigned char c = static_cast<unsigned char>(text[in]);
    if (IsLeadByte(c) && text[in + 1]) {
      out[used++] = text[in++];
      out[used++] = text[in++];
      continue;
    }
    if (c == '\n') {
      if (in > 0 && text[in - 1] == '\r') break;
      out[used++] = '\r';
    }
    out[used++] = text[in++];
  }
  while (text[in]) out[used++] = text[in++];
  out[used] = 0;
  return used;
}

// work holds prefixRoom free bytes followed by the text; the time stamp and tabs are put
// right in front of the text so that the line goes out in one write.
void WriteLogText(char* work, size_t prefixRoom, size_t length) {
  if (g_logDisabled || !g_logFolder[0]) return;
  char path[sizeof g_logFolder + sizeof g_logFileName + 1];
  if (!BuildLogPath(path, sizeof path)) return;
  char* start = work + prefixRoom;
  if (!g_midLine && prefixRoom > 0) {
    int depth = g_indent.load();
    size_t tabs = depth > 0 ? static_cast<size_t>(depth) : 0;
    if (tabs > prefixRoom - kStampRoom) tabs = prefixRoom - kStampRoom;
    start -= tabs;
    std::memset(start, '\t', tabs);
    if (!g_timeStampsDisabled) {
      char stamp[kStampRoom + 1];
      int n = std::snprintf(stamp, sizeof stamp, "%d:", static_cast<int>(plat::TimeMs() - g_logStartTime));
      start -= n;
      std::memcpy(start, stamp, n);
    }
  }
  size_t total = work + prefixRoom + length - start;
  if (!plat::FileAppend(path, start, total)) {
    ReportUnwritableLog(path);
    return;
  }
  plat::DebugOutput(start);
  g_midLine = start[total - 1] != '\n';
}

// Logging never fails its caller, but whoever turned it on should hear once that the file
// cannot be written.
void ReportUnwritableLog(const char* path) {
  static bool reported = false;
  if (reported) return;
  reported = true;
  std::fprintf(stderr, "pokopen: the log file %s cannot be written; logging goes on without it\n", path);
}

bool BuildLogPath(char* out, size_t outSize) {
  if (!g_logFolder[0]) return false;
  size_t folderLength = std::strlen(g_logFolder);
  char last = g_logFolder[folderLength - 1];
  // Folders end with '/' here; a folder written with the other separator is taken as it is.
  const char* separator = (last == '/' || last == '\\') ? "" : "/";
  int n = std::snprintf(out, outSize, "%s%s%s", g_logFolder, separator, g_logFileName);
  return n > 0 && static_cast<size_t>(n) < outSize;
}

// A cut can split a two-byte character; its lone lead byte would swallow the line feed
// that follows, so it goes.
void DropCutLeadByte(char* text, size_t length) {
  size_t i = 0;
  while (i < length) {
    if (IsLeadByte(static_cast<unsigned char>(text[i]))) {
      if (i + 1 >= length) {
        text[i] = 0;
        return;
      }
      i += 2;
    } else {
      i += 1;
    }
  }
}

size_t EncodeUtf8(uint32_t c, char* out) {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c >= 0xD800 && c <= 0xDFFF) return 0;
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  if (c > 0x10FFFF) return 0;
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

// Wide text to code page 932, one character at a time so that a character the code page
// lacks becomes '?' instead of losing the line; the final line feed always survives.
void WideToCodePage(const wchar_t* wide, char* out, size_t outSize) {
  size_t used = 0;
  for (const wchar_t* w = wide; *w; ++w) {
    if (*w == L'\n' && w[1] == 0) break;
    char utf8[5] = {};
    char bytes[8] = {};
    size_t n = EncodeUtf8(static_cast<uint32_t>(*w), utf8);
    if (n == 0 || !plat::Utf8ToCp932(utf8, bytes, sizeof bytes) || !bytes[0]) {
      bytes[0] = '?';
      bytes[1] = 0;
    }
    size_t length = std::strlen(bytes);
    if (used + length + 2 > outSize) break;
    std::memcpy(out + used, bytes, length);
    used += length;
  }
  out[used++] = '\n';
  out[used] = 0;
}

// --- on-screen log ------------------------------------------------------------------

void EnsureScreenLogFont() {
  if (!g_fontHooks.createFont) return;
  if (g_screenLogFont != -1 && !g_screenLogFontDeleted) return;
  g_screenLogFontDeleted = 0;
  g_screenLogFont = g_fontHooks.createFont(&g_screenLogFontDeleted);
}

int VisibleScreenLines() {
  int width = 0, height = 0;
  GetDrawScreenSize(&width, &height);
  int lines = height / kScreenLineHeight;
  if (lines > kScreenLines) lines = kScreenLines;
  return lines < 1 ? 1 : lines;
}

void NewScreenLine() {
  int lines = VisibleScreenLines();
  if (g_screenLine + 1 < lines) {
    ++g_screenLine;
  } else {
    std::memmove(g_screenLines[0], g_screenLines[1], sizeof g_screenLines - sizeof g_screenLines[0]);
    g_screenLine = lines - 1;
  }
  std::memset(g_screenLines[g_screenLine], 0, sizeof g_screenLines[0]);
  g_screenLineBytes = 0;
  g_screenLineWidth = 0;
}

int MeasureScreenChar(const char* character, int bytes) {
  if (g_fontHooks.charWidth && g_screenLogFont != -1)
    return g_fontHooks.charWidth(character, bytes, g_screenLogFont);
  return 8 * bytes;  // half-width cell of a 16-pixel gothic face
}

void AddScreenChar(const char* character, int bytes) {
  int width = MeasureScreenChar(character, bytes);
  int screenWidth = 0, screenHeight = 0;
  GetDrawScreenSize(&screenWidth, &screenHeight);
  if (g_screenLineBytes + bytes >= kScreenLineBytes || g_screenLineWidth + width >= screenWidth)
    NewScreenLine();
  char* line = g_screenLines[g_screenLine];
  std::memcpy(line + g_screenLineBytes, character, bytes);
  g_screenLineBytes += bytes;
  line[g_screenLineBytes] = 0;
  g_screenLineWidth += width;
}

void AddScreenLogText(const char* text) {
  for (size_t i = 0; text[i];) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (IsLeadByte(c) && text[i + 1]) {
      AddScreenChar(text + i, 2);
      i += 2;
      continue;
    }
    ++i;
    if (c == '\t') {
      for (int s = 0; s < kScreenTabWidth; ++s) AddScreenChar(" ", 1);
    } else if (c == '\n') {
      NewScreenLine();
    } else if (c == 7 || c == 8 || c == 11 || c == 12 || c == 13 || c == 63) {
      // bell, backspace, vertical tab, form feed, carriage return and '?' are not shown
    } else {
      AddScreenChar(text + i - 1, 1);
    }
  }
}

}  // namespace

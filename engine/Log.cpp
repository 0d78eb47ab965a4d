// Placeholder log until the full one lands: text goes to the debugger output only.
#include <cstdarg>
#include <cstdio>

#include "Areas.h"
#include "engine/Log.h"
#include "platform/System.h"

static int g_disabled = 0;

int LogText(const char* text) {
  if (!g_disabled) plat::DebugOutput(text);
  return -1;
}
int LogFormat(const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof buffer - 1, format, args);
  va_end(args);
  LogText(buffer);
  return LogText("\n");
}
int LogFormatWide(const wchar_t*, ...) { return -1; }
int IncreaseLogIndent() { return 0; }
int DecreaseLogIndent() { return 0; }
int SetLogOutput(int enabled) { g_disabled = enabled == 0; return 0; }
int SetLogFolder(const char*) { return 0; }
int SetLogFileDated(int) { return 0; }
int SetLogTimeStamps(int) { return 0; }
int PrintToScreenLog(const char*, ...) { return 0; }
int ClearScreenLog() { return 0; }
int InitLog() { return 0; }
int IsLogFolderEmpty() { return 1; }
void PrepareScreenLog() {}
void ReleaseScreenLogFont() {}
int IsScreenLogEnabled() { return 0; }
int DrawScreenLog() { return 0; }

// Log output: time-stamped, indented code-page lines in "Log.txt", mirrored to the
// debugger output. Every call returns -1 so that a failing step can return its log call.
#pragma once

int LogText(const char* text);
int LogFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
int LogFormatWide(const wchar_t* format, ...);
int IncreaseLogIndent();
int DecreaseLogIndent();
int SetLogOutput(int enabled);
int SetLogFolder(const char* path);
int SetLogFileDated(int dated);
int SetLogTimeStamps(int enabled);

// The on-screen log, drawn over the picture at each page flip while enabled.
int PrintToScreenLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
int ClearScreenLog();

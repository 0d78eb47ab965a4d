// What the log area offers the engine's other areas beyond the public log calls.
#pragma once
#include <cstddef>

// The on-screen log needs a font to measure and draw its lines, and fonts belong to the
// text area. That area installs these hooks once it can serve them (any may stay null);
// until then characters are measured as 8 pixels per byte and DrawScreenLog draws nothing.
struct ScreenLogFontHooks {
  // Creates the log font (default face, size 16, thickness 4, font type 1) and registers
  // deletedFlag with it, so deleting the font sets the flag to 1. Returns the handle or -1.
  int (*createFont)(int* deletedFlag);
  void (*deleteFont)(int font);
  // Width in pixels of one character of 1 or 2 bytes.
  int (*charWidth)(const char* character, int bytes, int font);
  // Draws one line's text at (x, y) in white with a black edge.
  void (*drawLine)(int x, int y, const char* text, int font);
};
// Called by the text area at its start-up; null removes the hooks.
void SetScreenLogFontHooks(const ScreenLogFontHooks* hooks);

// The path lines go to: folder, '/' unless the folder already ends with '/' or '\\', and
// the file name fixed by InitLog. False while the folder is empty or the path too long.
bool GetLogFilePath(char* out, size_t outSize);

// For tests and tools: the text of ring line 0..79 and the index of the line being filled.
const char* GetScreenLogLine(int index);
int GetScreenLogCurrentLine();

// Placeholder text area until fonts land: nothing is drawn.
#include "engine/Font.h"

int CreateFontToHandle(const char*, int, int, int, int, int, int, int, int) { return -1; }
int DeleteFontHandle(int) { return -1; }
int SetFontSpacing(int, int) { return -1; }
int GetFontLineHeight(int) { return -1; }
void DrawFormattedText(int, int, int, const char*, ...) {}
int DrawTextWithFont(int, int, const char*, int, int, int, int) { return -1; }
int MeasureTextWidth(const char*, int, int) { return 0; }

// Graphics start-up and restart call these; nothing to do until fonts land.
#include "Areas.h"
int InitializeFontSystem() { return 0; }
int RecreateAllFonts() { return 0; }

// Text: font handles with a glyph cache, and formatted strings drawn along one line.
#pragma once

int CreateFontToHandle(const char* face, int size, int thickness, int type, int charSet,
                       int edgeSize, int italic, int slot, int checkNumber);
int DeleteFontHandle(int handle);
int SetFontSpacing(int spacing, int handle);
int GetFontLineHeight(int handle);
void DrawFormattedText(int x, int y, int color, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
int DrawTextWithFont(int x, int y, const char* text, int color, int fontHandle, int edgeColor,
                     int vertical);
int MeasureTextWidth(const char* text, int byteCount, int fontHandle);

// The default font that DrawFormattedText uses. Its settings may be changed at any time;
// the font is made again before the next text drawn with it. Face null or "" = the
// default face; size, thickness, type and edge size -1 = their defaults (16, 6, 0, 1).
int SetDefaultFontFace(const char* face);
int SetDefaultFontSize(int size);
int SetDefaultFontThickness(int thickness);
int SetDefaultFontType(int type);  // bit 0 edge, bit 1 anti-aliased
int SetDefaultFontEdgeSize(int edgeSize);
int SetDefaultFontSpacing(int spacing);
int GetDefaultFontHandle();

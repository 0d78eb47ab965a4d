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

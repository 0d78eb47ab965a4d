// Text: font handles with a glyph cache, and formatted strings drawn along one line.
#pragma once

// Character set codes a font may be made for: 0 the system's (code page 932 here), 1 Shift-JIS,
// 2 Hangul, 3 Big5, 4 GB2312, and kFontCharSetLatin, code page 1252, whose bytes are all
// single letters (for Latin faces such as DejaVu Sans).
constexpr int kFontCharSetLatin = 5;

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
// Converts UTF-8 text (a translation catalogue's) to the code page of a character set code
// (-1 the system's), NUL-terminated in out. The number of bytes written without the NUL, or
// -1 when the text is not valid UTF-8, holds a character the code page lacks, or does not
// fit in outSize bytes; out is then the empty string.
int ConvertUtf8Text(const char* utf8, int charSet, char* out, int outSize);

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

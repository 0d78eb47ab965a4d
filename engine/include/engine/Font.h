// Text: font handles with a glyph cache, and formatted strings drawn along one line.
#pragma once

// Character set codes a font may be made for: 0 the system's (code page 932 here), 1 Shift-JIS,
// 2 Hangul, 3 Big5, 4 GB2312, and kFontCharSetLatin, code page 1252, whose bytes are all
// single letters (for Latin faces such as DejaVu Sans).
constexpr int kFontCharSetLatin = 5;
// UTF-8: a character is one to four bytes and the glyph cache is keyed by its code point, so
// text in any script draws with a face that has it (face names are UTF-8 too). A malformed
// sequence (a stray or overlong byte, a surrogate, a cut character) draws as one U+FFFD per
// invalid run, as Unicode recommends, and the bytes after it draw as they are.
constexpr int kFontCharSetUtf8 = 6;

int CreateFontToHandle(const char* face, int size, int thickness, int type, int charSet,
                       int edgeSize, int italic, int slot, int checkNumber);
int DeleteFontHandle(int handle);
int SetFontSpacing(int spacing, int handle);
int GetFontLineHeight(int handle);
void DrawFormattedText(int x, int y, int color, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
int DrawTextWithFont(int x, int y, const char* text, int color, int fontHandle, int edgeColor,
                     int vertical);
// byteCount -1 = the whole string. For UTF-8 fonts a character that the byte count cuts is
// left out, so a partly revealed line never measures a half character.
int MeasureTextWidth(const char* text, int byteCount, int fontHandle);
// Converts UTF-8 text (a translation catalogue's) to the code page of a character set code
// (-1 the system's), NUL-terminated in out. The number of bytes written without the NUL, or
// -1 when the text is not valid UTF-8, holds a character the code page lacks, or does not
// fit in outSize bytes; out is then the empty string. For kFontCharSetUtf8 the text is
// checked and copied as it is.
int ConvertUtf8Text(const char* utf8, int charSet, char* out, int outSize);

// The bytes of the first character of NUL-terminated text in a character set code (-1 the
// system's), exactly as the string drawing splits it: 1 for code page 1252, 1 or 2 for the
// double-byte code pages (a lead byte with the terminator after it stands alone), 1 to 4 for
// UTF-8, where a malformed run counts as the one replacement character it draws as.
// 0 at the terminator; -1 for null text or an unknown character set. Never reads past the
// terminator.
int GetCharacterBytes(const char* text, int charSet);

// Finds an installed face that covers a language (a fontconfig language tag such as "fr",
// "ru", "zh-cn", "ko" or "pt"; "zh_CN" and capitals are accepted too): the first of the
// preferredFamilies (count of them, may be null when count is 0) that is installed and covers
// it, else fontconfig's best match that covers it. Writes the family name (UTF-8, for a
// kFontCharSetUtf8 font) to face and returns 0; -1 when no installed face covers the
// language, the language is unknown, or the name does not fit in faceSize bytes (face is
// then the empty string).
int FindFontFaceForLanguage(const char* language, const char* const* preferredFamilies, int count,
                            char* face, int faceSize);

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

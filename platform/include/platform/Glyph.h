// The glyph service: fonts chosen by face name, height, weight, italic flag and character
// set; their text metrics; and one character at a time as a coverage bitmap with its black
// box, origin and cell increment. The engine's font area (engine/Font.cpp) is its only
// caller: it creates a font when a font handle is made, reads the metrics to size its
// glyph cache, and asks for each character once, when it enters the cache.
//
// Faces come from the installed fonts through fontconfig and are drawn with FreeType.
// Face names arrive as code-page 932 bytes (for example "ＭＳ ゴシック"); names of the
// desktop's classic faces map to installed look-alikes, and a name that matches no
// installed face gives the character set's default face, as the desktop's font mapper
// does. Character codes are in the font's code page: one byte, or lead × 256 + trail.
// The Unicode set stands beside the code pages: its codes are code points and its face
// names are UTF-8.
//
// All functions may be called from any thread; they serialise on one internal lock.
#pragma once
#include <cstddef>
#include <cstdint>

namespace plat {

// Character sets a font can be asked for, with the code pages their codes are in.
constexpr int32_t kCharSetAnsi = 0;        // code page 1252
constexpr int32_t kCharSetDefault = 1;     // the system's code page: 932 here
constexpr int32_t kCharSetShiftJis = 128;  // code page 932
constexpr int32_t kCharSetHangul = 129;    // code page 949
constexpr int32_t kCharSetGb2312 = 134;    // code page 936
constexpr int32_t kCharSetBig5 = 136;      // code page 950
// Codes are Unicode code points (UTF-8 text); numbered after the UTF-8 code page.
constexpr int32_t kCharSetUnicode = 65001;

struct GlyphFontRequest {
  const char* face = nullptr;  // code-page 932 bytes (UTF-8 for the Unicode set); null or "" =
                               // the character set's default face
  int32_t height = 16;         // > 0: cell height (ascent + descent) in pixels; < 0: em height; 0 = 16
  int32_t weight = 400;        // 0-1000 (400 normal, 600 semi-bold, 700 bold); 0 = 400
  bool italic = false;
  int32_t charSet = kCharSetDefault;
  bool fixedPitch = false;     // prefer a fixed-pitch face when the name does not decide
};

struct GlyphFont;  // opaque

// Null when the character set is unknown, the height is beyond 1024 pixels, or no installed
// face covers the character set (for Japanese text this also prints, once, on standard error
// which package to install). Callers retry with another character set or face as they wish.
GlyphFont* CreateGlyphFont(const GlyphFontRequest& request);
void DeleteGlyphFont(GlyphFont* font);  // null is ignored

struct GlyphTextMetrics {
  int32_t height = 0;            // ascent + descent: the line's height in pixels
  int32_t ascent = 0;            // baseline to the top of the line
  int32_t descent = 0;           // baseline to the bottom of the line
  int32_t internalLeading = 0;   // height - em size
  int32_t externalLeading = 0;
  int32_t averageCharWidth = 0;  // a single-byte character's width for fixed-pitch faces
  int32_t maxCharWidth = 0;      // the widest advance (a double-byte character's width)
  int32_t weight = 0;            // the weight asked for
  int32_t overhang = 0;          // always 0: emboldening is included in the advances
  bool italic = false;
  bool fixedPitch = false;
  int32_t charSet = 0;
};
bool GetGlyphTextMetrics(const GlyphFont* font, GlyphTextMetrics* out);  // false for null

// What the font was matched to (UTF-8 family name and file), for logs and diagnostics.
const char* GlyphFontFamily(const GlyphFont* font);
const char* GlyphFontFile(const GlyphFont* font);

enum class GlyphFormat {
  Bitmap1,  // 1 bit per pixel, the leftmost pixel in the byte's top bit
  Gray17,   // 1 byte per pixel, coverage in 17 levels 0-16: (c * 16 + 127) / 255 of the
            // 8-bit coverage c, so only full coverage is 16
};

struct GlyphMetrics {
  uint32_t blackBoxWidth = 0;   // the smallest box holding every inked pixel
  uint32_t blackBoxHeight = 0;
  int32_t originX = 0;          // the box's left edge relative to the pen position
  int32_t originY = 0;          // the box's top edge above the baseline (up is positive)
  int16_t cellIncX = 0;         // pen movement after this character
  int16_t cellIncY = 0;
};

// Bytes in one bitmap row: rows are padded to 4 bytes in both formats.
uint32_t GlyphRowBytes(GlyphFormat format, uint32_t width);

// Renders one character. Rows run top to bottom, GlyphRowBytes(format, blackBoxWidth) bytes
// each. Returns the bitmap's size in bytes, having filled `metrics` (when given) and, when
// `buffer` is given, the bitmap; a null buffer only measures, so callers ask for the size
// first and then for the bitmap (the second call reuses the first one's rendering).
// 0 = an empty glyph (a space; control characters, which also do not advance): black box
// 0 x 0. -1 = the code is not a character of the font's code page, or the buffer is smaller
// than the bitmap; nothing is written then. A character the face lacks gets the face's
// missing-glyph box. A pixel is set in the 1-bit bitmap exactly when its 17-level value is
// 8 or more, so both formats give the same shape and black box.
int32_t GetGlyphBitmap(GlyphFont* font, uint32_t code, GlyphFormat format, GlyphMetrics* metrics,
                       void* buffer, uint32_t bufferSize);

// The Unicode character of a code in a character set's code page; false when it is none.
bool GlyphCodeToUnicode(int32_t charSet, uint32_t code, char32_t* out);

// UTF-8 text to the code page of a character set, NUL-terminated in `out`. The bytes written
// without the NUL, or -1 when the set is unknown, the text is not valid UTF-8, a character
// has no code in the code page, or the result does not fit in outSize bytes.
int32_t GlyphUtf8ToCode(int32_t charSet, const char* utf8, char* out, uint32_t outSize);

// The first character of UTF-8 text of `size` bytes (nothing past them is read): its byte
// count, with the code point in *out. A malformed run (a stray or invalid byte, an overlong
// form, a surrogate, beyond U+10FFFF, a sequence broken off) is the longest start of a
// sequence that could still have been valid, or one byte, and gives U+FFFD, as Unicode's
// recommended practice has it; *cut (when given) then tells whether the run was a valid
// start that the size ended. 0 when size is 0.
int32_t DecodeUtf8(const char* text, size_t size, char32_t* out, bool* cut = nullptr);

// Finds an installed face that covers a language, a fontconfig language tag ("fr", "ru",
// "zh-cn", "ko"; capitals and "_" are accepted): the first of `families` (`count` UTF-8
// names) that is installed and covers it, else fontconfig's best match that covers it. A tag
// fontconfig has no orthography for falls back to its language part ("pt-br" → "pt"), and a
// bare language it knows only by territory ("zh") takes any of them. Writes the family
// name, UTF-8, NUL-terminated, and returns its length; -1 when no installed scalable face
// covers the language or the name does not fit (out is then the empty string).
int32_t FindFaceForLanguage(const char* language, const char* const* families, int32_t count,
                            char* out, uint32_t outSize);

// Starts loading the font configuration on a worker thread, so that the first
// CreateGlyphFont finds it ready instead of loading it then (start-up calls this before its
// other work). Optional; the first font waits for the worker when it is still busy.
void PrepareGlyphService();

// Releases the font library and the font configuration once no font is alive (tests and
// shutdown; the next creation starts them again). Returns false while fonts are alive.
bool ShutdownGlyphService();

}  // namespace plat

// Fonts and glyph bitmaps on FreeType. A font is one face at one pixel size, with bold and
// italic simulated when the face has neither. Every character is rendered once as 8-bit
// coverage and both bitmap formats are made from it, so plain and anti-aliased text have
// the same shapes and black boxes.
#include "platform/Glyph.h"

#include "GlyphInternal.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

using plat::glyph::CharSetInfo;

// fontconfig 2.14 loses the pattern of a <rejectfont> rule while it parses the system's
// configuration (Debian's 70-no-bitmaps.conf has one), once per process. Its frames carry no
// frame pointers, so only the whole library can be named to the leak checker of sanitizer
// builds. Weak: a program's own list takes over.
#if defined(__SANITIZE_ADDRESS__)
#define GLYPH_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GLYPH_LEAK_CHECKED 1
#endif
#endif
#ifdef GLYPH_LEAK_CHECKED
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
#endif

namespace {

// One character's coverage, 0-16 per pixel, trimmed to its black box.
struct Coverage {
  uint32_t code = 0;
  std::vector<uint8_t> levels;  // width x height, rows top to bottom
  uint32_t width = 0, height = 0;
  int32_t left = 0, top = 0;  // box position: from the pen, and above the baseline
  int32_t advance = 0;
};

}  // namespace

struct plat::GlyphFont {
  const CharSetInfo* set = nullptr;
  FT_Face face = nullptr;
  std::string family, file;
  plat::GlyphTextMetrics metrics;
  int32_t embolden = 0;  // pixels added to each stroke's width for a face with no bold
  bool oblique = false;  // slant the outlines for a face with no italic
  bool haveLast = false;
  Coverage last;  // the size query's rendering, reused by the bitmap request after it
};

namespace plat {
namespace {

constexpr int32_t kMaxHeight = 1024;
constexpr int32_t kDefaultHeight = 16;
// About 12 degrees, the slant FreeType itself uses for synthetic italics.
constexpr FT_Fixed kObliqueShear = 0x0366A;
// The IPA faces carry almost no hinting instructions; the auto-hinter's ideograph support
// snaps their strokes to whole pixels, which keeps 16-pixel kanji crisp. Monochrome hinting
// is used for both formats so that they share one shape.
constexpr FT_Int32 kLoadFlags = FT_LOAD_NO_BITMAP | FT_LOAD_FORCE_AUTOHINT | FT_LOAD_TARGET_MONO;
// Latin letters keep their designed widths: hinted only vertically, so their shapes match
// the unhinted advances and an "m" never stands apart from the "i" after it.
constexpr FT_Int32 kLatinLoadFlags = FT_LOAD_NO_BITMAP | FT_LOAD_FORCE_AUTOHINT | FT_LOAD_TARGET_LIGHT;

std::mutex g_lock;
FT_Library g_library = nullptr;
int g_liveFonts = 0;
bool g_toldNoJapaneseFace = false;

int64_t RoundDiv64(int64_t numerator, int64_t denominator) {
  return (numerator * 2 + denominator) / (denominator * 2);
}
int32_t RoundDiv(int64_t numerator, int64_t denominator) {
  return static_cast<int32_t>(RoundDiv64(numerator, denominator));
}

// The level of 8-bit coverage c: (c * 16 + 127) / 255, so 0 stays 0, 255 is 16 and the
// levels in between are spaced evenly.
uint8_t CoverageLevel(uint8_t c) { return static_cast<uint8_t>((c * 16 + 127) / 255); }

bool IsControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

// Scripts written in square cells: kana, ideographs and Hangul take the grid-snapping
// hinting of the Japanese sets; letters of alphabetic scripts keep their designed widths.
bool IsIdeographic(char32_t c) {
  return (c >= 0x1100 && c <= 0x11FF) ||    // Hangul Jamo
         (c >= 0x2E80 && c <= 0x9FFF) ||    // CJK radicals, punctuation, kana, ideographs
         (c >= 0xA960 && c <= 0xA97F) ||    // Hangul Jamo extended
         (c >= 0xAC00 && c <= 0xD7FF) ||    // Hangul syllables
         (c >= 0xF900 && c <= 0xFAFF) ||    // compatibility ideographs
         (c >= 0xFE30 && c <= 0xFE4F) ||    // CJK compatibility forms
         (c >= 0xFF00 && c <= 0xFFEF) ||    // full-width and half-width forms
         (c >= 0x20000 && c <= 0x3FFFF);    // supplementary ideographs
}

void TellNoJapaneseFace() {
  if (g_toldNoJapaneseFace) return;
  g_toldNoJapaneseFace = true;
  std::fprintf(stderr,
               "glyph: no installed font covers Japanese text (kana and kanji); "
               "install the Debian package fonts-ipafont-gothic\n");
}

// Line metrics from the face's ascender and descender, which the Japanese gothics draw to
// one em, as the classic gothic does: 16 pixels give 14 above the baseline and 2 below.
bool SetSizeAndMetrics(GlyphFont* font, int32_t height, int32_t weight, bool simulateBold,
                       bool italic, int32_t charSet) {
  FT_Face face = font->face;
  int64_t upem = face->units_per_EM > 0 ? face->units_per_EM : 2048;
  int64_t above = face->ascender, below = -face->descender;
  if (above + below <= 0) above = face->bbox.yMax, below = -face->bbox.yMin;
  if (above + below <= 0) above = upem * 7 / 8, below = upem / 8;
  GlyphTextMetrics& m = font->metrics;
  int32_t ppem;
  if (height > 0) {
    // A face with a tiny line (a broken one) must not ask FreeType for giant sizes.
    ppem = static_cast<int32_t>(
        std::clamp<int64_t>(RoundDiv64(height * upem, above + below), 1, 2 * kMaxHeight));
    m.ascent = RoundDiv(height * above, above + below);
    m.descent = height - m.ascent;
  } else {
    ppem = -height;
    m.ascent = RoundDiv(ppem * above, upem);
    m.descent = RoundDiv(ppem * below, upem);
  }
  if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(ppem)) != 0) return false;
  font->embolden = simulateBold ? std::max(1, RoundDiv(ppem, 24)) : 0;
  m.height = m.ascent + m.descent;
  m.internalLeading = std::max(0, m.height - ppem);
  m.externalLeading = std::max<int32_t>(0, RoundDiv(ppem * (face->height - above - below), upem));
  auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  int64_t average = os2 && os2->xAvgCharWidth > 0 ? os2->xAvgCharWidth : upem / 2;
  m.averageCharWidth = RoundDiv(ppem * average, upem) + font->embolden;
  m.maxCharWidth = RoundDiv(ppem * face->max_advance_width, upem) + font->embolden;
  m.weight = weight;
  m.overhang = 0;
  m.italic = italic;
  m.charSet = charSet;
  return true;
}

GlyphFont* OpenFont(const glyph::FaceChoice& choice, const CharSetInfo& set,
                    const GlyphFontRequest& request, int32_t height, int32_t weight) {
  FT_Face face = nullptr;
  if (FT_New_Face(g_library, choice.file.c_str(), choice.index, &face) != 0) return nullptr;
  if (!FT_IS_SCALABLE(face) || FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0) {
    FT_Done_Face(face);
    return nullptr;
  }
  auto* font = new GlyphFont;
  font->set = &set;
  font->face = face;
  font->family = choice.family;
  font->file = choice.file;
  // Semi-bold and heavier asked of a face that has no bold of its own is simulated.
  bool simulateBold = weight >= 600 && choice.weight < 600;
  if (!SetSizeAndMetrics(font, height, weight, simulateBold, request.italic, request.charSet)) {
    FT_Done_Face(face);
    delete font;
    return nullptr;
  }
  font->oblique = request.italic && !choice.italic;
  return font;
}

// Copies FreeType's 8-bit coverage as levels, widening each row by the emboldening:
// a pixel takes its own coverage plus its left neighbour's, which smears every stroke one
// pixel to the right.
void TakeBitmap(const FT_Bitmap& bitmap, int32_t embolden, std::vector<uint8_t>* levels,
                uint32_t* width) {
  uint32_t w = bitmap.width + static_cast<uint32_t>(embolden);
  levels->assign(static_cast<size_t>(w) * bitmap.rows, 0);
  uint32_t stride = static_cast<uint32_t>(bitmap.pitch < 0 ? -bitmap.pitch : bitmap.pitch);
  for (uint32_t y = 0; y < bitmap.rows; ++y) {
    uint32_t source = bitmap.pitch >= 0 ? y : bitmap.rows - 1 - y;
    const uint8_t* in = bitmap.buffer + static_cast<size_t>(source) * stride;
    uint8_t* row = levels->data() + static_cast<size_t>(y) * w;
    if (bitmap.width) std::memcpy(row, in, bitmap.width);
    for (int32_t pass = 0; pass < embolden; ++pass)
      for (uint32_t x = w; x-- > 1;)
        row[x] = static_cast<uint8_t>(std::min(255, row[x] + row[x - 1]));
    for (uint32_t x = 0; x < w; ++x) row[x] = CoverageLevel(row[x]);
  }
  *width = w;
}

// Cuts the rows and columns without ink; an inkless glyph ends up 0 x 0.
void TrimToInk(Coverage* c) {
  uint32_t minX = c->width, maxX = 0, minY = c->height, maxY = 0;
  bool inked = false;
  for (uint32_t y = 0; y < c->height; ++y)
    for (uint32_t x = 0; x < c->width; ++x)
      if (c->levels[static_cast<size_t>(y) * c->width + x]) {
        minX = std::min(minX, x), maxX = std::max(maxX, x);
        minY = std::min(minY, y), maxY = std::max(maxY, y);
        inked = true;
      }
  if (!inked) {
    c->levels.clear();
    c->width = c->height = 0;
    c->left = c->top = 0;
    return;
  }
  uint32_t w = maxX - minX + 1, h = maxY - minY + 1;
  std::vector<uint8_t> box(static_cast<size_t>(w) * h);
  for (uint32_t y = 0; y < h; ++y)
    std::memcpy(&box[static_cast<size_t>(y) * w],
                &c->levels[static_cast<size_t>(y + minY) * c->width + minX], w);
  c->levels = std::move(box);
  c->width = w, c->height = h;
  c->left += static_cast<int32_t>(minX);
  c->top -= static_cast<int32_t>(minY);
}

bool RenderOutline(GlyphFont* font, char32_t character, Coverage* out) {
  FT_Face face = font->face;
  // Glyph 0 is the face's missing-glyph box, shown for characters the face lacks.
  FT_UInt index = FT_Get_Char_Index(face, character);
  bool latin = font->set && (font->set->charSet == kCharSetAnsi ||
                             (font->set->unicode && !IsIdeographic(character)));
  if (FT_Load_Glyph(face, index, latin ? kLatinLoadFlags : kLoadFlags) != 0) return false;
  FT_GlyphSlot slot = face->glyph;
  if (slot->format != FT_GLYPH_FORMAT_OUTLINE) return false;
  if (font->oblique) {
    FT_Matrix shear = {0x10000, kObliqueShear, 0, 0x10000};
    FT_Outline_Transform(&slot->outline, &shear);
  }
  // The advance is the unhinted one, rounded: the auto-hinter may nudge a hinted advance by
  // a pixel, which would break the fixed cells of a fixed-pitch face.
  out->advance = static_cast<int32_t>((slot->linearHoriAdvance + 0x8000) >> 16) + font->embolden;
  if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return false;
  if (slot->bitmap.pixel_mode != FT_PIXEL_MODE_GRAY) return false;
  TakeBitmap(slot->bitmap, font->embolden, &out->levels, &out->width);
  out->height = slot->bitmap.rows;
  out->left = slot->bitmap_left;
  out->top = slot->bitmap_top;
  TrimToInk(out);
  return true;
}

// Renders a character, or takes the rendering of the call just before for the same code.
const Coverage* Render(GlyphFont* font, uint32_t code) {
  if (font->haveLast && font->last.code == code) return &font->last;
  font->haveLast = false;
  char32_t character = 0;
  if (!glyph::CodeToUnicode(*font->set, code, &character)) return nullptr;
  Coverage c;
  c.code = code;
  if (!IsControl(character) && !RenderOutline(font, character, &c)) return nullptr;
  font->last = std::move(c);
  font->haveLast = true;
  return &font->last;
}

void WriteBitmap(const Coverage& c, GlyphFormat format, uint8_t* out) {
  uint32_t row = GlyphRowBytes(format, c.width);
  std::memset(out, 0, static_cast<size_t>(row) * c.height);
  for (uint32_t y = 0; y < c.height; ++y) {
    const uint8_t* in = &c.levels[static_cast<size_t>(y) * c.width];
    uint8_t* dst = out + static_cast<size_t>(y) * row;
    for (uint32_t x = 0; x < c.width; ++x) {
      if (format == GlyphFormat::Gray17) dst[x] = in[x];
      else if (in[x] >= 8) dst[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }
  }
}

}  // namespace

GlyphFont* CreateGlyphFont(const GlyphFontRequest& request) {
  std::lock_guard<std::mutex> hold(g_lock);
  const CharSetInfo* set = glyph::FindCharSet(request.charSet);
  if (!set) return nullptr;
  int32_t height = request.height == 0 ? kDefaultHeight : request.height;
  if (height > kMaxHeight || height < -kMaxHeight) return nullptr;
  int32_t weight = request.weight <= 0 ? 400 : std::min(request.weight, 1000);
  std::u32string name;
  bool named = set->unicode ? glyph::Utf8ToUtf32(request.face, &name)
                            : glyph::Cp932ToUtf32(request.face, &name);
  if (!named) name.clear();  // a name nobody has
  if (!g_library && FT_Init_FreeType(&g_library) != 0) {
    g_library = nullptr;
    return nullptr;
  }
  glyph::FaceChoice choice;
  if (!glyph::MatchFace(name, *set, weight, request.italic, request.fixedPitch, &choice)) {
    if (set->japanese) TellNoJapaneseFace();
    return nullptr;
  }
  GlyphFont* font = OpenFont(choice, *set, request, height, weight);
  if (font) ++g_liveFonts;
  return font;
}

void DeleteGlyphFont(GlyphFont* font) {
  if (!font) return;
  std::lock_guard<std::mutex> hold(g_lock);
  FT_Done_Face(font->face);
  delete font;
  --g_liveFonts;
}

bool GetGlyphTextMetrics(const GlyphFont* font, GlyphTextMetrics* out) {
  if (!font || !out) return false;
  std::lock_guard<std::mutex> hold(g_lock);
  *out = font->metrics;
  return true;
}

const char* GlyphFontFamily(const GlyphFont* font) { return font ? font->family.c_str() : ""; }
const char* GlyphFontFile(const GlyphFont* font) { return font ? font->file.c_str() : ""; }

uint32_t GlyphRowBytes(GlyphFormat format, uint32_t width) {
  uint32_t bytes = format == GlyphFormat::Gray17 ? width : (width + 7) / 8;
  return (bytes + 3) & ~3u;
}

int32_t GetGlyphBitmap(GlyphFont* font, uint32_t code, GlyphFormat format, GlyphMetrics* metrics,
                       void* buffer, uint32_t bufferSize) {
  if (!font) return -1;
  std::lock_guard<std::mutex> hold(g_lock);
  const Coverage* c = Render(font, code);
  if (!c) return -1;
  uint32_t size = GlyphRowBytes(format, c->width) * c->height;
  if (buffer && bufferSize < size) return -1;
  if (metrics) {
    metrics->blackBoxWidth = c->width;
    metrics->blackBoxHeight = c->height;
    metrics->originX = c->left;
    metrics->originY = c->top;
    metrics->cellIncX = static_cast<int16_t>(c->advance);
    metrics->cellIncY = 0;
  }
  if (buffer && size) WriteBitmap(*c, format, static_cast<uint8_t*>(buffer));
  return static_cast<int32_t>(size);
}

bool GlyphCodeToUnicode(int32_t charSet, uint32_t code, char32_t* out) {
  const CharSetInfo* set = glyph::FindCharSet(charSet);
  return set && out && glyph::CodeToUnicode(*set, code, out);
}

int32_t GlyphUtf8ToCode(int32_t charSet, const char* utf8, char* out, uint32_t outSize) {
  const CharSetInfo* set = glyph::FindCharSet(charSet);
  size_t produced = 0;
  if (!set || !utf8 || !out || outSize == 0 ||
      !glyph::Utf8ToCodePage(*set, utf8, out, outSize - 1, &produced))
    return -1;
  out[produced] = '\0';
  return static_cast<int32_t>(produced);
}

int32_t FindFaceForLanguage(const char* language, const char* const* families, int32_t count,
                            char* out, uint32_t outSize) {
  if (out && outSize > 0) out[0] = '\0';
  if (!language || !out || outSize == 0 || count < 0 || (count > 0 && !families)) return -1;
  std::lock_guard<std::mutex> hold(g_lock);
  std::string family;
  if (!glyph::MatchLanguageFace(language, families, count, &family) || family.size() >= outSize)
    return -1;
  std::memcpy(out, family.c_str(), family.size() + 1);
  return static_cast<int32_t>(family.size());
}

void PrepareGlyphService() {
  std::lock_guard<std::mutex> hold(g_lock);
  glyph::PrepareFaceConfig();
}

bool ShutdownGlyphService() {
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_liveFonts > 0) return false;
  if (g_library) FT_Done_FreeType(g_library);
  g_library = nullptr;
  glyph::ReleaseFaceConfig();
  return true;
}

}  // namespace plat

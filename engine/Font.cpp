// Text: font handles, their glyph caches, and strings drawn glyph by glyph from them.
//
// A font renders each character once through the glyph service into a cell of its cache:
// with hardware drawing a texture graph of white glyphs whose alpha is the coverage (and,
// for edged fonts, a right half holding the outlines), otherwise a plain memory image.
// Cells are handed out first in, first out, so the cache stays bounded.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Areas.h"
#include "FontInternal.h"
#include "GraphicsInternal.h"
#include "LogInternal.h"
#include "SystemState.h"
#include "engine/BaseImage.h"
#include "engine/Font.h"
#include "engine/Graphics.h"
#include "engine/Log.h"
#include "engine/Memory.h"
#include "engine/Window.h"

namespace {

// Settings a font is made from; the default font's live in g_defaults.
struct FontSettings {
  char face[64];
  int size, thickness, type, charSetCode, edgeSize, italic, spacing;
};

constexpr int kFontSlots = 40;
constexpr int kDefaultSize = 16;
constexpr int kDefaultThickness = 6;
constexpr int kDefaultEdgeSize = 1;
constexpr int kTextureCacheSide = 512;
constexpr int kMinimumTextureCells = 10;
constexpr int kMemoryCacheArea = 327680;
constexpr int kMinimumMemoryCells = 20;
constexpr int kLocalCharacters = 256;
constexpr int kCacheTextureDepth = 32;
constexpr int kMaxCellWidth = 1024;
constexpr uint32_t kIdeographicSpace = 0x4081;  // bytes 0x81 0x40 as a code-map index
constexpr uint32_t kUnicodeIdeographicSpace = 0x3000;
constexpr uint32_t kLastCodePoint = 0x10FFFF;
// Pens and glyph positions are kept well inside int range, whatever the spacing.
constexpr int64_t kFarAway = int64_t{1} << 30;

const char kClassicGothic[] = "ＭＳ ゴシック";

void ReleaseFontRecord(HandleRecord* record);

HandleTable g_fontTable(kHandleFont, sizeof(FontRecord), ReleaseFontRecord);
int g_defaultFont = -1;
FontSettings g_defaults = {};

const GlyphServiceTable kPlatformGlyphs = {plat::CreateGlyphFont, plat::DeleteGlyphFont,
                                           plat::GetGlyphTextMetrics, plat::GetGlyphBitmap};
GlyphServiceTable g_glyphs = kPlatformGlyphs;
int g_textureCacheEnabled = 1;

// Bitmaps of ordinary glyphs fit here; larger ones take a block for the batch.
struct GlyphScratch {
  uint8_t local[4096];
  uint8_t* heap = nullptr;
  uint32_t heapSize = 0;
  // The contents don't survive the next call: a larger request frees the old heap block before
  // taking a new one.
  uint8_t* Get(uint32_t size);
  ~GlyphScratch() {
    if (heap) MemFree(heap);
  }
};

void ResetDefaultSettings();
int SystemCharSetCode();
int PlatformCharSet(int charSetCode);
FontSettings SettingsOf(const FontRecord* font);
FontSettings NormalisedDefaults();
bool SameFontShape(const FontSettings& a, const FontSettings& b);
int CreateFromSettings(const FontSettings& s, int slot, int check);
int CreatePlatformFont(FontRecord* font);
int MeasureCells(FontRecord* font);
int PrepareTextureCache(FontRecord* font);
int PrepareMemoryCache(FontRecord* font);
void ResetCache(FontRecord* font);
int EdgeOf(const FontRecord* font);
bool IsLeadByteFor(int charSetCode, unsigned char byte);
int NextCharacter(int charSetCode, const char* text, size_t limit, size_t at, uint32_t* code,
                  bool* cut);
uint32_t PlatformCode(const FontRecord* font, uint32_t mapCode);
bool IsSpaceCode(const FontRecord* font, uint32_t mapCode);
GlyphSlot* CachedSlot(FontRecord* font, uint32_t mapCode);
int RenderOne(FontRecord* font, uint32_t mapCode, GlyphScratch* scratch);
void ClearCell(FontRecord* font, int index);
uint8_t* StagingRow(FontRecord* font, int y);
void PutTexel(const FontRecord* font, uint8_t* row, int x, uint32_t value);
void CellOrigin(const FontRecord* font, int index, int* x, int* y);
void StoreGlyph(FontRecord* font, int index, const uint8_t* bits, uint32_t row, int width, int height,
                bool antialiased);
void SpreadEdge(const FontRecord* font, const uint8_t* levels, int width, int height, uint8_t* edge);
int DrawCachedText(int x, int y, const char* text, int color, FontRecord* font, int edgeColor,
                   int vertical);
int WalkText(FontRecord* font, const char* text, int byteCount, int x, int y, bool draw, int textRgb[3],
             int edgeRgb[3], int vertical, double* width);
int PenToInt(double pen);
void DropCutLeadByte(char* text);

// The on-screen log's font.
int LogFontCreate(int* deletedFlag);
void LogFontDelete(int font);
int LogFontCharWidth(const char* character, int bytes, int font);
void LogFontDrawLine(int x, int y, const char* text, int font);
const ScreenLogFontHooks kLogFontHooks = {LogFontCreate, LogFontDelete, LogFontCharWidth, LogFontDrawLine};

// The graphics side of the texture cache and of drawing.
bool HardwareDrawing();
bool ScreenIsEightBit();
int CreateCacheGraphs(FontRecord* font);
void MakeStagingLevels(FontRecord* font);
void UploadCells(FontRecord* font, int x, int y, int width, int height);
void UploadWholeCache(FontRecord* font);
void RebuildLostCache(FontRecord* font);
int DrawGlyph(const FontRecord* font, const GlyphSlot* slot, int graph, int x, int y);
int DrawMemoryGlyph(FontRecord* font, const GlyphSlot* slot, int x, int y, const int textRgb[3],
                    const int edgeRgb[3]);
void GetBrightness(int* red, int* green, int* blue);

}  // namespace

// --- life cycle ------------------------------------------------------------------------------

int InitializeFontSystem() {
  DeleteAllHandles(&g_fontTable, DeleteFontHandle);
  g_fontTable.nextCheck = 0;
  g_defaultFont = -1;
  ResetDefaultSettings();
  SetScreenLogFontHooks(&kLogFontHooks);
  CreateDefaultFont();
  return 0;
}

int EndFontSystem() {
  DeleteAllHandles(&g_fontTable, DeleteFontHandle);
  g_defaultFont = -1;
  SetScreenLogFontHooks(nullptr);
  return 0;
}

int RecreateAllFonts() {
  for (int slot = 0; slot < kFontSlots; ++slot) {
    auto* font = reinterpret_cast<FontRecord*>(HandleRecordAt(&g_fontTable, slot));
    if (!font) continue;
    // Copied out because DeleteFontHandle below destroys the record it comes from. Making the font
    // again in the same slot with the same check number gives it the handle value the holder
    // already has.
    FontSettings settings = SettingsOf(font);
    int check = font->header.check;
    int* holderFlag = font->header.deletedFlag;
    // The holder keeps its handle: the record goes without telling it.
    font->header.deletedFlag = nullptr;
    DeleteFontHandle(font->header.handle);
    int handle = CreateFromSettings(settings, slot, check);
    if (handle == -1) {
      // The flag was detached above, so a font that can't be made again is reported to its holder
      // here.
      if (holderFlag) *holderFlag = 1;
      continue;
    }
    LookupFont(handle)->spacing = settings.spacing;
    SetHandleDeletedFlag(&g_fontTable, handle, holderFlag);
  }
  return 0;
}

int CreateDefaultFont() {
  LogText("フォントの初期化を行います\n");
  IncreaseLogIndent();
  FontSettings settings = NormalisedDefaults();
  // A default font that exists keeps the settings it was made with, even if the defaults have been
  // changed since. They are read before all fonts are deleted, and that deletion covers fonts the
  // program made too, not just the default one.
  if (const FontRecord* old = LookupFont(g_defaultFont)) settings = SettingsOf(old);
  DeleteAllHandles(&g_fontTable, DeleteFontHandle);
  g_defaultFont = CreateFromSettings(settings, -1, -1);
  if (FontRecord* font = LookupFont(g_defaultFont)) font->spacing = settings.spacing;
  DecreaseLogIndent();
  LogText("フォントの初期化は正常に終了しました\n");
  return 0;
}

// The setters for face, size, thickness, type and edge just store values; DrawFormattedText calls
// this so that a change takes effect at the next formatted string. An unchanged shape returns
// early, which keeps the glyph cache and the handle.
int UpdateDefaultFont() {
  FontSettings wanted = NormalisedDefaults();
  if (const FontRecord* font = LookupFont(g_defaultFont))
    if (SameFontShape(SettingsOf(font), wanted)) return 0;
  if (g_defaultFont != -1) DeleteFontHandle(g_defaultFont);
  g_defaultFont = CreateFromSettings(wanted, -1, -1);
  if (FontRecord* font = LookupFont(g_defaultFont)) font->spacing = g_defaults.spacing;
  return 0;
}

int GetDefaultFontHandle() { return g_defaultFont; }

int SetDefaultFontFace(const char* face) {
  // A name of 64 bytes or more is refused rather than cut, leaving the old face in place. Null
  // stores an empty name, which lets CreatePlatformFont choose.
  if (face && std::strlen(face) >= sizeof g_defaults.face) return -1;
  std::snprintf(g_defaults.face, sizeof g_defaults.face, "%s", face ? face : "");
  return 0;
}

int SetDefaultFontSize(int size) {
  g_defaults.size = size == -1 ? kDefaultSize : size;
  return 0;
}

int SetDefaultFontThickness(int thickness) {
  g_defaults.thickness = thickness == -1 ? kDefaultThickness : thickness;
  return 0;
}

int SetDefaultFontType(int type) {
  g_defaults.type = type == -1 ? 0 : (type & 3);
  return 0;
}

int SetDefaultFontEdgeSize(int edgeSize) {
  g_defaults.edgeSize = edgeSize < 0 ? kDefaultEdgeSize : edgeSize;
  return 0;
}

int SetDefaultFontSpacing(int spacing) {
  // Spacing is no part of the rendered glyphs, so it goes straight to the live default font and
  // needs no new one.
  g_defaults.spacing = spacing;
  if (FontRecord* font = LookupFont(g_defaultFont)) font->spacing = spacing;
  return 0;
}

// The table is copied, and null brings the platform's back. A font's platform object is released
// through whichever table is installed at that time.
void SetGlyphService(const GlyphServiceTable* table) { g_glyphs = table ? *table : kPlatformGlyphs; }

void SetFontTextureCacheEnabled(int enabled) { g_textureCacheEnabled = enabled != 0; }

// --- font handles ----------------------------------------------------------------------------

int CreateFontToHandle(const char* face, int size, int thickness, int type, int charSet, int edgeSize,
                       int italic, int slot, int checkNumber) {
  if (g_engine.destroyed) return -1;
  type = type == -1 ? 0 : (type & 3);
  // An edge wider than 1 switches the edge bit on by itself. A width of 1 doesn't, so such a font
  // needs the bit in type.
  if (edgeSize > 1) type |= kFontTypeEdge;
  int charSetCode = charSet == -1 ? SystemCharSetCode() : charSet;
  int handle = AddHandleAt(&g_fontTable, slot, checkNumber);
  if (handle == -1) return -1;
  auto* font = LookupRecord<FontRecord>(&g_fontTable, handle);
  // Set before anything can fail, because ReleaseFontRecord deletes a graph whose field isn't -1.
  font->glyphGraph = font->edgeGraph = -1;
  // Anti-aliasing is dropped on an eight-bit screen; NormalisedDefaults does the same so that its
  // comparison with the font holds.
  if (ScreenIsEightBit()) type &= ~kFontTypeAntialias;
  font->edgeSize = edgeSize < 0 ? kDefaultEdgeSize : edgeSize;
  font->type = type;
  font->size = size == -1 ? kDefaultSize : size;
  font->thickness = thickness == -1 ? kDefaultThickness : thickness;
  font->italic = italic != 0;
  font->spacing = 0;
  font->charSetCode = charSetCode;
  bool faceFits = !face || std::strlen(face) < sizeof font->face;
  if (faceFits) std::snprintf(font->face, sizeof font->face, "%s", face ? face : "");
  font->textureCache = HardwareDrawing() && g_textureCacheEnabled;
  // A cut face name would name some other face, and an unknown character set selects none.
  if (!faceFits || PlatformCharSet(charSetCode) < 0) {
    LogText(face && face[0] ? "指定のフォントの作成に失敗しました\n" : "フォントの作成に失敗しました\n");
    DeleteHandle(&g_fontTable, handle);
    return -1;
  }
  // The order matters: cells are measured from the platform font and the caches are sized from the
  // cells. When the texture graphs can't be made, PrepareTextureCache clears textureCache and
  // returns 0, so the last test then builds the memory cache instead.
  if (CreatePlatformFont(font) != 0 || MeasureCells(font) != 0 ||
      (font->textureCache && PrepareTextureCache(font) != 0) ||
      (!font->textureCache && PrepareMemoryCache(font) != 0)) {
    DeleteHandle(&g_fontTable, handle);
    return -1;
  }
  // Clears the staging image, which is fresh memory until now, and the upload then gives the
  // texture the same blank cells.
  ResetCache(font);
  if (font->textureCache) UploadWholeCache(font);
  return handle;
}

int DeleteFontHandle(int handle) { return DeleteHandle(&g_fontTable, handle); }

int SetFontSpacing(int spacing, int handle) {
  FontRecord* font = LookupFont(handle);
  if (!font) return -1;
  font->spacing = spacing;
  return 0;
}

int GetFontLineHeight(int handle) {
  const FontRecord* font = LookupFont(handle);
  return font ? font->cellHeight : -1;
}

FontRecord* LookupFont(int handle) { return LookupRecord<FontRecord>(&g_fontTable, handle); }

int SetFontDeletedFlag(int handle, int* flag) { return SetHandleDeletedFlag(&g_fontTable, handle, flag); }

GlyphCacheLayout TextureCacheLayout(int cellWidth) {
  // Starts at 512 by 512 and doubles the shorter side, width first when equal, until ten cells
  // fit. Cells of 24 give 21 * 21 = 441 at once. Cells of 200 give 2 * 2 = 4, so the width becomes
  // 1024 and 5 * 2 = 10 is enough, with two cells in a column. The capacity is capped at
  // kMaxGlyphSlots. cellWidth must not be 0.
  GlyphCacheLayout layout = {kTextureCacheSide, kTextureCacheSide, 0, 0};
  auto cells = [&] { return (layout.width / cellWidth) * (layout.height / cellWidth); };
  while (cells() < kMinimumTextureCells) {
    if (layout.height < layout.width) layout.height *= 2;
    else layout.width *= 2;
  }
  layout.capacity = cells() < kMaxGlyphSlots ? cells() : kMaxGlyphSlots;
  layout.cellsPerColumn = layout.height / cellWidth;
  return layout;
}

GlyphCacheLayout MemoryCacheLayout(int cellWidth) {
  // Lays the cells out in a single column. Cells of 24 give 327680 / 576 = 568; cells of 200 give
  // 8, raised to 20. Both are then held to kMaxGlyphSlots.
  int capacity = kMemoryCacheArea / (cellWidth * cellWidth);
  if (capacity < kMinimumMemoryCells) capacity = kMinimumMemoryCells;
  if (capacity > kMaxGlyphSlots) capacity = kMaxGlyphSlots;
  return {cellWidth, capacity * cellWidth, capacity, capacity};
}

// --- the glyph cache -------------------------------------------------------------------------

int AddStringToCache(int count, const char* text, int handle, uint8_t* out, int* characters) {
  FontRecord* font = LookupFont(handle);
  if (!font || !text) return -1;
  size_t limit = count < 0 ? std::strlen(text) : strnlen(text, static_cast<size_t>(count));
  // When the count, not the terminator, ends the text, a UTF-8 character it cuts is not part
  // of it: a line revealed byte by byte never shows half a character as a replacement.
  bool countEnds = count >= 0 && limit == static_cast<size_t>(count);
  uint32_t missing[kMaxGlyphSlots];
  int missingCount = 0;
  int found = 0;
  for (size_t at = 0; at < limit; ++found) {
    uint32_t code = 0;
    bool cut = false;
    int bytes = NextCharacter(font->charSetCode, text, limit, at, &code, &cut);
    if (cut && countEnds) break;
    // The record is the code-map code in three bytes, low first: for the code pages the
    // character's bytes, for UTF-8 the code point.
    if (out) {
      out[found * 3] = static_cast<uint8_t>(code);
      out[found * 3 + 1] = static_cast<uint8_t>(code >> 8);
      out[found * 3 + 2] = static_cast<uint8_t>(code >> 16);
    }
    at += bytes;
    if (CachedSlot(font, code) || missingCount >= font->capacity) continue;
    bool repeat = false;
    for (int i = 0; i < missingCount && !repeat; ++i) repeat = missing[i] == code;
    if (!repeat) missing[missingCount++] = code;
  }
  if (missingCount > 0) RenderGlyphs(handle, missingCount, missing);
  if (characters) *characters = found;
  return 0;
}

int RenderGlyphs(int handle, int count, const uint32_t* codes) {
  FontRecord* font = LookupFont(handle);
  if (!font || (count > 0 && !codes)) return -1;
  GlyphScratch scratch;
  bool unicode = font->charSetCode == kFontCharSetUtf8;
  for (int i = 0; i < count; ++i) {
    if (unicode && codes[i] > kLastCodePoint) continue;
    RenderOne(font, unicode ? codes[i] : codes[i] & 0xFFFF, &scratch);
  }
  return 0;
}

// --- string drawing --------------------------------------------------------------------------

void DrawFormattedText(int x, int y, int color, const char* format, ...) {
  if (!format) return;
  char buffer[2048];
  va_list args;
  va_start(args, format);
  // The return value is the full length, so 2048 or more means the text was cut to 2047 bytes and
  // may end in half a character.
  int written = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (written < 0) return;
  if (written >= static_cast<int>(sizeof buffer)) DropCutLeadByte(buffer);
  UpdateDefaultFont();
  DrawTextWithFont(x, y, buffer, color, g_defaultFont, 0, 0);
}

int DrawTextWithFont(int x, int y, const char* text, int color, int fontHandle, int edgeColor, int vertical) {
  if (!text || !text[0]) return 0;
  FontRecord* font = LookupFont(fontHandle);
  if (!font) return LogText("フォントハンドル値が異常です\n");
  if (g_engine.initialised && !g_engine.active) WaitWhileInactive();
  // Done before the walk, since it may replace the graph handles and empty the code map that the
  // walk reads.
  if (font->textureCache) RebuildLostCache(font);
  return DrawCachedText(x, y, text, color, font, edgeColor, vertical);
}

int ConvertUtf8Text(const char* utf8, int charSet, char* out, int outSize) {
  if (!utf8 || !out || outSize <= 0) return -1;
  int set = PlatformCharSet(charSet == -1 ? SystemCharSetCode() : charSet);
  if (set < 0) return -1;
  int written = plat::GlyphUtf8ToCode(set, utf8, out, static_cast<uint32_t>(outSize));
  if (written < 0) out[0] = '\0';
  return written;
}

int GetCharacterBytes(const char* text, int charSet) {
  int charSetCode = charSet == -1 ? SystemCharSetCode() : charSet;
  if (!text || PlatformCharSet(charSetCode) < 0) return -1;
  // No character is longer than four bytes, and the terminator ends it sooner.
  size_t limit = strnlen(text, 4);
  if (limit == 0) return 0;
  uint32_t code = 0;
  bool cut = false;
  return NextCharacter(charSetCode, text, limit, 0, &code, &cut);
}

int FindFontFaceForLanguage(const char* language, const char* const* preferredFamilies, int count,
                            char* face, int faceSize) {
  if (!face || faceSize <= 0) return -1;
  int written = plat::FindFaceForLanguage(language, preferredFamilies, count, face,
                                          static_cast<uint32_t>(faceSize));
  return written < 0 ? -1 : 0;
}

// Measuring runs the same walk as drawing and so renders missing glyphs into the cache. The
// spacing after the last character counts too: advances 10 and 12 with spacing 2 give 26.
int MeasureTextWidth(const char* text, int byteCount, int fontHandle) {
  FontRecord* font = LookupFont(fontHandle);
  if (!font) return LogText("フォントハンドル値が異常です\n");
  if (!text) return 0;
  double width = 0;
  if (WalkText(font, text, byteCount, 0, 0, false, nullptr, nullptr, 0, &width) != 0) return -1;
  return PenToInt(width);
}

namespace {

void ResetDefaultSettings() {
  g_defaults = FontSettings{};
  g_defaults.size = kDefaultSize;
  g_defaults.thickness = kDefaultThickness;
  g_defaults.type = 0;
  g_defaults.charSetCode = SystemCharSetCode();
  g_defaults.edgeSize = kDefaultEdgeSize;
}

int SystemCharSetCode() { return g_engine.charSetCode ? g_engine.charSetCode : 1; }

int PlatformCharSet(int charSetCode) {
  static const int kCharSets[] = {plat::kCharSetDefault, plat::kCharSetShiftJis, plat::kCharSetHangul,
                                  plat::kCharSetBig5, plat::kCharSetGb2312, plat::kCharSetAnsi,
                                  plat::kCharSetUnicode};
  if (charSetCode < 0 || charSetCode > kFontCharSetUtf8) return -1;
  return kCharSets[charSetCode];
}

FontSettings SettingsOf(const FontRecord* font) {
  FontSettings s = {};
  std::memcpy(s.face, font->face, sizeof s.face);
  s.size = font->size;
  s.thickness = font->thickness;
  s.type = font->type;
  s.charSetCode = font->charSetCode;
  s.edgeSize = font->edgeSize;
  s.italic = font->italic;
  s.spacing = font->spacing;
  return s;
}

// The default settings as a font made from them would record them, so that an unchanged
// default font compares equal and is not made again before every string.
FontSettings NormalisedDefaults() {
  FontSettings s = g_defaults;
  // A font without the edge bit records the default edge size, because CreateFromSettings passes
  // -1 for it. A stored size of 3 is therefore compared as 1; otherwise UpdateDefaultFont would
  // make the font again before each formatted string.
  if (!(s.type & kFontTypeEdge)) s.edgeSize = kDefaultEdgeSize;
  if (s.edgeSize > 1) s.type |= kFontTypeEdge;
  if (ScreenIsEightBit()) s.type &= ~kFontTypeAntialias;
  return s;
}

bool SameFontShape(const FontSettings& a, const FontSettings& b) {
  return std::strcmp(a.face, b.face) == 0 && a.type == b.type && a.size == b.size &&
         a.thickness == b.thickness && a.charSetCode == b.charSetCode && a.edgeSize == b.edgeSize &&
         a.italic == b.italic;
}

int CreateFromSettings(const FontSettings& s, int slot, int check) {
  // The size is withheld from fonts without the edge bit, since CreateFontToHandle turns the bit
  // on for any size above 1.
  int edge = (s.type & kFontTypeEdge) ? s.edgeSize : -1;
  return CreateFontToHandle(s.face, s.size, s.thickness, s.type, s.charSetCode, edge, s.italic, slot, check);
}

int CreatePlatformFont(FontRecord* font) {
  int weight = font->thickness * 100;
  plat::GlyphFontRequest request;
  request.height = font->size;
  request.weight = weight < 0 ? 0 : (weight > 1000 ? 1000 : weight);
  request.italic = font->italic != 0;
  request.fixedPitch = true;
  int own = PlatformCharSet(font->charSetCode);
  auto attempt = [&](const char* face, int charSet, bool italic) {
    request.face = face;
    request.charSet = charSet;
    request.italic = italic;
    font->platformFont = g_glyphs.createFont(request);
    return font->platformFont != nullptr;
  };
  bool italic = font->italic != 0;
  // The code-page sets' fallbacks would read the font's code points as code-page bytes; a
  // UTF-8 font keeps its set and lets the glyph service choose its default face instead.
  if (font->charSetCode == kFontCharSetUtf8) {
    if ((font->face[0] && attempt(font->face, own, italic)) || attempt(nullptr, own, italic)) return 0;
    return LogText(font->face[0] ? "指定のフォントの作成に失敗しました\n" : "フォントの作成に失敗しました\n");
  }
  if (font->face[0]) {
    if (attempt(font->face, own, italic) || attempt(font->face, plat::kCharSetDefault, italic) ||
        attempt(font->face, plat::kCharSetShiftJis, italic))
      return 0;
    return LogText("指定のフォントの作成に失敗しました\n");
  }
  if (attempt(kClassicGothic, own, italic) || attempt(kClassicGothic, plat::kCharSetDefault, false) ||
      attempt(nullptr, plat::kCharSetDefault, false))
    return 0;
  return LogText("フォントの作成に失敗しました\n");
}

int MeasureCells(FontRecord* font) {
  plat::GlyphTextMetrics metrics;
  if (!g_glyphs.getMetrics(font->platformFont, &metrics)) return LogText("ＤＣの取得に失敗しました\n");
  int edge = EdgeOf(font);
  // Room for the widest character, two spare pixels and the edge on both sides, rounded up to a
  // multiple of 8. A character width of 16 with edge 1 gives 20, then 24.
  int width = metrics.maxCharWidth + 2 + 2 * edge;
  width = (width + 7) / 8 * 8;
  int height = metrics.height + 2 * edge;
  if (height % 2) height += 1;
  // Cells are square, so the larger measure wins: with 24 by 18 the cell is 24 wide, while
  // cellHeight stays 18 as the line height.
  font->cellWidth = width < height ? height : width;
  font->cellHeight = height;
  font->ascent = metrics.ascent;
  // The glyph service draws no face taller than this; an edge that would make the cells
  // larger would only make a cache of hundreds of megabytes.
  if (font->cellWidth > kMaxCellWidth) return LogText("フォントの作成に失敗しました\n");
  return 0;
}

int PrepareTextureCache(FontRecord* font) {
  GlyphCacheLayout layout = TextureCacheLayout(font->cellWidth);
  font->cacheWidth = layout.width;
  font->cacheHeight = layout.height;
  font->capacity = layout.capacity;
  font->cellsPerColumn = layout.cellsPerColumn;
  if (CreateCacheGraphs(font) != 0) {
    // The memory cache takes over.
    LogText("テクスチャ文字キャッシュの作成に失敗しました\n");
    // Returning 0 with the flag cleared isn't a failure: CreateFontToHandle then goes on to
    // PrepareMemoryCache, which overwrites the layout set above.
    font->textureCache = 0;
    return 0;
  }
  MakeStagingLevels(font);
  // The outlines sit in a right half as large as the glyphs' half. The pitch below depends on
  // stagingPixelBytes, which MakeStagingLevels has just set.
  font->stagingWidth = (font->type & kFontTypeEdge) ? 2 * font->cacheWidth : font->cacheWidth;
  font->stagingHeight = font->cacheHeight;
  font->stagingPitch = font->stagingWidth * font->stagingPixelBytes;
  size_t bytes = static_cast<size_t>(font->stagingPitch) * static_cast<size_t>(font->stagingHeight);
  font->stagingPixels = static_cast<uint8_t*>(ENGINE_ALLOC(bytes));
  if (!font->stagingPixels) return LogText("文字キャッシュ基本イメージ用のメモリの確保に失敗しました\n");
  return 0;
}

int PrepareMemoryCache(FontRecord* font) {
  GlyphCacheLayout layout = MemoryCacheLayout(font->cellWidth);
  // One bit a pixel suffices for a plain font; an edge or anti-aliasing takes eight, for two
  // four-bit levels. For cells of 24 the pitch is 3 bytes or 24.
  font->memBits = font->type == 0 ? 1 : 8;
  font->capacity = layout.capacity;
  font->cacheWidth = layout.width;
  font->cacheHeight = layout.height;
  font->cellsPerColumn = layout.cellsPerColumn;
  font->memPitch = (font->memBits * font->cellWidth + 7) / 8;
  size_t bytes = static_cast<size_t>(font->memPitch) * static_cast<size_t>(font->cacheHeight);
  font->memImage = static_cast<uint8_t*>(ENGINE_ALLOC_ZERO(bytes));
  if (!font->memImage) return LogFormat("%s", "フォントのキャッシュ用メモリの確保に失敗しました in CreateFontToHandle");
  return 0;
}

void ResetCache(FontRecord* font) {
  // Map and slots are cleared together: a map entry left pointing at a cleared slot would later
  // draw another glyph's cell.
  std::memset(font->codeMap, 0, sizeof font->codeMap);
  std::memset(font->slots, 0, sizeof font->slots);
  for (int i = 0; i < font->capacity; ++i) font->slots[i].index = i;
  // Marks the entry after the last usable slot, so slots must have room for capacity + 1 records.
  font->slots[font->capacity].index = -1;
  font->nextSlot = 0;
  if (font->stagingPixels) {
    for (int y = 0; y < font->stagingHeight; ++y)
      for (int x = 0; x < font->stagingWidth; ++x) PutTexel(font, StagingRow(font, y), x, font->stagingLevels[0]);
  }
  if (font->memImage)
    std::memset(font->memImage, 0, static_cast<size_t>(font->memPitch) * static_cast<size_t>(font->cacheHeight));
}

void ReleaseFontRecord(HandleRecord* record) {
  auto* font = reinterpret_cast<FontRecord*>(record);
  // Also runs for a font whose creation failed halfway, so each resource is tested first and its
  // field reset once released. The edge graph goes before the glyph graph it was cut from.
  if (font->platformFont) g_glyphs.deleteFont(font->platformFont);
  font->platformFont = nullptr;
  if (font->memImage) MemFree(font->memImage);
  font->memImage = nullptr;
  if (font->edgeGraph != -1) DeleteGraphHandle(font->edgeGraph);
  if (font->glyphGraph != -1) DeleteGraphHandle(font->glyphGraph);
  font->edgeGraph = font->glyphGraph = -1;
  if (font->stagingPixels) MemFree(font->stagingPixels);
  font->stagingPixels = nullptr;
}

int EdgeOf(const FontRecord* font) { return (font->type & kFontTypeEdge) ? font->edgeSize : 0; }

bool IsLeadByteFor(int charSetCode, unsigned char byte) {
  if (charSetCode == kFontCharSetLatin) return false;  // one byte is one letter
  if (charSetCode >= 2) return byte & 0x80;
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

// A lead byte with nothing after it inside the limit stands alone: the scanner never reads
// past the text it was given. UTF-8 gives the code point, U+FFFD for a malformed run; *cut
// tells when the run was a character that the limit broke off.
int NextCharacter(int charSetCode, const char* text, size_t limit, size_t at, uint32_t* code,
                  bool* cut) {
  *cut = false;
  if (charSetCode == kFontCharSetUtf8) {
    char32_t c = 0;
    int bytes = plat::DecodeUtf8(text + at, limit - at, &c, cut);
    *code = c;
    return bytes;
  }
  auto lead = static_cast<unsigned char>(text[at]);
  if (IsLeadByteFor(charSetCode, lead) && at + 1 < limit && text[at + 1]) {
    *code = lead | (static_cast<uint32_t>(static_cast<unsigned char>(text[at + 1])) << 8);
    return 2;
  }
  *code = lead;
  return 1;
}

uint32_t PlatformCode(const FontRecord* font, uint32_t mapCode) {
  if (mapCode < 0x100 || font->charSetCode == kFontCharSetUtf8) return mapCode;
  return ((mapCode & 0xFF) << 8) | (mapCode >> 8);
}

// The ideographic space exists only in the Japanese code page; the same bytes are an
// ordinary character in the Chinese ones.
bool IsSpaceCode(const FontRecord* font, uint32_t mapCode) {
  if (font->charSetCode == kFontCharSetUtf8) return mapCode == 0x20 || mapCode == kUnicodeIdeographicSpace;
  return mapCode == 0x20 || (mapCode == kIdeographicSpace && font->charSetCode <= 1);
}

// Code points beyond the code map (emoji, the rarer ideographs) are few, and at most a
// cache's worth of them is held: their slots are looked through instead of mapped.
GlyphSlot* CachedSlot(FontRecord* font, uint32_t mapCode) {
  if (mapCode < kCodeMapSize) {
    const CodeMapEntry& entry = font->codeMap[mapCode];
    return entry.cached ? entry.slot : nullptr;
  }
  for (int i = 0; i < font->capacity; ++i) {
    GlyphSlot* slot = &font->slots[i];
    if (slot->inUse && !slot->entry && slot->code == mapCode) return slot;
  }
  return nullptr;
}

uint8_t* GlyphScratch::Get(uint32_t size) {
  if (size <= sizeof local) return local;
  if (size <= heapSize) return heap;
  if (heap) MemFree(heap);
  heapSize = 0;
  heap = static_cast<uint8_t*>(ENGINE_ALLOC(size));
  if (!heap) ExitWithMessage("%s", "アンチエイリアス文字取得用バッファの確保に失敗しました");
  heapSize = size;
  return heap;
}

int RenderOne(FontRecord* font, uint32_t mapCode, GlyphScratch* scratch) {
  GlyphSlot* slot = &font->slots[font->nextSlot];
  if (slot->inUse && slot->entry) {
    slot->entry->cached = 0;
    slot->entry->slot = nullptr;
  }
  slot->inUse = 0;
  slot->entry = nullptr;
  ClearCell(font, slot->index);
  bool antialiased = font->type & kFontTypeAntialias;
  plat::GlyphFormat format = antialiased ? plat::GlyphFormat::Gray17 : plat::GlyphFormat::Bitmap1;
  uint32_t code = PlatformCode(font, mapCode);
  plat::GlyphMetrics metrics;
  int32_t size = g_glyphs.getBitmap(font->platformFont, code, format, &metrics, nullptr, 0);
  if (size < 0 && !IsSpaceCode(font, mapCode)) return LogText("GetGlyphOutline 関数が失敗しました\n");
  int edge = EdgeOf(font);
  int width = 0, height = 0;
  if (!IsSpaceCode(font, mapCode) && size > 0) {
    uint8_t* bits = scratch->Get(static_cast<uint32_t>(size));
    if (g_glyphs.getBitmap(font->platformFont, code, format, &metrics, bits, static_cast<uint32_t>(size)) < 0)
      return LogText("GetGlyphOutline 関数が失敗しました\n");
    // A box wider or taller than the cell (an odd glyph, a slanted face) is cut to the cell.
    int room = font->cellWidth - (font->textureCache ? 1 : 0) - 2 * edge;
    width = static_cast<int>(metrics.blackBoxWidth) < room ? static_cast<int>(metrics.blackBoxWidth) : room;
    height = static_cast<int>(metrics.blackBoxHeight) < room ? static_cast<int>(metrics.blackBoxHeight) : room;
    if (width < 0) width = 0;
    if (height < 0) height = 0;
    uint32_t row = plat::GlyphRowBytes(format, metrics.blackBoxWidth);
    if (width > 0 && height > 0 && static_cast<uint64_t>(row) * metrics.blackBoxHeight <= static_cast<uint32_t>(size))
      StoreGlyph(font, slot->index, bits, row, width, height, antialiased);
    else
      width = height = 0;
  }
  slot->offsetX = static_cast<int16_t>(metrics.originX);
  slot->offsetY = static_cast<int16_t>(font->ascent - metrics.originY);
  int advance = metrics.cellIncX + 2 * edge;
  slot->advance = static_cast<uint16_t>(advance < 0 ? 0 : advance);
  bool empty = width == 0 || height == 0;
  slot->boxWidth = static_cast<uint16_t>(empty ? 0 : width + 2 * edge);
  slot->boxHeight = static_cast<uint16_t>(empty ? 0 : height + 2 * edge);
  if (font->textureCache && !empty) {
    int x = 0, y = 0;
    CellOrigin(font, slot->index, &x, &y);
    UploadCells(font, x, y, slot->boxWidth, slot->boxHeight);
  }
  slot->inUse = 1;
  slot->code = mapCode;
  slot->entry = mapCode < kCodeMapSize ? &font->codeMap[mapCode] : nullptr;
  if (slot->entry) {
    slot->entry->cached = 1;
    slot->entry->slot = slot;
  }
  font->nextSlot = font->nextSlot + 1 >= font->capacity ? 0 : font->nextSlot + 1;
  return 0;
}

uint8_t* StagingRow(FontRecord* font, int y) {
  return font->stagingPixels + static_cast<size_t>(y) * static_cast<size_t>(font->stagingPitch);
}

void PutTexel(const FontRecord* font, uint8_t* row, int x, uint32_t value) {
  if (font->stagingPixelBytes == 2) {
    auto texel = static_cast<uint16_t>(value);
    std::memcpy(row + 2 * x, &texel, 2);
  } else {
    std::memcpy(row + 4 * x, &value, 4);
  }
}

// Cells are squares of the cell width, filling the cache column by column; the texture
// cache keeps a one-pixel margin at its top-left.
void CellOrigin(const FontRecord* font, int index, int* x, int* y) {
  // With 21 cells of width 24 in a column, index 25 is in column 1, row 4, so its origin in a
  // texture is 25, 97. The memory cache's cellsPerColumn equals its capacity, so x is 0 there.
  int margin = font->textureCache ? 1 : 0;
  *x = (index / font->cellsPerColumn) * font->cellWidth + margin;
  *y = (index % font->cellsPerColumn) * font->cellWidth + margin;
}

void ClearCell(FontRecord* font, int index) {
  int x = 0, y = 0;
  CellOrigin(font, index, &x, &y);
  int side = font->cellWidth;
  if (font->textureCache) {
    // The margin pushes the last cell past the border: cells of 16 in a 512 texture end at 497 +
    // 16 = 513. Without the cut, clearing would run into the outline half or beyond the row.
    int right = x + side > font->cacheWidth ? font->cacheWidth : x + side;
    int bottom = y + side > font->cacheHeight ? font->cacheHeight : y + side;
    bool edged = font->type & kFontTypeEdge;
    for (int row = y; row < bottom; ++row) {
      uint8_t* pixels = StagingRow(font, row);
      for (int column = x; column < right; ++column) {
        PutTexel(font, pixels, column, font->stagingLevels[0]);
        if (edged) PutTexel(font, pixels, column + font->cacheWidth, font->stagingLevels[0]);
      }
    }
    return;
  }
  // The memory cache is one cell wide, so whole rows can be cleared. StoreGlyph relies on the
  // zeros, as it only sets bits in one-bit cells.
  std::memset(font->memImage + static_cast<size_t>(y) * font->memPitch, 0,
              static_cast<size_t>(font->memPitch) * static_cast<size_t>(side));
}

// Writes the glyph's coverage (and, for edged fonts, its outline) into the slot's cell:
// white texels with alpha = level - 1 in the staging image, or level - 1 (1 bit for plain
// fonts) in the memory image.
void StoreGlyph(FontRecord* font, int index, const uint8_t* bits, uint32_t row, int width, int height,
                bool antialiased) {
  int edge = EdgeOf(font);
  int boxWidth = width + 2 * edge, boxHeight = height + 2 * edge;
  // Levels 0-16 of the glyph, and of its outline, over the box.
  uint8_t localLevels[2][64 * 64];
  uint8_t* levels = localLevels[0];
  uint8_t* outline = localLevels[1];
  uint8_t* heap = nullptr;
  size_t area = static_cast<size_t>(boxWidth) * static_cast<size_t>(boxHeight);
  // Boxes up to 4096 pixels, such as 64 by 64, stay on the stack. Larger ones take one heap block,
  // with the outline in its second half.
  if (area > sizeof localLevels[0]) {
    heap = static_cast<uint8_t*>(ENGINE_ALLOC(2 * area));
    if (!heap) ExitWithMessage("%s", "アンチエイリアス文字取得用バッファの確保に失敗しました");
    levels = heap;
    outline = heap + area;
  }
  std::memset(levels, 0, area);
  std::memset(outline, 0, area);
  for (int y = 0; y < height; ++y) {
    const uint8_t* source = bits + static_cast<size_t>(y) * row;
    // The glyph is shifted in by the edge on both axes, which leaves a border for the outline to
    // spread into.
    uint8_t* target = levels + static_cast<size_t>(y + edge) * boxWidth + edge;
    for (int x = 0; x < width; ++x) {
      // One-bit rows store the leftmost pixel in the highest bit: x = 10 is bit 5 of byte 1. A set
      // bit counts as the full level 16.
      uint8_t level = antialiased ? source[x] : (((source[x >> 3] >> (7 - (x & 7))) & 1) ? 16 : 0);
      // stagingLevels is filled for 0 to 16, so a higher value would index past those entries.
      target[x] = level > 16 ? 16 : level;
    }
  }
  bool edged = font->type & kFontTypeEdge;
  if (edged) SpreadEdge(font, levels, boxWidth, boxHeight, outline);
  int cellX = 0, cellY = 0;
  CellOrigin(font, index, &cellX, &cellY);
  for (int y = 0; y < boxHeight; ++y) {
    const uint8_t* glyphRow = levels + static_cast<size_t>(y) * boxWidth;
    const uint8_t* edgeRow = outline + static_cast<size_t>(y) * boxWidth;
    if (font->textureCache) {
      uint8_t* pixels = StagingRow(font, cellY + y);
      for (int x = 0; x < boxWidth; ++x) {
        PutTexel(font, pixels, cellX + x, font->stagingLevels[glyphRow[x]]);
        if (edged) PutTexel(font, pixels, cellX + x + font->cacheWidth, font->stagingLevels[edgeRow[x]]);
      }
      continue;
    }
    uint8_t* target = font->memImage + static_cast<size_t>(cellY + y) * font->memPitch;
    if (font->memBits == 1) {
      for (int x = 0; x < boxWidth; ++x)
        if (glyphRow[x]) target[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
      continue;
    }
    // Eight-bit cells keep the glyph's level - 1 in the low half and the outline's above it.
    for (int x = 0; x < boxWidth; ++x) {
      // Levels 0 and 1 both become 0 and 16 becomes 15, so that four bits hold the value. Glyph
      // level 9 with outline level 16 is stored as 0xF8.
      int glyph = glyphRow[x] ? glyphRow[x] - 1 : 0;
      int outer = edgeRow[x] ? edgeRow[x] - 1 : 0;
      target[x] = static_cast<uint8_t>(glyph | (edged ? outer << 4 : 0));
    }
  }
  if (heap) MemFree(heap);
}

// Round neighbourhoods for the outline, centred on the glyph pixel.
const char* const kEdgeMask2[] = {"01110", "11111", "11111", "11111", "01110"};
const char* const kEdgeMask3[] = {"0001000", "0111110", "0111110", "1111111", "0111110", "0111110", "0001000"};
const char* const kEdgeMask4[] = {"001111100", "011111110", "111111111", "111111111", "111111111",
                                  "111111111", "111111111", "011111110", "001111100"};

// dx and dy must lie within the radius, since they index the masks after adding it. Radius 1 is a
// plus sign, 2 to 4 use the drawn shapes, and larger ones cover the full square.
bool EdgeMaskCovers(int radius, int dx, int dy) {
  switch (radius) {
    case 0: return dx == 0 && dy == 0;
    case 1: return dx == 0 || dy == 0;
    case 2: return kEdgeMask2[dy + 2][dx + 2] == '1';
    case 3: return kEdgeMask3[dy + 3][dx + 3] == '1';
    case 4: return kEdgeMask4[dy + 4][dx + 4] == '1';
    default: return true;
  }
}

// Every glyph pixel spreads into the outline over the neighbourhood; anti-aliased levels
// combine as the union of coverages, so overlapping spreads never exceed full coverage.
void SpreadEdge(const FontRecord* font, const uint8_t* levels, int width, int height, uint8_t* edge) {
  int radius = font->edgeSize;
  bool antialiased = font->type & kFontTypeAntialias;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      int level = levels[static_cast<size_t>(y) * width + x];
      if (!level) continue;
      for (int dy = -radius; dy <= radius; ++dy) {
        int ty = y + dy;
        if (ty < 0 || ty >= height) continue;
        for (int dx = -radius; dx <= radius; ++dx) {
          int tx = x + dx;
          if (tx < 0 || tx >= width || !EdgeMaskCovers(radius, dx, dy)) continue;
          uint8_t& e = edge[static_cast<size_t>(ty) * width + tx];
          // Two spreads of level 8 give (256 - 8 * 8) / 16 = 12, and a spread of level 16 gives 16
          // whatever was there. Without anti-aliasing a touched pixel is simply full.
          e = antialiased ? static_cast<uint8_t>((256 - (16 - e) * (16 - level)) / 16) : 16;
        }
      }
    }
  }
}

int DrawCachedText(int x, int y, const char* text, int color, FontRecord* font, int edgeColor, int vertical) {
  int brightness[3];
  // Saved because the glyphs are white and take their colour from the draw brightness, which the
  // walk overwrites; it is restored at the end.
  GetBrightness(&brightness[0], &brightness[1], &brightness[2]);
  int textRgb[3], edgeRgb[3];
  ColorValueToRgb(color, &textRgb[0], &textRgb[1], &textRgb[2]);
  ColorValueToRgb(edgeColor, &edgeRgb[0], &edgeRgb[1], &edgeRgb[2]);
  for (int i = 0; i < 3; ++i) {
    // The brightness already in force dims the text: a component of 200 at brightness 128 becomes
    // 100.
    textRgb[i] = textRgb[i] * brightness[i] / 255;
    edgeRgb[i] = edgeRgb[i] * brightness[i] / 255;
  }
  double width = 0;
  WalkText(font, text, -1, x, y, true, textRgb, edgeRgb, vertical, &width);
  SetDrawBrightness(brightness[0], brightness[1], brightness[2]);
  return 0;
}

// The pen walk shared by drawing and measuring: every character is made sure of in the
// cache, drawn (edge first, then the glyph) when asked, and the pen moves by its advance
// plus the font's spacing. -1 when a glyph cannot be cached; the walk ends there.
int WalkText(FontRecord* font, const char* text, int byteCount, int x, int y, bool draw, int textRgb[3],
             int edgeRgb[3], int vertical, double* width) {
  size_t limit = byteCount < 0 ? std::strlen(text) : strnlen(text, static_cast<size_t>(byteCount));
  uint8_t local[kLocalCharacters * 3];
  uint8_t* characters = local;
  if (limit > kLocalCharacters) {
    characters = static_cast<uint8_t*>(ENGINE_ALLOC(limit * 3));
    if (!characters) return LogText("メモリの確保に失敗しました\n");
  }
  int count = 0;
  AddStringToCache(byteCount, text, font->header.handle, characters, &count);
  bool edged = font->type & kFontTypeEdge;
  double pen = 0;
  int result = 0;
  GlyphScratch scratch;
  for (int i = 0; i < count; ++i) {
    const uint8_t* c = characters + i * 3;
    uint32_t code = c[0] | (static_cast<uint32_t>(c[1]) << 8) | (static_cast<uint32_t>(c[2]) << 16);
    const GlyphSlot* slot = CachedSlot(font, code);
    if (!slot && (RenderOne(font, code, &scratch) != 0 || !(slot = CachedSlot(font, code)))) {
      LogFormat("%s", "テキストキャッシュの作成に失敗しました");
      result = -1;
      break;
    }
    int64_t penOffset = PenToInt(pen);
    int64_t gx = int64_t{x} + slot->offsetX + (vertical ? 0 : penOffset);
    int64_t gy = int64_t{y} + slot->offsetY + (vertical ? penOffset : 0);
    bool onPlane = gx > -kFarAway && gx < kFarAway && gy > -kFarAway && gy < kFarAway;
    if (draw && onPlane && !IsSpaceCode(font, code) && slot->boxWidth > 0 && slot->boxHeight > 0) {
      if (!font->textureCache) {
        DrawMemoryGlyph(font, slot, static_cast<int>(gx), static_cast<int>(gy), textRgb, edgeRgb);
      } else {
        if (edged) {
          SetDrawBrightness(edgeRgb[0], edgeRgb[1], edgeRgb[2]);
          DrawGlyph(font, slot, font->edgeGraph, static_cast<int>(gx), static_cast<int>(gy));
        }
        SetDrawBrightness(textRgb[0], textRgb[1], textRgb[2]);
        DrawGlyph(font, slot, font->glyphGraph, static_cast<int>(gx), static_cast<int>(gy));
      }
    }
    // Vertical text stacks the characters one line height apart.
    pen += (vertical ? font->cellHeight : slot->advance) + font->spacing;
  }
  if (characters != local) MemFree(characters);
  *width = pen;
  return result;
}

int PenToInt(double pen) {
  // Holds the pen within 2^30 either way, then drops the fraction towards zero. Converting a
  // double outside int's range would be undefined.
  if (pen >= static_cast<double>(kFarAway)) return static_cast<int>(kFarAway);
  if (pen <= -static_cast<double>(kFarAway)) return -static_cast<int>(kFarAway);
  return static_cast<int>(pen);
}

// Formatting cut the text at the buffer's end; a lead byte left without its trail byte
// would be asked for as a character of its own, so it goes.
void DropCutLeadByte(char* text) {
  // The text must be walked from its start, because a byte in the lead range can also be the
  // second half of a character. In Shift-JIS, 0x82 0x82 at the end is one whole character, while a
  // lone 0x82 is cut off.
  size_t i = 0;
  while (text[i]) {
    if (IsLeadByte(static_cast<unsigned char>(text[i]))) {
      if (!text[i + 1]) {
        text[i] = 0;
        return;
      }
      i += 2;
    } else {
      i += 1;
    }
  }
}

// --- the on-screen log's font ----------------------------------------------------------------

int LogFontCreate(int* deletedFlag) {
  // Asks for the default face at size 16 and thickness 4, with an edge of the default width 1 and
  // the system's character set.
  int handle = CreateFontToHandle(nullptr, 16, 4, kFontTypeEdge, -1, -1, 0, -1, -1);
  // The flag tells the log when the font is deleted from elsewhere, for example by
  // CreateDefaultFont, which deletes all fonts.
  if (handle != -1) SetFontDeletedFlag(handle, deletedFlag);
  return handle;
}

void LogFontDelete(int font) { DeleteFontHandle(font); }

int LogFontCharWidth(const char* character, int bytes, int font) {
  int width = MeasureTextWidth(character, bytes, font);
  return width < 0 ? 0 : width;
}

void LogFontDrawLine(int x, int y, const char* text, int font) {
  DrawTextWithFont(x, y, text, MakeColorValue(255, 255, 255), font, MakeColorValue(0, 0, 0), 0);
}

// --- graphics ---------------------------------------------------------------------------------

bool HardwareDrawing() { return GraphicsReady(); }

bool ScreenIsEightBit() { return GetScreenColorDepth() == 8; }

// White texels whose alpha is the coverage: anti-aliased fonts get an alpha channel, plain
// ones a keyed texture. Sixteen bits would hold all 17 levels, but the CPU device copies
// spans quickly only from 32-bit textures, and the levels come out the same in both (level
// l is alpha (l - 1) * 17 either way). Edged fonts keep their outlines in the right half.
int CreateCacheGraphs(FontRecord* font) {
  // These settings are global, so they are changed just for the two creation calls and restored
  // before the error checks, which keeps the early return from leaving them altered.
  GraphSettings saved = g_graphSettings;
  bool antialiased = font->type & kFontTypeAntialias;
  bool edged = font->type & kFontTypeEdge;
  g_graphSettings.blankGraphAlpha = antialiased;
  g_graphSettings.alphaTestGraphs = !antialiased;
  g_graphSettings.colorDepth = kCacheTextureDepth;
  g_graphSettings.drawableMode = 0;
  g_graphSettings.mipLevels = 0;
  // The edge graph is a view of this graph's right half rather than a texture of its own, so
  // filling glyphGraph updates both.
  font->glyphGraph = CreateBlankGraph(edged ? 2 * font->cacheWidth : font->cacheWidth, font->cacheHeight, 0);
  if (font->glyphGraph != -1 && edged)
    font->edgeGraph = CreateSubGraph(font->cacheWidth, 0, font->cacheWidth, font->cacheHeight, font->glyphGraph);
  g_graphSettings = saved;
  PIXELFORMAT format;
  // A format other than two or four bytes can't take PutTexel's texels. Both graphs are then given
  // back, and at creation -1 sends the font to the memory cache.
  if (font->glyphGraph == -1 || (edged && font->edgeGraph == -1) ||
      GetGraphPixelFormat(font->glyphGraph, &format) != 0 || (format.pixelByte != 2 && format.pixelByte != 4)) {
    if (font->edgeGraph != -1) DeleteGraphHandle(font->edgeGraph);
    if (font->glyphGraph != -1) DeleteGraphHandle(font->glyphGraph);
    font->glyphGraph = font->edgeGraph = -1;
    return -1;
  }
  // When the texture is lost, rebuild is set, and RebuildLostCache starts the cache over before
  // the next string is drawn.
  SetGraphLostFlag(font->glyphGraph, &font->rebuild);
  font->stagingFormat = format;
  return 0;
}

// The staging image is in the cache texture's own format, so filling copies texels as they
// are. Level l becomes alpha l - 1 on the 0-15 scale, widened to the format's alpha bits.
void MakeStagingLevels(FontRecord* font) {
  const PIXELFORMAT& f = font->stagingFormat;
  uint32_t alphaMax = f.alphaWidth ? (1u << f.alphaWidth) - 1 : 0;
  uint32_t white = f.redMask | f.greenMask | f.blueMask | f.noneMask;
  for (int level = 0; level <= 16; ++level) {
    // Rounded to nearest: with eight alpha bits level 9 gives (8 * 255 + 7) / 15 = 136, and level
    // 16 gives 255. With a single bit, levels up to 8 give 0 and those from 9 on give 1.
    uint32_t a = level <= 1 ? 0 : (static_cast<uint32_t>(level - 1) * alphaMax + 7) / 15;
    font->stagingLevels[level] = white | (a << f.alphaLoc);
  }
  font->stagingPixelBytes = f.pixelByte;
}

BASEIMAGE StagingImage(FontRecord* font) {
  BASEIMAGE image = {};
  image.format = font->stagingFormat;
  image.width = font->stagingWidth;
  image.height = font->stagingHeight;
  image.pitch = font->stagingPitch;
  image.pixels = font->stagingPixels;
  return image;
}

// The batch may still hold quads cut from the cell about to change: they are drawn first.
void UploadCells(FontRecord* font, int x, int y, int width, int height) {
  FlushBatch();
  BASEIMAGE image = StagingImage(font);
  // Staging image and texture share one layout, so a rectangle goes to the same place it came
  // from. The outline's rectangle lies cacheWidth to the right and also goes through glyphGraph,
  // which spans both halves.
  IMAGERECT glyph = {x, y, x + width, y + height};
  FillGraphFromImage(&image, nullptr, &glyph, x, y, font->glyphGraph);
  if (font->type & kFontTypeEdge) {
    IMAGERECT edge = {x + font->cacheWidth, y, x + font->cacheWidth + width, y + height};
    FillGraphFromImage(&image, nullptr, &edge, x + font->cacheWidth, y, font->glyphGraph);
  }
}

void UploadWholeCache(FontRecord* font) {
  FlushBatch();
  BASEIMAGE image = StagingImage(font);
  IMAGERECT all = {0, 0, font->stagingWidth, font->stagingHeight};
  FillGraphFromImage(&image, nullptr, &all, 0, 0, font->glyphGraph);
}

// A lost texture came back empty: the cache starts over and fills again as text is drawn.
// Cache graphs deleted under the font (a program's DeleteAllGraphs) are made again first.
void RebuildLostCache(FontRecord* font) {
  bool edged = font->type & kFontTypeEdge;
  if (!LookupGraph(font->glyphGraph) || (edged && !LookupGraph(font->edgeGraph))) {
    if (LookupGraph(font->edgeGraph)) DeleteGraphHandle(font->edgeGraph);
    if (LookupGraph(font->glyphGraph)) DeleteGraphHandle(font->glyphGraph);
    font->glyphGraph = font->edgeGraph = -1;
    // On failure both fields are -1, so the next string comes back here and tries again.
    if (CreateCacheGraphs(font) != 0) return;
    font->rebuild = 1;
  }
  if (!font->rebuild) return;
  font->rebuild = 0;
  // Emptying the code map makes each glyph be rendered again when text next needs it; nothing is
  // re-rendered here.
  ResetCache(font);
  UploadWholeCache(font);
}

int DrawGlyph(const FontRecord* font, const GlyphSlot* slot, int graph, int x, int y) {
  int sx = 0, sy = 0;
  CellOrigin(font, slot->index, &sx, &sy);
  return DrawGraphPart(x, y, sx, sy, slot->boxWidth, slot->boxHeight, graph, 1, 0);
}

// A font whose texture cache could not be made keeps its glyphs in memory; each glyph is
// then brought into a small texture of its own and drawn exactly as the texture path draws.
int DrawMemoryGlyph(FontRecord* font, const GlyphSlot* slot, int x, int y, const int textRgb[3],
                    const int edgeRgb[3]) {
  if (!GraphicsReady()) return -1;
  bool edged = font->type & kFontTypeEdge;
  // The graphs are made at the first glyph and then reused by the ones after it, overwritten each
  // time. They hold one cell, or two side by side for an edged font.
  if (!LookupGraph(font->glyphGraph) || (edged && !LookupGraph(font->edgeGraph))) {
    if (LookupGraph(font->edgeGraph)) DeleteGraphHandle(font->edgeGraph);
    if (LookupGraph(font->glyphGraph)) DeleteGraphHandle(font->glyphGraph);
    font->glyphGraph = font->edgeGraph = -1;
    GraphSettings saved = g_graphSettings;
    g_graphSettings.blankGraphAlpha = 1;
    g_graphSettings.colorDepth = 32;
    g_graphSettings.drawableMode = 0;
    g_graphSettings.mipLevels = 0;
    font->glyphGraph = CreateBlankGraph(edged ? 2 * font->cellWidth : font->cellWidth, font->cellWidth, 0);
    if (font->glyphGraph != -1 && edged)
      font->edgeGraph = CreateSubGraph(font->cellWidth, 0, font->cellWidth, font->cellWidth, font->glyphGraph);
    g_graphSettings = saved;
    if (font->glyphGraph == -1 || (edged && font->edgeGraph == -1))
      return LogText("フォント用描画スクリーンの作成に失敗しました\n");
  }
  // The glyph, and its outline beside it, as white 32-bit texels with alpha.
  int side = font->cellWidth;
  int width = edged ? 2 * side : side;
  // Holds 8192 texels: an edged font with cells of 64 needs 128 * 64 at most and just fits.
  uint32_t local[64 * 128];
  uint32_t* texels = local;
  size_t count = static_cast<size_t>(width) * static_cast<size_t>(slot->boxHeight);
  if (count > sizeof local / sizeof local[0]) {
    texels = static_cast<uint32_t*>(ENGINE_ALLOC(count * 4));
    if (!texels) return LogText("フォント用描画スクリーンの作成に失敗しました\n");
  }
  int cellX = 0, cellY = 0;
  CellOrigin(font, slot->index, &cellX, &cellY);
  for (int row = 0; row < slot->boxHeight; ++row) {
    const uint8_t* source = font->memImage + static_cast<size_t>(cellY + row) * font->memPitch;
    uint32_t* target = texels + static_cast<size_t>(row) * width;
    for (int column = 0; column < slot->boxWidth; ++column) {
      int glyph = 0, outer = 0;
      // Four-bit levels are multiplied by 17 below, so 8 becomes alpha 136 and 15 becomes 255, the
      // same values MakeStagingLevels gives with eight alpha bits. A one-bit pixel is either 0 or
      // 15.
      if (font->memBits == 1) glyph = ((source[column >> 3] >> (7 - (column & 7))) & 1) ? 15 : 0;
      else glyph = source[column] & 15, outer = source[column] >> 4;
      target[column] = (static_cast<uint32_t>(glyph * 17) << 24) | 0x00FFFFFFu;
      if (edged) target[column + side] = (static_cast<uint32_t>(outer * 17) << 24) | 0x00FFFFFFu;
    }
  }
  BASEIMAGE image = {};
  MakeARGB8ColorData(&image.format);
  image.width = width;
  image.height = slot->boxHeight;
  image.pitch = width * 4;
  image.pixels = texels;
  // The previous glyph's quad may still be waiting and reads the same texture, so it is drawn
  // before the texels change.
  FlushBatch();
  IMAGERECT glyphRect = {0, 0, slot->boxWidth, slot->boxHeight};
  FillGraphFromImage(&image, nullptr, &glyphRect, 0, 0, font->glyphGraph);
  if (edged) {
    IMAGERECT edgeRect = {side, 0, side + slot->boxWidth, slot->boxHeight};
    FillGraphFromImage(&image, nullptr, &edgeRect, side, 0, font->glyphGraph);
  }
  if (texels != local) MemFree(texels);
  if (edged) {
    SetDrawBrightness(edgeRgb[0], edgeRgb[1], edgeRgb[2]);
    DrawGraphPart(x, y, 0, 0, slot->boxWidth, slot->boxHeight, font->edgeGraph, 1, 0);
  }
  // The brightness is left changed here; DrawCachedText restores it after the whole string.
  SetDrawBrightness(textRgb[0], textRgb[1], textRgb[2]);
  return DrawGraphPart(x, y, 0, 0, slot->boxWidth, slot->boxHeight, font->glyphGraph, 1, 0);
}

void GetBrightness(int* red, int* green, int* blue) { GetDrawBrightness(red, green, blue); }

}  // namespace

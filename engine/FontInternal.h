// What the text area shares with graphics start-up, the tests, the benchmark and the fuzz
// target: the font system's life cycle, the glyph cache records, and the seam through
// which the glyph service is reached.
#pragma once
#include <cstdint>

#include "Handle.h"
#include "engine/BaseImage.h"
#include "platform/Glyph.h"

// --- life cycle (called by the graphics area) -----------------------------------------
// StartGraphics, once the device (or its absence) is settled: resets the font table and
// the default-font settings, installs the on-screen log's font hooks and creates the
// default font. Always 0.
int InitializeFontSystem();
// RestartGraphics, after the graphs have their textures back: every font is made again in
// its own slot with its own check number, so the handles programs hold stay valid.
int RecreateAllFonts();
// EndGraphics, before the graphs go: deletes every font and removes the log's hooks.
int EndFontSystem();

int CreateDefaultFont();
int UpdateDefaultFont();

// --- the glyph cache ------------------------------------------------------------------
constexpr int kMaxGlyphSlots = 2024;
constexpr int kCodeMapSize = 65536;

struct CodeMapEntry;

struct GlyphSlot {
  uint8_t inUse;
  int16_t offsetX;   // box position relative to the pen
  int16_t offsetY;   // box position relative to the line top
  uint16_t advance;  // pen movement
  int32_t index;     // cell number; -1 marks the slot after the last one in use
  uint16_t boxWidth, boxHeight;  // both include twice the edge size for edged fonts
  CodeMapEntry* entry;           // the character this slot holds; null beyond the code map
  uint32_t code;                 // its code-map code (UTF-8 fonts: its code point)
};

struct CodeMapEntry {
  int32_t cached;
  GlyphSlot* slot;
};

struct FontRecord {
  HandleRecord header;
  GlyphSlot slots[kMaxGlyphSlots + 1];
  // Indexed by character code: a byte, or lead byte in the low 8 bits and trail byte in
  // the high 8 bits; for UTF-8 fonts the code point, when below 65536.
  CodeMapEntry codeMap[kCodeMapSize];
  int nextSlot;
  int capacity;
  // Memory cache (when the cache is not a texture): one column of cells.
  uint8_t* memImage;
  int memPitch;
  int memBits;  // 1 or 8
  char face[64];
  int thickness, size, italic, spacing;
  int cellWidth, cellHeight;
  int ascent;
  plat::GlyphFont* platformFont;
  int type, charSetCode, edgeSize;
  int cacheWidth, cacheHeight, cellsPerColumn;
  int glyphGraph, edgeGraph;
  int rebuild;  // set by the graphics area when the cache texture is lost
  // Staging image of the texture cache, in the texture's format: glyph cells, and edge
  // cells to their right.
  PIXELFORMAT stagingFormat;
  int stagingWidth, stagingHeight, stagingPitch, stagingPixelBytes;
  uint8_t* stagingPixels;
  uint32_t stagingLevels[17];  // pixel value of coverage level 0-16 (white, alpha = level - 1)
  int textureCache;
};

// Font type bits.
constexpr int kFontTypeEdge = 1;
constexpr int kFontTypeAntialias = 2;

// The record of a valid font handle, or null.
FontRecord* LookupFont(int handle);
// Registers a holder's flag, set to 1 when the font is deleted; 0, or -1 for a bad handle.
int SetFontDeletedFlag(int handle, int* flag);

// Splits up to count bytes of text (-1 = to the terminator) into characters, writing each
// as 3 bytes (first byte, second byte or 0, 0; for UTF-8 fonts the code point, low byte
// first) to out when given, and renders the characters the cache lacks. The character
// count goes to *characters when given.
int AddStringToCache(int count, const char* text, int handle, uint8_t* out, int* characters);
// Renders the characters (code-map codes) into the next glyph slots, oldest first out.
int RenderGlyphs(int handle, int count, const uint32_t* codes);

// Texture cache layout for a cell width: cache size, cell count (capacity) and cells per
// column.
struct GlyphCacheLayout {
  int width, height, capacity, cellsPerColumn;
};
GlyphCacheLayout TextureCacheLayout(int cellWidth);
GlyphCacheLayout MemoryCacheLayout(int cellWidth);

// --- the glyph service seam -----------------------------------------------------------
// The font area reaches the glyph service only through this table, so tests can script
// fonts with exact metrics and count what is rendered.
struct GlyphServiceTable {
  plat::GlyphFont* (*createFont)(const plat::GlyphFontRequest& request);
  void (*deleteFont)(plat::GlyphFont* font);
  bool (*getMetrics)(const plat::GlyphFont* font, plat::GlyphTextMetrics* out);
  int32_t (*getBitmap)(plat::GlyphFont* font, uint32_t code, plat::GlyphFormat format,
                       plat::GlyphMetrics* metrics, void* buffer, uint32_t bufferSize);
};
// Null puts the platform's service back.
void SetGlyphService(const GlyphServiceTable* table);

// Fonts made while this is 0 cache their glyphs in memory even with hardware drawing, as
// when the cache texture cannot be made (tests compare the two paths). Default 1.
void SetFontTextureCacheEnabled(int enabled);

// Font handles and the glyph cache over a scripted glyph service, so metrics are exact:
// cell and cache sizing, the 40-slot table, face retries, the code map and first-in,
// first-out replacement, spaces, edges and their masks, the default font and re-creation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Areas.h"
#include "FontInternal.h"
#include "SystemState.h"
#include "TestSupport.h"
#include "engine/Font.h"
#include "engine/Graphics.h"
#include "engine/Log.h"
#include "engine/Window.h"
#include "platform/Window.h"

namespace {

// Literals in this file are code-page 932 bytes.
const char kClassicGothic[] = "ＭＳ ゴシック";

struct ScriptedFont {
  std::string face;
  int charSet;
  bool italic;
  int height;
  int weight;
};

// What the scripted service answers and what it was asked.
struct Script {
  int height = 16, ascent = 14, maxCharWidth = 16;
  int refuseFirst = 0;               // fonts refused before one is made
  std::vector<ScriptedFont> asked;   // every font request, in order
  std::vector<ScriptedFont*> alive;
  std::map<uint32_t, int> renders;   // bitmaps handed out per platform code
  std::vector<uint32_t> invalid = {0xFF, 0x8E};  // codes the service refuses
  std::vector<uint32_t> blank = {0x20, 0x8140};  // codes with an empty box
  // A glyph's bitmap: w x h, levels from the function (Gray17) or set where level >= 8.
  int boxWidth = 8, boxHeight = 10;
  int (*level)(uint32_t code, int x, int y) = [](uint32_t, int, int) { return 16; };
};
Script g_script;

plat::GlyphFont* ScriptCreate(const plat::GlyphFontRequest& r) {
  g_script.asked.push_back({r.face ? r.face : "", r.charSet, r.italic, r.height, r.weight});
  if (g_script.refuseFirst > 0) {
    --g_script.refuseFirst;
    return nullptr;
  }
  auto* font = new ScriptedFont(g_script.asked.back());
  g_script.alive.push_back(font);
  return reinterpret_cast<plat::GlyphFont*>(font);
}

void ScriptDelete(plat::GlyphFont* font) {
  auto* f = reinterpret_cast<ScriptedFont*>(font);
  std::erase(g_script.alive, f);
  delete f;
}

bool ScriptMetrics(const plat::GlyphFont*, plat::GlyphTextMetrics* out) {
  *out = {};
  out->height = g_script.height;
  out->ascent = g_script.ascent;
  out->descent = g_script.height - g_script.ascent;
  out->maxCharWidth = g_script.maxCharWidth;
  out->averageCharWidth = g_script.maxCharWidth / 2;
  return true;
}

int32_t ScriptBitmap(plat::GlyphFont*, uint32_t code, plat::GlyphFormat format, plat::GlyphMetrics* m,
                     void* buffer, uint32_t size) {
  for (uint32_t bad : g_script.invalid)
    if (code == bad) return -1;
  plat::GlyphMetrics metrics;
  metrics.cellIncX = code < 0x100 ? 8 : 16;
  bool blank = std::find(g_script.blank.begin(), g_script.blank.end(), code) != g_script.blank.end();
  if (blank || code < 0x20) {
    if (code < 0x20) metrics.cellIncX = 0;
    if (m) *m = metrics;
    return 0;
  }
  metrics.blackBoxWidth = g_script.boxWidth;
  metrics.blackBoxHeight = g_script.boxHeight;
  metrics.originX = 1;
  metrics.originY = 12;
  if (m) *m = metrics;
  uint32_t row = plat::GlyphRowBytes(format, metrics.blackBoxWidth);
  uint32_t need = row * metrics.blackBoxHeight;
  if (!buffer) return static_cast<int32_t>(need);
  if (size < need) return -1;
  g_script.renders[code] += 1;
  auto* bytes = static_cast<uint8_t*>(buffer);
  std::memset(bytes, 0, need);
  for (int y = 0; y < g_script.boxHeight; ++y)
    for (int x = 0; x < g_script.boxWidth; ++x) {
      int level = g_script.level(code, x, y);
      if (format == plat::GlyphFormat::Gray17) bytes[y * row + x] = static_cast<uint8_t>(level);
      else if (level >= 8) bytes[y * row + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
  return static_cast<int32_t>(need);
}

const GlyphServiceTable kScripted = {ScriptCreate, ScriptDelete, ScriptMetrics, ScriptBitmap};

class Fonts : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::SelectBackend("headless");
    g_engine.charSetCode = 1;
    g_script = Script{};
    SetGlyphService(&kScripted);
    SetLogOutput(1);
    SetLogTimeStamps(0);
    SetLogFolder(dir_.path().c_str());
    InitLog();
  }
  void TearDown() override {
    EndFontSystem();
    EXPECT_TRUE(g_script.alive.empty()) << "every platform font is released with its handle";
    SetGlyphService(nullptr);
  }
  std::string Log() const { return testsupport::ReadFile(dir_.path() + "/Log.txt"); }
  static int Plain(int size = 16) { return CreateFontToHandle(nullptr, size, -1, 0, -1, -1, 0, -1, -1); }
  testsupport::ScratchDir dir_{"fonts"};
};

int Renders(uint32_t code) { return g_script.renders.count(code) ? g_script.renders[code] : 0; }

// Code-page 932 text of n distinct two-byte characters starting at lead 0x88, trail 0x9F.
std::string DistinctKanji(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) {
    int lead = 0x88 + i / 94, trail = 0x9F + i % 94;
    text += static_cast<char>(lead);
    text += static_cast<char>(trail);
  }
  return text;
}
uint32_t KanjiCode(int i) { return static_cast<uint32_t>((0x88 + i / 94) * 256 + 0x9F + i % 94); }

// A Latin font asks for code page 1252, where the bytes that lead a double-byte character in
// code page 932 (0x81-0x9F, 0xE0-0xFC) are letters of their own: "it’s" is four characters.
TEST_F(Fonts, ALatinFontTakesEveryByteAsOneCharacter) {
  int handle = CreateFontToHandle("DejaVu Sans", 19, 4, 2, kFontCharSetLatin, -1, 0, -1, -1);
  ASSERT_NE(handle, -1);
  EXPECT_EQ(g_script.asked.at(0).charSet, plat::kCharSetAnsi);
  EXPECT_EQ(g_script.asked.at(0).face, "DejaVu Sans");
  uint8_t out[3 * 8];
  int count = 0;
  ASSERT_EQ(AddStringToCache(-1, "it\x92s\xE9", handle, out, &count), 0);
  EXPECT_EQ(count, 5);
  EXPECT_EQ(Renders(0x92), 1);
  EXPECT_EQ(Renders(0xE9), 1);
  EXPECT_EQ(Renders(0x7392), 0) << "no byte pair is taken for one character";
  DeleteFontHandle(handle);
}

TEST_F(Fonts, CellSizeFollowsTheWidestCharacterTheHeightAndTheEdge) {
  struct Case {
    int maxWidth, height, type, edge, cellWidth, cellHeight;
  } cases[] = {
      {16, 16, 0, -1, 24, 16},  // 16 + 2 = 18, up to a multiple of 8
      {17, 16, 0, -1, 24, 16},  // the default face's own numbers
      {16, 16, 1, 1, 24, 18},   // edge 1 adds 2 both ways
      {16, 16, 1, 4, 32, 24},   // 16 + 2 + 8 = 26 -> 32; 16 + 8
      {14, 16, 0, 3, 24, 22},   // an edge size above 1 adds the edge bit: 14 + 2 + 6 -> 24
      {16, 15, 0, -1, 24, 16},  // an odd height gets one more row
      {6, 30, 0, -1, 30, 30},   // a narrow face: the width is raised to the height
  };
  for (const Case& c : cases) {
    g_script.maxCharWidth = c.maxWidth;
    g_script.height = c.height;
    int handle = CreateFontToHandle(nullptr, 16, -1, c.type, -1, c.edge, 0, -1, -1);
    ASSERT_NE(handle, -1);
    EXPECT_EQ(LookupFont(handle)->cellWidth, c.cellWidth) << c.maxWidth << " x " << c.height;
    EXPECT_EQ(GetFontLineHeight(handle), c.cellHeight) << c.maxWidth << " x " << c.height;
    DeleteFontHandle(handle);
  }
}

TEST_F(Fonts, TextureCacheLayoutGrowsToTenCellsAndCapsAt2024) {
  struct Case {
    int cell, width, height, capacity, perColumn;
  } cases[] = {
      {24, 512, 512, 441, 21},    // 21 x 21 cells
      {200, 1024, 512, 10, 2},    // 2 x 2: sides equal, so the width doubles first
      {300, 2048, 1024, 18, 3},   // 1, then 3, then 9, then 18 cells
      {8, 512, 512, 2024, 64},    // 4096 cells, capped
  };
  for (const Case& c : cases) {
    GlyphCacheLayout layout = TextureCacheLayout(c.cell);
    EXPECT_EQ(layout.width, c.width) << c.cell;
    EXPECT_EQ(layout.height, c.height) << c.cell;
    EXPECT_EQ(layout.capacity, c.capacity) << c.cell;
    EXPECT_EQ(layout.cellsPerColumn, c.perColumn) << c.cell;
  }
}

TEST_F(Fonts, MemoryCacheHoldsOneColumnOfCells) {
  GlyphCacheLayout layout = MemoryCacheLayout(24);
  EXPECT_EQ(layout.capacity, 327680 / 576);
  EXPECT_EQ(layout.width, 24);
  EXPECT_EQ(layout.height, 568 * 24);
  EXPECT_EQ(MemoryCacheLayout(8).capacity, 2024);
  EXPECT_EQ(MemoryCacheLayout(200).capacity, 20);

  // Without hardware drawing a font caches in memory: 1 bit for plain, 8 for the others.
  int plain = Plain();
  const FontRecord* font = LookupFont(plain);
  EXPECT_EQ(font->textureCache, 0);
  EXPECT_EQ(font->capacity, 568);
  EXPECT_EQ(font->memBits, 1);
  EXPECT_EQ(font->memPitch, 3);
  int smooth = CreateFontToHandle(nullptr, 16, -1, 2, -1, -1, 0, -1, -1);
  EXPECT_EQ(LookupFont(smooth)->memBits, 8);
  EXPECT_EQ(LookupFont(smooth)->memPitch, 24);
}

TEST_F(Fonts, FortyFontsFitAndTheFortyFirstIsRefused) {
  std::vector<int> handles;
  for (int i = 0; i < 40; ++i) {
    int handle = Plain();
    ASSERT_NE(handle, -1) << i;
    // The lowest empty slot, and check numbers from the font check counter.
    EXPECT_EQ(handle, i | ((i | 0x2000) << 16));
    handles.push_back(handle);
  }
  EXPECT_EQ(Plain(), -1);
  EXPECT_NE(Log().find("作成できるフォントハンドル数 40 の限界を超えました"), std::string::npos);
  EXPECT_EQ(g_script.alive.size(), 40u);

  // A freed slot is taken again, with the next check number.
  EXPECT_EQ(DeleteFontHandle(handles[7]), 0);
  EXPECT_EQ(Plain(), 7 | ((40 | 0x2000) << 16));
}

TEST_F(Fonts, AChosenSlotAndCheckNumberMakeTheHandle) {
  int handle = CreateFontToHandle(nullptr, -1, -1, -1, -1, -1, 0, 5, 77);
  EXPECT_EQ(handle, 5 | ((77 | 0x2000) << 16));
  // The slot is taken now.
  EXPECT_EQ(CreateFontToHandle(nullptr, -1, -1, -1, -1, -1, 0, 5, 78), -1);
  EXPECT_NE(LookupFont(handle), nullptr);
}

TEST_F(Fonts, DefaultsAskForTheClassicGothicAt16PixelsWeight600InShiftJis) {
  int handle = CreateFontToHandle(nullptr, -1, -1, -1, -1, -1, 0, -1, -1);
  ASSERT_NE(handle, -1);
  ASSERT_EQ(g_script.asked.size(), 1u);
  EXPECT_EQ(g_script.asked[0].face, kClassicGothic);
  EXPECT_EQ(g_script.asked[0].height, 16);
  EXPECT_EQ(g_script.asked[0].weight, 600);
  EXPECT_EQ(g_script.asked[0].charSet, plat::kCharSetShiftJis);
  const FontRecord* font = LookupFont(handle);
  EXPECT_EQ(font->type, 0);
  EXPECT_EQ(font->edgeSize, 1);
  EXPECT_EQ(font->size, 16);
  EXPECT_EQ(font->thickness, 6);
  EXPECT_EQ(font->charSetCode, 1);
}

TEST_F(Fonts, CharacterSetCodesSelectPlatformCharacterSets) {
  const int expected[] = {plat::kCharSetDefault, plat::kCharSetShiftJis, plat::kCharSetHangul,
                          plat::kCharSetBig5, plat::kCharSetGb2312};
  for (int code = 0; code <= 4; ++code) {
    g_script.asked.clear();
    int handle = CreateFontToHandle(nullptr, 16, 6, 0, code, -1, 0, -1, -1);
    ASSERT_NE(handle, -1);
    EXPECT_EQ(g_script.asked.at(0).charSet, expected[code]) << code;
    DeleteFontHandle(handle);
  }
  EXPECT_EQ(CreateFontToHandle(nullptr, 16, 6, 0, 9, -1, 0, -1, -1), -1);
  EXPECT_NE(Log().find("フォントの作成に失敗しました"), std::string::npos);
}

TEST_F(Fonts, ANamedFaceIsRetriedInTheDefaultAndJapaneseSets) {
  g_script.refuseFirst = 2;
  int handle = CreateFontToHandle("Some Face", 20, 4, 0, 2, -1, 1, -1, -1);
  ASSERT_NE(handle, -1);
  ASSERT_EQ(g_script.asked.size(), 3u);
  const int sets[] = {plat::kCharSetHangul, plat::kCharSetDefault, plat::kCharSetShiftJis};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(g_script.asked[i].face, "Some Face");
    EXPECT_EQ(g_script.asked[i].charSet, sets[i]);
    EXPECT_TRUE(g_script.asked[i].italic);
  }
  g_script.refuseFirst = 3;
  EXPECT_EQ(CreateFontToHandle("Some Face", 20, 4, 0, 2, -1, 0, -1, -1), -1);
  EXPECT_NE(Log().find("指定のフォントの作成に失敗しました\r\n"), std::string::npos);
  EXPECT_EQ(g_script.alive.size(), 1u);
}

TEST_F(Fonts, WithoutAFaceTheClassicGothicThenAnyFaceAreTried) {
  g_script.refuseFirst = 2;
  ASSERT_NE(CreateFontToHandle(nullptr, 16, 6, 0, 2, -1, 1, -1, -1), -1);
  ASSERT_EQ(g_script.asked.size(), 3u);
  EXPECT_EQ(g_script.asked[0].face, kClassicGothic);
  EXPECT_EQ(g_script.asked[0].charSet, plat::kCharSetHangul);
  EXPECT_TRUE(g_script.asked[0].italic);
  EXPECT_EQ(g_script.asked[1].face, kClassicGothic);
  EXPECT_EQ(g_script.asked[1].charSet, plat::kCharSetDefault);
  EXPECT_FALSE(g_script.asked[1].italic);
  EXPECT_EQ(g_script.asked[2].face, "");
  EXPECT_EQ(g_script.asked[2].charSet, plat::kCharSetDefault);

  g_script.refuseFirst = 3;
  EXPECT_EQ(Plain(), -1);
  EXPECT_NE(Log().find("フォントの作成に失敗しました\r\n"), std::string::npos);
  // A refused font leaves its slot free.
  EXPECT_EQ(HandleSlot(Plain()), 1);
}

TEST_F(Fonts, EachCharacterIsRenderedOnceWhileItStaysCached) {
  int handle = Plain();
  // "手数" then "手": the code map holds the lead byte low and the trail byte high.
  EXPECT_EQ(AddStringToCache(-1, "手数手", handle, nullptr, nullptr), 0);
  EXPECT_EQ(Renders(0x8EE8), 1);
  EXPECT_EQ(Renders(0x9094), 1);
  const FontRecord* font = LookupFont(handle);
  ASSERT_TRUE(font->codeMap[0xE88E].cached);
  EXPECT_EQ(font->codeMap[0xE88E].slot->index, 0);
  EXPECT_EQ(font->codeMap[0x9490].slot->index, 1);
  EXPECT_EQ(font->nextSlot, 2);
  EXPECT_EQ(MeasureTextWidth("手数手", -1, handle), 48);
  EXPECT_EQ(Renders(0x8EE8), 1);
}

TEST_F(Fonts, CharactersComeOutAsThreeByteRecords) {
  int handle = Plain();
  uint8_t out[64];
  std::memset(out, 0xAA, sizeof out);
  int count = -1;
  ASSERT_EQ(AddStringToCache(-1, "a手 ", handle, out, &count), 0);
  EXPECT_EQ(count, 3);
  const uint8_t expected[] = {'a', 0, 0, 0x8E, 0xE8, 0, ' ', 0, 0};
  EXPECT_EQ(std::memcmp(out, expected, sizeof expected), 0);
  // A count cuts the text; a lead byte cut from its trail stands alone.
  ASSERT_EQ(AddStringToCache(2, "a手", handle, out, &count), 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(out[3], 0x8E);
  EXPECT_EQ(out[4], 0);
}

TEST_F(Fonts, MoreDistinctCharactersThanTheCapacityEvictTheOldestFirst) {
  g_script.maxCharWidth = 200;  // cell 208: the memory cache's smallest capacity, 20
  int handle = Plain();
  const FontRecord* font = LookupFont(handle);
  ASSERT_EQ(font->capacity, 20);
  std::string text = DistinctKanji(21);
  EXPECT_EQ(MeasureTextWidth(text.c_str(), -1, handle), 21 * 16);
  // The 21st character took the first one's slot.
  EXPECT_EQ(Renders(KanjiCode(0)), 1);
  EXPECT_EQ(Renders(KanjiCode(20)), 1);
  uint32_t first = (KanjiCode(0) >> 8) | ((KanjiCode(0) & 0xFF) << 8);
  uint32_t last = (KanjiCode(20) >> 8) | ((KanjiCode(20) & 0xFF) << 8);
  EXPECT_FALSE(font->codeMap[first].cached);
  EXPECT_EQ(font->codeMap[last].slot->index, 0);
  // Used again, the first character is rendered again, into the second one's slot.
  std::string firstOnly = text.substr(0, 2);
  EXPECT_EQ(MeasureTextWidth(firstOnly.c_str(), -1, handle), 16);
  EXPECT_EQ(Renders(KanjiCode(0)), 2);
  EXPECT_EQ(font->codeMap[first].slot->index, 1);
  uint32_t second = (KanjiCode(1) >> 8) | ((KanjiCode(1) & 0xFF) << 8);
  EXPECT_FALSE(font->codeMap[second].cached);

  // A string of many more distinct characters than slots is still measured completely.
  std::string longText = DistinctKanji(50);
  EXPECT_EQ(MeasureTextWidth(longText.c_str(), -1, handle), 50 * 16);
}

TEST_F(Fonts, SpacesOnlyAdvanceAndLeaveTheCacheImageAlone) {
  g_script.blank.clear();  // the service would draw them: the cache must not ask
  int handle = Plain();
  const FontRecord* font = LookupFont(handle);
  // Fill slot 0 with a glyph first, so a space taking a later slot could show damage.
  ASSERT_EQ(AddStringToCache(-1, "A", handle, nullptr, nullptr), 0);
  std::vector<uint8_t> before(font->memImage, font->memImage + font->memPitch * font->cellWidth);
  EXPECT_EQ(MeasureTextWidth(" 　", -1, handle), 8 + 16);
  EXPECT_EQ(Renders(0x20), 0);
  EXPECT_EQ(Renders(0x8140), 0);
  const GlyphSlot* space = font->codeMap[0x20].slot;
  const GlyphSlot* wide = font->codeMap[0x4081].slot;
  ASSERT_NE(space, nullptr);
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(space->boxWidth, 0);
  EXPECT_EQ(wide->boxWidth, 0);
  EXPECT_EQ(wide->advance, 16);
  std::vector<uint8_t> after(font->memImage, font->memImage + font->memPitch * font->cellWidth);
  EXPECT_EQ(before, after);
}

TEST_F(Fonts, TheIdeographicSpaceBytesAreACharacterInChineseCodePages) {
  g_script.blank.clear();
  int chinese = CreateFontToHandle(nullptr, 16, 6, 0, 4, -1, 0, -1, -1);
  EXPECT_EQ(MeasureTextWidth("\x81\x40", -1, chinese), 16);
  EXPECT_EQ(Renders(0x8140), 1);
  EXPECT_EQ(LookupFont(chinese)->codeMap[0x4081].slot->boxWidth, 8);
  int japanese = Plain();
  EXPECT_EQ(MeasureTextWidth("\x81\x40", -1, japanese), 16);
  EXPECT_EQ(Renders(0x8140), 1);
  EXPECT_EQ(LookupFont(japanese)->codeMap[0x4081].slot->boxWidth, 0);
}

TEST_F(Fonts, SpacingAndEdgesWidenThePenSteps) {
  int handle = Plain();
  ASSERT_EQ(SetFontSpacing(3, handle), 0);
  EXPECT_EQ(MeasureTextWidth("ab手", -1, handle), (8 + 3) * 2 + 16 + 3);
  int edged = CreateFontToHandle(nullptr, 16, 6, 1, -1, 2, 0, -1, -1);
  EXPECT_EQ(MeasureTextWidth("ab手", -1, edged), 12 + 12 + 20);
  const GlyphSlot* slot = LookupFont(edged)->codeMap['a'].slot;
  EXPECT_EQ(slot->boxWidth, 8 + 4);
  EXPECT_EQ(slot->boxHeight, 10 + 4);
  EXPECT_EQ(slot->offsetX, 1);
  EXPECT_EQ(slot->offsetY, 14 - 12);
  EXPECT_EQ(SetFontSpacing(1, -1), -1);
  EXPECT_EQ(GetFontLineHeight(12345), -1);
}

TEST_F(Fonts, AGlyphTheServiceRefusesIsSkippedAndEndsTheMeasure) {
  int handle = Plain();
  EXPECT_EQ(MeasureTextWidth("a\xFF" "b", -1, handle), -1);
  std::string log = Log();
  EXPECT_NE(log.find("GetGlyphOutline 関数が失敗しました\r\n"), std::string::npos);
  EXPECT_NE(log.find("テキストキャッシュの作成に失敗しました\r\n"), std::string::npos);
  const FontRecord* font = LookupFont(handle);
  EXPECT_FALSE(font->codeMap[0xFF].cached);
  EXPECT_TRUE(font->codeMap['b'].cached);  // the rest of the string was still cached
  // The refused character did not use up a slot.
  EXPECT_EQ(font->nextSlot, 2);
  // A lead byte without its trail byte is asked for alone (and refused by the script).
  EXPECT_EQ(MeasureTextWidth("\x8E", -1, handle), -1);
  EXPECT_EQ(MeasureTextWidth("手", 1, handle), -1);
}

// UTF-8 for a code point (this file's literals are code-page 932 bytes).
std::string Utf8(uint32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// A UTF-8 font asks for the Unicode set and caches by code point: the whole code point
// reaches the service, also beyond the code map's 16 bits, where it is another character
// than the one its low 16 bits name. Records carry the code point, low byte first.
TEST_F(Fonts, AUtf8FontCachesEachCodePointOnce) {
  int handle = CreateFontToHandle("Some Face", 19, 4, 2, kFontCharSetUtf8, -1, 0, -1, -1);
  ASSERT_NE(handle, -1);
  EXPECT_EQ(g_script.asked.at(0).charSet, plat::kCharSetUnicode);
  std::string text = "a" + Utf8(0x4E2D) + Utf8(0x1F600) + Utf8(0xF600);
  uint8_t out[3 * 8];
  int count = 0;
  ASSERT_EQ(AddStringToCache(-1, text.c_str(), handle, out, &count), 0);
  EXPECT_EQ(count, 4);
  const uint8_t expected[] = {'a', 0, 0, 0x2D, 0x4E, 0, 0x00, 0xF6, 0x01, 0x00, 0xF6, 0x00};
  EXPECT_EQ(std::memcmp(out, expected, sizeof expected), 0);
  EXPECT_EQ(Renders(0x4E2D), 1);
  EXPECT_EQ(Renders(0x1F600), 1);
  EXPECT_EQ(Renders(0xF600), 1);
  const FontRecord* font = LookupFont(handle);
  EXPECT_EQ(font->codeMap[0x4E2D].slot->index, 1);
  EXPECT_EQ(font->codeMap[0xF600].slot->index, 3);
  EXPECT_EQ(font->nextSlot, 4);
  EXPECT_EQ(MeasureTextWidth(text.c_str(), -1, handle), 8 + 3 * 16);
  EXPECT_EQ(Renders(0x1F600), 1) << "still cached";
  EXPECT_EQ(font->nextSlot, 4);
  // The ideographic space only advances; a code beyond Unicode is not asked for at all.
  EXPECT_EQ(MeasureTextWidth(Utf8(0x3000).c_str(), -1, handle), 16);
  EXPECT_EQ(Renders(0x3000), 0);
  EXPECT_EQ(font->codeMap[0x3000].slot->boxWidth, 0);
  const uint32_t beyond[] = {0x110000};
  EXPECT_EQ(RenderGlyphs(handle, 1, beyond), 0);
  EXPECT_EQ(font->nextSlot, 5);
  // A malformed run is asked for as the replacement character.
  EXPECT_EQ(MeasureTextWidth("\xC0\xAF", -1, handle), 2 * 16);
  EXPECT_EQ(Renders(0xFFFD), 1);
}

TEST_F(Fonts, CodePointsBeyondTheCodeMapAreEvictedOldestFirstToo) {
  g_script.maxCharWidth = 200;  // cell 208: the memory cache's smallest capacity, 20
  int handle = CreateFontToHandle(nullptr, 16, 6, 0, kFontCharSetUtf8, -1, 0, -1, -1);
  ASSERT_NE(handle, -1);
  ASSERT_EQ(LookupFont(handle)->capacity, 20);
  std::string text;
  for (uint32_t i = 0; i < 21; ++i) text += Utf8(0x1F600 + i);
  EXPECT_EQ(MeasureTextWidth(text.c_str(), -1, handle), 21 * 16);
  EXPECT_EQ(Renders(0x1F600), 1);
  EXPECT_EQ(Renders(0x1F614), 1);
  // The first went for the 21st; asked again it is rendered again, the 21st stays.
  EXPECT_EQ(MeasureTextWidth(Utf8(0x1F600).c_str(), -1, handle), 16);
  EXPECT_EQ(Renders(0x1F600), 2);
  EXPECT_EQ(MeasureTextWidth(Utf8(0x1F614).c_str(), -1, handle), 16);
  EXPECT_EQ(Renders(0x1F614), 1);
  std::string longText;
  for (uint32_t i = 0; i < 50; ++i) longText += Utf8(0x20000 + i) + Utf8(0x4E00 + i);
  EXPECT_EQ(MeasureTextWidth(longText.c_str(), -1, handle), 100 * 16);
}

// The code-page sets' retries would read code points as code-page bytes: a UTF-8 font is
// only ever asked for in the Unicode set, with its face and then the set's default face.
TEST_F(Fonts, AUtf8FontIsNotRetriedInTheCodePageSets) {
  g_script.refuseFirst = 1;
  int handle = CreateFontToHandle("Some Face", 19, 4, 2, kFontCharSetUtf8, -1, 0, -1, -1);
  ASSERT_NE(handle, -1);
  ASSERT_EQ(g_script.asked.size(), 2u);
  EXPECT_EQ(g_script.asked[0].face, "Some Face");
  EXPECT_EQ(g_script.asked[1].face, "");
  for (const ScriptedFont& f : g_script.asked) EXPECT_EQ(f.charSet, plat::kCharSetUnicode);
  DeleteFontHandle(handle);
  g_script.asked.clear();
  g_script.refuseFirst = 2;
  EXPECT_EQ(CreateFontToHandle("Some Face", 19, 4, 2, kFontCharSetUtf8, -1, 0, -1, -1), -1);
  EXPECT_EQ(g_script.asked.size(), 2u);
  EXPECT_NE(Log().find("指定のフォントの作成に失敗しました\r\n"), std::string::npos);
  g_script.asked.clear();
  ASSERT_NE(CreateFontToHandle(nullptr, 19, 4, 2, kFontCharSetUtf8, -1, 0, -1, -1), -1);
  ASSERT_EQ(g_script.asked.size(), 1u);
  EXPECT_EQ(g_script.asked[0].face, "");
  EXPECT_EQ(g_script.asked[0].charSet, plat::kCharSetUnicode);
  EXPECT_EQ(CreateFontToHandle(nullptr, 19, 4, 2, kFontCharSetUtf8 + 1, -1, 0, -1, -1), -1);
}

TEST_F(Fonts, PlainGlyphsAreStoredAsBitsAndSmoothOnesAsLevelMinusOne) {
  g_script.level = [](uint32_t, int x, int y) { return (x + y * 3) % 17; };
  int plain = Plain();
  int smooth = CreateFontToHandle(nullptr, 16, 6, 2, -1, -1, 0, -1, -1);
  ASSERT_EQ(AddStringToCache(-1, "AB", plain, nullptr, nullptr), 0);
  ASSERT_EQ(AddStringToCache(-1, "AB", smooth, nullptr, nullptr), 0);
  const FontRecord* p = LookupFont(plain);
  const FontRecord* s = LookupFont(smooth);
  // B sits in cell 1, one cell width further down the column.
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 8; ++x) {
      int level = (x + y * 3) % 17;
      const uint8_t* prow = p->memImage + (24 + y) * p->memPitch;
      EXPECT_EQ((prow[x / 8] >> (7 - x % 8)) & 1, level >= 8 ? 1 : 0) << x << "," << y;
      const uint8_t* srow = s->memImage + (24 + y) * s->memPitch;
      EXPECT_EQ(srow[x], level ? level - 1 : 0) << x << "," << y;
    }
}

// The outline of a single full pixel is the neighbourhood mask itself.
TEST_F(Fonts, EdgesSpreadEachPixelOverTheRoundMasks) {
  g_script.boxWidth = 1;
  g_script.boxHeight = 1;
  struct Case {
    int radius;
    std::vector<std::string> mask;
  } cases[] = {
      {1, {"010", "111", "010"}},
      {2, {"01110", "11111", "11111", "11111", "01110"}},
      {3, {"0001000", "0111110", "0111110", "1111111", "0111110", "0111110", "0001000"}},
      {4, {"001111100", "011111110", "111111111", "111111111", "111111111", "111111111", "111111111",
           "011111110", "001111100"}},
      {5, {std::string(11, '1')}},  // larger radii: the full square (checked on every row)
  };
  for (const Case& c : cases) {
    for (int type : {1, 3}) {
      int handle = CreateFontToHandle(nullptr, 16, 6, type, -1, c.radius, 0, -1, -1);
      ASSERT_NE(handle, -1);
      ASSERT_EQ(AddStringToCache(-1, "A", handle, nullptr, nullptr), 0);
      const FontRecord* font = LookupFont(handle);
      ASSERT_EQ(font->memBits, 8);
      int side = 2 * c.radius + 1;
      for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
          const std::string& row = c.mask[c.mask.size() == 1 ? 0 : y];
          uint8_t cell = font->memImage[y * font->memPitch + x];
          EXPECT_EQ(cell >> 4, row[x] == '1' ? 15 : 0) << "radius " << c.radius << " at " << x << "," << y;
          bool centre = x == c.radius && y == c.radius;
          EXPECT_EQ(cell & 15, centre ? 15 : 0);
        }
      DeleteFontHandle(handle);
    }
  }
}

TEST_F(Fonts, SmoothEdgesCombineLevelsAsAUnionOfCoverages) {
  g_script.boxWidth = 2;
  g_script.boxHeight = 1;
  g_script.level = [](uint32_t, int, int) { return 8; };
  int handle = CreateFontToHandle(nullptr, 16, 6, 3, -1, 1, 0, -1, -1);
  ASSERT_EQ(AddStringToCache(-1, "A", handle, nullptr, nullptr), 0);
  const FontRecord* font = LookupFont(handle);
  // Box 4 x 3 with the glyph at (1, 1) and (2, 1).
  auto edge = [&](int x, int y) { return font->memImage[y * font->memPitch + x] >> 4; };
  EXPECT_EQ(edge(0, 1), 8 - 1);   // one spread at level 8: 8
  EXPECT_EQ(edge(1, 0), 8 - 1);
  EXPECT_EQ(edge(1, 1), 12 - 1);  // two spreads: (256 - 8 * 8) / 16 = 12
  EXPECT_EQ(edge(2, 1), 12 - 1);
  EXPECT_EQ(edge(0, 0), 0);
}

TEST_F(Fonts, ADeletedFontIsRefusedAndItsHolderIsTold) {
  int handle = Plain();
  int deleted = 0;
  ASSERT_EQ(SetFontDeletedFlag(handle, &deleted), 0);
  EXPECT_EQ(DeleteFontHandle(handle), 0);
  EXPECT_EQ(deleted, 1);
  EXPECT_TRUE(g_script.alive.empty());
  EXPECT_EQ(DeleteFontHandle(handle), -1);
  EXPECT_EQ(MeasureTextWidth("a", -1, handle), -1);
  EXPECT_EQ(DrawTextWithFont(0, 0, "a", 0, handle, 0, 0), -1);
  EXPECT_NE(Log().find("フォントハンドル値が異常です\r\n"), std::string::npos);
  // An empty string is no error, whatever the handle.
  EXPECT_EQ(DrawTextWithFont(0, 0, "", 0, handle, 0, 0), 0);
}

TEST_F(Fonts, InitialisingMakesTheDefaultFontAndResetsTheCheckCounter) {
  Plain();
  Plain();
  ASSERT_EQ(InitializeFontSystem(), 0);
  int handle = GetDefaultFontHandle();
  EXPECT_EQ(handle, 0 | ((0 | 0x2000) << 16));
  EXPECT_EQ(g_script.alive.size(), 1u);
  std::string log = Log();
  size_t begin = log.find("フォントの初期化を行います\r\n");
  size_t end = log.find("フォントの初期化は正常に終了しました\r\n");
  EXPECT_NE(begin, std::string::npos);
  EXPECT_NE(end, std::string::npos);
  EXPECT_LT(begin, end);
}

TEST_F(Fonts, TheDefaultFontIsMadeAgainOnlyWhenItsSettingsChange) {
  InitializeFontSystem();
  int first = GetDefaultFontHandle();
  size_t asked = g_script.asked.size();
  UpdateDefaultFont();
  EXPECT_EQ(GetDefaultFontHandle(), first);
  // An edge size is no change while the type has no edge bit.
  SetDefaultFontEdgeSize(3);
  UpdateDefaultFont();
  EXPECT_EQ(GetDefaultFontHandle(), first);
  EXPECT_EQ(g_script.asked.size(), asked);

  SetDefaultFontSize(24);
  SetDefaultFontSpacing(2);
  UpdateDefaultFont();
  int second = GetDefaultFontHandle();
  EXPECT_NE(second, first);
  EXPECT_EQ(LookupFont(first), nullptr);
  EXPECT_EQ(g_script.asked.back().height, 24);
  EXPECT_EQ(LookupFont(second)->spacing, 2);
  UpdateDefaultFont();
  EXPECT_EQ(GetDefaultFontHandle(), second);

  SetDefaultFontType(1);
  UpdateDefaultFont();
  const FontRecord* edged = LookupFont(GetDefaultFontHandle());
  ASSERT_NE(edged, nullptr);
  EXPECT_EQ(edged->type, 1);
  EXPECT_EQ(edged->edgeSize, 3);
  int third = GetDefaultFontHandle();
  UpdateDefaultFont();
  EXPECT_EQ(GetDefaultFontHandle(), third);
}

TEST_F(Fonts, CreatingTheDefaultFontAgainDeletesEveryFontAndKeepsItsSettings) {
  InitializeFontSystem();
  SetDefaultFontSize(20);
  UpdateDefaultFont();
  int other = Plain(30);
  int deleted = 0;
  SetFontDeletedFlag(other, &deleted);
  CreateDefaultFont();
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(LookupFont(other), nullptr);
  EXPECT_EQ(g_script.alive.size(), 1u);
  EXPECT_EQ(LookupFont(GetDefaultFontHandle())->size, 20);
}

TEST_F(Fonts, RecreatingAllFontsKeepsHandlesSettingsAndHolders) {
  InitializeFontSystem();
  int edged = CreateFontToHandle("Some Face", 20, 3, 3, 1, 2, 1, -1, -1);
  ASSERT_NE(edged, -1);
  SetFontSpacing(4, edged);
  int holder = 0;
  SetFontDeletedFlag(edged, &holder);
  ASSERT_EQ(AddStringToCache(-1, "abc", edged, nullptr, nullptr), 0);
  int defaultFont = GetDefaultFontHandle();

  ASSERT_EQ(RecreateAllFonts(), 0);
  EXPECT_EQ(holder, 0);
  EXPECT_EQ(GetDefaultFontHandle(), defaultFont);
  const FontRecord* font = LookupFont(edged);
  ASSERT_NE(font, nullptr);
  EXPECT_STREQ(font->face, "Some Face");
  EXPECT_EQ(font->size, 20);
  EXPECT_EQ(font->thickness, 3);
  EXPECT_EQ(font->type, 3);
  EXPECT_EQ(font->edgeSize, 2);
  EXPECT_EQ(font->italic, 1);
  EXPECT_EQ(font->spacing, 4);
  EXPECT_FALSE(font->codeMap['a'].cached);  // the cache starts empty again
  EXPECT_EQ(g_script.alive.size(), 2u);
  // The holder is still registered: deleting now tells it.
  DeleteFontHandle(edged);
  EXPECT_EQ(holder, 1);
}

TEST_F(Fonts, CellsLargerThanTheTallestFaceAreRefused) {
  // 16 + 2 + 2 * 504 = 1026 -> 1032 wide: beyond what any face needs.
  EXPECT_EQ(CreateFontToHandle(nullptr, 16, 6, 1, -1, 504, 0, -1, -1), -1);
  EXPECT_NE(Log().find("フォントの作成に失敗しました\r\n"), std::string::npos);
  EXPECT_TRUE(g_script.alive.empty());
  int handle = CreateFontToHandle(nullptr, 16, 6, 1, -1, 499, 0, -1, -1);  // 1016 wide
  ASSERT_NE(handle, -1);
  EXPECT_EQ(LookupFont(handle)->cellWidth, 1016);
}

TEST_F(Fonts, ALongFaceNameIsRefusedRatherThanCut) {
  std::string face(100, 'x');
  EXPECT_EQ(CreateFontToHandle(face.c_str(), 16, 6, 0, -1, -1, 0, -1, -1), -1);
  EXPECT_TRUE(g_script.asked.empty());
  EXPECT_NE(Log().find("指定のフォントの作成に失敗しました\r\n"), std::string::npos);
}

// With the engine started on the CPU device the cache is a texture.
class FontsOnTheDevice : public Fonts {
 protected:
  void SetUp() override {
    Fonts::SetUp();
    ASSERT_EQ(testsupport::StartHeadlessEngine(), 0);
    SelectDrawTarget(-2);
  }
  void TearDown() override {
    EndEngine();
    EXPECT_TRUE(g_script.alive.empty()) << "graphics shutdown releases every font";
    SetGlyphService(nullptr);
  }
};

TEST_F(FontsOnTheDevice, ThePlainDefaultFontGetsA441GlyphTexture) {
  const FontRecord* font = LookupFont(GetDefaultFontHandle());
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font->textureCache, 1);
  EXPECT_EQ(font->cellWidth, 24);
  EXPECT_EQ(font->cellHeight, 16);
  EXPECT_EQ(font->capacity, 441);
  EXPECT_EQ(font->cellsPerColumn, 21);
  int width = 0, height = 0;
  ASSERT_EQ(GetGraphSize(font->glyphGraph, &width, &height), 0);
  EXPECT_EQ(width, 512);
  EXPECT_EQ(height, 512);
  EXPECT_EQ(font->edgeGraph, -1);
  // Plain glyphs are keyed; the texture is 32-bit, the CPU device's fast source.
  EXPECT_EQ(font->stagingFormat.colorBitDepth, 32);
  EXPECT_NE(font->stagingFormat.alphaWidth, 0);
}

TEST_F(FontsOnTheDevice, EdgedFontsKeepTheirOutlinesInTheRightHalf) {
  int handle = CreateFontToHandle(nullptr, 16, 6, 3, -1, 1, 0, -1, -1);
  const FontRecord* font = LookupFont(handle);
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font->cellWidth, 24);
  EXPECT_EQ(font->capacity, 441);
  int width = 0, height = 0;
  GetGraphSize(font->glyphGraph, &width, &height);
  EXPECT_EQ(width, 1024);
  EXPECT_EQ(height, 512);
  GetGraphSize(font->edgeGraph, &width, &height);
  EXPECT_EQ(width, 512);
  EXPECT_EQ(height, 512);
  EXPECT_EQ(font->stagingWidth, 1024);
  EXPECT_EQ(font->stagingFormat.alphaWidth, 8);
}

// Level l is stored as alpha l - 1 of 15 steps in white texels; the cell of slot 0 starts
// at (1, 1) and the glyph sits one edge size further in.
TEST_F(FontsOnTheDevice, StagingTexelsAreWhiteWithAlphaOneBelowTheLevel) {
  g_script.level = [](uint32_t, int x, int y) { return (x + 8 * y) % 17; };
  int handle = CreateFontToHandle(nullptr, 16, 6, 3, -1, 1, 0, -1, -1);
  ASSERT_EQ(AddStringToCache(-1, "A", handle, nullptr, nullptr), 0);
  const FontRecord* font = LookupFont(handle);
  ASSERT_EQ(font->stagingPixelBytes, 4);
  auto texel = [&](int x, int y) {
    uint32_t v = 0;
    std::memcpy(&v, font->stagingPixels + y * font->stagingPitch + 4 * x, 4);
    return v;
  };
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 8; ++x) {
      uint32_t level = (x + 8 * y) % 17;
      EXPECT_EQ(texel(1 + 1 + x, 1 + 1 + y), 0x00FFFFFFu | ((level ? level - 1 : 0) * 17 << 24)) << x << "," << y;
    }
  // The cell's margin and the outline around a full pixel.
  EXPECT_EQ(texel(1, 1), 0x00FFFFFFu);
  EXPECT_EQ(texel(512 + 1 + 1, 1 + 1 + 2), 0xFFFFFFFFu);  // left of (0, 2), which is level 16
}

TEST_F(FontsOnTheDevice, ALostTextureEmptiesTheCacheBeforeTheNextString) {
  int handle = CreateFontToHandle(nullptr, 16, 6, 0, -1, -1, 0, -1, -1);
  ASSERT_EQ(MeasureTextWidth("AB", -1, handle), 16);
  FontRecord* font = LookupFont(handle);
  font->rebuild = 1;  // as the graphics area marks it when the device goes
  EXPECT_EQ(DrawTextWithFont(0, 0, "B", MakeColorValue(255, 255, 255), handle, 0, 0), 0);
  EXPECT_EQ(font->rebuild, 0);
  EXPECT_FALSE(font->codeMap['A'].cached);
  EXPECT_EQ(font->codeMap['B'].slot->index, 0);
  EXPECT_EQ(Renders('B'), 2);
}

}  // namespace

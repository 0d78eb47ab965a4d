// String drawing with the installed gothic face on the CPU device, checked pixel by pixel
// against the glyph service's own bitmaps: pen positions, brightness, edges, anti-aliased
// levels, clipping, the memory cache, the on-screen log and a rebuilt device.
#include <gtest/gtest.h>

#include <cstdint>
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
#include "platform/Glyph.h"
#include "platform/Headless.h"

namespace {

// Literals in this file are code-page 932 bytes.
const char kClassicGothic[] = "ＭＳ ゴシック";
constexpr uint32_t kWhite = 0xFFFFFF, kBlack = 0;

using Frame = std::vector<uint32_t>;

// Fixture for the pixel tests: each test gets a freshly started engine with a cleared target,
// draws, and compares the frames from Present() with an expectation built from Reference and
// PlaceText, or with a second frame drawn another way.
class Text : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed assertion here makes gtest skip the test body but still run TearDown.
    ASSERT_EQ(testsupport::StartHeadlessEngine(), 0);
    SelectDrawTarget(-2);
    SetLogOutput(1);
    SetLogTimeStamps(0);
    // The output, time-stamp and folder settings are made before InitLog() so that the log goes to
    // this test's own directory, where Log() reads it.
    SetLogFolder(dir_.path().c_str());
    InitLog();
    ClearDrawTarget(nullptr);
  }
  void TearDown() override { EndEngine(); }
  // Presents what was drawn and returns it as 0xRRGGBB values, 640 x 480.
  static Frame Present() {
    // EXPECT rather than ASSERT, because gtest's fatal assertions cannot be used in a function
    // that returns a value.
    EXPECT_EQ(FlipPageFrame(), 0);
    int32_t w = 0, h = 0;
    Frame frame = plat::headless::LastFrame(&w, &h);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    // Drops the top byte, so that frames compare directly with plain colour values such as kWhite.
    for (uint32_t& p : frame) p &= 0xFFFFFF;
    return frame;
  }
  // Reads the file while the engine is still running, so it shows what has been written up to this
  // call.
  std::string Log() const { return testsupport::ReadFile(dir_.path() + "/Log.txt"); }
  testsupport::ScratchDir dir_{"text"};
};

// The glyph service's answer for one character of the default face, as the cache asks.
struct Glyph {
  plat::GlyphMetrics metrics;
  std::vector<uint8_t> bits;
  // Bytes from one bitmap row to the next, which need not equal the box width.
  uint32_t row = 0;
  // Brings both formats to one 0-16 scale. Gray17 has a byte per pixel; a one-bit bitmap is read
  // from the highest bit down, so x = 10 is byte 1, shifted right by 5, and a set bit counts as
  // 16.
  int level(int x, int y, plat::GlyphFormat format) const {
    if (format == plat::GlyphFormat::Gray17) return bits[y * row + x];
    return ((bits[y * row + x / 8] >> (7 - x % 8)) & 1) ? 16 : 0;
  }
};

// Owns a font made straight from the glyph service, bypassing the engine's cache, as the
// independent source of expected shapes. Pass it by reference: a copy would delete the same font a
// second time.
struct Reference {
  plat::GlyphFont* font = nullptr;
  plat::GlyphTextMetrics metrics;
  explicit Reference(int weight = 600) {
    plat::GlyphFontRequest request;
    request.face = kClassicGothic;
    request.height = 16;
    request.weight = weight;
    request.charSet = plat::kCharSetShiftJis;
    request.fixedPitch = true;
    font = plat::CreateGlyphFont(request);
    plat::GetGlyphTextMetrics(font, &metrics);
  }
  ~Reference() { plat::DeleteGlyphFont(font); }
  Glyph Get(uint32_t code, plat::GlyphFormat format) const {
    Glyph g;
    // The first call, without a buffer, asks for the size. A result of zero or less leaves bits
    // empty, and PlaceText then relies on the metrics alone.
    int32_t size = plat::GetGlyphBitmap(font, code, format, &g.metrics, nullptr, 0);
    if (size > 0) {
      g.bits.resize(size);
      plat::GetGlyphBitmap(font, code, format, &g.metrics, g.bits.data(), size);
    }
    // Has to follow the bitmap calls, since they fill in the box width.
    g.row = plat::GlyphRowBytes(format, g.metrics.blackBoxWidth);
    return g;
  }
};

// Coverage levels (0-16) of a text drawn at (x, y) with the pen rule: each glyph's box at
// pen + origin x, ascent - origin y (plus the edge size, for edged fonts), the pen moving
// by the cell increment (plus twice the edge size). Characters are platform codes.
struct Placed {
  // Both maps are indexed y * 640 + x. glyph holds the level of the last character that inked the
  // pixel; edge is 16 wherever an outline reaches, including under the glyph itself.
  std::vector<int> glyph = std::vector<int>(640 * 480, 0);
  std::vector<int> edge = std::vector<int>(640 * 480, 0);
  // Pen offsets relative to the text's x, taken before each character, so the first is 0.
  std::vector<int> pens;
};

Placed PlaceText(const Reference& ref, int x, int y, const std::vector<uint32_t>& codes, plat::GlyphFormat format,
                 int edgeSize = 0) {
  Placed placed;
  int pen = 0;
  for (uint32_t code : codes) {
    placed.pens.push_back(pen);
    Glyph g = ref.Get(code, format);
    // The box starts at the pen plus the glyph's origin. Vertically, with y = 23, an ascent of 14
    // and an origin y of 12, the top row would be 23 + 14 - 12 = 25; the edge size shifts both to
    // leave room for the outline.
    int left = x + pen + g.metrics.originX + edgeSize;
    int top = y + ref.metrics.ascent - g.metrics.originY + edgeSize;
    // The half-width and full-width spaces ink nothing, but they still move the pen below.
    if (code != 0x20 && code != 0x8140) {
      for (uint32_t gy = 0; gy < g.metrics.blackBoxHeight; ++gy)
        for (uint32_t gx = 0; gx < g.metrics.blackBoxWidth; ++gx) {
          int level = g.level(gx, gy, format);
          int px = left + static_cast<int>(gx), py = top + static_cast<int>(gy);
          // Blank pixels are skipped rather than stored, so a box that overlaps its neighbour does
          // not erase the neighbour's ink.
          if (!level || px < 0 || py < 0 || px >= 640 || py >= 480) continue;
          placed.glyph[py * 640 + px] = level;
          // Every inked pixel stamps its surroundings: 5 pixels at size 1, the full 5 x 5 square
          // at size 2, and just itself at size 0.
          for (int dy = -edgeSize; dy <= edgeSize; ++dy)
            for (int dx = -edgeSize; dx <= edgeSize; ++dx) {
              if (edgeSize == 1 && dx && dy) continue;  // the plus shape
              int ex = px + dx, ey = py + dy;
              if (ex >= 0 && ey >= 0 && ex < 640 && ey < 480) placed.edge[ey * 640 + ex] = 16;
            }
        }
    }
    pen += g.metrics.cellIncX + 2 * edgeSize;
  }
  return placed;
}

// Counts pixels that differ from the expectation, and reports the first few.
int Mismatches(const Frame& frame, const std::vector<uint32_t>& expected, const char* what) {
  // All differences count towards the result, but only five are printed, so a shifted text does
  // not flood the output. expected must be at least as long as frame.
  int wrong = 0;
  for (size_t i = 0; i < frame.size(); ++i) {
    if (frame[i] == expected[i]) continue;
    if (++wrong <= 5)
      ADD_FAILURE() << what << ": pixel (" << i % 640 << ", " << i / 640 << ") is " << std::hex << frame[i]
                    << ", expected " << expected[i];
  }
  return wrong;
}

// Half coverage or more becomes ink. One-bit glyphs only have levels 0 and 16, so for them this is
// simply the set pixels.
std::vector<uint32_t> PlainExpectation(const Placed& placed, uint32_t ink, uint32_t background) {
  std::vector<uint32_t> expected(640 * 480, background);
  for (size_t i = 0; i < expected.size(); ++i)
    if (placed.glyph[i] >= 8) expected[i] = ink;
  return expected;
}

TEST_F(Text, TheMoveCounterDrawsFourGlyphsAndASpaceAtThePenPositions) {
  Reference ref;
  DrawFormattedText(445, 23, MakeColorValue(255, 255, 255), "手数 %d", 12);
  Frame frame = Present();
  Placed placed = PlaceText(ref, 445, 23, {0x8EE8, 0x9094, 0x20, '1', '2'}, plat::GlyphFormat::Bitmap1);
  // Full-width characters advance 17, half-width ones 9.
  EXPECT_EQ(placed.pens, (std::vector<int>{0, 17, 34, 43, 52}));
  EXPECT_EQ(Mismatches(frame, PlainExpectation(placed, kWhite, kBlack), "white text"), 0);
  // Only the four glyphs took cache cells' pixels: the space is a slot without a box.
  const FontRecord* font = LookupFont(GetDefaultFontHandle());
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font->textureCache, 1);
  EXPECT_EQ(font->codeMap[0x20].slot->boxWidth, 0);
  // Five different characters took five slots, the space among them.
  EXPECT_EQ(font->nextSlot, 5);
}

TEST_F(Text, BrightnessScalesTheTextColour) {
  Reference ref;
  // The two texts are drawn under different settings and presented together, so each must keep the
  // brightness that was in force at its own draw call.
  SetDrawBrightness(128, 128, 128);
  DrawFormattedText(445, 23, MakeColorValue(255, 255, 255), "手数 %d", 12);
  SetDrawBrightness(255, 128, 0);
  DrawFormattedText(100, 200, MakeColorValue(255, 255, 255), "%s", "数");
  // Starts at -1 so that a value left unwritten cannot pass for a correct one.
  int red = -1, green = -1, blue = -1;
  GetDrawBrightness(&red, &green, &blue);
  EXPECT_EQ(red, 255);  // the setting itself is left as it was
  EXPECT_EQ(green, 128);
  EXPECT_EQ(blue, 0);
  Frame frame = Present();
  Placed counter = PlaceText(ref, 445, 23, {0x8EE8, 0x9094, 0x20, '1', '2'}, plat::GlyphFormat::Bitmap1);
  Placed single = PlaceText(ref, 100, 200, {0x9094}, plat::GlyphFormat::Bitmap1);
  // White at 128 of 255 gives 0x80 per channel; the second text, at 255, 128 and 0, gives
  // 0xFF8000. The texts lie far apart, so the order of filling does not matter.
  std::vector<uint32_t> expected = PlainExpectation(counter, 0x808080, kBlack);
  for (size_t i = 0; i < expected.size(); ++i)
    if (single.glyph[i] >= 8) expected[i] = 0xFF8000;
  EXPECT_EQ(Mismatches(frame, expected, "dimmed text"), 0);
}

TEST_F(Text, AnEdgedFontDrawsItsEdgeColourAroundTheGlyph) {
  Reference ref;
  // SetUp has already cleared with the earlier colour, so the target is cleared again. Blue keeps
  // the background distinct from both the red edge and the white glyph.
  SetClearColor(0, 0, 255);
  ClearDrawTarget(nullptr);
  int font = CreateFontToHandle(nullptr, 16, 6, 1, -1, 1, 0, -1, -1);
  ASSERT_NE(font, -1);
  EXPECT_EQ(DrawTextWithFont(50, 60, "手A", MakeColorValue(255, 255, 255), font, MakeColorValue(255, 0, 0), 0), 0);
  Frame frame = Present();
  Placed placed = PlaceText(ref, 50, 60, {0x8EE8, 'A'}, plat::GlyphFormat::Bitmap1, 1);
  std::vector<uint32_t> expected(640 * 480, 0x0000FF);
  for (size_t i = 0; i < expected.size(); ++i) {
    if (placed.edge[i]) expected[i] = 0xFF0000;
    if (placed.glyph[i] >= 8) expected[i] = kWhite;  // the glyph covers its own outline
  }
  EXPECT_EQ(Mismatches(frame, expected, "edged text"), 0);
  // Each cell grows by the edge on both sides: 17 + 2 for the full-width character and 9 + 2 for
  // the half-width one, 30 in all.
  EXPECT_EQ(MeasureTextWidth("手A", -1, font), 17 + 2 + 9 + 2);
}

TEST_F(Text, AntiAliasedGlyphsCarryTheirLevelsInAlpha) {
  Reference ref;
  int font = CreateFontToHandle(nullptr, 16, 6, 2, -1, -1, 0, -1, -1);
  ASSERT_NE(font, -1);
  DrawTextWithFont(30, 40, "数字", MakeColorValue(255, 255, 255), font, 0, 0);
  Frame frame = Present();
  Placed placed = PlaceText(ref, 30, 40, {0x9094, 0x8E9A}, plat::GlyphFormat::Gray17);
  // Level l is alpha l - 1 of 15 steps, blended over black: (l - 1) * 17.
  std::vector<uint32_t> expected(640 * 480, kBlack);
  int partial = 0;
  for (size_t i = 0; i < expected.size(); ++i) {
    int level = placed.glyph[i];
    // Level 1 works out to (1 - 1) * 17 = 0, which is black like the background, so it needs no
    // entry.
    if (level <= 1) continue;
    // Level 9 gives 8 * 17 = 136, a grey of 0x888888; level 16 gives 15 * 17 = 255, full white.
    uint32_t v = static_cast<uint32_t>((level - 1) * 17);
    expected[i] = (v << 16) | (v << 8) | v;
    partial += level < 16;
  }
  EXPECT_GT(partial, 10);  // the face really is smoothed at this size
  EXPECT_EQ(Mismatches(frame, expected, "smooth text"), 0);
}

TEST_F(Text, TextIsClippedToTheDrawRegion) {
  Reference ref;
  // The right and bottom limits are exclusive: columns up to 454 and rows up to 29 remain. With
  // the text starting at x = 445, the cut runs through the first character.
  SetDrawRegion(0, 0, 455, 30);
  DrawFormattedText(445, 23, MakeColorValue(255, 255, 255), "手数 %d", 12);
  // Widened again before the flip, so the clipping seen must have happened when the text was
  // drawn.
  SetDrawRegion(0, 0, 640, 480);
  Frame frame = Present();
  Placed placed = PlaceText(ref, 445, 23, {0x8EE8, 0x9094, 0x20, '1', '2'}, plat::GlyphFormat::Bitmap1);
  std::vector<uint32_t> expected(640 * 480, kBlack);
  int inside = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 455; ++x)
      if (placed.glyph[y * 640 + x] >= 8) expected[y * 640 + x] = kWhite, ++inside;
  // Without this, a region that hid the whole text would let the comparison pass on two black
  // frames.
  EXPECT_GT(inside, 0);
  EXPECT_EQ(Mismatches(frame, expected, "clipped text"), 0);
}

TEST_F(Text, AnInvalidFontHandleIsRefused) {
  int font = CreateFontToHandle(nullptr, 16, 6, 0, -1, -1, 0, -1, -1);
  DeleteFontHandle(font);
  EXPECT_EQ(DrawTextWithFont(0, 0, "abc", MakeColorValue(255, 255, 255), font, 0, 0), -1);
  EXPECT_EQ(DrawTextWithFont(0, 0, "abc", MakeColorValue(255, 255, 255), 0x12345, 0, 0), -1);
  EXPECT_NE(Log().find("フォントハンドル値が異常です\r\n"), std::string::npos);
  // An empty string succeeds even with the deleted handle, so there is nothing to draw before the
  // handle matters.
  EXPECT_EQ(DrawTextWithFont(0, 0, "", MakeColorValue(255, 255, 255), font, 0, 0), 0);
  Frame frame = Present();
  EXPECT_EQ(Mismatches(frame, std::vector<uint32_t>(640 * 480, kBlack), "nothing drawn"), 0);
}

TEST_F(Text, GlyphsEvictedWithinOneStringAreStillDrawnFromTheirOwnCells) {
  // A 200-pixel face leaves room for only a few cells, fewer than the characters drawn; the
  // last ones (off the screen) take the cells of the first ones (on it).
  int font = CreateFontToHandle(nullptr, 200, 6, 0, -1, -1, 0, -1, -1);
  ASSERT_NE(font, -1);
  const FontRecord* record = LookupFont(font);
  ASSERT_EQ(record->textureCache, 1);
  std::string text = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  // Makes sure that cells really are reused. If a cell were refilled before the earlier letter
  // using it had been drawn, that letter would appear with a later one's shape.
  ASSERT_LT(record->capacity, static_cast<int>(text.size()) - 3);
  DrawTextWithFont(0, 0, text.c_str(), MakeColorValue(255, 255, 255), font, 0, 0);
  Frame drawnTogether = Present();
  // Each character alone, from a fresh font, is the reference.
  ClearDrawTarget(nullptr);
  int pen = 0;
  for (char c : text) {
    // A new font for each letter starts with an empty cache, so nothing can be evicted in the
    // reference frame.
    int single = CreateFontToHandle(nullptr, 200, 6, 0, -1, -1, 0, -1, -1);
    char one[2] = {c, 0};
    DrawTextWithFont(pen, 0, one, MakeColorValue(255, 255, 255), single, 0, 0);
    // Advances by the measured width, which has to agree with the pen steps inside the 26-letter
    // string.
    pen += MeasureTextWidth(one, -1, single);
    DeleteFontHandle(single);
  }
  Frame drawnAlone = Present();
  EXPECT_EQ(Mismatches(drawnTogether, drawnAlone, "evicting string"), 0);
}

TEST_F(Text, TheMemoryCacheLooksAsTheTextureCacheDoes) {
  // Bit 0 of the type adds an edge and bit 1 smooths the glyphs, so the four values cover every
  // combination. Only the edged types are given an edge size, 2.
  for (int type : {0, 1, 2, 3}) {
    int texture = CreateFontToHandle(nullptr, 16, 6, type, -1, type & 1 ? 2 : -1, 0, -1, -1);
    // The switch is consulted when a font is created, and a font keeps its kind of cache
    // afterwards, so it is off only around this one creation. The assertions below confirm which
    // kind each font got.
    SetFontTextureCacheEnabled(0);
    int memory = CreateFontToHandle(nullptr, 16, 6, type, -1, type & 1 ? 2 : -1, 0, -1, -1);
    SetFontTextureCacheEnabled(1);
    ASSERT_EQ(LookupFont(texture)->textureCache, 1);
    ASSERT_EQ(LookupFont(memory)->textureCache, 0);
    const char* line = "手数 12 あいう漢字";
    SetClearColor(40, 80, 120);
    ClearDrawTarget(nullptr);
    SetDrawBrightness(200, 255, 100);
    DrawTextWithFont(10, 10, line, MakeColorValue(250, 240, 10), texture, MakeColorValue(255, 0, 255), 0);
    Frame fromTexture = Present();
    ClearDrawTarget(nullptr);
    DrawTextWithFont(10, 10, line, MakeColorValue(250, 240, 10), memory, MakeColorValue(255, 0, 255), 0);
    Frame fromMemory = Present();
    SetDrawBrightness(255, 255, 255);
    EXPECT_EQ(Mismatches(fromMemory, fromTexture, "memory cache"), 0) << "type " << type;
    int inked = 0;
    // 0x285078 is the clear colour 40, 80, 120. Counting the other pixels rules out two frames
    // that match only because both are empty.
    for (uint32_t p : fromTexture) inked += p != 0x285078;
    EXPECT_GT(inked, 100) << "type " << type;
    DeleteFontHandle(texture);
    DeleteFontHandle(memory);
  }
}

TEST_F(Text, TheOnScreenLogIsDrawnWithItsEdgedFontAtEachFlip) {
  SetClearColor(0, 128, 0);
  ClearDrawTarget(nullptr);
  PrintToScreenLog("Log 手数\tend");
  Frame logged = Present();
  // The same line drawn by hand with a font made as the log makes its own.
  ClearScreenLog();
  // The log has to be cleared before this point, or the next flip would draw it over the handmade
  // line and the comparison would partly be of the log with itself.
  ClearDrawTarget(nullptr);
  int font = CreateFontToHandle(nullptr, 16, 4, 1, -1, -1, 0, -1, -1);
  // The tab of the logged line is written here as four spaces.
  DrawTextWithFont(0, 0, "Log 手数    end", MakeColorValue(255, 255, 255), font, MakeColorValue(0, 0, 0), 0);
  Frame byHand = Present();
  EXPECT_EQ(Mismatches(logged, byHand, "screen log"), 0);
  int white = 0, black = 0;
  // The background is green, so white pixels can only come from the text and black ones only from
  // its edge.
  for (uint32_t p : logged) white += p == kWhite, black += p == kBlack;
  EXPECT_GT(white, 50);
  EXPECT_GT(black, 50);
  // Cleared, the log is no longer drawn.
  ClearDrawTarget(nullptr);
  Frame cleared = Present();
  EXPECT_EQ(Mismatches(cleared, std::vector<uint32_t>(640 * 480, 0x008000), "cleared log"), 0);
}

TEST_F(Text, AfterTheDeviceIsRebuiltFontsKeepTheirHandlesAndDrawAsBefore) {
  int edged = CreateFontToHandle(nullptr, 16, 6, 3, -1, 2, 0, -1, -1);
  DrawTextWithFont(20, 20, "手数 12", MakeColorValue(255, 255, 255), edged, MakeColorValue(255, 0, 0), 0);
  DrawFormattedText(20, 60, MakeColorValue(255, 255, 255), "%s", "あいう");
  Frame before = Present();
  int defaultFont = GetDefaultFontHandle();

  // A failing present stands in for a lost device. It is switched off again before the restart so
  // that later flips can succeed.
  plat::headless::SetPresentFails(true);
  EXPECT_NE(FlipPageFrame(), 0);
  plat::headless::SetPresentFails(false);
  ASSERT_EQ(RestartGraphics(), 0);
  EXPECT_EQ(GetDefaultFontHandle(), defaultFont);
  ASSERT_NE(LookupFont(edged), nullptr);
  // The map is indexed with the lead byte in the low half: the bytes 8E E8 give 0xE88E here, while
  // PlaceText takes the same character as 0x8EE8. Being uncached, the glyph must be rasterised
  // anew for the second frame.
  EXPECT_FALSE(LookupFont(edged)->codeMap[0xE88E].cached);

  // The draw target is selected again after the restart, as SetUp does after the first start.
  SelectDrawTarget(-2);
  ClearDrawTarget(nullptr);
  DrawTextWithFont(20, 20, "手数 12", MakeColorValue(255, 255, 255), edged, MakeColorValue(255, 0, 0), 0);
  DrawFormattedText(20, 60, MakeColorValue(255, 255, 255), "%s", "あいう");
  Frame after = Present();
  EXPECT_EQ(Mismatches(after, before, "after the rebuild"), 0);
}

TEST_F(Text, DeletingAllGraphsDoesNotTakeTheFontsWithThem) {
  DrawFormattedText(445, 23, MakeColorValue(255, 255, 255), "手数 %d", 12);
  Frame before = Present();
  // The first draw has already filled the default font's cache, so the second one depends on that
  // cache surviving the deletion.
  ASSERT_EQ(DeleteAllGraphs(0), 0);
  ClearDrawTarget(nullptr);
  DrawFormattedText(445, 23, MakeColorValue(255, 255, 255), "手数 %d", 12);
  Frame after = Present();
  EXPECT_EQ(Mismatches(after, before, "after DeleteAllGraphs"), 0);
}

TEST_F(Text, VerticalTextStacksCharactersOneLineApart) {
  int font = GetDefaultFontHandle();
  int white = MakeColorValue(255, 255, 255);
  // The last argument, 1, selects vertical drawing. The half-width A takes the same downward step
  // as the full-width characters, and all three share x = 100.
  DrawTextWithFont(100, 50, "手A数", white, font, 0, 1);
  Frame vertical = Present();
  ClearDrawTarget(nullptr);
  int line = GetFontLineHeight(font);
  DrawTextWithFont(100, 50, "手", white, font, 0, 0);
  DrawTextWithFont(100, 50 + line, "A", white, font, 0, 0);
  DrawTextWithFont(100, 50 + 2 * line, "数", white, font, 0, 0);
  Frame stacked = Present();
  EXPECT_EQ(Mismatches(vertical, stacked, "vertical text"), 0);
}

// The hint page's text in the default font, black on white as the game shows it; the frame
// is also written out so that a person can look at the shapes.
TEST_F(Text, AHintLineInTheDefaultFontIsDrawnCrisply) {
  Reference ref;
  SetClearColor(255, 255, 255);
  ClearDrawTarget(nullptr);
  const char* hint = "上下左右の対称性に注目しよう";
  DrawFormattedText(60, 110, MakeColorValue(0, 0, 0), "%s", hint);
  DrawFormattedText(60, 145, MakeColorValue(0, 0, 0), "%s", "まずは四つの角を押してみたらどうかな？");
  DrawFormattedText(60, 180, MakeColorValue(0, 0, 0), "%s", "最速で12手でいけるぞ！");
  Frame frame = Present();
  std::vector<uint32_t> codes;
  // Steps two bytes at a time, so the hint may hold only double-byte characters; a single-byte one
  // would misalign the pairs and could carry p past the terminator. The bytes 8F E3 become 0x8FE3,
  // and the casts keep bytes above 0x7F from turning negative.
  for (const char* p = hint; *p; p += 2)
    codes.push_back(static_cast<uint32_t>(static_cast<uint8_t>(p[0]) * 256 + static_cast<uint8_t>(p[1])));
  Placed placed = PlaceText(ref, 60, 110, codes, plat::GlyphFormat::Bitmap1);
  // Starting from the frame itself limits the check to the rows overwritten below, 100 to 134,
  // which hold the first hint line. The lines at 145 and 180 are there for the picture only.
  std::vector<uint32_t> expected = frame;
  for (int y = 100; y < 135; ++y)
    for (int x = 0; x < 640; ++x) expected[y * 640 + x] = placed.glyph[y * 640 + x] >= 8 ? kBlack : kWhite;
  EXPECT_EQ(Mismatches(frame, expected, "hint line"), 0);
  // Written to the binary directory rather than to the test's scratch directory, which belongs to
  // the fixture.
  std::string png = testsupport::BinaryDir() + "/text_hint.png";
  int32_t w = 0, h = 0;
  // Fetches the frame again because Present() returned a copy with the top byte removed.
  const std::vector<uint32_t>& shown = plat::headless::LastFrame(&w, &h);
  EXPECT_TRUE(plat::headless::WritePng(png.c_str(), shown.data(), w, h));
}

}  // namespace

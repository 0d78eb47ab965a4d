// The glyph service on the installed IPA gothic: font matching, line metrics, glyph
// bitmaps in both formats, code-page conversion, and a sample line written as a PNG.
#include "platform/Glyph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "TestSupport.h"

namespace {

// Literals in this file are code-page 932 bytes (the test is built with that execution set).
const char kClassicGothic[] = "ＭＳ ゴシック";

// Lets unique_ptr hand the font back to the service, so a test that stops early at a failed ASSERT
// still releases it. That matters beyond memory, because ShutdownGlyphService refuses to shut down
// while a font is alive.
struct FontCloser {
  void operator()(plat::GlyphFont* font) const { plat::DeleteGlyphFont(font); }
};
using FontPtr = std::unique_ptr<plat::GlyphFont, FontCloser>;

// Builds a request and wraps the result at once. A refused request gives an empty FontPtr, so
// tests can check success or failure with a plain truth test. The defaults describe the common
// case: upright, Shift-JIS, fixed pitch.
FontPtr MakeFont(const char* face, int32_t height, int32_t weight, bool italic = false,
                 int32_t charSet = plat::kCharSetShiftJis, bool fixedPitch = true) {
  plat::GlyphFontRequest request;
  request.face = face;
  request.height = height;
  request.weight = weight;
  request.italic = italic;
  request.charSet = charSet;
  request.fixedPitch = fixedPitch;
  return FontPtr(plat::CreateGlyphFont(request));
}

// The game's default font: the classic gothic, 16 pixels, weight 600.
FontPtr DefaultFont() { return MakeFont(kClassicGothic, 16, 600); }

// One rendered character. A size of -1 means the service refused the code, 0 means a glyph without
// ink such as a space, and a positive value is the byte count of bits. The row stride stays 0
// after a refusal.
struct Glyph {
  int32_t size = -1;
  plat::GlyphMetrics metrics;
  std::vector<uint8_t> bits;
  uint32_t row = 0;
  // Reads one pixel as 0 to 16 in the gray format or 0 to 1 in the mono one. Callers must keep x
  // and y inside the bitmap, as nothing is checked here.
  uint8_t at(uint32_t x, uint32_t y, plat::GlyphFormat format) const {
    if (format == plat::GlyphFormat::Gray17) return bits[y * row + x];
    // Mono rows store the leftmost pixel in the highest bit. For x = 10 this reads byte 1 and
    // shifts right by 7 - 2 = 5.
    return (bits[y * row + x / 8] >> (7 - x % 8)) & 1;
  }
};

// Asks for the size first and then for the bitmap, as the font cache does.
Glyph Render(plat::GlyphFont* font, uint32_t code, plat::GlyphFormat format) {
  Glyph g;
  // A null buffer of length 0 turns the call into a size query that still fills in the metrics.
  g.size = plat::GetGlyphBitmap(font, code, format, &g.metrics, nullptr, 0);
  if (g.size < 0) return g;
  // The filler 0xCD is 205, far above the top gray level of 16, so a gray byte the service failed
  // to write shows up in the level and padding checks.
  g.bits.assign(static_cast<size_t>(g.size), 0xCD);
  plat::GlyphMetrics again;
  int32_t written = plat::GetGlyphBitmap(font, code, format, &again, g.bits.data(),
                                         static_cast<uint32_t>(g.bits.size()));
  // Both calls must agree on the size and on the metrics byte for byte, since a caller allocates
  // from the first answer and draws from the second.
  EXPECT_EQ(written, g.size);
  EXPECT_EQ(std::memcmp(&again, &g.metrics, sizeof again), 0);
  g.row = plat::GlyphRowBytes(format, g.metrics.blackBoxWidth);
  return g;
}

// Splits code-page 932 text into the codes the service takes (lead x 256 + trail).
std::vector<uint32_t> Codes(const char* text) {
  std::vector<uint32_t> codes;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    // The two lead-byte ranges leave a gap from 0xA0 to 0xDF, where the single-byte half-width
    // katakana live. Testing p[1] keeps a lead byte at the very end from swallowing the
    // terminator; it is then passed on as a code of its own.
    bool lead = (*p >= 0x81 && *p <= 0x9F) || (*p >= 0xE0 && *p <= 0xFC);
    if (lead && p[1]) {
      // For あ the bytes 0x82 and 0xA0 give 0x82A0. The extra increment steps over the trail byte,
      // which could otherwise be read as a character itself.
      codes.push_back(p[0] * 256u + p[1]);
      ++p;
    } else {
      codes.push_back(*p);
    }
  }
  return codes;
}

// Takes the first code of the text and ignores the rest. An empty string makes at(0) throw, which
// gtest reports as a failure instead of reading past the end.
uint32_t Code(const char* oneCharacter) { return Codes(oneCharacter).at(0); }

TEST(Glyph, ClassicGothicAt16PixelsHasTheClassicLineMetrics) {
  FontPtr font = DefaultFont();
  ASSERT_TRUE(font);
  EXPECT_STREQ(plat::GlyphFontFamily(font.get()), "IPAGothic");
  plat::GlyphTextMetrics m;
  ASSERT_TRUE(plat::GetGlyphTextMetrics(font.get(), &m));
  EXPECT_EQ(m.height, 16);
  // Ascent and descent share out the 16 pixels as 14 + 2. With the em also 16 pixels high, no
  // internal leading is left over.
  EXPECT_EQ(m.ascent, 14);
  EXPECT_EQ(m.descent, 2);
  EXPECT_EQ(m.internalLeading, 0);
  // One em plus the one-pixel emboldening of weight 600 on a face with no bold.
  EXPECT_EQ(m.maxCharWidth, 17);
  // A half-width cell is 8 pixels at this size, and the emboldening adds one.
  EXPECT_EQ(m.averageCharWidth, 9);
  EXPECT_EQ(m.weight, 600);
  EXPECT_EQ(m.charSet, plat::kCharSetShiftJis);

  // A second font from the same request must report identical metrics, so nothing may depend on
  // which font was created first.
  FontPtr second = DefaultFont();
  plat::GlyphTextMetrics again;
  ASSERT_TRUE(plat::GetGlyphTextMetrics(second.get(), &again));
  EXPECT_EQ(std::memcmp(&m, &again, sizeof m), 0);
}

// Checks that the line height equals the height asked for, with the widest cell one em wide, plus
// one pixel at weight 700: 32 becomes 33. Both -16 and 0 end up at the same 16-pixel line.
TEST(Glyph, LineMetricsFollowTheHeightAsked) {
  struct Case {
    int32_t height, weight, expectHeight, expectMax;
  };
  const Case cases[] = {
      {12, 400, 12, 12}, {16, 400, 16, 16}, {24, 400, 24, 24}, {32, 700, 32, 33},
      {-16, 400, 16, 16},  // a negative height is the em size
      {0, 400, 16, 16},    // zero takes the default size
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.height);
    FontPtr font = MakeFont(kClassicGothic, c.height, c.weight);
    ASSERT_TRUE(font);
    plat::GlyphTextMetrics m;
    ASSERT_TRUE(plat::GetGlyphTextMetrics(font.get(), &m));
    EXPECT_EQ(m.height, c.expectHeight);
    EXPECT_EQ(m.ascent + m.descent, m.height);
    // A loose check of the split that holds at all the tested sizes. With the 14 and 2 of the
    // 16-pixel font it reads 14 > 6.
    EXPECT_GT(m.ascent, 3 * m.descent);
    EXPECT_GT(m.descent, 0);
    EXPECT_EQ(m.maxCharWidth, c.expectMax);
  }
}

// Checks the layout rules a renderer relies on, for full-width, half-width and Latin characters in
// both formats: row stride, total size, and the position of the box relative to pen and baseline.
TEST(Glyph, KanaAndKanjiHaveInkedBoxesWithPaddedRows) {
  FontPtr font = DefaultFont();
  ASSERT_TRUE(font);
  plat::GlyphTextMetrics line;
  plat::GetGlyphTextMetrics(font.get(), &line);
  for (const char* text : {"あ", "ア", "漢", "黒", "ｱ", "A"}) {
    for (plat::GlyphFormat format : {plat::GlyphFormat::Bitmap1, plat::GlyphFormat::Gray17}) {
      SCOPED_TRACE(std::to_string(Code(text)) + (format == plat::GlyphFormat::Gray17 ? " gray" : " mono"));
      Glyph g = Render(font.get(), Code(text), format);
      ASSERT_GT(g.size, 0);
      const plat::GlyphMetrics& m = g.metrics;
      ASSERT_GT(m.blackBoxWidth, 0u);
      ASSERT_GT(m.blackBoxHeight, 0u);
      EXPECT_EQ(g.row % 4, 0u);
      // A row must hold the whole box width, counting one pixel per byte in gray and eight in
      // mono.
      EXPECT_GE(g.row * (format == plat::GlyphFormat::Gray17 ? 1 : 8), m.blackBoxWidth);
      uint32_t least = format == plat::GlyphFormat::Gray17 ? m.blackBoxWidth : (m.blackBoxWidth + 7) / 8;
      // Together with the multiple-of-four check this pins the stride to the smallest padded
      // value. A 13-pixel gray row needs 13 bytes, so 16 passes and 20 fails; in mono it needs 2,
      // so 4 passes and 8 fails.
      EXPECT_LT(g.row, least + 4);
      EXPECT_EQ(static_cast<uint32_t>(g.size), g.row * m.blackBoxHeight);
      // The box sits inside the character's cell and the line.
      EXPECT_GE(m.originX, 0);
      EXPECT_LE(m.originX + static_cast<int32_t>(m.blackBoxWidth), m.cellIncX);
      // originY is the height of the box's top edge above the baseline, so subtracting the box
      // height gives its bottom edge. A box 16 rows high with its top at 14 ends at -2, just on
      // the descent of this font.
      EXPECT_LE(m.originY, line.ascent);
      EXPECT_GE(m.originY - static_cast<int32_t>(m.blackBoxHeight), -line.descent);
      EXPECT_EQ(m.cellIncY, 0);
    }
  }
}

// Full-width characters advance one em and half-width ones half an em. Weight 600 adds one pixel
// to both kinds, so text columns line up within a weight but not across weights.
TEST(Glyph, AdvancesAreTheClassicCellWidths) {
  FontPtr regular = MakeFont(kClassicGothic, 16, 400);
  FontPtr bold = DefaultFont();
  struct Case {
    const char* text;
    int16_t regular, bold;
  };
  const Case cases[] = {{"漢", 16, 17}, {"あ", 16, 17}, {"ｱ", 8, 9}, {"A", 8, 9}, {"1", 8, 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Render(regular.get(), Code(c.text), plat::GlyphFormat::Bitmap1).metrics.cellIncX,
              c.regular);
    EXPECT_EQ(Render(bold.get(), Code(c.text), plat::GlyphFormat::Bitmap1).metrics.cellIncX,
              c.bold);
  }
}

// Each outer row and column of the box must hold some ink. The gray format is used because any
// level above 0 counts; the mono bitmap shares the same box, and an edge with levels below 8 would
// look blank there.
TEST(Glyph, BoxesAreTightAroundTheInk) {
  FontPtr font = DefaultFont();
  for (const char* text : {"漢", "し", "ー", "・", "1"}) {
    SCOPED_TRACE(text);
    Glyph g = Render(font.get(), Code(text), plat::GlyphFormat::Gray17);
    uint32_t w = g.metrics.blackBoxWidth, h = g.metrics.blackBoxHeight;
    // Besides rejecting empty boxes, this protects the h - 1 and w - 1 below, which would wrap
    // around to huge unsigned values at zero.
    ASSERT_GT(w * h, 0u);
    bool top = false, bottom = false, left = false, right = false;
    for (uint32_t x = 0; x < w; ++x) top |= g.at(x, 0, plat::GlyphFormat::Gray17) > 0,
                                     bottom |= g.at(x, h - 1, plat::GlyphFormat::Gray17) > 0;
    for (uint32_t y = 0; y < h; ++y) left |= g.at(0, y, plat::GlyphFormat::Gray17) > 0,
                                     right |= g.at(w - 1, y, plat::GlyphFormat::Gray17) > 0;
    EXPECT_TRUE(top && bottom && left && right);
  }
}

// Walks whole rows, padding included. The two flags gather over the entire text, so a single glyph
// need not contain both solid and partial levels. The slant is there to produce the partial ones.
TEST(Glyph, GrayLevelsStayWithin0To16AndUseTheRange) {
  FontPtr font = MakeFont(kClassicGothic, 16, 400, /*italic=*/true);
  ASSERT_TRUE(font);
  bool full = false, partial = false;
  for (uint32_t code : Codes("ヒント：黒いタイルを白にしよう")) {
    Glyph g = Render(font.get(), code, plat::GlyphFormat::Gray17);
    ASSERT_GT(g.size, 0);
    for (uint32_t y = 0; y < g.metrics.blackBoxHeight; ++y) {
      for (uint32_t x = 0; x < g.row; ++x) {
        uint8_t v = g.bits[y * g.row + x];
        if (x >= g.metrics.blackBoxWidth) {
          EXPECT_EQ(v, 0) << "row padding must be zero";
          continue;
        }
        EXPECT_LE(v, 16);
        full |= v == 16;
        partial |= v > 0 && v < 16;
      }
    }
  }
  EXPECT_TRUE(full);
  EXPECT_TRUE(partial);  // slanted strokes have edges between the levels
}

// Ties the two formats together pixel by pixel: level 8 of 16 sets the bit and level 7 does not.
// The italic pass brings in slanted edges, where the cut between levels matters.
TEST(Glyph, OneBitBitmapIsTheGrayLevelsThresholdedAtHalf) {
  for (bool italic : {false, true}) {
    FontPtr font = MakeFont(kClassicGothic, 16, 600, italic);
    ASSERT_TRUE(font);
    for (uint32_t code : Codes("ヒント：黒いタイルを白にしよう。響鬱ABCxyz")) {
      SCOPED_TRACE(code);
      Glyph gray = Render(font.get(), code, plat::GlyphFormat::Gray17);
      Glyph mono = Render(font.get(), code, plat::GlyphFormat::Bitmap1);
      // Equal metrics are needed before comparing pixels, because the same x and y must mean the
      // same spot in both bitmaps. Hence ASSERT and not EXPECT.
      ASSERT_EQ(std::memcmp(&gray.metrics, &mono.metrics, sizeof gray.metrics), 0);
      uint32_t w = mono.metrics.blackBoxWidth;
      for (uint32_t y = 0; y < mono.metrics.blackBoxHeight; ++y)
        for (uint32_t x = 0; x < mono.row * 8; ++x) {
          // The mono loop also covers padding bits, which must be 0. Testing x < w first keeps the
          // gray read inside its row: a box 13 wide has 32 mono positions per row but just 16 gray
          // bytes.
          uint8_t expect = x < w && gray.at(x, y, plat::GlyphFormat::Gray17) >= 8;
          ASSERT_EQ(mono.at(x, y, plat::GlyphFormat::Bitmap1), expect) << x << "," << y;
        }
    }
  }
}

// A buffer one byte too small must be refused as a whole, with no partial copy. The metrics
// pointer may be null when the caller does not want them, as in the calls after the first.
TEST(Glyph, SizeQueryAndShortBuffer) {
  FontPtr font = DefaultFont();
  uint32_t code = Code("漢");
  plat::GlyphMetrics m;
  int32_t size = plat::GetGlyphBitmap(font.get(), code, plat::GlyphFormat::Bitmap1, &m, nullptr, 0);
  ASSERT_GT(size, 0);
  // The buffer has the full size while the call is told one byte less, so even a write to the last
  // byte would be noticed.
  std::vector<uint8_t> buffer(static_cast<size_t>(size), 0xAB);
  EXPECT_EQ(plat::GetGlyphBitmap(font.get(), code, plat::GlyphFormat::Bitmap1, nullptr,
                                 buffer.data(), static_cast<uint32_t>(size - 1)),
            -1);
  EXPECT_EQ(buffer, std::vector<uint8_t>(static_cast<size_t>(size), 0xAB)) << "nothing written";
  // The size query does not depend on a rendering left from before.
  int32_t gray = plat::GetGlyphBitmap(font.get(), code, plat::GlyphFormat::Gray17, nullptr, nullptr, 0);
  EXPECT_EQ(static_cast<uint32_t>(gray), plat::GlyphRowBytes(plat::GlyphFormat::Gray17, m.blackBoxWidth) *
                                             m.blackBoxHeight);
}

// Mono rows round the bits up to whole bytes and then to a multiple of four; gray rows just round
// the width up. Width 33 needs 5 mono bytes and so takes 8, while gray takes 36. Width 0 gives a
// stride of 0.
TEST(Glyph, RowBytesArePaddedToFour) {
  using plat::GlyphFormat;
  // Each entry is width, mono stride, gray stride. The values sit on both sides of the rounding
  // steps, such as 4 and 5 for gray or 32 and 33 for mono.
  const std::array<std::array<uint32_t, 3>, 8> cases = {{
      {0, 0, 0}, {1, 4, 4}, {4, 4, 4}, {5, 4, 8}, {17, 4, 20}, {32, 4, 32}, {33, 8, 36}, {64, 8, 64}}};
  for (auto [width, mono, gray] : cases) {
    EXPECT_EQ(plat::GlyphRowBytes(GlyphFormat::Bitmap1, width), mono) << width;
    EXPECT_EQ(plat::GlyphRowBytes(GlyphFormat::Gray17, width), gray) << width;
  }
}

// A size of 0 is a success with nothing to copy, unlike the -1 of a refused code. Spaces still
// move the pen, with the extra bold pixel included (8 becomes 9, 16 becomes 17), while control
// codes advance 0 even in bold.
TEST(Glyph, SpacesAndControlsAreEmptyGlyphs) {
  // The cases below hold raw pointers into these two owners, so the owners must stay alive for the
  // whole loop.
  FontPtr bold = DefaultFont();
  FontPtr regular = MakeFont(kClassicGothic, 16, 400);
  struct Case {
    plat::GlyphFont* font;
    uint32_t code;
    int16_t advance;
  };
  const Case cases[] = {
      {bold.get(), 0x20, 9},    {bold.get(), Code("　"), 17}, {regular.get(), 0x20, 8},
      {regular.get(), Code("　"), 16}, {bold.get(), 0x0A, 0}, {regular.get(), 0x0D, 0},
      {bold.get(), 0x00, 0},    {bold.get(), 0x7F, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    for (plat::GlyphFormat format : {plat::GlyphFormat::Bitmap1, plat::GlyphFormat::Gray17}) {
      plat::GlyphMetrics m;
      // The non-zero contents reveal a write to the buffer's first byte for a glyph that has no
      // bitmap.
      uint8_t buffer[4] = {1, 2, 3, 4};
      EXPECT_EQ(plat::GetGlyphBitmap(c.font, c.code, format, &m, nullptr, 0), 0);
      EXPECT_EQ(plat::GetGlyphBitmap(c.font, c.code, format, &m, buffer, 4), 0);
      EXPECT_EQ(m.blackBoxWidth, 0u);
      EXPECT_EQ(m.blackBoxHeight, 0u);
      EXPECT_EQ(m.cellIncX, c.advance);
      EXPECT_EQ(buffer[0], 1);
    }
  }
}

// A refused code returns -1 and must leave the caller's metrics alone, and the conversion function
// must refuse the same code. That separates invalid codes from valid ones without a glyph, which
// still draw something.
TEST(Glyph, CodesThatAreNoCharacterFailCleanly) {
  FontPtr font = DefaultFont();
  const uint32_t bad[] = {
      0x80, 0xA0, 0xFD, 0xFF,  // unassigned single bytes
      0x81, 0x9F, 0xE0,        // a lead byte alone
      0x817F, 0x8120, 0x82FF,  // a lead byte with an invalid trail byte
      0x4142,                  // two single-byte characters are not one code
      0x10000, 0xFFFFFFFFu,    // beyond two bytes
  };
  for (uint32_t code : bad) {
    SCOPED_TRACE(code);
    plat::GlyphMetrics m;
    // A marker value that shows whether the failed call wrote to the metrics.
    m.cellIncX = 123;
    uint8_t buffer[64] = {};
    EXPECT_EQ(plat::GetGlyphBitmap(font.get(), code, plat::GlyphFormat::Bitmap1, &m, buffer,
                                   sizeof buffer),
              -1);
    EXPECT_EQ(m.cellIncX, 123) << "metrics untouched";
    char32_t u = 0;
    EXPECT_FALSE(plat::GlyphCodeToUnicode(plat::kCharSetShiftJis, code, &u));
  }
  // A valid code the face has no glyph for (the user-defined area) shows the missing-glyph box.
  Glyph box = Render(font.get(), 0xF040, plat::GlyphFormat::Bitmap1);
  EXPECT_GT(box.size, 0);
  EXPECT_GT(box.metrics.cellIncX, 0);
  // A null font is an error result as well, even for a code as ordinary as 0x41.
  EXPECT_EQ(plat::GetGlyphBitmap(nullptr, 0x41, plat::GlyphFormat::Bitmap1, nullptr, nullptr, 0), -1);
}

// The character set decides how a code is read: 0xB0A1 is 가 in the Hangul set but 啊 in the GB2312
// one. Single-byte and double-byte codes go through the same call.
TEST(Glyph, CodePageConversion) {
  struct Case {
    int32_t charSet;
    uint32_t code;
    char32_t expect;
  };
  const Case cases[] = {
      {plat::kCharSetShiftJis, 0x41, U'A'},
      {plat::kCharSetShiftJis, 0x5C, U'\\'},  // the byte the desktop shows as a yen sign
      {plat::kCharSetShiftJis, 0x7E, U'~'},
      {plat::kCharSetShiftJis, 0xA1, U'｡'},   // half-width katakana run from 0xA1
      {plat::kCharSetShiftJis, 0xB1, U'ｱ'},
      {plat::kCharSetShiftJis, 0xDF, U'ﾟ'},   // to 0xDF
      {plat::kCharSetShiftJis, 0x8140, U'　'},
      {plat::kCharSetShiftJis, 0x82A0, U'あ'},
      {plat::kCharSetShiftJis, 0x8341, U'ア'},
      {plat::kCharSetShiftJis, 0x889F, U'亜'},
      {plat::kCharSetShiftJis, 0x8740, U'①'},  // the vendor extensions of code page 932
      {plat::kCharSetShiftJis, 0xFA40, U'ⅰ'},
      {plat::kCharSetDefault, 0x8ABF, U'漢'},   // the default set is the system's code page 932
      {plat::kCharSetHangul, 0xB0A1, U'가'},
      {plat::kCharSetBig5, 0xA440, U'一'},
      {plat::kCharSetGb2312, 0xB0A1, U'啊'},
      {plat::kCharSetAnsi, 0xE9, U'é'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // Cleared for each case, so a call that reports success without writing cannot pass on the
    // previous character.
    char32_t u = 0;
    EXPECT_TRUE(plat::GlyphCodeToUnicode(c.charSet, c.code, &u));
    EXPECT_EQ(u, c.expect);
  }
  // The literal text of this program converts to the codes the service takes.
  EXPECT_EQ(Codes("ヒント"), (std::vector<uint32_t>{0x8371, 0x8393, 0x8367}));
  char32_t u = 0;
  // An unknown character set fails even for 0x41, with no fallback to plain ASCII.
  EXPECT_FALSE(plat::GlyphCodeToUnicode(77, 0x41, &u));
}

// A recognised name wins over the pitch flag: "ms gothic" stays fixed without it, and IPAPGothic
// stays proportional with it. The flag decides when the name leads to no usable face. Names may be
// null, empty or broken text and still give a font.
TEST(Glyph, FaceNamesMapToInstalledJapaneseFaces) {
  struct Case {
    const char* face;
    bool fixedPitch;
    const char* family;
  };
  const Case cases[] = {
      {"ＭＳ ゴシック", true, "IPAGothic"},
      {"MS Gothic", true, "IPAGothic"},
      {"ms gothic", false, "IPAGothic"},
      {"ＭＳ Ｐゴシック", true, "IPAPGothic"},
      {"IPAPGothic", true, "IPAPGothic"},       // an installed name is taken as it is
      {"存在しない書体", true, "IPAGothic"},    // unknown names give the default gothic
      {"NoSuchFace", false, "IPAPGothic"},      // proportional when not asked for fixed pitch
      {"DejaVu Sans", true, "IPAGothic"},       // a face without kana cannot serve Japanese
      {"", true, "IPAGothic"},
      {nullptr, true, "IPAGothic"},
      {"\x81", true, "IPAGothic"},             // a name that is no code-page text
  };
  for (const Case& c : cases) {
    // A null face needs the substitute text, since SCOPED_TRACE has to print something.
    SCOPED_TRACE(c.face ? c.face : "(none)");
    FontPtr font = MakeFont(c.face, 16, 400, false, plat::kCharSetShiftJis, c.fixedPitch);
    ASSERT_TRUE(font);
    EXPECT_STREQ(plat::GlyphFontFamily(font.get()), c.family);
    EXPECT_GT(Render(font.get(), Code("あ"), plat::GlyphFormat::Bitmap1).size, 0);
  }
}

// Unknown character sets and oversized heights give no font, whichever sign the height has. An
// excessive weight is accepted and limited instead, so 5000 reads back as 1000.
TEST(Glyph, BadRequestsFail) {
  EXPECT_FALSE(MakeFont(kClassicGothic, 16, 400, false, 77));   // unknown character set
  EXPECT_FALSE(MakeFont(kClassicGothic, 1025, 400));
  EXPECT_FALSE(MakeFont(kClassicGothic, -2000, 400));
  // The one height whose sign cannot be flipped in 32 bits; it must be refused like other huge
  // sizes.
  EXPECT_FALSE(MakeFont(kClassicGothic, INT32_MIN, 400));
  // Weights outside 0-1000 are clamped, as the desktop does.
  FontPtr heavy = MakeFont(kClassicGothic, 16, 5000);
  ASSERT_TRUE(heavy);
  plat::GlyphTextMetrics m;
  plat::GetGlyphTextMetrics(heavy.get(), &m);
  EXPECT_EQ(m.weight, 1000);
  EXPECT_FALSE(plat::GetGlyphTextMetrics(nullptr, &m));
  // Deleting null must be harmless. The test passes by getting past this call.
  plat::DeleteGlyphFont(nullptr);
}

// Emboldening adds a copy of the ink one pixel to the right. Since the left origin and the height
// stay the same, pixel (x, y) of one bitmap can be compared with (x, y) of the other.
TEST(Glyph, BoldWidensStrokesByOnePixel) {
  FontPtr regular = MakeFont(kClassicGothic, 16, 400);
  FontPtr bold = MakeFont(kClassicGothic, 16, 600);
  for (const char* text : {"l", "漢", "白"}) {
    SCOPED_TRACE(text);
    Glyph r = Render(regular.get(), Code(text), plat::GlyphFormat::Bitmap1);
    Glyph b = Render(bold.get(), Code(text), plat::GlyphFormat::Bitmap1);
    EXPECT_EQ(b.metrics.blackBoxWidth, r.metrics.blackBoxWidth + 1);
    EXPECT_EQ(b.metrics.blackBoxHeight, r.metrics.blackBoxHeight);
    EXPECT_EQ(b.metrics.originX, r.metrics.originX);
    EXPECT_EQ(b.metrics.cellIncX, r.metrics.cellIncX + 1);
    // Every regular pixel stays set, and so does the pixel to its right.
    for (uint32_t y = 0; y < r.metrics.blackBoxHeight; ++y)
      for (uint32_t x = 0; x < r.metrics.blackBoxWidth; ++x)
        if (r.at(x, y, plat::GlyphFormat::Bitmap1)) {
          EXPECT_TRUE(b.at(x, y, plat::GlyphFormat::Bitmap1));
          // The bold box is one column wider, so x + 1 still falls inside it when x is the last
          // regular column.
          EXPECT_TRUE(b.at(x + 1, y, plat::GlyphFormat::Bitmap1));
        }
  }
}

// Italic shears the glyph sideways, so its height and advance stay while the box widens. The bound
// of a sixth is looser than the real slant to allow for rounding: a stroke 24 rows high must gain
// at least 4 columns.
TEST(Glyph, ItalicSlantsTheGlyph) {
  FontPtr upright = MakeFont(kClassicGothic, 32, 400);
  FontPtr italic = MakeFont(kClassicGothic, 32, 400, true);
  Glyph u = Render(upright.get(), Code("I"), plat::GlyphFormat::Gray17);
  Glyph i = Render(italic.get(), Code("I"), plat::GlyphFormat::Gray17);
  // About a fifth of the glyph's height is added to its width; the advance stays.
  EXPECT_GE(i.metrics.blackBoxWidth, u.metrics.blackBoxWidth + u.metrics.blackBoxHeight / 6);
  EXPECT_EQ(i.metrics.blackBoxHeight, u.metrics.blackBoxHeight);
  EXPECT_EQ(i.metrics.cellIncX, u.metrics.cellIncX);
  // The top of the stroke lies further right than its foot.
  auto firstInk = [](const Glyph& g, uint32_t y) {
    // Finds the leftmost pixel of a row at half strength or more, the same limit the mono format
    // uses, so faint edge pixels do not shift the answer.
    for (uint32_t x = 0; x < g.metrics.blackBoxWidth; ++x)
      if (g.at(x, y, plat::GlyphFormat::Gray17) >= 8) return static_cast<int>(x);
    // Stands for a row without such a pixel.
    return -1;
  };
  EXPECT_GT(firstInk(i, 0), firstInk(i, i.metrics.blackBoxHeight - 1) + 2);
  // The upright stroke is the control: its first and last rows start in the same column, so the
  // offset above comes from the slant.
  EXPECT_EQ(firstInk(u, 0), firstInk(u, u.metrics.blackBoxHeight - 1));
}

// Points fontconfig at a setup without Japanese faces and expects creation to fail twice but name
// the needed package once. The service has to be shut down before and after, so that each
// environment is picked up by a fresh start.
TEST(Glyph, MissingJapaneseFontsFailWithOneClearMessage) {
  // Fails if some font is still alive; going on would then test a service that is already running
  // on the old configuration.
  ASSERT_TRUE(plat::ShutdownGlyphService());
  namespace fs = std::filesystem;
  // The process id keeps test runs at the same time out of each other's folder.
  fs::path dir = fs::path(POKOPEN_BINARY_DIR) / "scratch" / ("glyph-nofonts-" + std::to_string(::getpid()));
  fs::create_directories(dir / "cache");
  // A system with Latin fonts only (or none at all, where DejaVu is missing too).
  testsupport::WriteFile((dir / "fonts.conf").string(),
                         "<?xml version=\"1.0\"?>\n<fontconfig>\n"
                         "<dir>/usr/share/fonts/truetype/dejavu</dir>\n"
                         "<cachedir>" + (dir / "cache").string() + "</cachedir>\n"
                         "</fontconfig>\n");
  const char* previous = std::getenv("FONTCONFIG_FILE");
  // Copies the value, because the setenv call below may invalidate the text getenv returned.
  // Afterwards the old pointer serves just to tell whether the variable was set at all.
  std::string saved = previous ? previous : "";
  setenv("FONTCONFIG_FILE", (dir / "fonts.conf").string().c_str(), 1);

  testing::internal::CaptureStderr();
  FontPtr first = DefaultFont();
  // The second attempt asks for no face and the default character set, so a repeated message would
  // be caught for a different request too.
  FontPtr second = MakeFont(nullptr, 16, 400, false, plat::kCharSetDefault);
  std::string err = testing::internal::GetCapturedStderr();

  // The environment goes back before the results are checked, so a failed expectation cannot leave
  // later tests without fonts.
  if (previous) setenv("FONTCONFIG_FILE", saved.c_str(), 1);
  else unsetenv("FONTCONFIG_FILE");
  EXPECT_TRUE(plat::ShutdownGlyphService());
  fs::remove_all(dir);

  EXPECT_FALSE(first);
  EXPECT_FALSE(second);
  size_t at = err.find("fonts-ipafont-gothic");
  EXPECT_NE(at, std::string::npos) << err;
  // Searches again one character past the first hit. If there was no first hit, npos + 1 wraps to
  // 0 and the whole text is searched, again without a match.
  EXPECT_EQ(err.find("fonts-ipafont-gothic", at + 1), std::string::npos) << "said once: " << err;
  // With the fonts back, creation works again.
  EXPECT_TRUE(DefaultFont());
}

// A refused shutdown must leave the live font fully usable. Once the last font is gone the
// shutdown succeeds, and the next request starts the service again.
TEST(Glyph, ShutdownWaitsForTheLastFont) {
  FontPtr font = DefaultFont();
  EXPECT_FALSE(plat::ShutdownGlyphService());
  EXPECT_GT(Render(font.get(), Code("あ"), plat::GlyphFormat::Bitmap1).size, 0);
  font.reset();
  EXPECT_TRUE(plat::ShutdownGlyphService());
  EXPECT_TRUE(DefaultFont());
}

// ---- The sample line, written as a PNG in the build folder for a person to look at ----

// A grey PNG with uncompressed deflate blocks: enough for a picture to look at.
void WriteGrayPng(const std::string& path, const std::vector<uint8_t>& pixels, uint32_t w, uint32_t h) {
  // The CRC-32 table for PNG chunks: each byte value is run through eight steps of the
  // bit-reversed polynomial, so a chunk later needs one lookup per byte.
  uint32_t table[256];
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  // Appends a number with the highest byte first, as PNG requires. A width of 500 becomes 00 00 01
  // F4.
  auto be32 = [](std::string& s, uint32_t v) {
    for (int i = 3; i >= 0; --i) s += static_cast<char>(v >> (8 * i));
  };
  // Writes length, type, data and checksum. The length counts the data alone, while the checksum
  // covers type and data.
  auto chunk = [&](std::string& out, const char* type, const std::string& data) {
    be32(out, static_cast<uint32_t>(data.size()));
    std::string body = type + data;
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char ch : body) crc = table[(crc ^ ch) & 0xFF] ^ (crc >> 8);
    out += body;
    be32(out, crc ^ 0xFFFFFFFFu);
  };
  std::string raw;
  for (uint32_t y = 0; y < h; ++y) {
    // Each row starts with a filter byte; 0 means the pixels follow unchanged.
    raw += '\0';
    raw.append(reinterpret_cast<const char*>(&pixels[y * w]), w);
  }
  std::string z = "\x78\x01";
  // A stored deflate block holds at most 65535 bytes. The 500 x 104 picture makes 104 rows of 501
  // bytes, 52104 in all, and fits in one block; the enlarged one has 468312 bytes and needs eight.
  // The at == 0 test gives even empty input one block.
  for (size_t at = 0; at < raw.size() || at == 0; at += 65535) {
    size_t n = std::min<size_t>(65535, raw.size() - at);
    // The first bit marks the final block, and the zero bits above it select the stored type.
    z += static_cast<char>(at + n >= raw.size() ? 1 : 0);
    // The length goes low byte first, followed by its complement, which decoders check. For 52104
    // (0xCB88) the four bytes are 88 CB 77 34.
    z += static_cast<char>(n & 0xFF), z += static_cast<char>(n >> 8);
    z += static_cast<char>(~n & 0xFF), z += static_cast<char>((~n >> 8) & 0xFF);
    z.append(raw, at, n);
    if (raw.empty()) break;
  }
  uint32_t a = 1, b = 0;
  // The Adler-32 checksum that closes a zlib stream. It covers the unpacked rows with their filter
  // bytes, not the block headers.
  for (unsigned char ch : raw) a = (a + ch) % 65521, b = (b + a) % 65521;
  be32(z, (b << 16) | a);
  std::string header;
  be32(header, w), be32(header, h);
  // The explicit length is needed because the text holds zero bytes, where a plain conversion
  // would stop. The bytes mean 8 bits per sample and grayscale, with default compression and
  // filtering and no interlacing.
  header += std::string("\x08\x00\x00\x00\x00", 5);
  std::string png = "\x89PNG\r\n\x1a\n";
  chunk(png, "IHDR", header);
  chunk(png, "IDAT", z);
  chunk(png, "IEND", "");
  testsupport::WriteFile(path, png);
}

// Draws a line of text at (x, top) as a renderer would: box at pen + origin, ascent - originY.
int32_t DrawLine(plat::GlyphFont* font, const char* text, plat::GlyphFormat format,
                 std::vector<uint8_t>* canvas, uint32_t width, int32_t x, int32_t top) {
  plat::GlyphTextMetrics line;
  plat::GetGlyphTextMetrics(font, &line);
  int32_t pen = 0;
  for (uint32_t code : Codes(text)) {
    Glyph g = Render(font, code, format);
    EXPECT_GE(g.size, 0) << code;
    for (uint32_t y = 0; y < g.metrics.blackBoxHeight; ++y)
      for (uint32_t gx = 0; gx < g.metrics.blackBoxWidth; ++gx) {
        uint32_t v = g.at(gx, y, format);
        // Maps both formats to 0 to 255: gray level 16 gives 255, level 8 gives 127, and a set
        // mono bit gives 255.
        uint32_t ink = format == plat::GlyphFormat::Gray17 ? v * 255 / 16 : v * 255;
        int32_t px = x + pen + g.metrics.originX + static_cast<int32_t>(gx);
        // The baseline lies ascent rows below top. With top 4, ascent 14 and originY 13 the box
        // starts at row 5.
        int32_t py = top + line.ascent - g.metrics.originY + static_cast<int32_t>(y);
        // The horizontal check is needed on its own, because a pixel beyond the right edge would
        // still be a valid index and land in the next row.
        if (px < 0 || px >= static_cast<int32_t>(width) || py < 0 ||
            static_cast<size_t>(py) * width >= canvas->size()) {
          ADD_FAILURE() << "glyph " << code << " leaves the picture";
          return -1;
        }
        uint8_t& dst = (*canvas)[static_cast<size_t>(py) * width + static_cast<size_t>(px)];
        // Keeps the darker of old and new, so the empty part of one box cannot erase the ink of
        // its neighbour.
        dst = static_cast<uint8_t>(std::min<uint32_t>(dst, 255 - ink));
      }
    pen += g.metrics.cellIncX;
  }
  return pen;
}

TEST(Glyph, SampleLineRendersAsAPicture) {
  const char kText[] = "ヒント：黒いタイルを白にしよう。手数 12";
  // The four 16-pixel lines start at 4, 22, 40 and 58, and the 24-pixel one runs from 74 to 98, so
  // all five fit in 104 rows.
  const uint32_t w = 500, h = 104, scale = 3;
  std::vector<uint8_t> canvas(w * h, 255);
  FontPtr plain = DefaultFont();
  FontPtr regular = MakeFont(kClassicGothic, 16, 400);
  FontPtr italic = MakeFont(kClassicGothic, 16, 400, true);
  FontPtr big = MakeFont(kClassicGothic, 24, 600);
  ASSERT_TRUE(plain && regular && italic && big);
  int32_t width = DrawLine(plain.get(), kText, plat::GlyphFormat::Bitmap1, &canvas, w, 4, 4);
  DrawLine(plain.get(), kText, plat::GlyphFormat::Gray17, &canvas, w, 4, 22);
  DrawLine(regular.get(), kText, plat::GlyphFormat::Bitmap1, &canvas, w, 4, 40);
  DrawLine(italic.get(), kText, plat::GlyphFormat::Gray17, &canvas, w, 4, 58);
  DrawLine(big.get(), kText, plat::GlyphFormat::Bitmap1, &canvas, w, 4, 74);
  // 18 full-width characters, a half-width space and 2 digits at weight 600.
  EXPECT_EQ(width, 18 * 17 + 3 * 9);

  std::vector<uint8_t> large(w * scale * h * scale);
  // Enlarges by repeating pixels, so edges stay sharp: pixel (7, 4) of the large picture comes
  // from (2, 1).
  for (uint32_t y = 0; y < h * scale; ++y)
    for (uint32_t x = 0; x < w * scale; ++x) large[y * w * scale + x] = canvas[(y / scale) * w + x / scale];
  std::string dir = POKOPEN_BINARY_DIR;
  WriteGrayPng(dir + "/glyph_sample.png", canvas, w, h);
  WriteGrayPng(dir + "/glyph_sample_x3.png", large, w * scale, h * scale);
  EXPECT_TRUE(std::filesystem::exists(dir + "/glyph_sample.png"));
}

}  // namespace

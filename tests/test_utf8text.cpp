// UTF-8 text with the real faces on the CPU device: the decoder and the character split the
// talk reveal shares with drawing, Latin letters identical to their code-page 1252 drawing,
// Cyrillic, Chinese and Korean one glyph a character at the pen positions, replacement
// characters for malformed runs, widths and byte counts, long lines, and faces found for a
// language through fontconfig. A sample of every script is written as a PNG to look at.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Areas.h"
#include "FontInternal.h"
#include "TestSupport.h"
#include "engine/Font.h"
#include "engine/Graphics.h"
#include "engine/Log.h"
#include "engine/Window.h"
#include "platform/Glyph.h"
#include "platform/Headless.h"

namespace {

// This file is built with code-page 932 literals: UTF-8 text is written as u8 literals.
const char* U(const char8_t* text) { return reinterpret_cast<const char*>(text); }

// The faces scripts/deps.sh installs for these scripts.
const char kLatinFace[] = "DejaVu Sans";
const char kChineseFace[] = "WenQuanYi Micro Hei";
const char kKoreanFace[] = "NanumSquareRound";
// The game's talk lines: a 19-pixel cell, regular weight, anti-aliased.
constexpr int kTalkSize = 19, kTalkThickness = 4, kSmooth = 2;

using Frame = std::vector<uint32_t>;
constexpr int kWidth = 640, kHeight = 480;

class Utf8Text : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(testsupport::StartHeadlessEngine(), 0);
    SelectDrawTarget(-2);
    SetLogOutput(1);
    SetLogTimeStamps(0);
    SetLogFolder(dir_.path().c_str());
    InitLog();
    ClearDrawTarget(nullptr);
  }
  void TearDown() override { EndEngine(); }
  static Frame Present() {
    EXPECT_EQ(FlipPageFrame(), 0);
    int32_t w = 0, h = 0;
    Frame frame = plat::headless::LastFrame(&w, &h);
    EXPECT_EQ(w, kWidth);
    EXPECT_EQ(h, kHeight);
    for (uint32_t& p : frame) p &= 0xFFFFFF;
    ClearDrawTarget(nullptr);
    return frame;
  }
  static int Utf8Font(const char* face, int type = kSmooth, int edge = -1) {
    return CreateFontToHandle(face, kTalkSize, kTalkThickness, type, kFontCharSetUtf8, edge, 0, -1, -1);
  }
  static std::string FamilyOf(int handle) {
    const FontRecord* font = LookupFont(handle);
    return font ? plat::GlyphFontFamily(font->platformFont) : "";
  }
  std::string Log() const { return testsupport::ReadFile(dir_.path() + "/Log.txt"); }
  testsupport::ScratchDir dir_{"utf8text"};
};

// Rows [y, y + height) of a frame.
Frame Band(const Frame& frame, int y, int height) {
  return Frame(frame.begin() + y * kWidth, frame.begin() + (y + height) * kWidth);
}

bool Inked(const Frame& frame, int x0, int y0, int x1, int y1) {
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      if (frame[y * kWidth + x] != 0) return true;
  return false;
}

// The character boundaries of UTF-8 text as GetCharacterBytes gives them: 0, ..., size.
std::vector<size_t> Boundaries(const char* text) {
  std::vector<size_t> at = {0};
  for (size_t i = 0; text[i];) {
    int bytes = GetCharacterBytes(text + i, kFontCharSetUtf8);
    EXPECT_GT(bytes, 0);
    if (bytes <= 0) break;
    i += static_cast<size_t>(bytes);
    at.push_back(i);
  }
  return at;
}

// --- the decoder and the character split ------------------------------------------------

TEST(Utf8Decoding, EachRunIsACharacterOrOneReplacement) {
  struct Case {
    const char* bytes;
    size_t size;
    char32_t code;
    int length;
    bool cut;
  } cases[] = {
      {"A", 1, U'A', 1, false},
      {"\xC3\xA9", 2, U'é', 2, false},
      {"\xD0\x96", 2, U'Ж', 2, false},
      {"\xE4\xB8\xAD", 3, U'中', 3, false},
      {"\xED\x9F\xBF", 3, 0xD7FF, 3, false},      // the last code point before the surrogates
      {"\xEF\xBF\xBD", 3, 0xFFFD, 3, false},      // a real replacement character
      {"\xF0\x9F\x98\x80", 4, 0x1F600, 4, false},
      {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF, 4, false},
      {"\x80", 1, 0xFFFD, 1, false},              // a continuation byte alone
      {"\xBF\x80", 2, 0xFFFD, 1, false},
      {"\xC0\x80", 2, 0xFFFD, 1, false},          // overlong: C0 and C1 lead nothing
      {"\xC1\xBF", 2, 0xFFFD, 1, false},
      {"\xE0\x80\x80", 3, 0xFFFD, 1, false},      // overlong three-byte form
      {"\xE0\x9F\xBF", 3, 0xFFFD, 1, false},
      {"\xF0\x8F\xBF\xBF", 4, 0xFFFD, 1, false},  // overlong four-byte form
      {"\xED\xA0\x80", 3, 0xFFFD, 1, false},      // a surrogate
      {"\xF4\x90\x80\x80", 4, 0xFFFD, 1, false},  // beyond U+10FFFF
      {"\xF5\x80\x80\x80", 4, 0xFFFD, 1, false},
      {"\xFF", 1, 0xFFFD, 1, false},
      {"\xE4\xB8" "A", 3, 0xFFFD, 2, false},      // broken off by a letter: the letter stays
      {"\xF0\x9F\x98" "A", 4, 0xFFFD, 3, false},
      {"\xC3\xC3\xA9", 3, 0xFFFD, 1, false},      // broken off by another lead byte
      {"\xE4\xB8\xAD", 2, 0xFFFD, 2, true},       // the size ends a valid start
      {"\xF0\x9F\x98\x80", 1, 0xFFFD, 1, true},
      {"\xE0\x80", 1, 0xFFFD, 1, true},           // a lead byte alone could still have been valid
      {"", 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    char32_t code = 0x12345;
    bool cut = !c.cut;
    EXPECT_EQ(plat::DecodeUtf8(c.bytes, c.size, &code, &cut), c.length) << testing::PrintToString(c.bytes);
    EXPECT_EQ(static_cast<uint32_t>(code), static_cast<uint32_t>(c.code)) << testing::PrintToString(c.bytes);
    EXPECT_EQ(cut, c.cut) << testing::PrintToString(c.bytes);
  }
}

TEST(CharacterBytes, TheFirstCharacterInEachCharacterSet) {
  struct Case {
    const char* text;
    int charSet;
    int bytes;
  } cases[] = {
      {"abc", kFontCharSetUtf8, 1},
      {"\xC3\xA9t\xC3\xA9", kFontCharSetUtf8, 2},
      {"\xE4\xB8\xAD\xE6\x96\x87", kFontCharSetUtf8, 3},
      {"\xF0\x9F\x98\x80!", kFontCharSetUtf8, 4},
      {"\xE4\xB8", kFontCharSetUtf8, 2},          // broken off by the terminator: one replacement
      {"\xE4\xB8" "A", kFontCharSetUtf8, 2},
      {"\xED\xA0\x80", kFontCharSetUtf8, 1},
      {"\xC0\xAF", kFontCharSetUtf8, 1},
      {"\x80\x80", kFontCharSetUtf8, 1},
      {"", kFontCharSetUtf8, 0},
      {"\x82\xA0\x82\xA2", 1, 2},                 // code page 932: あい
      {"\x82\xA0\x82\xA2", 0, 2},
      {"\x82\xA0\x82\xA2", -1, 2},                // the system's, 932 here
      {"\xB1", 1, 1},                             // a half-width katakana is one byte
      {"\x82", 1, 1},                             // a lead byte before the terminator stands alone
      {"A", 1, 1},
      {"\xB0\xA1", 2, 2},                         // the other double-byte code pages
      {"\xA4\xA4", 3, 2},
      {"\xD6\xD0", 4, 2},
      {"\x82\xA0", kFontCharSetLatin, 1},         // code page 1252: every byte a letter
      {"\xE9t\xE9", kFontCharSetLatin, 1},
      {"", 1, 0},
      {"A", 7, -1},                               // no such character set
      {"A", -2, -1},
      {nullptr, kFontCharSetUtf8, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(GetCharacterBytes(c.text, c.charSet), c.bytes)
        << testing::PrintToString(c.text ? c.text : "(null)") << " in set " << c.charSet;
}

// The talk reveal steps with GetCharacterBytes and draws with the font: both must see the
// same characters, malformed runs included.
TEST_F(Utf8Text, TheRevealStepsThroughTheCharactersTheFontDraws) {
  int font = Utf8Font(kLatinFace);
  ASSERT_NE(font, -1);
  const char* text = U(u8"Ça va? Привет 中文 \U0001F600!");
  std::string broken = std::string(text) + "\xE4\xB8" "x\x80\xC0\xAF\xF0\x9F\x98";
  for (const std::string& t : {std::string(text), broken}) {
    int count = 0;
    ASSERT_EQ(AddStringToCache(-1, t.c_str(), font, nullptr, &count), 0);
    EXPECT_EQ(Boundaries(t.c_str()).size() - 1, static_cast<size_t>(count)) << t;
  }
}

TEST(ConvertUtf8, TheUtf8SetChecksAndCopies) {
  char out[32];
  const char* text = U(u8"Größe 中文 \U0001F600 \uFFFD");
  ASSERT_LT(std::strlen(text), sizeof out);
  EXPECT_EQ(ConvertUtf8Text(text, kFontCharSetUtf8, out, sizeof out), static_cast<int>(std::strlen(text)));
  EXPECT_STREQ(out, text);
  // Exactly room for the text and its terminator, and one byte less.
  int size = static_cast<int>(std::strlen(text)) + 1;
  EXPECT_EQ(ConvertUtf8Text(text, kFontCharSetUtf8, out, size), size - 1);
  EXPECT_EQ(ConvertUtf8Text(text, kFontCharSetUtf8, out, size - 1), -1);
  EXPECT_STREQ(out, "");
  for (const char* bad : {"ab\xE4\xB8", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "a\x80"}) {
    std::strcpy(out, "kept?");
    EXPECT_EQ(ConvertUtf8Text(bad, kFontCharSetUtf8, out, sizeof out), -1) << testing::PrintToString(bad);
    EXPECT_STREQ(out, "");
  }
  EXPECT_EQ(ConvertUtf8Text("", kFontCharSetUtf8, out, sizeof out), 0);
  EXPECT_EQ(ConvertUtf8Text(nullptr, kFontCharSetUtf8, out, sizeof out), -1);
}

// --- drawing ------------------------------------------------------------------------------

// A Latin font and a UTF-8 font of the same face are the same letters: every type, edge
// and spacing draws the same pixels and measures the same widths.
TEST_F(Utf8Text, LatinLettersDrawAsTheyDoThroughCodePage1252) {
  const char* utf8 = U(u8"Ça tourne! Größe, señor, ação — déjà vu «Œuvre»");
  char latin[128];
  ASSERT_GT(ConvertUtf8Text(utf8, kFontCharSetLatin, latin, sizeof latin), 0);
  struct Style {
    int type, edge, spacing;
  } styles[] = {{0, -1, 0}, {kSmooth, -1, 0}, {kSmooth, -1, 3}, {1, 1, 0}, {3, 2, -1}};
  int color = MakeColorValue(255, 255, 255), edgeColor = MakeColorValue(200, 40, 40);
  for (const Style& s : styles) {
    int a = CreateFontToHandle(kLatinFace, kTalkSize, kTalkThickness, s.type, kFontCharSetLatin, s.edge, 0, -1, -1);
    int b = CreateFontToHandle(kLatinFace, kTalkSize, kTalkThickness, s.type, kFontCharSetUtf8, s.edge, 0, -1, -1);
    ASSERT_NE(a, -1);
    ASSERT_NE(b, -1);
    EXPECT_EQ(FamilyOf(b), kLatinFace);
    SetFontSpacing(s.spacing, a);
    SetFontSpacing(s.spacing, b);
    EXPECT_EQ(GetFontLineHeight(a), GetFontLineHeight(b));
    int width = MeasureTextWidth(latin, -1, a);
    EXPECT_GT(width, 300);
    EXPECT_EQ(MeasureTextWidth(utf8, -1, b), width) << "type " << s.type;
    DrawTextWithFont(10, 40, latin, color, a, edgeColor, 0);
    DrawTextWithFont(10, 240, utf8, color, b, edgeColor, 0);
    Frame frame = Present();
    EXPECT_TRUE(Inked(frame, 10, 40, 10 + width, 70));
    EXPECT_TRUE(Band(frame, 30, 60) == Band(frame, 230, 60)) << "type " << s.type << " edge " << s.edge;
    DeleteFontHandle(a);
    DeleteFontHandle(b);
  }
}

// Each character is one glyph at its pen position: the line drawn at once is the same as
// its characters drawn one by one where the widths of the text before them put them, and
// every character has ink of the face's own (not the missing-glyph box).
TEST_F(Utf8Text, CyrillicChineseAndKoreanDrawOneGlyphACharacter) {
  struct Case {
    const char* face;
    const char* text;
  } cases[] = {
      {kLatinFace, U(u8"Привет, мир! Ёжик — съешь же ещё")},
      {kChineseFace, U(u8"博士说：“这台机器能把黑白翻过来！”")},
      {kKoreanFace, U(u8"박사: “이 기계는 흑백을 뒤집을 수 있어!”")},
      {kChineseFace, U(u8"Größe 12手 Привет")},
  };
  int color = MakeColorValue(255, 255, 255);
  for (const Case& c : cases) {
    int font = Utf8Font(c.face);
    ASSERT_NE(font, -1) << c.face;
    ASSERT_EQ(FamilyOf(font), c.face) << "scripts/deps.sh installs it";
    plat::GlyphFont* face = LookupFont(font)->platformFont;
    plat::GlyphMetrics missing;
    ASSERT_GE(plat::GetGlyphBitmap(face, 0x10FFFD, plat::GlyphFormat::Gray17, &missing, nullptr, 0), 0);
    std::vector<size_t> at = Boundaries(c.text);
    DrawTextWithFont(10, 40, c.text, color, font, 0, 0);
    for (size_t i = 0; i + 1 < at.size(); ++i) {
      std::string one(c.text + at[i], at[i + 1] - at[i]);
      int pen = MeasureTextWidth(c.text, static_cast<int>(at[i]), font);
      DrawTextWithFont(10 + pen, 240, one.c_str(), color, font, 0, 0);
      char32_t code = 0;
      plat::DecodeUtf8(one.data(), one.size(), &code);
      if (code == U' ') continue;
      plat::GlyphMetrics m;
      ASSERT_GT(plat::GetGlyphBitmap(face, code, plat::GlyphFormat::Gray17, &m, nullptr, 0), 0) << one;
      EXPECT_FALSE(m.blackBoxWidth == missing.blackBoxWidth && m.blackBoxHeight == missing.blackBoxHeight &&
                   m.cellIncX == missing.cellIncX && m.originY == missing.originY)
          << c.face << " has " << one;
    }
    Frame frame = Present();
    int width = MeasureTextWidth(c.text, -1, font);
    EXPECT_TRUE(Inked(frame, 10 + width - 20, 40, 10 + width, 62)) << "the last character is drawn";
    EXPECT_TRUE(Band(frame, 30, 40) == Band(frame, 230, 40)) << c.face << ": " << c.text;
    DeleteFontHandle(font);
  }
}

// A malformed run draws as exactly the replacement character it stands for, and the bytes
// after it draw as themselves.
TEST_F(Utf8Text, AMalformedRunDrawsAsOneReplacementCharacter) {
  struct Case {
    const char* bad;
    const char* same;
  } cases[] = {
      {"A\xE4\xB8" "B", "A\xEF\xBF\xBD" "B"},                  // a character broken off
      {"A\xE4\xB8", "A\xEF\xBF\xBD"},                          // ... by the end of the text
      {"\xF0\x9F\x98" "\xD0\x96", "\xEF\xBF\xBD\xD0\x96"},     // ... by another character
      {"A\x80" "B", "A\xEF\xBF\xBD" "B"},                      // a stray continuation byte
      {"\xFF\xFE", "\xEF\xBF\xBD\xEF\xBF\xBD"},                // bytes that lead nothing
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                // an overlong slash
      {"\xED\xA0\x80x", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx"},  // a surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // past U+10FFFF
  };
  int font = Utf8Font(kLatinFace);
  ASSERT_NE(font, -1);
  int replacement = MeasureTextWidth("\xEF\xBF\xBD", -1, font);
  EXPECT_GT(replacement, 0);
  int color = MakeColorValue(255, 255, 255);
  for (const Case& c : cases) {
    int width = MeasureTextWidth(c.same, -1, font);
    EXPECT_EQ(MeasureTextWidth(c.bad, -1, font), width) << testing::PrintToString(c.bad);
    // A byte count past the terminator: the text still ends there, broken-off run and all.
    EXPECT_EQ(MeasureTextWidth(c.bad, static_cast<int>(std::strlen(c.bad)) + 4, font), width)
        << testing::PrintToString(c.bad);
    int bad = 0, same = 0;
    AddStringToCache(-1, c.bad, font, nullptr, &bad);
    AddStringToCache(-1, c.same, font, nullptr, &same);
    EXPECT_EQ(bad, same) << testing::PrintToString(c.bad);
    DrawTextWithFont(10, 40, c.bad, color, font, 0, 0);
    DrawTextWithFont(10, 240, c.same, color, font, 0, 0);
    Frame frame = Present();
    EXPECT_TRUE(Inked(frame, 10, 40, 10 + replacement, 62));
    EXPECT_TRUE(Band(frame, 30, 40) == Band(frame, 230, 40)) << testing::PrintToString(c.bad);
  }
}

// Widths add up character by character (spacing included), and a byte count that ends
// inside a character measures the text before it, never a half character.
TEST_F(Utf8Text, WidthsAddUpAndAByteCountNeverCutsACharacter) {
  const char* text = U(u8"Añ中Ж한\U0001F600b 文");
  for (const char* face : {kChineseFace, kLatinFace}) {
    int font = Utf8Font(face);
    ASSERT_NE(font, -1);
    SetFontSpacing(2, font);
    std::vector<size_t> at = Boundaries(text);
    ASSERT_EQ(at.size(), 10u);
    int sum = 0;
    for (size_t i = 0; i + 1 < at.size(); ++i) {
      std::string one(text + at[i], at[i + 1] - at[i]);
      sum += MeasureTextWidth(one.c_str(), -1, font);
    }
    EXPECT_EQ(MeasureTextWidth(text, -1, font), sum) << face;
    size_t whole = 0;
    for (size_t n = 0; n <= std::strlen(text); ++n) {
      while (whole + 1 < at.size() && at[whole + 1] <= n) ++whole;
      std::string prefix(text, at[whole]);
      EXPECT_EQ(MeasureTextWidth(text, static_cast<int>(n), font), MeasureTextWidth(prefix.c_str(), -1, font))
          << face << ", " << n << " bytes";
    }
    DeleteFontHandle(font);
  }
}

// A Chinese talk line of 35 characters is 105 bytes, and longer lines exceed the engine's
// 256-byte character buffer: nothing in the text path cuts them.
TEST_F(Utf8Text, LongChineseLinesAreDrawnAndMeasuredWhole) {
  int font = Utf8Font(kChineseFace);
  ASSERT_NE(font, -1);
  std::string phrase = U(u8"这台机器能把");  // six ideographs, all one em wide
  int em = MeasureTextWidth(U(u8"中"), -1, font);
  EXPECT_EQ(MeasureTextWidth(phrase.c_str(), -1, font), 6 * em);
  std::string line;
  while (line.size() < 105) line += phrase;
  line.resize(105);  // 35 characters
  ASSERT_EQ(Boundaries(line.c_str()).size(), 36u);
  EXPECT_EQ(MeasureTextWidth(line.c_str(), -1, font), 35 * em);
  EXPECT_EQ(MeasureTextWidth(line.c_str(), 105, font), 35 * em);
  char copy[106];
  EXPECT_EQ(ConvertUtf8Text(line.c_str(), kFontCharSetUtf8, copy, sizeof copy), 105);
  int color = MakeColorValue(255, 255, 255);
  DrawTextWithFont(4, 40, line.c_str(), color, font, 0, 0);
  std::string last = line.substr(102);
  DrawTextWithFont(4 + 34 * em, 240, last.c_str(), color, font, 0, 0);
  Frame frame = Present();
  for (int y = 30; y < 70; ++y)
    for (int x = 4 + 34 * em; x < 4 + 35 * em + 2; ++x)
      ASSERT_EQ(frame[y * kWidth + x], frame[(y + 200) * kWidth + x]) << "the 35th character at " << x << "," << y;
  EXPECT_TRUE(Inked(frame, 4 + 34 * em, 40, 4 + 35 * em, 62));

  std::string longer;
  for (int i = 0; i < 20; ++i) longer += phrase;  // 120 characters, 360 bytes
  EXPECT_EQ(MeasureTextWidth(longer.c_str(), -1, font), 120 * em);
  EXPECT_EQ(MeasureTextWidth(longer.c_str(), 300, font), 100 * em);
  EXPECT_EQ(MeasureTextWidth(longer.c_str(), 301, font), 100 * em);
}

// Face names of a UTF-8 font are UTF-8: a face's name in its own script finds it.
TEST_F(Utf8Text, AFaceNamedInItsOwnScriptIsFound) {
  int font = Utf8Font(U(u8"文泉驿微米黑"));
  ASSERT_NE(font, -1);
  EXPECT_EQ(FamilyOf(font), kChineseFace);
  int korean = Utf8Font(U(u8"나눔스퀘어라운드"));
  ASSERT_NE(korean, -1);
  EXPECT_EQ(FamilyOf(korean), kKoreanFace);
}

// --- faces for a language -----------------------------------------------------------------

TEST_F(Utf8Text, AFaceIsFoundForEachInstalledLanguage) {
  struct Case {
    const char* language;
    std::vector<const char*> preferred;
    const char* expected;  // null: any face that covers the language
  } cases[] = {
      {"zh-cn", {"No Such Family", kChineseFace}, kChineseFace},
      {"ZH_cn", {kChineseFace}, kChineseFace},
      {"ko", {kKoreanFace, "NanumGothic"}, kKoreanFace},
      {"ko", {"NanumGothic", kKoreanFace}, "NanumGothic"},  // the caller's order wins
      {"ko", {kLatinFace, "nanumgothic"}, "NanumGothic"},   // a face without Hangul is passed over
      {"ru", {kLatinFace}, kLatinFace},
      {"fr", {kLatinFace}, kLatinFace},
      {"pt-br", {kLatinFace}, kLatinFace},                  // fontconfig knows Portuguese as "pt"
      {"de", {}, nullptr},
      {"ko", {}, nullptr},
      {"zh-cn", {}, nullptr},
      {"zh", {}, nullptr},                                  // any Chinese
  };
  for (const Case& c : cases) {
    char face[64] = "unchanged";
    ASSERT_EQ(FindFontFaceForLanguage(c.language, c.preferred.data(), static_cast<int>(c.preferred.size()), face,
                                      sizeof face),
              0)
        << c.language;
    if (c.expected) {
      EXPECT_STREQ(face, c.expected) << c.language;
    }
    // The name makes a font of that very face.
    int font = Utf8Font(face);
    ASSERT_NE(font, -1) << face;
    EXPECT_EQ(FamilyOf(font), face) << c.language;
    DeleteFontHandle(font);
  }
}

TEST_F(Utf8Text, ALanguageNoFaceCoversIsRefused) {
  const char* dejavu[] = {kLatinFace};
  for (const char* language : {"xx", "qaa", "zz-yy", "", "zh cn", "-ko", "ko-", "fr.UTF-8",
                               "aaaaaaaaaaaaaaaaaaaaaaa"}) {
    char face[64] = "unchanged";
    EXPECT_EQ(FindFontFaceForLanguage(language, dejavu, 1, face, sizeof face), -1) << language;
    EXPECT_STREQ(face, "") << language;
  }
  char face[64] = "unchanged";
  EXPECT_EQ(FindFontFaceForLanguage(nullptr, nullptr, 0, face, sizeof face), -1);
  EXPECT_STREQ(face, "");
  EXPECT_EQ(FindFontFaceForLanguage("fr", nullptr, 1, face, sizeof face), -1) << "a count without a list";
  EXPECT_EQ(FindFontFaceForLanguage("fr", dejavu, -1, face, sizeof face), -1);
  EXPECT_EQ(FindFontFaceForLanguage("fr", dejavu, 1, nullptr, 64), -1);
  // A name that does not fit is refused, not cut.
  char small[8] = "kept";
  EXPECT_EQ(FindFontFaceForLanguage("fr", dejavu, 1, small, sizeof small), -1);
  EXPECT_STREQ(small, "");
  char exact[sizeof kLatinFace];
  EXPECT_EQ(FindFontFaceForLanguage("fr", dejavu, 1, exact, sizeof exact), 0);
  EXPECT_STREQ(exact, kLatinFace);
}

// The translations' scripts in the faces chosen for them, as a player sees the talk lines;
// written out for a person to look at.
TEST_F(Utf8Text, ASampleOfEveryScriptIsWrittenOut) {
  struct Line {
    const char* face;
    const char* text;
  } lines[] = {
      {kLatinFace, U(u8"Français : « Ça tourne ! » — déjà 12 coups.")},
      {kLatinFace, U(u8"Deutsch: Größere Würfel, schöner Spaß.")},
      {kLatinFace, U(u8"Español: ¡Señor, qué pequeño! ¿Año?")},
      {kLatinFace, U(u8"Português: ação, coração, você está aí?")},
      {kLatinFace, U(u8"Русский: Съешь же ещё этих мягких булок!")},
      {kChineseFace, U(u8"中文：博士说：“这台机器能把黑白翻过来！”")},
      {kKoreanFace, U(u8"한국어: 박사: “이 기계는 흑백을 뒤집을 수 있어!”")},
      {kLatinFace, U(u8"Broken: A\xE4\xB8" "B \xC0\xAF" " end")},
  };
  SetClearColor(250, 248, 240);
  ClearDrawTarget(nullptr);
  int y = 12;
  for (const Line& line : lines) {
    int font = Utf8Font(line.face);
    ASSERT_NE(font, -1);
    EXPECT_EQ(DrawTextWithFont(12, y, line.text, MakeColorValue(30, 30, 30), font, 0, 0), 0);
    y += GetFontLineHeight(font) + 8;
    DeleteFontHandle(font);
  }
  EXPECT_EQ(FlipPageFrame(), 0);
  int32_t w = 0, h = 0;
  std::vector<uint32_t> shown = plat::headless::LastFrame(&w, &h);
  std::string png = testsupport::BinaryDir() + "/utf8_text.png";
  EXPECT_TRUE(plat::headless::WritePng(png.c_str(), shown.data(), w, h));
}

}  // namespace

// The language choice, the English catalogue and the fit of every English line in its box,
// measured with the real Latin font through the glyph service.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "Engine.h"
#include "Language.h"
#include "Stages.h"
#include "TalkScripts.h"
#include "TestSupport.h"

using namespace testsupport;
namespace fs = std::filesystem;

// This file's literals are compiled to code page 932; the catalogue is UTF-8.
#define U8(text) reinterpret_cast<const char*>(u8##text)

namespace {

// The talk window (600 pixels from x = 20) and the hint page (the same) take text from
// x = 60; a line keeps the same margin on the right.
constexpr int kLineWidth = 520;
// The move counter's black bar ends at x = 520; its English text starts at x = 425.
constexpr int kCounterWidth = 520 - (445 - kEnglishCounterShift);

std::string Catalogue() { return ReadFile(SourceDir() + "/po/en.po"); }

// Compiles PO text into en/pokopen.mo under the current folder; the msgfmt exit status.
int Compile(const std::string& po) {
  fs::create_directories("en");
  WriteFile("en.po", po);
  std::string errors;
  int status = RunProgram("msgfmt -o en/pokopen.mo en.po", &errors);
  EXPECT_EQ(status, 0) << errors;
  return status;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

}  // namespace

TEST(LanguageChoice, TheOverrideFirstThenTheFirstLocaleVariableSet) {
  struct Case {
    const char *pokopen, *language, *lcAll, *lcMessages, *lang;
    int expected;
  };
  const int ja = kLanguageJapanese, en = kLanguageEnglish;
  const Case cases[] = {
      {nullptr, nullptr, nullptr, nullptr, nullptr, ja},
      {nullptr, nullptr, nullptr, nullptr, "ja_JP.UTF-8", ja},
      {nullptr, nullptr, nullptr, nullptr, "ja", ja},
      {nullptr, nullptr, nullptr, nullptr, "C", ja},
      {nullptr, nullptr, nullptr, nullptr, "POSIX", ja},
      {nullptr, nullptr, nullptr, nullptr, "C.UTF-8", ja},
      {nullptr, nullptr, nullptr, nullptr, "en_US.UTF-8", en},
      {nullptr, nullptr, nullptr, nullptr, "de_DE@euro", en},
      {nullptr, nullptr, nullptr, nullptr, "", ja},
      {"ja", nullptr, nullptr, nullptr, "en_US.UTF-8", ja},
      {"en", nullptr, nullptr, nullptr, "ja_JP.UTF-8", en},
      {"EN", nullptr, nullptr, nullptr, nullptr, en},
      {"klingon", nullptr, nullptr, nullptr, "ja_JP.UTF-8", ja},  // not a choice: the desktop decides
      {"", nullptr, nullptr, nullptr, "fr_FR.UTF-8", en},
      {nullptr, "fr:ja", nullptr, nullptr, "ja_JP.UTF-8", en},
      {nullptr, "ja:en", nullptr, nullptr, "en_US.UTF-8", ja},
      {nullptr, "", "en_GB.UTF-8", nullptr, "ja_JP.UTF-8", en},
      {nullptr, nullptr, "C", nullptr, "en_US.UTF-8", ja},  // LC_ALL overrides LANG
      {nullptr, nullptr, nullptr, "en_GB.UTF-8", "ja_JP.UTF-8", en},
      {nullptr, nullptr, "ja_JP.eucJP", "en_US.UTF-8", nullptr, ja},
      {"xx", nullptr, nullptr, nullptr, "en_GB.UTF-8", en},  // not a choice: the desktop decides
      {nullptr, nullptr, nullptr, nullptr, "jam", en},       // a language that only starts with "ja"
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseLanguage(c.pokopen, c.language, c.lcAll, c.lcMessages, c.lang), c.expected)
        << (c.pokopen ? c.pokopen : "-") << " " << (c.language ? c.language : "-") << " "
        << (c.lcAll ? c.lcAll : "-") << " " << (c.lcMessages ? c.lcMessages : "-") << " "
        << (c.lang ? c.lang : "-");
  }
}

TEST(LanguageChoice, TestsAreJapaneseWhateverTheMachinesLocale) {
  EXPECT_EQ(LanguageFromEnvironment(), kLanguageJapanese);
}

// The fit check: every line of every scene and hint page has its one English line, the
// catalogue has nothing the game does not use, and each line fits its box in the real font.
TEST(Catalogue, EveryLineIsTranslatedAndFitsItsBox) {
  ScratchDir dir("catalogue-check");
  ASSERT_EQ(StartHeadlessEngine(), 0);
  fs::create_directory_symlink(SourceDir() + "/content/en", "en");
  std::string problems;
  EXPECT_EQ(LoadCatalogue("en/pokopen.mo", &problems), 0);
  EXPECT_EQ(problems, "");
  ASSERT_EQ(StartEnglishEdition(), 0);
  int font = LatinFont();
  ASSERT_NE(font, -1);
  int lines = 0;
  for (int d = 1; d <= 3; ++d)
    for (int s = 1; s <= StageCount(d); ++s) {
      for (int v = 0; v < 2; ++v) {
        const TalkScript* script = FindTalkScript(d, s, v);
        ASSERT_NE(script, nullptr);
        for (int i = 0; i < script->count; ++i, ++lines) {
          const char* text = TalkLineText(d, s, v, i, script->lines[i].text);
          std::string where = "talk " + std::to_string(d) + "-" + std::to_string(s) +
                              (v ? " after" : " before") + ", line " + std::to_string(i + 1) + ": " + text;
          ASSERT_NE(text, script->lines[i].text) << where;
          EXPECT_GT(std::strlen(text), 0u) << where;
          EXPECT_LE(std::strlen(text), 99u) << where;
          EXPECT_LE(MeasureTextWidth(text, -1, font), kLineWidth) << where;
        }
        // Past the scene's last line there is nothing: the counts are the Japanese ones.
        EXPECT_EQ(TalkLineText(d, s, v, script->count, "-")[0], '\0');
      }
      for (int line = 0; line < 3; ++line, ++lines) {
        const char* text = HintLineText(d, s, line, HintLine(d, s, line));
        std::string where = "hint " + std::to_string(d) + "-" + std::to_string(s) + ", line " +
                            std::to_string(line + 1) + ": " + text;
        EXPECT_GT(std::strlen(text), 0u) << where;
        EXPECT_LE(MeasureTextWidth(text, -1, font), kLineWidth) << where;
      }
    }
  EXPECT_EQ(lines, 164 + 54);
  char counter[80];
  FormatMoveCount(999, counter, sizeof counter);
  EXPECT_LE(MeasureTextWidth(counter, -1, font), kCounterWidth) << counter;
  EndEnglishEdition();
  EndEngine();
}

// The hints keep the minimum move counts the Japanese states.
TEST(Catalogue, HintsKeepTheirMoveCounts) {
  ScratchDir dir("catalogue-moves");
  ASSERT_EQ(StartHeadlessEngine(), 0);
  fs::create_directory_symlink(SourceDir() + "/content/en", "en");
  ASSERT_EQ(StartEnglishEdition(), 0);
  auto number = [](const std::string& text) {
    std::string digits;
    for (size_t i = 0; i < text.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(text[i]);
      if (c >= '0' && c <= '9') digits += static_cast<char>(c);
      // Full-width digits, as code page 932 writes them: 0x82 0x4F-0x58.
      if (c == 0x82 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x4F &&
          static_cast<unsigned char>(text[i + 1]) <= 0x58)
        digits += static_cast<char>('0' + static_cast<unsigned char>(text[++i]) - 0x4F);
    }
    return digits;
  };
  for (int d = 1; d <= 3; ++d)
    for (int s = 1; s <= StageCount(d); ++s)
      for (int line = 0; line < 3; ++line)
        EXPECT_EQ(number(HintLineText(d, s, line, HintLine(d, s, line))), number(HintLine(d, s, line)))
            << d << "-" << s << " line " << line + 1;
  EndEnglishEdition();
  EndEngine();
}

// Each faulty catalogue is refused as a whole, naming the entry at fault.
TEST(Catalogue, FaultyEntriesAreRefusedByName) {
  const std::string po = Catalogue();
  const std::string line3 = "msgstr \"I painted your whole board white! Woof!\"";
  struct Case {
    const char* what;
    std::string po;
    const char* expected;
  };
  const Case cases[] = {
      {"untranslated", Replace(po, line3, "msgstr \"\""), "talk 1-1 before, line 3: no translation"},
      {"two lines", Replace(po, line3, "msgstr \"I painted it!\\nWoof!\""),
       "talk 1-1 before, line 3: must be exactly one line"},
      {"kana", Replace(po, line3, U8("msgstr \"I painted it! ワン\"")),
       "talk 1-1 before, line 3: has a character the Latin font's code page (1252) lacks"},
      {"too long", Replace(po, line3, "msgstr \"" + std::string(100, 'a') + "\""),
       "talk 1-1 before, line 3: is longer than 99 bytes"},
      {"surplus", po + std::string(U8("\nmsgid \"だれも言わない\"\nmsgstr \"Nobody says this\"\n")),
       "whose source text the game does not have"},
      {"context lost", Replace(po, U8("msgctxt \"hint 3-4\"\nmsgid \"最速で8手でいけるぞ！\""), U8("msgctxt \"hint 9-9\"\nmsgid \"最速で8手でいけるぞ！\"")),
       "hint 3-4, line 3: no translation"},
      {"counter format", Replace(po, "msgstr \"Moves %d\"", "msgstr \"Moves %s %d\""),
       "move counter: must hold exactly one %d"},
      {"message", Replace(po, "msgstr \"Could not open the save file.\\n\"", "msgstr \"No save\\nfile\\n\""),
       "save file error message: must be one line ending in a newline"},
  };
  ScratchDir dir("catalogue-faults");
  ASSERT_EQ(StartHeadlessEngine(), 0);
  for (const Case& c : cases) {
    if (Compile(c.po) != 0) continue;
    std::string problems;
    EXPECT_EQ(LoadCatalogue("en/pokopen.mo", &problems), -1) << c.what;
    EXPECT_NE(problems.find(c.expected), std::string::npos) << c.what << ":\n" << problems;
  }
  EndEngine();
}

TEST(Catalogue, ADamagedOrMissingFileIsRefused) {
  ScratchDir dir("catalogue-damaged");
  ASSERT_EQ(StartHeadlessEngine(), 0);
  std::string problems;
  EXPECT_EQ(LoadCatalogue("en/pokopen.mo", &problems), -1);
  EXPECT_NE(problems.find("cannot be read"), std::string::npos) << problems;
  ASSERT_EQ(Compile(Catalogue()), 0);
  std::string whole = ReadFile("en/pokopen.mo");
  // Cut inside the string tables, then inside the strings, then a wrong magic number.
  for (size_t keep : {size_t{20}, size_t{100}, whole.size() / 2, whole.size() - 1}) {
    WriteFile("en/pokopen.mo", whole.substr(0, keep));
    problems.clear();
    EXPECT_EQ(LoadCatalogue("en/pokopen.mo", &problems), -1) << keep;
    EXPECT_NE(problems, "") << keep;
  }
  std::string wrong = whole;
  wrong[0] = 'X';
  WriteFile("en/pokopen.mo", wrong);
  problems.clear();
  EXPECT_EQ(LoadCatalogue("en/pokopen.mo", &problems), -1);
  EXPECT_NE(problems.find("not a message catalogue"), std::string::npos) << problems;
  EndEngine();
}

// A catalogue that cannot be used leaves the game wholly Japanese: its own lines, its own font.
TEST(Catalogue, AFaultyCatalogueLeavesTheGameJapanese) {
  ScratchDir dir("catalogue-fallback");
  ASSERT_EQ(StartHeadlessEngine(), 0);
  ASSERT_EQ(Compile(Replace(Catalogue(), "msgstr \"Moves %d\"", "msgstr \"\"")), 0);
  EXPECT_EQ(StartEnglishEdition(), -1);
  EXPECT_FALSE(EnglishEdition());
  EXPECT_EQ(LatinFont(), -1);
  const TalkScript* script = FindTalkScript(1, 1, 0);
  EXPECT_EQ(TalkLineText(1, 1, 0, 0, script->lines[0].text), script->lines[0].text);
  char counter[80];
  FormatMoveCount(12, counter, sizeof counter);
  EXPECT_STREQ(counter, "手数 12");
  EndEnglishEdition();
  EndEngine();
}

// The conversion the catalogue uses: code page 932 for the source texts, 1252 for the
// English lines, and nothing either code page lacks.
TEST(Catalogue, ConversionToTheEnginesCodePages) {
  ASSERT_EQ(StartHeadlessEngine(), 0);
  char out[16];
  EXPECT_EQ(ConvertUtf8Text(U8("黒"), 1, out, sizeof out), 2);
  EXPECT_STREQ(out, "黒");  // this file is compiled to code page 932
  EXPECT_EQ(ConvertUtf8Text(U8("it’s"), kFontCharSetLatin, out, sizeof out), 4);
  EXPECT_EQ(static_cast<unsigned char>(out[2]), 0x92);
  EXPECT_EQ(ConvertUtf8Text(U8("ぽ"), kFontCharSetLatin, out, sizeof out), -1);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(ConvertUtf8Text("\xE2\x82\xAC", 1, out, sizeof out), -1);  // the euro sign: not in 932
  EXPECT_EQ(ConvertUtf8Text("\xE3\x81", kFontCharSetLatin, out, sizeof out), -1);  // cut UTF-8
  EXPECT_EQ(ConvertUtf8Text("abcdef", kFontCharSetLatin, out, 6), -1);        // no room for the NUL
  EXPECT_EQ(ConvertUtf8Text("abcde", kFontCharSetLatin, out, 6), 5);
  EXPECT_EQ(ConvertUtf8Text("a", 9, out, sizeof out), -1);                   // no such set
  EndEngine();
}

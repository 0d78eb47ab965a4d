// The language choice, the catalogues and the fit of every translated line in its box,
// measured with each edition's real face through the glyph service. The catalogue checks
// run once for every po/*.po there is, so a new language is checked as it lands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "Engine.h"
#include "Language.h"
#include "PauseMenuInternal.h"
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

std::string EnglishCatalogue() { return ReadFile(SourceDir() + "/po/en.po"); }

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

// A GNU message catalogue written by hand, as no msgfmt would: entries given as they
// should stand in the file, or tables pointing wherever a test wants.
struct MoWriter {
  std::string bytes;
  void Word(uint32_t w) { bytes.append(reinterpret_cast<const char*>(&w), 4); }
  // count entries, both tables at `table`, every entry pointing at one string of `length`.
  static std::string AllAtOneString(uint32_t count, uint32_t length) {
    MoWriter m;
    const uint32_t table = 28, strings = table + 8 * count;
    for (uint32_t w : {0x950412deu, 0u, count, table, table, 0u, 0u}) m.Word(w);
    for (uint32_t i = 0; i < count; ++i) m.Word(length), m.Word(strings);
    m.bytes.append(length, 'a');
    m.bytes.push_back('\0');
    return m.bytes;
  }
  // The entries as given (the header first, as msgfmt writes it).
  static std::string Entries(const std::vector<std::pair<std::string, std::string>>& entries) {
    MoWriter m;
    uint32_t n = static_cast<uint32_t>(entries.size());
    const uint32_t originals = 28, translations = originals + 8 * n;
    uint32_t at = translations + 8 * n;
    for (uint32_t w : {0x950412deu, 0u, n, originals, translations, 0u, 0u}) m.Word(w);
    std::string strings;
    for (int side = 0; side < 2; ++side)
      for (const auto& e : entries) {
        const std::string& s = side == 0 ? e.first : e.second;
        m.Word(static_cast<uint32_t>(s.size()));
        m.Word(at + static_cast<uint32_t>(strings.size()));
        strings += s;
        strings.push_back('\0');
      }
    return m.bytes + strings;
  }
  // The entries of a catalogue msgfmt wrote (native byte order).
  static std::vector<std::pair<std::string, std::string>> Read(const std::string& mo) {
    auto word = [&](size_t at) {
      uint32_t w;
      std::memcpy(&w, mo.data() + at, 4);
      return w;
    };
    std::vector<std::pair<std::string, std::string>> out;
    for (uint32_t i = 0, n = word(8); i < n; ++i) {
      auto string = [&](size_t table) { return std::string(mo.data() + word(table + 8 * i + 4), word(table + 8 * i)); };
      out.push_back({string(word(12)), string(word(16))});
    }
    return out;
  }
};

// Every byte a terminal would take as a control: C0 but the newline, DEL, and C1 (in UTF-8,
// 0xC2 0x80-0x9F).
bool HasTerminalControls(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\n') || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) return true;
  }
  return false;
}

// The content folder of one edition: its catalogue and pictures, and the English ones after
// which its missing pictures are looked for.
void LinkEditionContent(const std::string& code) {
  for (const std::string& sub : {code, std::string("en")})
    if (!fs::exists(sub)) fs::create_directory_symlink(SourceDir() + "/content/" + sub, sub);
}

}  // namespace

TEST(LanguageChoice, TheOverrideThenLanguagesListThenTheFirstLocaleVariableSet) {
  struct Case {
    const char *pokopen, *language, *lcAll, *lcMessages, *lang;
    const char* expected;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, nullptr, nullptr, "ja"},
      {nullptr, nullptr, nullptr, nullptr, "", "ja"},
      {nullptr, nullptr, nullptr, nullptr, "ja_JP.UTF-8", "ja"},
      {nullptr, nullptr, nullptr, nullptr, "C", "ja"},
      {nullptr, nullptr, nullptr, nullptr, "POSIX", "ja"},
      {nullptr, nullptr, nullptr, nullptr, "C.UTF-8", "ja"},
      {nullptr, nullptr, nullptr, nullptr, "en_US.UTF-8", "en"},
      {nullptr, nullptr, nullptr, nullptr, "fr_FR.UTF-8", "fr"},
      {nullptr, nullptr, nullptr, nullptr, "fr_CA.UTF-8", "fr"},         // the language when no region's
      {nullptr, nullptr, nullptr, nullptr, "pt_BR.UTF-8", "pt_BR"},      // the region's where there is one
      {nullptr, nullptr, nullptr, nullptr, "pt_PT.UTF-8", "en"},         // no plain pt: English
      {nullptr, nullptr, nullptr, nullptr, "zh_CN.UTF-8", "zh_CN"},
      {nullptr, nullptr, nullptr, nullptr, "zh_TW.UTF-8", "en"},
      {nullptr, nullptr, nullptr, nullptr, "de_DE@euro", "de"},
      {nullptr, nullptr, nullptr, nullptr, "it_IT.UTF-8", "en"},         // no catalogue: English
      {nullptr, nullptr, nullptr, nullptr, "jam", "en"},                 // only starts with "ja"
      {nullptr, nullptr, nullptr, nullptr, "../../etc", "ja"},           // not a locale: nothing asked
      {"ja", nullptr, nullptr, nullptr, "en_US.UTF-8", "ja"},
      {"en", nullptr, nullptr, nullptr, "ja_JP.UTF-8", "en"},
      {"EN", nullptr, nullptr, nullptr, nullptr, "en"},
      {"fr", nullptr, nullptr, nullptr, "de_DE.UTF-8", "fr"},
      {"pt_BR", nullptr, nullptr, nullptr, nullptr, "pt_BR"},
      {"desktop", nullptr, nullptr, nullptr, "de_DE.UTF-8", "de"},       // the saved "follow the desktop"
      {"klingon", nullptr, nullptr, nullptr, "ja_JP.UTF-8", "ja"},       // not a choice: the desktop decides
      {"xx", nullptr, nullptr, nullptr, "fr_FR.UTF-8", "fr"},            // no such catalogue: the desktop
      {"../fr", nullptr, nullptr, nullptr, "ja_JP.UTF-8", "ja"},
      {"", nullptr, nullptr, nullptr, "fr_FR.UTF-8", "fr"},
      {nullptr, "it:de:fr", nullptr, nullptr, "ja_JP.UTF-8", "de"},      // LANGUAGE's order
      {nullptr, "fr:ja", nullptr, nullptr, "ja_JP.UTF-8", "fr"},
      {nullptr, "ja:en", nullptr, nullptr, "en_US.UTF-8", "ja"},
      {nullptr, "it", nullptr, nullptr, "fr_FR.UTF-8", "fr"},            // none of LANGUAGE: the locale
      {nullptr, "pt_BR:pt", nullptr, nullptr, nullptr, "pt_BR"},
      {nullptr, "", "en_GB.UTF-8", nullptr, "ja_JP.UTF-8", "en"},
      {nullptr, nullptr, "C", nullptr, "en_US.UTF-8", "ja"},              // LC_ALL overrides LANG
      {nullptr, nullptr, nullptr, "en_GB.UTF-8", "ja_JP.UTF-8", "en"},
      {nullptr, nullptr, "ja_JP.eucJP", "en_US.UTF-8", nullptr, "ja"},
  };
  auto has = [](const std::string& code) {
    static const std::set<std::string> present = {"de", "en", "fr", "pt_BR", "zh_CN"};
    return present.count(code) != 0;
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseLanguage(LanguageCandidates(c.pokopen, c.language, c.lcAll, c.lcMessages, c.lang), has),
              c.expected)
        << (c.pokopen ? c.pokopen : "-") << " " << (c.language ? c.language : "-") << " "
        << (c.lcAll ? c.lcAll : "-") << " " << (c.lcMessages ? c.lcMessages : "-") << " "
        << (c.lang ? c.lang : "-");
  }
  // Without even an English catalogue, a language the game lacks leaves it Japanese.
  EXPECT_EQ(ChooseLanguage(LanguageCandidates(nullptr, nullptr, nullptr, nullptr, "fr_FR.UTF-8"),
                           [](const std::string&) { return false; }),
            "ja");
}

TEST(LanguageChoice, OnlyCatalogueCodesNameFolders) {
  for (const char* good : {"en", "fr", "pt_BR", "zh_CN", "fil", "it"}) EXPECT_TRUE(IsCatalogueCode(good)) << good;
  for (const char* bad : {"", "e", "EN", "english", "pt_br", "pt-BR", "zh_CNX", "../en", "en/", ".", "a_BC",
                          "en\n", "fr_FR.UTF-8", "C"})
    EXPECT_FALSE(IsCatalogueCode(bad)) << bad;
}

TEST(LanguageChoice, TestsAreJapaneseWhateverTheMachinesLocale) {
  ScratchDir dir("language-environment");
  ASSERT_EQ(StartHeadlessEngine(), 0);
  LinkEditionContent("en");
  EXPECT_EQ(LanguageFromEnvironment(), "ja");
  EndEngine();
}

// Every catalogue there is, and Japanese, is offered, each by its own name.
TEST(LanguageChoice, EveryCatalogueIsOffered) {
  ScratchDir dir("language-offered");
  ASSERT_EQ(StartHeadlessEngine(), 0);
  for (const std::string& code : CatalogueLanguages()) LinkEditionContent(code);
  fs::create_directories("dat");  // a folder that is not a language
  fs::create_directories("xx");   // nor is one without a catalogue
  std::vector<LanguageChoice> offered = AvailableLanguages();
  std::vector<std::string> codes;
  for (const LanguageChoice& l : offered) codes.push_back(l.code);
  std::vector<std::string> expected = {"ja"};
  for (const std::string& code : CatalogueLanguages()) expected.push_back(code);
  EXPECT_EQ(codes, expected);
  ASSERT_GE(offered.size(), 2u);
  EXPECT_EQ(offered[0].name, U8("日本語"));
  for (const LanguageChoice& l : offered) {
    EXPECT_FALSE(l.name.empty()) << l.code;
    if (l.code == "en") EXPECT_EQ(l.name, "English");
  }
  EndEngine();
}

// ---- every catalogue ----

class EachCatalogue : public testing::TestWithParam<std::string> {};

INSTANTIATE_TEST_SUITE_P(Catalogues, EachCatalogue, testing::ValuesIn(CatalogueLanguages()),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

TEST_P(EachCatalogue, PassesMsgfmtCheck) {
  std::string errors;
  EXPECT_EQ(RunProgram("msgfmt --check -o /dev/null " + SourceDir() + "/po/" + GetParam() + ".po", &errors), 0)
      << errors;
}

// The fit check: every line of every scene and hint page has its one translated line, the
// catalogue has nothing the game does not use, and each line fits its box in the face and
// size the edition draws it with.
TEST_P(EachCatalogue, EveryLineIsTranslatedAndFitsItsBox) {
  const std::string code = GetParam();
  ScratchDir dir("catalogue-fit-" + code);
  ASSERT_EQ(StartHeadlessEngine(), 0);
  LinkEditionContent(code);
  std::string problems;
  EXPECT_EQ(LoadCatalogue(CataloguePath(code).c_str(), &problems), 0);
  EXPECT_EQ(problems, "");
  ASSERT_EQ(StartTranslatedEdition(code), 0);
  int font = EditionFont();
  ASSERT_NE(font, -1);
  auto fits = [&](const std::string& where, const char* text, int limit) {
    int width = MeasureTextWidth(text, -1, font);
    EXPECT_LE(width, limit) << code << ", " << where << " is " << width << " pixels wide (at most " << limit
                            << "): " << text;
  };
  int lines = 0;
  for (int d = 1; d <= 3; ++d)
    for (int s = 1; s <= StageCount(d); ++s) {
      for (int v = 0; v < 2; ++v) {
        const TalkScript* script = FindTalkScript(d, s, v);
        ASSERT_NE(script, nullptr);
        for (int i = 0; i < script->count; ++i, ++lines) {
          const char* text = TalkLineText(d, s, v, i, script->lines[i].text);
          std::string where = "talk " + std::to_string(d) + "-" + std::to_string(s) + (v ? " after" : " before") +
                              ", line " + std::to_string(i + 1);
          ASSERT_NE(text, script->lines[i].text) << where;
          EXPECT_GT(std::strlen(text), 0u) << where;
          EXPECT_LT(std::strlen(text), size_t{kTextLineBytes}) << where;
          fits(where, text, kLineWidth);
        }
        // Past the scene's last line there is nothing: the counts are the Japanese ones.
        EXPECT_EQ(TalkLineText(d, s, v, script->count, "-")[0], '\0');
      }
      for (int line = 0; line < 3; ++line, ++lines) {
        const char* text = HintLineText(d, s, line, HintLine(d, s, line));
        EXPECT_GT(std::strlen(text), 0u);
        fits("hint " + std::to_string(d) + "-" + std::to_string(s) + ", line " + std::to_string(line + 1), text,
             kLineWidth);
      }
    }
  EXPECT_EQ(lines, 164 + 54);
  // The move counter's black bar ends at x = 520; the translated text starts counterShift
  // left of the Japanese one's 445.
  char counter[160];
  FormatMoveCount(999, counter, sizeof counter);
  fits("the move counter", counter, 520 - (445 - StyleFor(code).counterShift));
  // The pause menu: its words in the edition's face, each language's name in its own, every
  // line fitting its box (the menu draws a long one smaller), and every catalogue offered.
  std::set<std::string> menuLines;
  for (const PauseMenuLine& line : MeasurePauseMenuLines()) {
    menuLines.insert(line.text);
    EXPECT_TRUE(line.fits && line.width > 0) << code << ", the pause menu's \"" << line.text << "\" is "
                                             << line.width << " pixels wide at size " << line.size
                                             << " (at most " << line.room << ")";
  }
  for (const LanguageChoice& l : AvailableLanguages())
    EXPECT_EQ(menuLines.count(l.name), 1u) << code << ": the language row lacks " << l.code << " (" << l.name << ")";
  EndTranslatedEdition();
  EndEngine();
}

// The hints keep the minimum move counts the Japanese states.
TEST_P(EachCatalogue, HintsKeepTheirMoveCounts) {
  const std::string code = GetParam();
  ScratchDir dir("catalogue-moves-" + code);
  ASSERT_EQ(StartHeadlessEngine(), 0);
  LinkEditionContent(code);
  ASSERT_EQ(StartTranslatedEdition(code), 0);
  auto number = [](const std::string& text) {
    std::string digits;
    for (size_t i = 0; i < text.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(text[i]);
      if (c >= '0' && c <= '9') digits += static_cast<char>(c);
      // Full-width digits, as code page 932 writes them (0x82 0x4F-0x58) and UTF-8 does
      // (0xEF 0xBC 0x90-0x99).
      if (c == 0x82 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x4F &&
          static_cast<unsigned char>(text[i + 1]) <= 0x58)
        digits += static_cast<char>('0' + static_cast<unsigned char>(text[++i]) - 0x4F);
      if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBC &&
          static_cast<unsigned char>(text[i + 2]) >= 0x90 && static_cast<unsigned char>(text[i + 2]) <= 0x99)
        digits += static_cast<char>('0' + static_cast<unsigned char>(text[i + 2]) - 0x90), i += 2;
    }
    return digits;
  };
  for (int d = 1; d <= 3; ++d)
    for (int s = 1; s <= StageCount(d); ++s)
      for (int line = 0; line < 3; ++line)
        EXPECT_EQ(number(HintLineText(d, s, line, HintLine(d, s, line))), number(HintLine(d, s, line)))
            << code << " hint " << d << "-" << s << " line " << line + 1;
  EndTranslatedEdition();
  EndEngine();
}

// ---- faults ----

// Each faulty catalogue is refused as a whole, naming the entry at fault.
TEST(Catalogue, FaultyEntriesAreRefusedByName) {
  const std::string po = EnglishCatalogue();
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
      {"a tab", Replace(po, line3, "msgstr \"I painted it!\\tWoof!\""),
       "talk 1-1 before, line 3: must be exactly one line"},
      {"an escape", Replace(po, line3, "msgstr \"I painted it!\\033[2J\""),
       "talk 1-1 before, line 3: must be exactly one line"},
      {"too long", Replace(po, line3, "msgstr \"" + std::string(400, 'a') + "\""),
       "talk 1-1 before, line 3: is longer than 399 bytes"},
      {"surplus", po + std::string(U8("\nmsgid \"だれも言わない\"\nmsgstr \"Nobody says this\"\n")),
       "the game does not have"},
      {"context lost",
       Replace(po, U8("msgctxt \"hint 3-4\"\nmsgid \"最速で8手でいけるぞ！\""),
               U8("msgctxt \"hint 9-9\"\nmsgid \"最速で8手でいけるぞ！\"")),
       "hint 3-4, line 3: no translation"},
      {"counter format", Replace(po, "msgstr \"Moves %d\"", "msgstr \"Moves %s %d\""),
       "move counter: must hold exactly one %d"},
      {"message", Replace(po, "msgstr \"Could not open the save file.\\n\"", "msgstr \"No save\\nfile\\n\""),
       "save file error message: must be one line ending in a newline"},
      {"pause menu", Replace(po, "msgstr \"Paused\"", "msgstr \"\""), U8("pause menu \"一時停止\": no translation")},
      {"font message", Replace(po, "install the package %s.\\n\"", "install the package.\\n\""),
       "missing font message: must hold exactly one %s"},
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

// A translation may be in any script and use each language's typography.
TEST(Catalogue, AnyScriptAndItsTypographyIsTaken) {
  const std::string po = EnglishCatalogue();
  const std::string line3 = "msgstr \"I painted your whole board white! Woof!\"";
  ScratchDir dir("catalogue-scripts");
  ASSERT_EQ(StartHeadlessEngine(), 0);
  for (const char* line : {U8("J’ai tout peint en blanc\u202f! « Ouaf\u00a0»"), U8("Я всё покрасил в белый! Гав!"),
                           U8("我把你的板子全涂白了！汪！"), U8("¿Qué? ¡Guau! „Wau“ …"), U8("네 보드를 전부 하얗게 칠했다멍!")}) {
    ASSERT_EQ(Compile(Replace(po, line3, std::string("msgstr \"") + line + "\"")), 0);
    std::string problems;
    EXPECT_EQ(LoadCatalogue("en/pokopen.mo", &problems), 0) << line << "\n" << problems;
  }
  EndEngine();
}

TEST(Catalogue, ADamagedOrMissingFileIsRefused) {
  ScratchDir dir("catalogue-damaged");
  ASSERT_EQ(StartHeadlessEngine(), 0);
  std::string problems;
  EXPECT_EQ(LoadCatalogue("en/pokopen.mo", &problems), -1);
  EXPECT_NE(problems.find("cannot be read"), std::string::npos) << problems;
  ASSERT_EQ(Compile(EnglishCatalogue()), 0);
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

// Hostile catalogues: entries that all point at one huge string, too many entries, too many
// bytes together. Each is refused in one line before anything is copied.
TEST(Catalogue, HostileSizesAreRefusedBeforeCopying) {
  struct Case {
    const char* what;
    std::string mo;
    const char* expected;
  };
  const Case cases[] = {
      {"120,000 entries at one 1.9 MB string", MoWriter::AllAtOneString(120000, 1900000), "more than a catalogue"},
      {"4,000 entries at one 1.9 MB string", MoWriter::AllAtOneString(4000, 1900000), "longer than this game's"},
      {"4,000 entries at one 4 kB string", MoWriter::AllAtOneString(4000, 4000), "longer than this game's"},
      {"a 5 MB file", std::string(5 << 20, 'a'), "larger than a catalogue"},
  };
  ScratchDir dir("catalogue-hostile");
  ASSERT_EQ(StartHeadlessEngine(), 0);
  fs::create_directories("en");
  for (const Case& c : cases) {
    WriteFile("en/pokopen.mo", c.mo);
    std::string problems;
    EXPECT_EQ(LoadCatalogue("en/pokopen.mo", &problems), -1) << c.what;
    EXPECT_NE(problems.find(c.expected), std::string::npos) << c.what << ":\n" << problems;
    EXPECT_LE(std::count(problems.begin(), problems.end(), '\n'), 1) << c.what << ":\n" << problems;
  }
  EndEngine();
}

// A catalogue full of faults gets a few named and the rest counted, and nothing it holds
// reaches the terminal as a control: its escape sequences are shown as '?'.
TEST(Catalogue, ComplaintsAreFewAndCarryNoTerminalControls) {
  ScratchDir dir("catalogue-complaints");
  ASSERT_EQ(StartHeadlessEngine(), 0);
  ASSERT_EQ(Compile(EnglishCatalogue()), 0);
  const auto whole = MoWriter::Read(ReadFile("en/pokopen.mo"));
  auto entries = whole;
  for (int i = 0; i < 3000; ++i) entries.push_back({U8("手数 %d"), "Moves %d"});             // repeated
  entries.push_back({std::string("\x1b]0;owned\x07\x04") + U8("手数 %d"), "x"});              // escape in a context
  entries.push_back({std::string(U8("だれも")) + "\x1b[2J\xc2\x9b" "31m", "\x1b[31mred"});  // and in a source text
  WriteFile("en/pokopen.mo", MoWriter::Entries(entries));
  std::string problems;
  EXPECT_EQ(LoadCatalogue("en/pokopen.mo", &problems), -1);
  EXPECT_LE(std::count(problems.begin(), problems.end(), '\n'), 10) << problems;
  EXPECT_NE(problems.find("a repeated entry"), std::string::npos) << problems;
  EXPECT_NE(problems.find("more faults"), std::string::npos) << problems;
  EXPECT_FALSE(HasTerminalControls(problems)) << problems;

  // The escapes are named in the complaints as text, with the rest of the entry (beside a
  // whole catalogue, so that theirs are the only complaints).
  entries = whole;
  entries.push_back({std::string("\x1b]0;owned\x07\x04") + U8("手数 %d"), "x"});
  entries.push_back({std::string(U8("だれも")) + "\x1b[2J\xc2\x9b" "31m", "\x1b[31mred"});
  WriteFile("en/pokopen.mo", MoWriter::Entries(entries));
  problems.clear();
  EXPECT_EQ(LoadCatalogue("en/pokopen.mo", &problems), -1);
  EXPECT_NE(problems.find("?]0;owned?"), std::string::npos) << problems;
  EXPECT_NE(problems.find(U8("だれも?[2J?31m")), std::string::npos) << problems;
  EXPECT_EQ(std::count(problems.begin(), problems.end(), '\n'), 2) << problems;
  EXPECT_FALSE(HasTerminalControls(problems)) << problems;

  // The same reaches standard error through the program, filtered the same way.
  fs::create_directory_symlink(SourceDir() + "/content/dat", "dat");
  std::string errors;
  RunProgram("env POKOPEN_LANG=en POKOPEN_PLATFORM=headless SDL_AUDIODRIVER=dummy POKOPEN_MAX_FRAMES=2 " +
                 BinaryDir() + "/game/pokopen",
             &errors);
  EXPECT_NE(errors.find("cannot be used"), std::string::npos) << errors;
  EXPECT_NE(errors.find("playing in Japanese instead"), std::string::npos) << errors;
  EXPECT_FALSE(HasTerminalControls(errors)) << errors;
  EndEngine();
}

// A catalogue that cannot be used leaves the game wholly Japanese: its own lines, its own font.
TEST(Catalogue, AFaultyCatalogueLeavesTheGameJapanese) {
  ScratchDir dir("catalogue-fallback");
  ASSERT_EQ(StartHeadlessEngine(), 0);
  ASSERT_EQ(Compile(Replace(EnglishCatalogue(), "msgstr \"Moves %d\"", "msgstr \"\"")), 0);
  EXPECT_EQ(StartTranslatedEdition("en"), -1);
  EXPECT_FALSE(TranslatedEdition());
  EXPECT_EQ(EditionFont(), -1);
  EXPECT_EQ(EditionLanguage(), "ja");
  const TalkScript* script = FindTalkScript(1, 1, 0);
  EXPECT_EQ(TalkLineText(1, 1, 0, 0, script->lines[0].text), script->lines[0].text);
  char counter[80];
  FormatMoveCount(12, counter, sizeof counter);
  EXPECT_STREQ(counter, "手数 12");
  EndTranslatedEdition();
  EndEngine();
}

// A code that is not a catalogue's never becomes a path.
TEST(Catalogue, OnlyCatalogueCodesAreLoaded) {
  ScratchDir dir("catalogue-codes");
  ASSERT_EQ(StartHeadlessEngine(), 0);
  fs::create_directories("inner/x");
  ASSERT_EQ(Compile(EnglishCatalogue()), 0);
  fs::copy_file("en/pokopen.mo", "inner/pokopen.mo");
  for (const char* code : {"../en", "inner", "en/../en", "/tmp", ""}) {
    EXPECT_EQ(StartTranslatedEdition(code), -1) << code;
    EXPECT_FALSE(TranslatedEdition()) << code;
    EXPECT_FALSE(HasCatalogue(code)) << code;
  }
  EXPECT_TRUE(HasCatalogue("en"));
  EndEngine();
}

// The conversion the catalogue uses for its source texts: code page 932, and nothing it lacks.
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

// A language no installed face covers (here one fontconfig knows nothing of) is played in
// English, after one line, in the catalogue's own words, naming the font package.
TEST(Catalogue, ALanguageWithoutAFaceIsPlayedInEnglishAfterOneLine) {
  ScratchDir dir("catalogue-no-face");
  ASSERT_EQ(StartHeadlessEngine(), 0);
  std::string po = Replace(EnglishCatalogue(), "\"Language: en\\n\"", "\"Language: qaa\\n\"");
  po = Replace(po, "msgstr \"No installed font can show this language; install the package %s.\\n\"",
               "msgstr \"Qaa: install %s, please.\\n\"");
  fs::create_directories("qaa");
  WriteFile("qaa.po", po);
  ASSERT_EQ(RunProgram("msgfmt -o qaa/pokopen.mo qaa.po"), 0);
  std::string face;
  EXPECT_EQ(FindEditionFace("qaa", &face), -1);
  EXPECT_EQ(StartTranslatedEdition("qaa"), -2);
  EXPECT_FALSE(TranslatedEdition());
  EndEngine();

  LinkEditionContent("en");
  fs::create_directory_symlink(SourceDir() + "/content/dat", "dat");
  std::string errors;
  ASSERT_EQ(RunProgram("env -u LANGUAGE -u LC_ALL -u LC_MESSAGES LANG=qaa_XX.UTF-8 POKOPEN_LANG= "
                       "POKOPEN_PLATFORM=headless SDL_AUDIODRIVER=dummy POKOPEN_MAX_FRAMES=2 " +
                           BinaryDir() + "/game/pokopen",
                       &errors),
            0);
  EXPECT_NE(errors.find("pokopen: Qaa: install fonts-dejavu-core, please.\n"), std::string::npos) << errors;
  EXPECT_EQ(errors.find("cannot be used"), std::string::npos) << errors;
  EXPECT_EQ(errors.find("instead"), std::string::npos) << "the one line says it all: " << errors;
}

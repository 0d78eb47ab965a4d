// Pictures of another language: SetLanguageFolder (and SetLanguageFolders, a list) makes decoding, graph loading and the
// preload look in a language folder first and fall back to the plain picture, refuses names
// that could lead out of the working folder, and costs no file lookup while it is off. The
// English pictures the game ships each replace a Japanese one of the same size.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "engine/BaseImage.h"
#include "engine/File.h"
#include "engine/Graphics.h"
#include "engine/Log.h"
#include "engine/Memory.h"
#include "engine/Window.h"

using namespace testsupport;

namespace {

std::string Le32(uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
  return s;
}

// A picture in the engine's raw BGRA format, every pixel the one grey value: the value and
// the size tell the fixtures apart.
std::string Raw(int width, int height, uint8_t value) {
  return "BGRA" + Le32(0x08080808u) + Le32(uint32_t(width)) + Le32(uint32_t(height)) +
         std::string(size_t(width) * height * 4, static_cast<char>(value));
}

struct Answer {
  int result = -1;
  int width = 0, height = 0;
  int value = -1, alphaValue = -1;  // first byte of the picture and of its companion
  bool operator==(const Answer&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Answer& a) {
  return os << "{" << a.result << ", " << a.width << "x" << a.height << ", " << a.value << ", " << a.alphaValue << "}";
}

Answer Decode(const std::string& path, bool withAlpha = true) {
  BASEIMAGE image{}, alpha{};
  Answer a;
  a.result = DecodeImageFile(path.c_str(), &image, withAlpha ? &alpha : nullptr);
  a.width = image.width;
  a.height = image.height;
  if (image.pixels) a.value = *static_cast<const uint8_t*>(image.pixels);
  if (alpha.pixels) a.alphaValue = *static_cast<const uint8_t*>(alpha.pixels);
  FreeBaseImage(&image);
  FreeBaseImage(&alpha);
  return a;
}

// The fixture folder: the plain pictures under dat/, an edition's under en/dat/.
class LanguageFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories("dat");
    std::filesystem::create_directories("en/dat");
    std::filesystem::create_directories("fr/dat");
    WriteFile("dat/both.dat", Raw(1, 1, 10));
    WriteFile("en/dat/both.dat", Raw(2, 1, 20));
    WriteFile("fr/dat/both.dat", Raw(3, 1, 30));
    WriteFile("dat/plainonly.dat", Raw(1, 2, 11));
    WriteFile("en/dat/langonly.dat", Raw(2, 2, 21));
    // Pairs: an edition's picture comes with its own companion or none, never the other's.
    WriteFile("dat/pair.dat", Raw(2, 2, 12));
    WriteFile("dat/pair_a.dat", Raw(2, 2, 112));
    WriteFile("en/dat/pair.dat", Raw(4, 1, 22));
    WriteFile("en/dat/pair_a.dat", Raw(4, 1, 122));
    WriteFile("dat/lonely.dat", Raw(3, 3, 13));
    WriteFile("dat/lonely_a.dat", Raw(3, 3, 113));
    WriteFile("en/dat/lonely.dat", Raw(5, 1, 23));
    WriteFile("dat/damaged.dat", Raw(1, 3, 14));
    WriteFile("en/dat/damaged.dat", "BGRA but not a picture");
    WriteFile("en/dat/companiononly_a.dat", Raw(1, 1, 124));
    WriteFile("dat/companiononly.dat", Raw(1, 1, 15));
    SetLogOutput(1);
    SetLogFolder(dir_.path().c_str());
    SetLogTimeStamps(0);
  }
  void TearDown() override { SetLanguageFolder(nullptr); }
  std::string Log() const { return ReadFile(dir_.path() + "/Log.txt"); }
  ScratchDir dir_{"languagefolder"};
};

struct Case {
  const char* path;
  Answer plain;    // without a language folder
  Answer english;  // with "en"
};

const Case kCases[] = {
    {"dat//both.dat", {1, 1, 1, 10, -1}, {1, 2, 1, 20, -1}},
    {"dat/both.dat", {1, 1, 1, 10, -1}, {1, 2, 1, 20, -1}},
    {"dat//plainonly.dat", {1, 1, 2, 11, -1}, {1, 1, 2, 11, -1}},
    {"dat//langonly.dat", {-1, 0, 0, -1, -1}, {1, 2, 2, 21, -1}},
    {"dat//pair.dat", {0, 2, 2, 12, 112}, {0, 4, 1, 22, 122}},
    {"dat//lonely.dat", {0, 3, 3, 13, 113}, {1, 5, 1, 23, -1}},
    {"dat//damaged.dat", {1, 1, 3, 14, -1}, {1, 1, 3, 14, -1}},
    {"dat//companiononly.dat", {1, 1, 1, 15, -1}, {1, 1, 1, 15, -1}},
    {"dat//nowhere.dat", {-1, 0, 0, -1, -1}, {-1, 0, 0, -1, -1}},
};

// Every open the file layer is asked for, in order.
std::vector<std::string> g_opened;
DataFile CountingOpen(const char* path, int useCache, int alwaysOne, int nonBlocking) {
  g_opened.push_back(path);
  return GetArchiveFileAccessTable()->open(path, useCache, alwaysOne, nonBlocking);
}

void RecordOpens() {
  FileAccessTable table = *GetArchiveFileAccessTable();
  table.open = CountingOpen;
  ASSERT_EQ(SetFileAccessTable(&table), 0);
  g_opened.clear();
}

}  // namespace

TEST_F(LanguageFolder, TheLanguagePictureComesFirstWithItsOwnCompanionAndThePlainOneOtherwise) {
  for (const Case& c : kCases) EXPECT_EQ(Decode(c.path), c.plain) << c.path << ", never set";
  ASSERT_EQ(SetLanguageFolder("en"), 0);
  for (const Case& c : kCases) EXPECT_EQ(Decode(c.path), c.english) << c.path << ", en";
  EXPECT_EQ(Decode("dat//pair.dat", false), (Answer{1, 4, 1, 22, -1})) << "no place for the companion";
  EXPECT_NE(Log().find("en/dat/damaged.dat は画像として読めません"), std::string::npos) << Log();
  ASSERT_EQ(SetLanguageFolder("fr"), 0);
  EXPECT_EQ(Decode("dat//both.dat"), (Answer{1, 3, 1, 30, -1}));
  EXPECT_EQ(Decode("dat//langonly.dat").result, -1) << "the folder of another language is not looked at";
  ASSERT_EQ(SetLanguageFolder(nullptr), 0);
  for (const Case& c : kCases) EXPECT_EQ(Decode(c.path), c.plain) << c.path << ", off again";
  ASSERT_EQ(SetLanguageFolder("en/"), 0);
  EXPECT_EQ(Decode("dat//both.dat"), kCases[0].english) << "a trailing slash names the same folder";
  ASSERT_EQ(SetLanguageFolder(""), 0);
  EXPECT_EQ(Decode("dat//both.dat"), kCases[0].plain) << "an empty name turns it off too";
}

TEST_F(LanguageFolder, OffItLooksForNoExtraFileAndOnItLooksUnderTheFolderFirst) {
  RecordOpens();
  Decode("dat//pair.dat");
  EXPECT_EQ(g_opened, (std::vector<std::string>{"dat//pair.dat", "dat//pair_a.dat"}));
  ASSERT_EQ(SetLanguageFolder("en"), 0);
  g_opened.clear();
  Decode("dat//pair.dat");
  EXPECT_EQ(g_opened, (std::vector<std::string>{"en/dat/pair.dat", "en/dat/pair_a.dat"}));
  g_opened.clear();
  Decode("dat//plainonly.dat");
  EXPECT_EQ(g_opened, (std::vector<std::string>{"en/dat/plainonly.dat", "dat//plainonly.dat", "dat//plainonly_a.dat"}));
  // An absolute path names one file wherever the game runs; no folder goes in front of it.
  std::string absolute = dir_.path() + "/dat/both.dat";
  g_opened.clear();
  EXPECT_EQ(Decode(absolute), kCases[0].plain);
  EXPECT_EQ(g_opened.front(), absolute);
  ASSERT_EQ(SetLanguageFolder(nullptr), 0);
  g_opened.clear();
  Decode("dat//both.dat");
  EXPECT_EQ(g_opened, (std::vector<std::string>{"dat//both.dat", "dat//both_a.dat"}));
  SetFileAccessTable(nullptr);
}

TEST_F(LanguageFolder, NamesThatCouldLeadOutOfTheWorkingFolderAreRefusedAndChangeNothing) {
  ASSERT_EQ(SetLanguageFolder("en"), 0);
  const std::string tooLong(64, 'e');
  for (const char* name :
       {"/en", "/", "//", "..", ".", "../en", "en/..", "en/../..", "./en", "en/./x", "a//b", "C:en", "c:",
        "en\\..\\..", "\\en", "en fr", "en\n", "日本", "en*", "~/en", tooLong.c_str()}) {
    EXPECT_EQ(SetLanguageFolder(name), -1) << name;
    EXPECT_EQ(Decode("dat//both.dat"), kCases[0].english) << "the setting stays after refusing " << name;
  }
  EXPECT_NE(Log().find("言語フォルダ ../en は使えません"), std::string::npos) << Log();
  const std::string longest(63, 'e');
  for (const char* name : {"en", "pt_BR", "zh-Hans", "sr@latin", "lang/en", "en.v2", "...", longest.c_str()}) {
    EXPECT_EQ(SetLanguageFolder(name), 0) << name;
  }
  std::filesystem::create_directories("lang/en/dat");
  WriteFile("lang/en/dat/both.dat", Raw(7, 1, 40));
  ASSERT_EQ(SetLanguageFolder("lang/en"), 0);
  EXPECT_EQ(Decode("dat//both.dat"), (Answer{1, 7, 1, 40, -1}));
}

// A translated edition's folder, then English's, then the plain pictures: each picture from
// the first folder that has it whole, its companion beside it, and decoding, the file
// lookups and the preload agree.
TEST_F(LanguageFolder, SeveralFoldersAreTriedInTheirOrder) {
  WriteFile("fr/dat/damaged.dat", "not a picture either");
  const char* chain[] = {"fr", "en"};
  ASSERT_EQ(SetLanguageFolders(chain, 2), 0);
  struct Want {
    const char* path;
    Answer answer;
  } wants[] = {
      {"dat//both.dat", {1, 3, 1, 30, -1}},        // French
      {"dat//langonly.dat", {1, 2, 2, 21, -1}},    // English, which French lacks
      {"dat//pair.dat", {0, 4, 1, 22, 122}},       // English with its own companion
      {"dat//plainonly.dat", {1, 1, 2, 11, -1}},   // neither: the plain one
      {"dat//damaged.dat", {1, 1, 3, 14, -1}},     // both damaged: the plain one
      {"dat//nowhere.dat", {-1, 0, 0, -1, -1}},
  };
  for (const Want& w : wants) EXPECT_EQ(Decode(w.path), w.answer) << w.path;
  EXPECT_NE(Log().find("fr/dat/damaged.dat は画像として読めません"), std::string::npos) << Log();
  EXPECT_NE(Log().find("en/dat/damaged.dat は画像として読めません"), std::string::npos) << Log();
  RecordOpens();
  Decode("dat//plainonly.dat");
  EXPECT_EQ(g_opened, (std::vector<std::string>{"fr/dat/plainonly.dat", "en/dat/plainonly.dat", "dat//plainonly.dat",
                                                "dat//plainonly_a.dat"}));
  SetFileAccessTable(nullptr);
  std::vector<const char*> list;
  for (const Want& w : wants) list.push_back(w.path);
  PreloadPictureFiles(list.data(), int(list.size()));
  for (const Want& w : wants) EXPECT_EQ(Decode(w.path), w.answer) << w.path << ", preloaded";
  EndPicturePreload();
  // A refused name or too many folders leave the chain as it was; none or empty ones turn it off.
  const char* bad[] = {"fr", "../en"};
  EXPECT_EQ(SetLanguageFolders(bad, 2), -1);
  const char* many[] = {"a", "b", "c", "d", "e"};
  EXPECT_EQ(SetLanguageFolders(many, 5), -1);
  EXPECT_EQ(Decode("dat//langonly.dat"), (Answer{1, 2, 2, 21, -1}));
  const char* empty[] = {"", nullptr};
  ASSERT_EQ(SetLanguageFolders(empty, 2), 0);
  EXPECT_EQ(Decode("dat//both.dat"), kCases[0].plain);
  ASSERT_EQ(SetLanguageFolders(chain, 2), 0);
  ASSERT_EQ(SetLanguageFolders(nullptr, 0), 0);
  EXPECT_EQ(Decode("dat//both.dat"), kCases[0].plain);
}

// The pictures read ahead give the answers decoding gives, under the folder in effect when
// they are asked for.
TEST_F(LanguageFolder, PreloadedPicturesGiveTheSameAnswers) {
  std::vector<const char*> list;
  for (const Case& c : kCases) list.push_back(c.path);
  size_t before = GetMemoryBlockCount();
  ASSERT_EQ(SetLanguageFolder("en"), 0);
  PreloadPictureFiles(list.data(), int(list.size()));
  for (size_t i : {5, 0, 3, 6, 8, 1, 4, 2, 7}) EXPECT_EQ(Decode(kCases[i].path), kCases[i].english) << kCases[i].path;
  EXPECT_NE(Log().find("en/dat/damaged.dat は画像として読めません"), std::string::npos) << "the damaged picture is reported";
  EndPicturePreload();
  // Read ahead with the folder off, asked for with it on (and the other way round).
  SetLanguageFolder(nullptr);
  PreloadPictureFiles(list.data(), int(list.size()));
  SetLanguageFolder("en");
  for (size_t i : {0, 4, 5, 3}) EXPECT_EQ(Decode(kCases[i].path), kCases[i].english) << kCases[i].path;
  EndPicturePreload();
  PreloadPictureFiles(list.data(), int(list.size()));
  SetLanguageFolder(nullptr);
  for (size_t i : {0, 4, 5, 3}) EXPECT_EQ(Decode(kCases[i].path), kCases[i].plain) << kCases[i].path;
  EndPicturePreload();
  EXPECT_EQ(GetMemoryBlockCount(), before) << "pictures nobody took are freed";
}

// Graphs loaded from files take the language picture, and so do graphs brought back after
// the device was lost.
TEST_F(LanguageFolder, LoadGraphFileTakesTheLanguagePictureAndFallsBack) {
  ASSERT_EQ(StartHeadlessEngine(), 0);
  SetLogOutput(1);
  SetLogTimeStamps(0);
  ASSERT_EQ(SetLanguageFolder("en"), 0);
  const char* paths[] = {"dat//both.dat", "dat//plainonly.dat", "dat//pair.dat"};
  PreloadPictureFiles(paths, 3);
  int both = LoadGraphFile("dat//both.dat", 0);
  int plain = LoadGraphFile("dat//plainonly.dat", 0);
  int pair = LoadGraphFile("dat//pair.dat", 0);
  int lang = LoadGraphFile("dat//langonly.dat", 0);
  EndPicturePreload();
  struct Want {
    int handle, width, height;
  } wants[] = {{both, 2, 1}, {plain, 1, 2}, {pair, 4, 1}, {lang, 2, 2}};
  for (const Want& w : wants) {
    ASSERT_NE(w.handle, -1);
    int width = 0, height = 0;
    GetGraphSize(w.handle, &width, &height);
    EXPECT_EQ(width, w.width);
    EXPECT_EQ(height, w.height);
  }
  EXPECT_EQ(LoadGraphFile("dat//nowhere.dat", 0), -1);
  EXPECT_NE(Log().find("グラフィックファイル dat//nowhere.dat がありません"), std::string::npos) << Log();
  DeleteAllGraphs(0);
  EndEngine();
}
// Every language's pictures replace Japanese ones in place: each has a Japanese original of
// the same name and the same size, so the screens' positions and rectangles hold for both.
TEST(LanguagePictures, EachHasAJapaneseOriginalOfTheSameSize) {
  std::string content = SourceDir() + "/content";
  std::vector<std::string> names;
  for (const auto& folder : std::filesystem::directory_iterator(content)) {
    std::filesystem::path dat = folder.path() / "dat";
    if (folder.path().filename() == "dat" || !std::filesystem::is_directory(dat)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(dat))
      names.push_back(folder.path().filename().string() + "/dat/" + entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  ASSERT_FALSE(names.empty());
  EXPECT_NE(std::find(names.begin(), names.end(), "en/dat/title.dat"), names.end())
      << "the title shows the name in Latin letters";
  for (const std::string& path : names) {
    SCOPED_TRACE(path);
    std::string name = path.substr(path.rfind('/') + 1);
    Answer translated = Decode(content + "/" + path);
    Answer japanese = Decode(content + "/dat/" + name);
    ASSERT_GE(japanese.result, 0) << "no Japanese original";
    ASSERT_GE(translated.result, 0) << "not a picture";
    EXPECT_EQ(translated.width, japanese.width);
    EXPECT_EQ(translated.height, japanese.height);
    EXPECT_EQ(translated.result, japanese.result) << "both have a companion or neither";
  }
}

// Log output: the lines in the log file and the debugger output, and the on-screen log.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "Areas.h"
#include "LogInternal.h"
#include "SystemState.h"
#include "TestSupport.h"
#include "engine/Log.h"
#include "engine/Memory.h"
#include "platform/Headless.h"
#include "platform/System.h"
#include "platform/Window.h"

namespace {

// Feeds text to the log through its writing calls and reads it back from two places: the log file
// in a scratch folder, and a string that a debug output sink appends to. Output, time stamps and
// folder are process-wide settings, so the fixture sets them before InitLog starts the file, and a
// test that changes any other setting has to put it back. The on-screen tests use no fixture: they
// share one screen log, clear it themselves and swap the font for hooks that record into a global
// probe.
void CollectDebug(const char* text, void* user) { *static_cast<std::string*>(user) += text; }

class LogFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The headless backend has a virtual clock, which the time stamp test moves by hand.
    plat::SelectBackend("headless");
    g_engine.charSetCode = 1;
    // The sink holds the address of this object's string, so TearDown has to detach it before the
    // object goes away.
    plat::SetDebugOutputSink(CollectDebug, &debug_);
    SetLogOutput(1);
    SetLogTimeStamps(1);
    SetLogFolder(dir_.path().c_str());
    InitLog();
  }
  void TearDown() override { plat::SetDebugOutputSink(nullptr, nullptr); }
  std::string Log() const { return testsupport::ReadFile(dir_.path() + "/Log.txt"); }
  // Starts over with an empty log file and no time stamps, for exact comparisons.
  void Plain() {
    SetLogTimeStamps(0);
    InitLog();
    // The sink only appends, so the string is emptied by hand to match the restarted file.
    debug_.clear();
  }

  testsupport::ScratchDir dir_{"log"};
  std::string debug_;
};

TEST_F(LogFile, LinesCarryMillisecondsSinceInitLog) {
  // Five seconds pass before InitLog; they must not show up in the stamps, which count from
  // InitLog.
  plat::headless::AdvanceClockUs(5000000);
  InitLog();
  // 1,234,000 microseconds are 1234 ms; the 100,000 added after the first line make the second
  // stamp 1334.
  plat::headless::AdvanceClockUs(1234000);
  EXPECT_EQ(LogText("first\n"), -1);
  plat::headless::AdvanceClockUs(100000);
  LogText("second\n");
  std::string log = Log();
  int first = -1, second = -1;
  char a[16] = {}, b[16] = {};
  ASSERT_EQ(std::sscanf(log.c_str(), "%d:%15[a-z]\r\n%d:%15[a-z]\r\n", &first, a, &second, b), 4) << log;
  EXPECT_STREQ(a, "first");
  EXPECT_STREQ(b, "second");
  // The virtual clock moves by a microsecond per read, nothing like a millisecond.
  EXPECT_EQ(first, 1234);
  EXPECT_EQ(second, 1334);
  EXPECT_EQ(debug_, log);  // the debugger output sees the same text
}

TEST_F(LogFile, IndentationAddsTabsAfterTheTimeStamp) {
  Plain();
  IncreaseLogIndent();
  IncreaseLogIndent();
  LogText("deep\n");
  DecreaseLogIndent();
  LogText("one\n");
  DecreaseLogIndent();
  // If the depth went to -1 here, the next increase would only bring it back to 0 and "one again"
  // would lose its tab.
  DecreaseLogIndent();  // already 0: stays there
  LogText("none\n");
  IncreaseLogIndent();
  LogText("one again\n");
  EXPECT_EQ(Log(), "\t\tdeep\r\n\tone\r\nnone\r\n\tone again\r\n");
  SetLogTimeStamps(1);
  LogText("stamped\n");
  // Skips the unstamped lines. The depth is still 1, so the new line reads as number, colon, tab,
  // text.
  std::string last = Log().substr(std::strlen("\t\tdeep\r\n\tone\r\nnone\r\n\tone again\r\n"));
  int ms = -1;
  char rest[32] = {};
  // A %[ conversion does not skip white space, so the tab stays in rest and can be compared.
  ASSERT_EQ(std::sscanf(last.c_str(), "%d:%31[^\r]", &ms, rest), 2) << last;
  EXPECT_STREQ(rest, "\tstamped");
}

// Stamp and tabs are written when a line begins, not once per call: three calls make up "next
// part", yet it gets one stamp and one tab.
TEST_F(LogFile, AnOpenLineContinuesWithoutANewStamp) {
  SetLogTimeStamps(1);
  InitLog();
  LogText("ＣＯＭの初期化... ");
  IncreaseLogIndent();  // indentation only applies when a new line starts
  LogText("成功しました\n");
  LogText("next");
  LogText(" part");
  LogText("\n");
  std::string log = Log();
  int a = -1, b = -1;
  char first[64] = {}, second[64] = {};
  ASSERT_EQ(std::sscanf(log.c_str(), "%d:%63[^\r]\r\n%d:%63[^\r]\r\n", &a, first, &b, second), 4) << log;
  EXPECT_EQ(std::string(first), "ＣＯＭの初期化... 成功しました");
  EXPECT_EQ(std::string(second), "\tnext part");
}

TEST_F(LogFile, LineFeedsBecomeCrLfUntilTheFirstExistingCrLf) {
  struct Case {
    const char* text;
    const char* file;
  };
  const Case cases[] = {
      {"a\nb\n", "a\r\nb\r\n"},
      {"\n", "\r\n"},
      {"\n\n", "\r\n\r\n"},
      {"no line feed", "no line feed"},
      {"a\r\nb\nc\n", "a\r\nb\nc\n"},       // made for the file already: left alone
      {"a\nb\r\nc\n", "a\r\nb\r\nc\n"},     // converted up to the first CR LF
      {"\r\n", "\r\n"},
      {"\r\r\n", "\r\r\n"},
      {"x\r", "x\r"},
      {"表\n", "表\r\n"},                    // trail byte 0x5C is part of the character
      {"\x81\nX\n", "\x81\nX\r\n"},          // a lead byte takes the next byte with it
      {"あ\nい\n", "あ\r\nい\r\n"},
  };
  for (const Case& c : cases) {
    // A case without a final line feed leaves its line open, so the log is restarted before each
    // one.
    Plain();
    LogText(c.text);
    EXPECT_EQ(Log(), c.file) << "text: " << c.text;
    EXPECT_EQ(debug_, c.file);
  }
}

TEST_F(LogFile, LongTextsAreConvertedCompletelyInATemporaryBlock) {
  std::string text;
  while (text.size() < 300) text += "abcd\n";
  ASSERT_EQ(text.size(), 300u);
  std::string expected;
  for (int i = 0; i < 60; ++i) expected += "abcd\r\n";
  Plain();
  int blocks = GetMemoryBlockCount();
  // -1 traces blocks of every size, so the conversion buffer shows up in the log; the old setting
  // is kept to be put back.
  int traceSize = SetMemoryTraceSize(-1);
  LogText(text.c_str());
  SetMemoryTraceSize(traceSize);
  // The buffer came from the tracked allocator (traced) and went back to it.
  std::string log = Log();
  EXPECT_EQ(GetMemoryBlockCount(), blocks);
  size_t alloc = log.find("mem alloc  ");
  size_t body = log.find(expected);
  size_t freed = log.find("mem free  ");
  ASSERT_NE(alloc, std::string::npos) << log;
  ASSERT_NE(body, std::string::npos) << log;
  ASSERT_NE(freed, std::string::npos) << log;
  // The buffer's trace lines enclose the text: allocated before the text is written, freed after.
  EXPECT_LT(alloc, body);
  EXPECT_LT(body, freed);
  EXPECT_NE(log.find("file:/engine/Log.cpp "), std::string::npos) << log;
}

TEST_F(LogFile, DisabledLogCreatesAndSendsNothing) {
  // SetUp's InitLog made the file, so it has to go before its absence can prove anything.
  std::filesystem::remove(dir_.path() + "/Log.txt");
  EXPECT_EQ(SetLogOutput(0), 0);
  debug_.clear();
  EXPECT_EQ(InitLog(), 0);
  EXPECT_EQ(LogText("hidden\n"), -1);
  EXPECT_EQ(LogFormat("hidden %d", 1), -1);
  DumpMemory();
  EXPECT_FALSE(std::filesystem::exists(dir_.path() + "/Log.txt"));
  EXPECT_EQ(debug_, "");
  SetLogOutput(1);
  LogText("shown\n");
  // Searched for rather than compared, because stamps are on and a number precedes the text.
  EXPECT_NE(debug_.find("shown\r\n"), std::string::npos);
}

// An empty folder name silences the debugger output as well as the file. Log() still reads the
// scratch folder's file, which SetUp left empty.
TEST_F(LogFile, EmptyFolderWritesNothing) {
  SetLogFolder("");
  EXPECT_EQ(IsLogFolderEmpty(), 1);
  debug_.clear();
  LogText("nowhere\n");
  EXPECT_EQ(debug_, "");
  EXPECT_EQ(Log(), "");
  SetLogFolder(dir_.path().c_str());
  EXPECT_EQ(IsLogFolderEmpty(), 0);
}

TEST_F(LogFile, FolderGetsOneSeparator) {
  char path[600];
  struct Case {
    std::string folder;
    std::string path;
  };
  const Case cases[] = {
      {"/tmp/logs", "/tmp/logs/Log.txt"},
      {"/tmp/logs/", "/tmp/logs/Log.txt"},
      {"C:\\logs\\", "C:\\logs\\Log.txt"},
      {"rel", "rel/Log.txt"},
  };
  for (const Case& c : cases) {
    SetLogFolder(c.folder.c_str());
    ASSERT_TRUE(GetLogFilePath(path, sizeof path));
    EXPECT_EQ(std::string(path), c.path);
  }
  // A folder too long for the 260-byte field is refused rather than cut to another one.
  SetLogFolder("/tmp/logs");
  EXPECT_EQ(SetLogFolder(("/tmp/" + std::string(300, 'd')).c_str()), -1);
  // The refused call leaves the earlier folder in effect.
  ASSERT_TRUE(GetLogFilePath(path, sizeof path));
  EXPECT_EQ(std::string(path), "/tmp/logs/Log.txt");
  // One slash and 258 letters are 259 bytes, which with the terminating zero just fill the field.
  EXPECT_EQ(SetLogFolder(("/" + std::string(258, 'd')).c_str()), 0);
  // Returns to a folder that exists, this time with a trailing slash, to show that real writing
  // works with it too.
  SetLogFolder((dir_.path() + "/").c_str());
  Plain();
  LogText("slash\n");
  EXPECT_EQ(Log(), "slash\r\n");
}

TEST_F(LogFile, InitLogStartsAnEmptyFile) {
  LogText("old run\n");
  ASSERT_NE(Log(), "");
  InitLog();
  EXPECT_TRUE(std::filesystem::exists(dir_.path() + "/Log.txt"));
  EXPECT_EQ(Log(), "");
}

TEST_F(LogFile, DatedNamesUseTheLocalTime) {
  SetLogFileDated(1);
  // The clock may tick during InitLog, so the name is compared with every second from before to
  // after.
  std::time_t before = std::time(nullptr);
  InitLog();
  std::time_t after = std::time(nullptr);
  Plain();
  LogText("dated\n");
  char path[600];
  ASSERT_TRUE(GetLogFilePath(path, sizeof path));
  std::string name = std::filesystem::path(path).filename().string();
  bool matches = false;
  for (std::time_t t = before; t <= after; ++t) {
    std::tm local = {};
    localtime_r(&t, &local);
    char expected[64];
    // The numbers are not padded (a month of 3 prints as 3, not 03); tm_year counts from 1900 and
    // tm_mon from 0.
    std::snprintf(expected, sizeof expected, "Log%d_%d_%d_%d_%d_%d.txt", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    matches = matches || name == expected;
  }
  EXPECT_TRUE(matches) << name;
  EXPECT_EQ(testsupport::ReadFile(path), "dated\r\n");
  // SetUp does not reset this setting, so later tests would get dated names.
  SetLogFileDated(0);
}

TEST_F(LogFile, FormatAppendsALineFeedAndCutsAt1024Bytes) {
  Plain();
  EXPECT_EQ(LogFormat("%s:%d", "メモリ総量", 5), -1);
  EXPECT_EQ(Log(), "メモリ総量:5\r\n");
  Plain();
  std::string longText(3000, 'x');
  LogFormat("%s", longText.c_str());
  // 1022 characters, the line feed and the terminating zero make 1024; the CR is added after the
  // cut.
  EXPECT_EQ(Log(), std::string(1022, 'x') + "\r\n");
  // A cut through a two-byte character drops its lone lead byte, which would otherwise
  // swallow the line feed.
  Plain();
  // The single x puts the two-byte characters at odd offsets: 1 + 510 * 2 = 1021 bytes fit whole,
  // and byte 1022 would be half a character.
  std::string wide = "x";
  for (int i = 0; i < 1500; ++i) wide += "あ";
  LogFormat("%s", wide.c_str());
  std::string expected = "x";
  for (int i = 0; i < 510; ++i) expected += "あ";
  EXPECT_EQ(Log(), expected + "\r\n");
}

TEST_F(LogFile, WideFormatIsWrittenInTheCodePage) {
  Plain();
  EXPECT_EQ(LogFormatWide(L"幅%d %ls", 5, L"ＯＫ"), -1);
  EXPECT_EQ(Log(), "幅5 ＯＫ\r\n");
  Plain();
  LogFormatWide(L"%ls", L"a\u00e9b");  // not in the code page: replaced, the line survives
  EXPECT_EQ(Log(), "a?b\r\n");
  Plain();
  std::wstring longWide(3000, L'か');
  LogFormatWide(L"%ls", longWide.c_str());
  std::string expected;
  // 511 two-byte characters fill the 1022 bytes exactly, so no half character arises here.
  for (int i = 0; i < 511; ++i) expected += "か";
  EXPECT_EQ(Log(), expected + "\r\n");
}

// The missing folder is not created and the debugger output stays silent too. The result is -1 as
// for a written line, so a caller cannot tell the two apart.
TEST_F(LogFile, UnwritableFolderIsSkippedSilently) {
  SetLogFolder((dir_.path() + "/missing/deeper").c_str());
  debug_.clear();
  EXPECT_EQ(LogText("lost\n"), -1);
  EXPECT_EQ(debug_, "");
}

// --- on-screen log ----------------------------------------------------------------------

struct FontProbe {
  // Counts creations and also numbers the handles, so each font made gets a different one.
  int created = 0;
  int deleted = 0;
  int width = 0;  // 0: measure as the log does without a font
  // Given by the log when it creates a font; writing 1 there tells it that the font is gone.
  int* flag = nullptr;
  std::vector<std::string> drawn;
  std::vector<int> ys;
};
FontProbe g_probe;

void InstallFontProbe(int width) {
  g_probe = FontProbe{};
  g_probe.width = width;
  // Static, so the table stays valid after this function returns. The lambdas capture nothing in
  // order to convert to plain function pointers, which is why the probe is a global.
  static const ScreenLogFontHooks hooks = {
      [](int* flag) {
        g_probe.flag = flag;
        return 0x20000000 + g_probe.created++;
      },
      [](int) { g_probe.deleted++; },
      [](const char*, int bytes, int) { return g_probe.width ? g_probe.width : 8 * bytes; },
      [](int, int y, const char* text, int) {
        g_probe.drawn.push_back(text);
        g_probe.ys.push_back(y);
      },
  };
  SetScreenLogFontHooks(&hooks);
}

TEST(ScreenLog, TabsSpacesLineFeedsAndDroppedBytes) {
  g_engine.charSetCode = 1;
  EXPECT_EQ(IsScreenLogEnabled(), 0);
  // A tab becomes four spaces, while the question mark and the control characters after it vanish.
  // Printing alone switches the screen log on.
  EXPECT_EQ(PrintToScreenLog("a\tb\n%s", "c?\a\b\v\f\rd"), 0);
  EXPECT_EQ(IsScreenLogEnabled(), 1);
  EXPECT_STREQ(GetScreenLogLine(0), "a    b");
  EXPECT_STREQ(GetScreenLogLine(1), "cd");
  EXPECT_EQ(GetScreenLogCurrentLine(), 1);
  // The line "cd" was left open, so this text continues it.
  PrintToScreenLog("e\n");
  EXPECT_STREQ(GetScreenLogLine(1), "cde");
  EXPECT_EQ(ClearScreenLog(), 0);
  EXPECT_EQ(IsScreenLogEnabled(), 0);
  EXPECT_STREQ(GetScreenLogLine(0), "");
  EXPECT_STREQ(GetScreenLogLine(1), "");
  EXPECT_EQ(GetScreenLogCurrentLine(), 0);
}

TEST(ScreenLog, LinesBreakAtTheScreenWidthAndAt254Bytes) {
  g_engine.charSetCode = 1;
  ClearScreenLog();
  // Without a font a character is 8 pixels a byte: a 640-pixel line holds 79 of them,
  // since the 80th would reach the edge.
  PrintToScreenLog("%s", std::string(100, 'w').c_str());
  EXPECT_EQ(std::string(GetScreenLogLine(0)), std::string(79, 'w'));
  EXPECT_EQ(std::string(GetScreenLogLine(1)), std::string(21, 'w'));
  ClearScreenLog();
  // The probe measures everything as 1 pixel, so 300 bytes stay far from the screen edge and only
  // the 254-byte limit breaks the line.
  InstallFontProbe(1);
  PrintToScreenLog("%s", std::string(300, 'n').c_str());
  EXPECT_EQ(std::string(GetScreenLogLine(0)), std::string(254, 'n'));
  EXPECT_EQ(std::string(GetScreenLogLine(1)), std::string(46, 'n'));
  ClearScreenLog();
  // Two-byte characters are never split between lines.
  std::string kana;
  for (int i = 0; i < 130; ++i) kana += "あ";
  PrintToScreenLog("%s", kana.c_str());
  std::string first;
  // 130 characters are 260 bytes; 127 of them fill 254 and three move to the next line.
  for (int i = 0; i < 127; ++i) first += "あ";
  EXPECT_EQ(std::string(GetScreenLogLine(0)), first);
  EXPECT_EQ(std::string(GetScreenLogLine(1)), "あああ");
  SetScreenLogFontHooks(nullptr);
}

TEST(ScreenLog, FullScreenScrollsTheOldestLineAway) {
  ClearScreenLog();
  // 480 / 16 = 30 visible lines.
  for (int i = 0; i < 35; ++i) PrintToScreenLog("L%d\n", i);
  // The 30 rows are used up after 29 line feeds; the remaining 6 of the 35 each scroll once, so L0
  // to L5 are gone and the last row is empty.
  EXPECT_EQ(GetScreenLogCurrentLine(), 29);
  EXPECT_STREQ(GetScreenLogLine(0), "L6");
  EXPECT_STREQ(GetScreenLogLine(28), "L34");
  EXPECT_STREQ(GetScreenLogLine(29), "");
}

TEST(ScreenLog, DrawingGoesThroughTheFontHooks) {
  ClearScreenLog();
  EXPECT_EQ(DrawScreenLog(), 0);  // no font yet: nothing to draw with
  InstallFontProbe(0);
  PrintToScreenLog("top\nsecond");
  EXPECT_EQ(g_probe.created, 1);
  ASSERT_NE(g_probe.flag, nullptr);
  EXPECT_EQ(DrawScreenLog(), 0);
  // Empty rows are drawn as well, one call per visible line, 16 pixels apart.
  ASSERT_EQ(g_probe.drawn.size(), 30u);
  EXPECT_EQ(g_probe.drawn[0], "top");
  EXPECT_EQ(g_probe.drawn[1], "second");
  EXPECT_EQ(g_probe.ys[29], 29 * 16);
  EXPECT_EQ(g_probe.created, 1);
  *g_probe.flag = 1;  // the font area deleted the font: it is made again on next use
  DrawScreenLog();
  EXPECT_EQ(g_probe.created, 2);
  ReleaseScreenLogFont();
  // Two fonts were made but one is deleted: the one reported lost through the flag must not be
  // deleted again.
  EXPECT_EQ(g_probe.deleted, 1);
  PrepareScreenLog();  // enabled: the font is made again
  EXPECT_EQ(g_probe.created, 3);
  SetScreenLogFontHooks(nullptr);
}

}  // namespace

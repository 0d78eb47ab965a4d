// The file access table, the plain layer (direct and background mode), byte streams over
// files and memory, and find first / next.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "engine/File.h"
#include "platform/Files.h"

using testsupport::ScratchDir;
using testsupport::WriteFile;

namespace {

// The standard fixes the output of mt19937, so a given size and seed yield the same bytes on every
// run and a failing step can be repeated. Each byte is one draw cut to its low 8 bits.
std::string Pattern(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// Ties an open memory stream to a scope. The stream gets only a pointer and a size, so declare the
// string before it, as the tests here do, and the string outlives it. A failed open is reported by
// EXPECT, because ASSERT cannot be used in a constructor; the test body then still runs.
struct MemStream {
  StreamData s{};
  explicit MemStream(const std::string& data) { EXPECT_EQ(OpenMemStreamData(data.data(), data.size(), &s), 0); }
  ~MemStream() { CloseStreamData(&s); }
};

}  // namespace

TEST(MemoryStream, ReadHandsOutWholeElementsThenTheTailThenEnd) {
  std::string data = "abcdefghij";  // 10 bytes
  MemStream m(data);
  char buffer[16] = {};
  ASSERT_EQ(StreamSeek(&m.s, 4, 0), 0);
  // 3 elements of 4 bytes with 6 bytes left: one whole element, 2 bytes stay.
  EXPECT_EQ(StreamRead(buffer, 4, 3, &m.s), 1u);
  EXPECT_EQ(std::string(buffer, 4), "efgh");
  EXPECT_EQ(StreamTell(&m.s), 8);
  EXPECT_EQ(m.s.functions->isEnd(m.s.handle), 0);
  // Less than one element left: the 2 bytes are copied and count as one element.
  std::memset(buffer, 0, sizeof buffer);
  EXPECT_EQ(StreamRead(buffer, 4, 3, &m.s), 1u);
  // The count of 1 looks the same as for a whole element; only the position, which goes from 8 to
  // 10, tells that 2 bytes came.
  EXPECT_EQ(std::string(buffer, 2), "ij");
  EXPECT_EQ(StreamTell(&m.s), 10);
  // Standing at position 10 of 10 does not raise the flag. It takes one more read, one that finds
  // nothing.
  EXPECT_EQ(m.s.functions->isEnd(m.s.handle), 0);
  // Now at the end: 0 and the end flag.
  EXPECT_EQ(StreamRead(buffer, 4, 3, &m.s), 0u);
  EXPECT_NE(m.s.functions->isEnd(m.s.handle), 0);
  EXPECT_EQ(m.s.functions->isReady(m.s.handle), 1);
  EXPECT_EQ(StreamRead(buffer, 0, 3, &m.s), 0u);
}

TEST(MemoryStream, SeekClampsToTheBlockAndClearsTheEndFlag) {
  std::string data(100, 'x');
  MemStream m(data);
  // Each case seeks to start, then by offset from an origin: 0 the beginning, 1 the current
  // position, 2 the end. With 100 bytes, {40, 70, 1} aims at 110 and stops at 100, and {0, -200,
  // 2} aims at -100 and stops at 0.
  struct Case {
    int64_t start, offset;
    int origin;
    int64_t expect;
  } cases[] = {
      {0, 10, 0, 10},  {0, -5, 0, 0},    {0, 500, 0, 100}, {40, 5, 1, 45},  {40, -50, 1, 0},
      {40, 70, 1, 100}, {0, -1, 2, 99},  {0, 1, 2, 100},   {0, -200, 2, 0},
  };
  for (const Case& c : cases) {
    char b;
    // Position 100 is just past the last byte, so the one-byte read that follows finds nothing.
    StreamSeek(&m.s, 100, 0);
    StreamRead(&b, 1, 1, &m.s);  // sets the end flag
    ASSERT_NE(m.s.functions->isEnd(m.s.handle), 0);
    StreamSeek(&m.s, c.start, 0);
    EXPECT_EQ(StreamSeek(&m.s, c.offset, c.origin), 0);
    EXPECT_EQ(StreamTell(&m.s), c.expect) << c.start << " " << c.offset << " " << c.origin;
    EXPECT_EQ(m.s.functions->isEnd(m.s.handle), 0);
  }
}

// Differs from the memory stream in two ways: a tail shorter than one element stays unread instead
// of counting as one, and a seek is not clamped to the file's size.
TEST(PlainFile, ReadStopsAtWholeElementsAndFlagsTheEnd) {
  ScratchDir dir("plain-read");
  WriteFile("ten.bin", "0123456789");
  const FileAccessTable* table = GetPlainFileAccessTable();
  DataFile f = table->open("ten.bin", 0, 1, 0);
  ASSERT_NE(f, 0u);
  char buffer[16] = {};
  EXPECT_EQ(table->read(buffer, 4, 3, f), 2u);  // 10 bytes hold two whole elements
  EXPECT_EQ(std::string(buffer, 8), "01234567");
  EXPECT_EQ(table->tell(f), 8);
  EXPECT_EQ(table->isEnd(f), 0);
  // Two bytes left and element size 4: nothing is read and the end flag is set.
  EXPECT_EQ(table->read(buffer, 4, 1, f), 0u);
  EXPECT_EQ(table->isEnd(f), -1);
  EXPECT_EQ(table->tell(f), 8);
  // The refused read left the position at 8, so the tail is still there for single-byte elements:
  // 5 asked for, 2 given.
  EXPECT_EQ(table->read(buffer, 1, 5, f), 2u);
  EXPECT_EQ(std::string(buffer, 2), "89");
  // Seeking clears the end flag and may go past the end; reading there is the end.
  EXPECT_EQ(table->seek(f, -3, 2), 0);
  EXPECT_EQ(table->isEnd(f), 0);
  // 3 back from the end of 10 bytes is 7; the next seek adds 5 and stands at 12, where a memory
  // stream would have stopped at the end.
  EXPECT_EQ(table->tell(f), 7);
  EXPECT_EQ(table->seek(f, 5, 1), 0);
  EXPECT_EQ(table->tell(f), 12);
  EXPECT_EQ(table->read(buffer, 1, 1, f), 0u);
  EXPECT_EQ(table->isEnd(f), -1);
  // A target before the beginning is an error here, while the memory stream moves to 0 and reports
  // success.
  EXPECT_EQ(table->seek(f, -1, 0), -1);
  EXPECT_EQ(table->isReady(f), 1);
  EXPECT_EQ(table->read(buffer, 0, 1, f), 0u);
  EXPECT_EQ(table->close(f), 0);
}

TEST(PlainFile, MissingFileOpensAsZeroInEveryMode) {
  ScratchDir dir("plain-missing");
  const FileAccessTable* table = GetPlainFileAccessTable();
  // All four mixes must report the missing file at the open itself, background mode included, not
  // at the first read.
  for (int cache = 0; cache < 2; ++cache)
    for (int nonBlocking = 0; nonBlocking < 2; ++nonBlocking)
      EXPECT_EQ(table->open("nothing-here.bin", cache, 1, nonBlocking), 0u);
  EXPECT_EQ(OpenDataFile("nothing-here.bin"), 0u);
}

// The background worker must return exactly the file's bytes whatever the mix of reads,
// seeks and cache hits.
TEST(PlainFile, BackgroundModeReadsTheSameBytesAsTheFile) {
  ScratchDir dir("plain-background");
  std::string data = Pattern(400000, 7);
  WriteFile("big.bin", data);
  for (int nonBlocking = 0; nonBlocking < 2; ++nonBlocking) {
    DataFile f = OpenDataFileEx("big.bin", 1, nonBlocking);
    ASSERT_NE(f, 0u);
    // Seeded anew for each mode, so both run through the same seeks and sizes.
    std::mt19937 rng(3);
    int64_t position = 0;
    std::vector<char> buffer(70000);
    for (int step = 0; step < 300; ++step) {
      if (rng() % 5 == 0) {
        // Ranges over 0 to 400009, so a seek can land on the end or up to 9 bytes past it, and
        // must still succeed.
        position = rng() % (data.size() + 10);
        ASSERT_EQ(SeekDataFile(f, position, 0), 0);
      }
      // About one read in four may be as long as 65536 bytes, which the buffer of 70000 holds; the
      // others stay within 300.
      size_t want = 1 + rng() % (rng() % 4 == 0 ? 65536 : 300);
      size_t got = ReadDataFile(buffer.data(), 1, want, f);
      // A non-blocking read may return before the bytes are in the buffer, so wait before looking
      // at it or reusing it. The count returned is already final.
      while (!IsDataFileReady(f)) {
      }
      // The end is tested first because the subtraction is unsigned: at position 400005 it would
      // wrap to a huge number and the expected count would be all of want.
      size_t expect = position >= static_cast<int64_t>(data.size()) ? 0 : std::min(want, data.size() - position);
      ASSERT_EQ(got, expect) << "step " << step;
      ASSERT_EQ(std::memcmp(buffer.data(), data.data() + position, got), 0) << "step " << step;
      position += static_cast<int64_t>(got);
      ASSERT_EQ(TellDataFile(f), position);
    }
    EXPECT_EQ(CloseDataFile(f), 0);
  }
}

TEST(PlainFile, BackgroundSequentialReadUsesTheWholeFile) {
  ScratchDir dir("plain-background-seq");
  std::string data = Pattern(300001, 9);
  WriteFile("seq.bin", data);
  DataFile f = OpenDataFileEx("seq.bin", 1, 0);
  ASSERT_NE(f, 0u);
  std::string back;
  char chunk[4099];
  for (;;) {
    // 300001 bytes in chunks of 4099 make 73 full reads, one of 774 and one of 0. The short read
    // does not end the loop; the empty one does, and it also raises the end flag checked below.
    size_t got = ReadDataFile(chunk, 1, sizeof chunk, f);
    if (got == 0) break;
    back.append(chunk, got);
  }
  EXPECT_EQ(IsDataFileEnd(f), -1);
  EXPECT_EQ(back, data);
  CloseDataFile(f);
}

TEST(FileStream, ForwardsToTheInstalledTable) {
  ScratchDir dir("file-stream");
  WriteFile("s.bin", "hello world");
  StreamData s{};
  ASSERT_EQ(OpenFileStreamData("s.bin", &s), 0);
  EXPECT_EQ(s.functions, GetFileStreamFunctions());
  char buffer[6] = {};
  EXPECT_EQ(StreamSeek(&s, 6, 0), 0);
  EXPECT_EQ(StreamRead(buffer, 1, 5, &s), 5u);
  EXPECT_EQ(std::string(buffer, 5), "world");
  EXPECT_EQ(StreamTell(&s), 11);
  EXPECT_EQ(s.functions->isReady(s.handle), 1);
  EXPECT_EQ(CloseStreamData(&s), 0);
  // Here 0 means success and -1 failure, whereas OpenDataFile returns 0 for failure. The record
  // can be used again because its stream was closed.
  EXPECT_EQ(OpenFileStreamData("missing.bin", &s), -1);
}

namespace {
// Opens that went through CountingOpen. Nothing sets it back, so the numbers expected below are
// running totals.
int g_opens = 0;
DataFile CountingOpen(const char* path, int cache, int one, int nonBlocking) {
  ++g_opens;
  return GetPlainFileAccessTable()->open(path, cache, one, nonBlocking);
}
}  // namespace

TEST(FileAccessTable, InstallingAndSwitchingArchivesOff) {
  ScratchDir dir("table");
  WriteFile("a.txt", "A");
  // A copy of the plain table with one entry replaced. CountingOpen passes on to the plain open,
  // so its handles suit the plain read and close that stay in the copy.
  FileAccessTable custom = *GetPlainFileAccessTable();
  custom.open = CountingOpen;
  ASSERT_EQ(SetFileAccessTable(&custom), 0);
  DataFile f = OpenDataFile("a.txt");
  ASSERT_NE(f, 0u);
  CloseDataFile(f);
  EXPECT_EQ(g_opens, 1);
  // A program's own table stays installed when archives are switched.
  SetUseArchive(0);
  CloseDataFile(OpenDataFile("a.txt"));
  EXPECT_EQ(g_opens, 2);
  // Null installs the built-in table that matches the archive setting.
  ASSERT_EQ(SetFileAccessTable(nullptr), 0);
  f = OpenDataFile("a.txt");
  ASSERT_NE(f, 0u);
  EXPECT_FALSE(f >= 0xF0000000u && f < 0xF0000000u + 512) << "plain table handles are records, not slots";
  CloseDataFile(f);
  SetUseArchive(1);
  f = OpenDataFile("a.txt");
  // With archives on, a handle is 0xF0000000 plus a slot from 0 to 511, so its top four bits are
  // set.
  EXPECT_EQ(f & 0xF0000000u, 0xF0000000u);
  CloseDataFile(f);
  EXPECT_EQ(g_opens, 2);
}

TEST(FileAccessTable, FiveHundredTwelveOpenFilesAtMost) {
  ScratchDir dir("limit");
  WriteFile("x.bin", "x");
  std::vector<DataFile> files;
  for (int i = 0; i < 512; ++i) {
    DataFile f = OpenDataFile("x.bin");
    ASSERT_NE(f, 0u) << i;
    files.push_back(f);
  }
  EXPECT_EQ(OpenDataFile("x.bin"), 0u);
  CloseDataFile(files[100]);
  DataFile again = OpenDataFile("x.bin");
  // The new handle equals the closed one, so a caller must forget a handle once it has closed it,
  // or it would reach someone else's file.
  EXPECT_EQ(again, files[100]) << "the first free slot is reused";
  files[100] = again;
  for (DataFile f : files) EXPECT_EQ(CloseDataFile(f), 0);
  EXPECT_EQ(CloseDataFile(files[0]), -1) << "a closed handle is refused";
  // An unknown handle is refused before the null buffer is touched.
  EXPECT_EQ(ReadDataFile(nullptr, 1, 1, 0x12345), 0u);
}

TEST(FindFiles, ListsNamesSizesAndFolders) {
  ScratchDir dir("find");
  std::filesystem::create_directories("box/inner");
  WriteFile("box/one.txt", "1");
  WriteFile("box/two.txt", "22");
  WriteFile("box/three.dat", "333");
  FileFindInfo info;
  // The first call already fills info with a match, hence the do-while below. No match gives -1,
  // not 0.
  intptr_t search = FindDataFileFirst("box/*.txt", &info);
  ASSERT_NE(search, -1);
  // A map, so the test does not depend on the order in which the folder is listed.
  std::map<std::string, uint64_t> found;
  do {
    found[info.name] = info.size;
    EXPECT_EQ(info.directory, 0);
    EXPECT_GE(info.lastWrite.year, 2000);
  } while (FindDataFileNext(search, &info) == 0);
  EXPECT_EQ(FindDataFileClose(search), 0);
  EXPECT_EQ(found, (std::map<std::string, uint64_t>{{"one.txt", 1}, {"two.txt", 2}}));
  search = FindDataFileFirst("box/inn*", &info);
  ASSERT_NE(search, -1);
  EXPECT_STREQ(info.name, "inner");
  EXPECT_EQ(info.directory, 1);
  FindDataFileClose(search);
  EXPECT_EQ(FindDataFileFirst("box/*.none", &info), -1);
  EXPECT_EQ(FindDataFileNext(-1, &info), -1);
}

TEST(CurrentDirectory, SetAndGetThroughTheTable) {
  ScratchDir dir("cwd");
  std::filesystem::create_directories("sub");
  WriteFile("sub/in.txt", "in");
  ASSERT_EQ(SetDataCurrentDir("sub"), 0);
  char buffer[1024];
  ASSERT_EQ(GetDataCurrentDir(buffer, sizeof buffer), 0);
  EXPECT_EQ(std::filesystem::path(buffer).filename(), "sub");
  // Opens only because relative names now start from sub.
  DataFile f = OpenDataFile("in.txt");
  EXPECT_NE(f, 0u);
  CloseDataFile(f);
  EXPECT_EQ(SetDataCurrentDir("no-such-folder"), -1);
}

// Names written in any letter case find the file, through the folder's names (kept while the
// folder is unchanged); a file that appears is found at once, and one that is not there is
// refused.
TEST(PlainFileNames, AnyLetterCaseFindsTheFileAndNewFilesAreSeenAtOnce) {
  ScratchDir dir("file-names");
  std::filesystem::create_directory("Pics");
  WriteFile("Pics/Title.DAT", "title");
  auto opens = [](const char* path) {
    plat::File* f = plat::FileOpenRead(path);
    if (f) plat::FileClose(f);
    return f != nullptr;
  };
  struct Case {
    const char* path;
    bool found;
  } cases[] = {{"Pics/Title.DAT", true}, {"Pics/title.dat", true}, {"pics/TITLE.dat", true},
               {"Pics//TITLE.DAT", true}, {"./Pics/title.DAT", true}, {"Pics/none.dat", false},
               {"Nope/title.dat", false}};
  for (const Case& c : cases) EXPECT_EQ(opens(c.path), c.found) << c.path;
  // A folder unchanged for a while has its names kept; a new file changes the folder.
  timespec old[2] = {{0, UTIME_OMIT}, {time(nullptr) - 60, 0}};
  // The access time is left alone and the modification time goes back 60 seconds.
  ASSERT_EQ(utimensat(AT_FDCWD, "Pics", old, 0), 0);
  // This miss has to come before the file is written: the later success then shows that neither
  // the miss nor the kept names outlive a change to the folder.
  EXPECT_FALSE(opens("Pics/other.DAT"));
  EXPECT_TRUE(opens("Pics/TITLE.dat"));
  WriteFile("Pics/Other.dat", "other");
  EXPECT_TRUE(opens("Pics/other.DAT"));
  char real[512];
  ASSERT_TRUE(plat::ResolvePath("pics//OTHER.dat", real, sizeof real));
  // The result has the spelling found on disk, with the doubled slash reduced to one.
  EXPECT_STREQ(real, "Pics/Other.dat");
}

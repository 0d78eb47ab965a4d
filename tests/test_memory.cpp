// The tracked allocator: block lines in the log, the list order, the header check, the
// allocation numbers, reallocation and the totals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Areas.h"
#include "SystemState.h"
#include "TestSupport.h"
#include "engine/Log.h"
#include "engine/Memory.h"

namespace {

// A fresh log without time stamps in a scratch folder, so log lines compare exactly.
class MemoryLog : public ::testing::Test {
 protected:
  void SetUp() override {
    g_engine.charSetCode = 1;
    SetLogOutput(1);
    SetLogTimeStamps(0);
    SetLogFolder(dir_.path().c_str());
    // Comes after the settings, so that the file it empties is the one in this test's folder.
    InitLog();
  }
  std::string Log() const { return testsupport::ReadFile(dir_.path() + "/Log.txt"); }
  // Lines of the log without their CR LF.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::string log = Log();
    size_t start = 0;
    // Blank lines are kept as empty strings, which the dump test relies on when it looks at the
    // first and last line.
    for (size_t end; (end = log.find("\r\n", start)) != std::string::npos; start = end + 2)
      lines.push_back(log.substr(start, end - start));
    // Text after the last CR LF counts as a line only if there is some; a log ending in CR LF gets
    // no extra entry.
    if (start < log.size()) lines.push_back(log.substr(start));
    return lines;
  }
  testsupport::ScratchDir dir_{"memory"};
};

// Keeps the low 32 bits of the address, as the eight digits in a block line do.
std::string Hex8(const void* p) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)));
  return text;
}

// Left-aligned in five places, so 7 becomes "7" and four spaces; the largest number, 65535, just
// fits.
std::string Id5(int id) {
  char text[16];
  std::snprintf(text, sizeof text, "%-5d", id);
  return text;
}

// The allocation number of a block line ("ID:" field).
int IdOf(const std::string& line) {
  // atoi stops at the padding after the number. A line without the field gives -1, which no block
  // has.
  size_t at = line.find("ID:");
  return at == std::string::npos ? -1 : std::atoi(line.c_str() + at + 3);
}

TEST_F(MemoryLog, BlockLinesShowSizeSourceLineNumberAddressAndData) {
  struct Case {
    // Copied into the block after allocation; may be shorter than size, in which case the rest
    // stays zero.
    std::vector<uint8_t> bytes;
    size_t size;
    const char* file;
    int line;
    std::string fixed;  // the line up to "ID:"
    std::string data;   // from "data:" to the end
  };
  // 100 bytes, of which a block line shows just the first 16.
  std::vector<uint8_t> letters(100);
  for (size_t i = 0; i < letters.size(); ++i) letters[i] = static_cast<uint8_t>('A' + i % 26);
  // The cases cover the limits of the fields. Of a long source name the last 15 characters remain,
  // so "engine/Graphic.cpp" shows as "ine/Graphic.cpp" while the 15 of "abcdefghijk.cpp" fit
  // whole. Bytes below 32 and from 128 up print as dots, but 127 prints as itself. Kilobytes are
  // size / 1024: 100 gives 0.098. A null source leaves the name blank.
  std::vector<Case> cases = {
      {{}, 0, "src/a.cpp", 1,
       "\tsize:         0(     0.000kb)  file:src/a.cpp                   line:1      ", "data:<> ]"},
      {{0x41, 0x90}, 2, "engine/x.cpp", 3,
       "\tsize:         2(     0.002kb)  file:engine/x.cpp                line:3      ", "data:<A.> [41 90]"},
      {letters, 100, "engine/Graphic.cpp", 19126,
       "\tsize:       100(     0.098kb)  file:ine/Graphic.cpp             line:19126  ",
       "data:<ABCDEFGHIJKLMNOP> [41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50]"},
      {{31, 32, 126, 127, 128, 255}, 6, "abcdefghijk.cpp", 65535,
       "\tsize:         6(     0.006kb)  file:abcdefghijk.cpp             line:65535  ",
       "data:<. ~\x7f..> [1f 20 7e 7f 80 ff]"},
      {{'z'}, 1, "abcdefghij.cpp", 0,
       "\tsize:         1(     0.001kb)  file:abcdefghij.cpp              line:0      ", "data:<z> [7a]"},
      {{}, 2048, nullptr, 5,
       "\tsize:      2048(     2.000kb)  file:                            line:5      ",
       "data:<................> [00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00]"},
  };
  SetMemoryTraceAll(1);
  std::vector<void*> blocks;
  for (const Case& c : cases) {
    // Zeroed, so the 2048-byte case, which copies nothing in, has known data in the dump.
    void* block = MemAllocZero(c.size, c.file, c.line);
    ASSERT_NE(block, nullptr);
    if (!c.bytes.empty()) std::memcpy(block, c.bytes.data(), c.bytes.size());
    blocks.push_back(block);
  }
  // Off again before the dump, so the log holds one traced line per case followed by the dump, and
  // the frees at the end add nothing.
  SetMemoryTraceAll(0);
  DumpMemory();
  std::vector<std::string> lines = Lines();
  // Tracing wrote one line per allocation, before the data was filled in; the dump lists
  // them newest first with their data.
  ASSERT_GE(lines.size(), 2 * cases.size());
  // The other blocks are expected to count up from this number, one per allocation.
  int firstId = IdOf(lines[0]);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    std::string traced = lines[i];
    EXPECT_EQ(traced.substr(0, 11), "mem alloc  ") << i;
    // The part that the traced line and the dumped line have in common; they differ in the prefix
    // and in the data.
    std::string head = c.fixed + "ID:" + Id5(firstId + static_cast<int>(i)) + "  addr:" + Hex8(blocks[i]) + "  ";
    // The prefix "mem alloc  " is 11 characters long. The data after the head is not compared, as
    // it was not filled in yet.
    EXPECT_EQ(traced.substr(11, head.size()), head) << i;
    // Starts behind the traced lines, which carry the same addresses. Searching by address makes
    // the dump's reverse order, and other live blocks in it, irrelevant.
    auto dumped = std::find_if(lines.begin() + cases.size(), lines.end(),
                               [&](const std::string& l) { return l.find("addr:" + Hex8(blocks[i])) != std::string::npos; });
    ASSERT_NE(dumped, lines.end()) << i;
    EXPECT_EQ(*dumped, head + c.data) << i;
  }
  for (void* block : blocks) MemFree(block);
}

TEST_F(MemoryLog, ZeroByteBlocksAreTracedByDefault) {
  void* none = MemAlloc(0, "zero.cpp", 42);
  void* some = MemAlloc(1, "one.cpp", 43);
  MemFree(some);
  MemFree(none);
  std::vector<std::string> lines = Lines();
  // Four calls but two lines: the one-byte block does not match the default trace size of 0.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("mem alloc  \tsize:         0(", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("file:zero.cpp "), std::string::npos);
  EXPECT_EQ(lines[0].substr(lines[0].size() - 9), "data:<> ]");
  EXPECT_EQ(lines[1].rfind("mem free  \tsize:         0(", 0), 0u) << lines[1];
}

TEST_F(MemoryLog, TraceSizeSelectsBlocksAndNegativeTracesEverything) {
  // The setter returns the previous value, here the default 0.
  EXPECT_EQ(SetMemoryTraceSize(24), 0);
  void* a = MemAlloc(24, "a.cpp", 1);
  void* b = MemAlloc(0, "b.cpp", 2);
  // Matched by its new size: the block had 0 bytes, which is not traced now, and grows to the
  // traced 24.
  void* c = MemRealloc(b, 24, "c.cpp", 3);
  MemFree(a);
  EXPECT_EQ(SetMemoryTraceSize(-1), 24);
  void* d = MemAlloc(7, "d.cpp", 4);
  MemFree(d);
  MemFree(c);
  // Back to the default, which the test of zero-byte blocks depends on.
  SetMemoryTraceSize(0);
  std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0].rfind("mem alloc  \tsize:        24(", 0), 0u);
  EXPECT_EQ(lines[1].rfind("mem realloc  \tsize:        24(", 0), 0u);
  EXPECT_NE(lines[1].find("file:c.cpp "), std::string::npos);  // the new source replaces the old
  EXPECT_EQ(lines[2].rfind("mem free  \tsize:        24(", 0), 0u);
  EXPECT_EQ(lines[3].rfind("mem alloc  \tsize:         7(", 0), 0u);
  EXPECT_EQ(lines[4].rfind("mem free  \tsize:         7(", 0), 0u);
  EXPECT_EQ(lines[5].rfind("mem free  \tsize:        24(", 0), 0u);
}

TEST_F(MemoryLog, TotalsFollowAllocationsAndTheTotalsLineIsExact) {
  // Other code may hold blocks already, so totals are checked as differences from these starting
  // values.
  int size0 = GetMemoryTotalSize();
  int count0 = GetMemoryBlockCount();
  void* a = MemAlloc(100, "engine/Graphic.cpp", 19126);
  EXPECT_EQ(GetMemoryTotalSize(), size0 + 100);
  EXPECT_EQ(GetMemoryBlockCount(), count0 + 1);
  // 100 + 1948 = 2048 bytes, a round 2.000kb in the totals line.
  void* b = MemAlloc(1948, "b.cpp", 1);
  EXPECT_EQ(LogMemoryTotals(), -1);
  char expected[128];
  std::snprintf(expected, sizeof expected, "\tTotal size:%d(%.3fkb)  Alloc num:%d", size0 + 2048,
                (size0 + 2048) / 1024.0, count0 + 2);
  // With nothing else allocated, the line is also compared with a literal, independent of the
  // formatting above.
  if (size0 == 0) {
    EXPECT_STREQ(expected, "\tTotal size:2048(2.000kb)  Alloc num:2");
  }
  EXPECT_EQ(Lines().back(), expected);
  MemFree(b);
  MemFree(a);
  EXPECT_EQ(GetMemoryTotalSize(), size0);
  EXPECT_EQ(GetMemoryBlockCount(), count0);
}

// Two blocks of 1.2 GiB pass 2 GiB together; zeroed blocks come as untouched pages.
TEST_F(MemoryLog, TotalsPastTwoGigabytesDoNotWrap) {
  const int64_t size0 = GetMemoryTotalSize();
  const int64_t count0 = GetMemoryBlockCount();
  // 1,258,291,200 bytes: one block fits a 32-bit int, but two make 2,516,582,400, past its limit
  // of 2,147,483,647.
  const size_t big = size_t{1200} << 20;
  void* a = MemAllocZero(big, "a.cpp", 1);
  void* b = MemAllocZero(big, "b.cpp", 2);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  const int64_t total = size0 + 2 * static_cast<int64_t>(big);
  EXPECT_EQ(GetMemoryTotalSize(), INT32_MAX);  // the int result stops at its largest value
  // The log line is not held to the int limit and shows the full sum.
  LogMemoryTotals();
  char expected[128];
  std::snprintf(expected, sizeof expected, "\tTotal size:%lld(%.3fkb)  Alloc num:%lld",
                static_cast<long long>(total), static_cast<double>(total) / 1024.0,
                static_cast<long long>(count0 + 2));
  EXPECT_EQ(Lines().back(), expected);
  MemFree(b);
  MemFree(a);
  EXPECT_EQ(GetMemoryTotalSize(), size0);
  EXPECT_EQ(GetMemoryBlockCount(), count0);
}

TEST_F(MemoryLog, DumpListsLiveBlocksNewestFirstAndFreeingRelinks) {
  int count0 = GetMemoryBlockCount();
  void* oldest = MemAlloc(3, "oldest.cpp", 1);
  void* middle = MemAlloc(3, "middle.cpp", 2);
  void* newest = MemAlloc(3, "newest.cpp", 3);
  // Restarts the log, dumps and returns the initials of the three test blocks in dump order.
  // Without the restart, lines of earlier dumps would be counted again.
  auto order = [&]() {
    InitLog();
    DumpMemory();
    std::string names;
    for (const std::string& l : Lines())
      for (const char* n : {"oldest", "middle", "newest"})
        if (l.find(std::string("file:") + n) != std::string::npos) names += n[0];
    return names;
  };
  EXPECT_EQ(order(), "nmo");
  // Reads the dump that the last order() call left: a blank line, the heading, the blocks, the
  // totals and a closing blank line.
  std::vector<std::string> lines = Lines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], "Alloc memory dump");
  EXPECT_EQ(lines[lines.size() - 1], "");
  EXPECT_EQ(lines[lines.size() - 2].rfind("\tTotal size:", 0), 0u);
  MemFree(newest);  // the head: the next older block becomes the head
  EXPECT_EQ(order(), "mo");
  // Now the other end of the list: its newer neighbour has to become the last of the three.
  MemFree(oldest);
  EXPECT_EQ(order(), "m");
  EXPECT_EQ(CheckMemory(), 0);
  MemFree(middle);
  EXPECT_EQ(order(), "");
  EXPECT_EQ(GetMemoryBlockCount(), count0);
  void* again = MemAlloc(3, "again.cpp", 4);  // the anchor still ends the list
  EXPECT_EQ(CheckMemory(), 0);
  MemFree(again);
}

TEST_F(MemoryLog, CheckFindsADamagedHeaderAndAllocationGoesOn) {
  void* older = MemAlloc(8, "older.cpp", 10);
  void* damaged = MemAlloc(8, "damaged.cpp", 11);
  EXPECT_EQ(CheckMemory(), 0);
  // The byte right in front of the caller's bytes belongs to the header.
  uint8_t* bytes = static_cast<uint8_t*>(damaged);
  // XOR with the same value a second time restores the byte, so the damage can be switched on and
  // off.
  bytes[-1] ^= 0x5A;
  EXPECT_EQ(CheckMemory(), -1);
  std::vector<std::string> lines = Lines();
  ASSERT_FALSE(lines.empty());
  const std::string message = "以下のメモリ確保情報が破損しました";
  // The message and the block line share one log line, so the damaged block is named by size and
  // source.
  EXPECT_EQ(lines.back().rfind(message + "\tsize:         8(", 0), 0u) << lines.back();
  EXPECT_NE(lines.back().find("file:damaged.cpp "), std::string::npos);
  bytes[-1] ^= 0x5A;
  // The check works from the headers as they are now; an earlier finding is not remembered.
  EXPECT_EQ(CheckMemory(), 0);
  // Damaged once more, to show that allocating and freeing go on with a bad header in the list.
  bytes[-1] ^= 0x5A;
  void* later = MemAlloc(64, "later.cpp", 12);
  ASSERT_NE(later, nullptr);
  std::memset(later, 0xCD, 64);
  MemFree(later);
  MemFree(damaged);
  MemFree(older);
  // With the damaged block freed, the list is whole again.
  EXPECT_EQ(CheckMemory(), 0);
}

TEST_F(MemoryLog, CheckEachTimeReportsDamageOnTheNextChange) {
  void* damaged = MemAlloc(8, "damaged.cpp", 11);
  // Linking a new block rewrites the guard of the old head, so the damaged block is kept
  // away from the head.
  void* cover = MemAlloc(8, "cover.cpp", 12);
  static_cast<uint8_t*>(damaged)[-1] ^= 0x01;
  // Returns the previous setting, as does the call that switches it off below.
  EXPECT_EQ(SetMemoryCheckEachTime(1), 0);
  // This allocation sets off the check; the test itself never calls CheckMemory.
  void* probe = MemAlloc(4, "probe.cpp", 1);
  EXPECT_EQ(SetMemoryCheckEachTime(0), 1);
  std::string log = Log();
  size_t at = log.find("以下のメモリ確保情報が破損しました");
  ASSERT_NE(at, std::string::npos);
  // Searched from the message onward, so the name has to belong to the report.
  EXPECT_NE(log.find("file:damaged.cpp ", at), std::string::npos);
  // Repaired before the blocks are freed, so that the list is in order again by then.
  static_cast<uint8_t*>(damaged)[-1] ^= 0x01;
  MemFree(probe);
  MemFree(cover);
  MemFree(damaged);
}

TEST_F(MemoryLog, TotalsLogWritesALineAfterEachChange) {
  // From here each change writes its own totals line, so one allocation and one free give two.
  EXPECT_EQ(SetMemoryTotalsLog(1), 0);
  void* a = MemAlloc(10, "a.cpp", 1);
  MemFree(a);
  EXPECT_EQ(SetMemoryTotalsLog(0), 1);
  std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("\tTotal size:", 0), 0u);
  EXPECT_EQ(lines[1].rfind("\tTotal size:", 0), 0u);
}

TEST_F(MemoryLog, AllocationNumberWrapsAt65536) {
  // Only the 7-byte blocks are traced; the 65535 spinning ones have 8 bytes and stay out of the
  // log.
  SetMemoryTraceSize(7);
  void* first = MemAlloc(7, "first.cpp", 1);
  // If first has number n, these take n+1 to n+65535, and the next allocation is n+65536, which
  // wraps to n. The number repeats even though first is still live.
  for (int i = 0; i < 65535; ++i) MemFree(MemAlloc(8, "spin.cpp", 2));
  void* wrapped = MemAlloc(7, "wrapped.cpp", 3);
  void* next = MemAlloc(7, "next.cpp", 4);
  SetMemoryTraceSize(0);
  std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 3u);
  int id = IdOf(lines[0]);
  EXPECT_EQ(IdOf(lines[1]), id);
  // The modulo covers the case where the repeated number is 65535 and the following one is 0.
  EXPECT_EQ(IdOf(lines[2]), (id + 1) % 65536);
  MemFree(next);
  MemFree(wrapped);
  MemFree(first);
}

TEST(Memory, ReallocKeepsDataZeroesGrownBytesAndKeepsTheBlockOnFailure) {
  int size0 = GetMemoryTotalSize();
  int count0 = GetMemoryBlockCount();
  // Reallocating null acts as an allocation and adds a block to the count.
  char* fromNull = static_cast<char*>(MemRealloc(nullptr, 5, "r.cpp", 1));
  ASSERT_NE(fromNull, nullptr);
  EXPECT_EQ(GetMemoryBlockCount(), count0 + 1);
  std::memcpy(fromNull, "abcde", 5);
  char* grown = static_cast<char*>(MemRealloc(fromNull, 4096, "r.cpp", 2));
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(std::memcmp(grown, "abcde", 5), 0);
  // The bytes gained by growing are zero, although neither call asked for a zeroed block.
  for (int i = 5; i < 4096; ++i) ASSERT_EQ(grown[i], 0) << i;
  // The new size replaces the old 5 bytes in the total instead of being added to it.
  EXPECT_EQ(GetMemoryTotalSize(), size0 + 4096);
  // A size the header cannot record fails; the old block stays whole and listed.
  EXPECT_EQ(MemRealloc(grown, size_t{1} << 40, "r.cpp", 3), nullptr);
  EXPECT_EQ(std::memcmp(grown, "abcde", 5), 0);
  EXPECT_EQ(GetMemoryTotalSize(), size0 + 4096);
  EXPECT_EQ(CheckMemory(), 0);
  char* shrunk = static_cast<char*>(MemRealloc(grown, 2, "r.cpp", 4));
  EXPECT_EQ(std::memcmp(shrunk, "ab", 2), 0);
  EXPECT_EQ(GetMemoryTotalSize(), size0 + 2);
  // Growing, failing and shrinking all leave it one block.
  EXPECT_EQ(GetMemoryBlockCount(), count0 + 1);
  MemFree(shrunk);
  EXPECT_EQ(GetMemoryTotalSize(), size0);
}

TEST(Memory, ReallocOfAMiddleBlockKeepsTheListWhole) {
  std::vector<void*> blocks;
  // Block 4 is the newest and so the head of the list; block 0 is the oldest of the five.
  for (int i = 0; i < 5; ++i) blocks.push_back(MemAlloc(16, "list.cpp", i));
  // Large enough to move: every neighbour has to learn the new address.
  blocks[2] = MemRealloc(blocks[2], 1 << 20, "list.cpp", 99);
  // The head moves: the list's start has to follow it, not just a neighbour.
  blocks[4] = MemRealloc(blocks[4], 1 << 20, "list.cpp", 98);
  blocks[0] = MemRealloc(blocks[0], 1 << 20, "list.cpp", 97);
  // The check has to get through the list after a middle block, the head and the oldest of the
  // five have moved.
  EXPECT_EQ(CheckMemory(), 0);
  for (void* b : blocks) MemFree(b);
  EXPECT_EQ(CheckMemory(), 0);
}

TEST(Memory, ZeroedAllocationAndAlignment) {
  for (size_t size : {1u, 3u, 17u, 100u, 4097u}) {
    auto* bytes = static_cast<uint8_t*>(MemAllocZero(size, "z.cpp", 1));
    ASSERT_NE(bytes, nullptr);
    // The header sits in front of these bytes, so its size must keep the caller's address on a
    // 16-byte boundary.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(bytes) % 16, 0u) << size;
    for (size_t i = 0; i < size; ++i) ASSERT_EQ(bytes[i], 0) << i;
    MemFree(bytes);
  }
  // Freeing null is allowed and returns 0.
  EXPECT_EQ(MemFree(nullptr), 0);
  EXPECT_EQ(MemAlloc(size_t{1} << 40, "huge.cpp", 1), nullptr);
}

TEST(Memory, ThreadsAllocateAndFreeConcurrently) {
  int count0 = GetMemoryBlockCount();
  int size0 = GetMemoryTotalSize();
  auto work = [](int seed) {
    std::vector<void*> mine;
    for (int i = 0; i < 5000; ++i) {
      // Sizes run from 8 to 39 bytes and differ between the threads at the same step.
      mine.push_back(MemAlloc(8 + (i + seed) % 32, "thread.cpp", seed));
      // Frees the oldest block at every third step: 1667 of the 5000, so thousands are live at the
      // end and the threads' blocks mix in the shared list.
      if (i % 3 == 0) {
        MemFree(mine.front());
        mine.erase(mine.begin());
      }
      // At step 0 the only block has just been freed, hence the test for empty. The result is
      // stored back because the block may have moved.
      if (i % 7 == 0 && !mine.empty()) mine.back() = MemRealloc(mine.back(), 64, "thread.cpp", seed);
    }
    for (void* p : mine) MemFree(p);
  };
  std::thread a(work, 1), b(work, 2);
  // The main thread works along with the two others, so three change the list at once.
  work(3);
  // Both threads must be done before the totals are read, or their blocks would still be counted.
  a.join();
  b.join();
  EXPECT_EQ(GetMemoryBlockCount(), count0);
  EXPECT_EQ(GetMemoryTotalSize(), size0);
  EXPECT_EQ(CheckMemory(), 0);
}

}  // namespace

// Large blocks given back are handed out again (a picture decoded after another takes the
// same memory), without changing what the allocator reports or what a zeroed block holds.
TEST(Memory, LargeBlocksAreReusedAndTheTotalsStayExact) {
  int size0 = GetMemoryTotalSize();
  int count0 = GetMemoryBlockCount();
  // Sizes no other test keeps a block of: only this block can serve the second request.
  char* first = static_cast<char*>(MemAlloc(5 << 20, "big.cpp", 1));
  ASSERT_NE(first, nullptr);
  // Leaves non-zero bytes behind in the memory that is about to be kept.
  std::memset(first, 0x5a, 5 << 20);
  MemFree(first);
  // A kept block counts as freed: neither its bytes nor the block itself appear in the totals.
  EXPECT_EQ(GetMemoryTotalSize(), size0);
  EXPECT_EQ(GetMemoryBlockCount(), count0);
  char* again = static_cast<char*>(MemAlloc(4 << 20, "big.cpp", 2));
  EXPECT_EQ(again, first) << "the kept block serves a smaller request";
  // The total grows by the 4 MiB asked for, not by the 5 MiB the kept block can hold.
  EXPECT_EQ(GetMemoryTotalSize(), size0 + (4 << 20));
  EXPECT_EQ(CheckMemory(), 0);
  MemFree(again);
  // A zeroed block is zero whatever was kept.
  char* zero = static_cast<char*>(MemAllocZero(800 * 1024, "big.cpp", 3));
  ASSERT_NE(zero, nullptr);
  // Samples every 997th byte, 822 reads instead of 819,200.
  for (size_t i = 0; i < 800 * 1024; i += 997) ASSERT_EQ(zero[i], 0) << i;
  MemFree(zero);
  // Small requests never take a large kept block.
  char* big = static_cast<char*>(MemAlloc(600 * 1024, "big.cpp", 4));
  MemFree(big);
  char* small = static_cast<char*>(MemAlloc(100, "big.cpp", 5));
  // A 600 KiB block has just been given back, yet 100 bytes must come from elsewhere, or a tiny
  // block would tie up the large one.
  EXPECT_NE(small, big);
  MemFree(small);
  EXPECT_EQ(GetMemoryTotalSize(), size0);
  EXPECT_EQ(GetMemoryBlockCount(), count0);
}

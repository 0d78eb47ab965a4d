// Handle tables: packing, slot choice, the end mark, validation, check values, deleted
// flags and what happens when a table is full.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Areas.h"
#include "Handle.h"
#include "SystemState.h"
#include "TestSupport.h"
#include "engine/Log.h"
#include "engine/Memory.h"
#include "platform/Window.h"

namespace {

// Drives handle tables directly, with small made-up records in place of real graphs and sounds.
// AddHandle picks a slot, takes the next check value and packs both with the kind into one int,
// and lookups and deletes compare those parts with the live record. Capacity, slot choice and the
// answer to a full table or a failed allocation depend on the kind, so several kinds are tried.
// The header is the first member here, so a pointer to it can be cast to the whole record.
// HandleLog adds a log that tests read back to check the messages.
struct TestRecord {
  HandleRecord header;
  int payload[8];
};

// Handles in the order their records were released; a test clears it before use.
std::vector<int> g_released;
void RememberRelease(HandleRecord* record) {
  g_released.push_back(record->handle);
  // The record is still whole while its kind releases what it owns.
  reinterpret_cast<TestRecord*>(record)->payload[7] = 1;
}

// A log in a scratch folder, so refusals can be read back.
class HandleLog : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::SelectBackend("headless");
    // The log settings and the folder are in place before InitLog is called. Time stamps are off
    // so that whole log texts can be compared.
    g_engine.charSetCode = 1;
    SetLogOutput(1);
    SetLogTimeStamps(0);
    SetLogFolder(dir_.path().c_str());
    InitLog();
  }
  std::string Log() const { return testsupport::ReadFile(dir_.path() + "/Log.txt"); }
  testsupport::ScratchDir dir_{"handles"};
};

TEST(Handles, PackingAndTheFirstHandlesOfEachKind) {
  EXPECT_EQ(MakeHandle(kHandleGraph, 0, 0), 0x08000000);
  EXPECT_EQ(MakeHandle(kHandleSound, 0, 0), 0x10000000);
  EXPECT_EQ(MakeHandle(kHandleMusic, 0, 0), 0x40000000);
  // The slot takes the low 16 bits, the check value the next 11 (0 to 2047) and the kind the 4
  // above. With all of them full, bit 31 is still clear, so a handle is never negative and cannot
  // equal -1.
  EXPECT_EQ(MakeHandle(kHandleIndexBuffer, 0xFFFF, 2047), 0x7FFFFFFF);
  EXPECT_EQ(HandleSlot(0x0803000A), 0x000A);
  EXPECT_EQ(HandleCheck(0x0803000A), 3);
  EXPECT_EQ(HandleTypeOf(0x0803000A), kHandleGraph);

  HandleTable graphs(kHandleGraph, sizeof(TestRecord));
  EXPECT_EQ(graphs.capacity, 32768);
  EXPECT_EQ(AddHandle(&graphs), 0x08000000);
  // Slot and check value advance together at first: the second record has slot 1 and check 1,
  // hence 0x08010001.
  EXPECT_EQ(AddHandle(&graphs), 0x08010001);
  EXPECT_EQ(AddHandle(&graphs), 0x08020002);
  // Each table counts its own check values, so the first sound starts at 0 after three graphs.
  HandleTable sounds(kHandleSound, sizeof(TestRecord));
  EXPECT_EQ(AddHandle(&sounds), 0x10000000);
  HandleTable music(kHandleMusic, sizeof(TestRecord));
  EXPECT_EQ(AddHandle(&music), 0x40000000);
  DeleteAllHandles(&graphs);
  DeleteAllHandles(&sounds);
  DeleteAllHandles(&music);
}

TEST(Handles, RecordsAreZeroedTrackedBlocksThatKnowTheirHandle) {
  // Taken before the table is made and compared as a difference, because other blocks may exist.
  // Only the record adds one; the table itself adds none.
  int blocks = GetMemoryBlockCount();
  HandleTable graphs(kHandleGraph, sizeof(TestRecord));
  int h = AddHandle(&graphs);
  EXPECT_EQ(GetMemoryBlockCount(), blocks + 1);
  auto* record = LookupRecord<TestRecord>(&graphs, h);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->header.handle, h);
  EXPECT_EQ(record->header.check, 0);
  EXPECT_EQ(record->header.deletedFlag, nullptr);
  for (int v : record->payload) EXPECT_EQ(v, 0);
  record->payload[7] = 42;  // the whole record is the caller's
  EXPECT_EQ(DeleteHandle(&graphs, h), 0);
  EXPECT_EQ(GetMemoryBlockCount(), blocks);
}

TEST(Handles, EndMarkFollowsTheHighestSlotInUse) {
  HandleTable graphs(kHandleGraph, sizeof(TestRecord));
  int h1 = AddHandle(&graphs), h2 = AddHandle(&graphs), h3 = AddHandle(&graphs);
  // The end mark is one past the highest slot in use.
  EXPECT_EQ(graphs.endMark, 3);
  EXPECT_EQ(DeleteHandle(&graphs, h2), 0);
  // Deleting slot 1 leaves a hole below slot 2, so the end mark cannot move.
  EXPECT_EQ(graphs.endMark, 3);
  EXPECT_EQ(graphs.count, 2);
  EXPECT_EQ(DeleteHandle(&graphs, h3), 0);
  // With slot 2 gone the mark drops past the empty slot 1 as well and stops above slot 0.
  EXPECT_EQ(graphs.endMark, 1);
  // New records go to the end mark, not into the hole below it.
  int h4 = AddHandle(&graphs);
  EXPECT_EQ(HandleSlot(h4), 1);
  // This is the fourth record the table has made, so its check is 3 although its slot is 1.
  EXPECT_EQ(HandleCheck(h4), 3);
  DeleteHandle(&graphs, h4);
  DeleteHandle(&graphs, h1);
  EXPECT_EQ(graphs.endMark, 0);
  EXPECT_EQ(graphs.count, 0);
}

TEST(Handles, LookupRejectsEverythingButTheLiveHandle) {
  HandleTable graphs(kHandleGraph, sizeof(TestRecord));
  HandleTable sounds(kHandleSound, sizeof(TestRecord));
  int g0 = AddHandle(&graphs);
  int g1 = AddHandle(&graphs);
  int s0 = AddHandle(&sounds);
  ASSERT_EQ(g0, 0x08000000);
  DeleteHandle(&graphs, g1);
  struct Case {
    int handle;
    const char* why;
  };
  // Most of these differ from the live handle 0x08000000 in one part, so each shows that this part
  // is really compared.
  const Case cases[] = {
      {g1, "deleted"},
      {s0, "a sound handle in the graph table"},
      {-1, "none"},
      {static_cast<int>(0x88000000u), "bit 31 set on a live graph handle"},
      {0x08008000, "slot bit 15 set: must not be read as slot 0"},
      {0x08010000, "slot 0 with the wrong check value"},
      {0x00000000, "type 0"},
      {0x08000002, "empty slot"},
      {0x0800FFFF, "slot beyond the capacity"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LookupHandle(&graphs, c.handle), nullptr) << c.why;
    // A delete has to validate as strictly as a lookup, or a wrong handle would remove the live
    // record; the count of 1 below confirms that it did not.
    EXPECT_EQ(DeleteHandle(&graphs, c.handle), -1) << c.why;
  }
  EXPECT_NE(LookupHandle(&graphs, g0), nullptr);
  EXPECT_EQ(LookupHandle(&sounds, g0), nullptr);
  EXPECT_EQ(graphs.count, 1);
  HandleTable fonts(kHandleFont, sizeof(TestRecord));
  // There are 40 font slots, 0 to 39, so slot 40 is just past the end.
  EXPECT_EQ(LookupHandle(&fonts, MakeHandle(kHandleFont, 40, 0)), nullptr);
  DeleteAllHandles(&graphs);
  DeleteAllHandles(&sounds);
}

TEST(Handles, CheckCounterComesBackToZeroAfter2048Records) {
  HandleTable graphs(kHandleGraph, sizeof(TestRecord));
  int first = AddHandle(&graphs);
  DeleteHandle(&graphs, first);
  int last = -1;
  // Each record is deleted at once, so slot 0 is used throughout and only the check value changes.
  for (int i = 1; i < 2048; ++i) {
    last = AddHandle(&graphs);
    ASSERT_EQ(HandleCheck(last), i);
    DeleteHandle(&graphs, last);
  }
  // 2047 in the check bits is 0x07FF0000, which added to the graph kind's 0x08000000 gives
  // 0x0FFF0000. The counter is 11 bits wide and wraps to 0 after it.
  EXPECT_EQ(last, 0x0FFF0000);
  EXPECT_EQ(graphs.nextCheck, 0);
  // The known blind spot: exactly 2048 creations later the old handle is accepted again.
  int again = AddHandle(&graphs);
  EXPECT_EQ(again, first);
  EXPECT_NE(LookupHandle(&graphs, first), nullptr);
  DeleteHandle(&graphs, again);
}

TEST(Handles, DeletedFlagsAndReleaseRunOnEveryDelete) {
  g_released.clear();
  HandleTable graphs(kHandleGraph, sizeof(TestRecord), RememberRelease);
  int flags[3] = {0, 0, 0};
  int h[3];
  for (int i = 0; i < 3; ++i) {
    h[i] = AddHandle(&graphs);
    EXPECT_EQ(SetHandleDeletedFlag(&graphs, h[i], &flags[i]), 0);
  }
  // There is no record to attach the flag to, so the call is refused.
  EXPECT_EQ(SetHandleDeletedFlag(&graphs, -1, &flags[0]), -1);
  DeleteHandle(&graphs, h[1]);
  EXPECT_EQ(flags[1], 1);
  EXPECT_EQ(flags[0], 0);
  EXPECT_EQ(DeleteAllHandles(&graphs), 0);
  EXPECT_EQ(flags[0], 1);
  EXPECT_EQ(flags[2], 1);
  // The single delete comes first, then the rest in slot order: 0, then 2.
  EXPECT_EQ((std::vector<int>{h[1], h[0], h[2]}), g_released);
  EXPECT_EQ(graphs.count, 0);
  EXPECT_EQ(graphs.endMark, 0);
  for (int handle : h) EXPECT_EQ(LookupHandle(&graphs, handle), nullptr);
  // After deleting all, the next record starts at slot 0 again.
  int next = AddHandle(&graphs);
  EXPECT_EQ(HandleSlot(next), 0);
  DeleteHandle(&graphs, next);
}

HandleTable* g_deleteAllTable = nullptr;
std::vector<int> g_deletedThroughKind;
// The callback receives only a handle, so the table it belongs to is passed through a global that
// must be set first.
int KindDelete(int handle) {
  g_deletedThroughKind.push_back(handle);
  return DeleteHandle(g_deleteAllTable, handle);
}

TEST(Handles, DeleteAllGoesThroughTheKindsDeleteInSlotOrder) {
  HandleTable music(kHandleMusic, sizeof(TestRecord));
  std::vector<int> live;
  for (int i = 0; i < 6; ++i) live.push_back(AddHandle(&music));
  DeleteHandle(&music, live[2]);
  // Keeps the expected list in step with the table: slots 0, 1, 3, 4 and 5, with a hole that the
  // delete-all has to step over.
  live.erase(live.begin() + 2);
  g_deleteAllTable = &music;
  g_deletedThroughKind.clear();
  DeleteAllHandles(&music, KindDelete);
  EXPECT_EQ(g_deletedThroughKind, live);
  EXPECT_EQ(music.count, 0);
  EXPECT_EQ(music.endMark, 0);
}

TEST_F(HandleLog, FullSoundTableRefusesAndTheProgramGoesOn) {
  HandleTable sounds(kHandleSound, sizeof(HandleRecord));
  std::vector<int> handles;
  for (int i = 0; i < 32768; ++i) handles.push_back(AddHandle(&sounds));
  EXPECT_EQ(HandleSlot(handles.back()), 32767);
  EXPECT_EQ(AddHandle(&sounds), -1);
  // Compared whole: the successful adds log nothing, and the \n of a message is written as \r\n.
  EXPECT_EQ(Log(), "サウンドの数が許容量を越えました\r\n");
  EXPECT_EQ(sounds.count, 32768);
  // With the end mark at the capacity a free slot is searched for from slot 0.
  DeleteHandle(&sounds, handles[100]);
  // Slot 7 is freed after slot 100 but is handed out first because it is lower. The end mark stays
  // at the capacity, since the top slot is still in use.
  DeleteHandle(&sounds, handles[7]);
  int reused = AddHandle(&sounds);
  EXPECT_EQ(HandleSlot(reused), 7);
  EXPECT_EQ(HandleSlot(AddHandle(&sounds)), 100);
  DeleteAllHandles(&sounds);
  EXPECT_EQ(sounds.count, 0);
}

TEST_F(HandleLog, FullFontAndMusicTablesRefuseWithTheirMessages) {
  HandleTable fonts(kHandleFont, sizeof(HandleRecord));
  std::vector<int> handles;
  for (int i = 0; i < 40; ++i) handles.push_back(AddHandle(&fonts));
  EXPECT_EQ(AddHandle(&fonts), -1);
  EXPECT_EQ(Log(), "作成できるフォントハンドル数 40 の限界を超えました\r\n");
  // Fonts have no end mark: a new font takes the lowest empty slot.
  DeleteHandle(&fonts, handles[12]);
  DeleteHandle(&fonts, handles[3]);
  EXPECT_EQ(HandleSlot(AddHandle(&fonts)), 3);
  // Slot 39 is freed last, yet the next font goes to 12, the lowest slot still empty.
  DeleteHandle(&fonts, handles[39]);
  EXPECT_EQ(HandleSlot(AddHandle(&fonts)), 12);
  DeleteAllHandles(&fonts);
  EXPECT_EQ(fonts.count, 0);

  // Starts the log anew, so the comparison below sees only the music message.
  InitLog();
  HandleTable music(kHandleMusic, sizeof(HandleRecord));
  for (int i = 0; i < 256; ++i) ASSERT_NE(AddHandle(&music), -1);
  EXPECT_EQ(AddHandle(&music), -1);
  EXPECT_EQ(Log(), "ミュージックデータの数が許容量を越えました終了します\r\n");
  DeleteAllHandles(&music);
}

TEST_F(HandleLog, FullGraphTableEndsTheProcessWithItsMessage) {
  // The block runs in a child process, because the last AddHandle ends the process with exit code
  // 255. The parent then reads the log file the child wrote.
  EXPECT_EXIT(
      {
        HandleTable graphs(kHandleGraph, sizeof(HandleRecord));
        for (int i = 0; i < 32768; ++i) AddHandle(&graphs);
        LogText("table full\n");
        AddHandle(&graphs);
        LogText("not reached\n");
      },
      ::testing::ExitedWithCode(255), "");
  std::string log = Log();
  EXPECT_NE(log.find("table full\r\nグラフィックの数が許容量を越えました終了します\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("not reached"), std::string::npos);
}

TEST_F(HandleLog, FailedRecordAllocationFollowsTheKind) {
  // No record of this size can be made.
  const size_t huge = size_t{1} << 40;
  HandleTable sounds(kHandleSound, huge);
  EXPECT_EQ(AddHandle(&sounds), -1);
  EXPECT_NE(Log().find("メモリ領域の確保に失敗しました in AddSoundData\r\n"), std::string::npos);
  // A failed add leaves the table as it was: nothing is counted and no check value is used up.
  EXPECT_EQ(sounds.count, 0);
  EXPECT_EQ(sounds.nextCheck, 0);
  HandleTable music(kHandleMusic, huge);
  EXPECT_EQ(AddHandle(&music), -1);
  EXPECT_NE(Log().find("メモリ領域の確保に失敗しました in AddMusicData\r\n"), std::string::npos);
  // For graphs a failed allocation ends the process, so this too needs a child process.
  EXPECT_EXIT(
      {
        HandleTable graphs(kHandleGraph, huge);
        AddHandle(&graphs);
      },
      ::testing::ExitedWithCode(255), "");
  EXPECT_NE(Log().find("メモリの確保に失敗しました\r\n"), std::string::npos);
}

TEST_F(HandleLog, SoundRecreatedUnderAGivenHandle) {
  HandleTable sounds(kHandleSound, sizeof(TestRecord));
  int s0 = AddHandle(&sounds), s1 = AddHandle(&sounds), s2 = AddHandle(&sounds);
  DeleteHandle(&sounds, s1);
  EXPECT_EQ(LookupHandle(&sounds, s1), nullptr);
  EXPECT_EQ(AddHandleAs(&sounds, s1), s1);
  ASSERT_NE(LookupHandle(&sounds, s1), nullptr);
  // The check comes from the handle passed in, not from the table's counter.
  EXPECT_EQ(LookupHandle(&sounds, s1)->check, 1);
  EXPECT_EQ(sounds.count, 3);
  // Re-creation keeps the check value and draws no new one.
  EXPECT_EQ(HandleCheck(AddHandle(&sounds)), 3);
  // Behind the end mark: the end mark grows to cover it.
  int far = MakeHandle(kHandleSound, 10, 77);
  EXPECT_EQ(AddHandleAs(&sounds, far), far);
  // Slot 10 is now the highest, so the mark is 11. The next sound goes there, and slots 4 to 9
  // stay empty.
  EXPECT_EQ(sounds.endMark, 11);
  EXPECT_EQ(HandleSlot(AddHandle(&sounds)), 11);
  // -1 asks for a new handle; occupied slots and other kinds are refused.
  EXPECT_EQ(HandleSlot(AddHandleAs(&sounds, -1)), 12);
  // Remembered to show that the two refused calls below add nothing.
  int count = sounds.count;
  EXPECT_EQ(AddHandleAs(&sounds, s2), -1);
  EXPECT_EQ(AddHandleAs(&sounds, MakeHandle(kHandleGraph, 20, 0)), -1);
  EXPECT_EQ(sounds.count, count);
  EXPECT_NE(LookupHandle(&sounds, s0), nullptr);
  EXPECT_NE(LookupHandle(&sounds, s2), nullptr);
  DeleteAllHandles(&sounds);
  EXPECT_EQ(sounds.count, 0);
  EXPECT_EQ(sounds.endMark, 0);
}

TEST(Handles, FontsCanBePutBackIntoTheirSlotWithTheirCheck) {
  HandleTable fonts(kHandleFont, sizeof(TestRecord));
  int a = AddHandle(&fonts), b = AddHandle(&fonts);
  EXPECT_EQ(a, 0x20000000);
  DeleteHandle(&fonts, b);
  // Slot and check are taken apart and given back, so the font returns under exactly the handle it
  // had.
  EXPECT_EQ(AddHandleAt(&fonts, HandleSlot(b), HandleCheck(b)), b);
  // A check of -1 takes the next value from the counter. The two fonts used 0 and 1 and putting b
  // back used none, so this one gets 2.
  EXPECT_EQ(AddHandleAt(&fonts, 5, -1), MakeHandle(kHandleFont, 5, 2));
  EXPECT_EQ(AddHandleAt(&fonts, 0, -1), -1);   // occupied
  EXPECT_EQ(AddHandleAt(&fonts, 40, -1), -1);  // beyond the table
  // Slots 0, 1 and 5 are taken, which makes 2 the lowest empty one.
  EXPECT_EQ(HandleSlot(AddHandle(&fonts)), 2);
  DeleteAllHandles(&fonts);
  EXPECT_EQ(fonts.count, 0);
}

}  // namespace

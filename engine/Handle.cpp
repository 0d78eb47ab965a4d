// The handle table scheme shared by every kind of engine object: slot choice, check
// values, validation and release. Kind-specific clean-up stays with each kind's area.
#include "Handle.h"

#include <cstring>
#include <new>

#include "engine/Log.h"
#include "engine/Memory.h"
#include "engine/Window.h"

namespace {

enum class Failure { Log, Fatal };

// What differs between kinds. Messages without a line feed are logged with one (LogFormat).
struct HandleKind {
  int capacity;
  bool slotBit15Clear;  // index bit 15 must be 0 (tables of 32768 or fewer that say so)
  bool hasEndMark;      // fonts always search from slot 0
  bool soundEndMark;    // end mark = max(old, slot + 1, live count)
  Failure whenFull;
  const char* fullMessage;
  Failure whenNoMemory;
  const char* noMemoryMessage;
};

const char kFatalNoMemory[] = "メモリの確保に失敗しました";
const char kNoMemory[] = "メモリ領域の確保に失敗しました\n";

const HandleKind kKinds[16] = {
    {0, false, true, false, Failure::Log, "", Failure::Log, kNoMemory},
    // 1 graph
    {32768, true, true, false, Failure::Fatal, "グラフィックの数が許容量を越えました終了します", Failure::Fatal,
     kFatalNoMemory},
    // 2 sound
    {32768, true, true, true, Failure::Log, "サウンドの数が許容量を越えました\n", Failure::Log,
     "メモリ領域の確保に失敗しました in AddSoundData"},
    // 3 movie
    {100, false, true, false, Failure::Log, "ムービーの数が許容量を越えました\n", Failure::Log, kNoMemory},
    // 4 font
    {40, false, false, false, Failure::Log, "作成できるフォントハンドル数 40 の限界を超えました", Failure::Log,
     "フォント管理用メモリ領域の確保に失敗しました\n"},
    // 5 mask
    {512, false, true, false, Failure::Log, "マスクの数が許容量を越えました\n", Failure::Log, kNoMemory},
    // 6 network connection
    {8193, false, true, false, Failure::Log, "ネットワークハンドルの数が許容量を越えました\n", Failure::Log, kNoMemory},
    // 7 key input
    {256, false, true, false, Failure::Log, "キー入力ハンドルの数が許容量を越えました\n", Failure::Log, kNoMemory},
    // 8 music: the wording says the program ends, but it goes on
    {256, false, true, false, Failure::Log, "ミュージックデータの数が許容量を越えました終了します", Failure::Log,
     "メモリ領域の確保に失敗しました in AddMusicData"},
    // 9 light
    {4096, false, true, false, Failure::Log, "ライトの数が許容量を越えました\n", Failure::Log, kNoMemory},
    // 10 model
    {4096, false, true, false, Failure::Log, "モデルの数が許容量を越えました\n", Failure::Log, kNoMemory},
    // 11 software image
    {8192, false, true, false, Failure::Fatal, "ソフトイメージの数が許容量を越えました終了します", Failure::Fatal,
     kFatalNoMemory},
    // 12 shader
    {4096, false, true, false, Failure::Fatal, "シェーダーハンドルの数が許容量を超えました終了します", Failure::Fatal,
     kFatalNoMemory},
    // 13 software sound
    {8192, true, true, false, Failure::Log, "ソフトサウンドの数が許容量を越えました\n", Failure::Log, kNoMemory},
    // 14 vertex buffer
    {16384, false, true, false, Failure::Fatal, "頂点バッファハンドルの数が許容量を超えました終了します",
     Failure::Log, kNoMemory},
    // 15 index buffer
    {16384, false, true, false, Failure::Fatal, "インデックスバッファハンドルの数が許容量を超えました終了します",
     Failure::Log, kNoMemory},
};

const HandleKind& KindOf(const HandleTable* table) { return kKinds[table->type & 15]; }

int Refuse(Failure failure, const char* message);
int ChooseSlot(const HandleTable* table);
int PlaceRecord(HandleTable* table, int slot, int check, const char* file, int line);
void LowerEndMark(HandleTable* table, int freedSlot);

}  // namespace

HandleTable::HandleTable(int type_, size_t recordSize_, void (*release_)(HandleRecord*))
    : type(type_ & 15),
      capacity(kKinds[type_ & 15].capacity),
      recordSize(recordSize_ < sizeof(HandleRecord) ? sizeof(HandleRecord) : recordSize_),
      release(release_) {}

// Only the slot array goes: records are engine blocks, released by the kind's delete-all
// before shutdown, and the allocator may already be gone when statics are destroyed.
HandleTable::~HandleTable() { delete[] slots; }

int AddHandle(HandleTable* table, const char* file, int line) { return AddHandleAt(table, -1, -1, file, line); }

int AddHandleAs(HandleTable* table, int handle, const char* file, int line) {
  if (handle == -1) return AddHandleAt(table, -1, -1, file, line);
  if (handle < 0 || HandleTypeOf(handle) != table->type) return -1;
  return AddHandleAt(table, HandleSlot(handle), HandleCheck(handle), file, line);
}

int AddHandleAt(HandleTable* table, int slot, int check, const char* file, int line) {
  const HandleKind& kind = KindOf(table);
  if (table->count >= table->capacity) return Refuse(kind.whenFull, kind.fullMessage);
  // The slot array lives as long as the process, so it comes from the system heap: as an
  // engine block it would be listed as left over in every shutdown's memory dump. A failure
  // is a refusal like any other, never an exception.
  if (!table->slots) table->slots = new (std::nothrow) HandleRecord*[table->capacity]();
  if (!table->slots) return LogFormat("ハンドルの管理領域を確保できませんでした(種類:%d)", table->type);
  if (slot == -1) {
    slot = ChooseSlot(table);
  } else if (slot < 0 || slot >= table->capacity || table->slots[slot]) {
    // Putting a record back is only possible into an empty slot of the table.
    return LogFormat("ハンドルを再作成できません(種類:%d スロット:%d)", table->type, slot);
  }
  if (check > 2047) return -1;
  return PlaceRecord(table, slot, check, file, line);
}

HandleRecord* LookupHandle(const HandleTable* table, int handle) {
  if (handle < 0 || HandleTypeOf(handle) != table->type) return nullptr;
  int slot = HandleSlot(handle);
  if ((KindOf(table).slotBit15Clear && (slot & 0x8000)) || slot >= table->capacity) return nullptr;
  if (!table->slots) return nullptr;
  HandleRecord* record = table->slots[slot];
  if (!record || record->check != HandleCheck(handle)) return nullptr;
  return record;
}

HandleRecord* HandleRecordAt(const HandleTable* table, int slot) {
  if (!table->slots || slot < 0 || slot >= table->capacity) return nullptr;
  return table->slots[slot];
}

int DeleteHandle(HandleTable* table, int handle) {
  HandleRecord* record = LookupHandle(table, handle);
  if (!record) return -1;
  if (table->release) table->release(record);
  if (record->deletedFlag) *record->deletedFlag = 1;
  int slot = HandleSlot(handle);
  MemFree(record);
  table->slots[slot] = nullptr;
  table->count -= 1;
  LowerEndMark(table, slot);
  return 0;
}

int DeleteAllHandles(HandleTable* table, int (*deleteOne)(int handle)) {
  if (!table->slots) return 0;
  // Re-read the limit each step: deleting lowers the end mark.
  for (int slot = 0; slot < (KindOf(table).hasEndMark ? table->endMark : table->capacity); ++slot) {
    HandleRecord* record = table->slots[slot];
    if (!record) continue;
    int handle = MakeHandle(table->type, slot, record->check);
    if (deleteOne) deleteOne(handle);
    else DeleteHandle(table, handle);
  }
  return 0;
}

int SetHandleDeletedFlag(HandleTable* table, int handle, int* flag) {
  HandleRecord* record = LookupHandle(table, handle);
  if (!record) return -1;
  record->deletedFlag = flag;
  return 0;
}

namespace {

int Refuse(Failure failure, const char* message) {
  if (failure == Failure::Fatal) ExitWithMessage("%s", message);
  size_t length = std::strlen(message);
  if (length > 0 && message[length - 1] == '\n') return LogText(message);
  return LogFormat("%s", message);
}

// Constant time while the end mark has room; only a table whose end mark reached the
// capacity (and fonts, which have no end mark) search from slot 0.
int ChooseSlot(const HandleTable* table) {
  if (KindOf(table).hasEndMark && table->endMark < table->capacity) return table->endMark;
  for (int slot = 0; slot < table->capacity; ++slot)
    if (!table->slots[slot]) return slot;
  return -1;  // not reached: the count said there is room
}

int PlaceRecord(HandleTable* table, int slot, int check, const char* file, int line) {
  const HandleKind& kind = KindOf(table);
  if (slot < 0) return -1;
  auto* record = static_cast<HandleRecord*>(MemAllocZero(table->recordSize, file, line));
  if (!record) return Refuse(kind.whenNoMemory, kind.noMemoryMessage);
  if (check < 0) {
    check = table->nextCheck;
    table->nextCheck = check >= 2047 ? 0 : check + 1;
  }
  record->check = check;
  record->handle = MakeHandle(table->type, slot, check);
  table->slots[slot] = record;
  table->count += 1;
  if (kind.hasEndMark) {
    if (slot + 1 > table->endMark) table->endMark = slot + 1;
    if (kind.soundEndMark && table->count > table->endMark) table->endMark = table->count;
  }
  return record->handle;
}

void LowerEndMark(HandleTable* table, int freedSlot) {
  if (!KindOf(table).hasEndMark || freedSlot != table->endMark - 1) return;
  int mark = freedSlot;
  if (table->count > 0)
    while (mark > 0 && !table->slots[mark - 1]) --mark;
  else
    mark = 0;
  table->endMark = mark;
}

}  // namespace

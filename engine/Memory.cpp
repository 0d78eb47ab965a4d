// The tracked allocator. Every block carries a header naming the source file and line
// that asked for it, a running allocation number and its size; all live blocks form one
// list, so the log can show leaks at shutdown, trace chosen sizes and spot overwritten
// headers (each header keeps a guard copy of itself).
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <mutex>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define POKOPEN_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define POKOPEN_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define POKOPEN_POISON(p, n) ((void)(p), (void)(n))
#define POKOPEN_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

#include "engine/Log.h"
#include "engine/Memory.h"

namespace {

struct BlockHeader;

// The part of a header that the guard copy mirrors byte for byte (no padding inside).
struct BlockFields {
  char name[16];        // last 15 characters of the source path
  uint16_t number;      // allocation counter when the block was made
  uint16_t line;
  int32_t size;         // bytes the caller asked for
  BlockHeader* next;    // next older block, or the anchor
  BlockHeader* prev;    // next newer block, or null for the newest
};

// 80 bytes on 64-bit builds: a multiple of 16, so the caller's bytes keep the heap's
// 16-byte alignment and SSE code and libraries can use them as they would a malloc block.
struct alignas(16) BlockHeader {
  BlockFields fields;
  BlockFields guard;
};
static_assert(sizeof(BlockFields) == 16 + 2 + 2 + 4 + 2 * sizeof(void*), "no padding in the guarded part");
static_assert(sizeof(BlockHeader) % 16 == 0, "caller bytes stay 16-byte aligned");

// Allocator state; never reset, so it works before start-up and after shutdown.
BlockHeader* g_head = nullptr;
BlockHeader g_anchor = {};
uint16_t g_counter = 0;
// 64-bit running totals: blocks of up to 2 GiB each would overflow a 32-bit sum.
int64_t g_totalSize = 0;
int64_t g_blockCount = 0;
int g_traceSize = 0;
int g_traceAll = 0;
int g_totalsLog = 0;
int g_checkEachTime = 0;

// Recursive because tracing logs from inside the lock, and a long log text takes a
// buffer from this allocator.
std::recursive_mutex& AllocatorLock() {
  static std::recursive_mutex lock;
  return lock;
}

BlockHeader* HeaderOf(void* block) {
  return reinterpret_cast<BlockHeader*>(static_cast<char*>(block) - sizeof(BlockHeader));
}
void* CallerBytes(BlockHeader* header) { return reinterpret_cast<char*>(header) + sizeof(BlockHeader); }

void RefreshGuard(BlockHeader* header) {
  if (header) std::memcpy(&header->guard, &header->fields, sizeof(BlockFields));
}

void StoreSource(BlockHeader* header, const char* file, int line) {
  std::memset(header->fields.name, 0, sizeof header->fields.name);
  if (file) {
    size_t length = std::strlen(file);
    const char* tail = length < 15 ? file : file + length - 15;
    std::memcpy(header->fields.name, tail, std::strlen(tail));
  }
  header->fields.line = static_cast<uint16_t>(line);
  header->fields.number = g_counter++;
}

bool WantsTrace(int32_t size) {
  return g_traceSize < 0 || g_traceSize == size || g_traceAll == 1;
}

// Large blocks given back are kept for a while and handed out again: pictures are decoded
// into a block, converted and freed one after another, and fresh memory from the system
// costs a page fault for every 4 KB on first touch. A kept block is poisoned for the
// address sanitizer, so a use after free is still caught.
constexpr size_t kKeepFrom = 64 * 1024;
constexpr size_t kKeepTotal = 16 * 1024 * 1024;
constexpr int kKeepBlocks = 6;
struct KeptBlock {
  void* memory = nullptr;
  size_t capacity = 0;
};
KeptBlock g_kept[kKeepBlocks];
size_t g_keptTotal = 0;

void* TakeKept(size_t bytes);
void* AllocBlock(size_t size, bool zero, const char* file, int line);

// Large blocks are made a whole number of megabytes, so that a kept one serves the next
// request of any size up to it. Only the pages written ever take memory.
size_t Rounded(size_t bytes) {
  constexpr size_t kStep = 1024 * 1024;
  if (bytes < kKeepFrom || bytes > SIZE_MAX - kStep) return bytes;
  return (bytes + kStep - 1) / kStep * kStep;
}
bool Keep(void* memory);

void LogBlockLine(BlockHeader* header);
void LinkAtHead(BlockHeader* header);
void Unlink(BlockHeader* header);
void AfterChange();

}  // namespace

void* MemAlloc(size_t size, const char* file, int line) { return AllocBlock(size, false, file, line); }

namespace {

// Zeroed blocks come zeroed from the system (calloc leaves fresh pages alone), so a large
// zeroed record whose end is seldom used never takes those pages at all.
void* AllocBlock(size_t size, bool zero, const char* file, int line) {
  std::lock_guard<std::recursive_mutex> hold(AllocatorLock());
  // The header records the size in 32 bits; a larger request cannot be tracked.
  BlockHeader* header = nullptr;
  if (size <= static_cast<size_t>(INT32_MAX) - sizeof(BlockHeader)) {
    size_t bytes = size + sizeof(BlockHeader);
    if (zero) {
      header = static_cast<BlockHeader*>(std::calloc(1, Rounded(bytes)));
    } else {
      header = static_cast<BlockHeader*>(TakeKept(bytes));
      if (!header) header = static_cast<BlockHeader*>(std::malloc(Rounded(bytes)));
    }
  }
  if (!header) {
    DumpMemory();
    CheckMemory();
    return nullptr;
  }
  std::memset(header, 0, sizeof(BlockHeader));
  header->fields.size = static_cast<int32_t>(size);
  StoreSource(header, file, line);
  LinkAtHead(header);
  g_totalSize += header->fields.size;
  g_blockCount += 1;
  if (WantsTrace(header->fields.size)) {
    LogText("mem alloc  ");
    LogBlockLine(header);
  }
  AfterChange();
  return CallerBytes(header);
}

}  // namespace

void* MemAllocZero(size_t size, const char* file, int line) { return AllocBlock(size, true, file, line); }

void* MemRealloc(void* block, size_t size, const char* file, int line) {
  if (!block) return MemAlloc(size, file, line);
  std::lock_guard<std::recursive_mutex> hold(AllocatorLock());
  BlockHeader* moved = nullptr;
  if (size <= static_cast<size_t>(INT32_MAX) - sizeof(BlockHeader))
    moved = static_cast<BlockHeader*>(std::realloc(HeaderOf(block), size + sizeof(BlockHeader)));
  if (!moved) {
    // The old block stays valid and linked; the caller still owns it.
    DumpMemory();
    return nullptr;
  }
  // The neighbours still point at the old address: read the links from the moved copy.
  BlockFields& f = moved->fields;
  int32_t oldSize = f.size;
  if (static_cast<size_t>(oldSize) < size)
    std::memset(static_cast<char*>(CallerBytes(moved)) + oldSize, 0, size - oldSize);
  StoreSource(moved, file, line);
  if (f.prev) f.prev->fields.next = moved;
  else g_head = moved;
  if (f.next) f.next->fields.prev = moved;
  g_totalSize = g_totalSize - oldSize + static_cast<int64_t>(size);
  f.size = static_cast<int32_t>(size);
  RefreshGuard(moved);
  RefreshGuard(f.prev);
  RefreshGuard(f.next);
  if (WantsTrace(f.size)) {
    LogText("mem realloc  ");
    LogBlockLine(moved);
  }
  AfterChange();
  return CallerBytes(moved);
}

int MemFree(void* block) {
  if (!block) return 0;
  std::lock_guard<std::recursive_mutex> hold(AllocatorLock());
  BlockHeader* header = HeaderOf(block);
  g_totalSize -= header->fields.size;
  g_blockCount -= 1;
  if (g_checkEachTime == 1) CheckMemory();
  Unlink(header);
  if (WantsTrace(header->fields.size)) {
    LogText("mem free  ");
    LogBlockLine(header);
  }
  if (g_totalsLog == 1) LogMemoryTotals();
  if (!Keep(header)) std::free(header);
  return 0;
}

void DumpMemory() {
  std::lock_guard<std::recursive_mutex> hold(AllocatorLock());
  LogText("\n");
  LogText("Alloc memory dump\n");
  for (BlockHeader* h = g_head; h && h != &g_anchor; h = h->fields.next) LogBlockLine(h);
  LogMemoryTotals();
  LogText("\n");
}

int CheckMemory() {
  std::lock_guard<std::recursive_mutex> hold(AllocatorLock());
  for (BlockHeader* h = g_head; h && h != &g_anchor; h = h->fields.next) {
    if (std::memcmp(&h->fields, &h->guard, sizeof(BlockFields)) != 0) {
      LogText("以下のメモリ確保情報が破損しました");
      LogBlockLine(h);
      return -1;
    }
  }
  return 0;
}

int LogMemoryTotals() {
  std::lock_guard<std::recursive_mutex> hold(AllocatorLock());
  return LogFormat("\tTotal size:%lld(%.3fkb)  Alloc num:%lld", static_cast<long long>(g_totalSize),
                   static_cast<double>(g_totalSize) / 1024.0, static_cast<long long>(g_blockCount));
}

// The int results stop at the largest int rather than wrapping to a negative total.
int GetMemoryTotalSize() {
  std::lock_guard<std::recursive_mutex> hold(AllocatorLock());
  return static_cast<int>(std::min<int64_t>(g_totalSize, INT32_MAX));
}

int GetMemoryBlockCount() {
  std::lock_guard<std::recursive_mutex> hold(AllocatorLock());
  return static_cast<int>(std::min<int64_t>(g_blockCount, INT32_MAX));
}

int SetMemoryTraceSize(int size) {
  std::lock_guard<std::recursive_mutex> hold(AllocatorLock());
  int previous = g_traceSize;
  g_traceSize = size;
  return previous;
}

int SetMemoryTraceAll(int flag) {
  std::lock_guard<std::recursive_mutex> hold(AllocatorLock());
  int previous = g_traceAll;
  g_traceAll = flag;
  return previous;
}

int SetMemoryTotalsLog(int flag) {
  std::lock_guard<std::recursive_mutex> hold(AllocatorLock());
  int previous = g_totalsLog;
  g_totalsLog = flag;
  return previous;
}

int SetMemoryCheckEachTime(int flag) {
  std::lock_guard<std::recursive_mutex> hold(AllocatorLock());
  int previous = g_checkEachTime;
  g_checkEachTime = flag;
  return previous;
}

namespace {

// The smallest kept block that holds the request without wasting more than its size again
// (or more than a megabyte).
void* TakeKept(size_t bytes) {
  if (bytes < kKeepFrom) return nullptr;
  int best = -1;
  for (int i = 0; i < kKeepBlocks; ++i) {
    const KeptBlock& k = g_kept[i];
    if (k.memory && k.capacity >= bytes && (k.capacity <= 2 * bytes || k.capacity - bytes <= 1024 * 1024) &&
        (best < 0 || k.capacity < g_kept[best].capacity))
      best = i;
  }
  if (best < 0) return nullptr;
  void* memory = g_kept[best].memory;
  POKOPEN_UNPOISON(memory, bytes);  // the rest stays poisoned: overruns are still caught
  g_keptTotal -= g_kept[best].capacity;
  g_kept[best] = KeptBlock{};
  return memory;
}

// Keeps a large block, pushing out the oldest kept ones to stay within the limits.
bool Keep(void* memory) {
#ifdef POKOPEN_FUZZ_LIMITS
  // A fuzz run checks for leaks after every input that took more blocks than it gave back;
  // a kept block would look like one, and the check costs more than the input.
  (void)memory;
  return false;
#endif
  size_t capacity = malloc_usable_size(memory);
  if (capacity < kKeepFrom || capacity > kKeepTotal) return false;
  static int next = 0;
  while (g_keptTotal + capacity > kKeepTotal || g_kept[next].memory) {
    KeptBlock& old = g_kept[next];
    if (old.memory) {
      POKOPEN_UNPOISON(old.memory, old.capacity);
      std::free(old.memory);
      g_keptTotal -= old.capacity;
      old = KeptBlock{};
    }
    if (g_keptTotal + capacity > kKeepTotal) next = (next + 1) % kKeepBlocks;
  }
  g_kept[next] = KeptBlock{memory, capacity};
  g_keptTotal += capacity;
  POKOPEN_POISON(memory, capacity);
  next = (next + 1) % kKeepBlocks;
  return true;
}

void LinkAtHead(BlockHeader* header) {
  // The anchor becomes the oldest element at the first allocation, so walks always end on it.
  if (!g_head) {
    g_head = &g_anchor;
    RefreshGuard(&g_anchor);
  }
  BlockHeader* oldHead = g_head;
  oldHead->fields.prev = header;
  header->fields.next = oldHead;
  header->fields.prev = nullptr;
  g_head = header;
  RefreshGuard(header);
  RefreshGuard(oldHead);
}

void Unlink(BlockHeader* header) {
  BlockHeader* next = header->fields.next;
  BlockHeader* prev = header->fields.prev;
  if (next) next->fields.prev = prev;
  if (prev) prev->fields.next = next;
  if (g_head == header) g_head = next;
  RefreshGuard(next);
  RefreshGuard(prev);
}

void AfterChange() {
  if (g_totalsLog == 1) LogMemoryTotals();
  if (g_checkEachTime == 1) CheckMemory();
}

// One block as one log text; the address is the low 32 bits of the caller's pointer.
void LogBlockLine(BlockHeader* header) {
  const BlockFields& f = header->fields;
  char name[17];
  std::memcpy(name, f.name, 16);
  name[16] = 0;
  char line[256];
  int used = std::snprintf(line, sizeof line,
                           "\tsize:%10d(%10.3fkb)  file:%-26s  line:%-5d  ID:%-5d  addr:%08x  data:<",
                           f.size, f.size / 1024.0, name, f.line, f.number,
                           static_cast<unsigned>(reinterpret_cast<uintptr_t>(CallerBytes(header))));
  if (used < 0) return;
  int shown = f.size < 16 ? (f.size > 0 ? f.size : 0) : 16;
  const unsigned char* bytes = static_cast<const unsigned char*>(CallerBytes(header));
  // The fixed part is at most about 130 bytes, so the data part always fits.
  for (int i = 0; i < shown; ++i) line[used++] = (bytes[i] >= 32 && bytes[i] <= 127) ? static_cast<char>(bytes[i]) : '.';
  used += std::snprintf(line + used, sizeof line - used, "> [");
  for (int i = 0; i < shown; ++i) used += std::snprintf(line + used, sizeof line - used, "%02x ", bytes[i]);
  // The last space (or, with no data, the opening bracket) becomes the closing bracket.
  used -= 1;
  std::snprintf(line + used, sizeof line - used, "]\n");
  LogText(line);
}

}  // namespace

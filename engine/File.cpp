// File access: the installed table of file operations, the plain layer over platform files
// (with its background mode: a worker thread per file, a read cache and read-ahead), the
// byte streams over files and memory blocks, and find first / next.
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "Areas.h"
#include "FileInternal.h"
#include "engine/File.h"
#include "engine/Log.h"
#include "engine/Memory.h"
#include "platform/Files.h"
#include "platform/System.h"

namespace {

// An empty cache fills in four read-ahead steps, 131072 / 32768. Between steps the idle worker
// waits up to kWorkerWaitStep, which leaves a gap for a caller's command.
constexpr int64_t kCacheSize = 131072;
constexpr int64_t kReadAheadStep = 32768;
constexpr auto kWorkerWaitStep = std::chrono::milliseconds(100);

// kNone doubles as "nothing pending", the value the worker sleeps on. StartWorker posts kOpen as a
// placeholder: WorkerMain opens the file on starting up without looking at the command, and
// ExecuteCommand has no case for it.
enum Command { kNone = 0, kOpen = 1, kRead = 2, kSeek = 3, kClose = 4 };

// Fields from `lock` on are used only in background mode. The caller hands the worker one
// command at a time and waits for it before the next, except a non-blocking read, whose
// completion the ready test reports.
struct Worker {
  std::thread thread;
  std::mutex lock;
  std::condition_variable commandReady;
  std::condition_variable commandDone;
  int command = kNone;
  // Set together with a command and cleared once its result is stored. While it is set the
  // arguments belong to the worker, so a caller must wait for commandDone before writing new ones.
  bool busy = false;
  bool failed = false;
  // Borrowed from the caller. After a non-blocking read returns, the worker still writes here
  // until busy drops, so the caller must keep the block alive until then.
  void* buffer = nullptr;
  int64_t position = 0;
  int64_t length = 0;
  int64_t result = 0;
  // Owned by the worker thread alone.
  uint8_t* cache = nullptr;
  // File offset of the first cached byte. The cache holds the file's bytes from cacheStart up to
  // cacheStart + cacheFill, with cacheFill at most kCacheSize.
  int64_t cacheStart = 0;
  int64_t cacheFill = 0;
  int64_t platformPosition = 0;
  char* path = nullptr;
};

// A read position over a block the caller owns. The block isn't copied, so it must outlive the
// stream; end turns -1 when a read starts at the end of the block.
struct MemStream {
  const uint8_t* data;
  size_t size;
  size_t position;
  int end;
};

}  // namespace

// One open file of the plain layer. position is the logical offset of the next read and can differ
// from where the platform handle stands in background mode, because read-ahead moves the handle
// further on.
struct PlainFile {
  plat::File* handle = nullptr;
  int background = 0;
  int useCache = 0;
  int nonBlocking = 0;
  int end = 0;
  int64_t position = 0;
  // Taken once at open. PlainRead and read-ahead are measured against it, so growth of the file
  // afterwards goes unseen.
  int64_t size = 0;
  Worker* worker = nullptr;
};

static DataFile TablePlainOpen(const char* path, int useCache, int, int nonBlocking);
static int TablePlainClose(DataFile file);
static int64_t TablePlainTell(DataFile file);
static int TablePlainSeek(DataFile file, int64_t offset, int origin);
static size_t TablePlainRead(void* buffer, size_t elementSize, size_t count, DataFile file);
static int TablePlainIsEnd(DataFile file);
static int TablePlainIsReady(DataFile file);

static const FileAccessTable kPlainTable = {
    TablePlainOpen,     TablePlainClose,    TablePlainTell,   TablePlainSeek,
    TablePlainRead,     TablePlainIsEnd,    TablePlainIsReady, PlainSetCurrentDir,
    PlainGetCurrentDir, PlainFindFirst,     PlainFindNext,    PlainFindClose,
};

static int64_t FileStreamTell(void* stream);
static int FileStreamSeek(void* stream, int64_t offset, int origin);
static size_t FileStreamRead(void* buffer, size_t elementSize, size_t count, void* stream);
static int FileStreamIsEnd(void* stream);
static int FileStreamIsReady(void* stream);
static int FileStreamClose(void* stream);
static int64_t MemStreamTell(void* stream);
static int MemStreamSeek(void* stream, int64_t offset, int origin);
static size_t MemStreamRead(void* buffer, size_t elementSize, size_t count, void* stream);
static int MemStreamIsEnd(void* stream);
static int MemStreamIsReady(void* stream);
static int MemStreamClose(void* stream);

static const StreamFunctions kFileStreamFunctions = {
    FileStreamTell, FileStreamSeek, FileStreamRead, FileStreamIsEnd, FileStreamIsReady,
    FileStreamClose};
static const StreamFunctions kMemStreamFunctions = {
    MemStreamTell, MemStreamSeek, MemStreamRead, MemStreamIsEnd, MemStreamIsReady,
    MemStreamClose};

// The installed table starts as the archive-aware one, so tools and tests that never start
// the engine read files the same way the game does.
static FileAccessTable g_table = *GetArchiveFileAccessTable();
// Which built-in table a reset installs. It must start as 1 to agree with the archive-aware table
// g_table starts with, and it is remembered even while a custom table is installed.
static int g_useArchive = 1;

static int64_t SeekTarget(int64_t offset, int origin, int64_t position, int64_t size);
static int StartWorker(PlainFile* file, const char* path);
static void StopWorker(PlainFile* file);
static int64_t RunCommand(PlainFile* file, int command, void* buffer, int64_t position,
                          int64_t length, bool wait);
static void WorkerMain(PlainFile* file);
static void FillFindInfo(const plat::FindResult& from, FileFindInfo* to);

// ---------------------------------------------------------------------------------------
// The installed table and the loaders' calls on it.

int SetFileAccessTable(const void* table) {
  // The table is copied, so the caller may drop its own afterwards. Null goes back to the built-in
  // table that g_useArchive selects.
  if (table) {
    g_table = *static_cast<const FileAccessTable*>(table);
    return 0;
  }
  ReleaseUnusedArchives();
  g_table = g_useArchive ? *GetArchiveFileAccessTable() : kPlainTable;
  return 0;
}

void EndFileAccess() { ReleaseUnusedArchives(); }

const FileAccessTable* GetPlainFileAccessTable() { return &kPlainTable; }

// Compares contents, since g_table is a copy and its address would match neither built-in table.
static bool IsTable(const FileAccessTable& a, const FileAccessTable& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

int SetUseArchive(int use) {
  // A custom table stays installed when the setting changes: the flag is noted and takes effect at
  // the next SetFileAccessTable(nullptr).
  bool builtIn = IsTable(g_table, kPlainTable) || IsTable(g_table, *GetArchiveFileAccessTable());
  g_useArchive = use ? 1 : 0;
  if (builtIn) g_table = g_useArchive ? *GetArchiveFileAccessTable() : kPlainTable;
  return 0;
}

DataFile OpenDataFile(const char* path) { return g_table.open(path, 0, 1, 0); }
DataFile OpenDataFileEx(const char* path, int useCache, int nonBlocking) {
  return g_table.open(path, useCache, 1, nonBlocking);
}
int CloseDataFile(DataFile file) { return g_table.close(file); }
int64_t TellDataFile(DataFile file) { return g_table.tell(file); }
int SeekDataFile(DataFile file, int64_t offset, int origin) {
  return g_table.seek(file, offset, origin);
}
size_t ReadDataFile(void* buffer, size_t elementSize, size_t count, DataFile file) {
  return g_table.read(buffer, elementSize, count, file);
}
int IsDataFileEnd(DataFile file) { return g_table.isEnd(file); }
int IsDataFileReady(DataFile file) { return g_table.isReady(file); }
int SetDataCurrentDir(const char* path) { return g_table.setCurrentDir(path); }
int GetDataCurrentDir(char* buffer, size_t size) { return g_table.getCurrentDir(buffer, size); }
intptr_t FindDataFileFirst(const char* pattern, FileFindInfo* out) {
  return g_table.findFirst(pattern, out);
}
int FindDataFileNext(intptr_t search, FileFindInfo* out) { return g_table.findNext(search, out); }
int FindDataFileClose(intptr_t search) { return g_table.findClose(search); }

// ---------------------------------------------------------------------------------------
// Byte streams.

const StreamFunctions* GetFileStreamFunctions() { return &kFileStreamFunctions; }
const StreamFunctions* GetMemStreamFunctions() { return &kMemStreamFunctions; }

void* OpenMemStream(const void* data, size_t size) {
  MemStream* stream = static_cast<MemStream*>(ENGINE_ALLOC_ZERO(sizeof(MemStream)));
  if (!stream) return nullptr;
  stream->data = static_cast<const uint8_t*>(data);
  // Null data gives an empty stream whatever size says, so the first read reports the end instead
  // of touching the pointer.
  stream->size = data ? size : 0;
  return stream;
}

int OpenFileStreamData(const char* path, StreamData* out) {
  DataFile file = OpenDataFile(path);
  if (!file) return -1;
  out->functions = &kFileStreamFunctions;
  out->handle = reinterpret_cast<void*>(file);
  return 0;
}

int OpenMemStreamData(const void* data, size_t size, StreamData* out) {
  void* stream = OpenMemStream(data, size);
  if (!stream) return -1;
  out->functions = &kMemStreamFunctions;
  out->handle = stream;
  return 0;
}

int CloseStreamData(StreamData* stream) {
  if (!stream->functions || !stream->handle) return -1;
  int result = stream->functions->close(stream->handle);
  // Cleared whatever close returned, so a second CloseStreamData gives -1 rather than releasing
  // the handle twice.
  stream->handle = nullptr;
  return result;
}

// File streams carry the DataFile itself inside the void pointer. Their calls go through g_table
// as it stands at that moment, not the table in force when the stream was opened.
static DataFile AsFile(void* stream) { return reinterpret_cast<DataFile>(stream); }
static int64_t FileStreamTell(void* stream) { return g_table.tell(AsFile(stream)); }
static int FileStreamSeek(void* stream, int64_t offset, int origin) {
  return g_table.seek(AsFile(stream), offset, origin);
}
static size_t FileStreamRead(void* buffer, size_t elementSize, size_t count, void* stream) {
  return g_table.read(buffer, elementSize, count, AsFile(stream));
}
static int FileStreamIsEnd(void* stream) { return g_table.isEnd(AsFile(stream)); }
static int FileStreamIsReady(void* stream) { return g_table.isReady(AsFile(stream)); }
static int FileStreamClose(void* stream) { return g_table.close(AsFile(stream)); }

static int64_t MemStreamTell(void* stream) {
  return static_cast<int64_t>(static_cast<MemStream*>(stream)->position);
}

static int MemStreamSeek(void* stream, int64_t offset, int origin) {
  MemStream* m = static_cast<MemStream*>(stream);
  int64_t size = static_cast<int64_t>(m->size);
  int64_t target = SeekTarget(offset, origin, static_cast<int64_t>(m->position), size);
  // Unlike PlainSeek, an out-of-range target is pulled to the nearest end instead of refused. With
  // size 100, offset -120 from the end gives -20 and lands on 0; offset 30 from position 90 gives
  // 120 and lands on 100.
  if (target < 0) target = 0;
  if (target > size) target = size;
  m->position = static_cast<size_t>(target);
  m->end = 0;
  return 0;
}

// Whole elements only, except that a tail shorter than one element is still handed out
// (and counted as one element), so a decoder sees every byte of the block.
static size_t MemStreamRead(void* buffer, size_t elementSize, size_t count, void* stream) {
  MemStream* m = static_cast<MemStream*>(stream);
  if (elementSize == 0 || count == 0) return 0;
  // The end flag rises when a read starts at the end, not when one reaches it: the read that takes
  // the last byte leaves it 0.
  if (m->position >= m->size) {
    m->end = -1;
    return 0;
  }
  // With size 100, position 90 and four-byte elements, a read of five finds two whole ones and
  // moves to 98. The next read has 2 bytes left, no whole element, so it copies those 2 and
  // returns 1.
  size_t remain = m->size - m->position;
  size_t whole = remain / elementSize;
  size_t elements = count < whole ? count : whole;
  size_t bytes = elements * elementSize;
  if (elements == 0) {
    bytes = remain;
    elements = 1;
  }
  std::memcpy(buffer, m->data + m->position, bytes);
  m->position += bytes;
  m->end = 0;
  return elements;
}

static int MemStreamIsEnd(void* stream) { return static_cast<MemStream*>(stream)->end; }
static int MemStreamIsReady(void*) { return 1; }
static int MemStreamClose(void* stream) { return MemFree(stream); }

// ---------------------------------------------------------------------------------------
// The plain layer.

static DataFile TablePlainOpen(const char* path, int useCache, int, int nonBlocking) {
  return reinterpret_cast<DataFile>(PlainOpen(path, useCache, nonBlocking));
}
static PlainFile* AsPlain(DataFile file) { return reinterpret_cast<PlainFile*>(file); }

// Files opened while archives were in use keep their slot handles after archives are
// switched off; the plain table hands those to the archive-aware one.
static bool IsSlotHandle(DataFile file) {
  // Slot handles run from 0xF0000000 to 0xF00001FF: 0xF0000005 leaves 5 after masking, below 512.
  // The second mask keeps the bits above 32, so a 64-bit pointer such as 0x7FF0F0000010 leaves a
  // large remainder and counts as a PlainFile.
  return (file & 0xF0000000u) == 0xF0000000u && (file & ~uintptr_t{0xF0000000u}) < 512;
}
static const FileAccessTable& Slots() { return *GetArchiveFileAccessTable(); }

static int TablePlainClose(DataFile file) {
  return IsSlotHandle(file) ? Slots().close(file) : PlainClose(AsPlain(file));
}
static int64_t TablePlainTell(DataFile file) {
  return IsSlotHandle(file) ? Slots().tell(file) : PlainTell(AsPlain(file));
}
static int TablePlainSeek(DataFile file, int64_t offset, int origin) {
  return IsSlotHandle(file) ? Slots().seek(file, offset, origin) : PlainSeek(AsPlain(file), offset, origin);
}
static size_t TablePlainRead(void* buffer, size_t elementSize, size_t count, DataFile file) {
  if (IsSlotHandle(file)) return Slots().read(buffer, elementSize, count, file);
  return PlainRead(buffer, elementSize, count, AsPlain(file));
}
static int TablePlainIsEnd(DataFile file) {
  return IsSlotHandle(file) ? Slots().isEnd(file) : PlainIsEnd(AsPlain(file));
}
static int TablePlainIsReady(DataFile file) {
  return IsSlotHandle(file) ? Slots().isReady(file) : PlainIsReady(AsPlain(file));
}

static void ReleasePlain(PlainFile* file) {
  // PlainOpen built the object with placement new in engine memory, so it is destroyed by hand
  // before the block is freed; delete would not match that allocation.
  file->~PlainFile();
  MemFree(file);
}

PlainFile* PlainOpen(const char* path, int useCache, int nonBlocking) {
  if (!path) return nullptr;
  void* memory = ENGINE_ALLOC_ZERO(sizeof(PlainFile));
  if (!memory) return nullptr;
  PlainFile* file = new (memory) PlainFile();
  file->useCache = useCache ? 1 : 0;
  file->nonBlocking = nonBlocking ? 1 : 0;
  // Opened here even for background mode, to learn the size and to fail at once on a missing file
  // before a thread is started.
  plat::File* handle = plat::FileOpenRead(path);
  if (!handle) {
    ReleasePlain(file);
    return nullptr;
  }
  file->size = plat::FileSize(handle);
  if (file->size < 0) file->size = 0;
  if (!useCache && !nonBlocking) {
    file->handle = handle;
    return file;
  }
  // Background mode: the worker opens the file itself, so that the platform handle is
  // only ever touched by one thread.
  plat::FileClose(handle);
  file->background = 1;
  if (StartWorker(file, path) < 0) {
    ReleasePlain(file);
    return nullptr;
  }
  return file;
}

int PlainClose(PlainFile* file) {
  if (!file) return -1;
  if (file->background) {
    StopWorker(file);
  } else {
    plat::FileClose(file->handle);
  }
  ReleasePlain(file);
  return 0;
}

int64_t PlainTell(PlainFile* file) { return file ? file->position : -1; }
int64_t PlainSize(PlainFile* file) { return file ? file->size : -1; }
int PlainIsEnd(PlainFile* file) { return file && file->end ? -1 : 0; }

int PlainIsReady(PlainFile* file) {
  if (!file || !file->background) return 1;
  std::lock_guard<std::mutex> guard(file->worker->lock);
  return file->worker->busy ? 0 : 1;
}

int PlainSeek(PlainFile* file, int64_t offset, int origin) {
  if (!file) return -1;
  // A target past the end isn't clamped: if the platform accepts it, position moves there and the
  // next PlainRead sets the end flag. A negative target, including the one SeekTarget gives for an
  // unknown origin, is refused with position unchanged.
  int64_t target = SeekTarget(offset, origin, file->position, file->size);
  if (target < 0) return -1;
  if (file->background) {
    if (RunCommand(file, kSeek, nullptr, target, 0, true) < 0) return -1;
  } else if (!plat::FileSeek(file->handle, target)) {
    return -1;
  }
  file->position = target;
  file->end = 0;
  return 0;
}

size_t PlainRead(void* buffer, size_t elementSize, size_t count, PlainFile* file) {
  if (!file || elementSize == 0) return 0;
  int64_t remain = file->size - file->position;
  // A tail shorter than one element isn't handed out, unlike in MemStreamRead. For a 10-byte file
  // and four-byte elements, a read of five returns 2 and stops at 8; the next one finds 2 bytes
  // left, sets end and returns 0.
  if (remain <= 0 || remain < static_cast<int64_t>(elementSize)) {
    file->end = 1;
    return 0;
  }
  size_t whole = static_cast<size_t>(remain) / elementSize;
  // Clamping count first keeps count * elementSize within the remaining bytes, so the product
  // cannot overflow.
  if (count > whole) count = whole;
  int64_t length = static_cast<int64_t>(count * elementSize);
  if (length == 0) return 0;
  int64_t got;
  if (file->background) {
    bool wait = !file->nonBlocking;
    got = RunCommand(file, kRead, buffer, file->position, length, wait);
    // The position moves by the full length before the data arrives, so a following read continues
    // behind this one. The buffer must not be used until PlainIsReady returns 1.
    if (!wait) got = length;  // the ready test tells when the bytes are there
  } else {
    got = plat::FileRead(file->handle, buffer, length);
  }
  if (got <= 0) return 0;
  file->position += got;
  return static_cast<size_t>(got) / elementSize;
}

// Moves position as a side effect: after the read it stands just behind the bytes read, or at the
// asked position when none came. The end flag isn't touched.
int64_t PlainReadAt(PlainFile* file, int64_t position, void* buffer, int64_t length) {
  if (!file || position < 0 || length < 0) return -1;
  if (!file->background) {
    if (!plat::FileSeek(file->handle, position)) return -1;
    int64_t got = plat::FileRead(file->handle, buffer, length);
    file->position = position + (got > 0 ? got : 0);
    return got;
  }
  int64_t got = RunCommand(file, kRead, buffer, position, length, true);
  file->position = position + (got > 0 ? got : 0);
  return got;
}

// Origins 0, 1 and 2 count from the start, the current position and the end. At position 40 in 100
// bytes, offset -10 gives -10, 30 and 90.
static int64_t SeekTarget(int64_t offset, int origin, int64_t position, int64_t size) {
  switch (origin) {
    case 0: return offset;
    case 1: return position + offset;
    case 2: return size + offset;
    default: return -1;
  }
}

// ---------------------------------------------------------------------------------------
// Background mode.

static int StartWorker(PlainFile* file, const char* path) {
  void* memory = ENGINE_ALLOC_ZERO(sizeof(Worker));
  if (!memory) return -1;
  Worker* worker = new (memory) Worker();
  // Must be set before the thread starts, because WorkerMain reaches the worker through
  // file->worker.
  file->worker = worker;
  size_t length = std::strlen(path);
  worker->path = static_cast<char*>(ENGINE_ALLOC(length + 1));
  if (worker->path) std::memcpy(worker->path, path, length + 1);
  if (file->useCache) {
    worker->cache = static_cast<uint8_t*>(ENGINE_ALLOC(kCacheSize));
    if (!worker->cache) LogText("ファイル読み込みキャッシュ用メモリの確保に失敗しました\n");
  }
  bool started = false;
  if (worker->path && (!file->useCache || worker->cache)) {
    worker->command = kOpen;
    // Set before the thread exists, so the wait below cannot pass until WorkerMain has tried the
    // open and cleared it.
    worker->busy = true;
    try {
      worker->thread = std::thread(WorkerMain, file);
      started = true;
    } catch (const std::system_error&) {
      LogText("ファイルアクセス専用スレッドの作成に失敗しました\n");
    }
  }
  if (started) {
    std::unique_lock<std::mutex> guard(worker->lock);
    worker->commandDone.wait(guard, [worker] { return !worker->busy; });
  }
  if (started && worker->failed) {
    // WorkerMain returns after a failed open. It must be joined before the Worker is destroyed,
    // since destroying a joinable std::thread ends the program.
    worker->thread.join();
    LogText("ファイルのオープンに失敗しました\n");
    started = false;
  }
  if (!started) {
    MemFree(worker->cache);
    MemFree(worker->path);
    worker->~Worker();
    MemFree(worker);
    file->worker = nullptr;
    return -1;
  }
  return 0;
}

static void StopWorker(PlainFile* file) {
  Worker* worker = file->worker;
  {
    // A non-blocking read may still be running; the close waits behind it.
    std::unique_lock<std::mutex> guard(worker->lock);
    worker->commandDone.wait(guard, [worker] { return !worker->busy; });
  }
  // The close is the worker's last command, after which WorkerMain returns and join can finish.
  // The cache and path are freed after the join, when the thread can no longer reach them.
  RunCommand(file, kClose, nullptr, 0, 0, true);
  worker->thread.join();
  MemFree(worker->cache);
  MemFree(worker->path);
  worker->~Worker();
  MemFree(worker);
  file->worker = nullptr;
}

static int64_t RunCommand(PlainFile* file, int command, void* buffer, int64_t position,
                          int64_t length, bool wait) {
  Worker* worker = file->worker;
  std::unique_lock<std::mutex> guard(worker->lock);
  // Holds back until an earlier non-blocking read is done; overwriting its arguments while the
  // worker runs it would send the data to the wrong place.
  worker->commandDone.wait(guard, [worker] { return !worker->busy; });
  worker->command = command;
  worker->buffer = buffer;
  worker->position = position;
  worker->length = length;
  worker->result = 0;
  worker->busy = true;
  worker->commandReady.notify_one();
  if (!wait) return 0;
  worker->commandDone.wait(guard, [worker] { return !worker->busy; });
  return worker->result;
}

static int64_t WorkerReadDirect(PlainFile* file, int64_t position, uint8_t* out, int64_t length) {
  Worker* w = file->worker;
  if (w->platformPosition != position) {
    if (!plat::FileSeek(file->handle, position)) return -1;
    w->platformPosition = position;
  }
  int64_t got = plat::FileRead(file->handle, out, length);
  if (got > 0) w->platformPosition += got;
  return got;
}

// Serves what it can from the cache, reads the rest directly, and keeps whatever cached
// bytes follow the data read so that sequential reads keep hitting the cache.
static int64_t WorkerRead(PlainFile* file, int64_t position, uint8_t* out, int64_t length) {
  Worker* w = file->worker;
  int64_t served = 0;
  // With 500 bytes cached from 1000, a read of 200 at 1400 takes 100 from the cache and 100
  // directly from 1500; the cache then restarts empty at 1600. A read of 200 at 1100 is served
  // whole, and the 200 bytes from 1300 on move to the front.
  if (w->cache && position >= w->cacheStart && position < w->cacheStart + w->cacheFill) {
    int64_t available = w->cacheStart + w->cacheFill - position;
    served = length < available ? length : available;
    std::memcpy(out, w->cache + (position - w->cacheStart), static_cast<size_t>(served));
  }
  if (served < length) {
    int64_t got = WorkerReadDirect(file, position + served, out + served, length - served);
    // A direct read that fails after the cache gave something still returns the cached part; -1 is
    // kept for a failed read that produced nothing.
    if (got < 0 && served == 0) return -1;
    if (got > 0) served += got;
  }
  if (w->cache) {
    int64_t next = position + served;
    int64_t cacheEnd = w->cacheStart + w->cacheFill;
    if (next >= w->cacheStart && next < cacheEnd) {
      std::memmove(w->cache, w->cache + (next - w->cacheStart), static_cast<size_t>(cacheEnd - next));
      w->cacheFill = cacheEnd - next;
    } else {
      w->cacheFill = 0;
    }
    // Set even when the cache is empty, so that ReadAhead starts filling where the next sequential
    // read will begin.
    w->cacheStart = next;
  }
  return served;
}

static bool CanReadAhead(PlainFile* file) {
  Worker* w = file->worker;
  return w->cache && w->cacheFill < kCacheSize && w->cacheStart + w->cacheFill < file->size;
}

static void ReadAhead(PlainFile* file) {
  Worker* w = file->worker;
  int64_t room = kCacheSize - w->cacheFill;
  int64_t step = room < kReadAheadStep ? room : kReadAheadStep;
  int64_t got = WorkerReadDirect(file, w->cacheStart + w->cacheFill, w->cache + w->cacheFill, step);
  if (got > 0) {
    w->cacheFill += got;
  } else {
    // With cacheStart at size and nothing cached, CanReadAhead turns false. The worker then sleeps
    // until a command instead of repeating a failing read every 100 ms; the next read or seek sets
    // cacheStart afresh.
    w->cacheStart = file->size;  // nothing more to read ahead
    w->cacheFill = 0;
  }
}

// Runs without the lock. The arguments stay put because RunCommand writes new ones only after busy
// has dropped.
static int64_t ExecuteCommand(PlainFile* file, int command) {
  Worker* w = file->worker;
  switch (command) {
    case kRead:
      return WorkerRead(file, w->position, static_cast<uint8_t*>(w->buffer), w->length);
    case kSeek:
      if (!plat::FileSeek(file->handle, w->position)) return -1;
      w->platformPosition = w->position;
      w->cacheStart = w->position;
      w->cacheFill = 0;
      return 0;
    case kClose:
      plat::FileClose(file->handle);
      file->handle = nullptr;
      return 0;
    default:
      return -1;
  }
}

static void WorkerMain(PlainFile* file) {
  Worker* w = file->worker;
  file->handle = plat::FileOpenRead(w->path);
  {
    std::lock_guard<std::mutex> guard(w->lock);
    w->failed = file->handle == nullptr;
    w->command = kNone;
    w->busy = false;
    w->commandDone.notify_all();
    if (w->failed) return;
  }
  for (;;) {
    std::unique_lock<std::mutex> guard(w->lock);
    // Checked before waiting, because a command posted while the worker was reading ahead has
    // already sent its notification, and waiting for it again would stall.
    if (w->command == kNone) {
      if (CanReadAhead(file)) {
        // Wakes on a command, on the timeout or for no reason. Each is fine, since the command is
        // looked at again below and a wake without one just starts the next step.
        w->commandReady.wait_for(guard, kWorkerWaitStep);
      } else {
        w->commandReady.wait(guard, [w] { return w->command != kNone; });
      }
    }
    int command = w->command;
    if (command == kNone) {
      // Read-ahead runs unlocked so that a caller can post a command meanwhile; that command waits
      // for one step at most.
      guard.unlock();
      if (CanReadAhead(file)) ReadAhead(file);
      continue;
    }
    guard.unlock();
    int64_t result = ExecuteCommand(file, command);
    guard.lock();
    w->result = result;
    w->command = kNone;
    w->busy = false;
    w->commandDone.notify_all();
    if (command == kClose) return;
  }
}

// ---------------------------------------------------------------------------------------
// Current directory and find first / next.

int PlainSetCurrentDir(const char* path) {
  return path && plat::SetCurrentDir(path) ? 0 : -1;
}

int PlainGetCurrentDir(char* buffer, size_t size) {
  return buffer && plat::GetCurrentDir(buffer, size) ? 0 : -1;
}

intptr_t PlainFindFirst(const char* pattern, FileFindInfo* out) {
  // The platform search pointer itself becomes the handle, and PlainFindClose must end it. -1
  // means the search gave nothing or an argument was null.
  if (!pattern || !out) return -1;
  plat::FindResult result;
  plat::Find* find = plat::FindFirst(pattern, &result);
  if (!find) return -1;
  FillFindInfo(result, out);
  return reinterpret_cast<intptr_t>(find);
}

int PlainFindNext(intptr_t search, FileFindInfo* out) {
  if (search == -1 || search == 0 || !out) return -1;
  plat::FindResult result;
  if (!plat::FindNext(reinterpret_cast<plat::Find*>(search), &result)) return -1;
  FillFindInfo(result, out);
  return 0;
}

int PlainFindClose(intptr_t search) {
  if (search == -1 || search == 0) return -1;
  plat::FindClose(reinterpret_cast<plat::Find*>(search));
  return 0;
}

static void FillDate(const int32_t* from, FileDate* to) {
  to->year = from[0];
  to->month = from[1];
  to->day = from[2];
  to->hour = from[3];
  to->minute = from[4];
  to->second = from[5];
}

static void FillFindInfo(const plat::FindResult& from, FileFindInfo* to) {
  std::memset(to, 0, sizeof *to);
  // Copies one byte less than the field holds; with the memset above, the last byte stays zero and
  // a long name is cut but terminated.
  std::memcpy(to->name, from.name, sizeof to->name - 1);
  to->directory = from.directory ? 1 : 0;
  to->size = from.size;
  FillDate(from.created, &to->created);
  FillDate(from.lastWrite, &to->lastWrite);
}

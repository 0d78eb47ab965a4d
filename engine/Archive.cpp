// Archives: the archive-aware file table. A folder on a file's path may be replaced by an
// archive file named like the folder plus the archive extension; the file is then read
// from inside it. Archives are scrambled with a 12-byte key and may hold compressed files.
#include <cstring>
#include <mutex>
#include <new>

#include "ArchiveFormat.h"
#include "FileInternal.h"
#include "SystemState.h"
#include "engine/File.h"
#include "engine/Log.h"
#include "engine/Memory.h"
#include "platform/System.h"

namespace {

constexpr int kMaxOpenFiles = 512;
constexpr int kMaxArchives = 512;
constexpr uintptr_t kHandleMark = 0xF0000000u;
constexpr size_t kMaxPath = 1024;
constexpr int kMaxComponents = 256;

struct ArchiveRecord {
  int refCount = 0;
  char name[kMaxPath] = {};  // full path of the archive file, upper case, '\' separated
  uint16_t version = 0;
  uint32_t directorySize = 0, dataStart = 0, directoryPosition = 0;
  uint32_t fileTable = 0, directoryTable = 0;
  int charSet = 0;
  uint8_t* directory = nullptr;
  uint8_t key[archive::kKeySize] = {};
  PlainFile* file = nullptr;
  int64_t fileSize = 0;
  std::mutex lock;  // one archive file serves every inner file: seek and read stay paired
};

struct InnerFile {
  int archive;
  uint32_t entry;
  int64_t dataPosition;  // of the entry's bytes in the archive file
  int64_t size;
  int64_t position;
  int end;
  uint8_t* data;  // the whole decompressed file, for compressed entries
  int pending;
};

struct OpenFile {
  int inArchive;
  PlainFile* plain;
  InnerFile inner;
};

// A request's full path twice over: as the file system spells it (original case, '/'),
// and as archives are matched (upper case, '\'). Both have the same length, so a prefix of
// one is the same prefix of the other.
struct FullPath {
  char real[kMaxPath];
  char key[kMaxPath];
  size_t length;
  size_t separators[kMaxComponents];  // offset of the separator before each component
  int count;
};

}  // namespace

static DataFile ArcOpen(const char* path, int useCache, int, int nonBlocking);
static int ArcClose(DataFile file);
static int64_t ArcTell(DataFile file);
static int ArcSeek(DataFile file, int64_t offset, int origin);
static size_t ArcRead(void* buffer, size_t elementSize, size_t count, DataFile file);
static int ArcIsEnd(DataFile file);
static int ArcIsReady(DataFile file);

static constexpr FileAccessTable kArchiveTable = {
    ArcOpen,           ArcClose,           ArcTell,        ArcSeek,       ArcRead,
    ArcIsEnd,          ArcIsReady,         PlainSetCurrentDir, PlainGetCurrentDir,
    PlainFindFirst,    PlainFindNext,      PlainFindClose,
};

static OpenFile* g_files[kMaxOpenFiles];
static int g_openFileCount = 0;
static ArchiveRecord* g_archives[kMaxArchives];
static char g_lastPrefix[kMaxPath];  // folder prefix of the last archive found, key form
static char g_lastArchiveReal[kMaxPath];
static int g_lastArchive = -1;
// Inside a batch (one picture and its alpha companion) a folder found to hold no archive
// is not searched again: the companion sits in the same folder.
static int g_batchDepth = 0;
static char g_missFolder[kMaxPath];
static bool g_missValid = false;
static int g_preferPlain = 0;
static char g_extension[64] = "ARK";
static char g_keyString[archive::kKeySize + 1] = {};

static OpenFile* FileOf(DataFile handle);
static int FindArchiveFor(const char* path, char* innerPath, size_t innerSize);
static int OpenArchive(const char* realPath, const char* keyName);
static void ReleaseArchive(int index);
static int OpenInner(InnerFile* inner, int archiveIndex, const char* innerPath);
static void CloseInner(InnerFile* inner);
static size_t ReadInner(void* buffer, size_t elementSize, size_t count, InnerFile* inner);
static bool MakeFullPath(const char* path, FullPath* out);

// ---------------------------------------------------------------------------------------
// Settings.

const FileAccessTable* GetArchiveFileAccessTable() { return &kArchiveTable; }

int SetPreferPlainFiles(int prefer) {
  g_preferPlain = prefer ? 1 : 0;
  return 0;
}

// An extension with a separator would point the archive path into another folder, so it
// is refused; an empty or over-long one restores the default.
int SetArchiveExtension(const char* ext) {
  size_t length = ext ? std::strlen(ext) : 0;
  if (length == 0 || length >= sizeof g_extension) {
    std::strcpy(g_extension, "ARK");
    g_lastArchive = -1;  // the cached archive has the old extension
    return 0;
  }
  if (std::strchr(ext, '/') || std::strchr(ext, '\\')) return -1;
  std::memcpy(g_extension, ext, length + 1);
  g_lastArchive = -1;
  return 0;
}

int SetArchiveKeyString(const char* key) {
  std::memset(g_keyString, 0, sizeof g_keyString);
  if (key) std::strncpy(g_keyString, key, archive::kKeySize);
  return 0;
}

void BeginFileBatch() {
  if (g_batchDepth++ == 0) g_missValid = false;
}

void EndFileBatch() {
  if (g_batchDepth > 0 && --g_batchDepth == 0) g_missValid = false;
}

void ReleaseUnusedArchives() {
  for (int i = 0; i < kMaxArchives; ++i) {
    if (g_archives[i] && g_archives[i]->refCount <= 0) ReleaseArchive(i);
  }
}

// ---------------------------------------------------------------------------------------
// The archive-aware table.

static int FreeSlot() {
  for (int i = 0; i < kMaxOpenFiles; ++i) {
    if (!g_files[i]) return i;
  }
  return -1;
}

static bool OpenFromArchive(const char* path, OpenFile* record) {
  char innerPath[kMaxPath];
  int index = FindArchiveFor(path, innerPath, sizeof innerPath);
  if (index < 0) return false;
  record->inArchive = 1;
  if (OpenInner(&record->inner, index, innerPath) == 0) return true;
  g_archives[index]->refCount--;
  return false;
}

static DataFile ArcOpen(const char* path, int useCache, int, int nonBlocking) {
  if (!path) return 0;
  int slot = g_openFileCount >= kMaxOpenFiles ? -1 : FreeSlot();
  if (slot < 0) {
    LogText("同時に開けるファイルの数が限界を超えました\n");
    return 0;
  }
  OpenFile* record = static_cast<OpenFile*>(ENGINE_ALLOC_ZERO(sizeof(OpenFile)));
  if (!record) {
    LogText("ファイルの情報を格納するメモリの確保に失敗しました\n");
    return 0;
  }
  bool opened = false;
  if (g_preferPlain) {
    record->plain = PlainOpen(path, useCache, nonBlocking);
    opened = record->plain || OpenFromArchive(path, record);
  } else {
    char innerPath[kMaxPath];
    int index = FindArchiveFor(path, innerPath, sizeof innerPath);
    if (index < 0) {
      record->plain = PlainOpen(path, useCache, nonBlocking);
      opened = record->plain != nullptr;
    } else {
      record->inArchive = 1;
      opened = OpenInner(&record->inner, index, innerPath) == 0;
      if (!opened) g_archives[index]->refCount--;
    }
  }
  if (!opened) {
    MemFree(record);
    return 0;
  }
  g_files[slot] = record;
  g_openFileCount++;
  return static_cast<DataFile>(slot) | kHandleMark;
}

static int ArcClose(DataFile file) {
  OpenFile* record = FileOf(file);
  if (!record) return -1;
  if (record->inArchive) {
    CloseInner(&record->inner);
  } else {
    PlainClose(record->plain);
  }
  MemFree(record);
  g_files[file & ~kHandleMark] = nullptr;
  g_openFileCount--;
  return 0;
}

static int64_t ArcTell(DataFile file) {
  OpenFile* record = FileOf(file);
  if (!record) return -1;
  return record->inArchive ? record->inner.position : PlainTell(record->plain);
}

static int ArcSeek(DataFile file, int64_t offset, int origin) {
  OpenFile* record = FileOf(file);
  if (!record) return -1;
  if (!record->inArchive) return PlainSeek(record->plain, offset, origin);
  InnerFile* inner = &record->inner;
  int64_t target;
  switch (origin) {
    case 0: target = offset; break;
    case 1: target = inner->position + offset; break;
    case 2: target = inner->size + offset; break;
    default: return -1;
  }
  if (target < 0) target = 0;
  if (target > inner->size) target = inner->size;
  inner->position = target;
  inner->end = 0;
  return 0;
}

static size_t ArcRead(void* buffer, size_t elementSize, size_t count, DataFile file) {
  OpenFile* record = FileOf(file);
  if (!record) return 0;
  if (!record->inArchive) return PlainRead(buffer, elementSize, count, record->plain);
  return ReadInner(buffer, elementSize, count, &record->inner);
}

static int ArcIsEnd(DataFile file) {
  OpenFile* record = FileOf(file);
  if (!record) return -1;
  if (!record->inArchive) return PlainIsEnd(record->plain);
  return record->inner.end ? -1 : 0;
}

static int ArcIsReady(DataFile file) {
  OpenFile* record = FileOf(file);
  if (!record) return -1;
  if (!record->inArchive) return PlainIsReady(record->plain);
  return record->inner.pending ? 0 : 1;
}

static OpenFile* FileOf(DataFile handle) {
  if ((handle & kHandleMark) != kHandleMark) return nullptr;
  uintptr_t slot = handle & ~kHandleMark;
  if (slot >= static_cast<uintptr_t>(kMaxOpenFiles)) return nullptr;
  return g_files[slot];
}

// ---------------------------------------------------------------------------------------
// Archive lookup.

static bool IsSeparator(char c) { return c == '/' || c == '\\'; }

static void MakeArchivePath(const FullPath& full, size_t prefixLength, char* real, char* key) {
  std::memcpy(real, full.real, prefixLength);
  std::memcpy(key, full.key, prefixLength);
  real[prefixLength] = key[prefixLength] = '.';
  std::strcpy(real + prefixLength + 1, g_extension);
  size_t extLength = std::strlen(g_extension);
  for (size_t i = 0; i <= extLength; ++i) {
    char c = g_extension[i];
    key[prefixLength + 1 + i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
}

static void CopyInnerPath(const FullPath& full, size_t prefixLength, char* inner, size_t size) {
  const char* rest = full.real + prefixLength + 1;
  std::strncpy(inner, rest, size - 1);
  inner[size - 1] = '\0';
}

// Reuses the last archive while paths keep its folder prefix; otherwise tries every folder
// of the path, the shortest first, as an archive file. Returns the archive index with one
// reference taken for the caller, or -1 when the path is not in an archive.
// Archives are looked for only inside the folder the program started in (before start, the
// current folder): an archive beside a folder above it, in a directory others may write
// to, must not stand in for the program's own files. Returns the lowest component count a
// prefix must have, or -1 when the path lies outside that folder.
static int FirstArchivePrefix(const FullPath& full) {
  FullPath base;
  const char* start = g_engine.startDirectory[0] ? g_engine.startDirectory : ".";
  if (!MakeFullPath(start, &base)) return -1;
  if (base.count == 0) return 1;  // started at the root: every folder is inside it
  if (full.count <= base.count || std::memcmp(full.key, base.key, base.length) != 0 ||
      full.key[base.length] != '\\')
    return -1;
  return base.count + 1;
}

static int FindArchiveFor(const char* path, char* innerPath, size_t innerSize) {
  FullPath full;
  if (!MakeFullPath(path, &full) || full.count < 2) return -1;
  const int first = FirstArchivePrefix(full);
  if (first < 0) return -1;
  size_t extLength = std::strlen(g_extension);
  if (g_lastArchive >= 0) {
    size_t prefix = std::strlen(g_lastPrefix);
    if (prefix > full.separators[first - 1] && prefix < full.length &&
        std::memcmp(full.key, g_lastPrefix, prefix) == 0 &&
        full.key[prefix] == '\\') {
      char key[kMaxPath];
      char real[kMaxPath];
      MakeArchivePath(full, prefix, real, key);
      int index = OpenArchive(g_lastArchiveReal, key);
      if (index >= 0) {
        CopyInnerPath(full, prefix, innerPath, innerSize);
        return index;
      }
    }
  }
  size_t folder = full.separators[full.count - 1];
  if (g_batchDepth > 0 && g_missValid && std::strlen(g_missFolder) == folder &&
      std::memcmp(full.key, g_missFolder, folder) == 0)
    return -1;
  // The root itself is never a prefix: its archive would be a relative name.
  for (int c = first; c < full.count; ++c) {
    size_t prefix = full.separators[c];
    if (prefix + 2 + extLength > kMaxPath) break;
    char key[kMaxPath];
    char real[kMaxPath];
    MakeArchivePath(full, prefix, real, key);
    int index = OpenArchive(real, key);
    if (index < 0) continue;
    std::memcpy(g_lastPrefix, full.key, prefix);
    g_lastPrefix[prefix] = '\0';
    std::strcpy(g_lastArchiveReal, real);
    g_lastArchive = index;
    CopyInnerPath(full, prefix, innerPath, innerSize);
    return index;
  }
  if (g_batchDepth > 0) {
    std::memcpy(g_missFolder, full.key, folder);
    g_missFolder[folder] = '\0';
    g_missValid = true;
  }
  return -1;
}

static char FoldLetter(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Appends the components of text; '.' and empty ones are skipped, '..' removes the last.
// Two-byte characters of the request are kept whole so their second byte never splits.
static bool AddComponents(const char* text, bool leadBytes, bool anySeparator, FullPath* out) {
  size_t i = 0;
  while (text[i]) {
    while (text[i] && (text[i] == '/' || (anySeparator && text[i] == '\\'))) ++i;
    size_t start = i;
    while (text[i] && !(text[i] == '/' || (anySeparator && text[i] == '\\'))) {
      if (leadBytes && IsLeadByte(static_cast<unsigned char>(text[i])) && text[i + 1]) ++i;
      ++i;
    }
    size_t length = i - start;
    if (length == 0 || (length == 1 && text[start] == '.')) continue;
    if (length == 2 && text[start] == '.' && text[start + 1] == '.') {
      if (out->count > 0) out->length = out->separators[--out->count];
      continue;
    }
    if (out->count >= kMaxComponents || out->length + 1 + length >= kMaxPath) return false;
    out->separators[out->count++] = out->length;
    out->real[out->length] = '/';
    out->key[out->length] = '\\';
    ++out->length;
    for (size_t k = 0; k < length; ++k) {
      char c = text[start + k];
      out->real[out->length] = c;
      bool lead = leadBytes && IsLeadByte(static_cast<unsigned char>(c)) && k + 1 < length;
      out->key[out->length] = lead ? c : FoldLetter(c);
      ++out->length;
      if (lead) {
        out->real[out->length] = out->key[out->length] = text[start + k + 1];
        ++out->length;
        ++k;
      }
    }
  }
  return true;
}

static bool MakeFullPath(const char* path, FullPath* out) {
  out->length = 0;
  out->count = 0;
  if (!IsSeparator(path[0])) {
    char current[kMaxPath];
    if (!plat::GetCurrentDir(current, sizeof current)) return false;
    if (!AddComponents(current, false, false, out)) return false;
  }
  if (!AddComponents(path, true, true, out)) return false;
  out->real[out->length] = out->key[out->length] = '\0';
  return true;
}

// ---------------------------------------------------------------------------------------
// Opening archives.

static int64_t ReadScrambled(ArchiveRecord* a, int64_t position, void* buffer, int64_t length) {
  int64_t got = PlainReadAt(a->file, position, buffer, length);
  if (got > 0) archive::Scramble(buffer, static_cast<size_t>(got), static_cast<uint64_t>(position), a->key);
  return got;
}

static bool ReadHeaderStart(ArchiveRecord* a, uint8_t* start) {
  if (ReadScrambled(a, 0, start, archive::kHeaderStartSize) !=
      static_cast<int64_t>(archive::kHeaderStartSize))
    return false;
  return start[0] == archive::kMagic0 && start[1] == archive::kMagic1;
}

static bool ReadHeader(ArchiveRecord* a) {
  uint8_t start[archive::kHeaderStartSize];
  archive::DeriveKey(g_keyString[0] ? g_keyString : nullptr, a->key);
  if (!ReadHeaderStart(a, start)) {
    archive::AlternativeKey(a->key);
    if (!ReadHeaderStart(a, start)) return false;
  }
  a->version = archive::Read16(start + 2);
  a->directorySize = archive::Read32(start + 4);
  if (a->version > archive::kMaxVersion) return false;
  uint8_t rest[archive::kHeaderRestSizeV4];
  int64_t restSize = a->version >= 4 ? archive::kHeaderRestSizeV4 : archive::kHeaderRestSize;
  if (ReadScrambled(a, archive::kHeaderStartSize, rest, restSize) != restSize) return false;
  a->dataStart = archive::Read32(rest + 0);
  a->directoryPosition = archive::Read32(rest + 4);
  a->fileTable = archive::Read32(rest + 8);
  a->directoryTable = archive::Read32(rest + 12);
  // Older archives name their files in the system's code page; before start-up that is
  // the engine's default, code page 932.
  int systemCharSet = g_engine.charSetCode ? g_engine.charSetCode : 1;
  a->charSet = a->version >= 4 ? archive::CharSetFromCodePage(archive::Read32(rest + 16)) : systemCharSet;
  return true;
}

static bool ReadDirectory(ArchiveRecord* a) {
  uint64_t end = static_cast<uint64_t>(a->directoryPosition) + a->directorySize;
  if (a->directorySize < archive::kDirEntrySize || end > static_cast<uint64_t>(a->fileSize) ||
      a->fileTable >= a->directorySize || a->directoryTable >= a->directorySize)
    return false;
  a->directory = static_cast<uint8_t*>(ENGINE_ALLOC(a->directorySize));
  if (!a->directory) return false;
  return ReadScrambled(a, a->directoryPosition, a->directory, a->directorySize) ==
         static_cast<int64_t>(a->directorySize);
}

static void FreeArchiveRecord(ArchiveRecord* a) {
  if (a->file) PlainClose(a->file);
  MemFree(a->directory);
  a->~ArchiveRecord();
  MemFree(a);
}

// An archive that cannot be read counts as no archive at all; the lookup goes on.
static int OpenArchive(const char* realPath, const char* keyName) {
  int freeIndex = -1;
  for (int i = 0; i < kMaxArchives; ++i) {
    if (g_archives[i] && std::strcmp(g_archives[i]->name, keyName) == 0) {
      g_archives[i]->refCount++;
      return i;
    }
    if (!g_archives[i] && freeIndex < 0) freeIndex = i;
  }
  if (freeIndex < 0) {
    ReleaseUnusedArchives();
    for (int i = 0; i < kMaxArchives && freeIndex < 0; ++i) {
      if (!g_archives[i]) freeIndex = i;
    }
    if (freeIndex < 0) return -1;
  }
  PlainFile* file = PlainOpen(realPath, 1, 1);
  if (!file) return -1;
  void* memory = ENGINE_ALLOC_ZERO(sizeof(ArchiveRecord));
  if (!memory) {
    PlainClose(file);
    return -1;
  }
  ArchiveRecord* a = new (memory) ArchiveRecord();
  a->file = file;
  a->fileSize = PlainSize(file);
  std::strncpy(a->name, keyName, sizeof a->name - 1);
  if (!ReadHeader(a) || !ReadDirectory(a)) {
    FreeArchiveRecord(a);
    return -1;
  }
  a->refCount = 1;
  g_archives[freeIndex] = a;
  return freeIndex;
}

static void ReleaseArchive(int index) {
  FreeArchiveRecord(g_archives[index]);
  g_archives[index] = nullptr;
  if (g_lastArchive == index) g_lastArchive = -1;
}

// ---------------------------------------------------------------------------------------
// Finding and reading inner files. Every offset read from the directory is checked
// against the directory block before it is used.

static const uint8_t* FileEntryAt(const ArchiveRecord* a, uint32_t offset) {
  uint64_t at = static_cast<uint64_t>(a->fileTable) + offset;
  if (at + archive::FileEntrySize(a->version) > a->directorySize) return nullptr;
  return a->directory + at;
}

static const uint8_t* DirEntryAt(const ArchiveRecord* a, uint32_t offset) {
  uint64_t at = static_cast<uint64_t>(a->directoryTable) + offset;
  if (at + archive::kDirEntrySize > a->directorySize) return nullptr;
  return a->directory + at;
}

static bool NameMatches(const ArchiveRecord* a, uint32_t nameOffset, const uint8_t* key,
                        size_t keyLength, uint16_t parity) {
  if (static_cast<uint64_t>(nameOffset) + 4 > a->directorySize) return false;
  const uint8_t* record = a->directory + nameOffset;
  if (archive::Read16(record) * size_t{4} != keyLength || archive::Read16(record + 2) != parity)
    return false;
  if (static_cast<uint64_t>(nameOffset) + 4 + keyLength > a->directorySize) return false;
  return std::memcmp(record + 4, key, keyLength) == 0;
}

// Returns the file-entry offset of the child of dirOffset with this name, or -1.
static int64_t FindChild(const ArchiveRecord* a, uint32_t dirOffset, const char* name,
                         size_t length, bool wantDirectory) {
  const uint8_t* dir = DirEntryAt(a, dirOffset);
  if (!dir) return -1;
  uint8_t key[kMaxPath + 4];
  uint16_t parity = 0;
  size_t keyLength = archive::MakeNameKey(name, length, a->charSet, key, sizeof key, &parity);
  if (keyLength == 0) return -1;
  uint32_t count = archive::Read32(dir + archive::kDirCount);
  uint32_t first = archive::Read32(dir + archive::kDirFirstEntry);
  size_t entrySize = archive::FileEntrySize(a->version);
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t offset = first + i * entrySize;
    if (offset > 0xFFFFFFFFu) return -1;
    const uint8_t* entry = FileEntryAt(a, static_cast<uint32_t>(offset));
    if (!entry) return -1;
    bool isDirectory = (archive::Read32(entry + archive::kEntryAttributes) & archive::kAttrDirectory) != 0;
    if (isDirectory != wantDirectory) continue;
    if (NameMatches(a, archive::Read32(entry + archive::kEntryName), key, keyLength, parity))
      return static_cast<int64_t>(offset);
  }
  return -1;
}

// Walks the inner path from the root: '.' stays, '..' goes up, a leading separator goes
// to the root. Returns the file-entry offset of a file (never a folder), or -1.
static int64_t FindInnerFile(const ArchiveRecord* a, const char* path) {
  uint32_t dir = 0;
  size_t i = 0;
  for (;;) {
    while (IsSeparator(path[i])) ++i;
    size_t start = i;
    while (path[i] && !IsSeparator(path[i])) {
      if (archive::IsLeadByteOf(a->charSet, static_cast<uint8_t>(path[i])) && path[i + 1]) ++i;
      ++i;
    }
    size_t length = i - start;
    size_t next = i;
    while (IsSeparator(path[next])) ++next;
    bool last = path[next] == '\0';
    if (length == 0) return -1;
    if (length == 1 && path[start] == '.') {
      if (last) return -1;
      continue;
    }
    if (length == 2 && path[start] == '.' && path[start + 1] == '.') {
      const uint8_t* entry = DirEntryAt(a, dir);
      if (last || !entry) return -1;
      uint32_t parent = archive::Read32(entry + archive::kDirParent);
      if (parent == archive::kNoParent) return -1;
      dir = parent;
      continue;
    }
    int64_t found = FindChild(a, dir, path + start, length, !last);
    if (found < 0 || last) return found;
    dir = archive::Read32(FileEntryAt(a, static_cast<uint32_t>(found)) + archive::kEntryDataOffset);
  }
}

static int LoadCompressed(InnerFile* inner, ArchiveRecord* a, uint32_t compressedSize) {
  uint8_t* packed = static_cast<uint8_t*>(ENGINE_ALLOC(compressedSize ? compressedSize : 1));
  if (!packed) return -1;
  int result = -1;
  {
    std::lock_guard<std::mutex> guard(a->lock);
    if (ReadScrambled(a, inner->dataPosition, packed, compressedSize) == compressedSize) result = 0;
  }
  // The block's own size must agree with the directory before anything is allocated.
  if (result == 0 && DecodeArchiveData(packed, compressedSize, nullptr, 0) != inner->size) result = -1;
  if (result == 0) {
    inner->data = static_cast<uint8_t*>(ENGINE_ALLOC(inner->size ? inner->size : 1));
    if (!inner->data || DecodeArchiveData(packed, compressedSize, inner->data, inner->size) != inner->size)
      result = -1;
  }
  MemFree(packed);
  if (result < 0) {
    MemFree(inner->data);
    inner->data = nullptr;
  }
  return result;
}

static int OpenInner(InnerFile* inner, int archiveIndex, const char* innerPath) {
  ArchiveRecord* a = g_archives[archiveIndex];
  int64_t offset = FindInnerFile(a, innerPath);
  if (offset < 0) return -1;
  const uint8_t* entry = FileEntryAt(a, static_cast<uint32_t>(offset));
  uint32_t dataOffset = archive::Read32(entry + archive::kEntryDataOffset);
  uint32_t dataSize = archive::Read32(entry + archive::kEntryDataSize);
  uint32_t compressed = a->version >= 2 ? archive::Read32(entry + archive::kEntryCompressedSize)
                                        : archive::kNotCompressed;
  std::memset(inner, 0, sizeof *inner);
  inner->archive = archiveIndex;
  inner->entry = static_cast<uint32_t>(offset);
  inner->dataPosition = static_cast<int64_t>(a->dataStart) + dataOffset;
  inner->size = dataSize;
  uint32_t stored = compressed == archive::kNotCompressed ? dataSize : compressed;
  if (inner->dataPosition + stored > a->fileSize) return -1;
  if (compressed != archive::kNotCompressed) return LoadCompressed(inner, a, compressed);
  return 0;
}

static void CloseInner(InnerFile* inner) {
  MemFree(inner->data);
  inner->data = nullptr;
  ArchiveRecord* a = g_archives[inner->archive];
  if (a) a->refCount--;
}

static size_t ReadInner(void* buffer, size_t elementSize, size_t count, InnerFile* inner) {
  if (elementSize == 0 || count == 0) return 0;
  if (inner->position >= inner->size) {
    inner->end = 1;
    return 0;
  }
  uint64_t remain = static_cast<uint64_t>(inner->size - inner->position);
  uint64_t want = count > remain / elementSize ? remain : uint64_t{count} * elementSize;
  int64_t got;
  if (inner->data) {
    std::memcpy(buffer, inner->data + inner->position, static_cast<size_t>(want));
    got = static_cast<int64_t>(want);
  } else {
    ArchiveRecord* a = g_archives[inner->archive];
    std::lock_guard<std::mutex> guard(a->lock);
    got = ReadScrambled(a, inner->dataPosition + inner->position, buffer, static_cast<int64_t>(want));
  }
  if (got <= 0) return 0;
  inner->position += got;
  inner->end = 0;
  return static_cast<size_t>(got) / elementSize;
}

// ---------------------------------------------------------------------------------------
// The decompressor. A block is a 9-byte header (decompressed size, compressed size with the
// header, marker byte) and a byte sequence where the marker introduces a back-reference.

static bool TakeBytes(const uint8_t*& in, const uint8_t* end, int count, uint32_t* value) {
  if (end - in < count) return false;
  *value = 0;
  for (int i = 0; i < count; ++i) *value |= static_cast<uint32_t>(in[i]) << (8 * i);
  in += count;
  return true;
}

int64_t DecodeArchiveData(const void* source, size_t sourceSize, void* output, size_t outputSize) {
  if (!source || sourceSize < archive::kCompressHeaderSize) return -1;
  const uint8_t* in = static_cast<const uint8_t*>(source);
  uint32_t total = archive::Read32(in);
  uint32_t packed = archive::Read32(in + 4);
  uint8_t marker = in[8];
  if (packed < archive::kCompressHeaderSize || packed > sourceSize) return -1;
  // A 4-byte back-reference yields at most 8195 bytes: a larger announced size is a lie
  // that must not turn into a huge allocation.
  if (total > static_cast<uint64_t>(packed - archive::kCompressHeaderSize) * 2049) return -1;
  if (!output) return total;
  if (outputSize < total) return -1;
  uint8_t* out = static_cast<uint8_t*>(output);
  const uint8_t* end = in + packed;
  in += archive::kCompressHeaderSize;
  uint64_t written = 0;
  while (in < end) {
    uint8_t c = *in++;
    if (c != marker) {
      if (written >= total) return -1;
      out[written++] = c;
      continue;
    }
    if (in >= end) return -1;
    c = *in++;
    if (c == marker) {
      if (written >= total) return -1;
      out[written++] = marker;
      continue;
    }
    uint32_t code = c > marker ? c - 1u : c;
    uint32_t length = code >> 3;
    uint32_t extra = 0;
    if ((code & 4) && !TakeBytes(in, end, 1, &extra)) return -1;
    length += extra * 32 + 4;
    uint32_t distanceBytes = (code & 3) + 1;
    uint32_t distance = 0;
    if (distanceBytes > 3 || !TakeBytes(in, end, static_cast<int>(distanceBytes), &distance)) return -1;
    distance += 1;
    if (distance > written || written + length > total) return -1;
    for (uint32_t k = 0; k < length; ++k, ++written) out[written] = out[written - distance];
  }
  return written == total ? static_cast<int64_t>(total) : -1;
}

// File access: every loader reads through one table of file operations and through the
// byte streams built on it. The default table also finds files inside archives: a folder
// on a file's path may be replaced by an archive file named like the folder with the
// archive extension (default "ARK").
#pragma once
#include <cstddef>
#include <cstdint>

// A file handle of the installed table; 0 means none.
using DataFile = uintptr_t;

// Local calendar time of a file, as find first / next report it.
struct FileDate {
  int32_t year, month, day, hour, minute, second;
};

struct FileFindInfo {
  char name[260];
  int32_t directory;  // 1 for a folder
  uint64_t size;
  FileDate created;
  FileDate lastWrite;
};

// The table of file operations, in this order. Open takes the path, the use-read-cache flag,
// a flag that is always 1 and the non-blocking flag; either of the first and last asks for
// the background mode with its own reading thread.
struct FileAccessTable {
  DataFile (*open)(const char* path, int useCache, int alwaysOne, int nonBlocking);
  int (*close)(DataFile file);
  int64_t (*tell)(DataFile file);
  int (*seek)(DataFile file, int64_t offset, int origin);  // origin 0 start, 1 current, 2 end
  size_t (*read)(void* buffer, size_t elementSize, size_t count, DataFile file);
  int (*isEnd)(DataFile file);    // -1 at the end, else 0
  int (*isReady)(DataFile file);  // 1 when no background operation is pending
  int (*setCurrentDir)(const char* path);
  int (*getCurrentDir)(char* buffer, size_t size);
  intptr_t (*findFirst)(const char* pattern, FileFindInfo* out);  // search or -1
  int (*findNext)(intptr_t search, FileFindInfo* out);            // 0 or -1
  int (*findClose)(intptr_t search);
};

// The loaders' calls on the installed table. Loaders open without cache, blocking.
DataFile OpenDataFile(const char* path);
int CloseDataFile(DataFile file);
int64_t TellDataFile(DataFile file);
int SeekDataFile(DataFile file, int64_t offset, int origin);
size_t ReadDataFile(void* buffer, size_t elementSize, size_t count, DataFile file);
int IsDataFileEnd(DataFile file);
int IsDataFileReady(DataFile file);
// Opens with the table's full set of flags (background mode, read cache).
DataFile OpenDataFileEx(const char* path, int useCache, int nonBlocking);
int SetDataCurrentDir(const char* path);
int GetDataCurrentDir(char* buffer, size_t size);
intptr_t FindDataFileFirst(const char* pattern, FileFindInfo* out);
int FindDataFileNext(intptr_t search, FileFindInfo* out);
int FindDataFileClose(intptr_t search);

// Installs a table (copied), or with null the built-in one: archive-aware while archives
// are in use, plain otherwise. The argument is a const FileAccessTable* or null.
int SetFileAccessTable(const void* table);
// The two built-in tables, for programs that want to wrap one of them.
const FileAccessTable* GetPlainFileAccessTable();
const FileAccessTable* GetArchiveFileAccessTable();

// Archive settings; they apply to archives opened afterwards.
int SetUseArchive(int use);              // default on
int SetArchiveExtension(const char* ext);  // default "ARK"; 1 to 63 characters, else the default
int SetArchiveKeyString(const char* key);  // at most 12 characters are used; null = none
int SetPreferPlainFiles(int prefer);     // default off

// Byte streams: a handle and six functions over a file or a block of memory. Decoders read
// through them; the owner of a stream closes it.
struct StreamFunctions {
  int64_t (*tell)(void* stream);
  int (*seek)(void* stream, int64_t offset, int origin);
  size_t (*read)(void* buffer, size_t elementSize, size_t count, void* stream);
  int (*isEnd)(void* stream);
  int (*isReady)(void* stream);
  int (*close)(void* stream);
};

struct StreamData {
  const StreamFunctions* functions;
  void* handle;
};

// Functions whose handle is a DataFile of the installed table.
const StreamFunctions* GetFileStreamFunctions();
// Functions whose handle comes from OpenMemStream.
const StreamFunctions* GetMemStreamFunctions();
// A memory stream over a block the caller keeps alive; null when out of memory.
void* OpenMemStream(const void* data, size_t size);

// Helpers that fill a StreamData: 0, or -1 when the file cannot be opened.
int OpenFileStreamData(const char* path, StreamData* out);
int OpenMemStreamData(const void* data, size_t size, StreamData* out);
int CloseStreamData(StreamData* stream);
inline int64_t StreamTell(const StreamData* s) { return s->functions->tell(s->handle); }
inline int StreamSeek(const StreamData* s, int64_t offset, int origin) {
  return s->functions->seek(s->handle, offset, origin);
}
inline size_t StreamRead(void* buffer, size_t elementSize, size_t count, const StreamData* s) {
  return s->functions->read(buffer, elementSize, count, s->handle);
}

// Decompresses a block made by the archive compressor. With a null output only the
// decompressed size is returned; -1 for a block that is not valid.
int64_t DecodeArchiveData(const void* source, size_t sourceSize, void* output, size_t outputSize);

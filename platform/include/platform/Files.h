// Files for the engine's file area and log. Paths are code-page bytes as the engine holds
// them; '\' separates like '/', and a name that does not exist with its exact letter case
// is looked up case-insensitively, component by component, as content made elsewhere
// expects.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace plat {

struct File;  // opaque read handle

File* FileOpenRead(const char* path);  // null when missing or unreadable
int64_t FileSize(File* file);
// Reads up to size bytes at the current position; returns the count, -1 on error.
int64_t FileRead(File* file, void* buffer, int64_t size);
bool FileSeek(File* file, int64_t position);
int64_t FileTell(File* file);
void FileClose(File* file);

// Appends to a file, creating it when missing (the log writes this way: open, write, close).
bool FileAppend(const char* path, const void* data, size_t size);
// Creates the file anew, empty.
bool FileCreateEmpty(const char* path);
bool FileDelete(const char* path);
bool FileExists(const char* path);
// Reads a whole file; false when it cannot be opened or read.
bool FileReadAll(const char* path, std::vector<uint8_t>* out);
// Replaces the file's contents so that a crash or a full disk leaves either the old or the
// new contents: a new file in the same folder, flushed, renamed over the old one, and the
// folder flushed.
bool FileWriteAtomic(const char* path, const void* data, size_t size);
// Writes all of data to the descriptor, going on after interruptions; false on an error.
bool FileWriteAll(int fd, const void* data, size_t size);
// The same, the new file's contents written by write (given its descriptor) as they are
// made, so a large file need not be held in memory first; write's false keeps the old file.
bool FileWriteAtomicWith(const char* path, bool (*write)(int fd, void* user), void* user);
// Makes the folder and those above it that are missing, each for its owner alone, as the
// XDG rules ask; true when the folder is there.
bool FileMakeFolders(const std::string& folder);
// The program's folder of one XDG kind: $VARIABLE/pokopen, else $HOME/HOME_FOLDER/pokopen
// (either taken only when absolute); empty when there is neither.
std::string UserFolder(const char* variable, const char* homeFolder);
// Makes a new, owner-only file with an unguessable name in the temporary folder and writes
// data to it; the path is returned for reading back and deleting.
bool FileWriteTemporary(const char* prefix, const char* suffix, const void* data, size_t size,
                        char* pathOut, size_t pathOutSize);

struct FindResult {
  char name[260] = {};
  bool directory = false;
  uint64_t size = 0;
  int32_t created[6] = {};    // local year, month, day, hour, minute, second
  int32_t lastWrite[6] = {};
};
struct Find;
// A pattern is a folder and a last component that may hold '*' and '?'.
Find* FindFirst(const char* pattern, FindResult* out);
bool FindNext(Find* find, FindResult* out);
void FindClose(Find* find);

// The real path a request resolves to (separators turned to '/', case fallback applied
// to the components that exist); used by the helpers above.
bool ResolvePath(const char* path, char* out, size_t outSize);

}  // namespace plat

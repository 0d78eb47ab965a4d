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

// Why a file could not be opened for reading: nothing is there by that name (in any letter
// case), or something is there that cannot be read, said in words.
struct FileProblem {
  bool missing = false;
  std::string why;
};
// Null when missing or unreadable. The open never blocks and anything but a regular file is
// refused (a FIFO would hang it); with no problem to fill, such a refusal is named in one
// line on standard error.
File* FileOpenRead(const char* path, FileProblem* problem = nullptr);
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
// Opens a new file at path (as the system spells it, no case fallback) for writing, in place
// of whatever is there: a link planted at the path is removed, not followed, and the file is
// made exclusively, so nothing else is written through it. The descriptor, or -1.
int FileCreateReplacing(const char* path);
bool FileDelete(const char* path);
bool FileExists(const char* path);
// Reads a whole file; false when it cannot be opened or read.
bool FileReadAll(const char* path, std::vector<uint8_t>* out, FileProblem* problem = nullptr);
// Replaces the file's contents so that a crash or a full disk leaves either the old or the
// new contents: a new file in the same folder, flushed, renamed over the old one, and the
// folder flushed. A link is written through: the file it leads to is replaced, in its own
// folder, and the link stays. The file keeps its mode (a new one is made 0644). Leftover
// temporaries of killed writers are removed, never a live writer's (each holds a lock on its
// own until it is renamed).
bool FileWriteAtomic(const char* path, const void* data, size_t size);
// Writes all of data to the descriptor, going on after interruptions; false on an error.
bool FileWriteAll(int fd, const void* data, size_t size);
// The same, the new file's contents written by write (given its descriptor) as they are
// made, so a large file need not be held in memory first; write's false keeps the old file.
bool FileWriteAtomicWith(const char* path, bool (*write)(int fd, void* user), void* user);
// The same inside a folder open at folderFd, for a name without '/': the name is never
// followed as a link (a link there is replaced), and a new file is made with mode.
bool FileWriteAtomicAt(int folderFd, const char* name, unsigned mode, bool (*write)(int fd, void* user),
                       void* user);
// Makes the folder and those above it that are missing, each for its owner alone, as the
// XDG rules ask; true when the folder is there.
bool FileMakeFolders(const std::string& folder);
// Whether the folder is one only this user can change: a folder, not a link, owned by this
// user and writable by no one else; *why says what it is instead.
bool FolderIsTheUsersOwn(const std::string& folder, std::string* why);
bool FolderIsTheUsersOwn(int folderFd, std::string* why);
// The program's folder of one XDG kind: $VARIABLE/pokopen, else $HOME/HOME_FOLDER/pokopen
// (either taken only when absolute); empty when there is neither.
std::string UserFolder(const char* variable, const char* homeFolder);
// Makes a new, owner-only file with an unguessable name in the temporary folder and writes
// data to it; the path is returned for reading back and deleting. The name is the prefix,
// the program's mark with its process number, six random letters or digits and the suffix,
// so that the program's own leftovers can be told from anyone else's.
bool FileWriteTemporary(const char* prefix, const char* suffix, const void* data, size_t size,
                        char* pathOut, size_t pathOutSize);

// Removes the temporaries FileWriteTemporary made with this prefix and suffix that are the
// player's own and whose process has ended (a killed run's); another program's files, and a
// live copy's, stay. Called once the single-instance lock is held.
void FileRemoveStaleTemporaries(const char* prefix, const char* suffix);

// For tests of failing disks: opens of the file at path (as given) fail with openError, and
// reads of it with readError (0 for none); both 0 ends it.
void SetFileFaultForTests(const char* path, int openError, int readError);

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

// Whole-file reads and writes for save data, over the platform's files.
#include "engine/SaveData.h"

#include <cstring>
#include <vector>

#include "platform/Files.h"

// The result is the file's full size even when capacity cut the copy short: a 10-byte file read
// into 4 bytes copies 4 and returns 10. A failed open or a short read gives -1.
long ReadWholeFile(const char* path, void* buffer, size_t capacity) {
  plat::File* file = plat::FileOpenRead(path);
  if (!file) return -1;
  int64_t size = plat::FileSize(file);
  int64_t want = size < static_cast<int64_t>(capacity) ? size : static_cast<int64_t>(capacity);
  int64_t got = plat::FileRead(file, buffer, want);
  plat::FileClose(file);
  if (got != want) return -1;
  return static_cast<long>(size);
}

int WriteWholeFileSafely(const char* path, const void* data, size_t size) {
  return plat::FileWriteAtomic(path, data, size) ? 0 : -1;
}

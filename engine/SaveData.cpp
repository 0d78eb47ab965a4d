// Whole-file reads and writes for save data, over the platform's files.
#include "engine/SaveData.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/Files.h"

// Save data is read into the caller's buffer, giving the file's size, -1 when the file is missing
// or -2 with a reason in why, and is replaced through the platform's atomic write.
long ReadWholeFile(const char* path, void* buffer, size_t capacity, char* why, size_t whySize) {
  plat::FileProblem problem;
  plat::File* file = plat::FileOpenRead(path, &problem);
  long result = -1;
  if (file) {
    int64_t size = plat::FileSize(file);
    // A 100-byte file and a 40-byte buffer read 40 bytes yet return 100, so a result above
    // capacity means partial data.
    int64_t want = size < static_cast<int64_t>(capacity) ? size : static_cast<int64_t>(capacity);
    int64_t got = plat::FileRead(file, buffer, want);
    if (got == want) result = static_cast<long>(size);
    else problem.why = got < 0 ? std::strerror(errno) : "it was cut short while being read";
    plat::FileClose(file);
  }
  if (result >= 0 || problem.missing) return result;
  if (why && whySize) std::snprintf(why, whySize, "%s", problem.why.c_str());
  return -2;
}

int WriteWholeFileSafely(const char* path, const void* data, size_t size) {
  return plat::FileWriteAtomic(path, data, size) ? 0 : -1;
}

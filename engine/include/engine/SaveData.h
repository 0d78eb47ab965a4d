// Small whole-file reads and crash-safe whole-file writes, for a program's own save data.
#pragma once
#include <cstddef>

// Reads up to capacity bytes of a file into buffer. Returns the file's full size in bytes
// (which may be larger than capacity), -1 when there is no such file, or -2 when there is
// one that cannot be read (not a regular file, no permission, a failing disk): the reason
// goes into why when given. A file that could not be read must not be written over, since
// what it holds is not known.
long ReadWholeFile(const char* path, void* buffer, size_t capacity, char* why = nullptr, size_t whySize = 0);
// Replaces a file's contents so that a crash or a full disk leaves either the old or the new
// contents, never a mix or an empty file. 0 on success, -1 on failure (the old file stays).
int WriteWholeFileSafely(const char* path, const void* data, size_t size);

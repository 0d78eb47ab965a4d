// What File.cpp (the plain layer over platform files) and Archive.cpp (the archive-aware
// layer) share, and the batch calls BaseImage.cpp makes around a picture and its companion.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/File.h"

struct PlainFile;

// The plain layer. useCache or nonBlocking selects the background mode with a worker thread.
PlainFile* PlainOpen(const char* path, int useCache, int nonBlocking);
int PlainClose(PlainFile* file);
int64_t PlainTell(PlainFile* file);
int PlainSeek(PlainFile* file, int64_t offset, int origin);
size_t PlainRead(void* buffer, size_t elementSize, size_t count, PlainFile* file);
int PlainIsEnd(PlainFile* file);
int PlainIsReady(PlainFile* file);
int64_t PlainSize(PlainFile* file);
// Reads length bytes at position and waits for them even in non-blocking mode; returns the
// bytes read (fewer at the end of the file), -1 when the read failed.
int64_t PlainReadAt(PlainFile* file, int64_t position, void* buffer, int64_t length);

// The current directory and find operations both tables share.
int PlainSetCurrentDir(const char* path);
int PlainGetCurrentDir(char* buffer, size_t size);
intptr_t PlainFindFirst(const char* pattern, FileFindInfo* out);
int PlainFindNext(intptr_t search, FileFindInfo* out);
int PlainFindClose(intptr_t search);

// Archive.cpp: releases the archives no open file uses.
void ReleaseUnusedArchives();
// Opens between these two calls may take a folder's "no archive here" from the previous
// open in the same folder instead of searching again. Batches nest.
void BeginFileBatch();
void EndFileBatch();

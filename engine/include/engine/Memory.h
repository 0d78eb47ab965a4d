// The tracked allocator: every engine block records the source file and line that asked
// for it, so blocks still alive at shutdown can be listed in the log.
#pragma once
#include <cstddef>

void* MemAlloc(size_t size, const char* file, int line);
void* MemAllocZero(size_t size, const char* file, int line);
void* MemRealloc(void* block, size_t size, const char* file, int line);
int MemFree(void* block);
void DumpMemory();
int CheckMemory();
int LogMemoryTotals();
int GetMemoryTotalSize();
int GetMemoryBlockCount();
int SetMemoryTraceSize(int size);
int SetMemoryTraceAll(int flag);
int SetMemoryTotalsLog(int flag);
int SetMemoryCheckEachTime(int flag);

#define ENGINE_ALLOC(size) MemAlloc((size), __FILE__, __LINE__)
#define ENGINE_ALLOC_ZERO(size) MemAllocZero((size), __FILE__, __LINE__)
#define ENGINE_REALLOC(block, size) MemRealloc((block), (size), __FILE__, __LINE__)

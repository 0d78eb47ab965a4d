// Placeholder allocator until the tracked one lands: plain heap blocks.
#include <cstdlib>
#include <cstring>

#include "engine/Memory.h"

void* MemAlloc(size_t size, const char*, int) { return std::malloc(size ? size : 1); }
void* MemAllocZero(size_t size, const char*, int) { return std::calloc(1, size ? size : 1); }
void* MemRealloc(void* block, size_t size, const char*, int) { return std::realloc(block, size ? size : 1); }
int MemFree(void* block) { std::free(block); return 0; }
void DumpMemory() {}
int CheckMemory() { return 0; }
int LogMemoryTotals() { return -1; }
int GetMemoryTotalSize() { return 0; }
int GetMemoryBlockCount() { return 0; }
int SetMemoryTraceSize(int) { return 0; }
int SetMemoryTraceAll(int) { return 0; }
int SetMemoryTotalsLog(int) { return 0; }
int SetMemoryCheckEachTime(int) { return 0; }

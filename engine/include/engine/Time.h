// Clocks and random numbers. The millisecond clock is the platform's timer at its finest
// period; the microsecond clock uses the high-resolution counter when start-up found it
// at least as fine. Random numbers come from MT19937, seeded at start-up from the clock.
#pragma once
#include <cstdint>

int GetTimeMs();                          // milliseconds, masked to 31 bits (wraps)
uint64_t GetTimeUs(int source);           // microseconds; source 1 asks for the CPU's cycle counter
int WaitMilliseconds(int milliseconds);   // keeps the message pump going while it sleeps
int IsPerformanceCounterUsed();
int SeedRandom(int seed);
int RandomInt(int max);                   // 0 .. max inclusive
uint32_t NextRandomWord();                // the raw generator output behind RandomInt

// The platform clock. Only this layer touches real time; the headless backend runs a
// virtual clock that a present moves to the next 60 Hz tick and a sleep moves forward.
#pragma once
#include <cstdint>

namespace plat {
uint32_t TimeMs();              // milliseconds since the platform started (wraps)
uint64_t PerfCounter();         // high-resolution counter
uint64_t PerfFrequency();       // counts per second
void SleepMs(uint32_t ms);      // 0 yields
uint32_t TimerMinPeriod();      // finest timer period in ms
void TimerBeginPeriod(uint32_t ms);
void TimerEndPeriod(uint32_t ms);
}  // namespace plat

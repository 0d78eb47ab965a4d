// Placeholder clocks until the full time area lands.
#include "Areas.h"
#include "platform/Clock.h"

void QueryPerformanceCounterAtStart() {}
void ChooseTimer() { plat::TimerBeginPeriod(1); }
void EndTimerPeriod() { plat::TimerEndPeriod(1); }
int SeedRandom(int) { return 0; }
int GetTimeMs() { return static_cast<int>(plat::TimeMs() & 0x7FFFFFFF); }

// Clocks and random numbers. The millisecond clock is the platform timer, run at its
// finest period while the engine is up; the microsecond clock is the high-resolution
// counter when start-up saw it update at least as often as the timer. Random numbers come
// from MT19937 with the 1998 seeding, so a constant seed repeats the published sequence.
#include <cstdint>

#include "Areas.h"
#include "SystemState.h"
#include "engine/Log.h"
#include "engine/Time.h"
#include "engine/Window.h"
#include "platform/Clock.h"
#include "platform/System.h"

namespace {

// Clock state.
uint64_t g_perfFrequency = 0;
int g_perfCounterUsed = 0;
uint32_t g_timerPeriod = 0;
int g_timerPeriodBegun = 0;

// Generator state: the state vector, its tempered outputs and the next output to hand out.
constexpr int kWords = 624;
constexpr int kShift = 397;
uint32_t g_state[kWords];
uint32_t g_output[kWords];
int g_position = kWords;
int g_seeded = 0;

// How long WaitMilliseconds spins at the end instead of sleeping, in microseconds.
constexpr int64_t kSpinUs = 4000;
// Timer choice: how many updates of either clock settle it, and the longest it may take.
constexpr int kUpdatesToDecide = 60;
constexpr uint32_t kMeasureLimitMs = 1000;

void MeasureTimers(int* timerUpdates, int* counterUpdates);
void GenerateWords();

}  // namespace

void QueryPerformanceCounterAtStart() {
  g_perfFrequency = plat::PerfFrequency();
  g_perfCounterUsed = g_perfFrequency != 0;
}

void ChooseTimer() {
  QueryPerformanceCounterAtStart();
  g_timerPeriod = plat::TimerMinPeriod();
  plat::TimerBeginPeriod(g_timerPeriod);
  g_timerPeriodBegun = 1;
  g_engine.timerPeriod = g_timerPeriod;
  int timerUpdates = 0, counterUpdates = 0;
  if (g_perfCounterUsed) {
    LogText("タイマーの精度を検査します\n");
    MeasureTimers(&timerUpdates, &counterUpdates);
    LogFormat("精度結果 更新回数 マルチメディアタイマー：%d  パフォーマンスカウンター：%d", timerUpdates,
              counterUpdates);
    LogText(" ");
  }
  // A tie keeps the counter; without a counter there is nothing to choose.
  if (!g_perfCounterUsed || timerUpdates > counterUpdates) {
    LogFormat("Multi Media Timer を使用します Timer 精度 : %d.00 ms ", static_cast<int>(g_timerPeriod));
    g_perfCounterUsed = 0;
  } else {
    LogFormat("パフォーマンスカウンターを使用します タイマー精度 : %lf KHz ", g_perfFrequency / 1000.0);
  }
  LogText(" ");
}

void EndTimerPeriod() {
  if (!g_timerPeriodBegun) return;
  plat::TimerEndPeriod(g_timerPeriod);
  g_timerPeriodBegun = 0;
}

int GetTimeMs() { return static_cast<int>(plat::TimeMs() & 0x7FFFFFFF); }

uint64_t GetTimeUs(int source) {
  // 128-bit products: a counter of any size times a million cannot overflow.
  if (source == 1 && g_engine.tscAvailable && g_engine.initialised && g_engine.cpuCyclesPerSecond)
    return static_cast<uint64_t>(static_cast<unsigned __int128>(plat::ReadTimeStampCounter()) * 1000000u /
                                 g_engine.cpuCyclesPerSecond);
  if (!g_perfCounterUsed || g_perfFrequency == 0) return static_cast<uint64_t>(plat::TimeMs()) * 1000u;
  return static_cast<uint64_t>(static_cast<unsigned __int128>(plat::PerfCounter()) * 1000000u / g_perfFrequency);
}

int WaitMilliseconds(int milliseconds) {
  int64_t waitUs = static_cast<int64_t>(milliseconds) * 1000;
  uint64_t target = GetTimeUs(0) + (waitUs > 0 ? static_cast<uint64_t>(waitUs) : 0);
  // Sleep while more than the last few milliseconds remain, keeping the window alive;
  // a closed window only cuts the sleeping part short.
  if (waitUs > kSpinUs) {
    while (PumpMessages() == 0 && GetTimeUs(0) + kSpinUs < target) plat::SleepMs(1);
  }
  while (GetTimeUs(0) < target) {
  }
  return 0;
}

int IsPerformanceCounterUsed() { return g_perfCounterUsed; }

int SeedRandom(int seed) {
  uint32_t s = static_cast<uint32_t>(seed);
  // Two steps of s <- 69069 s + 1 per word: the upper halves of both make the word.
  for (int i = 0; i < kWords; ++i) {
    g_state[i] = (s & 0xFFFF0000u) | ((s * 69069u + 1u) >> 16);
    s = s * 475559465u + 69070u;
  }
  g_seeded = 1;
  GenerateWords();
  return 0;
}

uint32_t NextRandomWord() {
  if (g_position >= kWords) {
    if (!g_seeded) SeedRandom(4357);
    else GenerateWords();
  }
  return g_output[g_position++];
}

int RandomInt(int max) {
  uint64_t r = NextRandomWord();
  // A negative range has no values; 0 is the one answer that is never out of bounds.
  if (max < 0) return 0;
  return static_cast<int>((r * (static_cast<uint64_t>(max) + 1)) >> 32);
}

namespace {

// Counts how often each clock changes until one has changed often enough or a second
// has passed.
void MeasureTimers(int* timerUpdates, int* counterUpdates) {
  uint32_t lastTime = plat::TimeMs();
  uint64_t lastCount = plat::PerfCounter();
  uint32_t start = plat::TimeMs();
  int timer = 0, counter = 0;
  while (counter < kUpdatesToDecide && plat::TimeMs() - start < kMeasureLimitMs) {
    uint64_t count = plat::PerfCounter();
    if (count != lastCount) {
      ++counter;
      lastCount = count;
    }
    uint32_t time = plat::TimeMs();
    if (time != lastTime) {
      ++timer;
      lastTime = time;
    }
    if (timer >= kUpdatesToDecide) break;
  }
  *timerUpdates = timer;
  *counterUpdates = counter;
}

uint32_t Temper(uint32_t w) {
  w ^= w >> 11;
  w ^= (w << 7) & 0x9D2C5680u;
  w ^= (w << 15) & 0xEFC60000u;
  w ^= w >> 18;
  return w;
}

void GenerateWords() {
  for (int k = 0; k < kWords; ++k) {
    uint32_t y = (g_state[k] & 0x80000000u) | (g_state[(k + 1) % kWords] & 0x7FFFFFFFu);
    g_state[k] = g_state[(k + kShift) % kWords] ^ (y >> 1) ^ ((y & 1u) ? 0x9908B0DFu : 0u);
    g_output[k] = Temper(g_state[k]);
  }
  g_position = 0;
}

}  // namespace

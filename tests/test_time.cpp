// Clocks and random numbers: MT19937 against published outputs, the range of RandomInt,
// the millisecond and microsecond clocks on the headless platform, waiting and the timer
// choice.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "Areas.h"
#include "SystemState.h"
#include "TestSupport.h"
#include "engine/Log.h"
#include "engine/Time.h"
#include "platform/Clock.h"
#include "platform/Headless.h"
#include "platform/Window.h"

namespace {

// Published outputs of MT19937 with the 1998 seeding routine and seed 4357.
const uint32_t kFirstTen[10] = {2867219139u, 1585203162u, 3113124129u, 2953900839u, 2463794868u,
                                3482265796u, 1164297043u, 3598195569u, 589972756u,  4112233867u};
const uint32_t kOutput625 = 1044672925u;
const uint32_t kOutput626 = 1965277612u;

TEST(Random, UnseededGeneratorStartsFromSeed4357) {
  // Each test runs in a process of its own, so nothing has drawn or seeded before.
  for (uint32_t expected : kFirstTen) EXPECT_EQ(NextRandomWord(), expected);
}

TEST(Random, Seed4357GivesThePublishedOutputsAcrossAStateVector) {
  NextRandomWord();
  NextRandomWord();
  EXPECT_EQ(SeedRandom(4357), 0);  // seeding starts over at the first output
  for (uint32_t expected : kFirstTen) EXPECT_EQ(NextRandomWord(), expected);
  for (int i = 11; i < 625; ++i) NextRandomWord();
  EXPECT_EQ(NextRandomWord(), kOutput625);
  EXPECT_EQ(NextRandomWord(), kOutput626);
}

TEST(Random, RandomIntTakesTheUpperHalfOfTheProduct) {
  SeedRandom(4357);
  std::vector<int> draws;
  for (int i = 0; i < 10; ++i) draws.push_back(RandomInt(9));
  EXPECT_EQ(draws, (std::vector<int>{6, 3, 7, 6, 5, 8, 2, 8, 1, 9}));
}

TEST(Random, RandomIntBounds) {
  SeedRandom(99);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(RandomInt(0), 0);
  // With 1, words below 2^31 give 0 and the others 1: compare with the raw words.
  SeedRandom(12345);
  std::vector<uint32_t> words;
  for (int i = 0; i < 2000; ++i) words.push_back(NextRandomWord());
  SeedRandom(12345);
  int ones = 0;
  for (uint32_t w : words) {
    int bit = RandomInt(1);
    ASSERT_EQ(bit, w >= 0x80000000u ? 1 : 0) << w;
    ones += bit;
  }
  EXPECT_GT(ones, 800);
  EXPECT_LT(ones, 1200);
  std::set<int> seen;
  for (int i = 0; i < 10000; ++i) {
    int v = RandomInt(9);
    ASSERT_GE(v, 0);
    ASSERT_LE(v, 9);
    seen.insert(v);
  }
  EXPECT_EQ(seen.size(), 10u);
  for (int i = 0; i < 1000; ++i) {
    int v = RandomInt(INT_MAX);
    ASSERT_GE(v, 0);
  }
  EXPECT_EQ(RandomInt(-5), 0);
}

TEST(Random, SameSeedSameSequenceDifferentSeedAnother) {
  SeedRandom(2024);
  std::vector<uint32_t> a;
  for (int i = 0; i < 700; ++i) a.push_back(NextRandomWord());
  SeedRandom(2024);
  std::vector<uint32_t> b;
  for (int i = 0; i < 700; ++i) b.push_back(NextRandomWord());
  EXPECT_EQ(a, b);
  SeedRandom(2025);
  EXPECT_NE(NextRandomWord(), a[0]);
  SeedRandom(-1);  // negative seeds are 32-bit patterns like any other
  NextRandomWord();
}

class HeadlessClock : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::SelectBackend("headless");
    plat::headless::Reset();
  }
};

TEST_F(HeadlessClock, MillisecondsNeverNegative) {
  plat::headless::AdvanceClockUs(uint64_t{0x80000100} * 1000);
  EXPECT_GT(plat::TimeMs(), 0x80000000u);
  int ms = GetTimeMs();
  EXPECT_GE(ms, 0);
  EXPECT_EQ(static_cast<uint32_t>(ms), plat::TimeMs() & 0x7FFFFFFFu);
}

TEST_F(HeadlessClock, MicrosecondsFollowTheChosenClock) {
  // Before start-up no counter is in use: the millisecond clock in steps of 1000.
  EXPECT_EQ(IsPerformanceCounterUsed(), 0);
  plat::headless::AdvanceClockUs(1234567);
  uint64_t us = GetTimeUs(0);
  EXPECT_EQ(us % 1000, 0u);
  EXPECT_EQ(us, 1234000u);
  QueryPerformanceCounterAtStart();
  EXPECT_EQ(IsPerformanceCounterUsed(), 1);
  uint64_t before = plat::headless::VirtualTimeUs();
  us = GetTimeUs(0);
  EXPECT_GE(us, before);
  EXPECT_LE(us, before + 10);
  // Ten virtual hours: counter x 1000000 no longer fits in 64 bits, the result still does.
  plat::headless::AdvanceClockUs(uint64_t{36000} * 1000000);
  before = plat::headless::VirtualTimeUs();
  us = GetTimeUs(0);
  EXPECT_GE(us, before);
  EXPECT_LE(us, before + 10);
}

TEST_F(HeadlessClock, WaitMillisecondsWaitsAtLeastTheTime) {
  // First on the millisecond clock, then on the counter as after start-up.
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) QueryPerformanceCounterAtStart();
    for (int ms : {0, 3, 4, 5, 20}) {
      uint64_t before = GetTimeUs(0);
      uint64_t virtualBefore = plat::headless::VirtualTimeUs();
      EXPECT_EQ(WaitMilliseconds(ms), 0);
      EXPECT_GE(GetTimeUs(0) - before, uint64_t(ms) * 1000) << ms;
      // Sleeping stops 4 ms early; the rest goes by in single reads of the clock.
      EXPECT_LE(plat::headless::VirtualTimeUs() - virtualBefore, uint64_t(ms) * 1000 + 2000) << ms;
    }
    uint64_t before = plat::headless::VirtualTimeUs();
    EXPECT_EQ(WaitMilliseconds(-10), 0);
    EXPECT_LE(plat::headless::VirtualTimeUs() - before, 10u);
  }
}

TEST_F(HeadlessClock, TimerChoiceLogsTheMeasurementAndTheChoice) {
  testsupport::ScratchDir dir("time");
  g_engine.charSetCode = 1;
  SetLogTimeStamps(0);
  SetLogFolder(dir.path().c_str());
  InitLog();
  ChooseTimer();
  std::string log = testsupport::ReadFile(dir.path() + "/Log.txt");
  // The headless counter moves on every read, the millisecond clock once in a thousand.
  EXPECT_EQ(log,
            "タイマーの精度を検査します\r\n"
            "精度結果 更新回数 マルチメディアタイマー：0  パフォーマンスカウンター：60\r\n"
            " パフォーマンスカウンターを使用します タイマー精度 : 1000000.000000 KHz \r\n"
            " ");
  EXPECT_EQ(IsPerformanceCounterUsed(), 1);
  EndTimerPeriod();
  EndTimerPeriod();  // ending twice ends once
}

}  // namespace

// The browser edition's frame clock, against simulated displays: a game loop that waits as
// the pacer says, then works for a while, on displays of several rates, starting at any
// moment within a frame, with a slow tick or a tab in the background.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <vector>

#include "../platform/web/FramePacer.h"

namespace {

using plat::web::FramePacer;

struct Display {
  double periodMs;
  double startMs = 0;            // when the game's loop first asks for a tick
  double workMs = 2;             // the game's work after each tick
  double pauseAtMs = -1;         // a tab in the background: no frames from here ...
  double pauseForMs = 0;         // ... for this long
  double slowTickAtMs = -1;      // one tick whose work takes slowTickMs
  double slowTickMs = 0;
};

// Runs the loop for DURATION ms; returns how many ticks each of the display's frames showed
// (the frame a tick's picture is put on the canvas in: the next frame to begin after it).
std::map<int64_t, int> Play(const Display& d, double durationMs, int64_t* ticks = nullptr) {
  FramePacer pacer;
  auto frameStart = [&](int64_t k) {
    // A little jitter, as a compositor's timestamps have, without drifting.
    return k * d.periodMs + 0.05 * std::sin(double(k) * 1.7);
  };
  double now = d.startMs;
  int64_t next = int64_t(std::ceil(now / d.periodMs));
  std::map<int64_t, int> shown;
  int64_t count = 0;
  bool slowDone = false;
  while (now < durationMs) {
    while (pacer.NeedsFrame()) {
      while (frameStart(next) < now) ++next;
      if (d.pauseAtMs >= 0 && frameStart(next) >= d.pauseAtMs &&
          frameStart(next) < d.pauseAtMs + d.pauseForMs) {
        next = int64_t(std::ceil((d.pauseAtMs + d.pauseForMs) / d.periodMs));
      }
      now = frameStart(next) + 0.3;  // the page's turn comes a little after the frame began
      pacer.OnFrame(frameStart(next));
      ++next;
    }
    pacer.Tick();
    ++count;
    // Put on the canvas now: shown by the frame being drawn (the last one begun).
    int64_t drawn = next - 1;
    while (frameStart(drawn + 1) <= now) ++drawn;
    shown[drawn]++;
    double work = d.workMs;
    if (!slowDone && d.slowTickAtMs >= 0 && now >= d.slowTickAtMs) {
      work = d.slowTickMs;
      slowDone = true;
    }
    now += work;
  }
  if (ticks) *ticks = count;
  return shown;
}

// Frames in [from, to) ms with no new picture, and with more than one.
void CountFrames(const std::map<int64_t, int>& shown, double periodMs, double from, double to,
                 int* empty, int* doubled) {
  *empty = *doubled = 0;
  for (int64_t k = int64_t(std::ceil(from / periodMs)); k * periodMs < to; ++k) {
    auto it = shown.find(k);
    if (it == shown.end()) ++*empty;
    else if (it->second > 1) ++*doubled;
  }
}

TEST(FramePacer, ADisplayNearSixtyHertzShowsANewPictureEveryFrame) {
  // 60 Hz as headless Chromium's frames come (a hair fast), 59.94 Hz, 60.5 Hz; the loop
  // starting anywhere within a frame, including just before one begins.
  for (double period : {16.666, 1000.0 / 59.94, 1000.0 / 60.5}) {
    for (double start : {0.0, 3.0, 8.0, 12.9, 16.0, 16.6}) {
      SCOPED_TRACE(testing::Message() << "period " << period << " start " << start);
      const std::map<int64_t, int> shown = Play({period, start}, 120000);
      int empty = 0, doubled = 0;
      // After the first second (the pacer learning the display's rate), two minutes of it.
      CountFrames(shown, period, 1000, 119000, &empty, &doubled);
      EXPECT_EQ(empty, 0);
      EXPECT_EQ(doubled, 0);
    }
  }
}

TEST(FramePacer, OtherDisplaysGiveSixtyTicksASecond) {
  struct Case { double hz; int maxPerFrame; int maxGapFrames; };
  // A faster display lets frames pass (never two ticks in one frame, none skipped longer
  // than a tick); a slower one catches up, two ticks in a frame.
  const Case cases[] = {{120, 1, 2}, {144, 1, 3}, {75, 1, 2}, {90, 1, 2}, {50, 2, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.hz << " Hz");
    const double period = 1000.0 / c.hz;
    int64_t ticks = 0;
    const std::map<int64_t, int> shown = Play({period, 5.0}, 60000, &ticks);
    EXPECT_NEAR(double(ticks), 3600.0, 3600 * 0.005);  // a minute's worth at 60 Hz
    int64_t last = -1;
    int worstGap = 0, worstCount = 0;
    for (const auto& [frame, count] : shown) {
      if (frame * period < 1000) continue;
      if (last >= 0) worstGap = std::max(worstGap, int(frame - last));
      worstCount = std::max(worstCount, count);
      last = frame;
    }
    EXPECT_LE(worstCount, c.maxPerFrame);
    EXPECT_LE(worstGap, c.maxGapFrames);
  }
}

TEST(FramePacer, ASlowTickOrABackgroundTabIsNotCaughtUpInABurst) {
  // A tick that works for 40 ms misses two frames; a tab in the background for 5 s gets no
  // frames. Afterwards a 60 Hz display goes on one tick a frame, as a vsynced window does;
  // a faster one catches up at most a tick, as the desktop's clock does.
  for (double period : {16.666, 1000.0 / 120}) {
    SCOPED_TRACE(testing::Message() << "period " << period);
    Display slow{period};
    slow.slowTickAtMs = 3000;
    slow.slowTickMs = 40;
    Display hidden{period};
    hidden.pauseAtMs = 3000;
    hidden.pauseForMs = 5000;
    for (const Display& d : {slow, hidden}) {
      const std::map<int64_t, int> shown = Play(d, 12000);
      int most = 0;
      for (const auto& [frame, count] : shown)
        if (frame * period > 1000) most = std::max(most, count);
      EXPECT_LE(most, period > 16 ? 1 : 2);
      int empty = 0, doubled = 0;
      if (period > 16) {
        CountFrames(shown, period, 8200, 12000, &empty, &doubled);
        EXPECT_EQ(empty, 0);
      }
    }
  }
}

}  // namespace

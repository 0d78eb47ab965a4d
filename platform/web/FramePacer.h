// The browser edition's frame clock: which of the browser's frames give the game a tick.
// The game ticks at 60 Hz; the browser's frames come at the display's rate, each with the
// time it began (free of whatever ran before the page got its turn). A display near 60 Hz
// gives one tick per frame, as a vsynced window does: a new picture every frame, never two
// in one. Another rate is sampled at 60 Hz on average: the frame nearest each tick is taken,
// a faster display's others let pass, a slower one's caught up on. Kept apart from the
// backend so the rule can be checked without a browser.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace plat::web {

class FramePacer {
 public:
  static constexpr double kTickMs = 1000.0 / 60;

  // Whether the next tick must wait for another of the browser's frames.
  bool NeedsFrame() const {
    if (nextTick_ == 0 || NearSixtyHertz()) return !frameSinceTick_;
    return stamp_ < nextTick_ - period_ / 2;
  }

  // A frame of the browser's began at STAMP milliseconds.
  void OnFrame(double stamp) {
    if (stamp_ > 0 && stamp > stamp_) {
      gaps_[gapCount_++ % kGaps] = stamp - stamp_;
      // The display's period: the median of the last gaps, so a frame the game was too slow
      // for (or a pause of the browser's) is not taken for the display's rate.
      if (gapCount_ >= kGaps) {
        double sorted[kGaps];
        std::copy(gaps_, gaps_ + kGaps, sorted);
        std::nth_element(sorted, sorted + kGaps / 2, sorted + kGaps);
        period_ = sorted[kGaps / 2];
      }
    }
    stamp_ = stamp;
    frameSinceTick_ = true;
  }

  // The tick is taken (after waiting for frames while NeedsFrame said so).
  void Tick() {
    if (nextTick_ == 0 || NearSixtyHertz()) {
      nextTick_ = stamp_ + kTickMs;
    } else {
      nextTick_ += kTickMs;
      // More than a tick behind (a slow tick, a tab in the background that got no frames):
      // start again from this frame rather than racing through the ticks missed, as the
      // desktop's clock does.
      if (stamp_ > nextTick_ + kTickMs) nextTick_ = stamp_ + kTickMs;
    }
    frameSinceTick_ = false;
  }

  // The frame the last tick was taken in.
  double Stamp() const { return stamp_; }

  // Within 2% of 60 Hz (59.94 Hz displays included): the game then runs at the display's
  // rate, as it does on a vsynced desktop.
  bool NearSixtyHertz() const {
    return gapCount_ >= kGaps && std::abs(period_ - kTickMs) < kTickMs * 0.02;
  }

 private:
  static constexpr int kGaps = 15;
  double stamp_ = 0, nextTick_ = 0, period_ = kTickMs, gaps_[kGaps] = {};
  uint64_t gapCount_ = 0;
  bool frameSinceTick_ = false;
};

}  // namespace plat::web

// A picture that changes from frame to frame in places, as a game's does: coloured boxes on a
// background move, change colour, appear and go, and some frames change nothing. Drawn with
// the engine; At() says what every pixel of the 640 x 480 picture must be, and WindowFit
// where a window shows that picture.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "Engine.h"

namespace testsupport {

// Where a window of w x h pixels shows the 640 x 480 picture: scaled by the largest whole
// number that fits, centred on that scale's grid, black around it.
struct WindowFit {
  int scale, left, top;
  static WindowFit Of(int w, int h) {
    const int scale = std::max(1, std::min(w / 640, h / 480));
    return {scale, (w / scale - 640) / 2 * scale, (h / scale - 480) / 2 * scale};
  }
};

class ChangingBoxes {
 public:
  explicit ChangingBoxes(uint32_t seed) : seed_(seed) {}

  // The picture of this frame (frames are numbered from 0, one step each).
  void Step(int frame) {
    Box& moving = boxes_[1 + size_t(frame % 4)];
    switch (frame % 5) {
      case 0: moving.x1 += 3, moving.x2 += 3, moving.y1 += 1, moving.y2 += 1; break;
      case 1: moving.rgb = Next() & 0xFFFFFF; break;
      case 2: {
        int x = int(Next() % 600), y = int(Next() % 440);
        boxes_.push_back({x, y, x + 1 + int(Next() % 40), y + 1 + int(Next() % 40), 0xFFFFFF});
        break;
      }
      case 3: if (boxes_.size() > 5) boxes_.pop_back(); break;
      default: break;  // nothing changes
    }
  }

  void Draw() const {
    ClearDrawTarget(nullptr);
    for (const Box& b : boxes_)
      DrawRectangle(b.x1, b.y1, b.x2, b.y2, MakeColorValue(int(b.rgb >> 16), int(b.rgb >> 8 & 0xFF), int(b.rgb & 0xFF)), 1);
  }

  // 0xRRGGBB at a pixel of the picture.
  uint32_t At(int x, int y) const {
    uint32_t rgb = 0;
    for (const Box& b : boxes_)
      if (x >= b.x1 && x < b.x2 && y >= b.y1 && y < b.y2) rgb = b.rgb;
    return rgb;
  }

 private:
  struct Box {
    int x1, y1, x2, y2;
    uint32_t rgb;
  };
  uint32_t Next() {
    seed_ = seed_ * 1664525u + 1013904223u;
    return seed_ >> 8;
  }

  uint32_t seed_;
  std::vector<Box> boxes_ = {{0, 0, 640, 480, 0x14283C}, {100, 100, 300, 200, 0xC80A0A}, {400, 300, 640, 480, 0x0AC85A},
                             {20, 400, 90, 470, 0x5050F0}, {500, 30, 520, 50, 0xF0F050}};
};

}  // namespace testsupport

// Two-dimensional drawing checked pixel for pixel on the frames the headless platform
// captures: positions, clipping, stretching and mirroring, parts, rotation, brightness,
// blending, colour keys, alpha companions, boxes, and the batch that carries it all.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "Pictures.h"
#include "TestSupport.h"

using namespace testsupport;

namespace {

constexpr double kPi = 3.14159265358979323846;

class Draw2D : public ::testing::Test {
 protected:
  void SetUp() override {
    SetClearColor(0, 0, 0);
    ASSERT_EQ(StartHeadlessEngine(), 0);
    ASSERT_EQ(SelectDrawTarget(-2), 0);
  }
  void TearDown() override {
    DeleteAllGraphs(0);
    EndEngine();
  }
};

// Compares a whole frame with what each pixel should be; reports the first few misses.
void ExpectFrame(const Frame& f, const std::function<uint32_t(int, int)>& want) {
  ASSERT_EQ(f.width, 640);
  ASSERT_EQ(f.height, 480);
  int misses = 0;
  for (int y = 0; y < f.height; ++y) {
    for (int x = 0; x < f.width; ++x) {
      uint32_t expected = want(x, y) & 0xFFFFFF;
      if (f.at(x, y) == expected) continue;
      if (++misses <= 5)
        ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << std::hex << f.at(x, y) << ", want " << expected;
    }
  }
  EXPECT_EQ(misses, 0);
}

uint32_t Pattern(int x, int y) { return Picture::PatternAt(x, y) & 0xFFFFFF; }

int64_t FloorDiv(int64_t n, int64_t d) {
  if (d < 0) n = -n, d = -d;
  return n >= 0 ? n / d : -((-n + d - 1) / d);
}

// The texel a pixel centre samples when [a, b) of the screen shows the whole size
// (a > b mirrors): u = (c - a + 0.5) / (b - a).
int TexelAt(int c, int a, int b, int size) { return int(FloorDiv(int64_t(2 * (c - a) + 1) * size, 2 * int64_t(b - a))); }

uint32_t Mul8(uint32_t a, uint32_t b) { return uint32_t(std::lround(a * b / 255.0)); }
uint32_t Scale(uint32_t rgb, uint32_t k) {
  return Mul8((rgb >> 16) & 255, k) << 16 | Mul8((rgb >> 8) & 255, k) << 8 | Mul8(rgb & 255, k);
}

}  // namespace

// --- positions and clipping -----------------------------------------------------------------

struct AtCase {
  int width, height, x, y;
};

TEST_F(Draw2D, GraphAtWholePositionsLandsTexelForTexelAndClipsWithTheTextureShifted) {
  const AtCase cases[] = {
      {40, 30, 10, 20},     // plain
      {40, 30, 0, 0},       // at the corner
      {40, 30, 620, 465},   // cut at the right and bottom edges
      {40, 30, -13, -7},    // cut at the left and top: u and v move with the corner
      {640, 480, -100, 0},  // two textures (512 + 128), the first 100 columns cut
      {640, 480, 0, 0},     // the seam between the textures
      {640, 480, 700, 0},   // wholly outside: nothing
      {130, 70, 300, 400},
  };
  for (const AtCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " at " << c.x << "," << c.y);
    Picture p(c.width, c.height);
    p.FillPattern();
    int g = p.MakeGraph();
    ASSERT_NE(g, -1);
    ClearDrawTarget(nullptr);
    EXPECT_EQ(DrawGraphAt(c.x, c.y, g, 0), 0);
    ExpectFrame(Present(), [&](int x, int y) {
      int u = x - c.x, v = y - c.y;
      return u >= 0 && v >= 0 && u < c.width && v < c.height ? Pattern(u, v) : 0u;
    });
    DeleteGraphHandle(g);
  }
}

struct StretchCase {
  int x1, y1, x2, y2;
};

TEST_F(Draw2D, StretchedDrawsScaleAndSwappedCornersMirror) {
  Picture p(40, 30);
  p.FillPattern();
  int g = p.MakeGraph();
  const StretchCase cases[] = {
      {20, 20, 100, 80},    // twice the size
      {100, 20, 20, 80},    // mirrored left to right
      {20, 80, 100, 20},    // upside down
      {300, 200, 320, 215}, // half the size
      {-30, -10, 50, 50},   // cut at the top-left: the texture coordinates follow
      {600, 440, 670, 500}, // cut at the bottom-right
      {610, 100, 530, 160}, // mirrored and scaled by 2
  };
  for (const StretchCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x1 << "," << c.y1 << " - " << c.x2 << "," << c.y2);
    ClearDrawTarget(nullptr);
    EXPECT_EQ(DrawGraphStretched(c.x1, c.y1, c.x2, c.y2, g, 0), 0);
    int left = std::min(c.x1, c.x2), right = std::max(c.x1, c.x2);
    int top = std::min(c.y1, c.y2), bottom = std::max(c.y1, c.y2);
    ExpectFrame(Present(), [&](int x, int y) {
      if (x < left || x >= right || y < top || y >= bottom) return 0u;
      return Pattern(TexelAt(x, c.x1, c.x2, 40), TexelAt(y, c.y1, c.y2, 30));
    });
  }
  EXPECT_EQ(DrawGraphStretched(10, 10, 10, 50, g, 0), -1);
  EXPECT_EQ(DrawGraphStretched(10, 10, 50, 10, g, 0), -1);
}

struct PartCase {
  int x, y, sx, sy, w, h, mirror;
  int region[4];  // draw region in force
};

TEST_F(Draw2D, PartDrawsShowOnlyTheSourceRectangle) {
  Picture p(64, 48);
  p.FillPattern();
  int g = p.MakeGraph();
  const PartCase cases[] = {
      {50, 60, 10, 5, 20, 15, 0, {0, 0, 640, 480}},
      {50, 60, 10, 5, 20, 15, 1, {0, 0, 640, 480}},   // mirrored inside the part
      {630, 470, 0, 0, 30, 30, 0, {0, 0, 640, 480}},  // cut by the screen
      {100, 100, 0, 0, 64, 48, 0, {120, 110, 150, 400}},  // cut by the draw region
      {100, 100, 30, 20, 0, 10, 0, {0, 0, 640, 480}},     // nothing wide
  };
  for (const PartCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "part " << c.sx << "," << c.sy << " mirror " << c.mirror);
    SetDrawRegion(0, 0, 640, 480);
    ClearDrawTarget(nullptr);
    SetDrawRegion(c.region[0], c.region[1], c.region[2], c.region[3]);
    EXPECT_EQ(DrawGraphPart(c.x, c.y, c.sx, c.sy, c.w, c.h, g, 0, c.mirror), 0);
    // The region in force is back afterwards.
    int r[4];
    GetDrawRegion(&r[0], &r[1], &r[2], &r[3]);
    EXPECT_EQ(r[2], c.region[2]);
    ExpectFrame(Present(), [&](int x, int y) {
      if (x < c.region[0] || x >= c.region[2] || y < c.region[1] || y >= c.region[3]) return 0u;
      int i = x - c.x, j = y - c.y;
      if (i < 0 || j < 0 || i >= c.w || j >= c.h) return 0u;
      return Pattern(c.mirror ? c.sx + c.w - 1 - i : c.sx + i, c.sy + j);
    });
  }
}

TEST_F(Draw2D, AnEmptyDrawRegionMakesEveryDrawANoOp) {
  Picture p(16, 16);
  p.FillPattern();
  int g = p.MakeGraph();
  ClearDrawTarget(nullptr);
  EXPECT_EQ(SetDrawRegion(100, 100, 100, 200), 0);
  EXPECT_EQ(DrawGraphAt(100, 100, g, 0), 0);
  EXPECT_EQ(DrawGraphStretched(0, 0, 640, 480, g, 0), 0);
  EXPECT_EQ(DrawGraphRotated(320, 240, 2.0, 1.0, g, 0, 0), 0);
  EXPECT_EQ(DrawGraphPart(0, 0, 0, 0, 16, 16, g, 0, 0), 0);
  EXPECT_EQ(DrawRectangle(0, 0, 640, 480, MakeColorValue(255, 255, 255), 1), 0);
  EXPECT_EQ(DrawGraphAt(100, 100, -1, 0), 0);  // not even the handle is looked at
  ExpectFrame(Present(), [](int, int) { return 0u; });
  // A region with room again draws.
  EXPECT_EQ(SetDrawRegion(0, 0, 640, 480), 0);
  EXPECT_EQ(DrawGraphAt(0, 0, -1, 0), -1);
  EXPECT_EQ(DrawRectangle(0, 0, 1, 1, MakeColorValue(255, 255, 255), 1), 0);
  EXPECT_EQ(Present().at(0, 0), 0xFFFFFFu);
}

// --- rotation -------------------------------------------------------------------------------

TEST_F(Draw2D, RotatedByZeroWithAnEvenSizeCoversThePixelsOfThePlainDraw) {
  Picture p(40, 30);
  p.FillPattern();
  int g = p.MakeGraph();
  ClearDrawTarget(nullptr);
  EXPECT_EQ(DrawGraphRotated(320, 240, 1.0, 0.0, g, 0, 0), 0);
  Frame rotated = Present();
  ClearDrawTarget(nullptr);
  DrawGraphAt(320 - 20, 240 - 15, g, 0);
  Frame plain = Present();
  EXPECT_EQ(rotated.pixels, plain.pixels);
  EXPECT_EQ(DrawGraphRotated(320, 240, 0.0, 0.5, g, 0, 0), -1);
}

// Where a quarter turn puts the picture: the rectangle it covers and how its pixels map
// back to texels (turns of 90 degrees clockwise on the screen).
struct TurnCase {
  int w, h;
  int quarter;          // 1, 2 or 3 quarter turns
  int about[2];         // rotation point for DrawGraphRotatedAbout, or -1 for DrawGraphRotated
  int left, top;        // the covered rectangle's top-left
};

TEST_F(Draw2D, QuarterTurnsOfOddAndEvenSizesLandTexelForTexel) {
  const TurnCase cases[] = {
      {40, 30, 1, {-1, -1}, 305, 220}, {40, 30, 2, {-1, -1}, 300, 225}, {40, 30, 3, {-1, -1}, 305, 220},
      {41, 31, 1, {-1, -1}, 305, 220}, {41, 31, 2, {-1, -1}, 300, 225}, {41, 31, 3, {-1, -1}, 305, 220},
      {41, 30, 1, {-1, -1}, 305, 220}, {41, 30, 2, {-1, -1}, 300, 225}, {40, 31, 3, {-1, -1}, 305, 220},
      // About a point: the centre lands on a fractional position, and corners that fall
      // on whole numbers are moved half a pixel back onto the grid.
      {41, 31, 1, {10, 0}, 289, 230},
  };
  for (const TurnCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " turned " << c.quarter << " about " << c.about[0]);
    Picture p(c.w, c.h);
    p.FillPattern();
    int g = p.MakeGraph();
    ClearDrawTarget(nullptr);
    double angle = c.quarter * kPi / 2;
    if (c.about[0] < 0) EXPECT_EQ(DrawGraphRotated(320, 240, 1.0, angle, g, 0, 0), 0);
    else EXPECT_EQ(DrawGraphRotatedAbout(320, 240, c.about[0], c.about[1], 1.0, angle, g, 0, 0), 0);
    int cw = c.quarter == 2 ? c.w : c.h, ch = c.quarter == 2 ? c.h : c.w;
    ExpectFrame(Present(), [&](int x, int y) {
      int i = x - c.left, j = y - c.top;
      if (i < 0 || j < 0 || i >= cw || j >= ch) return 0u;
      if (c.quarter == 1) return Pattern(j, c.h - 1 - i);
      if (c.quarter == 2) return Pattern(c.w - 1 - i, c.h - 1 - j);
      return Pattern(c.w - 1 - j, i);
    });
    DeleteGraphHandle(g);
  }
}

TEST_F(Draw2D, RotatedAboutAPointWithoutTurningIsAPlainOrStretchedDraw) {
  Picture p(40, 30);
  p.FillPattern();
  int g = p.MakeGraph();
  ClearDrawTarget(nullptr);
  EXPECT_EQ(DrawGraphRotatedAbout(100, 100, 10, 5, 1.0, 0.0, g, 0, 0), 0);
  EXPECT_EQ(DrawGraphRotatedAbout(300, 300, 20, 10, 2.0, 0.0, g, 0, 1), 0);
  // Scaled to nothing it is refused, turned or not, and draws nothing.
  EXPECT_EQ(DrawGraphRotatedAbout(500, 100, 10, 5, 0.0, 0.0, g, 0, 0), -1);
  EXPECT_EQ(DrawGraphRotatedAbout(500, 100, 10, 5, 0.0, 0.5, g, 0, 0), -1);
  ExpectFrame(Present(), [&](int x, int y) {
    if (x >= 90 && x < 130 && y >= 95 && y < 125) return Pattern(x - 90, y - 95);
    // Scaled by 2 from (260, 280), mirrored about its own centre.
    if (x >= 260 && x < 340 && y >= 280 && y < 340) return Pattern(39 - (x - 260) / 2, (y - 280) / 2);
    return 0u;
  });
}

// --- colour -----------------------------------------------------------------------------------

TEST_F(Draw2D, BrightnessScalesGraphsAndBoxes) {
  Picture p(32, 16);
  p.FillPattern();
  int g = p.MakeGraph();
  const int levels[] = {0, 128, 255};
  for (int k : levels) {
    SCOPED_TRACE(k);
    SetDrawBrightness(255, 255, 255);
    ClearDrawTarget(nullptr);
    SetDrawBrightness(k, k, k);
    DrawGraphAt(10, 10, g, 0);
    DrawRectangle(100, 10, 120, 30, MakeColorValue(200, 100, 255), 1);
    ExpectFrame(Present(), [&](int x, int y) {
      if (x >= 10 && x < 42 && y >= 10 && y < 26) return Scale(Pattern(x - 10, y - 10), uint32_t(k));
      // Boxes take brightness times colour / 255, rounded down.
      if (x >= 100 && x < 120 && y >= 10 && y < 30)
        return uint32_t(200 * k / 255) << 16 | uint32_t(100 * k / 255) << 8 | uint32_t(255 * k / 255);
      return 0u;
    });
  }
}

TEST_F(Draw2D, BlendModeOneAtHalfOpacityMixesWithTheBackground) {
  Picture p(20, 10);
  p.FillPattern();
  int g = p.MakeGraph();
  SetClearColor(40, 80, 120);
  ClearDrawTarget(nullptr);
  EXPECT_EQ(SetBlendMode(1, 128), 0);
  DrawGraphAt(0, 0, g, 0);
  DrawRectangle(30, 0, 40, 10, MakeColorValue(255, 255, 255), 1);
  const uint32_t back = 0x285078;
  auto mix = [&](uint32_t s) {
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8)
      out |= std::min(255u, Mul8((s >> shift) & 255, 128) + Mul8((back >> shift) & 255, 127)) << shift;
    return out;
  };
  ExpectFrame(Present(), [&](int x, int y) {
    if (x < 20 && y < 10) return mix(Pattern(x, y));
    if (x >= 30 && x < 40 && y < 10) return mix(0xFFFFFF);
    return back;
  });
  // A parameter above 255 counts as 255: fully opaque.
  SetBlendMode(1, 300);
  ClearDrawTarget(nullptr);
  DrawGraphAt(0, 0, g, 0);
  EXPECT_EQ(Present().at(3, 4), Pattern(3, 4));
}

TEST_F(Draw2D, ColourKeyHidesTransparentPixelsOnlyWithTheTransparentFlag) {
  struct KeyCase {
    uint32_t key;  // transparent colour
    bool flag;
    int mode;
  };
  const KeyCase cases[] = {{0x000000, true, 0}, {0x000000, false, 0}, {0xFF00FF, true, 0}, {0x000000, true, 1}};
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.key << " flag " << c.flag << " mode " << c.mode);
    SetTransparentColor((c.key >> 16) & 255, (c.key >> 8) & 255, c.key & 255);
    Picture p(16, 8);
    p.FillPattern();
    for (int x = 0; x < 16; x += 3) p.Set(x, x % 8, 0xFF000000 | c.key);
    int g = p.MakeGraph();
    SetBlendMode(0, 0);
    SetClearColor(10, 20, 30);
    ClearDrawTarget(nullptr);
    SetBlendMode(c.mode, 255);
    EXPECT_EQ(DrawGraphAt(5, 5, g, c.flag), 0);
    ExpectFrame(Present(), [&](int x, int y) {
      int u = x - 5, v = y - 5;
      if (u < 0 || v < 0 || u >= 16 || v >= 8) return 0x0A141Eu;
      bool keyed = u % 3 == 0 && v == u % 8;
      if (keyed) return c.flag ? 0x0A141Eu : c.key;
      return Pattern(u, v);
    });
    DeleteGraphHandle(g);
  }
}

TEST_F(Draw2D, APictureWithAnAlphaCompanionBlendsByTheCompanionsRed) {
  Picture colour(8, 2);
  colour.Fill(0xFF000000);  // black everywhere: kept opaque where the companion says so
  colour.Set(1, 0, 0xFFFF8040);
  Picture alpha(8, 2);
  for (int x = 0; x < 8; ++x) {
    alpha.Set(x, 0, x < 4 ? 0xFFFFFFFF : 0xFF000000);
    alpha.Set(x, 1, 0xFF808080);  // half
  }
  int g = colour.MakeGraph(&alpha);
  ASSERT_NE(g, -1);
  SetClearColor(200, 100, 50);
  ClearDrawTarget(nullptr);
  DrawGraphAt(0, 0, g, 1);
  DrawGraphAt(0, 4, g, 0);  // without the flag the alpha is not used
  Frame f = Present();
  EXPECT_EQ(f.at(0, 0), 0x000000u);
  EXPECT_EQ(f.at(1, 0), 0xFF8040u);
  EXPECT_EQ(f.at(3, 0), 0x000000u);
  EXPECT_EQ(f.at(4, 0), 0xC86432u);
  EXPECT_EQ(f.at(7, 0), 0xC86432u);
  EXPECT_EQ(f.at(2, 1), Mul8(200, 127) << 16 | Mul8(100, 127) << 8 | Mul8(50, 127));
  EXPECT_EQ(f.at(5, 4), 0x000000u);
  EXPECT_EQ(f.at(5, 5), 0x000000u);
}

// --- boxes --------------------------------------------------------------------------------------

TEST_F(Draw2D, RectanglesNormaliseTheirCornersAndClipToTheRegion) {
  struct BoxCase {
    int x1, y1, x2, y2;
    int left, top, right, bottom;  // what gets filled
  };
  const BoxCase cases[] = {
      {50, 50, 100, 100, 50, 50, 100, 100},
      {100, 100, 50, 50, 50, 50, 100, 100},
      {100, 50, 50, 100, 50, 50, 100, 100},
      {-20, 470, 10, 500, 0, 470, 10, 480},
      {30, 30, 30, 60, 0, 0, 0, 0},
  };
  uint32_t colour = MakeColorValue(0, 255, 255);
  for (const BoxCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x1 << "," << c.y1 << " - " << c.x2 << "," << c.y2);
    ClearDrawTarget(nullptr);
    EXPECT_EQ(DrawRectangle(c.x1, c.y1, c.x2, c.y2, int(colour), 1), 0);
    ExpectFrame(Present(), [&](int x, int y) {
      return x >= c.left && x < c.right && y >= c.top && y < c.bottom ? 0x00FFFFu : 0u;
    });
  }
  // The outline keeps the inside.
  ClearDrawTarget(nullptr);
  DrawRectangle(10, 10, 20, 16, int(colour), 0);
  ExpectFrame(Present(), [&](int x, int y) {
    bool in = x >= 10 && x < 20 && y >= 10 && y < 16;
    bool inner = x >= 11 && x < 19 && y >= 11 && y < 15;
    return in && !inner ? 0x00FFFFu : 0u;
  });
}

TEST(Draw2DColours, ColourValuesAreScreenPixelsEvenBeforeStartUp) {
  EXPECT_EQ(uint32_t(MakeColorValue(255, 255, 255)), 0xFFFFFFFFu);
  EXPECT_EQ(uint32_t(MakeColorValue(0, 255, 255)), 0xFF00FFFFu);
  EXPECT_EQ(uint32_t(MakeColorValue(256 + 1, -1, 2)), 0xFF01FF02u);
  int r, g, b;
  ColorValueToRgb(int(0xFF102030u), &r, &g, &b);
  EXPECT_EQ(r, 0x10);
  EXPECT_EQ(g, 0x20);
  EXPECT_EQ(b, 0x30);
}

TEST_F(Draw2D, BlendAndBrightnessSettingsAreClamped) {
  SetBlendMode(1, 300);
  int mode, parameter;
  GetBlendMode(&mode, &parameter);
  EXPECT_EQ(mode, 1);
  EXPECT_EQ(parameter, 255);
  SetDrawBrightness(300, -5, 128);
  int r, g, b;
  GetDrawBrightness(&r, &g, &b);
  EXPECT_EQ(r, 255);
  EXPECT_EQ(g, 0);
  EXPECT_EQ(b, 128);
  EXPECT_EQ(SetBlendMode(15, 0), -1);
  EXPECT_EQ(SetBlendMode(-1, 0), -1);
}

// --- the batch ----------------------------------------------------------------------------------

TEST_F(Draw2D, FourHundredQuadsOfOneTextureFlushOnceInTheMiddle) {
  Picture p(8, 8);
  p.FillPattern();
  int g = p.MakeGraph();
  ClearDrawTarget(nullptr);
  DrawGraphAt(0, 0, g, 0);  // settles the states
  ClearDrawTarget(nullptr);
  g_gfx.device->ResetStats();
  for (int i = 0; i < 400; ++i) DrawGraphAt((i % 40) * 16, (i / 40) * 16, g, 0);
  // 389 quads fill the batch (2334 of 2340 vertices); the 390th sends them.
  EXPECT_EQ(g_gfx.device->GetStats().drawCalls, 1u);
  EXPECT_EQ(g_gfx.device->GetStats().triangles, 778u);
  Frame f = Present();
  EXPECT_EQ(g_gfx.device->GetStats().drawCalls, 2u);
  EXPECT_EQ(g_gfx.device->GetStats().triangles, 800u);
  EXPECT_EQ(f.at(39 * 16 + 3, 9 * 16 + 5), Pattern(3, 5));
}

TEST_F(Draw2D, AStateChangeFlushesAndNothingElseDoes) {
  Picture a(8, 8), b(8, 8);
  a.FillPattern();
  b.Fill(0xFF123456);
  int ga = a.MakeGraph(), gb = b.MakeGraph();
  ClearDrawTarget(nullptr);
  DrawGraphAt(0, 0, ga, 0);
  ClearDrawTarget(nullptr);
  auto calls = [] { return g_gfx.device->GetStats().drawCalls; };
  g_gfx.device->ResetStats();
  // Same texture and states: everything waits in the batch.
  DrawGraphAt(0, 0, ga, 0);
  DrawGraphStretched(10, 0, 30, 20, ga, 0);
  SetBlendMode(0, 0);              // unchanged
  SetDrawBrightness(255, 255, 255);  // unchanged
  DrawGraphAt(40, 0, ga, 0);
  EXPECT_EQ(calls(), 0u);
  DrawGraphAt(50, 0, gb, 0);  // another texture
  EXPECT_EQ(calls(), 1u);
  SetBlendMode(1, 128);  // a blend change sends what was drawn before it
  DrawGraphAt(60, 0, gb, 0);
  EXPECT_EQ(calls(), 2u);
  SetBlendMode(1, 64);  // only the vertex colour changes: no state, no flush
  DrawGraphAt(70, 0, gb, 0);
  EXPECT_EQ(calls(), 2u);
  DrawRectangle(0, 100, 10, 110, MakeColorValue(1, 2, 3), 1);  // untextured
  EXPECT_EQ(calls(), 3u);
  DrawRectangle(20, 100, 30, 110, MakeColorValue(1, 2, 3), 1);
  EXPECT_EQ(calls(), 3u);
  ClearDrawTarget(nullptr);
  EXPECT_EQ(calls(), 4u);
  ClearDrawTarget(nullptr);
  EXPECT_EQ(calls(), 4u);
}

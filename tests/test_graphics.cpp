// Draw screens and page flipping: start-up and its log, the format table, the draw target
// with the front-screen timer, the draw region, clearing, presenting and repainting.
#include <gtest/gtest.h>

#include "Pictures.h"
#include "SystemState.h"
#include "TestSupport.h"
#include "platform/Window.h"

using namespace testsupport;
using raster::Format;

namespace {

// Gives each test a freshly started headless engine. A failed start is fatal in SetUp, so the test
// body is then skipped and does not run against a dead engine.
class Screens : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(StartHeadlessEngine(), 0); }
  void TearDown() override {
    DeleteAllGraphs(0);
    EndEngine();
  }
};

int64_t Presents() { return plat::headless::PresentCount(); }

}  // namespace

// The log options must be set before the start, since the lines checked are written during it.
// Searching for fragments leaves out the measured times, which differ from run to run.
TEST(ScreensStart, StartUpLogsTheDeviceAndMeasuresBothReadBackPaths) {
  ScratchDir dir("screens-log");
  UseHeadless();
  SetLogOutput(1);
  SetLogTimeStamps(0);
  SetWindowCaption("log");
  ChangeWindowMode(1);
  ASSERT_EQ(StartEngine(), 0);
  std::string log = ReadFile(dir.path() + "/Log.txt");
  EndEngine();
  EXPECT_NE(log.find("画面のフォーマットは D3DFMT_X8R8G8B8 です"), std::string::npos) << log;
  EXPECT_NE(log.find("32bit カラーフォーマットは D3DFMT_X8R8G8B8 です"), std::string::npos);
  EXPECT_NE(log.find("Driver:pokopen-raster  Description:pokopen CPU raster device"), std::string::npos);
  EXPECT_NE(log.find("バックバッファロック転送の時間:"), std::string::npos);
  EXPECT_NE(log.find("nsec  一時的な描画可能バッファを使用した転送の時間:"), std::string::npos);
  // Which read-back path wins depends on the timing of the machine, so either sentence is accepted
  // as long as one is there.
  bool chose = log.find("バックバッファロックを使用します") != std::string::npos ||
               log.find("バックバッファロックを使用しません") != std::string::npos;
  EXPECT_TRUE(chose);
  EXPECT_NE(log.find("Ｚバッファを作成します.... 成功しました"), std::string::npos);
}

TEST_F(Screens, TheFormatTableAndTheDeviceFacts) {
  const Format* t = g_gfx.formats;
  EXPECT_EQ(t[kSlotColor16], Format::R5G6B5);
  EXPECT_EQ(t[kSlotColor32], Format::X8R8G8B8);
  EXPECT_EQ(t[kSlotAlpha16], Format::A4R4G4B4);
  EXPECT_EQ(t[kSlotAlpha32], Format::A8R8G8B8);
  EXPECT_EQ(t[kSlotAlphaTest16], Format::A1R5G5B5);
  EXPECT_EQ(t[kSlotAlphaTest32], Format::A8R8G8B8);
  EXPECT_EQ(t[kSlotDxt1], Format::DXT1);
  // The compressed formats sit in consecutive slots, so an offset of 4 from DXT1 must reach DXT5.
  EXPECT_EQ(t[kSlotDxt1 + 4], Format::DXT5);
  EXPECT_EQ(t[kSlotRender16], Format::R5G6B5);
  EXPECT_EQ(t[kSlotRender32], Format::X8R8G8B8);
  EXPECT_EQ(t[kSlotRenderAlpha32], Format::A8R8G8B8);
  // The "current" slots follow the screen depth; here they equal the 32-bit entries.
  EXPECT_EQ(t[kSlotRenderCurrent], Format::X8R8G8B8);
  EXPECT_EQ(t[kSlotAlphaTestCurrent], Format::A8R8G8B8);
  EXPECT_EQ(t[kSlotZBuffer], Format::D16);
  // The depth buffer measures 1024 x 512, the next powers of two above the 640 x 480 screen.
  EXPECT_EQ(g_gfx.zWidth, 1024);
  EXPECT_EQ(g_gfx.zHeight, 512);
  EXPECT_EQ(g_gfx.maxTextureSize, 4096);
  // The headless blank is a steady 60 Hz clock: ten intervals agree at once.
  EXPECT_GE(g_gfx.refreshPeriodUs, 16600);
  // One sixtieth of a second is about 16667 microseconds, which falls inside this narrow range.
  EXPECT_LE(g_gfx.refreshPeriodUs, 16700);
}

// The 16-bit request is accepted, yet the window runs at 32 bits and colour values are built for
// that depth.
TEST(ScreensStart, WindowModeTakesTheDesktopDepthWhateverWasAsked) {
  UseHeadless();
  SetLogOutput(0);
  ChangeWindowMode(1);
  EXPECT_EQ(SetScreenMode(640, 480, 16), 0);
  ASSERT_EQ(StartEngine(), 0);
  EXPECT_EQ(GetScreenColorDepth(), 32);
  EXPECT_EQ(uint32_t(MakeColorValue(255, 255, 255)), 0xFFFFFFFFu);
  EXPECT_EQ(SetScreenMode(800, 600, 32), -1);  // only before start-up
  EndEngine();
}

// Colours are packed as 5, 6 and 5 bits: full red is 31 << 11 = 0xF800, and full green and blue
// together are 0x07E0 + 0x1F = 0x07FF. The captured frame is compared in 8-bit channels again.
TEST(ScreensStart, AFullScreenOf16BitsUsesItsOwnColourValues) {
  UseHeadless();
  SetLogOutput(0);
  ChangeWindowMode(0);
  SetScreenMode(640, 480, 16);
  ASSERT_EQ(StartEngine(), 0);
  ASSERT_EQ(SelectDrawTarget(-2), 0);
  EXPECT_EQ(g_gfx.device->GetPresentParams().backBufferFormat, Format::R5G6B5);
  EXPECT_EQ(MakeColorValue(255, 255, 255), 0xFFFF);
  EXPECT_EQ(MakeColorValue(255, 0, 0), 0xF800);
  EXPECT_EQ(MakeColorValue(0, 255, 255), 0x07FF);
  int r, g, b;
  ColorValueToRgb(0x07E0, &r, &g, &b);
  EXPECT_EQ(r, 0);
  // Full green is 63 in six bits and must expand to 255; a plain shift by two would stop at 252.
  EXPECT_EQ(g, 255);
  EXPECT_EQ(b, 0);
  ClearDrawTarget(nullptr);
  DrawRectangle(0, 0, 10, 10, MakeColorValue(255, 0, 0), 1);
  Picture p(8, 8);
  p.Fill(0xFF0000FF);
  int graph = p.MakeGraph();
  EXPECT_EQ(LookupGraph(graph)->image->formatSlot, kSlotAlphaTest16);
  DrawGraphAt(20, 0, graph, 1);
  Frame f = Present();
  EXPECT_EQ(f.at(5, 5), 0xFF0000u);
  EXPECT_EQ(f.at(25, 5), 0x0000FFu);
  DeleteAllGraphs(0);
  EndEngine();
}

// Without an engine, flipping, selecting and drawing report -1, while clearing returns 0. The flip
// is tried again after the end, to show that the engine's state really goes back.
TEST(ScreensStart, FlipPageNeedsAStartedEngine) {
  UseHeadless();
  EXPECT_EQ(FlipPageFrame(), -1);
  EXPECT_EQ(SelectDrawTarget(-2), -1);
  EXPECT_EQ(DrawRectangle(0, 0, 1, 1, 0, 1), -1);
  EXPECT_EQ(ClearDrawTarget(nullptr), 0);
  ASSERT_EQ(StartHeadlessEngine(), 0);
  EXPECT_EQ(FlipPageFrame(), 0);
  EndEngine();
  EXPECT_EQ(FlipPageFrame(), -1);
}

// The front screen, -4, is the target after start-up and is presented without any flip. Selecting
// another target must stop that completely, so the second wait expects an unchanged count.
TEST_F(Screens, TheFrontScreenIsPresentedByItsTimerUntilAnotherTargetIsSelected) {
  EXPECT_EQ(GetDrawTarget(), -4);
  int64_t start = Presents();
  WaitMilliseconds(300);
  EXPECT_GE(Presents() - start, 4);
  ASSERT_EQ(SelectDrawTarget(-2), 0);
  int64_t stopped = Presents();
  WaitMilliseconds(300);
  EXPECT_EQ(Presents(), stopped);
  // Drawing to the front screen shows up without a flip.
  ASSERT_EQ(SelectDrawTarget(-4), 0);
  DrawRectangle(0, 0, 4, 4, MakeColorValue(0, 255, 0), 1);
  // Gives the timer time to present the new pixels before the frame is read.
  WaitMilliseconds(100);
  int w, h;
  EXPECT_EQ(plat::headless::LastFrame(&w, &h)[0] & 0xFFFFFF, 0x00FF00u);
}

// Covers which targets are accepted, what happens to the draw region on a switch, and what
// deleting a graph does to its use as a target.
TEST_F(Screens, SelectDrawTargetAcceptsScreensAndDrawableGraphsOnly) {
  Picture p(16, 16);
  int picture = p.MakeGraph();
  int blank = CreateBlankGraph(640, 480, 0);
  EXPECT_EQ(SelectDrawTarget(-1), -1);
  EXPECT_EQ(SelectDrawTarget(0), -1);
  EXPECT_EQ(SelectDrawTarget(picture), -1);
  EXPECT_EQ(SelectDrawTarget(blank), -1);  // drawable mode is off
  for (int t : {-2, -3, -4, -5}) EXPECT_EQ(SelectDrawTarget(t), 0) << t;
  // The mode matters when a graph is created: both graphs stay drawable after it is switched off
  // again.
  SetDrawableGraphMode(1);
  int canvas = CreateBlankGraph(640, 480, 0);
  int board = CreateBlankGraph(400, 400, 0);
  SetDrawableGraphMode(0);
  ASSERT_EQ(SelectDrawTarget(-2), 0);
  SetDrawRegion(10, 20, 300, 200);
  // A target of the same size keeps the region; another size resets it.
  ASSERT_EQ(SelectDrawTarget(canvas), 0);
  int r[4];
  GetDrawRegion(&r[0], &r[1], &r[2], &r[3]);
  EXPECT_EQ(r[0], 10);
  EXPECT_EQ(r[3], 200);
  ASSERT_EQ(SelectDrawTarget(board), 0);
  GetDrawRegion(&r[0], &r[1], &r[2], &r[3]);
  EXPECT_EQ(r[0], 0);
  EXPECT_EQ(r[1], 0);
  EXPECT_EQ(r[2], 400);
  EXPECT_EQ(r[3], 400);
  // Drawing into the graph, then showing the graph.
  ClearDrawTarget(nullptr);
  // The rectangle reaches past the 400-pixel graph, so columns 390 to 399 are filled. With the
  // graph drawn at (100, 50) they appear at 490 to 499, in rows 50 to 59.
  DrawRectangle(390, 0, 500, 10, MakeColorValue(255, 0, 0), 1);
  DeleteGraphHandle(canvas);
  EXPECT_EQ(SelectDrawTarget(canvas), -1);
  ASSERT_EQ(SelectDrawTarget(-2), 0);
  ClearDrawTarget(nullptr);
  DrawGraphAt(100, 50, board, 0);
  Frame f = Present();
  EXPECT_EQ(f.at(100 + 389, 50), 0u);
  EXPECT_EQ(f.at(100 + 390, 50), 0xFF0000u);
  EXPECT_EQ(f.at(100 + 399, 59), 0xFF0000u);
  EXPECT_EQ(f.at(100 + 400, 50), 0u);  // clipped to the graph
  EXPECT_EQ(f.at(100 + 395, 60), 0u);
  // A deleted graph as target: the region can no longer be set.
  ASSERT_EQ(SelectDrawTarget(board), 0);
  DeleteGraphHandle(board);
  EXPECT_EQ(SetDrawRegion(0, 0, 10, 10), -1);
  EXPECT_EQ(SelectDrawTarget(-2), 0);
}

// Swapped corners are put in order and outside ones pulled back to the screen. A region without
// width is accepted as given and marked as empty.
TEST_F(Screens, SetDrawRegionSortsAndClampsItsCorners) {
  ASSERT_EQ(SelectDrawTarget(-2), 0);
  struct RegionCase {
    int in[4], out[4];
  };
  const RegionCase cases[] = {
      {{10, 20, 30, 40}, {10, 20, 30, 40}},
      {{30, 40, 10, 20}, {10, 20, 30, 40}},
      {{-5, -5, 700, 500}, {0, 0, 640, 480}},
      {{100, 100, 100, 200}, {100, 100, 100, 200}},
  };
  for (const RegionCase& c : cases) {
    EXPECT_EQ(SetDrawRegion(c.in[0], c.in[1], c.in[2], c.in[3]), 0);
    int r[4];
    GetDrawRegion(&r[0], &r[1], &r[2], &r[3]);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(r[i], c.out[i]) << i;
  }
  // Relies on the zero-width case being last in the table.
  EXPECT_EQ(g_gfx.regionEmpty, 1);
}

// A negative left or top edge means the whole screen, whatever the other values are. Otherwise the
// right and bottom edges are exclusive.
TEST_F(Screens, ClearDrawTargetClearsTheRectangleOrEverything) {
  ASSERT_EQ(SelectDrawTarget(-2), 0);
  SetClearColor(200, 100, 50);
  struct ClearCase {
    int rect[4];
    bool whole;
  };
  const ClearCase cases[] = {{{-1, 0, 10, 10}, true}, {{0, -3, 10, 10}, true}, {{10, 20, 30, 25}, false}};
  for (const ClearCase& c : cases) {
    DrawRectangle(0, 0, 640, 480, MakeColorValue(1, 2, 3), 1);
    SetDrawRegion(0, 0, 5, 5);  // the clear is not limited by the region
    EXPECT_EQ(ClearDrawTarget(c.rect), 0);
    // The full region has to return before the next round, or its background rectangle would be
    // cut to 5 x 5 pixels.
    SetDrawRegion(0, 0, 640, 480);
    Frame f = Present();
    for (int y = 0; y < 480; y += 7)
      for (int x = 0; x < 640; x += 7) {
        bool cleared = c.whole || (x >= c.rect[0] && x < c.rect[2] && y >= c.rect[1] && y < c.rect[3]);
        // The clear colour 200, 100, 50 is C8, 64, 32 in hexadecimal. Sampling each seventh pixel
        // keeps the check quick and still hits the small rectangle.
        ASSERT_EQ(f.at(x, y), cleared ? 0xC86432u : 0x010203u) << x << "," << y;
      }
  }
}

// The invalidated window is repainted while messages are pumped, and this must cost exactly one
// present without a flip.
TEST_F(Screens, APaintRepaintsTheBackBuffer) {
  ASSERT_EQ(SelectDrawTarget(-2), 0);
  int64_t before = Presents();
  plat::InvalidateWindow(g_engine.mainWindow);
  PumpMessages();
  EXPECT_EQ(Presents(), before + 1);
}

// The graphs are left undeleted on purpose, including a sub-graph whose parent handle is not kept.
// The final count must be 0, not the count taken after the start, so the engine's own blocks have
// to go too.
TEST(ScreensEnd, EndEngineReleasesEveryGraphAndTheBatch) {
  ASSERT_EQ(StartHeadlessEngine(), 0);
  int blocks = GetMemoryBlockCount();
  Picture p(700, 300);
  p.FillPattern();
  p.MakeGraph();
  CreateSubGraph(10, 10, 20, 20, p.MakeGraph());
  EXPECT_GT(GetMemoryBlockCount(), blocks);
  EndEngine();
  EXPECT_EQ(GetMemoryBlockCount(), 0);
}

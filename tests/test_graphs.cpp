// Graph handles: texture division, tile entries, filling textures (keys, companions, the
// repeated edge), copies of the draw target, sub graphs, handle rules, and pictures coming
// back from their files after the device was lost.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "Areas.h"
#include "Pictures.h"
#include "TestSupport.h"

using namespace testsupport;
using raster::Format;

namespace {

// Checks graphs from creation to screen on a headless engine: a test makes a graph from an
// in-memory picture or a file, then inspects its record and tiles, or draws it and compares the
// presented frame pixel by pixel with the source. Pattern gives the colour a pixel must have,
// Texels reads a tile's texture back through a lock, and Divide calls the division arithmetic
// without an engine. This fixture starts the engine before each test and deletes the graphs while
// it is still running. FileGraphs builds on it with a scratch folder linked to the game's
// pictures.
class Graphs : public ::testing::Test {
 protected:
  void SetUp() override {
    // Black makes untouched pixels compare equal to 0. It is set for each test because a test may
    // leave another clear colour behind, as the device loss test does with 9, 9, 9.
    SetClearColor(0, 0, 0);
    // A failed assertion in SetUp skips the test body, but TearDown still runs.
    ASSERT_EQ(StartHeadlessEngine(), 0);
    ASSERT_EQ(SelectDrawTarget(-2), 0);
  }
  void TearDown() override {
    DeleteAllGraphs(0);
    EndEngine();
  }
};

// The alpha byte is masked off because frame pixels are compared as 0xRRGGBB.
uint32_t Pattern(int x, int y) { return Picture::PatternAt(x, y) & 0xFFFFFF; }

// The texels of a graph's first texture as 0xAARRGGBB (32-bit formats only).
std::vector<uint32_t> Texels(int handle, int tile, int* width, int* height) {
  GraphRecord* g = LookupGraph(handle);
  GraphTile& t = g->image->tiles[tile];
  raster::LockedRect lr;
  // EXPECT and not ASSERT, since ASSERT can only be used in a function that returns void.
  EXPECT_GE(t.texture->Lock(0, &lr, nullptr, raster::kLockReadOnly), 0);
  *width = t.textureWidth;
  *height = t.textureHeight;
  std::vector<uint32_t> out(size_t(*width) * *height);
  // The pitch counts bytes and can be wider than the row of texels, so the row start is found on a
  // byte pointer before the cast to 32 bits. The result has no padding: texel (x, y) is at y *
  // width + x.
  for (int y = 0; y < *height; ++y)
    for (int x = 0; x < *width; ++x)
      out[size_t(y) * *width + x] =
          reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(lr.bits) + size_t(y) * lr.pitch)[x];
  t.texture->Unlock(0);
  return out;
}

// Returns the tile widths for one side of a picture. MostTextureTiles sizes the buffer beforehand,
// and a refusal (-1) comes back as an empty vector, so it fails the comparison instead of resizing
// to a huge size.
std::vector<int> Divide(int size, int maxSize, bool maxSet = false, bool noDivision = false) {
  std::vector<int> out(size_t(MostTextureTiles(size, maxSize)));
  int n = DivideTextureSize(size, maxSize, 640, noDivision, maxSet, out.data(), int(out.size()));
  out.resize(size_t(std::max(n, 0)));
  return out;
}

}  // namespace

// --- division and entries ---------------------------------------------------------------------

TEST(GraphDivision, TileSizesFollowTheThreeQuarterRuleAndTheFinalMerge) {
  // The sizes are powers of two whose sum covers the side. 640 is met exactly by 512 + 128, while
  // 480 gets a single 512 with 32 texels to spare.
  EXPECT_EQ(Divide(640, 4096), (std::vector<int>{512, 128}));
  EXPECT_EQ(Divide(480, 4096), (std::vector<int>{512}));
  EXPECT_EQ(Divide(400, 4096), (std::vector<int>{512}));
  EXPECT_EQ(Divide(800, 4096), (std::vector<int>{512, 256, 32}));
  // 512 + 128 leaves 60 of the 700, which a tile of 64 covers.
  EXPECT_EQ(Divide(700, 4096), (std::vector<int>{512, 128, 64}));
  // With the maximum set to 256 no tile may be larger, so 640 becomes 256 + 256 + 128.
  EXPECT_EQ(Divide(640, 256, true), (std::vector<int>{256, 256, 128}));
  // After 1024, 12 are left: 8, then 4 that still need a tile of 8. The two equal tiles at the end
  // become one of 16.
  EXPECT_EQ(Divide(1036, 4096), (std::vector<int>{1024, 16}));  // 8 + 8 at the end merge
  EXPECT_EQ(Divide(5, 4096), (std::vector<int>{8}));
  EXPECT_EQ(Divide(100, 4096), (std::vector<int>{128}));
  EXPECT_EQ(Divide(64, 4096), (std::vector<int>{64}));
  EXPECT_EQ(Divide(800, 4096, false, true), (std::vector<int>{1024}));  // drawable: one texture
  // 2048 + 512 + 64 + 32 is 2656, and the last 4 take a tile of 8.
  EXPECT_EQ(Divide(2660, 4096), (std::vector<int>{2048, 512, 64, 32, 8}));
}

// With small textures a wide picture needs more than 32 tiles a side; every one is held and
// drawn.
TEST_F(Graphs, APictureOfManySmallTexturesIsDrawnWhole) {
  // At 8 texels a tile, 600 / 8 gives 75 columns, and 20 / 8 is rounded up to 3 rows, the last one
  // half used.
  ASSERT_EQ(SetMaxTextureSize(8), 0);
  Picture p(600, 20);
  p.FillPattern();
  int h = p.MakeGraph();
  ASSERT_NE(h, -1);
  EXPECT_EQ(LookupGraph(h)->image->tileColumns, 75);
  EXPECT_EQ(LookupGraph(h)->image->tileRows, 3);
  ClearDrawTarget(nullptr);
  EXPECT_EQ(DrawGraphAt(10, 10, h, 0), 0);
  Frame f = Present();
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 600; ++x) ASSERT_EQ(f.at(10 + x, 10 + y), Pattern(x, y)) << x << "," << y;
  // The picture covers x 10 to 609, so 610 is the first pixel to its right and must still be
  // clear.
  EXPECT_EQ(f.at(610, 10), 0u);
  SetMaxTextureSize(0);
}

TEST(GraphDivision, MoreTilesThanThereIsRoomForAreRefused) {
  int out[4];
  // 40 / 8 needs five tiles and there is room for four, so the call is refused rather than cut
  // short; 32 / 8 fills the room exactly and is accepted.
  EXPECT_EQ(DivideTextureSize(40, 8, 640, false, true, out, 4), -1);
  EXPECT_EQ(DivideTextureSize(32, 8, 640, false, true, out, 4), 4);
  std::vector<int> room(size_t(MostTextureTiles(5000, 8)));
  EXPECT_EQ(DivideTextureSize(5000, 8, 640, false, true, room.data(), int(room.size())), 625);
}

TEST_F(Graphs, APictureOfTheScreenSizeMakesTwoTileEntries) {
  Picture p(640, 480);
  p.FillPattern();
  int h = p.MakeGraph();
  GraphRecord* g = LookupGraph(h);
  ASSERT_NE(g, nullptr);
  // Asserted because the lines below index the second tile. The width 640 splits into 512 and 128,
  // and the height 480 fits one row of 512.
  ASSERT_EQ(g->image->tileCount, 2);
  EXPECT_EQ(g->image->tiles[1].textureWidth, 128);
  EXPECT_EQ(g->image->tiles[1].textureHeight, 512);
  ASSERT_EQ(g->entryCount, 2);
  // An entry describes the part of the picture a tile holds, not the whole texture: dx is its
  // offset in the picture, and h is 480 although the texture is 512 high.
  const GraphEntry& a = g->entries[0];
  const GraphEntry& b = g->entries[1];
  EXPECT_EQ(a.dx, 0);
  EXPECT_EQ(a.w, 512);
  EXPECT_EQ(a.h, 480);
  EXPECT_EQ(b.dx, 512);
  EXPECT_EQ(b.w, 128);
  EXPECT_EQ(b.h, 480);
  // Corners top-left, top-right, bottom-left, bottom-right: x, y, u, v.
  const float wantA[4][4] = {{0, 0, 0, 0}, {512, 0, 1, 0}, {0, 480, 0, 0.9375f}, {512, 480, 1, 0.9375f}};
  // x goes on in picture coordinates from 512 to 640, while u starts again at 0 for the second
  // texture. v ends at 480 / 512 = 0.9375, so the 32 spare rows are not drawn.
  const float wantB[4][4] = {{512, 0, 0, 0}, {640, 0, 1, 0}, {512, 480, 0, 0.9375f}, {640, 480, 1, 0.9375f}};
  for (int c = 0; c < 4; ++c)
    for (int k = 0; k < 4; ++k) {
      EXPECT_FLOAT_EQ(a.corner[c][k], wantA[c][k]) << c << " " << k;
      EXPECT_FLOAT_EQ(b.corner[c][k], wantB[c][k]) << c << " " << k;
    }
}

TEST_F(Graphs, ASubGraphAcrossTheSeamSharesTheImageAndDrawsItsPart) {
  Picture p(640, 480);
  p.FillPattern();
  int h = p.MakeGraph();
  // The part covers x 500 to 539 and the seam is at 512, so 12 columns come from the first tile
  // and the other 28 from the second.
  int sub = CreateSubGraph(500, 10, 40, 20, h);
  ASSERT_NE(sub, -1);
  GraphRecord* s = LookupGraph(sub);
  // A sub graph has its own record and entries but no textures of its own; the count of references
  // on the shared image goes to 2.
  EXPECT_EQ(s->image, LookupGraph(h)->image);
  EXPECT_EQ(s->image->refs, 2);
  ASSERT_EQ(s->entryCount, 2);
  // tx is the position inside the tile's texture, dx the position inside the sub graph. The second
  // entry therefore starts at texel 0 but is placed 12 pixels to the right.
  EXPECT_EQ(s->entries[0].tx, 500);
  EXPECT_EQ(s->entries[0].w, 12);
  EXPECT_EQ(s->entries[1].dx, 12);
  EXPECT_EQ(s->entries[1].tx, 0);
  EXPECT_EQ(s->entries[1].w, 28);
  // Cut at the source's edges; refused outside it.
  int edge = CreateSubGraph(600, 470, 100, 100, h);
  int w = 0, ht = 0;
  GetGraphSize(edge, &w, &ht);
  // From (600, 470) only 640 - 600 = 40 columns and 480 - 470 = 10 rows are left of the 100 x 100
  // asked for.
  EXPECT_EQ(w, 40);
  EXPECT_EQ(ht, 10);
  // Column 640 is the first one outside the picture, so nothing would be left after cutting. A
  // negative start is refused, not moved to 0.
  EXPECT_EQ(CreateSubGraph(640, 0, 1, 1, h), -1);
  EXPECT_EQ(CreateSubGraph(-1, 0, 1, 1, h), -1);
  EXPECT_EQ(CreateSubGraph(0, 0, 1, 1, -1), -1);
  // Deleting the source leaves the part drawable.
  DeleteGraphHandle(h);
  ClearDrawTarget(nullptr);
  EXPECT_EQ(DrawGraphAt(100, 100, sub, 0), 0);
  Frame f = Present();
  // Pixel (x, y) of the part is (500 + x, 10 + y) of the source, on both sides of the seam.
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 40; ++x) ASSERT_EQ(f.at(100 + x, 100 + y), Pattern(500 + x, 10 + y)) << x << "," << y;
  EXPECT_EQ(f.at(140, 100), 0u);
}

// --- filling textures -----------------------------------------------------------------------

TEST_F(Graphs, TheLastColumnAndRowAreRepeatedIntoTheSpareTexels) {
  // 100 x 60 goes into one 128 x 64 texture, which leaves spare texels from column 100 and from
  // row 60 on.
  Picture p(100, 60);
  p.FillPattern();
  int h = p.MakeGraph();
  int tw, th;
  std::vector<uint32_t> t = Texels(h, 0, &tw, &th);
  ASSERT_EQ(tw, 128);
  ASSERT_EQ(th, 64);
  for (int y = 0; y < 60; ++y) EXPECT_EQ(t[size_t(y) * tw + 100], t[size_t(y) * tw + 99]);
  for (int x = 0; x < 100; ++x) EXPECT_EQ(t[size_t(60) * tw + x], t[size_t(59) * tw + x]);
  // The corner where the repeated column and row meet takes the picture's last texel, (99, 59).
  EXPECT_EQ(t[size_t(60) * tw + 100], t[size_t(59) * tw + 99]);
  EXPECT_EQ(t[size_t(59) * tw + 99] & 0xFFFFFF, Pattern(99, 59));
  // Beyond the one repeated column and row the texture stays cleared.
  EXPECT_EQ(t[size_t(10) * tw + 101], 0u);
  EXPECT_EQ(t[size_t(61) * tw + 10], 0u);
}

// The same four texels are made into a graph twice, once keyed on black and once with a companion,
// so that a difference in alpha can only come from the companion.
TEST_F(Graphs, TransparentColourTexelsGetAlphaZeroUnlessACompanionGivesAlpha) {
  Picture p(4, 1);
  p.Set(0, 0, 0xFF000000);
  p.Set(1, 0, 0xFF102030);
  p.Set(2, 0, 0xFF000000);
  p.Set(3, 0, 0xFFFFFFFF);
  int keyed = p.MakeGraph();
  Picture alpha(4, 1);
  alpha.Fill(0xFFFF0000);  // red 255: opaque
  // The companion's red value becomes the alpha: 0x40 here gives the white texel 0x40FFFFFF.
  alpha.Set(3, 0, 0xFF400000);
  int companion = p.MakeGraph(&alpha);
  int tw, th;
  std::vector<uint32_t> k = Texels(keyed, 0, &tw, &th);
  EXPECT_EQ(k[0], 0x00000000u);
  EXPECT_EQ(k[1], 0xFF102030u);
  EXPECT_EQ(k[2], 0x00000000u);
  EXPECT_EQ(k[3], 0xFFFFFFFFu);
  std::vector<uint32_t> c = Texels(companion, 0, &tw, &th);
  // With a companion the colour key is not applied: black stays opaque because the companion says
  // 255 there.
  EXPECT_EQ(c[0], 0xFF000000u);
  EXPECT_EQ(c[2], 0xFF000000u);
  EXPECT_EQ(c[3], 0x40FFFFFFu);
  // The descriptor: a picture without alpha is keyed, one with a companion has alpha.
  EXPECT_EQ(LookupGraph(keyed)->image->alphaTest, 1);
  EXPECT_EQ(LookupGraph(keyed)->image->alphaChannel, 0);
  EXPECT_EQ(LookupGraph(companion)->image->alphaChannel, 1);
  // A companion of another size is refused.
  Picture small(2, 1);
  EXPECT_EQ(p.MakeGraph(&small), -1);
}

TEST_F(Graphs, FillGraphFromImageWritesARectangleAtThePosition) {
  for (int drawable : {0, 1}) {
    SCOPED_TRACE(drawable);
    // The mode is read when a graph is created, so it is on for that one call and set back before
    // anything else is made.
    SetDrawableGraphMode(drawable);
    int blank = CreateBlankGraph(64, 32, 0);
    SetDrawableGraphMode(0);
    ASSERT_NE(blank, -1);
    EXPECT_EQ(LookupGraph(blank)->image->drawable, drawable);
    Picture p(20, 20);
    p.FillPattern();
    // Left, top, right, bottom, with right and bottom not included: 14 - 4 = 10 columns and 11 - 6
    // = 5 rows.
    IMAGERECT r{4, 6, 14, 11};
    EXPECT_EQ(FillGraphFromImage(p.get(), nullptr, &r, 30, 20, blank), 0);
    EXPECT_EQ(FillGraphFromImage(p.get(), nullptr, &r, 0, 0, -1), -1);
    ClearDrawTarget(nullptr);
    DrawGraphAt(0, 0, blank, 0);
    Frame f = Present();
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 64; ++x) {
        // The rectangle lands on x 30 to 39 and y 20 to 24. Pixel (30, 20) shows source (4, 6) and
        // pixel (39, 24) shows source (13, 10); the rest keeps the blank graph's black.
        bool in = x >= 30 && x < 40 && y >= 20 && y < 25;
        ASSERT_EQ(f.at(x, y), in ? Pattern(4 + x - 30, 6 + y - 20) : 0u) << x << "," << y;
      }
  }
}

TEST_F(Graphs, CompressedPicturesGoBlockForBlockOrExpandedIntoPlainTextures) {
  // 8 x 8 in DXT1: four blocks of red and blue endpoints (indices 0 and 1 only, so no
  // interpolation is involved).
  std::vector<uint8_t> blocks;
  // One byte for each row of a block, two bits a texel with the lowest bits leftmost: 0x55 is
  // index 1 four times, and 0x11 is 1, 0, 1, 0.
  const uint8_t indices[4][4] = {{0x00, 0x55, 0x11, 0x44}, {0x55, 0x00, 0x44, 0x11},
                                 {0x14, 0x41, 0x05, 0x50}, {0x01, 0x10, 0x40, 0x04}};
  for (int b = 0; b < 4; ++b) {
    // The endpoints are 5-6-5 colours stored low byte first: 0xF800 and 0x001F.
    uint8_t head[4] = {0x00, 0xF8, 0x1F, 0x00};  // c0 red > c1 blue: four-colour blocks
    blocks.insert(blocks.end(), head, head + 4);
    blocks.insert(blocks.end(), indices[b], indices[b] + 4);
  }
  BASEIMAGE dxt{};
  MakeARGB8ColorData(&dxt.format);
  dxt.format.compression = 1;
  // A DXT1 block holds 16 texels in 8 bytes, which is 4 bits a texel.
  dxt.format.colorBitDepth = 4;
  dxt.width = 8;
  dxt.height = 8;
  // The image only borrows the vector's memory, so the vector must not grow or go away while dxt
  // is in use.
  dxt.pixels = blocks.data();
  uint32_t want[8][8];
  for (int b = 0; b < 4; ++b) {
    uint32_t texels[16];
    raster::DecodeDxtBlock(Format::DXT1, &blocks[size_t(b) * 8], texels);
    // Blocks run left to right, then down, and so do the texels inside one. Texel 5 of block 3 is
    // row 1, column 1 of the lower right block, which is want[5][5].
    for (int i = 0; i < 16; ++i) want[(b / 2) * 4 + i / 4][(b % 2) * 4 + i % 4] = texels[i] & 0xFFFFFF;
  }
  int compressed = CreateGraphFromBaseImage(&dxt, nullptr);
  ASSERT_NE(compressed, -1);
  // The texture keeps the compressed format, so the blocks were not expanded on the way in.
  EXPECT_EQ(g_gfx.formats[LookupGraph(compressed)->image->formatSlot], Format::DXT1);
  int plain = CreateBlankGraph(8, 8, 0);
  // Compressed blocks can go into a plain texture, where they are expanded. The other direction,
  // two lines below, is refused.
  EXPECT_EQ(FillGraphFromImage(&dxt, nullptr, nullptr, 0, 0, plain), 0);
  Picture p(8, 8);
  EXPECT_EQ(FillGraphFromImage(p.get(), nullptr, nullptr, 0, 0, compressed), -1);
  ClearDrawTarget(nullptr);
  DrawGraphAt(0, 0, compressed, 0);
  DrawGraphAt(10, 0, plain, 0);
  Frame f = Present();
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      ASSERT_EQ(f.at(x, y), want[y][x]) << x << "," << y;
      ASSERT_EQ(f.at(10 + x, y), want[y][x]) << x << "," << y;
    }
}

// --- copies of the draw target ----------------------------------------------------------------

TEST_F(Graphs, CopyTargetToGraphChecksItsRectangle) {
  int screen = CreateBlankGraph(640, 480, 0);
  int board = CreateBlankGraph(400, 400, 0);
  struct CopyCase {
    int x1, y1, x2, y2, graph, result;
  };
  // x2 and y2 are not included, so a right edge of 640 is accepted and 641 is not. Also refused
  // are an empty or reversed rectangle, one larger than the graph (401 rows into 400), a negative
  // start and an invalid handle.
  const CopyCase cases[] = {
      {0, 0, 640, 480, screen, 0},    {120, 40, 520, 440, board, 0}, {120, 40, 120, 440, board, -1},
      {0, 0, 400, 401, board, -1},    {-1, 0, 399, 400, board, -1},  {240, 0, 640, 400, board, 0},
      {241, 0, 641, 400, board, -1},  {0, 80, 400, 480, board, 0},   {0, 0, 640, 480, board, -1},
      {520, 440, 120, 40, board, -1}, {0, 0, 640, 480, -1, -1},
  };
  for (const CopyCase& c : cases)
    EXPECT_EQ(CopyTargetToGraph(c.x1, c.y1, c.x2, c.y2, c.graph, 1), c.result)
        << c.x1 << "," << c.y1 << " - " << c.x2 << "," << c.y2;
}

TEST_F(Graphs, CopyTargetToGraphTakesThePixelsAndKeysBlackByBothReadPaths) {
  Picture p(640, 480);
  p.FillPattern();
  // Every seventh pixel of row 45 is made black, the colour expected to become transparent in the
  // copy.
  for (int x = 0; x < 640; x += 7) p.Set(x, 45, 0xFF000000);
  int picture = p.MakeGraph();
  for (int lock : {0, 1}) {
    SCOPED_TRACE(lock);
    // The same copy is made with this at 0 and at 1, and both must give the same picture.
    g_gfx.backBufferLock = lock;
    int board = CreateBlankGraph(400, 400, 0);
    ClearDrawTarget(nullptr);
    DrawGraphAt(0, 0, picture, 0);
    ASSERT_EQ(CopyTargetToGraph(120, 40, 520, 440, board, 1), 0);
    // The background is blue so that a transparent texel differs from a black one that was drawn.
    // Black is set again afterwards because the next pass clears the target with it before its
    // copy.
    SetClearColor(0, 0, 255);
    ClearDrawTarget(nullptr);
    SetClearColor(0, 0, 0);
    DrawGraphAt(10, 20, board, 1);
    Frame f = Present();
    for (int y = 0; y < 400; ++y)
      for (int x = 0; x < 400; ++x) {
        // Graph row 5 is target row 45, and its first black pixel is x = 6, since 6 + 120 = 126 is
        // a multiple of 7.
        bool black = y + 40 == 45 && (x + 120) % 7 == 0;
        ASSERT_EQ(f.at(10 + x, 20 + y), black ? 0x0000FFu : Pattern(120 + x, 40 + y)) << x << "," << y;
      }
    DeleteGraphHandle(board);
  }
}

// --- handles ------------------------------------------------------------------------------------

TEST_F(Graphs, HandlesAreRejectedAfterDeleteAndSlotsAreReused) {
  // Start-up made the default font, whose glyph cache holds the first slots.
  DeleteAllGraphs(0);
  Picture p(8, 8);
  int a = p.MakeGraph(), b = p.MakeGraph(), c = p.MakeGraph();
  EXPECT_EQ(HandleTypeOf(a), kHandleGraph);
  EXPECT_EQ(HandleSlot(a), 0);
  EXPECT_EQ(HandleSlot(c), 2);
  EXPECT_EQ(DeleteGraphHandle(c), 0);
  // A second delete of the same handle is refused like any other use of it, even though its slot
  // is empty.
  EXPECT_EQ(DeleteGraphHandle(c), -1);
  EXPECT_EQ(DrawGraphAt(0, 0, c, 0), -1);
  EXPECT_EQ(GetGraphSize(c, nullptr, nullptr), -1);
  // The freed top slot is given out again, with another check value.
  int d = p.MakeGraph();
  EXPECT_EQ(HandleSlot(d), 2);
  // Both handles name slot 2 and differ only in the check value; this is what keeps the old one
  // from reaching the new graph.
  EXPECT_NE(d, c);
  EXPECT_EQ(DrawGraphAt(0, 0, c, 0), -1);
  EXPECT_EQ(DeleteAllGraphs(0), 0);
  // Deleting everything makes the single handles invalid too, as a draw source, for a delete and
  // as a draw target.
  for (int h : {a, b, d}) {
    EXPECT_EQ(DrawGraphAt(0, 0, h, 0), -1);
    EXPECT_EQ(DeleteGraphHandle(h), -1);
    EXPECT_EQ(SelectDrawTarget(h), -1);
  }
  int e = p.MakeGraph();
  EXPECT_EQ(HandleSlot(e), 0);
  // Slot 0 is used again, but the check values go on from where they were, so a stays invalid.
  EXPECT_NE(e, a);
}

// Uses no fixture, so no engine is started here. This relies on the other tests ending theirs in
// TearDown.
TEST(GraphsBeforeStart, DeleteAllGraphsWorksWithoutGraphicsAndCreationIsRefused) {
  EXPECT_EQ(DeleteAllGraphs(0), 0);
  EXPECT_EQ(CreateBlankGraph(10, 10, 0), -1);
  EXPECT_EQ(LoadGraphFile("dat//title.dat", 0), -1);
}

// --- pictures from files ------------------------------------------------------------------------

class FileGraphs : public Graphs {
 protected:
  void SetUp() override {
    // The link is made before the base class starts the engine, so the pictures can be found from
    // the start.
    std::filesystem::create_directory_symlink(SourceDir() + "/content/dat", dir_.path() + "/dat");
    Graphs::SetUp();
    SetLogOutput(1);
    SetLogTimeStamps(0);
  }
  std::string Log() const { return ReadFile(dir_.path() + "/Log.txt"); }
  // As a member the folder is made before SetUp and removed after TearDown, when the engine has
  // already ended.
  ScratchDir dir_{"filegraphs"};
};

TEST_F(FileGraphs, LoadGraphFileDecodesByContentAndRefusesMissingFiles) {
  int title = LoadGraphFile("dat//titlebac.dat", 0);
  ASSERT_NE(title, -1);
  int w, h;
  GetGraphSize(title, &w, &h);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  EXPECT_EQ(LookupGraph(title)->image->tileCount, 2);
  int character = LoadGraphFile("dat//jka.dat", 0);  // RGBA: an alpha channel
  ASSERT_NE(character, -1);
  EXPECT_EQ(LookupGraph(character)->image->alphaChannel, 1);
  // The title picture has no alpha channel, so it is keyed instead.
  EXPECT_EQ(LookupGraph(title)->image->alphaTest, 1);
  EXPECT_EQ(LoadGraphFile("dat//nothing.dat", 0), -1);
  EXPECT_NE(Log().find("グラフィックファイル dat//nothing.dat がありません"), std::string::npos) << Log();
  // This file exists but no decoder accepts it, which logs a different message from the missing
  // file above.
  WriteFile("notapicture.dat", "just some text, no picture at all");
  EXPECT_EQ(LoadGraphFile("notapicture.dat", 0), -1);
  EXPECT_NE(Log().find("右記のグラフィックファイルのロードに失敗しました：notapicture.dat"), std::string::npos);
}

// A picture loaded from its file (the PNG files the game ships take the short decoding way)
// holds in its textures every texel, the repeated edge and the keyed colour included, that
// the same picture decoded first and given as a picture gives.
TEST_F(FileGraphs, LoadGraphFileAfterAFailedRestartIsRefused) {
  // A screen larger than any device can be: the device is gone and stays gone.
  const int height = g_screen.height;
  g_screen.height = 1 << 20;
  EXPECT_EQ(RestartGraphics(), -1);
  // With the height back to normal, the refusals below come from the missing device and not from
  // the screen size.
  g_screen.height = height;
  EXPECT_EQ(LoadGraphFile("dat//titlebac.dat", 0), -1);
  EXPECT_EQ(CreateBlankGraph(8, 8, 0), -1);
}

TEST_F(FileGraphs, FileGraphsHoldTheTexelsOfTheDecodedPicture) {
  for (const char* name : {"titlebac", "title", "staf", "kur", "black", "karsor", "time"}) {
    SCOPED_TRACE(name);
    std::string path = std::string("dat//") + name + ".dat";
    int loaded = LoadGraphFile(path.c_str(), 0);
    // The decoder gets a place for a companion, but the graph is made from the picture alone.
    BASEIMAGE picture{}, alpha{};
    ASSERT_GE(DecodeImageFile(path.c_str(), &picture, &alpha), 0);
    int made = CreateGraphFromBaseImage(&picture, nullptr);
    // The graph has its own texels by now, so the decoded picture can go before they are compared.
    FreeBaseImage(&picture);
    ASSERT_NE(loaded, -1);
    ASSERT_NE(made, -1);
    GraphImage* a = LookupGraph(loaded)->image;
    GraphImage* b = LookupGraph(made)->image;
    // The loop below uses one tile count to index both images, so it must not run when they
    // differ.
    ASSERT_EQ(a->tileCount, b->tileCount);
    EXPECT_EQ(a->alphaChannel, b->alphaChannel);
    EXPECT_EQ(a->alphaTest, b->alphaTest);
    for (int tile = 0; tile < a->tileCount; ++tile) {
      int w, h, w2, h2;
      std::vector<uint32_t> fromFile = Texels(loaded, tile, &w, &h);
      std::vector<uint32_t> fromPicture = Texels(made, tile, &w2, &h2);
      ASSERT_EQ(w, w2);
      ASSERT_EQ(h, h2);
      // Comparing to a bool makes a failure name the tile instead of printing both texel arrays.
      EXPECT_EQ(fromFile == fromPicture, true) << "tile " << tile;
    }
  }
}

TEST_F(FileGraphs, ADeviceLossAndActivationRestoreEveryFileGraph) {
  int background = LoadGraphFile("dat//titlebac.dat", 0);
  int logo = LoadGraphFile("dat//title.dat", 0);
  int roll = LoadGraphFile("dat//staf.dat", 0);  // tall: several textures
  int part = CreateSubGraph(100, 50, 200, 100, logo);
  int blank = CreateBlankGraph(64, 64, 0);
  Picture p(32, 32);
  p.FillPattern();
  int memory = p.MakeGraph();
  int lostFlag = 0;
  // The flag starts at 0 and must be 1 once the graph has been through the device loss.
  SetGraphLostFlag(memory, &lostFlag);
  // The same scene is drawn before and after the loss, so the two frames can be compared whole.
  auto draw = [&] {
    ClearDrawTarget(nullptr);
    DrawGraphAt(0, 0, background, 0);
    DrawGraphAt(100, 50, logo, 1);
    DrawGraphPart(0, 0, 0, 1800, 220, 480, roll, 1, 0);  // across two textures
    DrawGraphAt(400, 300, part, 1);
    return Present();
  };
  Frame before = draw();
  plat::headless::SetPresentFails(true);
  // Presenting fails while the simulated fault is on, which puts the device into the lost state.
  EXPECT_EQ(FlipPageFrame(), -1);
  EXPECT_EQ(FlipPageFrame(), -1);
  plat::headless::SetPresentFails(false);
  EXPECT_EQ(FlipPageFrame(), -1);  // the device stays lost until it is made again
  // The window is activated again: it presents once, finds the device lost and restarts.
  plat::headless::ScriptEvent e;
  e.frame = 0;
  e.verb = plat::headless::Verb::Deactivate;
  plat::headless::QueueEvent(e);
  e.verb = plat::headless::Verb::Activate;
  plat::headless::QueueEvent(e);
  for (int i = 0; i < 4; ++i) PumpMessages();
  EXPECT_NE(Log().find("グラフィックを復帰します"), std::string::npos);
  EXPECT_EQ(lostFlag, 1);
  // The handles outlive the restart: the records stay valid, including those whose pixels could
  // not be brought back.
  for (int h : {background, logo, roll, part, blank, memory}) EXPECT_NE(LookupGraph(h), nullptr);
  Frame after = draw();
  EXPECT_EQ(after.pixels, before.pixels);
  // Graphs without a file come back cleared.
  ClearDrawTarget(nullptr);
  // A background that is not black tells a cleared graph, drawn as opaque black, from a graph that
  // was not drawn at all.
  SetClearColor(9, 9, 9);
  ClearDrawTarget(nullptr);
  DrawGraphAt(0, 0, memory, 0);
  DrawGraphAt(100, 0, blank, 0);
  Frame f = Present();
  EXPECT_EQ(f.at(5, 5), 0u);
  EXPECT_EQ(f.at(105, 5), 0u);
  // The blank graph ends at x = 163, so this pixel shows the background.
  EXPECT_EQ(f.at(200, 5), 0x090909u);
}

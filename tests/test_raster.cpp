// The CPU graphics device, checked pixel for pixel: rasterisation rules, sampling, the
// blend table of 2-D drawing, formats, copies, and the span path against the triangle path.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "TestSupport.h"
#include "platform/Headless.h"
#include "platform/Raster.h"
#include "platform/Window.h"

using namespace raster;

namespace {

// --- small helpers -------------------------------------------------------------------------

template <typename T>
struct Ref {
  // Holds one reference to a counted object and gives it up with Release in the destructor.
  // Copying is deleted because a second Ref on the same pointer would release it twice, and
  // nothing here takes an extra reference.
  T* p = nullptr;
  Ref() = default;
  explicit Ref(T* object) : p(object) {}
  // Empties the source, so the reference is released once, by the Ref that ends up with it. This
  // is what lets MakeDevice and MakeTexture return by value and lets PlayScene keep textures in a
  // growing vector.
  Ref(Ref&& other) noexcept : p(other.p) { other.p = nullptr; }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() {
    if (p) p->Release();
  }
  T* operator->() const { return p; }
  // The address for a create or get call to fill in. It does not release what the Ref already
  // holds, so call it on an empty Ref; filling a used one would lose the earlier reference.
  T** out() { return &p; }
};

// Makes a device with no window given, so its pixels are seen by reading surfaces back. The check
// is EXPECT and not ASSERT because the ASSERT macros return without a value and so cannot stand in
// a function that returns something.
Ref<Device> MakeDevice(int32_t w, int32_t h, Format format = Format::X8R8G8B8) {
  PresentParams pp;
  pp.width = w;
  pp.height = h;
  pp.backBufferFormat = format;
  Ref<Device> d;
  EXPECT_EQ(CreateDevice(pp, d.out()), kOk);
  return d;
}

// Pixels of a 32-bit surface, row by row.
std::vector<uint32_t> ReadSurface(Surface* s) {
  // Every pixel goes through ReadPixel, so a surface of another format, such as R5G6B5, also comes
  // out as 32-bit ARGB and can be compared with the same constants. Rows are stepped by lr.pitch,
  // not by width times pixel size, since a row in memory may be longer than its pixels. The
  // surface must not be locked already, or the lock here is refused.
  SurfaceDesc desc = s->GetDesc();
  std::vector<uint32_t> out(size_t(desc.width) * desc.height);
  LockedRect lr;
  EXPECT_EQ(s->Lock(&lr, nullptr, kLockReadOnly), kOk);
  int bpp = BytesPerPixel(desc.format);
  for (int32_t y = 0; y < desc.height; ++y)
    for (int32_t x = 0; x < desc.width; ++x)
      out[size_t(y) * desc.width + x] =
          ReadPixel(desc.format, static_cast<uint8_t*>(lr.bits) + y * lr.pitch + x * bpp);
  EXPECT_EQ(s->Unlock(), kOk);
  return out;
}

// Reads the back buffer whatever render target is set at the moment. A test that draws into
// another target has to read that surface itself. With an X8R8G8B8 back buffer the top byte reads
// as 0xFF, which is why expected values in these tests carry an opaque alpha.
std::vector<uint32_t> ReadBack(Device* d) {
  Ref<Surface> bb;
  EXPECT_EQ(d->GetBackBuffer(bb.out()), kOk);
  return ReadSurface(bb.p);
}

Ref<Texture> MakeTexture(Device* d, int32_t w, int32_t h, const std::vector<uint32_t>& texels,
                         Format format = Format::A8R8G8B8, uint32_t usage = 0) {
  // Makes a texture with a single level. The texels are given as ARGB, row by row, and must number
  // at least w * h; WritePixel packs each into the texture's own format, so a narrow format may
  // not give back exactly what was passed in.
  Ref<Texture> t;
  EXPECT_EQ(d->CreateTexture(w, h, 1, usage, format, Pool::Default, t.out()), kOk);
  LockedRect lr;
  EXPECT_EQ(t->Lock(0, &lr, nullptr, 0), kOk);
  int bpp = BytesPerPixel(format);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      WritePixel(format, static_cast<uint8_t*>(lr.bits) + y * lr.pitch + x * bpp,
                 texels[size_t(y) * w + x]);
  EXPECT_EQ(t->Unlock(0), kOk);
  return t;
}

using Quad = std::array<Vertex2DTexture, 6>;

// The six vertices of a quad in the batch's order: top-left, top-right, bottom-left,
// bottom-right, bottom-left, top-right.
Quad MakeQuad(float x0, float y0, float x1, float y1, float u0, float v0, float u1, float v1,
              uint32_t color = 0xFFFFFFFF) {
  // Both triangles share the diagonal from bottom-left to top-right and wind the same way. The
  // corners are not put in order: x0 greater than x1 mirrors the quad and reverses its winding,
  // while swapped texture coordinates mirror only the picture.
  Vertex2DTexture tl{x0, y0, 0.2f, 1.0f, color, u0, v0}, tr{x1, y0, 0.2f, 1.0f, color, u1, v0};
  Vertex2DTexture bl{x0, y1, 0.2f, 1.0f, color, u0, v1}, br{x1, y1, 0.2f, 1.0f, color, u1, v1};
  return {tl, tr, bl, br, bl, tr};
}

// A graph of w x h texels in a texture of tw x th drawn at a whole position, as 2-D
// drawing places it: corners shifted by -0.5.
Quad GraphQuad(int x, int y, int w, int h, int tw, int th, uint32_t color = 0xFFFFFFFF) {
  // Pixel centres lie at whole coordinates, so the shift puts each centre in the middle of a
  // texel. For x = 3 the left edge is 2.5, and pixel 3 samples 0.5 texels in, the centre of texel
  // 0. Without the shift, centres would fall on the borders between texels.
  return MakeQuad(x - 0.5f, y - 0.5f, x + w - 0.5f, y + h - 0.5f, 0, 0, float(w) / tw,
                  float(h) / th, color);
}

void Draw(Device* d, const Vertex2DTexture* v, uint32_t triangles) {
  // Each call opens and closes its own scene, so it must not be used between BeginScene and
  // EndScene: a nested BeginScene is refused. The array must hold three vertices per triangle. A
  // failed ASSERT leaves only this helper; the calling test runs on.
  ASSERT_EQ(d->SetVertexFormat(kVertex2DTexture), kOk);
  ASSERT_EQ(d->BeginScene(), kOk);
  ASSERT_EQ(d->DrawPrimitiveUp(Primitive::TriangleList, triangles, v, sizeof(Vertex2DTexture)), kOk);
  ASSERT_EQ(d->EndScene(), kOk);
}
void Draw(Device* d, const Quad& q) { Draw(d, q.data(), 2); }

// The same two triangles as MakeQuad, without texture coordinates. The corners are used as given,
// with no half-pixel shift, so callers choose whether edges fall between pixel centres or on them.
// How the colour is used depends on the stage states set before.
void DrawColorQuad(Device* d, float x0, float y0, float x1, float y1, uint32_t color) {
  Vertex2DColor tl{x0, y0, 0.2f, 1.0f, color}, tr{x1, y0, 0.2f, 1.0f, color};
  Vertex2DColor bl{x0, y1, 0.2f, 1.0f, color}, br{x1, y1, 0.2f, 1.0f, color};
  Vertex2DColor v[6] = {tl, tr, bl, br, bl, tr};
  ASSERT_EQ(d->SetVertexFormat(kVertex2DColor), kOk);
  ASSERT_EQ(d->BeginScene(), kOk);
  ASSERT_EQ(d->DrawPrimitiveUp(Primitive::TriangleList, 2, v, sizeof v[0]), kOk);
  ASSERT_EQ(d->EndScene(), kOk);
}

// The states 2-D drawing sets for an untextured draw: the vertex colour as it is.
void UseVertexColor(Device* d) {
  // No texture is bound and both operations pick their first argument, so the second arguments
  // left by an earlier draw have no effect. Blending and the alpha test are not touched.
  d->SetTexture(0, nullptr);
  d->SetTextureStageState(0, StageState::ColorOp, kOpSelectArg1);
  d->SetTextureStageState(0, StageState::ColorArg1, kArgDiffuse);
  d->SetTextureStageState(0, StageState::AlphaOp, kOpSelectArg1);
  d->SetTextureStageState(0, StageState::AlphaArg1, kArgDiffuse);
}

// Texture colour as it is, alpha from the vertex colour: an opaque picture in mode 0.
void UseTexture(Device* d, Texture* t) {
  // Texel alpha is ignored here. Tests that key or blend by the picture's own alpha set AlphaArg1
  // to the texture after this call; the other way round, this call would undo it.
  d->SetTexture(0, t);
  d->SetTextureStageState(0, StageState::ColorOp, kOpSelectArg1);
  d->SetTextureStageState(0, StageState::ColorArg1, kArgTexture);
  d->SetTextureStageState(0, StageState::AlphaOp, kOpSelectArg1);
  d->SetTextureStageState(0, StageState::AlphaArg1, kArgDiffuse);
}

// The usual "over" rule, source * a + destination * (1 - a), with a taken from whatever the alpha
// stage gives. It stays on for later draws on the device until it is turned off.
void SetAlphaBlend(Device* d) {
  d->SetRenderState(RenderState::AlphaBlendEnable, 1);
  d->SetRenderState(RenderState::SrcBlend, kBlendSrcAlpha);
  d->SetRenderState(RenderState::DestBlend, kBlendInvSrcAlpha);
  d->SetRenderState(RenderState::BlendOp, kBlendOpAdd);
}

uint32_t Pixel(const std::vector<uint32_t>& img, int w, int x, int y) { return img[size_t(y) * w + x]; }

// Gives every texel its own colour, so a wrong texel shows up as a wrong value: the first is
// 0x010203, the second 0x020406. The multiplier is odd, so the low 24 bits stay distinct even when
// a channel carries into the next one in larger pictures.
std::vector<uint32_t> Numbered(int w, int h, uint32_t alpha = 0xFF000000) {
  std::vector<uint32_t> t(size_t(w) * h);
  for (int i = 0; i < w * h; ++i) t[size_t(i)] = alpha | uint32_t(0x010203 * (i + 1));
  return t;
}

// --- rasterisation ---------------------------------------------------------------------------

class PathTest : public ::testing::TestWithParam<bool> {};
// Runs each PathTest twice, with the parameter passed to SetFastPathEnabled: true lets
// axis-aligned quads go through the spans, false sends them down the triangle path. The expected
// pixels are the same for both.
INSTANTIATE_TEST_SUITE_P(FastAndTriangle, PathTest, ::testing::Values(true, false));

// The graph is narrower than its texture, so expected texels step by 8 per row though only 5 are
// drawn: pixel (3, 2) takes texel 0 and pixel (4, 3) takes texel 9. Pixels around it keep the
// opaque black of a fresh back buffer. The fastQuads count shows that the chosen path was really
// the one used.
TEST_P(PathTest, GraphAtWholePositionLandsTexelForTexel) {
  auto d = MakeDevice(16, 12);
  d->SetFastPathEnabled(GetParam());
  std::vector<uint32_t> texels = Numbered(8, 8);
  auto t = MakeTexture(d.p, 8, 8, texels);
  UseTexture(d.p, t.p);
  // A 5 x 6 graph in the corner of an 8 x 8 texture.
  Draw(d.p, GraphQuad(3, 2, 5, 6, 8, 8));
  auto img = ReadBack(d.p);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 16; ++x) {
      bool inside = x >= 3 && x < 8 && y >= 2 && y < 8;
      uint32_t want = inside ? texels[size_t(y - 2) * 8 + (x - 3)] : 0xFF000000u;
      ASSERT_EQ(Pixel(img, 16, x, y), want) << x << "," << y;
    }
  EXPECT_EQ(d->GetStats().fastQuads, GetParam() ? 1u : 0u);
}

// The outer edges at 1.5 and 9.5 enclose the centres 2 to 9. The shared edge lies between pixels 5
// and 6, so each pixel belongs to one quad only. Alpha 0x80 is 128 of 255, hence 255 * 128 / 255 =
// 128 over black.
TEST_P(PathTest, SharedEdgesAreBlendedOnce) {
  // Half-transparent white over black: a pixel blended twice would be 191, not 128.
  auto d = MakeDevice(12, 12);
  d->SetFastPathEnabled(GetParam());
  UseVertexColor(d.p);
  SetAlphaBlend(d.p);
  DrawColorQuad(d.p, 1.5f, 1.5f, 5.5f, 9.5f, 0x80FFFFFF);
  DrawColorQuad(d.p, 5.5f, 1.5f, 9.5f, 9.5f, 0x80FFFFFF);  // shares the edge x = 5.5
  auto img = ReadBack(d.p);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 12; ++x) {
      bool inside = x >= 2 && x < 10 && y >= 2 && y < 10;
      ASSERT_EQ(Pixel(img, 12, x, y), inside ? 0xFF808080u : 0xFF000000u) << x << "," << y;
    }
}

// Here the edges run exactly through pixel centres, which the half-pixel shift normally avoids.
// Centres on x = 2 and y = 1 are drawn, those on x = 5 and y = 4 are not, so two rectangles that
// meet at a whole coordinate neither overlap nor leave a gap.
TEST_P(PathTest, CornersOnPixelCentresTakeTopAndLeftEdgesOnly) {
  // A rectangle with corners at whole coordinates covers [x1, x2) x [y1, y2).
  auto d = MakeDevice(8, 8);
  d->SetFastPathEnabled(GetParam());
  UseVertexColor(d.p);
  DrawColorQuad(d.p, 2, 1, 5, 4, 0xFFFF0000);
  auto img = ReadBack(d.p);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      bool inside = x >= 2 && x < 5 && y >= 1 && y < 4;
      ASSERT_EQ(Pixel(img, 8, x, y), inside ? 0xFFFF0000u : 0xFF000000u) << x << "," << y;
    }
}

TEST(RasterTest, DiagonalOfTheTrianglePathIsDrawnOnce) {
  // Triangles only (a strip), so no span path: the diagonal pixels appear in both triangles'
  // edges; the fill rule gives them to one.
  auto d = MakeDevice(8, 8);
  UseVertexColor(d.p);
  SetAlphaBlend(d.p);
  // The edge the two triangles share is the line x + y = 7, which passes exactly through the
  // centres of six drawn pixels, (1, 6) to (6, 1). Blending makes a second write visible: such a
  // pixel would be brighter than 0x80. Four strip vertices count as one draw call and two
  // triangles.
  Vertex2DColor v[4] = {{0.5f, 0.5f, 0, 1, 0x80FFFFFF}, {6.5f, 0.5f, 0, 1, 0x80FFFFFF},
                        {0.5f, 6.5f, 0, 1, 0x80FFFFFF}, {6.5f, 6.5f, 0, 1, 0x80FFFFFF}};
  d->SetVertexFormat(kVertex2DColor);
  d->BeginScene();
  ASSERT_EQ(d->DrawPrimitiveUp(Primitive::TriangleStrip, 2, v, sizeof v[0]), kOk);
  d->EndScene();
  auto img = ReadBack(d.p);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      bool inside = x >= 1 && x < 7 && y >= 1 && y < 7;
      ASSERT_EQ(Pixel(img, 8, x, y), inside ? 0xFF808080u : 0xFF000000u) << x << "," << y;
    }
  EXPECT_EQ(d->GetStats().drawCalls, 1u);
  EXPECT_EQ(d->GetStats().triangles, 2u);
}

TEST_P(PathTest, ViewportClipsDrawsAndClears) {
  auto d = MakeDevice(10, 10);
  d->SetFastPathEnabled(GetParam());
  ASSERT_EQ(d->SetViewport(Viewport{2, 3, 5, 4, 0.0f, 1.0f}), kOk);
  UseVertexColor(d.p);
  DrawColorQuad(d.p, -20.5f, -20.5f, 40.5f, 40.5f, 0xFF00FF00);
  // The clear is cut by the viewport as well as by its own rectangle. The viewport spans x 2 to 6
  // and y 3 to 6, so of this 4 x 4 rectangle only pixels (2, 3) and (3, 3) turn blue. The order
  // matters too: the clear comes after the green quad and covers it.
  Rect r{0, 0, 4, 4};
  ASSERT_EQ(d->Clear(1, &r, kClearTarget, 0x000000FF, 1.0f), kOk);
  auto img = ReadBack(d.p);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) {
      bool view = x >= 2 && x < 7 && y >= 3 && y < 7;
      bool cleared = view && x < 4 && y < 4;
      uint32_t want = cleared ? 0xFF0000FFu : view ? 0xFF00FF00u : 0xFF000000u;
      ASSERT_EQ(Pixel(img, 10, x, y), want) << x << "," << y;
    }
  // Starting at 6 with width 5 the viewport would end at 11, past the 10-pixel target. It is
  // refused rather than trimmed.
  EXPECT_EQ(d->SetViewport(Viewport{6, 0, 5, 4, 0.0f, 1.0f}), kInvalidCall);  // past the edge
}

TEST_P(PathTest, StretchedShrunkAndMirroredQuadsPickTheRightTexels) {
  auto d = MakeDevice(12, 4);
  d->SetFastPathEnabled(GetParam());
  std::vector<uint32_t> texels{0xFF000001, 0xFF000002, 0xFF000003, 0xFF000004};
  auto t = MakeTexture(d.p, 4, 1, texels);
  UseTexture(d.p, t.p);
  Draw(d.p, MakeQuad(-0.5f, -0.5f, 7.5f, 0.5f, 0, 0, 1, 1));   // twice as wide
  Draw(d.p, MakeQuad(7.5f, 0.5f, -0.5f, 1.5f, 0, 0, 1, 1));    // mirrored: right to left
  // Two pixels over four texels: the centres land at texel positions 1.0 and 3.0, exactly on a
  // border, and the texel to the right of the border is taken. That gives the values 2 and 4 in
  // the expected table, not 1 and 3.
  Draw(d.p, MakeQuad(-0.5f, 1.5f, 1.5f, 2.5f, 0, 0, 1, 1));    // half as wide
  Draw(d.p, MakeQuad(7.5f, 2.5f, 11.5f, 3.5f, 1, 0, 0, 1));    // mirrored by texture coordinates
  auto img = ReadBack(d.p);
  // The blue byte of each pixel, one table row per quad. The values are the texel numbers 1 to 4;
  // 0 is background no quad touched. All four quads, mirrored ones included, must take the span
  // path when it is enabled.
  const uint32_t want[4][12] = {
      {1, 1, 2, 2, 3, 3, 4, 4, 0, 0, 0, 0},
      {4, 4, 3, 3, 2, 2, 1, 1, 0, 0, 0, 0},
      {2, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {0, 0, 0, 0, 0, 0, 0, 0, 4, 3, 2, 1},
  };
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 12; ++x) ASSERT_EQ(Pixel(img, 12, x, y), 0xFF000000u | want[y][x]) << x << "," << y;
  EXPECT_EQ(d->GetStats().fastQuads, GetParam() ? 4u : 0u);
}

TEST(RasterTest, QuarterTurnTakesTheTrianglePathAndRotatesTexels) {
  // A 4 x 4 graph turned by a quarter about its centre, as the rotated draw computes it.
  auto d = MakeDevice(16, 16);
  std::vector<uint32_t> texels = Numbered(4, 4);
  auto t = MakeTexture(d.p, 4, 4, texels);
  UseTexture(d.p, t.p);
  // The cosine of a float quarter turn is tiny but not exactly zero, so the corners are slightly
  // off. The quad's edges lie half a pixel away from the nearest centres, so this error cannot
  // change which pixels are covered.
  float c = std::cos(float(M_PI / 2)), s = std::sin(float(M_PI / 2));
  auto corner = [&](float gx, float gy, float u, float v) {
    float dx = gx - 2, dy = gy - 2;
    return Vertex2DTexture{9.5f + dx * c - dy * s, 9.5f + dx * s + dy * c, 0.2f, 1.0f, 0xFFFFFFFF, u, v};
  };
  // The graph's corner (0, 0) goes to (11.5, 7.5), so top-left becomes top-right: a clockwise
  // turn. Pixel (8, 8) therefore shows the bottom-left texel, index (3 - 0) * 4 + 0 = 12, which is
  // the formula used for the expected value below.
  Quad q{corner(0, 0, 0, 0), corner(4, 0, 1, 0), corner(0, 4, 0, 1),
         corner(4, 4, 1, 1), corner(0, 4, 0, 1), corner(4, 0, 1, 0)};
  Draw(d.p, q);
  auto img = ReadBack(d.p);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      bool inside = x >= 8 && x < 12 && y >= 8 && y < 12;
      int i = x - 8, j = y - 8;
      uint32_t want = inside ? texels[size_t(3 - i) * 4 + j] : 0xFF000000u;
      ASSERT_EQ(Pixel(img, 16, x, y), want) << x << "," << y;
    }
  EXPECT_EQ(d->GetStats().fastQuads, 0u);
}

TEST(RasterTest, BilinearFilteringWeighsNeighbours) {
  auto d = MakeDevice(4, 1);
  auto t = MakeTexture(d.p, 2, 1, {0xFF000000, 0xFFFFFFFF});
  UseTexture(d.p, t.p);
  // Clamping matters at the ends. Pixel 0 samples a quarter of a texel left of the first texel's
  // centre; clamped, both neighbours are that black texel, while wrapping would mix in the white
  // one. Pixel 1 lies a quarter of the way to white, 0x40, and pixel 2 three quarters, 0xBF.
  d->SetSamplerState(0, SamplerState::AddressU, kAddressClamp);
  d->SetSamplerState(0, SamplerState::MagFilter, kFilterLinear);
  d->SetSamplerState(0, SamplerState::MinFilter, kFilterLinear);
  Draw(d.p, MakeQuad(-0.5f, -0.5f, 3.5f, 0.5f, 0, 0, 1, 1));
  auto img = ReadBack(d.p);
  EXPECT_EQ(img, (std::vector<uint32_t>{0xFF000000, 0xFF404040, 0xFFBFBFBF, 0xFFFFFFFF}));
  EXPECT_EQ(d->GetStats().fastQuads, 0u);
}

TEST(RasterTest, WrapMirrorAndBorderAddressing) {
  auto d = MakeDevice(8, 3);
  auto t = MakeTexture(d.p, 2, 1, {0xFF0000AA, 0xFF0000BB});
  UseTexture(d.p, t.p);
  const uint32_t modes[3] = {kAddressWrap, kAddressMirror, kAddressBorder};
  d->SetSamplerState(0, SamplerState::BorderColor, 0xFF123456);
  // Each pixel advances by one texel, so the eight pixels ask for texels -2 to 5 of a two-texel
  // row. Wrapping repeats a b; mirroring flips every other copy, so -1 gives a again and 2 gives
  // b; the border colour stands in for all but texels 0 and 1, which are pixels 2 and 3. Each mode
  // draws its own row.
  for (int m = 0; m < 3; ++m) {
    d->SetSamplerState(0, SamplerState::AddressU, modes[m]);
    Draw(d.p, MakeQuad(-0.5f, m - 0.5f, 7.5f, m + 0.5f, -1, 0, 3, 1));  // u from -1 to 3
  }
  auto img = ReadBack(d.p);
  const uint32_t a = 0xFF0000AA, b = 0xFF0000BB, o = 0xFF123456;
  EXPECT_EQ(std::vector<uint32_t>(img.begin(), img.begin() + 8),
            (std::vector<uint32_t>{a, b, a, b, a, b, a, b}));
  EXPECT_EQ(std::vector<uint32_t>(img.begin() + 8, img.begin() + 16),
            (std::vector<uint32_t>{b, a, a, b, b, a, a, b}));
  EXPECT_EQ(std::vector<uint32_t>(img.begin() + 16, img.end()),
            (std::vector<uint32_t>{o, o, a, b, o, o, o, o}));
}

// --- the blend table of 2-D drawing ----------------------------------------------------------

struct BlendRow {
  // Source factor, destination factor and operation go straight into the render states; "on" is
  // the blend enable, which is off for modes 0 and 6. In ApplyTexturedMode only categories 2 and 3
  // change the colour stage, while category 1 is handled there like category 0.
  uint32_t src, dst, op;
  bool on;
  int category;
};
// Modes 0-14: source factor, destination factor, operation, blending, category (0 plain,
// 1 vertex colour over white, 2 complement, 3 times four).
const BlendRow kBlendTable[15] = {
    {kBlendOne, kBlendZero, kBlendOpAdd, false, 0},
    {kBlendSrcAlpha, kBlendInvSrcAlpha, kBlendOpAdd, true, 0},
    {kBlendSrcAlpha, kBlendOne, kBlendOpAdd, true, 0},
    {kBlendSrcAlpha, kBlendOne, kBlendOpRevSubtract, true, 0},
    {kBlendZero, kBlendSrcColor, kBlendOpAdd, true, 0},
    {kBlendSrcAlpha, kBlendOne, kBlendOpAdd, true, 0},
    {kBlendOne, kBlendZero, kBlendOpAdd, false, 0},
    {kBlendOne, kBlendZero, kBlendOpAdd, true, 0},
    {kBlendZero, kBlendOne, kBlendOpAdd, true, 0},
    {kBlendInvDestColor, kBlendZero, kBlendOpAdd, true, 0},
    {kBlendSrcAlpha, kBlendInvSrcAlpha, kBlendOpAdd, true, 2},
    {kBlendZero, kBlendSrcColor, kBlendOpAdd, true, 1},
    {kBlendSrcAlpha, kBlendInvSrcAlpha, kBlendOpAdd, true, 3},
    {kBlendSrcAlpha, kBlendOne, kBlendOpAdd, true, 3},
    {kBlendSrcAlpha, kBlendOne, kBlendOpRevSubtract, true, 0},
};

// The states a textured draw of a picture with an alpha channel gets in this mode.
void ApplyTexturedMode(Device* d, int mode, bool colorModulate) {
  // Category 3 uses the times-four operation whether or not colorModulate is set, since it needs
  // the vertex colour either way. Otherwise the vertex colour is multiplied in only on request.
  // Mode 0 takes alpha from the texture alone; the other modes multiply it by the vertex alpha,
  // which carries the blend parameter.
  const BlendRow& b = kBlendTable[mode];
  d->SetRenderState(RenderState::AlphaBlendEnable, b.on);
  d->SetRenderState(RenderState::SrcBlend, b.src);
  d->SetRenderState(RenderState::DestBlend, b.dst);
  d->SetRenderState(RenderState::BlendOp, b.op);
  uint32_t tex = b.category == 2 ? kArgTexture | kArgComplement : kArgTexture;
  uint32_t op = b.category == 3 ? kOpModulate4x : colorModulate ? kOpModulate : kOpSelectArg1;
  d->SetTextureStageState(0, StageState::ColorOp, op);
  d->SetTextureStageState(0, StageState::ColorArg1, tex);
  d->SetTextureStageState(0, StageState::ColorArg2, kArgDiffuse);
  d->SetTextureStageState(0, StageState::AlphaOp, mode == 0 ? kOpSelectArg1 : kOpModulate);
  d->SetTextureStageState(0, StageState::AlphaArg1, kArgTexture);
  d->SetTextureStageState(0, StageState::AlphaArg2, kArgDiffuse);
}

struct BlendCase {
  int mode;
  uint32_t vertex;  // alpha = blend parameter, colour = brightness
  uint32_t want;
};

TEST(RasterTest, BlendTableModesGiveTheirPixels) {
  // Texel a=192 r=128 g=64 b=32 over r=48 g=96 b=144; parameter 128 makes the source
  // alpha 192 * 128 / 255 = 96.
  const uint32_t texel = 0xC0804020, dest = 0xFF306090;
  // In mode 1, for example, red is 128 * 96 / 255 + 48 * 159 / 255 = 48.2 + 29.9, about 78 or
  // 0x4E. In mode 3 red is 48 - 48.2, held at 0, and green is 96 - 24 = 72 or 0x48. In mode 12
  // with a white vertex, times four saturates red and green at 255 and brings blue to 128.
  const BlendCase cases[] = {
      {0, 0xFFFFFFFF, 0xFF6C483C},  // texture alpha blends even in mode 0: a = 192
      {1, 0x80FFFFFF, 0xFF4E5466},  // over: s * a + d * (1 - a)
      {2, 0x80FFFFFF, 0xFF60789C},  // add: s * a + d
      {3, 0x80FFFFFF, 0xFF004884},  // reverse subtract: d - s * a
      {14, 0x80FFFFFF, 0xFF004884},
      {4, 0x80FFFFFF, 0xFF181812},  // multiply: d * s
      {5, 0x80FFFFFF, 0xFF60789C},
      {8, 0x80FFFFFF, dest},        // touches nothing visible
      {9, 0x80FFFFFF, 0xFF68280E},  // inverse of the destination times s
      {10, 0x80FFFFFF, 0xFF4E84AE}, // complement of the texture, over
      {12, 0x80FFFFFF, 0xFF7E9C8A}, // texture x vertex x 4, over
      {12, 0x80404040, 0xFF4F5466}, // ... with brightness 64
      {13, 0x80404040, 0xFF61789C}, // texture x vertex x 4, added
  };
  for (const BlendCase& c : cases) {
    SCOPED_TRACE(c.mode);
    for (bool fast : {true, false}) {
      // A new device per case and path, so every case starts from the same destination colour and
      // default states. With one device, the result of one mode would become the destination of
      // the next.
      auto d = MakeDevice(4, 1);
      d->SetFastPathEnabled(fast);
      auto t = MakeTexture(d.p, 1, 1, {texel});
      ASSERT_EQ(d->Clear(0, nullptr, kClearTarget, dest, 1.0f), kOk);
      d->SetTexture(0, t.p);
      ApplyTexturedMode(d.p, c.mode, (c.vertex & 0xFFFFFF) != 0xFFFFFF);
      if (c.mode == 0) SetAlphaBlend(d.p);  // texture alpha in mode 0 turns blending on
      // Covers pixels 1 and 2 of four. Pixels 0 and 3 must keep the destination colour, which
      // shows that neither path writes beyond the quad, even in modes that change what they touch.
      Draw(d.p, MakeQuad(0.5f, -0.5f, 2.5f, 0.5f, 0, 0, 1, 1, c.vertex));
      auto img = ReadBack(d.p);
      EXPECT_EQ(img[0], dest);
      EXPECT_EQ(img[1], c.want) << std::hex << img[1] << " fast " << fast;
      EXPECT_EQ(img[2], c.want);
      EXPECT_EQ(img[3], dest);
    }
  }
}

// The three draws share one device and build on each other's states. The second changes only the
// colour operation and its first argument, the third only that argument, so their order cannot be
// changed without setting more states. Each quad covers one pixel, and the expected vector lists
// them from left to right.
TEST(RasterTest, UntexturedCategoriesBlendWithWhiteAndComplement) {
  auto d = MakeDevice(3, 1);
  ASSERT_EQ(d->Clear(0, nullptr, kClearTarget, 0xFF000000, 1.0f), kOk);
  d->SetTexture(0, nullptr);
  // Category 1: white by the vertex alpha, the vertex colour by the rest.
  d->SetRenderState(RenderState::TextureFactor, 0xFFFFFFFF);
  d->SetTextureStageState(0, StageState::ColorOp, kOpBlendDiffuseAlpha);
  d->SetTextureStageState(0, StageState::ColorArg1, kArgTFactor);
  d->SetTextureStageState(0, StageState::ColorArg2, kArgDiffuse);
  d->SetTextureStageState(0, StageState::AlphaOp, kOpSelectArg1);
  d->SetTextureStageState(0, StageState::AlphaArg1, kArgDiffuse);
  DrawColorQuad(d.p, -0.5f, -0.5f, 0.5f, 0.5f, 0x40FF8000);
  // Category 2: the complement of the vertex colour.
  d->SetTextureStageState(0, StageState::ColorOp, kOpSelectArg1);
  d->SetTextureStageState(0, StageState::ColorArg1, kArgDiffuse | kArgComplement);
  DrawColorQuad(d.p, 0.5f, -0.5f, 1.5f, 0.5f, 0xFF30A0F0);
  // Alpha replicated into the colour channels.
  d->SetTextureStageState(0, StageState::ColorArg1, kArgDiffuse | kArgAlphaReplicate);
  DrawColorQuad(d.p, 1.5f, -0.5f, 2.5f, 0.5f, 0x7730A0F0);
  auto img = ReadBack(d.p);
  // r = 255 * 64/255 + 255 * 191/255 = 255; g = 64 + 128 * 191 / 255 = 64 + 96; b = 64.
  EXPECT_EQ(img, (std::vector<uint32_t>{0xFFFFA040, 0xFFCF5F0F, 0xFF777777}));
}

TEST_P(PathTest, AlphaTestKeepsTheDestinationWhereItFails) {
  // A keyed picture: texels of alpha 0 are hidden by the test (reference 16, greater).
  auto d = MakeDevice(4, 2);
  d->SetFastPathEnabled(GetParam());
  ASSERT_EQ(d->Clear(0, nullptr, kClearTarget, 0xFF0000FF, 1.0f), kOk);
  auto t = MakeTexture(d.p, 4, 2, {0xFFFF0000, 0x00000000, 0x10FF0000, 0x11FF0000,
                                    0x00FFFFFF, 0xFF00FF00, 0x11000000, 0x10000000});
  d->SetTexture(0, t.p);
  d->SetTextureStageState(0, StageState::ColorOp, kOpSelectArg1);
  d->SetTextureStageState(0, StageState::ColorArg1, kArgTexture);
  d->SetTextureStageState(0, StageState::AlphaOp, kOpSelectArg1);
  d->SetTextureStageState(0, StageState::AlphaArg1, kArgTexture);
  d->SetRenderState(RenderState::AlphaTestEnable, 1);
  // The comparison is strictly greater, so alpha 0x10, which is 16, is rejected and 0x11 passes.
  // Rejected pixels keep the blue of the clear. Blending is off here, so a texel that passes is
  // written in full: 0x11000000 leaves opaque black and not a faint shade.
  d->SetRenderState(RenderState::AlphaRef, 16);
  d->SetRenderState(RenderState::AlphaFunc, kCompareGreater);
  Draw(d.p, GraphQuad(0, 0, 4, 2, 4, 2));
  auto img = ReadBack(d.p);
  const uint32_t b = 0xFF0000FF;
  EXPECT_EQ(img, (std::vector<uint32_t>{0xFFFF0000, b, b, 0xFFFF0000, b, 0xFF00FF00, 0xFF000000, b}));
}

TEST_P(PathTest, BrightnessModulatesThroughTheVertexColour) {
  auto d = MakeDevice(4, 1);
  d->SetFastPathEnabled(GetParam());
  auto t = MakeTexture(d.p, 4, 1, {0xFFC8C8C8, 0xFFFFFFFF, 0xFF010203, 0xFF804020});
  d->SetTexture(0, t.p);
  ApplyTexturedMode(d.p, 0, true);
  // Replaces the alpha states that ApplyTexturedMode has just set, so it must come after that
  // call. The expected pixels also fix the rounding: red 1 * 128 / 255 = 0.502 becomes 1, and
  // green 2 * 128 / 255 = 1.004 also becomes 1.
  d->SetTextureStageState(0, StageState::AlphaArg1, kArgDiffuse);
  d->SetTextureStageState(0, StageState::AlphaOp, kOpSelectArg1);
  Draw(d.p, GraphQuad(0, 0, 4, 1, 4, 1, 0xFF8080FF));
  auto img = ReadBack(d.p);
  // 200 -> 100, 255 -> 128 in red and green; blue is kept.
  EXPECT_EQ(img, (std::vector<uint32_t>{0xFF6464C8, 0xFF8080FF, 0xFF010103, 0xFF402020}));
}

TEST(RasterTest, DepthTestAndWrite) {
  auto d = MakeDevice(4, 1);
  Ref<Surface> z;
  ASSERT_EQ(d->CreateDepthStencilSurface(4, 4, Format::D16, z.out()), kOk);
  ASSERT_EQ(d->SetDepthStencilSurface(z.p), kOk);
  ASSERT_EQ(d->Clear(0, nullptr, kClearTarget | kClearZBuffer, 0, 1.0f), kOk);
  UseVertexColor(d.p);
  d->SetRenderState(RenderState::ZEnable, 1);
  d->SetRenderState(RenderState::ZFunc, kCompareLessEqual);
  Vertex2DColor near[6], far[6];
  auto quad = [](Vertex2DColor* v, float x0, float x1, float z, uint32_t c) {
    Vertex2DColor tl{x0, -0.5f, z, 1, c}, tr{x1, -0.5f, z, 1, c}, bl{x0, 0.5f, z, 1, c}, br{x1, 0.5f, z, 1, c};
    Vertex2DColor q[6] = {tl, tr, bl, br, bl, tr};
    std::memcpy(v, q, sizeof q);
  };
  // The nearer quad is drawn first and covers pixels 0 and 1; the farther one follows over pixels
  // 1 to 3. They meet at pixel 1, where 0.75 is not less than or equal to the stored 0.25, so red
  // stays. Drawn in the other order, pixel 1 would be red even without a depth test.
  quad(near, -0.5f, 1.5f, 0.25f, 0xFFFF0000);
  quad(far, 0.5f, 3.5f, 0.75f, 0xFF00FF00);
  d->SetVertexFormat(kVertex2DColor);
  d->BeginScene();
  d->DrawPrimitiveUp(Primitive::TriangleList, 2, near, sizeof near[0]);
  d->DrawPrimitiveUp(Primitive::TriangleList, 2, far, sizeof far[0]);
  d->EndScene();
  auto img = ReadBack(d.p);
  EXPECT_EQ(img, (std::vector<uint32_t>{0xFFFF0000, 0xFFFF0000, 0xFF00FF00, 0xFF00FF00}));
}

// --- formats ---------------------------------------------------------------------------------

TEST(RasterTest, SixteenBitFormatsRoundTripEveryValue) {
  struct F {
    Format format;
    uint16_t used;  // bits that carry a value
    uint16_t ones;  // bits written as ones
  };
  const F formats[] = {{Format::R5G6B5, 0xFFFF, 0}, {Format::X1R5G5B5, 0x7FFF, 0x8000},
                       {Format::A1R5G5B5, 0xFFFF, 0}, {Format::A4R4G4B4, 0xFFFF, 0}};
  for (const F& f : formats) {
    for (uint32_t v = 0; v < 0x10000; ++v) {
      // X1R5G5B5 stores no value in its top bit but writes it as one, so the input is brought to
      // that form first. Otherwise every input with a clear top bit would come back changed and
      // fail the comparison.
      uint16_t in = uint16_t((v & f.used) | f.ones), out = 0;
      WritePixel(f.format, &out, ReadPixel(f.format, &in));
      ASSERT_EQ(out, in) << FormatName(f.format) << " " << v;
    }
  }
  uint16_t p = 16 << 11 | 32 << 5 | 1;  // 5-bit 16 widens to 131 (floor), 6-bit 32 to 129
  EXPECT_EQ(ReadPixel(Format::R5G6B5, &p), 0xFF838108u);
  uint16_t q = 0x8000 | 31 << 10;
  EXPECT_EQ(ReadPixel(Format::A1R5G5B5, &q), 0xFFFF0000u);
  uint32_t x = 0x12345678;
  EXPECT_EQ(ReadPixel(Format::X8R8G8B8, &x), 0xFF345678u);
}

TEST(RasterTest, DrawingIntoSixteenBitTargets) {
  for (Format f : {Format::R5G6B5, Format::X1R5G5B5}) {
    auto d = MakeDevice(2, 1, f);
    // The second texel uses channel values that five bits can hold: 1 widens to 255 / 31 = 8 and 2
    // widens to 16, and 255 is full scale in five or six bits. It therefore returns unchanged from
    // both formats.
    auto t = MakeTexture(d.p, 2, 1, {0xFFFF0000, 0xFF08FF10});
    UseTexture(d.p, t.p);
    Draw(d.p, GraphQuad(0, 0, 2, 1, 2, 1));
    auto img = ReadBack(d.p);
    uint32_t green = f == Format::R5G6B5 ? 0xFF08FF10u : 0xFF08FF10u;
    EXPECT_EQ(img, (std::vector<uint32_t>{0xFFFF0000, green})) << FormatName(f);
  }
}

// Lays out a colour block byte by byte, low byte first: two 5-6-5 colours, then 32 bits holding a
// two-bit index per texel, the first texel in the lowest bits. Writing the bytes out keeps the
// block the same whatever the byte order of the machine.
std::array<uint8_t, 8> Dxt1Block(uint16_t c0, uint16_t c1, uint32_t indices) {
  return {uint8_t(c0), uint8_t(c0 >> 8), uint8_t(c1), uint8_t(c1 >> 8),
          uint8_t(indices), uint8_t(indices >> 8), uint8_t(indices >> 16), uint8_t(indices >> 24)};
}

uint32_t RowIndices() {  // texel i gets index i % 4
  uint32_t bits = 0;
  // Every row of four texels becomes the byte 0xE4, binary 11 10 01 00, so each row shows all four
  // palette entries from left to right.
  for (int i = 0; i < 16; ++i) bits |= uint32_t(i % 4) << (2 * i);
  return bits;
}

TEST(RasterTest, DecodesDxt1BothModes) {
  uint32_t out[16];
  auto four = Dxt1Block(16 << 11, 0x001F, RowIndices());  // red 16 (-> 131), blue 31
  DecodeDxtBlock(Format::DXT1, four.data(), out);
  // Thirds, floored: (2 * 131 + 0) / 3 = 87, (0 + 2 * 255) / 3 = 170 ...
  const uint32_t want4[4] = {0xFF830000, 0xFF0000FF, 0xFF570055, 0xFF2B00AA};
  for (int i = 0; i < 16; ++i) ASSERT_EQ(out[i], want4[i % 4]) << i;
  auto three = Dxt1Block(0x001F, 16 << 11, RowIndices());  // c0 <= c1: three colours + clear
  DecodeDxtBlock(Format::DXT1, three.data(), out);
  // The same two colours in the other order. The third entry is now their midpoint, floored: 131 /
  // 2 = 65 or 0x41 and 255 / 2 = 127 or 0x7F. The fourth is fully transparent black. Which palette
  // applies depends only on how the two 16-bit colours compare.
  const uint32_t want3[4] = {0xFF0000FF, 0xFF830000, 0xFF41007F, 0x00000000};
  for (int i = 0; i < 16; ++i) ASSERT_EQ(out[i], want3[i % 4]) << i;
}

TEST(RasterTest, DecodesDxt3AndDxt5Alpha) {
  uint8_t block[16];
  auto color = Dxt1Block(0xFFFF, 0x0000, 0);  // all white
  // Byte i covers texels 2 i and 2 i + 1, the lower nibble first. Even texels thus have alpha 7
  // and odd ones alpha i. A nibble widens by a factor of 17, so 7 becomes 119 and 1 becomes 17.
  for (int i = 0; i < 8; ++i) block[i] = uint8_t(0x10 * (i % 16) + 7);  // alpha nibbles 7 and i
  std::memcpy(block + 8, color.data(), 8);
  uint32_t out[16];
  DecodeDxtBlock(Format::DXT3, block, out);
  EXPECT_EQ(out[0], 0x77FFFFFFu);   // low nibble 7 -> 119
  EXPECT_EQ(out[3], 0x11FFFFFFu);   // high nibble of byte 1 = 1 -> 17
  EXPECT_EQ(out[15], 0x77FFFFFFu);  // byte 7 = 0x77
  // DXT5, eight-value table: a0 = 255, a1 = 0; indices 0..7 then 0..7.
  uint8_t five[16] = {255, 0};
  uint64_t bits = 0;
  // Sixteen three-bit indices make 48 bits, which do not line up with bytes. They are gathered in
  // one 64-bit number and then written out as six bytes, lowest first, behind the two alpha end
  // points.
  for (int i = 0; i < 16; ++i) bits |= uint64_t(i % 8) << (3 * i);
  for (int i = 0; i < 6; ++i) five[2 + i] = uint8_t(bits >> (8 * i));
  std::memcpy(five + 8, color.data(), 8);
  DecodeDxtBlock(Format::DXT5, five, out);
  // Since a0 is greater than a1, six values are interpolated in sevenths and floored: index 2 is 6
  // * 255 / 7 = 218 and index 7 is 255 / 7 = 36. Indices 0 and 1 are the end points themselves, so
  // the table does not run in steady order.
  const uint32_t want8[8] = {255, 0, 218, 182, 145, 109, 72, 36};
  for (int i = 0; i < 16; ++i) ASSERT_EQ(out[i] >> 24, want8[i % 8]) << i;
  // Six-value table with 0 and 255: a0 = 0, a1 = 255.
  five[0] = 0;
  five[1] = 255;
  DecodeDxtBlock(Format::DXT5, five, out);
  // With a0 not greater than a1, only four values are interpolated, in fifths: index 2 is 255 / 5
  // = 51 and index 5 is 204. Indices 6 and 7 stand for the constants 0 and 255.
  const uint32_t want6[8] = {0, 255, 51, 102, 153, 204, 0, 255};
  for (int i = 0; i < 16; ++i) ASSERT_EQ(out[i] >> 24, want6[i % 8]) << i;
}

TEST(RasterTest, DxtTexturesAreSampledDecoded) {
  auto d = MakeDevice(8, 4);
  Ref<Texture> t;
  ASSERT_EQ(d->CreateTexture(8, 4, 1, 0, Format::DXT1, Pool::Managed, t.out()), kOk);
  LockedRect lr;
  Rect second{4, 0, 8, 4};
  // Locks only the right-hand 4 x 4 block, so lr.bits points at that block's eight bytes. The left
  // block is never written, and the test expects it to decode as opaque black, which is what a
  // block of zeros gives.
  ASSERT_EQ(t->Lock(0, &lr, &second, 0), kOk);
  auto block = Dxt1Block(16 << 11, 0x001F, RowIndices());
  std::memcpy(lr.bits, block.data(), 8);
  ASSERT_EQ(t->Unlock(0), kOk);
  UseTexture(d.p, t.p);
  Draw(d.p, GraphQuad(0, 0, 8, 4, 8, 4));
  auto img = ReadBack(d.p);
  const uint32_t want4[4] = {0xFF830000, 0xFF0000FF, 0xFF570055, 0xFF2B00AA};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x)
      ASSERT_EQ(Pixel(img, 8, x, y), x < 4 ? 0xFF000000u : want4[x - 4]) << x << "," << y;
  // Its left edge falls inside a block. A compressed block cannot be split, so the lock is
  // refused.
  Rect unaligned{2, 0, 6, 4};
  EXPECT_EQ(t->Lock(0, &lr, &unaligned, 0), kInvalidCall);
}

TEST(RasterTest, FormatChecksAnswerForTheFormatsInUse) {
  for (Format f : {Format::R5G6B5, Format::X1R5G5B5, Format::A1R5G5B5, Format::A4R4G4B4,
                   Format::X8R8G8B8, Format::A8R8G8B8}) {
    EXPECT_TRUE(CheckTextureFormat(f, 0, Format::X8R8G8B8)) << FormatName(f);
    EXPECT_TRUE(CheckTextureFormat(f, kUsageRenderTarget, Format::X8R8G8B8)) << FormatName(f);
  }
  for (Format f : {Format::DXT1, Format::DXT2, Format::DXT3, Format::DXT4, Format::DXT5}) {
    EXPECT_TRUE(CheckTextureFormat(f, 0, Format::R5G6B5)) << FormatName(f);
    // Compressed formats can be sampled but not drawn into. The CreateTexture call with DXT1 and
    // the render-target usage in TexturesKeepTheirLevelsAndReferences is refused in line with this
    // answer.
    EXPECT_FALSE(CheckTextureFormat(f, kUsageRenderTarget, Format::R5G6B5)) << FormatName(f);
  }
  for (Format f : {Format::D16, Format::D24X8, Format::D32})
    EXPECT_TRUE(CheckDepthFormat(f, Format::X8R8G8B8)) << FormatName(f);
  EXPECT_FALSE(CheckDepthFormat(Format::A8R8G8B8, Format::X8R8G8B8));
  EXPECT_FALSE(CheckTextureFormat(Format::Unknown, 0, Format::X8R8G8B8));
  Caps caps = GetAdapterCaps();
  EXPECT_GE(caps.maxTextureWidth, 2048);
  EXPECT_TRUE(caps.blendOperation);
  AdapterIdentifier id = GetAdapterIdentifier();
  EXPECT_STRNE(id.driver, "");
  EXPECT_STRNE(id.description, "");
}

// --- resources and copies --------------------------------------------------------------------

TEST(RasterTest, LockRegionsAndMisuse) {
  auto d = MakeDevice(4, 4);
  Ref<Texture> t;
  ASSERT_EQ(d->CreateTexture(8, 8, 1, 0, Format::A8R8G8B8, Pool::Managed, t.out()), kOk);
  LockedRect lr;
  Rect r{2, 3, 5, 5};
  ASSERT_EQ(t->Lock(0, &lr, &r, 0), kOk);
  // This refused call is given the same lr, and the writes below still go through it. A failed
  // lock must therefore leave the rectangle as it was.
  EXPECT_EQ(t->Lock(0, &lr, nullptr, 0), kInvalidCall);  // already locked
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x)
      reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.bits) + y * lr.pitch)[x] = 0xAB000000u | (y * 3 + x);
  ASSERT_EQ(t->Unlock(0), kOk);
  EXPECT_EQ(t->Unlock(0), kInvalidCall);  // not locked
  // The first rectangle ends at 9 on an 8-texel side, the second has no width. Both are refused,
  // and so is level 1 of a texture made with one level.
  Rect outside{6, 6, 9, 8}, empty{1, 1, 1, 3};
  EXPECT_EQ(t->Lock(0, &lr, &outside, 0), kInvalidCall);
  EXPECT_EQ(t->Lock(0, &lr, &empty, 0), kInvalidCall);
  EXPECT_EQ(t->Lock(1, &lr, nullptr, 0), kInvalidCall);
  Ref<Surface> level;
  ASSERT_EQ(t->GetSurfaceLevel(0, level.out()), kOk);
  auto all = ReadSurface(level.p);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      bool in = x >= 2 && x < 5 && y >= 3 && y < 5;
      ASSERT_EQ(Pixel(all, 8, x, y), in ? 0xAB000000u | ((y - 3) * 3 + (x - 2)) : 0u);
    }
  Ref<Surface> z;
  ASSERT_EQ(d->CreateDepthStencilSurface(4, 4, Format::D24X8, z.out()), kOk);
  EXPECT_EQ(z->Lock(&lr, nullptr, 0), kInvalidCall);  // depth cannot be locked
}

TEST(RasterTest, TexturesKeepTheirLevelsAndReferences) {
  auto d = MakeDevice(4, 4);
  // Raw pointers are used here instead of Ref because the test gives the references up by hand in
  // a fixed order. Each remaining holder, the level surface and then the device, must keep the
  // texture alive in turn.
  Texture* t = nullptr;
  ASSERT_EQ(d->CreateTexture(16, 4, 0, 0, Format::A4R4G4B4, Pool::Managed, &t), kOk);
  // Asking for 0 levels gives the full chain down to 1 x 1: widths 16, 8, 4, 2, 1. The height
  // reaches 1 at level 2 and stays there instead of falling to 0.
  EXPECT_EQ(t->GetLevelCount(), 5);
  EXPECT_EQ(t->GetLevelDesc(4).width, 1);
  EXPECT_EQ(t->GetLevelDesc(2).height, 1);
  Surface* s = nullptr;
  ASSERT_EQ(t->GetSurfaceLevel(1, &s), kOk);
  ASSERT_EQ(d->SetTexture(0, t), kOk);
  t->Release();  // the device and the level reference keep it alive
  EXPECT_EQ(s->GetDesc().width, 8);
  s->Release();
  ASSERT_EQ(d->SetTexture(0, nullptr), kOk);  // the last reference goes here
  // Starts as null and must still be null after three refused calls: a zero width, a width past
  // the limit, and a compressed render target. A failed creation hands out no object that someone
  // would have to release.
  Texture* bad = nullptr;
  EXPECT_EQ(d->CreateTexture(0, 4, 1, 0, Format::A8R8G8B8, Pool::Managed, &bad), kInvalidCall);
  EXPECT_EQ(d->CreateTexture(8192, 4, 1, 0, Format::A8R8G8B8, Pool::Managed, &bad), kInvalidCall);
  EXPECT_EQ(d->CreateTexture(8, 4, 1, kUsageRenderTarget, Format::DXT1, Pool::Default, &bad), kInvalidCall);
  EXPECT_EQ(bad, nullptr);
}

TEST(RasterTest, RenderTargetTexturesAndReadBack) {
  auto d = MakeDevice(8, 8);
  Ref<Texture> rt;
  ASSERT_EQ(d->CreateTexture(4, 4, 1, kUsageRenderTarget, Format::A8R8G8B8, Pool::Default, rt.out()), kOk);
  Ref<Surface> rts;
  ASSERT_EQ(rt->GetSurfaceLevel(0, rts.out()), kOk);
  ASSERT_EQ(d->SetRenderTarget(0, rts.p), kOk);
  // Setting a target also resets the viewport to the size of that target. A viewport wanted for
  // the new target therefore has to be set after SetRenderTarget, and one set earlier is lost.
  EXPECT_EQ(d->GetViewport().width, 4);
  ASSERT_EQ(d->Clear(0, nullptr, kClearTarget, 0x80102030, 1.0f), kOk);
  UseVertexColor(d.p);
  DrawColorQuad(d.p, 0.5f, 0.5f, 2.5f, 2.5f, 0x40FFFFFF);
  Ref<Surface> sys;
  ASSERT_EQ(d->CreateOffscreenPlainSurface(4, 4, Format::A8R8G8B8, Pool::SystemMemory, sys.out()), kOk);
  ASSERT_EQ(d->GetRenderTargetData(rts.p, sys.p), kOk);
  auto img = ReadSurface(sys.p);
  EXPECT_EQ(Pixel(img, 4, 0, 0), 0x80102030u);
  EXPECT_EQ(Pixel(img, 4, 1, 1), 0x40FFFFFFu);  // no blending: alpha is written too
  Ref<Surface> wrong;
  // Differs from the target only in having no alpha channel. That is enough for a refusal: the
  // read-back copies between equal formats and does not convert.
  ASSERT_EQ(d->CreateOffscreenPlainSurface(4, 4, Format::X8R8G8B8, Pool::SystemMemory, wrong.out()), kOk);
  EXPECT_EQ(d->GetRenderTargetData(rts.p, wrong.p), kInvalidCall);
  // A plain texture is not a render target.
  Ref<Texture> plain;
  ASSERT_EQ(d->CreateTexture(4, 4, 1, 0, Format::A8R8G8B8, Pool::Managed, plain.out()), kOk);
  Ref<Surface> ps;
  ASSERT_EQ(plain->GetSurfaceLevel(0, ps.out()), kOk);
  EXPECT_EQ(d->SetRenderTarget(0, ps.p), kInvalidCall);
}

TEST(RasterTest, RectangleCopyUpdateAndFill) {
  auto d = MakeDevice(8, 4);
  Ref<Surface> bb;
  ASSERT_EQ(d->GetBackBuffer(bb.out()), kOk);
  Rect left{0, 0, 4, 4};
  ASSERT_EQ(d->ColorFill(bb.p, &left, 0x00112233), kOk);
  // Copy the back buffer's left half into a texture surface of another format.
  Ref<Texture> t;
  ASSERT_EQ(d->CreateTexture(4, 4, 1, kUsageRenderTarget, Format::R5G6B5, Pool::Default, t.out()), kOk);
  Ref<Surface> ts;
  ASSERT_EQ(t->GetSurfaceLevel(0, ts.out()), kOk);
  ASSERT_EQ(d->StretchRect(bb.p, &left, ts.p, nullptr, kFilterNone), kOk);
  auto copied = ReadSurface(ts.p);
  // Each channel is rounded to its bits and widened again. 0x11 is 17, which becomes 2 of 31 and
  // then 16 or 0x10; 0x22 becomes 8 of 63 and then 32 or 0x20; 0x33 becomes 6 of 31 and then 49 or
  // 0x31.
  EXPECT_EQ(copied[5], 0xFF102031u);  // through 5-6-5
  // Update from a system-memory surface into the right half of the back buffer.
  Ref<Surface> sys;
  ASSERT_EQ(d->CreateOffscreenPlainSurface(2, 2, Format::X8R8G8B8, Pool::SystemMemory, sys.out()), kOk);
  ASSERT_EQ(d->ColorFill(sys.p, nullptr, 0xFFABCDEF), kOk);
  // The destination's top-left corner; the size comes from the source. The 2 x 2 square covers
  // columns 5 and 6 and rows 1 and 2, and the pixels checked below lie just inside and just
  // outside it. At (7, 3) it would leave the 8 x 4 buffer, and the copy is refused instead of cut.
  int32_t at[2] = {5, 1};
  ASSERT_EQ(d->UpdateSurface(sys.p, nullptr, bb.p, at), kOk);
  int32_t outside[2] = {7, 3};
  EXPECT_EQ(d->UpdateSurface(sys.p, nullptr, bb.p, outside), kInvalidCall);
  auto img = ReadSurface(bb.p);
  EXPECT_EQ(Pixel(img, 8, 0, 0), 0xFF112233u);
  EXPECT_EQ(Pixel(img, 8, 4, 1), 0xFF000000u);
  EXPECT_EQ(Pixel(img, 8, 5, 1), 0xFFABCDEFu);
  EXPECT_EQ(Pixel(img, 8, 6, 2), 0xFFABCDEFu);
  EXPECT_EQ(Pixel(img, 8, 7, 2), 0xFF000000u);
  // A stretched copy picks source pixels by centre.
  Ref<Surface> wide;
  ASSERT_EQ(d->CreateRenderTarget(8, 1, Format::X8R8G8B8, wide.out()), kOk);
  // Four source pixels, black, colour, colour, black, spread over eight. Destination pixel i reads
  // source column 4 + (i + 0.5) / 2 rounded down, so each source pixel appears twice.
  Rect row{4, 1, 8, 2};
  ASSERT_EQ(d->StretchRect(bb.p, &row, wide.p, nullptr, kFilterPoint), kOk);
  auto w = ReadSurface(wide.p);
  EXPECT_EQ(w, (std::vector<uint32_t>{0xFF000000, 0xFF000000, 0xFFABCDEF, 0xFFABCDEF, 0xFFABCDEF,
                                      0xFFABCDEF, 0xFF000000, 0xFF000000}));
}

TEST(RasterTest, UpdateTextureCopiesEveryLevel) {
  auto d = MakeDevice(4, 4);
  Ref<Texture> src, dst, other;
  ASSERT_EQ(d->CreateTexture(4, 4, 2, 0, Format::X1R5G5B5, Pool::SystemMemory, src.out()), kOk);
  ASSERT_EQ(d->CreateTexture(4, 4, 2, 0, Format::X1R5G5B5, Pool::Default, dst.out()), kOk);
  ASSERT_EQ(d->CreateTexture(4, 4, 1, 0, Format::X1R5G5B5, Pool::Default, other.out()), kOk);
  for (int level = 0; level < 2; ++level) {
    Ref<Surface> s;
    ASSERT_EQ(src->GetSurfaceLevel(level, s.out()), kOk);
    // A different colour per level, so a copy that stopped after level 0 or used one level for
    // both would show. Level 1 is 2 x 2, hence index 3 for its last pixel below, against 15 for
    // level 0.
    ASSERT_EQ(d->ColorFill(s.p, nullptr, level ? 0xFF0000FF : 0xFFFF0000), kOk);
  }
  ASSERT_EQ(d->UpdateTexture(src.p, dst.p), kOk);
  // The destination has one level and the source two. The level counts must match, or nothing is
  // copied.
  EXPECT_EQ(d->UpdateTexture(src.p, other.p), kInvalidCall);
  Ref<Surface> l0, l1;
  ASSERT_EQ(dst->GetSurfaceLevel(0, l0.out()), kOk);
  ASSERT_EQ(dst->GetSurfaceLevel(1, l1.out()), kOk);
  EXPECT_EQ(ReadSurface(l0.p)[15], 0xFFFF0000u);
  EXPECT_EQ(ReadSurface(l1.p)[3], 0xFF0000FFu);
}

TEST(RasterTest, SceneAndStateRules) {
  auto d = MakeDevice(4, 4);
  Quad q = GraphQuad(0, 0, 2, 2, 2, 2);
  d->SetVertexFormat(kVertex2DTexture);
  // Draws are accepted only between BeginScene and EndScene. This one comes too early, and it does
  // not count as a draw call in the statistics checked further down.
  EXPECT_EQ(d->DrawPrimitiveUp(Primitive::TriangleList, 2, q.data(), sizeof q[0]), kInvalidCall);
  ASSERT_EQ(d->BeginScene(), kOk);
  EXPECT_EQ(d->BeginScene(), kInvalidCall);
  EXPECT_EQ(d->DrawPrimitiveUp(Primitive::TriangleList, 2, q.data(), 20), kInvalidCall);  // short stride
  EXPECT_EQ(d->DrawPrimitiveUp(Primitive::TriangleList, 2, q.data(), sizeof q[0]), kOk);
  EXPECT_EQ(d->DrawPrimitiveUp(Primitive::TriangleList, 2, q.data(), sizeof q[0]), kOk);
  ASSERT_EQ(d->EndScene(), kOk);
  EXPECT_EQ(d->EndScene(), kInvalidCall);
  EXPECT_EQ(d->GetStats().drawCalls, 2u);
  EXPECT_EQ(d->SetRenderState(RenderState::SrcBlend, 99), kInvalidCall);
  // A refused value leaves the state as it was, here at its default. The same kind of range check
  // turns away an alpha reference of 256, which does not fit a byte, and sampler 8, while stage 7
  // is still accepted.
  EXPECT_EQ(d->GetRenderState(RenderState::SrcBlend), uint32_t(kBlendOne));
  EXPECT_EQ(d->SetRenderState(RenderState::AlphaRef, 256), kInvalidCall);
  EXPECT_EQ(d->SetSamplerState(8, SamplerState::AddressU, kAddressClamp), kInvalidCall);
  EXPECT_EQ(d->SetTextureStageState(0, StageState::ColorArg1, 6), kInvalidCall);
  EXPECT_EQ(d->SetTextureStageState(7, StageState::ColorOp, kOpModulate4x), kOk);
  EXPECT_EQ(d->SetVertexFormat(kVertexDiffuse), kInvalidCall);  // not pre-transformed
  EXPECT_EQ(d->Clear(0, nullptr, kClearZBuffer, 0, 1.0f), kInvalidCall);  // no depth surface
}

TEST(RasterTest, CullingFollowsTheWinding) {
  auto d = MakeDevice(4, 1);
  UseVertexColor(d.p);
  d->SetRenderState(RenderState::CullMode, kCullCounterClockwise);
  DrawColorQuad(d.p, -0.5f, -0.5f, 1.5f, 0.5f, 0xFFFF0000);  // clockwise: kept
  // Swapping x0 and x1 reverses the winding, so this quad, which would cover pixels 2 and 3,
  // disappears. The mirrored quads in StretchedShrunkAndMirroredQuadsPickTheRightTexels are drawn
  // because no culling is set there.
  DrawColorQuad(d.p, 3.5f, -0.5f, 1.5f, 0.5f, 0xFF00FF00);   // mirrored: counter-clockwise
  auto img = ReadBack(d.p);
  EXPECT_EQ(img, (std::vector<uint32_t>{0xFFFF0000, 0xFFFF0000, 0xFF000000, 0xFF000000}));
}

TEST(RasterTest, FarVerticesAreClippedNotLost) {
  auto d = MakeDevice(6, 4);
  UseVertexColor(d.p);
  // A triangle millions of pixels wide whose inside contains the whole target. Coordinates of this
  // size have to be cut down before any fixed-point or integer arithmetic, and the small part that
  // is visible must still be filled completely.
  Vertex2DColor v[3] = {{-1e6f, -1e6f, 0, 1, 0xFF00FF00}, {3e6f, -1e6f, 0, 1, 0xFF00FF00},
                        {-1e6f, 3e6f, 0, 1, 0xFF00FF00}};
  d->SetVertexFormat(kVertex2DColor);
  d->BeginScene();
  ASSERT_EQ(d->DrawPrimitiveUp(Primitive::TriangleList, 1, v, sizeof v[0]), kOk);
  // A vertex that is not a number has no position to draw at. The call succeeds but leaves no
  // pixel: a white one would break the check that all pixels are still green.
  Vertex2DColor nan[3] = {{NAN, 0, 0, 1, 0xFFFFFFFF}, {4, 0, 0, 1, 0xFFFFFFFF}, {0, 4, 0, 1, 0xFFFFFFFF}};
  ASSERT_EQ(d->DrawPrimitiveUp(Primitive::TriangleList, 1, nan, sizeof nan[0]), kOk);
  d->EndScene();
  for (uint32_t p : ReadBack(d.p)) ASSERT_EQ(p, 0xFF00FF00u);
}

// --- span path against triangle path ---------------------------------------------------------

struct RandomSetup {
  // blend is 0 for none, 1 for "over" and 2 for additive. alphaTest is 0 for off, or else the
  // compare function itself. ApplyRandom does not read the two formats; the caller has to create
  // the texture and the target to match them.
  uint32_t colorOp, colorArg, alphaOp, alphaArg, blend, alphaTest;
  Format texture, target;
};

void ApplyRandom(Device* d, const RandomSetup& s, Texture* t) {
  d->SetTexture(0, t);
  d->SetTextureStageState(0, StageState::ColorOp, s.colorOp);
  d->SetTextureStageState(0, StageState::ColorArg1, kArgTexture);
  d->SetTextureStageState(0, StageState::ColorArg2, s.colorArg);
  d->SetTextureStageState(0, StageState::AlphaOp, s.alphaOp);
  d->SetTextureStageState(0, StageState::AlphaArg1, s.alphaArg);
  d->SetTextureStageState(0, StageState::AlphaArg2, kArgDiffuse);
  d->SetRenderState(RenderState::AlphaBlendEnable, s.blend != 0);
  d->SetRenderState(RenderState::SrcBlend, kBlendSrcAlpha);
  d->SetRenderState(RenderState::DestBlend, s.blend == 2 ? kBlendOne : kBlendInvSrcAlpha);
  d->SetRenderState(RenderState::AlphaTestEnable, s.alphaTest != 0);
  d->SetRenderState(RenderState::AlphaFunc, s.alphaTest ? s.alphaTest : kCompareAlways);
  // The tests that compare random pictures give some texels an alpha of exactly 100 for this
  // reference, so that "equal" and "not equal" both occur. BlendOp and the sampler states are not
  // set here and stay as the caller left them.
  d->SetRenderState(RenderState::AlphaRef, 100);
  d->SetRenderState(RenderState::TextureFactor, 0xC0804020);
}

// Half-size quads step two texels per pixel; the spans read them in pairs of loads unless
// that would reach past the end of the texture row.
// The span loops run eight or four pixels at a time; both must give the triangle path's pixels.
class SpanWidthTest : public ::testing::TestWithParam<bool> {
 protected:
  // The span width is a setting outside the device, so it outlives each test. SetWideSpans returns
  // the value it replaces, and TearDown puts that back so that later tests run with the setting
  // they expect.
  void SetUp() override { previous_ = SetWideSpans(GetParam()); }
  void TearDown() override { SetWideSpans(previous_); }
  bool previous_ = true;
};
INSTANTIATE_TEST_SUITE_P(WideAndNarrow, SpanWidthTest, ::testing::Values(true, false));

TEST_P(SpanWidthTest, HalfSizeQuadsTakeEveryOtherTexelOnBothPaths) {
  struct HalfCase {
    int x, width;  // pixels
    int first;     // first texel covered (pixel i covers texels first + 2 i and the next)
  };
  // Odd and even starts and widths make rows that are shorter than one group of pixels, that fill
  // several groups exactly, or that leave a remainder. Texel ranges stay within the 48 of a row:
  // the widest, 0 with width 16, reads texels 0 to 31.
  const HalfCase cases[] = {{1, 4, 0},  {2, 8, 0}, {0, 3, 5},  {3, 7, 2}, {1, 6, 3},
                            {0, 5, 6},  {4, 2, 11}, {0, 16, 0}, {2, 13, 3}, {1, 9, 4}};
  std::vector<uint32_t> texels(48 * 4);
  for (size_t i = 0; i < texels.size(); ++i)
    texels[i] = uint32_t(0x01030507 * (i + 1)) | (i % 3 == 0 ? 0u : i % 3 == 1 ? 0xFF000000u : 0x64000000u);
  for (int mode = 0; mode < 3; ++mode) {  // opaque, alpha tested, alpha blended
    for (const HalfCase& c : cases) {
      SCOPED_TRACE(::testing::Message() << "mode " << mode << " x " << c.x << " width " << c.width);
      std::vector<uint32_t> images[2];
      for (int fast = 0; fast < 2; ++fast) {
        auto d = MakeDevice(20, 3);
        d->SetFastPathEnabled(fast != 0);
        d->Clear(0, nullptr, kClearTarget, 0xFF204060, 1.0f);
        auto t = MakeTexture(d.p, 48, 4, texels);
        UseTexture(d.p, t.p);
        // UseTexture has just chosen the vertex alpha. The keyed and blended modes need the
        // texel's own alpha, so this has to follow it.
        d->SetTextureStageState(0, StageState::AlphaArg1, kArgTexture);
        if (mode == 1) {
          d->SetRenderState(RenderState::AlphaTestEnable, 1);
          d->SetRenderState(RenderState::AlphaRef, 16);
          d->SetRenderState(RenderState::AlphaFunc, kCompareGreater);
        }
        if (mode == 2) SetAlphaBlend(d.p);
        // Texels first .. first + 2 width - 1 over width pixels, four texel rows over two.
        Draw(d.p, MakeQuad(c.x - 0.5f, -0.5f, c.x + c.width - 0.5f, 1.5f, c.first / 48.0f, 0,
                           (c.first + 2 * c.width) / 48.0f, 1.0f));
        images[fast] = ReadBack(d.p);
        if (fast) {
          EXPECT_EQ(d->GetStats().fastQuads, 1u);
        }
      }
      EXPECT_EQ(images[0], images[1]);
      if (mode != 0) continue;
      // A pixel centre falls on the second texel of its pair; rows 1 and 3 likewise.
      for (int i = 0; i < c.width; ++i) {
        // The centre of pixel i lies at texel position first + 2 i + 1, on the border between the
        // pair, and the right-hand texel wins. Vertically the centres fall at 1 and 3, hence the
        // offsets 48 and 144 for rows 1 and 3. Alpha is masked off because the back buffer does
        // not keep it.
        size_t u = size_t(c.first + 2 * i + 1);
        EXPECT_EQ(Pixel(images[1], 20, c.x + i, 0) & 0xFFFFFF, texels[48 + u] & 0xFFFFFF) << i;
        EXPECT_EQ(Pixel(images[1], 20, c.x + i, 1) & 0xFFFFFF, texels[144 + u] & 0xFFFFFF) << i;
      }
    }
  }
}

TEST_P(SpanWidthTest, SpanPathMatchesTrianglePathOnRandomQuads) {
  // A fixed seed, so a failing round can be repeated. All random choices that shape a round are
  // made before the loop over the two paths; choosing inside that loop would give each path a
  // different quad.
  std::mt19937 rng(20240611);
  auto pick = [&](int n) { return int(rng() % uint32_t(n)); };
  auto coord = [&](int range) {
    // Whole, half and odd fractional positions, including ones exactly on pixel centres.
    const float fractions[] = {0.0f, 0.5f, -0.5f, 0.25f, 0.125f, 0.0039f, 0.7f};
    // Positions start a quarter of the range below zero, so some quads begin outside the target.
    // The two ends are chosen independently, so quads may also be mirrored, or empty when both
    // ends enclose no centre.
    return float(pick(range) - range / 4) + fractions[pick(7)];
  };
  const uint32_t colorOps[] = {kOpSelectArg1, kOpModulate};
  const uint32_t colorArgs[] = {kArgDiffuse, kArgCurrent, kArgTFactor};
  const uint32_t alphaOps[] = {kOpSelectArg1, kOpModulate, kOpSelectArg2};
  const uint32_t alphaArgs[] = {kArgTexture, kArgDiffuse, kArgTFactor};
  const uint32_t tests[] = {0, kCompareGreater, kCompareLessEqual, kCompareNotEqual, kCompareEqual};
  uint64_t fastQuads = 0;
  for (int round = 0; round < 300; ++round) {
    RandomSetup s{colorOps[pick(2)], colorArgs[pick(3)], alphaOps[pick(3)], alphaArgs[pick(3)],
                  uint32_t(pick(3)), tests[pick(5)],
                  pick(2) ? Format::A8R8G8B8 : Format::X8R8G8B8,
                  pick(2) ? Format::X8R8G8B8 : Format::A8R8G8B8};
    int tw = 1 << (1 + pick(5)), th = 1 << (1 + pick(5));
    std::vector<uint32_t> texels(size_t(tw) * th);
    for (uint32_t& t : texels) t = rng();
    // Every seventh texel gets alpha 100, the reference that ApplyRandom sets. A random byte would
    // hit it only about once in 256 texels, and the compare functions that depend on equality
    // would hardly be tried.
    for (int i = 0; i < tw * th; i += 7) texels[size_t(i)] = (texels[size_t(i)] & 0xFFFFFF) | 100u << 24;
    float x0 = coord(48), y0 = coord(40), x1 = coord(48), y1 = coord(40);
    // Coordinates run from -0.5 to just under 2, so quads read outside the texture and all three
    // address modes come into play. One round in four starts at exactly 0.
    float u0 = pick(4) ? float(pick(2 * tw)) / tw - 0.5f : 0.0f, u1 = float(pick(2 * tw)) / tw;
    float v0 = float(pick(th)) / th, v1 = float(pick(2 * th)) / th - 0.25f;
    uint32_t color = pick(3) ? rng() : 0xFFFFFFFF;
    bool viewport = pick(2) != 0;
    std::vector<uint32_t> images[2];
    for (int fast = 0; fast < 2; ++fast) {
      PresentParams pp;
      pp.width = 40;
      pp.height = 32;
      Ref<Device> d;
      ASSERT_EQ(CreateDevice(pp, d.out()), kOk);
      Ref<Surface> target;
      if (s.target == Format::A8R8G8B8) {
        ASSERT_EQ(d->CreateRenderTarget(40, 32, Format::A8R8G8B8, target.out()), kOk);
        ASSERT_EQ(d->SetRenderTarget(0, target.p), kOk);
      }
      d->SetFastPathEnabled(fast != 0);
      // Seeded by the round alone, so both paths clear the same eight bands of four rows. A varied
      // background shows blending errors that a single colour could hide.
      std::mt19937 fill{uint32_t(round)};
      for (int y = 0; y < 32; y += 4) {
        Rect r{0, y, 40, y + 4};
        d->Clear(1, &r, kClearTarget, fill(), 1.0f);
      }
      // Must come after the clears, which it would otherwise cut, and after SetRenderTarget, which
      // resets it. The bands outside the viewport then have to survive the draw.
      if (viewport) d->SetViewport(Viewport{3, 2, 30, 25, 0.0f, 1.0f});
      auto t = MakeTexture(d.p, tw, th, texels, s.texture);
      ApplyRandom(d.p, s, t.p);
      const uint32_t address[] = {kAddressClamp, kAddressWrap, kAddressMirror};
      // The two divisions walk through all nine pairs of horizontal and vertical address modes
      // every nine rounds.
      d->SetSamplerState(0, SamplerState::AddressU, address[round % 3]);
      d->SetSamplerState(0, SamplerState::AddressV, address[(round / 3) % 3]);
      Draw(d.p, MakeQuad(x0, y0, x1, y1, u0, v0, u1, v1, color));
      Ref<Surface> rt;
      ASSERT_EQ(d->GetRenderTarget(0, rt.out()), kOk);
      // Reads the target that is current, not the back buffer, because half the setups draw into a
      // separate A8R8G8B8 surface, where the written alpha is compared too.
      images[fast] = ReadSurface(rt.p);
      if (fast) fastQuads += d->GetStats().fastQuads;
    }
    ASSERT_EQ(images[0], images[1]) << "round " << round;
  }
  EXPECT_GT(fastQuads, 200u);  // the comparison means something only if spans ran (empty quads do not count)
}

// Pictures shrunk by up to half or enlarged, as menus and boards draw them (each group of
// eight pixels reads within sixteen texels), and translucent boxes, on rows of every length.
TEST_P(SpanWidthTest, StretchedPicturesAndTranslucentBoxesMatchTheTrianglePath) {
  std::mt19937 rng(99);
  std::vector<uint32_t> texels(64 * 8);
  for (uint32_t& t : texels) t = rng();
  // Every fifth texel is fully transparent and another fifth fully opaque, the rest random. Groups
  // of neighbouring pixels therefore mix hidden, solid and translucent texels, and no shortcut for
  // a uniform group can serve the whole row.
  for (size_t i = 0; i < texels.size(); i += 5) texels[i] &= 0x00FFFFFF;
  for (size_t i = 2; i < texels.size(); i += 5) texels[i] |= 0xFF000000;
  struct Stretch {
    int x, width;      // pixels
    int first, count;  // texels
  };
  // The steps range from half a texel per pixel, 20 over 40, to exactly two, 62 over 31 and 46
  // over 23. The last case has a negative count: it starts at texel 50 and runs back to 10, a
  // mirrored picture.
  const Stretch cases[] = {{0, 49, 0, 100 / 2}, {1, 39, 3, 60}, {2, 23, 0, 46}, {0, 40, 10, 20}, {3, 17, 40, 24},
                           {0, 8, 0, 15},       {1, 9, 5, 17},  {4, 31, 0, 62}, {0, 45, 50, -40}};
  for (int mode = 0; mode < 4; ++mode) {  // opaque, keyed, blended, translucent box
    for (const Stretch& c : cases) {
      SCOPED_TRACE(::testing::Message() << "mode " << mode << " x " << c.x << " width " << c.width);
      std::vector<uint32_t> images[2];
      for (int fast = 0; fast < 2; ++fast) {
        auto d = MakeDevice(52, 4);
        d->SetFastPathEnabled(fast != 0);
        for (int y = 0; y < 4; ++y) {
          Rect r{0, y, 52, y + 1};
          // Each row gets its own background colour, so a span that read the destination from a
          // neighbouring row would give a visible difference.
          d->Clear(1, &r, kClearTarget, 0xFF000000 | uint32_t(0x203040 * (y + 1)), 1.0f);
        }
        auto t = MakeTexture(d.p, 64, 8, texels);
        UseTexture(d.p, t.p);
        d->SetTextureStageState(0, StageState::AlphaArg1, kArgTexture);
        if (mode == 1) {
          d->SetRenderState(RenderState::AlphaTestEnable, 1);
          d->SetRenderState(RenderState::AlphaRef, 16);
          d->SetRenderState(RenderState::AlphaFunc, kCompareGreater);
        }
        if (mode >= 2) SetAlphaBlend(d.p);
        if (mode == 3) {
          UseVertexColor(d.p);
          // The box borrows its alpha from the texel count to vary it between cases: 60 gives
          // 0x3C, and -40 masked to a byte gives 216. In this mode the texture set above is
          // unbound again by UseVertexColor.
          DrawColorQuad(d.p, c.x - 0.5f, -0.5f, c.x + c.width - 0.5f, 3.5f, 0x00102030u | uint32_t(c.count & 255) << 24);
        } else {
          Draw(d.p, MakeQuad(c.x - 0.5f, -0.5f, c.x + c.width - 0.5f, 3.5f, c.first / 64.0f, 0,
                             (c.first + c.count) / 64.0f, 1.0f));
        }
        images[fast] = ReadBack(d.p);
        if (fast) {
          EXPECT_EQ(d->GetStats().fastQuads, 1u);
        }
      }
      EXPECT_EQ(images[0], images[1]);
    }
  }
}

// Turned quads take the triangle path; with the fast path on, their rows run through the
// span arithmetic on fetched texels and must give the per-pixel pipeline's pixels.
TEST(RasterTest, TurnedQuadRowsMatchThePerPixelPipeline) {
  std::mt19937 rng(7177);
  auto pick = [&](int n) { return int(rng() % uint32_t(n)); };
  const uint32_t colorOps[] = {kOpSelectArg1, kOpModulate};
  const uint32_t alphaOps[] = {kOpSelectArg1, kOpModulate};
  const uint32_t alphaArgs[] = {kArgTexture, kArgDiffuse};
  const uint32_t tests[] = {0, kCompareGreater};
  const uint32_t address[] = {kAddressClamp, kAddressWrap, kAddressMirror};
  for (int round = 0; round < 120; ++round) {
    RandomSetup s{colorOps[pick(2)], kArgDiffuse, alphaOps[pick(2)], alphaArgs[pick(2)], uint32_t(pick(3)),
                  tests[pick(2)], pick(2) ? Format::A8R8G8B8 : Format::X8R8G8B8, Format::X8R8G8B8};
    int tw = 1 << (2 + pick(4)), th = 1 << (2 + pick(4));
    std::vector<uint32_t> texels(size_t(tw) * th);
    for (uint32_t& t : texels) t = rng();
    for (int i = 0; i < tw * th; i += 3) texels[size_t(i)] &= 0x00FFFFFF;  // keyed texels
    float angle = float(pick(628)) / 100.0f, scale = 0.5f + float(pick(300)) / 100.0f;
    // The centre moves in quarter pixels. Together with a free angle and a scale from 0.5 to just
    // under 3.5, row ends fall at many different fractions, and large quads run past the 40 x 32
    // target.
    float cx = 20.0f + float(pick(8)) * 0.25f, cy = 16.0f + float(pick(8)) * 0.25f;
    float w = float(pick(30) + 2), h = float(pick(30) + 2);
    float cs = std::cos(angle) * scale, sn = std::sin(angle) * scale;
    // Turns and scales a corner about the graph's centre and then moves it to (cx, cy); the scale
    // is already part of cs and sn. The vertex colour has an alpha below 255 and uneven channels,
    // so modulation changes the pixels visibly.
    auto corner = [&](float gx, float gy, float u, float v) {
      float dx = gx - w / 2, dy = gy - h / 2;
      return Vertex2DTexture{cx + dx * cs - dy * sn, cy + dx * sn + dy * cs, 0.2f, 1.0f, 0xC0A08060, u, v};
    };
    float u1 = float(pick(3) + 1) / 2, v1 = float(pick(3) + 1) / 2;  // up to 1.5: addressing
    Vertex2DTexture tl = corner(0, 0, 0, 0), tr = corner(w, 0, u1, 0), bl = corner(0, h, 0, v1),
                    br = corner(w, h, u1, v1);
    Quad q{tl, tr, bl, br, bl, tr};
    std::vector<uint32_t> images[2];
    for (int fast = 0; fast < 2; ++fast) {
      auto d = MakeDevice(40, 32);
      d->SetFastPathEnabled(fast != 0);
      d->Clear(0, nullptr, kClearTarget, 0xFF305070, 1.0f);
      auto t = MakeTexture(d.p, tw, th, texels, s.texture);
      ApplyRandom(d.p, s, t.p);
      d->SetSamplerState(0, SamplerState::AddressU, address[round % 3]);
      d->SetSamplerState(0, SamplerState::AddressV, address[(round / 3) % 3]);
      Draw(d.p, q);
      images[fast] = ReadBack(d.p);
    }
    ASSERT_EQ(images[0], images[1]) << "round " << round;
  }
}

// --- a whole-target clear followed by draws ------------------------------------------------

// The device may hold a whole-target clear back while draws overwrite parts of the target.
// Whatever draws, reads and copies follow, the pixels must be those of a clear written at
// once: the reference clears the same colour as two half rectangles, which are written
// straight away.
struct ClearStep {
  // What one step does after the clear. The four coordinates are the rectangle of a draw, or the
  // new viewport for Viewport; Read and Copy work on the whole buffer and ignore them.
  enum Kind { Opaque, Blended, Keyed, Color, Read, Copy, Viewport } kind;
  int x0, y0, x1, y1;
};
struct ClearCase {
  const char* name;
  std::vector<ClearStep> steps;
};

// Plays one case and returns the final pixels. With halves set it clears by two rectangles, the
// reference; otherwise by one whole-target clear. copied receives the picture a Read or Copy step
// saw in mid-run, the last one if there are several, and has to point to a vector whenever the
// case has such a step.
std::vector<uint32_t> RunClearCase(const ClearCase& c, bool halves, int fast, std::vector<uint32_t>* copied) {
  constexpr int W = 24, H = 10;
  auto d = MakeDevice(W, H);
  d->SetFastPathEnabled(fast != 0);
  // A blue that neither clear colour nor box uses. If a held-back clear were forgotten anywhere,
  // this would show through in one of the two runs and not in the other.
  d->Clear(0, nullptr, kClearTarget, 0xFF0000FF, 1.0f);  // what was there before
  std::vector<uint32_t> texels = Numbered(16, 16);
  for (size_t i = 0; i < texels.size(); i += 3) texels[i] &= 0x00FFFFFF;  // keyed or clear texels
  for (size_t i = 1; i < texels.size(); i += 3) texels[i] = (texels[i] & 0xFFFFFF) | 0x80000000u;
  auto t = MakeTexture(d.p, 16, 16, texels);
  Ref<Surface> copy;
  EXPECT_EQ(d->CreateRenderTarget(W, H, Format::X8R8G8B8, copy.out()), kOk);
  if (halves) {
    Rect top{0, 0, W, H / 2}, bottom{0, H / 2, W, H};
    d->Clear(1, &top, kClearTarget, 0xFF336699, 1.0f);
    d->Clear(1, &bottom, kClearTarget, 0xFF336699, 1.0f);
  } else {
    d->Clear(0, nullptr, kClearTarget, 0xFF336699, 1.0f);
  }
  for (const ClearStep& st : c.steps) {
    // Blended and Keyed steps leave their states on, so each step begins by turning both off. A
    // Viewport step, in contrast, is meant to last and applies to all steps after it.
    d->SetRenderState(RenderState::AlphaBlendEnable, 0);
    d->SetRenderState(RenderState::AlphaTestEnable, 0);
    UseTexture(d.p, t.p);
    Quad q = GraphQuad(st.x0, st.y0, st.x1 - st.x0, st.y1 - st.y0, 16, 16);
    switch (st.kind) {
      case ClearStep::Opaque: Draw(d.p, q); break;
      case ClearStep::Blended:
        // Only the texel alpha makes this interesting: a third of the texels are transparent and a
        // third half-transparent. Where they lie the clear colour must already be in the buffer,
        // so a blended draw cannot count as covering the clear.
        SetAlphaBlend(d.p);
        d->SetTextureStageState(0, StageState::AlphaArg1, kArgTexture);
        Draw(d.p, q);
        break;
      case ClearStep::Keyed:
        // Texels that fail the test leave the target as it is, so they must leave the clear colour
        // visible, although the quad's outline covers the pixels.
        d->SetTextureStageState(0, StageState::AlphaArg1, kArgTexture);
        d->SetRenderState(RenderState::AlphaTestEnable, 1);
        d->SetRenderState(RenderState::AlphaRef, 16);
        d->SetRenderState(RenderState::AlphaFunc, kCompareGreater);
        Draw(d.p, q);
        break;
      case ClearStep::Color:
        UseVertexColor(d.p);
        DrawColorQuad(d.p, st.x0 - 0.5f, st.y0 - 0.5f, st.x1 - 0.5f, st.y1 - 0.5f, 0xFF10E020);
        break;
      case ClearStep::Read: *copied = ReadBack(d.p); break;
      case ClearStep::Copy: {
        Ref<Surface> bb;
        EXPECT_EQ(d->GetBackBuffer(bb.out()), kOk);
        EXPECT_EQ(d->StretchRect(bb.p, nullptr, copy.p, nullptr, kFilterNone), kOk);
        *copied = ReadSurface(copy.p);
        break;
      }
      case ClearStep::Viewport: d->SetViewport(Viewport{st.x0, st.y0, st.x1 - st.x0, st.y1 - st.y0, 0, 1}); break;
    }
  }
  return ReadBack(d.p);
}

TEST(RasterClear, DrawsAfterAWholeClearSeeTheClearWhereTheyDidNotDraw) {
  using S = ClearStep;
  const ClearCase cases[] = {
      {"one quad over all", {{S::Opaque, 0, 0, 24, 10}}},
      {"two pictures side by side", {{S::Opaque, 0, 0, 16, 10}, {S::Opaque, 16, 0, 24, 10}}},
      {"a picture over part, nothing else", {{S::Opaque, 2, 1, 20, 9}}},
      {"part, then blended over all", {{S::Opaque, 0, 0, 12, 10}, {S::Blended, 0, 0, 24, 10}}},
      {"part, then keyed over all", {{S::Opaque, 0, 0, 12, 10}, {S::Keyed, 0, 0, 24, 10}}},
      {"keyed over all first", {{S::Keyed, 0, 0, 24, 10}, {S::Opaque, 0, 0, 24, 10}}},
      {"overlapping pictures", {{S::Opaque, 0, 0, 14, 10}, {S::Opaque, 10, 0, 24, 6}, {S::Blended, 8, 2, 20, 9}}},
      {"boxes then a picture", {{S::Color, 0, 0, 24, 4}, {S::Color, 0, 4, 24, 10}, {S::Blended, 3, 3, 9, 9}}},
      {"read back half way", {{S::Opaque, 0, 0, 12, 10}, {S::Read, 0, 0, 0, 0}, {S::Opaque, 12, 0, 24, 10}}},
      {"copied half way", {{S::Opaque, 4, 0, 24, 5}, {S::Copy, 0, 0, 0, 0}, {S::Opaque, 0, 5, 24, 10}}},
      {"a smaller viewport", {{S::Viewport, 2, 2, 20, 8}, {S::Opaque, 0, 0, 24, 10}, {S::Read, 0, 0, 0, 0}}},
      {"picture past the edges", {{S::Opaque, -4, -3, 30, 14}}},
  };
  for (const ClearCase& c : cases) {
    for (int fast = 0; fast < 2; ++fast) {
      SCOPED_TRACE(::testing::Message() << c.name << (fast ? " (spans)" : " (triangles)"));
      // Stay empty in cases without a Read or Copy step, and then compare equal. Where there is
      // one, they show that the clear had reached the buffer by the time it was read and not only
      // at the end.
      std::vector<uint32_t> copiedHeld, copiedAtOnce;
      std::vector<uint32_t> held = RunClearCase(c, false, fast, &copiedHeld);
      std::vector<uint32_t> atOnce = RunClearCase(c, true, fast, &copiedAtOnce);
      EXPECT_EQ(held, atOnce);
      EXPECT_EQ(copiedHeld, copiedAtOnce);
    }
  }
}

TEST(RasterClear, ALockSeesTheClearAndKeepsItsWrites) {
  auto d = MakeDevice(8, 4);
  d->Clear(0, nullptr, kClearTarget, 0xFF123456, 1.0f);
  Ref<Surface> bb;
  ASSERT_EQ(d->GetBackBuffer(bb.out()), kOk);
  LockedRect lr;
  ASSERT_EQ(bb->Lock(&lr, nullptr, 0), kOk);  // a lock that writes sees the clear too
  uint32_t first;
  std::memcpy(&first, lr.bits, 4);
  EXPECT_EQ(first, 0xFF123456u);
  // A clear still held back at this point and written after the unlock would cover these four
  // bytes. The read-back below therefore expects black in the first pixel only.
  std::memset(lr.bits, 0, 4);
  ASSERT_EQ(bb->Unlock(), kOk);
  std::vector<uint32_t> img = ReadBack(d.p);
  EXPECT_EQ(img[0], 0xFF000000u);  // the lock's write, X bits read as opaque
  EXPECT_EQ(img[1], 0xFF123456u);
  EXPECT_EQ(img.back(), 0xFF123456u);
}

// --- the recorder ----------------------------------------------------------------------------

struct Recorded {
  // kinds and rects get an entry for every record; the vectors below them only for draws, because
  // Take returns early for clears and copies. The same index therefore does not refer to the same
  // record in both groups.
  std::vector<RecordKind> kinds;
  std::vector<uint32_t> texels;     // the first texel of each draw's texture
  std::vector<Rect> rects;
  std::vector<float> firstX;
  std::vector<uint32_t> primitives;
  // Static, because the recorder takes a plain function and a user pointer, which carries the
  // object. What the pointers in the record refer to is copied out during the call instead of
  // being kept.
  static void Take(const DrawRecord& r, void* user) {
    auto* self = static_cast<Recorded*>(user);
    self->kinds.push_back(r.kind);
    self->rects.push_back(r.rect);
    if (r.kind != RecordKind::Draw) return;
    uint32_t texel = 0;
    if (r.texture.bits) std::memcpy(&texel, r.texture.bits, 4);
    self->texels.push_back(texel);
    // The vertex format starts with x, so the first four bytes of the vertex data are the first
    // corner's x. For a graph at x = 3 that is 2.5, with the half-pixel shift included.
    float x;
    std::memcpy(&x, r.vertices, 4);
    self->firstX.push_back(x);
    self->primitives.push_back(r.primitiveCount);
    EXPECT_EQ(r.device->GetRenderState(RenderState::AlphaBlendEnable), 1u);  // states as in force
  }
};

TEST(RasterRecorder, ReportsDrawsClearsAndCopiesOnlyWhileSet) {
  auto d = MakeDevice(16, 8);
  auto t = MakeTexture(d.p, 4, 4, Numbered(4, 4));
  Ref<Surface> other;
  ASSERT_EQ(d->CreateRenderTarget(16, 8, Format::X8R8G8B8, other.out()), kOk);
  Ref<Surface> bb;
  ASSERT_EQ(d->GetBackBuffer(bb.out()), kOk);
  UseTexture(d.p, t.p);
  SetAlphaBlend(d.p);
  Recorded seen;
  SetDrawRecorder(&Recorded::Take, &seen);
  Rect r{2, 1, 6, 5};
  d->Clear(1, &r, kClearTarget, 0xFF112233, 1.0f);
  Draw(d.p, GraphQuad(3, 2, 4, 4, 4, 4));
  EXPECT_EQ(d->StretchRect(bb.p, &r, other.p, nullptr, kFilterNone), kOk);
  // The recorder is not tied to the device, and it holds a pointer to the local variable seen. It
  // has to be cleared before that variable goes out of scope; the draw that follows also shows
  // that nothing is reported any more.
  SetDrawRecorder(nullptr, nullptr);
  Draw(d.p, GraphQuad(0, 0, 4, 4, 4, 4));  // not seen
  ASSERT_EQ(seen.kinds, (std::vector<RecordKind>{RecordKind::Clear, RecordKind::Draw, RecordKind::Copy}));
  EXPECT_EQ(seen.rects[0].left, 2);
  EXPECT_EQ(seen.rects[0].bottom, 5);
  EXPECT_EQ(seen.rects[2].right, 16);  // the whole target of the copy
  EXPECT_EQ(seen.texels, std::vector<uint32_t>{Numbered(4, 4)[0]});
  EXPECT_EQ(seen.firstX, std::vector<float>{2.5f});
  EXPECT_EQ(seen.primitives, std::vector<uint32_t>{2});
}

}  // namespace

// --- present and the lost device (headless platform) -----------------------------------------

namespace {

struct HeadlessWindow {
  // The constructor chooses the headless platform, registers the class and then creates the
  // window, in that order since each step needs the one before; the destructor undoes the last two
  // in reverse. Declare it before the device that uses it, so that the device is destroyed while
  // the window still exists.
  plat::Window* window = nullptr;
  HeadlessWindow() {
    testsupport::UseHeadless();
    plat::RegisterWindowClass("RasterTest", &plat::DefaultWindowProc);
    plat::WindowDesc desc;
    desc.className = "RasterTest";
    desc.caption = "raster";
    desc.style = plat::kStyleVisible;
    window = plat::CreateMainWindow(desc);
  }
  ~HeadlessWindow() {
    if (window) plat::DestroyWindow(window);
    plat::UnregisterWindowClass("RasterTest");
  }
};

// Leaves the size at the defaults of PresentParams, which the present tests below see as a 640 x
// 480 frame. The device keeps only a pointer to the window here and does not own it.
Ref<Device> MakeWindowDevice(plat::Window* w, Format format = Format::X8R8G8B8) {
  PresentParams pp;
  pp.backBufferFormat = format;
  pp.window = w;
  Ref<Device> d;
  EXPECT_EQ(CreateDevice(pp, d.out()), kOk);
  return d;
}

}  // namespace

TEST(RasterPresent, ShowsTheBackBufferAtTheNextTick) {
  HeadlessWindow hw;
  ASSERT_NE(hw.window, nullptr);
  auto d = MakeWindowDevice(hw.window);
  Rect r{10, 20, 30, 40};
  ASSERT_EQ(d->Clear(1, &r, kClearTarget, 0x00336699, 1.0f), kOk);
  uint64_t before = plat::headless::VirtualTimeUs();
  ASSERT_EQ(d->Present(nullptr, nullptr, nullptr), kOk);
  // Time is the platform's virtual clock, which moves without real waiting. Any advance shows that
  // the present waited for a tick.
  EXPECT_GE(plat::headless::VirtualTimeUs() - before, 1u);
  int32_t w = 0, h = 0;
  const std::vector<uint32_t>& frame = plat::headless::LastFrame(&w, &h);
  ASSERT_EQ(w, 640);
  ASSERT_EQ(h, 480);
  EXPECT_EQ(frame[size_t(20) * 640 + 10], 0xFF336699u);
  EXPECT_EQ(frame[size_t(39) * 640 + 29], 0xFF336699u);
  // Row 40 is the rectangle's bottom edge, which is not part of it; row 39, checked just above, is
  // the last one cleared.
  EXPECT_EQ(frame[size_t(40) * 640 + 29], 0xFF000000u);
  // A source rectangle shows only that part.
  Rect src{10, 20, 20, 25};
  ASSERT_EQ(d->Present(&src, nullptr, nullptr), kOk);
  plat::headless::LastFrame(&w, &h);
  EXPECT_EQ(w, 10);
  EXPECT_EQ(h, 5);
  Rect bad{600, 0, 700, 10};
  EXPECT_EQ(d->Present(&bad, nullptr, nullptr), kInvalidCall);
  // The refused call with the rectangle reaching to 700 is counted neither by the platform nor by
  // the device.
  EXPECT_EQ(plat::headless::PresentCount(), 2);
  EXPECT_EQ(d->GetStats().presents, 2u);
}

TEST(RasterPresent, SixteenBitBackBufferIsWidenedForTheWindow) {
  HeadlessWindow hw;
  auto d = MakeWindowDevice(hw.window, Format::R5G6B5);
  ASSERT_EQ(d->Clear(0, nullptr, kClearTarget, 0x00FF8421, 1.0f), kOk);
  ASSERT_EQ(d->Present(nullptr, nullptr, nullptr), kOk);
  int32_t w = 0, h = 0;
  const std::vector<uint32_t>& frame = plat::headless::LastFrame(&w, &h);
  // 0x84 -> 6 bits 33 -> 133; 0x21 -> 5 bits 4 -> 32.
  EXPECT_EQ(frame[0], 0xFFFF8520u);
}

TEST(RasterPresent, FailedPresentLosesTheDeviceUntilItIsCreatedAgain) {
  HeadlessWindow hw;
  auto d = MakeWindowDevice(hw.window);
  ASSERT_EQ(d->Present(nullptr, nullptr, nullptr), kOk);
  EXPECT_FALSE(d->IsLost());
  // Makes the platform refuse frames. The device then records its own loss, which is why turning
  // this off again does not bring it back; only a new device can present.
  plat::headless::SetPresentFails(true);
  EXPECT_EQ(d->Present(nullptr, nullptr, nullptr), kDeviceLost);
  EXPECT_TRUE(d->IsLost());
  plat::headless::SetPresentFails(false);
  // The window could show frames again, but this device stays lost.
  EXPECT_EQ(d->Present(nullptr, nullptr, nullptr), kDeviceLost);
  EXPECT_EQ(plat::headless::PresentCount(), 1);
  d->Release();
  // The reference was released by hand on the line above, so that the old device is gone before
  // another is made for the same window. Without this assignment the Ref would release it a second
  // time at the end of the test.
  d.p = nullptr;
  auto again = MakeWindowDevice(hw.window);
  EXPECT_FALSE(again->IsLost());
  EXPECT_EQ(again->Present(nullptr, nullptr, nullptr), kOk);
  // The platform's count goes on across devices: one frame from the first device and one from the
  // second. The failed presents in between added nothing.
  EXPECT_EQ(plat::headless::PresentCount(), 2);
}

// A present refused for a bad rectangle or a locked back buffer shows nothing and ends no
// frame: the next present shows what was drawn since the last frame shown, in a window that
// copies only the parts it is told changed.
TEST(RasterPresent, RefusedPresentLeavesTheNextOneCorrect) {
  enum class Refusal { BadSource, BadDestination, LockedBackBuffer };
  for (Refusal refusal : {Refusal::BadSource, Refusal::BadDestination, Refusal::LockedBackBuffer}) {
    SCOPED_TRACE(static_cast<int>(refusal));
    HeadlessWindow hw;
    // Makes the window keep its old picture and take over only the parts reported as changed. A
    // change that went unreported because of the refused present would stay missing in
    // WindowPicture, although the back buffer itself is right.
    plat::headless::SetWindowPictureKept(true);
    auto d = MakeWindowDevice(hw.window);
    Ref<Surface> back;
    ASSERT_EQ(d->GetBackBuffer(back.out()), kOk);
    const Rect box{100, 100, 300, 200};
    // Two frames alike, so the third is drawn again only where it changed.
    for (int frame = 0; frame < 2; ++frame) {
      ASSERT_EQ(d->Clear(0, nullptr, kClearTarget, 0x00203040, 1.0f), kOk);
      ASSERT_EQ(d->Present(nullptr, nullptr, nullptr), kOk);
    }
    ASSERT_EQ(d->Clear(0, nullptr, kClearTarget, 0x00203040, 1.0f), kOk);
    // The only difference from the two frames before, so it is the part the next successful
    // present has to report. It is drawn before the refusal and not again before the present that
    // must show it.
    ASSERT_EQ(d->Clear(1, &box, kClearTarget, 0x00FF8000, 1.0f), kOk);
    const Rect outside{600, 0, 700, 10}, empty{5, 5, 5, 9};
    LockedRect lr;
    switch (refusal) {
      case Refusal::BadSource: EXPECT_EQ(d->Present(&outside, nullptr, nullptr), kInvalidCall); break;
      case Refusal::BadDestination: EXPECT_EQ(d->Present(nullptr, &empty, nullptr), kInvalidCall); break;
      case Refusal::LockedBackBuffer:
        ASSERT_EQ(back->Lock(&lr, nullptr, 0), kOk);
        EXPECT_EQ(d->Present(nullptr, nullptr, nullptr), kInvalidCall);
        // The lock must end before the next present, or that one would be refused as well.
        ASSERT_EQ(back->Unlock(), kOk);
        break;
    }
    EXPECT_EQ(d->GetStats().presents, 2u);
    EXPECT_EQ(plat::headless::PresentCount(), 2);
    // Nothing more drawn: the next present shows the box all the same.
    ASSERT_EQ(d->Present(nullptr, nullptr, nullptr), kOk);
    int32_t w = 0, h = 0;
    const std::vector<uint32_t>& shown = plat::headless::WindowPicture(&w, &h);
    ASSERT_EQ(w, 640);
    ASSERT_EQ(h, 480);
    // Mismatches are counted and checked once, since one check per pixel could print up to 307200
    // failures.
    size_t wrong = 0;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const bool inBox = x >= box.left && x < box.right && y >= box.top && y < box.bottom;
        wrong += shown[size_t(y) * w + x] != (inBox ? 0xFFFF8000u : 0xFF203040u);
      }
    EXPECT_EQ(wrong, 0u);
    // And a frame after it that changes nothing shows the same.
    ASSERT_EQ(d->Clear(0, nullptr, kClearTarget, 0x00203040, 1.0f), kOk);
    ASSERT_EQ(d->Clear(1, &box, kClearTarget, 0x00FF8000, 1.0f), kOk);
    ASSERT_EQ(d->Present(nullptr, nullptr, nullptr), kOk);
    EXPECT_EQ(plat::headless::WindowPicture(&w, &h), plat::headless::LastFrame(&w, &h));
    EXPECT_EQ(plat::headless::LastFrame(&w, &h)[size_t(150) * 640 + 150], 0xFFFF8000u);
  }
}

TEST(RasterPresent, DisplayModeAndRasterStatusComeFromThePlatform) {
  HeadlessWindow hw;
  DisplayMode mode = GetDisplayMode();
  EXPECT_EQ(mode.format, Format::X8R8G8B8);
  EXPECT_GT(mode.width, 0);
  EXPECT_GT(GetDisplayModeCount(Format::R5G6B5), 0);
  // A format with an alpha channel can be drawn into but is not offered as a display mode, so the
  // count is 0 and not an error.
  EXPECT_EQ(GetDisplayModeCount(Format::A8R8G8B8), 0);
  auto d = MakeWindowDevice(hw.window);
  uint64_t before = plat::headless::VirtualTimeUs();
  WaitForVerticalBlank();
  EXPECT_GT(plat::headless::VirtualTimeUs(), before);
  RasterStatus rs;
  ASSERT_EQ(d->GetRasterStatus(&rs), kOk);
  EXPECT_EQ(rs.inVerticalBlank, plat::InVerticalBlank());
}

// --- drawing that waits for the present ------------------------------------------------------

namespace {

// A scene of sprites that changes a little from frame to frame, as a game's does, with the
// things that read or change pixels in the middle of a frame. Played once drawing at once
// and once waiting for the present (and drawing again only what changed), it must show the
// same pixels at every present.
struct Sprite {
  // One drawn item of the scene. texture is -1 for a box, 0 to 3 for the fixed textures and 4 for
  // the canvas. For a box, setup, linear and turned have no effect.
  float x, y, w, h;
  int texture;  // -1: a coloured box
  uint32_t color;
  RandomSetup setup;
  bool linear, turned;
};

struct SceneRun {
  std::vector<std::vector<uint32_t>> frames;
  uint64_t partialFrames = 0;
};

SceneRun PlayScene(bool deferred, uint32_t seed) {
  SceneRun run;
  // The switch applies beyond this device, so the earlier value is kept and put back at the end.
  // Apart from it both runs must do the same: all choices come from rng in the same order, and a
  // draw of a random number that depended on deferred would make the two scenes drift apart.
  const bool was = SetDeferredDrawing(deferred);
  HeadlessWindow hw;
  auto d = MakeWindowDevice(hw.window);
  std::mt19937 rng(seed);
  auto pick = [&rng](int n) { return int(rng() % uint32_t(n)); };
  auto chance = [&rng](int percent) { return int(rng() % 100) < percent; };
  std::vector<Ref<Texture>> textures;
  for (int i = 0; i < 4; ++i) {
    std::vector<uint32_t> texels(32 * 32);
    // Texture 0 is fully opaque, the others have random alpha, and texture 3 is made without an
    // alpha channel. That gives sprites that hide what lies below them and sprites that need it.
    for (uint32_t& t : texels) t = rng() | (i == 0 ? 0xFF000000u : 0);
    textures.push_back(MakeTexture(d.p, 32, 32, texels, i == 3 ? Format::X8R8G8B8 : Format::A8R8G8B8));
  }
  Ref<Texture> canvas;  // drawn into during frames, then drawn from
  EXPECT_EQ(d->CreateTexture(64, 64, 1, kUsageRenderTarget, Format::A8R8G8B8, Pool::Default, canvas.out()), kOk);
  Ref<Surface> canvasSurface, back;
  EXPECT_EQ(canvas->GetSurfaceLevel(0, canvasSurface.out()), kOk);
  EXPECT_EQ(d->GetBackBuffer(back.out()), kOk);
  const RandomSetup setups[] = {
      {kOpSelectArg1, kArgDiffuse, kOpSelectArg1, kArgTexture, 0, 0, Format::A8R8G8B8, Format::X8R8G8B8},
      {kOpModulate, kArgDiffuse, kOpModulate, kArgTexture, 1, 0, Format::A8R8G8B8, Format::X8R8G8B8},
      {kOpModulate, kArgTFactor, kOpSelectArg1, kArgTexture, 2, 0, Format::A8R8G8B8, Format::X8R8G8B8},
      {kOpSelectArg1, kArgDiffuse, kOpSelectArg1, kArgTexture, 1, kCompareGreater, Format::A8R8G8B8,
       Format::X8R8G8B8},
  };
  auto randomSprite = [&] {
    Sprite s{};
    // Sprites start between -40 and 659 across a 640-pixel buffer, so some are cut by an edge and
    // some lie outside. About a third may get a quarter-pixel offset, which changes how their
    // texels are sampled.
    s.x = float(pick(700) - 40) + (chance(30) ? float(pick(4)) * 0.25f : 0.0f);
    s.y = float(pick(540) - 40);
    s.w = float(8 + pick(120));
    s.h = float(8 + pick(90));
    s.texture = pick(6) - 1;  // 4: the canvas
    // Sets a bit of the alpha, so it is at least 64 and a box cannot become invisible by chance.
    s.color = rng() | 0x40000000u;
    s.setup = setups[pick(4)];
    s.linear = chance(20);
    s.turned = chance(15);
    return s;
  };
  std::vector<Sprite> sprites;
  for (int i = 0; i < 24; ++i) sprites.push_back(randomSprite());
  auto drawSprite = [&](const Sprite& s) {
    Texture* t = s.texture < 0 ? nullptr : s.texture == 4 ? canvas.p : textures[size_t(s.texture)].p;
    if (!t) {
      UseVertexColor(d.p);
      SetAlphaBlend(d.p);
      DrawColorQuad(d.p, s.x, s.y, s.x + s.w, s.y + s.h, s.color);
      return;
    }
    ApplyRandom(d.p, s.setup, t);
    const uint32_t filter = s.linear ? kFilterLinear : kFilterPoint;
    d->SetSamplerState(0, SamplerState::MagFilter, filter);
    d->SetSamplerState(0, SamplerState::MinFilter, filter);
    Quad q = MakeQuad(s.x, s.y, s.x + s.w, s.y + s.h, 0, 0, 1, 1, s.color);
    if (s.turned)
      for (Vertex2DTexture& v : q) {
        // Turns the quad by about 20 degrees around its top-left corner, since 0.94 and 0.34 are
        // roughly that angle's cosine and sine. It is no longer aligned with the axes, so it takes
        // the triangle path.
        const float dx = v.x - s.x, dy = v.y - s.y;
        v.x = s.x + dx * 0.94f - dy * 0.34f;
        v.y = s.y + dx * 0.34f + dy * 0.94f;
      }
    Draw(d.p, q);
  };
  auto scribble = [&](Texture* t, int32_t size) {
    LockedRect lr;
    // For size 32 the left and top lie in 0 to 15 and the right and bottom in 17 to 32, so the
    // rectangle is never empty and never leaves the texture. The writes below use four bytes per
    // texel, which fits both formats used for the textures.
    Rect r{pick(size / 2), pick(size / 2), size / 2 + pick(size / 2) + 1, size / 2 + pick(size / 2) + 1};
    ASSERT_EQ(t->Lock(0, &lr, &r, 0), kOk);
    for (int32_t y = 0; y < r.bottom - r.top; ++y)
      for (int32_t x = 0; x < r.right - r.left; ++x) {
        const uint32_t texel = rng();
        std::memcpy(static_cast<uint8_t*>(lr.bits) + y * lr.pitch + x * 4, &texel, 4);
      }
    ASSERT_EQ(t->Unlock(0), kOk);
  };

  for (int frame = 0; frame < 90; ++frame) {
    // Between frames: mostly nothing, or one small change, as a game at rest.
    const int change = pick(100);
    // A number from 38 up, about three frames in five, changes nothing at all. Those frames are
    // where drawing only the changed parts pays off, and where a stale part would be noticed in
    // the next comparison.
    if (change < 12) {
      Sprite& s = sprites[size_t(pick(int(sprites.size())))];
      s.x += float(pick(7) - 3);
      s.y += float(pick(5) - 2);
    } else if (change < 18) {
      sprites[size_t(pick(int(sprites.size())))].color = rng() | 0x40000000u;
    } else if (change < 22) {
      scribble(textures[size_t(pick(4))].p, 32);
    } else if (change < 25) {
      sprites.push_back(randomSprite());
    } else if (change < 28 && sprites.size() > 4) {
      // Removing stops at four sprites, so pick is never called with 0. When that limit is
      // reached, the numbers 25 to 27 fall through to the swap below.
      sprites.erase(sprites.begin() + pick(int(sprites.size())));
    } else if (change < 30) {
      // Changes only the drawing order. The same sprites at the same places still give other
      // pixels where they overlap, so order has to count as a change.
      std::swap(sprites[size_t(pick(int(sprites.size())))], sprites[size_t(pick(int(sprites.size())))]);
    } else if (change < 38) {
      // Many small changes far apart at once: more parts than are drawn separately.
      for (int n = 3 + pick(12); n > 0; --n) sprites[size_t(pick(int(sprites.size())))].color = rng() | 0x40000000u;
    }
    // event chooses at most one kind of disturbance for the frame, and at is the sprite after
    // which a mid-frame one happens. Numbers from 17 to 89 leave the frame undisturbed.
    const int event = pick(100), at = pick(int(sprites.size()));
    if (event < 4) {
      // A frame drawn into the canvas before the back buffer's.
      EXPECT_EQ(d->SetRenderTarget(0, canvasSurface.p), kOk);
      EXPECT_EQ(d->Clear(0, nullptr, kClearTarget, rng(), 1.0f), kOk);
      drawSprite(randomSprite());
      // Going back to the back buffer also resets the viewport to its full size, so the frame that
      // follows starts as usual.
      EXPECT_EQ(d->SetRenderTarget(0, back.p), kOk);
    }
    if (event >= 90) {
      // The largest possible viewport ends at 99 + 499 = 598 and 99 + 349 = 448, inside 640 x 480,
      // so the call cannot be refused. It is set before the clear, which it therefore limits too.
      Viewport v{pick(100), pick(100), 400 + pick(100), 300 + pick(50), 0.0f, 1.0f};
      EXPECT_EQ(d->SetViewport(v), kOk);
    }
    // Two event numbers leave the clear out, and the earlier frame then shows through between the
    // sprites. Such a frame depends on pixels from before it and cannot be rebuilt from its own
    // draws alone.
    if (!(event >= 95 && event < 97)) {
      EXPECT_EQ(d->Clear(0, nullptr, kClearTarget, 0x00203040, 1.0f), kOk);
    }
    for (size_t i = 0; i < sprites.size(); ++i) {
      drawSprite(sprites[i]);
      // Sprites drawn before this point must appear with the textures and pixels as they were,
      // later ones with the changed state. Drawing that waits has to be carried out, or keep the
      // old contents, before any of the following actions takes effect.
      if (int(i) != at) continue;
      // Something in the middle of the frame that reads or changes pixels.
      if (event >= 4 && event < 8) scribble(textures[size_t(pick(4))].p, 32);
      if (event >= 8 && event < 11) ReadBack(d.p);
      if (event >= 11 && event < 13) {
        // The right and bottom edges start at 320 and 240, beyond the largest left and top, so the
        // filled rectangle is never empty and stays inside the buffer.
        Rect r{pick(300), pick(200), 320 + pick(300), 240 + pick(200)};
        EXPECT_EQ(d->ColorFill(back.p, &r, rng()), kOk);
      }
      if (event >= 13 && event < 15) {
        Rect from{0, 0, 64, 64};
        EXPECT_EQ(d->StretchRect(back.p, &from, canvasSurface.p, nullptr, kFilterNone), kOk);
      }
      if (event >= 15 && event < 17) {
        LockedRect lr;
        Rect r{10, 10, 60, 40};
        EXPECT_EQ(back->Lock(&lr, &r, 0), kOk);
        // The locked part is 50 pixels wide and 30 high; 200 bytes are its 50 pixels of four
        // bytes. A longer run would write beyond the locked rectangle.
        for (int32_t y = 0; y < 30; ++y) std::memset(static_cast<uint8_t*>(lr.bits) + y * lr.pitch, 0x7F, 200);
        EXPECT_EQ(back->Unlock(), kOk);
      }
    }
    if (event >= 90) {
      // A viewport stays set from frame to frame. Without this, later frames would be cut to it
      // and their clears would no longer cover the whole target.
      const Viewport whole{0, 0, 640, 480, 0.0f, 1.0f};
      EXPECT_EQ(d->SetViewport(whole), kOk);
    }
    EXPECT_EQ(d->Present(nullptr, nullptr, nullptr), kOk);
    int32_t w = 0, h = 0;
    // Stores a copy, because LastFrame returns a reference to a picture that the next present
    // replaces.
    run.frames.push_back(plat::headless::LastFrame(&w, &h));
  }
  run.partialFrames = d->GetStats().partialFrames;
  SetDeferredDrawing(was);
  return run;
}

}  // namespace

// A frame that draws far more than may wait (more than twice the last frame, past the fixed
// bound) is drawn as it comes from then on; it shows what drawing at once shows, and the
// frames after it are drawn again only where they changed, as before.
TEST(RasterDeferred, AFrameThatOutgrowsWhatMayWaitShowsTheSameAndTheNextOnesWaitAgain) {
  struct Run {
    std::vector<std::vector<uint32_t>> shown;
    uint64_t partialFrames = 0;
  };
  auto play = [](bool deferred) {
    Run run;
    const bool was = SetDeferredDrawing(deferred);
    HeadlessWindow hw;
    plat::headless::SetWindowPictureKept(true);
    auto d = MakeWindowDevice(hw.window);
    // Quads per frame: a few, three times, then 300 (twice the last and more), then 6000
    // (past the fixed bound), then a few again, three times, the last changed in one quad.
    int frame = 0;
    for (int quads : {12, 12, 12, 300, 6000, 12, 12, 12}) {
      ++frame;
      EXPECT_EQ(d->Clear(0, nullptr, kClearTarget, 0x00102030, 1.0f), kOk);
      for (int i = 0; i < quads; ++i) {
        // The factors spread the quads over the buffer without random numbers, so both runs and
        // all frames place quad i alike. The largest position plus 30 is 629 across and 469 down,
        // so no quad reaches an edge.
        const float x = float((i * 37) % 600), y = float((i * 53) % 440);
        const uint32_t colour = 0xFF000000u | uint32_t(i * 2654435761u >> 8);
        // Only in the last frame, and only for quad 5, is the colour changed. The frame is
        // otherwise equal to the one before it, so the part to draw again is the area of one small
        // quad.
        DrawColorQuad(d.p, x, y, x + 30, y + 30, i == 5 && frame == 8 ? 0xFFFFFFFFu : colour);
      }
      EXPECT_EQ(d->Present(nullptr, nullptr, nullptr), kOk);
      int32_t w = 0, h = 0;
      run.shown.push_back(plat::headless::WindowPicture(&w, &h));
    }
    run.partialFrames = d->GetStats().partialFrames;
    SetDeferredDrawing(was);
    return run;
  };
  // The runs follow one another and never overlap, since both change the same drawing switch and
  // use the same headless platform.
  const Run atOnce = play(false), waiting = play(true);
  ASSERT_EQ(atOnce.shown.size(), waiting.shown.size());
  // Compares to a single truth value first, so a failure prints the frame number and not two whole
  // pictures.
  for (size_t f = 0; f < atOnce.shown.size(); ++f) EXPECT_EQ(atOnce.shown[f] == waiting.shown[f], true) << "frame " << f;
  EXPECT_EQ(atOnce.partialFrames, 0u);
  // The third frame, and the last two after the outgrown ones (the first after them is
  // drawn whole, on the back buffer as presented), were drawn only in part.
  EXPECT_EQ(waiting.partialFrames, 3u);
}

TEST(RasterDeferred, FramesThatWaitForThePresentShowWhatDrawingAtOnceShows) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    const SceneRun atOnce = PlayScene(false, seed), waiting = PlayScene(true, seed);
    ASSERT_EQ(atOnce.frames.size(), waiting.frames.size());
    for (size_t f = 0; f < atOnce.frames.size(); ++f) {
      size_t differ = 0, first = 0;
      // Counts all differing pixels but remembers only the first, through the increment inside the
      // condition. The index is turned back into a column and a row with the 640-pixel width in
      // the message below.
      for (size_t i = 0; i < atOnce.frames[f].size(); ++i)
        if (atOnce.frames[f][i] != waiting.frames[f][i] && differ++ == 0) first = i;
      ASSERT_EQ(differ, 0u) << "seed " << seed << " frame " << f << ": first at (" << first % 640 << ", "
                            << first / 640 << ")";
    }
    // Drawing at once never skips anything, so its count must be 0. The other run has to exceed
    // half of the 90 frames; equal pictures alone would also result if waiting had quietly been
    // switched off.
    EXPECT_EQ(atOnce.partialFrames, 0u);
    // Most frames change little: they must have been drawn only in part.
    EXPECT_GT(waiting.partialFrames, atOnce.frames.size() / 2) << "seed " << seed;
  }
}

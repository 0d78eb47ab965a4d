// The CPU graphics device on the frames 2-D drawing makes, each beside the memory-copy
// floor of the same bytes and, where it has the operation, pixman doing the same job.
// Compare the ratios, not the times.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "platform/Raster.h"

#if __has_include(<pixman.h>)
#include <pixman.h>
// Set only where the header is found. It guards both the pixman cases and their registration, so
// the rest builds without the library.
#define HAVE_PIXMAN 1
#endif

using namespace raster;

namespace {

constexpr int kWidth = 640, kHeight = 480;

// Holds a device with one texture bound and a list of quads that Frame draws. A case sets its
// stages and render states once before the loop; they stay in force on the device for all frames.
struct Scene {
  Device* device = nullptr;
  Texture* texture = nullptr;
  // A plain triangle list that AddQuad extends by six vertices. Frame does not clear it, so the
  // same geometry is drawn in each iteration.
  std::vector<Vertex2DTexture> vertices;

  Scene(int tw, int th, const std::vector<uint32_t>& texels) {
    PresentParams pp;
    pp.width = kWidth;
    pp.height = kHeight;
    CreateDevice(pp, &device);
    device->CreateTexture(tw, th, 1, 0, Format::A8R8G8B8, Pool::Managed, &texture);
    LockedRect lr;
    texture->Lock(0, &lr, nullptr, 0);
    // Rows are copied one at a time because the locked pitch is in bytes and need not equal tw *
    // 4. The texels must hold at least tw * th values.
    for (int y = 0; y < th; ++y)
      std::memcpy(static_cast<uint8_t*>(lr.bits) + y * lr.pitch, &texels[size_t(y) * tw], size_t(tw) * 4);
    texture->Unlock(0);
    device->SetTexture(0, texture);
    device->SetVertexFormat(kVertex2DTexture);
    device->SetSamplerState(0, SamplerState::AddressU, kAddressClamp);
    device->SetSamplerState(0, SamplerState::AddressV, kAddressClamp);
  }
  ~Scene() {
    // The texture goes first, while the device that created it still exists.
    texture->Release();
    device->Release();
  }

  // A graph's quad as 2-D drawing makes it: corners at whole positions minus 0.5.
  void AddQuad(float x, float y, float w, float h, float u0, float v0, float u1, float v1,
               uint32_t color) {
    // With the half-pixel shift, whole positions fall on texel centres when the scale is 1:1. The
    // full-screen quad spans -0.5 to 639.5, so position 0 gets u = 0.5 / 1024, the middle of texel
    // 0.
    x -= 0.5f;
    y -= 0.5f;
    Vertex2DTexture tl{x, y, 0.2f, 1, color, u0, v0}, tr{x + w, y, 0.2f, 1, color, u1, v0};
    Vertex2DTexture bl{x, y + h, 0.2f, 1, color, u0, v1}, br{x + w, y + h, 0.2f, 1, color, u1, v1};
    // The two triangles share the diagonal from bl to tr and wind the same way, so together they
    // cover the rectangle once.
    vertices.insert(vertices.end(), {tl, tr, bl, br, bl, tr});
  }

  // The colour arguments are fixed as texture and vertex colour, while the operations and the
  // first alpha argument vary. When an operation selects its first argument, the second has no
  // effect.
  void Stages(uint32_t colorOp, uint32_t alphaOp, uint32_t alphaArg1) {
    device->SetTextureStageState(0, StageState::ColorOp, colorOp);
    device->SetTextureStageState(0, StageState::ColorArg1, kArgTexture);
    device->SetTextureStageState(0, StageState::ColorArg2, kArgDiffuse);
    device->SetTextureStageState(0, StageState::AlphaOp, alphaOp);
    device->SetTextureStageState(0, StageState::AlphaArg1, alphaArg1);
    device->SetTextureStageState(0, StageState::AlphaArg2, kArgDiffuse);
  }

  // Result = source * alpha + destination * (1 - alpha). Frame does not clear the target, so
  // blended frames build on what the previous one left.
  void AlphaBlend() {
    device->SetRenderState(RenderState::AlphaBlendEnable, 1);
    device->SetRenderState(RenderState::SrcBlend, kBlendSrcAlpha);
    device->SetRenderState(RenderState::DestBlend, kBlendInvSrcAlpha);
  }

  void Frame() {
    device->BeginScene();
    // The count is in triangles: 2 for one quad, 128 for the 64 tiles.
    device->DrawPrimitiveUp(Primitive::TriangleList, uint32_t(vertices.size() / 3), vertices.data(),
                            sizeof(Vertex2DTexture));
    device->EndScene();
  }
};

std::vector<uint32_t> Noise(int w, int h, uint32_t alphaMask, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint32_t> t(size_t(w) * h);
  // The random value fills the low 24 bits and the mask supplies the alpha byte: 0xFF000000 gives
  // opaque texels, 0 leaves the alpha free for SoftSprite to fill in.
  for (uint32_t& v : t) v = (rng() & 0x00FFFFFF) | alphaMask;
  return t;
}

// Keyed tiles: a ring of transparent texels (alpha 0) around an opaque middle.
std::vector<uint32_t> KeyedTile(int w, int h) {
  std::vector<uint32_t> t = Noise(w, h, 0xFF000000, 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (x < 5 || y < 5 || x >= w - 5 || y >= h - 5) t[size_t(y) * w + x] &= 0x00FFFFFF;
  return t;
}

// A sprite with soft alpha everywhere.
std::vector<uint32_t> SoftSprite(int w, int h) {
  std::vector<uint32_t> t = Noise(w, h, 0, 4);
  // Alpha rises with x and y and wraps at 256. In a texture 128 wide, x = 64, y = 10 gives 127 +
  // 10 = 137, while x = 127, y = 10 gives 253 + 10 = 263, stored as 7.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) t[size_t(y) * w + x] |= uint32_t((x * 255 / w + y) & 255) << 24;
  return t;
}

void Floor(benchmark::State& state, size_t bytes) {
  // Filling both vectors touches their memory before timing starts, so first-use page faults stay
  // out of the loop.
  std::vector<uint8_t> a(bytes, 1), b(bytes, 2);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), bytes);
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

// --- 640 x 480 opaque full-screen picture ---

void Opaque(benchmark::State& state) {
  // The picture takes the top left 640 x 480 texels of a 1024 x 512 texture. The quad's end
  // coordinates are therefore 0.625 and 0.9375, one texel per pixel.
  Scene s(1024, 512, Noise(1024, 512, 0xFF000000, 1));
  s.Stages(kOpSelectArg1, kOpSelectArg1, kArgDiffuse);
  s.AddQuad(0, 0, 640, 480, 0, 0, 640.0f / 1024, 480.0f / 512, 0xFFFFFFFF);
  for (auto _ : state) s.Frame();
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 4);
}
void OpaqueFloor(benchmark::State& state) { Floor(state, size_t(kWidth) * kHeight * 4); }

// --- the same picture at brightness 128 (a fade to black) ---

void Faded(benchmark::State& state) {
  Scene s(1024, 512, Noise(1024, 512, 0xFF000000, 1));
  // Each colour channel is multiplied by the vertex colour's 0x80, about half: 200 becomes roughly
  // 200 * 128 / 255 = 100. OpaqueFloor has the same byte count and serves as the floor here too.
  s.Stages(kOpModulate, kOpSelectArg1, kArgDiffuse);
  s.AddQuad(0, 0, 640, 480, 0, 0, 640.0f / 1024, 480.0f / 512, 0xFF808080);
  for (auto _ : state) s.Frame();
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 4);
}

// --- 64 keyed tiles of 50 x 50, alpha-tested ---

void KeyedTiles(benchmark::State& state) {
  Scene s(64, 64, KeyedTile(64, 64));
  s.Stages(kOpSelectArg1, kOpSelectArg1, kArgTexture);
  s.device->SetRenderState(RenderState::AlphaTestEnable, 1);
  s.device->SetRenderState(RenderState::AlphaRef, 16);
  // A pixel is kept if its alpha is above 16, so the texels with alpha 0 are dropped and those
  // with 255 are drawn.
  s.device->SetRenderState(RenderState::AlphaFunc, kCompareGreater);
  // An 8 x 8 grid without overlap: tile 10 is column 2, row 1, at (220, 90). Only 50 x 50 of the
  // 64 x 64 texels are used, so the transparent border shows at the left and top, and 45 * 45 =
  // 2025 of 2500 pixels pass.
  for (int i = 0; i < 64; ++i)
    s.AddQuad(float(120 + i % 8 * 50), float(40 + i / 8 * 50), 50, 50, 0, 0, 50.0f / 64, 50.0f / 64, 0xFFFFFFFF);
  for (auto _ : state) s.Frame();
  state.SetBytesProcessed(int64_t(state.iterations()) * 64 * 50 * 50 * 4);
}
void KeyedTilesFloor(benchmark::State& state) { Floor(state, size_t(64) * 50 * 50 * 4); }

// --- 16 alpha-blended sprites of 100 x 250 at parameter 200 ---

constexpr int kSprites = 16;

void Sprites(benchmark::State& state) {
  Scene s(128, 256, SoftSprite(128, 256));
  // The texture's alpha is multiplied by the vertex alpha 0xC8, which is 200: a texel of alpha 128
  // blends at about 100.
  s.Stages(kOpSelectArg1, kOpModulate, kArgTexture);
  s.AlphaBlend();
  // Sprites are 67 apart but 100 wide, and the rows overlap by 30 lines, so many pixels are
  // blended more than once per frame. The lower row ends at 470, inside the target.
  for (int i = 0; i < kSprites; ++i)
    s.AddQuad(float(i % 8 * 67), float(i / 8 * 220), 100, 250, 0, 0, 100.0f / 128, 250.0f / 256, 0xC8FFFFFF);
  for (auto _ : state) s.Frame();
  state.SetBytesProcessed(int64_t(state.iterations()) * kSprites * 100 * 250 * 4);
}
void SpritesFloor(benchmark::State& state) { Floor(state, size_t(kSprites) * 100 * 250 * 4); }

// --- the triangle path, for scale: the full-screen picture turned by 0.1 radians ---

void RotatedGeneral(benchmark::State& state) {
  Scene s(1024, 512, Noise(1024, 512, 0xFF000000, 1));
  s.Stages(kOpSelectArg1, kOpSelectArg1, kArgDiffuse);
  float c = std::cos(0.1f), sn = std::sin(0.1f);
  // Rotates a point about the screen centre (320, 240). The corner (0, 0) lands near (25.6,
  // -30.7), so parts of the picture lie outside the target, yet the byte count below is that of
  // the full picture.
  auto corner = [&](float gx, float gy) {
    float dx = gx - 320, dy = gy - 240;
    return std::pair<float, float>{320 + dx * c - dy * sn, 240 + dx * sn + dy * c};
  };
  auto [ax, ay] = corner(0, 0);
  auto [bx, by] = corner(640, 0);
  auto [cx, cy] = corner(0, 480);
  auto [dx, dy] = corner(640, 480);
  float u1 = 640.0f / 1024, v1 = 480.0f / 512;
  Vertex2DTexture tl{ax, ay, 0.2f, 1, 0xFFFFFFFF, 0, 0}, tr{bx, by, 0.2f, 1, 0xFFFFFFFF, u1, 0};
  Vertex2DTexture bl{cx, cy, 0.2f, 1, 0xFFFFFFFF, 0, v1}, br{dx, dy, 0.2f, 1, 0xFFFFFFFF, u1, v1};
  s.vertices = {tl, tr, bl, br, bl, tr};
  for (auto _ : state) s.Frame();
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 4);
}

#ifdef HAVE_PIXMAN
// pixman's peers: copy (SRC) for the opaque picture, OVER of premultiplied pixels for the
// sprites. Alpha testing has no pixman operation; OVER of a 0/255 alpha source stands in.
struct PixmanScene {
  // Must be declared before target, whose initialiser takes the address of these pixels; members
  // are initialised in declaration order.
  std::vector<uint32_t> dst = std::vector<uint32_t>(size_t(kWidth) * kHeight, 0xFF000000);
  pixman_image_t* target = pixman_image_create_bits(PIXMAN_x8r8g8b8, kWidth, kHeight, dst.data(), kWidth * 4);
  std::vector<uint32_t> src;
  pixman_image_t* image = nullptr;
  PixmanScene(int w, int h, std::vector<uint32_t> texels, bool premultiply) : src(std::move(texels)) {
    if (premultiply)
      for (uint32_t& p : src) {
        // OVER expects colour already multiplied by alpha. A channel of 200 at alpha 128 becomes
        // 200 * 128 / 255 = 100, and a texel with alpha 0 becomes 0 in all channels.
        uint32_t a = p >> 24, out = a << 24;
        for (int sh = 0; sh < 24; sh += 8) out |= ((p >> sh & 255) * a / 255) << sh;
        p = out;
      }
    // The image refers to the memory of src without copying it, so it is created after the move
    // and the premultiplication, and src must not be resized afterwards.
    image = pixman_image_create_bits(PIXMAN_a8r8g8b8, w, h, src.data(), w * 4);
  }
  ~PixmanScene() {
    pixman_image_unref(image);
    pixman_image_unref(target);
  }
};

void PixmanOpaque(benchmark::State& state) {
  PixmanScene p(1024, 512, Noise(1024, 512, 0xFF000000, 1), false);
  for (auto _ : state) pixman_image_composite32(PIXMAN_OP_SRC, p.image, nullptr, p.target, 0, 0, 0, 0, 0, 0, 640, 480);
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 4);
}

void PixmanKeyedTiles(benchmark::State& state) {
  // After premultiplying, a transparent texel adds nothing and leaves the destination as it was,
  // while an opaque one replaces it. This gives the same picture as the alpha test.
  PixmanScene p(64, 64, KeyedTile(64, 64), true);
  for (auto _ : state)
    for (int i = 0; i < 64; ++i)
      pixman_image_composite32(PIXMAN_OP_OVER, p.image, nullptr, p.target, 0, 0, 0, 0, 120 + i % 8 * 50,
                               40 + i / 8 * 50, 50, 50);
  state.SetBytesProcessed(int64_t(state.iterations()) * 64 * 50 * 50 * 4);
}

void PixmanSprites(benchmark::State& state) {
  PixmanScene p(128, 256, SoftSprite(128, 256), true);
  // Channels of a pixman colour have 16 bits, so the 8-bit 0xC8 is repeated as 0xC8C8. As a mask
  // it scales the sprite's alpha by 200 / 255, like the vertex colour in Sprites.
  pixman_color_t c{0, 0, 0, 0xC8C8};
  pixman_image_t* mask = pixman_image_create_solid_fill(&c);
  for (auto _ : state)
    for (int i = 0; i < kSprites; ++i)
      pixman_image_composite32(PIXMAN_OP_OVER, p.image, mask, p.target, 0, 0, 0, 0, i % 8 * 67, i / 8 * 220,
                               100, std::min(250, kHeight - i / 8 * 220));
  pixman_image_unref(mask);
  state.SetBytesProcessed(int64_t(state.iterations()) * kSprites * 100 * 250 * 4);
}
#endif

}  // namespace

BENCHMARK(Opaque);
BENCHMARK(OpaqueFloor);
BENCHMARK(Faded);
BENCHMARK(KeyedTiles);
BENCHMARK(KeyedTilesFloor);
BENCHMARK(Sprites);
BENCHMARK(SpritesFloor);
BENCHMARK(RotatedGeneral);
#ifdef HAVE_PIXMAN
// Kept under the same guard as the definitions, because these functions do not exist without
// pixman.
BENCHMARK(PixmanOpaque);
BENCHMARK(PixmanKeyedTiles);
BENCHMARK(PixmanSprites);
#endif
BENCHMARK_MAIN();

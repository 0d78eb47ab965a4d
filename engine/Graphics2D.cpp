// Two-dimensional drawing: graphs and filled boxes become quads of pre-transformed
// vertices, collected in a batch that goes to the device in one call when it is full or
// when a device state has to change. Every device state is cached and sent only when it
// differs, and the blend state is worked out once per change, not per draw.
#include <cmath>
#include <utility>

#include "GraphicsInternal.h"
#include "SystemState.h"
#include "engine/Graphics.h"
#include "engine/Log.h"
#include "engine/Memory.h"
#include "engine/Window.h"

using raster::RenderState;
using raster::SamplerState;
using raster::StageState;

namespace {

// --- draw settings ---

struct DrawSettings {
  int blendMode = 0, blendParam = 0;
  int red = 255, green = 255, blue = 255;
  // Packed from blendParam and the three brightness levels by RecomputeVertexColor. Code that
  // changes any of those fields must call it, because draws read only this value.
  uint32_t vertexColor = 0xFFFFFFFF;
  float depth = 0.2f;
  int drawMode = 0;  // 0 nearest point, 1 bilinear
  int depthTest = 0, depthWrite = 0;
  // Non-zero makes the blend parameter act as vertex alpha even in blend mode 0, where alpha would
  // otherwise be 255.
  int noBlendAlpha = 0;
};
DrawSettings g_draw;

// --- the vertex batch ---

enum VertexType { kColorVertex = 0, kTextureVertex = 1, kBlendVertex = 2 };
// Capacity in vertices, indexed by VertexType. MakeRoom keeps the count below it: with 2340, a
// quad that brings the count to 2334 still goes in, the next one flushes first, so a full textured
// batch holds 389 quads.
constexpr int kCapacity[3] = {3225, 2340, 1638};
constexpr uint32_t kStride[3] = {sizeof(raster::Vertex2DColor), sizeof(raster::Vertex2DTexture),
                                 sizeof(raster::Vertex2DBlend)};
constexpr uint32_t kVertexFormat[3] = {raster::kVertex2DColor, raster::kVertex2DTexture, raster::kVertex2DBlend};

// There is one memory block per vertex type but a single count, so only the block named by type
// ever holds pending quads. Changing type while count is above zero needs a flush first.
struct Batch {
  int type = kColorVertex;
  int count = 0;
  void* vertices[3] = {};
};
Batch g_batch;

// --- cached device states ---

constexpr int kRenderStates = static_cast<int>(RenderState::Count);
constexpr int kSamplerStates = static_cast<int>(SamplerState::Count);
constexpr int kStageStates = static_cast<int>(StageState::Count);
constexpr int kStages = raster::kMaxStages;

// A cached value means something only while its Known flag is true. A zeroed cache therefore knows
// nothing, and the next set of each state goes through to the device.
struct StateCache {
  uint32_t render[kRenderStates];
  bool renderKnown[kRenderStates];
  uint32_t sampler[kStages][kSamplerStates];
  bool samplerKnown[kStages][kSamplerStates];
  uint32_t stage[kStages][kStageStates];
  bool stageKnown[kStages][kStageStates];
  raster::Texture* texture;
  bool textureKnown;
  raster::Surface* target;
  raster::Surface* depth;
  bool targetKnown;
  raster::Viewport viewport;
  bool viewportKnown;
  uint32_t vertexFormat;
  bool vertexFormatKnown;
};
StateCache g_cache;

// What the blend state was last worked out for.
struct BlendKey {
  // Depth test, depth write and the filter mode are not in the key although ApplyBlendState sends
  // them too. A change to one of those goes unnoticed unless g_blendDirty is set with it.
  int textured, mode, colorKey, textureAlpha, colorModulate, alphaModulate;
  bool operator==(const BlendKey&) const = default;
};
BlendKey g_applied{};
// Forces the next PrepareDrawState to send everything even when the key has not changed.
bool g_blendDirty = true;

// Blend table: source and destination factors (0 = leave as set), operation, category,
// blending on.
struct BlendRow {
  uint32_t src, dst, op;
  int category;
  bool on;
};
using namespace raster;
// The row number is the blend mode, so the table must keep the 15 rows that the range check in
// SetBlendMode admits.
const BlendRow kBlendTable[15] = {
    {0, 0, kBlendOpAdd, 0, false},
    {kBlendSrcAlpha, kBlendInvSrcAlpha, kBlendOpAdd, 0, true},
    {kBlendSrcAlpha, kBlendOne, kBlendOpAdd, 0, true},
    {kBlendSrcAlpha, kBlendOne, kBlendOpRevSubtract, 0, true},
    {kBlendZero, kBlendSrcColor, kBlendOpAdd, 0, true},
    {kBlendSrcAlpha, kBlendOne, kBlendOpAdd, 0, true},
    {0, 0, kBlendOpAdd, 0, false},
    {0, 0, kBlendOpAdd, 0, true},
    {kBlendZero, kBlendOne, kBlendOpAdd, 0, true},
    {kBlendInvDestColor, kBlendZero, kBlendOpAdd, 0, true},
    {kBlendSrcAlpha, kBlendInvSrcAlpha, kBlendOpAdd, 2, true},
    {kBlendZero, kBlendSrcColor, kBlendOpAdd, 1, true},
    {kBlendSrcAlpha, kBlendInvSrcAlpha, kBlendOpAdd, 3, true},
    {kBlendSrcAlpha, kBlendOne, kBlendOpAdd, 3, true},
    {kBlendSrcAlpha, kBlendOne, kBlendOpRevSubtract, 0, true},
};

int Preamble();
void WaitIfInactive() {
  if (!g_engine.active) WaitWhileInactive();
}
void RecomputeVertexColor();
void PrepareDrawState(const GraphImage* image, bool textured, int flags);
void BindTexture(raster::Texture* texture);
void MakeRoom(int type);
raster::Vertex2DTexture* NextTexturedQuad();
void PutCorner(raster::Vertex2DTexture* v, float x, float y, float u, float t);

// Where a draw's quads are clipped in software (the viewport clips the rest).
struct ClipBounds {
  float left, top, right, bottom;
};
int DrawAxisAligned(GraphRecord* graph, float x, float y, float sx, float sy, bool inside, const ClipBounds& clip,
                    int flags);
int DrawRotatedF(GraphRecord* graph, float x, float y, double scale, double angle, int transparent, int mirror);
int DrawStretchedF(GraphRecord* graph, float x1, float y1, float x2, float y2, int transparent);
// The shift must fit the caller's coordinates: DrawStretchedF passes -0.5 because DrawAxisAligned
// moves the corners by that much, DrawGraphAt passes 0.
ClipBounds RegionBounds(float shift) {
  return ClipBounds{g_gfx.regionLeftF + shift, g_gfx.regionTopF + shift, g_gfx.regionRightF + shift,
                    g_gfx.regionBottomF + shift};
}
void AppendColorQuad(int left, int top, int right, int bottom, uint32_t color);

}  // namespace

// --- settings -----------------------------------------------------------------------------------

int SetBlendMode(int mode, int parameter) {
  if (mode < 0 || mode > 14) return -1;
  // The stored parameter is already clamped, so repeating an out-of-range one, say 300 with 255
  // stored, misses this shortcut and just computes the same state again.
  if (mode == g_draw.blendMode && parameter == g_draw.blendParam) return 0;
  WaitIfInactive();
  g_draw.blendMode = mode;
  g_draw.blendParam = parameter < 0 ? 0 : parameter > 255 ? 255 : parameter;
  // No dirty flag is needed here: the mode is part of BlendKey, so the next draw sees the
  // difference by itself.
  RecomputeVertexColor();
  return 0;
}

// Levels are clamped to 0..255 and reach the screen through the vertex colour. Quads already in
// the batch carry their own colour, so they keep the old brightness and nothing has to be flushed.
int SetDrawBrightness(int red, int green, int blue) {
  if (red == g_draw.red && green == g_draw.green && blue == g_draw.blue) return 0;
  auto clamp = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
  g_draw.red = clamp(red);
  g_draw.green = clamp(green);
  g_draw.blue = clamp(blue);
  RecomputeVertexColor();
  return 0;
}

// 0 nearest-point sampling (the default), 1 bilinear filtering.
int SetDrawMode(int mode) {
  if (mode != 0 && mode != 1) return -1;
  // The filter is not part of BlendKey, so without the flag the next draw with an equal key would
  // keep the old sampling.
  if (mode != g_draw.drawMode) g_blendDirty = true;
  g_draw.drawMode = mode;
  return 0;
}

// A null pointer skips that component, so a caller can ask for just the ones it needs.
int GetDrawBrightness(int* red, int* green, int* blue) {
  if (red) *red = g_draw.red;
  if (green) *green = g_draw.green;
  if (blue) *blue = g_draw.blue;
  return 0;
}

int GetBlendMode(int* mode, int* parameter) {
  if (mode) *mode = g_draw.blendMode;
  if (parameter) *parameter = g_draw.blendParam;
  return 0;
}

void SaveDrawSettings(int* mode, int* parameter, int* red, int* green, int* blue) {
  GetBlendMode(mode, parameter);
  GetDrawBrightness(red, green, blue);
}

// Assigning a fresh DrawSettings also resets the filter and the depth settings, which BlendKey
// does not hold, hence the dirty flag at the end.
void ResetDrawSettings() {
  g_draw = DrawSettings{};
  g_graphSettings.transparentColor = 0;
  RecomputeVertexColor();
  g_blendDirty = true;
}

// A colour value in the screen's pixel format. Before start-up the depth is still unset,
// which selects the 32-bit format, so static colour constants are 32-bit values.
int MakeColorValue(int red, int green, int blue) {
  // Components are masked, not clamped: 256 becomes 0, unlike in SetDrawBrightness. In 16-bit mode
  // 255, 128, 0 packs as 31 << 11 | 32 << 5 | 0, which is 0xFC00.
  uint32_t r = uint32_t(red) & 255, g = uint32_t(green) & 255, b = uint32_t(blue) & 255;
  if (GetScreenColorDepth() == 16) return static_cast<int>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
  return static_cast<int>(0xFF000000u | (r << 16) | (g << 8) | b);
}

int ColorValueToRgb(int color, int* red, int* green, int* blue) {
  uint32_t v = static_cast<uint32_t>(color);
  int r, g, b;
  if (GetScreenColorDepth() == 16) {
    // Scales 5 and 6 bits back to 0..255 with the fraction dropped, so full intensity survives but
    // middle values shift: a green of 128 is stored as 32 and comes back as 32 * 255 / 63 = 129.
    r = int(((v & 0xF800) >> 11) * 255 / 31);
    g = int(((v & 0x07E0) >> 5) * 255 / 63);
    b = int((v & 0x001F) * 255 / 31);
  } else {
    r = int((v >> 16) & 255);
    g = int((v >> 8) & 255);
    b = int(v & 255);
  }
  if (red) *red = r;
  if (green) *green = g;
  if (blue) *blue = b;
  return 0;
}

// --- drawing graphs -----------------------------------------------------------------------------

int DrawGraphAt(int x, int y, int handle, int transparent) {
  // A result of 0 means the drawing region is empty: the call succeeds with nothing drawn. Only 1
  // lets the draw go on.
  int go = Preamble();
  if (go != 1) return go;
  GraphRecord* graph = LookupGraph(handle);
  if (!graph) return -1;
  WaitIfInactive();
  // A picture wholly within the region skips the per-corner clipping in DrawAxisAligned.
  bool inside = x >= g_gfx.regionLeft && y >= g_gfx.regionTop && x + graph->width <= g_gfx.regionRight &&
                y + graph->height <= g_gfx.regionBottom;
  // Flag 2 is safe to pass at any filter setting here because the picture is drawn at its own
  // size, so a colour key stays a hard test.
  return DrawAxisAligned(graph, float(x), float(y), 1.0f, 1.0f, inside, RegionBounds(0.0f), (transparent ? 1 : 0) | 2);
}

int DrawGraphMirrored(int x, int y, int handle, int transparent) {
  int go = Preamble();
  if (go != 1) return go;
  GraphRecord* graph = LookupGraph(handle);
  if (!graph) return -1;
  WaitIfInactive();
  // Swapping the two x ends gives a negative horizontal scale, which flips the picture in the same
  // box. At x = 10 with a width of 64 the ends are 74 and 10, so the scale is -1.
  return DrawStretchedF(graph, float(x + graph->width), float(y), float(x), float(y + graph->height), transparent);
}

int DrawGraphStretched(int x1, int y1, int x2, int y2, int handle, int transparent) {
  int go = Preamble();
  if (go != 1) return go;
  GraphRecord* graph = LookupGraph(handle);
  if (!graph) return -1;
  // Equal ends would make a scale of zero, by which ClipCorner would divide. Ends in reverse order
  // are accepted and flip the picture.
  if (x1 == x2 || y1 == y2) return -1;
  WaitIfInactive();
  return DrawStretchedF(graph, float(x1), float(y1), float(x2), float(y2), transparent);
}

// The region shrinks to the part for this one draw; the device viewport stays, the quads
// are clipped in software.
int DrawGraphPart(int x, int y, int sourceX, int sourceY, int width, int height, int handle, int transparent,
                  int mirror) {
  // Only the region fields are put back from this copy after the draw. Restoring the whole
  // structure would also undo what the draw itself records in g_gfx, such as zTouched.
  GraphicsSystem saved = g_gfx;
  int left = x > g_gfx.regionLeft ? x : g_gfx.regionLeft;
  int top = y > g_gfx.regionTop ? y : g_gfx.regionTop;
  int right = x + width < g_gfx.regionRight ? x + width : g_gfx.regionRight;
  int bottom = y + height < g_gfx.regionBottom ? y + height : g_gfx.regionBottom;
  // When the part misses the region the edges cross. Pulling them together gives a zero size,
  // which sets regionEmpty and makes the draw return 0.
  if (right < left) right = left;
  if (bottom < top) bottom = top;
  g_gfx.regionLeft = left, g_gfx.regionTop = top, g_gfx.regionRight = right, g_gfx.regionBottom = bottom;
  g_gfx.regionLeftF = float(left), g_gfx.regionTopF = float(top);
  g_gfx.regionRightF = float(right), g_gfx.regionBottomF = float(bottom);
  g_gfx.regionEmpty = saved.regionEmpty || left == right || top == bottom;
  int result;
  if (!mirror) {
    // The whole picture is placed so that the wanted source pixel falls on x, y, and the narrowed
    // region cuts off the rest. With x = 100 and sourceX = 32 the picture starts at 68.
    result = DrawGraphAt(x - sourceX, y - sourceY, handle, transparent);
  } else {
    GraphRecord* graph = LookupGraph(handle);
    // Mirrored, source column c lies width - 1 - c from the picture's left edge. For x = 100,
    // sourceX = 32, a part 16 wide and a picture 64 wide, the picture starts at 84: column 47
    // lands on 100 and column 32 on 115.
    result = graph ? DrawGraphMirrored(x + sourceX + width - graph->width, y - sourceY, handle, transparent) : -1;
  }
  g_gfx.regionLeft = saved.regionLeft, g_gfx.regionTop = saved.regionTop;
  g_gfx.regionRight = saved.regionRight, g_gfx.regionBottom = saved.regionBottom;
  g_gfx.regionLeftF = saved.regionLeftF, g_gfx.regionTopF = saved.regionTopF;
  g_gfx.regionRightF = saved.regionRightF, g_gfx.regionBottomF = saved.regionBottomF;
  g_gfx.regionEmpty = saved.regionEmpty;
  return result;
}

int DrawGraphRotated(int x, int y, double scale, double angle, int handle, int transparent, int mirror) {
  int go = Preamble();
  if (go != 1) return go;
  GraphRecord* graph = LookupGraph(handle);
  if (!graph) return -1;
  WaitIfInactive();
  return DrawRotatedF(graph, float(x), float(y), scale, angle, transparent, mirror);
}

// Places the picture so that its point centreX, centreY falls on x, y, and picks the simplest path
// that can do it: rotated, stretched, or plain at integer coordinates. Mirroring flips the picture
// within the box it would fill anyway; the pivot offset is not mirrored.
int DrawGraphRotatedAbout(int x, int y, int centreX, int centreY, double scale, double angle, int handle,
                          int transparent, int mirror) {
  int go = Preamble();
  if (go != 1) return go;
  GraphRecord* graph = LookupGraph(handle);
  if (!graph) return -1;
  WaitIfInactive();
  // A picture scaled to nothing is refused as DrawGraphRotated refuses it, at any angle.
  if (scale == 0.0) return -1;
  float s = float(scale);
  float w = float(graph->width), h = float(graph->height);
  if (angle != 0.0) {
    // DrawRotatedF wants the position of the picture's middle, so the offset from pivot to middle
    // is scaled here and then turned by the same angle. For a 64 by 64 picture, pivot 0, 0, scale
    // 1 and a quarter turn, the offset 32, 32 becomes -32, 32.
    float ox = s * (w * 0.5f - float(centreX)), oy = s * (h * 0.5f - float(centreY));
    float sn = std::sin(float(angle)), cs = std::cos(float(angle));
    return DrawRotatedF(graph, float(x) + ox * cs - oy * sn, float(y) + oy * cs + ox * sn, scale, angle, transparent,
                        mirror);
  }
  if (s != 1.0f) {
    float x1 = float(x) - float(centreX) * s, y1 = float(y) - float(centreY) * s;
    float x2 = x1 + w * s, y2 = y1 + h * s;
    // Swapped ends make DrawStretchedF mirror while the covered box stays the same.
    if (mirror) std::swap(x1, x2);
    return DrawStretchedF(graph, x1, y1, x2, y2, transparent);
  }
  if (mirror) return DrawGraphMirrored(x - centreX, y - centreY, graph->header.handle, transparent);
  return DrawGraphAt(x - centreX, y - centreY, graph->header.handle, transparent);
}

// --- boxes --------------------------------------------------------------------------------------

int DrawRectangle(int x1, int y1, int x2, int y2, int color, int fill) {
  int go = Preamble();
  if (go != 1) return go;
  WaitIfInactive();
  // The corners may come in either order. Right and bottom are exclusive: a box from 10 to 20
  // covers pixels 10 to 19.
  int left = x1 < x2 ? x1 : x2, right = x1 < x2 ? x2 : x1;
  int top = y1 < y2 ? y1 : y2, bottom = y1 < y2 ? y2 : y1;
  // Unbinding sets the dirty flag, so it comes before PrepareDrawState, which then sends the
  // untextured state within this same draw.
  UnbindTexture();
  PrepareDrawState(nullptr, false, 0x20);
  int r, g, b;
  ColorValueToRgb(color, &r, &g, &b);
  // Brightness scales each component, so 200 at brightness 128 gives 128 * 200 / 255 = 100. The
  // alpha comes from the current blend setting, not from the colour value.
  uint32_t vertex = (g_draw.vertexColor & 0xFF000000u) | (uint32_t(g_draw.red * r / 255) << 16) |
                    (uint32_t(g_draw.green * g / 255) << 8) | uint32_t(g_draw.blue * b / 255);
  if (fill) {
    AppendColorQuad(left, top, right, bottom, vertex);
    return 0;
  }
  // The outline: four bands one pixel wide.
  if (right - left <= 2 || bottom - top <= 2) {
    AppendColorQuad(left, top, right, bottom, vertex);
    return 0;
  }
  AppendColorQuad(left, top, right, top + 1, vertex);
  AppendColorQuad(left, bottom - 1, right, bottom, vertex);
  // The side bands leave out the rows already covered by the top and bottom bands. Overlapping
  // corners would be blended twice and show under a translucent mode.
  AppendColorQuad(left, top + 1, left + 1, bottom - 1, vertex);
  AppendColorQuad(right - 1, top + 1, right, bottom - 1, vertex);
  return 0;
}

// --- the batch and the device states ------------------------------------------------------------

int CreateVertexBatch() {
  for (int type = 0; type < 3; ++type) {
    if (g_batch.vertices[type]) continue;
    size_t bytes = size_t(kCapacity[type]) * kStride[type];
    void* block = ENGINE_ALLOC_ZERO(bytes);
    if (!block) return LogText("頂点バッファ用メモリの確保に失敗しました\n");
    // z and rhw are the same in every 2-D vertex.
    for (int i = 0; i < kCapacity[type]; ++i) {
      float* v = reinterpret_cast<float*>(static_cast<uint8_t*>(block) + size_t(i) * kStride[type]);
      v[2] = 0.0f;
      v[3] = 1.0f;
    }
    g_batch.vertices[type] = block;
  }
  g_batch.count = 0;
  return 0;
}

// Pending quads are dropped, not drawn. The pointers are cleared so that CreateVertexBatch
// allocates again; no quad may be appended before that.
void ReleaseVertexBatch() {
  for (void*& block : g_batch.vertices) {
    if (block) MemFree(block);
    block = nullptr;
  }
  g_batch.count = 0;
}

// Sends the pending quads under whatever states the device has now, so anything that changes a
// state must call this first. An empty batch costs nothing and does not open a scene.
int FlushBatch() {
  if (g_batch.count == 0) return 0;
  raster::Device* d = g_gfx.device;
  int count = g_batch.count;
  // Cleared before anything can fail: quads that cannot be drawn are dropped, not kept for another
  // try under different states.
  g_batch.count = 0;
  if (!d) return -1;
  if (!d->InScene() && d->BeginScene() < 0) return -1;
  uint32_t format = kVertexFormat[g_batch.type];
  // The vertex format is set only here, just before the draw, so unlike the other states it needs
  // no flush of its own.
  if (!g_cache.vertexFormatKnown || g_cache.vertexFormat != format) {
    if (d->SetVertexFormat(format) < 0) return -1;
    g_cache.vertexFormat = format;
    g_cache.vertexFormatKnown = true;
  }
  // Three vertices make a triangle, so two quads, 12 vertices, are sent as 4 triangles.
  return d->DrawPrimitiveUp(raster::Primitive::TriangleList, uint32_t(count / 3), g_batch.vertices[g_batch.type],
                            kStride[g_batch.type]) < 0
             ? -1
             : 0;
}

void EndSceneIfOpen() {
  FlushBatch();
  // Tested after the flush because FlushBatch may itself have opened the scene.
  if (g_gfx.device && g_gfx.device->InScene()) g_gfx.device->EndScene();
}

// For when the device no longer holds the states recorded here. The pending quads are thrown away
// without drawing, and every state counts as unknown from then on.
void ResetDeviceStateCache() {
  g_cache = StateCache{};
  g_batch.count = 0;
  g_blendDirty = true;
}

namespace {

// The flush has to come before the device call, since the batched quads were queued for the old
// value. If the device refuses the value the cache is left alone, so a repeated request is not
// mistaken for one already in force.
void SetRender(RenderState state, uint32_t value) {
  int i = static_cast<int>(state);
  if (g_cache.renderKnown[i] && g_cache.render[i] == value) return;
  FlushBatch();
  if (g_gfx.device->SetRenderState(state, value) < 0) return;
  g_cache.render[i] = value;
  g_cache.renderKnown[i] = true;
}

// Follows the same order as SetRender, with one cache row per sampler.
void SetSampler(int sampler, SamplerState state, uint32_t value) {
  int i = static_cast<int>(state);
  if (g_cache.samplerKnown[sampler][i] && g_cache.sampler[sampler][i] == value) return;
  FlushBatch();
  if (g_gfx.device->SetSamplerState(sampler, state, value) < 0) return;
  g_cache.sampler[sampler][i] = value;
  g_cache.samplerKnown[sampler][i] = true;
}

// Follows the same order as SetRender, with one cache row per texture stage.
void SetStage(int stage, StageState state, uint32_t value) {
  int i = static_cast<int>(state);
  if (g_cache.stageKnown[stage][i] && g_cache.stage[stage][i] == value) return;
  FlushBatch();
  if (g_gfx.device->SetTextureStageState(stage, state, value) < 0) return;
  g_cache.stage[stage][i] = value;
  g_cache.stageKnown[stage][i] = true;
}

}  // namespace

void ApplyDefaultRenderStates() {
  if (!g_gfx.device) return;
  SetRender(RenderState::ZEnable, 0);
  SetRender(RenderState::ZWriteEnable, 0);
  SetRender(RenderState::ZFunc, kCompareLessEqual);
  // With culling off, mirrored draws, whose triangles wind the other way, stay visible.
  SetRender(RenderState::CullMode, kCullNone);
  SetRender(RenderState::ShadeMode, kShadeFlat);
  SetRender(RenderState::FillMode, kFillSolid);
  SetRender(RenderState::Lighting, 0);
  SetRender(RenderState::AlphaBlendEnable, 0);
  SetRender(RenderState::SrcBlend, kBlendSrcAlpha);
  SetRender(RenderState::DestBlend, kBlendInvSrcAlpha);
  SetRender(RenderState::BlendOp, kBlendOpAdd);
  SetRender(RenderState::AlphaTestEnable, 0);
  SetRender(RenderState::TextureFactor, 0xFFFFFFFF);
  for (int s = 0; s < kStages; ++s) {
    SetSampler(s, SamplerState::AddressU, kAddressClamp);
    SetSampler(s, SamplerState::AddressV, kAddressClamp);
    SetSampler(s, SamplerState::MagFilter, kFilterPoint);
    SetSampler(s, SamplerState::MinFilter, kFilterPoint);
  }
  // Disabling stage 1 ends the texture chain, so the stage 0 settings alone decide the colour and
  // alpha.
  SetStage(1, StageState::ColorOp, kOpDisable);
  SetStage(1, StageState::AlphaOp, kOpDisable);
  // The calls above bypass PrepareDrawState, so g_applied may no longer describe what the device
  // holds.
  g_blendDirty = true;
}

// Must run before the texture or surface is released. Quads still in the batch may sample the
// texture, so they are drawn first; a later texture at the same address would otherwise match the
// cache and never be bound.
void ForgetResource(raster::Texture* texture, raster::Surface* surface) {
  if (!g_gfx.device) return;
  if (texture && g_cache.textureKnown && g_cache.texture == texture) {
    FlushBatch();
    g_gfx.device->SetTexture(0, nullptr);
    g_cache.texture = nullptr;
  }
  // The device keeps its own reference to a bound target; ours must not match a new one.
  if (surface && g_cache.targetKnown && g_cache.target == surface) g_cache.targetKnown = false;
}

void UnbindTexture() {
  // A known null means that nothing is bound already; an unknown binding is still cleared.
  if (!g_gfx.device || (g_cache.textureKnown && !g_cache.texture)) return;
  FlushBatch();
  g_gfx.device->SetTexture(0, nullptr);
  g_cache.texture = nullptr;
  g_cache.textureKnown = true;
  g_blendDirty = true;
}

// Closes the scene first so that pending quads land on the old target. The depth surface is part
// of the comparison, so a new depth surface alone also goes through.
int SetRenderTargetCached(raster::Surface* surface, raster::Surface* depth) {
  if (!g_gfx.device || !surface) return -1;
  if (g_cache.targetKnown && g_cache.target == surface && g_cache.depth == depth) return 0;
  EndSceneIfOpen();
  if (g_gfx.device->SetRenderTarget(0, surface) < 0) return -1;
  g_gfx.device->SetDepthStencilSurface(depth);
  g_cache.target = surface;
  g_cache.depth = depth;
  g_cache.targetKnown = true;
  // Read back because changing the target can change the device's viewport. With a stale copy
  // SetViewportCached could skip a call that is needed.
  g_cache.viewport = g_gfx.device->GetViewport();
  g_cache.viewportKnown = true;
  return 0;
}

int SetViewportCached(int x, int y, int width, int height) {
  if (!g_gfx.device) return -1;
  raster::Viewport v{x, y, width, height, 0.0f, 1.0f};
  const raster::Viewport& c = g_cache.viewport;
  if (g_cache.viewportKnown && c.x == x && c.y == y && c.width == width && c.height == height) return 0;
  // Pending quads were queued for the old viewport, so they are drawn before it moves.
  EndSceneIfOpen();
  int result = g_gfx.device->SetViewport(v);
  if (result < 0) return LogFormat("ビューポートのセットに失敗しました ErrorCode %x", result);
  g_cache.viewport = v;
  g_cache.viewportKnown = true;
  return 0;
}

namespace {

// Returns -1 when graphics are not ready, 0 when the region is empty and 1 when drawing may go on.
int Preamble() {
  if (!GraphicsReady()) return -1;
  if (g_gfx.regionEmpty) return 0;
  return 1;
}

void RecomputeVertexColor() {
  // With blend mode 1, parameter 128 and full brightness the result is 0x80FFFFFF; in mode 0 the
  // alpha is 255 whatever the parameter. The fields must already lie in 0..255, or a shifted value
  // would spill into its neighbour.
  uint32_t alpha = g_draw.blendMode != 0 || g_draw.noBlendAlpha ? uint32_t(g_draw.blendParam) : 255u;
  g_draw.vertexColor = (alpha << 24) | (uint32_t(g_draw.red) << 16) | (uint32_t(g_draw.green) << 8) | uint32_t(g_draw.blue);
}

void ApplyBlendFactors(const BlendKey& k) {
  const BlendRow& b = kBlendTable[k.mode];
  // Pictures with an alpha channel are blended by it even when no blend mode is set.
  bool textureAlphaOver = k.textured && k.textureAlpha && k.mode == 0;
  SetRender(RenderState::AlphaBlendEnable, b.on || textureAlphaOver);
  if (textureAlphaOver) {
    SetRender(RenderState::SrcBlend, kBlendSrcAlpha);
    SetRender(RenderState::DestBlend, kBlendInvSrcAlpha);
  } else {
    if (b.src) SetRender(RenderState::SrcBlend, b.src);
    if (b.dst) SetRender(RenderState::DestBlend, b.dst);
  }
  // Sent in mode 0 too, because the picture's own alpha may be blending there and a subtract left
  // from an earlier mode would still be in force.
  SetRender(RenderState::BlendOp, b.op);
}

void ApplyTexturedStage(const BlendKey& k) {
  int category = kBlendTable[k.mode].category;
  uint32_t tex = category == 2 ? (kArgTexture | kArgComplement) : kArgTexture;
  // Selecting the first argument ignores the vertex colour altogether, which suffices while
  // brightness is full. Category 3 multiplies by the vertex colour in any case.
  uint32_t op = category == 3 ? kOpModulate4x : k.colorModulate ? kOpModulate : kOpSelectArg1;
  SetStage(0, StageState::ColorOp, op);
  SetStage(0, StageState::ColorArg1, tex);
  SetStage(0, StageState::ColorArg2, kArgDiffuse);
  // A colour-keyed picture needs its texture alpha here as well, since that is the value the alpha
  // test compares. Without either kind of texture alpha the vertex alpha stands alone.
  bool texAlpha = k.textureAlpha || k.colorKey;
  SetStage(0, StageState::AlphaOp, texAlpha && k.alphaModulate ? kOpModulate : kOpSelectArg1);
  SetStage(0, StageState::AlphaArg1, texAlpha ? kArgTexture : kArgDiffuse);
  SetStage(0, StageState::AlphaArg2, kArgDiffuse);
}

// Category 1 blends the vertex colour toward white by its alpha; 2 takes the colour's
// complement; 3 multiplies by four (white texture factor times the vertex colour).
void ApplyColorStage(const BlendKey& k) {
  int category = kBlendTable[k.mode].category;
  uint32_t op = category == 1 ? kOpBlendDiffuseAlpha : category == 3 ? kOpModulate4x : kOpSelectArg1;
  uint32_t arg1 = category == 1 || category == 3 ? kArgTFactor
                  : category == 2                ? (kArgDiffuse | kArgComplement)
                                                 : kArgDiffuse;
  SetRender(RenderState::TextureFactor, 0xFFFFFFFF);
  SetStage(0, StageState::ColorOp, op);
  SetStage(0, StageState::ColorArg1, arg1);
  SetStage(0, StageState::ColorArg2, kArgDiffuse);
  SetStage(0, StageState::AlphaOp, kOpSelectArg1);
  SetStage(0, StageState::AlphaArg1, kArgDiffuse);
}

// A colour key hides texels whose alpha is 16 or less; with the depth test on, fully
// transparent texels must not write depth either.
void ApplyAlphaTest(const BlendKey& k) {
  if (k.textured && (k.colorKey || g_draw.depthTest)) {
    SetRender(RenderState::AlphaTestEnable, 1);
    SetRender(RenderState::AlphaRef, k.colorKey ? 16 : 0);
    SetRender(RenderState::AlphaFunc, kCompareGreater);
  } else {
    SetRender(RenderState::AlphaTestEnable, 0);
  }
}

// Sets every state of the blend key in one go; the caches drop what the device already has.
void ApplyBlendState(const BlendKey& k) {
  ApplyBlendFactors(k);
  SetRender(RenderState::ZEnable, g_draw.depthTest);
  // Recorded in g_gfx only while the depth test is on, and not cleared here.
  if (g_draw.depthTest) g_gfx.zTouched = 1;
  SetRender(RenderState::ZWriteEnable, g_draw.depthWrite);
  uint32_t filter = g_draw.drawMode ? kFilterLinear : kFilterPoint;
  SetSampler(0, SamplerState::MagFilter, filter);
  SetSampler(0, SamplerState::MinFilter, filter);
  if (k.textured) ApplyTexturedStage(k);
  else ApplyColorStage(k);
  ApplyAlphaTest(k);
}

// flags: 1 transparent, 2 keep the colour key under bilinear filtering, 0x20 colour from
// the vertices, 0x40 vertex alpha always.
void PrepareDrawState(const GraphImage* image, bool textured, int flags) {
  BlendKey k{};
  k.textured = textured;
  k.mode = g_draw.blendMode;
  // Without flag 1 both fields stay 0, so the picture's alpha is ignored and its transparent parts
  // are drawn like the rest.
  if (textured && image && (flags & 1)) {
    k.colorKey = image->alphaTest;
    k.textureAlpha = image->alphaChannel;
    // A colour key cannot give soft edges, so under a blend mode other than 8, or under bilinear
    // filtering without flag 2, the texture alpha is blended instead of tested. A keyed picture in
    // mode 1 ends with colorKey 0 and textureAlpha 1.
    bool soft = (k.mode != 0 && k.mode != 8) || (g_draw.drawMode == 1 && !(flags & 2));
    if (soft && k.colorKey) {
      k.colorKey = 0;
      k.textureAlpha = 1;
    }
  }
  k.colorModulate = (flags & 0x20) || g_draw.red != 255 || g_draw.green != 255 || g_draw.blue != 255;
  k.alphaModulate = (flags & 0x40) || k.mode != 0 || g_draw.noBlendAlpha;
  if (!g_blendDirty && k == g_applied) return;
  FlushBatch();
  g_applied = k;
  g_blendDirty = false;
  ApplyBlendState(k);
}

// Quads in one batch all use one texture, so a different texture flushes. Tiles and pictures that
// share a texture stay in the same batch.
void BindTexture(raster::Texture* texture) {
  if (g_cache.textureKnown && g_cache.texture == texture) return;
  FlushBatch();
  g_gfx.device->SetTexture(0, texture);
  g_cache.texture = texture;
  g_cache.textureKnown = true;
}

// A quad goes in only while the count stays below the capacity.
void MakeRoom(int type) {
  if (g_batch.count > 0 && (g_batch.type != type || g_batch.count + 6 >= kCapacity[type])) FlushBatch();
  g_batch.type = type;
}

// The count is raised before the vertices are written, so the caller must fill all six before
// anything can flush. States and texture therefore have to be set beforehand.
raster::Vertex2DTexture* NextTexturedQuad() {
  MakeRoom(kTextureVertex);
  auto* v = static_cast<raster::Vertex2DTexture*>(g_batch.vertices[kTextureVertex]) + g_batch.count;
  g_batch.count += 6;
  return v;
}

void PutCorner(raster::Vertex2DTexture* v, float x, float y, float u, float t) {
  v->x = x;
  v->y = y;
  v->z = g_draw.depth;
  v->rhw = 1.0f;
  v->diffuse = g_draw.vertexColor;
  v->u = u;
  v->v = t;
}

// Corners in the order top-left, top-right, bottom-left, bottom-right make the six
// vertices top-left, top-right, bottom-left, bottom-right, bottom-left, top-right.
void AppendTexturedQuad(const float corner[4][4]) {
  raster::Vertex2DTexture* v = NextTexturedQuad();
  // The two triangles share the diagonal from top right to bottom left and wind the same way
  // round.
  static constexpr int kOrder[6] = {0, 1, 2, 3, 2, 1};
  for (int i = 0; i < 6; ++i) {
    const float* c = corner[kOrder[i]];
    PutCorner(v + i, c[0], c[1], c[2], c[3]);
  }
}

// Clips to the region in whole pixels, which needs no texture correction, and adds nothing when no
// pixel is left. Vertices follow the same corner order as AppendTexturedQuad.
void AppendColorQuad(int left, int top, int right, int bottom, uint32_t color) {
  left = left > g_gfx.regionLeft ? left : g_gfx.regionLeft;
  top = top > g_gfx.regionTop ? top : g_gfx.regionTop;
  right = right < g_gfx.regionRight ? right : g_gfx.regionRight;
  bottom = bottom < g_gfx.regionBottom ? bottom : g_gfx.regionBottom;
  if (left >= right || top >= bottom) return;
  MakeRoom(kColorVertex);
  auto* v = static_cast<raster::Vertex2DColor*>(g_batch.vertices[kColorVertex]) + g_batch.count;
  g_batch.count += 6;
  const float xs[6] = {float(left), float(right), float(left), float(right), float(left), float(right)};
  const float ys[6] = {float(top), float(top), float(bottom), float(bottom), float(bottom), float(top)};
  for (int i = 0; i < 6; ++i) v[i] = raster::Vertex2DColor{xs[i], ys[i], g_draw.depth, 1.0f, color};
}

// Moves a corner lying outside the bounds onto the nearest edge and its texture
// coordinate by the same distance, in texels of the drawn scale.
void ClipCorner(float* c, const ClipBounds& clip, float texelsX, float texelsY) {
  // The coordinate is corrected before the corner moves, as it needs the old distance. At scale 1
  // on a texture 256 wide, a corner at 90 with the bound at 100 gains 10 / 256. A mirrored draw
  // passes a negative size, which turns the correction round. A tile wholly outside collapses to
  // zero width or height.
  if (c[0] < clip.left) c[2] += (clip.left - c[0]) / texelsX, c[0] = clip.left;
  if (c[0] > clip.right) c[2] += (clip.right - c[0]) / texelsX, c[0] = clip.right;
  if (c[1] < clip.top) c[3] += (clip.top - c[1]) / texelsY, c[1] = clip.top;
  if (c[1] > clip.bottom) c[3] += (clip.bottom - c[1]) / texelsY, c[1] = clip.bottom;
}

int DrawAxisAligned(GraphRecord* graph, float x, float y, float sx, float sy, bool inside, const ClipBounds& clip,
                    int flags) {
  PrepareDrawState(graph->image, true, flags);
  // The half-pixel shift is applied here for plain and stretched draws alike, so callers pass
  // positions without it.
  float ox = x - 0.5f, oy = y - 0.5f;
  for (int i = 0; i < graph->entryCount; ++i) {
    const GraphEntry& e = graph->entries[i];
    BindTexture(e.tile->texture);
    float corner[4][4];
    for (int c = 0; c < 4; ++c) {
      // Entry corners are in pixels of the whole picture, so a picture split over several tiles
      // scales and flips as one.
      corner[c][0] = ox + sx * e.corner[c][0];
      corner[c][1] = oy + sy * e.corner[c][1];
      corner[c][2] = e.corner[c][2];
      corner[c][3] = e.corner[c][3];
      if (!inside) ClipCorner(corner[c], clip, float(e.tile->textureWidth) * sx, float(e.tile->textureHeight) * sy);
    }
    AppendTexturedQuad(corner);
  }
  return 0;
}

int DrawStretchedF(GraphRecord* graph, float x1, float y1, float x2, float y2, int transparent) {
  // Under bilinear filtering flag 2 is left out, so a stretched colour-keyed picture is blended by
  // its alpha instead of tested.
  int flags = (transparent ? 1 : 0) | (g_draw.drawMode == 0 ? 2 : 0);
  float sx = (x2 - x1) / float(graph->width), sy = (y2 - y1) / float(graph->height);
  // The ends may be reversed for a mirrored draw, so the smaller and larger are worked out before
  // comparing with the region.
  bool inside = std::fmin(x1, x2) >= g_gfx.regionLeftF && std::fmax(x1, x2) <= g_gfx.regionRightF &&
                std::fmin(y1, y2) >= g_gfx.regionTopF && std::fmax(y1, y2) <= g_gfx.regionBottomF;
  return DrawAxisAligned(graph, x1, y1, sx, sy, inside, RegionBounds(-0.5f), flags);
}

// Near a quarter turn a picture of odd size lands half a pixel off the grid; the corners
// are moved back onto it.
bool NearQuarterTurn(double angle) {
  // The tolerance is about four degrees, in radians, on either side of each quarter turn.
  constexpr double kNear = 0.06981317, kPi = 3.14159265358979323846;
  // Angles clearly outside 0 to a full turn count as near whatever their direction; SnapAxis still
  // checks the corners before it moves anything.
  if (angle < -kNear || angle > 2 * kPi - kNear) return true;
  for (int q = 0; q <= 4; ++q)
    if (std::fabs(angle - q * kPi / 2) <= kNear) return true;
  return false;
}

bool Whole(float v) { return v - std::floor(v) < 1e-5f; }

void SnapAxis(float corner[4][4], int axis) {
  float a = corner[0][axis];
  bool aligned = std::fabs(a - corner[1][axis]) < 0.01f || std::fabs(a - corner[2][axis]) < 0.01f;
  if (aligned && std::fabs(a - std::round(a)) < 0.001f)
    for (int c = 0; c < 4; ++c) corner[c][axis] -= 0.5f;
}

// x, y is where the middle of the picture goes. Corners are taken relative to the middle, scaled,
// turned and moved there; with y growing downward a positive angle turns clockwise.
int DrawRotatedF(GraphRecord* graph, float x, float y, double scale, double angle, int transparent, int mirror) {
  if (scale == 0.0) return -1;
  PrepareDrawState(graph->image, true, transparent ? 1 : 0);
  int w = graph->width, h = graph->height;
  bool whole = Whole(x) && Whole(y);
  float cx = float(w) * 0.5f, cy = float(h) * 0.5f;
  bool snapX = true, snapY = true;
  if (whole) {
    if (scale != 1.0) {
      x -= 0.5f, y -= 0.5f;
    } else if (w % 2 == 0 && h % 2 == 0) {
      cx = float(w / 2), cy = float(h / 2);
      // For a width of 64 the left edge falls on x - 32.5, the same half-pixel position that
      // DrawAxisAligned gives. With both sizes odd the half comes from the size itself: 65 / 2 =
      // 32.5, so no shift is made.
      x -= 0.5f, y -= 0.5f;
    } else if (w % 2 != h % 2) {
      // With one even and one odd size only the even axis lacks the half. Moving its pivot by half
      // a pixel puts an even width of 64 at x - 31.5, on the same grid as the odd axis.
      if (w % 2 == 0) cx -= 0.5f;
      if (h % 2 == 0) cy -= 0.5f;
    }
    bool snap = angle != 0.0 && (w % 2 || h % 2) && NearQuarterTurn(angle);
    snapX = snap && w % 2;
    snapY = snap && h % 2;
  }
  float sn = std::sin(float(angle)), cs = std::cos(float(angle));
  // The flip is applied before the turn, so the picture is mirrored about its own vertical axis at
  // any angle.
  float scaleY = float(scale), scaleX = mirror ? -scaleY : scaleY;
  for (int i = 0; i < graph->entryCount; ++i) {
    const GraphEntry& e = graph->entries[i];
    BindTexture(e.tile->texture);
    float corner[4][4];
    for (int c = 0; c < 4; ++c) {
      float dx = (e.corner[c][0] - cx) * scaleX, dy = (e.corner[c][1] - cy) * scaleY;
      corner[c][0] = x + dx * cs - dy * sn;
      corner[c][1] = y + dx * sn + dy * cs;
      corner[c][2] = e.corner[c][2];
      corner[c][3] = e.corner[c][3];
    }
    if (snapX) SnapAxis(corner, 0);
    if (snapY) SnapAxis(corner, 1);
    // No software clipping is done here: ClipCorner moves corners along the axes, which would
    // distort a turned quad.
    AppendTexturedQuad(corner);
  }
  return 0;
}

}  // namespace

// The whole game, measured in one run:
//  - every screen frame by frame on the headless platform (the real screens with content/),
//    beside pixman drawing the same quads (recorded from the same frames by the raster
//    device's recorder and replayed) and beside the memory-copy floor of one frame;
//  - start-up to the first presented frame (StartEngine and LoadAssets) beside SDL_image
//    and SDL_mixer loading the same files, each in a fresh process;
//  - the peak resident memory of a whole playthrough, with the SoundFont's share apart.
// Compare the ratios printed at the end, not the times: the machine is shared.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Assets.h"
#include "AutoPlayer.h"
#include "EndScreens.h"
#include "Engine.h"
#include "Game.h"
#include "PuzzleScreen.h"
#include "Screens.h"
#include "SystemState.h"
#include "TalkScene.h"
#include "TestSupport.h"
#include "platform/Headless.h"
#include "platform/MidiSequencer.h"
#include "platform/Raster.h"
#include "platform/Window.h"

#if __has_include(<pixman.h>)
#include <pixman.h>
#define HAVE_PIXMAN 1
#endif
#ifdef HAVE_SDL_PEERS
#include <SDL.h>
#include <SDL_image.h>
#include <SDL_mixer.h>
#endif

using namespace testsupport;
namespace hl = plat::headless;

namespace {

constexpr int kWidth = 640, kHeight = 480;

double NowSeconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

long MinorFaults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

// A field of /proc/self/status in kB ("VmRSS", "VmHWM"); -1 when missing.
long StatusKb(const char* field) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long value = -1;
  size_t n = std::strlen(field);
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, field, n) == 0 && line[n] == ':') value = std::atol(line + n + 1);
  std::fclose(f);
  return value;
}

std::string ContentDir() { return std::string(POKOPEN_SOURCE_DIR) + "/content"; }

// --- the screens ---------------------------------------------------------------------------

enum class Kind { Title, Difficulty, Load, Talk, Puzzle, GameOver, Ending };

struct ScreenCase {
  std::string name;
  Kind kind;
  int difficulty = 1, stage = 1;
  int frames = 600;  // measured frames
};

// The 8 x 8 stages: none 2-6, fading tiles 3-8, turning board 3-7, fire strike 3-6. The
// puzzle is measured from its first playing frame for 14 seconds of game time, which holds
// two turns of the board and two fire strikes.
std::vector<ScreenCase> Cases() {
  return {
      {"Title", Kind::Title, 1, 1, 600},
      {"Difficulty", Kind::Difficulty, 1, 1, 600},
      {"Load", Kind::Load, 1, 1, 600},
      {"TalkTyping", Kind::Talk, 2, 3, 600},
      {"Puzzle8x8/none", Kind::Puzzle, 2, 6, 840},
      {"Puzzle8x8/fade", Kind::Puzzle, 3, 8, 840},
      {"Puzzle8x8/rotate", Kind::Puzzle, 3, 7, 840},
      {"Puzzle8x8/fire", Kind::Puzzle, 3, 6, 840},
      {"GameOver", Kind::GameOver, 1, 2, 120},
      {"EndingStaffRoll", Kind::Ending, 3, 8, 600},
  };
}

// Runs one screen in a fresh headless session with content/. From the first present at
// which the screen is in the state the case measures, onFrame(k) is called at every present
// (k = 0, 1, ...) until it returns false; the window is then closed. True when onFrame
// asked to stop (the screen did not end by itself first).
class ScreenRun {
 public:
  using FrameFn = std::function<bool(int64_t)>;
  ScreenRun(const ScreenCase& c, FrameFn onFrame) : case_(c), onFrame_(std::move(onFrame)) {}

  bool Play() {
    GameSession session("bench-" + std::to_string(int(case_.kind)), true);
    if (session.started() != 0) return false;
    session_ = &session;
    g_game.Difficulty = case_.difficulty;
    g_game.Stage = case_.stage;
    SeedRandom(20240601);
    first_ = session.presents();
    hl::SetPresentHook(&ScreenRun::Hook, this);
    switch (case_.kind) {
      case Kind::Title: { TitleScreen s; s.Run(0); break; }
      case Kind::Difficulty: { DifficultyScreen s; s.Run(0); break; }
      case Kind::Load: { SaveLoadScreen s; s.Run(0); break; }
      case Kind::Talk: { TalkScene s; talk_ = &s; s.Run(0); talk_ = nullptr; break; }
      case Kind::Puzzle: { PuzzleScreen s; puzzle_ = &s; s.Run(0); puzzle_ = nullptr; break; }
      case Kind::GameOver: { GameOverScreen s; s.Run(0); break; }
      case Kind::Ending: { EndingScreen s; s.Run(0); break; }
    }
    hl::SetPresentHook(nullptr, nullptr);
    session_ = nullptr;
    return stopped_;
  }

 private:
  static void Hook(int64_t present, void* user) { static_cast<ScreenRun*>(user)->OnPresent(present); }

  bool Ready(int64_t sinceStart) const {
    switch (case_.kind) {
      case Kind::Title:
      case Kind::Difficulty:
      case Kind::Load: return sinceStart >= 70;  // at rest, past any fade
      case Kind::Talk: return talk_ && talk_->record().phase == 1;
      case Kind::Puzzle: return puzzle_ && puzzle_->state() == 1;
      case Kind::GameOver: return true;
      case Kind::Ending: return sinceStart >= 130;  // past the fade-in
    }
    return true;
  }

  void OnPresent(int64_t present) {
    if (stopped_) return;
    if (readyAt_ < 0 && Ready(present - first_)) readyAt_ = present;
    if (readyAt_ < 0) return;
    int64_t k = present - readyAt_;
    // The talk is clicked on as soon as the next line may be asked for, so it keeps typing.
    if (case_.kind == Kind::Talk && k % 31 == 30) session_->Click(present, 320, 240);
    if (!onFrame_(k)) {
      stopped_ = true;
      session_->Close(present);
    }
  }

  const ScreenCase& case_;
  FrameFn onFrame_;
  GameSession* session_ = nullptr;
  TalkScene* talk_ = nullptr;
  PuzzleScreen* puzzle_ = nullptr;
  int64_t first_ = 0, readyAt_ = -1;
  bool stopped_ = false;
};

// With whole = true every frame is drawn whole, as the pixman replay draws it: the drawing
// compared like for like. Else only what changed is drawn again, as in the game.
void EngineScreen(benchmark::State& state, const ScreenCase& c, bool whole) {
  const bool was = raster::SetDeferredDrawing(!whole);
  bool finished = false;
  ScreenRun run(c, [&](int64_t) {
    if (state.KeepRunning()) return true;
    finished = true;
    return false;
  });
  run.Play();
  raster::SetDeferredDrawing(was);
  if (!finished) state.SkipWithError("the screen ended before its frames were measured");
}

void MemcpyFloor(benchmark::State& state) {
  size_t bytes = size_t(kWidth) * kHeight * 4;
  std::vector<uint8_t> a(bytes, 1), b(bytes, 2);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), bytes);
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
}

// --- pixman replaying the recorded frames ----------------------------------------------------

#ifdef HAVE_PIXMAN
uint64_t Hash(const void* data, size_t bytes, uint64_t h = 1469598103934665603ull) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < bytes; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

bool Passes(uint32_t func, uint32_t a, uint32_t ref) {
  switch (func) {
    case raster::kCompareNever: return false;
    case raster::kCompareLess: return a < ref;
    case raster::kCompareEqual: return a == ref;
    case raster::kCompareLessEqual: return a <= ref;
    case raster::kCompareGreater: return a > ref;
    case raster::kCompareNotEqual: return a != ref;
    case raster::kCompareGreaterEqual: return a >= ref;
    default: return true;
  }
}

uint32_t Premultiply(uint32_t v) {
  uint32_t a = v >> 24, out = a << 24;
  for (int s = 0; s < 24; s += 8) out |= ((v >> s & 255) * a + 127) / 255 << s;
  return out;
}

uint32_t Modulate(uint32_t texel, uint32_t color) {
  uint32_t out = texel & 0xFF000000u;
  for (int s = 0; s < 24; s += 8) out |= ((texel >> s & 255) * (color >> s & 255) + 127) / 255 << s;
  return out;
}

pixman_format_code_t PixmanFormat(raster::Format f) {
  switch (f) {
    case raster::Format::X8R8G8B8: return PIXMAN_x8r8g8b8;
    case raster::Format::R5G6B5: return PIXMAN_r5g6b5;
    case raster::Format::X1R5G5B5: return PIXMAN_x1r5g5b5;
    case raster::Format::A1R5G5B5: return PIXMAN_a1r5g5b5;
    case raster::Format::A4R4G4B4: return PIXMAN_a4r4g4b4;
    default: return PIXMAN_a8r8g8b8;
  }
}

// The recorded operations of each frame as pixman composites, every image, transform and
// pixel variant (premultiplied, keyed, modulated) prepared when recorded, so that playing a
// frame is only the composites.
class Replay {
 public:
  ~Replay() {
    for (pixman_image_t* i : owned_) pixman_image_unref(i);
  }
  static void OnRecord(const raster::DrawRecord& r, void* user) { static_cast<Replay*>(user)->Record(r); }
  // A frame ends as the engine's does in a window: copied whole from the back buffer to the
  // screen (the swap chain's copy effect), here into an image of the screen's own.
  void EndFrame() {
    raster::Surface* back = nullptr;
    if (device_ && const_cast<raster::Device*>(device_)->GetBackBuffer(&back) >= 0) {
      auto it = targets_.find(back);
      if (it != targets_.end()) {
        Target& t = it->second;
        if (!screen_)
          screen_ = Own(pixman_image_create_bits(t.format, t.width, t.height, nullptr, t.stride));
        current_.push_back(Op{PIXMAN_OP_SRC, t.image, nullptr, screen_, 0, 0, 0, 0, t.width, t.height});
      }
      back->Release();
    }
    frames_.push_back(std::move(current_));
    current_.clear();
  }
  size_t frames() const { return frames_.size(); }
  size_t ops() const {
    size_t n = 0;
    for (const auto& f : frames_) n += f.size();
    return n;
  }
  int approximated = 0;  // operations whose states pixman has no exact match for

  void Play(size_t frame) {
    for (const Op& o : frames_[frame])
      pixman_image_composite32(o.op, o.src, o.mask, o.dst, o.sx, o.sy, 0, 0, o.dx, o.dy, o.w, o.h);
  }

 private:
  struct Op {
    pixman_op_t op;
    pixman_image_t *src, *mask, *dst;
    int32_t sx, sy, dx, dy, w, h;
  };
  struct Target {
    std::vector<uint32_t> bits;
    pixman_image_t* image = nullptr;
    int32_t width = 0, height = 0, stride = 0;
    pixman_format_code_t format;
  };
  struct Pixels {
    int32_t width = 0, height = 0;
    std::vector<uint32_t> argb;
  };
  enum class Variant { Raw, Premultiplied, Opaque };
  struct Corner {
    double x, y;
    uint32_t diffuse;
    double u, v;
  };

  pixman_image_t* Own(pixman_image_t* i) {
    owned_.push_back(i);
    return i;
  }

  Target& TargetFor(const raster::RecordedSurface& s) {
    Target& t = targets_[s.id];
    if (!t.image) {
      t.width = s.width;
      t.height = s.height;
      t.format = PixmanFormat(s.format);
      t.stride = (s.width * PIXMAN_FORMAT_BPP(t.format) / 8 + 3) / 4 * 4;
      t.bits.assign(size_t(t.stride / 4) * s.height, 0);
      t.image = Own(pixman_image_create_bits(t.format, s.width, s.height, t.bits.data(), t.stride));
    }
    return t;
  }

  pixman_image_t* Solid(uint32_t premultiplied, bool componentAlpha) {
    uint64_t key = uint64_t(premultiplied) | (componentAlpha ? 1ull << 32 : 0);
    auto it = solids_.find(key);
    if (it != solids_.end()) return it->second;
    auto wide = [&](int s) { return uint16_t((premultiplied >> s & 255) * 257); };
    pixman_color_t c{wide(16), wide(8), wide(0), wide(24)};
    pixman_image_t* i = Own(pixman_image_create_solid_fill(&c));
    if (componentAlpha) pixman_image_set_component_alpha(i, 1);
    solids_[key] = i;
    return i;
  }

  // The texels of a rectangle of a surface as straight 0xAARRGGBB.
  static Pixels Crop(const raster::RecordedSurface& s, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    Pixels p{x1 - x0, y1 - y0, {}};
    p.argb.resize(size_t(p.width) * p.height);
    int bytes = raster::BytesPerPixel(s.format);
    for (int32_t y = y0; y < y1; ++y) {
      const uint8_t* row = s.bits + size_t(y) * s.pitch;
      uint32_t* out = &p.argb[size_t(y - y0) * p.width];
      if (s.format == raster::Format::A8R8G8B8) {
        std::memcpy(out, row + size_t(x0) * 4, size_t(p.width) * 4);
      } else {
        for (int32_t x = x0; x < x1; ++x) out[x - x0] = raster::ReadPixel(s.format, row + size_t(x) * bytes);
      }
    }
    return p;
  }

  // A pixman image of the crop in one variant; pixel buffers are shared between draws of
  // the same texels, images are not (each carries its own transform).
  pixman_image_t* Image(Pixels crop, Variant variant, bool keyed, uint32_t alphaFunc, uint32_t alphaRef,
                        bool keepAlpha, uint32_t modulate) {
    for (uint32_t& v : crop.argb) {
      if (modulate != 0xFFFFFFFFu) v = Modulate(v, modulate);
      if (keyed) v = Passes(alphaFunc, v >> 24, alphaRef) ? (keepAlpha ? v : v | 0xFF000000u) : 0;
      if (variant == Variant::Opaque) v |= 0xFF000000u;
      if (variant == Variant::Premultiplied) v = Premultiply(v);
    }
    uint64_t key = Hash(crop.argb.data(), crop.argb.size() * 4, uint64_t(crop.width) << 32 | uint32_t(crop.height));
    key = Hash(&variant, sizeof variant, key);
    std::vector<uint32_t>& bits = pixels_[key];
    if (bits.empty()) bits = std::move(crop.argb);
    pixman_format_code_t f = variant == Variant::Raw ? PIXMAN_x8r8g8b8 : PIXMAN_a8r8g8b8;
    return Own(pixman_image_create_bits(f, crop.width, crop.height, bits.data(), crop.width * 4));
  }

  static Corner ReadCorner(const raster::DrawRecord& r, uint32_t index) {
    const uint8_t* v = static_cast<const uint8_t*>(r.vertices) + size_t(index) * r.stride;
    Corner c{};
    float f[2];
    std::memcpy(f, v, 8);
    c.x = f[0];
    c.y = f[1];
    int at = 16;
    c.diffuse = 0xFFFFFFFFu;
    if (r.vertexFormat & raster::kVertexDiffuse) {
      std::memcpy(&c.diffuse, v + at, 4);
      at += 4;
    }
    if (r.vertexFormat & raster::kVertexSpecular) at += 4;
    if ((r.vertexFormat >> 8) & 0xF) {
      std::memcpy(f, v + at, 8);
      c.u = f[0] * r.texture.width;
      c.v = f[1] * r.texture.height;
    }
    return c;
  }

  void Record(const raster::DrawRecord& r) {
    device_ = r.device;
    switch (r.kind) {
      case raster::RecordKind::Clear: RecordClear(r); break;
      case raster::RecordKind::Copy: RecordCopy(r); break;
      case raster::RecordKind::Draw: RecordDraw(r); break;
    }
  }

  void RecordClear(const raster::DrawRecord& r) {
    Target& t = TargetFor(r.target);
    current_.push_back(Op{PIXMAN_OP_SRC, Solid(r.color | 0xFF000000u, false), nullptr, t.image, 0, 0,
                          r.rect.left, r.rect.top, r.rect.Width(), r.rect.Height()});
  }

  void RecordCopy(const raster::DrawRecord& r) {
    Target& to = TargetFor(r.target);
    const raster::Rect& s = r.sourceRect;
    const raster::Rect& d = r.rect;
    pixman_image_t* src;
    auto live = targets_.find(r.source.id);
    if (live != targets_.end()) {
      Target& from = live->second;
      src = Own(pixman_image_create_bits(from.format, from.width, from.height, from.bits.data(), from.stride));
    } else {
      src = Image(Crop(r.source, 0, 0, r.source.width, r.source.height), Variant::Raw, false, 0, 0, false,
                  0xFFFFFFFFu);
    }
    pixman_transform_t m;
    pixman_transform_init_identity(&m);
    m.matrix[0][0] = pixman_double_to_fixed(double(s.Width()) / d.Width());
    m.matrix[1][1] = pixman_double_to_fixed(double(s.Height()) / d.Height());
    m.matrix[0][2] = pixman_double_to_fixed(s.left - double(d.left) * s.Width() / d.Width());
    m.matrix[1][2] = pixman_double_to_fixed(s.top - double(d.top) * s.Height() / d.Height());
    pixman_image_set_transform(src, &m);
    pixman_image_set_filter(src, PIXMAN_FILTER_NEAREST, nullptr, 0);
    current_.push_back(Op{PIXMAN_OP_SRC, src, nullptr, to.image, d.left, d.top, d.left, d.top, d.Width(), d.Height()});
  }

  void RecordDraw(const raster::DrawRecord& r) {
    if (r.type != raster::Primitive::TriangleList || r.primitiveCount % 2) {
      ++approximated;  // the game draws quads only; anything else is left out
      return;
    }
    for (uint32_t q = 0; q < r.primitiveCount / 2; ++q) RecordQuad(r, q * 6);
  }

  void RecordQuad(const raster::DrawRecord& r, uint32_t first) {
    using raster::RenderState;
    using raster::StageState;
    const raster::Device* dev = r.device;
    Corner c[4] = {ReadCorner(r, first), ReadCorner(r, first + 1), ReadCorner(r, first + 2), ReadCorner(r, first + 3)};
    // The destination → texel map from three corners; the fourth closes the parallelogram.
    double ax = c[1].x - c[0].x, ay = c[1].y - c[0].y, bx = c[2].x - c[0].x, by = c[2].y - c[0].y;
    double det = ax * by - bx * ay;
    if (std::fabs(det) < 1e-9) return;
    auto affine = [&](double t0, double t1, double t2, double out[3]) {
      double d1 = t1 - t0, d2 = t2 - t0;
      out[0] = (d1 * by - d2 * ay) / det;
      out[1] = (d2 * ax - d1 * bx) / det;
      out[2] = t0 - out[0] * c[0].x - out[1] * c[0].y;
    };
    double mu[3], mv[3];
    affine(c[0].u, c[1].u, c[2].u, mu);
    affine(c[0].v, c[1].v, c[2].v, mv);
    bool axisAligned = std::fabs(mu[1]) < 1e-9 && std::fabs(mv[0]) < 1e-9 && ay == 0 && bx == 0;

    // Pixels whose centres lie inside (left and top edges in), clipped to the viewport.
    double minX = std::min({c[0].x, c[1].x, c[2].x, c[3].x}), maxX = std::max({c[0].x, c[1].x, c[2].x, c[3].x});
    double minY = std::min({c[0].y, c[1].y, c[2].y, c[3].y}), maxY = std::max({c[0].y, c[1].y, c[2].y, c[3].y});
    raster::Viewport vp = dev->GetViewport();
    int32_t left = std::max<int32_t>(int32_t(std::ceil(minX)), vp.x);
    int32_t top = std::max<int32_t>(int32_t(std::ceil(minY)), vp.y);
    int32_t right = std::min<int32_t>(int32_t(std::ceil(maxX)), vp.x + vp.width);
    int32_t bottom = std::min<int32_t>(int32_t(std::ceil(maxY)), vp.y + vp.height);
    if (left >= right || top >= bottom) return;
    Target& t = TargetFor(r.target);

    bool blend = dev->GetRenderState(RenderState::AlphaBlendEnable) != 0;
    if (blend && (dev->GetRenderState(RenderState::SrcBlend) != raster::kBlendSrcAlpha ||
                  dev->GetRenderState(RenderState::DestBlend) != raster::kBlendInvSrcAlpha ||
                  dev->GetRenderState(RenderState::BlendOp) != raster::kBlendOpAdd))
      ++approximated;
    uint32_t colorOp = dev->GetTextureStageState(0, StageState::ColorOp);
    uint32_t colorArg1 = dev->GetTextureStageState(0, StageState::ColorArg1);
    uint32_t alphaOp = dev->GetTextureStageState(0, StageState::AlphaOp);
    uint32_t alphaArg1 = dev->GetTextureStageState(0, StageState::AlphaArg1);
    uint32_t diffuse = c[0].diffuse;
    uint32_t alpha = diffuse >> 24;
    bool textured = r.texture.bits && (colorArg1 & 0xF) == raster::kArgTexture;
    if (colorOp != raster::kOpSelectArg1 && colorOp != raster::kOpModulate) ++approximated;

    if (!textured) {
      uint32_t color = blend ? Premultiply(diffuse) : diffuse | 0xFF000000u;
      current_.push_back(Op{blend ? PIXMAN_OP_OVER : PIXMAN_OP_SRC, Solid(color, false), nullptr, t.image, 0, 0,
                            left, top, right - left, bottom - top});
      return;
    }

    // Which texels the quad reads.
    double minU = std::min({c[0].u, c[1].u, c[2].u, c[3].u}), maxU = std::max({c[0].u, c[1].u, c[2].u, c[3].u});
    double minV = std::min({c[0].v, c[1].v, c[2].v, c[3].v}), maxV = std::max({c[0].v, c[1].v, c[2].v, c[3].v});
    int32_t u0 = std::clamp<int32_t>(int32_t(std::floor(minU)), 0, r.texture.width - 1);
    int32_t v0 = std::clamp<int32_t>(int32_t(std::floor(minV)), 0, r.texture.height - 1);
    int32_t u1 = std::clamp<int32_t>(int32_t(std::ceil(maxU)), u0 + 1, r.texture.width);
    int32_t v1 = std::clamp<int32_t>(int32_t(std::ceil(maxV)), v0 + 1, r.texture.height);

    bool alphaTest = dev->GetRenderState(RenderState::AlphaTestEnable) != 0;
    bool textureAlpha = (alphaArg1 & 0xF) == raster::kArgTexture;
    bool alphaModulated = (alphaOp == raster::kOpModulate || (alphaArg1 & 0xF) == raster::kArgDiffuse) && alpha < 255;
    uint32_t rgb = diffuse & 0xFFFFFFu;
    bool colorModulated = colorOp == raster::kOpModulate && rgb != 0xFFFFFFu;

    // pixman's operator: a copy when nothing is blended or tested on a picture drawn
    // upright, else OVER of premultiplied pixels (keyed texels as alpha 0).
    bool over = blend || alphaTest || !axisAligned;
    Variant variant = Variant::Raw;
    if (over) variant = (blend && textureAlpha) || alphaTest ? Variant::Premultiplied : Variant::Opaque;
    pixman_image_t* mask = nullptr;
    uint32_t modulate = 0xFFFFFFFFu;
    if (colorModulated && !over) mask = Solid(0xFF000000u | rgb, true);  // per channel
    else if (colorModulated) modulate = rgb;
    if (blend && alphaModulated && !mask) mask = Solid(alpha << 24, false);
    pixman_image_t* src = Image(Crop(r.texture, u0, v0, u1, v1), variant, alphaTest,
                                dev->GetRenderState(RenderState::AlphaFunc), dev->GetRenderState(RenderState::AlphaRef),
                                blend, modulate);

    // pixman samples the source at T(x + 0.5, y + 0.5); the device at the pixel centre (x, y).
    pixman_transform_t m;
    pixman_transform_init_identity(&m);
    m.matrix[0][0] = pixman_double_to_fixed(mu[0]);
    m.matrix[0][1] = pixman_double_to_fixed(mu[1]);
    m.matrix[0][2] = pixman_double_to_fixed(mu[2] - 0.5 * (mu[0] + mu[1]) - u0);
    m.matrix[1][0] = pixman_double_to_fixed(mv[0]);
    m.matrix[1][1] = pixman_double_to_fixed(mv[1]);
    m.matrix[1][2] = pixman_double_to_fixed(mv[2] - 0.5 * (mv[0] + mv[1]) - v0);
    pixman_image_set_transform(src, &m);
    bool linear = dev->GetSamplerState(0, raster::SamplerState::MagFilter) == raster::kFilterLinear;
    pixman_image_set_filter(src, linear ? PIXMAN_FILTER_BILINEAR : PIXMAN_FILTER_NEAREST, nullptr, 0);
    pixman_image_set_repeat(src, axisAligned ? PIXMAN_REPEAT_PAD : PIXMAN_REPEAT_NONE);
    current_.push_back(Op{over ? PIXMAN_OP_OVER : PIXMAN_OP_SRC, src, mask, t.image, left, top, left, top,
                          right - left, bottom - top});
  }

  std::vector<std::vector<Op>> frames_;
  std::vector<Op> current_;
  std::map<const void*, Target> targets_;
  std::unordered_map<uint64_t, std::vector<uint32_t>> pixels_;
  std::map<uint64_t, pixman_image_t*> solids_;
  std::vector<pixman_image_t*> owned_;
  const raster::Device* device_ = nullptr;
  pixman_image_t* screen_ = nullptr;
};

// Records each case's measured frames once, the first time its pixman case runs.
Replay& Recording(const ScreenCase& c) {
  static std::map<std::string, std::unique_ptr<Replay>> recordings;
  std::unique_ptr<Replay>& slot = recordings[c.name];
  if (slot) return *slot;
  slot = std::make_unique<Replay>();
  Replay* replay = slot.get();
  ScreenRun run(c, [&](int64_t k) {
    if (k == 0) raster::SetDrawRecorder(&Replay::OnRecord, replay);
    else replay->EndFrame();
    if (k < c.frames) return true;
    raster::SetDrawRecorder(nullptr, nullptr);
    return false;
  });
  run.Play();
  raster::SetDrawRecorder(nullptr, nullptr);
  return *replay;
}

void PixmanScreen(benchmark::State& state, const ScreenCase& c) {
  Replay& replay = Recording(c);
  if (replay.frames() == 0) {
    state.SkipWithError("nothing was recorded");
    return;
  }
  size_t frame = 0;
  for (auto _ : state) replay.Play(frame++ % replay.frames());
  state.counters["quads_per_frame"] = double(replay.ops()) / double(replay.frames());
  state.counters["approximated"] = replay.approximated;
}
#endif

// --- start-up, each in a fresh process -------------------------------------------------------

std::string g_soundFont;  // POKOPEN_SOUNDFONT as this program was started with it

double Median(std::vector<double> v);

// Runs this program again with a child role and returns the "name=value" pairs it prints.
std::map<std::string, double> RunChild(const char* role, const char* environment = "") {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::map<std::string, double> out;
  if (n <= 0) return out;
  self[n] = 0;
  if (!g_soundFont.empty()) setenv("POKOPEN_SOUNDFONT", g_soundFont.c_str(), 1);
  std::string command = std::string(environment) + " '" + self + "' --child=" + role;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char line[512];
  while (std::fgets(line, sizeof line, p)) {
    char key[128];
    double value;
    for (char* at = line; std::sscanf(at, " %127[^= \n]=%lf", key, &value) == 2;) {
      out[key] = value;
      at = std::strchr(at, '=');
      at = std::strchr(at, ' ');
      if (!at) break;
    }
  }
  pclose(p);
  unsetenv("POKOPEN_SOUNDFONT");
  return out;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Each iteration starts the engine in one fresh process and, in turn before or after it, the
// peer in another (so that a busy moment of the machine falls on both alike); the engine's
// own measured span is the iteration's time. Counters: medians of every figure of each.
void StartupCase(benchmark::State& state) {
  std::map<std::string, std::vector<double>> all;
  bool peerFirst = false;
  // The first start ever has no pieces' SoundFonts in the cache yet; it writes the title's.
  std::map<std::string, double> first = RunChild("startup-music");
  for (auto _ : state) {
    std::map<std::string, double> engine, peer;
#ifdef HAVE_SDL_PEERS
    if (peerFirst) peer = RunChild("startup-sdl", "SDL_AUDIODRIVER=dummy");
#endif
    engine = RunChild("startup-engine");
    // The title with its music, the SoundFont loading beside the start as on the desktop.
    for (auto& [k, v] : RunChild("startup-music")) all["music_" + k].push_back(v);
#ifdef HAVE_SDL_PEERS
    if (!peerFirst) peer = RunChild("startup-sdl", "SDL_AUDIODRIVER=dummy");
#endif
    peerFirst = !peerFirst;
    if (!engine.count("startup_s")) {
      state.SkipWithError("the engine's child process failed");
      break;
    }
    state.SetIterationTime(engine["startup_s"]);
    for (auto& [k, v] : engine) all["engine_" + k].push_back(v);
    for (auto& [k, v] : peer) all["peer_" + k].push_back(v);
  }
  for (auto& [k, v] : all) state.counters[k] = Median(v);
  for (auto& [k, v] : first) state.counters["first_" + k] = v;
  if (all.count("peer_startup_s"))
    state.counters["engine_per_peer"] = Median(all["engine_startup_s"]) / Median(all["peer_startup_s"]);
}

// The title's first frame; then frames go on (as fast as the processor allows) until its
// music is heard in the mixed output, or five seconds have passed. Prints both times.
void TitleUntilMusicIsHeard(double t0) {
  static double title = 0, audible = 0;
  hl::SetAudioCapture(true);
  hl::TakeCapturedAudio();
  hl::SetPresentHook([](int64_t, void*) {
    const double now = NowSeconds();
    if (title == 0) title = now;
    for (int16_t v : hl::TakeCapturedAudio())
      if (v != 0 && audible == 0) audible = now;
    if (audible == 0 && now - title < 5.0) return;
    hl::ScriptEvent e;
    e.frame = hl::PresentCount();
    e.verb = hl::Verb::Close;
    hl::QueueEvent(e);
  }, nullptr);
  g_game.SceneCode = kSceneTitle;
  RunSceneLoop();
  hl::SetPresentHook(nullptr, nullptr);
  hl::SetAudioCapture(false);
  std::printf(" title_frame_with_music_ms=%.3f music_audible_ms=%.3f", (title - t0) * 1e3,
              audible > 0 ? (audible - t0) * 1e3 : -1.0);
}

// The start without music has no SoundFont at all; the one with music ends when the
// title's music is heard.
int ChildStartupEngine(bool withMusic) {
  if (chdir(ContentDir().c_str()) != 0) return 1;
  UseHeadless();
  if (!withMusic) {
    static const char* none[1] = {nullptr};
    plat::MciSetSoundFontCandidates(none, 0);
    unsetenv("POKOPEN_SOUNDFONT");
  }
  long faults0 = MinorFaults();
  double t0 = NowSeconds();
  SetLogOutput(0);
  SetWindowCaption("ぽこぺんぱらりんぐ");
  ChangeWindowMode(1);
  if (StartEngine() != 0) return 1;
  // As on the desktop, where the sound device starts the SoundFont's load on a worker (the
  // headless platform reports one processor and would load it at the first piece instead).
  if (withMusic) plat::MciPrepareSequencer(true);
  SelectDrawTarget(-2);
  double started = NowSeconds();
  LoadAssets();
  double loaded = NowSeconds();
  RunFrame();  // the first presented frame
  double presented = NowSeconds();
  long faults = MinorFaults() - faults0;
  std::printf("startup_s=%.6f start_engine_ms=%.3f load_assets_ms=%.3f first_present_ms=%.3f minor_faults=%ld",
              presented - t0, (started - t0) * 1e3, (loaded - started) * 1e3, (presented - loaded) * 1e3, faults);
  if (withMusic) TitleUntilMusicIsHeard(t0);
  std::printf("\n");
  std::fflush(stdout);
  // The piece's own SoundFont is written after it starts, for the next start.
  if (withMusic) plat::MciWaitForSequencer();
  DeleteAllSounds(0);
  DeleteAllGraphs(0);
  EndEngine();
  return 0;
}

#ifdef HAVE_SDL_PEERS
int ChildStartupSdl() {
  if (chdir(ContentDir().c_str()) != 0) return 1;
  long faults0 = MinorFaults();
  double t0 = NowSeconds();
  if (SDL_Init(SDL_INIT_AUDIO) != 0 || IMG_Init(IMG_INIT_PNG) == 0 || Mix_Init(MIX_INIT_MP3) == 0 ||
      Mix_OpenAudio(44100, AUDIO_S16SYS, 2, 1024) != 0)
    return 1;
  double opened = NowSeconds();
  std::vector<SDL_Surface*> pictures;
  std::vector<Mix_Chunk*> sounds;
  for (int i = 0; i < 90; ++i) {
    std::string path = std::string("dat/") + kPictureNames[i] + ".dat";
    pictures.push_back(IMG_Load(path.c_str()));
    if (!pictures.back()) return 2;
  }
  for (int i = 0; i < 18; ++i) {
    std::string path = kSoundFiles[i];
    path.erase(path.find("//"), 1);
    sounds.push_back(Mix_LoadWAV(path.c_str()));
    if (!sounds.back()) return 3;
  }
  double loaded = NowSeconds();
  long faults = MinorFaults() - faults0;
  std::printf("startup_s=%.6f open_ms=%.3f load_ms=%.3f minor_faults=%ld\n", loaded - t0, (opened - t0) * 1e3,
              (loaded - opened) * 1e3, faults);
  for (SDL_Surface* s : pictures) SDL_FreeSurface(s);
  for (Mix_Chunk* c : sounds) Mix_FreeChunk(c);
  Mix_CloseAudio();
  Mix_Quit();
  IMG_Quit();
  SDL_Quit();
  return 0;
}
#endif

// --- a whole playthrough's memory, in a fresh process ------------------------------------------

int ChildPlaythrough() {
  GameSession session("bench-playthrough", true);
  if (session.started() != 0) return 1;
  hl::SetMaxFrames(0);
  // As on the desktop, the SoundFont loads on a worker, which also reads each piece's
  // instruments (a piece's samples stay in memory while it is open). The SoundFont's lasting
  // share is what the resident set keeps of a first piece played and closed: its tables.
  long before = StatusKb("VmRSS");
  plat::MciPrepareSequencer(true);
  PlayMusicFile("music//op.mid", kPlayBackground);
  plat::MciWaitForSequencer();
  StopMusicPlayback();
  plat::MciWaitForSequencer();
  long soundFont = StatusKb("VmRSS") - before;
  AutoPlan plan;
  plan.difficulty = 3;
  AutoPlayer player(&session, plan);
  g_game.SceneCode = kSceneTitle;
  double t0 = NowSeconds();
  RunSceneLoop();
  double seconds = NowSeconds() - t0;
  bool ending = std::find(player.scenes.begin(), player.scenes.end(), int(kSceneEnding)) != player.scenes.end();
  // The last piece's own SoundFont may still be being written: its memory counts too.
  plat::MciWaitForSequencer();
  long peak = StatusKb("VmHWM");
  const char* used = plat::MciSoundFontPath();
  std::string path = used ? used : "";
  struct stat st {};
  double fileMb = path.empty() || stat(path.c_str(), &st) != 0 ? 0 : double(st.st_size) / 1048576.0;
  std::printf("peak_rss_mb=%.2f soundfont_rss_mb=%.2f peak_without_soundfont_mb=%.2f soundfont_file_mb=%.2f "
              "frames=%lld played_s=%.3f reached_ending=%d\n",
              peak / 1024.0, soundFont / 1024.0, (peak - soundFont) / 1024.0, fileMb,
              static_cast<long long>(session.presents()), seconds, ending ? 1 : 0);
  std::fprintf(stderr, "bench_game: SoundFont %s\n", path.empty() ? "(none)" : path.c_str());
  return ending ? 0 : 1;
}

#ifdef HAVE_SDL_PEERS
// --- a whole playthrough in a real window (scripts/measure-window.sh --playthrough) ----------

// The automatic player's clicks as the desktop's own events: the pointer moved and the
// button pressed at a present, released at the next, where the window shows that point.
class WindowHand : public Hand {
 public:
  void Click(int64_t present, int x, int y) override {
    Push(SDL_MOUSEMOTION, x, y);
    Push(SDL_MOUSEBUTTONDOWN, x, y);
    releaseAt_ = present + 1;
    x_ = x, y_ = y;
  }
  void Close(int64_t present) override { closeAt_ = present; }
  void Step(int64_t present) {
    if (releaseAt_ >= 0 && present >= releaseAt_) {
      Push(SDL_MOUSEBUTTONUP, x_, y_);
      releaseAt_ = -1;
    }
    if (closeAt_ >= 0 && present >= closeAt_) {
      plat::PostMessage(g_engine.mainWindow, plat::msg::Close, 0, 0);
      closeAt_ = -1;
    }
  }

 private:
  static void Push(uint32_t type, int x, int y) {
    SDL_Window* window = SDL_GetWindowFromID(1);
    int w = 640, h = 480;
    if (window) SDL_GetWindowSize(window, &w, &h);
    const int scale = std::max(1, std::min(w / 640, h / 480));
    const int left = (w / scale - 640) / 2 * scale, top = (h / scale - 480) / 2 * scale;
    SDL_Event e{};
    e.type = type;
    if (type == SDL_MOUSEMOTION) {
      e.motion.x = left + x * scale + scale / 2;
      e.motion.y = top + y * scale + scale / 2;
    } else {
      e.button.button = SDL_BUTTON_LEFT;
      e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
      e.button.x = left + x * scale + scale / 2;
      e.button.y = top + y * scale + scale / 2;
    }
    SDL_PushEvent(&e);
  }
  int64_t releaseAt_ = -1, closeAt_ = -1;
  int x_ = 0, y_ = 0;
};

struct WindowPlay {
  WindowHand hand;
  AutoPlayer* player = nullptr;
  int64_t shown = 0;
  static void Observe(int64_t shown, void* user) {
    auto* play = static_cast<WindowPlay*>(user);
    play->shown = shown;
    play->hand.Step(shown);
    play->player->Step(shown);
  }
};

// The real game in a real window on the display it is given (DISPLAY), played through the
// hardest level to the ending in real time, the music on; its peak resident memory.
int ChildWindowPlaythrough() {
  if (!std::getenv("DISPLAY")) return std::fprintf(stderr, "bench_game: no DISPLAY for the window\n"), 1;
  char folder[] = "/tmp/bench-window-XXXXXX";
  if (!mkdtemp(folder)) return 1;
  for (const char* sub : {"dat", "SE", "music"})
    std::filesystem::create_directory_symlink(std::string(POKOPEN_SOURCE_DIR) + "/content/" + sub,
                                              std::string(folder) + "/" + sub);
  if (chdir(folder) != 0) return 1;
  setenv("POKOPEN_LOCK_DIR", folder, 1);
  if (!plat::SelectBackend("sdl")) return 1;
  WindowPlay play;
  AutoPlan plan;
  plan.difficulty = 3;
  AutoPlayer player(&play.hand, plan);
  play.player = &player;
  plat::SetPresentObserver(&WindowPlay::Observe, &play);
  g_game = GameState();
  const double t0 = NowSeconds();
  const int result = GameMain();
  const double seconds = NowSeconds() - t0;
  plat::SetPresentObserver(nullptr, nullptr);
  const bool ending = std::find(player.scenes.begin(), player.scenes.end(), int(kSceneEnding)) != player.scenes.end();
  std::printf("window_peak_rss_mb=%.2f frames=%lld played_s=%.1f reached_ending=%d\n", StatusKb("VmHWM") / 1024.0,
              static_cast<long long>(play.shown), seconds, ending ? 1 : 0);
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return result == 0 && ending ? 0 : 1;
}
#endif

// The pieces' own SoundFonts in the benchmark's cache.
size_t PieceFontsWritten() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  std::error_code ignored;
  size_t n = 0;
  if (cache)
    for (const auto& entry : std::filesystem::directory_iterator(std::string(cache) + "/pokopen/music", ignored))
      n += entry.path().extension() == ".sf2";
  return n;
}

void PlaythroughMemory(benchmark::State& state) {
  // The first playthrough ever writes the pieces' own SoundFonts; the measured one uses them.
  // Played as fast as the processor allows, a piece may be over before the worker has read
  // it: it is written the next time, so the playthrough goes again until none is new.
  std::map<std::string, double> first = RunChild("playthrough");
  for (size_t written = PieceFontsWritten(), tries = 0; tries < 3; ++tries) {
    RunChild("playthrough");
    const size_t now = PieceFontsWritten();
    if (now == written) break;
    written = now;
  }
  for (auto _ : state) {
    std::map<std::string, double> r = RunChild("playthrough");
    if (!r.count("peak_rss_mb") || r["reached_ending"] != 1) {
      state.SkipWithError("the playthrough did not reach the ending");
      break;
    }
    state.SetIterationTime(r["played_s"]);
    for (auto& [k, v] : r) state.counters[k] = v;
    for (auto& [k, v] : first) state.counters["first_" + k] = v;
  }
}

// --- the summary ------------------------------------------------------------------------------

// Keeps each case's processor time per iteration (median of the repetitions when there
// are several) and its counters, for the table printed at the end.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  struct Entry {
    double cpu = 0, real = 0;
    std::map<std::string, double> counters;
  };
  std::map<std::string, Entry> runs;
  void ReportRuns(const std::vector<Run>& list) override {
    for (const Run& r : list) {
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
      Entry& e = runs[r.run_name.function_name];
      e.cpu = r.GetAdjustedCPUTime();
      e.real = r.GetAdjustedRealTime();
      for (auto& [k, c] : r.counters) e.counters[k] = c.value;
    }
    ConsoleReporter::ReportRuns(list);
  }
  const Entry* Find(const std::string& name) const {
    auto it = runs.find(name);
    return it == runs.end() ? nullptr : &it->second;
  }
};

void PrintSummary(const SummaryReporter& r) {
  std::printf("\nScreens on the headless platform, processor time per frame (goal: engine / pixman <= 1.00, every\n"
              "frame drawn whole by both; \"as played\": drawing again only what changed since the last frame)\n");
  std::printf("  %-26s %9s %7s %10s %10s %14s %14s %10s\n", "screen", "engine ms", "fps", "pixman ms", "floor ms",
              "engine/pixman", "engine/floor", "as played");
  for (const ScreenCase& c : Cases()) {
    const auto* e = r.Find("Screen/" + c.name + "/engine_whole");
    const auto* played = r.Find("Screen/" + c.name + "/engine");
    const auto* p = r.Find("Screen/" + c.name + "/pixman");
    const auto* f = r.Find("Screen/" + c.name + "/memcpy_floor");
    if (!e) continue;
    // Times are reported in milliseconds.
    std::printf("  %-26s %9.3f %7.0f %10.3f %10.3f %14.2f %14.2f %10.3f\n", c.name.c_str(), e->cpu, 1e3 / e->cpu,
                p ? p->cpu : 0.0, f ? f->cpu : 0.0, p ? e->cpu / p->cpu : 0.0, f ? e->cpu / f->cpu : 0.0,
                played ? played->cpu : 0.0);
  }
  if (const auto* st = r.Find("Startup/engine_beside_sdl_image_mixer")) {
    auto at = [&](const char* k) { return st->counters.count(k) ? st->counters.at(k) : 0.0; };
    std::printf("\nStart-up to the first presented frame, medians of fresh processes (goal: engine / peer <= 0.70)\n");
    std::printf("  engine (StartEngine + LoadAssets + present): %.1f ms (StartEngine %.1f, LoadAssets %.1f; %.0f minor "
                "faults)\n",
                at("engine_startup_s") * 1e3, at("engine_start_engine_ms"), at("engine_load_assets_ms"),
                at("engine_minor_faults"));
    const double plain = at("engine_startup_s") * 1e3, title = at("music_title_frame_with_music_ms");
    std::printf("  the title's first frame, its music asked for (the SoundFont on a worker, as on the desktop): %.1f ms = "
                "%.2f x start-up without music (goal: <= 1.10)\n", title, plain > 0 ? title / plain : 0.0);
    std::printf("  the title's music heard: %.1f ms after start = %.1f ms after the title's first frame "
                "(goal: <= 150 ms after start)\n",
                at("music_music_audible_ms"), at("music_music_audible_ms") - title);
    std::printf("  the first start ever (no piece's own SoundFont in the cache yet): title %.1f ms, music heard %.1f ms\n",
                at("first_title_frame_with_music_ms"), at("first_music_audible_ms"));
    if (at("peer_startup_s") > 0) {
      std::printf("  SDL_image + SDL_mixer (same files):         %.1f ms (%.0f minor faults)\n",
                  at("peer_startup_s") * 1e3, at("peer_minor_faults"));
      std::printf("  engine / peer: %.2f\n", at("engine_per_peer"));
    }
  }
  if (const auto* m = r.Find("Memory/playthrough_level3")) {
    std::printf("\nWhole playthrough (difficulty 3, %.0f frames)\n", m->counters.at("frames"));
    std::printf("  peak resident memory without the SoundFont: %.1f MB\n", m->counters.at("peak_without_soundfont_mb"));
    std::printf("  the SoundFont's tables: %.1f MB resident (file %.1f MB); peak with the pieces' instruments: %.1f MB "
                "(goal: <= 90 MB)\n",
                m->counters.at("soundfont_rss_mb"), m->counters.at("soundfont_file_mb"), m->counters.at("peak_rss_mb"));
    if (m->counters.count("first_peak_rss_mb"))
      std::printf("  the first playthrough ever (each piece's own SoundFont written before it first plays): "
                  "peak %.1f MB\n", m->counters.at("first_peak_rss_mb"));
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--child=startup-engine") == 0) return ChildStartupEngine(false);
    if (std::strcmp(argv[i], "--child=startup-music") == 0) return ChildStartupEngine(true);
#ifdef HAVE_SDL_PEERS
    if (std::strcmp(argv[i], "--child=startup-sdl") == 0) return ChildStartupSdl();
    if (std::strcmp(argv[i], "--child=window-playthrough") == 0) return ChildWindowPlaythrough();
#endif
    if (std::strcmp(argv[i], "--child=playthrough") == 0) return ChildPlaythrough();
  }
  // The screens are measured without the MIDI synthesiser: on the desktop it runs on the
  // audio thread, while on the headless platform its output would be computed inside the
  // frames. The child processes still find the SoundFont (start-up, the playthrough).
  // The pieces' own SoundFonts go into a cache of this run's own, which starts empty.
  char cache[] = "/tmp/bench-game-cache-XXXXXX";
  if (!mkdtemp(cache)) return 1;
  setenv("XDG_CACHE_HOME", cache, 1);
  setenv("POKOPEN_BENCH_CACHE", cache, 1);
  if (const char* named = std::getenv("POKOPEN_SOUNDFONT")) g_soundFont = named;
  unsetenv("POKOPEN_SOUNDFONT");
  static const char* none[1] = {nullptr};
  plat::MciSetSoundFontCandidates(none, 0);
  benchmark::RegisterBenchmark("Startup/engine_beside_sdl_image_mixer", StartupCase)
      ->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);
  for (const ScreenCase& c : Cases()) {
    std::string base = "Screen/" + c.name + "/";
    benchmark::RegisterBenchmark((base + "engine").c_str(), [c](benchmark::State& s) { EngineScreen(s, c, false); })
        ->Iterations(c.frames)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((base + "engine_whole").c_str(), [c](benchmark::State& s) { EngineScreen(s, c, true); })
        ->Iterations(c.frames)->Unit(benchmark::kMillisecond);
#ifdef HAVE_PIXMAN
    benchmark::RegisterBenchmark((base + "pixman").c_str(), [c](benchmark::State& s) { PixmanScreen(s, c); })
        ->Iterations(c.frames)->Unit(benchmark::kMillisecond);
#endif
    benchmark::RegisterBenchmark((base + "memcpy_floor").c_str(), MemcpyFloor)
        ->Iterations(c.frames)->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("Memory/playthrough_level3", PlaythroughMemory)
      ->UseManualTime()->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintSummary(reporter);
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(cache, ignored);
  return 0;
}

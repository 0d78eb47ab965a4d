// The puzzle screen's most frequent frame drawn through the engine's own calls on the CPU
// device (batch, cached states, the device's triangles and spans), beside the same quads
// drawn by pixman and by SDL2's software renderer, and three frame copies with memcpy as
// the floor. Also a fade frame (a full-screen capture at a brightness) and the spinning
// board (a 400 x 400 graph turned). Compare the ratios printed at the end, not the times.
//
// The frame: a 640 x 480 background; an 8 x 8 board of 50 x 50 tiles, each a keyed frame
// and an opaque tile, both stretched from 100 x 100; two 100 x 250 characters with alpha;
// the time bar and the move counter's box.
#include <benchmark/benchmark.h>

#include <SDL.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Engine.h"
#include "GraphicsInternal.h"
#include "platform/Window.h"

#if __has_include(<pixman.h>)
#include <pixman.h>
// Without the header, the pixman code and its registration both drop out. PrintRatio then finds no
// pixman time and leaves those ratios unprinted.
#define HAVE_PIXMAN 1
#endif

namespace {

constexpr int kWidth = 640, kHeight = 480;
// Eight cells of 50 span 400, so the board covers x 120 to 520 and y 40 to 440.
// SpinningBoardEngine writes that rectangle out as plain numbers, so change both together.
constexpr int kCell = 50, kBoardX = 120, kBoardY = 40;
constexpr int kLeftX = 10, kRightX = 530, kCharacterY = 150;

// --- the pictures, as 0xAARRGGBB rows ----------------------------------------------------------

struct Pixels {
  // Rows are packed with no padding, so width * 4 is the pitch handed to the engine, pixman and
  // SDL alike.
  int width = 0, height = 0;
  std::vector<uint32_t> argb;
};

// Ends the process when the file can't be decoded, so callers needn't check for an empty picture.
// The returned pixels are the converted copy, which is why both decoded images can be freed before
// returning.
Pixels Decode(const char* name) {
  std::string path = std::string(POKOPEN_SOURCE_DIR) + "/content/dat/" + name;
  BASEIMAGE image{}, alpha{};
  Pixels out;
  if (DecodeImageFile(path.c_str(), &image, &alpha) < 0) {
    std::fprintf(stderr, "bench_graphics: cannot decode %s\n", path.c_str());
    std::exit(1);
  }
  PIXELFORMAT argb;
  MakeARGB8ColorData(&argb);
  out.width = image.width;
  out.height = image.height;
  out.argb.resize(size_t(image.width) * image.height);
  IMAGERECT all{0, 0, image.width, image.height};
  ConvertImagePixels(out.argb.data(), image.width * 4, &argb, &image, nullptr, &all, 0, 0, 0, 0);
  FreeBaseImage(&image);
  FreeBaseImage(&alpha);
  return out;
}

// The tile frame: an opaque ring on black, black being the transparent colour.
Pixels KeyedFrame() {
  // Starts as opaque black everywhere, and the loop then paints a border 8 pixels wide. The border
  // can't turn black: its largest offset, 99 + 99 = 198, gives 0xFF809166, a carry from blue into
  // green that leaves alpha at FF.
  Pixels p{100, 100, std::vector<uint32_t>(100 * 100, 0xFF000000)};
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x)
      if (x < 8 || y < 8 || x >= 92 || y >= 92) p.argb[size_t(y) * 100 + x] = 0xFF8090A0 + uint32_t(x + y);
  return p;
}

// With alpha 0 where the frame is keyed, for the peers that have no alpha test.
Pixels WithKeyAsAlpha(Pixels p) {
  // The test masks alpha off, so opaque black 0xFF000000 becomes 0. The picture is taken by value,
  // so the caller's own stays keyed by colour for the engine.
  for (uint32_t& v : p.argb)
    if ((v & 0xFFFFFF) == 0) v = 0;
  return p;
}

struct Pictures {
  Pixels background = Decode("titlebac.dat");
  Pixels tile = Decode("kur.dat");
  Pixels left = Decode("jka.dat");
  Pixels right = Decode("roboa.dat");
  Pixels frame = KeyedFrame();
};
// The pictures are decoded on the first call and then live until the process ends. The pixman
// images for the background and the tile point straight into this storage, so it must not be
// changed or resized afterwards.
const Pictures& GetPictures() {
  static Pictures p;
  return p;
}

// --- the engine ----------------------------------------------------------------------------------

struct EngineGraphs {
  int background = -1, tile = -1, frame = -1, left = -1, right = -1, capture = -1, board = -1;
};
EngineGraphs g_graphs;

// The image only borrows the picture's pixels, so it must not go through FreeBaseImage as Decode's
// images do. Both formats are 32 bits wide and share one pitch; alpha only decides whether the top
// byte counts.
int MakeGraph(const Pixels& p, bool alpha) {
  BASEIMAGE image{};
  if (alpha) MakeARGB8ColorData(&image.format);
  else MakeXRGB8ColorData(&image.format);
  image.width = p.width;
  image.height = p.height;
  image.pitch = p.width * 4;
  image.pixels = const_cast<uint32_t*>(p.argb.data());
  return CreateGraphFromBaseImage(&image, nullptr);
}

// Must run once before any engine benchmark, since they all draw from g_graphs. The backend, log,
// caption and window mode are chosen before StartEngine, and the graphs are made after it.
void StartEngineOnce() {
  plat::SelectBackend("headless");
  SetLogOutput(0);
  SetWindowCaption("bench_graphics");
  ChangeWindowMode(1);
  if (StartEngine() != 0 || SelectDrawTarget(-2) != 0) {
    std::fprintf(stderr, "bench_graphics: the engine did not start\n");
    std::exit(1);
  }
  const Pictures& p = GetPictures();
  g_graphs.background = MakeGraph(p.background, false);
  g_graphs.tile = MakeGraph(p.tile, true);
  // Made without alpha, although its pixels carry it: the engine is to find the holes by the black
  // colour, as its drawing with a last argument of 1 asks.
  g_graphs.frame = MakeGraph(p.frame, false);
  g_graphs.left = MakeGraph(p.left, true);
  g_graphs.right = MakeGraph(p.right, true);
  g_graphs.capture = CreateBlankGraph(640, 480, 0);
  g_graphs.board = CreateBlankGraph(400, 400, 0);
}

// The peers' Draw methods repeat this frame in the same order, so a change here must be made there
// too. Rectangles are given here by their corners but there by size: 150 to 520 is their width of
// 370, and 446 to 464 their height of 18.
void DrawPuzzleFrame() {
  DrawGraphAt(0, 0, g_graphs.background, 0);
  DrawGraphAt(kLeftX, kCharacterY, g_graphs.left, 1);
  DrawGraphAt(kRightX, kCharacterY, g_graphs.right, 1);
  DrawRectangle(420, 20, 520, 40, MakeColorValue(0, 0, 0), 1);
  DrawRectangle(150, 446, 520, 464, MakeColorValue(255, 255, 255), 1);
  DrawRectangle(150, 446, 150 + 222, 464, MakeColorValue(0, 255, 255), 1);
  // Each cell is painted twice, 128 quads of 2,500 pixels or 320,000 in all, slightly more than
  // the 307,200 of the background.
  for (int x = 0; x < 8; ++x)
    for (int y = 0; y < 8; ++y) {
      int x1 = kBoardX + x * kCell, y1 = kBoardY + y * kCell;
      DrawGraphStretched(x1, y1, x1 + kCell, y1 + kCell, g_graphs.frame, 1);
      DrawGraphStretched(x1, y1, x1 + kCell, y1 + kCell, g_graphs.tile, 0);
    }
  EndSceneIfOpen();
}

// The process's resident memory, in megabytes.
double ResidentMb() {
  // The first two fields of statm are the total and the resident size, counted in pages, so the
  // first is read only to reach the second. With 4,096-byte pages, 25,600 resident pages give 100.
  // If the file can't be opened or parsed the result is 0.
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

// Drawn again and again without a present: what waits for one must stay bounded (the
// resident memory after all the frames, goal under 100 MB however many there are).
void PuzzleFrameEngine(benchmark::State& state) {
  for (auto _ : state) DrawPuzzleFrame();
  state.SetItemsProcessed(int64_t(state.iterations()));
  // Read after the timed loop, so opening the file adds nothing to the frame's time.
  state.counters["resident_MB"] = ResidentMb();
}

// The fade: what the screen showed, captured once, drawn at half brightness.
void FadeFrameEngine(benchmark::State& state) {
  DrawPuzzleFrame();
  CopyTargetToGraph(0, 0, 640, 480, g_graphs.capture, 1);
  for (auto _ : state) {
    SetDrawBrightness(128, 128, 128);
    DrawGraphAt(0, 0, g_graphs.capture, 0);
    // The brightness is a setting that outlasts the draw, so it is put back before the next frame
    // or benchmark draws. Both changes are inside the loop and count towards the fade's cost.
    SetDrawBrightness(255, 255, 255);
    EndSceneIfOpen();
  }
}

// The spinning board: the board captured into a 400 x 400 graph, turned about the centre.
void SpinningBoardEngine(benchmark::State& state) {
  DrawPuzzleFrame();
  CopyTargetToGraph(120, 40, 520, 440, g_graphs.board, 1);
  for (auto _ : state) {
    DrawGraphAt(0, 0, g_graphs.background, 0);
    // The angle is in radians: 15 * 0.05236 is about 0.785, or 45 degrees. The turned square is
    // then about 566 pixels across its corners, so its top and bottom tips fall outside the 480
    // rows and need clipping.
    DrawGraphRotated(320, 240, 1.0, 15 * 0.052359879f, g_graphs.board, 1, 0);
    EndSceneIfOpen();
  }
}

// --- pixman --------------------------------------------------------------------------------------

#ifdef HAVE_PIXMAN
std::vector<uint32_t> Premultiplied(const Pixels& p) {
  // Pixman's OVER operator expects colour already multiplied by alpha, whereas the pictures hold
  // it unmultiplied.
  std::vector<uint32_t> out(p.argb);
  for (uint32_t& v : out) {
    uint32_t a = v >> 24, r = a << 24;
    // Handles blue, green and red in turn, adding 127 so the division rounds to nearest: a channel
    // of 200 at alpha 128 gives 25,727 / 255 = 100. The shift binds more loosely than the
    // division, so the result is moved back into place last.
    for (int s = 0; s < 24; s += 8) r |= ((v >> s & 255) * a + 127) / 255 << s;
    v = r;
  }
  return out;
}

// The pixman images use the caller's pixel memory without copying it, so the vectors here must
// stay alive and keep their size while the images exist. The destructor's body releases the images
// before the members are destroyed.
struct PixmanFrame {
  std::vector<uint32_t> target = std::vector<uint32_t>(size_t(kWidth) * kHeight);
  std::vector<uint32_t> frameBits, leftBits, rightBits;
  pixman_image_t *dst, *background, *tile, *frame, *left, *right;
  pixman_image_t *black, *white, *cyan;

  PixmanFrame() {
    const Pictures& p = GetPictures();
    dst = pixman_image_create_bits(PIXMAN_x8r8g8b8, kWidth, kHeight, target.data(), kWidth * 4);
    background = Image(PIXMAN_x8r8g8b8, p.background, p.background.argb.data());
    tile = Image(PIXMAN_x8r8g8b8, p.tile, p.tile.argb.data());
    // The key has to become alpha before the multiplication; the other way round, the black would
    // stay opaque and cover what lies beneath.
    frameBits = Premultiplied(WithKeyAsAlpha(p.frame));
    frame = Image(PIXMAN_a8r8g8b8, p.frame, frameBits.data());
    leftBits = Premultiplied(p.left);
    left = Image(PIXMAN_a8r8g8b8, p.left, leftBits.data());
    rightBits = Premultiplied(p.right);
    right = Image(PIXMAN_a8r8g8b8, p.right, rightBits.data());
    // Both board pictures are shown at half their size, sampled at the nearest texel.
    pixman_transform_t half;
    // A pixman transform maps destination to source coordinates, so halving the picture takes a
    // scale of 2: a 50-pixel cell steps across 100 source pixels.
    pixman_transform_init_scale(&half, pixman_int_to_fixed(2), pixman_int_to_fixed(2));
    for (pixman_image_t* i : {tile, frame}) {
      pixman_image_set_transform(i, &half);
      pixman_image_set_filter(i, PIXMAN_FILTER_NEAREST, nullptr, 0);
    }
    black = Solid(0, 0, 0);
    // Pixman colours have 16 bits per channel, so full intensity is 0xFFFF and not 0xFF.
    white = Solid(0xFFFF, 0xFFFF, 0xFFFF);
    cyan = Solid(0, 0xFFFF, 0xFFFF);
  }
  ~PixmanFrame() {
    for (pixman_image_t* i : {dst, background, tile, frame, left, right, black, white, cyan}) pixman_image_unref(i);
  }
  static pixman_image_t* Image(pixman_format_code_t f, const Pixels& p, const uint32_t* bits) {
    return pixman_image_create_bits(f, p.width, p.height, const_cast<uint32_t*>(bits), p.width * 4);
  }
  static pixman_image_t* Solid(uint16_t r, uint16_t g, uint16_t b) {
    pixman_color_t c{r, g, b, 0xFFFF};
    return pixman_image_create_solid_fill(&c);
  }
  void Draw() {
    // SRC overwrites the target and serves the opaque pictures and fills; OVER blends and is kept
    // for pictures with alpha. The three coordinate pairs are source, mask and destination,
    // followed by the size.
    pixman_image_composite32(PIXMAN_OP_SRC, background, nullptr, dst, 0, 0, 0, 0, 0, 0, kWidth, kHeight);
    pixman_image_composite32(PIXMAN_OP_OVER, left, nullptr, dst, 0, 0, 0, 0, kLeftX, kCharacterY, 100, 250);
    pixman_image_composite32(PIXMAN_OP_OVER, right, nullptr, dst, 0, 0, 0, 0, kRightX, kCharacterY, 100, 250);
    pixman_image_composite32(PIXMAN_OP_SRC, black, nullptr, dst, 0, 0, 0, 0, 420, 20, 100, 20);
    pixman_image_composite32(PIXMAN_OP_SRC, white, nullptr, dst, 0, 0, 0, 0, 150, 446, 370, 18);
    pixman_image_composite32(PIXMAN_OP_SRC, cyan, nullptr, dst, 0, 0, 0, 0, 150, 446, 222, 18);
    for (int x = 0; x < 8; ++x)
      for (int y = 0; y < 8; ++y) {
        int x1 = kBoardX + x * kCell, y1 = kBoardY + y * kCell;
        pixman_image_composite32(PIXMAN_OP_OVER, frame, nullptr, dst, 0, 0, 0, 0, x1, y1, kCell, kCell);
        pixman_image_composite32(PIXMAN_OP_SRC, tile, nullptr, dst, 0, 0, 0, 0, x1, y1, kCell, kCell);
      }
  }
};

void PuzzleFramePixman(benchmark::State& state) {
  // Built before the loop, so converting the pictures isn't timed. The library may call this
  // function several times while it settles the iteration count, and each call builds and releases
  // its own frame.
  PixmanFrame f;
  for (auto _ : state) {
    f.Draw();
    benchmark::DoNotOptimize(f.target.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
#endif

// --- SDL2's software renderer --------------------------------------------------------------------

struct SdlFrame {
  SDL_Surface* surface = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture *background = nullptr, *tile = nullptr, *frame = nullptr, *left = nullptr, *right = nullptr;
  // Unlike pixman's copy this isn't premultiplied, because SDL's blend mode multiplies by alpha
  // itself.
  Pixels keyed = WithKeyAsAlpha(GetPictures().frame);

  SdlFrame() {
    // SDL reads this hint when a texture is created, so it must come before the Texture calls. "0"
    // selects nearest sampling, matching the pixman filter.
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
    surface = SDL_CreateRGBSurfaceWithFormat(0, kWidth, kHeight, 32, SDL_PIXELFORMAT_ARGB8888);
    renderer = SDL_CreateSoftwareRenderer(surface);
    const Pictures& p = GetPictures();
    background = Texture(p.background, SDL_BLENDMODE_NONE);
    tile = Texture(p.tile, SDL_BLENDMODE_NONE);
    frame = Texture(keyed, SDL_BLENDMODE_BLEND);
    left = Texture(p.left, SDL_BLENDMODE_BLEND);
    right = Texture(p.right, SDL_BLENDMODE_BLEND);
  }
  ~SdlFrame() {
    // Textures belong to the renderer and the renderer draws into the surface, so they are
    // released in that order.
    for (SDL_Texture* t : {background, tile, frame, left, right}) SDL_DestroyTexture(t);
    SDL_DestroyRenderer(renderer);
    SDL_FreeSurface(surface);
  }
  SDL_Texture* Texture(const Pixels& p, SDL_BlendMode mode) {
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t*>(p.argb.data()), p.width, p.height,
                                                        32, p.width * 4, SDL_PIXELFORMAT_ARGB8888);
    // The texture gets its own copy of the pixels, so the temporary surface, which merely wraps
    // the picture's memory, can be freed at once.
    SDL_Texture* t = SDL_CreateTextureFromSurface(renderer, s);
    SDL_FreeSurface(s);
    // Set explicitly because a texture made from a surface takes over that surface's blend mode,
    // while the background and tile must overwrite what is below.
    SDL_SetTextureBlendMode(t, mode);
    return t;
  }
  void Fill(int x, int y, int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    SDL_Rect rect{x, y, w, h};
    SDL_SetRenderDrawColor(renderer, r, g, b, 255);
    SDL_RenderFillRect(renderer, &rect);
  }
  void Draw() {
    SDL_Rect full{0, 0, kWidth, kHeight};
    SDL_RenderCopy(renderer, background, nullptr, &full);
    SDL_Rect l{kLeftX, kCharacterY, 100, 250}, r{kRightX, kCharacterY, 100, 250};
    SDL_RenderCopy(renderer, left, nullptr, &l);
    SDL_RenderCopy(renderer, right, nullptr, &r);
    Fill(420, 20, 100, 20, 0, 0, 0);
    Fill(150, 446, 370, 18, 255, 255, 255);
    Fill(150, 446, 222, 18, 0, 255, 255);
    for (int x = 0; x < 8; ++x)
      for (int y = 0; y < 8; ++y) {
        SDL_Rect cell{kBoardX + x * kCell, kBoardY + y * kCell, kCell, kCell};
        SDL_RenderCopy(renderer, frame, nullptr, &cell);
        SDL_RenderCopy(renderer, tile, nullptr, &cell);
      }
    // SDL queues render commands, so without the flush the loop could time the queueing and leave
    // the pixels undrawn.
    SDL_RenderFlush(renderer);
  }
};

void PuzzleFrameSdl(benchmark::State& state) {
  SdlFrame f;
  for (auto _ : state) {
    f.Draw();
    benchmark::DoNotOptimize(f.surface->pixels);
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}

// --- the floor: three whole frames copied ---------------------------------------------------------

void PuzzleFrameMemcpy(benchmark::State& state) {
  // 640 * 480 * 4 is 1,228,800 bytes, so the three copies move about 3.7 MB per iteration.
  size_t bytes = size_t(kWidth) * kHeight * 4;
  std::vector<uint8_t> a(bytes, 1), b(bytes, 2);
  for (auto _ : state) {
    for (int i = 0; i < 3; ++i) {
      std::memcpy(b.data(), a.data(), bytes);
      // Makes the compiler treat memory as read after each copy; otherwise it could merge the
      // three identical copies into one.
      benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(b.data());
  }
}

// Keeps each run's processor time per iteration (the machine is shared, so wall time
// wanders) so the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ns;
  void ReportRuns(const std::vector<Run>& runs) override {
    // Later entries replace earlier ones under the same name, so with repetitions the median,
    // reported after the single runs, is what remains. Other aggregates such as the mean are
    // passed over.
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration || r.aggregate_name == "median")
        ns[r.run_name.function_name] = r.GetAdjustedCPUTime();
    ConsoleReporter::ReportRuns(runs);
  }
};

// Divides a's time by b's, so 6 ms against 3 ms prints 2.00x and a value below 1 means a is
// faster. Nothing is printed if either benchmark didn't run, for example when filtered out on the
// command line.
void PrintRatio(const RatioReporter& r, const char* what, const char* a, const char* b) {
  auto ia = r.ns.find(a), ib = r.ns.find(b);
  if (ia == r.ns.end() || ib == r.ns.end() || ib->second <= 0) return;
  std::printf("%-34s %.2fx\n", what, ia->second / ib->second);
}

}  // namespace

// The engine must be up before the benchmarks run, and the ratios can only be printed once they
// have filled the reporter. The names passed to PrintRatio must match the registered ones exactly,
// or the line silently disappears.
int main(int argc, char** argv) {
  StartEngineOnce();
  benchmark::RegisterBenchmark("PuzzleFrame/engine", PuzzleFrameEngine);
#ifdef HAVE_PIXMAN
  benchmark::RegisterBenchmark("PuzzleFrame/pixman", PuzzleFramePixman);
#endif
  benchmark::RegisterBenchmark("PuzzleFrame/sdl_software", PuzzleFrameSdl);
  benchmark::RegisterBenchmark("PuzzleFrame/memcpy_floor", PuzzleFrameMemcpy);
  benchmark::RegisterBenchmark("FadeFrame/engine", FadeFrameEngine);
  benchmark::RegisterBenchmark("SpinningBoard/engine", SpinningBoardEngine);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n");
  PrintRatio(reporter, "engine / pixman (goal <= 1.0):", "PuzzleFrame/engine", "PuzzleFrame/pixman");
  PrintRatio(reporter, "engine / memcpy floor (goal <= 3):", "PuzzleFrame/engine", "PuzzleFrame/memcpy_floor");
  PrintRatio(reporter, "sdl_software / pixman:", "PuzzleFrame/sdl_software", "PuzzleFrame/pixman");
  PrintRatio(reporter, "fade / memcpy floor:", "FadeFrame/engine", "PuzzleFrame/memcpy_floor");
  PrintRatio(reporter, "spinning board / memcpy floor:", "SpinningBoard/engine", "PuzzleFrame/memcpy_floor");
  // The graphs belong to the engine, so they are deleted while it is still running.
  DeleteAllGraphs(0);
  EndEngine();
  benchmark::Shutdown();
  return 0;
}

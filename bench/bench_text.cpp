// String drawing on the CPU device: a line whose glyphs are all cached (the common frame;
// the quads are drawn as batches fill up), and the first draw of 200 characters the cache
// has not seen, for plain, anti-aliased and edged anti-aliased fonts. Peers: the glyph service
// rendering the same 200 characters as the cache asks for them, and FreeType rendering them
// directly, the floor any first draw has to pay. A Chinese line and 200 new ideographs in
// a UTF-8 font show what the translations' text costs beside the Japanese.
#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdlib>
#include <string>
#include <vector>

#include "FontInternal.h"
#include "GraphicsInternal.h"
#include "engine/Font.h"
#include "engine/Graphics.h"
#include "engine/Log.h"
#include "engine/Window.h"
#include "platform/Glyph.h"
#include "platform/Headless.h"
#include "platform/Window.h"

namespace {

// 40 characters of kana and kanji (code-page 932 bytes in this build).
const char kLine[] = "今日はとても良い天気ですね。明日の予定を確かめてから出かけましょう。手数は十二回";

bool StartOnce() {
  static bool started = [] {
    char lockDir[] = "/tmp/bench_text.XXXXXX";
    if (!mkdtemp(lockDir)) return false;
    setenv("POKOPEN_LOCK_DIR", lockDir, 1);
    plat::SelectBackend("headless");
    plat::headless::Reset();
    SetLogOutput(0);
    ChangeWindowMode(1);
    if (StartEngine() != 0) return false;
    SelectDrawTarget(-2);
    return GetDefaultFontHandle() != -1;
  }();
  return started;
}

// 200 kanji of the level-1 block, as a string and as platform codes.
std::string NewKanji(int count, int skip, std::vector<uint32_t>* codes) {
  std::string text;
  int seen = 0;
  for (uint32_t lead = 0x88; lead <= 0x9F && static_cast<int>(codes->size()) < count; ++lead)
    for (uint32_t trail = 0x40; trail <= 0xFC && static_cast<int>(codes->size()) < count; ++trail) {
      if (trail == 0x7F || (lead == 0x88 && trail < 0x9F)) continue;
      if (seen++ < skip) continue;
      codes->push_back(lead * 256 + trail);
      text += static_cast<char>(lead);
      text += static_cast<char>(trail);
    }
  return text;
}

void BM_CachedLine(benchmark::State& state) {
  if (!StartOnce()) return state.SkipWithError("the engine did not start");
  int font = GetDefaultFontHandle();
  int white = MakeColorValue(255, 255, 255);
  DrawTextWithFont(0, 100, kLine, white, font, 0, 0);
  int row = 0;
  for (auto _ : state) {
    DrawTextWithFont(0, 20 * (row++ % 22), kLine, white, font, 0, 0);
  }
  // The batch holds the last quads; they are drawn with the next flush.
  ClearDrawTarget(nullptr);
  state.SetItemsProcessed(state.iterations() * 40);
}
BENCHMARK(BM_CachedLine)->Unit(benchmark::kMicrosecond);

// The same with each line's quads drawn at once instead of in full batches.
void BM_CachedLineFlushed(benchmark::State& state) {
  if (!StartOnce()) return state.SkipWithError("the engine did not start");
  int font = GetDefaultFontHandle();
  int white = MakeColorValue(255, 255, 255);
  DrawTextWithFont(0, 100, kLine, white, font, 0, 0);
  for (auto _ : state) {
    DrawTextWithFont(0, 100, kLine, white, font, 0, 0);
    FlushBatch();
  }
  state.SetItemsProcessed(state.iterations() * 40);
}
BENCHMARK(BM_CachedLineFlushed)->Unit(benchmark::kMicrosecond);

void BM_First200(benchmark::State& state) {
  if (!StartOnce()) return state.SkipWithError("the engine did not start");
  std::vector<uint32_t> codes;
  std::string text = NewKanji(200, 0, &codes);
  int white = MakeColorValue(255, 255, 255);
  for (auto _ : state) {
    state.PauseTiming();
    int font = CreateFontToHandle(nullptr, 16, 6, static_cast<int>(state.range(0)), -1, -1, 0, -1, -1);
    state.ResumeTiming();
    DrawTextWithFont(0, 100, text.c_str(), white, font, 0, 0);
    state.PauseTiming();
    DeleteFontHandle(font);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * 200);
}
BENCHMARK(BM_First200)->Arg(0)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond);

// The same for UTF-8 text in the Chinese talk font: a 35-character line (105 bytes) with
// its glyphs cached, and the first draw of 200 ideographs.
const char8_t kChineseLine[] = u8"博士说：这台机器能把黑白翻过来，你试试看吧。只要十二手就能完成这一关！";

int ChineseFont() {
  return CreateFontToHandle("WenQuanYi Micro Hei", 19, 4, 2, kFontCharSetUtf8, -1, 0, -1, -1);
}

void BM_CachedUtf8Line(benchmark::State& state) {
  if (!StartOnce()) return state.SkipWithError("the engine did not start");
  int font = ChineseFont();
  if (font == -1) return state.SkipWithError("no Chinese face (fonts-wqy-microhei)");
  const char* line = reinterpret_cast<const char*>(kChineseLine);
  int white = MakeColorValue(255, 255, 255);
  DrawTextWithFont(0, 100, line, white, font, 0, 0);
  int row = 0;
  for (auto _ : state) {
    DrawTextWithFont(0, 20 * (row++ % 22), line, white, font, 0, 0);
  }
  ClearDrawTarget(nullptr);
  DeleteFontHandle(font);
  state.SetItemsProcessed(state.iterations() * 35);
}
BENCHMARK(BM_CachedUtf8Line)->Unit(benchmark::kMicrosecond);

void BM_FirstUtf8_200(benchmark::State& state) {
  if (!StartOnce()) return state.SkipWithError("the engine did not start");
  std::string text;
  for (char32_t c = 0x4E00; c < 0x4E00 + 200; ++c) {
    text += static_cast<char>(0xE0 | (c >> 12));
    text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (c & 0x3F));
  }
  int white = MakeColorValue(255, 255, 255);
  for (auto _ : state) {
    state.PauseTiming();
    int font = ChineseFont();
    state.ResumeTiming();
    DrawTextWithFont(0, 100, text.c_str(), white, font, 0, 0);
    state.PauseTiming();
    DeleteFontHandle(font);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * 200);
}
BENCHMARK(BM_FirstUtf8_200)->Unit(benchmark::kMicrosecond);

plat::GlyphFont* DefaultGlyphFont() {
  plat::GlyphFontRequest request;
  request.face = "ＭＳ ゴシック";
  request.height = 16;
  request.weight = 600;
  request.charSet = plat::kCharSetShiftJis;
  request.fixedPitch = true;
  return plat::CreateGlyphFont(request);
}

// Peer: the glyph service alone, size first and then the bitmap, for the same characters.
void BM_GlyphService200(benchmark::State& state) {
  std::vector<uint32_t> codes;
  NewKanji(200, 0, &codes);
  plat::GlyphFont* font = DefaultGlyphFont();
  auto format = state.range(0) ? plat::GlyphFormat::Gray17 : plat::GlyphFormat::Bitmap1;
  std::vector<uint8_t> buffer(64 * 64);
  for (auto _ : state) {
    for (uint32_t code : codes) {
      plat::GlyphMetrics metrics;
      plat::GetGlyphBitmap(font, code, format, &metrics, nullptr, 0);
      plat::GetGlyphBitmap(font, code, format, &metrics, buffer.data(), static_cast<uint32_t>(buffer.size()));
    }
  }
  plat::DeleteGlyphFont(font);
  state.SetItemsProcessed(state.iterations() * 200);
}
BENCHMARK(BM_GlyphService200)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Peer: FreeType loading and rendering the same characters from the same face file.
void BM_FreeType200(benchmark::State& state) {
  std::vector<uint32_t> codes;
  NewKanji(200, 0, &codes);
  plat::GlyphFont* font = DefaultGlyphFont();
  plat::GlyphTextMetrics metrics;
  plat::GetGlyphTextMetrics(font, &metrics);
  std::vector<char32_t> characters;
  for (uint32_t code : codes) {
    char32_t c = 0;
    plat::GlyphCodeToUnicode(plat::kCharSetShiftJis, code, &c);
    characters.push_back(c);
  }
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  if (FT_Init_FreeType(&library) || FT_New_Face(library, plat::GlyphFontFile(font), 0, &face)) {
    plat::DeleteGlyphFont(font);
    return state.SkipWithError("FreeType could not open the face");
  }
  FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(metrics.height - metrics.internalLeading));
  FT_Int32 flags = FT_LOAD_RENDER | (state.range(0) ? FT_LOAD_TARGET_NORMAL : FT_LOAD_TARGET_MONO);
  for (auto _ : state) {
    for (char32_t c : characters) {
      FT_Load_Char(face, c, flags);
      benchmark::DoNotOptimize(face->glyph->bitmap.buffer);
    }
  }
  FT_Done_Face(face);
  FT_Done_FreeType(library);
  plat::DeleteGlyphFont(font);
  state.SetItemsProcessed(state.iterations() * 200);
}
BENCHMARK(BM_FreeType200)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

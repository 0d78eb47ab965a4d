// The glyph service's costs: matching and opening a font, and rendering characters the way
// the font cache asks for them (size first, then the bitmap). Peer: copying the same
// number of bitmap bytes, the floor any glyph source has to pay.
#include "platform/Glyph.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

plat::GlyphFont* DefaultFont() {
  plat::GlyphFontRequest request;
  request.face = "ＭＳ ゴシック";  // code-page 932 bytes in this build
  request.height = 16;
  request.weight = 600;
  request.charSet = plat::kCharSetShiftJis;
  request.fixedPitch = true;
  return plat::CreateGlyphFont(request);
}

// The level-1 kanji block of code page 932: 0x889F onwards, trail bytes 0x40-0xFC.
std::vector<uint32_t> KanjiCodes(size_t count) {
  std::vector<uint32_t> codes;
  for (uint32_t lead = 0x88; lead <= 0x9F && codes.size() < count; ++lead)
    for (uint32_t trail = 0x40; trail <= 0xFC && codes.size() < count; ++trail)
      if (trail != 0x7F && (lead != 0x88 || trail >= 0x9F)) codes.push_back(lead * 256 + trail);
  return codes;
}

void BM_CreateFont(benchmark::State& state) {
  for (auto _ : state) {
    plat::GlyphFont* font = DefaultFont();
    benchmark::DoNotOptimize(font);
    plat::DeleteGlyphFont(font);
  }
}
BENCHMARK(BM_CreateFont)->Unit(benchmark::kMillisecond);

void BM_RenderKanji(benchmark::State& state) {
  plat::GlyphFont* font = DefaultFont();
  auto format = state.range(0) ? plat::GlyphFormat::Gray17 : plat::GlyphFormat::Bitmap1;
  std::vector<uint32_t> codes = KanjiCodes(500);
  std::vector<uint8_t> buffer(64 * 64);
  size_t bytes = 0;
  for (auto _ : state) {
    for (uint32_t code : codes) {
      int32_t size = plat::GetGlyphBitmap(font, code, format, nullptr, nullptr, 0);
      plat::GetGlyphBitmap(font, code, format, nullptr, buffer.data(),
                           static_cast<uint32_t>(buffer.size()));
      bytes += static_cast<size_t>(size);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * codes.size()));
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  plat::DeleteGlyphFont(font);
}
BENCHMARK(BM_RenderKanji)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Peer: the same 500 glyph bitmaps' bytes (16-pixel kanji, 17-level rows) merely copied.
void BM_CopyFloor(benchmark::State& state) {
  std::vector<uint8_t> source(16 * 16), target(16 * 16);
  for (auto _ : state) {
    for (int i = 0; i < 500; ++i) {
      std::memcpy(target.data(), source.data(), source.size());
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(state.iterations() * 500);
}
BENCHMARK(BM_CopyFloor)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

// Shared by the sound converter's fuzz targets: every method's detection, then reading in
// portions, seeking back and forth and decoding everything, checking that what is
// delivered always stays within what was asked for and the position follows it.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "SoundConvert.h"
#include "engine/File.h"
#include "engine/Memory.h"

namespace fuzzsound {

// Large enough for every seed (the largest decodes to 70 KB); a claimed length beyond
// it is not decoded whole here: a lying length would otherwise cost a block that size.
constexpr int64_t kMostDecodedBytes = 4 << 20;

inline void Check(bool condition) {
  if (!condition) std::abort();
}

// Where to seek, in 256ths of the samples the converter claims (256 and more: past the end);
// empty: the five places every target tries.
struct Seeks {
  uint8_t count = 0;
  uint16_t at[4] = {};
};

inline void Exercise(SoundConverter* c, const Seeks& seeks = {}) {
  const PcmDescription& f = *GetSoundConverterFormat(c);
  Check(f.formatTag == 1 && f.blockAlign > 0 && f.blockAlign == f.channels * f.bitsPerSample / 8);
  const int64_t total = GetSoundConverterTotalSize(c);
  Check(total >= 0);
  std::vector<uint8_t> portion(4099);
  int64_t delivered = 0;
  for (int i = 0; i < 64; ++i) {
    const size_t want = 1 + (i * 977) % portion.size();
    const size_t got = ReadSoundConverter(c, portion.data(), want);
    Check(got <= want);
    delivered += static_cast<int64_t>(got);
    Check(c->position == delivered);
    if (got < want) break;
  }
  const int64_t samples = std::max<int64_t>(total / f.blockAlign, 1);
  std::vector<int64_t> places = {samples / 2, 3, samples - 1, samples + 100, 0};
  if (seeks.count > 0) {
    places.clear();
    for (int i = 0; i < seeks.count && i < 4; ++i) places.push_back(samples * seeks.at[i] / 256);
  }
  for (int64_t sample : places) {
    SeekSoundConverter(c, sample);
    const size_t got = ReadSoundConverter(c, portion.data(), 1000);
    Check(got <= 1000);
  }
  if (total > kMostDecodedBytes) return;
  void* pcm = nullptr;
  size_t size = 0;
  PcmDescription format;
  if (DecodeAllSoundConverter(c, &pcm, &size, &format) == 0) {
    Check(static_cast<int64_t>(size) <= std::max<int64_t>(total, 0));
    MemFree(pcm);
  }
}

inline int ConvertBytes(const uint8_t* data, size_t size, const Seeks& seeks = {}) {
  StreamData stream{};
  if (OpenMemStreamData(data, size, &stream) < 0) return 0;
  SoundConverter converter{};
  if (SetupSoundConverter(stream, &converter) == 0) {
    Exercise(&converter, seeks);
    ReleaseSoundConverter(&converter);
  }
  CloseStreamData(&stream);
  return 0;
}

}  // namespace fuzzsound


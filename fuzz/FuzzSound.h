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

inline void Exercise(SoundConverter* c) {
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
  for (int64_t sample : {samples / 2, int64_t{3}, samples - 1, samples + 100, int64_t{0}}) {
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

inline int ConvertBytes(const uint8_t* data, size_t size) {
  StreamData stream{};
  if (OpenMemStreamData(data, size, &stream) < 0) return 0;
  SoundConverter converter{};
  if (SetupSoundConverter(stream, &converter) == 0) {
    Exercise(&converter);
    ReleaseSoundConverter(&converter);
  }
  CloseStreamData(&stream);
  return 0;
}

}  // namespace fuzzsound


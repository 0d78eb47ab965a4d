// The audio compression streams on arbitrary input: the first byte gives the length of the
// format record (with its codec fields) that follows, the rest is the payload, converted
// the way the sound decoder converts it. Then the media decoder reads the same payload.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/AudioCompression.h"
#include "platform/MediaDecoder.h"

using namespace plat;

namespace {

void ConvertAll(const std::vector<uint8_t>& format, const uint8_t* payload, size_t size,
                uint32_t outputSize) {
  const auto* source = reinterpret_cast<const WaveFormat*>(format.data());
  WaveFormat pcm;
  pcm.formatTag = wave::kPcm;
  if (AcmFormatSuggest(source, &pcm, sizeof pcm, acm::kSuggestFormatTag) != 0) return;
  AcmStream* stream = nullptr;
  if (AcmStreamOpen(&stream, source, &pcm, acm::kOpenNonRealtime) != 0) return;
  uint32_t estimate = 0;
  AcmStreamSize(stream, static_cast<uint32_t>(size), &estimate, acm::kSizeSource);
  std::vector<uint8_t> out(outputSize);
  size_t offset = 0;
  while (offset < size) {
    AcmStreamHeader h;
    h.source = payload + offset;
    h.sourceLength = static_cast<uint32_t>(std::min<size_t>(2048, size - offset));
    h.dest = out.data();
    h.destLength = outputSize;
    if (AcmStreamPrepareHeader(stream, &h, 0) != 0) break;
    AcmStreamConvert(stream, &h, acm::kConvertBlockAlign);
    AcmStreamUnprepareHeader(stream, &h, 0);
    if (h.destLengthUsed == 0 || h.sourceLengthUsed > h.sourceLength) break;
    offset += h.sourceLengthUsed;
  }
  AcmStreamClose(stream, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t formatBytes = std::min<size_t>(std::max<size_t>(data[0], sizeof(WaveFormat)), size - 1);
  // The record is copied into a block at least as large as the largest format, as the
  // sound decoder allocates it; its extra size stays what the input says, within the block.
  std::vector<uint8_t> format(std::max<size_t>(formatBytes, 64), 0);
  std::memcpy(format.data(), data + 1, formatBytes);
  auto* f = reinterpret_cast<WaveFormat*>(format.data());
  f->extraSize = static_cast<uint16_t>(std::min<size_t>(f->extraSize, format.size() - sizeof(WaveFormat)));
  const uint8_t* payload = data + 1 + formatBytes;
  const size_t payloadSize = size - 1 - formatBytes;
  for (uint32_t outputSize : {4096u, 88200u}) ConvertAll(format, payload, payloadSize, outputSize);

  MediaGraph* graph = nullptr;
  if (MediaGraphCreate(&graph) == 0) {
    WaveFormat pcm;
    if (MediaGraphRenderMemory(graph, payload, payloadSize, &pcm) == 0)
      MediaGraphRun(graph, [](const uint8_t*, size_t, void*) {}, nullptr);
    MediaGraphRelease(graph);
  }
  return 0;
}

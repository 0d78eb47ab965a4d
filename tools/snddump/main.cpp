// snddump: decodes a sound file with the engine's sound converter.
//
//   snddump FILE                prints the method that took the file, the PCM format and
//                               the total size in bytes the converter announces
//   snddump FILE --wav OUT.wav  also writes all the PCM it delivers as a WAVE file
//
// Exits with 1 and a message when no method accepts the file, 2 for a usage or write error.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "SoundConvert.h"
#include "engine/File.h"
#include "engine/Memory.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: snddump FILE [--wav OUT.wav]\n");
  return 2;
}

void PrintFormat(const SoundConverter& c, int64_t total) {
  const PcmDescription& f = *GetSoundConverterFormat(&c);
  std::printf("method: %d (%s)\n", c.method, SoundConverterMethodName(&c));
  std::printf("format tag: %u\n", f.formatTag);
  std::printf("channels: %u\n", f.channels);
  std::printf("samples per second: %u\n", f.samplesPerSec);
  std::printf("average bytes per second: %u\n", f.avgBytesPerSec);
  std::printf("block align: %u\n", f.blockAlign);
  std::printf("bits per sample: %u\n", f.bitsPerSample);
  std::printf("extra size: %u\n", f.extraSize);
  std::printf("total size: %lld bytes\n", static_cast<long long>(total));
}

// Everything the converter delivers, in the portions a stream refill would ask for.
std::vector<uint8_t> ReadAll(SoundConverter* c) {
  std::vector<uint8_t> pcm;
  std::vector<uint8_t> portion(std::max<uint32_t>(GetSoundConverterFormat(c)->avgBytesPerSec / 8, 4096));
  for (;;) {
    const size_t got = ReadSoundConverter(c, portion.data(), portion.size());
    pcm.insert(pcm.end(), portion.begin(), portion.begin() + static_cast<long>(got));
    if (got < portion.size()) return pcm;
  }
}

// Written beside the target first and renamed over it, so a failed write leaves no half file.
bool WriteWave(const char* path, const SoundConverter& c, const std::vector<uint8_t>& pcm) {
  const PcmDescription& f = *GetSoundConverterFormat(&c);
  void* image = nullptr;
  size_t size = 0;
  if (BuildWaveFileImage(&f, sizeof f, pcm.data(), pcm.size(), &image, &size) < 0) return false;
  const std::string temporary = std::string(path) + ".part";
  FILE* out = std::fopen(temporary.c_str(), "wb");
  bool ok = out && std::fwrite(image, 1, size, out) == size;
  if (out) ok = std::fclose(out) == 0 && ok;
  MemFree(image);
  if (ok) ok = std::rename(temporary.c_str(), path) == 0;
  if (!ok) std::remove(temporary.c_str());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const char* input = nullptr;
  const char* wav = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--wav") == 0 && i + 1 < argc) wav = argv[++i];
    else if (!input && argv[i][0] != '-') input = argv[i];
    else return Usage();
  }
  if (!input) return Usage();
  StreamData stream{};
  if (OpenFileStreamData(input, &stream) < 0) {
    std::fprintf(stderr, "snddump: cannot open %s\n", input);
    return 1;
  }
  SoundConverter converter{};
  if (SetupSoundConverter(stream, &converter) < 0) {
    CloseStreamData(&stream);
    std::fprintf(stderr, "snddump: %s: no decoding method accepts this file (not WAVE, MPEG audio or Ogg Vorbis)\n",
                 input);
    return 1;
  }
  PrintFormat(converter, GetSoundConverterTotalSize(&converter));
  int status = 0;
  if (wav) {
    const std::vector<uint8_t> pcm = ReadAll(&converter);
    if (WriteWave(wav, converter, pcm)) {
      std::printf("wrote %zu bytes of PCM to %s\n", pcm.size(), wav);
    } else {
      std::fprintf(stderr, "snddump: cannot write %s\n", wav);
      status = 2;
    }
  }
  ReleaseSoundConverter(&converter);
  CloseStreamData(&stream);
  return status;
}

// Sound decoding and playback latency. An MP3 of 1 second and one of 60 seconds (whole
// frames cut from the game's ending music) are decoded through the engine's converter
// (frame scan, then conversion in portions) and, in the same run, by libmpg123 called
// directly on the same bytes; the ratios engine / mpg123 are printed at the end (goal: at
// most 1.1). PlayToFirstMix measures, on the SDL backend (the dummy driver unless
// SDL_AUDIODRIVER names another), the time from PlaySoundHandle to the mix of the sound's
// first sample with the device's own buffer size (goal: under 25 ms). Each play follows the
// previous stop right after a mix, so every sample is the worst case: one whole buffer.
#include <benchmark/benchmark.h>
#include <mpg123.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "SoundConvert.h"
#include "SoundInternal.h"
#include "engine/File.h"
#include "engine/Memory.h"
#include "engine/Sound.h"
#include "platform/SoundBuffers.h"
#include "platform/Window.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  const std::string text = s.str();
  return Bytes(text.begin(), text.end());
}

// The first frames of the ending music covering the given seconds.
const Bytes& Mp3Of(int seconds) {
  static std::map<int, Bytes> cut;
  Bytes& out = cut[seconds];
  if (!out.empty()) return out;
  const Bytes whole = ReadAll(POKOPEN_SOURCE_DIR "/content/music/end.mp3");
  size_t at = 0;
  int64_t samples = 0;
  while (at + 4 <= whole.size() && samples < int64_t{seconds} * 44100) {
    MpegFrameHeader h{};
    if (ParseMpegFrameHeader(&whole[at], &h) != 0) break;
    at += static_cast<size_t>(h.frameLength);
    samples += h.samplesPerFrame;
  }
  out.assign(whole.begin(), whole.begin() + static_cast<long>(std::min(at, whole.size())));
  return out;
}

size_t DecodeWithEngine(const Bytes& mp3) {
  StreamData stream{};
  OpenMemStreamData(mp3.data(), mp3.size(), &stream);
  SoundConverter c{};
  size_t size = 0;
  if (SetupSoundConverter(stream, &c) == 0) {
    void* pcm = nullptr;
    if (DecodeAllSoundConverter(&c, &pcm, &size, nullptr) == 0) {
      benchmark::DoNotOptimize(pcm);
      MemFree(pcm);
    }
    ReleaseSoundConverter(&c);
  }
  CloseStreamData(&stream);
  return size;
}

// libmpg123 on its own: the whole file fed from memory, all of it read out as 16-bit PCM
// into one new block of the size it turns out to have, as the engine's decode-all does.
size_t DecodeWithMpg123(const Bytes& mp3, size_t expected) {
  size_t capacity = expected + 4096;  // room to see the end without growing
  auto* block = static_cast<unsigned char*>(std::malloc(capacity));
  mpg123_handle* h = mpg123_new(nullptr, nullptr);
  mpg123_param(h, MPG123_FLAGS, MPG123_QUIET, 0);
  mpg123_format_none(h);
  mpg123_format(h, 44100, MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
  mpg123_open_feed(h);
  mpg123_feed(h, mp3.data(), mp3.size());
  size_t total = 0;
  for (;;) {
    if (total == capacity) block = static_cast<unsigned char*>(std::realloc(block, capacity += 65536));
    size_t done = 0;
    const int r = mpg123_read(h, block + total, capacity - total, &done);
    total += done;
    if (r != MPG123_OK && r != MPG123_NEW_FORMAT) break;
  }
  mpg123_delete(h);
  benchmark::DoNotOptimize(block);
  std::free(block);
  return total;
}

void Decode(benchmark::State& state, int seconds, bool engine) {
  static const bool ready = (mpg123_init(), true);
  (void)ready;
  const Bytes& mp3 = Mp3Of(seconds);
  if (mp3.empty()) {
    state.SkipWithError("content/music/end.mp3 is missing");
    return;
  }
  const size_t expected = DecodeWithEngine(mp3);
  size_t bytes = 0;
  for (auto _ : state) {
    bytes = engine ? DecodeWithEngine(mp3) : DecodeWithMpg123(mp3, expected);
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["pcm_bytes"] = static_cast<double>(bytes);
}

void DecodeMp3Short(benchmark::State& state, bool engine) { Decode(state, 1, engine); }
void DecodeMp3Long(benchmark::State& state, bool engine) { Decode(state, 60, engine); }
BENCHMARK_CAPTURE(DecodeMp3Short, engine, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(DecodeMp3Short, mpg123, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(DecodeMp3Long, engine, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodeMp3Long, mpg123, false)->Unit(benchmark::kMillisecond);

// --- latency -------------------------------------------------------------------------------

double Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

uint32_t Cursor(plat::SoundBuffer* b) {
  uint32_t play = 0;
  plat::SoundBufferGetCurrentPosition(b, &play, nullptr);
  return play;
}

void PlayToFirstMix(benchmark::State& state) {
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  if (!plat::SelectBackend("sdl") || InitializeSoundSystem() != 0) {
    state.SkipWithError("no SDL audio output");
    return;
  }
  // A second of mono sound, one buffer, played from the top each time.
  std::vector<int16_t> pcm(44100, 1000);
  const PcmDescription f = plat::MakePcmFormat(44100, 1, 16);
  const uint32_t fmtSize = 16, dataSize = static_cast<uint32_t>(pcm.size() * 2);
  std::vector<char> wave;
  auto add = [&wave](const void* p, size_t n) {
    wave.insert(wave.end(), static_cast<const char*>(p), static_cast<const char*>(p) + n);
  };
  add("RIFF\0\0\0\0WAVEfmt ", 16);
  add(&fmtSize, 4);
  add(&f, 16);
  add("data", 4);
  add(&dataSize, 4);
  add(pcm.data(), dataSize);
  const int h = CreateSoundFromImage(wave.data(), wave.size(), 1, -1);
  plat::SoundBuffer* buffer = h != -1 ? LookupSound(h)->buffers[0].buffer : nullptr;
  double deviceFrames = 0;
  for (auto _ : state) {
    const double start = Now();
    PlaySoundHandle(h, kPlayBackground, 1);
    uint32_t first = 0;
    while ((first = Cursor(buffer)) == 0) {
    }
    state.SetIterationTime(Now() - start);
    deviceFrames = first / 2.0;  // one device buffer is mixed per callback
    StopSoundHandle(h);
  }
  state.counters["device_buffer_ms"] = deviceFrames * 1000.0 / 44100;
  DeleteSoundHandle(h, 0);
  TerminateSoundSystem();
}
BENCHMARK(PlayToFirstMix)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

// Prints engine / mpg123 for each decode case after the usual report.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred || (r.run_type == Run::RT_Aggregate && r.aggregate_name != "mean")) continue;
      const std::string name = r.run_name.function_name;
      times_[name] = {r.GetAdjustedRealTime(), r.GetAdjustedCPUTime()};
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const char* c : {"DecodeMp3Short", "DecodeMp3Long"}) {
      const auto e = times_.find(std::string(c) + "/engine"), m = times_.find(std::string(c) + "/mpg123");
      if (e != times_.end() && m != times_.end() && m->second.first > 0 && m->second.second > 0)
        std::printf("ratio %s engine/mpg123 = %.3f real, %.3f CPU\n", c, e->second.first / m->second.first,
                    e->second.second / m->second.second);
    }
  }

 private:
  std::map<std::string, std::pair<double, double>> times_;  // real, CPU
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

// The mixer's cost per second of output: 16 buffers playing at once at mixed rates, formats,
// levels and pans, pulled in output periods as the audio device pulls them. The peer is
// copying the same output bytes. The "core_percent" counter is the share of one core that
// mixing one second of output takes (the goal is under 2).
#include <benchmark/benchmark.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <vector>

#include "platform/MidiSequencer.h"
#include "platform/SoundBuffers.h"

namespace {

using namespace plat;
using namespace plat::sound;

constexpr int kSecond = 44100;
constexpr int kPeriod = 1024;

struct Voice {
  uint32_t rate;
  uint16_t channels, bits;
  uint32_t frequency;  // 0 = the data's rate
  int32_t volume, pan;
};

// Sound effects and a stream, as a busy scene has them.
const Voice kVoices[16] = {
    {44100, 2, 16, 0, 0, 0},          {44100, 1, 16, 0, -804, 0},     {22050, 1, 16, 0, -804, -2000},
    {22050, 2, 16, 0, -299, 1500},    {11025, 1, 8, 0, -600, 0},      {48000, 2, 16, 0, -804, 0},
    {32000, 1, 16, 0, 0, 3000},       {8000, 1, 8, 0, -1200, 0},      {44100, 1, 16, 30000, -804, 0},
    {22050, 1, 16, 26000, -804, 0},   {44100, 2, 16, 0, -10000, 0},   {16000, 1, 16, 0, -804, -500},
    {24000, 2, 16, 0, -400, 0},       {44100, 1, 8, 0, -804, 800},    {12000, 1, 16, 0, -804, 0},
    {44100, 2, 16, 48000, -200, 0}};

class Scene {
 public:
  Scene() {
    SoundDeviceCreateForPull(&device_);
    SoundDeviceInitialize(device_);
    uint32_t seed = 7;
    for (const Voice& v : kVoices) {
      const WaveFormat f = MakePcmFormat(v.rate, v.channels, v.bits);
      SoundBufferDesc desc;
      desc.flags = kCapsCtrlVolume | kCapsCtrlPan | kCapsCtrlFrequency | kCapsStatic;
      desc.bytes = f.avgBytesPerSec / 2 * 2 + f.blockAlign * 37;  // about a second, odd length
      desc.format = &f;
      SoundBuffer* b = nullptr;
      SoundDeviceCreateBuffer(device_, desc, &b);
      void *r1, *r2;
      uint32_t s1, s2;
      SoundBufferLock(b, 0, desc.bytes, &r1, &s1, &r2, &s2, 0);
      for (uint32_t i = 0; i < s1; ++i) static_cast<uint8_t*>(r1)[i] = (seed = seed * 1103515245 + 12345) >> 24;
      SoundBufferUnlock(b, r1, s1, r2, s2);
      SoundBufferSetVolume(b, v.volume);
      SoundBufferSetPan(b, v.pan);
      SoundBufferSetFrequency(b, v.frequency);
      SoundBufferPlay(b, kPlayLooping);
      buffers_.push_back(b);
    }
  }
  ~Scene() {
    for (SoundBuffer* b : buffers_) SoundBufferRelease(b);
    SoundDeviceRelease(device_);
  }

 private:
  SoundDevice* device_ = nullptr;
  std::vector<SoundBuffer*> buffers_;
};

void PullOneSecond(std::vector<int16_t>& out) {
  for (int done = 0; done < kSecond; done += kPeriod)
    SoundMixerPull(out.data() + 2 * done, std::min(kPeriod, kSecond - done));
}

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

// Percent of one core that one second of output costs, from this thread's CPU time.
void AddCorePercent(benchmark::State& state, double cpuStart) {
  if (state.iterations() == 0) return;
  state.counters["core_percent"] = 100.0 * (ThreadCpuSeconds() - cpuStart) / state.iterations();
}

void BM_Mix16Buffers(benchmark::State& state) {
  Scene scene;
  std::vector<int16_t> out(2 * kSecond);
  const double cpuStart = ThreadCpuSeconds();
  for (auto _ : state) {
    PullOneSecond(out);
    benchmark::DoNotOptimize(out.data());
  }
  AddCorePercent(state, cpuStart);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(out.size() * 2));
}
BENCHMARK(BM_Mix16Buffers)->Unit(benchmark::kMicrosecond);

// The floor: copying one second of output in the same periods.
void BM_MemcpySameOutput(benchmark::State& state) {
  std::vector<int16_t> source(2 * kSecond, 3), out(2 * kSecond);
  const double cpuStart = ThreadCpuSeconds();
  for (auto _ : state) {
    for (int done = 0; done < kSecond; done += kPeriod)
      std::memcpy(out.data() + 2 * done, source.data() + 2 * done,
                  sizeof(int16_t) * 2 * std::min(kPeriod, kSecond - done));
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  AddCorePercent(state, cpuStart);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(out.size() * 2));
}
BENCHMARK(BM_MemcpySameOutput)->Unit(benchmark::kMicrosecond);

// For comparison, the music synthesiser alone playing a chord (skipped without a SoundFont).
void BM_MidiSynthesiser(benchmark::State& state) {
  if (!std::filesystem::exists("/usr/share/sounds/sf2/TimGM6mb.sf2")) {
    state.SkipWithError("no SoundFont");
    return;
  }
  setenv("POKOPEN_SOUNDFONT", "/usr/share/sounds/sf2/TimGM6mb.sf2", 0);
  SoundDevice* device = nullptr;
  SoundDeviceCreateForPull(&device);
  SoundDeviceInitialize(device);
  uint32_t id = 0;
  if (MciOpenSequencer(POKOPEN_SOURCE_DIR "/tests/fixtures/sound/short.mid", &id) != 0) {
    state.SkipWithError("sequencer did not open");
    SoundDeviceRelease(device);
    return;
  }
  std::vector<int16_t> out(2 * kSecond);
  const double cpuStart = ThreadCpuSeconds();
  for (auto _ : state) {
    MciPlay(id, nullptr, true);
    PullOneSecond(out);
    benchmark::DoNotOptimize(out.data());
  }
  AddCorePercent(state, cpuStart);
  MciClose(id);
  SoundDeviceRelease(device);
}
BENCHMARK(BM_MidiSynthesiser)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

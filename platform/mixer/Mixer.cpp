// The mixer: every playing buffer, resampled to 44100 Hz with linear interpolation and
// scaled by its volume and pan, plus the music synthesiser, summed into 32-bit stereo and
// clipped to 16 bits. Positions move only by the frames the output pulls.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "MixerInternal.h"

namespace plat {
namespace mixer {

State& Get() {
  static State* state = new State;  // never destroyed, see the header
  return *state;
}

void AddSource(const Source& source) {
  State& m = Get();
  std::lock_guard<std::mutex> hold(m.lock);
  m.sources.push_back(source);
}

void RemoveSource(void* user) {
  State& m = Get();
  std::lock_guard<std::mutex> hold(m.lock);
  std::erase_if(m.sources, [user](const Source& s) { return s.user == user; });
}

bool HasDevice() {
  State& m = Get();
  std::lock_guard<std::mutex> hold(m.lock);
  return m.device != nullptr;
}

namespace {

// Hundredths of a decibel to a 16.16 gain; the floor of the range is true silence.
int32_t GainFromHundredthsDb(int32_t value) {
  if (value <= sound::kVolumeMin) return 0;
  if (value >= 0) return 65536;
  return static_cast<int32_t>(std::lround(65536.0 * std::pow(10.0, value / 2000.0)));
}

template <int Bits>
inline int32_t Sample(const uint8_t* data, uint32_t index) {
  if constexpr (Bits == 8) {
    return (static_cast<int32_t>(data[index]) - 128) << 8;
  } else {
    int16_t v;
    std::memcpy(&v, data + index * 2, 2);
    return v;
  }
}

// Moves a position that ran past the end back into the buffer, or stops the buffer.
// Returns false when the buffer stopped.
bool WrapOrStop(SoundBuffer& b, uint64_t& position) {
  uint64_t frame = position >> 32;
  if (frame < b.frames) return true;
  if (!b.looping) {
    b.playing = false;
    position = 0;
    return false;
  }
  uint64_t fraction = position & 0xFFFFFFFFu;
  position = ((frame % b.frames) << 32) | fraction;
  return true;
}

// One buffer of Bits and Channels; Interpolate is off when the buffer plays at exactly the
// output rate from a whole frame, which copies samples straight through.
template <int Bits, int Channels, bool Interpolate>
void MixFrames(SoundBuffer& b, int32_t* acc, int frames) {
  const uint8_t* d = b.data->data();
  const uint32_t n = b.frames;
  const int32_t gl = b.gainLeft, gr = b.gainRight;
  uint64_t pos = b.position;
  const uint64_t step = b.step;
  for (int i = 0; i < frames; ++i) {
    if ((pos >> 32) >= n && !WrapOrStop(b, pos)) break;
    const uint32_t idx = static_cast<uint32_t>(pos >> 32);
    int32_t left, right;
    if constexpr (Interpolate) {
      uint32_t next = idx + 1;
      if (next >= n) next = b.looping ? 0 : idx;
      // A 15-bit fraction keeps the product of a full-scale step inside 32 bits.
      const int32_t frac = static_cast<int32_t>((pos >> 17) & 0x7FFF);
      const int32_t l0 = Sample<Bits>(d, idx * Channels), l1 = Sample<Bits>(d, next * Channels);
      left = l0 + (((l1 - l0) * frac) >> 15);
      if constexpr (Channels == 2) {
        const int32_t r0 = Sample<Bits>(d, idx * 2 + 1), r1 = Sample<Bits>(d, next * 2 + 1);
        right = r0 + (((r1 - r0) * frac) >> 15);
      } else {
        right = left;
      }
    } else {
      left = Sample<Bits>(d, idx * Channels);
      right = Channels == 2 ? Sample<Bits>(d, idx * Channels + 1) : left;
    }
    acc[2 * i] += (left * gl) >> 16;
    acc[2 * i + 1] += (right * gr) >> 16;
    pos += step;
  }
  if (b.playing && (pos >> 32) >= n) WrapOrStop(b, pos);
  if (b.playing) b.position = pos;
}

template <int Bits, int Channels>
void MixWithRate(SoundBuffer& b, int32_t* acc, int frames) {
  const bool exact = b.step == (uint64_t{1} << 32) && (b.position & 0xFFFFFFFFu) == 0;
  if (exact)
    MixFrames<Bits, Channels, false>(b, acc, frames);
  else
    MixFrames<Bits, Channels, true>(b, acc, frames);
}

// A silent buffer still moves on, so its cursor and its end stay where a listener expects.
void AdvanceSilently(SoundBuffer& b, int frames) {
  uint64_t pos = b.position + b.step * static_cast<uint64_t>(frames);
  if (WrapOrStop(b, pos)) b.position = pos;
}

void ClipToOutput(const int32_t* acc, int16_t* out, int samples) {
  for (int i = 0; i < samples; ++i) out[i] = static_cast<int16_t>(std::clamp(acc[i], -32768, 32767));
}

}  // namespace

void UpdateMixParameters(SoundBuffer& b) {
  const int32_t volume = GainFromHundredthsDb(b.volume);
  // Pan attenuates the far side only, by as many hundredths of a decibel as it says.
  const int32_t leftCut = b.pan > 0 ? GainFromHundredthsDb(-b.pan) : 65536;
  const int32_t rightCut = b.pan < 0 ? GainFromHundredthsDb(b.pan) : 65536;
  b.gainLeft = static_cast<int32_t>((int64_t{volume} * leftCut) >> 16);
  b.gainRight = static_cast<int32_t>((int64_t{volume} * rightCut) >> 16);
  const uint64_t rate = b.frequency ? b.frequency : b.format.samplesPerSec;
  b.step = (rate << 32) / sound::kOutputRate;
}

void MixBuffer(SoundBuffer& b, int32_t* acc, int frames) {
  if (!b.playing || b.frames == 0) return;
  if (b.gainLeft == 0 && b.gainRight == 0) return AdvanceSilently(b, frames);
  const bool stereo = b.format.channels == 2;
  if (b.format.bitsPerSample == 8)
    stereo ? MixWithRate<8, 2>(b, acc, frames) : MixWithRate<8, 1>(b, acc, frames);
  else
    stereo ? MixWithRate<16, 2>(b, acc, frames) : MixWithRate<16, 1>(b, acc, frames);
}

}  // namespace mixer

namespace {

// A volume in percent to a 16.16 gain: squared, so equal steps sound like equal steps.
int32_t GainFromPercent(int percent) {
  percent = std::clamp(percent, 0, 100);
  return static_cast<int32_t>(int64_t{65536} * percent * percent / 10000);
}

// With both volumes full, everything sums into one accumulator exactly as without them.
void MixChunk(mixer::State& m, int chunk) {
  m.accumulator.assign(static_cast<size_t>(chunk) * 2, 0);
  if (!m.device || m.paused) return;
  const bool split = m.musicGain != 65536 || m.effectsGain != 65536;
  int32_t* effects = m.accumulator.data();
  int32_t* music = effects;
  if (split) {
    m.musicAccumulator.assign(static_cast<size_t>(chunk) * 2, 0);
    music = m.musicAccumulator.data();
  }
  for (SoundBuffer* b : m.buffers) mixer::MixBuffer(*b, b->music ? music : effects, chunk);
  for (const mixer::Source& s : m.sources) s.render(music, chunk, s.user);
  if (!split) return;
  for (int i = 0; i < chunk * 2; ++i)
    effects[i] = static_cast<int32_t>((int64_t{effects[i]} * m.effectsGain + int64_t{music[i]} * m.musicGain) >> 16);
}

}  // namespace

void SoundMixerPull(int16_t* out, int frames) {
  mixer::State& m = mixer::Get();
  thread_local std::vector<mixer::Source> after;  // keeps its capacity: no allocation per pull
  {
    std::lock_guard<std::mutex> hold(m.lock);
    while (frames > 0) {
      const int chunk = std::min(frames, mixer::kPeriodFrames);
      MixChunk(m, chunk);
      mixer::ClipToOutput(m.accumulator.data(), out, chunk * 2);
      out += chunk * 2;
      frames -= chunk;
    }
    after.assign(m.sources.begin(), m.sources.end());
  }
  for (const mixer::Source& s : after)
    if (s.afterPull) s.afterPull(s.user);
}

void SoundMixerSetCategoryVolumes(int musicPercent, int effectsPercent) {
  mixer::State& m = mixer::Get();
  std::lock_guard<std::mutex> hold(m.lock);
  m.musicGain = GainFromPercent(musicPercent);
  m.effectsGain = GainFromPercent(effectsPercent);
}

void SoundBufferSetMusic(SoundBuffer* buffer, bool music) {
  if (!buffer) return;
  std::lock_guard<std::mutex> hold(mixer::Get().lock);
  buffer->music = music;
}

void SoundMixerSetPaused(bool paused) {
  mixer::State& m = mixer::Get();
  std::lock_guard<std::mutex> hold(m.lock);
  m.paused = paused;
}

bool SoundMixerPaused() {
  mixer::State& m = mixer::Get();
  std::lock_guard<std::mutex> hold(m.lock);
  return m.paused;
}

}  // namespace plat

// What the mixer's parts share: the buffer record, the mixer state and its lock, and the
// hook through which the music synthesiser renders into the mixed stream.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/SoundBuffers.h"

namespace plat {

struct SoundDevice {
  bool outputOpen = false;  // plat::AudioOpen succeeded and must be closed
  bool initialized = false;
  Window* window = nullptr;
  int level = 0;
};

struct SoundBuffer {
  bool primary = false;
  uint32_t flags = 0;
  uint32_t bytes = 0;
  WaveFormat format{};
  // Sample bytes, shared with duplicates. Never resized, so locked regions stay valid.
  std::shared_ptr<std::vector<uint8_t>> data;
  uint32_t frames = 0;  // whole sample frames in data

  // Guarded by the mixer lock.
  bool playing = false;
  bool looping = false;
  uint64_t position = 0;  // in sample frames, 32.32 fixed point
  uint64_t step = 0;      // frames of this buffer per output frame, 32.32
  int32_t volume = 0, pan = 0;
  uint32_t frequency = 0;  // 0 = the data's rate
  int32_t gainLeft = 65536, gainRight = 65536;  // 16.16
  bool music = false;  // mixed under the music volume, not the effects volume
  int outstandingLocks = 0;
};

namespace mixer {

// Output frames one pull may take at most; the write cursor stays this far ahead.
constexpr int kPeriodFrames = 1024;

// A source renders into the 32-bit stereo accumulator under the mixer lock; afterPull runs
// once the lock is released (for posting notifications).
struct Source {
  void (*render)(int32_t* accumulator, int frames, void* user) = nullptr;
  void (*afterPull)(void* user) = nullptr;
  void* user = nullptr;
};

struct State {
  std::mutex lock;
  SoundDevice* device = nullptr;       // the one device, null when none
  std::vector<SoundBuffer*> buffers;   // secondary buffers, in creation order
  std::vector<Source> sources;
  std::vector<int32_t> accumulator;
  std::vector<int32_t> musicAccumulator;
  int32_t musicGain = 65536, effectsGain = 65536;  // 16.16, the player's volumes
  bool paused = false;
};

State& Get();  // lives for the whole process: the output thread may outlast static objects
void AddSource(const Source& source);
void RemoveSource(void* user);
bool HasDevice();  // whether anything mixes the stream (a device exists)

// Recomputes gains and resampling step from volume, pan and frequency (lock held).
void UpdateMixParameters(SoundBuffer& buffer);
// Mixes one buffer's next frames into the accumulator (lock held).
void MixBuffer(SoundBuffer& buffer, int32_t* accumulator, int frames);

}  // namespace mixer
}  // namespace plat

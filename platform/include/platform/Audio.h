// The audio output device. The mixer registers a pull function; the SDL backend calls it
// from its audio thread, the headless backend as the virtual clock advances.
#pragma once
#include <cstdint>

namespace plat {
using AudioPull = void (*)(int16_t* interleavedStereo, int frames, void* user);
// 44100 Hz, 16-bit, stereo. False when no output device can be opened.
bool AudioOpen(AudioPull pull, void* user);
void AudioClose();
bool AudioIsOpen();
const char* AudioDeviceName();
// Serialises with the pull function (held only briefly).
void AudioLock();
void AudioUnlock();
constexpr int kAudioRate = 44100;
}  // namespace plat

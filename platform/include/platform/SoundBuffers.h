// Sound buffers mixed into the one output stream (44100 Hz, 16-bit stereo). The engine's
// sound area is the caller: it makes one device at start-up, static buffers for short
// sounds (and duplicates of them for overlapping plays), a looping ring buffer per stream
// sound that it refills from the play cursor, a primary buffer whose format it sets, and a
// silent looping buffer that keeps the output running.
//
// Every call returns 0 on success and a negative code on failure. The device and buffers
// may be used from any thread; the output side takes the mixer lock only while it mixes
// one period.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/WaveFormat.h"

namespace plat {

struct Window;
struct SoundDevice;  // the one output device object
struct SoundBuffer;  // a primary or secondary buffer

namespace sound {
// Failure codes.
constexpr int kErrGeneric = -1, kErrInvalidParam = -2, kErrNoDevice = -3,
              kErrAllocated = -4, kErrAlreadyInitialized = -5, kErrUninitialized = -6,
              kErrBadFormat = -7, kErrControlUnavailable = -8, kErrInvalidCall = -9,
              kErrOutOfMemory = -10, kErrPrimaryOnly = -11;

// Buffer capability flags.
constexpr uint32_t kCapsPrimary = 0x00000001, kCapsStatic = 0x00000002,
                   kCapsLocHardware = 0x00000004, kCapsLocSoftware = 0x00000008,
                   kCapsCtrlFrequency = 0x00000020, kCapsCtrlPan = 0x00000040,
                   kCapsCtrlVolume = 0x00000080, kCapsCtrlPositionNotify = 0x00000100,
                   kCapsStickyFocus = 0x00004000, kCapsGlobalFocus = 0x00008000,
                   kCapsGetCurrentPosition2 = 0x00010000;

// Device capability flags (SoundDeviceCaps::flags).
constexpr uint32_t kDevPrimaryMono = 0x0001, kDevPrimaryStereo = 0x0002,
                   kDevPrimary8Bit = 0x0004, kDevPrimary16Bit = 0x0008,
                   kDevContinuousRate = 0x0010, kDevSecondaryMono = 0x0100,
                   kDevSecondaryStereo = 0x0200, kDevSecondary8Bit = 0x0400,
                   kDevSecondary16Bit = 0x0800;

// Cooperative levels.
constexpr int kLevelNormal = 1, kLevelPriority = 2, kLevelExclusive = 3, kLevelWritePrimary = 4;

// Play flags, lock flags and status bits.
constexpr uint32_t kPlayLooping = 0x1;
constexpr uint32_t kLockFromWriteCursor = 0x1, kLockEntireBuffer = 0x2;
constexpr uint32_t kStatusPlaying = 0x1, kStatusBufferLost = 0x2, kStatusLooping = 0x4;

// Ranges.
constexpr int32_t kVolumeMin = -10000, kVolumeMax = 0;  // hundredths of a decibel
constexpr int32_t kPanLeft = -10000, kPanCenter = 0, kPanRight = 10000;
constexpr uint32_t kFrequencyOriginal = 0, kFrequencyMin = 100, kFrequencyMax = 200000;
constexpr uint32_t kBufferSizeMin = 4, kBufferSizeMax = 0x0FFFFFFF;
constexpr int kOutputRate = 44100;  // the mixed stream: 16-bit stereo at this rate
}  // namespace sound

struct SoundDeviceCaps {
  uint32_t flags = 0;
  uint32_t minSecondarySampleRate = 0;
  uint32_t maxSecondarySampleRate = 0;
  uint32_t totalHardwareMemoryBytes = 0;  // mixing is done in software: 0
  uint32_t freeHardwareMemoryBytes = 0;
};

struct SoundBufferDesc {
  uint32_t flags = 0;        // sound::kCaps*; kCapsPrimary asks for the primary buffer
  uint32_t bytes = 0;        // 0 for the primary buffer
  const WaveFormat* format = nullptr;  // PCM, 8 or 16 bits, 1 or 2 channels; null for primary
};

// --- the device -----------------------------------------------------------------------
// Makes the device object and opens the platform's audio output (plat::AudioOpen). Fails
// with kErrNoDevice when no output can be opened; the engine then runs without sound.
// Only one device exists at a time (kErrAllocated for a second one).
int SoundDeviceCreate(SoundDevice** out);
// A device whose output nobody opens: tests, tools and benchmarks pull the mixed stream
// themselves with SoundMixerPull.
int SoundDeviceCreateForPull(SoundDevice** out);
// The second step of bringing the device up (kErrAlreadyInitialized when repeated).
int SoundDeviceInitialize(SoundDevice* device);
int SoundDeviceSetCooperativeLevel(SoundDevice* device, Window* window, int level);
int SoundDeviceGetCaps(SoundDevice* device, SoundDeviceCaps* caps);
int SoundDeviceCreateBuffer(SoundDevice* device, const SoundBufferDesc& desc, SoundBuffer** out);
// A second buffer over the same sample bytes, with its own cursor, state, volume, pan and
// frequency (copied from the original at the time of the call). The bytes live until the
// last buffer using them is released.
int SoundDeviceDuplicateBuffer(SoundDevice* device, SoundBuffer* original, SoundBuffer** out);
// Closes the output. Buffers still alive fall silent; release them as usual.
void SoundDeviceRelease(SoundDevice* device);

// The devices the output offers, for the start-up log: one entry naming the real output
// (plat::AudioDeviceName()). The callback returns false to stop the walk.
using SoundEnumerateCallback = bool (*)(const char* description, const char* module, void* user);
int SoundEnumerate(SoundEnumerateCallback callback, void* user);

// --- buffers --------------------------------------------------------------------------
// Locks bytes from offset (or from the write cursor, or the whole buffer with the flags
// above) for writing. The range may wrap past the end: then the second region starts at
// the buffer's beginning; otherwise region2 is null with size 0. The regions point into the
// buffer itself; what is written there is heard when the play cursor reaches it. They are
// written without any lock held, so while the buffer plays, write only from the write
// cursor on (a stream refill writes well ahead of the play cursor).
int SoundBufferLock(SoundBuffer* buffer, uint32_t offset, uint32_t bytes, void** region1,
                    uint32_t* size1, void** region2, uint32_t* size2, uint32_t flags);
int SoundBufferUnlock(SoundBuffer* buffer, void* region1, uint32_t size1, void* region2,
                      uint32_t size2);
// Starts from the current position (kPlayLooping: wraps at the end instead of stopping).
// A buffer that plays once stops at its end and its position returns to 0.
int SoundBufferPlay(SoundBuffer* buffer, uint32_t flags);
int SoundBufferStop(SoundBuffer* buffer);  // keeps the position
int SoundBufferGetStatus(SoundBuffer* buffer, uint32_t* status);
// The play cursor is the byte offset of the next sample frame the mixer takes; it moves
// only when the output pulls frames, so a pulled (headless) output gives the same cursors
// for the same pulled frame counts. The write cursor is where writing becomes safe: one
// output period ahead of the play cursor.
int SoundBufferGetCurrentPosition(SoundBuffer* buffer, uint32_t* play, uint32_t* write);
int SoundBufferSetCurrentPosition(SoundBuffer* buffer, uint32_t offset);  // rounded down to a frame
int SoundBufferSetVolume(SoundBuffer* buffer, int32_t volume);  // needs kCapsCtrlVolume
int SoundBufferGetVolume(SoundBuffer* buffer, int32_t* volume);
int SoundBufferSetPan(SoundBuffer* buffer, int32_t pan);        // needs kCapsCtrlPan
int SoundBufferGetPan(SoundBuffer* buffer, int32_t* pan);
// 0 plays at the data's own rate; otherwise 100..200000 Hz, resampled.
int SoundBufferSetFrequency(SoundBuffer* buffer, uint32_t frequency);  // needs kCapsCtrlFrequency
int SoundBufferGetFrequency(SoundBuffer* buffer, uint32_t* frequency);
// The primary buffer's format decides nothing here (the output stays 44100 Hz 16-bit
// stereo) but is checked and kept; secondary buffers refuse it (kErrPrimaryOnly).
int SoundBufferSetFormat(SoundBuffer* buffer, const WaveFormat& format);
int SoundBufferGetFormat(SoundBuffer* buffer, WaveFormat* format);
int SoundBufferGetCaps(SoundBuffer* buffer, uint32_t* flags, uint32_t* bytes);
void SoundBufferRelease(SoundBuffer* buffer);

// --- the mixed stream ----------------------------------------------------------------
// Mixes the next frames of every playing buffer (and the music synthesiser) into
// interleaved 16-bit stereo at 44100 Hz, clipping at full scale. The output device calls
// it; tests and benchmarks call it for a device made with SoundDeviceCreateForPull.
void SoundMixerPull(int16_t* interleavedStereo, int frames);

// The player's volumes, on top of every buffer's own volume: music (the synthesiser and the
// buffers marked as music) and effects (every other buffer), each 0 to 100 percent. At 100
// the mix is untouched, sample for sample.
void SoundMixerSetCategoryVolumes(int musicPercent, int effectsPercent);
void SoundBufferSetMusic(SoundBuffer* buffer, bool music);
// While paused the output is silence and nothing moves: no buffer position, no music
// position, no end notification (the pause menu holds the game's sound where it is).
void SoundMixerSetPaused(bool paused);
bool SoundMixerPaused();

}  // namespace plat

namespace plat {
// SoundEnumerate as found through the module table ("DSOUND.DLL", "DirectSoundEnumerateA").
using SoundEnumerateFn = decltype(&SoundEnumerate);
}  // namespace plat

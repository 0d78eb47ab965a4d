// The device and buffer calls over the mixer: argument checks, the buffer records, and the
// few fields the mixer reads, changed under its lock.
#include <algorithm>
#include <new>

#include "MixerInternal.h"
#include "platform/Audio.h"
#include "platform/MidiSequencer.h"
#include "platform/System.h"
#include "platform/Window.h"

namespace plat {
namespace {

using namespace sound;

// The user pointer is ignored; CreateDevice passes null for it.
void PullFromOutput(int16_t* out, int frames, void*) { SoundMixerPull(out, frames); }

// Registers the new device in the mixer state's single slot first, then opens the output if asked.
// The caller's pointer is set only on full success, so every failure past the null check leaves it
// null.
int CreateDevice(SoundDevice** out, bool openOutput) {
  if (!out) return kErrInvalidParam;
  *out = nullptr;
  mixer::State& m = mixer::Get();
  auto* device = new (std::nothrow) SoundDevice;
  if (!device) return kErrOutOfMemory;
  {
    std::lock_guard<std::mutex> hold(m.lock);
    // Testing and filling the slot under one hold of the lock keeps two concurrent creations from
    // both finding it empty.
    if (m.device) {
      delete device;
      return kErrAllocated;
    }
    m.device = device;
  }
  // The output may start pulling at once, so the lock is not held here.
  if (openOutput) {
    if (!AudioOpen(&PullFromOutput, nullptr)) {
      // The device was already registered, so a failed open has to empty the slot again; otherwise
      // later creations would get kErrAllocated for a device nobody holds.
      std::lock_guard<std::mutex> hold(m.lock);
      m.device = nullptr;
      delete device;
      return kErrNoDevice;
    }
    // SoundDeviceRelease closes the output only when this is set, so a device made for pulling
    // never closes one it did not open.
    device->outputOpen = true;
    MciPrepareSequencer(LogicalProcessorCount() > 1);
  }
  *out = device;
  return 0;
}

// A format that passes has a blockAlign of 1, 2 or 4 (stereo 16-bit: 2 * 16 / 8 = 4), so later
// divisions by it cannot be by zero. avgBytesPerSec is not checked, because the callers recompute
// it.
bool IsPcmFormatWeMix(const WaveFormat& f) {
  return f.formatTag == wave::kPcm && (f.channels == 1 || f.channels == 2) &&
         (f.bitsPerSample == 8 || f.bitsPerSample == 16) &&
         f.samplesPerSec >= kFrequencyMin && f.samplesPerSec <= kFrequencyMax &&
         f.blockAlign == f.channels * f.bitsPerSample / 8;
}

// A primary buffer gets no sample memory and never enters the mixer's buffer list, so calls that
// need data or frames must test for primary first. The caller may not pass a format;
// SoundBufferSetFormat changes it afterwards.
int CreatePrimary(const SoundBufferDesc& desc, SoundBuffer** out) {
  if (desc.bytes != 0 || desc.format) return kErrInvalidParam;
  auto* b = new (std::nothrow) SoundBuffer;
  if (!b) return kErrOutOfMemory;
  b->primary = true;
  b->flags = desc.flags;
  b->format = MakePcmFormat(kOutputRate, 2, 16);
  *out = b;
  return 0;
}

int CreateSecondary(const SoundBufferDesc& desc, SoundBuffer** out) {
  if (!desc.format) return kErrInvalidParam;
  if (!IsPcmFormatWeMix(*desc.format)) return kErrBadFormat;
  // The blockAlign test guarantees at least one whole frame, which the modulo in WriteCursorFrame
  // and the frames - 1 in SoundBufferSetCurrentPosition rely on.
  if (desc.bytes < kBufferSizeMin || desc.bytes > kBufferSizeMax ||
      desc.bytes < desc.format->blockAlign)
    return kErrInvalidParam;
  auto* b = new (std::nothrow) SoundBuffer;
  if (!b) return kErrOutOfMemory;
  b->flags = desc.flags;
  b->bytes = desc.bytes;
  b->format = *desc.format;
  b->format.avgBytesPerSec = b->format.samplesPerSec * b->format.blockAlign;
  b->format.extraSize = 0;
  // A trailing partial frame is dropped from the count: 1003 bytes at a blockAlign of 4 give 250
  // frames, while bytes stays 1003.
  b->frames = desc.bytes / b->format.blockAlign;
  try {
    // A new buffer holds silence: mid-scale for unsigned 8-bit samples.
    const uint8_t silence = b->format.bitsPerSample == 8 ? 0x80 : 0x00;
    // Held by shared_ptr so that duplicates can use the same samples; the memory goes with the
    // last buffer holding it. Unlike the nothrow new above, this allocation throws, hence the
    // catch.
    b->data = std::make_shared<std::vector<uint8_t>>(desc.bytes, silence);
  } catch (const std::bad_alloc&) {
    delete b;
    return kErrOutOfMemory;
  }
  // No lock is needed yet, since the buffer is unknown to the mixer until push_back; by then its
  // record must be complete.
  mixer::UpdateMixParameters(*b);
  mixer::State& m = mixer::Get();
  std::lock_guard<std::mutex> hold(m.lock);
  m.buffers.push_back(b);
  *out = b;
  return 0;
}

// position and step are fixed point with whole frames in the upper 32 bits. The caller must hold
// the mixer lock and pass a secondary buffer, as frames is the divisor.
uint32_t WriteCursorFrame(const SoundBuffer& b) {
  // The next pull reads up to one period of output frames, plus one for interpolation.
  const uint64_t lead = ((b.step * mixer::kPeriodFrames) >> 32) + 2;
  return static_cast<uint32_t>(((b.position >> 32) + lead) % b.frames);
}

}  // namespace

// --- the device -----------------------------------------------------------------------

int SoundDeviceCreate(SoundDevice** out) { return CreateDevice(out, true); }
int SoundDeviceCreateForPull(SoundDevice** out) { return CreateDevice(out, false); }

// Has to succeed once before SoundDeviceCreateBuffer accepts the device; a second call is refused.
int SoundDeviceInitialize(SoundDevice* device) {
  if (!device) return kErrInvalidParam;
  if (device->initialized) return kErrAlreadyInitialized;
  device->initialized = true;
  return 0;
}

int SoundDeviceSetCooperativeLevel(SoundDevice* device, Window* window, int level) {
  if (!device || level < kLevelNormal || level > kLevelWritePrimary) return kErrInvalidParam;
  device->window = window;
  device->level = level;
  return 0;
}

int SoundDeviceGetCaps(SoundDevice* device, SoundDeviceCaps* caps) {
  if (!device || !caps) return kErrInvalidParam;
  *caps = SoundDeviceCaps{};
  caps->flags = kDevPrimaryMono | kDevPrimaryStereo | kDevPrimary8Bit | kDevPrimary16Bit |
                kDevContinuousRate | kDevSecondaryMono | kDevSecondaryStereo |
                kDevSecondary8Bit | kDevSecondary16Bit;
  // These are the same bounds that IsPcmFormatWeMix and SoundBufferSetFrequency enforce, so the
  // reported range matches what is accepted.
  caps->minSecondarySampleRate = kFrequencyMin;
  caps->maxSecondarySampleRate = kFrequencyMax;
  return 0;
}

int SoundDeviceCreateBuffer(SoundDevice* device, const SoundBufferDesc& desc, SoundBuffer** out) {
  if (!device || !out) return kErrInvalidParam;
  *out = nullptr;
  if (!device->initialized) return kErrUninitialized;
  return (desc.flags & kCapsPrimary) ? CreatePrimary(desc, out) : CreateSecondary(desc, out);
}

// The duplicate shares the original's samples, so data written through either is heard in both.
// Volume, pan and frequency are copied once and then independent; position, play state and lock
// count are not copied.
int SoundDeviceDuplicateBuffer(SoundDevice* device, SoundBuffer* original, SoundBuffer** out) {
  if (!device || !original || !out) return kErrInvalidParam;
  *out = nullptr;
  if (original->primary) return kErrInvalidCall;
  auto* b = new (std::nothrow) SoundBuffer;
  if (!b) return kErrOutOfMemory;
  mixer::State& m = mixer::Get();
  // Taken before the copying starts, because the original's settings can be changed by other calls
  // under this lock.
  std::lock_guard<std::mutex> hold(m.lock);
  b->flags = original->flags;
  b->bytes = original->bytes;
  b->format = original->format;
  b->data = original->data;
  b->frames = original->frames;
  b->volume = original->volume;
  b->pan = original->pan;
  b->frequency = original->frequency;
  mixer::UpdateMixParameters(*b);
  m.buffers.push_back(b);
  *out = b;
  return 0;
}

void SoundDeviceRelease(SoundDevice* device) {
  if (!device) return;
  mixer::State& m = mixer::Get();
  // A SoundFont still loading is not waited for: the music will not be heard.
  MciReleaseSequencer();
  // Closing waits for a running pull, which takes the lock: close first.
  if (device->outputOpen) AudioClose();
  std::lock_guard<std::mutex> hold(m.lock);
  // Only the device slot is cleared. Buffers stay in the mixer's list, and each still needs its
  // own SoundBufferRelease.
  if (m.device == device) m.device = nullptr;
  delete device;
}

int SoundEnumerate(SoundEnumerateCallback callback, void* user) {
  if (!callback) return kErrInvalidParam;
  const char* name = AudioIsOpen() ? AudioDeviceName() : nullptr;
  // The callback runs exactly once, with a fallback name when the output is closed or its name is
  // empty.
  callback(name && *name ? name : "default output", BackendName(), user);
  return 0;
}

// --- buffers --------------------------------------------------------------------------

int SoundBufferLock(SoundBuffer* b, uint32_t offset, uint32_t bytes, void** region1,
                    uint32_t* size1, void** region2, uint32_t* size2, uint32_t flags) {
  if (!b || !region1 || !size1) return kErrInvalidParam;
  *region1 = nullptr;
  *size1 = 0;
  if (region2) *region2 = nullptr;
  if (size2) *size2 = 0;
  if (b->primary) return kErrInvalidCall;
  std::lock_guard<std::mutex> hold(mixer::Get().lock);
  // Replaces the caller's offset. kLockEntireBuffer replaces only the length, so both flags
  // together give the whole buffer starting at the write cursor and wrapping.
  if (flags & kLockFromWriteCursor) offset = WriteCursorFrame(*b) * b->format.blockAlign;
  if (flags & kLockEntireBuffer) bytes = b->bytes;
  if (offset >= b->bytes || bytes == 0 || bytes > b->bytes) return kErrInvalidParam;
  // A range running past the end wraps to the start: offset 900 and 300 bytes in a 1000-byte
  // buffer give 100 bytes at 900, then 200 at 0. Since bytes cannot exceed the buffer, the two
  // regions never overlap.
  const uint32_t first = std::min(bytes, b->bytes - offset);
  // A wrapping range is refused rather than cut short when the caller has nowhere to receive the
  // second region.
  if (first < bytes && (!region2 || !size2)) return kErrInvalidParam;
  uint8_t* base = b->data->data();
  *region1 = base + offset;
  *size1 = first;
  if (first < bytes) {
    *region2 = base;
    *size2 = bytes - first;
  }
  // The mutex is held only during this call, not until the unlock; the count is what lets
  // SoundBufferUnlock refuse an unmatched call.
  ++b->outstandingLocks;
  return 0;
}

// Nothing is copied back, because SoundBufferLock handed out pointers straight into the samples. A
// failed check leaves the lock count as it was.
int SoundBufferUnlock(SoundBuffer* b, void* region1, uint32_t size1, void* region2, uint32_t size2) {
  if (!b || b->primary) return kErrInvalidParam;
  std::lock_guard<std::mutex> hold(mixer::Get().lock);
  const uint8_t* base = b->data->data();
  const auto* r1 = static_cast<const uint8_t*>(region1);
  const bool firstOk = r1 && r1 >= base && r1 + size1 <= base + b->bytes;
  // A second region exists only after a wrap, so it can start nowhere but at the buffer's first
  // byte.
  const bool secondOk = (!region2 && size2 == 0) || (region2 == base && size2 <= b->bytes);
  if (!firstOk || !secondOk || b->outstandingLocks == 0) return kErrInvalidParam;
  --b->outstandingLocks;
  return 0;
}

int SoundBufferPlay(SoundBuffer* b, uint32_t flags) {
  if (!b) return kErrInvalidParam;
  std::lock_guard<std::mutex> hold(mixer::Get().lock);
  // The position is left alone, so playing resumes where SoundBufferStop left it; on a buffer
  // already playing, only the looping choice changes.
  b->playing = true;
  b->looping = (flags & kPlayLooping) != 0;
  return 0;
}

int SoundBufferStop(SoundBuffer* b) {
  if (!b) return kErrInvalidParam;
  std::lock_guard<std::mutex> hold(mixer::Get().lock);
  b->playing = false;
  return 0;
}

// SoundBufferStop leaves the looping flag set, so looping is reported only together with playing.
int SoundBufferGetStatus(SoundBuffer* b, uint32_t* status) {
  if (!b || !status) return kErrInvalidParam;
  std::lock_guard<std::mutex> hold(mixer::Get().lock);
  *status = (b->playing ? kStatusPlaying : 0) | (b->playing && b->looping ? kStatusLooping : 0);
  return 0;
}

int SoundBufferGetCurrentPosition(SoundBuffer* b, uint32_t* play, uint32_t* write) {
  if (!b) return kErrInvalidParam;
  std::lock_guard<std::mutex> hold(mixer::Get().lock);
  const uint32_t align = b->format.blockAlign;
  // Frames are turned into byte offsets: frame 250 at a blockAlign of 4 reads as 1000. A primary
  // buffer reports 0 without reaching WriteCursorFrame.
  if (play) *play = b->primary ? 0 : static_cast<uint32_t>(b->position >> 32) * align;
  if (write) *write = b->primary ? 0 : WriteCursorFrame(*b) * align;
  return 0;
}

int SoundBufferSetCurrentPosition(SoundBuffer* b, uint32_t offset) {
  if (!b) return kErrInvalidParam;
  if (b->primary) return kErrInvalidCall;
  if (offset >= b->bytes) return kErrInvalidParam;
  std::lock_guard<std::mutex> hold(mixer::Get().lock);
  // The offset is rounded down to a whole frame, and the minimum catches offsets in a trailing
  // partial frame: with 1003 bytes and a blockAlign of 4, offset 1001 gives 250 and is held to
  // 249, the last frame. The shift also clears the fraction.
  b->position = static_cast<uint64_t>(std::min(offset / b->format.blockAlign, b->frames - 1)) << 32;
  return 0;
}

int SoundBufferSetVolume(SoundBuffer* b, int32_t volume) {
  if (!b) return kErrInvalidParam;
  if (!(b->flags & kCapsCtrlVolume)) return kErrControlUnavailable;
  if (volume < kVolumeMin || volume > kVolumeMax) return kErrInvalidParam;
  std::lock_guard<std::mutex> hold(mixer::Get().lock);
  b->volume = volume;
  // A changed volume, pan or frequency takes effect on a secondary buffer through this
  // recomputation, done under the same hold of the lock as the change.
  if (!b->primary) mixer::UpdateMixParameters(*b);
  return 0;
}

int SoundBufferGetVolume(SoundBuffer* b, int32_t* volume) {
  if (!b || !volume) return kErrInvalidParam;
  if (!(b->flags & kCapsCtrlVolume)) return kErrControlUnavailable;
  std::lock_guard<std::mutex> hold(mixer::Get().lock);
  *volume = b->volume;
  return 0;
}

int SoundBufferSetPan(SoundBuffer* b, int32_t pan) {
  if (!b) return kErrInvalidParam;
  if (!(b->flags & kCapsCtrlPan)) return kErrControlUnavailable;
  if (pan < kPanLeft || pan > kPanRight) return kErrInvalidParam;
  std::lock_guard<std::mutex> hold(mixer::Get().lock);
  b->pan = pan;
  if (!b->primary) mixer::UpdateMixParameters(*b);
  return 0;
}

int SoundBufferGetPan(SoundBuffer* b, int32_t* pan) {
  if (!b || !pan) return kErrInvalidParam;
  if (!(b->flags & kCapsCtrlPan)) return kErrControlUnavailable;
  std::lock_guard<std::mutex> hold(mixer::Get().lock);
  *pan = b->pan;
  return 0;
}

int SoundBufferSetFrequency(SoundBuffer* b, uint32_t frequency) {
  if (!b) return kErrInvalidParam;
  if (b->primary || !(b->flags & kCapsCtrlFrequency)) return kErrControlUnavailable;
  // kFrequencyOriginal is let through ahead of the range check, as it is a request rather than a
  // rate.
  if (frequency != kFrequencyOriginal && (frequency < kFrequencyMin || frequency > kFrequencyMax))
    return kErrInvalidParam;
  std::lock_guard<std::mutex> hold(mixer::Get().lock);
  b->frequency = frequency;
  mixer::UpdateMixParameters(*b);
  return 0;
}

// A stored frequency of zero stands for the buffer's own rate, so the format's samplesPerSec is
// returned in its place.
int SoundBufferGetFrequency(SoundBuffer* b, uint32_t* frequency) {
  if (!b || !frequency) return kErrInvalidParam;
  if (b->primary || !(b->flags & kCapsCtrlFrequency)) return kErrControlUnavailable;
  std::lock_guard<std::mutex> hold(mixer::Get().lock);
  *frequency = b->frequency ? b->frequency : b->format.samplesPerSec;
  return 0;
}

int SoundBufferSetFormat(SoundBuffer* b, const WaveFormat& format) {
  if (!b) return kErrInvalidParam;
  // A secondary buffer's frame count was derived from its format at creation, so that format stays
  // fixed.
  if (!b->primary) return kErrPrimaryOnly;
  if (!IsPcmFormatWeMix(format)) return kErrBadFormat;
  b->format = format;
  b->format.avgBytesPerSec = format.samplesPerSec * format.blockAlign;
  b->format.extraSize = 0;
  return 0;
}

int SoundBufferGetFormat(SoundBuffer* b, WaveFormat* format) {
  if (!b || !format) return kErrInvalidParam;
  *format = b->format;
  return 0;
}

int SoundBufferGetCaps(SoundBuffer* b, uint32_t* flags, uint32_t* bytes) {
  if (!b) return kErrInvalidParam;
  // The software flag is added only to the reported value; the stored flags remain those given at
  // creation.
  if (flags) *flags = b->flags | kCapsLocSoftware;
  if (bytes) *bytes = b->bytes;
  return 0;
}

void SoundBufferRelease(SoundBuffer* b) {
  if (!b) return;
  {
    std::lock_guard<std::mutex> hold(mixer::Get().lock);
    // Unlisting under the lock comes before the delete, so a pull holding the lock cannot meet a
    // freed record. For a primary buffer there is nothing to erase.
    std::erase(mixer::Get().buffers, b);
  }
  delete b;
}

}  // namespace plat

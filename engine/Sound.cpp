// Sound handles: the sound system's start and end, static sounds whose decoded PCM sits in
// up to ten platform buffers that take turns, and stream sounds that play through a
// one-second ring buffer refilled from their decoders. The sound lock guards the table,
// loading, stream entries and every refill; the refills run on a thread of their own on
// machines with more than one processor, and from the message pump otherwise.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "Areas.h"
#include "SoundInternal.h"
#include "SystemState.h"
#include "engine/File.h"
#include "engine/Log.h"
#include "engine/Memory.h"
#include "engine/Music.h"
#include "engine/Sound.h"
#include "engine/Window.h"
#include "platform/Clock.h"
#include "platform/Modules.h"
#include "platform/SoundBuffers.h"

namespace {

void ReleaseSoundRecord(HandleRecord* record);

// One instance holds the whole system's state. The streams list is walked by the refill thread, so
// it is changed under g_soundLock; threadState is atomic because the two sides exchange it without
// that lock.
struct SoundSystem {
  int initialised = 0;
  plat::SoundDevice* device = nullptr;
  plat::SoundBuffer* primary = nullptr;
  plat::SoundBuffer* silence = nullptr;
  int dataType = kSoundDataDecodeAll;
  SoundRecord* streams = nullptr;  // the refill list
  std::thread thread;
  std::atomic<int> threadState{0};  // 1 stop requested, 2 finished
};

SoundSystem g_sound;
std::recursive_mutex g_soundLock;

constexpr uint32_t kStaticFlags = 0x80E2;    // global focus, volume, pan, frequency, static
constexpr uint32_t kStaticFallbackFlags = 0xC2;  // volume and pan, static
// The refill arithmetic measures unplayed bytes from the play cursor, so a ring needs the exact
// cursor that static buffers do without.
constexpr uint32_t kRingFlags = 0x180E2;     // as static, with exact play-cursor reports
constexpr uint32_t kSilenceFlags = 0x8002;   // global focus, static
constexpr uint32_t kSilenceBytes = 400;
constexpr int kThreadPeriodMs = 30;
constexpr int kMostIdleAdvances = 1024;  // entry changes without data before giving up

// How deep this thread holds the sound lock, so that a fatal exit can give it back first:
// the shutdown waits on the sound thread, which waits on this lock.
thread_local int t_soundLockDepth = 0;

// Counts each hold for ExitReleasingSoundLock, which unlocks g_soundLock that many times. Taking
// some other mutex through this type would therefore make the count wrong.
struct Lock {
  explicit Lock(std::recursive_mutex& m) : mutex(m) {
    mutex.lock();
    ++t_soundLockDepth;
  }
  ~Lock() {
    --t_soundLockDepth;
    mutex.unlock();
  }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  std::recursive_mutex& mutex;
};

// The mutex is recursive, so one unlock is not enough. A long sound loaded through LoadSoundFile
// reaches AttachRing holding it three times (LoadSoundFile, CreateSoundFromImage, AddSreamSound),
// and all three must go before the refill thread can take the lock and finish.
[[noreturn]] void ExitReleasingSoundLock(const char* message) {
  for (; t_soundLockDepth > 0; --t_soundLockDepth) g_soundLock.unlock();
  ExitWithMessage("%s", message);
  std::abort();  // ExitWithMessage ends the process; this only tells the compiler so
}

}  // namespace

HandleTable g_soundTable(kHandleSound, sizeof(SoundRecord), ReleaseSoundRecord);

namespace {

// A program that exits without ending the engine still stops the refill thread, before the
// table and the lock it uses go (objects defined later in a file go first).
struct SoundThreadGuard {
  // After a normal StopSoundThread the thread is no longer joinable and nothing happens here.
  // Otherwise this asks for the stop and joins directly, without pumping messages. The guard must
  // stay defined below g_sound, g_soundLock and g_soundTable, so that it is destroyed before them.
  ~SoundThreadGuard() {
    if (!g_sound.thread.joinable()) return;
    g_sound.threadState.store(1);
    g_sound.thread.join();
  }
} g_soundThreadGuard;

// Formats into a line of its own choosing: the text decides whether the line ends.
int LogLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Text beyond 1023 bytes is cut off by vsnprintf. No newline is added, so two calls can build up
// one line of the report.
int LogLine(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return LogText(text);
}

void LogDeviceReport(const plat::SoundDeviceCaps& caps);
void CreateSilenceBuffer();
void ReleaseDevice();
int CreateStaticSound(int handle, const void* image, size_t size, int bufferCount);
int MakeStreamFromImage(int handle, const void* image, size_t size, int unionHandle);
int LoadStreamSoundFile(const char* path, int unionHandle);
// PlayStaticSound's answer when the buffer was left sounding: 0 to the caller, no wait.
constexpr int kPlayLeftAlone = 1;
int PlayStaticSound(SoundRecord* r, int playType, int top);
int PlayStreamSound(SoundRecord* r, int playType, int top);
void StopStream(SoundRecord* r);
bool IsStreamPlaying(SoundRecord* r);
void InitialFill(SoundRecord* r);
void ResetToStart(StreamState& s);
void RefillStream(SoundRecord* r);
void ApplyPlaySettings(SoundRecord* r, plat::SoundBuffer* buffer);
void WaitWhilePlaying(int handle);
plat::SoundBuffer* RingOf(SoundRecord* r);
int DeleteOneSound(int handle) { return DeleteSoundHandle(handle, 0); }
// An answer of the static path, kept apart from -1: the handle still exists without buffers, and
// the caller turns that same handle into a stream. With -1 the handle has already been deleted.
constexpr int kBecomeStream = -2;

}  // namespace

// --- the system ----------------------------------------------------------------------------

int InitializeSoundSystem() {
  if (g_sound.initialised) return -1;
  LoadAcmLibrary();
  LogText("DirectSound の初期化を行います\n");
  LogText("DirectSound インターフェースの取得を行います....  ");
  if (plat::SoundDeviceCreate(&g_sound.device) < 0) {
    g_sound.device = nullptr;
    FreeAcmLibrary();
    return LogText("DirectSoundインターフェースの作成に失敗しました\n");
  }
  LogText("成功\n");
  LogText("引き続きインターフェースの初期化処理...  ");
  const int code = plat::SoundDeviceInitialize(g_sound.device);
  if (code < 0) {
    LogText("初期化に失敗しました\n");
    LogFormat("エラーコード %x", static_cast<unsigned>(code));
    ReleaseDevice();
    return -1;
  }
  LogText("成功\n");
  if (plat::SoundDeviceSetCooperativeLevel(g_sound.device, nullptr, plat::sound::kLevelPriority) < 0) {
    ReleaseDevice();
    return LogText("DirectSoundの協調レベルの設定に失敗しました\n");
  }
  plat::SoundBufferDesc primary;
  primary.flags = plat::sound::kCapsPrimary;
  if (plat::SoundDeviceCreateBuffer(g_sound.device, primary, &g_sound.primary) < 0) {
    g_sound.primary = nullptr;
    ReleaseDevice();
    return LogText("DirectSoundのプライマリサウンドバッファの作成に失敗しました\n");
  }
  plat::SoundDeviceCaps caps;
  plat::SoundDeviceGetCaps(g_sound.device, &caps);
  // The primary buffer takes the best format the device reports: stereo before mono, 16 bits
  // before 8, and the device's highest rate but no more than 44100. A refused format is logged and
  // start-up goes on.
  const uint16_t channels = (caps.flags & plat::sound::kDevPrimaryStereo) ? 2 : 1;
  const uint16_t bits = (caps.flags & plat::sound::kDevPrimary16Bit) ? 16 : 8;
  const uint32_t rate = caps.maxSecondarySampleRate >= 44100 ? 44100 : caps.maxSecondarySampleRate;
  if (plat::SoundBufferSetFormat(g_sound.primary, plat::MakePcmFormat(rate, channels, bits)) < 0)
    LogText("DirectSoundのプライマリサウンドバッファのフォーマット設定に失敗しました\n");
  CreateSilenceBuffer();
  g_sound.dataType = kSoundDataDecodeAll;
  g_sound.streams = nullptr;
  LogDeviceReport(caps);
  // Set before DeleteAllSounds, which does nothing but return -1 while the system is down. The
  // refill thread starts after that, when the list and the table are ready for it.
  g_sound.initialised = 1;
  DeleteAllSounds(0);
  if (g_engine.logicalProcessors > 1 && StartSoundThread() != 0)
    LogText("サウンドスレッドを開始できませんでした、ストリームはメッセージ処理の中で補充します\n");
  LogText("DirectSound の初期化は正常に終了しました\n");
  return 0;
}

int TerminateSoundSystem() {
  if (!g_sound.initialised) return -1;
  // The order matters: the thread goes first so that nothing refills a ring being released, the
  // sounds go while initialised is still 1 because DeleteAllSounds checks it, and the device goes
  // after the buffers made from it.
  StopSoundThread();
  DeleteAllSounds(0);
  DeleteAllMusic();
  ResetMusicState();
  ReleaseDevice();
  g_sound.initialised = 0;
  LogText("DirectSound の終了処理は正常に終了しました\n");
  return 0;
}

int IsSoundSystemInitialised() { return g_sound.initialised; }

int InitSoundSystem() { return InitializeSoundSystem(); }
// Ending a system that is not running counts as success here, while TerminateSoundSystem answers
// -1 for it.
int EndSoundSystem() { return g_sound.initialised ? TerminateSoundSystem() : 0; }

// A joinable thread means the refills have an owner. When there is one processor, or the thread
// could not start, this gives 1 and the pump has to do them.
int SoundRefillsFromPump() { return g_sound.thread.joinable() ? 0 : 1; }

// Does one round of the work SoundThreadMain repeats. RefillStream may stop a sound but does not
// unlink it, so following next after the call is valid.
void ProcessStreamSounds() {
  if (!g_sound.initialised) return;
  Lock hold(g_soundLock);
  for (SoundRecord* r = g_sound.streams; r; r = r->stream->next)
    if (IsStreamPlaying(r)) RefillStream(r);
}

// The order of the constants carries meaning: values from kSoundDataKeepFile up make LoadSoundFile
// and CreateSoundFromImage build streams, lower ones try static sounds first. The setting applies
// to later loads; existing sounds keep what they have.
int SetSoundDataType(int type) {
  if (type < kSoundDataDecodeAll || type > kSoundDataReadFile) return -1;
  g_sound.dataType = type;
  return 0;
}

int GetSoundDataType() { return g_sound.dataType; }

// --- the table -----------------------------------------------------------------------------

SoundRecord* LookupSound(int handle) { return LookupRecord<SoundRecord>(&g_soundTable, handle); }

namespace {
// The sound a handle names, or null while the sound system is down or the handle is not one.
SoundRecord* LiveSound(int handle) { return g_sound.initialised ? LookupSound(handle) : nullptr; }
}  // namespace

// Passing -1 takes a new handle, another value asks for that very handle. The record starts as a
// static or undecided sound at volume 0, which is full volume in hundredths of a decibel, and pan
// 0, the centre.
int AddSoundData(int handle) {
  Lock hold(g_soundLock);
  const int h = handle == -1 ? AddHandle(&g_soundTable) : AddHandleAs(&g_soundTable, handle);
  if (h == -1) return -1;
  SoundRecord* r = LookupSound(h);
  r->volume = r->pan = r->frequency = 0;
  return h;
}

// Maps 0..255 to an attenuation on a logarithmic scale: 255 gives 0, 128 gives 1000 * log10(128 /
// 255) = -299, and 1 gives -2406. Zero and below are answered first, because log10 has no finite
// value there.
int SoundVolumeToHundredthsDb(int volume) {
  if (volume > 255) volume = 255;
  if (volume <= 0) return plat::sound::kVolumeMin;
  const int value = static_cast<int>(1000.0 * std::log10(volume / 255.0));
  return std::max(value, plat::sound::kVolumeMin);
}

// --- public operations ---------------------------------------------------------------------

int LoadSoundFile(const char* path, int bufferCount, int unionHandle) {
  if (!g_sound.initialised || !path) return -1;
  // The lock is recursive, so CreateSoundFromImage and AddSoundData can take it again below. It is
  // held across the file read as well, which keeps refills waiting until the load is done.
  Lock hold(g_soundLock);
  if (g_sound.dataType >= kSoundDataKeepFile) return LoadStreamSoundFile(path, unionHandle);
  const DataFile file = OpenDataFile(path);
  if (!file) {
    LogFormat("右記のファイルのオープンに失敗しました：%s", path);
    return LogFormat("右記の音声ファイルのロードに失敗しました_1：%s", path);
  }
  SeekDataFile(file, 0, 2);
  const int64_t size = std::max<int64_t>(TellDataFile(file), 0);
  SeekDataFile(file, 0, 0);
  // At least one byte is requested, so an empty file does not depend on what a zero-byte
  // allocation returns. The image then goes on with size 0 and is left for the decoder to refuse.
  void* image = ENGINE_ALLOC(static_cast<size_t>(std::max<int64_t>(size, 1)));
  if (!image) {
    CloseDataFile(file);
    LogFormat("右記のファイルのロードに必要なメモリの確保に失敗しました：%s", path);
    return LogFormat("右記の音声ファイルのロードに失敗しました_1：%s", path);
  }
  const size_t got = ReadDataFile(image, 1, static_cast<size_t>(size), file);
  CloseDataFile(file);
  // The buffer count is lowered to the maximum here, since CreateSoundFromImage rejects a larger
  // one. The image is freed straight after, which is possible because both kinds of sound keep
  // their own copy of the data.
  const int handle = CreateSoundFromImage(image, got, std::min(bufferCount, kMaxSoundBuffers), -1);
  if (handle == -1) LogFormat("右記の音声ファイルのロードに失敗しました_2：%s", path);
  MemFree(image);
  return handle;
}

int CreateSoundFromImage(const void* image, size_t size, int bufferCount, int unionHandle) {
  if (!g_sound.initialised || (!image && size) || bufferCount > kMaxSoundBuffers) return -1;
  Lock hold(g_soundLock);
  const int handle = AddSoundData(-1);
  if (handle == -1) return -1;
  if (g_sound.dataType >= kSoundDataKeepFile) return MakeStreamFromImage(handle, image, size, unionHandle);
  const int result = CreateStaticSound(handle, image, size, bufferCount);
  if (result != kBecomeStream) return result;
  // Too long to hold decoded, or no buffer to hold it: it plays from the file image instead.
  const int kept = g_sound.dataType;
  g_sound.dataType = kSoundDataKeepFile;
  // The handle made above is reused, so the caller sees one handle whichever way the sound ended
  // up. BecomeStream resets the record's buffer count, and the first stream entry overwrites its
  // format.
  const int stream = MakeStreamFromImage(handle, image, size, unionHandle);
  g_sound.dataType = kept;
  return stream;
}

int PlaySoundHandle(int handle, int playType, int topPosition) {
  SoundRecord* r = LiveSound(handle);
  if (!r) return -1;
  const int result = r->kind == kSoundStream ? PlayStreamSound(r, playType, topPosition)
                                             : PlayStaticSound(r, playType, topPosition);
  if (result == kPlayLeftAlone) return 0;
  // The wait runs after PlayStreamSound has let go of the lock. Waiting with it held would keep
  // the refill thread out, and the ring would repeat old data.
  if (result == 0 && playType == kPlayWait) WaitWhilePlaying(handle);
  return result;
}

int StopSoundHandle(int handle) {
  SoundRecord* r = LiveSound(handle);
  if (!r) return -1;
  if (r->kind == kSoundStream) {
    Lock hold(g_soundLock);
    if (IsStreamPlaying(r)) StopStream(r);
    return 0;
  }
  // A sound can have several of its buffers sounding at once, each from an earlier play, so all of
  // them are stopped and not just the current one. Their positions are left as they are.
  for (int i = 0; i < r->bufferCount; ++i) {
    if (!r->buffers[i].inUse) continue;
    uint32_t status = 0;
    if (plat::SoundBufferGetStatus(r->buffers[i].buffer, &status) < 0) return -1;
    if (status & plat::sound::kStatusPlaying) plat::SoundBufferStop(r->buffers[i].buffer);
  }
  return 0;
}

int IsSoundPlaying(int handle) {
  SoundRecord* r = LiveSound(handle);
  if (!r) return -1;
  if (r->kind == kSoundStream) {
    Lock hold(g_soundLock);
    return IsStreamPlaying(r) ? 1 : 0;
  }
  for (int i = 0; i < r->bufferCount; ++i) {
    uint32_t status = 0;
    if (r->buffers[i].inUse && plat::SoundBufferGetStatus(r->buffers[i].buffer, &status) >= 0 &&
        (status & plat::sound::kStatusPlaying))
      return 1;
  }
  return 0;
}

int SetSoundVolume(int volume, int handle) {
  SoundRecord* r = LiveSound(handle);
  if (!r) return -1;
  const int value = SoundVolumeToHundredthsDb(volume);
  if (r->kind == kSoundStream) {
    Lock hold(g_soundLock);
    if (plat::SoundBuffer* ring = RingOf(r)) plat::SoundBufferSetVolume(ring, value);
  } else {
    for (int i = 0; i < r->bufferCount; ++i)
      if (r->buffers[i].inUse) plat::SoundBufferSetVolume(r->buffers[i].buffer, value);
  }
  // The stored value is what ApplyPlaySettings gives a buffer at its next play; without it the
  // change would last only until then.
  r->volume = value;
  return 0;
}

// A stream that lends its ring to others cannot go at once: it is stopped, marked, and its handle
// stays in the table. When the last sharer is deleted, that call deletes the marked owner too. The
// recursion goes one level deep, because AttachRing accepts only a lender that borrows from
// nobody.
int DeleteSoundHandle(int handle, int) {
  if (!g_sound.initialised) return -1;
  Lock hold(g_soundLock);
  SoundRecord* r = LookupSound(handle);
  if (!r) return -1;
  if (r->kind == kSoundStatic) {
    if (r->buffers[0].inUse) StopSoundHandle(handle);
    return DeleteHandle(&g_soundTable, handle);
  }
  StreamState& s = *r->stream;
  if (IsStreamPlaying(r)) StopStream(r);
  int waitingOwner = -1;
  if (s.sharedWith != -1) {
    if (SoundRecord* owner = LookupSound(s.sharedWith)) {
      --owner->stream->sharerCount;
      // Clearing ringUser keeps a deleted handle from still counting as the one the ring plays
      // for.
      if (owner->stream->ringUser == handle) owner->stream->ringUser = -1;
      if (owner->stream->waitingForDelete && owner->stream->sharerCount == 0) waitingOwner = s.sharedWith;
    }
    s.sharedWith = -1;
  }
  if (s.sharerCount > 0) {
    // Others still play through this ring; it goes with the last of them.
    s.waitingForDelete = 1;
    return 0;
  }
  DeleteHandle(&g_soundTable, handle);
  if (waitingOwner != -1) DeleteSoundHandle(waitingOwner, 0);
  return 0;
}

int DeleteAllSounds(int) {
  if (!g_sound.initialised) return -1;
  Lock hold(g_soundLock);
  DeleteAllHandles(&g_soundTable, &DeleteOneSound);
  return 0;
}

// --- adding stream entries -----------------------------------------------------------------

namespace {

int CloseAndFail(StreamData* source) {
  CloseStreamData(source);
  return -1;
}

// Reads a whole stream into a new block.
int ReadWholeStream(const StreamData& source, void** bytes, size_t* size) {
  StreamSeek(&source, 0, 2);
  const int64_t total = std::max<int64_t>(StreamTell(&source), 0);
  StreamSeek(&source, 0, 0);
  *bytes = ENGINE_ALLOC(static_cast<size_t>(std::max<int64_t>(total, 1)));
  if (!*bytes) return -1;
  *size = total ? StreamRead(*bytes, 1, static_cast<size_t>(total), &source) : 0;
  return 0;
}

// Data type 0: the whole sound decoded now and kept as a WAVE image.
int DecodeToWaveImage(void** bytes, size_t* size) {
  StreamData memory{};
  SoundConverter converter{};
  if (OpenMemStreamData(*bytes, *size, &memory) < 0) return LogFormat("音声データのオープンに失敗しました");
  if (SetupSoundConverter(memory, &converter) < 0) {
    CloseStreamData(&memory);
    return LogFormat("音声データのオープンに失敗しました");
  }
  void* pcm = nullptr;
  size_t pcmSize = 0;
  PcmDescription format;
  const int decoded = DecodeAllSoundConverter(&converter, &pcm, &pcmSize, &format);
  // The converter reads from the memory stream, so it is released before the stream is closed.
  ReleaseSoundConverter(&converter);
  CloseStreamData(&memory);
  if (decoded < 0) return LogFormat("音声データの変換に失敗しました");
  void* image = nullptr;
  size_t imageSize = 0;
  const int built = BuildWaveFileImage(&format, sizeof format, pcm, pcmSize, &image, &imageSize);
  MemFree(pcm);
  if (built < 0) return LogFormat("音声データの変換に失敗しました");
  MemFree(*bytes);
  *bytes = image;
  *size = imageSize;
  return 0;
}

// Sets up an entry in place (its converter must not move afterwards) from the source it takes.
int SetupEntry(StreamEntry* e, StreamData* source, int dataType) {
  e->dataType = dataType;
  if (dataType == kSoundDataReadFile) {
    e->source = *source;
  } else {
    if (ReadWholeStream(*source, &e->bytes, &e->size) < 0) {
      CloseStreamData(source);
      return LogFormat("音声データの読み込みに失敗しました");
    }
    CloseStreamData(source);
    if (dataType <= kSoundDataDecodeAllToo && DecodeToWaveImage(&e->bytes, &e->size) < 0) return -1;
    if (OpenMemStreamData(e->bytes, e->size, &e->source) < 0) return LogFormat("音声データの読み込みに失敗しました");
  }
  if (SetupSoundConverter(e->source, &e->converter) < 0) return LogFormat("音声データのオープンに失敗しました");
  SetSoundConverterPrerollTarget(&e->converter, e->loopStart);
  return 0;
}

// Takes things down from the top: the converter reads from the source, and the source may read
// from bytes. The checks let it run on half-built entries and on unused slots, which
// ReleaseSoundRecord passes in as well.
void ReleaseEntry(StreamEntry* e) {
  if (e->converter.setUp) ReleaseSoundConverter(&e->converter);
  if (e->source.handle) CloseStreamData(&e->source);
  MemFree(e->bytes);
  *e = StreamEntry{};
}

// Puts the sound at the head of the refill list. The listed flag makes a second call harmless;
// linking twice would make the list point back into itself.
void LinkStream(SoundRecord* r) {
  StreamState& s = *r->stream;
  if (s.listed) return;
  s.prev = nullptr;
  s.next = g_sound.streams;
  if (g_sound.streams) g_sound.streams->stream->prev = r;
  g_sound.streams = r;
  s.listed = 1;
}

// Must run before the stream state is freed, since the neighbours and the list head still point at
// this record until then.
void UnlinkStream(SoundRecord* r) {
  StreamState& s = *r->stream;
  if (!s.listed) return;
  if (s.prev) s.prev->stream->next = s.next;
  else g_sound.streams = s.next;
  if (s.next) s.next->stream->prev = s.prev;
  s.prev = s.next = nullptr;
  s.listed = 0;
}

// The first entry fixes the format and brings the ring: a ring of its own, or the union
// sound's when that one has the same format and shares nobody else's.
void AttachRing(SoundRecord* r, int unionHandle) {
  StreamState& s = *r->stream;
  const PcmDescription& f = r->format;
  s.ringSize = f.blockAlign * ((f.avgBytesPerSec + f.blockAlign - 1) / f.blockAlign);
  SoundRecord* u = unionHandle != -1 ? LookupSound(unionHandle) : nullptr;
  if (u && u != r && u->kind == kSoundStream && u->stream->sharedWith == -1 && u->buffers[0].inUse &&
      std::memcmp(&u->format, &f, sizeof f) == 0) {
    s.sharedWith = unionHandle;
    ++u->stream->sharerCount;
  } else {
    plat::SoundBufferDesc desc;
    desc.flags = kRingFlags;
    desc.bytes = s.ringSize;
    desc.format = &r->format;
    plat::SoundBuffer* ring = nullptr;
    // There is no way back from here: without a ring of its own or a borrowed one the process
    // ends, after the lock is released.
    if (plat::SoundDeviceCreateBuffer(g_sound.device, desc, &ring) < 0)
      ExitReleasingSoundLock("ストリーム風サウンドバッファの作成に失敗しました");
    r->buffers[0] = PlaybackBuffer{1, ring};
    r->bufferCount = 1;
  }
  LinkStream(r);
}

}  // namespace

// Takes over the source whatever the outcome: each failure path closes it, directly or through
// ReleaseEntry, so the caller must not close it again. Entries play in the order they were added,
// and can be added only while the sound is not playing.
int AddSreamSound(const StreamData& source, int repeatCount, int handle, int dataType, int unionHandle) {
  StreamData taken = source;
  if (!g_sound.initialised) return CloseAndFail(&taken);
  Lock hold(g_soundLock);
  SoundRecord* r = LookupSound(handle);
  if (!r) return CloseAndFail(&taken);
  if (r->kind != kSoundStream || !r->stream) {
    CloseStreamData(&taken);
    return LogText("ストリーム風サウンドではないサウンドデータが渡されました in AddSreamSound\n");
  }
  StreamState& s = *r->stream;
  if (IsStreamPlaying(r)) {
    CloseStreamData(&taken);
    return LogText("既に再生中のストリームサウンドデータにデータを追加しようとしました\n");
  }
  if (s.entryCount >= kMaxStreamEntries) {
    CloseStreamData(&taken);
    return LogText("ストリーム風サウンドの制御データ領域がいっぱいです\n");
  }
  // The entry is built in its final slot but counts only once entryCount is raised, so a failure
  // can simply clear the slot. Refills look no further than entryCount.
  StreamEntry* e = &s.entries[s.entryCount];
  *e = StreamEntry{};
  e->repeatCount = static_cast<int8_t>(repeatCount);
  if (SetupEntry(e, &taken, dataType) < 0) {
    ReleaseEntry(e);
    return -1;
  }
  const PcmDescription& f = *GetSoundConverterFormat(&e->converter);
  // The first entry decides the format and so the size of the ring. Later entries are written into
  // that same ring and must match the format byte for byte.
  if (s.entryCount == 0) {
    r->format = f;
    AttachRing(r, unionHandle);
  } else if (std::memcmp(&f, &r->format, sizeof f) != 0) {
    ReleaseEntry(e);
    return LogText("フォーマットの違う音声データは同時に使うことは出来ません\n");
  }
  ++s.entryCount;
  // Added up afresh over all entries, in sample blocks: 176400 decoded bytes with 4-byte blocks
  // count as 44100.
  s.totalSamples = 0;
  for (int i = 0; i < s.entryCount; ++i)
    s.totalSamples += GetSoundConverterTotalSize(&s.entries[i].converter) / r->format.blockAlign;
  return 0;
}

// --- helpers: the system -------------------------------------------------------------------

namespace {

// The inner braces release the lock before the sleep, so that other threads can load, play and
// delete in between. The 30 ms period is well under the eighth of a second that a usual refill
// adds.
void SoundThreadMain() {
  while (g_sound.threadState.load() != 1) {
    {
      Lock hold(g_soundLock);
      for (SoundRecord* r = g_sound.streams; r; r = r->stream->next)
        if (IsStreamPlaying(r)) RefillStream(r);
    }
    plat::SleepMs(kThreadPeriodMs);
  }
  // Stored after the last use of the lock and the list; StopSoundThread waits for this 2 before it
  // joins.
  g_sound.threadState.store(2);
}

}  // namespace

int StartSoundThread() {
  // Cleared before the thread exists, because a 1 left standing would end its loop at once.
  g_sound.threadState.store(0);
  try {
    g_sound.thread = std::thread(SoundThreadMain);
  } catch (const std::system_error&) {
    return -1;
  }
  return 0;
}

void StopSoundThread() {
  if (!g_sound.thread.joinable()) return;
  g_sound.threadState.store(1);
  while (g_sound.threadState.load() != 2) {
    // Messages are handled while the thread finishes its round. If the pump asks to quit, the
    // polling ends early, but the join below still waits for the thread.
    if (PumpMessages() != 0) break;
    plat::SleepMs(2);
  }
  g_sound.thread.join();
}

namespace {

// A silent looping buffer keeps the output running for the engine's lifetime.
void CreateSilenceBuffer() {
  const plat::WaveFormat f = plat::MakePcmFormat(44100, 2, 16);
  plat::SoundBufferDesc desc;
  desc.flags = kSilenceFlags;
  desc.bytes = kSilenceBytes;
  desc.format = &f;
  if (plat::SoundDeviceCreateBuffer(g_sound.device, desc, &g_sound.silence) < 0) {
    g_sound.silence = nullptr;
    LogFormat("無音バッファの作成に失敗しました");
    return;
  }
  void* region = nullptr;
  uint32_t size = 0;
  if (plat::SoundBufferLock(g_sound.silence, 0, kSilenceBytes, &region, &size, nullptr, nullptr, 0) < 0) {
    plat::SoundBufferRelease(g_sound.silence);
    g_sound.silence = nullptr;
    LogFormat("無音バッファのロックに失敗しました");
    return;
  }
  std::memset(region, 0, size);
  plat::SoundBufferUnlock(g_sound.silence, region, size, nullptr, 0);
  plat::SoundBufferPlay(g_sound.silence, plat::sound::kPlayLooping);
}

// Also serves a start-up that failed halfway, hence the null checks. The pointers are cleared
// afterwards so that a later start begins from nothing.
void ReleaseDevice() {
  if (g_sound.silence) {
    plat::SoundBufferStop(g_sound.silence);
    plat::SoundBufferRelease(g_sound.silence);
  }
  if (g_sound.primary) {
    plat::SoundBufferStop(g_sound.primary);
    plat::SoundBufferRelease(g_sound.primary);
  }
  if (g_sound.device) plat::SoundDeviceRelease(g_sound.device);
  g_sound.silence = g_sound.primary = nullptr;
  g_sound.device = nullptr;
  FreeAcmLibrary();
}

// Returning true asks the enumeration to go on to the next device.
bool LogEnumeratedDevice(const char* description, const char* module, void*) {
  LogFormat("モジュール名:%15s  ドライバ記述:%s ", module, description);
  return true;
}

const char* OkOrNo(uint32_t flags, uint32_t bit) { return (flags & bit) ? "OK" : "NO"; }

void LogDeviceReport(const plat::SoundDeviceCaps& caps) {
  using namespace plat::sound;
  LogText("DirectSound デバイスを列挙します\n");
  // The enumeration function is looked up by name at run time, so a missing library or function
  // costs a line in the log and not the start-up.
  plat::Module* dsound = plat::LoadModule("DSOUND.DLL");
  if (!dsound) {
    LogText("DSOUND.DLL のロードに失敗しました\n");
  } else {
    auto enumerate =
        reinterpret_cast<plat::SoundEnumerateFn>(plat::GetModuleFunction(dsound, "DirectSoundEnumerateA"));
    if (enumerate) enumerate(&LogEnumeratedDevice, nullptr);
    else LogText("DirectSound デバイスの列挙用関数のポインタ取得に失敗しました\n");
    plat::FreeModule(dsound);
  }
  LogLine("最大サンプリングレート:%.2fKHz 最小サンプリングレート:%.2fKHz ", caps.maxSecondarySampleRate / 1000.0,
          caps.minSecondarySampleRate / 1000.0);
  LogLine("総サウンドメモリ領域:%.2fKB 空きサウンドメモリ領域:%.2fKB \n", caps.totalHardwareMemoryBytes / 256.0,
          caps.freeHardwareMemoryBytes / 256.0);
  LogText("利用可能サンプリング精度\n");
  LogLine(" プライマリ １６bit = %s  ８bit = %s ", OkOrNo(caps.flags, kDevPrimary16Bit),
          OkOrNo(caps.flags, kDevPrimary8Bit));
  LogLine(" セカンダリ １６bit = %s  ８bit = %s \n", OkOrNo(caps.flags, kDevSecondary16Bit),
          OkOrNo(caps.flags, kDevSecondary8Bit));
  LogText("利用可能チャンネル\n");
  LogLine(" プライマリ MONO = %s  STEREO = %s ", OkOrNo(caps.flags, kDevPrimaryMono),
          OkOrNo(caps.flags, kDevPrimaryStereo));
  LogLine(" セカンダリ MONO = %s  STEREO = %s \n", OkOrNo(caps.flags, kDevSecondaryMono),
          OkOrNo(caps.flags, kDevSecondaryStereo));
}

// Called by the handle table when a record goes. The cast relies on SoundRecord starting with its
// handle header. All buffer slots are visited, not just bufferCount of them. A borrowed ring is
// not in the borrower's slots, so it is not released here.
void ReleaseSoundRecord(HandleRecord* record) {
  auto* r = reinterpret_cast<SoundRecord*>(record);
  for (int i = 0; i < kMaxSoundBuffers; ++i) {
    if (r->buffers[i].inUse) plat::SoundBufferRelease(r->buffers[i].buffer);
    r->buffers[i] = PlaybackBuffer{};
  }
  if (r->stream) {
    UnlinkStream(r);
    for (int i = 0; i < kMaxStreamEntries; ++i) ReleaseEntry(&r->stream->entries[i]);
    MemFree(r->stream);
    r->stream = nullptr;
  }
}

// --- helpers: static sounds ----------------------------------------------------------------

// Buffer 0 with full control, else with volume and pan only; the rest duplicates of it.
// With a source, buffer 0 is a duplicate of that buffer too: it shares its bytes.
int CreateStaticBuffers(SoundRecord* r, uint32_t bytes, int count, plat::SoundBuffer* source = nullptr) {
  r->bufferCount = 0;
  if (count <= 0) return 0;
  plat::SoundBuffer* first = nullptr;
  if (source) {
    if (plat::SoundDeviceDuplicateBuffer(g_sound.device, source, &first) < 0)
      return LogText("DirectSoundBuffer の作成に失敗しました\n");
    // A duplicate starts with its source's settings; a new sound starts with none.
    plat::SoundBufferSetVolume(first, 0);
    plat::SoundBufferSetPan(first, 0);
    plat::SoundBufferSetFrequency(first, 0);
  } else {
    plat::SoundBufferDesc desc;
    desc.flags = kStaticFlags;
    desc.bytes = bytes;
    desc.format = &r->format;
    if (plat::SoundDeviceCreateBuffer(g_sound.device, desc, &first) < 0) {
      desc.flags = kStaticFallbackFlags;
      if (plat::SoundDeviceCreateBuffer(g_sound.device, desc, &first) < 0)
        return LogText("DirectSoundBuffer の作成に失敗しました\n");
    }
  }
  r->buffers[0] = PlaybackBuffer{1, first};
  r->bufferCount = 1;
  for (int i = 1; i < count; ++i) {
    plat::SoundBuffer* copy = nullptr;
    if (plat::SoundDeviceDuplicateBuffer(g_sound.device, first, &copy) < 0) break;
    r->buffers[i] = PlaybackBuffer{1, copy};
    r->bufferCount = i + 1;
  }
  return 0;
}

// Duplicates share their bytes, so writing buffer 0 fills them all.
int CopyIntoBuffers(SoundRecord* r, const uint8_t* pcm) {
  if (r->bufferCount <= 0) return 0;
  void* region1 = nullptr;
  void* region2 = nullptr;
  uint32_t size1 = 0, size2 = 0;
  if (plat::SoundBufferLock(r->buffers[0].buffer, 0, r->pcmSize, &region1, &size1, &region2, &size2, 0) < 0)
    return LogFormat("サウンドデータの転送に失敗しました_1");
  std::memcpy(region1, pcm, size1);
  // A lock may hand back two pieces when the range wraps; the second continues the PCM right after
  // the size1 bytes of the first.
  if (region2) std::memcpy(region2, pcm + size1, size2);
  if (plat::SoundBufferUnlock(r->buffers[0].buffer, region1, size1, region2, size2) < 0)
    return LogFormat("サウンドデータの転送に失敗しました_2");
  return 0;
}

// Goes straight to the table, past DeleteSoundHandle, which reads the stream state. That is needed
// after a failed BecomeStream, where the record is already marked as a stream but has no state.
int FailAndDelete(int handle) {
  DeleteHandle(&g_soundTable, handle);
  return -1;
}

// Two independent 64-bit hashes of a file image.
void ImageKey(const void* image, size_t size, uint64_t key[2]) {
  const auto* p = static_cast<const uint8_t*>(image);
  uint64_t a = 1469598103934665603ull, b = 0x9E3779B97F4A7C15ull;
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    a = (a ^ w) * 1099511628211ull;
    b = (b + w) * 0xFF51AFD7ED558CCDull;
    b ^= b >> 29;
  }
  for (; i < size; ++i) {
    a = (a ^ p[i]) * 1099511628211ull;
    b = (b + p[i]) * 0xC4CEB9FE1A85EC53ull;
  }
  key[0] = a;
  key[1] = b ^ size;
}

// A static sound already decoded from the same file image, whose buffers a new one can
// share: the game loads the same effect into several handles. Static buffers are written
// once, when they are made, so sharing their bytes is safe.
SoundRecord* SameImageSound(const uint64_t key[2], size_t size) {
  for (int slot = 0; slot < g_soundTable.endMark; ++slot) {
    auto* other = reinterpret_cast<SoundRecord*>(HandleRecordAt(&g_soundTable, slot));
    // Streams are left out because their buffer is a ring whose contents keep changing. A match
    // needs the size and both hashes to agree; the image bytes themselves are not compared.
    if (other && other->kind != kSoundStream && other->bufferCount > 0 && other->buffers[0].inUse &&
        other->sourceSize == size && other->sourceKey[0] == key[0] && other->sourceKey[1] == key[1])
      return other;
  }
  return nullptr;
}

// What a static sound keeps beside its buffers: its rate, its size, and the file image it
// was decoded from (for sharing).
void KeepStaticDetails(SoundRecord* r, const PcmDescription& format, uint32_t bytes, const uint64_t key[2], size_t size) {
  // Stores the sound's own rate, so ApplyPlaySettings plays it at normal speed until another
  // frequency is set.
  r->frequency = static_cast<int>(format.samplesPerSec);
  r->pcmSize = bytes;
  r->sourceKey[0] = key[0];
  r->sourceKey[1] = key[1];
  r->sourceSize = size;
}

// Skips decoding: buffer 0 becomes a duplicate of the other sound's, and the key is passed on, so
// a third load of the same image can match either of the two.
int ShareDecodedSound(int handle, const SoundRecord* other, int bufferCount) {
  SoundRecord* r = LookupSound(handle);
  r->format = other->format;
  if (CreateStaticBuffers(r, other->pcmSize, bufferCount, other->buffers[0].buffer) < 0) return kBecomeStream;
  KeepStaticDetails(r, r->format, other->pcmSize, other->sourceKey, other->sourceSize);
  return handle;
}

// When the converter knows the decoded length, the sound is decoded straight into its
// buffers, so a long one is never held twice, not even for a moment. kDecodeApart when the
// length turns out otherwise (the buffers are let go, and the caller decodes apart).
constexpr int kDecodeApart = -3;

int DecodeIntoNewBuffers(int handle, SoundConverter* converter, const uint64_t key[2], size_t size, int bufferCount) {
  const int64_t total = GetSoundConverterTotalSize(converter);
  // Copied and not just pointed to, so that it can be compared after decoding with the format the
  // converter then reports.
  const PcmDescription announced = *GetSoundConverterFormat(converter);
  // Buffer sizes are 32-bit, and a length of 0 or less means there is nothing to size the buffers
  // by. Both cases go to the path that decodes apart, as does a sound asked for without buffers.
  if (bufferCount <= 0 || total <= 0 || total > UINT32_MAX) return kDecodeApart;
  SoundRecord* r = LookupSound(handle);
  r->format = announced;
  if (CreateStaticBuffers(r, static_cast<uint32_t>(total), bufferCount) < 0) return kBecomeStream;
  void* region1 = nullptr;
  void* region2 = nullptr;
  uint32_t size1 = 0, size2 = 0;
  size_t got = 0;
  if (plat::SoundBufferLock(r->buffers[0].buffer, 0, static_cast<uint32_t>(total), &region1, &size1, &region2, &size2,
                            0) == 0) {
    // The decoder writes one unbroken block, so it runs only when the lock returned the whole
    // length in the first region. Otherwise got stays 0 and the check below lets the buffers go.
    if (size1 == total && !region2) got = DecodeSoundConverterInto(converter, region1, size1);
    plat::SoundBufferUnlock(r->buffers[0].buffer, region1, size1, region2, size2);
  }
  // A short decode or a changed format means that the buffers were made for the wrong size or
  // format. They are released and the count cleared, so the caller can make new ones in the same
  // record.
  if (got != static_cast<size_t>(total) ||
      std::memcmp(GetSoundConverterFormat(converter), &announced, sizeof announced) != 0) {
    for (int i = 0; i < r->bufferCount; ++i) {
      plat::SoundBufferRelease(r->buffers[i].buffer);
      r->buffers[i] = PlaybackBuffer{};
    }
    r->bufferCount = 0;
    return kDecodeApart;
  }
  KeepStaticDetails(r, announced, static_cast<uint32_t>(total), key, size);
  return handle;
}

// Decodes the image whole into buffers; kBecomeStream when it should be streamed instead.
// An image already decoded for a live sound is not decoded again: its buffers' bytes are shared.
int CreateStaticSound(int handle, const void* image, size_t size, int bufferCount) {
  uint64_t key[2];
  ImageKey(image, size, key);
  if (const SoundRecord* other = SameImageSound(key, size)) return ShareDecodedSound(handle, other, bufferCount);
  StreamData memory{};
  if (OpenMemStreamData(image, size, &memory) < 0) return FailAndDelete(handle);
  SoundConverter converter{};
  if (SetupSoundConverter(memory, &converter) < 0) {
    CloseStreamData(&memory);
    LogFormat("音声ファイルのＰＣＭへの変換に失敗しました");
    return FailAndDelete(handle);
  }
  // A sound known to be too long is never decoded whole, not even once.
  const PcmDescription* announced = GetSoundConverterFormat(&converter);
  // The division counts whole seconds, so 176400 bytes a second and 600000 bytes count as 3. The
  // same limit is tested again after DecodeAllSoundConverter, on the real size, since the length
  // known here may differ.
  if (GetSoundConverterTotalSize(&converter) / announced->avgBytesPerSec > kLongestStaticSeconds) {
    ReleaseSoundConverter(&converter);
    CloseStreamData(&memory);
    return kBecomeStream;
  }
  if (const int direct = DecodeIntoNewBuffers(handle, &converter, key, size, bufferCount); direct != kDecodeApart) {
    ReleaseSoundConverter(&converter);
    CloseStreamData(&memory);
    return direct;
  }
  void* pcm = nullptr;
  size_t pcmSize = 0;
  PcmDescription format;
  const int decoded = DecodeAllSoundConverter(&converter, &pcm, &pcmSize, &format);
  ReleaseSoundConverter(&converter);
  CloseStreamData(&memory);
  if (decoded < 0) {
    LogFormat("音声ファイルを格納するメモリ領域の確保に失敗しました");
    return FailAndDelete(handle);
  }
  SoundRecord* r = LookupSound(handle);
  r->format = format;
  if (pcmSize / format.avgBytesPerSec > kLongestStaticSeconds || pcmSize > UINT32_MAX ||
      CreateStaticBuffers(r, static_cast<uint32_t>(pcmSize), bufferCount) < 0) {
    MemFree(pcm);
    return kBecomeStream;
  }
  KeepStaticDetails(r, format, static_cast<uint32_t>(pcmSize), key, size);
  // The buffers hold the sound from here on; the decoded bytes are not kept twice.
  const int copied = CopyIntoBuffers(r, static_cast<const uint8_t*>(pcm));
  MemFree(pcm);
  if (copied < 0) return FailAndDelete(handle);
  return handle;
}

// Each play moves to the next buffer, so earlier plays ring out while a new one starts: with 3
// buffers the turn goes 0, 1, 2, 0. An effect started more often than it has buffers cuts off its
// oldest play.
int PlayStaticSound(SoundRecord* r, int playType, int top) {
  if (r->bufferCount <= 0) return -1;
  uint32_t cursor = 0;
  const PlaybackBuffer& current = r->buffers[r->currentBuffer];
  // Read before the turn moves on: with top 0 the next buffer starts from the position the current
  // one has reached.
  if (current.inUse) plat::SoundBufferGetCurrentPosition(current.buffer, &cursor, nullptr);
  r->currentBuffer = (r->currentBuffer + 1) % r->bufferCount;
  const PlaybackBuffer& next = r->buffers[r->currentBuffer];
  if (!next.inUse) return -1;
  uint32_t status = 0;
  if (plat::SoundBufferGetStatus(next.buffer, &status) < 0) return -1;
  if (status & plat::sound::kStatusPlaying) {
    // A turn landing on a buffer still sounding restarts it, or with top flag 0 leaves it;
    // a play that did nothing has nothing to wait for.
    if (!top) return kPlayLeftAlone;
    plat::SoundBufferStop(next.buffer);
  }
  if (plat::SoundBufferSetCurrentPosition(next.buffer, top ? 0 : cursor) < 0) return -1;
  ApplyPlaySettings(r, next.buffer);
  return plat::SoundBufferPlay(next.buffer, playType == kPlayLoop ? plat::sound::kPlayLooping : 0) < 0 ? -1 : 0;
}

// A value set for the next play wins over the stored one and is used up by this call, so the play
// after it falls back to the stored value.
int TakeNextPlay(SoundRecord* r, int which, int stored) {
  if (!r->nextPlayFlags[which]) return stored;
  r->nextPlayFlags[which] = 0;
  return r->nextPlayValues[which];
}

void ApplyPlaySettings(SoundRecord* r, plat::SoundBuffer* buffer) {
  plat::SoundBufferSetVolume(buffer, TakeNextPlay(r, 0, r->volume));
  plat::SoundBufferSetPan(buffer, TakeNextPlay(r, 1, r->pan));
  // The frequency is held at 0 or above before the cast, as a negative number would turn into a
  // huge unsigned rate. In DirectSound 0 selects the buffer's own rate, which is what a stream
  // gets while none has been set.
  plat::SoundBufferSetFrequency(buffer, static_cast<uint32_t>(std::max(TakeNextPlay(r, 2, r->frequency), 0)));
}

// Ends when the sound stops, when the pump asks to quit, or when the handle is deleted meanwhile,
// because IsSoundPlaying then gives -1 and not 1.
void WaitWhilePlaying(int handle) {
  while (PumpMessages() == 0 && IsSoundPlaying(handle) == 1) plat::SleepMs(1);
}

// --- helpers: stream sounds ----------------------------------------------------------------

// A record turns into a stream sound with its stream state; no buffer yet.
int BecomeStream(SoundRecord* r) {
  r->kind = kSoundStream;
  r->bufferCount = 0;
  if (!r->stream) r->stream = static_cast<StreamState*>(ENGINE_ALLOC_ZERO(sizeof(StreamState)));
  if (!r->stream) return LogFormat("メモリ領域の確保に失敗しました in AddSoundData");
  // Zeroed memory is not the idle state here: a sharedWith of 0 would be looked up as a lender's
  // handle, and a writePosition of 0 would skip the first fill in RefillStream.
  r->stream->sharedWith = -1;
  r->stream->ringUser = -1;
  r->stream->writePosition = -1;
  return 0;
}

// The ring is filled ahead of the first play; nothing has been heard yet, so the stream
// still stands at its start.
void PrefillStream(SoundRecord* r) {
  // A borrower must not write ahead, because another sound may be playing from the ring at that
  // moment. Its ring is filled when it is played.
  if (r->stream->sharedWith != -1) return;
  InitialFill(r);
  ResetToStart(*r->stream);
}

int LoadStreamSoundFile(const char* path, int unionHandle) {
  const int handle = AddSoundData(-1);
  if (handle == -1) return -1;
  if (BecomeStream(LookupSound(handle)) < 0) return FailAndDelete(handle);
  StreamData source{};
  if (OpenFileStreamData(path, &source) < 0) {
    LogLine("右記のＷＡＶファイルのロードに失敗しました：%s \n", path);
    return FailAndDelete(handle);
  }
  if (AddSreamSound(source, 0, handle, g_sound.dataType, unionHandle) < 0) {
    LogLine("右記のＷＡＶファイルのセットアップに失敗しました：%s \n", path);
    // The record has its stream state by now, so the full deletion can be used; before
    // BecomeStream has succeeded it has to be FailAndDelete.
    DeleteSoundHandle(handle, 0);
    return -1;
  }
  SoundRecord* r = LookupSound(handle);
  PrefillStream(r);
  return handle;
}

int MakeStreamFromImage(int handle, const void* image, size_t size, int unionHandle) {
  SoundRecord* r = LookupSound(handle);
  if (BecomeStream(r) < 0) return FailAndDelete(handle);
  StreamData source{};
  if (OpenMemStreamData(image, size, &source) < 0) return FailAndDelete(handle);
  // The image belongs to the caller: it is always copied.
  if (AddSreamSound(source, 0, handle, kSoundDataKeepFile, unionHandle) < 0) {
    DeleteSoundHandle(handle, 0);
    return -1;
  }
  r = LookupSound(handle);
  PrefillStream(r);
  return handle;
}

// Can be null when the lender's handle is no longer found. RingOf covers that, so callers use the
// owner only after they have seen a ring.
SoundRecord* RingOwner(SoundRecord* r) {
  return r->stream->sharedWith == -1 ? r : LookupSound(r->stream->sharedWith);
}

plat::SoundBuffer* RingOf(SoundRecord* r) {
  SoundRecord* owner = RingOwner(r);
  return owner && owner->buffers[0].inUse ? owner->buffers[0].buffer : nullptr;
}

// The ring's playing status alone does not tell who is heard when it is shared. ringUser names the
// one sound it currently plays for, and the others count as stopped.
bool IsStreamPlaying(SoundRecord* r) {
  SoundRecord* owner = RingOwner(r);
  plat::SoundBuffer* ring = RingOf(r);
  uint32_t status = 0;
  return ring && owner->stream->ringUser == r->header.handle && plat::SoundBufferGetStatus(ring, &status) >= 0 &&
         (status & plat::sound::kStatusPlaying);
}

// Changes the bookkeeping but not the converters. The next InitialFill seeks the current entry's
// converter to entryWritten, which is 0 after this.
void ResetToStart(StreamState& s) {
  s.currentEntry = s.repeatCounter = 0;
  s.entryWritten = 0;
  s.dataEnded = 0;
  s.writePosition = -1;
  s.segmentCount = s.segmentNext = 0;
}

uint32_t PlayCursor(SoundRecord* r) {
  uint32_t play = 0;
  if (plat::SoundBuffer* ring = RingOf(r)) plat::SoundBufferGetCurrentPosition(ring, &play, nullptr);
  return play;
}

// Notes which data lies where in the ring, for StopStream. It must be called before entryWritten
// is raised, because it stores the position at which the piece begins. Old notes are overwritten
// in turn once kStreamSegments are in use.
void AddSegment(StreamState& s, uint32_t ringOffset, uint32_t length) {
  StreamSegment& seg = s.segments[s.segmentNext];
  seg = StreamSegment{ringOffset % s.ringSize, length, s.currentEntry, s.repeatCounter, s.entryWritten};
  s.segmentNext = (s.segmentNext + 1) % kStreamSegments;
  s.segmentCount = std::min(s.segmentCount + 1, kStreamSegments);
}

// Where the play cursor is in the entries, from the newest write that covers it.
bool FindPlayedPosition(StreamState& s, uint32_t cursor, const StreamSegment** found) {
  // Goes from the newest note to the oldest, since older ones may describe bytes already
  // overwritten. With a ring of 1000 and a piece at 600 of length 200, a cursor at 750 is 150 in
  // and matches; one at 100 is 500 away and does not.
  for (int i = 1; i <= s.segmentCount; ++i) {
    const StreamSegment& seg = s.segments[(s.segmentNext - i + kStreamSegments) % kStreamSegments];
    if ((cursor + s.ringSize - seg.ringOffset) % s.ringSize < seg.length) {
      *found = &seg;
      return true;
    }
  }
  return false;
}

// Moves on when an entry runs out; false when all the data has been written.
bool AdvanceEntry(SoundRecord* r) {
  StreamState& s = *r->stream;
  StreamEntry& e = s.entries[s.currentEntry];
  if (e.repeatCount == -1) {
    SeekSoundConverter(&e.converter, e.loopStart);
    // loopStart counts sample blocks and entryWritten counts bytes, hence the factor.
    s.entryWritten = e.loopStart * r->format.blockAlign;
    return true;
  }
  if (s.repeatCounter < e.repeatCount) {
    ++s.repeatCounter;
  } else if (s.currentEntry + 1 < s.entryCount) {
    ++s.currentEntry;
    s.repeatCounter = 0;
  } else if (s.playType == kPlayLoop) {
    s.currentEntry = s.repeatCounter = 0;
  } else {
    return false;
  }
  SeekSoundConverter(&s.entries[s.currentEntry].converter, 0);
  s.entryWritten = 0;
  return true;
}

// Records where the data ends and where the cursor stands at that moment. EndHasPlayed adds up the
// movement from there, because a bare comparison of positions fails once either has wrapped.
void MarkDataEnded(SoundRecord* r, uint32_t ringOffset) {
  StreamState& s = *r->stream;
  s.dataEnded = 1;
  s.endWritePosition = ringOffset % s.ringSize;
  s.endPlayCursor = s.lastCursor = PlayCursor(r);
  s.playedSinceEnd = 0;
}

// Fills one locked region from the entries, and with silence once the data has ended.
void FillRegion(SoundRecord* r, uint8_t* out, uint32_t length, uint32_t ringOffset) {
  StreamState& s = *r->stream;
  // 8-bit PCM is unsigned with its middle at 0x80; 16-bit PCM is signed with its middle at 0.
  const uint8_t silence = r->format.bitsPerSample == 8 ? 0x80 : 0x00;
  uint32_t done = 0;
  int idle = 0;
  while (done < length) {
    if (s.dataEnded || s.entryCount == 0) {
      std::memset(out + done, silence, length - done);
      return;
    }
    StreamEntry& e = s.entries[s.currentEntry];
    const size_t got = ReadSoundConverter(&e.converter, out + done, length - done);
    if (got > 0) {
      AddSegment(s, ringOffset + done, static_cast<uint32_t>(got));
      s.entryWritten += static_cast<int64_t>(got);
      done += static_cast<uint32_t>(got);
      idle = 0;
      continue;
    }
    // Entries that yield no data would be changed for ever in a loop, so after 1024 changes in a
    // row the data counts as ended. The next pass of the loop then fills the rest with silence.
    if (++idle > kMostIdleAdvances || !AdvanceEntry(r)) MarkDataEnded(r, ringOffset + done);
  }
}

void WriteRing(SoundRecord* r, uint32_t offset, uint32_t bytes) {
  plat::SoundBuffer* ring = RingOf(r);
  void* region1 = nullptr;
  void* region2 = nullptr;
  uint32_t size1 = 0, size2 = 0;
  if (!ring || bytes == 0 ||
      plat::SoundBufferLock(ring, offset, bytes, &region1, &size1, &region2, &size2, 0) < 0)
    return;
  // The regions are filled in ring order because the decoder delivers its data in sequence.
  // Writing 200 bytes at 900 in a ring of 1000 puts 100 at 900 and the next 100 at 0, which is why
  // the second call passes offset 0.
  FillRegion(r, static_cast<uint8_t*>(region1), size1, offset);
  if (region2) FillRegion(r, static_cast<uint8_t*>(region2), size2, 0);
  plat::SoundBufferUnlock(ring, region1, size1, region2, size2);
}

void StopAndReset(SoundRecord* r) {
  if (plat::SoundBuffer* ring = RingOf(r)) plat::SoundBufferStop(ring);
  ResetToStart(*r->stream);
}

// After the data has ended: true once the play cursor has passed its last byte.
bool EndHasPlayed(SoundRecord* r, uint32_t cursor) {
  StreamState& s = *r->stream;
  s.playedSinceEnd += (cursor + s.ringSize - s.lastCursor) % s.ringSize;
  s.lastCursor = cursor;
  return s.playedSinceEnd >= (s.endWritePosition + s.ringSize - s.endPlayCursor) % s.ringSize;
}

// A first call writes three quarters of a second; later calls top up when the cursor has passed
// the boundary. At 176400 bytes a second with 4-byte blocks the first fill is 132300 bytes. A
// cursor at 5292 then allows 22048 more, which moves the write position to 154348 and the boundary
// to 22048.
void RefillStream(SoundRecord* r) {
  StreamState& s = *r->stream;
  const uint64_t a = r->format.avgBytesPerSec, k = r->format.blockAlign, b = s.ringSize;
  if (s.writePosition < 0) {
    const uint32_t first = static_cast<uint32_t>((a * 192 / 256) / k * k);
    WriteRing(r, 0, first);
    s.writePosition = first % b;
    s.boundary = 0;
    return;
  }
  const uint32_t cursor = PlayCursor(r);
  // Checked before writing. Between the end of the data and this point the refills go on with
  // silence, so the looping ring does not repeat old sound after the last byte.
  if (s.dataEnded && EndHasPlayed(r, cursor)) {
    StopAndReset(r);
    return;
  }
  const uint64_t write = static_cast<uint64_t>(s.writePosition);
  // Due only while the cursor is between the boundary and the write position.
  if ((cursor + b - s.boundary) % b > (write + b - s.boundary) % b) return;
  // Unplayed time in 512ths of a second. From 192 (three eighths) up, a refill adds an eighth of a
  // second; below that it fills back up to three eighths, so 100 left at 176400 bytes a second
  // adds 92 * 176400 / 512 = 31696 bytes. Both are cut to whole blocks.
  const uint64_t unplayed512 = (write + b - cursor) % b * 512 / a;
  const uint64_t amount = unplayed512 > 191 ? (a / 8) / k * k : ((192 - unplayed512) * a / 512) / k * k;
  if (amount == 0) return;
  WriteRing(r, static_cast<uint32_t>(write), static_cast<uint32_t>(amount));
  s.writePosition = static_cast<int64_t>((write + amount) % b);
  // Puts the next boundary three quarters of a second behind the write position. A refill at the
  // boundary adds an eighth, so at most about seven eighths lie ahead of the cursor and the write
  // does not run into unplayed data.
  const int64_t lead = static_cast<int64_t>(((a * 192 / 256) + k - 1) / k * k);
  int64_t boundary = s.writePosition - lead;
  if (boundary < 0) boundary += static_cast<int64_t>(b);
  s.boundary = static_cast<uint32_t>(boundary);
}

// Starts the ring afresh from the stream's current position: cursor to 0, converter to
// entryWritten, old notes dropped. A writePosition of -1 makes RefillStream do its large first
// fill. From here on the ring belongs to this sound.
void InitialFill(SoundRecord* r) {
  StreamState& s = *r->stream;
  plat::SoundBuffer* ring = RingOf(r);
  if (!ring || s.entryCount == 0) return;
  plat::SoundBufferSetCurrentPosition(ring, 0);
  StreamEntry& e = s.entries[s.currentEntry];
  SeekSoundConverter(&e.converter, s.entryWritten / r->format.blockAlign);
  s.writePosition = -1;
  s.segmentCount = s.segmentNext = 0;
  RingOwner(r)->stream->ringUser = r->header.handle;
  RefillStream(r);
}

// Stops the ring and moves the stream back to the position the listener had reached.
void StopStream(SoundRecord* r) {
  StreamState& s = *r->stream;
  plat::SoundBuffer* ring = RingOf(r);
  if (!ring) return;
  plat::SoundBufferStop(ring);
  const StreamSegment* seg = nullptr;
  // The decoder has run ahead of what was heard by up to most of the ring, so the position is
  // taken from the note under the cursor. A piece at 600 starting at entry byte 4000 and a cursor
  // at 750 give 4150. When no note covers the cursor, the position stays where writing had got to.
  if (s.writePosition >= 0 && FindPlayedPosition(s, PlayCursor(r), &seg)) {
    s.currentEntry = seg->entry;
    s.repeatCounter = seg->repeat;
    s.entryWritten = seg->entryPosition + (PlayCursor(r) + s.ringSize - seg->ringOffset) % s.ringSize;
    // Data that had been written to its end may not have been heard to its end, so the resumed
    // stream has to read on.
    s.dataEnded = 0;
  }
  s.writePosition = -1;
}

// With top 0 the stream resumes where StopStream left it, and a sound already playing gives -1,
// unlike a static one. A top start, or a change of the looping bit after the data has ended, goes
// back to the first entry.
int PlayStreamSound(SoundRecord* r, int playType, int top) {
  Lock hold(g_soundLock);
  StreamState& s = *r->stream;
  SoundRecord* owner = RingOwner(r);
  plat::SoundBuffer* ring = RingOf(r);
  if (!ring || s.entryCount == 0) return -1;
  const bool playing = IsStreamPlaying(r);
  if (!top && playing) return -1;
  if (playing) StopStream(r);
  // Another sound sharing the ring gives it up.
  if (owner->stream->ringUser != -1 && owner->stream->ringUser != r->header.handle) {
    // The other user is stopped before InitialFill rewinds and overwrites the ring, because
    // StopStream needs the cursor and the old ringUser to work out where that sound can resume.
    if (SoundRecord* user = LookupSound(owner->stream->ringUser); user && IsStreamPlaying(user)) StopStream(user);
  }
  if (((playType & 2) != (s.playType & 2) && s.dataEnded) || top) ResetToStart(s);
  // Set before the fill, since AdvanceEntry reads it already there when a short sound ends within
  // the first three quarters of a second.
  s.playType = playType;
  InitialFill(r);
  ApplyPlaySettings(r, ring);
  // The ring loops even for a single play, because it is a window that the data passes through.
  // RefillStream stops it once the end has been heard.
  return plat::SoundBufferPlay(ring, plat::sound::kPlayLooping) < 0 ? -1 : 0;
}

}  // namespace

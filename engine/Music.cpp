// Music: one piece at a time, started by file name. The file's bytes are held as music
// data and played as a MIDI sequence through the sequencer, which reads them from a
// temporary file; a file the sequencer refuses (an MP3) is played as a stream sound
// instead. Everything here runs on the main thread; the sequencer's end notification
// arrives as a window message.
#include <cstring>

#include "Areas.h"
#include "SoundInternal.h"
#include "platform/SoundBuffers.h"
#include "SystemState.h"
#include "engine/File.h"
#include "engine/Log.h"
#include "engine/Memory.h"
#include "engine/Music.h"
#include "engine/Sound.h"
#include "engine/Window.h"
#include "platform/Clock.h"
#include "platform/MidiSequencer.h"

namespace {

struct MusicRecord {
  HandleRecord header;
  int playing;
  int started;  // kept for the state poll; 0 with the sequencer
  uint8_t* data;
  size_t size;
};

void ReleaseMusicRecord(HandleRecord* record);

struct MusicState {
  int sequencerPlaying = 0;  // from a successful play until the device is closed
  int currentHandle = -1;    // the music data played last
  int loop = 0;
  uint32_t deviceId = 0;
  char temporaryPath[512] = {};
  int temporaryInUse = 0;
  int fileCurrent = 0;  // what PlayMusicFile plays, 0 = nothing
  int fileCurrentIsSound = 0;
};

MusicState g_music;
constexpr int kPumpsAfterStop = 5;

}  // namespace

HandleTable g_musicTable(kHandleMusic, sizeof(MusicRecord), ReleaseMusicRecord);

namespace {
MusicRecord* LookupMusic(int handle) { return LookupRecord<MusicRecord>(&g_musicTable, handle); }
void DeleteTemporaryFile();
void DeleteFileCurrent();
}  // namespace

// --- the file level ------------------------------------------------------------------------

int PlayMusicFile(const char* path, int playType) {
  if (!IsSoundSystemInitialised() || !path) return -1;
  DeleteFileCurrent();
  const int music = LoadMusicMem(path);
  if (music == -1) return -1;
  g_music.fileCurrent = music;
  g_music.fileCurrentIsSound = 0;
  if (PlayMusicHandle(music, playType) == 0) return 0;
  // Not a piece the sequencer plays: the same file as a stream sound, decoded while it plays.
  DeleteMusicHandle(music);
  g_music.fileCurrent = 0;
  const int kept = GetSoundDataType();
  SetSoundDataType(kSoundDataKeepFile);
  const int sound = LoadSoundFile(path, 1, -1);
  SetSoundDataType(kept);
  if (sound == -1) return -1;
  g_music.fileCurrent = sound;
  g_music.fileCurrentIsSound = 1;
  // The player's music volume covers streamed music as it covers the sequencer.
  if (SoundRecord* record = LookupSound(sound))
    for (int i = 0; i < record->bufferCount; ++i) plat::SoundBufferSetMusic(record->buffers[i].buffer, true);
  PlaySoundHandle(sound, playType, 1);
  return 0;
}

int StopMusicPlayback() {
  const int current = g_music.fileCurrent;
  if (current) {
    if (g_music.fileCurrentIsSound) {
      StopSoundHandle(current);
      DeleteSoundHandle(current, 0);
    } else {
      StopMusicHandle(current);
      DeleteMusicHandle(current);
    }
  }
  g_music.fileCurrent = 0;
  return 0;
}

int IsMusicPlaying() {
  if (!g_music.fileCurrent) return 0;
  const int state = g_music.fileCurrentIsSound ? IsSoundPlaying(g_music.fileCurrent)
                                               : GetMusicHandleState(g_music.fileCurrent);
  return state == 1 ? 1 : 0;
}

// The sequencer's level is not touched: only streamed music follows the volume, and the
// setting is not kept for music started later.
int SetMusicVolume(int volume) {
  if (!IsSoundSystemInitialised()) return -1;
  if (g_music.fileCurrent && g_music.fileCurrentIsSound) SetSoundVolume(volume, g_music.fileCurrent);
  return 0;
}

// --- music data ----------------------------------------------------------------------------

int LoadMusicMem(const char* path) {
  if (!IsSoundSystemInitialised() || !path) return -1;
  const DataFile file = OpenDataFile(path);
  if (!file) return LogFormat("ミュージックファイル %s の読み込みに失敗しました in LoadMusicMem", path);
  SeekDataFile(file, 0, 2);
  const int64_t size = TellDataFile(file) > 0 ? TellDataFile(file) : 0;
  SeekDataFile(file, 0, 0);
  void* bytes = ENGINE_ALLOC(static_cast<size_t>(size > 0 ? size : 1));
  if (!bytes) {
    CloseDataFile(file);
    return LogFormat("ミュージックファイル %s を読み込むメモリ領域の確保に失敗しました in LoadMusicMem", path);
  }
  const size_t got = size ? ReadDataFile(bytes, 1, static_cast<size_t>(size), file) : 0;
  CloseDataFile(file);
  const int handle = CreateMusicFromImage(bytes, got);
  MemFree(bytes);
  return handle;
}

int AddMusicData() {
  if (!IsSoundSystemInitialised()) return -1;
  return AddHandle(&g_musicTable);
}

int CreateMusicFromImage(const void* image, size_t size) {
  if (!IsSoundSystemInitialised() || (!image && size)) return -1;
  const int handle = AddMusicData();
  if (handle == -1) return -1;
  MusicRecord* r = LookupMusic(handle);
  r->data = static_cast<uint8_t*>(ENGINE_ALLOC(size ? size : 1));
  if (!r->data) {
    DeleteHandle(&g_musicTable, handle);
    return LogText("ミュージックデータを一時的に保存しておくメモリ領域の確保に失敗しました\n");
  }
  if (size) std::memcpy(r->data, image, size);
  r->size = size;
  r->playing = 0;
  return handle;
}

int PlayMusicHandle(int handle, int playType) {
  if (!IsSoundSystemInitialised()) return -1;
  MusicRecord* r = LookupMusic(handle);
  if (!r) return -1;
  if (LookupMusic(g_music.currentHandle)) StopMusicHandle(g_music.currentHandle);
  DeleteTemporaryFile();
  if (!plat::MciWriteTemporaryFile(r->data, r->size, g_music.temporaryPath, sizeof g_music.temporaryPath)) {
    g_music.temporaryPath[0] = 0;
    return -1;
  }
  uint32_t id = 0;
  if (plat::MciOpenSequencer(g_music.temporaryPath, &id) < 0) {
    DeleteTemporaryFile();
    return -1;
  }
  uint32_t port = 0;
  if (plat::MciGetSequencerPort(id, &port) < 0) {
    plat::MciClose(id);
    LogText("ＭＩＤＩ演奏開始処理でエラーが起きました１\n");
    DeleteTemporaryFile();
    return -1;
  }
  if ((port & 0xFFFF) != plat::mci::kMidiMapperPort) {
    plat::MciClose(id);
    return LogText("ＭＩＤＩ演奏開始処理でエラーが起きました２\n");
  }
  if (plat::MciPlay(id, g_engine.mainWindow, false) < 0) {
    plat::MciClose(id);
    return LogText("ＭＩＤＩ演奏に失敗しました\n");
  }
  g_music.temporaryInUse = 1;
  g_music.sequencerPlaying = 1;
  g_music.deviceId = id;
  g_music.currentHandle = handle;
  g_music.loop = playType == kPlayLoop;
  r->playing = 1;
  r->started = 0;
  if (playType == kPlayWait) {
    // The synthesiser only moves while the output pulls audio: the wait gives it time.
    while (PumpMessages() == 0 && GetMusicHandleState(handle) == 1) plat::SleepMs(1);
    if (g_music.temporaryInUse) DeleteTemporaryFile();
  }
  return 0;
}

int StopMusicHandle(int handle) {
  if (!IsSoundSystemInitialised()) return -1;
  MusicRecord* r = LookupMusic(handle);
  if (!r) return -1;
  g_music.loop = 0;
  HandleMusicNotify();
  // Notifications already queued are taken now, while nothing plays.
  for (int i = 0; i < kPumpsAfterStop; ++i) PumpMessages();
  if (g_music.temporaryInUse) DeleteTemporaryFile();
  r = LookupMusic(handle);
  if (r) r->playing = r->started = 0;
  return 0;
}

int GetMusicHandleState(int handle) {
  if (!IsSoundSystemInitialised() || !LookupMusic(handle)) return -1;
  return g_music.sequencerPlaying;
}

int DeleteMusicHandle(int handle) {
  if (!IsSoundSystemInitialised() || !LookupMusic(handle)) return -1;
  if (GetMusicHandleState(handle) == 1) StopMusicHandle(handle);
  if (g_music.currentHandle == handle) g_music.currentHandle = -1;
  return DeleteHandle(&g_musicTable, handle);
}

int DeleteAllMusic() {
  if (!IsSoundSystemInitialised()) return -1;
  DeleteAllHandles(&g_musicTable, &DeleteMusicHandle);
  return 0;
}

// At a piece's end: play it again from the top when looping, otherwise close the device.
int HandleMusicNotify() {
  if (g_music.loop) {
    plat::MciPlay(g_music.deviceId, g_engine.mainWindow, true);
    g_music.sequencerPlaying = 1;
  } else if (g_music.sequencerPlaying) {
    plat::MciClose(g_music.deviceId);
    g_music.sequencerPlaying = 0;
  }
  return 0;
}

// --- hooks of start-up, shutdown and the pump ----------------------------------------------

// A notification names its device; one from a device closed since is old news.
void OnMusicNotify(uintptr_t, intptr_t lparam) {
  if (g_music.sequencerPlaying && static_cast<uint32_t>(lparam) != g_music.deviceId) return;
  HandleMusicNotify();
}

// State changes of the sequencer arrive as notifications: nothing to poll.
void PollMusic() {}

void StopMusicOnEnd() { StopMusicPlayback(); }

void ResetMusicState() {
  DeleteTemporaryFile();
  g_music.fileCurrent = 0;
  g_music.currentHandle = -1;
}

const char* MusicTemporaryPath() { return g_music.temporaryPath; }

// --- helpers -------------------------------------------------------------------------------

namespace {

void DeleteTemporaryFile() {
  if (g_music.temporaryPath[0]) plat::MciDeleteTemporaryFile(g_music.temporaryPath);
  g_music.temporaryPath[0] = 0;
  g_music.temporaryInUse = 0;
}

void DeleteFileCurrent() {
  const int current = g_music.fileCurrent;
  g_music.fileCurrent = 0;
  if (!current) return;
  if (g_music.fileCurrentIsSound) DeleteSoundHandle(current, 0);
  else DeleteMusicHandle(current);
}

// The private copy of the bytes is wiped before it goes.
void ReleaseMusicRecord(HandleRecord* record) {
  auto* r = reinterpret_cast<MusicRecord*>(record);
  if (r->data) std::memset(r->data, 0, r->size);
  MemFree(r->data);
  r->data = nullptr;
  r->size = 0;
}

}  // namespace

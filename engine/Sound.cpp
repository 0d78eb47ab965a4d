// Placeholder sound area until the sound system lands: the game runs silently.
#include "Areas.h"

int InitSoundSystem() { return -1; }
int EndSoundSystem() { return 0; }
void ProcessStreamSounds() {}
void StopMusicOnEnd() {}
void PollMusic() {}
void OnMusicNotify(uintptr_t, intptr_t) {}

// Sounds and music do nothing until the sound area lands.
#include "engine/Music.h"
#include "engine/Sound.h"
int LoadSoundFile(const char*, int, int) { return -1; }
int CreateSoundFromImage(const void*, size_t, int, int) { return -1; }
int PlaySoundHandle(int, int, int) { return -1; }
int StopSoundHandle(int) { return -1; }
int IsSoundPlaying(int) { return -1; }
int SetSoundVolume(int, int) { return -1; }
int DeleteSoundHandle(int, int) { return -1; }
int DeleteAllSounds(int) { return -1; }
int PlayMusicFile(const char*, int) { return -1; }
int StopMusicPlayback() { return 0; }
int IsMusicPlaying() { return 0; }
int SetMusicVolume(int) { return -1; }

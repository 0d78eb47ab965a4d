// Music: MIDI through the sequencer, other files as stream sounds.
#pragma once
#include <cstddef>

int PlayMusicFile(const char* path, int playType);
int StopMusicPlayback();
int IsMusicPlaying();
int SetMusicVolume(int volume);

// Music data handles: a MIDI file's bytes held in memory and played through the sequencer.
int LoadMusicMem(const char* path);
int AddMusicData();
int CreateMusicFromImage(const void* image, size_t size);
int PlayMusicHandle(int handle, int playType);
int StopMusicHandle(int handle);
int GetMusicHandleState(int handle);  // 1 playing, 0 not, -1 invalid
int DeleteMusicHandle(int handle);
int DeleteAllMusic();
// The main window's sequencer notification.
int HandleMusicNotify();

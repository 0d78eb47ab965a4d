// Sound effects: sound handles whose data sits in several playback buffers, and stream
// sounds refilled while they play.
#pragma once
#include <cstddef>

// Play types.
constexpr int kPlayWait = 0;        // return after the sound has ended
constexpr int kPlayBackground = 1;  // play once in the background
constexpr int kPlayLoop = 3;        // play in the background, looping

int LoadSoundFile(const char* path, int bufferCount, int unionHandle);
int CreateSoundFromImage(const void* image, size_t size, int bufferCount, int unionHandle);
int PlaySoundHandle(int handle, int playType, int topPosition);
int StopSoundHandle(int handle);
int IsSoundPlaying(int handle);
int SetSoundVolume(int volume, int handle);
int DeleteSoundHandle(int handle, int logFlag);
int DeleteAllSounds(int logFlag);

// How sounds made from now on are built: 0 (or 1) decodes them whole into memory, 2 keeps
// the file in memory and decodes while playing, 3 decodes while reading the file. -1 for
// other values.
int SetSoundDataType(int type);
int GetSoundDataType();

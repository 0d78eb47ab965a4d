// Music: MIDI through the sequencer, other files as stream sounds.
#pragma once
#include <cstddef>

int PlayMusicFile(const char* path, int playType);
int StopMusicPlayback();
int IsMusicPlaying();
int SetMusicVolume(int volume);

// Placeholder sound area until the sound system lands: the game runs silently.
#include "Areas.h"

int InitSoundSystem() { return -1; }
int EndSoundSystem() { return 0; }
void ProcessStreamSounds() {}
void StopMusicOnEnd() {}
void PollMusic() {}
void OnMusicNotify(uintptr_t, intptr_t) {}

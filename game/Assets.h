// The catalogue of pictures and sound effects, loaded once before the first screen.
#pragma once

// The picture names: "dat//" + name + ".dat". 100 entries; the first 90 are loaded.
extern const char kPictureNames[100][30];
// The sound-effect files; entries 0..17 are loaded.
extern const char* const kSoundFiles[18];

void LoadAssets();

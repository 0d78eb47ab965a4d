/*
 * Names the picture and sound files and fills g_game with the handles that the screens use by
 * index. LoadAssets starts a preload of the picture paths, loads the sounds, then makes the graphs
 * from the same paths and ends the preload. A name's place in its table is its index in
 * g_game.Pictures or g_game.Sounds, so moving an entry changes what the screens draw or play.
 */
#include "Assets.h"

#include <cstdio>
#include <cstring>

#include "Engine.h"
#include "Game.h"

const char kPictureNames[100][30] = {
    "title", "titlebac", "menu1", "menu2", "menu4", "menu4", "difbac", "dif1", "dif2", "dif3",
    "dif4", "dif5", "dif6", "dif7", "karsor", "engineer", "gosuko", "gunnota", "hacker", "JK",
    "pilot", "robo", "tiwawa", "utyuhikousi", "syokyuubac", "tyuukyuubac", "joukyuubac", "black",
    "white", "kur", "sir", "hai", "syuu", "time", "go", "win", "lose", "yes", "no", "ti", "com",
    "gameo", "gameobac", "confbac", "endibac", "endi1", "endi2", "staf", "savebac", "fire", "2",
    "3", "4", "5", "6", "7", "8", "delate", "delate2", "road2", "save1", "nodata", "stage",
    "talk1", "talk2", "save", "load", "talk3", "talk4", "bac", "roboa", "robob", "roboc", "robod",
    "roboe", "enga", "engb", "engc", "jka", "jkb", "jkc", "jkd", "jke", "tiwa", "hint", "hint2",
    "load", "talk3", "talk4", "8",
    // Never loaded.
    "save1", "nodata", "stage", "talk1", "talk2", "save", "load", "talk3", "talk4", "bac"};

const char* const kSoundFiles[18] = {
    "SE//kettei.mp3", "SE//can.mp3",    "SE//clk.mp3",    "SE//start.mp3", "SE//dame.mp3",
    "SE//seikai.mp3", "SE//sfx.mp3",    "SE//down.mp3",   "SE//change.mp3", "SE//fire.mp3",
    "SE//can.mp3",    "SE//clk.mp3",    "SE//start.mp3",  "SE//dame.mp3",  "SE//seikai.mp3",
    "SE//sfx.mp3",    "SE//down.mp3",   "SE//change.mp3"};

void LoadAssets() {
  // The pictures are decoded on a worker while the sounds load and the textures are made.
  char paths[90][64];
  // Points into paths, which stays alive until after EndPicturePreload.
  const char* list[90];
  for (int i = 0; i < 90; ++i) {
    std::snprintf(paths[i], sizeof paths[i], "dat//%.29s.dat", kPictureNames[i]);
    list[i] = paths[i];
  }
  PreloadPictureFiles(list, 90);
  for (int i = 0; i < 18; ++i) g_game.Sounds[i] = LoadSoundFile(kSoundFiles[i], 3, -1);
  SetMusicVolume(128);
  // Only sounds 0 to 14 are set to 40; the last three keep the volume they were loaded with.
  for (int i = 0; i < 15; ++i) SetSoundVolume(40, g_game.Sounds[i]);
  for (int i = 0; i < 90; ++i) g_game.Pictures[i] = LoadGraphFile(paths[i], 0);
  EndPicturePreload();
}

// What the start-up, shutdown and message-pump code of Window.cpp calls in the other
// areas, and what those areas call back. One line per hook, grouped by the area that
// defines it.
#pragma once
#include <cstdint>

#include "platform/Window.h"

// Log.cpp
int InitLog();
int IsLogFolderEmpty();
void PrepareScreenLog();       // StartEngine, last steps
void ReleaseScreenLogFont();   // EndEngine
int IsScreenLogEnabled();
int DrawScreenLog();

// Time.cpp
void QueryPerformanceCounterAtStart();  // notes the frequency and whether a counter exists
void ChooseTimer();                     // measures both clocks and logs the choice
void EndTimerPeriod();
int SeedRandom(int seed);
int GetTimeMs();

// Input.cpp
int InitInput();
int EndInput();
int RefreshInputAcquire();
void RefreshKeyboardState();
void InputRecordButtonPress(int button);  // 1 left, 2 right, 4 middle
void InputAddWheel(int rotation);
void InputSetMessageFlag(int which, int on);  // which 0: message 0x46F, 1: 0x470

// File.cpp / Archive.cpp
int SetFileAccessTable(const void* table);
void EndFileAccess();  // releases the archives no file uses

// GraphicsBase.cpp
int StartGraphics();
int EndGraphics();
int RestartGraphics();
void GetDrawScreenSize(int* width, int* height);
int SelectDrawTarget(int target);
int FlipPage(const plat::Rect* repaint);
int IsGraphicsStarted();
int HasGraphicsDevice();
int RegisteredGraphicsRestore();      // 1 when the program registered a restore function
int PresentOnceForActivation();       // -1 when the device turned out to be lost
void OnFrontScreenTimer();
void RepaintWindow(const plat::Rect& client);  // msg::Paint after start-up

// Font.cpp
int InitializeFontSystem();  // graphics start-up: the font table and the default font
int RecreateAllFonts();      // graphics restart: every font made again in its slot
int EndFontSystem();         // graphics end, before the graphs go: every font released

// Sound.cpp / Music.cpp
int InitSoundSystem();
int EndSoundSystem();
void ProcessStreamSounds();  // refills streams from the pump on single-processor machines
int SoundRefillsFromPump();  // 1 when no sound thread refills: one processor, or it did not start
void StopMusicOnEnd();
void PollMusic();
void OnMusicNotify(uintptr_t wparam, intptr_t lparam);

// PauseMenu.cpp: the pump hands over Esc (not a repeat) and the pad's menu request.
bool AsksForPauseMenu(const plat::Message& m);
bool IsKeyRepeat(const plat::Message& m);  // bit 30 of a key message: the key was already down
bool PauseMenuCanOpen();
bool PauseMenuIsOpen();
void RunPauseMenu();  // returns when the player resumes, quits or closes the window

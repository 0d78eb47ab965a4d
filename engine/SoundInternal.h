// What the sound half (Sound.cpp) and the music half (Music.cpp) of the sound area share,
// and the records tests look into.
#pragma once
#include <cstdint>

#include "Handle.h"
#include "SoundConvert.h"

namespace plat {
struct SoundBuffer;
}

constexpr int kMaxSoundBuffers = 10;
constexpr int kMaxStreamEntries = 3;
constexpr int kLongestStaticSeconds = 180;  // longer sounds are streamed
constexpr int kStreamSegments = 64;         // what was written where, for the stop position

enum SoundKind { kSoundStatic = 0, kSoundStream = 1 };

// SoundDataType: how new sounds are built.
enum SoundDataTypes {
  kSoundDataDecodeAll = 0,    // decode everything now, a static sound
  kSoundDataDecodeAllToo = 1, // treated as 0
  kSoundDataKeepFile = 2,     // keep the undecoded file in memory, decode while playing
  kSoundDataReadFile = 3,     // decode while reading the file itself
};

struct PlaybackBuffer {
  int inUse;
  plat::SoundBuffer* buffer;
};

struct StreamEntry {
  int8_t repeatCount;  // -1: for ever from the loop start; 0: once
  int dataType;
  void* bytes;  // the source held in memory, when the data type keeps it
  size_t size;
  StreamData source;  // a file stream, or a memory stream over bytes
  SoundConverter converter;  // set up in place: it must not move afterwards
  int64_t loopStart;         // samples
};

// A run of entry data written into the ring, so that a stop can tell which entry position
// the play cursor had reached.
struct StreamSegment {
  uint32_t ringOffset, length;
  int entry, repeat;
  int64_t entryPosition;  // bytes into the entry at ringOffset
};

struct SoundRecord;

struct StreamState {
  StreamEntry entries[kMaxStreamEntries];
  int entryCount;
  int playType;
  uint32_t ringSize;
  int64_t writePosition;  // -1 until the first fill after a start
  uint32_t boundary;
  int currentEntry, repeatCounter;
  int64_t entryWritten;  // bytes of the current entry written so far
  int dataEnded;
  uint32_t endWritePosition, endPlayCursor;
  uint64_t playedSinceEnd;
  uint32_t lastCursor;
  int64_t totalSamples;
  int sharedWith;     // handle of the stream sound whose ring this one uses, or -1
  int sharerCount;    // stream sounds using this one's ring
  int waitingForDelete;
  int ringUser;       // on a ring's owner: the handle feeding the ring now
  StreamSegment segments[kStreamSegments];
  int segmentCount, segmentNext;
  SoundRecord* prev;  // the refill list
  SoundRecord* next;
  int listed;
};

struct SoundRecord {
  HandleRecord header;
  PlaybackBuffer buffers[kMaxSoundBuffers];
  PcmDescription format;
  int kind;
  uint32_t pcmSize;  // bytes of a static sound's buffers
  uint64_t sourceKey[2];  // of the file image a static sound was decoded from (0 when none)
  size_t sourceSize;
  int bufferCount;
  int currentBuffer;
  int volume, pan, frequency;
  int nextPlayFlags[3];   // volume, pan, frequency for the next play only
  int nextPlayValues[3];
  StreamState* stream;  // stream sounds only
};

extern HandleTable g_soundTable;
extern HandleTable g_musicTable;

// The start and end of the sound system (StartEngine and EndEngine call them).
int InitializeSoundSystem();
int TerminateSoundSystem();
int IsSoundSystemInitialised();
// The refill thread of machines with more than one processor: 0, or -1 when it cannot
// start. While none runs, the message pump refills the streams.
int StartSoundThread();
void StopSoundThread();

SoundRecord* LookupSound(int handle);
// A new empty record, or the record under a handle given out before; its handle or -1.
int AddSoundData(int handle);
// Adds one entry to a stream sound. The stream passes to the sound: it is closed once its
// bytes are read (data types 0 to 2), kept for reading while playing (3), or closed on
// failure.
int AddSreamSound(const StreamData& source, int repeatCount, int handle, int dataType, int unionHandle);
// Volume 0-255 as hundredths of a decibel.
int SoundVolumeToHundredthsDb(int volume);

// Music.cpp: at the sound system's end, after all music is deleted, removes the last MIDI
// temporary file and forgets the current music.
void ResetMusicState();
// The MIDI temporary file of the latest play ("" when none), for tests.
const char* MusicTemporaryPath();

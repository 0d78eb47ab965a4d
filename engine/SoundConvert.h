// Sound decoding: a converter set up on a byte stream finds out what the bytes are (WAVE
// with PCM, WAVE with a compressed format, Ogg Vorbis, MPEG audio, or whatever the media
// decoder takes), reports the PCM format and length, and hands out PCM in any portion size.
// Sound.cpp decodes short sounds with it at load time and feeds stream sounds from it.
// A converter is used by one thread at a time (the sound lock covers it).
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/File.h"
#include "platform/WaveFormat.h"

namespace plat {
struct AcmStream;
}

// The 18-byte wave format record of decoded sound; always PCM, extra size 0.
using PcmDescription = plat::WaveFormat;

enum SoundConvertMethod {
  kConvertWavePcm = 0,     // WAVE PCM read straight from the stream
  kConvertAcm = 1,         // compressed WAVE or MPEG audio through the compression service
  kConvertOgg = 2,         // Ogg Vorbis through vorbisfile
  kConvertMemoryPcm = 3,   // decoded whole by the media decoder, held in memory
};

struct SoundConverter {
  int setUp;
  int endOfData;
  int method;
  StreamData stream;  // not owned: its owner closes it

  // WAVE: where the "fmt " chunk's data is; all inputs: where the payload is.
  int64_t fmtOffset, fmtSize;
  int64_t dataStart, dataSize;

  PcmDescription format;

  struct {
    uint8_t* sourceFormat;  // the source format record with its codec fields
    int mpeg;               // 1 when the payload is MPEG audio frames
    plat::AcmStream* main;
    plat::AcmStream* preroll;
    uint8_t* payload;  // the whole compressed payload
    uint32_t payloadSize;
    uint32_t readOffset;
    int64_t totalSamples;  // -1 when not counted (WAVE input)
    uint32_t prerollProduced, prerollConsumed;
    uint8_t* scratch;
    uint32_t portion;  // compressed bytes offered per conversion step
  } acm;

  struct {
    void* file;  // vorbisfile's reader state
    int open;
    int wordSize;
  } ogg;

  struct {
    uint8_t* pcm;
    size_t capacity, used, readOffset;
  } memory;

  uint8_t* buffer;  // one step's output
  uint32_t bufferSize, valid, readOffset;
  int64_t position;  // PCM bytes delivered since the start of the data
  int64_t prerollTarget;  // bytes; the pre-roll stream keeps decoding up to just before it
};

// 0, or -1 when no method accepts the data (nothing stays allocated then).
int SetupSoundConverter(const StreamData& stream, SoundConverter* converter);
const PcmDescription* GetSoundConverterFormat(const SoundConverter* converter);
int64_t GetSoundConverterTotalSize(SoundConverter* converter);
// Bytes delivered; fewer than asked at the end of the data.
size_t ReadSoundConverter(SoundConverter* converter, void* dest, size_t bytes);
void SeekSoundConverter(SoundConverter* converter, int64_t sample);
// Where the pre-roll stream should stay just behind (a loop start), in samples.
void SetSoundConverterPrerollTarget(SoundConverter* converter, int64_t sample);
// Decodes from the start into dest, at most bytes of it; the bytes written.
size_t DecodeSoundConverterInto(SoundConverter* converter, void* dest, size_t bytes);
// Decodes the whole sound into a new block (free with MemFree); -1 when it cannot be allocated.
int DecodeAllSoundConverter(SoundConverter* converter, void** pcm, size_t* size, PcmDescription* format);
int ReleaseSoundConverter(SoundConverter* converter);
// A name for the method, for tools and logs.
const char* SoundConverterMethodName(const SoundConverter* converter);

// A RIFF WAVE file image in a new block (free with MemFree); -1 on allocation failure.
int BuildWaveFileImage(const void* format, size_t formatSize, const void* pcm, size_t pcmSize,
                       void** image, size_t* imageSize);

// --- the parts the converter is made of, for tests and fuzzing ------------------------

// An MPEG audio frame header.
struct MpegFrameHeader {
  int mpeg1;     // 1 for MPEG-1, 0 for MPEG-2 (low sampling frequencies)
  int layer;     // 0 = Layer I, 1 = Layer II, 2 = Layer III
  int bitrate;   // kbit/s
  int frequency; // Hz
  int padding;
  int channels;
  int frameLength;     // bytes, header included
  int samplesPerFrame;
};
constexpr int kMpegNotAHeader = -1;  // no sync word
constexpr int kMpegBadHeader = -2;   // a sync word with a reserved or unusable field
int ParseMpegFrameHeader(const uint8_t h[4], MpegFrameHeader* out);

// What the frame scan of an MPEG audio stream found.
struct MpegScan {
  int64_t streamSize;
  int64_t leadingTag;   // bytes of the ID3 version 2 tag before the frames (0 = none)
  int64_t trailingTag;  // 128 when the stream ends in an ID3 version 1 "TAG" block
  int64_t firstFrame;   // offset of the first frame
  int64_t payloadEnd;   // end of the last frame, within the usable part of the stream
  int64_t frames;
  int64_t totalSamples;
  MpegFrameHeader first;
};
// 0, or -1 when the stream does not hold MPEG audio frames as the converter takes them.
int ScanMpegFrames(const StreamData& stream, MpegScan* out);

// The chunks of a RIFF WAVE stream the converter needs.
struct WaveChunks {
  int64_t fmtOffset, fmtSize;
  PcmDescription fmt;  // the first 18 bytes of the "fmt " data, zero-filled
  int64_t dataStart, dataSize;  // dataSize as the chunk states it
};
// 0, or -1 when the stream is not a WAVE file whose chunks the converter can walk.
int WalkWaveChunks(const StreamData& stream, WaveChunks* out);

// The compression service's functions, from "msacm32.dll". The sound system loads them at
// its start and frees them at its end; a converter used without it loads them itself.
int LoadAcmLibrary();
void FreeAcmLibrary();

// OggGlue.cpp: method 2.
int OggOpen(SoundConverter* converter);  // 0 when the stream is Ogg Vorbis
int OggRead(SoundConverter* converter, uint8_t* dest, uint32_t bytes);  // bytes, 0 at the end
int OggSeek(SoundConverter* converter, int64_t sample);
int64_t OggTotalSamples(SoundConverter* converter);
void OggClose(SoundConverter* converter);

// Sound decoding: the converter that turns WAVE, MPEG audio and Ogg Vorbis bytes into PCM.
// Detection tries WAVE PCM, compressed WAVE, Ogg Vorbis, MPEG audio and last the media
// decoder, in that order; the first that accepts the data wins. Compressed payloads are
// read into memory once, so conversion steps never touch the stream again.
#include "SoundConvert.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/Log.h"
#include "engine/Memory.h"
#include "engine/Window.h"
#include "platform/AudioCompression.h"
#include "platform/MediaDecoder.h"
#include "platform/Modules.h"
#include "platform/SoundBuffers.h"

namespace {

// Entry points of the system's audio compression service, looked up by name at run time in
// LoadAcmLibrary. A member stays null when the library or that function is absent, so code that
// starts using the table asks AcmReady first.
struct AcmFunctions {
  plat::Module* module;
  plat::AcmFormatSuggestFn formatSuggest;
  plat::AcmStreamOpenFn streamOpen;
  plat::AcmStreamCloseFn streamClose;
  plat::AcmMetricsFn metrics;
  plat::AcmStreamPrepareHeaderFn prepareHeader;
  plat::AcmStreamConvertFn convert;
  plat::AcmStreamUnprepareHeaderFn unprepareHeader;
  plat::AcmStreamSizeFn streamSize;
};
AcmFunctions g_acm;

constexpr uint32_t kPortionBytes = 2048;     // compressed bytes per conversion step
constexpr int64_t kPrerollLead = 10240;      // the pre-roll stream stays this far behind its target
constexpr int64_t kTrailingTagBytes = 128;   // an ID3 version 1 block
// Lower bound for the block that holds a source format. It applies when the service cannot name
// its largest format, or names one smaller than this.
constexpr uint32_t kSmallestFormatBlock = 30;
constexpr uint32_t kOggStepBytes = 4096;
constexpr size_t kMediaGrowBytes = 1048576;

// --- byte-stream helpers -----------------------------------------------------------------

size_t ReadBytes(const StreamData& s, void* out, size_t n) { return n ? StreamRead(out, 1, n, &s) : 0; }
// A short read counts as failure, so callers never parse a half-filled header. Asking for 0 bytes
// succeeds without touching the stream.
bool ReadExact(const StreamData& s, void* out, size_t n) { return ReadBytes(s, out, n) == n; }

// Measures by seeking to the end, then puts the stream back where it was, so it can be called in
// the middle of parsing. A failed tell gives 0, which callers then treat as an empty stream.
int64_t StreamSize(const StreamData& s) {
  const int64_t at = StreamTell(&s);
  StreamSeek(&s, 0, 2);
  const int64_t size = StreamTell(&s);
  StreamSeek(&s, at, 0);
  return size < 0 ? 0 : size;
}

// The top byte is cast before its shift because 0x80 or more shifted by 24 would run into the sign
// bit of an int. The bytes 24 08 00 00 give 0x0824, which is 2084.
uint32_t Le32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void PutLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// The sound buffers take 8- or 16-bit PCM, mono or stereo, at 100 to 200000 Hz; a decoder
// delivering anything else would give a sound that cannot be played at all.
bool IsPlayablePcm(const PcmDescription& f) {
  // blockAlign has to agree with the other fields, since seeks and sizes multiply by it: 2
  // channels of 16 bits must give 4. The channel and bit tests come first, so a zeroed record is
  // refused here too.
  return f.formatTag == plat::wave::kPcm && (f.channels == 1 || f.channels == 2) &&
         (f.bitsPerSample == 8 || f.bitsPerSample == 16) &&
         f.blockAlign == f.channels * f.bitsPerSample / 8 &&
         f.samplesPerSec >= plat::sound::kFrequencyMin && f.samplesPerSec <= plat::sound::kFrequencyMax;
}

// The library may load and still lack a function, so each pointer is tested and not just the
// module. The methods that use the service decline when this is false, and detection moves on.
bool AcmReady() {
  return g_acm.formatSuggest && g_acm.streamOpen && g_acm.streamClose && g_acm.metrics &&
         g_acm.prepareHeader && g_acm.convert && g_acm.unprepareHeader && g_acm.streamSize;
}

// Calls through the table without a check, so AcmReady must have been true before. The result is
// never below kSmallestFormatBlock, which leaves room for the extra fields BuildMpegFormat writes
// behind the record.
uint32_t LargestFormatSize() {
  uint32_t largest = kSmallestFormatBlock;
  if (g_acm.metrics(plat::acm::kMetricMaxSizeFormat, &largest) < 0) largest = kSmallestFormatBlock;
  return std::max<uint32_t>(largest, kSmallestFormatBlock);
}

void ReleaseMethodState(SoundConverter* c);
int StepMethod(SoundConverter* c);
void SeekTo(SoundConverter* c, int64_t target);

}  // namespace

// --- public operations -------------------------------------------------------------------

namespace {
int SetupWavePcm(SoundConverter* c);
int SetupWaveAcm(SoundConverter* c);
int SetupOgg(SoundConverter* c);
int SetupMpeg(SoundConverter* c);
int SetupMediaGraph(SoundConverter* c);
}  // namespace

// Fills the converter from scratch, so one that is still set up must be released first or its
// memory and streams are lost. On failure setUp stays 0, which makes later reads give 0 bytes and
// seeks do nothing.
int SetupSoundConverter(const StreamData& stream, SoundConverter* c) {
  *c = SoundConverter{};
  c->stream = stream;
  // The result is not checked: without the library only the two methods built on it decline, while
  // plain PCM, Ogg Vorbis and the media decoder still get their turn.
  if (!g_acm.module) LoadAcmLibrary();
  static int (*const kMethods[])(SoundConverter*) = {SetupWavePcm, SetupWaveAcm, SetupOgg, SetupMpeg,
                                                     SetupMediaGraph};
  bool accepted = false;
  for (auto setup : kMethods) {
    // The previous method may have left the stream anywhere, so each one starts from the
    // beginning.
    StreamSeek(&c->stream, 0, 0);
    if (setup(c) == 0) {
      accepted = true;
      break;
    }
    // The setup functions return at the first failure without cleaning up. Whatever they had
    // allocated or opened is dropped here, before the next method fills the same fields.
    ReleaseMethodState(c);
  }
  if (!accepted) return -1;
  // Allocated only now because the accepted method chooses bufferSize. The steps may write that
  // many bytes in one go.
  c->buffer = static_cast<uint8_t*>(ENGINE_ALLOC(c->bufferSize));
  if (!c->buffer) {
    ReleaseMethodState(c);
    return -1;
  }
  c->valid = c->readOffset = 0;
  c->position = 0;
  c->setUp = 1;
  return 0;
}

// The pointer leads into the converter itself, so it lasts only as long as the converter and
// changes when that is set up again.
const PcmDescription* GetSoundConverterFormat(const SoundConverter* c) { return &c->format; }

// Gives the size in bytes of PCM, not of compressed data. It can be an estimate, so callers must
// go by the count a read returns.
int64_t GetSoundConverterTotalSize(SoundConverter* c) {
  switch (c->method) {
    case kConvertWavePcm: return c->dataSize;
    case kConvertAcm: {
      // MPEG audio had its frames counted during setup: 100 frames of 1152 samples at 4 bytes per
      // sample give 460800 bytes. Compressed WAVE has -1 here and asks the service for an estimate
      // instead.
      if (c->acm.totalSamples >= 0) return c->acm.totalSamples * c->format.blockAlign;
      uint32_t estimate = 0;
      if (c->acm.payloadSize == 0 ||
          g_acm.streamSize(c->acm.main, c->acm.payloadSize, &estimate, plat::acm::kSizeSource) < 0)
        return 0;
      return estimate;
    }
    // The factor 2 is the bytes per sample of one channel, so this counts 16-bit output.
    case kConvertOgg: return int64_t{c->format.channels} * 2 * OggTotalSamples(c);
    case kConvertMemoryPcm: return static_cast<int64_t>(c->memory.used);
  }
  return 0;
}

// Delivers up to the requested bytes and returns fewer only when the data ends. Once endOfData is
// set each call gives 0 until a seek clears it. The buffer holds valid unread bytes from
// readOffset on, and position is the PCM offset of the first of them.
size_t ReadSoundConverter(SoundConverter* c, void* dest, size_t bytes) {
  if (!c->setUp || c->endOfData) return 0;
  auto* out = static_cast<uint8_t*>(dest);
  size_t done = 0;
  while (done < bytes) {
    // The destination must have room for a full bufferSize, since a step may write that much. With
    // a 4096-byte buffer, full steps and a request for 10000, two steps go straight to the
    // destination. The last 1808 bytes are copied from a third, which leaves 2288 for the next
    // call.
    if (c->valid == 0 && bytes - done >= c->bufferSize) {
      // Room for a whole step: it writes into the destination itself, saving a copy.
      uint8_t* own = c->buffer;
      c->buffer = out + done;
      const int step = StepMethod(c);
      // Restored before the result is looked at, so no way out of the loop leaves buffer pointing
      // into the caller's memory, which ReleaseSoundConverter would then free.
      c->buffer = own;
      if (step < 0) {
        c->endOfData = 1;
        break;
      }
      done += c->valid;
      c->position += c->valid;
      c->valid = c->readOffset = 0;
      continue;
    }
    if (c->valid == 0) {
      c->readOffset = 0;
      if (StepMethod(c) < 0) {
        c->endOfData = 1;
        break;
      }
    }
    const size_t n = std::min<size_t>(c->valid, bytes - done);
    std::memcpy(out + done, c->buffer + c->readOffset, n);
    c->readOffset += static_cast<uint32_t>(n);
    c->valid -= static_cast<uint32_t>(n);
    c->position += static_cast<int64_t>(n);
    done += n;
  }
  return done;
}

void SeekSoundConverter(SoundConverter* c, int64_t sample) {
  if (!c->setUp) return;
  // Callers count in samples and the converter in bytes: sample 1000 of 16-bit stereo is byte
  // 4000. Negative samples go to the start.
  const int64_t target = std::max<int64_t>(sample, 0) * c->format.blockAlign;
  // A seek this close to where the data already is would only cost a decoder restart; it
  // still clears the end of data, as every seek does.
  if (std::llabs(target - c->position) < 16) {
    c->endOfData = 0;
    return;
  }
  SeekTo(c, target);
}

// Only stores the target. The work is done bit by bit in PrerollStep as the main stream is read,
// so the target has an effect only for sounds that go through the compression service.
void SetSoundConverterPrerollTarget(SoundConverter* c, int64_t sample) {
  c->prerollTarget = std::max<int64_t>(sample, 0) * c->format.blockAlign;
}

// Decodes from the beginning whatever was read before. Plain PCM goes from the stream to the
// destination in one read, past the step buffer, and the other methods use the normal read loop.
size_t DecodeSoundConverterInto(SoundConverter* c, void* dest, size_t bytes) {
  if (c->position != 0) SeekTo(c, 0);
  if (c->method != kConvertWavePcm) return ReadSoundConverter(c, dest, bytes);
  StreamSeek(&c->stream, c->dataStart, 0);
  const size_t got = ReadBytes(c->stream, dest, bytes);
  c->position = static_cast<int64_t>(got);
  c->valid = 0;
  // Reading exactly the whole data chunk also counts as the end, although that read was not short.
  // A smaller request leaves the converter ready to continue after it.
  if (got < bytes || static_cast<int64_t>(bytes) == c->dataSize) c->endOfData = 1;
  return got;
}

// Hands the caller a new block that the caller must free. size is what was really decoded, which
// can be less than the block holds when the total was an estimate.
int DecodeAllSoundConverter(SoundConverter* c, void** pcm, size_t* size, PcmDescription* format) {
  *pcm = nullptr;
  *size = 0;
  const int64_t total = std::max<int64_t>(GetSoundConverterTotalSize(c), 0);
  // An empty sound still gets a block of one byte, so a null pointer means failed allocation and
  // nothing else.
  auto* block = static_cast<uint8_t*>(ENGINE_ALLOC(static_cast<size_t>(std::max<int64_t>(total, 1))));
  if (!block) return -1;
  *size = DecodeSoundConverterInto(c, block, static_cast<size_t>(total));
  *pcm = block;
  if (format) *format = c->format;
  return 0;
}

// Frees what the converter allocated but does not close the stream, which stays with whoever
// supplied it. With setUp at 0, later reads and seeks do nothing.
int ReleaseSoundConverter(SoundConverter* c) {
  ReleaseMethodState(c);
  MemFree(c->buffer);
  c->buffer = nullptr;
  c->setUp = 0;
  return 0;
}

const char* SoundConverterMethodName(const SoundConverter* c) {
  switch (c->method) {
    case kConvertWavePcm: return "WAVE PCM";
    case kConvertAcm: return c->acm.mpeg ? "MPEG audio (compression service)" : "compressed WAVE (compression service)";
    case kConvertOgg: return "Ogg Vorbis";
    case kConvertMemoryPcm: return "media decoder (PCM in memory)";
  }
  return "none";
}

// Builds a complete WAVE file in memory for code that wants a file and not bare PCM. The caller
// owns the image, and both outputs stay empty on failure.
int BuildWaveFileImage(const void* format, size_t formatSize, const void* pcm, size_t pcmSize, void** image,
                       size_t* imageSize) {
  *image = nullptr;
  *imageSize = 0;
  // The 28 bytes are 12 for the RIFF header and 8 for each of the two chunk headers. An 18-byte
  // format with 1000 bytes of PCM gives 1046. The sum is made in 64 bits so that the test against
  // the 32-bit size fields sees the true value.
  const uint64_t size = uint64_t{formatSize} + pcmSize + 28;
  uint8_t* out = size <= UINT32_MAX ? static_cast<uint8_t*>(ENGINE_ALLOC(static_cast<size_t>(size))) : nullptr;
  if (!out) return LogText("仮WAVEファイルイメージ用のメモリ確保に失敗しました\n");
  std::memcpy(out, "RIFF", 4);
  // A RIFF size leaves out its own 8-byte header: an image of 1046 bytes stores 1038.
  PutLe32(out + 4, static_cast<uint32_t>(size - 8));
  std::memcpy(out + 8, "WAVEfmt ", 8);
  PutLe32(out + 16, static_cast<uint32_t>(formatSize));
  if (formatSize) std::memcpy(out + 20, format, formatSize);
  uint8_t* data = out + 20 + formatSize;
  std::memcpy(data, "data", 4);
  PutLe32(data + 4, static_cast<uint32_t>(pcmSize));
  if (pcmSize) std::memcpy(data + 8, pcm, pcmSize);
  *image = out;
  *imageSize = static_cast<size_t>(size);
  return 0;
}

// Returns 0 as soon as the module is loaded, even if a function was not found in it; AcmReady
// tells whether the service can be used. After a failed load the module stays null, so the next
// setup tries again.
int LoadAcmLibrary() {
  if (g_acm.module) return 0;
  plat::Module* m = plat::LoadModule("msacm32.dll");
  if (!m) return -1;
  g_acm.module = m;
  g_acm.formatSuggest = reinterpret_cast<plat::AcmFormatSuggestFn>(plat::GetModuleFunction(m, "acmFormatSuggest"));
  g_acm.streamOpen = reinterpret_cast<plat::AcmStreamOpenFn>(plat::GetModuleFunction(m, "acmStreamOpen"));
  g_acm.streamClose = reinterpret_cast<plat::AcmStreamCloseFn>(plat::GetModuleFunction(m, "acmStreamClose"));
  g_acm.metrics = reinterpret_cast<plat::AcmMetricsFn>(plat::GetModuleFunction(m, "acmMetrics"));
  g_acm.prepareHeader =
      reinterpret_cast<plat::AcmStreamPrepareHeaderFn>(plat::GetModuleFunction(m, "acmStreamPrepareHeader"));
  g_acm.convert = reinterpret_cast<plat::AcmStreamConvertFn>(plat::GetModuleFunction(m, "acmStreamConvert"));
  g_acm.unprepareHeader =
      reinterpret_cast<plat::AcmStreamUnprepareHeaderFn>(plat::GetModuleFunction(m, "acmStreamUnprepareHeader"));
  g_acm.streamSize = reinterpret_cast<plat::AcmStreamSizeFn>(plat::GetModuleFunction(m, "acmStreamSize"));
  return 0;
}

// Converters with open conversion streams must be released first, because closing those streams
// goes through this table. Clearing it makes AcmReady false and lets a later LoadAcmLibrary start
// over.
void FreeAcmLibrary() {
  if (g_acm.module) plat::FreeModule(g_acm.module);
  g_acm = AcmFunctions{};
}

// --- MPEG audio frames -------------------------------------------------------------------

int ParseMpegFrameHeader(const uint8_t h[4], MpegFrameHeader* out) {
  // Bit rates in kbit/s by [MPEG-1 or MPEG-2][layer I, II, III][index].
  static constexpr int kBitrates[2][3][15] = {
      {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
       {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
       {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
      {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
  static constexpr int kFrequencies[2][3] = {{22050, 24000, 16000}, {44100, 48000, 32000}};
  // Twelve set bits mark a header. The test also leaves out streams whose version bits begin with
  // 0, the MPEG 2.5 extension, for which the tables here have no column.
  if (h[0] != 0xFF || (h[1] & 0xF0) != 0xF0) return kMpegNotAHeader;
  MpegFrameHeader f{};
  f.mpeg1 = (h[1] >> 3) & 1;
  // The header counts layers backwards: bits 3, 2 and 1 become 0, 1 and 2 for layers I, II and
  // III. Bits 0 are reserved, become 3 and are refused below before they can index a table.
  f.layer = 3 - ((h[1] >> 1) & 3);
  const int bitrateIndex = h[2] >> 4;
  const int frequencyIndex = (h[2] >> 2) & 3;
  // Free-format streams (index 0) carry no frame length in the header; they are not taken.
  if (f.layer == 3 || bitrateIndex == 0 || bitrateIndex == 15 || frequencyIndex == 3) return kMpegBadHeader;
  // For the bytes FF FB 90 00 the fields are MPEG-1, layer III, bit rate index 9 and frequency
  // index 0, which gives 128 kbit/s at 44100 Hz in two channels.
  f.bitrate = kBitrates[f.mpeg1 ? 0 : 1][f.layer][bitrateIndex];
  f.frequency = kFrequencies[f.mpeg1][frequencyIndex];
  f.padding = (h[2] >> 1) & 1;
  f.channels = (h[3] >> 6) == 3 ? 1 : 2;
  if (f.layer == 0) {
    f.frameLength = (12000 * f.bitrate / f.frequency + f.padding) * 4;
    f.samplesPerFrame = 384;
  } else if (f.layer == 1 || f.mpeg1) {
    // The integer division drops the fraction, and the padding bit makes up for it in some frames.
    // 128 kbit/s at 44100 Hz gives 417 bytes, or 418 with padding.
    f.frameLength = 144000 * f.bitrate / f.frequency + f.padding;
    f.samplesPerFrame = 1152;
  } else {
    // MPEG-2 layer III frames carry half the samples, so the factor is halved as well: 64 kbit/s
    // at 24000 Hz gives 192 bytes.
    f.frameLength = 72000 * f.bitrate / f.frequency + f.padding;
    f.samplesPerFrame = 576;
  }
  *out = f;
  return 0;
}

namespace {

// Expects the stream at its start and returns 0 when no tag is there. The result includes the
// 10-byte tag header, so it is directly the offset of the first byte behind the tag.
int64_t LeadingTagBytes(const StreamData& s) {
  uint8_t id[10];
  if (!ReadExact(s, id, 3) || std::memcmp(id, "ID3", 3) != 0 || !ReadExact(s, id + 3, 7)) return 0;
  // The size bytes are taken whole, as the tag writers of the time wrote them.
  int64_t bytes = ((int64_t{id[6]} * 128 + id[7]) * 128 + id[8]) * 128 + id[9] + 10;
  if (id[3] == 4 && (id[5] & 0x10)) bytes += 10;  // the footer
  return bytes;
}

// Moves the stream, so the caller has to seek again afterwards. A stream of 128 bytes or less is
// never taken for a tag, since no audio would be left in front of it.
int64_t TrailingTagBytes(const StreamData& s, int64_t size) {
  if (size <= kTrailingTagBytes) return 0;
  uint8_t tag[3];
  StreamSeek(&s, size - kTrailingTagBytes, 0);
  return ReadExact(s, tag, 3) && std::memcmp(tag, "TAG", 3) == 0 ? kTrailingTagBytes : 0;
}

// Reads up to the next sync word; false at the end of the stream or of the usable part.
bool FindSync(const StreamData& s, int64_t usableEnd, uint8_t h[4], int64_t* offset) {
  uint8_t b = 0;
  for (;;) {
    if (StreamTell(&s) >= usableEnd || !ReadExact(s, &b, 1)) return false;
    // The byte after an 0xFF need not be looked at twice: if it were itself an 0xFF, it would pass
    // the test for the second header byte.
    if (b != 0xFF) continue;
    if (!ReadExact(s, h + 1, 1)) return false;
    if ((h[1] & 0xF0) != 0xF0) continue;
    h[0] = b;
    *offset = StreamTell(&s) - 2;
    return ReadExact(s, h + 2, 2);
  }
}

}  // namespace

// Walks from header to header without decoding, to count samples and find where the audio begins
// and ends. Bytes between frames are skipped by FindSync, but a header that cannot be parsed
// refuses the whole stream, which keeps other data with a chance sync pattern from being taken as
// MPEG audio.
int ScanMpegFrames(const StreamData& s, MpegScan* out) {
  *out = MpegScan{};
  out->streamSize = StreamSize(s);
  StreamSeek(&s, 0, 0);
  out->leadingTag = LeadingTagBytes(s);
  out->trailingTag = TrailingTagBytes(s, out->streamSize);
  const int64_t usableEnd = out->streamSize - out->trailingTag;
  StreamSeek(&s, out->leadingTag, 0);
  uint8_t h[4];
  int64_t offset = 0;
  while (FindSync(s, usableEnd, h, &offset)) {
    MpegFrameHeader frame;
    // A length of 0 would seek back to the same header and never finish.
    if (ParseMpegFrameHeader(h, &frame) < 0 || frame.frameLength == 0) return -1;
    if (out->frames == 0) {
      out->first = frame;
      out->firstFrame = offset;
    }
    ++out->frames;
    out->totalSamples += frame.samplesPerFrame;
    const int64_t end = offset + frame.frameLength;
    // A last frame that is cut off still counts, but the payload stops at the usable end. With a
    // usable end of 10000, a frame at 9800 of 417 bytes would reach 10217, so payloadEnd is 10000.
    out->payloadEnd = std::min(end, usableEnd);
    if (end >= usableEnd) return 0;
    StreamSeek(&s, end, 0);
  }
  // Reached when FindSync finds no further header: enough if at least one frame came before.
  return out->frames > 0 ? 0 : -1;
}

// --- WAVE chunks -------------------------------------------------------------------------

namespace {

// The id has no terminating zero, so it is compared as four bytes with memcmp and never as a
// string.
struct ChunkHeader {
  char id[4];
  uint32_t size;
};

bool ReadChunkHeader(const StreamData& s, ChunkHeader* c) {
  uint8_t raw[8];
  if (!ReadExact(s, raw, 8)) return false;
  std::memcpy(c->id, raw, 4);
  c->size = Le32(raw + 4);
  return true;
}

bool IsChunk(const ChunkHeader& c, const char* id) { return std::memcmp(c.id, id, 4) == 0; }

}  // namespace

// Finds the format and data chunks without judging the format, which lets the PCM and the
// compressed method share it. The format must come first, or directly after a bext chunk. The data
// size is reported as the header claims it, and callers limit it with ClampToStream.
int WalkWaveChunks(const StreamData& s, WaveChunks* out) {
  *out = WaveChunks{};
  const int64_t size = StreamSize(s);
  StreamSeek(&s, 0, 0);
  uint8_t head[12];
  if (!ReadExact(s, head, 8) || std::memcmp(head, "RIFF", 4) != 0) return -1;
  if (!ReadExact(s, head + 8, 4) || std::memcmp(head + 8, "WAVE", 4) != 0) return -1;
  ChunkHeader c;
  if (!ReadChunkHeader(s, &c)) return -1;
  if (IsChunk(c, "bext")) {
    StreamSeek(&s, c.size, 1);
    if (!ReadChunkHeader(s, &c)) return -1;
  }
  if (!IsChunk(c, "fmt ")) return -1;
  out->fmtOffset = StreamTell(&s);
  out->fmtSize = c.size;
  // Callers allocate and read a block of fmtSize bytes, so a size the stream cannot hold is
  // refused here.
  if (out->fmtSize > size - out->fmtOffset) return -1;
  // A longer chunk is cut to the record, and a shorter one leaves the remaining fields as the
  // reset above set them. A 16-byte chunk, for example, has no extraSize.
  const size_t head18 = static_cast<size_t>(std::min<int64_t>(out->fmtSize, sizeof(PcmDescription)));
  if (!ReadExact(s, &out->fmt, head18)) return -1;
  StreamSeek(&s, out->fmtOffset + out->fmtSize, 0);
  for (;;) {
    if (!ReadChunkHeader(s, &c)) return -1;
    if (IsChunk(c, "data")) break;
    // RIFF chunks start at even offsets: a chunk of 5 bytes is followed by one byte of padding, so
    // 6 are skipped. The loop ends at the latest when the stream has no further header.
    StreamSeek(&s, int64_t{c.size} + (c.size & 1), 1);
  }
  out->dataStart = StreamTell(&s);
  out->dataSize = c.size;
  return 0;
}

// --- methods -------------------------------------------------------------------------------

namespace {

// A data chunk claiming more than the stream holds is taken as far as the stream goes.
int64_t ClampToStream(const StreamData& s, int64_t start, int64_t size) {
  // A chunk that claims 1000 bytes from offset 44 of a 544-byte stream is cut to 500. A start
  // beyond the end gives 0 and not a negative size.
  return std::max<int64_t>(0, std::min(size, StreamSize(s) - start));
}

// Plain PCM needs no decoder: the stream itself stays the source and is read step by step, so it
// must remain open while the converter is in use.
int SetupWavePcm(SoundConverter* c) {
  WaveChunks w;
  if (WalkWaveChunks(c->stream, &w) < 0 || w.fmt.formatTag != plat::wave::kPcm) return -1;
  PcmDescription f = w.fmt;
  // For a 16-byte chunk the sample width is worked out from the block size: 4 bytes over 2
  // channels give 16 bits. A block that does not divide evenly, such as 3 bytes for 2 channels,
  // yields 8 bits and then fails the blockAlign test in IsPlayablePcm.
  if (w.fmtSize == 16 && f.channels) f.bitsPerSample = static_cast<uint16_t>(f.blockAlign / f.channels * 8);
  f.extraSize = 0;
  if (!IsPlayablePcm(f)) return -1;
  // Computed anew and not taken from the file because it becomes the buffer size, one second of
  // sound: 44100 Hz at 4 bytes gives 176400.
  f.avgBytesPerSec = f.samplesPerSec * f.blockAlign;
  c->method = kConvertWavePcm;
  c->format = f;
  c->fmtOffset = w.fmtOffset;
  c->fmtSize = w.fmtSize;
  c->dataStart = w.dataStart;
  c->dataSize = ClampToStream(c->stream, w.dataStart, w.dataSize);
  c->bufferSize = f.avgBytesPerSec;
  StreamSeek(&c->stream, c->dataStart, 0);
  return 0;
}

// The pre-roll stream is opened when it first has work: most sounds never jump back, and
// a decoder costs as much to make as a short effect takes to decode.
bool OpenAcmStreams(SoundConverter* c) {
  const auto* source = reinterpret_cast<const plat::WaveFormat*>(c->acm.sourceFormat);
  return g_acm.streamOpen(&c->acm.main, source, &c->format, plat::acm::kOpenNonRealtime) >= 0;
}

// Asks for the PCM format, reads the payload into memory and opens both conversion streams.
int FinishAcmSetup(SoundConverter* c, int64_t payloadStart, int64_t payloadSize) {
  PcmDescription out{};
  out.formatTag = plat::wave::kPcm;
  // Only the PCM tag is fixed; the codec picks channels, rate and width itself. Its answer is
  // therefore checked before it becomes the converter's format.
  if (g_acm.formatSuggest(reinterpret_cast<const plat::WaveFormat*>(c->acm.sourceFormat), &out, sizeof out,
                          plat::acm::kSuggestFormatTag) < 0)
    return -1;
  out.extraSize = 0;
  if (!IsPlayablePcm(out)) return -1;
  c->format = out;
  payloadSize = ClampToStream(c->stream, payloadStart, payloadSize);
  // Lengths and offsets on the conversion side are 32-bit, so a larger payload could not be
  // addressed.
  if (payloadSize > UINT32_MAX) return -1;
  c->acm.payload = static_cast<uint8_t*>(ENGINE_ALLOC(static_cast<size_t>(std::max<int64_t>(payloadSize, 1))));
  if (!c->acm.payload) return -1;
  StreamSeek(&c->stream, payloadStart, 0);
  c->acm.payloadSize = static_cast<uint32_t>(ReadBytes(c->stream, c->acm.payload, static_cast<size_t>(payloadSize)));
  StreamSeek(&c->stream, payloadStart, 0);
  // Opens just the main stream, which needs c->format as its target; that is why the format was
  // stored earlier.
  if (!OpenAcmStreams(c)) return -1;
  c->method = kConvertAcm;
  c->dataStart = payloadStart;
  // For this method dataSize counts compressed bytes, while for plain PCM and the media decoder it
  // counts PCM.
  c->dataSize = c->acm.payloadSize;
  return 0;
}

// The format tag is not tested, so PCM that SetupWavePcm refused, such as 24-bit, is offered to
// the service as well. Whether a codec accepts it decides the matter.
int SetupWaveAcm(SoundConverter* c) {
  WaveChunks w;
  if (!AcmReady() || WalkWaveChunks(c->stream, &w) < 0) return -1;
  // The codec reads extraSize bytes after the record: the block is at least the largest
  // format any codec uses, zero-filled, and extraSize never reaches past the chunk.
  const size_t blockSize = static_cast<size_t>(std::max<int64_t>(w.fmtSize, LargestFormatSize()));
  c->acm.sourceFormat = static_cast<uint8_t*>(ENGINE_ALLOC_ZERO(blockSize));
  if (!c->acm.sourceFormat) return -1;
  StreamSeek(&c->stream, w.fmtOffset, 0);
  if (!ReadExact(c->stream, c->acm.sourceFormat, static_cast<size_t>(w.fmtSize))) return -1;
  auto* source = reinterpret_cast<plat::WaveFormat*>(c->acm.sourceFormat);
  // Number of bytes the chunk really has behind the fixed record. With an 18-byte record, a
  // 20-byte chunk leaves 2, so an extraSize of 32 is cut to 2; a 16-byte chunk leaves 0.
  const int64_t room = std::max<int64_t>(w.fmtSize - static_cast<int64_t>(sizeof(plat::WaveFormat)), 0);
  if (source->extraSize > room) source->extraSize = static_cast<uint16_t>(room);
  c->fmtOffset = w.fmtOffset;
  c->fmtSize = w.fmtSize;
  c->acm.totalSamples = -1;
  // A compressed block larger than the usual portion is still offered whole.
  c->acm.portion = std::max<uint32_t>(kPortionBytes, source->blockAlign);
  if (FinishAcmSetup(c, w.dataStart, w.dataSize) < 0) return -1;
  c->bufferSize = c->format.avgBytesPerSec;
  // Conversion goes by whole blocks: a block whose PCM exceeds one second gets an output
  // buffer that holds it, or nothing would ever come out.
  uint32_t blockOutput = 0;
  // Needs the open stream from FinishAcmSetup, so it cannot move up. A blockAlign of 0 is asked
  // about as 1.
  if (g_acm.streamSize(c->acm.main, std::max<uint32_t>(source->blockAlign, 1), &blockOutput,
                       plat::acm::kSizeSource) < 0)
    return -1;
  c->bufferSize = std::max(c->bufferSize, blockOutput);
  return 0;
}

// MPEG audio has no format record of its own, so one is made from the first frame for the codec.
// The block must be zeroed and hold the record plus the 12 extra bytes.
void BuildMpegFormat(uint8_t* block, const MpegFrameHeader& first) {
  auto* f = reinterpret_cast<plat::WaveFormat*>(block);
  f->formatTag = plat::wave::kMpegLayer3;
  f->channels = static_cast<uint16_t>(first.channels);
  f->samplesPerSec = static_cast<uint32_t>(first.frequency);
  f->avgBytesPerSec = static_cast<uint32_t>(first.bitrate * 1000 / 8);
  f->blockAlign = 1;
  f->bitsPerSample = 0;
  f->extraSize = 12;
  // The extra fields are packed as 2, 4, 2, 2 and 2 bytes. The 32-bit one sits at offset 2, where
  // a plain struct would insert padding, so they are written byte by byte.
  uint8_t* extra = block + sizeof(plat::WaveFormat);
  PutLe16(extra + 0, 1);  // id
  PutLe32(extra + 2, static_cast<uint32_t>(first.padding));
  PutLe16(extra + 6, static_cast<uint16_t>(first.frameLength));
  PutLe16(extra + 8, 1);    // frames per block
  PutLe16(extra + 10, 700);  // codec delay
}

int SetupMpeg(SoundConverter* c) {
  if (!AcmReady()) return -1;
  MpegScan scan;
  if (ScanMpegFrames(c->stream, &scan) < 0) return -1;
  c->acm.sourceFormat = static_cast<uint8_t*>(ENGINE_ALLOC_ZERO(LargestFormatSize()));
  if (!c->acm.sourceFormat) return -1;
  BuildMpegFormat(c->acm.sourceFormat, scan.first);
  c->acm.mpeg = 1;
  c->acm.totalSamples = scan.totalSamples;
  c->acm.portion = kPortionBytes;
  // Only the stretch from the first frame to the last usable byte goes to the codec, so tags at
  // either end are never decoded.
  if (FinishAcmSetup(c, scan.firstFrame, scan.payloadEnd - scan.firstFrame) < 0) return -1;
  // Holds four thirds of a second: 176400 bytes per second give 235200. The product is formed in
  // 64 bits before it is divided.
  c->bufferSize = static_cast<uint32_t>(uint64_t{4} * c->format.avgBytesPerSec / 3);
  return 0;
}

// OggOpen supplies the format along with the open file. If the format is then refused,
// ReleaseMethodState sees ogg.file and closes it.
int SetupOgg(SoundConverter* c) {
  if (OggOpen(c) < 0) return -1;
  if (!IsPlayablePcm(c->format)) return -1;
  c->method = kConvertOgg;
  c->bufferSize = kOggStepBytes;
  return 0;
}

// --- the media decoder of last resort ----------------------------------------------------

struct Grabber {
  SoundConverter* converter;
  int failed;
};

// Appends one decoded block, growing the PCM block a megabyte at a time.
void GrabSample(const uint8_t* pcm, size_t bytes, void* user) {
  auto* g = static_cast<Grabber*>(user);
  auto& m = g->converter->memory;
  // After one failed allocation later blocks are ignored too; otherwise the PCM would go on with a
  // gap in it.
  if (g->failed) return;
  // With 3000000 bytes of capacity, 2999000 used and 4000 arriving, one step raises the capacity
  // to 4048576.
  if (m.used + bytes > m.capacity) {
    size_t capacity = m.capacity;
    while (m.used + bytes > capacity) capacity += kMediaGrowBytes;
    auto* grown = static_cast<uint8_t*>(ENGINE_REALLOC(m.pcm, capacity));
    // The old block is still valid when the reallocation fails. It stays in m.pcm, where
    // ReleaseMethodState finds and frees it.
    if (!grown) {
      LogText("PCMデータを格納するメモリ領域の再確保に失敗しました\n");
      g->failed = 1;
      return;
    }
    m.pcm = grown;
    m.capacity = capacity;
  }
  std::memcpy(m.pcm + m.used, pcm, bytes);
  m.used += bytes;
}

int RenderFailure(int code) {
  if (code == plat::media::kErrNoAudio)
    return LogText("音声が含まれていないか、オーディオフォーマットの取得に失敗しました。\n");
  return LogText("グラフの構築に失敗しました\n");
}

// Runs the graph and waits for it in 100 ms steps; 0 once all of it is decoded.
int RunMediaGraph(plat::MediaGraph* graph, Grabber* grabber) {
  if (plat::MediaGraphRun(graph, &GrabSample, grabber) < 0) return LogText("コールバック関数を設定できません\n");
  for (;;) {
    int event = plat::media::kEventNone;
    if (plat::MediaGraphWaitForCompletion(graph, 100, &event) < 0) event = plat::media::kEventAbort;
    // Completion of the graph is not enough: if a block could not be stored, the PCM is incomplete
    // and the method fails.
    if (event == plat::media::kEventComplete) return grabber->failed ? -1 : 0;
    if (event == plat::media::kEventAbort) return LogText("MP3変換の途中でエラーが発生しました\n");
    // Messages are handled between waits so that the window keeps responding during a long decode.
    // A request to quit gives up the conversion.
    if (PumpMessages() != 0) return LogText("MP3変換の途中でソフトが終了しました\n");
  }
}

// Decodes the whole sound at once into memory.pcm. The graph is released on each way out after its
// creation, while PCM gathered before a failure stays for ReleaseMethodState.
int DecodeWithMediaGraph(SoundConverter* c, const uint8_t* source, size_t size) {
  plat::MediaGraph* graph = nullptr;
  if (plat::MediaGraphCreate(&graph) < 0) return LogText("MP3変換用 IGraphBuilder の作成に失敗しました\n");
  PcmDescription f{};
  int result = plat::MediaGraphRenderMemory(graph, source, size, &f);
  if (result < 0) {
    plat::MediaGraphRelease(graph);
    return RenderFailure(result);
  }
  result = -1;
  if (f.formatTag != plat::wave::kPcm || f.channels == 0) {
    LogText("サポート外のオーディオフォーマットです。\n");
  } else {
    // Worked out from the block size: 4 bytes for 2 channels give 16 bits. The test for 0 channels
    // above protects this division.
    f.bitsPerSample = static_cast<uint16_t>(f.blockAlign * 8 / f.channels);
    c->format = f;
    // Ten times the compressed size is a first guess to save reallocations, and GrabSample grows
    // it when needed. The block must exist before the graph runs, since the callback writes into
    // it.
    c->memory.capacity = std::max<size_t>(size * 10, 1);
    c->memory.pcm = static_cast<uint8_t*>(ENGINE_ALLOC(c->memory.capacity));
    if (!c->memory.pcm) {
      LogText("PCMデータを格納するメモリ領域の確保に失敗しました\n");
    } else {
      Grabber grabber{c, 0};
      result = RunMediaGraph(graph, &grabber);
    }
  }
  plat::MediaGraphRelease(graph);
  return result;
}

int SetupMediaGraph(SoundConverter* c) {
  const int64_t size = StreamSize(c->stream);
  auto* source = static_cast<uint8_t*>(ENGINE_ALLOC(static_cast<size_t>(std::max<int64_t>(size, 1))));
  if (!source) return LogText("MP3変換用 CMemStream の作成に失敗しました\n");
  StreamSeek(&c->stream, 0, 0);
  const size_t got = ReadBytes(c->stream, source, static_cast<size_t>(size));
  const int result = DecodeWithMediaGraph(c, source, got);
  // Freed only after DecodeWithMediaGraph has released the graph, which was given this block as
  // its source.
  MemFree(source);
  if (result < 0 || !IsPlayablePcm(c->format)) return -1;
  c->method = kConvertMemoryPcm;
  c->format.extraSize = 0;
  c->bufferSize = c->format.avgBytesPerSec;
  c->dataSize = static_cast<int64_t>(c->memory.used);
  return 0;
}

// --- steps ---------------------------------------------------------------------------------

// Converts one portion on a conversion stream: bytes produced and consumed, or -1 when the
// portion could not even be prepared.
int ConvertPortion(plat::AcmStream* stream, const uint8_t* source, uint32_t sourceBytes, uint8_t* dest,
                   uint32_t destBytes, uint32_t* produced, uint32_t* consumed) {
  *produced = *consumed = 0;
  plat::AcmStreamHeader header;
  header.source = source;
  header.sourceLength = sourceBytes;
  header.dest = dest;
  header.destLength = destBytes;
  if (!stream || g_acm.prepareHeader(stream, &header, 0) < 0) return -1;
  // A refused conversion is not reported as an error: both counts stay 0, which StepAcm takes as
  // the end of the data. The header is unprepared in either case, because a successful prepare has
  // to be undone.
  if (g_acm.convert(stream, &header, plat::acm::kConvertBlockAlign) >= 0) {
    *produced = header.destLengthUsed;
    *consumed = header.sourceLengthUsed;
  }
  g_acm.unprepareHeader(stream, &header, 0);
  return 0;
}

// Gives a stream with fresh decoder state, since an open one cannot be wound back. If opening
// fails the pointer is null, and ConvertPortion answers that with -1.
void ReopenStream(SoundConverter* c, plat::AcmStream** stream) {
  if (*stream) g_acm.streamClose(*stream, 0);
  *stream = nullptr;
  if (g_acm.streamOpen(stream, reinterpret_cast<const plat::WaveFormat*>(c->acm.sourceFormat), &c->format,
                       plat::acm::kOpenNonRealtime) < 0)
    *stream = nullptr;
}

// The pre-roll stream decodes in the background of the main one up to just before its
// target, so that a later jump back to the target starts from nearly there.
void PrerollStep(SoundConverter* c) {
  auto& a = c->acm;
  // Equal values mean nothing to do. This is also the quick way out for sounds that never set a
  // target while both are 0.
  if (c->prerollTarget == a.prerollProduced) return;
  // The target has moved to before what is already decoded, so the stream can no longer serve it
  // and starts again from the beginning.
  if (a.prerollProduced > c->prerollTarget && a.preroll) {
    ReopenStream(c, &a.preroll);
    a.prerollProduced = a.prerollConsumed = 0;
  }
  // With a target of 100000 the stream works until it has produced at least 89760 bytes, then
  // waits there.
  if (c->prerollTarget - kPrerollLead <= a.prerollProduced || a.prerollConsumed >= a.payloadSize) return;
  if (!a.preroll) {
    ReopenStream(c, &a.preroll);
    a.prerollProduced = a.prerollConsumed = 0;
    if (!a.preroll) return;
  }
  // The PCM of this stream is thrown away; only its decoder state and offsets matter. The block is
  // made on first use and kept for later steps.
  if (!a.scratch) a.scratch = static_cast<uint8_t*>(ENGINE_ALLOC(c->bufferSize));
  if (!a.scratch) return;
  // The output is limited to the distance left, so a step can never carry the stream past its
  // target, where SeekAcmBack could not use it.
  const uint32_t dest = static_cast<uint32_t>(std::min<int64_t>(c->bufferSize, c->prerollTarget - a.prerollProduced));
  const uint32_t source = std::min(a.portion, a.payloadSize - a.prerollConsumed);
  uint32_t produced, consumed;
  ConvertPortion(a.preroll, a.payload + a.prerollConsumed, source, a.scratch, dest, &produced, &consumed);
  a.prerollProduced += produced;
  a.prerollConsumed += consumed;
}

// Each call also moves the pre-roll stream on by at most one portion, which spreads that cost over
// normal reading. The loop ends because each further round has consumed some of the payload.
int StepAcm(SoundConverter* c) {
  PrerollStep(c);
  auto& a = c->acm;
  if (a.readOffset >= a.payloadSize) return -1;
  // A portion of bytes between frames is used up without output; only a portion that
  // neither gives nor takes anything ends the data.
  for (;;) {
    if (a.readOffset >= a.payloadSize) return -1;
    const uint32_t source = std::min(a.portion, a.payloadSize - a.readOffset);
    uint32_t produced, consumed;
    if (ConvertPortion(a.main, a.payload + a.readOffset, source, c->buffer, c->bufferSize, &produced, &consumed) < 0)
      return -1;
    c->valid = produced;
    a.readOffset += consumed;
    if (produced > 0) return 0;
    if (consumed == 0) {
      // Marks the payload as used up, so a later call returns at once and does not offer the same
      // remainder, such as an incomplete last block, again.
      a.readOffset = a.payloadSize;
      return -1;
    }
  }
}

// Depends on position matching the place in the stream, which holds because steps run only when
// the buffer is empty. The limit keeps chunks that follow the data from being played as sound.
int StepWavePcm(SoundConverter* c) {
  const int64_t left = c->dataSize - c->position;
  if (left <= 0) return -1;
  const size_t want = static_cast<size_t>(std::min<int64_t>(left, c->bufferSize));
  const size_t got = ReadBytes(c->stream, c->buffer, want);
  c->valid = static_cast<uint32_t>(got);
  return got > 0 ? 0 : -1;
}

int StepMemoryPcm(SoundConverter* c) {
  auto& m = c->memory;
  // The inner minimum keeps the unsigned subtraction from wrapping if readOffset were beyond the
  // end.
  const size_t n = std::min<size_t>(m.used - std::min(m.readOffset, m.used), c->bufferSize);
  if (n == 0) return -1;
  std::memcpy(c->buffer, m.pcm + m.readOffset, n);
  m.readOffset += n;
  c->valid = static_cast<uint32_t>(n);
  return 0;
}

int StepOgg(SoundConverter* c) {
  const int got = OggRead(c, c->buffer, c->bufferSize);
  // OggRead may return a negative value, which must not end up as a huge unsigned count.
  c->valid = static_cast<uint32_t>(std::max(got, 0));
  return got > 0 ? 0 : -1;
}

int StepMethod(SoundConverter* c) {
  switch (c->method) {
    case kConvertWavePcm: return StepWavePcm(c);
    case kConvertAcm: return StepAcm(c);
    case kConvertOgg: return StepOgg(c);
    case kConvertMemoryPcm: return StepMemoryPcm(c);
  }
  return -1;
}

// --- seeking -------------------------------------------------------------------------------

// Conversion keeps decoder state, so going back means a fresh stream: the pre-roll one when
// it has not passed the target, else the main one restarted from the beginning.
void SeekAcmBack(SoundConverter* c, int64_t target) {
  auto& a = c->acm;
  if (target < a.prerollProduced || !a.preroll) {
    ReopenStream(c, &a.main);
    a.readOffset = 0;
    c->position = 0;
  } else {
    // The old main stream goes; a new pre-roll stream comes when it has work again.
    std::swap(a.main, a.preroll);
    a.readOffset = a.prerollConsumed;
    c->position = a.prerollProduced;
    g_acm.streamClose(a.preroll, 0);
    a.preroll = nullptr;
    a.prerollProduced = a.prerollConsumed = 0;
  }
  c->valid = c->readOffset = 0;
}

// Forward seeks decode and discard, because a conversion stream cannot skip. Running out of data
// on the way sets endOfData.
void SeekAcm(SoundConverter* c, int64_t target) {
  if (target < c->position) SeekAcmBack(c, target);
  for (;;) {
    // The target lies within the decoded bytes. With position 1000, valid 500 and readOffset 200,
    // a target of 1200 gives readOffset 400 and valid 300, without a new step.
    if (target < c->position + c->valid) {
      const uint32_t skip = static_cast<uint32_t>(target - c->position);
      c->readOffset += skip;
      c->valid -= skip;
      c->position = target;
      return;
    }
    c->position += c->valid;
    c->valid = c->readOffset = 0;
    if (StepAcm(c) < 0) {
      c->endOfData = 1;
      return;
    }
  }
}

// Takes a byte offset in the PCM, already a multiple of blockAlign and not negative. Callers must
// have a converter that is set up.
void SeekTo(SoundConverter* c, int64_t target) {
  c->endOfData = 0;
  switch (c->method) {
    case kConvertWavePcm:
      StreamSeek(&c->stream, c->dataStart + target, 0);
      break;
    case kConvertAcm:
      SeekAcm(c, target);
      // Returns early because SeekAcm has set position, valid and readOffset itself; the common
      // lines below would throw away the bytes it just decoded.
      return;
    case kConvertOgg:
      // A place the reader cannot reach (past the end) leaves nothing to deliver.
      if (OggSeek(c, target / std::max<int>(c->format.blockAlign, 1)) < 0) c->endOfData = 1;
      break;
    case kConvertMemoryPcm:
      c->memory.readOffset = static_cast<size_t>(std::min<int64_t>(target, static_cast<int64_t>(c->memory.used)));
      break;
  }
  c->position = target;
  c->valid = c->readOffset = 0;
}

// Serves both between detection attempts and at the final release, so it copes with state that is
// only partly filled. The step buffer is not touched, since ReleaseSoundConverter frees it.
void ReleaseMethodState(SoundConverter* c) {
  auto& a = c->acm;
  if (a.main) g_acm.streamClose(a.main, 0);
  if (a.preroll) g_acm.streamClose(a.preroll, 0);
  MemFree(a.sourceFormat);
  MemFree(a.payload);
  MemFree(a.scratch);
  // Clearing the pointers lets this run again without closing or freeing anything twice, and gives
  // the next detection method empty fields.
  a = {};
  if (c->ogg.file) OggClose(c);
  MemFree(c->memory.pcm);
  c->memory = {};
}

}  // namespace

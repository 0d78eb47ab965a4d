// Ogg Vorbis for the sound converter: vorbisfile reads through the converter's byte stream
// with callbacks, and hands out interleaved little-endian signed 16-bit samples.
#include <vorbis/codec.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>

#include "SoundConvert.h"
#include "engine/Memory.h"

namespace {

constexpr int kMostHoles = 64;  // damaged spots skipped in one step before giving up
constexpr int64_t kMostSamplesPerByte = 4096;

size_t ReadCallback(void* out, size_t size, size_t count, void* source) {
  return StreamRead(out, size, count, &static_cast<SoundConverter*>(source)->stream);
}

int SeekCallback(void* source, ogg_int64_t offset, int origin) {
  return StreamSeek(&static_cast<SoundConverter*>(source)->stream, offset, origin) < 0 ? -1 : 0;
}

long TellCallback(void* source) {
  return static_cast<long>(StreamTell(&static_cast<SoundConverter*>(source)->stream));
}

// The stream belongs to whoever gave it to the converter.
constexpr ov_callbacks kCallbacks = {ReadCallback, SeekCallback, nullptr, TellCallback};

OggVorbis_File* FileOf(SoundConverter* c) { return static_cast<OggVorbis_File*>(c->ogg.file); }

// Whether every link's decoder can be made. libvorbis makes a link's codebooks for decoding
// once; when one of them cannot be made (a damaged length list), the attempt fails but
// leaves the set half made, and the next attempt (vorbisfile's, at the next read or seek)
// takes it as made and divides by a codebook of no dimensions: a crash. Made here first, a
// set either is whole, and vorbisfile's own decoder uses it, or the stream is refused.
bool EveryLinkDecodable(OggVorbis_File* vf) {
  for (int link = 0; link < vf->links; ++link) {
    vorbis_info* info = ov_info(vf, link);
    if (!info) return false;
    vorbis_dsp_state trial;
    if (vorbis_synthesis_init(&trial, info) != 0) return false;  // it clears what it made
    vorbis_dsp_clear(&trial);
  }
  return true;
}

}  // namespace

int OggOpen(SoundConverter* c) {
  auto* vf = static_cast<OggVorbis_File*>(ENGINE_ALLOC_ZERO(sizeof(OggVorbis_File)));
  if (!vf) return -1;
  if (ov_open_callbacks(c, vf, nullptr, 0, kCallbacks) < 0) {
    MemFree(vf);
    return -1;
  }
  if (!EveryLinkDecodable(vf)) {
    ov_clear(vf);
    MemFree(vf);
    return -1;
  }
  c->ogg.file = vf;
  c->ogg.open = 1;
  c->ogg.wordSize = 2;
  const vorbis_info* info = ov_info(vf, -1);
  PcmDescription f{};
  f.formatTag = plat::wave::kPcm;
  f.channels = static_cast<uint16_t>(info && info->channels > 0 && info->channels < 65536 ? info->channels : 0);
  f.samplesPerSec = static_cast<uint32_t>(info && info->rate > 0 ? info->rate : 0);
  f.bitsPerSample = 16;
  f.blockAlign = static_cast<uint16_t>(f.channels * 2);
  f.avgBytesPerSec = f.blockAlign * f.samplesPerSec;
  c->format = f;
  return 0;
}

int OggRead(SoundConverter* c, uint8_t* dest, uint32_t bytes) {
  OggVorbis_File* vf = FileOf(c);
  for (int holes = 0; holes < kMostHoles; ++holes) {
    int link = 0;
    const long got = ov_read(vf, reinterpret_cast<char*>(dest), static_cast<int>(bytes), 0, c->ogg.wordSize, 1, &link);
    if (got == OV_HOLE) continue;
    if (got <= 0) return 0;
    // A chained stream whose next part has another layout would scramble the samples.
    const vorbis_info* info = ov_info(vf, link);
    if (!info || info->channels != c->format.channels || info->rate != static_cast<long>(c->format.samplesPerSec))
      return 0;
    return static_cast<int>(got);
  }
  return 0;
}

int OggSeek(SoundConverter* c, int64_t sample) { return ov_pcm_seek(FileOf(c), sample) == 0 ? 0 : -1; }

// The count comes from the last page's granule position, which a damaged file can make
// anything; no packet decodes to more than 4096 samples, nor is one smaller than a byte.
int64_t OggTotalSamples(SoundConverter* c) {
  const ogg_int64_t total = ov_pcm_total(FileOf(c), -1);
  const int64_t bytes = std::max<int64_t>(ov_raw_total(FileOf(c), -1), 0);
  return total > 0 ? std::min<int64_t>(total, bytes * kMostSamplesPerByte) : 0;
}

void OggClose(SoundConverter* c) {
  if (!c->ogg.file) return;
  ov_clear(FileOf(c));
  MemFree(c->ogg.file);
  c->ogg.file = nullptr;
  c->ogg.open = 0;
}

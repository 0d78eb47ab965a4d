// A small SoundFont 2 file holding only what one piece sounds, written from the whole
// General MIDI SoundFont, so a piece's instruments load without reading the large file.
#pragma once
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace plat::sf2 {

// What a piece plays with one instrument: every key and velocity its notes sound it with.
struct InstrumentUse {
  int bank = 0;     // MIDI bank; 128 is the percussion bank (drum channels select from it)
  int program = 0;  // 0..127
  std::bitset<128 * 128> notes;  // bit key * 128 + velocity, for every note-on (velocity > 0)
};

// Reads the SoundFont 2 file open at fd (with pread; the file may be 150 MB: never read it
// whole) and writes into *out a SoundFont 2 file holding only the presets the uses name (as
// FluidSynth resolves them, fallbacks included), and of those only the zones a used note
// sounds, with the sample data of the samples those zones play and nothing else. FluidSynth
// playing the used notes with the subset sounds exactly as with the whole file, sample for
// sample. False (and *out emptied) when the file is not a SoundFont 2 file it can read whole
// and check, or a kept zone plays a ROM sample.
bool WriteSubset(int fd, const std::vector<InstrumentUse>& uses, std::vector<uint8_t>* out);

// The same subset written into the file open at outFd as it is made, the sample data copied
// from one file to the other a piece at a time: only the tables are held in memory. False
// when it cannot be made or written (the file may then hold part of it).
bool WriteSubsetTo(int fd, const std::vector<InstrumentUse>& uses, int outFd);

// Reads exactly size bytes at offset; a short read is retried, the end of the file is a failure.
bool ReadAt(int fd, uint64_t offset, uint8_t* dst, size_t size);

}  // namespace plat::sf2

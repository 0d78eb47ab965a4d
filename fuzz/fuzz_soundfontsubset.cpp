// The SoundFont subset writer on arbitrary bytes: a refusal leaves nothing written, a subset
// written into a file is the one made in memory, and a subset it writes is a file it reads
// again, giving back the same bytes for the same uses.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "../platform/mixer/SoundFontSubset.h"

namespace {

using plat::sf2::InstrumentUse;

void Check(bool condition) {
  if (!condition) std::abort();
}

// The piano over every note, part of the standard kit at every velocity, and a bank the
// General MIDI files lack, which falls back to bank 0, over one octave at one velocity.
std::vector<InstrumentUse> Uses() {
  std::vector<InstrumentUse> uses(3);
  uses[0].notes.set();
  uses[1].bank = 128;
  for (size_t key = 35; key <= 50; ++key)
    for (size_t velocity = 1; velocity < 128; ++velocity) uses[1].notes.set(key * 128 + velocity);
  uses[2].bank = 8;
  uses[2].program = 13;
  for (size_t key = 60; key <= 72; ++key) uses[2].notes.set(key * 128 + 100);
  return uses;
}

int MemoryFile(const uint8_t* data, size_t size) {
  const int fd = memfd_create("sf2", MFD_CLOEXEC);
  Check(fd >= 0);
  for (size_t at = 0; at < size;) {
    const ssize_t n = write(fd, data + at, size - at);
    Check(n > 0);
    at += size_t(n);
  }
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<InstrumentUse> uses = Uses();
  const int fd = MemoryFile(data, size);
  std::vector<uint8_t> subset(7, 0xAB);
  const bool written = plat::sf2::WriteSubset(fd, uses, &subset);
  // Written straight into a file, it is the same subset, or none.
  const int target = memfd_create("subset", MFD_CLOEXEC);
  Check(target >= 0);
  Check(plat::sf2::WriteSubsetTo(fd, uses, target) == written);
  if (written) {
    std::vector<uint8_t> streamed(subset.size() + 1);
    Check(pread(target, streamed.data(), streamed.size(), 0) == ssize_t(subset.size()));
    streamed.pop_back();
    Check(streamed == subset);
  }
  close(target);
  close(fd);
  if (!written) {
    Check(subset.empty());
    return 0;
  }
  const int again = MemoryFile(subset.data(), subset.size());
  std::vector<uint8_t> second;
  Check(plat::sf2::WriteSubset(again, uses, &second));
  close(again);
  Check(second == subset);
  return 0;
}

// A fast digest of bytes, for files that must be known to hold what was written into them
// (the music cache's SoundFonts, checked at every start): the 64-bit xxHash.
#pragma once
#include <cstddef>
#include <cstdint>

namespace plat {

uint64_t Xxh64(const void* data, size_t size, uint64_t seed = 0);

}  // namespace plat

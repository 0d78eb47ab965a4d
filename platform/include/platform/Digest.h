// A digest of bytes, for files that must be known to hold what was written into them (the
// music cache's SoundFonts).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace plat {

std::array<uint8_t, 32> Sha256(const void* data, size_t size);

}  // namespace plat

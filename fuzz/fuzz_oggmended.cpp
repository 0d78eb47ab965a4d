// The sound converter on Ogg streams whose page checksums are made right before it reads
// them: a changed byte would otherwise only break a page's checksum, the page would be
// skipped, and the Vorbis headers and packets behind it would never be reached.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzSound.h"

namespace {

// The Ogg page checksum: CRC-32, polynomial 0x04c11db7, not reflected, starting at 0.
uint32_t OggCrc(const uint8_t* p, size_t n) {
  static const auto table = [] {
    std::vector<uint32_t> t(256);
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t r = i << 24;
      for (int k = 0; k < 8; ++k) r = r & 0x80000000u ? (r << 1) ^ 0x04c11db7u : r << 1;
      t[i] = r;
    }
    return t;
  }();
  uint32_t crc = 0;
  for (size_t i = 0; i < n; ++i) crc = (crc << 8) ^ table[((crc >> 24) ^ p[i]) & 0xFF];
  return crc;
}

// Every page found from the start, one after the other, gets its checksum; a page cut by
// the end of the input is left as it is.
void MendPages(std::vector<uint8_t>& b) {
  size_t at = 0;
  while (at + 27 <= b.size() && std::memcmp(b.data() + at, "OggS", 4) == 0) {
    const size_t segments = b[at + 26];
    if (at + 27 + segments > b.size()) return;
    size_t body = 0;
    for (size_t i = 0; i < segments; ++i) body += b[at + 27 + i];
    const size_t length = 27 + segments + body;
    if (at + length > b.size()) return;
    std::memset(b.data() + at + 22, 0, 4);
    const uint32_t crc = OggCrc(b.data() + at, length);
    for (int i = 0; i < 4; ++i) b[at + 22 + i] = static_cast<uint8_t>(crc >> (8 * i));
    at += length;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  MendPages(bytes);
  return fuzzsound::ConvertBytes(bytes.data(), bytes.size());
}

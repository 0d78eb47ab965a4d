// The sound converter on Ogg streams whose page checksums are made right before it reads
// them: a changed byte would otherwise only break a page's checksum, the page would be
// skipped, and the Vorbis headers and packets behind it would never be reached.
#include <ogg/ogg.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzSound.h"

namespace {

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
    ogg_page page{b.data() + at, static_cast<long>(27 + segments), b.data() + at + 27 + segments,
                  static_cast<long>(body)};
    ogg_page_checksum_set(&page);
    at += length;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  MendPages(bytes);
  return fuzzsound::ConvertBytes(bytes.data(), bytes.size());
}

// The code page's own table, searched both ways (see Cp932.h).
#include "Cp932.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace plat::cp932 {
extern const uint32_t kTable[][2];  // code, character; sorted by code
extern const size_t kTableSize;

namespace {

// Bytes 0xA0 to 0xDF fall between the two ranges, so Decode looks them up as codes of one byte.
bool IsLead(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

// A binary search, so it depends on kTable staying sorted by code; on a miss `out` is left
// unwritten.
bool Lookup(uint32_t code, char32_t* out) {
  const uint32_t (*end)[2] = kTable + kTableSize;
  auto at = std::lower_bound(kTable, end, code, [](const uint32_t (&e)[2], uint32_t c) { return e[0] < c; });
  if (at == end || (*at)[0] != code) return false;
  *out = static_cast<char32_t>((*at)[1]);
  return true;
}

// Characters with several codes take the first, as iconv does (the NEC row before IBM's).
const std::vector<std::pair<char32_t, uint32_t>>& Reverse() {
  // Built on the first call and kept for the life of the program, so later calls only search it.
  static const auto* table = [] {
    auto* t = new std::vector<std::pair<char32_t, uint32_t>>();
    for (size_t i = 0; i < kTableSize; ++i) t->push_back({char32_t(kTable[i][1]), kTable[i][0]});
    // The sort must be stable: equal characters keep kTable's code order, so Encode's lower_bound
    // lands on the lowest code.
    std::stable_sort(t->begin(), t->end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return t;
  }();
  return *table;
}

}  // namespace

bool Decode(const char* in, size_t size, char32_t* out, size_t capacity, size_t* produced) {
  size_t n = 0;
  for (size_t i = 0; i < size;) {
    uint8_t b = static_cast<uint8_t>(in[i]);
    uint32_t code = b;
    if (IsLead(b)) {
      if (i + 1 >= size) return false;
      code = uint32_t(b) << 8 | static_cast<uint8_t>(in[i + 1]);
      i += 2;
    } else {
      i += 1;
    }
    // Capacity is tested first, so Lookup never writes past the end of `out`.
    if (n >= capacity || !Lookup(code, &out[n])) return false;
    ++n;
  }
  *produced = n;
  return true;
}

// `produced` is set only on success; after a failure `out` may already hold the characters
// converted so far.
bool Encode(const char32_t* in, size_t size, char* out, size_t capacity, size_t* produced) {
  const auto& reverse = Reverse();
  size_t n = 0;
  for (size_t i = 0; i < size; ++i) {
    auto at = std::lower_bound(reverse.begin(), reverse.end(), in[i],
                               [](const auto& e, char32_t c) { return e.first < c; });
    if (at == reverse.end() || at->first != in[i]) return false;
    const uint32_t code = at->second;
    // Two-byte codes go out high byte first, as Decode reads them: 0x82A0 becomes 0x82, 0xA0.
    if (code > 0xFF) {
      if (n + 2 > capacity) return false;
      out[n++] = static_cast<char>(code >> 8);
    } else if (n + 1 > capacity) {
      return false;
    }
    out[n++] = static_cast<char>(code & 0xFF);
  }
  *produced = n;
  return true;
}

bool Utf8ToUtf32(const char* in, size_t size, char32_t* out, size_t capacity, size_t* produced) {
  size_t n = 0;
  for (size_t i = 0; i < size;) {
    uint8_t b = static_cast<uint8_t>(in[i]);
    // The lead byte's top bits give the number of bytes that follow; a stray continuation byte
    // (0x80 to 0xBF) gives -1.
    int more = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
    if (more < 0 || i + more >= size) return false;
    // The mask keeps the lead's payload bits: E3 81 82 starts as 3, then 0xC1, then 0x3042.
    char32_t c = more == 0 ? b : b & (0x3F >> more);
    for (int k = 1; k <= more; ++k) {
      uint8_t t = static_cast<uint8_t>(in[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      c = c << 6 | (t & 0x3F);
    }
    if (n >= capacity) return false;
    out[n++] = c;
    i += more + 1;
  }
  *produced = n;
  return true;
}

}  // namespace plat::cp932

// The archive file format, shared by the engine's reader (Archive.cpp) and the archive
// builder in tools/, so that both agree on every fixed value: the header, the directory
// tables, the name records and the key that scrambles the whole file.
//
// Layout (little-endian): an 8-byte header start ("AK", version, directory size), the rest
// of the header (data start, directory position, file-table offset, directory-table
// offset, and from version 4 the names' code page), the data area, and the directory
// block. The directory block holds the name table at offset 0, then the file table and the
// directory table. A directory's own file entry keeps in its data-offset field the offset
// of its directory-table entry; its data-size field is unused (0).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace archive {

constexpr uint8_t kMagic0 = 'A', kMagic1 = 'K';
constexpr uint16_t kMaxVersion = 4;
constexpr size_t kHeaderStartSize = 8;
constexpr size_t kHeaderRestSize = 16;    // versions 0 to 3
constexpr size_t kHeaderRestSizeV4 = 20;  // adds the names' code page
constexpr size_t kFileEntrySizeV0 = 40;   // versions 0 and 1
constexpr size_t kFileEntrySizeV2 = 44;   // adds the compressed size
constexpr size_t kDirEntrySize = 16;
constexpr uint32_t kAttrDirectory = 0x10;
constexpr uint32_t kNotCompressed = 0xFFFFFFFFu;
constexpr uint32_t kNoParent = 0xFFFFFFFFu;
constexpr size_t kKeySize = 12;
constexpr size_t kCompressHeaderSize = 9;

// File-table entry field offsets.
constexpr size_t kEntryName = 0, kEntryAttributes = 4, kEntryCreated = 8, kEntryAccessed = 16,
                 kEntryWritten = 24, kEntryDataOffset = 32, kEntryDataSize = 36,
                 kEntryCompressedSize = 40;
// Directory-table entry field offsets.
constexpr size_t kDirOwnEntry = 0, kDirParent = 4, kDirCount = 8, kDirFirstEntry = 12;

inline size_t FileEntrySize(uint16_t version) {
  return version >= 2 ? kFileEntrySizeV2 : kFileEntrySizeV0;
}

// Character set code of the names from the version-4 code page field.
inline int CharSetFromCodePage(uint32_t codePage) {
  switch (codePage) {
    case 932: return 1;
    case 936: return 4;
    case 949: return 2;
    case 950: return 3;
    default: return 0;
  }
}

inline bool IsLeadByteOf(int charSet, uint8_t byte) {
  switch (charSet) {
    case 1: return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
    case 2:
    case 3:
    case 4: return byte >= 0x81 && byte <= 0xFE;
    default: return false;
  }
}

// The search key of one name: letters a-z upper-cased (two-byte characters kept whole),
// zero-padded to the next multiple of 4 that leaves at least one zero byte. Returns the
// padded length (a multiple of 4) or 0 when out is too small; *parity gets the byte sum.
inline size_t MakeNameKey(const char* name, size_t length, int charSet, uint8_t* out,
                          size_t outSize, uint16_t* parity) {
  size_t padded = (length / 4 + 1) * 4;
  if (padded > outSize || padded / 4 > 0xFFFF) return 0;
  uint16_t sum = 0;
  for (size_t i = 0; i < length; ++i) {
    uint8_t c = static_cast<uint8_t>(name[i]);
    if (IsLeadByteOf(charSet, c) && i + 1 < length) {
      out[i] = c;
      out[i + 1] = static_cast<uint8_t>(name[i + 1]);
      sum = static_cast<uint16_t>(sum + c + out[i + 1]);
      ++i;
      continue;
    }
    if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 'a' + 'A');
    out[i] = c;
    sum = static_cast<uint16_t>(sum + c);
  }
  std::memset(out + length, 0, padded - length);
  *parity = sum;
  return padded;
}

// The key is derived from the key string: its first 12 bytes, or a shorter string repeated,
// or without a string twelve copies of a fixed start value; then every byte goes through
// an operation of its own, so that a short or plain key does not show through as text.
constexpr uint8_t kKeyStartValue = 0x6B;
constexpr uint8_t kAlternativeKeyByte = 0xA3;
constexpr uint8_t kKeyXor[kKeySize] = {0x00, 0x00, 0x00, 0x5D, 0x00, 0x00,
                                       0x00, 0xC4, 0x00, 0x00, 0x00, 0x39};

inline uint8_t RotateLeft(uint8_t v, int n) {
  return static_cast<uint8_t>((v << n) | (v >> (8 - n)));
}

inline void DeriveKey(const char* keyString, uint8_t key[kKeySize]) {
  size_t length = keyString ? std::strlen(keyString) : 0;
  for (size_t i = 0; i < kKeySize; ++i)
    key[i] = length ? static_cast<uint8_t>(keyString[i % length]) : kKeyStartValue;
  for (size_t i = 0; i < kKeySize; ++i) {
    uint8_t v = key[i];
    switch (i % 4) {
      case 0: v = static_cast<uint8_t>(~v); break;
      case 1: v = static_cast<uint8_t>((v << 4) | (v >> 4)); break;
      case 2: v = RotateLeft(v, 1 + static_cast<int>(i % 7)); break;
      default: v = static_cast<uint8_t>(v ^ kKeyXor[i]); break;
    }
    key[i] = v;
  }
}

inline void AlternativeKey(uint8_t key[kKeySize]) {
  std::memset(key, kAlternativeKeyByte, kKeySize);
}

// XORs every byte with the key byte of its position in the archive file.
inline void Scramble(void* data, size_t size, uint64_t position, const uint8_t key[kKeySize]) {
  uint8_t* bytes = static_cast<uint8_t*>(data);
  size_t k = static_cast<size_t>(position % kKeySize);
  for (size_t i = 0; i < size; ++i) {
    bytes[i] ^= key[k];
    if (++k == kKeySize) k = 0;
  }
}

inline uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t Read32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline void Write16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void Write32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace archive

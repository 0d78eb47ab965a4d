// Builds archives that the engine reads: a tree of folders and files packed into one
// scrambled file, each file stored or compressed. Header-only so that the arcpack tool,
// the tests and the fuzz seeds share one builder; the fixed values of the format and of
// the key come from the engine's own engine/ArchiveFormat.h.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ArchiveFormat.h"

namespace archive {

// One node of the tree to pack. A folder uses children and its data is ignored; a file uses data
// and its children are ignored. The root is packed as a folder whatever its flag says.
struct BuildEntry {
  std::string name;  // as stored: code-page bytes
  bool directory = false;
  std::vector<uint8_t> data;
  std::vector<BuildEntry> children;
  uint64_t fileTime = 0;  // 100 ns units since 1601, used for all three times
};

// The version limits the other options: compress has an effect from version 2 and codePage from
// version 4.
struct BuildOptions {
  bool compress = false;
  const char* keyString = nullptr;  // null: no key string
  uint16_t version = 4;
  uint32_t codePage = 932;
};

// Compresses a block: 9-byte header, then literals and back-references introduced by the
// byte that occurs least often in the data (the marker).
inline std::vector<uint8_t> Compress(const uint8_t* in, size_t size) {
  size_t counts[256] = {};
  for (size_t i = 0; i < size; ++i) counts[in[i]]++;
  // A literal marker byte costs two bytes in the output, so the rarest value is the cheapest
  // choice. On a tie min_element takes the lowest value.
  uint8_t marker = static_cast<uint8_t>(std::min_element(counts, counts + 256) - counts);
  std::vector<uint8_t> out(kCompressHeaderSize);
  // The limits follow from the encoding: length minus 4 has 13 bits (5 in the code, 8 in an extra
  // byte), so 8191 + 4 = 8195, and distance minus 1 has at most three bytes.
  constexpr size_t kMaxLength = 8195, kMaxDistance = size_t{1} << 24, kChainDepth = 48;
  constexpr size_t kHashSize = size_t{1} << 16;
  // Hash chains: head holds the latest position for a hash, previous links each position to the
  // one before it with the same hash, and -1 ends a chain.
  std::vector<int64_t> head(kHashSize, -1), previous(size, -1);
  auto hash = [&](size_t i) {
    uint32_t v;
    std::memcpy(&v, in + i, 4);
    return (v * 2654435761u) >> 16;
  };
  auto insert = [&](size_t i) {
    // The hash reads four bytes, so the last three positions are never indexed.
    if (i + 4 > size) return;
    uint32_t h = hash(i);
    previous[i] = head[h];
    head[h] = static_cast<int64_t>(i);
  };
  size_t i = 0;
  while (i < size) {
    size_t bestLength = 0, bestDistance = 0;
    if (i + 4 <= size) {
      int64_t candidate = head[hash(i)];
      // The chain runs from the nearest position to the farthest, so the first one out of range
      // ends the search. Hash collisions do no harm, because the bytes themselves are compared. A
      // match may run on past i, as in a run of one byte at distance 1, so it has to be unpacked
      // byte by byte in order.
      for (size_t depth = 0; candidate >= 0 && depth < kChainDepth; ++depth) {
        size_t distance = i - static_cast<size_t>(candidate);
        if (distance > kMaxDistance) break;
        size_t limit = std::min(kMaxLength, size - i), length = 0;
        while (length < limit && in[candidate + length] == in[i + length]) ++length;
        if (length > bestLength) {
          bestLength = length;
          bestDistance = distance;
        }
        candidate = previous[candidate];
      }
    }
    // Distances are stored less one: 256 still fits one byte, 257 takes two. With no match the
    // subtraction wraps, but the length test below then rejects the result before it is used.
    size_t distanceBytes = bestDistance - 1 < 256 ? 1 : bestDistance - 1 < 65536 ? 2 : 3;
    size_t cost = 2 + distanceBytes + (bestLength - 4 >= 32 ? 1 : 0);
    size_t literalCost = 0;
    for (size_t k = 0; k < bestLength; ++k) literalCost += in[i + k] == marker ? 2 : 1;
    // A match is taken only when it is shorter than its bytes as literals, where each marker byte
    // counts double.
    if (bestLength >= 4 && cost < literalCost) {
      uint32_t q = static_cast<uint32_t>(bestLength - 4);
      uint32_t code = static_cast<uint32_t>(distanceBytes - 1);
      // Bits 0-1 hold the distance bytes less one, bit 2 says that a length byte follows, bits 3-7
      // hold the low length bits. Length 40 at distance 300 gives q = 36 and code 1 + 4 + 32 = 37,
      // then length byte 1 and distance bytes 0x2B, 0x01.
      code |= q < 32 ? q << 3 : ((q & 31) << 3) | 4;
      out.push_back(marker);
      // A marker followed by itself means a literal, so codes from the marker's value up move by
      // one. The highest code is 254, so the result still fits a byte.
      out.push_back(static_cast<uint8_t>(code >= marker ? code + 1 : code));
      if (q >= 32) out.push_back(static_cast<uint8_t>(q >> 5));
      uint32_t d = static_cast<uint32_t>(bestDistance - 1);
      for (size_t k = 0; k < distanceBytes; ++k) out.push_back(static_cast<uint8_t>(d >> (8 * k)));
      // Positions inside the match are indexed too, so that later matches can start there.
      for (size_t k = 0; k < bestLength; ++k) insert(i + k);
      i += bestLength;
      continue;
    }
    out.push_back(in[i]);
    if (in[i] == marker) out.push_back(marker);
    insert(i);
    ++i;
  }
  // The header is filled last, when the packed size is known; that size includes the header.
  Write32(out.data(), static_cast<uint32_t>(size));
  Write32(out.data() + 4, static_cast<uint32_t>(out.size()));
  out[8] = marker;
  return out;
}

namespace detail {

// A folder waiting to be written. Its index in the list times kDirEntrySize is its offset in the
// folder table.
struct Node {
  const BuildEntry* entry;
  uint32_t ownEntry;  // file-table offset of the folder's own entry
  int64_t parent;     // directory-table offset of the parent, -1 for the root
  uint32_t firstChild;
};

// Appends a name record and returns its offset: key length in 4-byte units, parity, the key, then
// the name as given, zero-filled to the key's length. A key of 8 bytes makes a record of 4 + 8 + 8
// = 20.
inline uint32_t AddName(std::vector<uint8_t>& names, const std::string& name, int charSet) {
  uint32_t offset = static_cast<uint32_t>(names.size());
  std::vector<uint8_t> key(name.size() + 8);
  uint16_t parity = 0;
  size_t padded = MakeNameKey(name.data(), name.size(), charSet, key.data(), key.size(), &parity);
  names.resize(offset + 4 + 2 * padded, 0);
  Write16(names.data() + offset, static_cast<uint16_t>(padded / 4));
  Write16(names.data() + offset + 2, parity);
  std::memcpy(names.data() + offset + 4, key.data(), padded);
  std::memcpy(names.data() + offset + 4 + padded, name.data(), name.size());
  return offset;
}

// The offset means a place in the data area for a file, but a place in the folder table for a
// folder.
inline void WriteEntry(uint8_t* e, uint32_t name, uint32_t attributes, uint64_t time, uint32_t offset,
                       uint32_t size, uint32_t compressed, uint16_t version) {
  Write32(e + kEntryName, name);
  Write32(e + kEntryAttributes, attributes);
  for (size_t t = kEntryCreated; t <= kEntryWritten; t += 8) {
    Write32(e + t, static_cast<uint32_t>(time));
    Write32(e + t + 4, static_cast<uint32_t>(time >> 32));
  }
  Write32(e + kEntryDataOffset, offset);
  Write32(e + kEntryDataSize, size);
  if (version >= 2) Write32(e + kEntryCompressedSize, compressed);
}

}  // namespace detail

// Lays out header, data, then the directory block (names, file table, folder table) and
// scrambles the whole file with the key of options.keyString.
inline std::vector<uint8_t> BuildArchive(const BuildEntry& root, const BuildOptions& options) {
  using detail::Node;
  const uint16_t version = options.version;
  const size_t entrySize = FileEntrySize(version);
  const int charSet = version >= 4 ? CharSetFromCodePage(options.codePage) : 1;
  const size_t headerSize = kHeaderStartSize + (version >= 4 ? kHeaderRestSizeV4 : kHeaderRestSize);
  std::vector<Node> folders{{&root, 0, -1, 0}};
  std::vector<uint8_t> names, files(entrySize), data;
  detail::WriteEntry(files.data(), detail::AddName(names, root.name, charSet), kAttrDirectory,
                     root.fileTime, 0, 0, kNotCompressed, version);
  // The list grows while it is walked, breadth first, so folders are reached by index: push_back
  // may move them. All children of one folder are added before the next folder's, which keeps them
  // adjacent, as a first entry plus a count requires.
  for (size_t f = 0; f < folders.size(); ++f) {
    folders[f].firstChild = static_cast<uint32_t>(files.size());
    std::vector<const BuildEntry*> children;
    for (const BuildEntry& child : folders[f].entry->children) children.push_back(&child);
    for (const BuildEntry* child : children) {
      uint32_t at = static_cast<uint32_t>(files.size());
      files.resize(files.size() + entrySize, 0);
      uint32_t name = detail::AddName(names, child->name, charSet);
      if (child->directory) {
        // The place this folder will take in the table, known before its row is written because
        // rows follow the list's order.
        uint32_t dirOffset = static_cast<uint32_t>(folders.size() * kDirEntrySize);
        folders.push_back({child, at, static_cast<int64_t>(f * kDirEntrySize), 0});
        detail::WriteEntry(files.data() + at, name, kAttrDirectory, child->fileTime, dirOffset, 0,
                           kNotCompressed, version);
        continue;
      }
      uint32_t offset = static_cast<uint32_t>(data.size());
      uint32_t compressedSize = kNotCompressed;
      std::vector<uint8_t> packed;
      if (options.compress && version >= 2 && !child->data.empty())
        packed = Compress(child->data.data(), child->data.size());
      // A file that does not shrink is stored as it is, and kNotCompressed tells the two forms
      // apart.
      if (!packed.empty() && packed.size() < child->data.size()) {
        compressedSize = static_cast<uint32_t>(packed.size());
        data.insert(data.end(), packed.begin(), packed.end());
      } else {
        data.insert(data.end(), child->data.begin(), child->data.end());
      }
      detail::WriteEntry(files.data() + at, name, 0, child->fileTime, offset,
                         static_cast<uint32_t>(child->data.size()), compressedSize, version);
    }
  }
  std::vector<uint8_t> folderTable(folders.size() * kDirEntrySize);
  for (size_t f = 0; f < folders.size(); ++f) {
    uint8_t* d = folderTable.data() + f * kDirEntrySize;
    Write32(d + kDirOwnEntry, folders[f].ownEntry);
    Write32(d + kDirParent, folders[f].parent < 0 ? kNoParent : static_cast<uint32_t>(folders[f].parent));
    Write32(d + kDirCount, static_cast<uint32_t>(folders[f].entry->children.size()));
    Write32(d + kDirFirstEntry, folders[f].firstChild);
  }
  // Room for the header, whose positions and sizes are known only after everything else is
  // appended.
  std::vector<uint8_t> out(headerSize);
  out.insert(out.end(), data.begin(), data.end());
  uint32_t directoryPosition = static_cast<uint32_t>(out.size());
  out.insert(out.end(), names.begin(), names.end());
  out.insert(out.end(), files.begin(), files.end());
  out.insert(out.end(), folderTable.begin(), folderTable.end());
  uint32_t directorySize = static_cast<uint32_t>(out.size() - directoryPosition);
  out[0] = kMagic0;
  out[1] = kMagic1;
  Write16(out.data() + 2, version);
  Write32(out.data() + 4, directorySize);
  Write32(out.data() + 8, static_cast<uint32_t>(headerSize));
  Write32(out.data() + 12, directoryPosition);
  // Both table offsets count from the start of the directory block, so they depend on the order
  // names, files, folders used above.
  Write32(out.data() + 16, static_cast<uint32_t>(names.size()));
  Write32(out.data() + 20, static_cast<uint32_t>(names.size() + files.size()));
  if (version >= 4) Write32(out.data() + 24, options.codePage);
  uint8_t key[kKeySize];
  DeriveKey(options.keyString && options.keyString[0] ? options.keyString : nullptr, key);
  // Scrambling covers the header as well, so it has to come after the last write.
  Scramble(out.data(), out.size(), 0, key);
  return out;
}

}  // namespace archive

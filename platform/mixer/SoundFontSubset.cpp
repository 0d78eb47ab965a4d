// Writes a SoundFont 2 file holding only the presets, zones and samples a piece sounds.
//
// The hierarchy data (pdta, a few hundred KB) is read whole and checked before anything is
// chosen; sample data is read by pread, sample by sample, straight into the output, so the
// 150 MB file is never in memory. Zones are chosen the way FluidSynth chooses them at a
// note-on, which is what makes the subset play the used notes exactly as the whole file does.
#include "SoundFontSubset.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "platform/Files.h"

namespace plat::sf2 {

bool ReadAt(int fd, uint64_t offset, uint8_t* dst, size_t size) {
  while (size > 0) {
    const ssize_t n = pread(fd, dst, size, off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    dst += n;
    offset += uint64_t(n);
    size -= size_t(n);
  }
  return true;
}

namespace {

constexpr uint64_t kMaxPdtaBytes = 64ull << 20;
constexpr uint32_t kMaxInfoBytes = 64u << 10;
constexpr uint32_t kGuardPoints = 46;  // the points the format keeps after every sample
constexpr uint32_t kOutsideData = 0xFFFFFFFFu;  // a loop point that lies beyond all sample data

constexpr uint16_t kGenInstrument = 41;
constexpr uint16_t kGenKeyRange = 43;
constexpr uint16_t kGenVelRange = 44;
constexpr uint16_t kGenSampleId = 53;
constexpr uint16_t kSampleCompressed = 0x10;
constexpr uint16_t kSampleRom = 0x8000;

constexpr size_t kPhdrSize = 38, kBagSize = 4, kModSize = 10, kGenSize = 4, kInstSize = 22,
                 kShdrSize = 46;

constexpr uint32_t FourCc(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
void Set16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void Set32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
void PutBytes(std::vector<uint8_t>& out, const uint8_t* p, size_t n) { out.insert(out.end(), p, p + n); }


struct Span {
  uint64_t offset = 0;  // of the chunk's data in the file
  uint32_t size = 0;
};

// Calls f(id, dataOffset, size) for each chunk in [begin, end) of the file; false when a
// chunk header or body does not fit, or f refuses.
template <class F>
bool WalkFileChunks(int fd, uint64_t begin, uint64_t end, F&& f) {
  uint64_t at = begin;
  while (at < end) {
    if (end - at < 8) return false;
    uint8_t head[8];
    if (!ReadAt(fd, at, head, 8)) return false;
    const uint32_t size = Get32(head + 4);
    if (size > end - at - 8) return false;
    if (!f(Get32(head), at + 8, size)) return false;
    at += 8 + uint64_t(size) + (size & 1);
  }
  return true;
}

// The same over chunks held in memory.
template <class F>
bool WalkChunks(const uint8_t* data, size_t size, F&& f) {
  size_t at = 0;
  while (at < size) {
    if (size - at < 8) return false;
    const uint32_t n = Get32(data + at + 4);
    if (n > size - at - 8) return false;
    if (!f(Get32(data + at), data + at + 8, n)) return false;
    at += 8 + size_t(n) + (n & 1);
  }
  return true;
}

// One record list of the hierarchy.
struct Table {
  const uint8_t* data = nullptr;
  size_t count = 0;
  size_t recordSize = 0;
  const uint8_t* at(size_t i) const { return data + i * recordSize; }
};

// A zone as a player reads it: its key and velocity ranges count only in the places the
// format allows them, and its generators end at the one naming its instrument or sample.
struct Zone {
  size_t genBegin = 0, genEnd = 0;  // genEnd stops after the instrument / sample generator
  size_t modBegin = 0, modEnd = 0;
  int keyLo = 0, keyHi = 127, velLo = 0, velHi = 127;
  bool hasTarget = false;
  uint16_t target = 0;
};

// Presets over instruments, or instruments over samples: the same shape twice.
struct Level {
  Table headers, bags, mods, gens;
  size_t bagField = 0;        // offset of the bag index in a header record
  uint16_t targetGen = 0;     // the generator that ends a zone and names what it plays
  size_t targetCount = 0;     // instruments or samples, without the terminal record

  size_t FirstBag(size_t header) const { return Get16(headers.at(header) + bagField); }
  Zone ReadZone(size_t bag) const {
    Zone z;
    z.genBegin = Get16(bags.at(bag));
    z.modBegin = Get16(bags.at(bag) + 2);
    const size_t genLimit = Get16(bags.at(bag + 1));
    z.modEnd = Get16(bags.at(bag + 1) + 2);
    z.genEnd = genLimit;
    // The key range counts only as the first generator, the velocity range only first or
    // right after it; players skip them anywhere else.
    int level = 0;
    for (size_t g = z.genBegin; g < genLimit; ++g) {
      const uint8_t* rec = gens.at(g);
      const uint16_t oper = Get16(rec);
      if (oper == kGenKeyRange) {
        if (level == 0) {
          level = 1;
          z.keyLo = rec[2];
          z.keyHi = rec[3];
        }
      } else if (oper == kGenVelRange) {
        if (level <= 1) {
          level = 2;
          z.velLo = rec[2];
          z.velHi = rec[3];
        }
      } else if (oper == targetGen) {
        z.hasTarget = true;
        z.target = Get16(rec + 2);
        z.genEnd = g + 1;
        break;
      } else {
        level = 2;
      }
    }
    return z;
  }

  // Bag and generator indices run forward and stay inside their lists, and every zone a
  // header owns names an instrument (sample) that exists.
  bool Check() const {
    if (headers.count < 1 || bags.count < 1) return false;
    for (size_t h = 0; h < headers.count; ++h) {
      if (h > 0 && FirstBag(h) < FirstBag(h - 1)) return false;
    }
    if (FirstBag(headers.count - 1) > bags.count - 1) return false;
    for (size_t b = 0; b < bags.count; ++b) {
      const uint16_t g = Get16(bags.at(b)), m = Get16(bags.at(b) + 2);
      if (g > gens.count || m > mods.count) return false;
      if (b > 0 && (g < Get16(bags.at(b - 1)) || m < Get16(bags.at(b - 1) + 2))) return false;
    }
    for (size_t b = FirstBag(0); b < FirstBag(headers.count - 1); ++b) {
      const Zone z = ReadZone(b);
      if (z.hasTarget && z.target >= targetCount) return false;
    }
    return true;
  }
};

// The used velocities of every key, one 128-bit mask a key.
using Notes = std::array<std::array<uint64_t, 2>, 128>;

Notes NotesOf(const std::bitset<128 * 128>& bits) {
  Notes n{};
  for (size_t key = 0; key < 128; ++key)
    for (size_t vel = 1; vel < 128; ++vel)
      if (bits[key * 128 + vel]) n[key][vel / 64] |= uint64_t(1) << (vel % 64);
  return n;
}

std::array<uint64_t, 2> VelocityMask(int lo, int hi) {
  std::array<uint64_t, 2> mask{};
  for (int v = std::max(lo, 0); v <= std::min(hi, 127); ++v) mask[v / 64] |= uint64_t(1) << (v % 64);
  return mask;
}

// The used notes inside the zone's ranges; empty when none.
std::optional<Notes> NotesInside(const Notes& notes, const Zone& z) {
  const auto mask = VelocityMask(z.velLo, z.velHi);
  Notes inside{};
  bool any = false;
  for (int key = z.keyLo; key <= std::min(z.keyHi, 127); ++key) {
    for (int w = 0; w < 2; ++w) {
      inside[key][w] = notes[key][w] & mask[w];
      any = any || inside[key][w] != 0;
    }
  }
  if (!any) return std::nullopt;
  return inside;
}

void AddNotes(Notes& into, const Notes& more) {
  for (size_t key = 0; key < 128; ++key)
    for (int w = 0; w < 2; ++w) into[key][w] |= more[key][w];
}

// Of one header's zones, the kept ones in order: the global zone (the first zone, when it
// names nothing; a player discards any later zone that names nothing) and every zone a used
// note sounds. Each kept zone that names something gets the used notes inside it.
struct KeptZone {
  Zone zone;
  Notes inside{};
};

std::vector<KeptZone> KeepZones(const Level& level, size_t header, const Notes& notes) {
  std::vector<KeptZone> kept;
  const size_t first = level.FirstBag(header);
  for (size_t b = first; b < level.FirstBag(header + 1); ++b) {
    const Zone z = level.ReadZone(b);
    if (!z.hasTarget) {
      if (b == first) kept.push_back({z, {}});
      continue;
    }
    if (auto inside = NotesInside(notes, z)) kept.push_back({z, *inside});
  }
  return kept;
}

// A kept sample: the points copied (its own, widened over loop points that lie outside it).
// Its guard is copied too rather than zeroed: FluidSynth, loading samples as presets are
// selected, reads the 46 points after a sample's end and plays them, and in some files they
// are not zero (TimGM6mb starts samples inside the guard of the one before).
struct KeptSample {
  size_t index = 0;
  uint32_t copyBegin = 0, copyEnd = 0;
  uint32_t outBegin = 0;  // where the copy starts in the subset's sample data
  // The points of the copy and its guard that the file has; the rest of the guard is zero.
  uint32_t Available(uint32_t points) const {
    return uint32_t(std::min<uint64_t>(uint64_t(copyEnd) + kGuardPoints, points) - copyBegin);
  }
};

struct Source {
  uint64_t riffEnd = 0;
  std::optional<Span> info, sdta, pdta, smpl, sm24;
  uint32_t points = 0;
  std::vector<uint8_t> infoBytes;  // the INFO list's sub-chunks, when whole and small enough
  bool infoUsable = false;
  uint16_t versionMajor = 2, versionMinor = 1;
  std::vector<uint8_t> pdtaBytes;
  Level presets, instruments;
  Table samples;
};

// The INFO list: whether it can be copied as it is, and the format version it gives.
bool ReadInfo(int fd, Source& src) {
  const Span info = *src.info;
  const uint32_t body = info.size - 4;
  const uint32_t readable = std::min(body, kMaxInfoBytes);
  std::vector<uint8_t> bytes(readable);
  if (!ReadAt(fd, info.offset + 4, bytes.data(), bytes.size())) return false;
  bool hasVersion = false, hasEngine = false, hasName = false;
  const bool walked = WalkChunks(bytes.data(), bytes.size(), [&](uint32_t id, const uint8_t* p, uint32_t n) {
    if (id == FourCc("ifil")) {
      if (n != 4 || hasVersion) return false;
      hasVersion = true;
      src.versionMajor = Get16(p);
      src.versionMinor = Get16(p + 2);
    } else if (id == FourCc("isng")) {
      hasEngine = true;
    } else if (id == FourCc("INAM")) {
      hasName = true;
    }
    return true;
  });
  // Compressed (version 3) and pre-2 files keep their samples in ways this does not copy.
  if (hasVersion && src.versionMajor != 2) return false;
  if (!hasVersion) src.versionMajor = 2, src.versionMinor = 1;
  src.infoUsable = walked && readable == body && hasVersion && hasEngine && hasName;
  if (src.infoUsable) src.infoBytes = std::move(bytes);
  return true;
}

bool ReadSource(int fd, Source& src) {
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size < 12) return false;
  const uint64_t fileSize = uint64_t(st.st_size);
  uint8_t head[12];
  if (!ReadAt(fd, 0, head, 12)) return false;
  if (Get32(head) != FourCc("RIFF") || Get32(head + 8) != FourCc("sfbk")) return false;
  src.riffEnd = 8 + uint64_t(Get32(head + 4));
  if (src.riffEnd > fileSize || src.riffEnd < 12) return false;

  const bool walked = WalkFileChunks(fd, 12, src.riffEnd, [&](uint32_t id, uint64_t at, uint32_t size) {
    if (id != FourCc("LIST")) return true;
    if (size < 4) return false;
    uint8_t type[4];
    if (!ReadAt(fd, at, type, 4)) return false;
    std::optional<Span>* slot = nullptr;
    switch (Get32(type)) {
      case FourCc("INFO"): slot = &src.info; break;
      case FourCc("sdta"): slot = &src.sdta; break;
      case FourCc("pdta"): slot = &src.pdta; break;
      default: return true;
    }
    if (slot->has_value()) return false;
    *slot = Span{at, size};
    return true;
  });
  if (!walked || !src.info || !src.sdta || !src.pdta) return false;
  if (!ReadInfo(fd, src)) return false;

  const bool sampleChunks = WalkFileChunks(fd, src.sdta->offset + 4, src.sdta->offset + src.sdta->size,
                                           [&](uint32_t id, uint64_t at, uint32_t size) {
    std::optional<Span>* slot = id == FourCc("smpl") ? &src.smpl : id == FourCc("sm24") ? &src.sm24 : nullptr;
    if (!slot) return true;
    if (slot->has_value()) return false;
    *slot = Span{at, size};
    return true;
  });
  if (!sampleChunks || !src.smpl) return false;
  src.points = src.smpl->size / 2;
  // A player ignores low bytes that do not match the 16-bit data point for point.
  if (src.sm24 && src.sm24->size != src.points + (src.points & 1)) src.sm24.reset();

  if (src.pdta->size - 4 > kMaxPdtaBytes) return false;
  src.pdtaBytes.resize(src.pdta->size - 4);
  if (!ReadAt(fd, src.pdta->offset + 4, src.pdtaBytes.data(), src.pdtaBytes.size())) return false;

  static constexpr struct {
    const char id[5];
    size_t recordSize;
  } kLists[] = {{"phdr", kPhdrSize}, {"pbag", kBagSize}, {"pmod", kModSize}, {"pgen", kGenSize}, {"inst", kInstSize},
                {"ibag", kBagSize},  {"imod", kModSize}, {"igen", kGenSize}, {"shdr", kShdrSize}};
  Table tables[9];
  size_t found = 0;
  const bool listed = WalkChunks(src.pdtaBytes.data(), src.pdtaBytes.size(), [&](uint32_t id, const uint8_t* p, uint32_t n) {
    if (found == 9 || id != FourCc(kLists[found].id)) return false;
    const size_t rec = kLists[found].recordSize;
    if (n % rec != 0 || n < rec) return false;
    tables[found++] = Table{p, n / rec, rec};
    return true;
  });
  if (!listed || found != 9) return false;

  src.samples = tables[8];
  src.presets = Level{tables[0], tables[1], tables[2], tables[3], 24, kGenInstrument, tables[4].count - 1};
  src.instruments = Level{tables[4], tables[5], tables[6], tables[7], 20, kGenSampleId, tables[8].count - 1};
  if (!src.presets.Check() || !src.instruments.Check()) return false;
  for (size_t s = 0; s + 1 < src.samples.count; ++s) {
    const uint8_t* rec = src.samples.at(s);
    if (Get16(rec + 44) & kSampleRom) continue;  // its points are in a ROM, not in this file
    const uint32_t start = Get32(rec + 20), end = Get32(rec + 24);
    if (start > end || end > src.points) return false;
  }
  return true;
}

// The preset a program change selects for (bank, program), falling back as FluidSynth does:
// a missing drum kit to the standard kit, a missing melodic bank to bank 0.
std::optional<size_t> Resolve(const std::map<std::pair<int, int>, size_t>& presets, int bank, int program) {
  auto it = presets.find({bank, program});
  if (it == presets.end()) it = bank == 128 ? presets.find({128, 0}) : presets.find({0, program});
  if (it == presets.end()) return std::nullopt;
  return it->second;
}

// Starts a chunk; returns where its size goes.
size_t BeginChunk(std::vector<uint8_t>& out, const char (&id)[5]) {
  Put32(out, FourCc(id));
  Put32(out, 0);
  return out.size();
}
void EndChunk(std::vector<uint8_t>& out, size_t body) {
  Set32(out.data() + body - 4, uint32_t(out.size() - body));
  if ((out.size() - body) & 1) out.push_back(0);
}

// Header, bag, modulator and generator lists of one level of the subset.
struct LevelOut {
  std::vector<uint8_t> headers, bags, mods, gens;
};

// Appends a header with its kept zones; the zone's target generator is renumbered by map.
template <class Map>
bool WriteHeader(const Level& level, size_t header, const std::vector<KeptZone>& zones, Map&& map, LevelOut& o) {
  const size_t headerBytes = level.headers.recordSize;
  const size_t at = o.headers.size();
  PutBytes(o.headers, level.headers.at(header), headerBytes);
  const size_t bagCount = o.bags.size() / kBagSize;
  if (bagCount > 0xFFFF) return false;
  Set16(o.headers.data() + at + level.bagField, uint16_t(bagCount));
  for (const KeptZone& k : zones) {
    const size_t genCount = o.gens.size() / kGenSize, modCount = o.mods.size() / kModSize;
    if (genCount > 0xFFFF || modCount > 0xFFFF) return false;
    Put16(o.bags, uint16_t(genCount));
    Put16(o.bags, uint16_t(modCount));
    PutBytes(o.mods, level.mods.at(k.zone.modBegin), (k.zone.modEnd - k.zone.modBegin) * kModSize);
    PutBytes(o.gens, level.gens.at(k.zone.genBegin), (k.zone.genEnd - k.zone.genBegin) * kGenSize);
    if (k.zone.hasTarget) Set16(o.gens.data() + o.gens.size() - 2, map(k.zone.target));
  }
  return true;
}

// Closes a level's lists with their terminal records.
bool FinishLevel(LevelOut& o, size_t headerBytes, size_t bagField, const char* terminalName) {
  const size_t bagCount = o.bags.size() / kBagSize;
  const size_t genCount = o.gens.size() / kGenSize, modCount = o.mods.size() / kModSize;
  if (bagCount > 0xFFFF || genCount > 0xFFFF || modCount > 0xFFFF) return false;
  std::vector<uint8_t> terminal(headerBytes, 0);
  std::memcpy(terminal.data(), terminalName, std::strlen(terminalName));
  Set16(terminal.data() + bagField, uint16_t(bagCount));
  PutBytes(o.headers, terminal.data(), terminal.size());
  Put16(o.bags, uint16_t(genCount));
  Put16(o.bags, uint16_t(modCount));
  o.mods.insert(o.mods.end(), kModSize, 0);
  o.gens.insert(o.gens.end(), kGenSize, 0);
  return true;
}

void PutList(std::vector<uint8_t>& out, const char (&id)[5], const std::vector<uint8_t>& body) {
  const size_t at = BeginChunk(out, id);
  PutBytes(out, body.data(), body.size());
  EndChunk(out, at);
}

// The subset as it is written: its tables in memory, with two holes where the sample data
// (and its low bytes) go, copied from the source file only as the subset is handed on.
struct Plan {
  std::vector<uint8_t> bytes;
  size_t smplAt = 0, sm24At = 0;  // where the holes are in bytes
  bool sm24 = false;
  uint64_t points = 0;            // sample points in the subset, guards included
  std::vector<KeptSample> samples;
};

bool MakePlan(const Source& src, const std::vector<InstrumentUse>& uses, Plan& plan) {
  std::vector<uint8_t>& out = plan.bytes;
  // Of presets sharing a (bank, program), FluidSynth's program change finds the last.
  std::map<std::pair<int, int>, size_t> byNumber;
  for (size_t p = 0; p + 1 < src.presets.headers.count; ++p) {
    const uint8_t* rec = src.presets.headers.at(p);
    byNumber[std::make_pair(int(Get16(rec + 22)), int(Get16(rec + 20)))] = p;
  }
  std::map<size_t, Notes> presetNotes;
  for (const InstrumentUse& use : uses) {
    if (auto p = Resolve(byNumber, use.bank, use.program)) {
      auto [it, fresh] = presetNotes.try_emplace(*p);
      AddNotes(it->second, NotesOf(use.notes));
    }
  }

  std::map<size_t, std::vector<KeptZone>> presetZones;
  std::map<size_t, Notes> instrumentNotes;
  for (const auto& [p, notes] : presetNotes) {
    std::vector<KeptZone> zones = KeepZones(src.presets, p, notes);
    for (const KeptZone& k : zones)
      if (k.zone.hasTarget) AddNotes(instrumentNotes[k.zone.target], k.inside);
    presetZones.emplace(p, std::move(zones));
  }
  std::map<size_t, std::vector<KeptZone>> instrumentZones;
  std::set<size_t> sampleSet;
  for (const auto& [i, notes] : instrumentNotes) {
    std::vector<KeptZone> zones = KeepZones(src.instruments, i, notes);
    for (const KeptZone& k : zones)
      if (k.zone.hasTarget) sampleSet.insert(k.zone.target);
    instrumentZones.emplace(i, std::move(zones));
  }

  // Sample data: each sample's own points (and loop points outside them that are still in
  // the file), then its guard.
  std::vector<KeptSample> samples;
  std::map<size_t, uint16_t> newSample;
  uint64_t outPoints = 0;
  for (size_t s : sampleSet) {
    const uint8_t* rec = src.samples.at(s);
    const uint16_t type = Get16(rec + 44);
    if (type & (kSampleRom | kSampleCompressed)) return false;
    KeptSample k{s, Get32(rec + 20), Get32(rec + 24), 0};
    for (uint32_t loop : {Get32(rec + 28), Get32(rec + 32)}) {
      if (loop > src.points) continue;
      k.copyBegin = std::min(k.copyBegin, loop);
      k.copyEnd = std::max(k.copyEnd, loop);
    }
    k.outBegin = uint32_t(std::min<uint64_t>(outPoints, kOutsideData));
    outPoints += uint64_t(k.copyEnd - k.copyBegin) + kGuardPoints;
    newSample.emplace(s, uint16_t(samples.size()));
    samples.push_back(k);
  }
  // The RIFF sizes are 32 bits: refuse a subset that could not be written in them.
  if (outPoints * 3 + src.pdtaBytes.size() + (1u << 20) > 0xFFFFFFFFull) return false;

  std::map<size_t, uint16_t> newInstrument;
  for (const auto& [i, zones] : instrumentZones) newInstrument.emplace(i, uint16_t(newInstrument.size()));

  LevelOut pdtaPresets, pdtaInstruments;
  for (const auto& [p, zones] : presetZones)
    if (!WriteHeader(src.presets, p, zones, [&](uint16_t i) { return newInstrument.at(i); }, pdtaPresets)) return false;
  for (const auto& [i, zones] : instrumentZones)
    if (!WriteHeader(src.instruments, i, zones, [&](uint16_t s) { return newSample.at(s); }, pdtaInstruments))
      return false;
  if (!FinishLevel(pdtaPresets, kPhdrSize, 24, "EOP") || !FinishLevel(pdtaInstruments, kInstSize, 20, "EOI"))
    return false;

  std::vector<uint8_t> shdr;
  for (const KeptSample& k : samples) {
    const size_t at = shdr.size();
    PutBytes(shdr, src.samples.at(k.index), kShdrSize);
    uint8_t* rec = shdr.data() + at;
    // Every point keeps its place relative to the copy.
    for (size_t field : {20, 24, 28, 32}) {
      const uint32_t v = Get32(rec + field);
      Set32(rec + field, v > src.points ? kOutsideData : v - k.copyBegin + k.outBegin);
    }
    const uint16_t link = Get16(rec + 42);
    auto partner = newSample.find(link);
    Set16(rec + 42, partner == newSample.end() ? 0 : partner->second);
  }
  {
    uint8_t terminal[kShdrSize] = {'E', 'O', 'S'};
    PutBytes(shdr, terminal, kShdrSize);
  }

  out.clear();
  out.reserve(src.pdtaBytes.size() + src.infoBytes.size() + 4096);
  const size_t riff = BeginChunk(out, "RIFF");
  Put32(out, FourCc("sfbk"));

  const size_t info = BeginChunk(out, "LIST");
  Put32(out, FourCc("INFO"));
  if (src.infoUsable) {
    PutBytes(out, src.infoBytes.data(), src.infoBytes.size());
  } else {
    const size_t version = BeginChunk(out, "ifil");
    Put16(out, src.versionMajor);
    Put16(out, src.versionMinor);
    EndChunk(out, version);
    static const char kEngine[] = "EMU8000", kName[] = "Subset";
    const size_t engine = BeginChunk(out, "isng");
    PutBytes(out, reinterpret_cast<const uint8_t*>(kEngine), sizeof kEngine);
    EndChunk(out, engine);
    const size_t name = BeginChunk(out, "INAM");
    PutBytes(out, reinterpret_cast<const uint8_t*>(kName), sizeof kName);
    EndChunk(out, name);
  }
  EndChunk(out, info);

  const size_t sdta = BeginChunk(out, "LIST");
  Put32(out, FourCc("sdta"));
  // The holes' sizes count in the chunks around them.
  const uint64_t smplBytes = outPoints * 2, sm24Bytes = src.sm24 ? outPoints + (outPoints & 1) : 0;
  const size_t smpl = BeginChunk(out, "smpl");
  Set32(out.data() + smpl - 4, uint32_t(smplBytes));
  plan.smplAt = out.size();
  if (src.sm24) {
    const size_t sm24 = BeginChunk(out, "sm24");
    Set32(out.data() + sm24 - 4, uint32_t(sm24Bytes));  // the low bytes fill a whole number of words
  }
  plan.sm24At = out.size();
  Set32(out.data() + sdta - 4, uint32_t(out.size() - sdta + smplBytes + sm24Bytes));
  plan.sm24 = src.sm24.has_value();
  plan.points = outPoints;
  plan.samples = std::move(samples);

  const size_t pdta = BeginChunk(out, "LIST");
  Put32(out, FourCc("pdta"));
  PutList(out, "phdr", pdtaPresets.headers);
  PutList(out, "pbag", pdtaPresets.bags);
  PutList(out, "pmod", pdtaPresets.mods);
  PutList(out, "pgen", pdtaPresets.gens);
  PutList(out, "inst", pdtaInstruments.headers);
  PutList(out, "ibag", pdtaInstruments.bags);
  PutList(out, "imod", pdtaInstruments.mods);
  PutList(out, "igen", pdtaInstruments.gens);
  PutList(out, "shdr", shdr);
  EndChunk(out, pdta);
  Set32(out.data() + riff - 4, uint32_t(out.size() - riff + smplBytes + sm24Bytes));
  return true;
}

// Hands the subset on in order, the sample data read from the source a piece at a time.
template <class Sink>
bool Emit(int fd, const Source& src, const Plan& plan, Sink&& sink) {
  const std::vector<uint8_t>& b = plan.bytes;
  std::vector<uint8_t> buffer(size_t(64) << 10);
  // Bytes of a sample's copy: those the file has, then zeros to the end of its guard.
  auto copy = [&](uint64_t base, size_t pointBytes, const KeptSample& k) {
    const uint64_t have = uint64_t(k.Available(src.points)) * pointBytes;
    const uint64_t all = uint64_t(k.copyEnd - k.copyBegin + kGuardPoints) * pointBytes;
    for (uint64_t at = 0; at < all;) {
      const size_t n = size_t(std::min<uint64_t>(buffer.size(), all - at));
      const size_t read = size_t(std::min<uint64_t>(n, at < have ? have - at : 0));
      if (read && !ReadAt(fd, base + uint64_t(k.copyBegin) * pointBytes + at, buffer.data(), read)) return false;
      std::fill(buffer.begin() + read, buffer.begin() + n, 0);
      if (!sink(buffer.data(), n)) return false;
      at += n;
    }
    return true;
  };
  if (!sink(b.data(), plan.smplAt)) return false;
  for (const KeptSample& k : plan.samples)
    if (!copy(src.smpl->offset, 2, k)) return false;
  if (!sink(b.data() + plan.smplAt, plan.sm24At - plan.smplAt)) return false;
  if (plan.sm24) {
    for (const KeptSample& k : plan.samples)
      if (!copy(src.sm24->offset, 1, k)) return false;
    const uint8_t pad = 0;
    if ((plan.points & 1) && !sink(&pad, 1)) return false;
  }
  return sink(b.data() + plan.sm24At, b.size() - plan.sm24At);
}

}  // namespace

bool WriteSubset(int fd, const std::vector<InstrumentUse>& uses, std::vector<uint8_t>* out) {
  out->clear();
  Source src;
  Plan plan;
  auto append = [out](const uint8_t* p, size_t n) {
    out->insert(out->end(), p, p + n);
    return true;
  };
  if (!ReadSource(fd, src) || !MakePlan(src, uses, plan) || !Emit(fd, src, plan, append)) {
    out->clear();
    out->shrink_to_fit();
    return false;
  }
  return true;
}

bool WriteSubsetTo(int fd, const std::vector<InstrumentUse>& uses, int outFd) {
  Source src;
  Plan plan;
  auto write = [outFd](const uint8_t* p, size_t n) { return FileWriteAll(outFd, p, n); };
  return ReadSource(fd, src) && MakePlan(src, uses, plan) && Emit(fd, src, plan, write);
}

}  // namespace plat::sf2

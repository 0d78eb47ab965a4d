// The per-piece SoundFont subset: FluidSynth plays the piece's notes with it exactly as with
// the whole General MIDI SoundFont, it holds little else, writing it again from itself
// changes nothing, and a damaged file is refused with nothing written.
#include <fcntl.h>
#include <fluidsynth.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "../platform/mixer/SoundFontSubset.h"
#include "TestSupport.h"

namespace {

using plat::sf2::InstrumentUse;
using plat::sf2::WriteSubset;
using plat::sf2::WriteSubsetTo;
namespace fs = std::filesystem;

constexpr const char* kSmallSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";
constexpr const char* kLargeSoundFont = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
constexpr int kRate = 44100;

// A file descriptor closed on scope exit.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Bytes in an anonymous in-memory file, as the subset writer reads them.
int MemoryFile(const std::vector<uint8_t>& bytes) {
  const int fd = memfd_create("sf2", MFD_CLOEXEC);
  if (fd < 0) return -1;
  size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
    if (n <= 0) {
      close(fd);
      return -1;
    }
    at += size_t(n);
  }
  return fd;
}

bool SubsetOfBytes(const std::vector<uint8_t>& bytes, const std::vector<InstrumentUse>& uses,
                   std::vector<uint8_t>* out) {
  Fd fd(MemoryFile(bytes));
  return fd.get() >= 0 && WriteSubset(fd.get(), uses, out);
}

bool SubsetOfFile(const char* path, const std::vector<InstrumentUse>& uses, std::vector<uint8_t>* out) {
  Fd fd(open(path, O_RDONLY | O_CLOEXEC));
  return fd.get() >= 0 && WriteSubset(fd.get(), uses, out);
}

// ---- A piece: channel set-ups and timed notes, rendered by FluidSynth as the game sets it up.

struct Channel {
  int channel, bank, program;
  bool drums;
};
struct Note {
  int channel, key, velocity;
  double on, off;  // seconds
};
struct Piece {
  std::vector<Channel> channels;
  std::vector<Note> notes;
  double seconds;
};

// The uses a piece makes: each channel's resolved-by-the-writer (bank, program) and its notes.
std::vector<InstrumentUse> UsesOf(const Piece& piece) {
  std::vector<InstrumentUse> uses;
  for (const Channel& c : piece.channels) {
    InstrumentUse use;
    use.bank = c.drums ? 128 : c.bank;
    use.program = c.program;
    for (const Note& n : piece.notes)
      if (n.channel == c.channel) use.notes.set(size_t(n.key) * 128 + size_t(n.velocity));
    uses.push_back(use);
  }
  return uses;
}

std::vector<int16_t> Render(const std::string& soundFont, const Piece& piece, bool dynamicLoading) {
  fluid_settings_t* settings = new_fluid_settings();
  fluid_settings_setnum(settings, "synth.sample-rate", kRate);
  fluid_settings_setint(settings, "synth.cpu-cores", 1);
  fluid_settings_setint(settings, "synth.midi-channels", 32);
  fluid_settings_setint(settings, "synth.dynamic-sample-loading", dynamicLoading ? 1 : 0);
  fluid_settings_setnum(settings, "synth.gain", 0.7);
  fluid_settings_setint(settings, "synth.reverb.active", 1);
  fluid_settings_setnum(settings, "synth.reverb.room-size", 0.4);
  fluid_settings_setnum(settings, "synth.reverb.level", 0.25);
  fluid_settings_setint(settings, "synth.chorus.active", 1);
  fluid_settings_setint(settings, "synth.chorus.nr", 3);
  fluid_settings_setnum(settings, "synth.chorus.level", 0.6);
  fluid_synth_t* synth = new_fluid_synth(settings);
  std::vector<int16_t> out;
  if (fluid_synth_sfload(synth, soundFont.c_str(), 0) != FLUID_FAILED) {
    for (const Channel& c : piece.channels) {
      if (c.drums) fluid_synth_set_channel_type(synth, c.channel, CHANNEL_TYPE_DRUM);
      fluid_synth_bank_select(synth, c.channel, c.bank);
      fluid_synth_program_change(synth, c.channel, c.program);
    }
    struct Event {
      int frame;
      const Note* note;
      bool on;
    };
    std::vector<Event> events;
    for (const Note& n : piece.notes) {
      events.push_back({int(n.on * kRate), &n, true});
      events.push_back({int(n.off * kRate), &n, false});
    }
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.frame < b.frame; });
    const int total = int(piece.seconds * kRate);
    out.assign(size_t(total) * 2, 0);
    int done = 0;
    auto renderTo = [&](int frame) {
      while (done < frame) {
        const int n = std::min(frame - done, 512);
        fluid_synth_write_s16(synth, n, out.data() + 2 * done, 0, 2, out.data() + 2 * done, 1, 2);
        done += n;
      }
    };
    for (const Event& e : events) {
      renderTo(std::min(e.frame, total));
      if (e.on)
        fluid_synth_noteon(synth, e.note->channel, e.note->key, e.note->velocity);
      else
        fluid_synth_noteoff(synth, e.note->channel, e.note->key);
    }
    renderTo(total);
  }
  delete_fluid_synth(synth);
  delete_fluid_settings(settings);
  return out;
}

double Rms(const std::vector<int16_t>& s) {
  double sum = 0;
  for (int16_t v : s) sum += double(v) * v;
  return s.empty() ? 0 : std::sqrt(sum / double(s.size()));
}

// Where two renderings first part, for a readable failure.
std::string FirstDifference(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
  if (a.size() != b.size()) return "lengths " + std::to_string(a.size()) + " and " + std::to_string(b.size());
  size_t count = 0, first = a.size();
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) {
      if (!count++) first = i;
    }
  if (!count) return "";
  return std::to_string(count) + " values differ, the first at frame " + std::to_string(first / 2) + " (" +
         std::to_string(a[first]) + " against " + std::to_string(b[first]) + ")";
}

// Chords on one channel, one a velocity, each held 0.6 s and let ring 0.1 s before the next.
std::vector<Note> Chords(int channel, std::vector<int> keys, std::vector<int> velocities) {
  std::vector<Note> notes;
  double at = 0.05;
  for (int velocity : velocities) {
    for (int key : keys) notes.push_back({channel, key, velocity, at, at + 0.6});
    at += 0.7;
  }
  return notes;
}

std::vector<Note> Join(std::vector<Note> a, const std::vector<Note>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct ExactCase {
  const char* what;
  Piece piece;
  bool dynamicLoading = true;
};

// Renders each case with the whole file and with the subset written for its notes; the
// two agree sample for sample, and the subset is a small part of the file.
void ExpectExact(const char* soundFont, const std::vector<ExactCase>& cases) {
  const testsupport::ScratchDir dir("soundfontsubset");
  const uintmax_t wholeSize = fs::file_size(soundFont);
  for (const ExactCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> subset;
    ASSERT_TRUE(SubsetOfFile(soundFont, UsesOf(c.piece), &subset));
    EXPECT_LT(subset.size() * 10, wholeSize) << "the subset holds a small part of the file";
    const std::string path = dir.path() + "/subset.sf2";
    testsupport::WriteFile(path, std::string(subset.begin(), subset.end()));

    const std::vector<int16_t> whole = Render(soundFont, c.piece, c.dynamicLoading);
    const std::vector<int16_t> part = Render(path, c.piece, c.dynamicLoading);
    ASSERT_FALSE(whole.empty());
    EXPECT_GT(Rms(whole), 200.0) << "the case sounds";
    EXPECT_EQ(FirstDifference(whole, part), "");
  }
}

// TimGM6mb splits its instruments by key: notes on both sides of a split, the drum kit, and
// the programs FluidSynth falls back to.
TEST(SoundFontSubset, PlaysTheUsedNotesExactlyAsTheWholeSmallFile) {
  if (!fs::exists(kSmallSoundFont)) GTEST_SKIP() << "no SoundFont: install timgm6mb-soundfont";
  ExpectExact(kSmallSoundFont, {
      // The piano's zones split between 38 and 39 and between 44 and 45.
      {"piano at the edges of its key ranges", {{{0, 0, 0, false}}, Chords(0, {38, 39, 44, 45, 72}, {30, 90, 127}), 2.6}},
      {"xylophone and strings over several zones",
       {{{1, 0, 13, false}, {2, 0, 48, false}},
        Join(Chords(1, {56, 57, 66, 67, 87, 88}, {64, 120}), Chords(2, {40, 60, 84}, {50, 110})), 2.0}},
      {"the standard kit on the drum channel",
       {{{9, 0, 0, true}}, Chords(9, {35, 36, 38, 42, 46, 49, 51, 81}, {70, 127}), 2.0}},
      {"a kit the file lacks falls back to the standard kit",
       {{{9, 0, 5, true}}, Chords(9, {36, 38, 42}, {100}), 1.5}},
      {"bank 8 of a program only bank 0 has", {{{3, 8, 13, false}}, Chords(3, {60, 79, 87}, {100}), 1.5}},
      {"all of it with every sample read at load",
       {{{0, 0, 0, false}, {9, 0, 0, true}, {3, 8, 13, false}},
        Join(Join(Chords(0, {38, 39, 44, 45}, {40, 127}), Chords(9, {36, 38, 42}, {100})), Chords(3, {60, 88}, {90})),
        2.0},
       false},
  });
}

// FluidR3 layers its piano and its kits by velocity too.
TEST(SoundFontSubset, PlaysTheUsedNotesExactlyAsTheWholeLargeFile) {
  if (!fs::exists(kLargeSoundFont)) GTEST_SKIP() << "no FluidR3 SoundFont: install fluid-soundfont-gm";
  ExpectExact(kLargeSoundFont, {
      // The piano's preset zones are velocity layers: 112/113 and 120/121 are their edges.
      {"piano velocity layers and their edges",
       {{{0, 0, 0, false}}, Chords(0, {21, 48, 60, 61, 108}, {1, 40, 112, 113, 120, 121, 127}), 5.2}},
      {"the standard kit's velocity layers on the drum channel",
       {{{9, 0, 0, true}}, Chords(9, {36, 38, 42, 44, 46, 49}, {20, 80, 127}), 2.4}},
      {"a bank FluidR3 has (8) beside one it lacks (8 of the piano)",
       {{{1, 8, 16, false}, {2, 8, 0, false}}, Join(Chords(1, {48, 60}, {100}), Chords(2, {60, 64}, {100})), 1.5}},
  });
}

// ---- A small reader of the written files, to look into them and to damage them.

struct Chunk {
  std::string id;
  std::vector<uint8_t> data;
};
struct Layout {
  std::vector<uint8_t> info;                    // the INFO list's sub-chunks
  std::vector<Chunk> sdta, pdta;                // sub-chunks
  Chunk& Sub(const std::string& id) {
    for (Chunk& c : pdta)
      if (c.id == id) return c;
    for (Chunk& c : sdta)
      if (c.id == id) return c;
    throw std::runtime_error("no " + id);
  }
};

uint32_t Get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
void Set16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void Set32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

std::vector<Chunk> ChunksOf(const uint8_t* p, size_t size) {
  std::vector<Chunk> chunks;
  for (size_t at = 0; at + 8 <= size;) {
    const uint32_t n = Get32(p + at + 4);
    chunks.push_back({std::string(reinterpret_cast<const char*>(p + at), 4), std::vector<uint8_t>(p + at + 8, p + at + 8 + n)});
    at += 8 + n + (n & 1);
  }
  return chunks;
}

// Splits a well-formed file (one this writer wrote).
Layout Split(const std::vector<uint8_t>& file) {
  Layout layout;
  for (const Chunk& list : ChunksOf(file.data() + 12, file.size() - 12)) {
    const std::string type(list.data.begin(), list.data.begin() + 4);
    if (type == "INFO") layout.info.assign(list.data.begin() + 4, list.data.end());
    if (type == "sdta") layout.sdta = ChunksOf(list.data.data() + 4, list.data.size() - 4);
    if (type == "pdta") layout.pdta = ChunksOf(list.data.data() + 4, list.data.size() - 4);
  }
  return layout;
}

void PutChunk(std::vector<uint8_t>& out, const std::string& id, const std::vector<uint8_t>& data) {
  out.insert(out.end(), id.begin(), id.end());
  uint8_t size[4];
  Set32(size, uint32_t(data.size()));
  out.insert(out.end(), size, size + 4);
  out.insert(out.end(), data.begin(), data.end());
  if (data.size() & 1) out.push_back(0);
}

std::vector<uint8_t> List(const std::string& type, const std::vector<Chunk>& subs) {
  std::vector<uint8_t> body(type.begin(), type.end());
  for (const Chunk& c : subs) PutChunk(body, c.id, c.data);
  return body;
}

std::vector<uint8_t> Join(const Layout& layout) {
  std::vector<uint8_t> body = {'s', 'f', 'b', 'k'};
  std::vector<uint8_t> info = {'I', 'N', 'F', 'O'};
  info.insert(info.end(), layout.info.begin(), layout.info.end());
  PutChunk(body, "LIST", info);
  PutChunk(body, "LIST", List("sdta", layout.sdta));
  PutChunk(body, "LIST", List("pdta", layout.pdta));
  std::vector<uint8_t> file;
  PutChunk(file, "RIFF", body);
  return file;
}

size_t Records(Layout& layout, const std::string& id, size_t size) { return layout.Sub(id).data.size() / size; }

// The (bank, program) of every preset header but the terminal.
std::vector<std::pair<int, int>> PresetNumbers(Layout& layout) {
  std::vector<std::pair<int, int>> numbers;
  const std::vector<uint8_t>& phdr = layout.Sub("phdr").data;
  for (size_t at = 0; at + 2 * 38 <= phdr.size(); at += 38) numbers.push_back({Get16(&phdr[at + 22]), Get16(&phdr[at + 20])});
  return numbers;
}

InstrumentUse Use(int bank, int program, std::vector<int> keys, std::vector<int> velocities) {
  InstrumentUse use;
  use.bank = bank;
  use.program = program;
  for (int key : keys)
    for (int velocity : velocities) use.notes.set(size_t(key) * 128 + size_t(velocity));
  return use;
}

// The subset keeps the resolved presets only, and of them only what the notes sound: one
// key of the piano is one zone and one sample.
TEST(SoundFontSubset, KeepsOnlyWhatTheNotesSound) {
  if (!fs::exists(kSmallSoundFont)) GTEST_SKIP() << "no SoundFont: install timgm6mb-soundfont";
  struct Case {
    const char* what;
    std::vector<InstrumentUse> uses;
    std::vector<std::pair<int, int>> presets;  // (bank, program) in the file's order
    size_t samples;
  } cases[] = {
      {"one piano key", {Use(0, 0, {60}, {100})}, {{0, 0}}, 1},
      {"two piano keys in two zones of one sample", {Use(0, 0, {39, 44}, {100})}, {{0, 0}}, 1},
      {"two piano keys in zones of two samples", {Use(0, 0, {38, 39}, {100})}, {{0, 0}}, 2},
      {"bank 8 is written as the bank 0 it falls back to", {Use(8, 0, {60}, {100})}, {{0, 0}}, 1},
      {"a missing kit is written as the standard kit", {Use(128, 5, {36}, {100})}, {{128, 0}}, 1},
      {"a program with no preset in any bank", {Use(128, 200, {36}, {100}), Use(3, 300, {60}, {100})}, {{128, 0}}, 1},
      {"a preset with no note keeps its header alone", {Use(0, 0, {}, {})}, {{0, 0}}, 0},
      {"no uses", {}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> subset;
    ASSERT_TRUE(SubsetOfFile(kSmallSoundFont, c.uses, &subset));
    Layout layout = Split(subset);
    EXPECT_EQ(PresetNumbers(layout), c.presets);
    EXPECT_EQ(Records(layout, "shdr", 46), c.samples + 1);
    // Each kept sample is followed by the 46 points of its guard.
    const std::vector<uint8_t>& shdr = layout.Sub("shdr").data;
    size_t points = 0;
    for (size_t s = 0; s < c.samples; ++s) points += Get32(&shdr[s * 46 + 24]) - Get32(&shdr[s * 46 + 20]) + 46;
    EXPECT_EQ(layout.Sub("smpl").data.size(), points * 2);
  }
}

// Written from itself with the same uses the subset comes out byte for byte the same, and
// two writes from the whole file agree.
TEST(SoundFontSubset, ASubsetOfTheSubsetIsTheSameFile) {
  struct Case {
    const char* file;
    std::vector<InstrumentUse> uses;
  } cases[] = {
      {kSmallSoundFont, {Use(0, 0, {21, 38, 39, 60, 108}, {1, 64, 127}), Use(128, 0, {35, 38, 42, 81}, {100}), Use(8, 13, {60}, {90})}},
      {kSmallSoundFont, {Use(0, 48, {40, 60, 84}, {50, 110}), Use(128, 25, {36, 40}, {127})}},
      {kLargeSoundFont, {Use(0, 0, {48, 60, 72}, {40, 100, 127}), Use(128, 0, {36, 38, 42}, {30, 120})}},
  };
  for (const Case& c : cases) {
    if (!fs::exists(c.file)) continue;
    SCOPED_TRACE(c.file);
    std::vector<uint8_t> first, second, again;
    ASSERT_TRUE(SubsetOfFile(c.file, c.uses, &first));
    ASSERT_TRUE(SubsetOfFile(c.file, c.uses, &second));
    EXPECT_TRUE(first == second);
    ASSERT_TRUE(SubsetOfBytes(first, c.uses, &again));
    EXPECT_TRUE(again == first);
  }
}

// Damaged copies of a small subset: each is refused and nothing is written.
TEST(SoundFontSubset, RefusesADamagedFileAndWritesNothing) {
  if (!fs::exists(kSmallSoundFont)) GTEST_SKIP() << "no SoundFont: install timgm6mb-soundfont";
  const std::vector<InstrumentUse> uses = {Use(0, 0, {38, 39, 60}, {100}), Use(128, 0, {36, 38}, {100})};
  std::vector<uint8_t> base;
  ASSERT_TRUE(SubsetOfFile(kSmallSoundFont, uses, &base));
  std::vector<uint8_t> out;
  ASSERT_TRUE(SubsetOfBytes(base, uses, &out)) << "the undamaged copy is accepted";

  using Damage = std::function<void(std::vector<uint8_t>&)>;
  auto inParts = [](std::function<void(Layout&)> change) -> Damage {
    return [change](std::vector<uint8_t>& file) {
      Layout layout = Split(file);
      change(layout);
      file = Join(layout);
    };
  };
  auto truncateAt = [](double fraction) -> Damage {
    return [fraction](std::vector<uint8_t>& file) { file.resize(size_t(double(file.size()) * fraction)); };
  };
  // The first generator naming an instrument (41) or sample (53) in a list.
  auto firstGen = [](Layout& layout, const char* list, uint16_t oper) -> uint8_t* {
    std::vector<uint8_t>& gens = layout.Sub(list).data;
    for (size_t at = 0; at + 4 <= gens.size(); at += 4)
      if (Get16(&gens[at]) == oper) return &gens[at];
    throw std::runtime_error("no generator");
  };
  struct Case {
    const char* what;
    Damage damage;
  } cases[] = {
      {"an empty file", [](std::vector<uint8_t>& f) { f.clear(); }},
      {"cut inside the RIFF header", [](std::vector<uint8_t>& f) { f.resize(10); }},
      {"cut after the RIFF header", [](std::vector<uint8_t>& f) { f.resize(12); }},
      {"cut inside the sample data", truncateAt(0.3)},
      {"cut inside the hierarchy", truncateAt(0.97)},
      {"cut by one byte", [](std::vector<uint8_t>& f) { f.pop_back(); }},
      {"not RIFF at all", [](std::vector<uint8_t>& f) { std::memcpy(f.data(), "RIFX", 4); }},
      {"a RIFF of another form", [](std::vector<uint8_t>& f) { std::memcpy(f.data() + 8, "WAVE", 4); }},
      {"a RIFF size past the end of the file", [](std::vector<uint8_t>& f) { Set32(f.data() + 4, Get32(f.data() + 4) + 2); }},
      {"a version 3 (compressed) file",
       inParts([](Layout& p) { Set16(p.info.data() + 8, 3); })},
      {"no sample data chunk", inParts([](Layout& p) { p.Sub("smpl").id = "smpX"; })},
      {"a hierarchy list missing", inParts([](Layout& p) { p.pdta.erase(p.pdta.begin() + 6); })},
      {"hierarchy lists out of order", inParts([](Layout& p) { std::swap(p.pdta[2], p.pdta[3]); })},
      {"a bag list whose size is not a whole number of records",
       inParts([](Layout& p) { p.Sub("pbag").data.resize(p.Sub("pbag").data.size() - 2); })},
      {"a sample header list whose size is not a whole number of records",
       inParts([](Layout& p) { p.Sub("shdr").data.push_back(0); })},
      {"a preset's bag index after the next one's",
       inParts([](Layout& p) { Set16(&p.Sub("phdr").data[24], 1000); })},
      {"bag generator indices going backwards",
       inParts([](Layout& p) { Set16(&p.Sub("ibag").data[4], Get16(&p.Sub("ibag").data[8]) + 1); })},
      {"a generator index past its list",
       inParts([](Layout& p) { auto& b = p.Sub("pbag").data; Set16(&b[b.size() - 4], 5000); })},
      {"an instrument index that is the terminal record",
       inParts([&](Layout& p) { Set16(firstGen(p, "pgen", 41) + 2, uint16_t(Records(p, "inst", 22) - 1)); })},
      {"an instrument index far out of range", inParts([&](Layout& p) { Set16(firstGen(p, "pgen", 41) + 2, 0xFFFF); })},
      {"a sample index out of range",
       inParts([&](Layout& p) { Set16(firstGen(p, "igen", 53) + 2, uint16_t(Records(p, "shdr", 46) - 1)); })},
      {"a sample ending past the sample data",
       inParts([](Layout& p) { Set32(&p.Sub("shdr").data[24], uint32_t(p.Sub("smpl").data.size() / 2 + 1)); })},
      {"a sample starting after its end",
       inParts([](Layout& p) { Set32(&p.Sub("shdr").data[20], Get32(&p.Sub("shdr").data[24]) + 1); })},
      {"a kept zone playing a ROM sample",
       inParts([](Layout& p) { Set16(&p.Sub("shdr").data[44], uint16_t(Get16(&p.Sub("shdr").data[44]) | 0x8000)); })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> damaged = base;
    c.damage(damaged);
    out.assign(100, 0xAB);
    EXPECT_FALSE(SubsetOfBytes(damaged, uses, &out));
    EXPECT_TRUE(out.empty());
  }
}

}  // namespace

// The hierarchy is read whole, so it is bounded: unused generator records that take it just
// to 64 MB are read, past it the file is refused.
TEST(SoundFontSubset, RefusesAHierarchyPast64Megabytes) {
  if (!fs::exists(kSmallSoundFont)) GTEST_SKIP() << "no SoundFont: install timgm6mb-soundfont";
  const std::vector<InstrumentUse> uses = {Use(0, 0, {60}, {100})};
  std::vector<uint8_t> base;
  ASSERT_TRUE(SubsetOfFile(kSmallSoundFont, uses, &base));
  Layout layout = Split(base);
  size_t hierarchy = 4;
  for (const Chunk& c : layout.pdta) hierarchy += 8 + c.data.size();
  // The most whole records that fit, and one more.
  const size_t limit = size_t(64) << 20, room = limit - (hierarchy - 4);
  std::vector<uint8_t> out;
  for (size_t extra : {room - room % 4, room - room % 4 + 4}) {
    Layout padded = layout;
    padded.Sub("pgen").data.resize(padded.Sub("pgen").data.size() + extra, 0);
    const bool within = extra + hierarchy - 4 <= limit;
    SCOPED_TRACE(within ? "at the limit" : "past it");
    EXPECT_EQ(SubsetOfBytes(Join(padded), uses, &out), within);
    EXPECT_EQ(out.empty(), !within);
  }
}

// ---- Small SoundFonts written here, for what the General MIDI files do not show: zones a
// player reads in unusual ways, loops outside their samples, guards that are not zero,
// stereo pairs, modulators, duplicate presets and 24-bit samples.

namespace {

struct Gen {
  uint16_t oper, amount;
};
Gen Range(uint16_t oper, int lo, int hi) { return {oper, uint16_t(lo | hi << 8)}; }
constexpr uint16_t kPan = 17, kAttenuation = 48, kCoarseTune = 51, kSampleModes = 54, kKeys = 43, kVelocities = 44;

struct ZoneDesc {
  std::vector<Gen> gens;
  std::vector<std::array<uint8_t, 10>> mods;
};
struct SampleDesc {
  uint32_t start, end, loopStart, loopEnd;
  uint16_t type = 1, link = 0;
};
struct PresetDesc {
  int bank, program;
  std::vector<ZoneDesc> zones;
};
struct FontDesc {
  uint16_t minor = 1;
  std::vector<int16_t> points;
  std::vector<uint8_t> low;  // the 24-bit samples' low bytes, when there are
  std::vector<SampleDesc> samples;
  std::vector<std::vector<ZoneDesc>> instruments;  // each zone's last generator names its sample
  std::vector<PresetDesc> presets;
};

void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, uint16_t(v));
  Put16(out, uint16_t(v >> 16));
}
void PutName(std::vector<uint8_t>& out, const std::string& name) {
  std::string n = name;
  n.resize(20, '\0');
  out.insert(out.end(), n.begin(), n.end());
}

// The bag, modulator and generator lists of one level, and the bag index of each header.
void PutZones(const std::vector<std::vector<ZoneDesc>>& owners, std::vector<uint8_t>& bags,
              std::vector<uint8_t>& mods, std::vector<uint8_t>& gens, std::vector<uint16_t>& firstBags) {
  size_t genCount = 0, modCount = 0;
  for (const auto& zones : owners) {
    firstBags.push_back(uint16_t(bags.size() / 4));
    for (const ZoneDesc& z : zones) {
      Put16(bags, uint16_t(genCount));
      Put16(bags, uint16_t(modCount));
      for (const Gen& g : z.gens) Put16(gens, g.oper), Put16(gens, g.amount);
      for (const auto& m : z.mods) mods.insert(mods.end(), m.begin(), m.end());
      genCount += z.gens.size();
      modCount += z.mods.size();
    }
  }
  firstBags.push_back(uint16_t(bags.size() / 4));
  Put16(bags, uint16_t(genCount));
  Put16(bags, uint16_t(modCount));
  mods.insert(mods.end(), 10, 0);
  gens.insert(gens.end(), 4, 0);
}

std::vector<uint8_t> Build(const FontDesc& d) {
  Layout layout;
  std::vector<uint8_t>& info = layout.info;
  std::vector<uint8_t> version;
  Put16(version, 2);
  Put16(version, d.minor);
  PutChunk(info, "ifil", version);
  PutChunk(info, "isng", {'E', 'M', 'U', '8', '0', '0', '0', 0});
  PutChunk(info, "INAM", {'t', 'e', 's', 't', 0, 0});
  std::vector<uint8_t> smpl;
  for (int16_t p : d.points) Put16(smpl, uint16_t(p));
  layout.sdta.push_back({"smpl", smpl});
  if (!d.low.empty()) {
    std::vector<uint8_t> low = d.low;
    if (low.size() & 1) low.push_back(0);
    layout.sdta.push_back({"sm24", low});
  }
  std::vector<uint8_t> phdr, pbag, pmod, pgen, inst, ibag, imod, igen, shdr;
  std::vector<std::vector<ZoneDesc>> presetZones;
  for (const PresetDesc& p : d.presets) presetZones.push_back(p.zones);
  std::vector<uint16_t> presetBags, instrumentBags;
  PutZones(presetZones, pbag, pmod, pgen, presetBags);
  PutZones(d.instruments, ibag, imod, igen, instrumentBags);
  for (size_t i = 0; i <= d.presets.size(); ++i) {
    const bool last = i == d.presets.size();
    PutName(phdr, last ? "EOP" : "preset " + std::to_string(i));
    Put16(phdr, last ? 0 : uint16_t(d.presets[i].program));
    Put16(phdr, last ? 0 : uint16_t(d.presets[i].bank));
    Put16(phdr, presetBags[i]);
    phdr.insert(phdr.end(), 12, 0);
  }
  for (size_t i = 0; i <= d.instruments.size(); ++i) {
    PutName(inst, i == d.instruments.size() ? "EOI" : "instrument " + std::to_string(i));
    Put16(inst, instrumentBags[i]);
  }
  for (const SampleDesc& s : d.samples) {
    PutName(shdr, "sample");
    for (uint32_t v : {s.start, s.end, s.loopStart, s.loopEnd, 22050u}) Put32(shdr, v);
    shdr.push_back(60);
    shdr.push_back(0);
    Put16(shdr, s.link);
    Put16(shdr, s.type);
  }
  PutName(shdr, "EOS");
  shdr.insert(shdr.end(), 26, 0);
  layout.pdta = {{"phdr", phdr}, {"pbag", pbag}, {"pmod", pmod}, {"pgen", pgen}, {"inst", inst},
                {"ibag", ibag}, {"imod", imod}, {"igen", igen}, {"shdr", shdr}};
  return Join(layout);
}

// A signal with no silence anywhere, its pitch drifting, so that every point copied or
// left out, and every guard, is heard.
std::vector<int16_t> Signal(size_t n) {
  std::vector<int16_t> points(n);
  double phase = 0;
  for (size_t i = 0; i < n; ++i) {
    phase += 2 * M_PI / (20.0 + double(i % 997) / 40.0);
    points[i] = int16_t(9000 * std::sin(phase) + 3000);
  }
  return points;
}

FontDesc TestFont() {
  FontDesc d;
  d.points = Signal(6000);
  d.samples = {
      {100, 1100, 400, 1000},                      // 0: an ordinary looped sample
      {1500, 2500, 1200, 2700},                    // 1: its loop reaches out on both sides
      {3000, 4000, 3100, 3900, 2, 3},              // 2: right of a pair; its guard is the left's start
      {4000, 5000, 4100, 4900, 4, 2},              // 3: left of the pair
      {5200, 5800, 5300, 5700, 1, 2},              // 4: linked to a sample it does not play with
  };
  auto sample = [](uint16_t s) { return Gen{53, s}; };
  const Gen loop{kSampleModes, 1};
  // Modulators: the softer the note the quieter, by up to 30 dB and 10 dB.
  const std::array<uint8_t, 10> velocityToAttenuation = {0x02, 0x01, kAttenuation, 0, 0x2C, 0x01, 0, 0, 0, 0};
  const std::array<uint8_t, 10> velocityToLessAttenuation = {0x02, 0x01, kAttenuation, 0, 0x64, 0x00, 0, 0, 0, 0};
  d.instruments = {
      // 0: split by key, then by velocity, with a global zone and a later zone naming nothing.
      {{{{kPan, 100}}, {}},
       {{Range(kKeys, 0, 59), loop, sample(0)}, {}},
       {{{kCoarseTune, 12}}, {}},
       {{Range(kKeys, 60, 127), Range(kVelocities, 0, 63), loop, sample(1)}, {}},
       {{Range(kKeys, 60, 127), Range(kVelocities, 64, 127), loop, sample(4)}, {velocityToAttenuation}}},
      // 1: ranges where a player ignores them: after another generator, a key range after
      // a velocity range.
      {{{{kPan, 0xFF9C}, Range(kKeys, 0, 10), loop, sample(4)}, {}},
       {{Range(kVelocities, 0, 5), Range(kKeys, 100, 127), sample(0)}, {}}},
      // 2: a stereo pair.
      {{{Range(kKeys, 0, 127), {kPan, 0xFE0C}, loop, sample(2)}, {}}, {{{kPan, 500}, loop, sample(3)}, {}}},
      // 3: played by a hidden preset and by one zone of the last (0, 0).
      {{{loop, sample(0), {kCoarseTune, 7}}, {}}},
  };
  d.presets = {
      {0, 0, {{{{41, 3}}, {}}}},  // hidden by the last (0, 0), the one a program change finds
      {0, 1, {{{{41, 1}}, {}}}},
      {0, 2, {{{}, {velocityToLessAttenuation}}, {{{41, 2}}, {velocityToAttenuation}}}},
      {0, 0, {{{{kPan, 300}, {41, 0}}, {}}}},  // hidden too
      {128, 0, {{{Range(kKeys, 35, 40), {41, 0}}, {}}, {{Range(kKeys, 41, 50), {41, 2}}, {}}}},
      // A zone naming no instrument after the first zone.
      {0, 0, {{{Range(kKeys, 0, 40), {41, 3}}, {}}, {{{kCoarseTune, 12}}, {}}, {{{41, 0}}, {}}}},
  };
  return d;
}

TEST(SoundFontSubset, SmallFontsPlayExactlyAsTheWholeFile) {
  const testsupport::ScratchDir dir("soundfontsubset-small");
  FontDesc wide = TestFont();
  wide.minor = 4;
  for (size_t i = 0; i < wide.points.size(); ++i) wide.low.push_back(uint8_t(i * 37));
  struct Case {
    const char* what;
    const FontDesc font;
    Piece piece;
  } cases[] = {
      {"a zone naming no instrument that is not the first", TestFont(), {{{0, 0, 0, false}}, Chords(0, {70}, {100}), 1.2}},
      {"the same with the first zone sounding too", TestFont(), {{{0, 0, 0, false}}, Chords(0, {30, 70}, {100}), 1.2}},
      {"ranges a player ignores", TestFont(), {{{0, 0, 1, false}}, Chords(0, {60, 110}, {3, 100}), 1.8}},
      {"key and velocity splits, loops reaching outside their sample",
       {TestFont()}, {{{0, 0, 0, false}}, Chords(0, {59, 60}, {63, 64}), 1.8}},
      {"a stereo pair and modulators", TestFont(), {{{0, 0, 2, false}}, Chords(0, {48, 72}, {20, 127}), 1.8}},
      {"a kit whose zones share instruments with a melodic preset",
       TestFont(), {{{9, 0, 0, true}}, Chords(9, {40, 41}, {50, 90}), 1.8}},
      {"24-bit samples", wide, {{{0, 0, 0, false}, {1, 0, 2, false}}, Join(Chords(0, {59, 60}, {100}), Chords(1, {45}, {60})), 1.2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> font = Build(c.font);
    const std::string wholePath = dir.path() + "/whole.sf2", subsetPath = dir.path() + "/subset.sf2";
    testsupport::WriteFile(wholePath, std::string(font.begin(), font.end()));
    std::vector<uint8_t> subset, again;
    ASSERT_TRUE(SubsetOfBytes(font, UsesOf(c.piece), &subset));
    ASSERT_TRUE(SubsetOfBytes(subset, UsesOf(c.piece), &again));
    EXPECT_TRUE(again == subset) << "written from itself, the subset is the same";
    testsupport::WriteFile(subsetPath, std::string(subset.begin(), subset.end()));
    for (bool dynamicLoading : {true, false}) {
      SCOPED_TRACE(dynamicLoading ? "samples read as presets are selected" : "samples read at load");
      const std::vector<int16_t> whole = Render(wholePath, c.piece, dynamicLoading);
      EXPECT_GT(Rms(whole), 200.0) << "the case sounds";
      EXPECT_EQ(FirstDifference(whole, Render(subsetPath, c.piece, dynamicLoading)), "");
    }
  }
}

}  // namespace

// The subset written straight into a file, its samples copied a piece at a time, is the one
// made in memory, byte for byte: 16-bit and 24-bit samples, small and large files. A file
// that is not a SoundFont gives none.
TEST(SoundFontSubset, WrittenIntoAFileItIsTheSameSubset) {
  FontDesc wide = TestFont();
  wide.minor = 4;
  for (size_t i = 0; i < wide.points.size(); ++i) wide.low.push_back(uint8_t(i * 37));
  const std::vector<uint8_t> built = Build(wide);
  struct Case {
    const char* what;
    std::vector<uint8_t> font;  // empty: the file named
    const char* file;
    std::vector<InstrumentUse> uses;
  } cases[] = {
      {"24-bit samples", built, nullptr, {Use(0, 0, {59, 60}, {100}), Use(0, 2, {45}, {60})}},
      {"the small file", {}, kSmallSoundFont,
       {Use(0, 0, {21, 38, 39, 60, 108}, {1, 64, 127}), Use(128, 0, {35, 38, 42, 81}, {100})}},
      {"the large file", {}, kLargeSoundFont, {Use(0, 0, {48, 60, 72}, {40, 100, 127}), Use(128, 0, {36, 38}, {30})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.file && !fs::exists(c.file)) continue;
    Fd source(c.file ? open(c.file, O_RDONLY | O_CLOEXEC) : MemoryFile(c.font));
    ASSERT_GE(source.get(), 0);
    std::vector<uint8_t> inMemory;
    ASSERT_TRUE(WriteSubset(source.get(), c.uses, &inMemory));
    Fd target(memfd_create("subset", MFD_CLOEXEC));
    ASSERT_TRUE(WriteSubsetTo(source.get(), c.uses, target.get()));
    std::vector<uint8_t> written(size_t(lseek(target.get(), 0, SEEK_END)));
    ASSERT_EQ(pread(target.get(), written.data(), written.size(), 0), ssize_t(written.size()));
    EXPECT_TRUE(written == inMemory) << written.size() << " bytes against " << inMemory.size();
  }
  Fd empty(MemoryFile({}));
  Fd target(memfd_create("subset", MFD_CLOEXEC));
  EXPECT_FALSE(WriteSubsetTo(empty.get(), {Use(0, 0, {60}, {100})}, target.get()));
}

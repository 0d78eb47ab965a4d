// The MIDI sequencer: one FluidSynth synthesiser with a General MIDI SoundFont, loaded once
// and kept, and one FluidSynth player per play of the open piece. The synthesiser renders
// into the mixer as a source, timed by the samples rendered, so a pulled output plays a
// piece the same way every run.
//
// Loading the SoundFont takes long enough to hold up the first frame, so on a machine with
// more than one processor it is done on a worker, from the moment the sound device is made
// (with two processors, from the first piece opened: until then the start keeps both busy),
// and a piece played before it is ready starts when it is. With one processor (and so on the
// headless platform, which reports one) it loads at the first open, on the caller's
// thread, which keeps every run the same.
//
// Only the samples of the instruments a piece selects are read into memory, when the piece
// is played, and given back when it is closed. Reading them is the slow part of starting a
// piece: with the worker it happens there, and the piece starts when its instruments are in,
// so neither a frame nor the audio thread waits for the disk.
//
// What a piece sounds of the SoundFont (its instruments, and of those only the zones its
// notes play) is written into a small SoundFont of its own in the user's cache, before it
// first plays; that one is loaded for it instead of the whole file (once it is known to hold
// what was written): some milliseconds instead of a large part of a second, a fraction of
// the memory, and the same sound sample for sample. The whole file is loaded only for a
// piece whose own cannot be written (or whose notes cannot be known in advance), and then
// its own is written once it has played.
#include <dirent.h>
#include <fcntl.h>
#include <fluidsynth.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bitset>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <system_error>
#include <thread>

#include "MixerInternal.h"
#include "SoundFontSubset.h"
#include "platform/Digest.h"
#include "platform/Files.h"
#include "platform/MidiSequencer.h"
#include "platform/System.h"
#include "platform/Window.h"

namespace plat {
namespace {

using namespace mci;

// A piece's own SoundFont, loaded: FluidSynth's id, and the descriptor it reads the file
// through (kept open while it is loaded, so that it reads what was checked).
struct PieceFont {
  int id = -1;
  int fd = -1;
};

struct Sequencer {
  // The synthesiser, loaded once. synth is set under the mixer lock once it is ready.
  fluid_settings_t* settings = nullptr;
  fluid_synth_t* synth = nullptr;
  // Made by the thread that starts the worker, for the worker's load: making settings asks
  // the desktop's audio layer for its devices (FluidSynth's own drivers register there),
  // which must not happen while that thread closes the output.
  fluid_settings_t* preparedSettings = nullptr;
  // The worker loads the SoundFont, then chooses the instruments of each piece played.
  std::mutex loadLock;  // guards the fields down to workerBusy
  std::condition_variable workerWake, workerIdle;
  std::thread loader;
  bool loadStarted = false, loadDone = false;
  bool deferLoad = false, loadWanted = false;  // the load waits for the first piece opened
  bool jobWanted = false;  // a play waits for the worker to choose its instruments
  bool trimWanted = false;  // instruments were given back: return their memory to the system
  bool workerBusy = true;
  // The sound device was released: nobody hears what the worker would make ready, so it
  // skips what it can (a piece's instruments, the piece's own SoundFont's write) until a
  // device is made again; its load, once begun, goes on unwaited-for.
  bool released = false;
  bool loadHeld = false;  // tests hold the load back, as a slow disk would
  std::atomic<bool> onWorker{false};
  std::string soundFont;
  std::vector<uint8_t> firstPiece;  // the piece whose open started the load, if any
  std::atomic<bool> missingReported{false};  // the worker and the caller may both find none
  bool candidatesOverridden = false;
  std::vector<std::string> candidates;

  // The open piece. Fields read by Render are guarded by the mixer lock.
  uint32_t nextId = 1;
  uint32_t openId = 0;  // 0 = no device open
  std::vector<uint8_t> smf;
  std::string path;
  fluid_player_t* player = nullptr;
  Window* notifyWindow = nullptr;
  bool rendering = false;  // a play started and was not stopped
  bool pendingStart = false;  // played; the worker starts it once its instruments are in
  bool preparing = false;     // the worker is choosing instruments: nothing else uses the synthesiser
  uint64_t playSerial = 0;    // counts plays, so the worker knows a choice made for an older one
  int totalTicks = -1;        // the playing piece's length, once known
  // The instruments the piece asks for, held on the spare channels above the sixteen it
  // plays on while it is open (General MIDI key: bank * 128 + program; drums kDrumKey +
  // program; -1 for none). Touched only by whoever chooses instruments.
  int held[16];
  // The SoundFonts in the synthesiser (FluidSynth's ids, -1 for none): the whole file, and
  // the open piece's own one from the cache; the one to write for the piece when it has none.
  // Touched only by whoever chooses instruments.
  int wholeFont = -1;
  PieceFont pieceFont;
  std::string pieceFontName, pieceFontWanted;
  std::vector<sf2::InstrumentUse> pieceUsesWanted;
  bool playing = false;    // the player has not reached the end
  bool ended = false;
  bool notifyPending = false;
  Window* pendingWindow = nullptr;
  uint32_t pendingId = 0;
  std::vector<int16_t> scratch;
  int tailFrames = 0;  // frames left of the fade-out after closing an ended piece
  bool sourceAdded = false;
  Sequencer() { std::fill(std::begin(held), std::end(held), -1); }
};

constexpr int kPlayedChannels = 16, kHolderChannels = 16;
constexpr int kDrumKey = 128 * 128;
constexpr int kDrumChannel = 9;

Sequencer& S() {
  static Sequencer* s = new Sequencer;  // used by the output thread until the process ends
  return *s;
}

// --- temporary files ---------------------------------------------------------------------

std::mutex& TempLock() {
  static std::mutex* m = new std::mutex;
  return *m;
}
std::set<std::string>& TempFiles() {
  static auto* files = new std::set<std::string>;
  return *files;
}

void RemoveTemporaryFilesAtExit() {
  std::lock_guard<std::mutex> hold(TempLock());
  for (const std::string& path : TempFiles()) std::remove(path.c_str());
  TempFiles().clear();
}

bool ForgetTemporaryFile(const std::string& path) {
  std::lock_guard<std::mutex> hold(TempLock());
  return TempFiles().erase(path) > 0;
}

// --- MIDI file check ---------------------------------------------------------------------

uint32_t BigEndian32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
uint16_t BigEndian16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t LittleEndian32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// A RIFF "RMID" file carries a Standard MIDI File in its "data" chunk.
bool UnwrapRmid(const uint8_t*& data, size_t& size) {
  if (size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "RMID", 4) != 0)
    return true;
  size_t at = 12;
  while (at + 8 <= size) {
    const uint32_t length = LittleEndian32(data + at + 4);
    if (std::memcmp(data + at, "data", 4) == 0) {
      if (length > size - at - 8) return false;
      data += at + 8;
      size = length;
      return true;
    }
    if (length > size - at - 8) return false;
    at += 8 + length + (length & 1);
  }
  return false;
}

// A header chunk, and as many complete track chunks as the header announces (other chunk
// kinds are skipped). Anything else is not a piece the sequencer can play.
bool IsStandardMidiFile(const uint8_t* data, size_t size) {
  if (!UnwrapRmid(data, size)) return false;
  if (size < 14 || std::memcmp(data, "MThd", 4) != 0) return false;
  const uint32_t headerLength = BigEndian32(data + 4);
  if (headerLength < 6 || headerLength > size - 8) return false;
  const uint16_t format = BigEndian16(data + 8), tracks = BigEndian16(data + 10);
  const uint16_t division = BigEndian16(data + 12);
  if (format > 2 || tracks == 0 || division == 0) return false;
  size_t at = 8 + headerLength;
  int found = 0;
  while (found < tracks && at + 8 <= size) {
    const uint32_t length = BigEndian32(data + at + 4);
    if (length > size - at - 8) return false;
    if (std::memcmp(data + at, "MTrk", 4) == 0) ++found;
    at += 8 + length;
  }
  return found == tracks;
}

// --- the synthesiser ---------------------------------------------------------------------

std::vector<std::string> SoundFontCandidates(const Sequencer& s) {
  std::vector<std::string> list;
  if (const char* named = std::getenv("POKOPEN_SOUNDFONT"); named && *named) list.push_back(named);
  if (s.candidatesOverridden) {
    list.insert(list.end(), s.candidates.begin(), s.candidates.end());
  } else {
    for (const char* path : {"/usr/share/sounds/sf2/default-GM.sf2",
                             "/usr/share/sounds/sf2/FluidR3_GM.sf2",
                             "/usr/share/sounds/sf2/TimGM6mb.sf2",
                             "/usr/share/soundfonts/default.sf2",
                             "/usr/share/soundfonts/FluidR3_GM.sf2"})
      list.push_back(path);
  }
  return list;
}

void SetUpSettings(fluid_settings_t* settings) {
  fluid_settings_setnum(settings, "synth.sample-rate", sound::kOutputRate);
  fluid_settings_setint(settings, "synth.cpu-cores", 1);
  fluid_settings_setint(settings, "synth.midi-channels", kPlayedChannels + kHolderChannels);
  fluid_settings_setstr(settings, "player.timing-source", "sample");
  // The sequencer resets the synthesiser itself before each play (see ResetSynth).
  fluid_settings_setint(settings, "player.reset-synth", 0);
  // A General MIDI SoundFont is mostly instruments the pieces never select.
  fluid_settings_setint(settings, "synth.dynamic-sample-loading", 1);
  // The gain puts the pieces near -18 LUFS, as loud as the ending's MP3, with their peaks
  // well under full scale; the default reverb and chorus would wash the music out.
  fluid_settings_setnum(settings, "synth.gain", 0.7);
  fluid_settings_setint(settings, "synth.reverb.active", 1);
  fluid_settings_setnum(settings, "synth.reverb.room-size", 0.4);
  fluid_settings_setnum(settings, "synth.reverb.damp", 0.4);
  fluid_settings_setnum(settings, "synth.reverb.width", 0.8);
  fluid_settings_setnum(settings, "synth.reverb.level", 0.25);
  fluid_settings_setint(settings, "synth.chorus.active", 1);
  fluid_settings_setint(settings, "synth.chorus.nr", 3);
  fluid_settings_setnum(settings, "synth.chorus.level", 0.6);
  fluid_settings_setnum(settings, "synth.chorus.speed", 0.3);
  fluid_settings_setnum(settings, "synth.chorus.depth", 8.0);
}

PieceFont LoadPieceFontFor(const Sequencer& s, fluid_synth_t* synth, const std::string& soundFont,
                           const std::vector<uint8_t>& smf, std::string* name);

// The synthesiser with the piece's own SoundFont when the cache has it for the piece whose
// open asked for the load, else with the whole file.
bool LoadSynth(Sequencer& s, const std::string& soundFont, const std::vector<uint8_t>& firstPiece) {
  const bool prepared = s.preparedSettings != nullptr;
  fluid_settings_t* settings = prepared ? s.preparedSettings : new_fluid_settings();
  if (!settings) return false;
  s.preparedSettings = nullptr;
  if (!prepared) SetUpSettings(settings);
  fluid_synth_t* synth = new_fluid_synth(settings);
  // No instrument is selected at load: each piece selects its own (see ChooseInstruments).
  std::string pieceName;
  const PieceFont piece = synth ? LoadPieceFontFor(s, synth, soundFont, firstPiece, &pieceName) : PieceFont{};
  const int whole = synth && piece.id < 0 ? fluid_synth_sfload(synth, soundFont.c_str(), 0) : FLUID_FAILED;
  if (!synth || (piece.id < 0 && whole == FLUID_FAILED)) {
    if (synth) delete_fluid_synth(synth);
    if (prepared) s.preparedSettings = settings;  // for the next candidate
    else delete_fluid_settings(settings);
    return false;
  }
  std::lock_guard<std::mutex> hold(mixer::Get().lock);
  s.settings = settings;
  s.soundFont = soundFont;
  s.wholeFont = whole == FLUID_FAILED ? -1 : whole;
  s.pieceFont = piece;
  s.pieceFontName = pieceName;
  s.synth = synth;
  return true;
}

bool SynthReady(Sequencer& s) {
  std::lock_guard<std::mutex> hold(mixer::Get().lock);
  return s.synth != nullptr;
}

// The SoundFont's content as named by POKOPEN_SOUNDFONT_CONTENT (a digest of the file named
// by POKOPEN_SOUNDFONT), or empty. Where it is set (the browser edition, which carries only
// the pieces' own SoundFonts, written when it was built) the pieces' fonts are named by it,
// and the whole file need not be there.
std::string SoundFontContent() {
  const char* content = std::getenv("POKOPEN_SOUNDFONT_CONTENT");
  return content ? content : "";
}

bool CandidateUsable(const std::string& candidate) {
  std::error_code ignored;
  if (std::filesystem::is_regular_file(candidate, ignored)) return true;
  const char* named = std::getenv("POKOPEN_SOUNDFONT");
  return !SoundFontContent().empty() && named && candidate == named;
}

bool AnyCandidateExists(const Sequencer& s) {
  for (const std::string& candidate : SoundFontCandidates(s))
    if (CandidateUsable(candidate)) return true;
  return false;
}

void ReportMissingSoundFont(Sequencer& s) {
  if (!s.missingReported.exchange(true)) {
    std::fputs("pokopen: no General MIDI SoundFont found, music is silent; install the "
               "Debian package fluid-soundfont-gm or timgm6mb-soundfont (or name a .sf2 file "
               "in POKOPEN_SOUNDFONT)\n", stderr);
  }
}

// Only failures are worth a line; the library's warnings would flood standard error.
void QuietenLibrary() {
  fluid_set_log_function(FLUID_WARN, nullptr, nullptr);
  fluid_set_log_function(FLUID_INFO, nullptr, nullptr);
  fluid_set_log_function(FLUID_DBG, nullptr, nullptr);
}

void LoadFirstCandidate(Sequencer& s, const std::vector<uint8_t>& firstPiece) {
  QuietenLibrary();
  for (const std::string& candidate : SoundFontCandidates(s))
    if (CandidateUsable(candidate) && LoadSynth(s, candidate, firstPiece)) return;
  if (s.preparedSettings) delete_fluid_settings(s.preparedSettings);
  s.preparedSettings = nullptr;
  ReportMissingSoundFont(s);
}

void PrepareOnWorker(Sequencer& s);
void EndSilently(Sequencer& s);

// On the worker: the load; then the instruments of each piece played, as they are asked for.
void WorkerMain(Sequencer* s) {
  // The load must not slow the start it overlaps: the worker yields to every other thread
  // of the program, but is never starved by a busy machine.
#ifndef __EMSCRIPTEN__  // the browser's build has no worker (the thread cannot start there)
  setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 19);
#endif
  {
    // With two processors the start keeps both busy (the game and the pictures' decoding),
    // and a load beside it would only slow it: it waits for the first piece instead.
    std::unique_lock<std::mutex> hold(s->loadLock);
    if (s->deferLoad) {
      s->workerBusy = false;
      s->workerIdle.notify_all();
      s->workerWake.wait(hold, [s] { return s->loadWanted; });
      s->workerBusy = true;
    }
    s->workerWake.wait(hold, [s] { return !s->loadHeld; });
  }
  std::vector<uint8_t> firstPiece;
  {
    std::lock_guard<std::mutex> hold(s->loadLock);
    firstPiece.swap(s->firstPiece);
  }
  LoadFirstCandidate(*s, firstPiece);
  {
    // Nothing to play a waiting piece with: it ends at once, silent.
    std::lock_guard<std::mutex> hold(mixer::Get().lock);
    if (!s->synth && s->openId && s->pendingStart) EndSilently(*s);
  }
  std::unique_lock<std::mutex> hold(s->loadLock);
  s->loadDone = true;
  for (;;) {
    s->workerBusy = false;
    s->workerIdle.notify_all();
    s->workerWake.wait(hold, [s] { return s->jobWanted || s->trimWanted; });
    const bool job = s->jobWanted, trim = s->trimWanted;
    s->jobWanted = s->trimWanted = false;
    s->workerBusy = true;
    hold.unlock();
    // Freed samples are blocks of every size, and the allocator keeps most of the pages
    // they held; giving them back takes a while, so it is done here, before the next
    // piece's samples come in.
#ifndef __EMSCRIPTEN__
    if (trim) malloc_trim(0);
#else
    (void)trim;  // the browser's memory is not given back
#endif
    if (job) PrepareOnWorker(*s);
    hold.lock();
  }
}

void StartLoading(Sequencer& s, bool onWorker, const std::vector<uint8_t>& firstPiece) {
  {
    std::lock_guard<std::mutex> hold(s.loadLock);
    if (s.loadStarted) return;
    s.loadStarted = true;
    if (onWorker) {
      try {
        // Waits for nothing at exit: the sequencer and its worker last as long as the process.
        s.deferLoad = LogicalProcessorCount() <= 2;
        QuietenLibrary();
        s.preparedSettings = new_fluid_settings();
        if (s.preparedSettings) SetUpSettings(s.preparedSettings);
        s.loader = std::thread(&WorkerMain, &s);
        s.onWorker = true;
        return;
      } catch (const std::system_error&) {
        // no thread to be had: load here instead
      }
    }
  }
  LoadFirstCandidate(s, firstPiece);
  std::lock_guard<std::mutex> hold(s.loadLock);
  s.loadDone = true;
  s.workerBusy = false;
}

// Whether the worker is loading the SoundFont; a load waiting for the first piece starts.
bool LoadingOnWorker(Sequencer& s, const std::vector<uint8_t>& piece) {
  std::lock_guard<std::mutex> hold(s.loadLock);
  if (!s.loader.joinable() || s.loadDone) return false;
  if (!s.loadWanted) s.firstPiece = piece;
  s.loadWanted = true;
  s.workerWake.notify_one();
  return true;
}

// The synthesiser is there, or being loaded on the worker with a SoundFont that exists, or
// loaded here and now.
int EnsureSynth(Sequencer& s, const std::vector<uint8_t>& piece) {
  if (SynthReady(s)) return 0;
  StartLoading(s, false, piece);
  if (SynthReady(s)) return 0;
  if (LoadingOnWorker(s, piece) && AnyCandidateExists(s)) return 0;
  if (!AnyCandidateExists(s)) ReportMissingSoundFont(s);
  return kErrNoSoundFont;
}

// Silences everything and puts the controllers back to their defaults (lock held). A full
// system reset would select the default instrument on all sixteen channels, and with
// samples loaded on demand that loads the piano and the drum kit whether a piece plays them
// or not; instruments are chosen per piece instead.
void ResetSynth(Sequencer& s) {
  if (!s.synth) return;
  fluid_synth_all_sounds_off(s.synth, -1);
  for (int channel = 0; channel < 16; ++channel) {
    fluid_synth_cc(s.synth, channel, 121, 0);  // reset all controllers
    fluid_synth_cc(s.synth, channel, 0, 0);  // and the bank, volume, pan and effects sends it keeps
    fluid_synth_cc(s.synth, channel, 7, 100);
    fluid_synth_cc(s.synth, channel, 10, 64);
    fluid_synth_cc(s.synth, channel, 91, 0);
    fluid_synth_cc(s.synth, channel, 93, 0);
    fluid_synth_pitch_bend(s.synth, channel, 8192);
  }
}

void AddOnce(std::vector<int>* keys, int key) {
  if (std::find(keys->begin(), keys->end(), key) == keys->end()) keys->push_back(key);
}

// What a piece asks of the instruments: when it first plays a note on each channel and
// first gives it a program (in ticks from its start; tracks play side by side, so their
// ticks compare), the instruments (General MIDI keys, as in Sequencer::held) each channel's
// program changes select, and every key and velocity each channel plays. Bank selects,
// system exclusive messages (which may change how a channel picks its instruments) and
// unreadable tracks leave the needs uncertain for the piece's own SoundFont.
struct PieceScan {
  uint64_t firstNote[16], firstProgram[16];
  std::vector<int> channelPresets[16];
  std::bitset<128 * 128> channelNotes[16];
  bool uncertain = false;
  PieceScan() {
    for (int c = 0; c < 16; ++c) firstNote[c] = firstProgram[c] = UINT64_MAX;
  }
  // Every instrument the piece's program changes select.
  std::vector<int> Presets() const {
    std::vector<int> all;
    for (const std::vector<int>& keys : channelPresets)
      for (int key : keys) AddOnce(&all, key);
    return all;
  }
};

uint32_t ReadVlq(const uint8_t* data, size_t end, size_t* at) {
  uint32_t value = 0;
  for (int i = 0; i < 4 && *at < end; ++i) {
    const uint8_t b = data[(*at)++];
    value = (value << 7) | (b & 0x7F);
    if (!(b & 0x80)) break;
  }
  return value;
}

void ScanTrack(const uint8_t* data, size_t at, size_t end, PieceScan* scan) {
  uint8_t status = 0;
  uint64_t tick = 0;
  int bank[16] = {};  // the bank select each channel has in this track
  while (at < end) {
    tick += ReadVlq(data, end, &at);
    if (at >= end) return;
    uint8_t b = data[at];
    if (b == 0xFF) {  // meta event: type, length, data
      at += 2;
      if (at > end) return;
      const uint32_t length = ReadVlq(data, end, &at);
      at += length;
      continue;
    }
    if (b == 0xF0 || b == 0xF7) {  // system exclusive: length, data
      scan->uncertain = true;
      ++at;
      const uint32_t length = ReadVlq(data, end, &at);
      at += length;
      continue;
    }
    if (b & 0x80) {
      status = b;
      ++at;
    }
    if (!(status & 0x80)) {  // data with no running status: stop reading this track
      scan->uncertain = true;
      return;
    }
    if (status >= 0xF0) scan->uncertain = true;
    const uint8_t kind = status & 0xF0, channel = status & 0x0F;
    const size_t size = (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
    if (at + size > end) {
      scan->uncertain = true;
      return;
    }
    if (kind == 0x90 && data[at + 1] > 0) {
      scan->firstNote[channel] = std::min(scan->firstNote[channel], tick);
      scan->channelNotes[channel].set(size_t(data[at] & 0x7F) * 128 + (data[at + 1] & 0x7F));
    }
    if (kind == 0xB0 && (data[at] == 0 || data[at] == 32) && data[at + 1] != 0) scan->uncertain = true;
    if (kind == 0xB0 && data[at] == 0) bank[channel] = data[at + 1] & 0x7F;
    if (kind == 0xC0) {
      scan->firstProgram[channel] = std::min(scan->firstProgram[channel], tick);
      const int program = data[at] & 0x7F;
      const int key = channel == kDrumChannel ? kDrumKey + program : bank[channel] * 128 + program;
      AddOnce(&scan->channelPresets[channel], key);
    }
    at += size;
  }
}

PieceScan ScanPiece(const std::vector<uint8_t>& smf) {
  PieceScan scan;
  if (smf.size() < 14) return scan;
  size_t at = 8 + BigEndian32(smf.data() + 4);
  while (at + 8 <= smf.size()) {
    const uint32_t length = BigEndian32(smf.data() + at + 4);
    if (length > smf.size() - at - 8) break;
    if (std::memcmp(smf.data() + at, "MTrk", 4) == 0) ScanTrack(smf.data(), at + 8, at + 8 + length, &scan);
    at += 8 + length;
  }
  return scan;
}

// --- each piece's own SoundFont ------------------------------------------------------------

// Every instrument the piece gives each channel, with every note that channel plays (a
// channel that plays before it is given one plays the General MIDI default).
std::vector<sf2::InstrumentUse> PieceUses(const PieceScan& scan) {
  std::vector<sf2::InstrumentUse> uses;
  auto add = [&uses](int key, const std::bitset<128 * 128>& notes) {
    const int bank = key >= kDrumKey ? 128 : key / 128, program = key >= kDrumKey ? key - kDrumKey : key % 128;
    for (sf2::InstrumentUse& use : uses)
      if (use.bank == bank && use.program == program) {
        use.notes |= notes;
        return;
      }
    sf2::InstrumentUse use;
    use.bank = bank;
    use.program = program;
    use.notes = notes;
    uses.push_back(use);
  };
  for (int channel = 0; channel < kPlayedChannels; ++channel) {
    if (scan.firstNote[channel] < scan.firstProgram[channel])
      add(channel == kDrumChannel ? kDrumKey : 0, scan.channelNotes[channel]);
    for (int key : scan.channelPresets[channel]) add(key, scan.channelNotes[channel]);
  }
  return uses;
}

// --- the cache of the pieces' SoundFonts ----------------------------------------------------
//
// The cache is trusted only as far as it is the player's own: its two folders (pokopen and
// music under the cache home) are used only when they belong to the player, are writable by
// no one else and are not links, and each is reached from the one above it without
// following a link, so another user who made them first in a shared cache home can neither
// plant SoundFonts there nor lead the pieces' files elsewhere. Each file ends with a digest
// of what was written before it (a chunk of its own, which SoundFont readers skip), checked
// before the synthesiser sees the file: a damaged one is removed and made again. Files no current SoundFont can use are removed.

constexpr char kDigestChunk[4] = {'d', 'g', 's', 't'};
constexpr size_t kDigestTrailer = 8 + 8;  // the chunk's header, and the digest
// What no piece's own SoundFont comes near (a whole General MIDI SoundFont is 150 MB).
constexpr int64_t kMaxPieceFontBytes = int64_t(512) << 20;
// A file not loaded for this long belongs to a piece that is no longer played.
constexpr time_t kUnusedPieceFontSeconds = time_t(90) * 24 * 60 * 60;

void ReportCacheOnce(const std::string& line) {
  static std::mutex lock;
  static std::set<std::string> said;
  std::lock_guard<std::mutex> hold(lock);
  if (said.insert(line).second) std::fputs(line.c_str(), stderr);
}

// The folder name inside parent, made for the owner when create and missing; -1 when it is
// missing or refused (*why says why).
int OpenOwnFolder(int parent, const char* name, bool create, std::string* why) {
  if (create && mkdirat(parent, name, 0700) != 0 && errno != EEXIST) return *why = std::strerror(errno), -1;
  struct stat st {};
  if (fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return *why = "", -1;  // not there: no cache yet
  int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && S_ISLNK(st.st_mode)) return *why = "it is a link", -1;
  if (fd < 0) return *why = std::strerror(errno), -1;
  if (!FolderIsTheUsersOwn(fd, why)) {
    close(fd);
    return -1;
  }
  return fd;
}

// The cache folder, open; -1 when there is none (or, when create, it cannot be made) or it
// is refused, which is said once.
int OpenPieceFontFolder(bool create, std::string* shown) {
  const std::string own = UserFolder("XDG_CACHE_HOME", ".cache");  // CACHE_HOME/pokopen
  if (own.empty()) return -1;
  const std::string home = own.substr(0, own.rfind('/'));
  *shown = own + "/music";
  if (create) FileMakeFolders(home);
  const int base = open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (base < 0) return -1;
  std::string why, refused;
  const int program = OpenOwnFolder(base, "pokopen", create, &why);
  close(base);
  if (program < 0 && !why.empty()) refused = own;
  const int music = program < 0 ? -1 : OpenOwnFolder(program, "music", create, &why);
  if (program >= 0) close(program);
  if (program >= 0 && music < 0 && !why.empty()) refused = *shown;
  if (!refused.empty())
    ReportCacheOnce("pokopen: the music cache folder " + refused + " is not used: " + why +
                    "; the music plays from the whole SoundFont\n");
  return music;
}

uint64_t Fnv1a(uint64_t hash, const void* data, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) hash = (hash ^ p[i]) * 0x100000001B3ull;
  return hash;
}

// Which SoundFont file is at the path now, and which version of it; 0 when none is.
uint64_t SoundFontIdentity(const std::string& soundFont) {
  uint64_t hash = Fnv1a(0xCBF29CE484222325ull, "piece SoundFont 2", 17);
  // A SoundFont named by its content (the browser's pieces' fonts, written when it was
  // built) is that content wherever it lies.
  if (const std::string content = SoundFontContent(); !content.empty())
    return Fnv1a(hash, content.c_str(), content.size() + 1);
  struct stat st {};
  if (stat(soundFont.c_str(), &st) != 0) return 0;
  hash = Fnv1a(hash, soundFont.c_str(), soundFont.size() + 1);
  const int64_t identity[] = {int64_t(st.st_dev), int64_t(st.st_ino), int64_t(st.st_size),
                              int64_t(st.st_mtim.tv_sec), int64_t(st.st_mtim.tv_nsec)};
  return Fnv1a(hash, identity, sizeof identity);
}

// Named after what it is made of: the SoundFont file (its path, and which file and version
// is there now) and what the piece plays, so a changed SoundFont or piece never finds an
// old one; the first part tells which SoundFont a file came from. Empty when there is no
// cache folder or the SoundFont is gone.
std::string PieceFontName(const std::string& soundFont, const std::vector<sf2::InstrumentUse>& uses) {
  const uint64_t font = SoundFontIdentity(soundFont);
  if (UserFolder("XDG_CACHE_HOME", ".cache").empty() || font == 0) return "";
  uint64_t hash = 0xCBF29CE484222325ull;
  for (const sf2::InstrumentUse& use : uses) {
    const int32_t preset[2] = {use.bank, use.program};
    hash = Fnv1a(hash, preset, sizeof preset);
    for (size_t word = 0; word < use.notes.size(); word += 64) {
      uint64_t bits = 0;
      for (size_t b = 0; b < 64; ++b) bits |= uint64_t(use.notes[word + b]) << b;
      hash = Fnv1a(hash, &bits, sizeof bits);
    }
  }
  char name[64];
  std::snprintf(name, sizeof name, "piece-%016llx-%016llx.sf2", static_cast<unsigned long long>(font),
                static_cast<unsigned long long>(hash));
  return name;
}

// Whether the bytes are a file as the cache writes it: a RIFF file whose last chunk is the
// digest of everything before it.
bool DigestMatches(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < 12 + kDigestTrailer || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
      LittleEndian32(bytes.data() + 4) != bytes.size() - 8)
    return false;
  const uint8_t* trailer = bytes.data() + bytes.size() - kDigestTrailer;
  if (std::memcmp(trailer, kDigestChunk, 4) != 0 || LittleEndian32(trailer + 4) != 8) return false;
  const uint64_t digest = Xxh64(bytes.data(), bytes.size() - kDigestTrailer);
  for (int i = 0; i < 8; ++i)
    if (trailer[8 + i] != uint8_t(digest >> (8 * i))) return false;
  return true;
}

// Ends the file just written at fd with the digest chunk, counted in the RIFF size.
bool AppendDigest(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_size < 12 || uint64_t(st.st_size) + kDigestTrailer > UINT32_MAX) return false;
  std::vector<uint8_t> bytes(size_t(st.st_size));
  uint8_t riff[4];
  const uint32_t riffSize = uint32_t(bytes.size() + kDigestTrailer - 8);
  for (int i = 0; i < 4; ++i) riff[i] = uint8_t(riffSize >> (8 * i));
  if (pwrite(fd, riff, 4, 4) != 4) return false;
  if (!sf2::ReadAt(fd, 0, bytes.data(), bytes.size())) return false;
  const uint64_t digest = Xxh64(bytes.data(), bytes.size());
  uint8_t trailer[kDigestTrailer] = {'d', 'g', 's', 't', 8, 0, 0, 0};
  for (int i = 0; i < 8; ++i) trailer[8 + i] = uint8_t(digest >> (8 * i));
  return lseek(fd, 0, SEEK_END) == st.st_size && FileWriteAll(fd, trailer, sizeof trailer);
}

void UnloadPieceFont(fluid_synth_t* synth, PieceFont* font) {
  if (font->id >= 0) fluid_synth_sfunload(synth, font->id, 0);
  if (font->fd >= 0) close(font->fd);
  *font = PieceFont{};
}

void RefuseCacheFile(int folder, const std::string& shown, const std::string& name, const char* why) {
  unlinkat(folder, name.c_str(), 0);
  ReportCacheOnce("pokopen: the music cache file " + shown + "/" + name + " was refused (" + why +
                  ") and is made again\n");
}

// Reads and checks the file; the open descriptor, or -1 when there is none or it was refused
// (and removed, to be written again).
int OpenCheckedPieceFont(int folder, const std::string& shown, const std::string& name) {
  const int fd = openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) RefuseCacheFile(folder, shown, name, errno == ELOOP ? "it is a link" : std::strerror(errno));
    return -1;
  }
  struct stat st {};
  const char* why = nullptr;
  std::vector<uint8_t> bytes;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) why = "it is not a regular file";
  else if (st.st_uid != geteuid() || (st.st_mode & 022)) why = "it is not the player's own";
  else if (st.st_size > kMaxPieceFontBytes) why = "it is too large";
  if (!why) {
    bytes.resize(size_t(st.st_size));
    if (!sf2::ReadAt(fd, 0, bytes.data(), bytes.size())) why = "it could not be read";
  }
  if (!why && !DigestMatches(bytes)) why = "its contents are not what was written";
  if (why) {
    close(fd);
    RefuseCacheFile(folder, shown, name, why);
    return -1;
  }
  // Loaded now: kept by the clean-up below as the file of a piece still played.
  futimens(fd, nullptr);
  return fd;
}

// Loads a piece's SoundFont from the cache (none when there is none, or it is refused).
PieceFont LoadPieceFont(fluid_synth_t* synth, const std::string& name) {
  PieceFont font;
  std::string shown;
  if (name.empty()) return font;
  const int folder = OpenPieceFontFolder(false, &shown);
  if (folder < 0) return font;
  font.fd = OpenCheckedPieceFont(folder, shown, name);
  if (font.fd >= 0) {
    // The synthesiser opens the file itself (and again for samples it loads later): through
    // the descriptor, it reads the very file that was checked.
    char through[64];
    std::snprintf(through, sizeof through, "/proc/self/fd/%d", font.fd);
    const std::string path = access(through, R_OK) == 0 ? through : shown + "/" + name;
    font.id = fluid_synth_sfload(synth, path.c_str(), 0);
    if (font.id == FLUID_FAILED) {
      close(font.fd);
      font = PieceFont{};
      RefuseCacheFile(folder, shown, name, "the synthesiser could not load it");
    }
  }
  close(folder);
  return font;
}

bool WritePieceFontFile(int folder, const std::string& soundFont, const std::string& name,
                        const std::vector<sf2::InstrumentUse>& uses);
void RemoveUnusablePieceFonts(const Sequencer& s, int folder);

// A piece not in the cache has its own SoundFont written before it plays (a few MB copied,
// some milliseconds): played from the whole file, it would hold every zone's samples of its
// instruments and the whole file's presets, many MB more, for the same sound.
bool WritePieceFontNow(const std::string& soundFont, const std::string& name,
                       const std::vector<sf2::InstrumentUse>& uses, const Sequencer* cleaned = nullptr) {
  if (name.empty()) return false;
  std::string shown;
  const int folder = OpenPieceFontFolder(true, &shown);
  if (folder < 0) return false;
  const bool ok = WritePieceFontFile(folder, soundFont, name, uses);
  if (ok && cleaned) RemoveUnusablePieceFonts(*cleaned, folder);
  close(folder);
  return ok;
}

PieceFont LoadPieceFontFor(const Sequencer& s, fluid_synth_t* synth, const std::string& soundFont,
                           const std::vector<uint8_t>& smf, std::string* name) {
  if (smf.empty()) return PieceFont{};
  const PieceScan scan = ScanPiece(smf);
  if (scan.uncertain) return PieceFont{};
  const std::vector<sf2::InstrumentUse> uses = PieceUses(scan);
  *name = PieceFontName(soundFont, uses);
  PieceFont font = LoadPieceFont(synth, *name);
  if (font.id < 0 && WritePieceFontNow(soundFont, *name, uses, &s)) font = LoadPieceFont(synth, *name);
  if (font.id < 0) name->clear();
  return font;
}

// Removes the player's own files in the cache that no SoundFont there now can use: those of
// a SoundFont that changed or is gone (a new version names new files), of the old naming,
// and those no piece has loaded for months.
void RemoveUnusablePieceFonts(const Sequencer& s, int folder) {
  std::set<std::string> current;
  char prefix[32];
  std::vector<std::string> fonts = SoundFontCandidates(s);
  fonts.push_back(s.soundFont);
  for (const std::string& font : fonts)
    if (const uint64_t identity = SoundFontIdentity(font)) {
      std::snprintf(prefix, sizeof prefix, "piece-%016llx-", static_cast<unsigned long long>(identity));
      current.insert(prefix);
    }
  const int listing = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = listing >= 0 ? fdopendir(listing) : nullptr;
  if (!dir) {
    if (listing >= 0) close(listing);
    return;
  }
  const time_t now = time(nullptr);
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name.rfind("piece-", 0) != 0 || name.size() < 10 || name.compare(name.size() - 4, 4, ".sf2") != 0) continue;
    struct stat st {};
    if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != geteuid()) continue;
    const bool usable = name.size() == 6 + 16 + 1 + 16 + 4 && current.count(name.substr(0, 6 + 17)) &&
                        S_ISREG(st.st_mode) && now - st.st_mtime < kUnusedPieceFontSeconds;
    if (!usable) unlinkat(folder, name.c_str(), 0);
  }
  closedir(dir);
}

// The SoundFont the piece plays from: its own from the cache (written now if it is not
// there), else the whole file (loaded now if it was not), and then its own is written once
// it plays. Instruments held from another SoundFont go first: the piece's program changes
// must find its own.
void UsePieceFont(Sequencer& s, const PieceScan& scan) {
  std::vector<sf2::InstrumentUse> uses;
  std::string name;
  if (!scan.uncertain) {
    uses = PieceUses(scan);
    name = PieceFontName(s.soundFont, uses);
  }
  s.pieceFontWanted.clear();
  if (!name.empty() && name == s.pieceFontName) return;
  PieceFont font = name.empty() ? PieceFont{} : LoadPieceFont(s.synth, name);
  if (font.id < 0 && WritePieceFontNow(s.soundFont, name, uses, &s)) font = LoadPieceFont(s.synth, name);
  if (s.pieceFont.id >= 0 || font.id >= 0) {
    for (int channel = 0; channel < kPlayedChannels + kHolderChannels; ++channel)
      fluid_synth_unset_program(s.synth, channel);
    std::fill(std::begin(s.held), std::end(s.held), -1);
  }
  UnloadPieceFont(s.synth, &s.pieceFont);
  s.pieceFont = font;
  s.pieceFontName = font.id >= 0 ? name : std::string();
  if (font.id >= 0) {
    // The whole file's presets (loaded when the sound device was made, before any piece
    // was known) take some 8 MB: given back, and read again only for a piece that needs them.
    if (s.wholeFont >= 0) {
      fluid_synth_sfunload(s.synth, s.wholeFont, 0);
      s.wholeFont = -1;
      if (s.onWorker) {
        std::lock_guard<std::mutex> hold(s.loadLock);
        s.trimWanted = true;
      }
    }
    return;
  }
  if (s.wholeFont < 0) {
    const int whole = fluid_synth_sfload(s.synth, s.soundFont.c_str(), 0);
    s.wholeFont = whole == FLUID_FAILED ? -1 : whole;
  }
  if (!name.empty() && s.wholeFont >= 0) {
    s.pieceFontWanted = name;
    s.pieceUsesWanted = std::move(uses);
  }
}

// Writes a piece's own SoundFont into the cache folder: its samples go from one file to the
// other as it is made, never all in memory at once, and a start finds all of it or nothing.
bool WritePieceFontFile(int folder, const std::string& soundFont, const std::string& name,
                        const std::vector<sf2::InstrumentUse>& uses) {
  const int fd = open(soundFont.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct Job {
    int from;
    const std::vector<sf2::InstrumentUse>& uses;
  } job{fd, uses};
  auto write = [](int out, void* user) {
    const Job& j = *static_cast<Job*>(user);
    return sf2::WriteSubsetTo(j.from, j.uses, out) && AppendDigest(out);
  };
  const bool ok = FileWriteAtomicAt(folder, name.c_str(), 0600, write, &job);
  close(fd);
  return ok;
}

// Writes the piece's own SoundFont, when it played from the whole file (by whoever chooses
// instruments, without the mixer lock: it reads the SoundFont file, not the synthesiser).
void WritePieceFont(Sequencer& s) {
  if (s.pieceFontWanted.empty()) return;
  if (s.onWorker) {
    std::lock_guard<std::mutex> hold(s.loadLock);
    if (s.released) {
      // Written when the piece next plays from the whole file.
      s.pieceFontWanted.clear();
      s.pieceUsesWanted.clear();
      return;
    }
  }
  std::string name;
  name.swap(s.pieceFontWanted);
  std::vector<sf2::InstrumentUse> uses;
  uses.swap(s.pieceUsesWanted);
  std::string shown;
  const int folder = OpenPieceFontFolder(true, &shown);
  if (folder < 0) return;
  if (WritePieceFontFile(folder, s.soundFont, name, uses)) RemoveUnusablePieceFonts(s, folder);
  close(folder);
}

// Before a piece plays (by whoever may use the synthesiser: the worker, or the caller with
// the lock held): a channel the piece plays before (or without) giving it a program gets
// the General MIDI default (the piano, or the drum kit on channel 10); every other channel
// has none until the piece selects one. Every instrument the piece selects is selected here
// first, on a spare channel that keeps it while the piece is open, so its samples are read
// now and the piece's own program changes find them in memory. Instruments of the last
// piece that this one does not use go first, so the two are never in memory together.
void ChooseInstruments(Sequencer& s, const std::vector<uint8_t>& smf) {
  const PieceScan scan = ScanPiece(smf);
  UsePieceFont(s, scan);
  const std::vector<int> presets = scan.Presets();
  for (int channel = 0; channel < kPlayedChannels; ++channel) fluid_synth_unset_program(s.synth, channel);
  for (int h = 0; h < kHolderChannels; ++h) {
    if (s.held[h] < 0 || std::find(presets.begin(), presets.end(), s.held[h]) != presets.end()) continue;
    fluid_synth_unset_program(s.synth, kPlayedChannels + h);
    s.held[h] = -1;
  }
  for (int key : presets) {
    if (std::find(std::begin(s.held), std::end(s.held), key) != std::end(s.held)) continue;
    int* slot = std::find(std::begin(s.held), std::end(s.held), -1);
    if (slot == std::end(s.held)) break;  // the rest are read when the piece selects them
    const int channel = kPlayedChannels + static_cast<int>(slot - s.held);
    const bool drums = key >= kDrumKey;
    fluid_synth_set_channel_type(s.synth, channel, drums ? CHANNEL_TYPE_DRUM : CHANNEL_TYPE_MELODIC);
    if (!drums) fluid_synth_bank_select(s.synth, channel, key / 128);
    fluid_synth_program_change(s.synth, channel, key % 128);
    *slot = key;
  }
  for (int channel = 0; channel < kPlayedChannels; ++channel)
    if (scan.firstNote[channel] != UINT64_MAX && scan.firstNote[channel] < scan.firstProgram[channel])
      fluid_synth_program_change(s.synth, channel, 0);
}

// With samples loaded on demand, a channel that keeps an instrument keeps its samples in
// memory; a closed piece gives them all back (lock held).
void ReleaseInstruments(Sequencer& s) {
  if (!s.synth || s.preparing) return;
  for (int channel = 0; channel < kPlayedChannels + kHolderChannels; ++channel)
    fluid_synth_unset_program(s.synth, channel);
  std::fill(std::begin(s.held), std::end(s.held), -1);
  if (s.onWorker) {
    std::lock_guard<std::mutex> hold(s.loadLock);
    s.trimWanted = true;
    s.workerWake.notify_one();
  }
}

void DropPlayer(Sequencer& s) {
  if (s.player) {
    fluid_player_stop(s.player);
    delete_fluid_player(s.player);
    s.player = nullptr;
  }
  if (!s.preparing) ResetSynth(s);  // else the worker's choice is dropped when it is done
  s.rendering = false;
  s.playing = false;
  s.pendingStart = false;
  s.tailFrames = 0;
}

// Closing a piece that has ended keeps its released notes sounding; anything else is
// silenced at once.
void DropPlayerKeepingTail(Sequencer& s, bool ended) {
  if (!ended || !s.player) return DropPlayer(s);
  fluid_player_stop(s.player);
  delete_fluid_player(s.player);
  s.player = nullptr;
  fluid_synth_all_notes_off(s.synth, -1);
  s.rendering = false;
  s.playing = false;
  s.tailFrames = sound::kOutputRate;
}

// The piece has ended: its notification goes out after the pull (lock held).
void MarkEnded(Sequencer& s) {
  s.playing = false;
  s.ended = true;
  if (s.notifyWindow) {
    s.notifyPending = true;
    s.pendingWindow = s.notifyWindow;
    s.pendingId = s.openId;
  }
}

// The piece ends at once, silent, with its notification, so nothing waits for music that
// will never come (lock held).
void EndSilently(Sequencer& s) {
  s.pendingStart = false;
  MarkEnded(s);
}

// Starts the open piece from its start; its instruments are chosen (lock held).
int StartPlayerNow(Sequencer& s) {
  s.pendingStart = false;
  fluid_player_t* player = new_fluid_player(s.synth);
  if (!player) return kErrSynth;
  if (fluid_player_add_mem(player, s.smf.data(), s.smf.size()) != FLUID_OK ||
      fluid_player_play(player) != FLUID_OK) {
    delete_fluid_player(player);
    return kErrSynth;
  }
  s.player = player;
  s.totalTicks = -1;
  s.rendering = true;
  s.playing = true;
  s.ended = false;
  return 0;
}

int StartPlayer(Sequencer& s) {
  DropPlayer(s);
  ++s.playSerial;
  if (s.onWorker) {
    // Counted as playing from now; the worker starts it when the SoundFont and its
    // instruments are in.
    s.pendingStart = true;
    s.playing = true;
    s.ended = false;
    std::lock_guard<std::mutex> hold(s.loadLock);
    s.jobWanted = true;
    s.workerWake.notify_one();
    return 0;
  }
  ChooseInstruments(s, s.smf);
  return StartPlayerNow(s);
}

// On the worker, without the lock while instruments are read: the mixer goes on meanwhile,
// leaving the synthesiser alone.
void PrepareOnWorker(Sequencer& s) {
  std::vector<uint8_t> smf;
  uint64_t serial = 0;
  {
    std::lock_guard<std::mutex> hold(mixer::Get().lock);
    if (!s.synth || !s.pendingStart) return;
    smf = s.smf;
    serial = s.playSerial;
    s.preparing = true;
  }
  ChooseInstruments(s, smf);
  {
    std::lock_guard<std::mutex> hold(mixer::Get().lock);
    s.preparing = false;
    if (s.pendingStart && s.playSerial == serial) {
      if (StartPlayerNow(s) != 0) EndSilently(s);
    } else {
      // Stopped or closed meanwhile (a newer play has asked for its own choice).
      ResetSynth(s);
      if (!s.openId) ReleaseInstruments(s);
    }
  }
  WritePieceFont(s);
}

// --- the mixer source --------------------------------------------------------------------

void RenderSynth(Sequencer& s, int32_t* acc, int frames) {
  s.scratch.resize(static_cast<size_t>(frames) * 2);
  fluid_synth_write_s16(s.synth, frames, s.scratch.data(), 0, 2, s.scratch.data(), 1, 2);
  for (int i = 0; i < frames * 2; ++i) acc[i] += s.scratch[i];
}

// After a piece that played to its end is closed, its last notes fade out as released
// notes do, for a moment at most, unless another piece starts first.
void RenderTail(Sequencer& s, int32_t* acc, int frames) {
  RenderSynth(s, acc, frames);
  s.tailFrames -= frames;
  if (s.tailFrames <= 0 || fluid_synth_get_active_voice_count(s.synth) == 0) {
    s.tailFrames = 0;
    ResetSynth(s);
    ReleaseInstruments(s);
  }
}

// The player itself reports the end only once every voice has died away; the piece ends
// with its last event, when the player's tick reaches the song's length. The length is
// asked for until the player has read the piece, then kept (the player walks every event
// to find it).
bool PieceHasEnded(Sequencer& s) {
  if (s.totalTicks <= 0) s.totalTicks = fluid_player_get_total_ticks(s.player);
  return fluid_player_get_status(s.player) == FLUID_PLAYER_DONE ||
         (s.totalTicks > 0 && fluid_player_get_current_tick(s.player) >= s.totalTicks);
}

void Render(int32_t* acc, int frames, void* user) {
  Sequencer& s = *static_cast<Sequencer*>(user);
  if (s.preparing || !s.synth) return;
  if (s.tailFrames > 0) return RenderTail(s, acc, frames);
  if (!s.openId || !s.rendering) return;
  RenderSynth(s, acc, frames);
  if (s.playing && PieceHasEnded(s)) MarkEnded(s);
}

void AfterPull(void* user) {
  Sequencer& s = *static_cast<Sequencer*>(user);
  Window* window = nullptr;
  uint32_t id = 0;
  {
    std::lock_guard<std::mutex> hold(mixer::Get().lock);
    if (!s.notifyPending) return;
    s.notifyPending = false;
    window = s.pendingWindow;
    id = s.pendingId;
  }
  PostMessage(window, msg::MciNotify, kNotifySuccessful, static_cast<intptr_t>(id));
}

bool IsOpenDevice(const Sequencer& s, uint32_t id) { return id != 0 && s.openId == id; }

}  // namespace

bool MciWriteTemporaryFile(const void* data, size_t size, char* pathOut, size_t pathOutSize) {
  if (!pathOut || pathOutSize == 0 || (!data && size)) return false;
  static std::once_flag atExit;
  std::call_once(atExit, [] { std::atexit(RemoveTemporaryFilesAtExit); });
  if (!FileWriteTemporary("tmp", ".mid", data, size, pathOut, pathOutSize)) return false;
  std::lock_guard<std::mutex> hold(TempLock());
  TempFiles().insert(pathOut);
  return true;
}

void MciRemoveStaleTemporaryFiles() { FileRemoveStaleTemporaries("tmp", ".mid"); }

bool MciDeleteTemporaryFile(const char* path) {
  if (!path) return false;
  ForgetTemporaryFile(path);
  return FileDelete(path);
}

int MciOpenSequencer(const char* path, uint32_t* deviceId) {
  if (!path || !deviceId) return kErrInvalidParam;
  *deviceId = 0;
  Sequencer& s = S();
  if (s.openId) return kErrDeviceBusy;
  std::vector<uint8_t> bytes;
  if (!FileReadAll(path, &bytes)) return kErrFileNotFound;
  if (!IsStandardMidiFile(bytes.data(), bytes.size())) return kErrNotMidi;
  if (!mixer::HasDevice()) return kErrNoOutput;
  const uint8_t* smf = bytes.data();
  size_t smfSize = bytes.size();
  UnwrapRmid(smf, smfSize);
  std::vector<uint8_t> piece(smf, smf + smfSize);
  if (int result = EnsureSynth(s, piece); result != 0) return result;
  if (!s.sourceAdded) {
    mixer::AddSource({&Render, &AfterPull, &s});
    s.sourceAdded = true;
  }
  std::lock_guard<std::mutex> hold(mixer::Get().lock);
  s.smf = std::move(piece);
  s.path = path;
  s.openId = s.nextId++;
  s.notifyWindow = nullptr;
  s.ended = false;
  *deviceId = s.openId;
  return 0;
}

int MciGetSequencerPort(uint32_t deviceId, uint32_t* port) {
  if (!port) return kErrInvalidParam;
  if (!IsOpenDevice(S(), deviceId)) return kErrInvalidDevice;
  *port = kMidiMapperPort;
  return 0;
}

int MciPlay(uint32_t deviceId, Window* notifyWindow, bool fromStart) {
  Sequencer& s = S();
  if (!IsOpenDevice(s, deviceId)) return kErrInvalidDevice;
  {
    std::unique_lock<std::mutex> hold(mixer::Get().lock);
    s.notifyWindow = notifyWindow;
    s.notifyPending = false;
    if (fromStart || (!s.player && !s.pendingStart)) {
      const int result = StartPlayer(s);
      hold.unlock();
      if (!s.onWorker) WritePieceFont(s);
      return result;
    }
    if (!s.ended) return 0;  // already playing: only the notification target changes
  }
  // At its end already: there is nothing left to play, so the play is complete at once.
  if (notifyWindow) PostMessage(notifyWindow, msg::MciNotify, kNotifySuccessful, deviceId);
  return 0;
}

int MciStop(uint32_t deviceId) {
  Sequencer& s = S();
  if (!IsOpenDevice(s, deviceId)) return kErrInvalidDevice;
  std::lock_guard<std::mutex> hold(mixer::Get().lock);
  DropPlayer(s);
  s.ended = false;
  s.notifyPending = false;
  return 0;
}

bool MciIsPlaying(uint32_t deviceId) {
  Sequencer& s = S();
  std::lock_guard<std::mutex> hold(mixer::Get().lock);
  return IsOpenDevice(s, deviceId) && s.playing;
}

int MciClose(uint32_t deviceId) {
  Sequencer& s = S();
  if (!IsOpenDevice(s, deviceId)) return kErrInvalidDevice;
  std::string path;
  {
    std::lock_guard<std::mutex> hold(mixer::Get().lock);
    const bool ended = s.ended;
    DropPlayerKeepingTail(s, ended);
    if (!s.tailFrames) ReleaseInstruments(s);
    s.openId = 0;
    s.notifyPending = false;
    s.notifyWindow = nullptr;
    s.smf.clear();
    path.swap(s.path);
  }
  if (ForgetTemporaryFile(path)) FileDelete(path.c_str());
  return 0;
}

bool MciWritePieceSoundFont(const char* soundFont, const char* midiPath, std::string* written) {
  std::ifstream in(midiPath, std::ios::binary);
  const std::vector<uint8_t> smf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (smf.empty() || !IsStandardMidiFile(smf.data(), smf.size())) return false;
  const PieceScan scan = ScanPiece(smf);
  if (scan.uncertain) return false;  // such a piece always plays from the whole file
  const std::vector<sf2::InstrumentUse> uses = PieceUses(scan);
  const std::string name = PieceFontName(soundFont, uses);
  std::string shown;
  const int folder = name.empty() ? -1 : OpenPieceFontFolder(true, &shown);
  if (folder < 0) return false;
  const bool ok = WritePieceFontFile(folder, soundFont, name, uses);
  close(folder);
  if (ok && written) *written = shown + "/" + name;
  return ok;
}

void MciSetSoundFontCandidates(const char* const* paths, size_t count) {
  Sequencer& s = S();
  s.candidates.clear();
  s.candidatesOverridden = paths != nullptr;
  for (size_t i = 0; paths && i < count; ++i) s.candidates.emplace_back(paths[i]);
}

const char* MciSoundFontPath() {
  Sequencer& s = S();
  return SynthReady(s) ? s.soundFont.c_str() : nullptr;
}

void MciPrepareSequencer(bool onWorker) {
  Sequencer& s = S();
  {
    std::lock_guard<std::mutex> hold(s.loadLock);
    s.released = false;
  }
  if (onWorker) StartLoading(s, true, {});
}

void MciReleaseSequencer() {
  Sequencer& s = S();
  std::lock_guard<std::mutex> hold(s.loadLock);
  s.released = true;
}

void MciHoldSequencerLoad(bool held) {
  Sequencer& s = S();
  std::lock_guard<std::mutex> hold(s.loadLock);
  s.loadHeld = held;
  s.workerWake.notify_all();
}

bool MciSequencerLoading() {
  Sequencer& s = S();
  std::lock_guard<std::mutex> hold(s.loadLock);
  return s.loader.joinable() && !s.loadDone;
}

void MciWaitForSequencer() {
  Sequencer& s = S();
  std::unique_lock<std::mutex> hold(s.loadLock);
  if (!s.loader.joinable()) return;
  s.workerIdle.wait(hold, [&s] {
    return !s.workerBusy && !s.jobWanted && !s.trimWanted && (s.loadDone || !s.loadWanted);
  });
}

}  // namespace plat

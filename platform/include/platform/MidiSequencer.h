// The MIDI sequencer device: opens a Standard MIDI File, plays it through a General MIDI
// synthesiser into the sound mixer, and posts msg::MciNotify to a window when the piece has
// played to its end. The engine's music area is the caller, on the main thread: it writes
// the music bytes to a temporary file, opens the sequencer on it, checks the port, plays
// with notification, and closes the device when the notification arrives or the music
// stops.
//
// The synthesiser needs a SoundFont: the file named by POKOPEN_SOUNDFONT, else the first
// of the General MIDI SoundFonts Debian installs. It is loaded once and kept for the rest
// of the run: on a worker started with the sound device when there is more than one
// processor (a piece played before it is ready starts when it is), else at the first open.
// Calls return 0 on success, a negative code otherwise.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace plat {

struct Window;

namespace mci {
constexpr int kErrGeneric = -1, kErrInvalidParam = -2, kErrFileNotFound = -3,
              kErrNotMidi = -4, kErrNoSoundFont = -5, kErrNoOutput = -6,
              kErrDeviceBusy = -7, kErrInvalidDevice = -8, kErrSynth = -9;
constexpr uint32_t kMidiMapperPort = 0xFFFF;  // the port the sequencer reports
// wparam of msg::MciNotify (the lparam is the device id). Only a piece that played to its
// end notifies; stopping or closing a device posts nothing, so no stale notification can
// reach the next piece.
constexpr uintptr_t kNotifySuccessful = 0x0001;
}  // namespace mci

// Writes MIDI bytes to a new temporary file (unguessable name with the prefix "tmp",
// owner-only) and returns its path. The file is removed when a device opened on it closes,
// by MciDeleteTemporaryFile, or at the latest when the process exits.
bool MciWriteTemporaryFile(const void* data, size_t size, char* pathOut, size_t pathOutSize);
// Removes a file made by MciWriteTemporaryFile (false when it is already gone).
bool MciDeleteTemporaryFile(const char* path);
// Removes what killed runs left of those files (the player's own, of ended processes only);
// called once the single-instance lock is held.
void MciRemoveStaleTemporaryFiles();

// Opens the sequencer on a MIDI file (a Standard MIDI File, or one wrapped in a RIFF "RMID"
// file). The file is read whole here. Fails with kErrNotMidi for anything else (an MP3, a
// truncated file), kErrNoOutput when no sound device mixes the output, kErrNoSoundFont when
// no SoundFont is installed (one line on standard error says what to install), and
// kErrDeviceBusy while another piece is open (one sequencer at a time).
int MciOpenSequencer(const char* path, uint32_t* deviceId);
// The output port of an open device: always the MIDI mapper.
int MciGetSequencerPort(uint32_t deviceId, uint32_t* port);
// Plays from the current position, or from the start. With a window, msg::MciNotify is
// posted to it when the piece ends (from the thread that pulls the audio output). Playing a
// piece that has already ended without fromStart just notifies again. Restarting silences
// every note and resets the controllers first.
int MciPlay(uint32_t deviceId, Window* notifyWindow, bool fromStart);
// Stops and rewinds, silencing every note; no notification.
int MciStop(uint32_t deviceId);
// Whether the piece is playing (false once it has ended).
bool MciIsPlaying(uint32_t deviceId);
// Stops, releases the device, and removes its temporary file when it was made by
// MciWriteTemporaryFile.
int MciClose(uint32_t deviceId);

// Called by the sound device when it is made, with onWorker true when there is more than
// one processor: starts loading the SoundFont on a worker (with two processors, once the
// first piece is opened, as the start keeps both busy until then), which then also reads the
// instruments of each piece played (the piece starts when they are in). Otherwise (and so
// on the headless platform, which reports one processor) the first open loads it, and a
// play reads its instruments before it returns.
void MciPrepareSequencer(bool onWorker);
// Waits until the worker has nothing under way (the load, a piece's instruments): for tests
// and benchmarks that need the sequencer ready.
void MciWaitForSequencer();
// Called when the sound device is released; waits for nothing. A load under way goes on
// (nobody waits for it: a window closed during the first piece's load goes at once), and
// the worker skips what only a listener needs (a piece's own SoundFont is written when it
// next plays) until the next MciPrepareSequencer.
void MciReleaseSequencer();
// Tests: holds the worker's load back before it begins, as a slow disk would, until
// called with false; and whether the worker's load has not ended yet.
void MciHoldSequencerLoad(bool held);
bool MciSequencerLoading();

// Tests replace the standard SoundFont list (the environment variable is still looked at
// first); null restores it. Takes effect before the synthesiser is first loaded.
void MciSetSoundFontCandidates(const char* const* paths, size_t count);
// The SoundFont in use, or null before the first successful open.
const char* MciSoundFontPath();

// Writes the piece's own SoundFont into the music cache as a play from the whole file would,
// named as a start looks for it (tools/piecefonts, when the browser edition is built). False
// when the piece always plays from the whole file or the font cannot be written.
bool MciWritePieceSoundFont(const char* soundFont, const char* midiPath, std::string* written);

}  // namespace plat

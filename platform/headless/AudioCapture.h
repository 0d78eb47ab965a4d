// The headless platform's WAV capture: the mixed output, as pulled by the virtual clock,
// streamed to a 44.1 kHz 16-bit stereo WAV file (POKOPEN_AUDIO_OUT). Called by Headless.cpp
// with its lock held.
#pragma once
#include <cstdint>
#include <string>

namespace plat::headless::capture {

// Makes the hidden file the capture goes to, beside the named one; false with a message
// when it cannot be made. Any earlier capture that was not finished is dropped.
bool Begin(const std::string& path, std::string* error);
// Appends interleaved stereo frames; a write that fails ends the capture with a message.
void Append(const int16_t* samples, int frames);
// Appends silence until the file holds this many frames: the file starts at the virtual
// clock's zero, so frame N is heard N / 44100 s after it, however late the output opened.
void PadTo(uint64_t frames);
// Writes the header's sizes, flushes the file and renames it over the named one. Safe to
// call when nothing is capturing.
void Finish();
// Removes the unfinished file (a run that is abandoned).
void Drop();
bool Active();

}  // namespace plat::headless::capture

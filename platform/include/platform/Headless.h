// Control of the headless backend for tests, tools and scripted runs.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace plat::headless {

enum class Verb { Move, Down, Up, Close, Shot, Activate, Deactivate, Key };
struct ScriptEvent {
  int64_t frame = 0;  // delivered right after this many presents
  Verb verb = Verb::Move;
  int32_t x = 0, y = 0;  // for Key: x is the virtual key
  std::string file;  // for Shot
};

// Parses a script; on failure returns false with a message naming the line.
bool ParseScript(const std::string& text, std::vector<ScriptEvent>* out, std::string* error);
bool LoadScriptFile(const char* path, std::string* error);
// Reads POKOPEN_SCRIPT, POKOPEN_MAX_FRAMES and POKOPEN_AUDIO_OUT (a WAV file the mixed
// output is written to, finished when the output closes or the process exits); false with
// a message when malformed or the capture cannot be made.
bool ConfigureFromEnvironment(std::string* error);

void Reset();  // forget windows' input, queued events, frames; clock back to 0
void QueueEvent(const ScriptEvent& event);
void SetMaxFrames(int64_t frames);  // the user closes the window at this frame (0 = never)
int64_t PresentCount();
// The window's caption as a desktop would show it (UTF-8).
std::string WindowCaption();
// The last presented frame as X8R8G8B8, 640 x 480 unless the frame had another size.
const std::vector<uint32_t>& LastFrame(int32_t* width, int32_t* height);
// What the window shows when, as a real window does, it takes from each frame only the parts
// its presenter says changed since the last frame shown; kept from the next present on once
// asked for (off until then and after a reset: it costs a copy of each frame).
void SetWindowPictureKept(bool kept);
const std::vector<uint32_t>& WindowPicture(int32_t* width, int32_t* height);
bool WritePng(const char* path, const uint32_t* pixels, int32_t width, int32_t height);
// Makes the next window creation fail, as with no display.
void SetDisplayAvailable(bool available);
// The desktop's colour depth in bits per pixel (32 until changed or reset).
void SetScreenDepth(int bitsPerPixel);
// Makes presents fail until cleared, as a lost device does.
void SetPresentFails(bool fails);
// Advances the virtual clock by this many microseconds (and pulls audio).
void AdvanceClockUs(uint64_t us);
uint64_t VirtualTimeUs();
}  // namespace plat::headless

namespace plat::headless {
// Called after every present with the present count, before that frame's input is
// delivered; a test can queue input there in reply to what the game shows.
void SetPresentHook(void (*hook)(int64_t present, void* user), void* user);

// Keeps the mixed output for a test to read (off by default).
void SetAudioCapture(bool capture);
std::vector<int16_t> TakeCapturedAudio();
// Frames pulled from the audio output so far.
uint64_t AudioFramesPulled();
}  // namespace plat::headless

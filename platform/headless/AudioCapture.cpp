// The WAV capture. The samples go to a hidden file beside the one asked for and only a
// finished file, its sizes written and its bytes on disk, takes the asked-for name, so a
// reader never meets a half-written WAV.
#include "AudioCapture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <mutex>
#include <vector>

namespace plat::headless::capture {
namespace {

// Streams samples into a WAV whose 44-byte header is written twice: with zero sizes to reserve its
// place, then with the real ones. Begin opens the file, Append writes each block at an offset
// worked out from the bytes already stored, PadTo feeds silence through Append, and Finish or Drop
// ends the capture. They share one Capture, whose fd below zero means idle. The public functions
// take its non-recursive lock themselves, so none may be called while that lock is held.
constexpr uint32_t kRate = 44100, kChannels = 2, kBytesPerFrame = 4, kHeaderBytes = 44;
// The RIFF sizes are 32-bit: a capture stops short of them (about 6.7 hours).
constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFull - kHeaderBytes;

struct Capture {
  std::mutex lock;
  int fd = -1;
  std::string path, temp;
  uint64_t dataBytes = 0;
  bool full = false;
  std::vector<uint8_t> bytes;
};

Capture& C() {
  static Capture* c = new Capture;  // finished at exit, after static objects may be gone
  return *c;
}

void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, static_cast<uint16_t>(v));
  Put16(p + 2, static_cast<uint16_t>(v >> 16));
}

// Fields are stored byte by byte in little-endian order, whatever the processor. The RIFF size
// leaves out its own first 8 bytes, hence 44 - 8 = 36 plus the data; kMaxDataBytes keeps that sum
// within 32 bits.
void MakeHeader(uint8_t* h, uint32_t dataBytes) {
  std::memcpy(h, "RIFF", 4);
  Put32(h + 4, 36 + dataBytes);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  Put32(h + 16, 16);
  Put16(h + 20, 1);  // PCM
  Put16(h + 22, kChannels);
  Put32(h + 24, kRate);
  Put32(h + 28, kRate * kBytesPerFrame);
  Put16(h + 32, kBytesPerFrame);
  Put16(h + 34, 16);
  std::memcpy(h + 36, "data", 4);
  Put32(h + 40, dataBytes);
}

// A short write is continued from where it stopped. The position is explicit, so Finish can
// rewrite the header at 0 without disturbing where samples go.
bool WriteAt(int fd, const uint8_t* data, size_t size, off_t at) {
  while (size > 0) {
    ssize_t n = pwrite(fd, data, size, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
    at += n;
  }
  return true;
}

// The caller holds the lock. A null reason drops the file silently. The message is printed first,
// because close and unlink may change the error text that why points to.
void Abandon(Capture& c, const char* why) {
  if (why) std::fprintf(stderr, "pokopen: the audio capture %s was not written: %s\n", c.path.c_str(), why);
  if (c.fd >= 0) close(c.fd);
  c.fd = -1;
  if (!c.temp.empty()) unlink(c.temp.c_str());
  c.temp.clear();
}

void FinishAtExit() { Finish(); }

}  // namespace

bool Begin(const std::string& path, std::string* error) {
  Capture& c = C();
  std::lock_guard<std::mutex> hold(c.lock);
  Abandon(c, nullptr);
  namespace fs = std::filesystem;
  const fs::path target(path);
  if (path.empty() || !target.has_filename()) {
    if (error) *error = "POKOPEN_AUDIO_OUT must name a file, not \"" + path + "\"";
    return false;
  }
  // The temporary file shares the target's folder so that the rename stays within one file system:
  // out/a.wav gives out/.a.wav.XXXXXX, whose last six characters mkostemp fills in.
  std::string pattern = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = "cannot write the audio capture " + path + ": " + std::strerror(errno);
    return false;
  }
  // mkostemp creates the file readable by its owner alone; this gives the finished WAV ordinary
  // permissions.
  fchmod(fd, 0644);
  uint8_t header[kHeaderBytes];
  MakeHeader(header, 0);
  c.fd = fd;
  c.path = path;
  c.temp = name.data();
  c.dataBytes = 0;
  c.full = false;
  if (!WriteAt(fd, header, sizeof header, 0)) {
    if (error) *error = "cannot write the audio capture " + path + ": " + std::strerror(errno);
    Abandon(c, nullptr);
    return false;
  }
  static std::once_flag atExit;
  std::call_once(atExit, [] { std::atexit(FinishAtExit); });
  return true;
}

void Append(const int16_t* samples, int frames) {
  Capture& c = C();
  std::lock_guard<std::mutex> hold(c.lock);
  if (c.fd < 0 || frames <= 0 || c.full) return;
  uint64_t size = uint64_t(frames) * kBytesPerFrame;
  // A block that would pass the limit is dropped whole. The file stays open, so what it holds can
  // still be finished, and the full flag keeps the message to one.
  if (c.dataBytes + size > kMaxDataBytes) {
    std::fprintf(stderr, "pokopen: the audio capture %s is full; the rest of the run is not in it\n",
                 c.path.c_str());
    c.full = true;
    return;
  }
  c.bytes.resize(size);
  for (int i = 0; i < frames * 2; ++i) Put16(&c.bytes[size_t(i) * 2], static_cast<uint16_t>(samples[i]));
  if (!WriteAt(c.fd, c.bytes.data(), size, off_t(kHeaderBytes + c.dataBytes)))
    return Abandon(c, std::strerror(errno));
  c.dataBytes += size;
}

// Works in blocks of at most 1024 frames: from empty, 2500 frames take 1024, 1024 and 452. The
// lock is released before Append takes it again. The loop must also stop when the capture is full
// or has failed, since Append then adds nothing.
void PadTo(uint64_t frames) {
  static const int16_t kSilence[2 * 1024] = {};
  while (Active()) {
    uint64_t have;
    {
      std::lock_guard<std::mutex> hold(C().lock);
      have = C().dataBytes / kBytesPerFrame;
      if (C().full) return;
    }
    if (have >= frames) return;
    Append(kSilence, static_cast<int>(std::min<uint64_t>(frames - have, 1024)));
  }
}

void Finish() {
  Capture& c = C();
  std::lock_guard<std::mutex> hold(c.lock);
  if (c.fd < 0) return;
  uint8_t header[kHeaderBytes];
  MakeHeader(header, static_cast<uint32_t>(c.dataBytes));
  // The bytes must reach the disk before the rename, or a crash could leave the final name on
  // incomplete data.
  if (!WriteAt(c.fd, header, sizeof header, 0) || fsync(c.fd) != 0) return Abandon(c, std::strerror(errno));
  if (close(c.fd) != 0) {
    // The descriptor is given up even when close fails, so Abandon must not close it a second
    // time.
    c.fd = -1;
    return Abandon(c, std::strerror(errno));
  }
  c.fd = -1;
  if (rename(c.temp.c_str(), c.path.c_str()) != 0) return Abandon(c, std::strerror(errno));
  c.temp.clear();
  std::string folder = std::filesystem::path(c.path).parent_path().string();
  // Flushing the folder makes the rename itself durable. A failure here is ignored because the
  // file is already in place.
  int dir = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
}

void Drop() {
  Capture& c = C();
  std::lock_guard<std::mutex> hold(c.lock);
  Abandon(c, nullptr);
}

bool Active() {
  Capture& c = C();
  std::lock_guard<std::mutex> hold(c.lock);
  return c.fd >= 0;
}

}  // namespace plat::headless::capture

// Pictures read ahead: the files are read on the calling thread (the file layer is the main
// thread's) and decoded on a worker while the caller goes on with other loading; a later
// DecodeImageFile of one of them takes the finished picture. Only the built-in readers run
// on the worker, and only when no program loader is installed.
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ImageInternal.h"
#include "engine/BaseImage.h"
#include "engine/File.h"
#include "engine/Memory.h"

namespace {

// Decoded pixels waiting to be taken stay under this, so the worker does not run far ahead
// of the thread making the textures (and the memory for them is used again).
constexpr int64_t kMaxWaitingBytes = 8 << 20;

struct FileBytes {
  uint8_t* data = nullptr;
  size_t size = 0;
  bool present = false;
};

struct Entry {
  std::string path;
  std::string language;       // the language folder in effect when the files were read
  bool fromLanguage = false;  // the files came from the language folder
  FileBytes file, companion;
  BASEIMAGE image{}, alpha{};
  bool imageOk = false, alphaOk = false;
  bool done = false, taken = false;
};

struct Preload {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<Entry> entries;
  std::thread worker;
  int64_t waitingBytes = 0;
  bool stop = false;
  bool wanted = false;  // the caller waits for a picture the worker has not reached
};

Preload& P() {
  static Preload* p = new Preload();  // lives as long as the process
  return *p;
}

FileBytes ReadWhole(const char* path) {
  FileBytes out;
  DataFile file = OpenDataFile(path);
  if (!file) return out;
  out.present = true;
  int64_t size = -1;
  if (SeekDataFile(file, 0, 2) == 0) size = TellDataFile(file);
  if (size < 0 || SeekDataFile(file, 0, 0) != 0) {
    CloseDataFile(file);
    return out;
  }
  out.data = static_cast<uint8_t*>(ENGINE_ALLOC(size_t(size) + 1));
  if (out.data) {
    size_t got = 0;
    while (got < size_t(size)) {
      size_t n = ReadDataFile(out.data + got, 1, size_t(size) - got, file);
      if (n == 0) break;
      got += n;
    }
    out.size = got;
  }
  CloseDataFile(file);
  return out;
}

// The same choice DecodeImageFile makes: the language folder's picture with its own
// companion when the picture is there, else the plain pair.
void ReadPictureFiles(Entry& e) {
  char local[1024], companion[1024];
  for (int i = 0; !e.fromLanguage && MakeLanguagePath(e.path.c_str(), i, local, sizeof local) == 0; ++i) {
    e.file = ReadWhole(local);
    e.fromLanguage = e.file.present;
  }
  const char* source = e.fromLanguage ? local : e.path.c_str();
  if (!e.fromLanguage) e.file = ReadWhole(source);
  if (e.file.present && MakeAlphaCompanionPath(source, companion, sizeof companion) == 0)
    e.companion = ReadWhole(companion);
}

void FreeBytes(FileBytes& b) {
  if (b.data) MemFree(b.data);
  b.data = nullptr;
}

bool DecodeBytes(const FileBytes& b, BASEIMAGE* image) {
  std::memset(image, 0, sizeof *image);
  if (!b.data) return false;
  StreamData stream;
  if (OpenMemStreamData(b.data, b.size, &stream) < 0) return false;
  bool ok = DecodeWithBuiltInReaders(&stream, image) == 0;
  CloseStreamData(&stream);
  return ok;
}

int64_t PixelBytes(const BASEIMAGE& i) { return int64_t(i.pitch) * i.height; }

void Work() {
  Preload& p = P();
  std::unique_lock<std::mutex> hold(p.lock);
  for (size_t i = 0; i < p.entries.size(); ++i) {
    p.changed.wait(hold, [&] { return p.stop || p.wanted || p.waitingBytes < kMaxWaitingBytes; });
    if (p.stop) return;
    // The entry's fields are the worker's until done is set; the vector does not change size.
    Entry& e = p.entries[i];
    hold.unlock();
    e.imageOk = DecodeBytes(e.file, &e.image);
    if (e.imageOk && e.companion.present) e.alphaOk = DecodeBytes(e.companion, &e.alpha);
    FreeBytes(e.file);
    FreeBytes(e.companion);
    hold.lock();
    e.done = true;
    p.waitingBytes += PixelBytes(e.image) + PixelBytes(e.alpha);
    p.changed.notify_all();
  }
}

}  // namespace

void PreloadPictureFiles(const char* const* paths, int count) {
  EndPicturePreload();
  if (ProgramImageLoaderCount() > 0 || count <= 0) return;
  Preload& p = P();
  p.entries.reserve(size_t(count));
  for (int i = 0; i < count; ++i) {
    if (!paths[i]) continue;
    bool seen = false;
    for (const Entry& e : p.entries) seen = seen || e.path == paths[i];
    if (seen) continue;
    Entry e;
    e.path = paths[i];
    e.language = LanguageFolder();
    ReadPictureFiles(e);
    p.entries.push_back(std::move(e));
  }
  p.stop = false;
  try {
    p.worker = std::thread(Work);
  } catch (...) {
    EndPicturePreload();  // without a worker the files are decoded where they are asked for
  }
}

int TakePreloadedPicture(const char* path, BASEIMAGE* image, BASEIMAGE* alpha) {
  Preload& p = P();
  std::unique_lock<std::mutex> hold(p.lock);
  if (!p.worker.joinable() || ProgramImageLoaderCount() > 0) return kNotPreloaded;
  Entry* found = nullptr;
  for (Entry& e : p.entries)
    if (!e.taken && e.path == path) {
      found = &e;
      break;
    }
  if (!found) return kNotPreloaded;
  // Pictures asked for out of order must not wait behind the limit on those ahead.
  p.wanted = !found->done;
  p.changed.notify_all();
  p.changed.wait(hold, [&] { return found->done; });
  p.wanted = false;
  found->taken = true;
  p.waitingBytes -= PixelBytes(found->image) + PixelBytes(found->alpha);
  p.changed.notify_all();
  // A picture whose file was missing is looked for again, as the caller may expect it now;
  // so is one read under another language folder, or a damaged language picture, which
  // DecodeImageFile reports before it falls back to the plain one.
  if (!found->file.present || found->language != LanguageFolder() || (found->fromLanguage && !found->imageOk)) {
    FreeBaseImage(&found->image);
    FreeBaseImage(&found->alpha);
    return kNotPreloaded;
  }
  *image = found->image;
  found->image = BASEIMAGE{};
  if (!found->imageOk) return -1;
  if (alpha && found->alphaOk) {
    *alpha = found->alpha;
    found->alpha = BASEIMAGE{};
    return 0;
  }
  FreeBaseImage(&found->alpha);
  return 1;
}

void EndPicturePreload() {
  Preload& p = P();
  {
    std::lock_guard<std::mutex> hold(p.lock);
    p.stop = true;
    p.changed.notify_all();
  }
  if (p.worker.joinable()) p.worker.join();
  for (Entry& e : p.entries) {
    FreeBytes(e.file);
    FreeBytes(e.companion);
    FreeBaseImage(&e.image);
    FreeBaseImage(&e.alpha);
  }
  p.entries.clear();
  p.waitingBytes = 0;
  p.stop = false;
}

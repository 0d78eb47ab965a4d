// The archive reader on arbitrary archives. The input is an archive in clear bytes; it is
// scrambled with the default key and written as dat.ARK, then a few paths are opened and
// read through the engine's file table.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ArchiveFormat.h"
#include "Areas.h"
#include "engine/File.h"

namespace {

// Absolute paths only: libFuzzer reads its corpus by relative paths, so the current
// folder must not change.
char g_folder[] = "/tmp/fuzz-archive-XXXXXX";

void RemoveWorkFolder() {
  std::remove((std::string(g_folder) + "/dat.ARK").c_str());
  std::remove(g_folder);
}

std::string MakeWorkFolder() {
  if (!mkdtemp(g_folder)) abort();
  std::atexit(RemoveWorkFolder);
  return g_folder;
}

void ReadAll(const std::string& path) {
  DataFile f = OpenDataFile(path.c_str());
  if (!f) return;
  std::vector<uint8_t> buffer(4096);
  int rounds = 0;
  while (ReadDataFile(buffer.data(), 1, buffer.size(), f) > 0 && ++rounds < 4096) {
  }
  SeekDataFile(f, -10, 2);
  ReadDataFile(buffer.data(), 3, 7, f);
  if (TellDataFile(f) < 0) abort();
  CloseDataFile(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::string folder = MakeWorkFolder();
  std::vector<uint8_t> bytes(data, data + size);
  uint8_t key[archive::kKeySize];
  archive::DeriveKey(nullptr, key);
  archive::Scramble(bytes.data(), bytes.size(), 0, key);
  FILE* out = std::fopen((folder + "/dat.ARK").c_str(), "wb");
  if (!out) abort();
  std::fwrite(bytes.data(), 1, bytes.size(), out);
  std::fclose(out);
  const char* paths[] = {"dat/title.dat", "dat/A.TXT", "dat/sub/x.dat", "dat/sub/deeper/leaf.dat",
                         "DAT\\noise.bin", "dat/sub/../one.dat", "dat/empty.dat"};
  for (const char* p : paths) ReadAll(folder + "/" + p);
  EndFileAccess();  // the next input is a new archive under the same name
  return 0;
}

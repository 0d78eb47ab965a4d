// The translation catalogue loader on arbitrary message catalogues: the input is written as
// a file and read through the engine's file layer, then every place of the game is looked
// up in it and checked, as a translated edition does at start.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Language.h"

namespace {

// Absolute paths only: libFuzzer reads its corpus by relative paths.
char g_folder[] = "/tmp/fuzz-catalogue-XXXXXX";

void RemoveWorkFolder() {
  std::remove((std::string(g_folder) + "/c.mo").c_str());
  std::remove(g_folder);
}

std::string MakeWorkFolder() {
  if (!mkdtemp(g_folder)) abort();
  std::atexit(RemoveWorkFolder);
  return g_folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::string path = MakeWorkFolder() + "/c.mo";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) abort();
  if (size && std::fwrite(data, 1, size, f) != size) abort();
  std::fclose(f);
  std::string problems;
  int result = LoadCatalogue(path.c_str(), &problems);
  if (result == 0 && !problems.empty()) abort();  // success never comes with faults
  if (result != 0 && problems.empty()) abort();   // a refusal always says why
  return 0;
}

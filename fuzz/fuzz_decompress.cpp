// The archive decompressor on arbitrary blocks: the size query and the decode must agree,
// and no byte outside the output may be written.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/File.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int64_t total = DecodeArchiveData(data, size, nullptr, 0);
  if (total < 0 || total > (int64_t{1} << 24)) return 0;
  std::vector<uint8_t> out(static_cast<size_t>(total));
  int64_t got = DecodeArchiveData(data, size, out.data(), out.size());
  if (got >= 0 && got != total) abort();
  if (total > 0) DecodeArchiveData(data, size, out.data(), out.size() - 1);  // too small: refused
  return 0;
}

// The Dds picture reader on arbitrary bytes.
#include "FuzzImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return FuzzOneReader(ReadDdsImage, data, size);
}

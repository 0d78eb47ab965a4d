// The sound converter on arbitrary bytes held in memory (see FuzzSound.h).
#include "FuzzSound.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzzsound::ConvertBytes(data, size);
}

// SHA-256 in hexadecimal, for tests that compare decoded pixels with published hashes.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Digest.h"

namespace testsupport {

inline std::string Sha256Hex(const void* data, size_t size) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (uint8_t v : plat::Sha256(data, size)) out += std::string{hex[v >> 4], hex[v & 15]};
  return out;
}

}  // namespace testsupport

// The PNG reader's short way (8-bit RGB or RGBA, not interlaced) on files built from the
// bytes: the bytes are the filtered rows themselves, so every filter and every pixel value
// is reached, while the zlib stream and the chunk checksums are made here and so are always
// right (changed bytes of a file would only break them). Whatever the engine decodes must
// be what libpng decodes.
//
// Input: a byte of choices, the width and the height (1 to 64 each), then the rows, each a
// filter byte (taken modulo 5, unless it is 255: a bad filter) and its bytes; the bytes run
// round again when the input ends before the picture does.
//   choices bit 0: RGBA instead of RGB          bits 1-2: the image data in 1, 2, 3 or 7 chunks
//   bit 3: a text chunk before the image data   bit 4: a time chunk after it
//   bits 5-6: zlib level 0, 1, 6 or 9           bit 7: one byte of the file changed afterwards
#include <png.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ImageInternal.h"
#include "engine/BaseImage.h"
#include "engine/File.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

void Put32(std::string& s, uint32_t v) {
  for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>(v >> (8 * i)));
}

void Chunk(std::string& file, const char* type, const std::string& body) {
  Put32(file, static_cast<uint32_t>(body.size()));
  std::string typed = std::string(type, 4) + body;
  file += typed;
  Put32(file, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
}

struct Built {
  std::string file;
  int channels = 0;
  uint32_t width = 0, height = 0;
  bool damaged = false;
  bool badFilter = false;  // a row of filter 255, which no reader takes
};

bool Build(const uint8_t* data, size_t size, Built* out) {
  if (size < 4) return false;
  const uint8_t choices = data[0];
  out->width = 1u + data[1] % 64;
  out->height = 1u + data[2] % 64;
  out->channels = choices & 1 ? 4 : 3;
  const uint8_t* rows = data + 3;
  const size_t rowsSize = size - 3;
  const size_t pitch = size_t(out->width) * out->channels;
  std::string raw;
  raw.reserve((pitch + 1) * out->height);
  size_t at = 0;
  for (uint32_t y = 0; y < out->height; ++y) {
    const uint8_t filter = rows[at++ % rowsSize];
    out->badFilter |= filter == 255;
    raw.push_back(static_cast<char>(filter == 255 ? 255 : filter % 5));
    for (size_t x = 0; x < pitch; ++x) raw.push_back(static_cast<char>(rows[at++ % rowsSize]));
  }
  static const int kLevels[4] = {0, 1, 6, 9};
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packedSize, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
                static_cast<uLong>(raw.size()), kLevels[(choices >> 5) & 3]) != Z_OK)
    return false;
  packed.resize(packedSize);

  std::string& f = out->file;
  f = "\x89PNG\r\n\x1a\n";
  std::string header;
  Put32(header, out->width);
  Put32(header, out->height);
  header += std::string{8, static_cast<char>(out->channels == 4 ? 6 : 2), 0, 0, 0};
  Chunk(f, "IHDR", header);
  if (choices & 8) Chunk(f, "tEXt", std::string("Comment\0built", 13));
  static const int kPieces[4] = {1, 2, 3, 7};
  const int pieces = kPieces[(choices >> 1) & 3];
  for (int i = 0; i < pieces; ++i) {
    const size_t from = packed.size() * i / pieces, to = packed.size() * (i + 1) / pieces;
    Chunk(f, "IDAT", packed.substr(from, to - from));
  }
  if (choices & 16) Chunk(f, "tIME", std::string("\x07\xea\x01\x03\x11\x05\x00", 7));
  Chunk(f, "IEND", "");
  if (choices & 128) {
    // One byte changed, where the last input byte says.
    const size_t where = 8 + data[size - 1] * (f.size() - 8) / 256;
    f[where] = static_cast<char>(f[where] ^ (1 + data[size - 2 > 2 ? size - 2 : 3] % 255));
    out->damaged = true;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Built built;
  if (!Build(data, size, &built)) return 0;
  StreamData stream{};
  if (OpenMemStreamData(built.file.data(), built.file.size(), &stream) < 0) return 0;
  BASEIMAGE image{};
  const int result = ReadPngImage(&stream, &image);
  CloseStreamData(&stream);
  if (result != 0) {
    Check(image.pixels == nullptr);
    // An intact file with good filters is always read.
    Check(built.damaged || built.badFilter);
    return 0;
  }
  Check(image.pixels != nullptr);
  if (!built.damaged) {
    // libpng's own reading of the same file, blue first, as the engine's.
    png_image reference;
    std::memset(&reference, 0, sizeof reference);
    reference.version = PNG_IMAGE_VERSION;
    Check(png_image_begin_read_from_memory(&reference, built.file.data(), built.file.size()) != 0);
    reference.format = built.channels == 4 ? PNG_FORMAT_BGRA : PNG_FORMAT_BGR;
    std::vector<uint8_t> expected(PNG_IMAGE_SIZE(reference));
    Check(png_image_finish_read(&reference, nullptr, expected.data(), 0, nullptr) != 0);
    const size_t pitch = size_t(built.width) * built.channels;
    Check(image.width == int32_t(built.width) && image.height == int32_t(built.height));
    Check(image.pitch == int32_t(pitch) && image.format.pixelByte == built.channels);
    Check(std::memcmp(image.pixels, expected.data(), expected.size()) == 0);
  }
  FreeBaseImage(&image);
  return 0;
}

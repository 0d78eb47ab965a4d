// imgdump: decodes a picture with the engine's readers and prints the format it got.
//
//   imgdump FILE                 prints depth, masks, size, pitch, compression, mipmaps
//   imgdump FILE --png OUT.png   also writes the pixels as an RGBA PNG (with the file's
//                                "_a" alpha companion when there is one)
//   imgdump FILE --raw OUT       also writes the decoded rows exactly as they are
//
// Exits with 1 and a message when no reader accepts the file.
#include <png.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/BaseImage.h"
#include "engine/File.h"
#include "platform/System.h"

namespace {

// Names the container from the first bytes alone. TGA is what remains when no signature matches,
// so an unreadable file would get that name too; main asks only after the picture has been
// decoded.
const char* ContainerOf(const char* path) {
  FILE* f = std::fopen(path, "rb");
  // Zeroed, so that a file shorter than a signature compares as different.
  unsigned char head[8] = {};
  if (f) {
    size_t got = std::fread(head, 1, sizeof head, f);
    (void)got;
    std::fclose(f);
  }
  if (head[0] == 'B' && head[1] == 'M') return "BMP";
  if (head[0] == 0xFF && head[1] == 0xD8) return "JPEG";
  if (std::memcmp(head, "\x89PNG", 4) == 0) return "PNG";
  if (std::memcmp(head, "BGRA", 4) == 0) return "BGRA";
  if (std::memcmp(head, "DDS", 3) == 0) return "DDS";
  return "TGA";
}

void PrintFormat(const char* label, const BASEIMAGE& image) {
  const PIXELFORMAT& f = image.format;
  std::printf("%s: %d x %d, pitch %d, mipmaps %d\n", label, image.width, image.height, image.pitch,
              image.mipmapCount);
  std::printf("  depth %u, pixel bytes %u, compression %d%s\n", f.colorBitDepth, f.pixelByte, f.compression,
              f.compression ? " (DXT)" : f.pixelByte == 1 ? " (palette)" : "");
  std::printf("  red   mask 0x%08x width %u location %u\n", f.redMask, f.redWidth, f.redLoc);
  std::printf("  green mask 0x%08x width %u location %u\n", f.greenMask, f.greenWidth, f.greenLoc);
  std::printf("  blue  mask 0x%08x width %u location %u\n", f.blueMask, f.blueWidth, f.blueLoc);
  std::printf("  alpha mask 0x%08x width %u location %u\n", f.alphaMask, f.alphaWidth, f.alphaLoc);
  std::printf("  none  mask 0x%08x width %u location %u\n", f.noneMask, f.noneWidth, f.noneLoc);
}

// Bytes held by the decoded rows, row padding included. Compressed pictures are counted in 4 x 4
// blocks, with partial blocks rounded up: 10 x 6 with compression 1 is 3 * 2 blocks of 8 bytes, 48
// in all.
size_t RawSize(const BASEIMAGE& image) {
  if (image.format.compression == 0) return static_cast<size_t>(image.pitch) * image.height;
  size_t block = image.format.compression == 1 ? 8 : 16;
  return ((image.width + 3) / 4) * ((image.height + 3) / 4) * block;
}

bool WriteRaw(const char* path, const BASEIMAGE& image) {
  FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  size_t size = RawSize(image);
  bool ok = std::fwrite(image.pixels, 1, size, f) == size;
  // Buffered bytes may fail to reach the disk until the close, so its result counts too. It stands
  // first so that the file is closed even after a failed write.
  return std::fclose(f) == 0 && ok;
}

// Expects four bytes per pixel in rgba, rows from the top without padding.
bool WritePng(const char* path, int width, int height, const std::vector<uint8_t>& rgba) {
  FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = false;
  // libpng reports an error by jumping back here with a nonzero value. The block is then skipped,
  // ok stays false, and the cleanup below still runs.
  if (info && setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, f);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y)
      png_write_row(png, const_cast<png_bytep>(rgba.data() + static_cast<size_t>(y) * width * 4));
    png_write_end(png, nullptr);
    ok = true;
  }
  png_destroy_write_struct(&png, &info);
  return std::fclose(f) == 0 && ok;
}

// Through the engine's converter to ARGB8 (B, G, R, A in memory), then to R, G, B, A.
bool ToRgba(BASEIMAGE* image, BASEIMAGE* alpha, std::vector<uint8_t>* out) {
  // Block-compressed pictures are expanded in place first, so the caller's image changes; the
  // alpha companion is treated alike when it has pixels.
  if (ExpandCompressedImage(image) < 0) return false;
  if (alpha->pixels && ExpandCompressedImage(alpha) < 0) return false;
  PIXELFORMAT argb{};
  MakeARGB8ColorData(&argb);
  out->assign(static_cast<size_t>(image->width) * image->height * 4, 0);
  if (ConvertImagePixels(out->data(), image->width * 4, &argb, image, alpha->pixels ? alpha : nullptr,
                         nullptr, 0, 0, 0, 0) < 0)
    return false;
  // Swaps the first and third byte of each pixel: 10, 20, 30, 255 becomes 30, 20, 10, 255.
  for (size_t i = 0; i < out->size(); i += 4) std::swap((*out)[i], (*out)[i + 2]);
  return true;
}

}  // namespace

// Exits with 2 for wrong arguments and 1 when reading or writing fails.
int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) {
    std::fprintf(stderr, "usage: imgdump FILE [--png OUT.png | --raw OUT]\n");
    return 2;
  }
  std::string option = argc == 4 ? argv[2] : "";
  if (argc == 4 && option != "--png" && option != "--raw") {
    std::fprintf(stderr, "imgdump: unknown option %s\n", argv[2]);
    return 2;
  }
  // The engine spells paths in code page 932.
  char path[4096];
  // A name that cannot be converted is tried as it was typed.
  if (!plat::Utf8ToCp932(argv[1], path, sizeof path)) std::snprintf(path, sizeof path, "%s", argv[1]);
  BASEIMAGE image{}, alpha{};
  // Negative means failure and 0 means that an alpha companion was decoded too; other results come
  // without one.
  int result = DecodeImageFile(path, &image, &alpha);
  if (result < 0) {
    // Opened again only to choose the message: a file that opens was found but not understood.
    DataFile file = OpenDataFile(path);
    if (file) CloseDataFile(file);
    std::fprintf(stderr, "imgdump: %s: %s\n", argv[1],
                 file ? "no picture reader accepts this file" : "cannot be opened");
    return 1;
  }
  // ContainerOf uses plain fopen, so it gets the name as typed and not the code page 932 spelling.
  std::printf("%s: %s\n", argv[1], ContainerOf(argv[1]));
  PrintFormat("picture", image);
  if (result == 0) PrintFormat("alpha companion", alpha);
  bool ok = true;
  if (option == "--raw") ok = WriteRaw(argv[3], image);
  if (option == "--png") {
    std::vector<uint8_t> rgba;
    // The output file is not created when the conversion fails.
    ok = ToRgba(&image, &alpha, &rgba) && WritePng(argv[3], image.width, image.height, rgba);
  }
  // Both pictures are freed before ok is tested, so the failure exit releases them as well.
  FreeBaseImage(&image);
  FreeBaseImage(&alpha);
  if (!ok) {
    std::fprintf(stderr, "imgdump: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}

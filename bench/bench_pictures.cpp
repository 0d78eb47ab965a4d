// Picture decoding through DecodeImageFile beside the same file decoded by the library
// called directly (libpng, libjpeg) or, for the uncompressed formats, beside a plain
// memory copy and row flip of the same pixels. Every case allocates its output each time,
// as a decode must. The ratios engine / peer are printed at the end.
#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <png.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/BaseImage.h"
#include "engine/File.h"

namespace fs = std::filesystem;

namespace {

// 640 is a multiple of four, so a 24-bit row is 640 * 3 = 1920 bytes and meets BMP's four-byte row
// alignment without padding. A width that broke this would need padding added to the BMP writer
// and to the pitch given to CopyAndFlip.
constexpr int kWidth = 640, kHeight = 480;

// A picture with smooth areas, edges and some noise, like the game's backgrounds.
std::vector<uint8_t> MakeRgba() {
  std::vector<uint8_t> p(kWidth * kHeight * 4);
  // The seed is fixed, so each run encodes the same picture and timings stay comparable between
  // runs.
  uint32_t seed = 1;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      uint8_t* q = &p[(y * kWidth + x) * 4];
      seed = seed * 1103515245 + 12345;
      // The noise comes from bits 16 to 19 because the low bits of such a generator repeat after
      // very few steps. The result is 0 to 15.
      int noise = (seed >> 16) & 15;
      // This is true on alternate squares of a 40-pixel checkerboard. At x = 50, y = 10 the sum is
      // 1 + 0, which is odd, so the pixel gets the flat green and the full alpha.
      bool tile = ((x / 40) + (y / 40)) & 1;
      // The cast keeps the low byte, so the brightest columns can wrap: at x = 639 with noise 15
      // the sum is 254 + 15 = 269, stored as 13.
      q[0] = static_cast<uint8_t>(x * 255 / kWidth + noise);
      q[1] = static_cast<uint8_t>(tile ? 200 : y * 255 / kHeight);
      q[2] = static_cast<uint8_t>((x ^ y) & 0xff);
      q[3] = static_cast<uint8_t>(tile ? 255 : 128 + noise);
    }
  return p;
}

// Both PNG variants come from the same RGBA source. Without alpha only the first three bytes of
// each pixel are packed into the row, so the two files differ in channel count but not in colour.
void WritePng(const std::string& path, const std::vector<uint8_t>& rgba, bool alpha) {
  FILE* f = std::fopen(path.c_str(), "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_IHDR(png, info, kWidth, kHeight, 8, alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // The row is sized for four bytes per pixel. An RGB picture fills only the first 1920 of the
  // 2560 bytes, and libpng reads as many as the header written above calls for.
  std::vector<uint8_t> row(kWidth * 4);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x)
      std::memcpy(&row[x * (alpha ? 4 : 3)], &rgba[(y * kWidth + x) * 4], alpha ? 4 : 3);
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

void WriteJpeg(const std::string& path, const std::vector<uint8_t>& rgba) {
  FILE* f = std::fopen(path.c_str(), "wb");
  jpeg_compress_struct c;
  jpeg_error_mgr e;
  // The error manager has to be in place before jpeg_create_compress, which already reports
  // failures through it.
  c.err = jpeg_std_error(&e);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, f);
  c.image_width = kWidth;
  c.image_height = kHeight;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  // The defaults are derived from in_color_space, so the input format must be set before this call
  // and the quality after it, or the defaults would overwrite it.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(kWidth * 3);
  // jpeg_write_scanlines advances next_scanline, so the loop has no counter of its own and the
  // same field picks the source row.
  while (c.next_scanline < c.image_height) {
    for (int x = 0; x < kWidth; ++x) std::memcpy(&row[x * 3], &rgba[(c.next_scanline * kWidth + x) * 4], 3);
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::fclose(f);
}

// Shifting out the low byte first gives little-endian output on any host. For example, 640 is
// 0x280 and becomes the bytes 80 02 00 00.
std::string Le32(uint32_t v) {
  return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 24)};
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// Writes the test files once and keeps their paths with the raw pixel bytes, so the engine and its
// peer work on the same data. The files are left in the bench-pictures folder under the current
// directory and overwritten by the next run.
struct Files {
  std::string folder, pngRgb, pngRgba, jpeg, bmp, tga, bgra;
  std::string bmpPixels, tgaPixels, bgraPixels;  // the pixel bytes of each file, for the copy floor
  Files() {
    folder = (fs::current_path() / "bench-pictures").string();
    fs::create_directories(folder);
    std::vector<uint8_t> rgba = MakeRgba();
    pngRgb = folder + "/rgb.png";
    pngRgba = folder + "/rgba.png";
    jpeg = folder + "/photo.jpg";
    bmp = folder + "/back.bmp";
    tga = folder + "/back.tga";
    bgra = folder + "/back.bgra";
    WritePng(pngRgb, rgba, false);
    WritePng(pngRgba, rgba, true);
    WriteJpeg(jpeg, rgba);
    // Three bytes per pixel go to the BMP and TGA data and four to the BGRA data: 921,600 and
    // 1,228,800 bytes in all. The copy floors derive their row length from the same counts.
    for (int i = 0; i < kWidth * kHeight; ++i) {
      bmpPixels.append(reinterpret_cast<const char*>(&rgba[i * 4]), 3);
      bgraPixels.append(reinterpret_cast<const char*>(&rgba[i * 4]), 4);
    }
    tgaPixels = bmpPixels;
    // The pixels begin after the 14-byte file header and the 40-byte information header, 54 bytes
    // in all. Changing the fields written below means changing this number too.
    uint32_t offset = 54;
    // The two 16-bit fields for planes and bits per pixel are written as one 32-bit value: 1 | 24
    // << 16 gives the bytes 01 00 18 00. The positive height marks the rows as stored bottom-up.
    WriteBytes(bmp, "BM" + Le32(offset + bmpPixels.size()) + Le32(0) + Le32(offset) + Le32(40) + Le32(kWidth) +
                        Le32(kHeight) + Le32(1 | 24 << 16) + Le32(0) + Le32(bmpPixels.size()) + Le32(0) +
                        Le32(0) + Le32(0) + Le32(0) + bmpPixels);
    // These 12 bytes and the six added next form the 18-byte TGA header. The 2 selects
    // uncompressed true colour, and the final 0 puts the origin at the bottom left.
    std::string tgaHeader = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    tgaHeader += std::string{static_cast<char>(kWidth & 0xff), static_cast<char>(kWidth >> 8),
                             static_cast<char>(kHeight & 0xff), static_cast<char>(kHeight >> 8), 24, 0};
    WriteBytes(tga, tgaHeader + tgaPixels);
    WriteBytes(bgra, "BGRA" + Le32(0x08080808) + Le32(kWidth) + Le32(kHeight) + bgraPixels);
  }
};

// The static is built on the first call and shared by all cases afterwards. The wrappers below
// call it before they enter a timed loop.
const Files& TheFiles() {
  static Files files;
  return files;
}

void EngineDecode(benchmark::State& state, const std::string& path) {
  for (auto _ : state) {
    // Both images start zeroed and both are freed in each iteration, so memory does not pile up
    // over the run. The frees are part of the measured time, as they are in the library peers.
    BASEIMAGE image{}, alpha{};
    if (DecodeImageFile(path.c_str(), &image, &alpha) < 0) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(image.pixels);
    FreeBaseImage(&image);
    FreeBaseImage(&alpha);
  }
}

// The reader alone: the whole file already in memory, read through a memory stream. The
// difference to EngineDecode is the file system (opening, the archive check of every
// folder on the path, the alpha companion's lookup).
void EngineDecodeFromMemory(benchmark::State& state, const std::string& path) {
  // The file is read before the timed loop, in chunks of up to 64 KB, until fread returns 0. No
  // disk access of this function is therefore measured.
  FILE* f = std::fopen(path.c_str(), "rb");
  std::string bytes;
  char chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.append(chunk, n);
  std::fclose(f);
  for (auto _ : state) {
    // A new stream is opened in each iteration so that decoding starts at the first byte again;
    // bytes stays alive and unchanged for the whole loop.
    StreamData stream;
    OpenMemStreamData(bytes.data(), bytes.size(), &stream);
    BASEIMAGE image{};
    if (DecodeImageStream(&stream, &image) < 0) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(image.pixels);
    FreeBaseImage(&image);
    CloseStreamData(&stream);
  }
}

// libpng on its own, with the same transformations the engine asks for.
void LibpngDecode(benchmark::State& state, const std::string& path) {
  for (auto _ : state) {
    // The file is opened and closed inside the loop because DecodeImageFile also starts from a
    // path, so both sides pay for file access.
    FILE* f = std::fopen(path.c_str(), "rb");
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_read_info(png, info);
    // Stripping 16-bit samples and unpacking small ones change nothing for the 8-bit files made
    // here. The BGR swap is the one that does work on them.
    png_set_strip_16(png);
    png_set_packing(png);
    png_set_bgr(png);
    // This must follow the transformation calls: it updates info, so the row size read next
    // describes the converted pixels. For these files that is 1920 bytes for RGB and 2560 for
    // RGBA.
    png_read_update_info(png, info);
    size_t pitch = png_get_rowbytes(png, info);
    uint32_t height = png_get_image_height(png, info);
    uint8_t* pixels = static_cast<uint8_t*>(std::malloc(pitch * height));
    std::vector<png_bytep> rows(height);
    // png_read_image takes one pointer per row, so the single block is cut into rows here, top row
    // first.
    for (uint32_t y = 0; y < height; ++y) rows[y] = pixels + pitch * y;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    benchmark::DoNotOptimize(pixels);
    std::free(pixels);
  }
}

void LibjpegDecode(benchmark::State& state, const std::string& path) {
  for (auto _ : state) {
    FILE* f = std::fopen(path.c_str(), "rb");
    jpeg_decompress_struct d;
    jpeg_error_mgr e;
    d.err = jpeg_std_error(&e);
    jpeg_create_decompress(&d);
    jpeg_stdio_src(&d, f);
    jpeg_read_header(&d, TRUE);
    // The header read sets a default output colour space, so the override has to come after it and
    // before decompression starts. JCS_EXT_BGR is an extension of libjpeg-turbo.
    d.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&d);
    // The output dimensions and component count are final only after jpeg_start_decompress, so the
    // block cannot be sized earlier.
    size_t pitch = d.output_width * d.output_components;
    uint8_t* pixels = static_cast<uint8_t*>(std::malloc(pitch * d.output_height));
    while (d.output_scanline < d.output_height) {
      JSAMPROW rows[16];
      // Up to 16 rows are offered per call, and fewer near the bottom. The library may deliver
      // less than it was offered, so the loop goes by output_scanline and not by n.
      JDIMENSION n = std::min<JDIMENSION>(16, d.output_height - d.output_scanline);
      for (JDIMENSION i = 0; i < n; ++i) rows[i] = pixels + pitch * (d.output_scanline + i);
      jpeg_read_scanlines(&d, rows, n);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    std::fclose(f);
    benchmark::DoNotOptimize(pixels);
    std::free(pixels);
  }
}

// The floor for an uncompressed picture: its pixels copied into a new block, rows flipped.
void CopyAndFlip(benchmark::State& state, const std::string& pixels, int pitch) {
  // The one-row scratch buffer is allocated outside the loop, so only the picture's own block
  // counts as allocation cost.
  std::vector<uint8_t> row(pitch);
  for (auto _ : state) {
    uint8_t* block = static_cast<uint8_t*>(std::malloc(pixels.size()));
    std::memcpy(block, pixels.data(), pixels.size());
    // Rows are swapped in pairs from the outside in: 0 with 479, 1 with 478, up to 239 with 240.
    // The pixel data must hold exactly kHeight rows of pitch bytes.
    for (int top = 0, bottom = kHeight - 1; top < bottom; ++top, --bottom) {
      std::memcpy(row.data(), block + top * pitch, pitch);
      std::memcpy(block + top * pitch, block + bottom * pitch, pitch);
      std::memcpy(block + bottom * pitch, row.data(), pitch);
    }
    benchmark::DoNotOptimize(block);
    std::free(block);
  }
}

void DecodePngRgb_engine(benchmark::State& s) { EngineDecode(s, TheFiles().pngRgb); }
void DecodePngRgb_libpng(benchmark::State& s) { LibpngDecode(s, TheFiles().pngRgb); }
void DecodePngRgba_engine(benchmark::State& s) { EngineDecode(s, TheFiles().pngRgba); }
void DecodePngRgba_libpng(benchmark::State& s) { LibpngDecode(s, TheFiles().pngRgba); }
void DecodeJpeg_engine(benchmark::State& s) { EngineDecode(s, TheFiles().jpeg); }
void DecodeJpeg_libjpeg(benchmark::State& s) { LibjpegDecode(s, TheFiles().jpeg); }
void DecodeBmp_engine(benchmark::State& s) { EngineDecode(s, TheFiles().bmp); }
void DecodeBmp_memcpy(benchmark::State& s) { CopyAndFlip(s, TheFiles().bmpPixels, kWidth * 3); }
void DecodeTga_engine(benchmark::State& s) { EngineDecode(s, TheFiles().tga); }
void DecodeTga_memcpy(benchmark::State& s) { CopyAndFlip(s, TheFiles().tgaPixels, kWidth * 3); }
void DecodeBgra_engine(benchmark::State& s) { EngineDecode(s, TheFiles().bgra); }
void DecodeBgra_memcpy(benchmark::State& s) { CopyAndFlip(s, TheFiles().bgraPixels, kWidth * 4); }
// The in-memory cases have no peer of their own; main compares them with the same copy floors as
// the file cases.
void DecodeBmp_memory(benchmark::State& s) { EngineDecodeFromMemory(s, TheFiles().bmp); }
void DecodeTga_memory(benchmark::State& s) { EngineDecodeFromMemory(s, TheFiles().tga); }
void DecodeBgra_memory(benchmark::State& s) { EngineDecodeFromMemory(s, TheFiles().bgra); }

// Collects the times so that the ratios can be printed after the usual table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, std::pair<double, double>> times;  // real, CPU
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // A case run once is taken directly. With repetitions the median is used instead, so one
      // disturbed repetition does not decide the ratio.
      if (run.run_type == Run::RT_Iteration && run.repetitions <= 1) {
        times[run.benchmark_name()] = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
      } else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        // The name of an aggregate carries a suffix such as _median, so the plain run name is used
        // as the key. Otherwise main's lookup would not find it.
        times[run.run_name.str()] = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
      }
    }
    // The base class prints the usual table; without this call the times would be collected but
    // not shown.
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

// These names are the keys that main looks up, so a renamed case silently loses its ratio line.
// Both members of a pair must keep the same time unit, because the adjusted times are divided
// without conversion.
BENCHMARK(DecodePngRgb_engine)->Name("DecodePngRgb/engine")->Unit(benchmark::kMicrosecond);
BENCHMARK(DecodePngRgb_libpng)->Name("DecodePngRgb/libpng")->Unit(benchmark::kMicrosecond);
BENCHMARK(DecodePngRgba_engine)->Name("DecodePngRgba/engine")->Unit(benchmark::kMicrosecond);
BENCHMARK(DecodePngRgba_libpng)->Name("DecodePngRgba/libpng")->Unit(benchmark::kMicrosecond);
BENCHMARK(DecodeJpeg_engine)->Name("DecodeJpeg/engine")->Unit(benchmark::kMicrosecond);
BENCHMARK(DecodeJpeg_libjpeg)->Name("DecodeJpeg/libjpeg")->Unit(benchmark::kMicrosecond);
BENCHMARK(DecodeBmp_engine)->Name("DecodeBmp/engine")->Unit(benchmark::kMicrosecond);
BENCHMARK(DecodeBmp_memcpy)->Name("DecodeBmp/memcpy")->Unit(benchmark::kMicrosecond);
BENCHMARK(DecodeTga_engine)->Name("DecodeTga/engine")->Unit(benchmark::kMicrosecond);
BENCHMARK(DecodeTga_memcpy)->Name("DecodeTga/memcpy")->Unit(benchmark::kMicrosecond);
BENCHMARK(DecodeBgra_engine)->Name("DecodeBgra/engine")->Unit(benchmark::kMicrosecond);
BENCHMARK(DecodeBgra_memcpy)->Name("DecodeBgra/memcpy")->Unit(benchmark::kMicrosecond);
BENCHMARK(DecodeBmp_memory)->Name("DecodeBmp/engine-from-memory")->Unit(benchmark::kMicrosecond);
BENCHMARK(DecodeTga_memory)->Name("DecodeTga/engine-from-memory")->Unit(benchmark::kMicrosecond);
BENCHMARK(DecodeBgra_memory)->Name("DecodeBgra/engine-from-memory")->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Creates the files up front, so encoding and writing them cannot fall into the first case that
  // needs them.
  TheFiles();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const std::pair<const char*, const char*> pairs[] = {
      {"DecodePngRgb/engine", "DecodePngRgb/libpng"}, {"DecodePngRgba/engine", "DecodePngRgba/libpng"},
      {"DecodeJpeg/engine", "DecodeJpeg/libjpeg"},    {"DecodeBmp/engine", "DecodeBmp/memcpy"},
      {"DecodeTga/engine", "DecodeTga/memcpy"},        {"DecodeBgra/engine", "DecodeBgra/memcpy"},
      {"DecodeBmp/engine-from-memory", "DecodeBmp/memcpy"},
      {"DecodeTga/engine-from-memory", "DecodeTga/memcpy"},
      {"DecodeBgra/engine-from-memory", "DecodeBgra/memcpy"},
  };
  // CPU time is printed beside real time: on a shared machine the real time also counts
  // other processes' turns.
  std::printf("\nratio engine / peer (goal: PNG and JPEG at most 1.10; BMP, TGA, BGRA at most 1.00)\n");
  std::printf("  %-30s %8s %8s\n", "", "real", "CPU");
  for (const auto& [engine, peer] : pairs) {
    auto a = reporter.times.find(engine), b = reporter.times.find(peer);
    // A pair is skipped if a command-line filter left out either side, or if the peer's time is
    // zero. A printed 1.100 means the engine took 10% longer than its peer.
    if (a != reporter.times.end() && b != reporter.times.end() && b->second.first > 0 && b->second.second > 0)
      std::printf("  %-30s %8.3f %8.3f\n", engine, a->second.first / b->second.first,
                  a->second.second / b->second.second);
  }
  benchmark::Shutdown();
  return 0;
}

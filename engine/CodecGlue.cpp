// The glue to libpng and libjpeg: both read through the engine's byte stream, and their
// fatal errors jump back here so that a damaged file ends as -1 with everything freed.
#include <csetjmp>
#include <memory>
#include <utility>
#include <cstdio>
#include <cstring>

#include <emmintrin.h>
#include <smmintrin.h>
#include <tmmintrin.h>
#include <jpeglib.h>
#include <jerror.h>
#include <png.h>
#include <zlib.h>
#if POKOPEN_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include "ImageInternal.h"
#include "engine/BaseImage.h"
#include "engine/File.h"
#include "engine/Memory.h"

namespace {

constexpr size_t kPngReadBuffer = 65536;
constexpr size_t kJpegReadBuffer = 4096;

// libpng asks for a few bytes at a time (chunk headers, CRCs); they are served from a
// buffer so that a file stream is not read a handful of bytes per call.
struct PngSource {
  const StreamData* stream;
  uint8_t* buffer;
  size_t filled;
  size_t used;
  uint8_t* pixels;
  png_bytep* rows;
};

struct JpegSource {
  jpeg_source_mgr manager;
  const StreamData* stream;
  JOCTET* buffer;
  bool started;
  bool ended;  // the data ran out: an end-of-image marker was supplied
};

struct JpegError {
  jpeg_error_mgr manager;
  jmp_buf jump;
};

}  // namespace

static void PngReadData(png_structp png, png_bytep out, png_size_t length);
static void PngError(png_structp png, png_const_charp message);
static void PngWarning(png_structp, png_const_charp) {}
static void SetPngFormat(png_structp png, png_infop info, int colorType, int expanded, BASEIMAGE* image);
static void JpegErrorExit(j_common_ptr info);
static void JpegInitSource(j_decompress_ptr) {}
static boolean JpegFillInput(j_decompress_ptr info);
static void JpegSkipInput(j_decompress_ptr info, long count);
static void JpegTermSource(j_decompress_ptr) {}

// ---------------------------------------------------------------------------------------
// PNG.

// Everything that must be freed after an error jump lives in the source record, not in
// locals, so it survives the longjmp.
static int DecodePngRows(png_structp png, png_infop info, PngSource* src, BASEIMAGE* image) {
  png_uint_32 width, height;
  int bitDepth, colorType;
  png_read_info(png, info);
  png_get_IHDR(png, info, &width, &height, &bitDepth, &colorType, nullptr, nullptr, nullptr);
  if (!ImageSizeAllowed(width, height)) return -1;
  png_set_strip_16(png);
  png_set_packing(png);
  png_set_packswap(png);
  bool grey = colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA;
  int expanded = (colorType == PNG_COLOR_TYPE_GRAY && bitDepth <= 8) || png_get_valid(png, info, PNG_INFO_tRNS);
  if (expanded) png_set_expand(png);
  png_set_bgr(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  size_t pitch = png_get_rowbytes(png, info);
  if (pitch == 0 || pitch > 0x7fffffff / height) return -1;
  src->pixels = static_cast<uint8_t*>(ENGINE_ALLOC(pitch * height));
  src->rows = static_cast<png_bytep*>(ENGINE_ALLOC(sizeof(png_bytep) * height));
  if (!src->pixels || !src->rows) return -1;
  for (png_uint_32 y = 0; y < height; ++y) src->rows[y] = src->pixels + pitch * y;
  png_read_image(png, src->rows);
  png_read_end(png, nullptr);
  image->width = static_cast<int32_t>(width);
  image->height = static_cast<int32_t>(height);
  image->pitch = static_cast<int32_t>(pitch);
  if (grey) {
    if (pitch < 2 * width) {
      MakeGreyColorData(&image->format);
    } else {
      // Grey with alpha: the low byte is the grey level, the high byte is dropped.
      MakeColorData(&image->format, 16, 0xff, 0xff, 0xff, 0);
      image->format.noneMask = 0xff00;
      image->format.noneLoc = 8;
      image->format.noneWidth = 8;
    }
  } else {
    SetPngFormat(png, info, colorType, expanded, image);
  }
  return 0;
}

static void SetPngFormat(png_structp png, png_infop info, int colorType, int expanded, BASEIMAGE* image) {
  if (colorType == PNG_COLOR_TYPE_PALETTE && !expanded) {
    MakePaletteColorData(&image->format);
    std::memset(image->format.palette, 0, sizeof image->format.palette);
    png_colorp palette = nullptr;
    int count = 0;
    if (png_get_PLTE(png, info, &palette, &count) && palette) {
      for (int i = 0; i < count && i < 256; ++i)
        image->format.palette[i] = {palette[i].blue, palette[i].green, palette[i].red, 0};
    }
    return;
  }
  if (png_get_channels(png, info) == 4) {
    MakeARGB8ColorData(&image->format);
  } else {
    MakeFullColorData(&image->format);
  }
}

static int ReadPlainPng(const StreamData* stream, BASEIMAGE* image);

int ReadPngImage(const StreamData* stream, BASEIMAGE* image) {
  // The files the game ships (8-bit colour, with or without alpha, not interlaced) take a
  // short way; anything else, and any file the short way finds damaged, goes to libpng,
  // which decides what such a file gives.
  if (ReadPlainPng(stream, image) == 0) return 0;
  StreamSeek(stream, 0, 0);
  PngSource src{stream, nullptr, 0, 0, nullptr, nullptr};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &src, PngError, PngWarning);
  if (!png) return -1;
  png_infop info = png_create_info_struct(png);
  int result = -1;
  src.buffer = static_cast<uint8_t*>(ENGINE_ALLOC(kPngReadBuffer));
  if (info && src.buffer) {
    if (setjmp(png_jmpbuf(png)) == 0) {
      png_set_read_fn(png, &src, PngReadData);
      // Only the header, palette, transparency and image data decide the picture; every
      // other chunk is skipped unread, so that a damaged length in one (or a compressed
      // text) cannot make libpng allocate or inflate gigabytes before the read runs short.
      png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
      png_set_sig_bytes(png, 0);
      result = DecodePngRows(png, info, &src, image);
    } else {
      result = -1;
    }
  }
  png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  MemFree(src.buffer);
  MemFree(src.rows);
  if (result == 0) {
    image->pixels = src.pixels;
  } else {
    MemFree(src.pixels);
    std::memset(image, 0, sizeof *image);
  }
  return result;
}

static void PngReadData(png_structp png, png_bytep out, png_size_t length) {
  PngSource* src = static_cast<PngSource*>(png_get_io_ptr(png));
  while (length > 0) {
    if (src->used == src->filled) {
      src->used = 0;
      src->filled = StreamRead(src->buffer, 1, kPngReadBuffer, src->stream);
      if (src->filled == 0) png_error(png, "Read Error");
    }
    size_t n = src->filled - src->used < length ? src->filled - src->used : length;
    std::memcpy(out, src->buffer + src->used, n);
    src->used += n;
    out += n;
    length -= n;
  }
}

static void PngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// ---------------------------------------------------------------------------------------
// PNG, the short way: the whole file read at once, its chunks checked, the image data
// inflated in one call and the rows unfiltered with SSE2, giving the bytes libpng gives
// with the transforms above (B, G, R and A order).

namespace {

uint32_t BigEndian(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

uint32_t ChunkCrc(const uint8_t* typeAndData, size_t length) {
#if POKOPEN_HAVE_LIBDEFLATE
  return libdeflate_crc32(0, typeAndData, length);
#else
  return static_cast<uint32_t>(crc32(0, typeAndData, static_cast<uInt>(length)));
#endif
}

// Inflates a whole zlib stream that must fill the output exactly and end with the input.
bool InflateExactly(const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize) {
#if POKOPEN_HAVE_LIBDEFLATE
  // One per thread: a decompressor keeps state while it works.
  struct Free { void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); } };
  thread_local std::unique_ptr<libdeflate_decompressor, Free> owned(libdeflate_alloc_decompressor());
  libdeflate_decompressor* decompressor = owned.get();
  size_t used = 0, made = 0;
  return decompressor &&
         libdeflate_zlib_decompress_ex(decompressor, in, inSize, out, outSize, &used, &made) == LIBDEFLATE_SUCCESS &&
         used == inSize && made == outSize;
#else
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(in);
  z.avail_in = static_cast<uInt>(inSize);
  z.next_out = out;
  z.avail_out = static_cast<uInt>(outSize);
  int r = inflate(&z, Z_FINISH);
  bool ok = r == Z_STREAM_END && z.avail_in == 0 && z.avail_out == 0;
  inflateEnd(&z);
  return ok;
#endif
}

// One pixel in the low lanes of a register, and back. A pixel of three bytes is moved as
// four: the buffers have slack at their ends, and the fourth byte written is the next
// pixel's first, which is written again when that pixel comes.
inline __m128i LoadPixel(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(static_cast<int>(v));
}
inline void StorePixel(uint8_t* p, __m128i x) {
  uint32_t v = static_cast<uint32_t>(_mm_cvtsi128_si32(x));
  std::memcpy(p, &v, 4);
}

// One pixel of Paeth in 16-bit lanes: left a, above b, upper left c, filtered value x.
__attribute__((target("sse4.1"))) inline __m128i PaethStep(__m128i a, __m128i b, __m128i c, __m128i x) {
  __m128i bMinusC = _mm_sub_epi16(b, c);
  __m128i pa = _mm_abs_epi16(bMinusC);
  __m128i t = _mm_sub_epi16(a, c);
  __m128i pb = _mm_abs_epi16(t);
  __m128i pc = _mm_abs_epi16(_mm_add_epi16(t, bMinusC));
  __m128i bOrC = _mm_blendv_epi8(b, c, _mm_cmpgt_epi16(pb, pc));
  __m128i nearest = _mm_blendv_epi8(a, bOrC, _mm_cmpgt_epi16(pa, _mm_min_epi16(pb, pc)));
  return _mm_and_si128(_mm_add_epi16(x, nearest), _mm_set1_epi16(255));
}

// Paeth with one-step absolute values and blends. Only the steps after the left pixel's
// result wait for it: |b - c| and b - c are ready before.
__attribute__((target("sse4.1"))) void PaethRowSse41(const uint8_t* in, const uint8_t* previous, uint8_t* out,
                                                     size_t n, int bytes) {
  const __m128i zero = _mm_setzero_si128();
  __m128i a = zero, c = zero;
  for (size_t i = 0; i < n; i += size_t(bytes)) {
    __m128i b = _mm_cvtepu8_epi16(LoadPixel(previous + i));
    a = PaethStep(a, b, c, _mm_cvtepu8_epi16(LoadPixel(in + i)));
    c = b;
    StorePixel(out + i, _mm_packus_epi16(a, zero));
  }
}

// Several Paeth rows at once: a lower row's pixel needs the pixel above it, which the same
// step has just made, and its own left neighbour; the chains of left neighbours of the rows
// overlap, so four rows take little longer than one.
template <int kRows>
__attribute__((target("sse4.1"))) void PaethRowsSse41(const uint8_t* const* in, const uint8_t* previous,
                                                      uint8_t* const* out, size_t n, int bytes) {
  const __m128i zero = _mm_setzero_si128();
  __m128i a[kRows], c[kRows];
  for (int k = 0; k < kRows; ++k) a[k] = c[k] = zero;
  for (size_t i = 0; i < n; i += size_t(bytes)) {
    __m128i above = _mm_cvtepu8_epi16(LoadPixel(previous + i));
    for (int k = 0; k < kRows; ++k) {
      __m128i made = PaethStep(a[k], above, c[k], _mm_cvtepu8_epi16(LoadPixel(in[k] + i)));
      c[k] = above;
      a[k] = above = made;
      StorePixel(out[k] + i, _mm_packus_epi16(made, zero));
    }
  }
}

// Undoes a row's filter; "previous" is the unfiltered row above (zeros for the first).
// Sub, Average and Paeth depend on the pixel to the left, so they go a pixel at a time.
template <int kBytes>
void UnfilterRow(int filter, const uint8_t* in, const uint8_t* previous, uint8_t* out, size_t n) {
  const __m128i zero = _mm_setzero_si128();
  __m128i a = zero, c = zero;
  switch (filter) {
    case 0: std::memcpy(out, in, n); break;
    case 1:
      for (size_t i = 0; i < n; i += kBytes) {
        a = _mm_add_epi8(a, LoadPixel(in + i));
        StorePixel(out + i, a);
      }
      break;
    case 2: {
      size_t i = 0;
      for (; i + 16 <= n; i += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm_add_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(previous + i))));
      for (; i < n; ++i) out[i] = static_cast<uint8_t>(in[i] + previous[i]);
      break;
    }
    case 3:
      for (size_t i = 0; i < n; i += kBytes) {
        __m128i b = LoadPixel(previous + i);
        // floor((a + b) / 2) from the rounding-up average.
        __m128i average = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
        a = _mm_add_epi8(average, LoadPixel(in + i));
        StorePixel(out + i, a);
      }
      break;
    default: {  // 4, Paeth, in 16-bit lanes
      static const bool newer = __builtin_cpu_supports("sse4.1");
      if (newer) {
        PaethRowSse41(in, previous, out, n, kBytes);
        break;
      }
      __m128i a16 = zero;
      for (size_t i = 0; i < n; i += kBytes) {
        __m128i b = _mm_unpacklo_epi8(LoadPixel(previous + i), zero);
        __m128i pa = _mm_sub_epi16(b, c), pb = _mm_sub_epi16(a16, c);
        __m128i pc = _mm_add_epi16(pa, pb);
        auto magnitude = [](__m128i v) {
          __m128i sign = _mm_srai_epi16(v, 15);
          return _mm_sub_epi16(_mm_xor_si128(v, sign), sign);
        };
        pa = magnitude(pa), pb = magnitude(pb), pc = magnitude(pc);
        __m128i smallest = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
        __m128i takeA = _mm_cmpeq_epi16(smallest, pa), takeB = _mm_cmpeq_epi16(smallest, pb);
        __m128i predictor = _mm_or_si128(_mm_and_si128(takeA, a16),
                                         _mm_andnot_si128(takeA, _mm_or_si128(_mm_and_si128(takeB, b),
                                                                              _mm_andnot_si128(takeB, c))));
        __m128i x = _mm_unpacklo_epi8(LoadPixel(in + i), zero);
        a16 = _mm_and_si128(_mm_add_epi16(x, predictor), _mm_set1_epi16(255));
        c = b;
        StorePixel(out + i, _mm_packus_epi16(a16, zero));
      }
      break;
    }
  }
}

// R, G, B(, A) rows to B, G, R(, A).
void SwapRedBlue4(const uint8_t* in, uint8_t* out, size_t n) {
  size_t i = 0;
  const __m128i keep = _mm_set1_epi32(static_cast<int>(0xFF00FF00u)), low = _mm_set1_epi32(0xFF);
  for (; i + 16 <= n; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    __m128i r = _mm_or_si128(_mm_and_si128(v, keep),
                             _mm_or_si128(_mm_and_si128(_mm_srli_epi32(v, 16), low), _mm_slli_epi32(_mm_and_si128(v, low), 16)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), r);
  }
  for (; i < n; i += 4) {
    out[i] = in[i + 2], out[i + 1] = in[i + 1], out[i + 2] = in[i], out[i + 3] = in[i + 3];
  }
}

// Four pixels of three bytes per shuffle; the last four bytes stored are rewritten next, and
// nothing past the row's end is written.
__attribute__((target("ssse3"))) void SwapRedBlue3Shuffle(const uint8_t* in, uint8_t* out, size_t n) {
  const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 12, 13, 14, 15);
  size_t i = 0;
  for (; i + 16 <= n; i += 12)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)), order));
  for (; i < n; i += 3) out[i] = in[i + 2], out[i + 1] = in[i + 1], out[i + 2] = in[i];
}

void SwapRedBlue3(const uint8_t* in, uint8_t* out, size_t n) {
  static const bool shuffle = __builtin_cpu_supports("ssse3");
  if (shuffle) {
    SwapRedBlue3Shuffle(in, out, n);
    return;
  }
  for (size_t i = 0; i < n; i += 3) out[i] = in[i + 2], out[i + 1] = in[i + 1], out[i + 2] = in[i];
}

struct PlainPng {
  uint32_t width = 0, height = 0;
  int channels = 0;
  const uint8_t* data = nullptr;  // the image data: the one IDAT chunk, or all of them joined
  size_t size = 0;
};

// Checks every chunk and collects the image data; false for anything the short way does not
// take (other formats, interlacing, transparency chunks, palettes, bad CRCs, odd layouts).
bool ParsePlainPng(const uint8_t* file, size_t size, uint8_t** joined, PlainPng* out) {
  static const uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
  if (size < 8 + 25 || std::memcmp(file, kSignature, 8) != 0) return false;
  size_t at = 8, dataChunks = 0, dataBytes = 0, firstData = 0;
  bool header = false, end = false, dataEnded = false;
  while (!end) {
    if (size - at < 12) return false;
    uint32_t length = BigEndian(file + at);
    if (length > 0x7fffffffu || size - at - 12 < length) return false;
    const uint8_t* type = file + at + 4;
    const uint8_t* body = type + 4;
    for (int i = 0; i < 4; ++i)
      if (!((type[i] >= 'A' && type[i] <= 'Z') || (type[i] >= 'a' && type[i] <= 'z'))) return false;
    if (ChunkCrc(type, size_t(length) + 4) != BigEndian(body + length)) return false;
    if (!header) {
      if (std::memcmp(type, "IHDR", 4) != 0 || length != 13) return false;
      out->width = BigEndian(body);
      out->height = BigEndian(body + 4);
      // 8 bits, RGB or RGBA, deflate, adaptive filters, no interlacing.
      if (body[8] != 8 || (body[9] != 2 && body[9] != 6) || body[10] != 0 || body[11] != 0 || body[12] != 0)
        return false;
      out->channels = body[9] == 6 ? 4 : 3;
      header = true;
    } else if (std::memcmp(type, "IDAT", 4) == 0) {
      if (dataEnded) return false;  // image data in pieces apart
      if (dataChunks++ == 0) firstData = at;
      dataBytes += length;
    } else {
      if (dataChunks) dataEnded = true;
      if (std::memcmp(type, "IEND", 4) == 0) {
        if (length != 0) return false;
        end = true;
      }
      // Critical chunks other than the end (a palette, a second header) and transparency
      // change what libpng does.
      else if (!(type[0] & 0x20) || std::memcmp(type, "tRNS", 4) == 0) return false;
    }
    at += size_t(length) + 12;
  }
  if (!header || dataChunks == 0 || !ImageSizeAllowed(out->width, out->height)) return false;
  if (dataChunks == 1) {
    out->data = file + firstData + 8;
    out->size = dataBytes;
    return true;
  }
  *joined = static_cast<uint8_t*>(ENGINE_ALLOC(dataBytes));
  if (!*joined) return false;
  size_t filled = 0;
  for (at = firstData; filled < dataBytes;) {
    uint32_t length = BigEndian(file + at);
    std::memcpy(*joined + filled, file + at + 8, length);
    filled += length;
    at += size_t(length) + 12;
  }
  out->data = *joined;
  out->size = dataBytes;
  return true;
}

// Unfilters the rows of the inflated data into B, G, R(, A) rows of the picture, in the same
// block: row y of the picture ends before row y + 1 of the data begins, and row y of the data
// has been read into the row buffer before the picture's row is written.
bool UnfilterImage(const PlainPng& png, uint8_t* pixels, uint8_t* rows) {
  static const bool together = __builtin_cpu_supports("sse4.1");
  size_t pitch = size_t(png.width) * png.channels;
  // The row above and up to four rows being made, in the order the file has them, 16 bytes
  // apart so that a pixel of three bytes written as four never reaches the next row.
  uint8_t* row[5];
  for (int k = 0; k < 5; ++k) row[k] = rows + size_t(k) * (pitch + 16);
  std::memset(row[0], 0, pitch);
  for (uint32_t y = 0; y < png.height;) {
    const uint8_t* in[4];
    int count = 1;
    in[0] = pixels + y * (pitch + 1);
    if (in[0][0] > 4) return false;
    if (together && in[0][0] == 4) {
      while (count < 4 && y + count < png.height && in[0][size_t(count) * (pitch + 1)] == 4) {
        in[count] = in[0] + size_t(count) * (pitch + 1);
        ++count;
      }
      const uint8_t* data[4];
      for (int k = 0; k < count; ++k) data[k] = in[k] + 1;  // past the filter byte
      switch (count) {
        case 1: PaethRowsSse41<1>(data, row[0], row + 1, pitch, png.channels); break;
        case 2: PaethRowsSse41<2>(data, row[0], row + 1, pitch, png.channels); break;
        case 3: PaethRowsSse41<3>(data, row[0], row + 1, pitch, png.channels); break;
        default: PaethRowsSse41<4>(data, row[0], row + 1, pitch, png.channels); break;
      }
    } else if (png.channels == 4) {
      UnfilterRow<4>(in[0][0], in[0] + 1, row[0], row[1], pitch);
    } else {
      UnfilterRow<3>(in[0][0], in[0] + 1, row[0], row[1], pitch);
    }
    // The rows made go to the picture, which ends each before the data of the next begins.
    for (int k = 1; k <= count; ++k, ++y) {
      if (png.channels == 4) SwapRedBlue4(row[k], pixels + y * pitch, pitch);
      else SwapRedBlue3(row[k], pixels + y * pitch, pitch);
    }
    std::swap(row[0], row[count]);
  }
  return true;
}

}  // namespace

static int ReadPlainPng(const StreamData* stream, BASEIMAGE* image) {
  if (StreamSeek(stream, 0, SEEK_END) != 0) return -1;
  int64_t size = StreamTell(stream);
  if (size < 45 || size > (int64_t{1} << 30) || StreamSeek(stream, 0, SEEK_SET) != 0) return -1;
  uint8_t* file = static_cast<uint8_t*>(ENGINE_ALLOC(static_cast<size_t>(size)));
  uint8_t *joined = nullptr, *rows = nullptr, *pixels = nullptr;
  PlainPng png;
  bool ok = file && StreamRead(file, 1, static_cast<size_t>(size), stream) == static_cast<size_t>(size) &&
            ParsePlainPng(file, static_cast<size_t>(size), &joined, &png);
  size_t pitch = size_t(png.width) * png.channels;
  if (ok) {
    // The data inflates into the picture's own block, a byte a row larger than its pixels.
    // 16 bytes of slack: the SSE loads of a pixel of three bytes read four.
    rows = static_cast<uint8_t*>(ENGINE_ALLOC(5 * (pitch + 16)));
    pixels = static_cast<uint8_t*>(ENGINE_ALLOC((pitch + 1) * png.height + 16));
    ok = rows && pixels && InflateExactly(png.data, png.size, pixels, (pitch + 1) * png.height) &&
         UnfilterImage(png, pixels, rows);
  }
  MemFree(file);
  MemFree(joined);
  MemFree(rows);
  if (!ok) {
    MemFree(pixels);
    return -1;
  }
  std::memset(image, 0, sizeof *image);
  image->width = static_cast<int32_t>(png.width);
  image->height = static_cast<int32_t>(png.height);
  image->pitch = static_cast<int32_t>(pitch);
  image->pixels = pixels;
  if (png.channels == 4) MakeARGB8ColorData(&image->format);
  else MakeFullColorData(&image->format);
  return 0;
}

// ---------------------------------------------------------------------------------------
// JPEG.

static void AttachJpegSource(j_decompress_ptr info, const StreamData* stream) {
  JpegSource* src = static_cast<JpegSource*>(
      (*info->mem->alloc_small)(reinterpret_cast<j_common_ptr>(info), JPOOL_PERMANENT, sizeof(JpegSource)));
  src->buffer = static_cast<JOCTET*>(
      (*info->mem->alloc_small)(reinterpret_cast<j_common_ptr>(info), JPOOL_PERMANENT, kJpegReadBuffer));
  src->stream = stream;
  src->started = false;
  src->ended = false;
  src->manager.init_source = JpegInitSource;
  src->manager.fill_input_buffer = JpegFillInput;
  src->manager.skip_input_data = JpegSkipInput;
  src->manager.resync_to_restart = jpeg_resync_to_restart;
  src->manager.term_source = JpegTermSource;
  src->manager.bytes_in_buffer = 0;
  src->manager.next_input_byte = nullptr;
  info->src = &src->manager;
}

// Whether row y (y > 0) is one pixel repeated and the same as the row above.
static bool UniformRepeatedRow(const uint8_t* pixels, int64_t pitch, int components, JDIMENSION y) {
  const uint8_t* row = pixels + pitch * y;
  if (std::memcmp(row, row - pitch, static_cast<size_t>(pitch)) != 0) return false;
  for (int64_t i = components; i < pitch; ++i)
    if (row[i] != row[i - components]) return false;
  return true;
}

// Reads the scan lines straight into the image's rows, several at a time. Once the data of
// a single-scan file has run out, the library decodes every block after it as nothing, a
// uniform grey: when the rows have settled to that, the rest of the picture is the last row
// repeated, and is filled so instead of decoded, so that a short file declaring a large
// picture costs what its data does.
static int DecodeJpegRows(jpeg_decompress_struct* info, uint8_t* volatile* pixels, BASEIMAGE* image) {
  jpeg_read_header(info, TRUE);
  if (info->num_components == 3) {
    info->out_color_space = JCS_EXT_BGR;
  } else if (info->num_components == 1) {
    info->out_color_space = JCS_GRAYSCALE;
  } else {
    return -1;  // four-component (CMYK) files are not read
  }
  if (!ImageSizeAllowed(info->image_width, info->image_height)) return -1;
  jpeg_start_decompress(info);
  int64_t pitch = static_cast<int64_t>(info->output_width) * info->output_components;
  *pixels = static_cast<uint8_t*>(ENGINE_ALLOC(static_cast<size_t>(pitch * info->output_height)));
  if (!*pixels) return -1;
  const JpegSource* src = reinterpret_cast<const JpegSource*>(info->src);
  const bool oneScan = !jpeg_has_multiple_scans(info);
  // Past the rows whose blocks can hold data or take colour from blocks that do.
  const JDIMENSION settled = 3 * static_cast<JDIMENSION>(info->max_v_samp_factor) * DCTSIZE;
  bool ended = false, filled = false;
  JDIMENSION endedBefore = 0;
  while (info->output_scanline < info->output_height) {
    JSAMPROW rows[16];
    const JDIMENSION before = info->output_scanline;
    JDIMENSION left = info->output_height - before;
    JDIMENSION count = left < 16 ? left : 16;
    for (JDIMENSION i = 0; i < count; ++i) rows[i] = *pixels + pitch * (before + i);
    if (jpeg_read_scanlines(info, rows, count) == 0) return -1;
    if (!ended && src->ended) {
      ended = true;
      endedBefore = before;
    }
    const JDIMENSION last = info->output_scanline - 1;
    if (ended && oneScan && last >= endedBefore + settled && info->output_scanline < info->output_height &&
        UniformRepeatedRow(*pixels, pitch, info->output_components, last)) {
      for (JDIMENSION y = info->output_scanline; y < info->output_height; ++y)
        std::memcpy(*pixels + pitch * y, *pixels + pitch * last, static_cast<size_t>(pitch));
      filled = true;
      break;
    }
  }
  if (filled) jpeg_abort_decompress(info);
  else jpeg_finish_decompress(info);
  if (info->output_components == 1) {
    MakeGreyColorData(&image->format);
  } else {
    MakeFullColorData(&image->format);
  }
  image->width = static_cast<int32_t>(info->output_width);
  image->height = static_cast<int32_t>(info->output_height);
  image->pitch = static_cast<int32_t>(pitch);
  image->pixels = *pixels;
  return 0;
}

int ReadJpegImage(const StreamData* stream, BASEIMAGE* image) {
  jpeg_decompress_struct info;
  JpegError error;
  uint8_t* volatile pixels = nullptr;
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = JpegErrorExit;
  if (setjmp(error.jump) != 0) {
    jpeg_destroy_decompress(&info);
    MemFree(pixels);
    std::memset(image, 0, sizeof *image);
    return -1;
  }
  jpeg_CreateDecompress(&info, JPEG_LIB_VERSION, sizeof(jpeg_decompress_struct));
  AttachJpegSource(&info, stream);
  int result = DecodeJpegRows(&info, &pixels, image);
  jpeg_destroy_decompress(&info);
  if (result < 0) {
    MemFree(pixels);
    std::memset(image, 0, sizeof *image);
  }
  return result;
}

// Data that is not a JPEG file at all is refused silently, as every reader does; other
// errors are reported through the library's message output before the jump.
static void JpegErrorExit(j_common_ptr info) {
  int code = info->err->msg_code;
  if (code != JERR_NO_SOI && code != JERR_INPUT_EMPTY) (*info->err->output_message)(info);
  longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

// At the end of the data an end-of-image marker is supplied after a warning, so that a
// cut file still yields its decoded part; an empty file is an error.
static boolean JpegFillInput(j_decompress_ptr info) {
  JpegSource* src = reinterpret_cast<JpegSource*>(info->src);
  size_t got = StreamRead(src->buffer, 1, kJpegReadBuffer, src->stream);
  if (got == 0) {
    if (!src->started) ERREXIT(info, JERR_INPUT_EMPTY);
    WARNMS(info, JWRN_JPEG_EOF);
    src->ended = true;
    src->buffer[0] = 0xFF;
    src->buffer[1] = JPEG_EOI;
    got = 2;
  }
  src->manager.next_input_byte = src->buffer;
  src->manager.bytes_in_buffer = got;
  src->started = true;
  return TRUE;
}

static void JpegSkipInput(j_decompress_ptr info, long count) {
  if (count <= 0) return;
  jpeg_source_mgr* src = info->src;
  while (count > static_cast<long>(src->bytes_in_buffer)) {
    count -= static_cast<long>(src->bytes_in_buffer);
    JpegFillInput(info);
  }
  src->next_input_byte += count;
  src->bytes_in_buffer -= static_cast<size_t>(count);
}

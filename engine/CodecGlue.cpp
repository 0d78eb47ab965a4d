// The glue to libpng and libjpeg: both read through the engine's byte stream, and their
// fatal errors jump back here so that a damaged file ends as -1 with everything freed.
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>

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

int ReadPngImage(const StreamData* stream, BASEIMAGE* image) {
  PngSource src{stream, nullptr, 0, 0, nullptr, nullptr};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &src, PngError, PngWarning);
  if (!png) return -1;
  png_infop info = png_create_info_struct(png);
  int result = -1;
  src.buffer = static_cast<uint8_t*>(ENGINE_ALLOC(kPngReadBuffer));
  if (info && src.buffer) {
    if (setjmp(png_jmpbuf(png)) == 0) {
      png_set_read_fn(png, &src, PngReadData);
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
// JPEG.

static void AttachJpegSource(j_decompress_ptr info, const StreamData* stream) {
  JpegSource* src = static_cast<JpegSource*>(
      (*info->mem->alloc_small)(reinterpret_cast<j_common_ptr>(info), JPOOL_PERMANENT, sizeof(JpegSource)));
  src->buffer = static_cast<JOCTET*>(
      (*info->mem->alloc_small)(reinterpret_cast<j_common_ptr>(info), JPOOL_PERMANENT, kJpegReadBuffer));
  src->stream = stream;
  src->started = false;
  src->manager.init_source = JpegInitSource;
  src->manager.fill_input_buffer = JpegFillInput;
  src->manager.skip_input_data = JpegSkipInput;
  src->manager.resync_to_restart = jpeg_resync_to_restart;
  src->manager.term_source = JpegTermSource;
  src->manager.bytes_in_buffer = 0;
  src->manager.next_input_byte = nullptr;
  info->src = &src->manager;
}

// Reads the scan lines straight into the image's rows, several at a time.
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
  while (info->output_scanline < info->output_height) {
    JSAMPROW rows[16];
    JDIMENSION left = info->output_height - info->output_scanline;
    JDIMENSION count = left < 16 ? left : 16;
    for (JDIMENSION i = 0; i < count; ++i) rows[i] = *pixels + pitch * (info->output_scanline + i);
    if (jpeg_read_scanlines(info, rows, count) == 0) return -1;
  }
  jpeg_finish_decompress(info);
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

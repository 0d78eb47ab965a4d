// Pictures in memory: the table of readers that turn a byte stream into a BASEIMAGE (BMP,
// the raw BGRA format, TGA and DDS here; PNG and JPEG in CodecGlue.cpp), the pixel-format
// toolkit, DXT expansion and the pixel converter that fills textures.
#include <cstring>
#include <string_view>
#include <tmmintrin.h>

#include "FileInternal.h"
#include "HelperThread.h"
#include "ImageInternal.h"
#include "SystemState.h"
#include "engine/BaseImage.h"
#include "engine/File.h"
#include "engine/Log.h"
#include "engine/Memory.h"

namespace {

// AddImageLoader refuses a reader past this count; the table does not grow.
constexpr int kMaxProgramLoaders = 10;

// One channel inside a pixel word: its mask, the position of the lowest set bit, and how many set
// bits run up from there. The green mask 0x7e0 gives loc 5 and width 6. An empty mask gives zeros
// throughout, and code that scales a channel treats width 0 as a channel the format does not have.
struct ChannelBits {
  uint32_t mask;
  int loc;
  int width;
};

}  // namespace


static ImageLoader g_programLoaders[kMaxProgramLoaders];
static int g_programLoaderCount = 0;
// Tried in this order. ReadTgaImage has no signature at the start of the file to test, so the
// formats most easily told apart come before it. A DDS file still reaches its reader behind it,
// because its third byte, 'S', is not one of the four TGA types accepted there.
static const ImageLoader kBuiltInLoaders[] = {ReadBmpImage, ReadJpegImage, ReadPngImage,
                                              ReadBgraImage, ReadTgaImage, ReadDdsImage};
// When this is 1, ConvertImagePixels sends its rows through ConvertGeneralRow even if the pair of
// formats has a fast path.
static int g_useDither = 0;

static bool ReadExact(const StreamData* s, void* buffer, size_t size);
static int64_t StreamLength(const StreamData* s);
static void* AllocPixels(int64_t size);
static void FlipRows(uint8_t* pixels, int32_t pitch, int32_t rows);
static bool ReadRows(const StreamData* s, uint8_t* pixels, int32_t pitch, int32_t rows, int64_t bytes, bool flip);
static uint32_t Load32(const uint8_t* p);
static uint16_t Load16(const uint8_t* p);
static ChannelBits ChannelOf(uint32_t mask);

// ---------------------------------------------------------------------------------------
// Decoding.

int DecodeImageStream(const StreamData* stream, BASEIMAGE* image) {
  if (!stream || !stream->functions || !image) return -1;
  // Readers added by the program come first, so one of them can take over a format that a built-in
  // reader also knows. A return of 0 means accepted; any other value passes the stream on to the
  // next reader.
  for (int i = 0; i < g_programLoaderCount; ++i) {
    StreamSeek(stream, 0, 0);
    std::memset(image, 0, sizeof *image);
    if (g_programLoaders[i](stream, image) == 0) return 0;
  }
  return DecodeWithBuiltInReaders(stream, image);
}

// The second half of DecodeImageStream, which can also be called by itself to leave out the
// readers the program added.
int DecodeWithBuiltInReaders(const StreamData* stream, BASEIMAGE* image) {
  if (!stream || !stream->functions || !image) return -1;
  for (ImageLoader loader : kBuiltInLoaders) {
    // The reader before may have consumed part of the stream and filled part of the image, so both
    // are reset for each attempt. The readers also rely on the zeroed image: the BMP, BGRA and TGA
    // readers do not set mipmapCount, for example.
    StreamSeek(stream, 0, 0);
    std::memset(image, 0, sizeof *image);
    if (loader(stream, image) == 0) return 0;
  }
  // The last reader may have failed halfway, so the caller gets an empty picture whose pixels
  // pointer is null and which FreeBaseImage accepts.
  std::memset(image, 0, sizeof *image);
  return -1;
}

int ProgramImageLoaderCount() { return g_programLoaderCount; }

// *opened tells a missing file apart from one no reader accepts.
static int DecodeOneFile(const char* path, BASEIMAGE* image, bool* opened = nullptr) {
  StreamData stream;
  if (opened) *opened = false;
  if (OpenFileStreamData(path, &stream) < 0) {
    // No reader runs on this path, so the image is cleared here to leave the same empty picture as
    // a failed decode.
    std::memset(image, 0, sizeof *image);
    return -1;
  }
  if (opened) *opened = true;
  int result = DecodeImageStream(&stream, image);
  CloseStreamData(&stream);
  return result;
}

// A picture and its companion are one pair: the companion is looked for beside the picture
// that was found, never beside the other edition's.
static int DecodePictureAndCompanion(const char* path, BASEIMAGE* image, BASEIMAGE* alpha, bool* opened) {
  // The result is -1 for no picture, 1 for a picture alone and 0 for a picture with its companion.
  // A companion that does not open or decode is no error: the result stays 1, and DecodeOneFile
  // leaves alpha empty.
  int result = DecodeOneFile(path, image, opened) < 0 ? -1 : 1;
  char companion[1024];
  if (result == 1 && alpha && MakeAlphaCompanionPath(path, companion, sizeof companion) == 0 &&
      DecodeOneFile(companion, alpha) == 0)
    result = 0;
  return result;
}

int DecodeImageFile(const char* path, BASEIMAGE* image, BASEIMAGE* alpha) {
  if (!path || !image) return -1;
  // Cleared before the preload lookup, so that alpha is defined on the paths that never look for a
  // companion.
  if (alpha) std::memset(alpha, 0, sizeof *alpha);
  // A picture loaded ahead of time ends the call here with its own result; kNotPreloaded means the
  // files have to be read now.
  int preloaded = TakePreloadedPicture(path, image, alpha);
  if (preloaded != kNotPreloaded) return preloaded;
  // From here to EndFileBatch there is no early return, which keeps the two calls paired.
  BeginFileBatch();
  int result = -1;
  bool opened = false;
  char local[1024];
  // The folders are tried in order until one gives a picture. MakeLanguagePath returns -1 once i
  // reaches the number of folders, and that ends the loop. With no folder set the body never runs.
  for (int i = 0; result < 0 && MakeLanguagePath(path, i, local, sizeof local) == 0; ++i) {
    opened = false;
    result = DecodePictureAndCompanion(local, image, alpha, &opened);
    // A damaged language picture must not hide the next folder's or the one every edition has.
    if (result < 0 && opened) LogFormat("%s は画像として読めません。次の画像を使います", local);
  }
  // The plain path comes last and goes through the same pairing, so its companion is looked for
  // beside the plain picture.
  if (result < 0) result = DecodePictureAndCompanion(path, image, alpha, &opened);
  EndFileBatch();
  return result;
}

// ---------------------------------------------------------------------------------------
// The language folder: a folder of pictures tried ahead of the plain path, so that an
// edition in another language only ships the pictures that carry words.

constexpr int kMaxLanguageFolders = 4;
// Counts the terminating zero, so a folder name has at most 63 characters.
constexpr size_t kLanguageFolderBytes = 64;
// Empty: off, and no extra file is looked for. The folders are tried in their order.
static char g_languageFolders[kMaxLanguageFolders][kLanguageFolderBytes] = {};
static int g_languageFolderCount = 0;
// Four names of 63 characters, three ':' between them and the terminating zero make 256 bytes,
// exactly 4 * 64. The strcat calls in SetLanguageFolders have no check of their own and depend on
// this sum.
static char g_languageFolderList[kMaxLanguageFolders * kLanguageFolderBytes] = "";

// Only a relative path of plain folder names is taken: nothing that could lead out of the
// working folder (absolute paths, drives, "." or ".." steps, backslashes).
static bool LanguageFolderAllowed(const char* folder, size_t length) {
  if (length == 0 || length >= kLanguageFolderBytes) return false;
  size_t start = 0;
  // The index runs one past the last character so that the end of the text closes the last part
  // just as a slash does. "a/../b" is refused at its second part and "/a" at its empty first one,
  // while "a..b" passes, since only whole parts are compared.
  for (size_t i = 0; i <= length; ++i) {
    if (i < length && folder[i] != '/') {
      char c = folder[i];
      bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '_' || c == '-' || c == '.' || c == '@';
      if (!plain) return false;
      continue;
    }
    std::string_view part(folder + start, i - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = i + 1;
  }
  return true;
}

int SetLanguageFolders(const char* const* folders, int count) {
  if (count < 0 || count > kMaxLanguageFolders || (count > 0 && !folders))
    return LogFormat("言語フォルダは %d 個までです", kMaxLanguageFolders);
  size_t lengths[kMaxLanguageFolders] = {};
  for (int i = 0; i < count; ++i) {
    // A null or empty entry is skipped: its length stays 0 and it takes no slot. {"en", "", "fr"}
    // therefore sets two folders, at indexes 0 and 1.
    if (!folders[i] || !folders[i][0]) continue;
    size_t length = std::strlen(folders[i]);
    while (length > 1 && folders[i][length - 1] == '/') --length;  // "en/" is "en"
    if (!LanguageFolderAllowed(folders[i], length))
      return LogFormat("言語フォルダ %.200s は使えません。作業フォルダの中の相対パスを指定してください", folders[i]);
    lengths[i] = length;
  }
  // Every name was checked before anything changes, so a refusal leaves the setting as it was.
  g_languageFolderCount = 0;
  g_languageFolderList[0] = '\0';
  // The accepted names are packed to the front, so that the indexes MakeLanguagePath takes run
  // from 0 to the count without a gap.
  for (int i = 0; i < count; ++i) {
    if (lengths[i] == 0) continue;
    char* slot = g_languageFolders[g_languageFolderCount++];
    std::memcpy(slot, folders[i], lengths[i]);
    slot[lengths[i]] = '\0';
    if (g_languageFolderList[0]) std::strcat(g_languageFolderList, ":");
    std::strcat(g_languageFolderList, slot);
  }
  return 0;
}

// The form for a single folder; null or an empty string turns the language folders off.
int SetLanguageFolder(const char* folder) {
  if (!folder || !folder[0]) return SetLanguageFolders(nullptr, 0);
  return SetLanguageFolders(&folder, 1);
}

// The names joined by ':', a character LanguageFolderAllowed does not let into a name. The pointer
// leads to a static buffer, so its text changes when SetLanguageFolders next succeeds.
const char* LanguageFolder() { return g_languageFolderList; }

// "dat//title.dat" under "en" is "en/dat/title.dat"; absolute paths are left alone.
int MakeLanguagePath(const char* path, int index, char* out, size_t outSize) {
  if (index < 0 || index >= g_languageFolderCount || !path || path[0] == '/' || path[0] == '\\') return -1;
  // A drive letter makes the path absolute, or relative to another drive, so no folder can be put
  // in front of it.
  if (path[0] && path[1] == ':') return -1;
  const char* folder = g_languageFolders[index];
  size_t n = std::strlen(folder);
  // Besides the folder there must be room for the slash and the terminating zero.
  if (n + 1 >= outSize) return -1;
  std::memcpy(out, folder, n);
  out[n++] = '/';
  for (const char* p = path; *p; ++p) {
    // '/' is never the second byte of a double-byte character, so runs can be merged.
    if (*p == '/' && out[n - 1] == '/') continue;
    if (n + 1 >= outSize) return -1;
    out[n++] = *p;
  }
  out[n] = '\0';
  return 0;
}

// Only a '.' in the last path component starts the extension, so "../dat/title" gets
// "../dat/title_a" rather than a name inside "..".
int MakeAlphaCompanionPath(const char* path, char* out, size_t outSize) {
  size_t length = std::strlen(path);
  // The result has two characters more than the path, "_a", and the terminating zero.
  if (length + 3 > outSize) return -1;
  size_t dot = length;
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(path[i]);
    // The second byte of a double-byte character can have the value of '\\', so the pair is
    // stepped over as a whole and not taken for a separator.
    if (IsLeadByte(c) && i + 1 < length) {
      ++i;
      continue;
    }
    if (c == '.') dot = i;
    // A separator cancels a dot found earlier: "a.b/title" becomes "a.b/title_a", and
    // "a.b/title.png" becomes "a.b/title_a.png".
    if (c == '/' || c == '\\') dot = length;
  }
  std::memcpy(out, path, dot);
  out[dot] = '_';
  out[dot + 1] = 'a';
  // Copies the extension together with the terminating zero. Without an extension dot equals
  // length, and the zero is all that is copied.
  std::memcpy(out + dot + 2, path + dot, length - dot + 1);
  return 0;
}

// The image owns its pixels, which must come from the allocator MemFree belongs to. Clearing the
// whole structure afterwards makes a second call do nothing.
int FreeBaseImage(BASEIMAGE* image) {
  if (!image) return -1;
  if (image->pixels) MemFree(image->pixels);
  std::memset(image, 0, sizeof *image);
  return 0;
}

int MirrorBaseImage(BASEIMAGE* image) {
  if (!image || image->width <= 0 || image->height <= 0 || !image->pixels) return -1;
  // Compressed pixels lie in blocks of 4 by 4, so swapping single pixels would scramble them.
  // ExpandCompressedImage has to run first.
  if (image->format.compression != 0) return -1;
  int bytes = image->format.pixelByte;
  if (bytes < 1 || bytes > 4) return -1;
  uint8_t* rows = static_cast<uint8_t*>(image->pixels);
  for (int32_t y = 0; y < image->height; ++y) {
    uint8_t* left = rows + static_cast<int64_t>(y) * image->pitch;
    uint8_t* right = left + static_cast<int64_t>(image->width - 1) * bytes;
    // The outermost pixels are swapped first and the two pointers meet in the middle; with an odd
    // width the middle pixel stays. The bytes between the last pixel and the end of the pitch are
    // not touched.
    for (; left < right; left += bytes, right -= bytes) {
      uint8_t t[4];
      std::memcpy(t, left, bytes);
      std::memcpy(left, right, bytes);
      std::memcpy(right, t, bytes);
    }
  }
  return 0;
}

// Readers are kept in the order they were added, which is the order DecodeImageStream tries them
// in. A reader added twice takes two places.
int AddImageLoader(ImageLoader loader) {
  if (!loader || g_programLoaderCount >= kMaxProgramLoaders) return -1;
  g_programLoaders[g_programLoaderCount++] = loader;
  return 0;
}

int RemoveImageLoader(ImageLoader loader) {
  for (int i = 0; i < g_programLoaderCount; ++i) {
    if (g_programLoaders[i] != loader) continue;
    // The later readers move up one place, so their order is kept. Only the first match goes, so a
    // reader added twice has to be removed twice.
    for (int k = i + 1; k < g_programLoaderCount; ++k) g_programLoaders[k - 1] = g_programLoaders[k];
    --g_programLoaderCount;
    return 0;
  }
  return -1;
}

int SetImageDither(int use) {
  g_useDither = use ? 1 : 0;
  return 0;
}

// ---------------------------------------------------------------------------------------
// Pixel formats.

int MakeColorData(PIXELFORMAT* format, int bitDepth, uint32_t redMask, uint32_t greenMask,
                  uint32_t blueMask, uint32_t alphaMask) {
  if (!format) return -1;
  format->colorBitDepth = static_cast<uint16_t>(bitDepth);
  // A pixel of one byte is read as a palette index by the converter, so 5-5-5 layouts must be
  // passed as 16 bits: 15 / 8 would give 1.
  format->pixelByte = static_cast<uint16_t>(bitDepth / 8);
  const uint32_t masks[4] = {redMask, greenMask, blueMask, alphaMask};
  uint8_t* widths[4] = {&format->redWidth, &format->greenWidth, &format->blueWidth, &format->alphaWidth};
  uint8_t* locs[4] = {&format->redLoc, &format->greenLoc, &format->blueLoc, &format->alphaLoc};
  uint32_t* stored[4] = {&format->redMask, &format->greenMask, &format->blueMask, &format->alphaMask};
  int widthSum = 0;
  for (int i = 0; i < 4; ++i) {
    ChannelBits c = ChannelOf(masks[i]);
    *stored[i] = masks[i];
    *widths[i] = static_cast<uint8_t>(c.width);
    *locs[i] = static_cast<uint8_t>(c.loc);
    widthSum += c.width;
  }
  // The branch avoids shifting a 32-bit value by 32, which C++ leaves undefined.
  uint32_t all = bitDepth >= 32 ? 0xFFFFFFFFu : (1u << bitDepth) - 1;
  // The bits that belong to no channel. For 32 bits with masks 0xff0000, 0xff00 and 0xff the
  // widths add up to 24, so noneMask becomes 0xff000000. PackColor and ConvertGeneralRow set these
  // bits in the pixels they make.
  format->noneMask = widthSum == bitDepth ? 0 : all & ~(redMask | greenMask | blueMask | alphaMask);
  ChannelBits none = ChannelOf(format->noneMask);
  format->noneLoc = static_cast<uint8_t>(none.loc);
  format->noneWidth = static_cast<uint8_t>(none.width);
  format->compression = 0;
  return 0;
}

// The masks describe the colour of a palette entry, not the index stored in the picture. That is
// why they are wider than the 8-bit depth, and why the fields for the unused bits are set by hand.
// The palette entries are left as they are, for the caller to fill.
void MakePaletteColorData(PIXELFORMAT* format) {
  MakeColorData(format, 8, 0xff0000, 0xff00, 0xff, 0);
  format->pixelByte = 1;
  format->noneMask = 0xff000000u;
  format->noneLoc = 24;
  format->noneWidth = 8;
}

void MakeGreyColorData(PIXELFORMAT* format) {
  MakePaletteColorData(format);
  // Entry i is the grey of brightness i, so an 8-bit brightness value can be stored directly as
  // the index.
  for (int i = 0; i < 256; ++i) {
    uint8_t v = static_cast<uint8_t>(i);
    format->palette[i] = {v, v, v, 0};
  }
}

void MakeFullColorData(PIXELFORMAT* f) { MakeColorData(f, 24, 0xff0000, 0xff00, 0xff, 0); }
void MakeARGB8ColorData(PIXELFORMAT* f) { MakeColorData(f, 32, 0xff0000, 0xff00, 0xff, 0xff000000u); }
void MakeXRGB8ColorData(PIXELFORMAT* f) { MakeColorData(f, 32, 0xff0000, 0xff00, 0xff, 0); }
void MakeA1R5G5B5ColorData(PIXELFORMAT* f) { MakeColorData(f, 16, 0x7c00, 0x3e0, 0x1f, 0x8000); }
void MakeR5G6B5ColorData(PIXELFORMAT* f) { MakeColorData(f, 16, 0xf800, 0x7e0, 0x1f, 0); }
void MakeA4R4G4B4ColorData(PIXELFORMAT* f) { MakeColorData(f, 16, 0xf00, 0xf0, 0xf, 0xf000); }

// Fits an 8-bit value into a channel by shifting alone: 200 in 5 bits is 200 >> 3 = 25, and in 10
// bits 200 << 2 = 800. A channel of width 0 adds nothing.
static uint32_t PackChannel(int value, int width, int loc) {
  if (width == 0) return 0;
  uint32_t v = static_cast<uint32_t>(value) & 0xff;
  v = width <= 8 ? v >> (8 - width) : v << (width - 8);
  return v << loc;
}

uint32_t PackColor(const PIXELFORMAT* f, int red, int green, int blue, int alpha) {
  // For a palette format the result is an index: the entry with the smallest squared distance to
  // the colour. Because only a smaller distance replaces the best one, the lowest index wins a
  // tie. Alpha plays no part.
  if (f->pixelByte == 1) {
    int best = 0;
    int bestDistance = 0x7fffffff;
    for (int i = 0; i < 256; ++i) {
      int dr = f->palette[i].red - (red & 0xff);
      int dg = f->palette[i].green - (green & 0xff);
      int db = f->palette[i].blue - (blue & 0xff);
      int d = dr * dr + dg * dg + db * db;
      if (d < bestDistance) {
        bestDistance = d;
        best = i;
      }
    }
    return static_cast<uint32_t>(best);
  }
  // The channels do not share bits, so adding them is the same as OR. The bits outside the
  // channels are set, which means that a comparison of colours has to mask them off first, as
  // RgbBits does.
  uint32_t v = PackChannel(red, f->redWidth, f->redLoc) + PackChannel(green, f->greenWidth, f->greenLoc) +
               PackChannel(blue, f->blueWidth, f->blueLoc) + f->noneMask;
  if (f->alphaWidth != 0) v += PackChannel(alpha, f->alphaWidth, f->alphaLoc);
  return v;
}

// ---------------------------------------------------------------------------------------
// DXT expansion.

static void Expand565(uint16_t c, uint8_t* rgb) {
  // Scaled by division so that the largest value reaches 255: a 5-bit 31 gives 255, and a 5-bit 16
  // gives 16 * 255 / 31 = 131.
  rgb[0] = static_cast<uint8_t>(((c >> 11) & 31) * 255 / 31);
  rgb[1] = static_cast<uint8_t>(((c >> 5) & 63) * 255 / 63);
  rgb[2] = static_cast<uint8_t>((c & 31) * 255 / 31);
}

// Fills colors[4] as B, G, R, A words for one colour block.
static void DecodeColorBlock(const uint8_t* block, bool allowPunchThrough, uint32_t colors[4]) {
  uint16_t c0 = Load16(block), c1 = Load16(block + 2);
  uint8_t a[3], b[3];
  Expand565(c0, a);
  Expand565(c1, b);
  auto pack = [](int r, int g, int bl, uint32_t alpha) {
    return alpha << 24 | static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 |
           static_cast<uint32_t>(bl);
  };
  colors[0] = pack(a[0], a[1], a[2], 255);
  colors[1] = pack(b[0], b[1], b[2], 255);
  // The order of the two stored colours chooses the mode. With c0 > c1 the block has two colours
  // between the ends: reds of 255 and 0 give 170 and 85. Otherwise a DXT1 block has one middle
  // colour, and index 3 is transparent black. The other kinds keep their alpha elsewhere and use
  // four colours whatever the order.
  if (c0 > c1 || !allowPunchThrough) {
    colors[2] = pack((2 * a[0] + b[0]) / 3, (2 * a[1] + b[1]) / 3, (2 * a[2] + b[2]) / 3, 255);
    colors[3] = pack((a[0] + 2 * b[0]) / 3, (a[1] + 2 * b[1]) / 3, (a[2] + 2 * b[2]) / 3, 255);
  } else {
    colors[2] = pack((a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2, 255);
    colors[3] = 0;
  }
}

static void DecodeAlphaBlock(const uint8_t* block, int kind, uint8_t alpha[16]) {
  // Kinds 2 and 3 store four bits a pixel, the low half of each byte first. Multiplying by 17
  // spreads 0 to 15 over 0 to 255, since 15 * 17 = 255.
  if (kind <= 3) {  // explicit 4-bit alpha
    for (int i = 0; i < 16; ++i) alpha[i] = static_cast<uint8_t>(((block[i / 2] >> ((i & 1) * 4)) & 15) * 17);
    return;
  }
  int a0 = block[0], a1 = block[1];
  uint8_t table[8] = {static_cast<uint8_t>(a0), static_cast<uint8_t>(a1)};
  // With a0 > a1 six values lie between the ends: 200 and 60 give (6 * 200 + 60) / 7 = 180 as the
  // first and (200 + 6 * 60) / 7 = 80 as the last. Otherwise four lie between them, and the two
  // places left hold 0 and 255.
  if (a0 > a1) {
    for (int i = 1; i < 7; ++i) table[i + 1] = static_cast<uint8_t>(((7 - i) * a0 + i * a1) / 7);
  } else {
    for (int i = 1; i < 5; ++i) table[i + 1] = static_cast<uint8_t>(((5 - i) * a0 + i * a1) / 5);
    table[6] = 0;
    table[7] = 255;
  }
  // The sixteen 3-bit indices fill the last 6 bytes of the block, lowest bits first. An index can
  // cross a byte border, so the bytes are joined into one word before they are cut up.
  uint64_t bits = 0;
  for (int i = 0; i < 6; ++i) bits |= static_cast<uint64_t>(block[2 + i]) << (8 * i);
  for (int i = 0; i < 16; ++i) alpha[i] = table[(bits >> (3 * i)) & 7];
}

static void DecodeDxtBlock(const uint8_t* block, int kind, uint8_t* out, int32_t pitch, int w, int h) {
  uint32_t colors[4];
  uint8_t alpha[16];
  // DXT1 blocks are 8 bytes of colour. The other kinds have 16 bytes, with 8 bytes of alpha ahead
  // of the colour.
  const uint8_t* colorBlock = kind == 1 ? block : block + 8;
  DecodeColorBlock(colorBlock, kind == 1, colors);
  if (kind != 1) DecodeAlphaBlock(block, kind, alpha);
  uint32_t indices = Load32(colorBlock + 4);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = out + static_cast<int64_t>(y) * pitch;
    for (int x = 0; x < w; ++x) {
      // The index is counted in the full 4 by 4 block even when w or h is smaller, so a block cut
      // off at the edge still reads the right bits and writes nothing outside the picture.
      int i = y * 4 + x;
      uint32_t c = colors[(indices >> (2 * i)) & 3];
      if (kind != 1) c = (c & 0xffffff) | static_cast<uint32_t>(alpha[i]) << 24;
      std::memcpy(row + x * 4, &c, 4);
    }
  }
}

// Turns DXT pixels into 32-bit ARGB and does nothing to a picture that is not compressed. The
// pixels must hold all blocks of the top level; ReadDdsImage checks this against the file length.
// On failure the image keeps its old pixels and format.
int ExpandCompressedImage(BASEIMAGE* image) {
  if (!image) return -1;
  int kind = image->format.compression;
  if (kind == 0) return 0;
  if (kind < 1 || kind > 5 || !image->pixels || !ImageSizeAllowed(image->width, image->height)) return -1;
  int32_t pitch = image->width * 4;
  uint8_t* out = static_cast<uint8_t*>(AllocPixels(static_cast<int64_t>(pitch) * image->height));
  if (!out) return -1;
  int blockSize = kind == 1 ? 8 : 16;
  // A partial block at the right edge counts as a whole one: a width of 10 takes 3 blocks, and the
  // last gives 2 columns.
  int blocksWide = (image->width + 3) / 4;
  const uint8_t* in = static_cast<const uint8_t*>(image->pixels);
  for (int32_t by = 0; by * 4 < image->height; ++by) {
    for (int bx = 0; bx < blocksWide; ++bx) {
      const uint8_t* block = in + (static_cast<int64_t>(by) * blocksWide + bx) * blockSize;
      int w = image->width - bx * 4 < 4 ? image->width - bx * 4 : 4;
      int h = image->height - by * 4 < 4 ? image->height - by * 4 : 4;
      DecodeDxtBlock(block, kind, out + static_cast<int64_t>(by) * 4 * pitch + bx * 16, pitch, w, h);
    }
  }
  // The old pixels are released only after the whole picture has been expanded. Smaller levels
  // stored behind the first go with them, so mipmapCount is set to 0.
  MemFree(image->pixels);
  image->pixels = out;
  image->pitch = pitch;
  image->mipmapCount = 0;
  MakeARGB8ColorData(&image->format);
  return 0;
}

// ---------------------------------------------------------------------------------------
// Pixel conversion.

namespace {

// The layouts that have a row converter of their own. kSrcOther and kDstOther stand for the rest
// and lead to ConvertGeneralRow.
enum SourceKind { kSrcOther, kSrcFull24, kSrcArgb32, kSrcXrgb32, kSrcPalette };
enum DestKind { kDstOther, kDstA1R5G5B5, kDstR5G6B5, kDstX8R8G8B8, kDstA8R8G8B8 };

struct Conversion {
  const BASEIMAGE* source;
  const BASEIMAGE* alphaImage;
  const PIXELFORMAT* dest;
  int useKey;
  uint32_t keyRgb;  // source pixel bits of the transparent colour (palette: its entry's colour)
  int alphaMode;    // 0 none in dest, 1 from source, 2 from alpha image, 3 keyed, 4 full
};

// A channel narrowed by dropping low bits, or widened so that 0 stays 0 and the source
// maximum becomes the destination maximum.
inline uint32_t Rescale(uint32_t v, int from, int to) {
  // Dropping bits takes 255 from 8 to 5 bits as 31. Widening 16 from 5 to 8 bits gives 16 * 255 /
  // 31 = 131, and 31 gives 255. The product is made in 64 bits because both maxima can be large.
  if (from == to) return v;
  if (from > to) return v >> (from - to);
  if (from == 0) return 0;
  uint64_t maxFrom = (uint64_t{1} << from) - 1, maxTo = (uint64_t{1} << to) - 1;
  return static_cast<uint32_t>(v * maxTo / maxFrom);
}

// The thresholds 0 to 15, laid out so that neighbouring pixels get values far apart.
constexpr uint8_t kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

inline uint32_t RescaleDither(uint32_t v, int from, int to, int x, int y) {
  if (from <= to) return Rescale(v, from, to);
  int drop = from - to;
  // The threshold is scaled to the range of the dropped bits. From 8 to 5 bits that is 0 to 7, so
  // the value 100, which lies halfway between 12 and 13, becomes 13 at thresholds 9 to 15 and 12
  // at the others. The result depends on the position alone, and nothing is carried from pixel to
  // pixel.
  uint32_t bias = static_cast<uint32_t>(kBayer[y & 3][x & 3]) * ((1u << drop) - 1) / 15;
  uint32_t maxFrom = (from >= 32) ? 0xFFFFFFFFu : (1u << from) - 1;
  // Held at the largest source value so that a bright pixel does not overflow its channel: 255 + 7
  // stays 255.
  uint32_t sum = v + bias > maxFrom ? maxFrom : v + bias;
  return sum >> drop;
}

inline uint32_t LoadPixel(const uint8_t* p, int bytes) {
  switch (bytes) {
    case 1: return p[0];
    case 2: return static_cast<uint32_t>(p[0] | p[1] << 8);
    case 3: return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16);
    default: return Load32(p);
  }
}

inline void StorePixel(uint8_t* p, int bytes, uint32_t v) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The colour of an entry as 0xRRGGBB, the same arrangement the 24-bit and 32-bit fast paths work
// with, so later steps need not know about the palette.
inline uint32_t PaletteRgb(const PIXELFORMAT& f, uint32_t index) {
  const COLORPALETTEDATA& e = f.palette[index & 0xff];
  return static_cast<uint32_t>(e.red) << 16 | static_cast<uint32_t>(e.green) << 8 | e.blue;
}

// The fast rows assume the byte order B, G, R and whole 8-bit channels, so the masks must match
// exactly. One-byte formats count as palettes before the masks are looked at, since their pixels
// are indices.
SourceKind SourceKindOf(const PIXELFORMAT& f) {
  if (f.compression != 0) return kSrcOther;
  if (f.pixelByte == 1) return kSrcPalette;
  bool rgb = f.redMask == 0xff0000 && f.greenMask == 0xff00 && f.blueMask == 0xff;
  if (!rgb) return kSrcOther;
  if (f.pixelByte == 3 && f.colorBitDepth == 24 && f.alphaMask == 0) return kSrcFull24;
  if (f.pixelByte == 4 && f.alphaMask == 0xff000000u) return kSrcArgb32;
  if (f.pixelByte == 4 && f.alphaMask == 0) return kSrcXrgb32;
  return kSrcOther;
}

DestKind DestKindOf(const PIXELFORMAT& f) {
  auto is = [&f](int bytes, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    return f.pixelByte == bytes && f.redMask == r && f.greenMask == g && f.blueMask == b && f.alphaMask == a;
  };
  if (is(2, 0x7c00, 0x3e0, 0x1f, 0x8000)) return kDstA1R5G5B5;
  if (is(2, 0xf800, 0x7e0, 0x1f, 0)) return kDstR5G6B5;
  if (is(4, 0xff0000, 0xff00, 0xff, 0)) return kDstX8R8G8B8;
  if (is(4, 0xff0000, 0xff00, 0xff, 0xff000000u)) return kDstA8R8G8B8;
  return kDstOther;
}

// The source's own colour bits of a pixel, for the transparent-colour comparison.
inline uint32_t RgbBits(const PIXELFORMAT& f, uint32_t pixel) {
  // A palette pixel is compared by its colour, not its index, so two entries of the same colour
  // are both transparent. For other formats alpha and unused bits are masked off.
  if (f.pixelByte == 1) return PaletteRgb(f, pixel);
  return pixel & (f.redMask | f.greenMask | f.blueMask);
}

// The alpha image's red channel at (x, y), as an 8-bit value; full where it has no pixel.
uint32_t AlphaImageValue(const BASEIMAGE& a, int32_t x, int32_t y) {
  // The position is one in the whole source picture, not in the rectangle being converted. Lower
  // bounds need no test, because the rectangle was clipped at 0 beforehand.
  if (x >= a.width || y >= a.height) return 255;
  const uint8_t* p = static_cast<const uint8_t*>(a.pixels) + static_cast<int64_t>(y) * a.pitch +
                     static_cast<int64_t>(x) * a.format.pixelByte;
  uint32_t v = LoadPixel(p, a.format.pixelByte);
  if (a.format.pixelByte == 1) return a.format.palette[v].red;
  if (a.format.redWidth == 0) return 0;
  return Rescale((v & a.format.redMask) >> a.format.redLoc, a.format.redWidth, 8);
}

template <DestKind D>
inline uint32_t PackFast(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  // Expects four 8-bit values. For A1R5G5B5 the alpha bit is the top bit of a, so 128 and above is
  // opaque. The layout without alpha gets its unused byte filled with 0xff, as ConvertGeneralRow
  // does through noneMask.
  if constexpr (D == kDstA1R5G5B5) return (a >> 7) << 15 | (r >> 3) << 10 | (g >> 3) << 5 | b >> 3;
  if constexpr (D == kDstR5G6B5) return (r >> 3) << 11 | (g >> 2) << 5 | b >> 3;
  if constexpr (D == kDstX8R8G8B8) return 0xff000000u | r << 16 | g << 8 | b;
  return a << 24 | r << 16 | g << 8 | b;
}

// 24-bit pixels to 32-bit ones four at a time (the backgrounds), with the transparent
// colour keyed when there is a key; the pixels the loop below would make. A load reads 16
// bytes for 12, so the last pixels of a row are left to the loop. Returns the pixels done.
__attribute__((target("ssse3"))) int32_t Full24To32(const Conversion& c, bool opaqueX, const uint8_t* src,
                                                    uint8_t* dst, int32_t width) {
  // An index of -1 makes the shuffle write a zero byte. Each group of three bytes B, G, R thus
  // becomes a word 0x00RRGGBB, which can be compared with keyRgb directly.
  const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i key = _mm_set1_epi32(static_cast<int>(c.keyRgb));
  const __m128i full = _mm_set1_epi32(static_cast<int>(0xff000000u));
  const bool keyed = !opaqueX && c.alphaMode == 3;
  int32_t x = 0;
  // A step uses 4 pixels but loads 16 bytes, which reach into the sixth pixel, so six must be
  // left. With a width of 10 it runs at x = 0 and x = 4 and returns 8.
  for (; x + 6 <= width; x += 4) {
    __m128i rgb = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x * 3)), spread);
    // The comparison gives all ones where the pixel is the transparent colour, and andnot then
    // clears the alpha there; elsewhere it stays 0xff.
    __m128i alpha = keyed ? _mm_andnot_si128(_mm_cmpeq_epi32(rgb, key), full) : full;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x * 4), _mm_or_si128(rgb, alpha));
  }
  return x;
}

// Converts one row between two known layouts. Both are template arguments, so the choice of layout
// is settled at compile time and not for each pixel. sx and sy give the row's place in the source
// and serve only to find the alpha image's pixel.
template <SourceKind S, DestKind D>
void ConvertFastRow(const Conversion& c, const uint8_t* src, uint8_t* dst, int32_t sx, int32_t sy,
                    int32_t width) {
  constexpr int kDstBytes = (D == kDstA1R5G5B5 || D == kDstR5G6B5) ? 2 : 4;
  const PIXELFORMAT& f = c.source->format;
  if constexpr (S == kSrcFull24 && (D == kDstA8R8G8B8 || D == kDstX8R8G8B8)) {
    static const bool shuffle = __builtin_cpu_supports("ssse3");
    // Alpha mode 2 needs a lookup in the second picture for each pixel, which Full24To32 does not
    // do. After it has run, the pointers, sx and width are moved on so that the loop below
    // finishes the row.
    if (shuffle && c.alphaMode != 2) {
      int32_t done = Full24To32(c, D == kDstX8R8G8B8, src, dst, width);
      src += done * 3;
      dst += done * 4;
      sx += done;
      width -= done;
    }
  }
  for (int32_t x = 0; x < width; ++x) {
    uint32_t rgb, a = 255;
    if constexpr (S == kSrcPalette) {
      rgb = PaletteRgb(f, src[x]);
    } else if constexpr (S == kSrcFull24) {
      rgb = static_cast<uint32_t>(src[x * 3] | src[x * 3 + 1] << 8 | src[x * 3 + 2] << 16);
    } else {
      uint32_t v = Load32(src + x * 4);
      rgb = v & 0xffffff;
      if constexpr (S == kSrcArgb32) a = v >> 24;
    }
    // A source with alpha of its own keeps it; the alpha image and the transparent colour matter
    // to the others. In modes 0 and 4 a stays 255.
    if constexpr (S != kSrcArgb32) {
      if (c.alphaMode == 2) {
        a = AlphaImageValue(*c.alphaImage, sx + x, sy);
      } else if (c.alphaMode == 3) {
        a = rgb == c.keyRgb ? 0 : 255;
      }
    }
    uint32_t out = PackFast<D>(rgb >> 16, (rgb >> 8) & 0xff, rgb & 0xff, a);
    if constexpr (kDstBytes == 2) {
      dst[x * 2] = static_cast<uint8_t>(out);
      dst[x * 2 + 1] = static_cast<uint8_t>(out >> 8);
    } else {
      std::memcpy(dst + x * 4, &out, 4);
    }
  }
}

// Turns the destination kind, known only at run time, into a template argument. The default branch
// is for A8R8G8B8; kDstOther does not get here, because ConvertImagePixels does not set fast for
// it.
template <SourceKind S>
void ConvertFastRowTo(DestKind d, const Conversion& c, const uint8_t* src, uint8_t* dst, int32_t sx,
                      int32_t sy, int32_t width) {
  switch (d) {
    case kDstA1R5G5B5: ConvertFastRow<S, kDstA1R5G5B5>(c, src, dst, sx, sy, width); break;
    case kDstR5G6B5: ConvertFastRow<S, kDstR5G6B5>(c, src, dst, sx, sy, width); break;
    case kDstX8R8G8B8: ConvertFastRow<S, kDstX8R8G8B8>(c, src, dst, sx, sy, width); break;
    default: ConvertFastRow<S, kDstA8R8G8B8>(c, src, dst, sx, sy, width); break;
  }
}

// Converts a row between two mask layouts of 1 to 4 bytes a pixel, channel by channel. It is
// slower than the fast rows, but it handles odd channel widths and is the one place where
// dithering happens.
void ConvertGeneralRow(const Conversion& c, const uint8_t* src, uint8_t* dst, int32_t sx, int32_t sy,
                       int32_t width, bool dither, int32_t dx, int32_t dy) {
  const PIXELFORMAT& f = c.source->format;
  const PIXELFORMAT& d = *c.dest;
  const int srcBytes = f.pixelByte, dstBytes = d.pixelByte;
  const bool palette = srcBytes == 1;
  // A palette pixel is looked up and then read as 8-bit red, green and blue.
  const ChannelBits sr = palette ? ChannelBits{0xff0000, 16, 8} : ChannelBits{f.redMask, f.redLoc, f.redWidth};
  const ChannelBits sg = palette ? ChannelBits{0xff00, 8, 8} : ChannelBits{f.greenMask, f.greenLoc, f.greenWidth};
  const ChannelBits sb = palette ? ChannelBits{0xff, 0, 8} : ChannelBits{f.blueMask, f.blueLoc, f.blueWidth};
  for (int32_t x = 0; x < width; ++x) {
    uint32_t raw = LoadPixel(src + static_cast<int64_t>(x) * srcBytes, srcBytes);
    uint32_t v = palette ? PaletteRgb(f, raw) : raw;
    auto channel = [&](const ChannelBits& s, int toWidth) -> uint32_t {
      if (s.width == 0 || toWidth == 0) return 0;
      uint32_t value = (v & s.mask) >> s.loc;
      // The pattern is fixed to the destination position, so a picture converted in several pieces
      // shows no seam where they meet. Alpha goes through Rescale below and is not dithered.
      return dither ? RescaleDither(value, s.width, toWidth, dx + x, dy) : Rescale(value, s.width, toWidth);
    };
    uint32_t out = d.noneMask;
    out |= channel(sr, d.redWidth) << d.redLoc;
    out |= channel(sg, d.greenWidth) << d.greenLoc;
    out |= channel(sb, d.blueWidth) << d.blueLoc;
    if (c.alphaMode != 0) {
      // Full alpha in the destination's own width, 15 for 4 bits, is used in mode 4 and for pixels
      // that are not the transparent colour in mode 3.
      uint32_t alphaMax = d.alphaWidth >= 32 ? 0xFFFFFFFFu : (1u << d.alphaWidth) - 1;
      uint32_t a = alphaMax;
      if (c.alphaMode == 1) {
        a = Rescale((raw & f.alphaMask) >> f.alphaLoc, f.alphaWidth, d.alphaWidth);
      } else if (c.alphaMode == 2) {
        a = Rescale(AlphaImageValue(*c.alphaImage, sx + x, sy), 8, d.alphaWidth);
      } else if (c.alphaMode == 3) {
        a = RgbBits(f, raw) == c.keyRgb ? 0 : alphaMax;
      }
      out |= a << d.alphaLoc;
    }
    StorePixel(dst + static_cast<int64_t>(x) * dstBytes, dstBytes, out);
  }
}

// Says whether AlphaImageValue can read the picture. ConvertImagePixels carries on without an
// alpha image that fails this test.
bool AlphaImageFast(const BASEIMAGE* a) {
  return a->format.compression == 0 && a->format.pixelByte >= 1 && a->format.pixelByte <= 4;
}

}  // namespace

namespace {

// Measured in destination bytes: a rectangle of 256 by 256 at 4 bytes a pixel just reaches it.
constexpr int64_t kTwoHalvesBytes = 256 * 1024;

// What ConvertRows needs, gathered behind one pointer because RunInTwoHalves hands over a single
// context. It points to the pictures and the destination without owning them, so they must outlive
// the conversion.
struct RowJob {
  Conversion c;
  const BASEIMAGE* source;
  const PIXELFORMAT* destFormat;
  void* destRows;
  int destPitch, destX, destY;
  IMAGERECT r;
  SourceKind sk;
  DestKind dk;
  bool fast;
};

// Converts the source rows [top, bottom) of the job's rectangle.
void ConvertRows(const RowJob& j, int32_t top, int32_t bottom) {
  const PIXELFORMAT& f = j.source->format;
  const Conversion& c = j.c;
  int32_t width = j.r.right - j.r.left;
  for (int32_t y = top; y < bottom; ++y) {
    const uint8_t* src = static_cast<const uint8_t*>(j.source->pixels) + static_cast<int64_t>(y) * j.source->pitch +
                         static_cast<int64_t>(j.r.left) * f.pixelByte;
    // The top row of the rectangle lands on destY. Each source row has a destination row of its
    // own, so two calls with separate row ranges never write the same bytes.
    int32_t dy = j.destY + (y - j.r.top);
    uint8_t* dst = static_cast<uint8_t*>(j.destRows) + static_cast<int64_t>(dy) * j.destPitch +
                   static_cast<int64_t>(j.destX) * j.destFormat->pixelByte;
    // Both layouts are the same here and the alpha comes from the source, so the row can be copied
    // as it is.
    if (j.fast && j.sk == kSrcArgb32 && j.dk == kDstA8R8G8B8) {
      std::memcpy(dst, src, static_cast<size_t>(width) * 4);
      continue;
    }
    // Without the fast flag the switch falls to the default, whatever the source layout is.
    switch (j.fast ? j.sk : kSrcOther) {
      case kSrcFull24: ConvertFastRowTo<kSrcFull24>(j.dk, c, src, dst, j.r.left, y, width); break;
      case kSrcArgb32: ConvertFastRowTo<kSrcArgb32>(j.dk, c, src, dst, j.r.left, y, width); break;
      case kSrcXrgb32: ConvertFastRowTo<kSrcXrgb32>(j.dk, c, src, dst, j.r.left, y, width); break;
      case kSrcPalette: ConvertFastRowTo<kSrcPalette>(j.dk, c, src, dst, j.r.left, y, width); break;
      default: ConvertGeneralRow(c, src, dst, j.r.left, y, width, g_useDither != 0, j.destX, dy); break;
    }
  }
}

}  // namespace

int ConvertImagePixels(void* destRows, int destPitch, const PIXELFORMAT* destFormat,
                       const BASEIMAGE* source, const BASEIMAGE* alphaImage,
                       const IMAGERECT* sourceRect, int destX, int destY,
                       int useTransparentColor, uint32_t transparentColor) {
  if (!destRows || !destFormat || !source || !source->pixels || source->format.compression != 0)
    return -1;
  if (destFormat->pixelByte < 1 || destFormat->pixelByte > 4 || source->format.pixelByte < 1 ||
      source->format.pixelByte > 4 || destX < 0 || destY < 0)
    return -1;
  // An alpha image that cannot be read is dropped, not treated as an error; the alpha then comes
  // from the transparent colour or is full.
  if (alphaImage && (!alphaImage->pixels || !AlphaImageFast(alphaImage))) alphaImage = nullptr;
  IMAGERECT r = sourceRect ? *sourceRect : IMAGERECT{0, 0, source->width, source->height};
  // Clipping does not move the destination: with left = -5, source column 0 lands on destX. The
  // size of the destination is not known here, so the caller must make sure that the clipped
  // rectangle fits.
  if (r.left < 0) r.left = 0;
  if (r.top < 0) r.top = 0;
  if (r.right > source->width) r.right = source->width;
  if (r.bottom > source->height) r.bottom = source->height;
  // A rectangle with nothing left in it counts as success, with nothing written.
  if (r.right <= r.left || r.bottom <= r.top) return 0;

  const PIXELFORMAT& f = source->format;
  Conversion c{source, alphaImage, destFormat, useTransparentColor, 0, 4};
  // The order of the tests decides where alpha comes from: the source's own channel first, then
  // the alpha image, then the transparent colour, and otherwise full. The key is therefore ignored
  // when either of the first two exists. A destination without alpha needs none of them.
  if (destFormat->alphaWidth == 0) {
    c.alphaMode = 0;
  } else if (f.pixelByte != 1 && f.alphaWidth != 0) {
    c.alphaMode = 1;
  } else if (alphaImage) {
    c.alphaMode = 2;
  } else if (useTransparentColor) {
    c.alphaMode = 3;
    // The key colour is packed into the source's format, so that it loses the same low bits as the
    // pixels it is compared with. For a palette source PackColor picks the nearest entry, and
    // RgbBits turns that index back into its colour.
    uint32_t packed = PackColor(&f, (transparentColor >> 16) & 0xff, (transparentColor >> 8) & 0xff,
                                transparentColor & 0xff, 0);
    c.keyRgb = RgbBits(f, packed);
  }
  SourceKind sk = SourceKindOf(f);
  DestKind dk = DestKindOf(*destFormat);
  // The fast rows drop low bits without a dither pattern, so dithering rules them out.
  bool fast = sk != kSrcOther && dk != kDstOther && !g_useDither;
  RowJob job{c, source, destFormat, destRows, destPitch, destX, destY, r, sk, dk, fast};
  // A big picture is converted in two halves at once: its rows do not depend on each other
  // (dithering, which carries error along, keeps to one thread), and much of the time is
  // the first touches of fresh texture memory.
  int64_t bytes = int64_t(r.right - r.left) * (r.bottom - r.top) * destFormat->pixelByte;
  if (fast && bytes >= kTwoHalvesBytes && r.bottom - r.top >= 2) {
    // Half 0 takes the rows above the middle and half 1 the rest: 101 rows starting at 0 split
    // into 50 and 51. The job lies on this function's stack, so this depends on RunInTwoHalves
    // returning only when both halves are finished.
    RunInTwoHalves(
        [](void* context, int half) {
          auto* j = static_cast<RowJob*>(context);
          int32_t mid = j->r.top + (j->r.bottom - j->r.top) / 2;
          ConvertRows(*j, half ? mid : j->r.top, half ? j->r.bottom : mid);
        },
        &job);
  } else {
    ConvertRows(job, r.top, r.bottom);
  }
  return 0;
}

// ---------------------------------------------------------------------------------------
// BMP reader.

namespace {

// The header fields the decoders below need. height keeps its sign, where a positive value means
// that the bottom row is stored first; rows is the same number without the sign.
struct BmpInfo {
  uint32_t pixelOffset;
  uint32_t headerSize;
  int32_t width, height, rows;
  uint16_t bitCount;
  uint32_t compression;
  bool os2Core, os2v2;
  uint32_t masks[4];
  uint32_t paletteStart;
  COLORPALETTEDATA palette[256];
};

}  // namespace

// Reads forward from the start of the stream, so the position must be 0 on entry; StreamLength
// leaves it there. It accepts the 12-byte OS/2 header, the Windows sizes listed below and other
// even sizes from 16 to 64.
static bool ReadBmpHeaders(const StreamData* s, int64_t fileSize, BmpInfo* info) {
  uint8_t fileHeader[14];
  if (!ReadExact(s, fileHeader, sizeof fileHeader) || fileHeader[0] != 'B' || fileHeader[1] != 'M')
    return false;
  info->pixelOffset = Load32(fileHeader + 10);
  uint8_t h[124] = {};
  if (!ReadExact(s, h, 4)) return false;
  info->headerSize = Load32(h);
  uint32_t size = info->headerSize;
  bool windows = size == 40 || size == 52 || size == 56 || size == 108 || size == 124;
  info->os2Core = size == 12;
  info->os2v2 = !windows && size >= 16 && size <= 64 && size % 2 == 0;
  if (!windows && !info->os2Core && !info->os2v2) return false;
  // The size was limited to 124 by the tests above, so the read stays inside h.
  if (!ReadExact(s, h + 4, size - 4)) return false;
  if (info->os2Core) {
    // The 12-byte header holds 16-bit sizes without a sign, so such a picture is bottom-up and its
    // height is never negative.
    info->width = Load16(h + 4);
    info->height = Load16(h + 6);
    info->bitCount = Load16(h + 10);
    info->compression = 0;
  } else {
    info->width = static_cast<int32_t>(Load32(h + 4));
    info->height = static_cast<int32_t>(Load32(h + 8));
    info->bitCount = Load16(h + 14);
    // A 16-byte header ends before this field, and the picture then counts as uncompressed.
    info->compression = size >= 20 ? Load32(h + 16) : 0;
  }
  std::memset(info->masks, 0, sizeof info->masks);
  info->paletteStart = 14 + size;
  bool fields = windows && (info->compression == 3 || info->compression == 6);
  // Headers of 52 bytes and more have the channel masks inside them, and from 56 bytes on an alpha
  // mask as well.
  if (size >= 52) {
    for (int i = 0; i < 3; ++i) info->masks[i] = Load32(h + 40 + 4 * i);
    if (size >= 56) info->masks[3] = Load32(h + 52);
  } else if (size == 40 && fields) {
    // The masks follow the 40-byte header; the palette, if any, comes after them.
    int count = info->compression == 6 ? 4 : 3;
    uint8_t m[16];
    if (!ReadExact(s, m, 4 * count)) return false;
    for (int i = 0; i < count; ++i) info->masks[i] = Load32(m + 4 * i);
    info->paletteStart += 4 * count;
  }
  // INT32_MIN is refused because its positive counterpart does not fit in 32 bits, and the next
  // line negates the height.
  if (info->width <= 0 || info->height == 0 || info->height == INT32_MIN) return false;
  info->rows = info->height < 0 ? -info->height : info->height;
  if (!ImageSizeAllowed(info->width, info->rows)) return false;
  (void)fileSize;
  return true;
}

// The palette sits right after the headers; only entries before the pixel data and inside
// the file are read, the rest stay black. The fourth byte is never alpha.
static bool ReadBmpPalette(const StreamData* s, int64_t fileSize, BmpInfo* info) {
  std::memset(info->palette, 0, sizeof info->palette);
  if (info->bitCount > 8) return true;
  int entrySize = info->os2Core ? 3 : 4;
  // The palette ends where the pixels begin. If the pixel offset does not lie behind the palette's
  // start, the end of the file is the limit.
  int64_t end = info->pixelOffset > info->paletteStart ? info->pixelOffset : fileSize;
  if (end > fileSize) end = fileSize;
  int64_t available = (end - info->paletteStart) / entrySize;
  int64_t count = int64_t{1} << info->bitCount;
  // A file may store fewer colours than its depth allows: with 16 entries before the pixels of an
  // 8-bit picture, 16 are read and indexes 16 to 255 stay black.
  if (available < count) count = available;
  if (count <= 0) return true;
  uint8_t raw[256 * 4];
  if (StreamSeek(s, info->paletteStart, 0) < 0 || !ReadExact(s, raw, static_cast<size_t>(count * entrySize)))
    return false;
  for (int64_t i = 0; i < count; ++i) {
    const uint8_t* e = raw + i * entrySize;
    info->palette[i] = {e[0], e[1], e[2], 0};
  }
  return true;
}

// Reads the pixel data: everything from the pixel offset to the end of the file, at most
// limit bytes. Returns the bytes read or -1.
static int64_t ReadBmpData(const StreamData* s, int64_t fileSize, const BmpInfo& info, uint8_t* out, int64_t limit) {
  int64_t remain = fileSize - info.pixelOffset;
  if (remain <= 0) return -1;
  int64_t want = remain < limit ? remain : limit;
  if (StreamSeek(s, info.pixelOffset, 0) < 0 || !ReadExact(s, out, static_cast<size_t>(want))) return -1;
  return want;
}

static int64_t BmpDataSize(const BmpInfo& info, int64_t fileSize) {
  int64_t remain = fileSize - info.pixelOffset;
  return remain > 0 ? remain : -1;
}

// Rows are padded to a multiple of 4 bytes: 3 pixels of 24 bits are 72 bits, rounded up to 96,
// which gives 12 bytes.
static int64_t BmpPitch(int32_t width, int bits) { return ((static_cast<int64_t>(width) * bits + 31) / 32) * 4; }

// The last row may end without its padding. Two rows of 3 pixels at 24 bits need 12 + 9 = 21
// bytes, not 24.
static bool BmpRowsPresent(const BmpInfo& info, int64_t dataSize, int64_t pitch) {
  int64_t rowBytes = (static_cast<int64_t>(info.width) * info.bitCount + 7) / 8;
  return dataSize >= pitch * (info.rows - 1) + rowBytes;
}

// 8, 24 and 32 bits without compression: the file's rows are the image's rows.
static int DecodeBmpDirect(const StreamData* s, int64_t fileSize, const BmpInfo& info, BASEIMAGE* image) {
  int64_t pitch = BmpPitch(info.width, info.bitCount);
  int64_t dataSize = BmpDataSize(info, fileSize);
  if (dataSize < 0 || !BmpRowsPresent(info, dataSize, pitch)) return -1;
  int64_t total = pitch * info.rows;
  uint8_t* pixels = static_cast<uint8_t*>(AllocPixels(total));
  if (!pixels) return -1;
  int64_t want = dataSize < total ? dataSize : total;
  if (want < total) std::memset(pixels, 0, static_cast<size_t>(total));  // the last row's padding is missing
  bool ok = StreamSeek(s, info.pixelOffset, 0) == 0 &&
            ReadRows(s, pixels, static_cast<int32_t>(pitch), info.rows, want, info.height > 0);
  if (!ok) {
    MemFree(pixels);
    return -1;
  }
  if (info.bitCount == 8) {
    MakePaletteColorData(&image->format);
    std::memcpy(image->format.palette, info.palette, sizeof info.palette);
  } else if (info.bitCount == 24) {
    MakeFullColorData(&image->format);
  } else {
    // The fourth byte of a 32-bit pixel counts as alpha from here on.
    MakeARGB8ColorData(&image->format);
  }
  image->width = info.width;
  image->height = info.rows;
  image->pitch = static_cast<int32_t>(pitch);
  image->pixels = pixels;
  return 0;
}

// Returns the rest of the file from the pixel offset in a buffer the caller releases with MemFree,
// or null. size gets the length, which the decoders use to check that the rows are there.
static uint8_t* ReadBmpDataCopy(const StreamData* s, int64_t fileSize, const BmpInfo& info, int64_t* size) {
  *size = BmpDataSize(info, fileSize);
  if (*size < 0) return nullptr;
  uint8_t* data = static_cast<uint8_t*>(ENGINE_ALLOC(*size));
  if (!data) return nullptr;
  if (ReadBmpData(s, fileSize, info, data, *size) != *size) {
    MemFree(data);
    return nullptr;
  }
  return data;
}

// Hands the pixels over to the image, which owns them from here on.
static void SetPaletteImage(const BmpInfo& info, uint8_t* pixels, int32_t pitch, BASEIMAGE* image) {
  MakePaletteColorData(&image->format);
  std::memcpy(image->format.palette, info.palette, sizeof info.palette);
  image->width = info.width;
  image->height = info.rows;
  image->pitch = pitch;
  image->pixels = pixels;
}

// Run-length data always runs from the bottom row up; pixels it never writes stay index 0.
static void DecodeRle(const uint8_t* d, int64_t n, bool fourBit, const BmpInfo& info, uint8_t* out, int32_t pitch) {
  int64_t p = 0, x = 0, y = 0;
  auto put = [&](uint8_t v) {
    // Positions outside the picture are ignored, which a jump can produce, but x still moves on. y
    // counts from the bottom, so y = 0 is written to the last row in memory.
    if (x < info.width && y < info.rows) out[(info.rows - 1 - y) * pitch + x] = v;
    ++x;
  };
  while (p + 1 < n && y < info.rows) {
    uint8_t count = d[p], value = d[p + 1];
    p += 2;
    if (count > 0) {
      // An encoded run. With 8 bits, the bytes 3, 7 write index 7 three times. With 4 bits, 5,
      // 0x12 writes 1, 2, 1, 2, 1, the high half first.
      for (int k = 0; k < count && x < info.width; ++k)
        put(fourBit ? static_cast<uint8_t>(k & 1 ? value & 15 : value >> 4) : value);
      continue;
    }
    if (value == 0) {
      x = 0;
      ++y;
    } else if (value == 1) {
      break;
    } else if (value == 2) {
      // A jump to the right and up by the next two bytes. The pixels passed over keep the 0 that
      // DecodeBmpRle filled in.
      if (p + 1 >= n) break;
      x += d[p];
      y += d[p + 1];
      p += 2;
    } else {
      // Here value is the number of pixels that follow one by one. In 4-bit data two share a byte,
      // so 5 pixels take 3 bytes. The count is cut to the bytes left in the buffer.
      int64_t bytes = fourBit ? (value + 1) / 2 : value;
      if (bytes > n - p) bytes = n - p;
      for (int k = 0; k < value && x < info.width; ++k) {
        int64_t at = fourBit ? k / 2 : k;
        if (at >= bytes) break;
        put(fourBit ? static_cast<uint8_t>(k & 1 ? d[p + at] & 15 : d[p + at] >> 4) : d[p + at]);
      }
      // Literal data is padded to an even number of bytes, so 3 bytes move p on by 4. This holds
      // even when the row was full before all of them were used.
      p += bytes + (bytes & 1);
    }
  }
}

static int DecodeBmpRle(const StreamData* s, int64_t fileSize, const BmpInfo& info, BASEIMAGE* image) {
  int64_t size;
  uint8_t* data = ReadBmpDataCopy(s, fileSize, info, &size);
  if (!data) return -1;
  int32_t pitch = (info.width + 3) & ~3;
  uint8_t* pixels = static_cast<uint8_t*>(AllocPixels(static_cast<int64_t>(pitch) * info.rows));
  if (!pixels) {
    MemFree(data);
    return -1;
  }
  // The data may skip pixels or end early, so the picture has to be index 0 throughout beforehand.
  std::memset(pixels, 0, static_cast<size_t>(pitch) * info.rows);
  DecodeRle(data, size, info.compression == 2, info, pixels, pitch);
  MemFree(data);
  SetPaletteImage(info, pixels, pitch, image);
  return 0;
}

// Uncompressed 4-bit pictures become 8-bit palette pictures, one index a byte, so that the
// converter needs no case for half bytes.
static int DecodeBmp4(const StreamData* s, int64_t fileSize, const BmpInfo& info, BASEIMAGE* image) {
  int64_t srcPitch = BmpPitch(info.width, 4);
  int64_t size;
  uint8_t* data = ReadBmpDataCopy(s, fileSize, info, &size);
  if (!data) return -1;
  int32_t pitch = (info.width + 3) & ~3;
  uint8_t* pixels = BmpRowsPresent(info, size, srcPitch)
                        ? static_cast<uint8_t*>(AllocPixels(static_cast<int64_t>(pitch) * info.rows))
                        : nullptr;
  if (!pixels) {
    MemFree(data);
    return -1;
  }
  for (int32_t y = 0; y < info.rows; ++y) {
    // A positive height means that the file starts with the bottom row, so picture row 0 is taken
    // from the last row of the data.
    const uint8_t* src = data + srcPitch * (info.height > 0 ? info.rows - 1 - y : y);
    uint8_t* dst = pixels + static_cast<int64_t>(y) * pitch;
    for (int32_t x = 0; x < info.width; ++x) dst[x] = x & 1 ? src[x / 2] & 15 : src[x / 2] >> 4;
    std::memset(dst + info.width, 0, static_cast<size_t>(pitch - info.width));
  }
  MemFree(data);
  SetPaletteImage(info, pixels, pitch, image);
  return 0;
}

static bool ContiguousMask(uint32_t mask) {
  // ChannelOf measures the first run of set bits only, so a mask with a gap differs from the one
  // rebuilt here: 0xF0F gives 0xF. An empty mask passes, and WidenFloor turns it into 0.
  ChannelBits c = ChannelOf(mask);
  uint32_t expect = c.width >= 32 ? 0xFFFFFFFFu : ((1u << c.width) - 1) << c.loc;
  return mask == expect;
}

// Brings a channel of any width to 8 bits, rounded down: 16 in 5 bits is 16 * 255 / 31 = 131.
static uint8_t WidenFloor(uint32_t v, const ChannelBits& c) {
  if (c.width == 0) return 0;
  uint64_t max = (uint64_t{1} << c.width) - 1;
  return static_cast<uint8_t>(((v & c.mask) >> c.loc) * 255 / max);
}

// What the desktop's drawing did for every other kind of BMP (1, 2 and 16 bits, bit
// fields): a 24-bit top-down picture without alpha.
static int DecodeBmpTo24(const StreamData* s, int64_t fileSize, const BmpInfo& info, BASEIMAGE* image) {
  int bits = info.bitCount;
  bool fields = info.compression == 3 || info.compression == 6;
  if (info.os2v2 && info.compression != 0) return -1;  // Huffman and 24-bit RLE are not read
  if (info.compression != 0 && !fields) return -1;
  if (fields ? (bits != 16 && bits != 32) : (bits != 1 && bits != 2 && bits != 4 && bits != 16)) return -1;
  uint32_t masks[3] = {info.masks[0], info.masks[1], info.masks[2]};
  // Without masks in the file, 16-bit pixels are read as 5-5-5 and the top bit is ignored.
  if (!fields && bits == 16) {
    masks[0] = 0x7c00;
    masks[1] = 0x3e0;
    masks[2] = 0x1f;
  }
  for (uint32_t m : masks) {
    if (!ContiguousMask(m)) return -1;
  }
  const ChannelBits channels[3] = {ChannelOf(masks[0]), ChannelOf(masks[1]), ChannelOf(masks[2])};
  int64_t srcPitch = BmpPitch(info.width, bits);
  int64_t size;
  uint8_t* data = ReadBmpDataCopy(s, fileSize, info, &size);
  if (!data) return -1;
  int32_t pitch = (info.width * 3 + 3) & ~3;
  if (!BmpRowsPresent(info, size, srcPitch)) {
    MemFree(data);
    return -1;
  }
  uint8_t* pixels = static_cast<uint8_t*>(AllocPixels(static_cast<int64_t>(pitch) * info.rows));
  if (!pixels) {
    MemFree(data);
    return LogText("２４ビットカラー化したグラフィックを格納するメモリ領域の確保に失敗しました\n");
  }
  for (int32_t y = 0; y < info.rows; ++y) {
    const uint8_t* src = data + srcPitch * (info.height > 0 ? info.rows - 1 - y : y);
    uint8_t* dst = pixels + static_cast<int64_t>(y) * pitch;
    for (int32_t x = 0; x < info.width; ++x, dst += 3) {
      if (bits <= 4) {
        int perByte = 8 / bits;
        // The leftmost pixel sits in the highest bits. With 2 bits a pixel, x = 1 gives a shift of
        // 8 - 2 * 2 = 4.
        int shift = 8 - bits * (x % perByte + 1);
        const COLORPALETTEDATA& e = info.palette[(src[x / perByte] >> shift) & ((1 << bits) - 1)];
        dst[0] = e.blue;
        dst[1] = e.green;
        dst[2] = e.red;
        continue;
      }
      uint32_t v = bits == 16 ? Load16(src + x * 2) : Load32(src + x * 4);
      dst[0] = WidenFloor(v, channels[2]);
      dst[1] = WidenFloor(v, channels[1]);
      dst[2] = WidenFloor(v, channels[0]);
    }
    std::memset(pixels + static_cast<int64_t>(y) * pitch + info.width * 3, 0,
                static_cast<size_t>(pitch - info.width * 3));
  }
  MemFree(data);
  MakeFullColorData(&image->format);
  image->width = info.width;
  image->height = info.rows;
  image->pitch = pitch;
  image->pixels = pixels;
  return 0;
}

int ReadBmpImage(const StreamData* s, BASEIMAGE* image) {
  // StreamLength also puts the stream back to the start, where ReadBmpHeaders begins to read.
  int64_t fileSize = StreamLength(s);
  BmpInfo info;
  if (fileSize < 0 || !ReadBmpHeaders(s, fileSize, &info) || !ReadBmpPalette(s, fileSize, &info)) return -1;
  if (info.compression == 1 || info.compression == 2) {
    if (info.os2Core) return -1;
    // Run-length data is 8 bits (compression 1) or 4 bits (2) a pixel; the desktop's
    // drawing refuses any other bit count with it.
    if (info.bitCount != (info.compression == 1 ? 8 : 4)) return LogText("ＤＩＢの作成に失敗しました3\n");
    return DecodeBmpRle(s, fileSize, info, image);
  }
  if (info.compression == 0 && info.bitCount == 4) return DecodeBmp4(s, fileSize, info, image);
  // These depths can keep the file's rows as they are. What remains after this goes to
  // DecodeBmpTo24, which refuses the combinations it does not know.
  if (info.compression == 0 && (info.bitCount == 8 || info.bitCount == 24 || info.bitCount == 32))
    return DecodeBmpDirect(s, fileSize, info, image);
  return DecodeBmpTo24(s, fileSize, info, image);
}

// ---------------------------------------------------------------------------------------
// BGRA reader: "BGRA", a channel-depth code, width, height, then rows of B, G, R, A.

int ReadBgraImage(const StreamData* s, BASEIMAGE* image) {
  uint8_t h[16];
  if (!ReadExact(s, h, sizeof h) || std::memcmp(h, "BGRA", 4) != 0) return -1;
  uint32_t code = Load32(h + 4);
  int32_t width = static_cast<int32_t>(Load32(h + 8)), height = static_cast<int32_t>(Load32(h + 12));
  // The code has one byte for each channel, giving its bits: 0x08 for 8 and 0x10 for 16. All four
  // must agree.
  if ((code != 0x08080808u && code != 0x10101010u) || !ImageSizeAllowed(width, height)) return -1;
  int channelBytes = code == 0x08080808u ? 1 : 2;
  int64_t pixelCount = static_cast<int64_t>(width) * height;
  int64_t length = StreamLength(s);
  // The length is checked before the allocation, so a short file with a large size in its header
  // costs no memory. StreamLength has moved the stream, hence the seek back to the first pixel at
  // byte 16.
  if (length < 16 + pixelCount * 4 * channelBytes || StreamSeek(s, 16, 0) < 0) return -1;
  uint8_t* pixels = static_cast<uint8_t*>(AllocPixels(pixelCount * 4));
  if (!pixels) return -1;
  bool ok = true;
  if (channelBytes == 1) {
    ok = ReadExact(s, pixels, static_cast<size_t>(pixelCount * 4));
  } else {
    // 16-bit channels keep their high byte; read in pieces through a small buffer.
    uint8_t chunk[8192];
    int64_t done = 0, total = pixelCount * 4;
    while (ok && done < total) {
      // Counts channel values, not bytes: 4096 values of 2 bytes fill the chunk exactly.
      int64_t n = total - done < 4096 ? total - done : 4096;
      ok = ReadExact(s, chunk, static_cast<size_t>(n * 2));
      // The values are little-endian, so the second byte is the high one.
      for (int64_t i = 0; ok && i < n; ++i) pixels[done + i] = chunk[i * 2 + 1];
      done += n;
    }
  }
  if (!ok) {
    MemFree(pixels);
    return -1;
  }
  MakeARGB8ColorData(&image->format);
  image->width = width;
  image->height = height;
  image->pitch = width * 4;
  image->pixels = pixels;
  return 0;
}

// ---------------------------------------------------------------------------------------
// TGA reader.

namespace {

// A read position in a buffer it does not own. Take refuses a read past the end and then leaves
// the position where it was, so the decoders need no length checks of their own.
struct TgaCursor {
  const uint8_t* data;
  int64_t size;
  int64_t at;
  bool Take(void* out, int64_t n) {
    if (n > size - at) return false;
    std::memcpy(out, data + at, static_cast<size_t>(n));
    at += n;
    return true;
  }
};

}  // namespace

// Returns where the pixel data may end at the latest, or -1 on a read error. A 26-byte footer is
// cut off when it carries the signature and its first field is 0; in other cases the whole length
// counts.
static int64_t TgaDataEnd(const StreamData* s, int64_t length) {
  if (length < 18 + 26) return length;
  uint8_t footer[26];
  if (StreamSeek(s, length - 26, 0) < 0 || !ReadExact(s, footer, sizeof footer)) return -1;
  if (std::memcmp(footer + 8, "TRUEVISION-XFILE", 16) == 0 && Load32(footer) == 0) return length - 26;
  return length;
}

// Reads one pixel value of pixelBytes through the colour map when there is one.
static bool TgaPixel(TgaCursor& c, bool mapped, const uint8_t* map, int pixelBytes, uint8_t* out) {
  if (!mapped) return c.Take(out, pixelBytes);
  uint8_t index;
  if (!c.Take(&index, 1)) return false;
  // The map has room for 256 entries of 4 bytes, so each value of the one-byte index stays inside
  // it. Entries the file does not define are zero.
  std::memcpy(out, map + index * pixelBytes, pixelBytes);
  return true;
}

static bool TgaDecodePixels(TgaCursor& c, bool rle, bool mapped, const uint8_t* map, int pixelBytes,
                            uint8_t* out, int64_t pixelCount) {
  int64_t done = 0;
  while (done < pixelCount) {
    if (!rle) {
      if (!TgaPixel(c, mapped, map, pixelBytes, out + done * pixelBytes)) return false;
      ++done;
      continue;
    }
    uint8_t header;
    if (!c.Take(&header, 1)) return false;
    // The low 7 bits hold the count less one. A header of 0x83 repeats the next value 4 times, and
    // 0x03 is followed by 4 separate values.
    int64_t count = (header & 0x7f) + 1;
    // A packet may promise more pixels than the picture still has; the count is cut so that
    // nothing is written past the end of out.
    if (count > pixelCount - done) count = pixelCount - done;
    if (header & 0x80) {
      uint8_t value[4];
      if (!TgaPixel(c, mapped, map, pixelBytes, value)) return false;
      for (int64_t i = 0; i < count; ++i) std::memcpy(out + (done + i) * pixelBytes, value, pixelBytes);
    } else {
      for (int64_t i = 0; i < count; ++i) {
        if (!TgaPixel(c, mapped, map, pixelBytes, out + (done + i) * pixelBytes)) return false;
      }
    }
    done += count;
  }
  return true;
}

// Wraps bare pixels in a temporary image so that MirrorBaseImage can be used on them. The view
// does not own the pixels and must not be freed.
static void MirrorRows(uint8_t* pixels, int32_t width, int32_t height, int32_t pitch, int bytes) {
  BASEIMAGE view{};
  view.format.pixelByte = static_cast<uint16_t>(bytes);
  view.width = width;
  view.height = height;
  view.pitch = pitch;
  view.pixels = pixels;
  MirrorBaseImage(&view);
}

// A true-colour file may still carry a colour map; it is skipped.
static int64_t TgaPixelStart(const uint8_t* h) {
  // Entry bits are rounded up to bytes, so 15 bits take 2. For the colour-mapped types the map is
  // not skipped, because ReadTgaPackedPixels reads it from this position.
  int64_t mapBytes = h[1] != 0 && h[2] != 1 && h[2] != 9 ? int64_t{Load16(h + 5)} * ((h[7] + 7) / 8) : 0;
  return 18 + h[0] + mapBytes;
}

// Plain true-colour pixels are one run of rows: read straight into the picture, bottom-up
// files row by row into their places.
static uint8_t* ReadTgaPlainPixels(const StreamData* s, const uint8_t* h, int64_t end, int32_t pitch, int32_t rows) {
  int64_t start = TgaPixelStart(h), size = static_cast<int64_t>(pitch) * rows;
  // The check against end comes before the allocation, so a picture whose rows are not all in the
  // file is refused early.
  if (start + size > end || StreamSeek(s, start, 0) < 0) return nullptr;
  uint8_t* pixels = static_cast<uint8_t*>(AllocPixels(size));
  if (pixels && !ReadRows(s, pixels, pitch, rows, size, !(h[17] & 0x20))) {
    MemFree(pixels);
    return nullptr;
  }
  return pixels;
}

// Colour-mapped and run-length files: the rest of the file is read in one piece and unpacked.
static uint8_t* ReadTgaPackedPixels(const StreamData* s, const uint8_t* h, int64_t end, int pixelBytes,
                                    int64_t pixelCount) {
  bool mapped = h[2] == 1 || h[2] == 9, rle = h[2] == 9 || h[2] == 10;
  int mapFirst = Load16(h + 3), mapLength = Load16(h + 5);
  // The stream stands just behind the 18-byte header, where ReadTgaImage left it, so the buffer
  // starts at file position 18. That is why 18 is taken off the start position below.
  int64_t bodySize = end - 18;
  uint8_t* body = static_cast<uint8_t*>(ENGINE_ALLOC(bodySize > 0 ? bodySize : 1));
  if (!body) return nullptr;
  uint8_t* pixels = nullptr;
  if (ReadExact(s, body, static_cast<size_t>(bodySize))) {
    TgaCursor c{body, bodySize, TgaPixelStart(h) - 18};
    uint8_t map[256 * 4] = {};
    bool ok = c.at <= c.size;
    // The entries go to the place of their own index, so pixel values need no offset by mapFirst.
    // ReadTgaImage has checked that mapFirst + mapLength is at most 256, which keeps this inside
    // the map.
    if (mapped) ok = c.Take(map + mapFirst * pixelBytes, static_cast<int64_t>(mapLength) * pixelBytes);
    pixels = ok ? static_cast<uint8_t*>(AllocPixels(pixelCount * pixelBytes)) : nullptr;
    if (pixels && !TgaDecodePixels(c, rle, mapped, map, pixelBytes, pixels, pixelCount)) {
      MemFree(pixels);
      pixels = nullptr;
    }
  }
  MemFree(body);
  return pixels;
}

int ReadTgaImage(const StreamData* s, BASEIMAGE* image) {
  int64_t length = StreamLength(s);
  if (length < 18) return -1;
  int64_t end = TgaDataEnd(s, length);
  uint8_t h[18];
  if (end < 18 || StreamSeek(s, 0, 0) < 0 || !ReadExact(s, h, sizeof h)) return -1;
  int type = h[2];
  if (type != 1 && type != 2 && type != 9 && type != 10) return -1;
  bool mapped = type == 1 || type == 9;
  int mapFirst = Load16(h + 3), mapLength = Load16(h + 5), mapBits = h[7];
  int32_t width = Load16(h + 12), height = Load16(h + 14);
  // For colour-mapped files the depth of the result is that of the map entries; the pixels
  // themselves are 8-bit indices.
  int pixelBits = mapped ? mapBits : h[16];
  if (Load16(h + 8) != 0 || Load16(h + 10) != 0 || width > 8192 || height > 8192 || width == 0 || height == 0)
    return -1;
  if (pixelBits != 16 && pixelBits != 24 && pixelBits != 32) return -1;
  if (mapped && (h[16] != 8 || mapFirst + mapLength > 256)) return -1;
  int pixelBytes = pixelBits / 8;
  int64_t pixelCount = static_cast<int64_t>(width) * height;
  int32_t pitch = width * pixelBytes;
  uint8_t* pixels = type == 2 ? ReadTgaPlainPixels(s, h, end, pitch, height)
                              : ReadTgaPackedPixels(s, h, end, pixelBytes, pixelCount);
  if (!pixels) return -1;
  // Without bit 0x20 the file starts with the bottom row. Type 2 is left out because
  // ReadTgaPlainPixels has already put its rows in order.
  if (type != 2 && !(h[17] & 0x20)) FlipRows(pixels, pitch, height);
  // Bit 0x10 means that the rows run from right to left.
  if (h[17] & 0x10) MirrorRows(pixels, width, height, pitch, pixelBytes);
  if (pixelBits == 16) MakeA1R5G5B5ColorData(&image->format);
  else if (pixelBits == 24) MakeFullColorData(&image->format);
  else MakeARGB8ColorData(&image->format);
  image->width = width;
  image->height = height;
  image->pitch = pitch;
  image->pixels = pixels;
  return 0;
}

// ---------------------------------------------------------------------------------------
// DDS reader.

namespace {

struct DdsNumericFormat {
  uint32_t code;
  int bits;
  uint32_t r, g, b, a;
};

// The formats that a DDS header names by a number in its four-character-code field: the number,
// the bits of a pixel and the red, green, blue and alpha masks.
constexpr DdsNumericFormat kDdsFormats[] = {
    {20, 24, 0xff0000, 0xff00, 0xff, 0},
    {21, 32, 0xff0000, 0xff00, 0xff, 0xff000000u},
    {22, 32, 0xff0000, 0xff00, 0xff, 0},
    {23, 16, 0xf800, 0x7e0, 0x1f, 0},  // R5G6B5: six bits of green
    {24, 16, 0x7c00, 0x3e0, 0x1f, 0},
    {25, 16, 0x7c00, 0x3e0, 0x1f, 0x8000},
    {26, 16, 0xf00, 0xf0, 0xf, 0xf000},
    {27, 8, 0xe0, 0x1c, 0x3, 0},
    {29, 16, 0xe0, 0x1c, 0x3, 0xff00},
    {30, 16, 0xf00, 0xf0, 0xf, 0},
    {31, 32, 0x3ff, 0xffc00, 0x3ff00000, 0xc0000000u},
    {32, 32, 0xff, 0xff00, 0xff0000, 0xff000000u},
    {33, 32, 0xff, 0xff00, 0xff0000, 0},
    {35, 32, 0x3ff00000, 0xffc00, 0x3ff, 0xc0000000u},
};

}  // namespace

// An 8-bit masked format is read through its palette by the converter (a pixel of one
// byte is an index), so every index gets the colour its bits stand for.
static void FillMaskedPalette(PIXELFORMAT* f) {
  // The entries are written in the order blue, green, red, as ReadBmpPalette does. With masks
  // 0xe0, 0x1c and 0x3, index 0xe0 becomes pure red with 255.
  const ChannelBits r = ChannelOf(f->redMask), g = ChannelOf(f->greenMask), b = ChannelOf(f->blueMask);
  for (uint32_t i = 0; i < 256; ++i) {
    f->palette[i] = {WidenFloor(i, b), WidenFloor(i, g), WidenFloor(i, r), 0};
  }
}

static bool DdsFormat(const uint8_t* d, PIXELFORMAT* f) {
  uint32_t flags = Load32(d + 76), fourCC = Load32(d + 80);
  // The number is looked up only when this flag stands alone. A code that is not in the table goes
  // on to the DXT test below.
  if (flags == 4) {
    for (const DdsNumericFormat& n : kDdsFormats) {
      if (n.code != fourCC) continue;
      MakeColorData(f, n.bits, n.r, n.g, n.b, n.a);
      if (n.bits == 8) FillMaskedPalette(f);
      return true;
    }
  }
  if ((flags & 4) && std::memcmp(d + 80, "DXT", 3) == 0 && d[83] >= '1' && d[83] <= '5') {
    MakeARGB8ColorData(f);
    // The digit becomes the kind that ExpandCompressedImage expects. pixelByte stays at the 4 of
    // the expanded picture, while colorBitDepth becomes that of the packed data: 4 bits a pixel
    // for DXT1, 8 for the others.
    f->compression = d[83] - '0';
    f->colorBitDepth = f->compression == 1 ? 4 : 8;
    return true;
  }
  if (flags & 0x40) {
    int bits = static_cast<int>(Load32(d + 84));
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
    // The masks are taken from the header as they stand, so a layout that is not in the table
    // above can be read too.
    MakeColorData(f, bits, Load32(d + 88), Load32(d + 92), Load32(d + 96), Load32(d + 100));
    if (bits == 8) FillMaskedPalette(f);
    return true;
  }
  return false;
}

// Bytes of all levels; each level has half the size of the one above, at least one block
// (compressed) or one pixel. A DXT level covers partial blocks at its edges.
static int64_t DdsDataSize(const PIXELFORMAT& f, int32_t width, int32_t height, int64_t pitch, int levels) {
  int64_t total = 0;
  int64_t w = width, h = height;
  for (int i = 0; i < levels; ++i) {
    if (f.compression != 0) {
      total += ((w + 3) / 4) * ((h + 3) / 4) * (f.compression == 1 ? 8 : 16);
    } else {
      // The header's pitch applies to the first level only; the smaller levels are counted without
      // padding. A 4 by 4 picture of 32 bits with a pitch of 16 and 3 levels takes 64 + 16 + 4 =
      // 84 bytes.
      total += (i == 0 ? pitch : w * f.pixelByte) * h;
    }
    w = w > 1 ? w / 2 : 1;
    h = h > 1 ? h / 2 : 1;
  }
  return total;
}

int ReadDdsImage(const StreamData* s, BASEIMAGE* image) {
  uint8_t d[128];
  if (!ReadExact(s, d, sizeof d) || std::memcmp(d, "DDS", 3) != 0) return -1;
  const uint8_t* desc = d + 4;
  PIXELFORMAT format{};
  if (!DdsFormat(desc, &format)) return -1;
  uint32_t flags = Load32(desc + 4);
  int32_t height = static_cast<int32_t>(Load32(desc + 8)), width = static_cast<int32_t>(Load32(desc + 12));
  if (!ImageSizeAllowed(width, height)) return -1;
  int64_t pitch = 0;
  if (format.compression == 0) {
    // The stored pitch is used when its flag is set, and otherwise the rows are taken as unpadded.
    // A pitch shorter than a row is refused, since the converter would read past the last row.
    // Compressed pictures keep a pitch of 0.
    pitch = (flags & 8) ? Load32(desc + 16) : static_cast<int64_t>(format.colorBitDepth / 8) * width;
    if (pitch < static_cast<int64_t>(width) * format.pixelByte || pitch > 0x7fffffff) return -1;
  }
  uint32_t caps = Load32(desc + 104);
  // The count is used only when the flag and both caps bits are set; otherwise it is 0 and the
  // size is worked out for one level. The limit below keeps DdsDataSize from looping over a wild
  // number.
  int mipmaps = ((flags & 0x20000) && (caps & 0x400008) == 0x400008) ? static_cast<int>(Load32(desc + 24)) : 0;
  if (mipmaps < 0 || mipmaps > 32) return -1;
  int64_t size = DdsDataSize(format, width, height, pitch, mipmaps > 0 ? mipmaps : 1);
  int64_t length = StreamLength(s);
  if (length < 128 + size || StreamSeek(s, 128, 0) < 0) return -1;
  uint8_t* pixels = static_cast<uint8_t*>(AllocPixels(size));
  if (!pixels) return -1;
  if (!ReadExact(s, pixels, static_cast<size_t>(size))) {
    MemFree(pixels);
    return -1;
  }
  // The image is filled in only after the pixels have been read, so a failure further up leaves it
  // untouched. Compressed pixels are handed on packed, for ExpandCompressedImage to unpack.
  image->format = format;
  image->width = width;
  image->height = height;
  image->pitch = static_cast<int32_t>(pitch);
  image->pixels = pixels;
  image->mipmapCount = mipmaps;
  return 0;
}

// ---------------------------------------------------------------------------------------
// Helpers.

static bool ReadExact(const StreamData* s, void* buffer, size_t size) {
  if (size == 0) return true;
  // A short read counts as failure, although part of the buffer may have been written by then.
  return StreamRead(buffer, 1, size, s) == size;
}

// Leaves the stream at its start whatever the position was before. ReadBmpImage counts on that,
// while ReadBgraImage and ReadDdsImage have to seek back to their pixels.
static int64_t StreamLength(const StreamData* s) {
  if (StreamSeek(s, 0, 2) < 0) return -1;
  int64_t length = StreamTell(s);
  if (StreamSeek(s, 0, 0) < 0) return -1;
  return length;
}

static void* AllocPixels(int64_t size) {
  // Sizes are worked out in 64 bits and limited here to 2 GiB, so an oversized picture ends in a
  // null pointer that the callers turn into a failed read.
  if (size <= 0 || size > (int64_t{1} << 31)) return nullptr;
  return ENGINE_ALLOC(static_cast<size_t>(size));
}

// Reads rows stored one after another into the picture, bottom row first when flip is set.
// One read and a flip in place measured faster here than rows passed through a buffer.
static bool ReadRows(const StreamData* s, uint8_t* pixels, int32_t pitch, int32_t rows, int64_t bytes, bool flip) {
  if (!ReadExact(s, pixels, static_cast<size_t>(bytes))) return false;
  if (flip) FlipRows(pixels, pitch, rows);
  return true;
}

static void FlipRows(uint8_t* pixels, int32_t pitch, int32_t rows) {
  uint8_t buffer[4096];
  // Rows are swapped in pairs from the outside in, and with an odd number the middle row stays.
  // Each pair goes through the small buffer in pieces, so a row of 10000 bytes takes steps of
  // 4096, 4096 and 1808, and no memory is allocated.
  for (int32_t top = 0, bottom = rows - 1; top < bottom; ++top, --bottom) {
    uint8_t* a = pixels + static_cast<int64_t>(top) * pitch;
    uint8_t* b = pixels + static_cast<int64_t>(bottom) * pitch;
    for (int32_t done = 0; done < pitch;) {
      int32_t n = pitch - done < static_cast<int32_t>(sizeof buffer) ? pitch - done : static_cast<int32_t>(sizeof buffer);
      std::memcpy(buffer, a + done, n);
      std::memcpy(a + done, b + done, n);
      std::memcpy(b + done, buffer, n);
      done += n;
    }
  }
}

static uint32_t Load32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

static uint16_t Load16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

static ChannelBits ChannelOf(uint32_t mask) {
  // __builtin_ctz is undefined for 0, so an empty mask is answered before it is called.
  if (mask == 0) return {0, 0, 0};
  int loc = __builtin_ctz(mask);
  int width = 0;
  while (loc + width < 32 && (mask >> (loc + width)) & 1) ++width;
  return {mask, loc, width};
}

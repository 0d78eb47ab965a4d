// The picture readers on small hand-made files whose pixels are known, JPEG fixtures
// against libjpeg's own decode, and the pixel-format toolkit: formats, packing, mirroring,
// DXT expansion and the pixel converter with its alpha rules.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "SystemState.h"
#include "TestSupport.h"
#include "engine/BaseImage.h"
#include "engine/File.h"
#include "engine/Memory.h"

using testsupport::ReadFile;
using testsupport::ScratchDir;
using testsupport::WriteFile;

namespace {

// The brace form picks the initializer_list constructor, so a zero byte counts as a character and
// the result is two bytes long for every value. The casts keep the low 8 bits, so bits above the
// sixteenth are dropped: 0x1234 gives 34 12.
std::string Le16(uint32_t v) { return std::string{static_cast<char>(v), static_cast<char>(v >> 8)}; }
// Low half first, so Le32(0x12345678) gives 78 56 34 12 and a negative number cast to uint32_t
// comes out in two's complement.
std::string Le32(uint32_t v) { return Le16(v & 0xffff) + Le16(v >> 16); }
// Takes int so that values from 0x80 to 0xff can be written without a cast. push_back keeps zero
// bytes, which a string built from a C literal would stop at.
std::string Bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(static_cast<char>(b));
  return s;
}

// Owns the decoded pixels and frees them when the test leaves its scope, also after a failed
// ASSERT. It is handed around by pointer because a copy would have two destructors freeing the
// same pixels. The destructor also runs on images that were refused or never filled, so
// FreeBaseImage has to accept a zeroed one.
struct Decoded {
  int result = -1;
  BASEIMAGE image{};
  ~Decoded() { FreeBaseImage(&image); }
};

// A failed ASSERT returns from this helper and not from the test, which is why it is void and
// reports through d. The result then stays at its initial -1, so callers check d->result before
// they touch the image. A zero-length string must still open as a stream, since the refusal of
// empty data is expected from the decoder.
void DecodeBytes(const std::string& bytes, Decoded* d) {
  StreamData s{};
  ASSERT_EQ(OpenMemStreamData(bytes.data(), bytes.size(), &s), 0);
  d->result = DecodeImageStream(&s, &d->image);
  CloseStreamData(&s);
}

// Assembles the pixel's bytes lowest address first, so the bytes 0b 0c 0d of a 24-bit pixel give
// 0x0d0c0b. The row step is the pitch, which takes padding into account. Coordinates are not
// checked, and the image must be uncompressed with x and y inside it.
uint32_t Raw(const BASEIMAGE& image, int x, int y) {
  const uint8_t* p = static_cast<const uint8_t*>(image.pixels) + y * image.pitch + x * image.format.pixelByte;
  uint32_t v = 0;
  for (int i = 0; i < image.format.pixelByte; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
  return v;
}

// 0xAARRGGBB of a pixel, by the plain rules: palette entries are opaque, channels narrower
// than 8 bits widen as v * 255 / max, a missing alpha is opaque.
uint32_t Argb(const BASEIMAGE& image, int x, int y) {
  const PIXELFORMAT& f = image.format;
  uint32_t v = Raw(image, x, y);
  // With one byte per pixel the raw value is an index from 0 to 255, so the masks play no part.
  if (f.pixelByte == 1) {
    const COLORPALETTEDATA& e = f.palette[v];
    return 0xff000000u | e.red << 16 | e.green << 8 | e.blue;
  }
  // Width 0 must be answered first, or the widening would divide by (1 << 0) - 1 = 0. Channels of
  // more than 8 bits keep their top 8, so 0x3ff of ten bits gives 0xff. A five-bit 16 gives 16 *
  // 255 / 31 = 131, rounded down.
  auto channel = [v](uint32_t mask, int loc, int width, uint32_t missing) -> uint32_t {
    if (width == 0) return missing;
    uint32_t c = (v & mask) >> loc;
    return width >= 8 ? c >> (width - 8) : c * 255 / ((1u << width) - 1);
  };
  // The last argument is what an absent channel reads as: 255 for alpha, 0 for the colours.
  return channel(f.alphaMask, f.alphaLoc, f.alphaWidth, 255) << 24 |
         channel(f.redMask, f.redLoc, f.redWidth, 0) << 16 |
         channel(f.greenMask, f.greenLoc, f.greenWidth, 0) << 8 | channel(f.blueMask, f.blueLoc, f.blueWidth, 0);
}

// Top row first and left to right, so expected lists in the tests read like the picture on screen.
// Row padding is left out, so a wrong pitch value needs its own check.
std::vector<uint32_t> AllArgb(const BASEIMAGE& image) {
  std::vector<uint32_t> out;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) out.push_back(Argb(image, x, y));
  return out;
}

// A BMP with a 40-byte header; rows are given as the file stores them.
std::string Bmp(int32_t width, int32_t height, int bits, uint32_t compression, const std::string& palette,
                const std::string& pixels, const std::string& masks = "") {
  // The pixel offset counts both headers, then the masks, then the palette, in the order they are
  // joined at the end. Plain 24-bit files get 54, a 4-bit file with its 64 palette bytes gets 118.
  uint32_t offset = static_cast<uint32_t>(14 + 40 + masks.size() + palette.size());
  std::string s = "BM" + Le32(offset + static_cast<uint32_t>(pixels.size())) + Le32(0) + Le32(offset);
  // A negative height wraps in the cast, -2 becoming 0xfffffffe, and is the format's sign for rows
  // stored top-down. The count of used colours is written as 0, which means a full table for the
  // bit depth, so callers with 4 or 8 bits pad their palettes to 16 or 256 entries.
  s += Le32(40) + Le32(static_cast<uint32_t>(width)) + Le32(static_cast<uint32_t>(height)) + Le16(1) + Le16(bits) +
       Le32(compression) + Le32(static_cast<uint32_t>(pixels.size())) + Le32(0) + Le32(0) + Le32(0) + Le32(0);
  return s + masks + palette + pixels;
}

// Takes 0xRRGGBB and stores blue, green, red and a fourth byte. That byte is 0x55 and not 0, so a
// reader that took it for alpha would be noticed: 0xff0000 becomes 00 00 ff 55.
std::string Palette(std::initializer_list<uint32_t> rgbs) {
  std::string s;
  for (uint32_t c : rgbs) s += Bytes({static_cast<int>(c & 0xff), static_cast<int>((c >> 8) & 0xff),
                                      static_cast<int>((c >> 16) & 0xff), 0x55});
  return s;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// BMP

TEST(BmpReader, BottomUp24BitRowsComeOutTopDown) {
  // 3 x 2, rows of 9 bytes padded to 12; the file's first row is the bottom one.
  std::string bottom = Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0});
  std::string top = Bytes({11, 12, 13, 14, 15, 16, 17, 18, 19, 0, 0, 0});
  Decoded d;
  DecodeBytes(Bmp(3, 2, 24, 0, "", bottom + top), &d);
  ASSERT_EQ(d.result, 0);
  EXPECT_EQ(d.image.pitch, 12);
  EXPECT_EQ(d.image.format.colorBitDepth, 24);
  // The first pixel of the file's second row, bytes 11, 12, 13, has become the top left one. Blue
  // comes first in the file and so ends up in the low byte.
  EXPECT_EQ(Raw(d.image, 0, 0), 0x0d0c0bu);
  EXPECT_EQ(Raw(d.image, 2, 1), 0x090807u);
}

TEST(BmpReader, ThirtyTwoBitsTakeTheFourthByteAsAlpha) {
  // The first row has a fourth byte of 0 in both pixels. They must come out fully transparent: a
  // zero alpha is taken as it stands and not replaced by opaque.
  std::string rows = Bytes({10, 20, 30, 0, 40, 50, 60, 0}) + Bytes({1, 2, 3, 0x80, 4, 5, 6, 0xff});
  Decoded d;
  DecodeBytes(Bmp(2, -2, 32, 0, "", rows), &d);  // top-down: rows stay as they are
  ASSERT_EQ(d.result, 0);
  EXPECT_EQ(d.image.format.alphaMask, 0xff000000u);
  EXPECT_EQ(Argb(d.image, 0, 0), 0x001e140au);
  EXPECT_EQ(Argb(d.image, 1, 0), 0x003c3228u);
  EXPECT_EQ(Argb(d.image, 0, 1), 0x80030201u);
}

TEST(BmpReader, PaletteDepths) {
  std::string pal4 = Palette({0x000000, 0xff0000, 0x00ff00, 0x0000ff});
  // Fills the table up to 16 entries of 4 bytes, because the header's colour count of 0 asks for
  // the full 4-bit palette. Without it the pixel data would be read as palette.
  pal4 += std::string(12 * 4, '\0');
  // 4 bits: 5 pixels, high nibble first; 3 bytes padded to 4.
  Decoded d4;
  // The nibbles are 1, 2, 3, 0, 1 and one left over for padding, which gives red, green, blue,
  // black, red.
  DecodeBytes(Bmp(5, 1, 4, 0, pal4, Bytes({0x12, 0x30, 0x10, 0})), &d4);
  ASSERT_EQ(d4.result, 0);
  EXPECT_EQ(d4.image.format.pixelByte, 1);
  // The decoded rows hold one index byte per pixel, so 5 bytes are rounded up to the next multiple
  // of 4.
  EXPECT_EQ(d4.image.pitch, 8);
  EXPECT_EQ(AllArgb(d4.image),
            (std::vector<uint32_t>{0xffff0000, 0xff00ff00, 0xff0000ff, 0xff000000, 0xffff0000}));
  EXPECT_EQ(d4.image.format.palette[1].alpha, 0) << "the fourth palette byte is never alpha";
  // 1 bit goes through the 24-bit path.
  Decoded d1;
  // The leftmost pixel is the highest bit. 0xa0 is 1010 0000 and sets pixels 0 and 2; 0x40 is 0100
  // 0000 in the second byte and sets pixel 8 + 1 = 9. Ten 24-bit pixels take 30 bytes, padded to
  // the pitch of 32.
  DecodeBytes(Bmp(10, 1, 1, 0, Palette({0x102030, 0xa0b0c0}), Bytes({0xa0, 0x40, 0, 0})), &d1);
  ASSERT_EQ(d1.result, 0);
  EXPECT_EQ(d1.image.format.colorBitDepth, 24);
  EXPECT_EQ(d1.image.pitch, 32);
  std::vector<uint32_t> expect(10, 0xff102030);
  expect[0] = expect[2] = expect[9] = 0xffa0b0c0;
  EXPECT_EQ(AllArgb(d1.image), expect);
}

TEST(BmpReader, SixteenBitsAndBitFieldsWidenWithTheFloorRule) {
  // 5-5-5 by default: red 31, green 16, blue 1.
  uint16_t v555 = 31 << 10 | 16 << 5 | 1;
  Decoded d;
  // The extra Le16(0) pads the single two-byte pixel to the 4-byte row the format asks for.
  DecodeBytes(Bmp(1, 1, 16, 0, "", Le16(v555) + Le16(0)), &d);
  ASSERT_EQ(d.result, 0);
  // In numbers the channels are 255, 131 and 8. Rounding to nearest would give 132 for green, and
  // copying the high bits down also gives 132, so this tells the floor rule from both.
  EXPECT_EQ(Argb(d.image, 0, 0), 0xff000000u | 255u << 16 | (16 * 255 / 31) << 8 | 255 / 31);
  // 5-6-5 bit fields.
  uint16_t v565 = 1 << 11 | 33 << 5 | 30;
  Decoded f;
  // The three masks follow the 40-byte header and shift the pixel offset by 12. The channels widen
  // to 8, 133 and 246.
  DecodeBytes(Bmp(1, 1, 16, 3, "", Le16(v565) + Le16(0), Le32(0xf800) + Le32(0x7e0) + Le32(0x1f)), &f);
  ASSERT_EQ(f.result, 0);
  EXPECT_EQ(Argb(f.image, 0, 0), 0xff000000u | (255 / 31) << 16 | (33 * 255 / 63) << 8 | 30 * 255 / 31);
  // 32-bit bit fields lose their alpha on this path.
  Decoded g;
  // With these masks red is the lowest byte, so 0x12345678 reads as red 0x78, green 0x56, blue
  // 0x34. The top byte 0x12 lies in no mask and is dropped, leaving an opaque pixel.
  DecodeBytes(Bmp(1, 1, 32, 3, "", Le32(0x12345678), Le32(0xff) + Le32(0xff00) + Le32(0xff0000)), &g);
  ASSERT_EQ(g.result, 0);
  EXPECT_EQ(Argb(g.image, 0, 0), 0xff785634u);
}

TEST(BmpReader, RunLengthEightAndFour) {
  std::string pal = Palette({0, 0x111111, 0x222222, 0x333333, 0x444444});
  // Brings the palette to 256 entries, the full size for 8 bits.
  pal += std::string((256 - 5) * 4, '\0');
  // 4 x 3, bottom row first: run of 3 x index 1, end of line; literal of 3 (padded), end of
  // line; delta right 2, one pixel of 4, end of picture.
  std::string rle8 = Bytes({3, 1, 0, 0, 0, 3, 2, 3, 4, 0, 0, 0, 0, 2, 2, 0, 1, 4, 0, 1});
  Decoded d;
  // Pixels that no code reaches keep index 0: the last column of the lower two rows, and in the
  // top row the two skipped by the delta and the one after the single 4.
  DecodeBytes(Bmp(4, 3, 8, 1, pal, rle8), &d);
  ASSERT_EQ(d.result, 0);
  EXPECT_EQ(d.image.pitch, 4);
  std::vector<uint8_t> indices;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) indices.push_back(static_cast<uint8_t>(Raw(d.image, x, y)));
  EXPECT_EQ(indices, (std::vector<uint8_t>{0, 0, 4, 0, 2, 3, 4, 0, 1, 1, 1, 0}));
  // RLE4: a run of 5 alternating nibbles 1,2; a literal of 3 nibbles 3,4,1 (2 bytes).
  std::string rle4 = Bytes({5, 0x12, 0, 0, 0, 3, 0x34, 0x10, 0, 1});
  Decoded e;
  // The 4-bit picture needs 16 palette entries, the first 64 bytes of the larger table. The three
  // literal nibbles fill two bytes, already an even count, so no padding byte follows them as it
  // did in the 8-bit data.
  DecodeBytes(Bmp(5, 2, 4, 2, pal.substr(0, 64), rle4), &e);
  ASSERT_EQ(e.result, 0);
  indices.clear();
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 5; ++x) indices.push_back(static_cast<uint8_t>(Raw(e.image, x, y)));
  EXPECT_EQ(indices, (std::vector<uint8_t>{3, 4, 1, 0, 0, 1, 2, 1, 2, 1}));
}

TEST(BmpReader, RefusesWhatItCannotRead) {
  // Two rows of 6 bytes, padded to 8 each, make the 16 pixel bytes. Cutting 9 from the end leaves
  // 7 of them, and a cut at 30 bytes ends inside the 54 bytes of headers.
  std::string good = Bmp(2, 2, 24, 0, "", std::string(16, '\x10'));
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"no signature", "XM" + good.substr(2)},
      {"pixel rows missing", good.substr(0, good.size() - 9)},
      {"zero width", Bmp(0, 2, 24, 0, "", std::string(16, '\0'))},
      {"zero height", Bmp(2, 0, 24, 0, "", std::string(16, '\0'))},
      {"JPEG inside", Bmp(2, 2, 24, 4, "", std::string(16, '\0'))},
      {"64 bits", Bmp(1, 1, 64, 0, "", std::string(8, '\0'))},
      {"header only", good.substr(0, 30)},
      // Run-length data of a bit count it is not made for: refused, not read as the other.
      {"RLE8 of bit count 0", Bmp(64, 64, 0, 1, "", Bytes({3, 1, 0, 1}))},
      {"RLE8 of bit count 4", Bmp(4, 1, 4, 1, std::string(64, '\0'), Bytes({3, 1, 0, 1}))},
      {"RLE4 of bit count 8", Bmp(4, 1, 8, 2, std::string(1024, '\0'), Bytes({3, 0x12, 0, 1}))},
  };
  // A refusal must also leave no pixels behind. The run-length cases carry valid codes for their
  // compression, so it is the bit count that has to cause the refusal.
  for (const Case& c : cases) {
    Decoded d;
    DecodeBytes(c.bytes, &d);
    EXPECT_EQ(d.result, -1) << c.what;
    EXPECT_EQ(d.image.pixels, nullptr) << c.what;
  }
}

// ---------------------------------------------------------------------------------------
// PNG and JPEG

TEST(PngReader, ContentDecidesNotTheName) {
  ScratchDir dir("png-name");
  // The first suite file is 8-bit RGBA, the second 8-bit grey with alpha. Both are stored under a
  // .dat name, while the file with the .png name holds no picture.
  std::string shared = testsupport::SharedDir() + "/conformance/pngsuite/";
  WriteFile("title.dat", ReadFile(shared + "basn6a08.png"));
  WriteFile("grey.dat", ReadFile(shared + "basn4a08.png"));
  WriteFile("junk.png", std::string(200, 'j'));
  BASEIMAGE image{}, alpha{};
  // 1 means a picture without an alpha companion. The same image variable is filled again further
  // down, so it is freed after each success.
  ASSERT_EQ(DecodeImageFile("title.dat", &image, &alpha), 1);
  EXPECT_EQ(image.format.colorBitDepth, 32);
  EXPECT_EQ(image.format.alphaMask, 0xff000000u);
  FreeBaseImage(&image);
  ASSERT_EQ(DecodeImageFile("grey.dat", &image, &alpha), 1);
  EXPECT_EQ(image.format.colorBitDepth, 16) << "grey with alpha: low byte grey, alpha dropped";
  EXPECT_EQ(image.format.alphaWidth, 0);
  // The alpha byte is still in memory as the high byte of each 16-bit pixel, but the format lists
  // it as unused bits. That is why Argb reports the pixel as opaque.
  EXPECT_EQ(image.format.noneMask, 0xff00u);
  EXPECT_EQ(Argb(image, 0, 0) >> 24, 0xffu);
  FreeBaseImage(&image);
  EXPECT_EQ(DecodeImageFile("junk.png", &image, &alpha), -1);
  EXPECT_EQ(DecodeImageFile("missing.png", &image, &alpha), -1);
}

namespace {

// libpng itself with the reader's transforms: the rows as bytes, or "" when libpng refuses
// the file. The reader's own way with plain 8-bit colour files must give the same.
struct PngRead {
  // The whole file, with at as the offset of the next unread byte. Since at moves only after the
  // length check, it cannot pass the size and the subtraction in Read cannot wrap.
  std::string data;
  size_t at = 0;
  static void Read(png_structp png, png_bytep out, png_size_t n) {
    auto* r = static_cast<PngRead*>(png_get_io_ptr(png));
    // png_error does not return; it ends in PngFail and jumps back to LibpngRows. The copy below
    // is therefore never reached with too few bytes left.
    if (r->data.size() - r->at < n) png_error(png, "short");
    std::memcpy(out, r->data.data() + r->at, n);
    r->at += n;
  }
};
// libpng requires that an error handler does not return. The jump makes setjmp in LibpngRows give
// 1, which leads to its branch for refused files.
void PngFail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
// Swallows warnings, so a file libpng merely complains about still counts as accepted.
void PngQuiet(png_structp, png_const_charp) {}

// An empty string means refused, and pitchOut is then left as the caller set it. An error in the
// middle of the rows also gives an empty string, not the part decoded so far.
std::string LibpngRows(const std::string& file, int* pitchOut) {
  PngRead source{file, 0};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngFail, PngQuiet);
  png_infop info = png_create_info_struct(png);
  // Both containers are made before setjmp, so a jump out of libpng skips no destructor and the
  // code after the branch can still use them.
  std::string out;
  std::vector<png_bytep> rows;
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_set_read_fn(png, &source, PngRead::Read);
    png_read_info(png, info);
    png_uint_32 w, h;
    int depth, type;
    png_get_IHDR(png, info, &w, &h, &depth, &type, nullptr, nullptr, nullptr);
    // The transforms must be set after the header is read and before png_read_update_info, which
    // works out the row size they lead to. 16-bit samples lose their low byte here, and pixels of
    // 1, 2 or 4 bits are spread to a byte each by the next call.
    png_set_strip_16(png);
    png_set_packing(png);
    png_set_packswap(png);
    // Grey of few bits is scaled to the full 0 to 255 range, and a tRNS chunk becomes real alpha.
    // A palette picture without tRNS is not expanded and stays as index bytes.
    if ((type == PNG_COLOR_TYPE_GRAY && depth <= 8) || png_get_valid(png, info, PNG_INFO_tRNS)) png_set_expand(png);
    png_set_bgr(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    size_t pitch = png_get_rowbytes(png, info);
    // The buffer gets its full size before the row pointers are taken. Growing it later would
    // leave the pointers in rows dangling.
    out.assign(pitch * h, '\0');
    for (png_uint_32 y = 0; y < h; ++y) rows.push_back(reinterpret_cast<png_bytep>(&out[pitch * y]));
    png_read_image(png, rows.data());
    // Reads on to the end chunk, so damage after the last row can still make libpng refuse the
    // file.
    png_read_end(png, nullptr);
    *pitchOut = static_cast<int>(pitch);
  } else {
    out.clear();
  }
  // Reached on both ways out, so the libpng structures are released after a refusal too.
  png_destroy_read_struct(&png, &info, nullptr);
  return out;
}

// The engine's side of the comparison, in the same form as LibpngRows: "" for a refusal with the
// pitch left alone, otherwise the raw rows. The copy spans pitch * height bytes, so it equals
// libpng's rows only if the engine adds no padding. No companion file is written, so alpha stays
// empty.
std::string EngineRows(const std::string& file, int* pitch) {
  WriteFile("picture.png", file);
  BASEIMAGE image{}, alpha{};
  if (DecodeImageFile("picture.png", &image, &alpha) < 0) return "";
  *pitch = image.pitch;
  std::string out(static_cast<const char*>(image.pixels), size_t(image.pitch) * image.height);
  FreeBaseImage(&image);
  return out;
}

// The inner uint8_t casts are needed where char is signed: without them a byte such as 0x89 would
// be extended with ones and spoil the higher bytes.
uint32_t Be32(const std::string& s, size_t at) {
  return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 | uint32_t(uint8_t(s[at + 2])) << 8 |
         uint8_t(s[at + 3]);
}
// PNG stores its numbers high byte first, the reverse of Le32: 45455 gives 00 00 b1 8f.
std::string BigEndian32(uint32_t v) {
  return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}
// The length counts the body alone, while the CRC covers type and body but not the length. A chunk
// with an empty body is thus 12 bytes long.
std::string Chunk(const std::string& type, const std::string& body) {
  std::string typed = type + body;
  uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(typed.data()), uInt(typed.size())));
  return BigEndian32(uint32_t(body.size())) + typed + BigEndian32(crc);
}
// The chunks of a file: type and body.
std::vector<std::pair<std::string, std::string>> Chunks(const std::string& file) {
  std::vector<std::pair<std::string, std::string>> out;
  // Starts behind the 8-byte signature and steps by 12 + n for length, type, body and CRC. It
  // stops when fewer than 12 bytes remain. The stored CRC is not kept.
  for (size_t at = 8; at + 12 <= file.size();) {
    uint32_t n = Be32(file, at);
    out.push_back({file.substr(at + 4, 4), file.substr(at + 8, n)});
    at += 12 + n;
  }
  return out;
}
// Works out a fresh CRC for each chunk, so a file edited as a chunk list is wrong only in what was
// edited. Cases that need a bad CRC change the bytes of the finished file instead.
std::string Build(const std::vector<std::pair<std::string, std::string>>& chunks) {
  std::string out = std::string("\x89PNG\r\n\x1a\n", 8);
  for (const auto& [type, body] : chunks) out += Chunk(type, body);
  return out;
}

}  // namespace

// The empty folder name in the list stands for the program's own content/dat, while the other is
// looked up under the shared directory.
TEST(PngReader, EveryFileGivesWhatLibpngGivesWithTheSameTransforms) {
  ScratchDir dir("png-libpng");
  std::vector<std::string> files;
  for (const char* folder : {"/conformance/pngsuite", ""})
    for (const auto& e : std::filesystem::directory_iterator(
             std::string(*folder ? testsupport::SharedDir() + folder : testsupport::SourceDir() + "/content/dat")))
      if (e.path().extension() == ".png" || e.path().extension() == ".dat") files.push_back(e.path().string());
  // Guards against an almost empty file list, with which the loop would pass without having tested
  // much.
  ASSERT_GT(files.size(), 200u);
  for (const std::string& path : files) {
    std::string file = ReadFile(path);
    int libPitch = 0, enginePitch = 0;
    std::string expected = LibpngRows(file, &libPitch);
    std::string got = EngineRows(file, &enginePitch);
    // Compared as a bool so that a mismatch prints the path and not the two pixel buffers. If
    // libpng refuses a file the expected string is empty, so the engine has to refuse it as well.
    EXPECT_EQ(got == expected, true) << path;
    if (!expected.empty()) {
      EXPECT_EQ(enginePitch, libPitch) << path;
    }
  }
}

TEST(PngReader, DamagedAndUnusualPlainFilesGiveWhatLibpngGives) {
  ScratchDir dir("png-damaged");
  const std::string good = ReadFile(testsupport::SourceDir() + "/content/dat/kur.dat");  // RGBA
  const std::string rgb = ReadFile(testsupport::SourceDir() + "/content/dat/titlebac.dat");
  auto chunks = Chunks(good);
  // Index of the first IDAT chunk. The search has no end check, so the source picture must contain
  // one.
  size_t idat = 0;
  while (chunks[idat].first != "IDAT") ++idat;
  std::vector<std::pair<const char*, std::string>> cases;
  cases.push_back({"as shipped", good});
  cases.push_back({"colour without alpha", rgb});
  {
    std::string bad = good;
    // find gives the start of the type name, the data begins 4 bytes later, so this is byte 16 of
    // the compressed data.
    size_t at = bad.find("IDAT") + 20;
    bad[at] = char(bad[at] ^ 0x40);  // the data changed, the CRC not
    cases.push_back({"image data damaged", bad});
  }
  {
    std::string bad = good;
    // The end chunk has no body, so the byte right after its name is the first of its CRC.
    bad[bad.find("IEND") + 4] ^= 1;  // the end chunk's CRC
    cases.push_back({"end chunk CRC", bad});
  }
  cases.push_back({"cut short", good.substr(0, good.size() / 2)});
  cases.push_back({"bytes after the end", good + "trailing bytes"});
  {
    auto split = chunks;
    // Cuts the data into 7 bytes, the next 100 and the rest. Joined again they are the same
    // stream, so a reader has to carry its inflate state from one chunk to the next.
    std::string body = split[idat].second;
    split[idat].second = body.substr(0, 7);
    split.insert(split.begin() + long(idat) + 1, {"IDAT", body.substr(7, 100)});
    split.insert(split.begin() + long(idat) + 2, {"IDAT", body.substr(107)});
    cases.push_back({"data in three chunks", Build(split)});
    auto apart = split;
    // Puts a text chunk between the first and second data chunk. PNG asks for data chunks to
    // follow each other directly.
    apart.insert(apart.begin() + long(idat) + 1, {"tEXt", std::string("note\0x", 6)});
    cases.push_back({"data chunks apart", Build(apart)});
  }
  {
    auto extra = chunks;
    // The text chunk goes in at idat first, while that index still fits the list. The insertion
    // after the header then moves everything behind it by one.
    extra.insert(extra.begin() + long(idat), {"tEXt", std::string("Title\0y", 7)});
    extra.insert(extra.begin() + 1, {"gAMA", BigEndian32(45455)});
    cases.push_back({"ancillary chunks", Build(extra)});
    auto badName = chunks;
    // Chunk names may consist of letters only, so the digit makes this one invalid.
    badName.insert(badName.begin() + 1, {"t3Xt", "x"});
    cases.push_back({"chunk name with a digit", Build(badName)});
    auto unknown = chunks;
    // A capital first letter marks a chunk as critical, one that a decoder must understand to show
    // the picture.
    unknown.insert(unknown.begin() + 1, {"ZZZZ", "x"});
    cases.push_back({"unknown critical chunk", Build(unknown)});
    auto trns = Chunks(rgb);
    // Three 16-bit samples of zero, which name black as the transparent colour. This form belongs
    // to pictures of type RGB, so it is put into that file and not into the one with alpha.
    trns.insert(trns.begin() + 1, {"tRNS", std::string("\0\0\0\0\0\0", 6)});
    cases.push_back({"colour key chunk", Build(trns)});
    auto filter = chunks;
    // 100 rows, each a filter byte and 400 data bytes, that is 100 RGBA pixels. Offset 401 is
    // therefore the filter byte of the second row, where 0 to 4 are the defined values.
    std::string raw(size_t(100) * (400 + 1), '\0');
    raw[401] = 5;  // no such filter
    uLongf n = compressBound(uLong(raw.size()));
    std::string packed(n, '\0');
    // compress changes n from the size of the buffer to the length really used, and the substr
    // below cuts the buffer to it.
    compress(reinterpret_cast<Bytef*>(&packed[0]), &n, reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()));
    filter[idat].second = packed.substr(0, n);
    cases.push_back({"unknown filter type", Build(filter)});
    auto longer = filter;
    // Makes the filter valid again, so the one oddity left in this case is the 401 bytes of an
    // extra row behind the hundredth.
    raw[401] = 4;
    std::string more = raw + std::string(401, '\0');
    n = compressBound(uLong(more.size()));
    packed.assign(n, '\0');
    compress(reinterpret_cast<Bytef*>(&packed[0]), &n, reinterpret_cast<const Bytef*>(more.data()), uLong(more.size()));
    longer[idat].second = packed.substr(0, n);
    cases.push_back({"a row too many", Build(longer)});
  }
  for (const auto& [name, file] : cases) {
    int libPitch = 0, enginePitch = 0;
    std::string expected = LibpngRows(file, &libPitch);
    std::string got = EngineRows(file, &enginePitch);
    EXPECT_EQ(got == expected, true) << name << (expected.empty() ? " (libpng refuses it)" : "");
  }
}

namespace {

// The fixture decoded by libjpeg itself, as 0xFFRRGGBB.
std::vector<uint32_t> LibjpegDecode(const std::string& bytes, int* components) {
  // Uses libjpeg's standard error handler, which ends the process on a fatal error. Both callers
  // therefore first assert that the engine has decoded the bytes.
  jpeg_decompress_struct info;
  jpeg_error_mgr error;
  // The error manager has to be in place before jpeg_create_decompress, which may already report
  // through it.
  info.err = jpeg_std_error(&error);
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  jpeg_read_header(&info, TRUE);
  jpeg_start_decompress(&info);
  *components = info.output_components;
  std::vector<uint32_t> out;
  // One row buffer serves the whole picture; its pixels are copied to out before the next scanline
  // overwrites them.
  std::vector<unsigned char> row(info.output_width * info.output_components);
  while (info.output_scanline < info.output_height) {
    JSAMPROW r = row.data();
    jpeg_read_scanlines(&info, &r, 1);
    for (unsigned x = 0; x < info.output_width; ++x) {
      const unsigned char* p = row.data() + x * info.output_components;
      // The multiplication copies a grey byte to the three channels, 0x7f becoming 0x7f7f7f.
      out.push_back(info.output_components == 1 ? 0xff000000u | p[0] * 0x010101u
                                                 : 0xff000000u | p[0] << 16 | p[1] << 8 | p[2]);
    }
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return out;
}

}  // namespace

TEST(JpegReader, GreyColourAndProgressiveMatchTheLibrary) {
  struct Case {
    const char* file;
    int depth;
    uint32_t topLeftApprox;
  } cases[] = {{"grey.jpg", 8, 0xffffffff}, {"colour.jpg", 24, 0xffff0000}, {"progressive.jpg", 24, 0xffffff00}};
  for (const Case& c : cases) {
    std::string bytes = ReadFile(testsupport::SourceDir() + "/tests/fixtures/images/" + c.file);
    ASSERT_FALSE(bytes.empty()) << c.file;
    Decoded d;
    DecodeBytes(bytes, &d);
    ASSERT_EQ(d.result, 0) << c.file;
    EXPECT_EQ(d.image.format.colorBitDepth, c.depth) << c.file;
    EXPECT_EQ(d.image.width, 24);
    EXPECT_EQ(d.image.height, 16);
    EXPECT_EQ(d.image.pitch, 24 * d.image.format.pixelByte) << "no row padding";
    int components = 0;
    // Exact equality, not nearness: the engine has to give the library's pixel values bit for bit,
    // whichever of the three kinds of file it reads.
    EXPECT_EQ(AllArgb(d.image), LibjpegDecode(bytes, &components)) << c.file;
    uint32_t tl = Argb(d.image, 0, 0);
    // Compares the corner with the colour the fixture is known to show, channel by channel. The
    // margin of 12 allows for JPEG's loss. This check does not depend on the library's decode,
    // which the one above does.
    for (int shift = 0; shift < 24; shift += 8)
      EXPECT_NEAR(static_cast<int>((tl >> shift) & 0xff), static_cast<int>((c.topLeftApprox >> shift) & 0xff), 12)
          << c.file;
  }
}

TEST(JpegReader, CutFilesEndCleanAndOthersAreRefused) {
  std::string bytes = ReadFile(testsupport::SourceDir() + "/tests/fixtures/images/colour.jpg");
  Decoded cut;
  // ff da starts the scan, and what follows is picture data. Keeping the headers and half of that
  // data gives a file that can still be decoded, whereas the first 40 bytes alone cannot.
  size_t scan = bytes.find("\xff\xda");
  ASSERT_NE(scan, std::string::npos);
  DecodeBytes(bytes.substr(0, scan + (bytes.size() - scan) / 2), &cut);
  EXPECT_EQ(cut.result, 0) << "an end-of-image marker is supplied at the end of the data";
  Decoded header;
  DecodeBytes(bytes.substr(0, 40), &header);
  EXPECT_EQ(header.result, -1);
  Decoded cmyk;
  DecodeBytes(ReadFile(testsupport::SourceDir() + "/tests/fixtures/images/cmyk.jpg"), &cmyk);
  EXPECT_EQ(cmyk.result, -1) << "four-component files are not read";
  Decoded empty;
  DecodeBytes("", &empty);
  EXPECT_EQ(empty.result, -1);
}

// A file whose data ends early gives what the library gives, whatever picture it declares:
// the decoded part, then the library's grey, the same when the grey is filled in instead of
// decoded.
TEST(JpegReader, CutFilesGiveWhatTheLibraryGives) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const char* name : {"colour.jpg", "grey.jpg", "progressive.jpg"})
    files.emplace_back(name, ReadFile(testsupport::SourceDir() + "/tests/fixtures/images/" + name));
  // The colour file declaring a far taller and wider picture than its data holds.
  std::string tall = files[0].second;
  // ff c0 marks the baseline frame header. Behind the marker come two bytes of length and one of
  // precision, so height and width start at offset 5, two bytes each and high byte first.
  size_t frame = tall.find("\xff\xc0");
  ASSERT_NE(frame, std::string::npos);
  tall.replace(frame + 5, 4, Bytes({0x0f, 0xa0, 0x01, 0x2c}));  // 4000 rows of 300
  files.emplace_back("colour.jpg declaring 300 x 4000", tall);
  for (const auto& [name, bytes] : files) {
    // Cut in the last scan's data (a cut among a progressive file's tables is refused).
    const size_t scan = bytes.rfind("\xff\xda");
    ASSERT_NE(scan, std::string::npos) << name;
    for (int eighth = 1; eighth <= 8; ++eighth) {
      // Keeps the 20 bytes from the scan marker on plus one to eight eighths of the rest. The last
      // step is the whole file, which for the altered one still holds far too little data for its
      // 4000 rows.
      const std::string cut = bytes.substr(0, scan + 20 + (bytes.size() - scan - 20) * eighth / 8);
      Decoded d;
      DecodeBytes(cut, &d);
      ASSERT_EQ(d.result, 0) << name << " cut at " << cut.size();
      int components = 0;
      EXPECT_EQ(AllArgb(d.image) == LibjpegDecode(cut, &components), true) << name << " cut at " << cut.size();
    }
  }
}

// ---------------------------------------------------------------------------------------
// TGA

namespace {

// The fixed 18 bytes of a TGA header, with both origin fields at 0. The case that needs another
// origin writes its bytes by hand.
std::string TgaHeader(int idLength, int mapType, int type, int mapFirst, int mapLength, int mapBits, int width,
                      int height, int bits, int descriptor) {
  return Bytes({idLength, mapType, type}) + Le16(mapFirst) + Le16(mapLength) + Bytes({mapBits}) + Le16(0) +
         Le16(0) + Le16(width) + Le16(height) + Bytes({bits, descriptor});
}

// Takes 0xAARRGGBB and stores it low byte first. With 16 bits the top alpha bit and the top five
// bits of each colour remain: 0xff102030 gives 1, 2, 4, 6 and so 0x8886.
std::string TgaPixel(uint32_t argb, int bits) {
  if (bits == 16) {
    uint32_t v = (argb >> 31) << 15 | ((argb >> 19) & 31) << 10 | ((argb >> 11) & 31) << 5 | ((argb >> 3) & 31);
    return Le16(v);
  }
  std::string s = Bytes({static_cast<int>(argb & 0xff), static_cast<int>((argb >> 8) & 0xff),
                         static_cast<int>((argb >> 16) & 0xff)});
  if (bits == 32) s.push_back(static_cast<char>(argb >> 24));
  return s;
}

// What TgaPixel's loss leaves after reading back. At 16 bits 0xff102030 returns as 0xff102031,
// since 6 * 255 / 31 = 49, and an alpha of 0x80 becomes 0xff because its top bit is set. At 24
// bits the alpha is gone and reads as opaque.
uint32_t AsStored(uint32_t argb, int bits) {
  if (bits == 24) return argb | 0xff000000u;
  if (bits == 32) return argb;
  auto w = [](uint32_t c) { return (c >> 3) * 255 / 31; };
  return ((argb >> 31) ? 0xff000000u : 0) | w((argb >> 16) & 0xff) << 16 | w((argb >> 8) & 0xff) << 8 | w(argb & 0xff);
}

}  // namespace

TEST(TgaReader, TypesDepthsAndOrigins) {
  // A 3 x 2 picture in screen order (top row first).
  const uint32_t screen[6] = {0xff102030, 0x80405060, 0xff708090, 0x00a0b0c0, 0xffd0e0f0, 0xff112233};
  for (int type : {1, 2, 9, 10}) {
    for (int bits : {16, 24, 32}) {
      for (int descriptor : {0x00, 0x20, 0x10, 0x30}) {
        bool mapped = type == 1 || type == 9, rle = type >= 9;
        // File order: rows bottom-up unless bit 5, columns right-to-left when bit 4.
        std::vector<int> order;
        // order[k] is the screen index of the k-th pixel in the file. Descriptor 0 gives 3, 4, 5,
        // 0, 1, 2; with 0x10 it is 5, 4, 3, 2, 1, 0; with 0x20 it is simply 0 to 5.
        for (int fy = 0; fy < 2; ++fy)
          for (int fx = 0; fx < 3; ++fx) {
            int y = (descriptor & 0x20) ? fy : 1 - fy;
            int x = (descriptor & 0x10) ? 2 - fx : fx;
            order.push_back(y * 3 + x);
          }
        std::string body;
        std::string map;
        // The colour map starts at index 5 instead of 0, so mapped pixels are the values 5 to 10.
        // A reader that ignored the first index would look up the wrong colours.
        const int first = 5;
        if (mapped)
          for (uint32_t c : screen) map += TgaPixel(c, bits);
        std::vector<std::string> values;
        for (int i : order) values.push_back(mapped ? Bytes({first + i}) : TgaPixel(screen[i], bits));
        if (!rle) {
          for (const auto& v : values) body += v;
        } else {
          // A raw packet of 2, then a run of 1 and a raw packet of 3 (runs cross nothing).
          body += Bytes({0x01}) + values[0] + values[1];
          // The high bit marks a run and the low seven bits hold the count less one, so 0x80
          // repeats the next value once and 0x02 announces three raw values.
          body += Bytes({0x80}) + values[2];
          body += Bytes({0x02}) + values[3] + values[4] + values[5];
        }
        // The header announces a 3-byte identification, which the reader has to skip before the
        // map. Mapped files have 8 bits per pixel and give their colour depth as the depth of the
        // map entries.
        std::string file = TgaHeader(3, mapped, type, mapped ? first : 0, mapped ? 6 : 0, mapped ? bits : 0, 3, 2,
                                      mapped ? 8 : bits, descriptor) +
                           "ID!" + map + body;
        Decoded d;
        DecodeBytes(file, &d);
        ASSERT_EQ(d.result, 0) << type << " " << bits << " " << descriptor;
        // Holds for mapped files too: the image has the depth of the map's colours, not the 8 bits
        // of its indices.
        EXPECT_EQ(d.image.format.colorBitDepth, bits);
        std::vector<uint32_t> expect;
        for (uint32_t c : screen) expect.push_back(AsStored(c, bits));
        EXPECT_EQ(AllArgb(d.image), expect) << "type " << type << " bits " << bits << " descriptor " << descriptor;
      }
    }
  }
}

TEST(TgaReader, FooterRunsAcrossRowsAndRefusals) {
  // 0x83 is the run bit plus a count of 3 + 1. The rows are 2 pixels wide, so a reader that ended
  // runs at the row's end would lack data for the second row.
  std::string pixels = Bytes({0x83, 1, 2, 3});  // one run of 4 pixels across both rows
  std::string file = TgaHeader(0, 0, 10, 0, 0, 0, 2, 2, 24, 0x20) + pixels;
  // The 26-byte footer of newer TGA files: two offsets of 0, the signature, a full stop and a zero
  // byte. It follows the pixel data and must not disturb it.
  std::string footer = Le32(0) + Le32(0) + "TRUEVISION-XFILE" + ".";
  footer.push_back('\0');
  Decoded d;
  DecodeBytes(file + footer, &d);
  ASSERT_EQ(d.result, 0);
  EXPECT_EQ(AllArgb(d.image), std::vector<uint32_t>(4, 0xff030201));
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"grey type 3", TgaHeader(0, 0, 3, 0, 0, 0, 2, 2, 8, 0) + std::string(4, '\0')},
      {"type 11", TgaHeader(0, 0, 11, 0, 0, 0, 2, 2, 8, 0) + std::string(4, '\0')},
      {"x origin", Bytes({0, 0, 2, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0, 24, 0}) + std::string(3, '\0')},
      {"15 bits", TgaHeader(0, 0, 2, 0, 0, 0, 1, 1, 15, 0) + std::string(2, '\0')},
      {"too wide", TgaHeader(0, 0, 2, 0, 0, 0, 8193, 1, 24, 0) + std::string(8193 * 3, '\0')},
      {"cut run", TgaHeader(0, 0, 10, 0, 0, 0, 2, 2, 24, 0) + Bytes({0x81, 1, 2})},
      {"map past 256", TgaHeader(0, 1, 1, 250, 10, 24, 1, 1, 8, 0) + std::string(31, '\0')},
  };
  // Where a limit is tested the data is otherwise complete. The map case has its 30 map bytes and
  // 1 pixel, but entries 250 to 259 pass the 256 an index byte can reach.
  for (const Case& c : cases) {
    Decoded r;
    DecodeBytes(c.bytes, &r);
    EXPECT_EQ(r.result, -1) << c.what;
  }
}

// ---------------------------------------------------------------------------------------
// DDS

namespace {

// Builds the 4-byte magic, the 124-byte header and the data. Height comes before width in the
// file, unlike in the parameter list.
std::string Dds(int width, int height, uint32_t flags, uint32_t pfFlags, const std::string& fourCC, int bits,
                uint32_t r, uint32_t g, uint32_t b, uint32_t a, uint32_t pitch, int mipmaps, uint32_t caps,
                const std::string& data) {
  std::string d = "DDS " + Le32(124) + Le32(flags) + Le32(height) + Le32(width) + Le32(pitch) + Le32(0) +
                  Le32(mipmaps) + std::string(44, '\0');
  std::string cc = fourCC;
  // Brings the code to exactly four bytes, so "" becomes four zeros and the fields behind it keep
  // their places. Numeric codes are passed as Le32 strings and go through unchanged.
  cc.resize(4, '\0');
  d += Le32(32) + Le32(pfFlags) + cc + Le32(bits) + Le32(r) + Le32(g) + Le32(b) + Le32(a);
  d += Le32(caps) + std::string(16, '\0');
  return d + data;
}

// A mipmap count above 0 also sets the matching bits in the flags and the caps; without one all
// three are 0. Pixel format flag 4 says that the FourCC decides.
std::string Dxt(int width, int height, const char* kind, const std::string& blocks, int mipmaps = 0) {
  uint32_t flags = mipmaps ? 0x20000u : 0;
  uint32_t caps = mipmaps ? 0x400008u : 0;
  return Dds(width, height, flags, 4, kind, 0, 0, 0, 0, 0, 0, mipmaps, caps, blocks);
}

}  // namespace

TEST(DdsReader, DxtBlocksExpandToKnownColours) {
  // Colour endpoints: c0 = pure red (0xf800), c1 = pure blue (0x001f).
  std::string red_blue = Le16(0xf800) + Le16(0x001f);
  // Texel indices by row: 0 1 2 3 in every row.
  std::string indices = Bytes({0xe4, 0xe4, 0xe4, 0xe4});
  // The third and fourth colours lie one and two thirds of the way from red to blue: 2 * 255 / 3 =
  // 170 = 0xaa and 255 / 3 = 85 = 0x55. The index byte 0xe4 is 11 10 01 00, read from the low bits
  // up, hence 0, 1, 2, 3.
  const uint32_t four[4] = {0xffff0000, 0xff0000ff, 0xffaa0055, 0xff5500aa};
  {
    Decoded d;
    DecodeBytes(Dxt(4, 4, "DXT1", red_blue + indices), &d);
    ASSERT_EQ(d.result, 0);
    // Decoding leaves the blocks as they are, with 4 bits per pixel and no pitch.
    // ExpandCompressedImage then replaces them in the same image with 4-byte pixels, so the pitch
    // becomes 16.
    EXPECT_EQ(d.image.format.compression, 1);
    EXPECT_EQ(d.image.format.colorBitDepth, 4);
    EXPECT_EQ(d.image.pitch, 0);
    ASSERT_EQ(ExpandCompressedImage(&d.image), 0);
    EXPECT_EQ(d.image.format.compression, 0);
    EXPECT_EQ(d.image.pitch, 16);
    for (int x = 0; x < 4; ++x) EXPECT_EQ(Argb(d.image, x, 2), four[x]) << x;
  }
  {
    // c0 <= c1 selects three colours and transparent black.
    Decoded d;
    DecodeBytes(Dxt(4, 4, "DXT1", Le16(0x001f) + Le16(0xf800) + indices), &d);
    ASSERT_EQ(d.result, 0);
    ASSERT_EQ(ExpandCompressedImage(&d.image), 0);
    // Index 2 is now the halfway colour, 255 / 2 = 127 = 0x7f in red and blue.
    EXPECT_EQ(Argb(d.image, 2, 0), 0xff7f007fu);
    EXPECT_EQ(Argb(d.image, 3, 0), 0x00000000u);
  }
  {
    // DXT3: explicit alpha nibbles 0, 5, 10, 15 along each row.
    std::string alpha;
    // The low nibble belongs to the left pixel: 0x50 holds 0 then 5, 0xfa holds 10 then 15.
    // Nibbles widen by 17, so 5 gives 0x55 and 10 gives 0xaa.
    for (int row = 0; row < 4; ++row) alpha += Bytes({0x50, 0xf0 | 0x0a});
    Decoded d;
    DecodeBytes(Dxt(4, 4, "DXT3", alpha + red_blue + indices), &d);
    ASSERT_EQ(d.result, 0);
    ASSERT_EQ(ExpandCompressedImage(&d.image), 0);
    const uint32_t alphas[4] = {0x00, 0x55, 0xaa, 0xff};
    for (int x = 0; x < 4; ++x) EXPECT_EQ(Argb(d.image, x, 1), (four[x] & 0xffffff) | alphas[x] << 24) << x;
  }
  {
    // DXT5: a0 = 255, a1 = 0, eight-step ramp; codes 0, 1, 2, 7 in the first row.
    uint64_t codes = 0 | 1 << 3 | 2 << 6 | 7 << 9;
    // The block starts with the two end values, followed by sixteen 3-bit codes packed from the
    // low bit up into six bytes. The first end being the larger one selects the eight-step ramp,
    // on which code 2 is 6 * 255 / 7 = 218 and code 7 is 255 / 7 = 36.
    std::string alpha = Bytes({255, 0});
    for (int i = 0; i < 6; ++i) alpha.push_back(static_cast<char>(codes >> (8 * i)));
    Decoded d;
    DecodeBytes(Dxt(4, 4, "DXT5", alpha + red_blue + indices), &d);
    ASSERT_EQ(d.result, 0);
    ASSERT_EQ(ExpandCompressedImage(&d.image), 0);
    const uint32_t alphas[4] = {255, 0, 6 * 255 / 7, 1 * 255 / 7};
    for (int x = 0; x < 4; ++x) EXPECT_EQ(Argb(d.image, x, 0) >> 24, alphas[x]) << x;
  }
}

TEST(DdsReader, DataSizeAndMipmaps) {
  // DXT5 64 x 64 without mipmaps reads exactly 4096 bytes.
  Decoded exact;
  // 16 x 16 blocks of 16 bytes make 4096, and the next case shows that one byte less is refused.
  DecodeBytes(Dxt(64, 64, "DXT5", std::string(4096, '\x11')), &exact);
  EXPECT_EQ(exact.result, 0);
  EXPECT_EQ(exact.image.mipmapCount, 0);
  Decoded shortData;
  DecodeBytes(Dxt(64, 64, "DXT5", std::string(4095, '\x11')), &shortData);
  EXPECT_EQ(shortData.result, -1);
  // With mipmaps 64, 32, 16, 8: 4096 + 1024 + 256 + 64.
  Decoded mips;
  DecodeBytes(Dxt(64, 64, "DXT5", std::string(4096 + 1024 + 256 + 64, '\x22'), 4), &mips);
  ASSERT_EQ(mips.result, 0);
  EXPECT_EQ(mips.image.mipmapCount, 4);
  Decoded mipsShort;
  // The full-size picture is complete here and one byte of the smallest level is missing. The file
  // is refused all the same.
  DecodeBytes(Dxt(64, 64, "DXT5", std::string(4096 + 1024 + 256 + 63, '\x22'), 4), &mipsShort);
  EXPECT_EQ(mipsShort.result, -1);
  // Odd sizes cover their partial edge blocks: 6 x 5 is 2 x 2 blocks.
  Decoded odd;
  // Four blocks of 8 bytes, the 32 given.
  DecodeBytes(Dxt(6, 5, "DXT1", std::string(32, '\x00')), &odd);
  ASSERT_EQ(odd.result, 0);
  EXPECT_EQ(ExpandCompressedImage(&odd.image), 0);
  EXPECT_EQ(odd.image.width, 6);
}

TEST(DdsReader, MaskedAndNumericFormats) {
  // RGB flag with 5-6-5 masks and the pitch flag (rows padded to 8 bytes).
  std::string rows = Le16(0xf800) + Le16(0x07e0) + Le32(0) + Le16(0x001f) + Le16(0xffff) + Le32(0);
  Decoded rgb;
  // Two pixels take 4 bytes, yet the declared pitch is 8. Each row has 4 zero bytes of filler,
  // which would show up as black pixels in the second row if the pitch were ignored.
  DecodeBytes(Dds(2, 2, 8, 0x40, "", 16, 0xf800, 0x7e0, 0x1f, 0, 8, 0, 0, rows), &rgb);
  ASSERT_EQ(rgb.result, 0);
  EXPECT_EQ(rgb.image.pitch, 8);
  EXPECT_EQ(AllArgb(rgb.image), (std::vector<uint32_t>{0xffff0000, 0xff00ff00, 0xff0000ff, 0xffffffff}));
  // Numeric code 21 (A8R8G8B8) needs the flags to be exactly FourCC.
  Decoded argb;
  DecodeBytes(Dds(1, 1, 0, 4, Le32(21), 0, 0, 0, 0, 0, 0, 0, 0, Le32(0x80112233)), &argb);
  ASSERT_EQ(argb.result, 0);
  EXPECT_EQ(Argb(argb.image, 0, 0), 0x80112233u);
  Decoded notExact;
  DecodeBytes(Dds(1, 1, 0, 4 | 1, Le32(21), 0, 0, 0, 0, 0, 0, 0, 0, Le32(0x80112233)), &notExact);
  EXPECT_EQ(notExact.result, -1);
  // Code 27 is 3-3-2 in one byte: read as palette entries that hold those colours.
  Decoded small;
  // 0xe0 sets the three red bits. 0x1f sets the three green and two blue ones, which full scale
  // turns into cyan.
  DecodeBytes(Dds(2, 1, 0, 4, Le32(27), 0, 0, 0, 0, 0, 0, 0, 0, Bytes({0xe0, 0x1f})), &small);
  ASSERT_EQ(small.result, 0);
  EXPECT_EQ(AllArgb(small.image), (std::vector<uint32_t>{0xffff0000, 0xff00ffff}));
  // Code 32 (A8B8G8R8): red in the low byte.
  Decoded abgr;
  DecodeBytes(Dds(1, 1, 0, 4, Le32(32), 0, 0, 0, 0, 0, 0, 0, 0, Le32(0xff332211)), &abgr);
  ASSERT_EQ(abgr.result, 0);
  EXPECT_EQ(Argb(abgr.image, 0, 0), 0xff112233u);
  // Code 23 is R5G6B5: six bits of green below five of red, five of blue at the bottom.
  Decoded r5g6b5;
  // The last pixel has just the lowest green bit set: 1 * 255 / 63 = 4, so 0xff000400. It fails if
  // green is read as five bits or at the wrong place.
  DecodeBytes(Dds(4, 1, 0, 4, Le32(23), 0, 0, 0, 0, 0, 0, 0, 0,
                  Le16(0xf800) + Le16(0x07e0) + Le16(0x001f) + Le16(0x0020)),
              &r5g6b5);
  ASSERT_EQ(r5g6b5.result, 0);
  EXPECT_EQ(AllArgb(r5g6b5.image), (std::vector<uint32_t>{0xffff0000, 0xff00ff00, 0xff0000ff, 0xff000400}));
  Decoded unknown;
  DecodeBytes(Dds(1, 1, 0, 4, "ATI2", 0, 0, 0, 0, 0, 0, 0, 0, std::string(16, '\0')), &unknown);
  EXPECT_EQ(unknown.result, -1);
}

// ---------------------------------------------------------------------------------------
// BGRA

TEST(BgraReader, EightAndSixteenBitChannels) {
  // Behind the name come four channel widths packed in one number, then width and height.
  std::string header8 = "BGRA" + Le32(0x08080808) + Le32(2) + Le32(1);
  Decoded d8;
  DecodeBytes(header8 + Bytes({1, 2, 3, 4, 5, 6, 7, 8}), &d8);
  ASSERT_EQ(d8.result, 0);
  EXPECT_EQ(d8.image.pitch, 8);
  EXPECT_EQ(AllArgb(d8.image), (std::vector<uint32_t>{0x04030201, 0x08070605}));
  std::string header16 = "BGRA" + Le32(0x10101010) + Le32(1) + Le32(2);
  Decoded d16;
  // Channels are 16 bits, low byte first, so the first one is 0x10ff. It comes out as 0x10: the
  // low byte is cut off, not rounded up to 0x11.
  DecodeBytes(header16 + Bytes({0xff, 0x10, 0x00, 0x20, 0x7f, 0x30, 0x01, 0x40}) +
                  Bytes({0, 0xaa, 0, 0xbb, 0, 0xcc, 0, 0xdd}),
              &d16);
  ASSERT_EQ(d16.result, 0);
  EXPECT_EQ(AllArgb(d16.image), (std::vector<uint32_t>{0x40302010, 0xddccbbaa})) << "high bytes kept";
  Decoded bad;
  // One of the four channel widths is 0, which is neither of the accepted layouts.
  DecodeBytes("BGRA" + Le32(0x08080800) + Le32(1) + Le32(1) + Le32(0), &bad);
  EXPECT_EQ(bad.result, -1);
  Decoded cut;
  DecodeBytes(header8 + Bytes({1, 2, 3, 4, 5, 6, 7}), &cut);
  EXPECT_EQ(cut.result, -1);
  Decoded huge;
  // In 32-bit arithmetic 0x7fffffff * 0x7fffffff * 4 wraps round to 4, just the number of data
  // bytes supplied. A size check done in 32 bits would let this file through.
  DecodeBytes("BGRA" + Le32(0x08080808) + Le32(0x7fffffff) + Le32(0x7fffffff) + Le32(0), &huge);
  EXPECT_EQ(huge.result, -1);
}

// ---------------------------------------------------------------------------------------
// Decoding entry points

TEST(DecodeImageFile, AlphaCompanion) {
  ScratchDir dir("companion");
  std::filesystem::create_directories("dat");
  std::string shared = testsupport::SharedDir() + "/conformance/";
  WriteFile("dat/title.dat", ReadFile(shared + "bmpsuite/g/rgb24.bmp"));
  WriteFile("dat/title_a.dat", ReadFile(shared + "pngsuite/basn0g08.png"));
  WriteFile("dat/solo.dat", ReadFile(shared + "bmpsuite/g/rgb24.bmp"));
  WriteFile("dat/badalpha.dat", ReadFile(shared + "bmpsuite/g/rgb24.bmp"));
  WriteFile("dat/badalpha_a.dat", "not a picture");
  BASEIMAGE image{}, alpha{};
  // 0 means that picture and companion were both decoded, 1 that there is a picture alone, and a
  // negative value that there is none.
  EXPECT_EQ(DecodeImageFile("dat//title.dat", &image, &alpha), 0);
  EXPECT_NE(alpha.pixels, nullptr);
  EXPECT_EQ(alpha.format.pixelByte, 1);
  FreeBaseImage(&image);
  FreeBaseImage(&alpha);
  EXPECT_EQ(alpha.pixels, nullptr);
  EXPECT_EQ(DecodeImageFile("dat//solo.dat", &image, &alpha), 1);
  EXPECT_EQ(alpha.pixels, nullptr);
  EXPECT_EQ(alpha.width, 0);
  FreeBaseImage(&image);
  // A companion that exists but cannot be decoded is treated like a missing one and does not spoil
  // the picture.
  EXPECT_EQ(DecodeImageFile("dat/badalpha.dat", &image, &alpha), 1);
  FreeBaseImage(&image);
  EXPECT_EQ(DecodeImageFile("dat/none.dat", &image, &alpha), -1);
  EXPECT_EQ(image.pixels, nullptr);
}

TEST(DecodeImageFile, CompanionPaths) {
  g_engine.charSetCode = 1;
  struct Case {
    const char* path;
    const char* companion;
  } cases[] = {
      {"dat//title.dat", "dat//title_a.dat"},
      {"noext", "noext_a"},
      {"dir.v2/name", "dir.v2/name_a"},
      {"../dat/x", "../dat/x_a"},
      {"a.b.c", "a.b_a.c"},
      {"表.dat", "表_a.dat"},
      {"dat\\ソ", "dat\\ソ_a"},
  };
  // "_a" goes before the last dot of the last path part. A dot in a directory name does not count,
  // so dir.v2/name gets it at the end, as do names without an extension.
  for (const Case& c : cases) {
    char out[64];
    ASSERT_EQ(MakeAlphaCompanionPath(c.path, out, sizeof out), 0);
    EXPECT_STREQ(out, c.companion) << c.path;
  }
  // "abcd_a" and its closing zero need 7 bytes, one more than there is room for.
  char tiny[6];
  EXPECT_EQ(MakeAlphaCompanionPath("abcd", tiny, sizeof tiny), -1);
}

namespace {
// Never reset, so the test below, which expects 1 after its first decode, counts on no earlier
// decode having gone through CountingLoader.
int g_loaderCalls = 0;
// Refuses on purpose after leaving a mess behind, to show that the decoder rewinds the stream and
// clears the image between readers. EXPECT is used because ASSERT cannot return from a function
// with a result.
int CountingLoader(const StreamData* stream, BASEIMAGE* image) {
  ++g_loaderCalls;
  EXPECT_EQ(StreamTell(stream), 0);
  char b[3];
  StreamRead(b, 1, 3, stream);  // moves the stream; the next reader must start at 0 again
  image->width = 99;            // and find a cleared image
  return -1;
}
// Takes whatever it is given without reading the stream. The pixels come from MemAlloc because the
// image is later released through FreeBaseImage like a picture from the built-in readers.
int AcceptingLoader(const StreamData*, BASEIMAGE* image) {
  MakeXRGB8ColorData(&image->format);
  image->width = image->height = 1;
  image->pitch = 4;
  image->pixels = MemAlloc(4, __FILE__, __LINE__);
  std::memset(image->pixels, 0x7f, 4);
  return 0;
}
}  // namespace

TEST(DecodeImageStream, ProgramLoadersComeFirstAndEveryReaderStartsClean) {
  ASSERT_EQ(AddImageLoader(CountingLoader), 0);
  std::string bmp = Bmp(1, 1, 24, 0, "", Bytes({1, 2, 3, 0}));
  Decoded d;
  DecodeBytes(bmp, &d);
  ASSERT_EQ(d.result, 0);
  EXPECT_EQ(g_loaderCalls, 1);
  // 1 and not the 99 the refusing loader wrote, so the BMP reader began with a clean image and
  // from the start of the stream.
  EXPECT_EQ(d.image.width, 1);
  ASSERT_EQ(AddImageLoader(AcceptingLoader), 0);
  Decoded e;
  // CountingLoader is still registered in front and refuses; then AcceptingLoader answers before
  // the BMP reader is asked.
  DecodeBytes(bmp, &e);
  EXPECT_EQ(Raw(e.image, 0, 0), 0x7f7f7f7fu) << "a program loader wins over the built-in readers";
  EXPECT_EQ(RemoveImageLoader(AcceptingLoader), 0);
  EXPECT_EQ(RemoveImageLoader(AcceptingLoader), -1);
  // Starts at 1 because one CountingLoader is already registered. Nine more fill the ten places,
  // and the next is refused.
  for (int i = 1; i < 10; ++i) EXPECT_EQ(AddImageLoader(CountingLoader), 0);
  EXPECT_EQ(AddImageLoader(CountingLoader), -1) << "ten program loaders at most";
  // The same function can be registered several times and one removal takes out one entry. The
  // list is shared by the whole program, so it has to be empty again for the tests that follow.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(RemoveImageLoader(CountingLoader), 0);
}

// Pictures decoded ahead on a worker are the pictures DecodeImageFile makes itself, with the
// same answers for companions, damage and missing files, in any order they are asked for.
TEST(PreloadPictureFiles, GivesWhatDecodingGivesInAnyOrder) {
  ScratchDir dir("preload");
  std::filesystem::create_directories("dat");
  std::string shared = testsupport::SharedDir() + "/conformance/";
  WriteFile("dat/title.dat", ReadFile(shared + "bmpsuite/g/rgb24.bmp"));
  WriteFile("dat/title_a.dat", ReadFile(shared + "pngsuite/basn0g08.png"));
  WriteFile("dat/png.dat", ReadFile(shared + "pngsuite/basn6a08.png"));
  WriteFile("dat/cut.dat", ReadFile(shared + "pngsuite/basn2c08.png").substr(0, 200));
  // The signature is right but no usable chunk follows, so the file is recognised as PNG and then
  // fails.
  WriteFile("dat/damaged.dat", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, '\x55'));
  WriteFile("dat/badalpha.dat", ReadFile(shared + "bmpsuite/g/rgb24.bmp"));
  WriteFile("dat/badalpha_a.dat", "not a picture");
  // Big pictures, more than the worker holds ahead at once, so that asking for the last one
  // first must not wait behind the others.
  for (int i = 0; i < 4; ++i)
    WriteFile("dat/big" + std::to_string(i) + ".dat",
              "BGRA" + Le32(0x08080808u) + Le32(1200) + Le32(1000) + std::string(size_t(1200) * 1000 * 4, char(i)));
  // png.dat is listed twice and none.dat was never written. The numbers used further down are
  // places in this list.
  std::vector<std::string> names = {"dat//title.dat", "dat//png.dat", "dat//damaged.dat", "dat//badalpha.dat",
                                    "dat//none.dat",  "dat//big0.dat", "dat//big1.dat", "dat//big2.dat",
                                    "dat//big3.dat",  "dat//png.dat",  "dat//cut.dat"};
  struct Answer {
    int result;
    std::vector<uint32_t> image, alpha;
  };
  // Decodes once, copies the pixels into vectors and frees both images, so answers can be compared
  // later without holding engine memory. It also checks that a negative result and missing pixels
  // go together.
  auto decode = [](const std::string& name, bool withAlpha) {
    BASEIMAGE image{}, alpha{};
    Answer a;
    a.result = DecodeImageFile(name.c_str(), &image, withAlpha ? &alpha : nullptr);
    if (image.pixels) a.image = AllArgb(image);
    if (alpha.pixels) a.alpha = AllArgb(alpha);
    EXPECT_EQ(a.result < 0, image.pixels == nullptr) << name;
    FreeBaseImage(&image);
    FreeBaseImage(&alpha);
    return a;
  };
  // The reference answers are taken before preloading starts, so they come from the ordinary way
  // of decoding.
  std::vector<Answer> plain;
  for (const std::string& n : names) plain.push_back(decode(n, true));
  ASSERT_EQ(plain[0].result, 0);
  ASSERT_EQ(plain[2].result, -1);
  ASSERT_EQ(plain[3].result, 1);
  ASSERT_EQ(plain[4].result, -1);
  ASSERT_EQ(plain[8].result, 1);

  // Counted after the reference images are freed, as the level that the end of the preload has to
  // return to.
  size_t before = GetMemoryBlockCount();
  // The pointers lead into names, which outlives the preload and is not changed meanwhile.
  std::vector<const char*> list;
  for (const std::string& n : names) list.push_back(n.c_str());
  PreloadPictureFiles(list.data(), int(list.size()));
  // The last big picture is asked for first. Places 6 and 7 are left out, so two preloaded
  // pictures are still untaken when EndPicturePreload has to free them.
  for (size_t i : {size_t(8), size_t(0), size_t(4), size_t(2), size_t(1), size_t(9), size_t(3), size_t(5), size_t(10)}) {
    Answer a = decode(names[i], true);
    EXPECT_EQ(a.result, plain[i].result) << names[i];
    EXPECT_EQ(a.image, plain[i].image) << names[i];
    EXPECT_EQ(a.alpha, plain[i].alpha) << names[i];
  }
  // Passes a null companion pointer for a file that has one. The answer changes from 0 to 1,
  // although the preload was asked for the same file.
  Answer noAlpha = decode("dat//title.dat", false);
  EXPECT_EQ(noAlpha.result, 1) << "without a place for the companion, only the picture";
  EndPicturePreload();
  EXPECT_EQ(GetMemoryBlockCount(), before) << "pictures nobody took are freed";
  // Decoding goes on normally after the preload has ended, here for a file that does not exist.
  Answer after = decode("dat//big6.dat", true);
  EXPECT_EQ(after.result, -1);
}

TEST(PreloadPictureFiles, ProgramLoadersStillDecideWhileOrAfterPreloading) {
  ScratchDir dir("preload-loader");
  WriteFile("pic.dat", ReadFile(testsupport::SharedDir() + "/conformance/bmpsuite/g/rgb24.bmp"));
  const char* list[] = {"pic.dat"};
  PreloadPictureFiles(list, 1);
  // Added after the preload was started, so a BMP result may already be waiting. The loader's 1 x
  // 1 picture has to win over it.
  ASSERT_EQ(AddImageLoader(AcceptingLoader), 0);
  BASEIMAGE image{};
  EXPECT_EQ(DecodeImageFile("pic.dat", &image, nullptr), 1);
  EXPECT_EQ(image.width, 1) << "the program loader added after the preload is used";
  FreeBaseImage(&image);
  PreloadPictureFiles(list, 1);  // nothing is preloaded while a program loader is there
  EXPECT_EQ(DecodeImageFile("pic.dat", &image, nullptr), 1);
  EXPECT_EQ(image.width, 1);
  FreeBaseImage(&image);
  // Removed again because loaders apply to later decodes in the whole program.
  EXPECT_EQ(RemoveImageLoader(AcceptingLoader), 0);
  EndPicturePreload();
}

// ---------------------------------------------------------------------------------------
// Formats and conversion

TEST(PixelFormat, MakeColorDataFillsWidthsLocationsAndNone) {
  PIXELFORMAT f{};
  // The bits of the pixel size that no mask covers are collected as the none field. Here the masks
  // cover the lower 24 of 32 bits, which leaves 0xff000000.
  MakeColorData(&f, 32, 0xff0000, 0xff00, 0xff, 0);
  EXPECT_EQ(f.pixelByte, 4);
  EXPECT_EQ(f.redLoc, 16);
  EXPECT_EQ(f.redWidth, 8);
  EXPECT_EQ(f.alphaWidth, 0);
  EXPECT_EQ(f.alphaLoc, 0);
  EXPECT_EQ(f.noneMask, 0xff000000u);
  EXPECT_EQ(f.noneLoc, 24);
  EXPECT_EQ(f.noneWidth, 8);
  MakeColorData(&f, 16, 0xf800, 0x7e0, 0x1f, 0);
  EXPECT_EQ(f.greenWidth, 6);
  EXPECT_EQ(f.greenLoc, 5);
  EXPECT_EQ(f.noneMask, 0u);
  MakeColorData(&f, 16, 0xf00, 0xf0, 0xf, 0);  // X4R4G4B4
  EXPECT_EQ(f.noneMask, 0xf000u);
  EXPECT_EQ(f.noneLoc, 12);
  EXPECT_EQ(f.noneWidth, 4);
  MakeColorData(&f, 32, 0x3ff, 0xffc00, 0x3ff00000, 0xc0000000u);
  EXPECT_EQ(f.redWidth, 10);
  EXPECT_EQ(f.blueLoc, 20);
  EXPECT_EQ(f.alphaWidth, 2);
  EXPECT_EQ(f.noneMask, 0u);
}

TEST(PixelFormat, PackColor) {
  PIXELFORMAT f{};
  MakeXRGB8ColorData(&f);
  // Bits without a channel are set to ones, which gives the leading ff although the alpha passed
  // is 0.
  EXPECT_EQ(PackColor(&f, 255, 0, 0, 0), 0xffff0000u);
  MakeR5G6B5ColorData(&f);
  EXPECT_EQ(PackColor(&f, 255, 255, 255, 0), 0xffffu);
  MakeARGB8ColorData(&f);
  EXPECT_EQ(PackColor(&f, 1, 2, 3, 0x80), 0x80010203u);
  MakeA1R5G5B5ColorData(&f);
  // Narrowing drops low bits: red 0xff gives 31 at bit 10, blue 0x08 gives 1, and alpha 0x7f has
  // its top bit clear, so it becomes 0.
  EXPECT_EQ(PackColor(&f, 0xff, 0, 0x08, 0x7f), 0x7c01u);
  MakeColorData(&f, 32, 0x3ff, 0xffc00, 0x3ff00000, 0);
  // Widening to ten bits shifts up by two and leaves the low bits empty, so 255 gives 0x3fc and
  // not the full 0x3ff.
  EXPECT_EQ(PackColor(&f, 255, 0, 0, 0) & 0x3ff, 0x3fcu);
  // Palette: nearest entry by squared distance, the lowest index on a tie.
  MakePaletteColorData(&f);
  std::memset(f.palette, 0, sizeof f.palette);
  // The entry's order is blue, green, red, alpha, so these are reds. Red 205 is 25 away from
  // entries 3 and 9 and 225 from entry 7; red 212 is 144 away from the first two and 64 from entry
  // 7.
  f.palette[3] = {0, 0, 200, 0};
  f.palette[7] = {0, 0, 220, 0};
  f.palette[9] = {0, 0, 200, 0};
  EXPECT_EQ(PackColor(&f, 205, 0, 0, 0), 3u);
  EXPECT_EQ(PackColor(&f, 212, 0, 0, 0), 7u);
  EXPECT_EQ(PackColor(&f, 0, 0, 0, 0), 0u);
}

TEST(PixelFormat, MirrorEveryPixelSize) {
  for (int bytes = 1; bytes <= 4; ++bytes) {
    BASEIMAGE image{};
    MakeColorData(&image.format, bytes * 8, 0, 0, 0, 0);
    image.width = 3;
    image.height = 2;
    // One byte of padding per row, so a row mirrored over its whole pitch instead of its width
    // would be found out.
    image.pitch = 3 * bytes + 1;
    std::vector<uint8_t> pixels(image.pitch * 2);
    // At most 26 bytes, so each has a value of its own and a misplaced one cannot go unnoticed.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i);
    std::vector<uint8_t> before = pixels;
    image.pixels = pixels.data();
    ASSERT_EQ(MirrorBaseImage(&image), 0);
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < 3; ++x)
        EXPECT_EQ(std::memcmp(&pixels[y * image.pitch + x * bytes], &before[y * image.pitch + (2 - x) * bytes], bytes), 0);
      EXPECT_EQ(pixels[y * image.pitch + 3 * bytes], before[y * image.pitch + 3 * bytes]) << "padding untouched";
    }
  }
  BASEIMAGE empty{};
  EXPECT_EQ(MirrorBaseImage(&empty), -1);
}

namespace {

// A picture of repeatable noise. The vector owns the pixels and the image merely points into it,
// so FreeBaseImage must not be called on it and a copied Picture would point into the original.
struct Picture {
  BASEIMAGE image{};
  std::vector<uint8_t> pixels;
  Picture(void (*make)(PIXELFORMAT*), int width, int height, uint32_t seed) {
    make(&image.format);
    image.width = width;
    image.height = height;
    // The 3 extra bytes make rows start at odd addresses and let code that confuses pitch with
    // width show itself.
    image.pitch = width * image.format.pixelByte + 3;
    pixels.resize(image.pitch * height);
    uint32_t s = seed;
    for (auto& p : pixels) p = static_cast<uint8_t>((s = s * 1103515245 + 12345) >> 16);
    image.pixels = pixels.data();
    // The factors are odd, so each channel runs through all 256 values and no two entries share a
    // colour. This also overwrites the palette of formats that came with one.
    for (int i = 0; i < 256; ++i)
      image.format.palette[i] = {static_cast<uint8_t>(i * 7), static_cast<uint8_t>(i * 13), static_cast<uint8_t>(i * 29), 0};
  }
};

void MakePaletteSource(PIXELFORMAT* f) { MakePaletteColorData(f); }

// The converter's rules written out once more, for one pixel.
uint32_t Expected(const BASEIMAGE& src, const BASEIMAGE* alphaImage, const PIXELFORMAT& d, int x, int y, int key,
                  uint32_t keyColour) {
  uint32_t argb = Argb(src, x, y);
  const PIXELFORMAT& f = src.format;
  uint32_t raw = Raw(src, x, y);
  // Dropping bits cuts, 8-bit 200 becoming 25 in five bits. Gaining bits scales by the two maxima
  // with floor, so a five-bit 30 becomes 30 * 63 / 31 = 60 in six bits.
  auto narrow = [](uint32_t v, int from, int to) -> uint32_t {
    if (to == 0) return 0;
    if (from >= to) return v >> (from - to);
    return v * ((1u << to) - 1) / ((1u << from) - 1);
  };
  // Palette colours start from 8 bits, the rest from the raw channel at its own width. Going
  // through 8 bits would round twice: the five-bit 30 would become 246 and then 61 instead of 60.
  auto chan = [&](uint32_t mask, int loc, int width, int shift8, int to) -> uint32_t {
    if (f.pixelByte == 1) return narrow((argb >> shift8) & 0xff, 8, to);
    if (width == 0) return 0;
    return narrow((raw & mask) >> loc, width, to);
  };
  // Destination bits that belong to no channel are written as ones.
  uint32_t out = d.noneMask;
  out |= chan(f.redMask, f.redLoc, f.redWidth, 16, d.redWidth) << d.redLoc;
  out |= chan(f.greenMask, f.greenLoc, f.greenWidth, 8, d.greenWidth) << d.greenLoc;
  out |= chan(f.blueMask, f.blueLoc, f.blueWidth, 0, d.blueWidth) << d.blueLoc;
  // Order of precedence: the source's own alpha, then the red channel of the alpha image, then the
  // key, and opaque if none applies.
  if (d.alphaWidth) {
    uint32_t full = (1u << d.alphaWidth) - 1, a = full;
    if (f.pixelByte != 1 && f.alphaWidth) {
      a = narrow((raw & f.alphaMask) >> f.alphaLoc, f.alphaWidth, d.alphaWidth);
    } else if (alphaImage) {
      a = narrow((Argb(*alphaImage, x, y) >> 16) & 0xff, 8, d.alphaWidth);
    } else if (key) {
      // The key is first packed into the source's format, so it loses the same low bits as the
      // picture. Only colour bits are compared. For palettes the colours of the entries count and
      // not their indices, so two entries of one colour would both be keyed.
      uint32_t packed = PackColor(&f, (keyColour >> 16) & 0xff, (keyColour >> 8) & 0xff, keyColour & 0xff, 0);
      uint32_t mine = f.pixelByte == 1 ? (argb & 0xffffff) : raw & (f.redMask | f.greenMask | f.blueMask);
      uint32_t theirs = f.pixelByte == 1 ? (f.palette[packed].red << 16 | f.palette[packed].green << 8 | f.palette[packed].blue)
                                         : packed & (f.redMask | f.greenMask | f.blueMask);
      a = mine == theirs ? 0 : full;
    }
    out |= a << d.alphaLoc;
  }
  return out;
}

}  // namespace

TEST(ConvertImagePixels, EverySourceAndDestinationFollowsTheSameRules) {
  void (*sources[])(PIXELFORMAT*) = {MakePaletteSource, MakeGreyColorData, MakeFullColorData, MakeARGB8ColorData,
                                     MakeXRGB8ColorData, MakeA1R5G5B5ColorData, MakeR5G6B5ColorData,
                                     MakeA4R4G4B4ColorData};
  void (*dests[])(PIXELFORMAT*) = {MakeA1R5G5B5ColorData, MakeR5G6B5ColorData, MakeXRGB8ColorData,
                                   MakeARGB8ColorData, MakeA4R4G4B4ColorData, MakeFullColorData};
  Picture alpha(MakeFullColorData, 9, 7, 99);
  for (auto makeSource : sources) {
    Picture src(makeSource, 9, 7, 5);
    // Picture has just replaced the grey ramp with its noise palette, so the ramp is made again
    // for the grey source.
    if (src.image.format.pixelByte == 1 && makeSource == MakeGreyColorData) MakeGreyColorData(&src.image.format);
    // Plant the key colour in the picture so that keying has something to find.
    uint32_t keyColour = Argb(src.image, 4, 3) & 0xffffff;
    for (auto makeDest : dests) {
      PIXELFORMAT d{};
      makeDest(&d);
      // Mode 0 is a plain conversion, 1 brings an alpha image and 2 a key colour.
      for (int mode = 0; mode < 3; ++mode) {
        const BASEIMAGE* alphaImage = mode == 1 ? &alpha.image : nullptr;
        int key = mode == 2;
        const int destX = 2, destY = 1, pitch = 40;
        // Filled with a marker value so that bytes the converter should leave alone can be
        // recognised.
        std::vector<uint8_t> out(pitch * 9, 0xcd);
        // Right and bottom are exclusive: 7 columns and 4 rows. They land at (2, 1), so the source
        // pixel (4, 3) goes to x = 2 + 4 - 1 = 5, y = 1 + 3 - 2 = 2.
        IMAGERECT rect{1, 2, 8, 6};
        ASSERT_EQ(ConvertImagePixels(out.data(), pitch, &d, &src.image, alphaImage, &rect, destX, destY, key, keyColour), 0);
        for (int y = rect.top; y < rect.bottom; ++y)
          for (int x = rect.left; x < rect.right; ++x) {
            const uint8_t* p = out.data() + (destY + y - rect.top) * pitch + (destX + x - rect.left) * d.pixelByte;
            uint32_t got = 0;
            for (int i = 0; i < d.pixelByte; ++i) got |= static_cast<uint32_t>(p[i]) << (8 * i);
            // The alpha image is looked up at the source position.
            ASSERT_EQ(got, Expected(src.image, alphaImage, d, x, y, key, keyColour))
                << "source depth " << src.image.format.colorBitDepth << " bytes " << src.image.format.pixelByte
                << " dest mask " << std::hex << d.redMask << " alpha " << d.alphaMask << " mode " << mode
                << " at " << std::dec << x << "," << y;
          }
        EXPECT_EQ(out[0], 0xcd) << "nothing outside the destination rectangle is written";
        // Transparency by key can be asked for only where the destination has alpha and the source
        // has none of its own. Pixel (4, 3) is the one the key colour was taken from.
        if (mode == 2 && d.alphaWidth && !(src.image.format.pixelByte != 1 && src.image.format.alphaWidth)) {
          const uint8_t* p = out.data() + (destY + 3 - rect.top) * pitch + (destX + 4 - rect.left) * d.pixelByte;
          uint32_t got = 0;
          for (int i = 0; i < d.pixelByte; ++i) got |= static_cast<uint32_t>(p[i]) << (8 * i);
          EXPECT_EQ(got & d.alphaMask, 0u) << "the keyed pixel is transparent";
        }
      }
    }
  }
}

// Rows of 24-bit pixels are converted several at a time where the processor allows; every
// length of row, with the key anywhere in it, gives the pixel-by-pixel result.
TEST(ConvertImagePixels, TwentyFourBitRowsOfEveryLengthKeyEveryPixel) {
  for (int width = 1; width <= 40; ++width) {
    Picture src(MakeFullColorData, width, 3, uint32_t(width));
    // Taken from the middle of the second row, so across the widths the keyed pixel falls on
    // changing places within a group of pixels converted together.
    uint32_t keyColour = Argb(src.image, width / 2, 1) & 0xffffff;
    for (auto makeDest : {MakeARGB8ColorData, MakeXRGB8ColorData}) {
      PIXELFORMAT d{};
      makeDest(&d);
      for (int key = 0; key < 2; ++key) {
        // Two spare pixels per row keep the marker bytes behind the row, where a conversion that
        // always wrote whole groups would run over them. The null rectangle means the whole
        // picture.
        const int pitch = 4 * width + 8;
        std::vector<uint8_t> out(size_t(pitch) * 3, 0xcd);
        ASSERT_EQ(ConvertImagePixels(out.data(), pitch, &d, &src.image, nullptr, nullptr, 0, 0, key, keyColour), 0);
        for (int y = 0; y < 3; ++y) {
          for (int x = 0; x < width; ++x) {
            uint32_t got;
            std::memcpy(&got, out.data() + y * pitch + x * 4, 4);
            ASSERT_EQ(got, Expected(src.image, nullptr, d, x, y, key, keyColour)) << width << " " << x << "," << y;
          }
          EXPECT_EQ(out[size_t(y) * pitch + 4 * width], 0xcd) << "nothing past the row is written";
        }
      }
    }
  }
}

// A picture big enough to be converted in two halves at once comes out as the per-pixel rule
// says in every row, the seam between the halves included, with an alpha image and a key.
TEST(ConvertImagePixels, BigPicturesConvertedInTwoHalvesKeepEveryRow) {
  const int width = 700, height = 301;  // an odd count of rows: the halves differ by one
  Picture alpha(MakeFullColorData, width, height, 7);
  for (auto makeSource : {MakeFullColorData, MakeARGB8ColorData, MakePaletteSource}) {
    Picture src(makeSource, width, height, 3);
    // Row 150 is the middle one of 301, next to where the halves meet.
    uint32_t keyColour = Argb(src.image, 5, 150) & 0xffffff;
    PIXELFORMAT d{};
    MakeARGB8ColorData(&d);
    for (int mode = 0; mode < 3; ++mode) {
      const BASEIMAGE* alphaImage = mode == 1 ? &alpha.image : nullptr;
      const int pitch = 4 * width + 12;
      // One row more than the picture has, to show a second half that runs too far.
      std::vector<uint8_t> out(size_t(pitch) * (height + 1), 0xcd);
      ASSERT_EQ(ConvertImagePixels(out.data(), pitch, &d, &src.image, alphaImage, nullptr, 0, 0, mode == 2, keyColour), 0);
      for (int y = 0; y < height; ++y) {
        // Columns are sampled in steps of 7, but no row is skipped, since a seam error affects
        // rows.
        for (int x = 0; x < width; x += 7) {
          uint32_t got;
          std::memcpy(&got, out.data() + size_t(y) * pitch + x * 4, 4);
          ASSERT_EQ(got, Expected(src.image, alphaImage, d, x, y, mode == 2, keyColour))
              << "mode " << mode << " at " << x << "," << y;
        }
        ASSERT_EQ(out[size_t(y) * pitch + 4 * width], 0xcd) << "nothing past row " << y << " is written";
      }
      EXPECT_EQ(out[size_t(height) * pitch], 0xcd) << "nothing below the picture is written";
    }
  }
}

TEST(ConvertImagePixels, KeyOnAPaletteUsesTheNearestEntryAndSourceAlphaWins) {
  BASEIMAGE src{};
  MakePaletteColorData(&src.format);
  std::memset(src.format.palette, 0, sizeof src.format.palette);
  src.format.palette[1] = {0, 0, 250, 0};  // near red
  src.format.palette[2] = {0, 250, 0, 0};
  uint8_t pixels[3] = {1, 2, 0};
  src.width = 3;
  src.height = 1;
  src.pitch = 3;
  src.pixels = pixels;
  PIXELFORMAT argb{};
  MakeARGB8ColorData(&argb);
  uint32_t out[3];
  ASSERT_EQ(ConvertImagePixels(out, 12, &argb, &src, nullptr, nullptr, 0, 0, 1, 0xff0000), 0);
  // Pure red is not in the palette. Entry 1 with red 250 is the nearest, so its pixel is keyed:
  // the alpha becomes 0 while the colour stays fa0000.
  EXPECT_EQ(out[0], 0x00fa0000u);
  EXPECT_EQ(out[1], 0xff00fa00u);
  EXPECT_EQ(out[2], 0xff000000u);
  // A source with its own alpha ignores both the alpha image and the key.
  BASEIMAGE withAlpha{};
  MakeARGB8ColorData(&withAlpha.format);
  uint32_t argbPixels[1] = {0x40ff0000};
  withAlpha.width = withAlpha.height = 1;
  withAlpha.pitch = 4;
  withAlpha.pixels = argbPixels;
  // The three candidates give different alphas: the pixel's own is 0x40, the alpha image's red
  // would give 0xfa, and the key matches the pixel and would give 0. The result shows which one
  // was used.
  ASSERT_EQ(ConvertImagePixels(out, 4, &argb, &withAlpha, &src, nullptr, 0, 0, 1, 0xff0000), 0);
  EXPECT_EQ(out[0], 0x40ff0000u);
  // Compressed pictures are expanded first; the converter refuses them.
  BASEIMAGE dxt{};
  MakeARGB8ColorData(&dxt.format);
  dxt.format.compression = 1;
  dxt.width = dxt.height = 4;
  dxt.pixels = argbPixels;
  EXPECT_EQ(ConvertImagePixels(out, 16, &argb, &dxt, nullptr, nullptr, 0, 0, 0, 0), -1);
}

TEST(ConvertImagePixels, DitherOnlyChangesNarrowedChannels) {
  Picture src(MakeFullColorData, 8, 8, 3);
  PIXELFORMAT d565{}, d888{};
  MakeR5G6B5ColorData(&d565);
  MakeXRGB8ColorData(&d888);
  std::vector<uint8_t> plain(16 * 8), dithered(16 * 8), wide(32 * 8), wideDithered(32 * 8);
  ConvertImagePixels(plain.data(), 16, &d565, &src.image, nullptr, nullptr, 0, 0, 0, 0);
  ConvertImagePixels(wide.data(), 32, &d888, &src.image, nullptr, nullptr, 0, 0, 0, 0);
  // Dithering is a setting of the whole program. It is switched off again below because the other
  // conversion tests expect exact values.
  SetImageDither(1);
  ConvertImagePixels(dithered.data(), 16, &d565, &src.image, nullptr, nullptr, 0, 0, 0, 0);
  ConvertImagePixels(wideDithered.data(), 32, &d888, &src.image, nullptr, nullptr, 0, 0, 0, 0);
  SetImageDither(0);
  EXPECT_NE(plain, dithered);
  // Going from 8 to 8 bits nothing is rounded off, so there is no loss to spread and both runs
  // must agree byte for byte.
  EXPECT_EQ(wide, wideDithered);
}

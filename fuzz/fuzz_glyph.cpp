// Arbitrary character codes, sizes, weights, styles and character sets fed to the glyph
// service; every answer must be a clean failure or a bitmap of the size it announced.
#include "platform/Glyph.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace {

// The classic gothic's name in code page 932 (this target is built without the code-page flag).
const char kClassicGothic[] = "\x82\x6c\x82\x72 \x83\x53\x83\x56\x83\x62\x83\x4e";
const int32_t kCharSets[] = {0, 1, 128, 129, 134, 136, 2, -1, plat::kCharSetUnicode};
constexpr size_t kCharSetCount = sizeof kCharSets / sizeof kCharSets[0];

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// Fonts are costly to match, so each combination is made once and kept.
plat::GlyphFont* FontFor(int32_t height, int32_t weight, bool italic, int32_t charSet) {
  // Never destroyed, so the fonts stay reachable for the leak check at exit.
  static auto& fonts = *new std::map<std::tuple<int32_t, int32_t, bool, int32_t>, plat::GlyphFont*>;
  auto key = std::make_tuple(height, weight, italic, charSet);
  auto it = fonts.find(key);
  if (it != fonts.end()) return it->second;
  if (fonts.size() >= 320) {  // keep memory bounded on long runs (a font takes about 2 MB)
    for (auto& entry : fonts) plat::DeleteGlyphFont(entry.second);
    fonts.clear();
  }
  plat::GlyphFontRequest request;
  request.face = kClassicGothic;
  request.height = height;
  request.weight = weight;
  request.italic = italic;
  request.charSet = charSet;
  request.fixedPitch = true;
  plat::GlyphFont* font = plat::CreateGlyphFont(request);
  fonts[key] = font;
  return font;
}

void CheckGlyph(plat::GlyphFont* font, uint32_t code, plat::GlyphFormat format) {
  plat::GlyphMetrics m;
  int32_t size = plat::GetGlyphBitmap(font, code, format, &m, nullptr, 0);
  if (size < 0) return;
  uint32_t row = plat::GlyphRowBytes(format, m.blackBoxWidth);
  Check(row % 4 == 0 && static_cast<uint32_t>(size) == row * m.blackBoxHeight);
  std::vector<uint8_t> bits(static_cast<size_t>(size) + 1, 0xEE);
  if (size > 0)
    Check(plat::GetGlyphBitmap(font, code, format, nullptr, bits.data(),
                               static_cast<uint32_t>(size - 1)) == -1);
  Check(plat::GetGlyphBitmap(font, code, format, nullptr, bits.data(),
                             static_cast<uint32_t>(size)) == size);
  Check(bits[static_cast<size_t>(size)] == 0xEE);  // nothing past the announced size
  if (format != plat::GlyphFormat::Gray17) return;
  for (uint32_t y = 0; y < m.blackBoxHeight; ++y)
    for (uint32_t x = 0; x < row; ++x) {
      uint8_t v = bits[y * row + x];
      Check(x < m.blackBoxWidth ? v <= 16 : v == 0);
    }
}

// A face name taken from the input: matching must never fail for a Japanese set.
void CheckFaceName(const uint8_t* data, size_t size) {
  std::string name(reinterpret_cast<const char*>(data), size);
  plat::GlyphFontRequest request;
  request.face = name.c_str();
  request.charSet = 128;
  plat::GlyphFont* font = plat::CreateGlyphFont(request);
  Check(font != nullptr);
  CheckGlyph(font, 0x82A0, plat::GlyphFormat::Bitmap1);
  plat::DeleteGlyphFont(font);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  uint8_t mode = data[3];
  if (mode == 0xFF) {  // rare: the rest is a face name
    CheckFaceName(data + 4, std::min<size_t>(size - 4, 64));
    return 0;
  }
  // Making a font (matching a face, opening it) costs far more than its glyphs: most inputs
  // take one of 288 fonts kept from the start, across the sizes, weights, styles and sets
  // that matter; one in 256 (mode 0xFE) asks for any height, weight, style and set, and
  // such fonts are kept only while few.
  int32_t height, weight, charSet;
  bool italic;
  if (mode == 0xFE) {
    // Heights run across both signs and past the 1024-pixel limit; weights past 1000.
    height = static_cast<int8_t>(data[0]);
    if (data[2] & 0x40) height *= 9;
    weight = data[1] * 5;
    italic = data[2] & 2;
    charSet = kCharSets[((data[2] >> 2) & 15) % kCharSetCount];
  } else {
    static const int32_t kHeights[8] = {16, -12, 1, 24, -48, 0, 1100, -1100};
    height = kHeights[mode & 7];
    weight = mode & 8 ? 700 : 400;
    italic = mode & 0x10;
    charSet = kCharSets[data[0] % kCharSetCount];
  }
  plat::GlyphFormat format = data[2] & 1 ? plat::GlyphFormat::Gray17 : plat::GlyphFormat::Bitmap1;
  plat::GlyphFont* font = FontFor(height, weight, italic, charSet);
  if (!font) return 0;
  plat::GlyphTextMetrics metrics;
  Check(plat::GetGlyphTextMetrics(font, &metrics) && metrics.height > 0);
  for (size_t i = 4; i + 1 < size && i < 4 + 2 * 16; i += 2) {
    uint32_t code = data[i] < 0x80 && data[i] != 0 ? data[i + 1] : data[i] * 256u + data[i + 1];
    if (data[i] == 0xFF) code |= 0x10000;  // beyond two bytes
    CheckGlyph(font, code, format);
  }
  return 0;
}

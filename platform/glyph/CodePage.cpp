// Character sets and their code pages: which face language serves a set, and the
// conversion of one character code (or a face name) to Unicode with iconv.
#include "GlyphInternal.h"

#include "platform/Glyph.h"

#include <bit>
#include <cerrno>
#include <iconv.h>
#include <cstring>
#include <mutex>

#if POKOPEN_OWN_CP932
#include "../web/Cp932.h"
#endif

namespace plat::glyph {
namespace {

// A face that lacks the kana or the common ideographs cannot draw the game's text, whatever
// its name or its declared languages say.
constexpr char32_t kJapaneseSamples[] = {U'A', U'あ', U'ア', U'ｱ', U'漢', U'字', U'：', 0};
constexpr char32_t kKoreanSamples[] = {U'A', U'가', U'한', U'글', 0};
constexpr char32_t kSimplifiedSamples[] = {U'A', U'汉', U'语', U'中', 0};
constexpr char32_t kTraditionalSamples[] = {U'A', U'漢', U'語', U'中', 0};
constexpr char32_t kLatinSamples[] = {U'A', U'a', U'0', 0};

constexpr CharSetInfo kCharSets[] = {
    {0, "CP1252", "en", kLatinSamples, false},
    // The system this layer presents is a Japanese one, so the default set is code page 932.
    {1, "CP932", "ja", kJapaneseSamples, true},
    {128, "CP932", "ja", kJapaneseSamples, true},
    {129, "CP949", "ko", kKoreanSamples, false},
    {134, "CP936", "zh-cn", kSimplifiedSamples, false},
    {136, "CP950", "zh-tw", kTraditionalSamples, false},
    // Text in any script: the face is chosen by its name, for whatever language the text is.
    {kCharSetUnicode, "UTF-8", nullptr, kLatinSamples, false, true},
};

const char* Utf32Name() {
  return std::endian::native == std::endian::little ? "UTF-32LE" : "UTF-32BE";
}

// iconv descriptors are costly to open and not safe to share between threads, so each code
// page keeps one for the life of the process, used under this lock. A plain array: it must
// outlive every static destructor that might still convert.
struct Converter {
  const char* codePage;
  iconv_t cd;
};
std::mutex g_lock;
Converter g_converters[8];

iconv_t ConverterFor(const char* codePage) {
  for (Converter& c : g_converters) {
    if (c.codePage && std::strcmp(c.codePage, codePage) == 0) return c.cd;
    if (!c.codePage) {
      iconv_t cd = iconv_open(Utf32Name(), codePage);
      if (cd != reinterpret_cast<iconv_t>(-1)) c = {codePage, cd};  // a failure is retried
      return cd;
    }
  }
  return reinterpret_cast<iconv_t>(-1);
}

// Converts all of `in`; false on an invalid or incomplete sequence, or when the output
// would exceed `capacity` characters.
bool Convert(const char* codePage, const char* in, size_t inSize, char32_t* out,
             size_t capacity, size_t* produced) {
  std::lock_guard<std::mutex> hold(g_lock);
#if POKOPEN_OWN_CP932
  if (std::strcmp(codePage, "CP932") == 0) return cp932::Decode(in, inSize, out, capacity, produced);
#endif
  iconv_t cd = ConverterFor(codePage);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* src = const_cast<char*>(in);
  char* dst = reinterpret_cast<char*>(out);
  size_t srcLeft = inSize, dstLeft = capacity * sizeof(char32_t);
  size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
  if (r == static_cast<size_t>(-1) || srcLeft != 0) return false;
  // A stateful code page could still hold a pending shift; none of ours does, but flush.
  if (iconv(cd, nullptr, nullptr, &dst, &dstLeft) == static_cast<size_t>(-1)) return false;
  *produced = capacity - dstLeft / sizeof(char32_t);
  return true;
}

// The other direction, for translations written in UTF-8: one descriptor per code page too.
Converter g_fromUtf8[8];

iconv_t FromUtf8ConverterFor(const char* codePage) {
  for (Converter& c : g_fromUtf8) {
    if (c.codePage && std::strcmp(c.codePage, codePage) == 0) return c.cd;
    if (!c.codePage) {
      iconv_t cd = iconv_open(codePage, "UTF-8");
      if (cd != reinterpret_cast<iconv_t>(-1)) c = {codePage, cd};
      return cd;
    }
  }
  return reinterpret_cast<iconv_t>(-1);
}

// Hands each character of TEXT to EACH; false at the first broken sequence (a replacement
// character stands only where its own bytes are).
template <class Each>
bool EachStrictUtf8(const char* text, size_t size, Each&& each) {
  for (size_t at = 0; at < size;) {
    char32_t c = 0;
    const int32_t bytes = DecodeUtf8(text + at, size - at, &c);
    if (c == 0xFFFD && !(bytes == 3 && std::memcmp(text + at, "\xEF\xBF\xBD", 3) == 0))
      return false;
    each(c);
    at += static_cast<size_t>(bytes);
  }
  return true;
}

}  // namespace

bool Utf8ToCodePage(const CharSetInfo& set, const char* text, char* out, size_t capacity,
                    size_t* produced) {
  if (set.unicode) {
    // Checked strictly, then copied: a replacement character here would hide a broken file.
    size_t size = std::strlen(text);
    if (!EachStrictUtf8(text, size, [](char32_t) {})) return false;
    if (size > capacity) return false;
    std::memcpy(out, text, size);
    *produced = size;
    return true;
  }
  std::lock_guard<std::mutex> hold(g_lock);
#if POKOPEN_OWN_CP932
  if (std::strcmp(set.codePage, "CP932") == 0) {
    std::u32string wide(std::strlen(text), U'\0');
    size_t count = 0;
    return cp932::Utf8ToUtf32(text, wide.size(), wide.data(), wide.size(), &count) &&
           cp932::Encode(wide.data(), count, out, capacity, produced);
  }
#endif
  iconv_t cd = FromUtf8ConverterFor(set.codePage);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* src = const_cast<char*>(text);
  char* dst = out;
  size_t srcLeft = std::strlen(text), dstLeft = capacity;
  // No transliteration: a character the code page lacks is refused, not guessed at.
  size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
  if (r != 0 || srcLeft != 0) return false;
  if (iconv(cd, nullptr, nullptr, &dst, &dstLeft) == static_cast<size_t>(-1)) return false;
  *produced = capacity - dstLeft;
  return true;
}

const CharSetInfo* FindCharSet(int32_t charSet) {
  for (const CharSetInfo& set : kCharSets)
    if (set.charSet == charSet) return &set;
  return nullptr;
}

bool CodeToUnicode(const CharSetInfo& set, uint32_t code, char32_t* out) {
  if (set.unicode) {
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    *out = static_cast<char32_t>(code);
    return true;
  }
  if (code > 0xFFFF) return false;
  char bytes[2];
  size_t n = 0;
  if (code > 0xFF) bytes[n++] = static_cast<char>(code >> 8);
  bytes[n++] = static_cast<char>(code & 0xFF);
  // Room for one character only: a "double-byte" code that is really two single-byte
  // characters fails here instead of silently dropping the second.
  char32_t c = 0;
  size_t produced = 0;
  if (!Convert(set.codePage, bytes, n, &c, 1, &produced) || produced != 1) return false;
  *out = c;
  return true;
}

bool Cp932ToUtf32(const char* text, std::u32string* out) {
  std::string in = text ? text : "";
  std::u32string result(in.size(), U'\0');  // never more characters than bytes
  size_t produced = 0;
  if (!in.empty() && !Convert("CP932", in.data(), in.size(), result.data(), result.size(),
                              &produced))
    return false;
  result.resize(produced);
  *out = std::move(result);
  return true;
}

bool Utf8ToUtf32(const char* text, std::u32string* out) {
  std::u32string result;
  if (!EachStrictUtf8(text, text ? std::strlen(text) : 0, [&](char32_t c) { result += c; })) return false;
  *out = std::move(result);
  return true;
}

std::string Utf32ToUtf8(const std::u32string& text) {
  std::string out;
  for (char32_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x110000) {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace plat::glyph

namespace plat {

int32_t DecodeUtf8(const char* text, size_t size, char32_t* out, bool* cut) {
  if (cut) *cut = false;
  if (size == 0) {
    *out = 0;
    return 0;
  }
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(0);
  if (lead < 0x80) {
    *out = lead;
    return 1;
  }
  // The length a lead byte announces and the range its second byte must lie in; the ranges
  // leave out the overlong forms, the surrogates and everything beyond U+10FFFF.
  int length = 0;
  unsigned char low = 0x80, high = 0xBF;
  char32_t value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) length = 2, value = lead & 0x1F;
  else if (lead >= 0xE0 && lead <= 0xEF) length = 3, value = lead & 0x0F;
  else if (lead >= 0xF0 && lead <= 0xF4) length = 4, value = lead & 0x07;
  if (lead == 0xE0) low = 0xA0;
  if (lead == 0xED) high = 0x9F;
  if (lead == 0xF0) low = 0x90;
  if (lead == 0xF4) high = 0x8F;
  *out = 0xFFFD;
  if (length == 0) return 1;
  for (int i = 1; i < length; ++i) {
    if (static_cast<size_t>(i) >= size) {
      if (cut) *cut = true;
      return i;
    }
    unsigned char next = byte(static_cast<size_t>(i));
    if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return i;
    value = (value << 6) | (next & 0x3F);
  }
  *out = value;
  return length;
}

}  // namespace plat

// Shared between the glyph service's files: code pages and face matching.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace plat::glyph {

// What a character set means for text and for choosing a face.
struct CharSetInfo {
  int32_t charSet;
  const char* codePage;    // iconv's name
  const char* language;    // fontconfig's language tag; null: the set has no language
  const char32_t* samples; // characters a face must have to serve the set (zero-terminated)
  bool japanese;
  bool unicode = false;    // codes are code points and text is UTF-8, not a code page
};
const CharSetInfo* FindCharSet(int32_t charSet);  // null when unknown

// One character of a code page: `code` is a byte, or lead x 256 + trail.
bool CodeToUnicode(const CharSetInfo& set, uint32_t code, char32_t* out);
// Code-page 932 text to UTF-32; false when it does not convert.
bool Cp932ToUtf32(const char* text, std::u32string* out);
// UTF-8 text to UTF-32; false when it is not valid UTF-8.
bool Utf8ToUtf32(const char* text, std::u32string* out);
std::string Utf32ToUtf8(const std::u32string& text);
// UTF-8 text to a code page; false when a character has no code there or out is too small.
bool Utf8ToCodePage(const CharSetInfo& set, const char* text, char* out, size_t capacity,
                    size_t* produced);

struct FaceChoice {
  std::string file;
  int32_t index = 0;
  std::string family;   // UTF-8
  int32_t weight = 400; // of the face itself, on the 0-1000 scale
  bool italic = false;  // the face is itself italic or oblique
};
// Finds an installed scalable face for the name (UTF-32, may be empty) that covers the
// character set's samples. False when none does.
bool MatchFace(const std::u32string& name, const CharSetInfo& set, int32_t weight, bool italic,
               bool fixedPitch, FaceChoice* out);
// The family of the best installed face that covers a language (see FindFaceForLanguage).
bool MatchLanguageFace(const char* language, const char* const* families, int32_t count,
                       std::string* family);
// Forgets the loaded font configuration (the next match loads it again).
void ReleaseFaceConfig();
// Starts loading the font configuration on a worker (once); MatchFace waits for it.
void PrepareFaceConfig();

}  // namespace plat::glyph

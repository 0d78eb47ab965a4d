// Choosing a face in the browser, where there is no fontconfig: the page carries the few
// faces the desktop edition finds for the game (cut down to the characters it draws), and a
// request is answered from this table by the same preferences the desktop's matching uses:
// a Japanese set gets the IPA gothic of the asked pitch, a Chinese or Korean edition's face
// by its name, any other set DejaVu Sans.
#include "../glyph/GlyphInternal.h"

#include <string>

namespace plat::glyph {
namespace {

// Where scripts/web.sh puts the faces in the page's files.
constexpr const char* kFolder = "/pkg/fonts/";

struct Face {
  const char* family;
  const char* file;
  int32_t weight;
};
constexpr Face kFixedGothic = {"IPAGothic", "ipag.ttf", 400};
constexpr Face kProportionalGothic = {"IPAPGothic", "ipagp.ttf", 400};
constexpr Face kLatin = {"DejaVu Sans", "DejaVuSans.ttf", 400};
constexpr Face kLatinBold = {"DejaVu Sans", "DejaVuSans-Bold.ttf", 700};
constexpr Face kChinese = {"WenQuanYi Micro Hei", "wqy-microhei.ttf", 400};
constexpr Face kKorean = {"NanumSquareRound", "NanumSquareRoundR.ttf", 400};

// The language each carried face is there for (the desktop asks fontconfig the same).
struct LanguageFace {
  const char* language;  // the tag's first part
  const Face* face;
};
constexpr LanguageFace kLanguageFaces[] = {{"zh", &kChinese}, {"ko", &kKorean}, {"ja", &kFixedGothic}};

bool Named(const std::u32string& name, const char32_t* family) { return name == family; }

}  // namespace

void PrepareFaceConfig() {}

bool MatchFace(const std::u32string& name, const CharSetInfo& set, int32_t weight, bool, bool fixedPitch,
               FaceChoice* out) {
  const Face* face = nullptr;
  if (set.japanese) {
    face = fixedPitch ? &kFixedGothic : &kProportionalGothic;
    if (Named(name, U"IPAGothic")) face = &kFixedGothic;
    if (Named(name, U"IPAPGothic")) face = &kProportionalGothic;
  } else if (Named(name, U"WenQuanYi Micro Hei")) {
    face = &kChinese;
  } else if (Named(name, U"NanumSquareRound")) {
    face = &kKorean;
  } else {
    face = weight >= 600 ? &kLatinBold : &kLatin;
  }
  out->file = std::string(kFolder) + face->file;
  out->index = 0;
  out->family = face->family;
  out->weight = face->weight;
  out->italic = false;
  return true;
}

bool MatchLanguageFace(const char* language, const char* const* families, int32_t count,
                       std::string* family) {
  if (!language || !language[0]) return false;
  std::string tag(language);
  tag = tag.substr(0, tag.find_first_of("_-"));
  for (char& c : tag) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  const Face* face = &kLatin;  // Latin and Cyrillic scripts
  for (const LanguageFace& l : kLanguageFaces)
    if (tag == l.language) face = l.face;
  // The caller's preferences name the face it expects; a carried face it does not name is
  // still the one the page has for the language.
  (void)families;
  (void)count;
  *family = face->family;
  return true;
}

void ReleaseFaceConfig() {}

}  // namespace plat::glyph

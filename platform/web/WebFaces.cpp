// Choosing a face in the browser, where there is no fontconfig: the page carries the few
// faces the desktop edition finds for the game (cut down to the characters it draws), and a
// request is answered from this table by the same preferences the desktop's matching uses:
// a Japanese set gets the IPA gothic of the asked pitch, any other set DejaVu Sans.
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

void ReleaseFaceConfig() {}

}  // namespace plat::glyph

// Choosing an installed face for a requested name and character set. fontconfig always
// answers with some face, often a Latin one that lacks every kana, so the answer is only
// taken when the face really covers the character set; the request names the desktop's
// classic faces, which are mapped to installed look-alikes first.
// Called under the glyph service's lock.
#include "GlyphInternal.h"

#include <fontconfig/fontconfig.h>

#include <thread>
#include <vector>

namespace plat::glyph {
namespace {

FcConfig* g_config = nullptr;

// Loading the configuration (a few milliseconds of reading and parsing) may start on a
// worker while the program does other start-up work; the first match waits for it.
struct Preparation {
  std::thread worker;
  FcConfig* config = nullptr;
  // Joined before the program's statics go, if nothing else has joined it.
  ~Preparation() {
    if (worker.joinable()) worker.join();
  }
};
Preparation g_preparation;

void TakePreparedConfig() {
  if (!g_preparation.worker.joinable()) return;
  g_preparation.worker.join();
  if (!g_config) g_config = g_preparation.config;
  else if (g_preparation.config) FcConfigDestroy(g_preparation.config);
  g_preparation.config = nullptr;
}

// Japanese faces drawn to the classic desktop metrics come first: IPAGothic is a one-em
// cell with a fixed pitch, as the classic gothic is.
const std::vector<std::string> kFixedGothic = {
    "IPAGothic", "IPAゴシック", "VL Gothic", "Noto Sans Mono CJK JP", "TakaoGothic",
    "IPAexGothic"};
const std::vector<std::string> kProportionalGothic = {
    "IPAPGothic", "IPA Pゴシック", "VL PGothic", "Noto Sans CJK JP", "TakaoPGothic",
    "IPAexGothic"};
const std::vector<std::string> kFixedMincho = {"IPAMincho", "IPA明朝", "Noto Serif CJK JP",
                                               "TakaoMincho", "IPAexMincho"};
const std::vector<std::string> kProportionalMincho = {"IPAPMincho", "IPA P明朝",
                                                      "Noto Serif CJK JP", "TakaoPMincho",
                                                      "IPAexMincho"};

struct Alias {
  const char32_t* key;  // folded name (see FoldName)
  const std::vector<std::string>* families;
};
const Alias kAliases[] = {
    {U"msgothic", &kFixedGothic},          {U"msゴシック", &kFixedGothic},
    {U"mspgothic", &kProportionalGothic},  {U"mspゴシック", &kProportionalGothic},
    {U"msuigothic", &kProportionalGothic}, {U"meiryo", &kProportionalGothic},
    {U"メイリオ", &kProportionalGothic},   {U"meiryoui", &kProportionalGothic},
    {U"yugothic", &kProportionalGothic},   {U"游ゴシック", &kProportionalGothic},
    {U"msmincho", &kFixedMincho},          {U"ms明朝", &kFixedMincho},
    {U"mspmincho", &kProportionalMincho},  {U"msp明朝", &kProportionalMincho},
};

// Names are typed with full-width or half-width letters and with or without spaces;
// compare them without those differences and without letter case.
std::u32string FoldName(const std::u32string& name) {
  std::u32string out;
  for (char32_t c : name) {
    if (c >= U'！' && c <= U'～') c = c - U'！' + U'!';
    if (c == U' ' || c == U'\u3000') continue;
    if (c >= U'A' && c <= U'Z') c = c - U'A' + U'a';
    out += c;
  }
  return out;
}

void Append(std::vector<std::string>* list, const std::vector<std::string>& more) {
  list->insert(list->end(), more.begin(), more.end());
}

// The families to ask for, best first: the name itself (an installed face of that name wins),
// the look-alikes of a classic face, then the character set's default faces.
std::vector<std::string> CandidateFamilies(const std::u32string& name, const CharSetInfo& set,
                                           bool fixedPitch) {
  std::vector<std::string> list;
  if (!name.empty()) list.push_back(Utf32ToUtf8(name));
  std::u32string folded = FoldName(name);
  for (const Alias& alias : kAliases)
    if (folded == alias.key) Append(&list, *alias.families);
  if (set.japanese) {
    Append(&list, fixedPitch ? kFixedGothic : kProportionalGothic);
    Append(&list, fixedPitch ? kProportionalGothic : kFixedGothic);
    list.push_back("Droid Sans Fallback");
  }
  list.push_back(fixedPitch ? "monospace" : "sans-serif");
  list.push_back(fixedPitch ? "sans-serif" : "monospace");
  return list;
}

FcPattern* BuildPattern(const std::vector<std::string>& families, const CharSetInfo& set,
                        int32_t weight, bool italic) {
  FcPattern* pattern = FcPatternCreate();
  if (!pattern) return nullptr;
  for (const std::string& family : families)
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>(set.language));
  FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(weight));
  FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  FcConfigSubstitute(g_config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  return pattern;
}

bool Covers(FcPattern* font, const CharSetInfo& set) {
  FcBool scalable = FcFalse;
  if (FcPatternGetBool(font, FC_SCALABLE, 0, &scalable) != FcResultMatch || !scalable)
    return false;
  FcCharSet* chars = nullptr;
  if (FcPatternGetCharSet(font, FC_CHARSET, 0, &chars) != FcResultMatch) return false;
  for (const char32_t* c = set.samples; *c; ++c)
    if (!FcCharSetHasChar(chars, *c)) return false;
  return true;
}

bool Describe(FcPattern* font, FaceChoice* out) {
  FcChar8* file = nullptr;
  if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch) return false;
  out->file = reinterpret_cast<const char*>(file);
  int index = 0;
  FcPatternGetInteger(font, FC_INDEX, 0, &index);
  out->index = index;
  FcChar8* family = nullptr;
  out->family = FcPatternGetString(font, FC_FAMILY, 0, &family) == FcResultMatch
                    ? reinterpret_cast<const char*>(family)
                    : "";
  int weight = FC_WEIGHT_REGULAR;
  FcPatternGetInteger(font, FC_WEIGHT, 0, &weight);  // a variable face keeps regular
  out->weight = FcWeightToOpenType(weight);
  int slant = FC_SLANT_ROMAN;
  FcPatternGetInteger(font, FC_SLANT, 0, &slant);
  out->italic = slant != FC_SLANT_ROMAN;
  return true;
}

}  // namespace

void PrepareFaceConfig() {
  if (g_config || g_preparation.worker.joinable()) return;
  try {
    g_preparation.worker = std::thread([] { g_preparation.config = FcInitLoadConfigAndFonts(); });
  } catch (...) {
    // No thread: the first match loads it, as without preparation.
  }
}

bool MatchFace(const std::u32string& name, const CharSetInfo& set, int32_t weight, bool italic,
               bool fixedPitch, FaceChoice* out) {
  TakePreparedConfig();
  if (!g_config) g_config = FcInitLoadConfigAndFonts();
  if (!g_config) return false;
  FcPattern* pattern = BuildPattern(CandidateFamilies(name, set, fixedPitch), set, weight, italic);
  if (!pattern) return false;
  FcResult result = FcResultNoMatch;
  FcFontSet* fonts = FcFontSort(g_config, pattern, FcFalse, nullptr, &result);
  bool found = false;
  for (int i = 0; fonts && i < fonts->nfont && !found; ++i)
    found = Covers(fonts->fonts[i], set) && Describe(fonts->fonts[i], out);
  if (fonts) FcFontSetDestroy(fonts);
  FcPatternDestroy(pattern);
  return found;
}

void ReleaseFaceConfig() {
  TakePreparedConfig();
  if (g_config) FcConfigDestroy(g_config);
  g_config = nullptr;
}

}  // namespace plat::glyph

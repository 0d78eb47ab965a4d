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
  if (set.language)
    FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>(set.language));
  FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(weight));
  FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  FcConfigSubstitute(g_config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  return pattern;
}

bool Scalable(FcPattern* font) {
  FcBool scalable = FcFalse;
  return FcPatternGetBool(font, FC_SCALABLE, 0, &scalable) == FcResultMatch && scalable;
}

bool Covers(FcPattern* font, const CharSetInfo& set) {
  if (!Scalable(font)) return false;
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

// fontconfig writes its tags in lower case with "-" between the parts; locale names say
// "zh_CN". False for anything that is not a tag at all.
bool NormaliseLanguage(const char* language, std::string* out) {
  std::string tag;
  for (const char* c = language; *c; ++c) {
    char ch = *c;
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    else if (ch == '_') ch = '-';
    else if (!((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-')) return false;
    tag += ch;
    if (tag.size() > 16) return false;
  }
  if (tag.empty() || tag.front() == '-' || tag.back() == '-') return false;
  *out = tag;
  return true;
}

// Whether fontconfig has an orthography for exactly this tag (FcLangGetCharSet would also
// answer for "pt-br", with Portuguese's).
bool KnownLanguage(const std::string& tag) {
  FcStrSet* langs = FcGetLangs();
  if (!langs) return false;
  bool known = FcStrSetMember(langs, reinterpret_cast<const FcChar8*>(tag.c_str()));
  FcStrSetDestroy(langs);
  return known;
}

// What a face must declare for a language: the tag itself when fontconfig has its
// orthography, else its language part; a bare language that fontconfig only knows with a
// territory ("zh") is served by a face for any of them.
struct LanguageNeed {
  std::string tag;
  bool anyTerritory = false;
};

LanguageNeed NeedFor(const std::string& tag) {
  if (KnownLanguage(tag)) return {tag, false};
  std::string base = tag.substr(0, tag.find('-'));
  if (base != tag && KnownLanguage(base)) return {base, false};
  return {tag, true};
}

bool CoversLanguage(FcPattern* font, const LanguageNeed& need) {
  if (!Scalable(font)) return false;
  FcLangSet* langs = nullptr;
  if (FcPatternGetLangSet(font, FC_LANG, 0, &langs) != FcResultMatch) return false;
  FcLangResult result =
      FcLangSetHasLang(langs, reinterpret_cast<const FcChar8*>(need.tag.c_str()));
  return result == FcLangEqual || (need.anyTerritory && result == FcLangDifferentTerritory);
}

// Family names compare as fontconfig compares them: without spaces and letter case.
std::string FoldFamily(const char* name) {
  std::string out;
  for (const char* c = name; *c; ++c) {
    if (*c == ' ') continue;
    out += (*c >= 'A' && *c <= 'Z') ? static_cast<char>(*c - 'A' + 'a') : *c;
  }
  return out;
}

bool HasFamily(FcPattern* font, const char* family) {
  std::string wanted = FoldFamily(family);
  FcChar8* name = nullptr;
  for (int i = 0; FcPatternGetString(font, FC_FAMILY, i, &name) == FcResultMatch; ++i)
    if (FoldFamily(reinterpret_cast<const char*>(name)) == wanted) return true;
  return false;
}

// The face's English family name when it has one (names in other scripts are aliases of it),
// else its first.
std::string FamilyName(FcPattern* font) {
  FcChar8* name = nullptr;
  FcChar8* lang = nullptr;
  for (int i = 0; FcPatternGetString(font, FC_FAMILY, i, &name) == FcResultMatch; ++i)
    if (FcPatternGetString(font, FC_FAMILYLANG, i, &lang) == FcResultMatch &&
        FcStrCmpIgnoreCase(lang, reinterpret_cast<const FcChar8*>("en")) == 0)
      return reinterpret_cast<const char*>(name);
  if (FcPatternGetString(font, FC_FAMILY, 0, &name) == FcResultMatch)
    return reinterpret_cast<const char*>(name);
  return "";
}

}  // namespace

bool MatchLanguageFace(const char* language, const char* const* families, int32_t count,
                       std::string* family) {
  std::string tag;
  if (!NormaliseLanguage(language, &tag)) return false;
  TakePreparedConfig();
  if (!g_config) g_config = FcInitLoadConfigAndFonts();
  if (!g_config) return false;
  LanguageNeed need = NeedFor(tag);
  FcPattern* pattern = FcPatternCreate();
  if (!pattern) return false;
  for (int32_t i = 0; i < count; ++i)
    if (families[i] && families[i][0])
      FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(families[i]));
  FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>(need.tag.c_str()));
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  FcConfigSubstitute(g_config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcFontSet* fonts = FcFontSort(g_config, pattern, FcFalse, nullptr, &result);
  FcPatternDestroy(pattern);
  if (!fonts) return false;
  std::string found;
  // The caller's order wins over fontconfig's, which also weighs style and its own aliases.
  for (int32_t p = 0; p < count && found.empty(); ++p) {
    if (!families[p] || !families[p][0]) continue;
    for (int i = 0; i < fonts->nfont && found.empty(); ++i)
      if (HasFamily(fonts->fonts[i], families[p]) && CoversLanguage(fonts->fonts[i], need))
        found = FamilyName(fonts->fonts[i]);
  }
  for (int i = 0; i < fonts->nfont && found.empty(); ++i)
    if (CoversLanguage(fonts->fonts[i], need)) found = FamilyName(fonts->fonts[i]);
  FcFontSetDestroy(fonts);
  if (found.empty()) return false;
  *family = found;
  return true;
}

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

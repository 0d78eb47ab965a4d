// The language choice and the translated editions' catalogues.
//
// A catalogue is a gettext PO file in the repository (po/LANG.po) that the build compiles
// into a binary catalogue (LANG/pokopen.mo in the content folder). Its source texts are the
// Japanese lines exactly as the string tables hold them, so the tables stay the one source
// of the story; each entry's context names its place when the same Japanese appears in
// more than one. Everything is looked up and checked once, at start, so drawing a line
// costs what the Japanese edition's costs.
#include "Language.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Engine.h"
#include "Stages.h"
#include "TalkScripts.h"

namespace {

constexpr char kCatalogueName[] = "pokopen.mo";
constexpr int kMaxSceneLines = 24;
// Bounds on a catalogue, checked before anything is copied: the game's own has a few
// hundred short entries, so a file past these is damaged or hostile, never a translation.
constexpr int64_t kMaxCatalogueBytes = 4 << 20;
constexpr uint32_t kMaxEntries = 4096;
constexpr uint32_t kMaxEntryBytes = 4096;     // a source text or a translation
constexpr size_t kMaxCopiedBytes = 2 << 20;   // all of them together
constexpr size_t kMaxNamedProblems = 8;       // then only counted
constexpr int kCaptionBytes = 200;

// The pause menu's words as its Japanese shows them (UTF-8: they also name the entry in a
// complaint), in the order the menu's record takes them.
// UTF-8 text, whatever the execution character set (the Japanese strings are code page 932).
inline const char* Utf8(const char8_t* text) { return reinterpret_cast<const char*>(text); }
enum PauseWord {
  kPauseTitle, kPauseResume, kPauseFullscreen, kPauseScaling, kPauseMusic, kPauseEffects, kPauseLanguage,
  kPauseQuit, kPauseOn, kPauseOff, kPauseFit, kPausePixelPerfect, kPauseDesktop, kPauseLanguageName,
  kPauseNextStart, kPauseQuestion, kPauseYes, kPauseNo, kPauseWordCount
};
const char* const kPauseMenuJapanese[kPauseWordCount] = {
    Utf8(u8"一時停止"),     Utf8(u8"ゲームに戻る"), Utf8(u8"フルスクリーン"),
    Utf8(u8"拡大"),         Utf8(u8"音楽の音量"),   Utf8(u8"効果音の音量"),
    Utf8(u8"言語"),         Utf8(u8"ゲームを終わる"), Utf8(u8"オン"),
    Utf8(u8"オフ"),         Utf8(u8"画面に合わせる"), Utf8(u8"整数倍"),
    Utf8(u8"自動"),         Utf8(u8"この言語の名前"), Utf8(u8"言語は次の起動から変わります"),
    Utf8(u8"ゲームを終わりますか？"), Utf8(u8"はい"), Utf8(u8"いいえ")};
const char kFontMessageJapanese[] = "この言語を表示できるフォントが入っていません。パッケージ %s を入れてください。\n";

// What differs between the editions beyond their words. Latin and Cyrillic take the default
// row; Chinese and Korean need faces of their own, chosen for the game's small sizes. The
// package recommends each row's font package (cmake/Install.cmake reads them from here).
constexpr EditionStyle kEditionStyles[] = {
    {"zh", {"WenQuanYi Micro Hei", "Noto Sans CJK SC", nullptr}, "fonts-wqy-microhei", 19, 4, 20},
    {"ko", {"NanumSquareRound", "NanumGothic", "UnDotum"}, "fonts-nanum", 19, 4, 20},
    // Anti-aliased and a regular weight: at this size the letters' x-height meets the kana's
    // and their curves need the grey levels more than the kana's strokes do.
    {"", {"DejaVu Sans", nullptr, nullptr}, "fonts-dejavu-core", 19, 4, 20},
};

struct TranslatedText {
  std::string talk[4][9][2][kMaxSceneLines];
  std::string hints[4][9][3];
  std::string movesBefore, movesAfter;  // around the number
  std::string fileError;                // one line ending in a newline
  std::string fontMessage;              // one line with one %s, ending in a newline
  std::string caption;
  std::string pauseWords[kPauseWordCount];
};

bool g_translated = false;
int g_editionFont = -1;
std::string g_editionCode = "ja";
std::unique_ptr<TranslatedText> g_text;

// ---- printing what outside files hold ----

// UTF-8 text from a catalogue, safe for a terminal: control bytes (escape sequences among
// them), C1 controls and malformed bytes become '?', and a long text is cut.
std::string Printable(const std::string& text, size_t limit = 60) {
  std::string out;
  size_t i = 0;
  while (i < text.size() && out.size() < limit) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    int n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    bool ok = n > 0 && i + n <= text.size();
    uint32_t cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
    for (int k = 1; ok && k < n; ++k) {
      unsigned char d = static_cast<unsigned char>(text[i + k]);
      ok = (d & 0xC0) == 0x80;
      cp = cp << 6 | (d & 0x3F);
    }
    static constexpr uint32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
    ok = ok && cp >= kLeast[n] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    bool shown = ok && cp >= 0x20 && cp != 0x7F && !(cp >= 0x80 && cp < 0xA0);
    if (shown) out.append(text, i, static_cast<size_t>(n));
    else out += '?';
    i += ok ? static_cast<size_t>(n) : 1;  // a control is one '?', a malformed byte one each
  }
  if (i < text.size()) out += "...";
  return out;
}

// At most kMaxNamedProblems faults named, the others counted.
struct Problems {
  std::vector<std::string> lines;
  size_t more = 0;
  void Add(const std::string& line) {
    if (lines.size() < kMaxNamedProblems) lines.push_back(line);
    else ++more;
  }
  bool empty() const { return lines.empty(); }
  std::string Text() const {
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    if (more) out += "and " + std::to_string(more) + " more faults\n";
    return out;
  }
};

// ---- the language rule ----

bool IsSet(const char* value) { return value && value[0]; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
bool Letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A locale or a code ("pt_BR.UTF-8@x", "pt-br", "C") as the codes to try: "pt_BR", then
// "pt"; "ja" for Japanese, C and POSIX; nothing when it is not a locale.
std::vector<std::string> CodesOfLocale(const std::string& value) {
  std::string s = value.substr(0, value.find_first_of(".@"));
  if (s == "C" || s == "POSIX") return {"ja"};
  size_t mark = s.find_first_of("_-");
  std::string language = s.substr(0, mark), region = mark == std::string::npos ? "" : s.substr(mark + 1);
  if (language.size() < 2 || language.size() > 3 || !std::all_of(language.begin(), language.end(), Letter))
    return {};
  std::transform(language.begin(), language.end(), language.begin(), Lower);
  if (language == "ja") return {"ja"};
  std::vector<std::string> codes;
  if (region.size() == 2 && Letter(region[0]) && Letter(region[1]))
    codes.push_back(language + "_" + Upper(region[0]) + Upper(region[1]));
  codes.push_back(language);
  return codes;
}

// ---- the compiled catalogue: a GNU message catalogue ----

struct Entry {
  std::string context;   // UTF-8, empty when none
  std::string japanese;  // the source text in code page 932, as the string tables hold it
  std::string source;    // the same in UTF-8, for the complaints
  std::string text;      // UTF-8
  bool used = false;
};

uint32_t ReadWord(const std::vector<char>& data, size_t at, bool swapped) {
  uint32_t w;
  std::memcpy(&w, data.data() + at, 4);
  if (swapped) w = __builtin_bswap32(w);
  return w;
}

// A string of the file: length and offset from a table, checked to lie inside the file, to
// end in its NUL and to keep within the bounds before a byte is copied.
bool StringAt(const std::vector<char>& data, size_t table, uint32_t index, bool swapped, size_t* copied,
              std::string* out) {
  size_t at = table + size_t{8} * index;
  if (at + 8 > data.size()) return false;
  uint32_t length = ReadWord(data, at, swapped), offset = ReadWord(data, at + 4, swapped);
  if (offset > data.size() || length >= data.size() - offset || data[offset + length] != '\0')
    return false;
  if (length > kMaxEntryBytes || *copied + length > kMaxCopiedBytes) return false;
  *copied += length;
  out->assign(data.data() + offset, length);
  return out->find('\0') == std::string::npos;  // plural forms are not used
}

bool ReadWholeFile(const char* path, std::vector<char>* data, bool* tooLarge) {
  DataFile file = OpenDataFile(path);
  if (file == 0) return false;
  bool ok = SeekDataFile(file, 0, 2) == 0;
  int64_t size = ok ? TellDataFile(file) : -1;
  *tooLarge = size > kMaxCatalogueBytes;
  ok = ok && size > 0 && !*tooLarge && SeekDataFile(file, 0, 0) == 0;
  if (ok) {
    data->resize(static_cast<size_t>(size));
    ok = ReadDataFile(data->data(), 1, data->size(), file) == data->size();
  }
  CloseDataFile(file);
  return ok;
}

bool ParseCatalogue(const std::vector<char>& data, std::vector<Entry>* entries, Problems* problems) {
  if (data.size() < 28) return problems->Add("not a message catalogue"), false;
  uint32_t magic;
  std::memcpy(&magic, data.data(), 4);
  bool swapped = magic == 0xde120495u;
  if (!swapped && magic != 0x950412deu) return problems->Add("not a message catalogue"), false;
  uint32_t count = ReadWord(data, 8, swapped);
  size_t originals = ReadWord(data, 12, swapped), translations = ReadWord(data, 16, swapped);
  if (count > kMaxEntries)
    return problems->Add(std::to_string(count) + " entries: more than a catalogue of this game holds"), false;
  for (size_t table : {originals, translations})
    if (table > data.size() || (data.size() - table) / 8 < count)
      return problems->Add("damaged message catalogue"), false;
  size_t copied = 0;
  entries->reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    std::string id, text;
    if (!StringAt(data, originals, i, swapped, &copied, &id) ||
        !StringAt(data, translations, i, swapped, &copied, &text))
      return problems->Add("damaged message catalogue, or entries longer than this game's"), false;
    if (id.empty()) continue;  // the header
    Entry e;
    size_t mark = id.find('\x04');
    if (mark != std::string::npos) e.context = id.substr(0, mark), id.erase(0, mark + 1);
    char converted[2 * kMaxEntryBytes + 1];
    if (ConvertUtf8Text(id.c_str(), 1, converted, sizeof converted) < 0) {
      problems->Add("\"" + Printable(id) + "\": the source text is not Japanese of this game");
      continue;
    }
    e.japanese = converted;
    e.source = std::move(id);
    e.text = std::move(text);
    entries->push_back(std::move(e));
  }
  return true;
}

// ---- resolving the game's places ----

// Whether text is well-formed UTF-8 of one line: no control characters, C1 controls,
// surrogates or overlong forms.
bool IsOneLineOfUtf8(const std::string& text) {
  return Printable(text, text.size() + 1) == text;
}

struct Resolver {
  std::vector<Entry>* entries;
  Problems* problems;

  Entry* Find(const std::string& context, const char* japanese) {
    Entry* plain = nullptr;
    for (Entry& e : *entries) {
      if (e.japanese != japanese) continue;
      if (e.context == context) return &e;
      if (e.context.empty() && !plain) plain = &e;
    }
    return plain;
  }

  // The translation of a place into *out (UTF-8, one line, fewer than kTextLineBytes bytes);
  // false, with the fault noted, when it cannot be used.
  bool Line(const std::string& place, const std::string& context, const char* japanese, std::string* out) {
    Entry* e = Find(context, japanese);
    if (!e) return Fault(place, "no translation"), false;
    e->used = true;
    if (e->text.empty()) return Fault(place, "is empty"), false;
    if (!IsOneLineOfUtf8(e->text))
      return Fault(place, "must be exactly one line of UTF-8 with no control characters"), false;
    if (e->text.size() >= static_cast<size_t>(kTextLineBytes))
      return Fault(place, "is longer than " + std::to_string(kTextLineBytes - 1) + " bytes"), false;
    *out = e->text;
    return true;
  }

  // A printed message: one line ending in its newline.
  bool Message(const std::string& place, const std::string& context, const char* japanese, std::string* out) {
    Entry* e = Find(context, japanese);
    if (!e) return Fault(place, "no translation"), false;
    e->used = true;
    const std::string& text = e->text;
    if (text.size() < 2 || text.back() != '\n' || text.size() >= 400 ||
        !IsOneLineOfUtf8(text.substr(0, text.size() - 1)))
      return Fault(place, "must be one line ending in a newline"), false;
    *out = text;
    return true;
  }

  void Fault(const std::string& place, const std::string& what) { problems->Add(place + ": " + what); }
};

std::string SceneName(int d, int s, int variant) {
  return std::to_string(d) + "-" + std::to_string(s) + (variant == 0 ? " before" : " after");
}

void ResolveTalk(Resolver* r, TranslatedText* t) {
  for (int d = 1; d <= 3; ++d)
    for (int s = 1; s <= StageCount(d); ++s)
      for (int v = 0; v < 2; ++v) {
        const TalkScript* script = FindTalkScript(d, s, v);
        if (!script) continue;
        for (int i = 0; i < script->count && i < kMaxSceneLines; ++i) {
          std::string scene = "talk " + SceneName(d, s, v);
          r->Line(scene + ", line " + std::to_string(i + 1), scene, script->lines[i].text, &t->talk[d][s][v][i]);
        }
      }
}

void ResolveHints(Resolver* r, TranslatedText* t) {
  for (int d = 1; d <= 3; ++d)
    for (int s = 1; s <= StageCount(d); ++s)
      for (int line = 0; line < 3; ++line) {
        const char* japanese = HintLine(d, s, line);
        if (!japanese) continue;
        std::string context = "hint " + std::to_string(d) + "-" + std::to_string(s);
        r->Line(context + ", line " + std::to_string(line + 1), context, japanese, &t->hints[d][s][line]);
      }
}

// The one conversion a text may hold, exactly once, with no other '%': the text is never
// used as a format, but a translator's stray % would otherwise show as written.
bool HoldsOnly(const std::string& text, const char* conversion, size_t* at) {
  *at = text.find(conversion);
  if (*at == std::string::npos) return false;
  size_t percents = static_cast<size_t>(std::count(text.begin(), text.end(), '%'));
  return percents == 1;
}

void ResolveMoveCount(Resolver* r, TranslatedText* t) {
  std::string line;
  if (!r->Line("move counter", "puzzle", "手数 %d", &line)) return;
  size_t mark;
  if (!HoldsOnly(line, "%d", &mark) || line.size() > 60)
    return r->Fault("move counter", "must hold exactly one %d and nothing else with %");
  t->movesBefore = line.substr(0, mark);
  t->movesAfter = line.substr(mark + 2);
}

void ResolveMessages(Resolver* r, TranslatedText* t) {
  r->Message("save file error message", "save file", "ファイルオープンエラー\n", &t->fileError);
  if (r->Message("missing font message", "printed message", kFontMessageJapanese, &t->fontMessage)) {
    size_t mark;
    if (!HoldsOnly(t->fontMessage, "%s", &mark))
      r->Fault("missing font message", "must hold exactly one %s and nothing else with %");
  }
}

void ResolveCaption(Resolver* r, TranslatedText* t) {
  if (r->Line("window caption", "window caption", "ぽこぺんぱらりんぐ", &t->caption) &&
      t->caption.size() >= static_cast<size_t>(kCaptionBytes))
    r->Fault("window caption", "is longer than " + std::to_string(kCaptionBytes - 1) + " bytes");
}

// The menu copies words of up to 255 bytes.
void ResolvePauseMenu(Resolver* r, TranslatedText* t) {
  for (int i = 0; i < kPauseWordCount; ++i) {
    char japanese[128];
    if (ConvertUtf8Text(kPauseMenuJapanese[i], 1, japanese, sizeof japanese) < 0) continue;
    std::string place = std::string("pause menu \"") + kPauseMenuJapanese[i] + "\"";
    if (r->Line(place, "pause menu", japanese, &t->pauseWords[i]) && t->pauseWords[i].size() > 255)
      r->Fault(place, "is longer than 255 bytes");
  }
}

// The pictures' words are the content generator's: the game only keeps them from being
// called surplus.
void NotePictureWords(std::vector<Entry>* entries) {
  for (Entry& e : *entries)
    if (e.context.rfind("picture ", 0) == 0) e.used = true;
}

void NoteSurplus(std::vector<Entry>* entries, Problems* problems) {
  for (size_t i = 0; i < entries->size(); ++i) {
    const Entry& e = (*entries)[i];
    bool repeated = false;
    for (size_t j = 0; j < i && !repeated; ++j)
      repeated = (*entries)[j].context == e.context && (*entries)[j].japanese == e.japanese;
    std::string name = (e.context.empty() ? std::string() : "\"" + Printable(e.context) + "\" ") + "\"" +
                       Printable(e.source) + "\"";
    if (repeated) problems->Add(name + ": a repeated entry");
    else if (!e.used) problems->Add(name + ": an entry whose source text the game does not have (a surplus entry)");
  }
}

int Load(const char* path, TranslatedText* text, Problems* problems) {
  std::vector<char> data;
  bool tooLarge = false;
  if (!ReadWholeFile(path, &data, &tooLarge)) {
    problems->Add(std::string(path) + (tooLarge ? ": larger than a catalogue of this game" : ": cannot be read"));
    return -1;
  }
  std::vector<Entry> entries;
  if (!ParseCatalogue(data, &entries, problems)) return -1;
  Resolver r{&entries, problems};
  ResolveTalk(&r, text);
  ResolveHints(&r, text);
  ResolveMoveCount(&r, text);
  ResolveMessages(&r, text);
  ResolveCaption(&r, text);
  ResolvePauseMenu(&r, text);
  NotePictureWords(&entries);
  NoteSurplus(&entries, problems);
  return problems->empty() ? 0 : -1;
}

void Report(const std::string& code, const Problems& problems) {
  std::fprintf(stderr, "pokopen: the catalogue %s cannot be used:\n%s", CataloguePath(code).c_str(),
               problems.Text().c_str());
}

// The catalogue's own line naming the font package, in the language that could not be shown
// (a terminal shows any script).
void ReportMissingFont(const std::string& code, const TranslatedText& text) {
  std::string line = text.fontMessage.substr(0, text.fontMessage.size() - 1);
  size_t mark = line.find("%s");
  if (mark != std::string::npos) line.replace(mark, 2, StyleFor(code).fontPackage);
  std::fprintf(stderr, "pokopen: %s\n", Printable(line, 400).c_str());
}

// The pause menu's words in the edition's face, and its language row: following the desktop,
// then Japanese and every catalogue there is, each named in itself. The Japanese edition
// keeps the menu's own Japanese words.
void ApplyPauseMenuWords(const TranslatedText* text, const std::string& face) {
  PauseMenuTexts t = *BuiltInPauseMenuTexts("ja");
  std::vector<LanguageChoice> languages = AvailableLanguages();
  std::vector<const char*> codes = {"desktop"}, names = {Utf8(u8"自動")};
  if (text) {
    const std::string* w = text->pauseWords;
    t.face = face.c_str();
    t.charSet = kFontCharSetUtf8;
    t.title = w[kPauseTitle].c_str();
    t.resume = w[kPauseResume].c_str();
    t.fullscreen = w[kPauseFullscreen].c_str();
    t.scaling = w[kPauseScaling].c_str();
    t.musicVolume = w[kPauseMusic].c_str();
    t.effectsVolume = w[kPauseEffects].c_str();
    t.language = w[kPauseLanguage].c_str();
    t.quit = w[kPauseQuit].c_str();
    t.on = w[kPauseOn].c_str();
    t.off = w[kPauseOff].c_str();
    t.fit = w[kPauseFit].c_str();
    t.pixelPerfect = w[kPausePixelPerfect].c_str();
    t.nextStart = w[kPauseNextStart].c_str();
    t.question = w[kPauseQuestion].c_str();
    t.yes = w[kPauseYes].c_str();
    t.no = w[kPauseNo].c_str();
    names[0] = w[kPauseDesktop].c_str();
  }
  for (const LanguageChoice& l : languages) {
    codes.push_back(l.code.c_str());
    names.push_back(l.name.c_str());
  }
  t.languageCount = static_cast<int>(codes.size());
  t.languageCodes = codes.data();
  t.languageNames = names.data();
  if (SetPauseMenuTexts(&t) != 0) SetPauseMenuTexts(BuiltInPauseMenuTexts(text ? "en" : "ja"));
}

}  // namespace

bool IsCatalogueCode(const std::string& code) {
  size_t n = code.size();
  auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
  auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  size_t letters = n >= 3 && code[2] == '_' ? 2 : n >= 4 && code[3] == '_' ? 3 : n;
  if (letters < 2 || letters > 3) return false;
  for (size_t i = 0; i < letters; ++i)
    if (!lower(code[i])) return false;
  if (letters == n) return true;
  return n == letters + 3 && upper(code[letters + 1]) && upper(code[letters + 2]);
}

std::vector<std::string> LanguageCandidates(const char* pokopenLang, const char* language, const char* lcAll,
                                            const char* lcMessages, const char* lang) {
  std::vector<std::string> out;
  auto add = [&out](const std::vector<std::string>& codes) {
    for (const std::string& c : codes)
      if (std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
  };
  if (IsSet(pokopenLang)) add(CodesOfLocale(pokopenLang));
  if (IsSet(language)) {
    std::string list(language);
    for (size_t start = 0; start <= list.size();) {
      size_t end = list.find(':', start);
      if (end == std::string::npos) end = list.size();
      if (end > start) add(CodesOfLocale(list.substr(start, end - start)));
      start = end + 1;
    }
  }
  for (const char* value : {lcAll, lcMessages, lang})
    if (IsSet(value)) {
      add(CodesOfLocale(value));
      break;
    }
  return out;
}

std::string ChooseLanguage(const std::vector<std::string>& candidates, bool (*hasCatalogue)(const std::string&)) {
  for (const std::string& code : candidates)
    if (code == "ja" || (IsCatalogueCode(code) && hasCatalogue(code))) return code;
  if (candidates.empty() || !hasCatalogue("en")) return "ja";
  return "en";
}

std::string CataloguePath(const std::string& code) { return code + "/" + kCatalogueName; }

bool HasCatalogue(const std::string& code) {
  if (!IsCatalogueCode(code)) return false;
  DataFile file = OpenDataFile(CataloguePath(code).c_str());
  if (file == 0) return false;
  CloseDataFile(file);
  return true;
}

std::string LanguageFromEnvironment() {
  return ChooseLanguage(LanguageCandidates(std::getenv("POKOPEN_LANG"), std::getenv("LANGUAGE"),
                                           std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG")),
                        HasCatalogue);
}

std::vector<LanguageChoice> AvailableLanguages() {
  std::vector<LanguageChoice> out = {{"ja", reinterpret_cast<const char*>(u8"日本語")}};
  FileFindInfo info{};
  intptr_t search = FindDataFileFirst("*", &info);
  std::vector<std::string> codes;
  for (int more = search == -1 ? -1 : 0; more == 0; more = FindDataFileNext(search, &info))
    if (info.directory && IsCatalogueCode(info.name) && HasCatalogue(info.name)) codes.push_back(info.name);
  if (search != -1) FindDataFileClose(search);
  std::sort(codes.begin(), codes.end());
  for (const std::string& code : codes) {
    // The edition in play has its catalogue loaded already.
    if (g_text && code == g_editionCode) {
      out.push_back({code, g_text->pauseWords[kPauseLanguageName]});
      continue;
    }
    // The name comes from the catalogue itself; one that cannot be read is not offered.
    auto text = std::make_unique<TranslatedText>();
    Problems problems;
    if (Load(CataloguePath(code).c_str(), text.get(), &problems) != 0) continue;
    out.push_back({code, text->pauseWords[kPauseLanguageName]});
  }
  return out;
}

const EditionStyle& StyleFor(const std::string& code) {
  std::string language = code.substr(0, code.find('_'));
  for (const EditionStyle& s : kEditionStyles)
    if (code == s.language) return s;
  for (const EditionStyle& s : kEditionStyles)
    if (language == s.language || !s.language[0]) return s;
  return kEditionStyles[sizeof kEditionStyles / sizeof kEditionStyles[0] - 1];
}

int FindEditionFace(const std::string& code, std::string* face) {
  const EditionStyle& style = StyleFor(code);
  int count = 0;
  while (count < 3 && style.families[count]) ++count;
  char found[256];
  if (FindFontFaceForLanguage(code.c_str(), style.families, count, found, sizeof found) != 0) return -1;
  *face = found;
  return 0;
}

int LoadCatalogue(const char* path, std::string* problems) {
  auto text = std::make_unique<TranslatedText>();
  Problems found;
  int result = Load(path, text.get(), &found);
  *problems += found.Text();
  return result;
}

int StartTranslatedEdition(const std::string& code) {
  EndTranslatedEdition();
  if (!IsCatalogueCode(code)) {
    std::fprintf(stderr, "pokopen: \"%s\" is not a language code\n", Printable(code).c_str());
    return -1;
  }
  auto text = std::make_unique<TranslatedText>();
  Problems problems;
  if (Load(CataloguePath(code).c_str(), text.get(), &problems) != 0) {
    Report(code, problems);
    return -1;
  }
  const EditionStyle& style = StyleFor(code);
  std::string face;
  int font = -1;
  if (FindEditionFace(code, &face) == 0)
    font = CreateFontToHandle(face.c_str(), style.size, style.thickness, 2, kFontCharSetUtf8, -1, 0, -1, -1);
  if (font == -1) {
    ReportMissingFont(code, *text);
    return -2;
  }
  // The edition's own pictures first, then the English ones, whose words any reader of a
  // translation is likelier to read than the Japanese.
  const char* folders[] = {code.c_str(), "en"};
  SetLanguageFolders(folders, code == "en" ? 1 : 2);
  g_text = std::move(text);
  g_editionFont = font;
  g_editionCode = code;
  g_translated = true;
  ApplyPauseMenuWords(g_text.get(), face);
  return 0;
}

std::string StartEditionFromEnvironment() {
  std::string code = LanguageFromEnvironment();
  if (code == "ja") {
    ApplyPauseMenuWords(nullptr, "");
    return code;
  }
  // A missing face is told in the one line that names its package; a faulty catalogue's list
  // of faults ends with what is played instead.
  int result = StartTranslatedEdition(code);
  if (result == 0) return code;
  if (code != "en" && HasCatalogue("en") && StartTranslatedEdition("en") == 0) {
    if (result != -2) std::fprintf(stderr, "pokopen: playing in English instead\n");
    return "en";
  }
  if (result != -2 || code != "en") std::fprintf(stderr, "pokopen: playing in Japanese instead\n");
  ApplyPauseMenuWords(nullptr, "");
  return "ja";
}

void EndTranslatedEdition() {
  if (g_translated) {
    SetLanguageFolders(nullptr, 0);
    SetPauseMenuTexts(BuiltInPauseMenuTexts("ja"));
  }
  g_translated = false;
  if (g_editionFont != -1) DeleteFontHandle(g_editionFont);
  g_editionFont = -1;
  g_editionCode = "ja";
  g_text.reset();
}

bool TranslatedEdition() { return g_translated; }

const std::string& EditionLanguage() { return g_editionCode; }

int EditionFont() { return g_editionFont; }

const char* EditionCaption() { return g_translated ? g_text->caption.c_str() : ""; }

const char* TalkLineText(int d, int s, int variant, int line, const char* japanese) {
  if (!g_translated || d < 1 || d > 3 || s < 1 || s > 8 || variant < 0 || variant > 1 || line < 0 ||
      line >= kMaxSceneLines)
    return japanese;
  return g_text->talk[d][s][variant][line].c_str();
}

const char* HintLineText(int d, int s, int line, const char* japanese) {
  if (!g_translated || d < 1 || d > 3 || s < 1 || s > 8 || line < 0 || line > 2) return japanese;
  return g_text->hints[d][s][line].c_str();
}

const char* FileErrorMessage() {
  if (g_translated) return g_text->fileError.c_str();
  return reinterpret_cast<const char*>(u8"ファイルオープンエラー\n");
}

void DrawTextLine(int x, int y, int colour, const char* text) {
  if (!g_translated) {
    DrawFormattedText(x, y, colour, "%s", text);
    return;
  }
  DrawTextWithFont(x, y, text, colour, g_editionFont, 0, 0);
}

void DrawMoveCount(int x, int y, int colour, int moves) {
  if (!g_translated) {
    DrawFormattedText(x, y, colour, "手数 %d", moves);
    return;
  }
  // The translated words are wider than the two kanji: they start further left on the same bar.
  char line[160];
  FormatMoveCount(moves, line, sizeof line);
  DrawTextWithFont(x - StyleFor(g_editionCode).counterShift, y, line, colour, g_editionFont, 0, 0);
}

void FormatMoveCount(int moves, char* out, int size) {
  if (!out || size <= 0) return;
  if (g_translated)
    std::snprintf(out, static_cast<size_t>(size), "%s%d%s", g_text->movesBefore.c_str(), moves,
                  g_text->movesAfter.c_str());
  else
    std::snprintf(out, static_cast<size_t>(size), "手数 %d", moves);
}

int NextCharacterBytes(const char* text) {
  return GetCharacterBytes(text, g_translated ? kFontCharSetUtf8 : 1);
}

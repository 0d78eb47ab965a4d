// The language choice and the English edition's catalogue.
//
// The catalogue is a gettext PO file in the repository (po/en.po) that the build compiles
// into a binary catalogue (en/pokopen.mo in the content folder). Its source texts are the
// Japanese lines exactly as the string tables hold them, so the tables stay the one source
// of the story; each entry's context names its place when the same Japanese appears in
// more than one. Everything is looked up and converted once, at start, so drawing a line
// costs what the Japanese edition's costs.
#include "Language.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Engine.h"
#include "Stages.h"
#include "TalkScripts.h"

const char kEnglishCaption[] = "ぽこぺんぱらりんぐ (Pokopen Pararingu)";

namespace {

constexpr char kCatalogueFile[] = "en/pokopen.mo";
constexpr int kLineBytes = 100;  // a talk record's line, with its NUL
constexpr int kMaxSceneLines = 24;
constexpr int kMaxCatalogueBytes = 4 << 20;

struct EnglishText {
  char talk[4][9][2][kMaxSceneLines][kLineBytes];
  char hints[4][9][3][kLineBytes];
  char movesBefore[32], movesAfter[32];  // around the number
  char fileError[200];
};

bool g_english = false;
int g_latinFont = -1;
EnglishText* g_text = nullptr;

// ---- the language rule ----

bool IsSet(const char* value) { return value && value[0]; }

// "ja_JP.UTF-8" -> "ja"; "C.UTF-8" -> "C".
std::string LanguagePart(const char* value) {
  std::string s(value);
  size_t end = s.find_first_of("_.@:");
  return s.substr(0, end);
}

bool EqualsIgnoringCase(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

int LanguageOfLocale(const char* value) {
  std::string part = LanguagePart(value);
  if (part == "C" || part == "POSIX" || EqualsIgnoringCase(part, "ja")) return kLanguageJapanese;
  return kLanguageEnglish;
}

// ---- the compiled catalogue: a GNU message catalogue ----

struct Entry {
  std::string context;   // UTF-8, empty when none
  std::string japanese;  // the source text in code page 932, as the string tables hold it
  std::string text;      // UTF-8
  bool used = false;
};

uint32_t ReadWord(const std::vector<char>& data, size_t at, bool swapped) {
  uint32_t w;
  std::memcpy(&w, data.data() + at, 4);
  if (swapped) w = __builtin_bswap32(w);
  return w;
}

// A string of the file: length and offset from a table, checked to lie inside the file and
// to end in its NUL.
bool StringAt(const std::vector<char>& data, size_t table, uint32_t index, bool swapped,
              std::string* out) {
  size_t at = table + size_t{8} * index;
  if (at + 8 > data.size()) return false;
  uint32_t length = ReadWord(data, at, swapped), offset = ReadWord(data, at + 4, swapped);
  if (offset > data.size() || length >= data.size() - offset || data[offset + length] != '\0')
    return false;
  out->assign(data.data() + offset, length);
  return out->find('\0') == std::string::npos;  // plural forms are not used
}

bool ReadWholeFile(const char* path, std::vector<char>* data) {
  DataFile file = OpenDataFile(path);
  if (file == 0) return false;
  bool ok = SeekDataFile(file, 0, 2) == 0;
  int64_t size = ok ? TellDataFile(file) : -1;
  ok = ok && size > 0 && size <= kMaxCatalogueBytes && SeekDataFile(file, 0, 0) == 0;
  if (ok) {
    data->resize(static_cast<size_t>(size));
    ok = ReadDataFile(data->data(), 1, data->size(), file) == data->size();
  }
  CloseDataFile(file);
  return ok;
}

bool ParseCatalogue(const std::vector<char>& data, std::vector<Entry>* entries, std::string* problems) {
  if (data.size() < 28) return *problems += "not a message catalogue\n", false;
  uint32_t magic;
  std::memcpy(&magic, data.data(), 4);
  bool swapped = magic == 0xde120495u;
  if (!swapped && magic != 0x950412deu) return *problems += "not a message catalogue\n", false;
  uint32_t count = ReadWord(data, 8, swapped);
  size_t originals = ReadWord(data, 12, swapped), translations = ReadWord(data, 16, swapped);
  for (uint32_t i = 0; i < count; ++i) {
    std::string id, text;
    if (!StringAt(data, originals, i, swapped, &id) || !StringAt(data, translations, i, swapped, &text))
      return *problems += "damaged message catalogue\n", false;
    if (id.empty()) continue;  // the header
    Entry e;
    size_t mark = id.find('\x04');
    if (mark != std::string::npos) e.context = id.substr(0, mark), id.erase(0, mark + 1);
    char converted[512];
    if (ConvertUtf8Text(id.c_str(), 1, converted, sizeof converted) < 0) {
      *problems += "\"" + id + "\": the source text is not Japanese of this game\n";
      continue;
    }
    e.japanese = converted;
    e.text = text;
    entries->push_back(std::move(e));
  }
  return true;
}

// ---- resolving the game's places ----

struct Resolver {
  std::vector<Entry>* entries;
  std::string* problems;

  Entry* Find(const std::string& context, const char* japanese) {
    Entry* plain = nullptr;
    for (Entry& e : *entries) {
      if (e.japanese != japanese) continue;
      if (e.context == context) return &e;
      if (e.context.empty()) plain = &e;
    }
    return plain;
  }

  // Converts the translation of a place into out (code page 1252, one line, at most
  // kLineBytes - 1 bytes); false, with the fault noted, when it cannot.
  bool Line(const std::string& place, const std::string& context, const char* japanese, char* out) {
    Entry* e = Find(context, japanese);
    if (!e) return Fault(place, "no translation"), false;
    e->used = true;
    char converted[512];
    int n = ConvertUtf8Text(e->text.c_str(), kFontCharSetLatin, converted, sizeof converted);
    if (n < 0) return Fault(place, "has a character the Latin font's code page (1252) lacks"), false;
    for (int i = 0; i < n; ++i)
      if (static_cast<unsigned char>(converted[i]) < 0x20)
        return Fault(place, "must be exactly one line with no control characters"), false;
    if (n == 0) return Fault(place, "is empty"), false;
    if (n >= kLineBytes) return Fault(place, "is longer than 99 bytes"), false;
    std::memcpy(out, converted, static_cast<size_t>(n) + 1);
    return true;
  }

  void Fault(const std::string& place, const char* what) {
    *problems += place + ": " + what + "\n";
  }
};

std::string SceneName(int d, int s, int variant) {
  return std::to_string(d) + "-" + std::to_string(s) + (variant == 0 ? " before" : " after");
}

void ResolveTalk(Resolver* r, EnglishText* t) {
  for (int d = 1; d <= 3; ++d)
    for (int s = 1; s <= StageCount(d); ++s)
      for (int v = 0; v < 2; ++v) {
        const TalkScript* script = FindTalkScript(d, s, v);
        if (!script) continue;
        for (int i = 0; i < script->count && i < kMaxSceneLines; ++i) {
          std::string scene = "talk " + SceneName(d, s, v);
          r->Line(scene + ", line " + std::to_string(i + 1), scene, script->lines[i].text,
                  t->talk[d][s][v][i]);
        }
      }
}

void ResolveHints(Resolver* r, EnglishText* t) {
  for (int d = 1; d <= 3; ++d)
    for (int s = 1; s <= StageCount(d); ++s)
      for (int line = 0; line < 3; ++line) {
        const char* japanese = HintLine(d, s, line);
        if (!japanese) continue;
        std::string context = "hint " + std::to_string(d) + "-" + std::to_string(s);
        r->Line(context + ", line " + std::to_string(line + 1), context, japanese, t->hints[d][s][line]);
      }
}

// The counter's words around its one number; the translation must hold exactly one "%d"
// and no other conversion, as it is never used as a format.
void ResolveMoveCount(Resolver* r, EnglishText* t) {
  char line[kLineBytes];
  if (!r->Line("move counter", "puzzle", "手数 %d", line)) return;
  const char* mark = std::strstr(line, "%d");
  size_t before = mark ? static_cast<size_t>(mark - line) : 0;
  if (!mark || std::strchr(mark + 2, '%') || std::memchr(line, '%', before) ||
      before >= sizeof t->movesBefore || std::strlen(mark + 2) >= sizeof t->movesAfter)
    return r->Fault("move counter", "must hold exactly one %d and nothing else with %");
  std::memcpy(t->movesBefore, line, before);
  t->movesBefore[before] = '\0';
  std::strcpy(t->movesAfter, mark + 2);
}

void ResolveMessages(Resolver* r, EnglishText* t) {
  const char* japanese = "ファイルオープンエラー\n";
  Entry* e = r->Find("save file", japanese);
  if (!e) return r->Fault("save file error message", "no translation");
  e->used = true;
  const std::string& text = e->text;
  bool oneLine = !text.empty() && text.back() == '\n' && text.find('\n') == text.size() - 1;
  if (!oneLine || text.size() >= sizeof t->fileError)
    return r->Fault("save file error message", "must be one line ending in a newline");
  std::strcpy(t->fileError, text.c_str());
}

// Entries the game's tables do not hold: the pictures' words are the content generator's, and
// the caption, the pause menu's words and the printed messages are read by name.
bool ForOtherReaders(const std::string& context) {
  return context.rfind("picture ", 0) == 0 || context == "pause menu" || context == "window caption" ||
         context == "printed message";
}

void NoteSurplus(const std::vector<Entry>& entries, std::string* problems) {
  for (const Entry& e : entries) {
    if (e.used || ForOtherReaders(e.context)) continue;
    *problems += (e.context.empty() ? std::string("an entry") : "\"" + e.context + "\" entry") +
                 " whose source text the game does not have (a surplus or repeated entry)\n";
  }
}

int CreateLatinFont() {
  // Anti-aliased and a regular weight: at this size the letters' x-height meets the kana's
  // and their curves need the grey levels more than the kana's strokes do.
  return CreateFontToHandle(kLatinFace, kLatinSize, kLatinThickness, 2, kFontCharSetLatin, -1, 0, -1, -1);
}

void Report(const std::string& problems) {
  std::fprintf(stderr, "pokopen: the English catalogue %s cannot be used; the game stays Japanese:\n%s",
               kCatalogueFile, problems.c_str());
}

int Load(const char* path, EnglishText* text, std::string* problems) {
  std::vector<char> data;
  if (!ReadWholeFile(path, &data)) {
    *problems += std::string(path) + ": cannot be read\n";
    return -1;
  }
  std::vector<Entry> entries;
  if (!ParseCatalogue(data, &entries, problems)) return -1;
  Resolver r{&entries, problems};
  ResolveTalk(&r, text);
  ResolveHints(&r, text);
  ResolveMoveCount(&r, text);
  ResolveMessages(&r, text);
  NoteSurplus(entries, problems);
  return problems->empty() ? 0 : -1;
}

}  // namespace

int ChooseLanguage(const char* pokopenLang, const char* language, const char* lcAll,
                   const char* lcMessages, const char* lang) {
  if (IsSet(pokopenLang)) {
    std::string part = LanguagePart(pokopenLang);
    if (EqualsIgnoringCase(part, "ja")) return kLanguageJapanese;
    if (EqualsIgnoringCase(part, "en")) return kLanguageEnglish;
    // Anything else is not a choice this game offers: the desktop decides.
  }
  if (IsSet(language)) {
    std::string first(language);
    first = first.substr(0, first.find(':'));
    if (!first.empty()) return LanguageOfLocale(first.c_str());
  }
  for (const char* value : {lcAll, lcMessages, lang})
    if (IsSet(value)) return LanguageOfLocale(value);
  return kLanguageJapanese;
}

int LanguageFromEnvironment() {
  return ChooseLanguage(std::getenv("POKOPEN_LANG"), std::getenv("LANGUAGE"), std::getenv("LC_ALL"),
                        std::getenv("LC_MESSAGES"), std::getenv("LANG"));
}

int LoadCatalogue(const char* path, std::string* problems) {
  auto* text = static_cast<EnglishText*>(ENGINE_ALLOC(sizeof(EnglishText)));
  if (!text) return *problems += "out of memory\n", -1;
  std::memset(text, 0, sizeof *text);
  int result = Load(path, text, problems);
  MemFree(text);
  return result;
}

int StartEnglishEdition() {
  EndEnglishEdition();
  std::string problems;
  g_text = static_cast<EnglishText*>(ENGINE_ALLOC(sizeof(EnglishText)));
  if (!g_text) return Report("out of memory\n"), -1;
  std::memset(g_text, 0, sizeof *g_text);
  if (Load(kCatalogueFile, g_text, &problems) == 0) {
    g_latinFont = CreateLatinFont();
    if (g_latinFont == -1) problems += "no Latin font could be made (install fonts-dejavu-core)\n";
  }
  if (!problems.empty()) {
    Report(problems);
    EndEnglishEdition();
    return -1;
  }
  SetLanguageFolder("en");
  SetPauseMenuLanguage(1);
  g_english = true;
  return 0;
}

void EndEnglishEdition() {
  if (g_english) {
    SetLanguageFolder(nullptr);
    SetPauseMenuLanguage(0);
  }
  g_english = false;
  if (g_latinFont != -1) DeleteFontHandle(g_latinFont);
  g_latinFont = -1;
  if (g_text) MemFree(g_text);
  g_text = nullptr;
}

bool EnglishEdition() { return g_english; }

int LatinFont() { return g_latinFont; }

const char* TalkLineText(int d, int s, int variant, int line, const char* japanese) {
  if (!g_english || d < 1 || d > 3 || s < 1 || s > 8 || variant < 0 || variant > 1 || line < 0 ||
      line >= kMaxSceneLines)
    return japanese;
  return g_text->talk[d][s][variant][line];
}

const char* HintLineText(int d, int s, int line, const char* japanese) {
  if (!g_english || d < 1 || d > 3 || s < 1 || s > 8 || line < 0 || line > 2) return japanese;
  return g_text->hints[d][s][line];
}

const char* FileErrorMessage() {
  if (g_english) return g_text->fileError;
  return reinterpret_cast<const char*>(u8"ファイルオープンエラー\n");
}

void DrawTextLine(int x, int y, int colour, const char* text) {
  if (!g_english) {
    DrawFormattedText(x, y, colour, "%s", text);
    return;
  }
  DrawTextWithFont(x, y, text, colour, g_latinFont, 0, 0);
}

void DrawMoveCount(int x, int y, int colour, int moves) {
  if (!g_english) {
    DrawFormattedText(x, y, colour, "手数 %d", moves);
    return;
  }
  // "Moves" is wider than its two kanji: the English starts further left on the same bar.
  char line[80];
  FormatMoveCount(moves, line, sizeof line);
  DrawTextWithFont(x - kEnglishCounterShift, y, line, colour, g_latinFont, 0, 0);
}

void FormatMoveCount(int moves, char* out, int size) {
  if (!out || size <= 0) return;
  if (g_english) std::snprintf(out, static_cast<size_t>(size), "%s%d%s", g_text->movesBefore, moves, g_text->movesAfter);
  else std::snprintf(out, static_cast<size_t>(size), "手数 %d", moves);
}

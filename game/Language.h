// The edition the player reads: the Japanese original (the default, drawn exactly as it
// always was) or a translated edition, whose every word comes from one catalogue,
// content/LANG/pokopen.mo, loaded at start and drawn in UTF-8. Nothing here runs in the
// Japanese edition beyond reading the environment and giving the pause menu the list of
// languages there are.
#pragma once
#include <string>
#include <vector>

// The bytes a translated line may take, with its NUL: a whole line of the widest script in
// UTF-8 (four bytes a character, for as many characters as a Japanese line holds bytes).
constexpr int kTextLineBytes = 400;

// A language code as the catalogues are named: two or three lower-case letters, and
// optionally "_" and a two-letter region in capitals ("fr", "pt_BR", "zh_CN"). Only such a
// code ever becomes a folder name, so none leads outside the content folder.
bool IsCatalogueCode(const std::string& code);

// The codes to try for what the environment asks, best first, from these values (null or
// "" = unset): POKOPEN_LANG (a code or a locale; "desktop" or anything unusable leaves the
// choice to the desktop), then each entry of LANGUAGE in its order, then the first of
// LC_ALL, LC_MESSAGES and LANG that is set. A locale gives its language_REGION and then its
// language ("pt_BR.UTF-8" -> "pt_BR", "pt"); a Japanese locale, C or POSIX gives "ja".
std::vector<std::string> LanguageCandidates(const char* pokopenLang, const char* language, const char* lcAll,
                                            const char* lcMessages, const char* lang);
// The edition for those candidates: the first that is "ja" or that hasCatalogue(code)
// accepts; English when none is (a language the game has no catalogue for); Japanese when
// nothing asks for any language or not even English has a catalogue.
std::string ChooseLanguage(const std::vector<std::string>& candidates, bool (*hasCatalogue)(const std::string&));
// The same rule over this process's environment and the content folder's catalogues
// (through the engine's file layer, so after StartEngine).
std::string LanguageFromEnvironment();
// Whether the content folder holds CODE/pokopen.mo (false for a code IsCatalogueCode refuses).
bool HasCatalogue(const std::string& code);
// "CODE/pokopen.mo".
std::string CataloguePath(const std::string& code);

// One language the game can be played in: its code and its name in itself.
struct LanguageChoice {
  std::string code;
  std::string name;
};
// Japanese and every catalogue of the content folder, ordered by code.
std::vector<LanguageChoice> AvailableLanguages();

// What differs between the editions beyond their words: one row per language (or script)
// that needs something other than the default row, which serves Latin and Cyrillic.
struct EditionStyle {
  const char* language;         // the code or its language part; "" for the default row
  const char* families[3];      // the faces the project prefers, best first (null-ended)
  const char* fontPackage;      // the Debian package to install when no face covers it
  int size;                     // cell height in pixels
  int thickness;                // weight (the Japanese default is 6)
  int counterShift;             // the move counter starts this much left of the Japanese one
};
// The row for a code: its own ("zh_CN"), its language's ("zh"), else the default.
const EditionStyle& StyleFor(const std::string& code);
// The face the edition of a code is drawn in: fontconfig's pick for the language among the
// row's families. 0 and the family name, or -1 when no installed face covers the language.
int FindEditionFace(const std::string& code, std::string* face);

// A translated edition after StartEngine: reads CODE/pokopen.mo (through the engine's file
// layer), finds its face and makes its font, sends picture loads to CODE/dat/, then
// en/dat/, then dat/, and gives the pause menu its words. 0; -1 when the catalogue is
// missing or faulty, -2 when no installed face covers the language (the catalogue's own
// line naming the font package is printed). Faults are printed on standard error and
// nothing of the edition is kept (one consistent edition, never a mix).
int StartTranslatedEdition(const std::string& code);
// The edition for what the environment asks: the chosen language, then English, then
// Japanese, whichever first starts; the pause menu then offers every catalogue. Its code
// ("ja" for the Japanese edition).
std::string StartEditionFromEnvironment();
// Loads and checks a catalogue without switching the edition; *problems gets one line per
// fault (missing, refused, surplus or repeated entries, at most a few named and the rest
// counted). 0 when there were none.
int LoadCatalogue(const char* path, std::string* problems);
void EndTranslatedEdition();
bool TranslatedEdition();
// The code of the edition in play: "ja" in Japanese.
const std::string& EditionLanguage();
// The font of the translated edition (-1 in Japanese), a kFontCharSetUtf8 font.
int EditionFont();
// The window caption of the translated edition, UTF-8 ("" in Japanese).
const char* EditionCaption();

// The words of a place: the translation in a translated edition, the Japanese otherwise.
const char* TalkLineText(int difficulty, int stage, int variant, int line, const char* japanese);
const char* HintLineText(int difficulty, int stage, int line, const char* japanese);
// UTF-8 for standard output, ending in a newline.
const char* FileErrorMessage();

// One line of talk or hint text: the default font in Japanese, exactly as the screens always
// drew it, and the edition's font otherwise.
void DrawTextLine(int x, int y, int colour, const char* text);
// The puzzle's move counter ("手数 %d").
void DrawMoveCount(int x, int y, int colour, int moves);
// The counter's text, in the character set of the font it is drawn with.
void FormatMoveCount(int moves, char* out, int size);
// The bytes of the next character of a line as the edition's font draws it (the typewriter
// shows one more a step): 1 to 4 in a translated edition, 0 at the end.
int NextCharacterBytes(const char* text);

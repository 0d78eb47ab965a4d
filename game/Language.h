// The edition the player reads: the Japanese original (the default, drawn exactly as it
// always was) or English, whose every word comes from a translation catalogue loaded at
// start. Nothing here runs in the Japanese edition beyond reading the environment.
#pragma once
#include <string>

enum GameLanguage : int { kLanguageJapanese = 0, kLanguageEnglish = 1 };

// The rule over given values (null or "" = unset): POKOPEN_LANG ("ja" or "en") first, then
// the first of LANGUAGE (its first entry), LC_ALL, LC_MESSAGES and LANG that is set. A
// Japanese locale, C, POSIX or nothing at all gives Japanese; any other language English.
int ChooseLanguage(const char* pokopenLang, const char* language, const char* lcAll,
                   const char* lcMessages, const char* lang);
// The same rule over this process's environment.
int LanguageFromEnvironment();

// The window caption of the English edition: the Japanese name and its Latin spelling.
extern const char kEnglishCaption[];

// The English edition after StartEngine: reads the catalogue (folder "en", file
// "pokopen.mo", through the engine's file layer), converts every entry to the code page it
// is drawn in, makes the Latin font and sends picture loads to the "en" folder first.
// 0, or -1 when the catalogue is missing or faulty: every fault is printed on standard error
// naming its entry, and the game stays Japanese (one consistent edition, never a mix).
int StartEnglishEdition();
// Loads and checks a catalogue without switching the edition; *problems gets one line per
// fault (missing, refused, surplus or repeated entries). 0 when there were none.
int LoadCatalogue(const char* path, std::string* problems);
void EndEnglishEdition();
bool EnglishEdition();
// The Latin font of the English edition (-1 in Japanese).
int LatinFont();

// The words of a place: the translation in English, the Japanese original otherwise.
const char* TalkLineText(int difficulty, int stage, int variant, int line, const char* japanese);
const char* HintLineText(int difficulty, int stage, int line, const char* japanese);
// UTF-8 for standard output, ending in a newline.
const char* FileErrorMessage();

// One line of talk or hint text: the default font in Japanese, exactly as the screens always
// drew it, and the Latin font in English.
void DrawTextLine(int x, int y, int colour, const char* text);
// The puzzle's move counter ("手数 %d").
void DrawMoveCount(int x, int y, int colour, int moves);
// The counter's text, in the code page of the font it is drawn with.
void FormatMoveCount(int moves, char* out, int size);

// The Latin font's settings, which the fit check measures with.
constexpr char kLatinFace[] = "DejaVu Sans";
constexpr int kLatinSize = 19;       // cell height in pixels
constexpr int kLatinThickness = 4;   // regular (the Japanese default is 6)
// The English move counter starts this much left of the Japanese one, on the same bar.
constexpr int kEnglishCounterShift = 20;

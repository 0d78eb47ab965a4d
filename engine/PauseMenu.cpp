// The pause menu: a modal loop run from inside the message pump, the way a dialog runs its
// own loop while the program waits in its call. The game stays blocked in its pump call, so
// its counters, timers and typewriter cannot move; the sound output is held where it is.
// The menu is drawn over the last frame in the game's own look (cream cards and rounded
// buttons with coloured rims, drawn antialiased into the frame), its words in the edition's
// faces, each line measured against its box; that frame is put back untouched when the menu
// closes.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Areas.h"
#include "GraphicsInternal.h"
#include "PauseMenuInternal.h"
#include "SystemState.h"
#include "engine/Font.h"
#include "engine/Graphics.h"
#include "engine/Memory.h"
#include "engine/Window.h"
#include "platform/Desktop.h"
#include "platform/SoundBuffers.h"
#include "platform/Window.h"

// Runs the menu as a loop of restore, draw, flip and message handling until something sets `done`.
// RunPauseMenu owns that loop: it copies the back buffer first, then on each pass puts the copy
// back, lets DrawMenu paint over it and feeds waiting messages to HandleMessage. Keys and mouse go
// through OnKey and OnMouse to Adjust, Activate or Answer, which change the shared g_menu; Adjust
// also hands the settings to the platform at once. Draw settings are saved before the loop and
// restored after it, and messages meant for the game are posted again only once the menu is
// closed.
bool IsKeyRepeat(const plat::Message& m) { return (m.lparam >> 30) & 1; }

namespace {

// UTF-8 text, whatever the execution character set (the Japanese strings are code page 932).
inline const char* Utf8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

enum Item { kResume, kFullscreen, kScaling, kMusic, kEffects, kLanguage, kQuit, kItemCount };

// The layout, in the 640 x 480 picture.
constexpr int kPanelLeft = 100, kPanelRight = 540, kPanelTop = 24, kPanelBottom = 448;
constexpr int kTitleTop = 34, kTitleBottom = 76;
constexpr int kFirstRow = 84, kRowPitch = 44, kRowHeight = 38, kRowLeft = 124, kRowRight = 516;
constexpr int kLabelLeft = 142, kLabelRight = 306, kActionRight = 498;  // a label's box
constexpr int kValueLeft = 312, kValueRight = 504;                     // a value's, arrows included
constexpr int kArrowWidth = 14;
constexpr int kNoteTop = 396, kNoteBottom = 438;
constexpr int kQuestionLeft = 150, kQuestionRight = 490, kQuestionTop = 160, kQuestionBottom = 320;
constexpr int kAnswerTop = 250, kAnswerBottom = 298, kYesLeft = 176, kNoLeft = 334, kAnswerWidth = 130;
// Text sizes: each line is drawn at the first of its sizes at which it fits its box.
constexpr int kTitleSize = 28, kRowSize = 20, kNoteSize = 16, kMinSize = 12;
constexpr int kVolumeStep = 10;
constexpr int kVkReturn = 0x0D, kVkEscape = 0x1B, kVkSpace = 0x20, kVkLeft = 0x25, kVkUp = 0x26,
              kVkRight = 0x27, kVkDown = 0x28;

// The game's colours (its pictures' cream, ink and accents).
struct Rgb {
  int r, g, b;
};
constexpr Rgb kCream{255, 251, 238}, kInk{58, 40, 52}, kOrange{255, 156, 64}, kTeal{64, 186, 190},
    kBlue{90, 150, 240}, kRowFill{250, 244, 230}, kRowRim{214, 198, 176}, kChosenFill{255, 238, 210};
Rgb Darker(Rgb c, double f) {
  return Rgb{int(c.r * (1 - f) + 0.5), int(c.g * (1 - f) + 0.5), int(c.b * (1 - f) + 0.5)};
}
Rgb Lighter(Rgb c, double f) {
  return Rgb{int(c.r + (255 - c.r) * f + 0.5), int(c.g + (255 - c.g) * f + 0.5), int(c.b + (255 - c.b) * f + 0.5)};
}

// --- the words --------------------------------------------------------------------------------
// A copy of the texts the game gave (or of a built-in record).
struct Texts {
  std::string face;
  int charSet = 0;
  std::string title, items[kItemCount], on, off, fit, pixelPerfect, nextStart, question, yes, no;
  std::vector<std::string> codes, names;
};

const char* const kJapaneseCodes[] = {plat::kFollowDesktop, "ja", "en"};
const char* const kJapaneseNames[] = {Utf8(u8"自動"), Utf8(u8"日本語"), Utf8(u8"English")};
const char* const kEnglishNames[] = {Utf8(u8"Automatic"), Utf8(u8"日本語"), Utf8(u8"English")};

const PauseMenuTexts kJapanese = {"", 0, "一時停止", "ゲームに戻る", "フルスクリーン", "拡大", "音楽の音量",
                                  "効果音の音量", "言語", "ゲームを終わる", "オン", "オフ", "画面に合わせる",
                                  "整数倍", "言語は次の起動から変わります", "ゲームを終わりますか？",
                                  "はい", "いいえ", 3, kJapaneseCodes, kJapaneseNames};
const PauseMenuTexts kEnglish = {"DejaVu Sans", kFontCharSetUtf8, "Paused", "Resume", "Full screen", "Scaling",
                                 "Music volume", "Effects volume", "Language", "Quit", "On", "Off", "Fit",
                                 "Pixel-perfect", "The language changes at the next start", "Quit the game?",
                                 "Yes", "No", 3, kJapaneseCodes, kEnglishNames};

bool ValidUtf8(const char* text) {
  char check[512];
  return std::strlen(text) < sizeof check && ConvertUtf8Text(text, kFontCharSetUtf8, check, sizeof check) >= 0;
}

// Copies a record, or says why it cannot be used.
bool CopyTexts(const PauseMenuTexts& in, Texts* out) {
  const char* const strings[] = {in.face, in.title, in.resume, in.fullscreen, in.scaling, in.musicVolume,
                                 in.effectsVolume, in.language, in.quit, in.on, in.off, in.fit,
                                 in.pixelPerfect, in.nextStart, in.question, in.yes, in.no};
  for (const char* s : strings)
    if (!s || std::strlen(s) > 255 || (in.charSet == kFontCharSetUtf8 && !ValidUtf8(s))) return false;
  if (in.charSet < 0 || in.charSet > kFontCharSetUtf8) return false;
  if (in.languageCount < 1 || in.languageCount > 64 || !in.languageCodes || !in.languageNames) return false;
  for (int i = 0; i < in.languageCount; ++i) {
    if (!in.languageCodes[i] || !plat::IsLanguageCode(in.languageCodes[i])) return false;
    if (!in.languageNames[i] || std::strlen(in.languageNames[i]) > 255 || !ValidUtf8(in.languageNames[i]))
      return false;
  }
  if (std::strcmp(in.languageCodes[0], plat::kFollowDesktop) != 0) return false;
  Texts t;
  t.face = in.face;
  t.charSet = in.charSet;
  t.title = in.title;
  const char* items[kItemCount] = {in.resume, in.fullscreen, in.scaling, in.musicVolume,
                                   in.effectsVolume, in.language, in.quit};
  for (int i = 0; i < kItemCount; ++i) t.items[i] = items[i];
  t.on = in.on, t.off = in.off, t.fit = in.fit, t.pixelPerfect = in.pixelPerfect;
  t.nextStart = in.nextStart, t.question = in.question, t.yes = in.yes, t.no = in.no;
  for (int i = 0; i < in.languageCount; ++i) {
    t.codes.push_back(in.languageCodes[i]);
    t.names.push_back(in.languageNames[i]);
  }
  *out = std::move(t);
  return true;
}

Texts& CurrentTexts() {
  static Texts texts = [] {
    Texts t;
    CopyTexts(kJapanese, &t);
    return t;
  }();
  return texts;
}

// --- the menu's state ---------------------------------------------------------------------------
struct Fonts {
  std::vector<std::pair<int, int>> bySize;  // (size, handle) in the edition's face
  std::vector<int> names;                   // a language name's own font; -2 not made yet
};

struct Menu {
  bool open = false;
  int selected = kResume;
  bool asking = false;  // the quit question is shown
  int answer = 1;       // 0 yes, 1 no
  bool done = false;
  bool quitChosen = false;
  bool buttonDown = false;
  plat::DesktopSettings settings;
  Fonts fonts;
};
Menu g_menu;

// The language the player started with; a change made in the menu applies at the next start.
bool g_startLanguageKnown = false;
std::string g_startLanguage = plat::kFollowDesktop;

int LanguageChoice(const std::string& code) {
  const Texts& t = CurrentTexts();
  for (size_t i = 0; i < t.codes.size(); ++i)
    if (code == t.codes[i]) return static_cast<int>(i);
  return -1;
}

// The scaling the window shows now: auto is fit in full screen, pixel-perfect in a window.
bool FitShown(const plat::DesktopSettings& s) {
  if (s.scaling == plat::Scaling::Auto) return s.fullscreen;
  return s.scaling == plat::Scaling::Fit;
}

// --- fonts and lines ------------------------------------------------------------------------------
int FontOfSize(int size) {
  for (const auto& [s, handle] : g_menu.fonts.bySize)
    if (s == size) return handle;
  const Texts& t = CurrentTexts();
  const int handle =
      CreateFontToHandle(t.face.empty() ? nullptr : t.face.c_str(), size, -1, 2, t.charSet, -1, 0, -1, -1);
  g_menu.fonts.bySize.emplace_back(size, handle);
  return handle;
}

// A language's name in a face that has its script, preferring the edition's own for the
// entry that follows the desktop; -1 when none is found (the name is then drawn in the
// edition's font, converted to its character set where that can be done).
int NameFont(int index) {
  std::vector<int>& names = g_menu.fonts.names;
  if (names.size() != CurrentTexts().codes.size()) names.assign(CurrentTexts().codes.size(), -2);
  if (names[size_t(index)] != -2) return names[size_t(index)];
  const Texts& t = CurrentTexts();
  const std::string& code = t.codes[size_t(index)];
  int handle = -1;
  if (code == plat::kFollowDesktop) {
    if (t.charSet == kFontCharSetUtf8)
      handle = CreateFontToHandle(t.face.empty() ? nullptr : t.face.c_str(), kRowSize, -1, 2, kFontCharSetUtf8, -1,
                                  0, -1, -1);
  } else {
    const char* japanese[] = {"IPAPGothic", "IPAGothic"};
    const char* latin[] = {"DejaVu Sans"};
    const bool isJapanese = code == "ja" || code.rfind("ja_", 0) == 0;
    char face[256];
    if (FindFontFaceForLanguage(code.c_str(), isJapanese ? japanese : latin, isJapanese ? 2 : 1, face,
                                sizeof face) == 0)
      handle = CreateFontToHandle(face, kRowSize, -1, 2, kFontCharSetUtf8, -1, 0, -1, -1);
  }
  names[size_t(index)] = handle;
  return handle;
}

// A line placed in a box: the font and size it fits at (the smallest, cut by the box, when
// it fits at none).
struct Placed {
  int font = -1, size = 0, width = 0;
  bool fits = false;
};
Placed Place(const char* text, int room, int size) {
  Placed p;
  for (int s = size; s >= kMinSize; s -= 2) {
    p.font = FontOfSize(s);
    p.size = s;
    p.width = MeasureTextWidth(text, -1, p.font);
    if (p.width <= room) return p.fits = true, p;
  }
  return p;
}

int Colour(Rgb c) { return MakeColorValue(c.r, c.g, c.b); }

// Draws a line in a box: left-aligned or centred, upright in the middle, never outside it.
void Line(const char* text, int left, int top, int right, int bottom, Rgb colour, int size, bool centred,
          int font = -1) {
  int width = 0;
  if (font == -1) {
    const Placed p = Place(text, right - left, size);
    font = p.font;
    width = p.width;
  } else {
    width = MeasureTextWidth(text, -1, font);
  }
  if (font == -1) return;
  const int x = centred ? left + std::max(0, (right - left - width) / 2) : left;
  const int y = top + (bottom - top - GetFontLineHeight(font)) / 2;
  SetDrawRegion(left, top, right, bottom);
  DrawTextWithFont(x, y, text, Colour(colour), font, 0, 0);
  SetDrawRegion(0, 0, 640, 480);
}

int RowTop(int item) { return kFirstRow + item * kRowPitch; }
bool HasValue(int item) { return item != kResume && item != kQuit; }

// A volume. The Japanese gothic's half-width '%' is a blot at the menu's size; code page
// 932 has a full-width one, drawn as clearly as the digits.
std::string Percent(int value) {
  char out[16];
  const bool wide = CurrentTexts().charSet == 0 || CurrentTexts().charSet == 1;
  std::snprintf(out, sizeof out, wide ? "%d\x81\x93" : "%d%%", value);
  return out;
}

// The words of a row's value; the language row's come from LanguageValue.
std::string ItemValue(int item) {
  const Texts& t = CurrentTexts();
  const plat::DesktopSettings& s = g_menu.settings;
  switch (item) {
    case kFullscreen: return s.fullscreen ? t.on : t.off;
    case kScaling: return FitShown(s) ? t.fit : t.pixelPerfect;
    case kMusic: return Percent(s.musicVolume);
    case kEffects: return Percent(s.effectsVolume);
    default: return "";
  }
}

// --- the frame underneath and the menu's picture ---------------------------------------------------
// The frame as it was, and the menu's picture over it (cards and buttons, no words yet) as
// 0xAARRGGBB pixels, made again only when what it shows changes.
struct Pictures {
  std::vector<uint32_t> frame, menu, question;  // the question over the whole menu, words and all
  std::string shows;  // what the menu picture shows (see PictureKey)
  int questionAnswer = -1;  // the answer the question's picture shows
};
Pictures g_pictures;

bool ReadBackBuffer(std::vector<uint32_t>* out) {
  raster::LockedRect lr;
  if (!g_gfx.backBuffer || g_gfx.backBuffer->Lock(&lr, nullptr, raster::kLockReadOnly) < 0) return false;
  const raster::SurfaceDesc d = g_gfx.backBuffer->GetDesc();
  const int bytes = raster::BytesPerPixel(d.format);
  const bool ok = d.width == 640 && d.height == 480 && bytes > 0;
  if (ok) {
    out->resize(640 * 480);
    for (int y = 0; y < 480; ++y) {
      const auto* row = static_cast<const uint8_t*>(lr.bits) + size_t(y) * lr.pitch;
      // 32-bit rows as they are, so that the frame put back is the very one taken.
      if (d.format == raster::Format::A8R8G8B8 || d.format == raster::Format::X8R8G8B8)
        std::memcpy(&(*out)[size_t(y) * 640], row, 640 * 4);
      else
        for (int x = 0; x < 640; ++x) (*out)[size_t(y) * 640 + x] = raster::ReadPixel(d.format, row + x * bytes);
    }
  }
  g_gfx.backBuffer->Unlock();
  return ok;
}

void WriteBackBuffer(const std::vector<uint32_t>& pixels) {
  EndSceneIfOpen();
  raster::LockedRect lr;
  if (pixels.size() != 640 * 480 || g_gfx.backBuffer->Lock(&lr, nullptr, 0) < 0) return;
  const raster::SurfaceDesc d = g_gfx.backBuffer->GetDesc();
  const int bytes = raster::BytesPerPixel(d.format);
  for (int y = 0; y < 480; ++y) {
    auto* row = static_cast<uint8_t*>(lr.bits) + size_t(y) * lr.pitch;
    const uint32_t* from = &pixels[size_t(y) * 640];
    if (d.format == raster::Format::A8R8G8B8 || d.format == raster::Format::X8R8G8B8)
      std::memcpy(row, from, 640 * 4);
    else
      for (int x = 0; x < 640; ++x) raster::WritePixel(d.format, row + x * bytes, from[x]);
  }
  g_gfx.backBuffer->Unlock();
}

// Antialiased shapes over 0xAARRGGBB pixels: each pixel covered by the part of the shape
// that falls in it.
class Painter {
 public:
  explicit Painter(std::vector<uint32_t>* pixels) : p_(*pixels) {}

  void Dim(int alpha) {
    for (uint32_t& v : p_) v = Blend(v, Rgb{0, 0, 0}, alpha / 255.0);
  }
  // A rounded rectangle, filled, its edge antialiased.
  void Rounded(double left, double top, double right, double bottom, double radius, Rgb colour, double alpha = 1) {
    const int x0 = std::max(0, int(std::floor(left))), x1 = std::min(640, int(std::ceil(right)));
    const int y0 = std::max(0, int(std::floor(top))), y1 = std::min(480, int(std::ceil(bottom)));
    const double cx = (left + right) / 2, cy = (top + bottom) / 2;
    const double hx = (right - left) / 2 - radius, hy = (bottom - top) / 2 - radius;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        const double dx = std::max(std::fabs(x + 0.5 - cx) - hx, 0.0), dy = std::max(std::fabs(y + 0.5 - cy) - hy, 0.0);
        const double d = std::sqrt(dx * dx + dy * dy) - radius;  // < 0 inside
        const double cover = std::clamp(0.5 - d, 0.0, 1.0);
        if (cover > 0) Put(x, y, colour, cover * alpha);
      }
  }
  // A rounded card or button: a rim of `rim` pixels around a fill.
  void Framed(double left, double top, double right, double bottom, double radius, double rim, Rgb rimColour,
              Rgb fill) {
    Rounded(left, top, right, bottom, radius, rimColour);
    Rounded(left + rim, top + rim, right - rim, bottom - rim, std::max(0.0, radius - rim), fill);
  }
  // A small triangle pointing left (-1) or right (+1), centred on (cx, cy).
  void Arrow(double cx, double cy, int direction, Rgb colour) {
    const double w = 7, h = 8;
    const double baseX = cx - direction * w / 2;
    for (int y = int(cy - h) - 1; y <= int(cy + h) + 1; ++y)
      for (int x = int(cx - w) - 1; x <= int(cx + w) + 1; ++x) {
        int inside = 0;
        for (int sy = 0; sy < 4; ++sy)
          for (int sx = 0; sx < 4; ++sx) {
            const double px = x + (sx + 0.5) / 4, py = y + (sy + 0.5) / 4;
            const double along = (px - baseX) * direction;  // 0 at the base, w at the tip
            if (along >= 0 && along <= w && std::fabs(py - cy) <= h * (1 - along / w)) ++inside;
          }
        if (inside) Put(x, y, colour, inside / 16.0);
      }
  }

 private:
  static uint32_t Blend(uint32_t v, Rgb c, double a) {
    auto mix = [a](int from, int to) { return uint32_t(std::lround(from + (to - from) * a)); };
    return 0xFF000000u | mix(v >> 16 & 0xFF, c.r) << 16 | mix(v >> 8 & 0xFF, c.g) << 8 | mix(v & 0xFF, c.b);
  }
  void Put(int x, int y, Rgb c, double a) {
    if (x < 0 || y < 0 || x >= 640 || y >= 480) return;
    uint32_t& v = p_[size_t(y) * 640 + x];
    v = Blend(v, c, std::min(a, 1.0));
  }
  std::vector<uint32_t>& p_;
};

// A button of the game: a soft drop below, a rim, a cream face.
void Button(Painter* paint, int left, int top, int right, int bottom, Rgb accent, bool chosen) {
  const double radius = (bottom - top) / 2.0;
  if (chosen) {
    paint->Rounded(left, top + 3, right, bottom + 3, radius, Darker(accent, 0.35));
    paint->Framed(left, top, right, bottom, radius, 3, accent, kChosenFill);
  } else {
    paint->Framed(left, top, right, bottom, radius, 2, kRowRim, kRowFill);
  }
}

// A card of the game: a shadow, a cream face with a coloured border and a lighter line inside.
void Card(Painter* paint, int left, int top, int right, int bottom, Rgb accent) {
  paint->Rounded(left + 2, top + 4, right + 2, bottom + 4, 14, Rgb{0, 0, 0}, 0.3);
  paint->Framed(left, top, right, bottom, 14, 3, accent, kCream);
  paint->Framed(left + 5, top + 5, right - 5, bottom - 5, 10, 1, Lighter(accent, 0.5), kCream);
}

bool ShowsNextStartNote() { return g_startLanguageKnown && g_menu.settings.language != g_startLanguage; }

// What the menu's picture depends on.
std::string PictureKey() {
  char key[64];
  std::snprintf(key, sizeof key, "%d %d", g_menu.asking ? -1 : g_menu.selected, ShowsNextStartNote());
  return key;
}

void PaintMenu(std::vector<uint32_t>* pixels) {
  Painter paint(pixels);
  paint.Dim(150);
  Card(&paint, kPanelLeft, kPanelTop, kPanelRight, kPanelBottom, kTeal);
  for (int i = 0; i < kItemCount; ++i) {
    const int top = RowTop(i);
    const bool chosen = !g_menu.asking && g_menu.selected == i;
    Button(&paint, kRowLeft, top, kRowRight, top + kRowHeight, kOrange, chosen);
    if (HasValue(i)) {
      const Rgb arrow = chosen ? Darker(kOrange, 0.2) : kRowRim;
      paint.Arrow(kValueLeft + kArrowWidth / 2.0, top + kRowHeight / 2.0, -1, arrow);
      paint.Arrow(kValueRight - kArrowWidth / 2.0, top + kRowHeight / 2.0, +1, arrow);
    }
  }
}

void PaintQuestion(std::vector<uint32_t>* pixels) {
  Painter paint(pixels);
  paint.Dim(110);
  Card(&paint, kQuestionLeft, kQuestionTop, kQuestionRight, kQuestionBottom, kOrange);
  const Rgb accents[2] = {kOrange, kBlue};
  for (int i = 0; i < 2; ++i) {
    const int left = i == 0 ? kYesLeft : kNoLeft;
    Button(&paint, left, kAnswerTop, left + kAnswerWidth, kAnswerBottom, accents[i], g_menu.answer == i);
  }
}

// The language row's value: the chosen language's own name in its own face.
void DrawLanguageValue(int top, Rgb colour) {
  const Texts& t = CurrentTexts();
  const int left = kValueLeft + kArrowWidth + 4, right = kValueRight - kArrowWidth - 4;
  const int choice = LanguageChoice(g_menu.settings.language);
  if (choice < 0) return Line(g_menu.settings.language.c_str(), left, top, right, top + kRowHeight, colour, kRowSize, true);
  const int font = NameFont(choice);
  if (font != -1) return Line(t.names[size_t(choice)].c_str(), left, top, right, top + kRowHeight, colour, kRowSize, true, font);
  char converted[512];
  const char* name = t.names[size_t(choice)].c_str();
  if (t.charSet != kFontCharSetUtf8) name = ConvertUtf8Text(name, t.charSet, converted, sizeof converted) >= 0 ? converted : t.codes[size_t(choice)].c_str();
  Line(name, left, top, right, top + kRowHeight, colour, kRowSize, true);
}

void DrawMenuWords() {
  const Texts& t = CurrentTexts();
  SetDrawBrightness(255, 255, 255);
  SetBlendMode(0, 0);
  Line(t.title.c_str(), kPanelLeft + 20, kTitleTop, kPanelRight - 20, kTitleBottom, Darker(kTeal, 0.5), kTitleSize, true);
  for (int i = 0; i < kItemCount; ++i) {
    const int top = RowTop(i), bottom = top + kRowHeight;
    const bool chosen = !g_menu.asking && g_menu.selected == i;
    const Rgb colour = chosen ? Darker(kOrange, 0.6) : kInk;
    Line(t.items[i].c_str(), kLabelLeft, top, HasValue(i) ? kLabelRight : kActionRight, bottom, colour, kRowSize, false);
    if (i == kLanguage) DrawLanguageValue(top, colour);
    else if (HasValue(i))
      Line(ItemValue(i).c_str(), kValueLeft + kArrowWidth + 4, top, kValueRight - kArrowWidth - 4, bottom, colour,
           kRowSize, true);
  }
  if (ShowsNextStartNote())
    Line(t.nextStart.c_str(), kRowLeft, kNoteTop, kRowRight, kNoteBottom, Darker(kOrange, 0.4), kNoteSize, true);
}

void DrawQuestionWords() {
  const Texts& t = CurrentTexts();
  Line(t.question.c_str(), kQuestionLeft + 16, kQuestionTop + 18, kQuestionRight - 16, kAnswerTop - 12, kInk, kRowSize, true);
  const Rgb accents[2] = {kOrange, kBlue};
  for (int i = 0; i < 2; ++i) {
    const int left = i == 0 ? kYesLeft : kNoLeft;
    Line((i == 0 ? t.yes : t.no).c_str(), left + 16, kAnswerTop, left + kAnswerWidth - 16, kAnswerBottom,
         Darker(accents[i], 0.6), kRowSize, true);
  }
}

void DrawMenu() {
  const std::string key = PictureKey();
  const bool again = key != g_pictures.shows || g_pictures.menu.empty();
  if (again) {
    g_pictures.menu = g_pictures.frame;
    PaintMenu(&g_pictures.menu);
    g_pictures.shows = key;
  }
  SetDrawRegion(0, 0, 640, 480);
  // Only the question's picture shows the answer chosen.
  if (g_menu.asking && (again || g_pictures.question.empty() || g_pictures.questionAnswer != g_menu.answer)) {
    // The question lies over the whole menu, its words too: the menu as drawn is read back.
    WriteBackBuffer(g_pictures.menu);
    DrawMenuWords();
    EndSceneIfOpen();
    if (!ReadBackBuffer(&g_pictures.question)) g_pictures.question = g_pictures.menu;
    PaintQuestion(&g_pictures.question);
    g_pictures.questionAnswer = g_menu.answer;
  }
  if (!g_menu.asking) g_pictures.question.clear();
  WriteBackBuffer(g_menu.asking ? g_pictures.question : g_pictures.menu);
  if (g_menu.asking) DrawQuestionWords();
  else DrawMenuWords();
}

// --- choosing ---------------------------------------------------------------------------------
void Apply() { plat::ChangeSettings(g_menu.settings); }

void Adjust(int item, int direction) {
  // F11 and Alt+Enter change full screen while the menu is open: the menu works on the
  // settings as they are now.
  g_menu.settings = plat::CurrentSettings();
  plat::DesktopSettings& s = g_menu.settings;
  switch (item) {
    case kFullscreen: s.fullscreen = !s.fullscreen; break;
    case kScaling: s.scaling = FitShown(s) ? plat::Scaling::Pixel : plat::Scaling::Fit; break;
    case kMusic: s.musicVolume = std::clamp(s.musicVolume + direction * kVolumeStep, 0, 100); break;
    case kEffects: s.effectsVolume = std::clamp(s.effectsVolume + direction * kVolumeStep, 0, 100); break;
    case kLanguage: {
      // A saved code the menu does not offer steps to the first or the last choice.
      const int count = static_cast<int>(CurrentTexts().codes.size());
      const int choice = LanguageChoice(s.language);
      const int next = choice < 0 ? (direction > 0 ? 0 : count - 1) : (choice + count + direction) % count;
      s.language = CurrentTexts().codes[size_t(next)];
      break;
    }
    default: return;
  }
  Apply();
}

void Activate(int item, int direction) {
  switch (item) {
    case kResume: g_menu.done = true; break;
    case kQuit:
      g_menu.asking = true;
      // No is preselected, so pressing Enter twice on Quit returns to the menu instead of ending
      // the game.
      g_menu.answer = 1;
      break;
    default: Adjust(item, direction); break;
  }
}

void Answer(int answer) {
  g_menu.asking = false;
  if (answer == 0) {
    g_menu.quitChosen = true;
    g_menu.done = true;
  }
}

void OnKey(int vk) {
  // While the question is shown it takes every key, and Escape closes only the question, not the
  // menu.
  if (g_menu.asking) {
    if (vk == kVkLeft || vk == kVkRight) g_menu.answer ^= 1;
    if (vk == kVkReturn || vk == kVkSpace) Answer(g_menu.answer);
    if (vk == kVkEscape) g_menu.asking = false;
    return;
  }
  switch (vk) {
    case kVkEscape: g_menu.done = true; break;
    // Adding kItemCount - 1 steps back without going below zero: from row 0, 5 % 6 gives row 5.
    case kVkUp: g_menu.selected = (g_menu.selected + kItemCount - 1) % kItemCount; break;
    case kVkDown: g_menu.selected = (g_menu.selected + 1) % kItemCount; break;
    case kVkLeft: Adjust(g_menu.selected, -1); break;
    case kVkRight: Adjust(g_menu.selected, +1); break;
    case kVkReturn:
    case kVkSpace: Activate(g_menu.selected, +1); break;
    default: break;
  }
}

int ItemAt(int x, int y) {
  if (x < kRowLeft || x >= kRowRight) return -1;
  for (int i = 0; i < kItemCount; ++i)
    if (y >= RowTop(i) && y < RowTop(i) + kRowHeight) return i;
  return -1;
}

int AnswerAt(int x, int y) {
  if (y < kAnswerTop || y >= kAnswerBottom) return -1;
  if (x >= kYesLeft && x < kYesLeft + kAnswerWidth) return 0;
  if (x >= kNoLeft && x < kNoLeft + kAnswerWidth) return 1;
  return -1;
}

void OnMouse(uint32_t message, intptr_t lparam) {
  int x = plat::LoWord(lparam), y = plat::HiWord(lparam);
  int item = g_menu.asking ? AnswerAt(x, y) : ItemAt(x, y);
  if (item >= 0) (g_menu.asking ? g_menu.answer : g_menu.selected) = item;
  if (message == plat::msg::LButtonDown) g_menu.buttonDown = true;
  if (message != plat::msg::LButtonUp || !g_menu.buttonDown) return;
  g_menu.buttonDown = false;
  if (item < 0) return;
  if (g_menu.asking) return Answer(item);
  // On a value, the left half steps down and the right half steps up.
  const int direction = x < (kValueLeft + kValueRight) / 2 ? -1 : +1;
  Activate(item, HasValue(item) && x >= kValueLeft ? direction : +1);
}

// Messages for the window while the menu is open: input is the menu's, closing ends the menu
// and then closes as usual, timers wait, everything else keeps for the game.
void HandleMessage(const plat::Message& m, std::vector<plat::Message>* kept) {
  using namespace plat::msg;
  switch (m.message) {
    case KeyDown:
    case SysKeyDown:
      // Held arrow keys repeat, but a repeated Escape is dropped; otherwise holding the key that
      // opened the menu would close it at once.
      if (!IsKeyRepeat(m) || (m.wparam & 0xFF) != kVkEscape) OnKey(static_cast<int>(m.wparam & 0xFF));
      break;
    case OpenPauseMenu: g_menu.done = true; break;
    case MouseMove:
    case LButtonDown:
    case LButtonUp: OnMouse(m.message, m.lparam); break;
    // Swallowed here, so key releases and characters from using the menu do not reach the game
    // afterwards.
    case KeyUp:
    case SysKeyUp:
    case Char:
    case SysChar:
    case RButtonDown:
    case RButtonUp:
    case MButtonDown:
    case MButtonUp:
    case MouseWheel:
    case Timer:
    case Paint: break;
    case Close:
    case Quit:
      g_menu.done = true;
      kept->push_back(m);
      break;
    default: kept->push_back(m); break;
  }
}

void ReleaseFonts() {
  for (const auto& [size, handle] : g_menu.fonts.bySize)
    if (handle != -1) DeleteFontHandle(handle);
  for (int handle : g_menu.fonts.names)
    if (handle >= 0) DeleteFontHandle(handle);
  g_menu.fonts = Fonts{};
}

}  // namespace

bool PauseMenuIsOpen() { return g_menu.open; }

bool AsksForPauseMenu(const plat::Message& m) {
  if (m.message == plat::msg::OpenPauseMenu) return true;
  // Only a fresh press counts, so an Escape still held after closing the menu does not open it
  // again.
  return m.message == plat::msg::KeyDown && (m.wparam & 0xFF) == kVkEscape && !IsKeyRepeat(m);
}

// Opens only over the back buffer of a running windowed game on its main thread.
bool PauseMenuCanOpen() {
  // The check on `open` keeps a second menu from starting inside the first and overwriting g_menu.
  return !g_menu.open && g_engine.initialised && !g_engine.starting && !g_engine.quit && g_engine.mainWindow &&
         GraphicsReady() && g_gfx.target == -2 && g_settings.windowed;
}

void RunPauseMenu() {
  if (!PauseMenuCanOpen()) return;
  EndSceneIfOpen();
  if (!ReadBackBuffer(&g_pictures.frame)) return;
  g_pictures.menu.clear();
  g_pictures.shows.clear();
  if (!g_startLanguageKnown) {
    g_startLanguage = plat::CurrentSettings().language;
    g_startLanguageKnown = true;
  }
  g_menu = Menu{};
  g_menu.open = true;
  g_menu.settings = plat::CurrentSettings();
  int mode, parameter, red, green, blue;
  SaveDrawSettings(&mode, &parameter, &red, &green, &blue);
  int region[4];
  GetDrawRegion(&region[0], &region[1], &region[2], &region[3]);
  plat::SoundMixerSetPaused(true);
  plat::SetMenuNavigation(true);
  std::vector<plat::Message> kept;
  while (!g_menu.done) {
    g_menu.settings = plat::CurrentSettings();
    DrawMenu();
    if (FlipPage(nullptr) != 0 && !plat::IsWindow(g_engine.mainWindow)) break;
    plat::Message m;
    while (!g_menu.done && plat::PeekMessage(&m, plat::PeekFrom::Any, nullptr, true)) HandleMessage(m, &kept);
  }
  plat::SetMenuNavigation(false);
  plat::SoundMixerSetPaused(false);
  WriteBackBuffer(g_pictures.frame);
  g_pictures = Pictures{};
  SetDrawRegion(region[0], region[1], region[2], region[3]);
  SetBlendMode(mode, parameter);
  SetDrawBrightness(red, green, blue);
  ReleaseFonts();
  bool quit = g_menu.quitChosen;
  g_menu.open = false;
  for (const plat::Message& m : kept) {
    if (m.message == plat::msg::Quit) plat::PostQuitMessage(static_cast<int>(m.wparam));
    else plat::PostMessage(m.window, m.message, m.wparam, m.lparam);
  }
  // Quitting is closing the window: the game ends through its usual shutdown.
  if (quit) plat::PostMessage(g_engine.mainWindow, plat::msg::Close, 0, 0);
}

int SetPauseMenuTexts(const PauseMenuTexts* texts) {
  Texts copy;
  if (!texts || !CopyTexts(*texts, &copy)) return -1;
  CurrentTexts() = std::move(copy);
  return 0;
}

const PauseMenuTexts* BuiltInPauseMenuTexts(const char* language) {
  if (language && std::strcmp(language, "ja") == 0) return &kJapanese;
  if (language && std::strcmp(language, "en") == 0) return &kEnglish;
  return nullptr;
}

std::vector<PauseMenuLine> MeasurePauseMenuLines() {
  std::vector<PauseMenuLine> lines;
  const Texts& t = CurrentTexts();
  const bool wasOpen = g_menu.open;
  auto measure = [&lines](const std::string& text, int room, int size, int font = -1) {
    PauseMenuLine line;
    line.text = text;
    line.room = room;
    if (font != -1) {
      line.width = MeasureTextWidth(text.c_str(), -1, font);
      line.size = kRowSize;
      line.fits = line.width <= room;
    } else {
      const Placed p = Place(text.c_str(), room, size);
      line.width = p.width;
      line.size = p.size;
      line.fits = p.fits;
    }
    line.shrunk = line.size != size;
    lines.push_back(line);
  };
  const int valueRoom = kValueRight - kValueLeft - 2 * (kArrowWidth + 4);
  measure(t.title, kPanelRight - kPanelLeft - 40, kTitleSize);
  for (int i = 0; i < kItemCount; ++i)
    measure(t.items[i], (HasValue(i) ? kLabelRight : kActionRight) - kLabelLeft, kRowSize);
  for (const std::string* value : {&t.on, &t.off, &t.fit, &t.pixelPerfect}) measure(*value, valueRoom, kRowSize);
  measure(Percent(100), valueRoom, kRowSize);
  for (size_t i = 0; i < t.names.size(); ++i) {
    const int font = NameFont(static_cast<int>(i));
    char converted[512];
    const char* name = t.names[i].c_str();
    if (font == -1 && t.charSet != kFontCharSetUtf8)
      name = ConvertUtf8Text(name, t.charSet, converted, sizeof converted) >= 0 ? converted : t.codes[i].c_str();
    measure(name, valueRoom, kRowSize, font);
  }
  measure(t.nextStart, kRowRight - kRowLeft, kNoteSize);
  measure(t.question, kQuestionRight - kQuestionLeft - 32, kRowSize);
  measure(t.yes, kAnswerWidth - 32, kRowSize);
  measure(t.no, kAnswerWidth - 32, kRowSize);
  if (!wasOpen) ReleaseFonts();
  return lines;
}

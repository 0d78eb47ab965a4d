// The pause menu: a modal loop run from inside the message pump, the way a dialog runs its
// own loop while the program waits in its call. The game stays blocked in its pump call, so
// its counters, timers and typewriter cannot move; the sound output is held where it is.
// The menu is drawn over the last frame with the engine's own boxes and text, and that frame
// is put back untouched when the menu closes.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Areas.h"
#include "GraphicsInternal.h"
#include "SystemState.h"
#include "engine/Font.h"
#include "engine/Graphics.h"
#include "engine/Memory.h"
#include "platform/Desktop.h"
#include "platform/SoundBuffers.h"
#include "platform/Window.h"

bool IsKeyRepeat(const plat::Message& m) { return (m.lparam >> 30) & 1; }

namespace {

enum Item { kResume, kFullscreen, kMusic, kEffects, kLanguage, kQuit, kItemCount };

constexpr int kPanelLeft = 120, kPanelRight = 520, kPanelTop = 80, kPanelBottom = 400;
constexpr int kFirstRow = 140, kRowHeight = 38, kRowLeft = 136, kRowRight = 504;
constexpr int kValueLeft = 345;
constexpr int kVolumeStep = 10;
constexpr int kVkReturn = 0x0D, kVkEscape = 0x1B, kVkSpace = 0x20, kVkLeft = 0x25, kVkUp = 0x26,
              kVkRight = 0x27, kVkDown = 0x28;

struct Texts {
  const char* title;
  const char* items[kItemCount];
  const char* on;
  const char* off;
  const char* languages[3];
  const char* nextStart;
  const char* question;
  const char* yes;
  const char* no;
};

const Texts kJapanese = {"一時停止",
                         {"ゲームに戻る", "フルスクリーン", "音楽の音量", "効果音の音量", "言語", "ゲームを終わる"},
                         "オン",
                         "オフ",
                         {"自動", "日本語", "English"},
                         "言語は次の起動から変わります",
                         "ゲームを終わりますか？",
                         "はい",
                         "いいえ"};
const Texts kEnglish = {"Paused",
                        {"Resume", "Full screen", "Music volume", "Effects volume", "Language", "Quit"},
                        "On",
                        "Off",
                        {"Automatic", "日本語", "English"},
                        "The language changes at the next start",
                        "Quit the game?",
                        "Yes",
                        "No"};

struct Menu {
  bool open = false;
  int font = -1;
  const Texts* texts = &kJapanese;
  int selected = kResume;
  bool asking = false;  // the quit question is shown
  int answer = 1;       // 0 yes, 1 no
  bool done = false;
  bool quitChosen = false;
  int mouseX = -1, mouseY = -1;
  bool buttonDown = false;
  plat::DesktopSettings settings;
};
Menu g_menu;

// The language the player started with; a change made in the menu applies at the next start.
bool g_menuEnglish = false;  // the game's edition, set by SetPauseMenuLanguage
bool g_startLanguageKnown = false;
std::string g_startLanguage = plat::kFollowDesktop;

// The language row's choices, as the settings name them.
constexpr int kLanguageCount = 3;
const char* const kLanguageCodes[kLanguageCount] = {plat::kFollowDesktop, "ja", "en"};

int LanguageChoice(const std::string& code) {
  for (int i = 0; i < kLanguageCount; ++i)
    if (code == kLanguageCodes[i]) return i;
  return -1;
}

// --- the frame underneath ------------------------------------------------------------------
struct SavedFrame {
  uint8_t* bytes = nullptr;
  int pitch = 0, rows = 0;
};

bool SaveBackBuffer(SavedFrame* f) {
  raster::LockedRect lr;
  if (!g_gfx.backBuffer || g_gfx.backBuffer->Lock(&lr, nullptr, raster::kLockReadOnly) < 0) return false;
  raster::SurfaceDesc d = g_gfx.backBuffer->GetDesc();
  f->pitch = lr.pitch;
  f->rows = d.height;
  f->bytes = static_cast<uint8_t*>(MemAlloc(size_t(f->pitch) * f->rows, __FILE__, __LINE__));
  if (f->bytes) std::memcpy(f->bytes, lr.bits, size_t(f->pitch) * f->rows);
  g_gfx.backBuffer->Unlock();
  return f->bytes != nullptr;
}

void RestoreBackBuffer(const SavedFrame& f) {
  EndSceneIfOpen();
  raster::LockedRect lr;
  if (!f.bytes || g_gfx.backBuffer->Lock(&lr, nullptr, 0) < 0) return;
  if (lr.pitch == f.pitch) std::memcpy(lr.bits, f.bytes, size_t(f.pitch) * f.rows);
  g_gfx.backBuffer->Unlock();
}

// --- drawing ----------------------------------------------------------------------------------
int Colour(int r, int g, int b) { return MakeColorValue(r, g, b); }

void Text(int x, int y, const char* text, int colour) { DrawTextWithFont(x, y, text, colour, g_menu.font, 0, 0); }

void CentredText(int centre, int y, const char* text, int colour) {
  int width = MeasureTextWidth(text, static_cast<int>(std::strlen(text)), g_menu.font);
  Text(centre - width / 2, y, text, colour);
}

int RowTop(int item) { return kFirstRow + item * kRowHeight; }

void Box(int left, int top, int right, int bottom, int fill, int border) {
  DrawRectangle(left, top, right, bottom, fill, 1);
  DrawRectangle(left, top, right, bottom, border, 0);
}

void ItemValue(int item, char* out, size_t size) {
  const Texts& t = *g_menu.texts;
  const plat::DesktopSettings& s = g_menu.settings;
  out[0] = '\0';
  switch (item) {
    case kFullscreen: std::snprintf(out, size, "<  %s  >", s.fullscreen ? t.on : t.off); break;
    case kMusic: std::snprintf(out, size, "<  %3d%%  >", s.musicVolume); break;
    case kEffects: std::snprintf(out, size, "<  %3d%%  >", s.effectsVolume); break;
    case kLanguage: {
      const int choice = LanguageChoice(s.language);
      std::snprintf(out, size, "%s", choice >= 0 ? t.languages[choice] : s.language.c_str());
      break;
    }
    default: break;
  }
}

void DrawQuestion() {
  const Texts& t = *g_menu.texts;
  SetBlendMode(1, 120);
  DrawRectangle(0, 0, 640, 480, Colour(0, 0, 0), 1);
  SetBlendMode(0, 0);
  Box(170, 180, 470, 310, Colour(28, 32, 64), Colour(230, 230, 250));
  CentredText(320, 202, t.question, Colour(255, 255, 255));
  for (int i = 0; i < 2; ++i) {
    int left = i == 0 ? 200 : 340;
    bool on = g_menu.answer == i;
    Box(left, 250, left + 100, 286, on ? Colour(250, 200, 60) : Colour(60, 66, 110), Colour(230, 230, 250));
    CentredText(left + 50, 258, i == 0 ? t.yes : t.no, on ? Colour(20, 20, 30) : Colour(255, 255, 255));
  }
}

void DrawMenu() {
  const Texts& t = *g_menu.texts;
  SetDrawRegion(0, 0, 640, 480);
  SetDrawBrightness(255, 255, 255);
  SetBlendMode(1, 150);
  DrawRectangle(0, 0, 640, 480, Colour(0, 0, 0), 1);
  SetBlendMode(0, 0);
  Box(kPanelLeft, kPanelTop, kPanelRight, kPanelBottom, Colour(28, 32, 64), Colour(230, 230, 250));
  CentredText(320, kPanelTop + 16, t.title, Colour(250, 220, 120));
  for (int i = 0; i < kItemCount; ++i) {
    int top = RowTop(i);
    bool on = !g_menu.asking && g_menu.selected == i;
    if (on) DrawRectangle(kRowLeft, top, kRowRight, top + kRowHeight - 4, Colour(250, 200, 60), 1);
    int colour = on ? Colour(20, 20, 30) : Colour(255, 255, 255);
    Text(kRowLeft + 14, top + 7, t.items[i], colour);
    char value[64];
    ItemValue(i, value, sizeof value);
    if (value[0]) Text(kValueLeft, top + 7, value, colour);
  }
  if (g_startLanguageKnown && g_menu.settings.language != g_startLanguage)
    CentredText(320, RowTop(kItemCount) + 6, t.nextStart, Colour(250, 220, 120));
  if (g_menu.asking) DrawQuestion();
}

// --- choosing ---------------------------------------------------------------------------------
void Apply() { plat::ChangeSettings(g_menu.settings); }

void Adjust(int item, int direction) {
  plat::DesktopSettings& s = g_menu.settings;
  switch (item) {
    case kFullscreen: s.fullscreen = !s.fullscreen; break;
    case kMusic: s.musicVolume = std::clamp(s.musicVolume + direction * kVolumeStep, 0, 100); break;
    case kEffects: s.effectsVolume = std::clamp(s.effectsVolume + direction * kVolumeStep, 0, 100); break;
    case kLanguage: {
      // A saved code the menu does not offer steps to the first or the last choice.
      const int choice = LanguageChoice(s.language);
      const int next = choice < 0 ? (direction > 0 ? 0 : kLanguageCount - 1)
                                  : (choice + kLanguageCount + direction) % kLanguageCount;
      s.language = kLanguageCodes[next];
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
  if (g_menu.asking) {
    if (vk == kVkLeft || vk == kVkRight) g_menu.answer ^= 1;
    if (vk == kVkReturn || vk == kVkSpace) Answer(g_menu.answer);
    if (vk == kVkEscape) g_menu.asking = false;
    return;
  }
  switch (vk) {
    case kVkEscape: g_menu.done = true; break;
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
  if (x < kRowLeft || x >= kRowRight || y < kFirstRow) return -1;
  int item = (y - kFirstRow) / kRowHeight;
  return item < kItemCount ? item : -1;
}

int AnswerAt(int x, int y) {
  if (y < 250 || y >= 286) return -1;
  if (x >= 200 && x < 300) return 0;
  if (x >= 340 && x < 440) return 1;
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
  int direction = x < kValueLeft + 50 ? -1 : +1;
  Activate(item, item == kResume || item == kQuit ? +1 : (x < kValueLeft ? +1 : direction));
}

// Messages for the window while the menu is open: input is the menu's, closing ends the menu
// and then closes as usual, timers wait, everything else keeps for the game.
void HandleMessage(const plat::Message& m, std::vector<plat::Message>* kept) {
  using namespace plat::msg;
  switch (m.message) {
    case KeyDown:
    case SysKeyDown:
      if (!IsKeyRepeat(m) || (m.wparam & 0xFF) != kVkEscape) OnKey(static_cast<int>(m.wparam & 0xFF));
      break;
    case OpenPauseMenu: g_menu.done = true; break;
    case MouseMove:
    case LButtonDown:
    case LButtonUp: OnMouse(m.message, m.lparam); break;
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

}  // namespace

bool PauseMenuIsOpen() { return g_menu.open; }

bool AsksForPauseMenu(const plat::Message& m) {
  if (m.message == plat::msg::OpenPauseMenu) return true;
  return m.message == plat::msg::KeyDown && (m.wparam & 0xFF) == kVkEscape && !IsKeyRepeat(m);
}

// Opens only over the back buffer of a running windowed game on its main thread.
bool PauseMenuCanOpen() {
  return !g_menu.open && g_engine.initialised && !g_engine.starting && !g_engine.quit && g_engine.mainWindow &&
         GraphicsReady() && g_gfx.target == -2 && g_settings.windowed;
}

void RunPauseMenu() {
  if (!PauseMenuCanOpen()) return;
  SavedFrame frame;
  if (!SaveBackBuffer(&frame)) return;
  if (!g_startLanguageKnown) {
    g_startLanguage = plat::CurrentSettings().language;
    g_startLanguageKnown = true;
  }
  g_menu = Menu{};
  g_menu.open = true;
  g_menu.settings = plat::CurrentSettings();
  g_menu.texts = g_menuEnglish ? &kEnglish : &kJapanese;
  g_menu.font = CreateFontToHandle(nullptr, 20, -1, 2, -1, -1, 0, -1, -1);
  int mode, parameter, red, green, blue;
  SaveDrawSettings(&mode, &parameter, &red, &green, &blue);
  int region[4];
  GetDrawRegion(&region[0], &region[1], &region[2], &region[3]);
  plat::SoundMixerSetPaused(true);
  plat::SetMenuNavigation(true);
  std::vector<plat::Message> kept;
  while (!g_menu.done) {
    RestoreBackBuffer(frame);
    DrawMenu();
    if (FlipPage(nullptr) != 0 && !plat::IsWindow(g_engine.mainWindow)) break;
    plat::Message m;
    while (!g_menu.done && plat::PeekMessage(&m, plat::PeekFrom::Any, nullptr, true)) HandleMessage(m, &kept);
  }
  plat::SetMenuNavigation(false);
  plat::SoundMixerSetPaused(false);
  RestoreBackBuffer(frame);
  MemFree(frame.bytes);
  SetDrawRegion(region[0], region[1], region[2], region[3]);
  SetBlendMode(mode, parameter);
  SetDrawBrightness(red, green, blue);
  if (g_menu.font != -1) DeleteFontHandle(g_menu.font);
  g_menu.font = -1;
  bool quit = g_menu.quitChosen;
  g_menu.open = false;
  for (const plat::Message& m : kept) {
    if (m.message == plat::msg::Quit) plat::PostQuitMessage(static_cast<int>(m.wparam));
    else plat::PostMessage(m.window, m.message, m.wparam, m.lparam);
  }
  // Quitting is closing the window: the game ends through its usual shutdown.
  if (quit) plat::PostMessage(g_engine.mainWindow, plat::msg::Close, 0, 0);
}

int SetPauseMenuLanguage(int english) {
  if (english != 0 && english != 1) return -1;
  g_menuEnglish = english == 1;
  return 0;
}

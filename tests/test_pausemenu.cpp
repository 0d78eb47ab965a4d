// The pause menu's words and look: every line measured with the real faces against its box,
// the texts the game gives checked and copied, and the picture over the frozen frame (nothing
// outside the card, the selection's rim where the keys and the mouse put it).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Engine.h"
#include "PauseMenuInternal.h"
#include "Screens.h"
#include "SystemState.h"
#include "TestSupport.h"
#include "platform/Headless.h"

using namespace testsupport;
namespace hl = plat::headless;

namespace {

// The menu's layout, as a player sees it.
constexpr int kPanelLeft = 100, kPanelRight = 540, kPanelTop = 24, kPanelBottom = 448;
constexpr int kRowLeft = 124, kFirstRow = 84, kRowPitch = 44, kRowHeight = 38;
constexpr uint32_t kOrange = 0xFF9C40, kRowRim = 0xD6C6B0;
constexpr int kEsc = 0x1B, kEnter = 0x0D, kUp = 0x26, kDown = 0x28, kLeft = 0x25, kRight = 0x27;

#define U8(text) reinterpret_cast<const char*>(u8##text)

void Key(int64_t present, int vk) {
  hl::ScriptEvent e;
  e.frame = present;
  e.verb = hl::Verb::Key;
  e.x = vk;
  hl::QueueEvent(e);
}

struct Recorder {
  std::vector<std::vector<uint32_t>> frames;
  static void Hook(int64_t, void* user) {
    int32_t w = 0, h = 0;
    static_cast<Recorder*>(user)->frames.push_back(hl::LastFrame(&w, &h));
  }
};

std::string Describe(const PauseMenuLine& line) {
  return "\"" + line.text + "\" is " + std::to_string(line.width) + " px at size " + std::to_string(line.size) +
         " in a box of " + std::to_string(line.room);
}

// Every line of the built-in editions fits its box at the menu's own size, in the faces the
// menu draws it with: the edition's, and each language's own for its name.
TEST(PauseMenuWords, EveryLineFitsItsBoxWithTheRealFaces) {
  for (const char* language : {"ja", "en"}) {
    GameSession s(std::string("menu-words-") + language, false, language);
    ASSERT_EQ(s.started(), 0);
    ASSERT_EQ(SetPauseMenuTexts(BuiltInPauseMenuTexts(language)), 0);
    const std::vector<PauseMenuLine> lines = MeasurePauseMenuLines();
    EXPECT_GE(lines.size(), 20u);
    for (const PauseMenuLine& line : lines) {
      EXPECT_GT(line.width, 0) << language << ": " << Describe(line) << " (nothing drawn)";
      EXPECT_TRUE(line.fits) << language << ": " << Describe(line);
      EXPECT_FALSE(line.shrunk) << language << ": " << Describe(line);
    }
  }
}

// A line too long for its box is drawn smaller until it fits; one that fits at no size the
// menu draws is reported, so a translator's test fails on it.
TEST(PauseMenuWords, LongLinesShrinkAndHopelessOnesAreReported) {
  GameSession s("menu-words-long", false, "en");
  ASSERT_EQ(s.started(), 0);
  PauseMenuTexts texts = *BuiltInPauseMenuTexts("en");
  texts.resume = "Resume the game where it was left off";
  texts.nextStart = "The language changes at the next start of the game, which is a long way off, as this line is";
  ASSERT_EQ(SetPauseMenuTexts(&texts), 0);
  bool sawShrunk = false, sawHopeless = false;
  for (const PauseMenuLine& line : MeasurePauseMenuLines()) {
    if (line.text == texts.resume) sawShrunk = line.shrunk && line.fits && line.width <= line.room;
    if (line.text == texts.nextStart) sawHopeless = !line.fits;
  }
  EXPECT_TRUE(sawShrunk);
  EXPECT_TRUE(sawHopeless);
}

// Records that cannot be drawn are refused whole, and the menu keeps its words.
TEST(PauseMenuWords, IncompleteRecordsAreRefused) {
  const PauseMenuTexts good = *BuiltInPauseMenuTexts("en");
  const char* const noDesktop[] = {"ja", "en"};
  const char* const badCode[] = {"desktop", "../x"};
  const char* const names[] = {U8("Automatic"), U8("English")};
  const char* const nullName[] = {U8("Automatic"), nullptr};
  struct Case {
    const char* what;
    void (*spoil)(PauseMenuTexts*);
  } cases[] = {
      {"a null string", [](PauseMenuTexts* t) { t->quit = nullptr; }},
      {"a null face", [](PauseMenuTexts* t) { t->face = nullptr; }},
      {"broken UTF-8", [](PauseMenuTexts* t) { t->title = "Pa\xC3"; }},
      {"an unknown character set", [](PauseMenuTexts* t) { t->charSet = 42; }},
      {"no languages", [](PauseMenuTexts* t) { t->languageCount = 0; }},
      {"no language codes", [](PauseMenuTexts* t) { t->languageCodes = nullptr; }},
  };
  EXPECT_EQ(SetPauseMenuTexts(nullptr), -1);
  for (const Case& c : cases) {
    PauseMenuTexts t = good;
    c.spoil(&t);
    EXPECT_EQ(SetPauseMenuTexts(&t), -1) << c.what;
  }
  PauseMenuTexts t = good;
  t.languageCount = 2;
  t.languageNames = names;
  t.languageCodes = noDesktop;
  EXPECT_EQ(SetPauseMenuTexts(&t), -1) << "the first choice follows the desktop";
  t.languageCodes = badCode;
  EXPECT_EQ(SetPauseMenuTexts(&t), -1) << "a code that is no language code";
  t.languageCodes = noDesktop;
  t.languageNames = nullName;
  EXPECT_EQ(SetPauseMenuTexts(&t), -1) << "a null name";
  EXPECT_EQ(SetPauseMenuTexts(&good), 0);
  EXPECT_EQ(SetPauseMenuTexts(BuiltInPauseMenuTexts("ja")), 0);
  EXPECT_EQ(BuiltInPauseMenuTexts("fr"), nullptr);
}

// --- the picture ---------------------------------------------------------------------------------

uint32_t Dimmed(uint32_t p, int alpha) {
  auto mix = [alpha](uint32_t c) { return uint32_t(std::lround(c - c * (alpha / 255.0))); };
  return mix(p >> 16 & 0xFF) << 16 | mix(p >> 8 & 0xFF) << 8 | mix(p & 0xFF);
}
uint32_t At(const std::vector<uint32_t>& frame, int x, int y) { return frame[size_t(y) * 640 + x] & 0xFFFFFF; }
int RowMiddle(int row) { return kFirstRow + row * kRowPitch + kRowHeight / 2; }

// Over the title at rest: outside the card the frozen frame only darkens (no line runs past
// the card), the chosen row wears the orange rim and the others the plain one, and the
// selection follows the keys and the mouse.
TEST(PauseMenuLook, TheCardHoldsEverythingAndTheSelectionShows) {
  for (const char* language : {"ja", "en"}) {
    GameSession s(std::string("menu-look-") + language, true, language);
    ASSERT_EQ(s.started(), 0);
    Recorder r;
    hl::SetPresentHook(&Recorder::Hook, &r);
    const int64_t p0 = s.presents();
    Key(p0 + 80, kEsc);      // the menu at frame 81, Resume chosen
    Key(p0 + 84, kDown);     // full screen
    Key(p0 + 86, kDown);     // scaling
    Key(p0 + 88, kDown);     // music
    Key(p0 + 90, kDown);     // effects
    Key(p0 + 92, kDown);     // language
    Key(p0 + 94, kRight);    // a language: the note appears
    Key(p0 + 96, kLeft);     // back: the note goes
    s.Move(p0 + 100, 300, RowMiddle(1));  // the mouse chooses full screen
    Key(p0 + 104, kUp);      // Resume
    Key(p0 + 106, kUp);      // quit
    Key(p0 + 108, kEnter);   // the question, "no" chosen
    Key(p0 + 112, kEsc);     // no question any more
    Key(p0 + 116, kEsc);     // resumed
    s.Close(p0 + 130);
    TitleScreen().Run(1);
    hl::SetPresentHook(nullptr, nullptr);
    ASSERT_GE(r.frames.size(), 125u);
    // frames[N] is the present after the events queued for present p0 + N.
    const std::vector<uint32_t>& under = r.frames[79];
    auto outsideIsDimmed = [&](const std::vector<uint32_t>& menu, const char* when) {
      int wrong = 0;
      for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
          const bool card = x >= kPanelLeft && x < kPanelRight + 2 && y >= kPanelTop && y < kPanelBottom + 4;
          if (!card && At(menu, x, y) != Dimmed(At(under, x, y), 150) && wrong++ == 0)
            ADD_FAILURE() << language << ", " << when << ": (" << x << ", " << y << ") is " << std::hex << At(menu, x, y);
        }
      EXPECT_EQ(wrong, 0) << language << ", " << when;
    };
    auto chosen = [&](const std::vector<uint32_t>& menu, int row) {
      return At(menu, kRowLeft + 1, RowMiddle(row)) == kOrange;
    };
    auto plain = [&](const std::vector<uint32_t>& menu, int row) {
      return At(menu, kRowLeft + 1, RowMiddle(row)) == kRowRim;
    };
    const auto& opened = r.frames[82];
    outsideIsDimmed(opened, "opened");
    EXPECT_TRUE(chosen(opened, 0)) << language;
    for (int row = 1; row < 7; ++row) EXPECT_TRUE(plain(opened, row)) << language << " row " << row;
    const auto& onLanguage = r.frames[93];
    EXPECT_TRUE(chosen(onLanguage, 5) && plain(onLanguage, 0)) << language;
    const auto& withNote = r.frames[95];
    outsideIsDimmed(withNote, "with the note");
    EXPECT_NE(withNote, onLanguage) << "the note and the new language show";
    EXPECT_EQ(r.frames[97], onLanguage) << "and go again";
    const auto& byMouse = r.frames[102];
    EXPECT_TRUE(chosen(byMouse, 1) && plain(byMouse, 5)) << language;
    const auto& question = r.frames[110];
    EXPECT_NE(question, r.frames[107]);
    for (int row = 0; row < 7; ++row) EXPECT_FALSE(chosen(question, row)) << language << ": the question has the choice";
    EXPECT_TRUE(chosen(r.frames[114], 6)) << language << ": back on quit";
    EXPECT_EQ(r.frames[120], r.frames[79]) << language << ": resumed on the frozen frame";
    EndEngine();
  }
}

}  // namespace

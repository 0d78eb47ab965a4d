// Arbitrary byte strings drawn and measured with the engine's fonts on the headless
// platform: broken lead bytes, malformed UTF-8, control characters, byte counts that cut
// characters, and strings long enough to run through a font's whole glyph cache. Every call must answer
// cleanly (a width of -1 or more, a draw result of 0) without reading past the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FontInternal.h"
#include "engine/Font.h"
#include "engine/Graphics.h"
#include "engine/Log.h"
#include "engine/Window.h"
#include "platform/Headless.h"
#include "platform/Window.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// The default font, an edged anti-aliased one, a large one whose cache holds only a few
// glyphs, so that long inputs evict glyphs in the middle of a string, and two UTF-8 ones
// (the Chinese talk font and an edged one), for malformed runs and code points beyond the
// code map.
int g_fonts[5] = {-1, -1, -1, -1, -1};
int g_charSets[5] = {-1, -1, -1, kFontCharSetUtf8, kFontCharSetUtf8};
int g_calls = 0;

void StartOnce() {
  char lockDir[] = "/tmp/fuzz_text.XXXXXX";
  Check(mkdtemp(lockDir) != nullptr);
  setenv("POKOPEN_LOCK_DIR", lockDir, 1);
  plat::SelectBackend("headless");
  plat::headless::Reset();
  SetLogOutput(0);
  ChangeWindowMode(1);
  Check(StartEngine() == 0);
  SelectDrawTarget(-2);
  if (GetDefaultFontHandle() == -1) InitializeFontSystem();
  g_fonts[0] = GetDefaultFontHandle();
  g_fonts[1] = CreateFontToHandle(nullptr, 20, 6, 3, -1, 2, 0, -1, -1);
  g_fonts[2] = CreateFontToHandle(nullptr, 48, 6, 2, -1, -1, 0, -1, -1);
  g_fonts[3] = CreateFontToHandle("WenQuanYi Micro Hei", 19, 4, 2, kFontCharSetUtf8, -1, 0, -1, -1);
  g_fonts[4] = CreateFontToHandle(nullptr, 16, 6, 1, kFontCharSetUtf8, 2, 0, -1, -1);
  for (int font : g_fonts) Check(font != -1);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartOnce();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  int which = data[0] % 5;
  int font = g_fonts[which];
  int x = static_cast<int8_t>(data[1]) * 6;
  int y = static_cast<int8_t>(data[2]) * 4;
  // The text has no terminator of its own: a copy gets one, so nothing beyond it is read.
  std::vector<char> text(data + 3, data + size);
  text.push_back(0);
  size_t length = std::strlen(text.data());

  // The reveal's steps stay inside the text and meet the characters the font splits.
  size_t steps = 0;
  for (size_t at = 0; at < length; ++steps) {
    int bytes = GetCharacterBytes(text.data() + at, g_charSets[which]);
    Check(bytes >= 1 && bytes <= 4 && at + static_cast<size_t>(bytes) <= length);
    at += static_cast<size_t>(bytes);
  }
  int characters = -1;
  Check(AddStringToCache(-1, text.data(), font, nullptr, &characters) == 0);
  Check(static_cast<size_t>(characters) == steps);

  int width = MeasureTextWidth(text.data(), -1, font);
  Check(width >= -1);
  // A byte count that may cut a two-byte character in half.
  int cut = static_cast<int>(length / 2);
  int part = MeasureTextWidth(text.data(), cut, font);
  Check(part >= -1);
  Check(DrawTextWithFont(x, y, text.data(), MakeColorValue(255, 255, 255), font, MakeColorValue(0, 0, 0),
                         data[1] & 1) == 0);
  DrawFormattedText(x, y, MakeColorValue(0, 255, 0), "%s", text.data());
  // Present now and then, so the drawn glyphs go through the whole device path.
  if (++g_calls % 16 == 0) {
    FlipPageFrame();
    ClearDrawTarget(nullptr);
  }
  return 0;
}

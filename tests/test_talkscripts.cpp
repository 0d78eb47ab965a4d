// The talk scripts are data the talk scene trusts blindly: the line counts and modes drive
// its phases, speakers pick what is drawn, close-ups are picture indices, and texts are
// copied into fixed 100-byte records and revealed two bytes per step.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "TalkScripts.h"

namespace {

struct ExpectedScene {
  int difficulty, stage, variant;
  int count, mode, third;
  int visitor;  // normal picture of the character on the right
};

// Line counts and modes of every scene; the visitor is the stage's right character.
constexpr ExpectedScene kScenes[] = {
    {1, 1, 0, 16, 0, 0, 83}, {1, 1, 1, 0, 1, 0, 83},
    {1, 2, 0, 5, 0, 0, 78},  {1, 2, 1, 2, 0, 0, 78},
    {1, 3, 0, 12, 0, 0, 75}, {1, 3, 1, 3, 0, 0, 75},
    {1, 4, 0, 4, 0, 0, 83},  {1, 4, 1, 2, 1, 0, 83},
    {2, 1, 0, 9, 0, 0, 78},  {2, 1, 1, 3, 0, 0, 78},
    {2, 2, 0, 7, 0, 0, 70},  {2, 2, 1, 0, 0, 0, 70},
    {2, 3, 0, 20, 0, 78, 70}, {2, 3, 1, 0, 0, 0, 70},
    {2, 4, 0, 6, 0, 0, 78},  {2, 4, 1, 3, 0, 0, 78},
    {2, 5, 0, 7, 0, 0, 83},  {2, 5, 1, 0, 0, 0, 83},
    {2, 6, 0, 2, 0, 0, 83},  {2, 6, 1, 1, 1, 0, 83},
    {3, 1, 0, 10, 0, 0, 83}, {3, 1, 1, 2, 0, 0, 83},
    {3, 2, 0, 3, 0, 0, 75},  {3, 2, 1, 1, 0, 0, 75},
    {3, 3, 0, 3, 0, 0, 83},  {3, 3, 1, 0, 1, 0, 83},
    {3, 4, 0, 6, 0, 0, 70},  {3, 4, 1, 0, 0, 0, 70},
    {3, 5, 0, 4, 0, 0, 75},  {3, 5, 1, 1, 0, 0, 75},
    {3, 6, 0, 4, 0, 0, 83},  {3, 6, 1, 1, 1, 0, 83},
    {3, 7, 0, 9, 0, 0, 70},  {3, 7, 1, 0, 0, 0, 70},
    {3, 8, 0, 9, 0, 0, 83},  {3, 8, 1, 9, 2, 0, 83},
};

// In the knock-away scene the visitor is gone from this line on.
constexpr int kKnockAwayLine = 8;
// The text record holds 99 bytes and a terminator.
constexpr size_t kRecordBytes = 99;
// The window fits about 32 double-byte characters of the 16-pixel default font.
constexpr size_t kWindowBytes = 64;

int LeadPicture(int difficulty) { return difficulty == 1 ? 70 : difficulty == 2 ? 75 : 78; }

// The close-ups a character owns, starting from its normal picture.
bool IsExpressionOf(int closeUp, int character) {
  int last = character == 70 ? 74 : character == 75 ? 77 : character == 78 ? 82 : 83;
  return closeUp >= character && closeUp <= last;
}

std::string SceneName(const ExpectedScene& e) {
  return std::to_string(e.difficulty) + "-" + std::to_string(e.stage) +
         (e.variant == 0 ? " before" : " after");
}

bool IsLeadByte(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
bool IsTrailByte(unsigned char b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }
bool IsSingleByte(unsigned char b) { return (b >= 0x20 && b <= 0x7E) || (b >= 0xA1 && b <= 0xDF); }

// Empty when the text is well-formed code page 932 whose double-byte characters all start
// at even offsets (the reveal shows two bytes at a time, so an odd start would show half
// a character for a frame); otherwise what is wrong and where.
std::string Cp932Fault(const char* text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  size_t length = std::strlen(text);
  for (size_t i = 0; i < length; ++i) {
    if (IsLeadByte(bytes[i])) {
      if (i + 1 >= length || !IsTrailByte(bytes[i + 1]))
        return "lead byte without trail byte at " + std::to_string(i);
      if (i % 2 != 0) return "double-byte character at odd offset " + std::to_string(i);
      ++i;
    } else if (!IsSingleByte(bytes[i])) {
      return "invalid byte at " + std::to_string(i);
    }
  }
  return "";
}

TEST(TalkScripts, SourceTextsAreCompiledToCodePage932) {
  // Every byte check below assumes code-page bytes, not UTF-8.
  ASSERT_EQ(std::strlen("黒"), 2u);
}

TEST(TalkScripts, EverySceneMatchesTheScriptTable) {
  for (const ExpectedScene& e : kScenes) {
    SCOPED_TRACE(SceneName(e));
    const TalkScript* script = FindTalkScript(e.difficulty, e.stage, e.variant);
    ASSERT_NE(script, nullptr);
    EXPECT_EQ(script->difficulty, e.difficulty);
    EXPECT_EQ(script->stage, e.stage);
    EXPECT_EQ(script->variant, e.variant);
    EXPECT_EQ(script->count, e.count);
    EXPECT_EQ(script->mode, e.mode);
    EXPECT_EQ(script->third, e.third);
    if (e.count > 0) {
      EXPECT_NE(script->lines, nullptr);
    }
  }
}

TEST(TalkScripts, EverySpeakerIsOnScreen) {
  for (const ExpectedScene& e : kScenes) {
    const TalkScript* script = FindTalkScript(e.difficulty, e.stage, e.variant);
    ASSERT_NE(script, nullptr) << SceneName(e);
    for (int i = 0; i < script->count; ++i) {
      SCOPED_TRACE(SceneName(e) + " line " + std::to_string(i));
      int speaker = script->lines[i].speaker;
      if (e.mode == 1) {
        EXPECT_EQ(speaker, 0) << "the visitor has already left";
      } else if (e.mode == 2 && i >= kKnockAwayLine) {
        EXPECT_EQ(speaker, 0) << "the visitor has been knocked away";
      } else if (e.third != 0) {
        EXPECT_TRUE(speaker >= 0 && speaker <= 2);
      } else {
        EXPECT_TRUE(speaker == 0 || speaker == 1);
      }
    }
  }
}

TEST(TalkScripts, EveryCloseUpBelongsToItsSpeaker) {
  for (const ExpectedScene& e : kScenes) {
    const TalkScript* script = FindTalkScript(e.difficulty, e.stage, e.variant);
    ASSERT_NE(script, nullptr) << SceneName(e);
    for (int i = 0; i < script->count; ++i) {
      SCOPED_TRACE(SceneName(e) + " line " + std::to_string(i));
      const TalkLine& line = script->lines[i];
      int character = line.speaker == 0   ? LeadPicture(e.difficulty)
                      : line.speaker == 1 ? e.visitor
                                          : e.third;
      EXPECT_TRUE(IsExpressionOf(line.closeUp, character))
          << "close-up " << line.closeUp << " for character " << character;
    }
  }
}

TEST(TalkScripts, EveryTextFitsOneWindowLine) {
  for (const ExpectedScene& e : kScenes) {
    const TalkScript* script = FindTalkScript(e.difficulty, e.stage, e.variant);
    ASSERT_NE(script, nullptr) << SceneName(e);
    for (int i = 0; i < script->count; ++i) {
      SCOPED_TRACE(SceneName(e) + " line " + std::to_string(i));
      const char* text = script->lines[i].text;
      ASSERT_NE(text, nullptr);
      size_t length = std::strlen(text);
      EXPECT_GT(length, 0u);
      EXPECT_LE(length, kRecordBytes);
      EXPECT_LE(length, kWindowBytes);
      EXPECT_EQ(Cp932Fault(text), "");
    }
  }
}

TEST(TalkScripts, ScenesOutsideTheGameHaveNoScript) {
  struct Query { int difficulty, stage, variant; };
  constexpr Query kMissing[] = {
      {0, 0, 0}, {1, 5, 0}, {4, 1, 0}, {1, 1, 2}, {1, 0, 0}, {2, 7, 1},
      {3, 9, 0}, {-1, 1, 0}, {1, 1, -1}, {0, 1, 0},
  };
  for (const Query& q : kMissing) {
    EXPECT_EQ(FindTalkScript(q.difficulty, q.stage, q.variant), nullptr)
        << q.difficulty << "-" << q.stage << " variant " << q.variant;
  }
}

TEST(TalkScripts, TheFaultCheckerCatchesBrokenText) {
  // The checks above are only as good as this helper: a cut character, a lone lead byte
  // and a character shifted to an odd offset must all be reported.
  EXPECT_EQ(Cp932Fault("\x8d\x95"), "");
  EXPECT_NE(Cp932Fault("\x8d\x95\x8d"), "");
  EXPECT_NE(Cp932Fault("\x8d\x10"), "");
  EXPECT_NE(Cp932Fault("A\x8d\x95"), "");
  EXPECT_NE(Cp932Fault("\xFF"), "");
}

}  // namespace

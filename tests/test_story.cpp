// Talk scenes, the game-over screen with its hint page, and the ending, frame by frame.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Common.h"
#include "EndScreens.h"
#include "Engine.h"
#include "Game.h"
#include "Language.h"
#include "TalkScene.h"
#include "TestSupport.h"
#include "platform/Headless.h"

using namespace testsupport;
namespace hl = plat::headless;

// This file's literals are compiled to code page 932; translated text is UTF-8.
#define U8(text) reinterpret_cast<const char*>(u8##text)

namespace {
// Clicks on every present from..to, one press per 31 frames as the talk cool-down allows.
void ClickEvery31(GameSession& s, int64_t from, int count) {
  for (int i = 0; i < count; ++i) s.Click(from + 31 * i, 320, 240);
}
}  // namespace

TEST(Talk, RevealShowsTwoBytesEveryOtherFrameAndNeverPastTheEnd) {
  char line[100] = {};
  std::strcpy(line, "abcde");  // odd length
  char shown[101] = {};
  int length = 0;
  std::string seen;
  for (int frame = 1; frame <= 12; ++frame) {
    RevealTwoBytes(line, frame, &length, shown);
    seen += std::to_string(std::strlen(shown)) + ",";
  }
  EXPECT_EQ(seen, "0,2,2,4,4,5,5,5,5,5,5,5,");
  EXPECT_EQ(length, 6);
  EXPECT_STREQ(shown, "abcde");
  char full[100];
  std::memset(full, 'x', 99);
  full[99] = '\0';
  length = 98;
  EXPECT_TRUE(RevealTwoBytes(full, 2, &length, shown));
  EXPECT_EQ(length, 100);
  EXPECT_EQ(std::strlen(shown), 99u);
  EXPECT_FALSE(RevealTwoBytes(full, 4, &length, shown));
}

// A translated line types one character every other frame, whatever its bytes, and never
// shows part of one; a malformed byte counts as the one character it is drawn as.
TEST(Talk, ATranslatedLineShowsOneWholeCharacterEveryOtherFrame) {
  GameSession s("talk-utf8", false, "en");
  ASSERT_EQ(s.started(), 0);
  const std::string dog = "\xF0\x9F\x90\xB6";  // four bytes
  const std::string line = std::string(U8("aé汪")) + dog + "\xFF" + "!";
  const std::vector<std::string> steps = {U8("a"), U8("aé"), U8("aé汪"), std::string(U8("aé汪")) + dog,
                                          std::string(U8("aé汪")) + dog + "\xFF", line};
  char shown[kTextLineBytes] = {};
  int length = 0;
  std::vector<std::string> seen;
  for (int frame = 1; frame <= 20; ++frame)
    if (RevealOneCharacter(line.c_str(), frame, &length, shown)) seen.push_back(shown);
  EXPECT_EQ(seen, steps);
  EXPECT_EQ(std::string(shown), line);

  // A whole Chinese line of 35 characters (105 bytes) is kept, loaded and typed whole.
  std::string chinese;
  for (int i = 0; i < 35; ++i) chinese += U8("汪");
  std::string po = ReadFile(SourceDir() + "/po/en.po");
  const std::string first = "msgstr \"Yap yap! The Great Chihuahua has arrived! Woof!\"";
  ASSERT_NE(po.find(first), std::string::npos);
  po.replace(po.find(first), first.size(), "msgstr \"" + chinese + "\"");
  std::filesystem::create_directories("mine");
  WriteFile("mine.po", po);
  ASSERT_EQ(RunProgram("msgfmt -o mine/pokopen.mo mine.po"), 0);
  std::filesystem::rename("mine", "fr");  // any catalogue code names its folder
  ASSERT_EQ(StartTranslatedEdition("fr"), 0);
  g_game.Difficulty = 1;
  g_game.Stage = 1;
  TalkScene talk;
  talk.LoadTalkScript(0);
  EXPECT_EQ(talk.record().text[0], chinese);
  length = 0;
  int characters = 0;
  for (int frame = 2; RevealOneCharacter(talk.record().text[0], frame, &length, shown); frame += 2) ++characters;
  EXPECT_EQ(characters, 35);
  EXPECT_EQ(std::string(shown), chinese);
  EndTranslatedEdition();
}

TEST(Talk, ClicksWhileEnteringDoNothingAndCoolDownIsThirtyFrames) {
  GameSession s("talk-clicks");
  g_game.Difficulty = 1;
  g_game.Stage = 2;  // 5 lines before the stage
  int64_t p0 = s.presents();
  s.Click(p0 + 10, 320, 240);  // entering: ignored
  s.Click(p0 + 30, 320, 240);  // talking begins in frame 30: line 0 -> 1
  s.Click(p0 + 45, 320, 240);  // inside the cool-down: ignored
  s.Click(p0 + 61, 320, 240);  // 1 -> 2
  ClickEvery31(s, p0 + 92, 3);  // 2 -> 3 -> 4 -> 5 (the end)
  TalkScene talk;
  talk.Run(0);
  EXPECT_EQ(g_game.SceneCode, kScenePuzzle);
  // Line 5 is reached in frame 154; frame 155 finds no line left and starts leaving, which
  // takes 30 frames counting that one.
  EXPECT_EQ(s.presents() - p0, 155 + 29);
}

TEST(Talk, AfterStageOneOneHasNoLinesAndTheVisitorRunsOff) {
  GameSession s("talk-empty");
  g_game.Difficulty = 1;
  g_game.Stage = 1;
  g_game.FailCount = 2;
  int64_t p0 = s.presents();
  TalkScene talk;
  talk.Run(1);
  EXPECT_EQ(talk.record().lineCount, 0);
  EXPECT_EQ(talk.record().mode, 1);
  EXPECT_EQ(g_game.FailCount, 0) << "an after-stage scene resets the failures";
  EXPECT_EQ(g_game.SceneCode, kSceneSave);
  EXPECT_EQ(s.presents() - p0, 30 + 63);
}

TEST(Talk, FinalSceneKnocksTheVisitorAwayBeforeLineEight) {
  GameSession s("talk-final");
  g_game.Difficulty = 3;
  g_game.Stage = 8;
  int64_t p0 = s.presents();
  // Entering takes 60 frames; lines 0..7 are clicked away every 31 frames from frame 60.
  ClickEvery31(s, p0 + 60, 8);
  // Line 8 is reached in frame 60 + 7 * 31 = 277; frame 278 runs the 120-frame event inside
  // itself (presents 279 .. 398). The event's frames do not count down the click cool-down,
  // so the next click is taken 30 talking frames after frame 277: at present 428.
  s.Click(p0 + 427, 320, 240);  // one frame too early: ignored
  s.Click(p0 + 428, 320, 240);
  TalkScene talk;
  talk.Run(1);
  EXPECT_EQ(talk.record().mode, 2);
  EXPECT_EQ(talk.record().lineCount, 9);
  EXPECT_EQ(g_game.SceneCode, kSceneSave);
  EXPECT_EQ(talk.currentLine(), 9);
  // Line 9 in frame 428; frame 429 finds no line left and leaves; the fade adds 63.
  EXPECT_EQ(s.presents() - p0, 429 + 63);
}

TEST(Talk, ScriptRecordsCarryTheStageCharacters) {
  g_game.Difficulty = 2;
  g_game.Stage = 3;
  TalkScene talk;
  talk.LoadTalkScript(0);
  EXPECT_EQ(talk.record().background, 25);
  EXPECT_EQ(talk.record().leftCharacter, 75);
  EXPECT_EQ(talk.record().rightCharacter, 70);
  EXPECT_EQ(talk.record().thirdCharacter, 78);
  EXPECT_EQ(talk.record().lineCount, 20);
}

TEST(GameOver, DialogComesAtFrame127AndClicksBeforeDoNothing) {
  GameSession s("gameover-dialog");
  g_game.Difficulty = 1;
  g_game.Stage = 2;
  int64_t p0 = s.presents();
  s.Click(p0 + 50, 200, 270);   // before the dialog: nothing
  s.Click(p0 + 128, 200, 270);  // the dialog's first frame: yes
  GameOverScreen screen;
  screen.Run(0);
  EXPECT_EQ(g_game.SceneCode, kScenePuzzle);
  EXPECT_EQ(g_game.FailCount, 1);
  EXPECT_EQ(s.presents() - p0, 127 + 21 + 63);
}

TEST(GameOver, HintPageComesExactlyAtTheThirdFailureWhenContinuing) {
  struct Case {
    int failsBefore;
    bool hint;
  } cases[] = {{0, false}, {1, false}, {2, true}, {3, false}};
  for (const Case& c : cases) {
    GameSession s("gameover-hint");
    g_game.Difficulty = 2;
    g_game.Stage = 4;
    g_game.FailCount = c.failsBefore;
    int64_t p0 = s.presents();
    s.Click(p0 + 128, 200, 270);  // continue: yes (returns after present p0 + 148)
    s.Click(p0 + 200, 320, 240);  // the hint page waits for a click
    GameOverScreen screen;
    screen.Run(0);
    EXPECT_EQ(g_game.SceneCode, kScenePuzzle);
    EXPECT_EQ(g_game.FailCount, c.failsBefore + 1);
    int64_t expected = c.hint ? 200 + 63 : 148 + 63;
    EXPECT_EQ(s.presents() - p0, expected) << "fails before: " << c.failsBefore;
    EndEngine();
  }
}

TEST(GameOver, DecliningResetsTheFailuresAndReturnsToTheTitle) {
  GameSession s("gameover-no");
  g_game.FailCount = 2;
  int64_t p0 = s.presents();
  s.Click(p0 + 128, 400, 270);
  GameOverScreen screen;
  screen.Run(0);
  EXPECT_EQ(g_game.SceneCode, kSceneTitleNoFade);
  EXPECT_EQ(g_game.FailCount, 0);
}

TEST(Ending, IgnoresClicksBeforeFrame301ThenFadesFor127Frames) {
  GameSession s("ending");
  int64_t p0 = s.presents();
  s.Click(p0 + 100, 320, 240);
  s.Click(p0 + 300, 320, 240);  // frame 300: still too early
  s.Click(p0 + 302, 320, 240);  // accepted (t > 300)
  s.Click(p0 + 350, 320, 240);  // no effect on the fade
  EndingScreen ending;
  ending.Run(0);
  EXPECT_EQ(g_game.SceneCode, kSceneTitle);
  EXPECT_EQ(s.presents() - p0, 302 + 127);
}

TEST(Ending, ClosingTheWindowQuits) {
  GameSession s("ending-close");
  s.Close(s.presents() + 500);
  EndingScreen ending;
  ending.Run(0);
  EXPECT_EQ(g_game.SceneCode, kSceneQuit);
}

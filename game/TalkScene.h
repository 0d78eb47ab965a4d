// The talk scenes before and after every stage: the characters enter, speak their lines
// (typed out, advanced by clicks) and leave; the last scene of the hardest level ends with
// the visitor knocked away.
#pragma once
#include <cstdint>

#include "Game.h"
#include "Language.h"

struct TalkRecord {
  int32_t lineCount = 0;
  int32_t background = 0;
  int32_t leftCharacter = 0;
  int32_t rightCharacter = 0;
  int32_t thirdCharacter = 0;
  int32_t mode = 0;  // 0 normal, 1 the visitor leaves at once, 2 the final knock-away
  int32_t speaker[100] = {};
  int32_t closeUp[100] = {};
  char text[100][kTextLineBytes] = {};  // a Japanese line keeps its 99 bytes at most
  int32_t phase = 0;  // 0 entering, 1 talking, 2 leaving
};

// The typing of a line: on even frames, while the line goes on and the shown length is at
// most 98, two more bytes are shown. Returns true when it showed more.
bool RevealTwoBytes(const char* line, int frame, int* length, char shown[101]);
// The same for a translated line: one more character (as the edition's font splits it) on
// even frames, never half of one. shown holds kTextLineBytes.
bool RevealOneCharacter(const char* line, int frame, int* length, char* shown);

class TalkScene final : public Screen {
 public:
  int Run(int variant) override;
  const TalkRecord& record() const { return record_; }
  // Fills the record for (Difficulty, Stage, variant).
  void LoadTalkScript(int variant);
  int currentLine() const { return line_; }
  const char* shownText() const { return shown_; }

 private:
  TalkRecord record_;
  char shown_[kTextLineBytes] = {};
  int reveal_ = 0, line_ = 0, frame_ = 0, leave_ = 0;
  bool quit_ = true, eventPending_ = true;

  bool RunNormalFrame();
  bool RunFinalFrame();
  void RevealText();
  void DrawText();
  void AdvanceOnClick();
  void DrawSpeakers(bool finalLayout);
  bool KnockAway();
};

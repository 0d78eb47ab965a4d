// The eighteen stages: boards, holes, sizes, characters, interference and time limits, and
// the three hint lines of each.
#pragma once
#include <cstdint>

struct StageRecord {
  int32_t sizeCode = 0;      // n = 4 + sizeCode tiles per side
  int32_t background = 0;    // picture index
  int32_t leftCharacter = 0;
  int32_t rightCharacter = 0;
  int32_t interference = 0;  // 0 none, 1 fading tiles, 2 rotation, 3 fire strike
  int32_t seconds = 0;
  uint8_t board[8][8] = {};  // [x][y]; 1 = the goal colour
  uint8_t holes[8][8] = {};  // [x][y]; 1 = no tile
};

struct PuzzleGeometry {
  int32_t boardTop = 0, boardLeft = 0, framesPerSecond = 0, clickCooldown = 0;
};

// Fills table[difficulty][stage] (index 0 of each dimension unused) and the geometry.
void BuildStageTable(StageRecord table[4][9], PuzzleGeometry* geometry);
// Three zero-padded lines of kHintLineBytes each into a destination of three times that.
// A Japanese line keeps its 99 bytes at most; a translated one is whole.
constexpr int kHintLineBytes = 400;
void GetHintText(int difficulty, int stage, char* destination);
// The Japanese text of one hint line (0-2), or null when the stage has none.
const char* HintLine(int difficulty, int stage, int line);
// Stages per difficulty: 4, 6, 8.
int StageCount(int difficulty);

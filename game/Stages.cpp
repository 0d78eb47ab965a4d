/*
 * Expands a compact text drawing of each stage into the records the puzzle plays from, and
 * supplies the hints and the number of stages. Everything is looked up by difficulty and stage,
 * both counted from 1. BuildStageTable passes each kStages row through Fill into the caller's
 * table, while the hint functions search kHints for the same pair. StageCount is written out by
 * hand, so adding or removing a stage means changing kStages, kHints and StageCount together; the
 * save screen relies on that count to accept slots and to find the final stage.
 */
#include "Stages.h"

#include "Language.h"

#include <cstring>

namespace {

// The drawing must be square, with 4 to 8 tiles a side, since Fill takes a single size from it and
// the puzzle's boards are 8 by 8.
struct StageData {
  int difficulty, stage;
  int rightCharacter, interference, seconds;
  const char* rows;  // rows from the top, '/' between rows: 0, 1 or # (hole)
};

// Pictures: 70 robot, 75 engineer, 78 student, 83 chihuahua.
constexpr StageData kStages[] = {
    {1, 1, 83, 0, 30, "0000/0000/0000/0000"},
    {1, 2, 78, 0, 50, "00000/00000/00#00/00000/00000"},
    {1, 3, 75, 1, 50, "00000/00#00/0#0#0/00#00/00000"},
    {1, 4, 83, 2, 60, "000#00/000#00/##0000/0000##/00#000/00#000"},
    {2, 1, 78, 0, 30, "#00#/0000/0000/#00#"},
    {2, 2, 70, 3, 40, "00000/0#0#0/00100/0#0#0/00000"},
    {2, 3, 70, 3, 50, "00#000/00#00#/#0#0#0/0#0#00/00#000/000#00"},
    {2, 4, 78, 0, 60, "000#000/000#000/0000000/##000##/0000000/000#000/000#000"},
    {2, 5, 83, 0, 80, "###0###/###0###/0000000/#00000#/##000##/#00#00#/#0###0#"},
    {2, 6, 83, 0, 100, "#000000#/0#0000#0/0##00##0/0##00##0/000#0000/#00##00#/#000000#/##0##0##"},
    {3, 1, 83, 2, 40, "000#/0110/0110/#000"},
    {3, 2, 75, 0, 50, "000000/000000/00#000/00##00/000000/000000"},
    {3, 3, 83, 2, 50, "#00000#/00#0#00/0#000#0/0000000/0#000#0/00#0#00/#00000#"},
    {3, 4, 70, 0, 70, "#00#00#/0000000/0000000/0000000/#01010#/##000##/###0###"},
    {3, 5, 75, 0, 80, "0101010/1111111/0101010/1111111/0101010/1111111/0101010"},
    {3, 6, 83, 3, 90, "000#0000/000#0000/########/00#00000/0#0#####/#00#000#/000#000#/000####0"},
    {3, 7, 70, 2, 100, "##0000##/#000000#/00000000/00011000/00011000/00000000/#000000#/##0000##"},
    {3, 8, 83, 1, 100, "####0000/#00#0000/000#0000/00#00000/0000##00/00000000/0000000#/0000###0"},
};

// The Japanese lines, always three; GetHintText hands them to HintLineText, which may give a
// translation instead.
struct HintData {
  int difficulty, stage;
  const char* lines[3];
};

constexpr HintData kHints[] = {
    {1, 1, {"最初のステージだ", "上下左右の対称性に注目しよう", "最速で４手でいけるぞ！"}},
    {1, 2, {"上下左右の対称性に注目しよう", "まずは四つの角を押してみたらどうかな？", "最速で12手でいけるぞ！"}},
    {1, 3, {"透明じゃないときを狙え！", "対称性に注目して8つの角を押してみよう", "最速で13手でいけるぞ！"}},
    {1, 4, {"回転に気をつけて", "黒→白の変化がないように押してみよう", "最速で8手でいけるぞ！"}},
    {2, 1, {"中級最初のステージだ", "これくらいはヒントなしで！", "最速で４手でいけるぞ！"}},
    {2, 2, {"妨害がくるまえに速攻で勝負を決めろ！", "まずは四つの角を押してみたらどうかな？", "最速で8手でいけるぞ！"}},
    {2, 3, {"妨害がうっとうしいね", "できるだけ広いところからやっていくといいかも", "粘り強さが必要だ！"}},
    {2, 4, {"四つの正方形に分けて考えよう", "それぞれの正方形の角と真ん中を押してみよう", "最速で21手でいけるぞ！"}},
    {2, 5, {"左右対称の形にだまされるな！", "右下の角を押したら左下は角のひとつ上を押してみよう", "最速で7手でいけるぞ！"}},
    {2, 6, {"中級最後のステージだ", "黒→白の変化がないように押してみよう", "最速で10手でいけるぞ！"}},
    {3, 1, {"簡単そうで意外と難しいぞ！", "まずは左上と右下の角を押してみよう", "最速で8手でいけるぞ！"}},
    {3, 2, {"左下と右上の角を押してみよう", "押すときは左上から右下までななめに連続で", "最速でも１９手かかるぞ！"}},
    {3, 3, {"回転に気をつけて", "ここまでこれたならそんなに難しくないはず", "最速で13手でいけるぞ！"}},
    {3, 4, {"実はそんなに難しくない", "黒→白の変化がないように押してみよう", "最速で8手でいけるぞ！"}},
    {3, 5, {"とても大きいステージだ", "はじめに白かった部分を押してみよう", "最速で16手でいけるぞ！"}},
    {3, 6, {"妨害がうっとうしいね", "できるだけ広いところからやっていくといいかも", "粘り強さが必要だ！"}},
    {3, 7, {"回転に気をつけて", "はじめ黒かった部分のまわりを順番に押してみよう", "最速でも24手かかるぞ！"}},
    {3, 8, {"上級最後のステージだ", "右上のほうをたくさん押すことになりそう", "最速で17手でいけるぞ！"}},
};

// Background and lead character by difficulty.
constexpr int kBackgrounds[4] = {0, 24, 25, 26};
// Entry 0 is a filler, because difficulties start at 1.
constexpr int kLeads[4] = {0, 70, 75, 78};

// The text runs row by row but the record is indexed [x][y], so x moves along a row and y down the
// rows. "#00#/0000/0000/#00#" gives n = 4 and holes at its four corners.
void Fill(StageRecord* r, const StageData& d) {
  *r = StageRecord{};
  // Every cell starts as a hole, so those outside a board smaller than the array stay holes.
  for (auto& column : r->holes)
    for (uint8_t& h : column) h = 1;
  int n = 0, x = 0, y = 0;
  for (const char* p = d.rows; *p; ++p) {
    if (*p == '/') {
      n = x;
      x = 0;
      ++y;
      continue;
    }
    // A '#' also leaves the tile's colour at 0.
    r->holes[x][y] = *p == '#';
    r->board[x][y] = *p == '1';
    ++x;
  }
  // Reached with n still 0 only when the text has no '/', as the last row has none after it.
  if (n == 0) n = x;
  // A side of 4 is stored as 0 and a side of 8 as 4.
  r->sizeCode = n - 4;
  r->background = kBackgrounds[d.difficulty];
  r->leftCharacter = kLeads[d.difficulty];
  r->rightCharacter = d.rightCharacter;
  r->interference = d.interference;
  r->seconds = d.seconds;
}

}  // namespace

// Entries with no stage, such as table[1][5] or the whole of row 0, are not written and keep what
// the caller had there.
void BuildStageTable(StageRecord table[4][9], PuzzleGeometry* geometry) {
  geometry->boardTop = 40;
  geometry->boardLeft = 120;
  geometry->framesPerSecond = 60;
  geometry->clickCooldown = 15;
  for (const StageData& d : kStages) Fill(&table[d.difficulty][d.stage], d);
}

// The destination must hold three lines of kHintLineBytes each. A pair with no hints leaves all
// three empty.
void GetHintText(int difficulty, int stage, char* destination) {
  std::memset(destination, 0, 3 * kHintLineBytes);
  // strncpy adds no NUL when the text fills the limit; the zeros written above end the line, so
  // the limit must stay below kHintLineBytes.
  size_t keep = TranslatedEdition() ? kHintLineBytes - 1 : 99;
  for (const HintData& h : kHints) {
    if (h.difficulty != difficulty || h.stage != stage) continue;
    for (int line = 0; line < 3; ++line)
      std::strncpy(destination + kHintLineBytes * line, HintLineText(difficulty, stage, line, h.lines[line]), keep);
  }
}

// Gives the Japanese text whatever the edition, as a pointer to constant data, or null for an
// unknown stage or a line outside 0 to 2.
const char* HintLine(int difficulty, int stage, int line) {
  if (line < 0 || line > 2) return nullptr;
  for (const HintData& h : kHints)
    if (h.difficulty == difficulty && h.stage == stage) return h.lines[line];
  return nullptr;
}

// The 0 for an unknown difficulty makes IsUsableSlot refuse every stage of it.
int StageCount(int difficulty) {
  switch (difficulty) {
    case 1: return 4;
    case 2: return 6;
    case 3: return 8;
    default: return 0;
  }
}

// The puzzle: its rules as tables, and every stage played to its clear through the real
// screen on the headless platform by a player that reads the board and clicks a shortest
// solution.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Engine.h"
#include "Game.h"
#include "PuzzleScreen.h"
#include "PuzzleSolver.h"
#include "Stages.h"
#include "TestSupport.h"
#include "platform/Headless.h"

using namespace testsupport;
namespace hl = plat::headless;

namespace {

Board BoardOf(const PuzzleScreen& z) {
  Board b;
  b.n = z.size();
  for (int x = 0; x < 8; ++x)
    for (int y = 0; y < 8; ++y) {
      b.colour[x][y] = z.colour(x, y);
      b.hole[x][y] = z.hole(x, y);
    }
  return b;
}

Board StageBoard(int d, int s) {
  StageRecord table[4][9];
  PuzzleGeometry g;
  BuildStageTable(table, &g);
  Board b;
  b.n = 4 + table[d][s].sizeCode;
  for (int x = 0; x < 8; ++x)
    for (int y = 0; y < 8; ++y) {
      b.colour[x][y] = table[d][s].board[x][y];
      b.hole[x][y] = table[d][s].holes[x][y];
    }
  return b;
}

// A player that, whenever the screen would take a click, solves the board as it is now and
// clicks the first press of a shortest solution. Optional: the puzzle time at which to hold
// back the last press.
struct Player {
  GameSession* session;
  PuzzleScreen* puzzle;
  int64_t lastClick = -10;
  int holdLastPressUntil = 0;
  int playingFrom = -1;   // present at which the state became playing
  int timeOverAt = -1;    // puzzle time when the time-over state began
  std::vector<int> rotations;  // puzzle times at which the board turned

  static void Hook(int64_t present, void* user) {
    auto* p = static_cast<Player*>(user);
    PuzzleScreen& z = *p->puzzle;
    if (z.state() == 1 && p->playingFrom < 0) p->playingFrom = static_cast<int>(present);
    if (z.state() == 3 && p->timeOverAt < 0) p->timeOverAt = z.time();
    if (z.spinning() && (p->rotations.empty() || z.time() - p->rotations.back() > 30))
      p->rotations.push_back(z.time());
    if (z.state() != 1 || present - p->lastClick < 2 || g_game.ClickWait > 1) return;
    std::vector<Press> order;
    if (!SolvePuzzle(BoardOf(z), &order) || order.empty()) return;
    if (order.size() == 1 && z.time() + 1 < p->holdLastPressUntil) return;
    int cell = z.cell();
    p->session->Click(present, 120 + order[0].x * cell + cell / 2, 40 + order[0].y * cell + cell / 2);
    p->lastClick = present;
  }
};

struct StageCase {
  int d, s;
  int hintMinimum;  // 0 where the hint states none
};

const StageCase kStages[] = {{1, 1, 4},  {1, 2, 12}, {1, 3, 13}, {1, 4, 8},  {2, 1, 4},  {2, 2, 8},
                             {2, 3, 0},  {2, 4, 21}, {2, 5, 7},  {2, 6, 10}, {3, 1, 8},  {3, 2, 19},
                             {3, 3, 13}, {3, 4, 8},  {3, 5, 16}, {3, 6, 0},  {3, 7, 24}, {3, 8, 17}};

}  // namespace

TEST(Solver, EveryStageHasAShortestValidSolutionAndStage11NeedsFour) {
  for (const StageCase& c : kStages) {
    std::vector<Press> order;
    Board b = StageBoard(c.d, c.s);
    ASSERT_TRUE(SolvePuzzle(b, &order)) << c.d << "-" << c.s;
    for (const Press& p : order) {
      ASSERT_EQ(b.colour[p.x][p.y], 0) << "a press on a tile of colour 1";
      ApplyPress(&b, p.x, p.y);
    }
    EXPECT_TRUE(IsCleared(b));
    if (c.hintMinimum != 0 && static_cast<int>(order.size()) != c.hintMinimum)
      std::printf("stage %d-%d: shortest solution %zu presses, the hint says %d\n", c.d, c.s,
                  order.size(), c.hintMinimum);
    if (c.d == 1 && c.s == 1) EXPECT_EQ(order.size(), 4u);
  }
}

// Every stage, played as the game sets it up, is cleared; without interference it takes
// exactly the shortest number of moves.
TEST(PuzzlePlay, EveryStageIsClearedThroughTheScreen) {
  for (const StageCase& c : kStages) {
    for (bool withInterference : {true, false}) {
      GameSession s("puzzle-play");
      g_game.Difficulty = c.d;
      g_game.Stage = c.s;
      SeedRandom(c.d * 10 + c.s);
      PuzzleScreen puzzle;
      if (!withInterference) puzzle.forcedInterference = 0;
      Player player{&s, &puzzle};
      hl::SetPresentHook(&Player::Hook, &player);
      puzzle.Run(0);
      hl::SetPresentHook(nullptr, nullptr);
      EXPECT_EQ(g_game.SceneCode, kSceneTalkAfter) << c.d << "-" << c.s << " interference " << withInterference;
      std::vector<Press> order;
      SolvePuzzle(StageBoard(c.d, c.s), &order);
      if (!withInterference) EXPECT_EQ(puzzle.moves(), static_cast<int>(order.size())) << c.d << "-" << c.s;
      EndEngine();
    }
  }
}

TEST(PuzzleRules, TileSizesAndTheSixBySixOverhang) {
  struct Case {
    int d, s, n, cell;
  } cases[] = {{1, 1, 4, 100}, {1, 2, 5, 80}, {1, 4, 6, 67}, {2, 4, 7, 57}, {2, 6, 8, 50}};
  for (const Case& c : cases) {
    g_game.Difficulty = c.d;
    g_game.Stage = c.s;
    PuzzleScreen z;
    z.Start();
    EXPECT_EQ(z.size(), c.n);
    EXPECT_EQ(z.cell(), c.cell);
  }
  EXPECT_EQ(6 * 67, 402) << "the 6 x 6 board reaches 2 pixels past the 400-pixel board graph";
}

TEST(PuzzleRules, FlipCellsTogglesNeighboursInsideTheGridHolesIncluded) {
  g_game.Difficulty = 1;
  g_game.Stage = 3;  // 5 x 5 with holes at (2,1) (1,2) (3,2) (2,3)
  PuzzleScreen z;
  z.Start();
  z.FlipCells(0, 0);
  EXPECT_EQ(z.colour(0, 0), 1);
  EXPECT_EQ(z.colour(1, 0), 1);
  EXPECT_EQ(z.colour(0, 1), 1);
  EXPECT_EQ(z.colour(1, 1), 0);
  EXPECT_TRUE(z.flashing(0, 0));
  EXPECT_EQ(g_game.ClickWait, 15);
  z.FlipCells(2, 2);  // surrounded by holes: the holes toggle too
  EXPECT_EQ(z.colour(2, 2), 1);
  EXPECT_EQ(z.colour(2, 1), 1);
  EXPECT_EQ(z.colour(1, 2), 1);
  z.FlipCells(4, 4);  // corner: (5, 4) and (4, 5) lie outside the play area but inside the grid
  EXPECT_EQ(z.colour(5, 4), 1);
  EXPECT_EQ(z.colour(4, 5), 1);
}

TEST(PuzzleRules, RotationTurnsAQuarterClockwise) {
  g_game.Difficulty = 1;
  g_game.Stage = 4;  // 6 x 6 with holes
  PuzzleScreen z;
  z.Start();
  Board before = BoardOf(z);
  z.FlipCells(0, 0);
  before = BoardOf(z);
  z.RotateBoard();
  for (int x = 0; x < 6; ++x)
    for (int y = 0; y < 6; ++y) {
      EXPECT_EQ(z.colour(x, y), before.colour[y][5 - x]) << x << "," << y;
      EXPECT_EQ(z.hole(x, y), before.hole[y][5 - x] != 0) << x << "," << y;
      EXPECT_TRUE(z.flashing(x, y));
    }
  EXPECT_EQ(z.colour(5, 0), before.colour[0][0]) << "top-left goes to top-right";
  EXPECT_EQ(g_game.ClickWait, 30);
  EXPECT_TRUE(z.spinning());
}

TEST(PuzzleRules, FireStrikePicksOnlyColourZeroTiles) {
  g_game.Difficulty = 2;
  g_game.Stage = 2;
  PuzzleScreen z;
  z.Start();
  SeedRandom(7);
  for (int i = 0; i < 200; ++i) {
    int x = -1, y = -1;
    ASSERT_TRUE(z.ChooseStrikeTarget(&x, &y));
    EXPECT_EQ(z.colour(x, y), 0);
    EXPECT_FALSE(z.hole(x, y));
  }
  // Only one tile of colour 0 left: it is always the target.
  Board b = BoardOf(z);
  std::vector<Press> order;
  ASSERT_TRUE(SolvePuzzle(b, &order));
  for (size_t i = 0; i + 1 < order.size(); ++i) z.FlipCells(order[i].x, order[i].y);
  int zeros = 0;
  for (int x = 0; x < 5; ++x)
    for (int y = 0; y < 5; ++y) zeros += !z.hole(x, y) && z.colour(x, y) == 0;
  if (zeros == 1) {
    for (int i = 0; i < 20; ++i) {
      int x, y;
      ASSERT_TRUE(z.ChooseStrikeTarget(&x, &y));
      EXPECT_EQ(z.colour(x, y), 0);
    }
  }
  z.FlipCells(order.back().x, order.back().y);
  int x, y;
  EXPECT_FALSE(z.ChooseStrikeTarget(&x, &y)) << "a cleared board has nothing to strike";
}

TEST(PuzzleTiming, IntroIs140FramesAndTimeOverComesAtLimitPlusOne) {
  GameSession s("puzzle-timeout");
  g_game.Difficulty = 1;
  g_game.Stage = 1;  // 30 seconds: 1800 frames
  int64_t p0 = s.presents();
  PuzzleScreen puzzle;
  Player watcher{&s, &puzzle};
  watcher.lastClick = 1 << 30;  // watch only
  hl::SetPresentHook(&Player::Hook, &watcher);
  puzzle.Run(0);
  hl::SetPresentHook(nullptr, nullptr);
  // Playing begins in the 140th frame; the hook sees it after the next present.
  EXPECT_EQ(watcher.playingFrom - p0, 141);
  EXPECT_EQ(watcher.timeOverAt, 1801);
  EXPECT_EQ(g_game.SceneCode, kSceneGameOver);
  // Frame 140 ends the intro and plays t = 1; t = 1801 (frame 1940) starts the time-over
  // state, whose 60th frame (1999) starts the 63-frame fade.
  EXPECT_EQ(s.presents() - p0, 140 + 1800 + 59 + 63);
}

TEST(PuzzleTiming, AClearInTheFrameOfTheTimeLimitCountsAsAClear) {
  GameSession s("puzzle-lastframe");
  g_game.Difficulty = 1;
  g_game.Stage = 1;
  PuzzleScreen puzzle;
  Player player{&s, &puzzle};
  player.holdLastPressUntil = 1800;  // the winning click lands at t = 1800 (= the limit)
  hl::SetPresentHook(&Player::Hook, &player);
  puzzle.Run(0);
  hl::SetPresentHook(nullptr, nullptr);
  EXPECT_EQ(g_game.SceneCode, kSceneTalkAfter);
  EXPECT_EQ(puzzle.time(), 1801) << "the clear was found at limit + 1, with the time over";
}

TEST(PuzzleTiming, RotationWaitsForTheClickCoolDown) {
  GameSession s("puzzle-rotation");
  g_game.Difficulty = 1;
  g_game.Stage = 4;  // rotation every 300 frames
  int64_t p0 = s.presents();
  // A refused click (on a tile of colour 1 made by an earlier press) at t = 295 holds the
  // turn until the cool-down ends; playing starts at present p0 + 140 with t = 1.
  s.Click(p0 + 140 + 9, 120 + 67 / 2, 40 + 67 / 2);       // t = 10: press (0, 0)
  s.Click(p0 + 140 + 294, 120 + 67 / 2, 40 + 67 / 2);     // t = 295: (0, 0) is now colour 1
  s.Close(p0 + 140 + 700);
  PuzzleScreen puzzle;
  Player watcher{&s, &puzzle};
  watcher.lastClick = 1 << 30;
  hl::SetPresentHook(&Player::Hook, &watcher);
  puzzle.Run(0);
  hl::SetPresentHook(nullptr, nullptr);
  ASSERT_GE(watcher.rotations.size(), 2u);
  EXPECT_EQ(watcher.rotations[0], 295 + 15);
  EXPECT_EQ(watcher.rotations[1], 600);
}

// The puzzle: a board of tiles in two colours between two characters, with a move counter,
// a time bar and, on some stages, fading tiles, a turning board or a fire strike.
#pragma once
#include <cstdint>

#include "Game.h"
#include "Stages.h"

class PuzzleScreen final : public Screen {
 public:
  int Run(int) override;

  // The play area, for tests and tools: colour by [x][y], holes, size and cell.
  int size() const { return n_; }
  int cell() const { return cell_; }
  int moves() const { return moves_; }
  int time() const { return time_; }
  int state() const { return state_; }
  uint8_t colour(int x, int y) const { return board_[x][y]; }
  bool hole(int x, int y) const { return holes_[x][y] != 0; }
  bool flashing(int x, int y) const { return flash_[x][y] != 0; }

  bool spinning() const { return spinning_; }
  int limit() const { return limit_; }

  // Sets up the stage of (Difficulty, Stage) as the screen does when it starts.
  void Start();
  void FlipCells(int x, int y);
  void RotateBoard();
  // The tile a fire strike hits: a random tile of colour 0; false when there is none.
  bool ChooseStrikeTarget(int* x, int* y);
  // When 0 or more, replaces the stage's interference (to play a stage without it).
  int forcedInterference = -1;

 private:
  enum State { kIntro = 0, kPlaying = 1, kCleared = 2, kTimeOver = 3 };
  // Leaves the screen's loop; the quit flag says whether the window was closed.
  struct Leave {};

  StageRecord table_[4][9];
  PuzzleGeometry geometry_;
  bool spinning_ = false;
  uint8_t board_[8][8] = {};
  uint8_t flash_[8][8] = {};
  uint8_t holes_[8][8] = {};
  int n_ = 4, cell_ = 100;
  int interference_ = 0;
  int time_ = 0;
  bool pending_ = false;
  int moves_ = 0;
  int spinCountdown_ = 0;
  int state_ = kIntro;
  int boardGraph_ = -1;
  int limit_ = 0;
  int e_ = 0;
  int background_ = 0, left_ = 0, right_ = 0;
  bool quit_ = true;
  bool lastStage_ = false;

  bool Intro();
  bool Playing();
  bool Cleared();
  bool TimeOver();
  int FireStrike();

  void DrawScenery(int leftX, int leftY, int rightX, int rightY);
  void DrawStatus();
  void DrawTile(int x, int y, int picture, int transparent, bool frame, int tileAlpha = -1);
  void DrawTiles();
  void DrawBlankTiles(bool frames, int tileTransparent);
  void DrawPlayingCharacters();
  bool HandleClick();
};

// A solver for the tile puzzle: pressing a tile flips it and its four neighbours; only a
// tile of colour 0 can be pressed; the goal is every tile at colour 1. Linear algebra over
// GF(2) finds every set of presses that reaches the goal; the shortest set that can be
// pressed in some order (each press on a tile that is 0 at that moment) is the answer.
#pragma once
#include <cstdint>
#include <vector>

namespace testsupport {

struct Board {
  int n = 4;
  uint8_t colour[8][8] = {};  // [x][y]
  uint8_t hole[8][8] = {};
};

struct Press {
  int x, y;
};

// A shortest valid press order, or false when the board cannot be solved by presses.
bool SolvePuzzle(const Board& board, std::vector<Press>* order);
// Applies one press (flipping inside the 8 x 8 grid, holes included, as the game does).
void ApplyPress(Board* board, int x, int y);
bool IsCleared(const Board& board);

}  // namespace testsupport

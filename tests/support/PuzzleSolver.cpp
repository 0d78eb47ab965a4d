#include "PuzzleSolver.h"

#include <algorithm>
#include <bitset>
#include <unordered_set>

namespace testsupport {
namespace {

using Row = std::bitset<65>;  // 64 press variables and the right-hand side

struct System {
  std::vector<int> cells;             // index -> x * 8 + y of a tile
  std::vector<Row> rows;
};

bool Tile(const Board& b, int x, int y) { return x >= 0 && y >= 0 && x < b.n && y < b.n && !b.hole[x][y]; }

// One equation per tile: the presses that flip it must flip it exactly when it is 0.
System BuildSystem(const Board& b) {
  System s;
  int index[8][8];
  for (int x = 0; x < b.n; ++x)
    for (int y = 0; y < b.n; ++y)
      if (Tile(b, x, y)) {
        index[x][y] = static_cast<int>(s.cells.size());
        s.cells.push_back(x * 8 + y);
      }
  const int dx[5] = {0, 1, -1, 0, 0}, dy[5] = {0, 0, 0, 1, -1};
  for (int x = 0; x < b.n; ++x) {
    for (int y = 0; y < b.n; ++y) {
      if (!Tile(b, x, y)) continue;
      Row row;
      for (int i = 0; i < 5; ++i)
        if (Tile(b, x + dx[i], y + dy[i])) row.set(index[x + dx[i]][y + dy[i]]);
      if (b.colour[x][y] == 0) row.set(64);
      s.rows.push_back(row);
    }
  }
  return s;
}

// Gauss-Jordan elimination; returns false when inconsistent. pivots[col] = row or -1.
bool Eliminate(System* s, std::vector<int>* pivots) {
  int vars = static_cast<int>(s->cells.size());
  pivots->assign(vars, -1);
  int r = 0;
  for (int c = 0; c < vars && r < static_cast<int>(s->rows.size()); ++c) {
    int p = r;
    while (p < static_cast<int>(s->rows.size()) && !s->rows[p].test(c)) ++p;
    if (p == static_cast<int>(s->rows.size())) continue;
    std::swap(s->rows[p], s->rows[r]);
    for (size_t i = 0; i < s->rows.size(); ++i)
      if (static_cast<int>(i) != r && s->rows[i].test(c)) s->rows[i] ^= s->rows[r];
    (*pivots)[c] = r++;
  }
  for (size_t i = r; i < s->rows.size(); ++i)
    if (s->rows[i].test(64)) return false;
  return true;
}

// Finds an order in which every press lands on a tile of colour 0. The board after some
// presses depends only on which were made, so a set of remaining presses that failed once
// fails again.
bool FindOrder(const Board& board, const std::vector<Press>& presses, uint64_t left,
               std::unordered_set<uint64_t>* failed, std::vector<Press>* order) {
  if (left == 0) return IsCleared(board);
  if (failed->count(left)) return false;
  for (size_t i = 0; i < presses.size(); ++i) {
    if (!(left >> i & 1)) continue;
    const Press& p = presses[i];
    if (board.colour[p.x][p.y] != 0) continue;
    Board next = board;
    ApplyPress(&next, p.x, p.y);
    order->push_back(p);
    if (FindOrder(next, presses, left & ~(uint64_t(1) << i), failed, order)) return true;
    order->pop_back();
  }
  failed->insert(left);
  return false;
}

}  // namespace

void ApplyPress(Board* b, int x, int y) {
  const int dx[5] = {0, 1, -1, 0, 0}, dy[5] = {0, 0, 0, 1, -1};
  for (int i = 0; i < 5; ++i) {
    int cx = x + dx[i], cy = y + dy[i];
    if (cx >= 0 && cy >= 0 && cx < 8 && cy < 8) b->colour[cx][cy] ^= 1;
  }
}

bool IsCleared(const Board& b) {
  for (int x = 0; x < b.n; ++x)
    for (int y = 0; y < b.n; ++y)
      if (!b.hole[x][y] && b.colour[x][y] == 0) return false;
  return true;
}

bool SolvePuzzle(const Board& board, std::vector<Press>* order) {
  order->clear();
  if (IsCleared(board)) return true;
  System s = BuildSystem(board);
  std::vector<int> pivots;
  if (!Eliminate(&s, &pivots)) return false;
  std::vector<int> free;
  for (size_t c = 0; c < pivots.size(); ++c)
    if (pivots[c] < 0) free.push_back(static_cast<int>(c));
  if (free.size() > 22) return false;  // more than this never happens on the game's boards
  // Every solution of the affine space, shortest first.
  std::vector<std::pair<int, uint64_t>> solutions;
  for (uint64_t mask = 0; mask < (uint64_t(1) << free.size()); ++mask) {
    uint64_t presses = 0;
    for (size_t i = 0; i < free.size(); ++i)
      if (mask >> i & 1) presses |= uint64_t(1) << free[i];
    for (size_t c = 0; c < pivots.size(); ++c) {
      if (pivots[c] < 0) continue;
      const Row& row = s.rows[pivots[c]];
      bool v = row.test(64);
      for (int f : free)
        if (row.test(f) && (presses >> f & 1)) v = !v;
      if (v) presses |= uint64_t(1) << c;
    }
    solutions.emplace_back(__builtin_popcountll(presses), presses);
  }
  std::sort(solutions.begin(), solutions.end());
  for (const auto& [weight, presses] : solutions) {
    std::vector<Press> set;
    for (size_t c = 0; c < s.cells.size(); ++c)
      if (presses >> c & 1) set.push_back(Press{s.cells[c] / 8, s.cells[c] % 8});
    std::unordered_set<uint64_t> failed;
    uint64_t all = set.size() == 64 ? ~uint64_t(0) : (uint64_t(1) << set.size()) - 1;
    if (FindOrder(board, set, all, &failed, order)) return true;
    order->clear();
  }
  return false;
}

}  // namespace testsupport

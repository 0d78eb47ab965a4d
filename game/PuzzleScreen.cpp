/*
 * Plays one stage of a tile-flipping puzzle: pressing a tile that is 0 toggles it and its four
 * neighbours, and the stage is won once every tile that is not a hole is 1. Run copies the stage
 * into the working board through Start, then calls the handler of the current state once a frame:
 * intro, play, then cleared or time over. ClickWait is shared by the presses, the flashing tiles,
 * the board's spin and the stage's interference, and holds back new input until it reaches 0. A
 * handler ends the screen by returning false, and quit_ decides whether the game ends with it.
 */
#include "PuzzleScreen.h"

#include <cmath>

#include "Common.h"
#include "Engine.h"
#include "Language.h"


namespace {

// Indices into g_game.Pictures. None is 0, which DrawTile takes as "choose by the board".
constexpr int kHole = 27, kFrame = 28, kGoalTile = 29, kOtherTile = 30, kBlankTile = 31, kGiveUp = 32,
              kTimeLabel = 33, kStartBanner = 34, kClearBanner = 35, kTimeOverBanner = 36, kFire = 49;
constexpr int kCellSizes[5] = {100, 80, 67, 57, 50};

int Picture(int index) { return g_game.Pictures[index]; }

// Wave values in the mix of precisions the animation was tuned with.
int Wave(int t, float factor, double amplitude, double offset) {
  // The angle is narrowed to float before the sine and the result is cut toward zero, so other
  // precisions can move a picture by a pixel.
  float angle = static_cast<float>(static_cast<double>(t) * static_cast<double>(factor));
  return static_cast<int>(static_cast<double>(std::sin(angle)) * amplitude + offset);
}

// Two hops of 20 frames, then rest until frame 100: t = 0 gives 150, t = 10 the top at 100, t = 15
// gives 125, and t = 41 to 99 stays at 150.
int HopY(int t) {
  int r = t % 100, s = t % 20;
  if (r > 40) return 150;
  return s <= 10 ? 150 - 5 * s : 100 + 5 * (s - 10);
}

}  // namespace

int PuzzleScreen::Run(int) {
  if (g_game.Difficulty < 1 || g_game.Difficulty > 3 || g_game.Stage < 1 ||
      g_game.Stage > StageCount(g_game.Difficulty)) {
    g_game.SceneCode = kSceneTitleNoFade;  // no such stage: nothing to play
    return 0;
  }
  Start();
  for (;;) {
    // A failed frame leaves quit_ true, so the game quits. The tests below run in state order, so
    // a handler that changes state_ has the next state's handler run in the same frame.
    if (RunFrame() != 0) break;
    if (state_ == kIntro && !Intro()) break;
    if (state_ == kPlaying && !Playing()) break;
    if (state_ == kCleared && !Cleared()) break;
    if (state_ == kTimeOver && !TimeOver()) break;
  }
  if (quit_) g_game.SceneCode = kSceneQuit;
  return 0;
}

void PuzzleScreen::Start() {
  int d = g_game.Difficulty, s = g_game.Stage;
  lastStage_ = s == StageCount(d);
  BuildStageTable(table_, &geometry_);
  spinning_ = false;
  spinCountdown_ = 0;
  state_ = kIntro;
  quit_ = true;
  SetBrightness(255);
  g_game.ClickWait = 0;
  // The screen object is reused for later stages, so the previous stage's graph is released first.
  // 400 by 400 is the board area that Playing copies into it.
  if (boardGraph_ != -1) DeleteGraphHandle(boardGraph_);
  boardGraph_ = CreateBlankGraph(400, 400, 0);
  const StageRecord& r = table_[d][s];
  // Size code 1 gives a 5 by 5 board of 80-pixel cells, 400 pixels across; code 2 gives 6 cells of
  // 67, or 402.
  n_ = 4 + r.sizeCode;
  cell_ = kCellSizes[r.sizeCode];
  background_ = r.background;
  left_ = r.leftCharacter;
  right_ = r.rightCharacter;
  // The limit is held in frames, as time_ goes up by one per frame of play.
  limit_ = r.seconds * geometry_.framesPerSecond;
  for (int x = 0; x < n_; ++x) {
    for (int y = 0; y < n_; ++y) {
      board_[x][y] = r.board[x][y];
      holes_[x][y] = r.holes[x][y];
      flash_[x][y] = 0;
    }
  }
  interference_ = forcedInterference >= 0 ? forcedInterference : r.interference;
  pending_ = false;
  time_ = 0;
  moves_ = 0;
  e_ = 0;
}

// --- states ------------------------------------------------------------------------------------
bool PuzzleScreen::Intro() {
  DrawScenery(10, 150, 530, 150);
  ++e_;
  // The tiles fade in: 6 at frame 1, 252 at frame 42, full from 43. The blend is put back to 255
  // so that the banner is drawn opaque.
  SetBlendMode(1, e_ < 43 ? 6 * e_ : 255);
  DrawTiles();
  SetBlendMode(1, 255);
  if (e_ > 50) DrawGraphPart(100, 120, 0, 0, 10 * (e_ - 50), 200, Picture(kStartBanner), 1, 0);
  if (e_ == 140) {
    PlayMusicFile(lastStage_ ? "music//paz2.mid" : "music//paz1.mid", kPlayBackground);
    PlayEffect(3);
    state_ = kPlaying;
  }
  return true;
}

bool PuzzleScreen::Playing() {
  ++time_;
  ShowMouseCursor(1);
  g_game.MouseButtons = GetMouseButtons();
  int alphaWave = Wave(time_, 0.031415928f, 127.0, 127.0);
  DrawPlayingCharacters();
  DrawStatus();
  if (g_game.ClickWait > 0) --g_game.ClickWait;
  if (spinCountdown_ > 0) --spinCountdown_;
  else spinning_ = false;
  if (spinning_) {
    // 0.0524 radians is 3 degrees, so a ClickWait of 15 shows the board at 45 degrees and 0
    // completes the quarter turn that RotateBoard has already applied to the cells.
    DrawGraphRotated(320, 240, 1.0, (30 - g_game.ClickWait) * 0.052359879f, boardGraph_, 1, 0);
  } else {
    for (int x = 0; x < n_; ++x) {
      for (int y = 0; y < n_; ++y) {
        if (g_game.ClickWait == 0) flash_[x][y] = 0;
        bool colourTile = !holes_[x][y] && !flash_[x][y];
        DrawTile(x, y, 0, 0, true, interference_ == 1 && colourTile ? alphaWave : -1);
      }
    }
  }
  // Taken before the strike and the click, so a winning press counts in the next frame. Neither
  // can undo a cleared board, as both need a tile that is 0.
  bool cleared = true;
  for (int x = 0; x < n_; ++x)
    for (int y = 0; y < n_; ++y)
      if (!holes_[x][y] && board_[x][y] == 0) cleared = false;
  // The event is remembered rather than run at once, so one that falls due during a cooldown is
  // delayed, not lost.
  if ((interference_ == 2 && time_ % 300 == 0) || (interference_ == 3 && time_ % 420 == 0)) pending_ = true;
  bool redraw = false;
  if (pending_ && g_game.ClickWait == 0) {
    pending_ = false;
    if (interference_ == 2) {
      // The picture to spin must be copied before RotateBoard moves the holes. Drawing it spoils
      // the current frame, hence the redraw below.
      DrawBlankTiles(false, 1);
      CopyTargetToGraph(120, 40, 520, 440, boardGraph_, 1);
      RotateBoard();
      redraw = true;
    } else if (interference_ == 3 && FireStrike() == 1) {
      return false;
    }
  }
  if (redraw) {
    DrawPlayingCharacters();
    DrawStatus();
    DrawBlankTiles(true, 1);
  }
  if (!HandleClick()) return false;
  if (limit_ < time_) {
    PlayEffect(4);
    state_ = kTimeOver;
    e_ = 0;
  }
  // Tested after the time limit so that clearing wins when both fall in the same frame.
  if (cleared) {
    PlayEffect(5);
    state_ = kCleared;
    e_ = 0;
  }
  return true;
}

bool PuzzleScreen::Cleared() {
  DrawScenery(10, 150, 530, 150);
  ++e_;
  // Full for 59 frames, then fading by 6 a frame: 135 at frame 80, 21 at frame 99, 0 at frame 100.
  int alpha = e_ < 60 ? 255 : e_ < 100 ? 255 - 6 * (e_ - 60) : 0;
  SetBlendMode(1, alpha);
  for (int x = 0; x < n_; ++x)
    for (int y = 0; y < n_; ++y) DrawTile(x, y, holes_[x][y] ? kHole : kGoalTile, holes_[x][y] ? 1 : 0, !holes_[x][y]);
  SetBlendMode(1, 255);
  if (e_ < 60) DrawGraphPart(20, 120, 0, 0, 20 * e_, 200, Picture(kClearBanner), 1, 0);
  if (e_ == 100) {
    g_game.SceneCode = kSceneTalkAfter;
    quit_ = false;
    return false;
  }
  return true;
}

bool PuzzleScreen::TimeOver() {
  DrawScenery(10, 150, 530, 150);
  ++e_;
  DrawBlankTiles(false, 0);
  if (e_ < 60) DrawGraphPart(20, 120, 0, 0, 20 * e_, 200, Picture(kTimeOverBanner), 1, 0);
  if (e_ == 60) {
    g_game.SceneCode = kSceneGameOver;
    // If the fade is cut short, quit_ stays true and Run replaces the game-over code with
    // kSceneQuit.
    if (FadeOut() == 0) quit_ = false;
    return false;
  }
  return true;
}

// --- rules ----------------------------------------------------------------------------------------
void PuzzleScreen::FlipCells(int x, int y) {
  PlayEffect(2);
  g_game.ClickWait = geometry_.clickCooldown;
  const int dx[5] = {0, 1, -1, 0, 0}, dy[5] = {0, 0, 0, 1, -1};
  for (int i = 0; i < 5; ++i) {
    int cx = x + dx[i], cy = y + dy[i];
    // Clipped to the array, not to n_: on a smaller board the toggles may land outside it, in
    // cells that the drawing and the clear test do not read.
    if (cx < 0 || cx >= 8 || cy < 0 || cy >= 8) continue;
    flash_[cx][cy] = 1;
    board_[cx][cy] ^= 1;
  }
}

void PuzzleScreen::RotateBoard() {
  spinning_ = true;
  g_game.ClickWait = 2 * geometry_.clickCooldown;
  spinCountdown_ = 30;
  uint8_t board[8][8], holes[8][8];
  for (int x = 0; x < n_; ++x) {
    for (int y = 0; y < n_; ++y) {
      flash_[x][y] = 1;
      // A clockwise quarter turn: with n_ = 4, the new (3, 0) comes from the old (0, 0). The local
      // copies keep cells from being overwritten before they are read.
      board[x][y] = board_[y][n_ - 1 - x];
      holes[x][y] = holes_[y][n_ - 1 - x];
    }
  }
  for (int x = 0; x < n_; ++x) {
    for (int y = 0; y < n_; ++y) {
      board_[x][y] = board[x][y];
      holes_[x][y] = holes[x][y];
    }
  }
}

// Only a tile that can be pressed is struck; a board without one has nothing to strike.
bool PuzzleScreen::ChooseStrikeTarget(int* x, int* y) {
  // Counting first guarantees that the random search below can end.
  int candidates = 0;
  for (int cx = 0; cx < n_; ++cx)
    for (int cy = 0; cy < n_; ++cy) candidates += !holes_[cx][cy] && board_[cx][cy] == 0;
  if (candidates == 0) return false;
  do {
    *x = RandomInt(n_ - 1);
    *y = RandomInt(n_ - 1);
  } while (holes_[*x][*y] || board_[*x][*y] != 0);
  return true;
}

int PuzzleScreen::FireStrike() {
  int x, y;
  if (!ChooseStrikeTarget(&x, &y)) return 0;
  PlayEffect(9);
  int capture = CaptureScreen();
  int tx = 120 + x * cell_, ty = 40 + y * cell_;
  int result = 0;
  // A loop of its own, so time_ stands still while the fire flies from (450, 240) over the
  // captured screen. For tx = 120, k = 5 puts it at x = 340.
  for (int k = 0; k < 15; ++k) {
    if (RunFrame() != 0) {
      result = 1;
      break;
    }
    DrawGraphAt(0, 0, capture, 0);
    DrawGraphAt((tx - 450) * k / 15 + 450, (ty - 240) * k / 15 + 240, Picture(kFire), 1);
  }
  StopSoundHandle(g_game.Sounds[9]);
  FlipCells(x, y);
  if (capture != -1) DeleteGraphHandle(capture);
  return result;
}

bool PuzzleScreen::HandleClick() {
  // The cooldown blocks the give-up button as well as the tiles.
  if (g_game.ClickWait != 0 || !LeftDown()) return true;
  GetCursorPosition(&g_game.MouseX, &g_game.MouseY);
  int mx = g_game.MouseX, my = g_game.MouseY;
  if (Inside(mx, my, 120, 40, 120 + n_ * cell_, 40 + n_ * cell_)) {
    int x = (mx - 120) / cell_, y = (my - 40) / cell_;
    if (!holes_[x][y]) {
      // A tile already at 1 cannot be pressed: it flashes and costs a cooldown, but no move is
      // counted.
      if (board_[x][y] == 1) {
        PlayEffect(1);
        g_game.ClickWait = geometry_.clickCooldown;
        flash_[x][y] = 1;
      } else {
        FlipCells(x, y);
        ++moves_;
      }
    }
  }
  if (Inside(mx, my, 570, 410, 620, 460)) {
    PlayEffect(0);
    int answer = ConfirmDialog(kDialogBackToTitle);
    // Below 2 leaves with quit_ still true, which ends the game; 3 goes to the title; other
    // answers resume play.
    if (answer < 2) return false;
    if (answer == 3) {
      g_game.SceneCode = kSceneTitleNoFade;
      quit_ = false;
      return false;
    }
  }
  return true;
}

// --- drawing ---------------------------------------------------------------------------------------
void PuzzleScreen::DrawScenery(int leftX, int leftY, int rightX, int rightY) {
  DrawPicture(0, 0, background_, 0);
  DrawPicture(leftX, leftY, left_);
  DrawPicture(rightX, rightY, right_);
}

void PuzzleScreen::DrawPlayingCharacters() {
  int sway = Wave(time_, 0.12566371f, 10.0, 0.0);
  // The two characters swap roles every 100 frames, one swaying while the other hops.
  bool leftSways = (time_ / 100) % 2 == 1;
  if (leftSways) DrawScenery(10 + sway, 150, 530, HopY(time_));
  else DrawScenery(10, HopY(time_), 530 + sway, 150);
}

void PuzzleScreen::DrawStatus() {
  DrawRectangle(420, 20, 520, 40, g_game.ColourBlack, 1);
  DrawMoveCount(445, 23, g_game.ColourWhite, moves_);
  DrawPicture(570, 410, kGiveUp);
  DrawPicture(120, 440, kTimeLabel);
  DrawRectangle(150, 446, 520, 464, g_game.ColourWhite, 1);
  // With limit_ 1800 and time_ 450, three quarters remain and the bar is 277 pixels wide. The
  // clamp matters in the last frame, when time_ has passed limit_.
  float ratio = static_cast<float>(time_) / static_cast<float>(limit_);
  float remaining = ratio < 1.0f ? 1.0f - ratio : 0.0f;
  DrawRectangle(150, 446, 150 + static_cast<int>(370 * remaining), 464, MakeColorValue(0, 255, 255), 1);
}

// Tile picture 0 means "as the board says": hole, flashing, goal or other colour. A tile
// alpha of 0 or more draws the tile picture (not its frame) at that alpha.
void PuzzleScreen::DrawTile(int x, int y, int picture, int transparent, bool frame, int tileAlpha) {
  int x1 = 120 + x * cell_, y1 = 40 + y * cell_;
  int x2 = x1 + cell_ - 1, y2 = y1 + cell_ - 1;
  if (picture == 0) {
    if (holes_[x][y]) {
      picture = kHole, transparent = 1, frame = false;
    } else if (flash_[x][y]) {
      picture = kBlankTile, transparent = 1;
    } else {
      picture = board_[x][y] ? kGoalTile : kOtherTile;
      transparent = 0;
    }
  }
  // Drawn before the blend changes, so the frame stays solid while the tile over it pulses.
  if (frame) DrawGraphStretched(x1, y1, x2, y2, Picture(kFrame), 1);
  if (tileAlpha >= 0) SetBlendMode(1, tileAlpha);
  DrawGraphStretched(x1, y1, x2, y2, Picture(picture), transparent);
  if (tileAlpha >= 0) SetBlendMode(1, 255);
}

void PuzzleScreen::DrawTiles() {
  for (int x = 0; x < n_; ++x)
    for (int y = 0; y < n_; ++y) DrawTile(x, y, 0, 0, true);
}

// Blank board: holes as the hole picture, tiles as the blank picture.
void PuzzleScreen::DrawBlankTiles(bool frames, int tileTransparent) {
  for (int x = 0; x < n_; ++x) {
    for (int y = 0; y < n_; ++y) {
      // Under the turning board the holes are opaque; elsewhere they keep their transparency.
      bool opaqueHole = !frames && tileTransparent;
      if (holes_[x][y]) DrawTile(x, y, kHole, opaqueHole ? 0 : 1, false);
      else DrawTile(x, y, kBlankTile, tileTransparent, frames);
    }
  }
}

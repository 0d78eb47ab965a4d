// A monkey: random moves and clicks from a seeded generator, frame after frame, across every
// screen the clicks reach. Nothing may crash, and neither the engine's live blocks nor the
// process's memory may keep growing. POKOPEN_MONKEY_FRAMES sets the length (default 20000;
// the long run is a million).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "Engine.h"
#include "Game.h"
#include "TestSupport.h"
#include "platform/Headless.h"

using namespace testsupport;

namespace {

struct Monkey {
  GameSession* session;
  std::mt19937 random{42};
  int64_t frames = 0, length = 0, start = 0;
  int maxBlocksFirstHalf = 0, maxBlocksSecondHalf = 0;
  long maxRssFirstHalf = 0, maxRssSecondHalf = 0;
  bool closed = false;

  static long RssKb() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
      std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
  }

  // Places players press: menu items, dialog buttons, slots, buttons, board tiles.
  void Spot(int* x, int* y) {
    static const int spots[][2] = {{250, 290}, {250, 340}, {130, 240}, {330, 240}, {530, 240},
                                   {200, 270}, {400, 270}, {300, 180}, {300, 260}, {300, 340},
                                   {500, 440}, {300, 440}, {590, 430}, {320, 240}};
    if (random() % 2) {
      const int* s = spots[random() % (sizeof spots / sizeof spots[0])];
      *x = s[0];
      *y = s[1];
    } else {
      *x = static_cast<int>(random() % 660) - 10;
      *y = static_cast<int>(random() % 500) - 10;
    }
  }

  static void Hook(int64_t present, void* user) { static_cast<Monkey*>(user)->Act(present); }

  void Act(int64_t present) {
    ++frames;
    bool firstHalf = frames < length / 2;
    int blocks = GetMemoryBlockCount();
    long rss = RssKb();
    if (frames > length / 10) {
      int& maxBlocks = firstHalf ? maxBlocksFirstHalf : maxBlocksSecondHalf;
      long& maxRss = firstHalf ? maxRssFirstHalf : maxRssSecondHalf;
      maxBlocks = std::max(maxBlocks, blocks);
      maxRss = std::max(maxRss, rss);
    }
    if (frames >= length && !closed) {
      session->Close(present + 1);
      closed = true;
      return;
    }
    int x, y;
    Spot(&x, &y);
    if (random() % 3 == 0) session->Click(present, x, y);
    else if (random() % 2) session->Move(present, x, y);
  }
};

}  // namespace

TEST(Monkey, RandomInputNeverCrashesAndMemoryStaysFlat) {
  GameSession s("monkey", true);
  ASSERT_EQ(s.started(), 0);
  const char* env = std::getenv("POKOPEN_MONKEY_FRAMES");
  Monkey monkey{&s};
  monkey.length = env ? std::atoll(env) : 20000;
  // The session's guard against a screen that never ends would close the window of a long run.
  plat::headless::SetMaxFrames(s.presents() + monkey.length + 10000);
  plat::headless::SetPresentHook(&Monkey::Hook, &monkey);
  g_game.SceneCode = kSceneTitle;
  while (!monkey.closed) {
    int64_t before = monkey.frames;
    RunSceneLoop();
    // With the window gone every screen ends at once: a failure, not a loop without frames.
    if (monkey.frames == before) {
      ADD_FAILURE() << "the window closed before the monkey's last frame, at " << before;
      break;
    }
    g_game.SceneCode = kSceneTitle;  // the quit item ends a game; the monkey starts another
  }
  plat::headless::SetPresentHook(nullptr, nullptr);
  std::printf("monkey: %lld frames; live blocks max %d then %d; resident %ld kB then %ld kB\n",
              static_cast<long long>(monkey.frames), monkey.maxBlocksFirstHalf,
              monkey.maxBlocksSecondHalf, monkey.maxRssFirstHalf, monkey.maxRssSecondHalf);
  EXPECT_LE(monkey.maxBlocksSecondHalf, monkey.maxBlocksFirstHalf + 8);
#if !defined(__SANITIZE_ADDRESS__)
  // The sanitizer's quarantine holds freed memory on purpose; measure the process elsewhere.
  EXPECT_LE(monkey.maxRssSecondHalf, monkey.maxRssFirstHalf + 16 * 1024);
#endif
}

// Every translated edition played whole on the headless platform, with the same plans (and
// so the same clicks) as the Japanese whole-game tests, one case per catalogue in po/; and
// the English edition's screens compared with small reference crops.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "AutoPlayer.h"
#include "EndScreens.h"
#include "Engine.h"
#include "Game.h"
#include "Language.h"
#include "TestSupport.h"
#include "platform/Headless.h"

using namespace testsupport;
namespace fs = std::filesystem;
namespace hl = plat::headless;

namespace {

std::string Slot(int slot, int difficulty, int stage) {
  std::string out(24, '\0');
  out[8 * (slot - 1)] = static_cast<char>(difficulty);
  out[8 * (slot - 1) + 4] = static_cast<char>(stage);
  return out;
}

void AddStage(std::vector<int>* scenes) {
  for (int code : {kSceneTalkBefore, kScenePuzzle, kSceneTalkAfter, kSceneSave}) scenes->push_back(code);
}

// ---- reference crops ----

// A part of the frame, kept whole (scale 1) where the words are and averaged over
// scale x scale blocks where only the layout matters, so the references stay small.
struct Crop {
  int x, y, width, height, scale = 1;
  int outWidth() const { return width / scale; }
  int outHeight() const { return height / scale; }
};

using Pixels = std::vector<uint32_t>;  // X8R8G8B8, row by row

Pixels CropOf(const uint32_t* frame, int frameWidth, const Crop& c) {
  Pixels out;
  int n = c.scale * c.scale;
  for (int by = 0; by < c.outHeight(); ++by)
    for (int bx = 0; bx < c.outWidth(); ++bx) {
      int sum[3] = {0, 0, 0};
      for (int y = 0; y < c.scale; ++y)
        for (int x = 0; x < c.scale; ++x) {
          uint32_t p = frame[(c.y + by * c.scale + y) * frameWidth + c.x + bx * c.scale + x];
          for (int k = 0; k < 3; ++k) sum[k] += (p >> (8 * k)) & 255;
        }
      out.push_back(uint32_t(sum[0] / n) | uint32_t(sum[1] / n) << 8 | uint32_t(sum[2] / n) << 16);
    }
  return out;
}

bool ReadReference(const std::string& path, const Crop& c, Pixels* out) {
  BASEIMAGE image{};
  if (DecodeImageFile(path.c_str(), &image, nullptr) < 0) return false;
  bool ok = image.width == c.outWidth() && image.height == c.outHeight();
  if (ok) {
    BASEIMAGE target{};
    MakeXRGB8ColorData(&target.format);
    out->assign(size_t(c.outWidth()) * c.outHeight(), 0);
    ok = ConvertImagePixels(out->data(), c.outWidth() * 4, &target.format, &image, nullptr, nullptr, 0, 0, 0, 0) == 0;
    for (uint32_t& p : *out) p &= 0xFFFFFF;
  }
  FreeBaseImage(&image);
  return ok;
}

// Same within a tolerance: a pixel matches when no channel is off by more than 24, and at
// most one pixel in a hundred may differ (font rasterisers differ a little between
// releases). A missing reference is written (for a maintainer to look at and commit) and
// fails the test; so does POKOPEN_UPDATE_REFERENCES=1 rewriting one.
void ExpectLooksLike(const std::string& name, const uint32_t* frame, int frameWidth, const Crop& c) {
  Pixels got = CropOf(frame, frameWidth, c);
  std::string path = SourceDir() + "/tests/fixtures/english/" + name + ".png";
  Pixels want;
  const char* update = std::getenv("POKOPEN_UPDATE_REFERENCES");
  if ((update && std::string(update) == "1") || !ReadReference(path, c, &want)) {
    fs::create_directories(fs::path(path).parent_path());
    std::vector<uint32_t> opaque(got);
    for (uint32_t& p : opaque) p |= 0xFF000000u;
    hl::WritePng(path.c_str(), opaque.data(), c.outWidth(), c.outHeight());
    ADD_FAILURE() << name << ": reference written to " << path << "; look at it, then commit it";
    return;
  }
  int differing = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    for (int shift : {0, 8, 16}) {
      int a = (got[i] >> shift) & 255, b = (want[i] >> shift) & 255;
      if (std::abs(a - b) > 24) {
        ++differing;
        break;
      }
    }
  }
  EXPECT_LE(differing * 100, static_cast<int>(got.size())) << name << ": " << differing << " of " << got.size()
                                                        << " pixels differ from " << path;
  if (differing * 100 > static_cast<int>(got.size())) {
    std::string seen = BinaryDir() + "/scratch/" + name + "-seen.png";
    std::vector<uint32_t> opaque(got);
    for (uint32_t& p : opaque) p |= 0xFF000000u;
    hl::WritePng(seen.c_str(), opaque.data(), c.outWidth(), c.outHeight());
  }
}

// Keeps the frame presented at one present count.
struct FrameGrab {
  int64_t at = -1;
  Pixels frame;
  static void Hook(int64_t present, void* user) {
    auto* self = static_cast<FrameGrab*>(user);
    if (present != self->at) return;
    int32_t w = 0, h = 0;
    const std::vector<uint32_t>& last = hl::LastFrame(&w, &h);
    if (w == 640 && h == 480) self->frame = last;
  }
};

}  // namespace

class EditionGame : public testing::TestWithParam<std::string> {};

INSTANTIATE_TEST_SUITE_P(Catalogues, EditionGame, testing::ValuesIn(CatalogueLanguages()),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

TEST_P(EditionGame, LevelOneWithSavesAndALoadFromTheTitle) {
  GameSession s("edition-level1-" + GetParam(), true, GetParam().c_str());
  ASSERT_EQ(s.started(), 0);
  ASSERT_TRUE(TranslatedEdition());
  ASSERT_EQ(EditionLanguage(), GetParam());
  AutoPlan plan;
  plan.difficulty = 1;
  plan.loadAfterStage = 2;
  AutoPlayer player(&s, plan);
  g_game.SceneCode = kSceneTitle;
  RunSceneLoop();
  std::vector<int> expected = {kSceneTitle, kSceneDifficulty};
  AddStage(&expected);
  AddStage(&expected);
  expected.push_back(kSceneTitleNoFade);
  expected.push_back(kSceneLoad);
  AddStage(&expected);
  AddStage(&expected);
  expected.push_back(kSceneEnding);
  expected.push_back(kSceneTitle);
  EXPECT_EQ(player.scenes, expected);
  EXPECT_EQ(ReadFile("savedate.dat"), Slot(1, 1, 4));
}

TEST_P(EditionGame, LevelTwoWithThreeLossesAndTheHintPage) {
  GameSession s("edition-level2-" + GetParam(), true, GetParam().c_str());
  ASSERT_EQ(s.started(), 0);
  ASSERT_TRUE(TranslatedEdition());
  AutoPlan plan;
  plan.difficulty = 2;
  plan.saveSlot = 2;
  plan.loseStage = 1;
  plan.loseCount = 3;
  AutoPlayer player(&s, plan);
  g_game.SceneCode = kSceneTitle;
  RunSceneLoop();
  std::vector<int> expected = {kSceneTitle, kSceneDifficulty, kSceneTalkBefore};
  for (int i = 0; i < 3; ++i) {
    expected.push_back(kScenePuzzle);
    expected.push_back(kSceneGameOver);
  }
  expected.push_back(kScenePuzzle);
  expected.push_back(kSceneTalkAfter);
  expected.push_back(kSceneSave);
  for (int stage = 2; stage <= 6; ++stage) AddStage(&expected);
  expected.push_back(kSceneEnding);
  expected.push_back(kSceneTitle);
  EXPECT_EQ(player.scenes, expected);
  EXPECT_EQ(Screens().gameOver->hintPagesShown(), 1);
  EXPECT_EQ(ReadFile("savedate.dat"), Slot(2, 2, 6));
}

TEST_P(EditionGame, LevelThreeWithEveryInterference) {
  GameSession s("edition-level3-" + GetParam(), true, GetParam().c_str());
  ASSERT_EQ(s.started(), 0);
  ASSERT_TRUE(TranslatedEdition());
  AutoPlan plan;
  plan.difficulty = 3;
  plan.saveSlot = 3;
  plan.loadAfterStage = 5;
  AutoPlayer player(&s, plan);
  g_game.SceneCode = kSceneTitle;
  RunSceneLoop();
  std::vector<int> expected = {kSceneTitle, kSceneDifficulty};
  for (int stage = 1; stage <= 5; ++stage) AddStage(&expected);
  expected.push_back(kSceneTitleNoFade);
  expected.push_back(kSceneLoad);
  for (int stage = 6; stage <= 8; ++stage) AddStage(&expected);
  expected.push_back(kSceneEnding);
  expected.push_back(kSceneTitle);
  EXPECT_EQ(player.scenes, expected);
  EXPECT_EQ(ReadFile("savedate.dat"), Slot(3, 3, 8));
}

// The program itself, chosen English by the desktop's locale alone, playing stage 1-1 with
// the Japanese script's clicks: the title, the difficulty menu, a talk line, the puzzle and
// the save dialog as it shows them.
TEST(EnglishScreens, FromTheDesktopsLocaleThroughStageOneOne) {
  ScratchDir dir("english-program");
  for (const char* sub : {"dat", "SE", "music", "en"})
    fs::create_directory_symlink(SourceDir() + "/content/" + sub, sub);
  std::string command = "env -u POKOPEN_LANG -u LANGUAGE -u LC_ALL -u LC_MESSAGES LANG=en_US.UTF-8 "
                        "POKOPEN_PLATFORM=headless SDL_AUDIODRIVER=dummy POKOPEN_SCRIPT=" +
                        SourceDir() + "/tests/scripts/stage-1-1.txt " + BinaryDir() + "/game/pokopen";
  std::string errors;
  ASSERT_EQ(RunProgram(command, &errors), 0) << errors;
  ASSERT_EQ(StartHeadlessEngine(), 0);  // for the picture decoder
  struct Shot {
    const char* file;
    Crop crop;
  };
  const Shot shots[] = {
      {"title.png", {140, 200, 360, 220, 2}},     // the Latin name and the menu
      {"difficulty.png", {0, 0, 640, 480, 4}},
      {"talk.png", {20, 400, 600, 75, 1}},        // a typed English line, whole
      {"puzzle.png", {400, 16, 240, 464, 2}},     // the move counter and the give-up button
      {"save-dialog.png", {140, 140, 360, 170, 2}},
  };
  for (const Shot& shot : shots) {
    BASEIMAGE image{};
    ASSERT_GE(DecodeImageFile(shot.file, &image, nullptr), 0) << shot.file;
    Pixels frame(640 * 480);
    BASEIMAGE target{};
    MakeXRGB8ColorData(&target.format);
    ASSERT_EQ(ConvertImagePixels(frame.data(), 640 * 4, &target.format, &image, nullptr, nullptr, 0, 0, 0, 0), 0);
    FreeBaseImage(&image);
    ExpectLooksLike(fs::path(shot.file).stem().string(), frame.data(), 640, shot.crop);
  }
  EXPECT_EQ(ReadFile("savedate.dat"), Slot(1, 1, 2));
  EndEngine();
}

TEST(EnglishScreens, TheHintPage) {
  GameSession s("english-hint", true, "en");
  ASSERT_EQ(s.started(), 0);
  g_game.Difficulty = 2;
  g_game.Stage = 5;  // the longest hint line
  g_game.FailCount = 2;
  int64_t p0 = s.presents();
  FrameGrab grab;
  grab.at = p0 + 180;
  hl::SetPresentHook(FrameGrab::Hook, &grab);
  s.Click(p0 + 128, 200, 270);  // continue: yes
  s.Click(p0 + 200, 320, 240);  // leaves the hint page
  GameOverScreen screen;
  screen.Run(0);
  hl::SetPresentHook(nullptr, nullptr);
  ASSERT_EQ(screen.hintPagesShown(), 1);
  ASSERT_EQ(grab.frame.size(), 640u * 480u);
  ExpectLooksLike("hint", grab.frame.data(), 640, {20, 40, 600, 200, 1});
}

TEST(EnglishScreens, TheStaffRoll) {
  GameSession s("english-ending", true, "en");
  ASSERT_EQ(s.started(), 0);
  int64_t p0 = s.presents();
  FrameGrab grab;
  grab.at = p0 + 700;
  hl::SetPresentHook(FrameGrab::Hook, &grab);
  s.Click(p0 + 702, 320, 240);
  EndingScreen ending;
  ending.Run(0);
  hl::SetPresentHook(nullptr, nullptr);
  ASSERT_EQ(grab.frame.size(), 640u * 480u);
  ExpectLooksLike("staff-roll", grab.frame.data(), 640, {0, 0, 640, 480, 4});
  ExpectLooksLike("staff-roll-names", grab.frame.data(), 640, {60, 180, 220, 300, 2});
}

// The desktop backend's input on SDL's dummy video driver (chosen explicitly, as a test
// may): the key map against the engine's key table, keys that never reach the engine,
// the pointer clamped outside the picture, the keyboard cursor, and a virtual game
// controller, plugged in while the game runs, playing stage 1-1 to its save.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Engine.h"
#include "ChangingBoxes.h"
#include "Game.h"
#include "SystemState.h"
#include "TestSupport.h"
#include "platform/Desktop.h"
#include "platform/Headless.h"
#include "platform/Window.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// The SDL backend in a scratch folder, with no sound device and no settings of the user's.
class SdlDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<ScratchDir>("sdl-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("XDG_CONFIG_HOME", (dir_->path() + "/config").c_str(), 1);
    setenv("POKOPEN_LOCK_DIR", dir_->path().c_str(), 1);
    ASSERT_TRUE(plat::SelectBackend("sdl"));
  }
  void TearDown() override { plat::SetPresentObserver(nullptr, nullptr); }

  int StartEngineInWindow() {
    SetLogOutput(0);
    ChangeWindowMode(1);
    int r = StartEngine();
    SelectDrawTarget(-2);
    for (int i = 0; i < 4; ++i) PumpMessages();
    return r;
  }

  static void PushKey(bool down, SDL_Scancode code, SDL_Keycode sym, uint16_t mod = KMOD_NONE) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = code;
    e.key.keysym.sym = sym;
    e.key.keysym.mod = mod;
    SDL_PushEvent(&e);
  }

  // The engine reads the key state at most once a millisecond.
  static void Pump() {
    SDL_Delay(2);
    PumpMessages();
  }

  std::unique_ptr<ScratchDir> dir_;
};

// Engine key codes from its key table, for keys the backend used to leave out.
TEST_F(SdlDesktop, KeyMapReachesTheEnginesKeyTable) {
  ASSERT_EQ(StartEngineInWindow(), 0);
  struct Case {
    SDL_Scancode code;
    SDL_Keycode sym;
    int keyCode;
  } cases[] = {
      {SDL_SCANCODE_MINUS, SDLK_MINUS, 0x0C},        {SDL_SCANCODE_EQUALS, SDLK_EQUALS, 0x0D},
      {SDL_SCANCODE_COMMA, SDLK_COMMA, 0x33},        {SDL_SCANCODE_PERIOD, SDLK_PERIOD, 0x34},
      {SDL_SCANCODE_SLASH, SDLK_SLASH, 0x35},        {SDL_SCANCODE_SEMICOLON, SDLK_SEMICOLON, 0x27},
      {SDL_SCANCODE_LEFTBRACKET, SDLK_LEFTBRACKET, 0x1A}, {SDL_SCANCODE_RIGHTBRACKET, SDLK_RIGHTBRACKET, 0x1B},
      {SDL_SCANCODE_APOSTROPHE, SDLK_QUOTE, 0x28},   {SDL_SCANCODE_GRAVE, SDLK_BACKQUOTE, 0x29},
      {SDL_SCANCODE_BACKSLASH, SDLK_BACKSLASH, 0x2B}, {SDL_SCANCODE_KP_0, SDLK_KP_0, 0x52},
      {SDL_SCANCODE_KP_1, SDLK_KP_1, 0x4F},          {SDL_SCANCODE_KP_5, SDLK_KP_5, 0x4C},
      {SDL_SCANCODE_KP_9, SDLK_KP_9, 0x49},          {SDL_SCANCODE_KP_MULTIPLY, SDLK_KP_MULTIPLY, 0x37},
      {SDL_SCANCODE_KP_PLUS, SDLK_KP_PLUS, 0x4E},    {SDL_SCANCODE_KP_MINUS, SDLK_KP_MINUS, 0x4A},
      {SDL_SCANCODE_KP_PERIOD, SDLK_KP_PERIOD, 0x53}, {SDL_SCANCODE_KP_DIVIDE, SDLK_KP_DIVIDE, 0xB5},
      {SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, 0x9C},  {SDL_SCANCODE_CAPSLOCK, SDLK_CAPSLOCK, 0x3A},
      {SDL_SCANCODE_SCROLLLOCK, SDLK_SCROLLLOCK, 0x46}, {SDL_SCANCODE_PAUSE, SDLK_PAUSE, 0xC5},
      {SDL_SCANCODE_A, SDLK_a, 0x1E},                {SDL_SCANCODE_F12, SDLK_F12, 0x58},
  };
  for (const Case& c : cases) {
    PushKey(true, c.code, c.sym);
    Pump();
    EXPECT_EQ(IsKeyDown(c.keyCode), 1) << SDL_GetScancodeName(c.code);
    PushKey(false, c.code, c.sym);
    Pump();
    EXPECT_EQ(IsKeyDown(c.keyCode), 0) << SDL_GetScancodeName(c.code);
  }
  EndEngine();
}

// F11 and Alt+Enter switch the desktop layer's full screen; the engine sees neither key and
// stays in its windowed mode with its 640 x 480 client.
TEST_F(SdlDesktop, FullScreenKeysStayWithTheDesktop) {
  ASSERT_EQ(StartEngineInWindow(), 0);
  ASSERT_FALSE(plat::DesktopFullscreen());
  PushKey(true, SDL_SCANCODE_F11, SDLK_F11);
  Pump();
  EXPECT_EQ(IsKeyDown(0x57), 0);
  EXPECT_TRUE(plat::DesktopFullscreen());
  PushKey(false, SDL_SCANCODE_F11, SDLK_F11);
  PushKey(true, SDL_SCANCODE_LALT, SDLK_LALT, KMOD_LALT);
  PushKey(true, SDL_SCANCODE_RETURN, SDLK_RETURN, KMOD_LALT);
  Pump();
  EXPECT_EQ(IsKeyDown(0x1C), 0);
  EXPECT_FALSE(plat::DesktopFullscreen());
  PushKey(false, SDL_SCANCODE_RETURN, SDLK_RETURN, KMOD_LALT);
  PushKey(false, SDL_SCANCODE_LALT, SDLK_LALT);
  Pump();
  EXPECT_EQ(GetWindowModeFlag(), 1);
  plat::Rect client = plat::GetClientRect(g_engine.mainWindow);
  EXPECT_EQ(client.Width(), 640);
  EXPECT_EQ(client.Height(), 480);
  EndEngine();
}

// Outside the picture the position stays at the nearest edge.
TEST_F(SdlDesktop, PointerOutsideThePictureIsClamped) {
  ASSERT_EQ(StartEngineInWindow(), 0);
  struct Case {
    int x, y, wantX, wantY;
  } cases[] = {{-50, 900, 0, 479}, {700, -3, 639, 0}, {320, 200, 320, 200}};
  for (const Case& c : cases) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = c.x;
    e.motion.y = c.y;
    e.motion.state = SDL_BUTTON_LMASK;
    SDL_PushEvent(&e);
    Pump();
    int x = -1, y = -1;
    GetCursorPosition(&x, &y);
    EXPECT_EQ(x, c.wantX) << c.x << "," << c.y;
    EXPECT_EQ(y, c.wantY) << c.x << "," << c.y;
  }
  EndEngine();
}

// Where the drawing is done by the processor (the dummy driver's software renderer), the
// picture is scaled onto the window's surface block by block as it changes: every frame
// shows on the window exactly, a small change included, and nothing else moves.
TEST_F(SdlDesktop, TheWindowShowsEveryFrameItsPartsChangedIncluded) {
  ASSERT_EQ(StartEngineInWindow(), 0);
  SDL_Window* window = SDL_GetWindowFromID(1);
  ASSERT_NE(window, nullptr);
  struct Box {
    int x1, y1, x2, y2, r, g, b;
  };
  auto draw = [](const std::vector<Box>& boxes) {
    ClearDrawTarget(nullptr);
    for (const Box& b : boxes) DrawRectangle(b.x1, b.y1, b.x2, b.y2, MakeColorValue(b.r, b.g, b.b), 1);
    FlipPageFrame();
    PumpMessages();
  };
  // The colour the window shows at a pixel of the picture.
  auto shown = [window](int x, int y) {
    SDL_Surface* surface = SDL_GetWindowSurface(window);
    const auto [scale, left, top] = WindowFit::Of(surface->w, surface->h);
    const auto* row = static_cast<const uint8_t*>(surface->pixels) + size_t(top + y * scale) * surface->pitch;
    uint32_t p;
    std::memcpy(&p, row + size_t(left + x * scale) * 4, 4);
    uint8_t r, g, b;
    SDL_GetRGB(p, surface->format, &r, &g, &b);
    return (uint32_t(r) << 16) | (uint32_t(g) << 8) | b;
  };
  std::vector<Box> boxes = {{0, 0, 640, 480, 20, 40, 60}, {100, 100, 300, 200, 200, 10, 10}, {400, 300, 640, 480, 10, 200, 90}};
  draw(boxes);
  EXPECT_EQ(shown(0, 0), 0x14283Cu);
  EXPECT_EQ(shown(150, 150), 0xC80A0Au);
  EXPECT_EQ(shown(639, 479), 0x0AC85Au);
  EXPECT_EQ(shown(99, 150), 0x14283Cu);
  // One pixel changes, inside a block whose neighbours stay as they were.
  boxes.push_back({333, 77, 334, 78, 255, 255, 0});
  draw(boxes);
  EXPECT_EQ(shown(333, 77), 0xFFFF00u);
  EXPECT_EQ(shown(334, 77), 0x14283Cu);
  EXPECT_EQ(shown(332, 77), 0x14283Cu);
  EXPECT_EQ(shown(150, 150), 0xC80A0Au);
  // And goes again.
  boxes.pop_back();
  draw(boxes);
  EXPECT_EQ(shown(333, 77), 0x14283Cu);
  EndEngine();
}

// Frames that change in places, as a game's do (a box moves, one changes colour, one comes
// and goes, a frame changes nothing): the window shows each whole frame exactly, though only
// what changed is drawn again and compared.
TEST_F(SdlDesktop, TheWindowFollowsFramesThatChangeInPlaces) {
  ASSERT_EQ(StartEngineInWindow(), 0);
  SDL_Window* window = SDL_GetWindowFromID(1);
  ASSERT_NE(window, nullptr);
  ChangingBoxes boxes(7);
  // At the window's own size, then at twice the picture's size with a band above and below
  // (every window pixel a picture pixel covers is checked).
  for (int size = 0; size < 2; ++size) {
    if (size == 1) SDL_SetWindowSize(window, 1280, 1000);
    for (int frame = 0; frame < 40; ++frame) {
      boxes.Step(frame);
      boxes.Draw();
      FlipPageFrame();
      PumpMessages();
      SDL_Surface* surface = SDL_GetWindowSurface(window);
      ASSERT_NE(surface, nullptr);
      const auto [scale, left, top] = WindowFit::Of(surface->w, surface->h);
      ASSERT_EQ(scale, size + 1) << "the window is " << surface->w << " x " << surface->h;
      int wrong = 0, firstX = -1, firstY = -1;
      for (int y = 0; y < 480 * scale; ++y)
        for (int x = 0; x < 640 * scale; ++x) {
          uint32_t p;
          std::memcpy(&p, static_cast<const uint8_t*>(surface->pixels) + size_t(top + y) * surface->pitch + size_t(left + x) * 4, 4);
          uint8_t r, g, b;
          SDL_GetRGB(p, surface->format, &r, &g, &b);
          if (((uint32_t(r) << 16) | (uint32_t(g) << 8) | b) != boxes.At(x / scale, y / scale) && wrong++ == 0) firstX = x, firstY = y;
        }
      ASSERT_EQ(wrong, 0) << "scale " << scale << ", frame " << frame << ", first at window pixel (" << firstX << ", " << firstY << ")";
    }
  }
  EndEngine();
}

// Arrow keys move the cursor while held; Enter presses the left button where it is.
TEST_F(SdlDesktop, ArrowKeysMoveTheCursorAndEnterClicks) {
  ASSERT_EQ(StartEngineInWindow(), 0);
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.x = 100;
  e.motion.y = 100;
  SDL_PushEvent(&e);
  Pump();
  PushKey(true, SDL_SCANCODE_RIGHT, SDLK_RIGHT);
  PushKey(true, SDL_SCANCODE_DOWN, SDLK_DOWN);
  for (int i = 0; i < 30; ++i) {
    Pump();
    SDL_Delay(10);
  }
  PushKey(false, SDL_SCANCODE_RIGHT, SDLK_RIGHT);
  PushKey(false, SDL_SCANCODE_DOWN, SDLK_DOWN);
  Pump();
  int x = 0, y = 0;
  GetCursorPosition(&x, &y);
  EXPECT_GT(x, 130);
  EXPECT_GT(y, 130);
  EXPECT_EQ(x - 100, y - 100) << "both directions move alike";
  Pump();
  int still[2];
  GetCursorPosition(&still[0], &still[1]);
  EXPECT_EQ(still[0], x) << "released keys stop the cursor";
  PushKey(true, SDL_SCANCODE_RETURN, SDLK_RETURN);
  Pump();
  EXPECT_EQ(GetMouseButtons() & 1, 1);
  PushKey(false, SDL_SCANCODE_RETURN, SDLK_RETURN);
  Pump();
  EXPECT_EQ(GetMouseButtons() & 1, 0);
  EndEngine();
}

// A press and its release that both come between two frames (a touchpad's tap, a quick key)
// read as held in the next frame and as released in the one after, whichever button or key.
TEST_F(SdlDesktop, TapsBetweenTwoFramesCount) {
  ASSERT_EQ(StartEngineInWindow(), 0);
  auto button = [](uint8_t which, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.button = which;
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.button.x = 200;
    e.button.y = 150;
    SDL_PushEvent(&e);
  };
  struct Case {
    const char* name;
    std::function<void(bool)> push;
    std::function<bool()> held;
  } cases[] = {
      {"left button", [&](bool d) { button(SDL_BUTTON_LEFT, d); }, [] { return (GetMouseButtons() & 1) != 0; }},
      {"right button", [&](bool d) { button(SDL_BUTTON_RIGHT, d); }, [] { return (GetMouseButtons() & 2) != 0; }},
      {"middle button", [&](bool d) { button(SDL_BUTTON_MIDDLE, d); }, [] { return (GetMouseButtons() & 4) != 0; }},
      {"Enter, the keyboard's click", [](bool d) { PushKey(d, SDL_SCANCODE_RETURN, SDLK_RETURN); },
       [] { return (GetMouseButtons() & 1) != 0; }},
      {"a letter key", [](bool d) { PushKey(d, SDL_SCANCODE_A, SDLK_a); }, [] { return IsKeyDown(0x1E) == 1; }},
  };
  for (const Case& c : cases) {
    c.push(true);
    c.push(false);
    Pump();
    EXPECT_TRUE(c.held()) << c.name << ": the frame after the tap";
    Pump();
    EXPECT_TRUE(c.held()) << c.name << ": pumped again before the frame is shown";
    // A repaint (an exposed window, an activation) shows the last frame again: no frame of
    // the game's has seen the tap yet.
    plat::InvalidateWindow(g_engine.mainWindow);
    Pump();
    EXPECT_TRUE(c.held()) << c.name << ": after a repaint";
    FlipPageFrame();
    Pump();
    EXPECT_FALSE(c.held()) << c.name << ": the frame after that";
    // A press held across frames is released as soon as it is let go.
    c.push(true);
    Pump();
    FlipPageFrame();
    Pump();
    EXPECT_TRUE(c.held()) << c.name;
    c.push(false);
    Pump();
    EXPECT_FALSE(c.held()) << c.name << ": a held press let go";
    FlipPageFrame();
  }
  EndEngine();
}

// The whole game: one instant click (press and release between two frames) on "おわる"
// ends it, as a touchpad's tap does.
TEST_F(SdlDesktop, AnInstantClickOnQuitEndsTheGame) {
  for (const char* sub : {"dat", "SE", "music"})
    fs::create_directory_symlink(SourceDir() + "/content/" + sub, dir_->path() + "/" + sub);
  struct Hand {
    int64_t last = 0;
    static void Observe(int64_t shown, void* user) {
      auto* hand = static_cast<Hand*>(user);
      hand->last = shown;
      SDL_Event e{};
      if (shown == 100) {
        e.type = SDL_MOUSEMOTION;
        e.motion.x = 250;
        e.motion.y = 390;
        SDL_PushEvent(&e);
      }
      if (shown == 110) {
        for (bool down : {true, false}) {
          e = SDL_Event{};
          e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
          e.button.button = SDL_BUTTON_LEFT;
          e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
          e.button.x = 250;
          e.button.y = 390;
          SDL_PushEvent(&e);
        }
      }
      if (shown == 600) plat::PostMessage(g_engine.mainWindow, plat::msg::Close, 0, 0);
    }
  } hand;
  plat::SetPresentObserver(&Hand::Observe, &hand);
  g_game = GameState();
  EXPECT_EQ(GameMain(), 0);
  plat::SetPresentObserver(nullptr, nullptr);
  EXPECT_LT(hand.last, 300) << "the click was lost: the game ran on until it was closed";
}

// --- a virtual game controller plays stage 1-1 ----------------------------------------------

struct Click {
  int64_t frame;
  int x, y;
};

// The clicks of the stage 1-1 script, which the pad makes by steering the cursor there
// and pressing A no earlier than the script does; a late click delays the rest alike.
struct PadPlayer {
  SDL_Joystick* pad = nullptr;
  int deviceIndex = -1;
  std::vector<Click> clicks;
  size_t next = 0;
  int64_t delay = 0;
  int pressFrames = 0;
  int64_t closeFrame = 0;
  bool closed = false;
  int64_t plugAt = 30;

  static void Observe(int64_t shown, void* user) { static_cast<PadPlayer*>(user)->Step(shown); }

  void Plug() {
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.button_mask = (1u << SDL_CONTROLLER_BUTTON_MAX) - 1;  // every button and axis mapped
    desc.axis_mask = (1u << SDL_CONTROLLER_AXIS_MAX) - 1;
    desc.name = "pokopen test pad";
    deviceIndex = SDL_JoystickAttachVirtualEx(&desc);
    if (deviceIndex >= 0) pad = SDL_JoystickOpen(deviceIndex);
  }

  void Step(int64_t shown) {
    if (shown == plugAt) Plug();
    if (!pad) return;
    if (pressFrames > 0 && --pressFrames == 0) SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_A, 0);
    if (next >= clicks.size()) {
      if (!closed && shown >= closeFrame + delay) {
        closed = true;
        plat::PostMessage(g_engine.mainWindow, plat::msg::Close, 0, 0);
      }
      return;
    }
    const Click& c = clicks[next];
    int x = 0, y = 0;
    GetCursorPosition(&x, &y);
    int dx = c.x - x, dy = c.y - y;
    // The d-pad for the long way, the stick's gentle slope for the last pixels.
    bool there = std::abs(dx) <= 1 && std::abs(dy) <= 1;
    SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_DPAD_RIGHT, dx > 12);
    SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_DPAD_LEFT, dx < -12);
    SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_DPAD_DOWN, dy > 12);
    SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_DPAD_UP, dy < -12);
    auto slope = [](int d) { return std::abs(d) <= 1 ? 0 : std::abs(d) > 12 ? 0 : (d > 0 ? 14000 : -14000); };
    SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_LEFTX, static_cast<Sint16>(slope(dx)));
    SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_LEFTY, static_cast<Sint16>(slope(dy)));
    if (!there || pressFrames > 0 || shown < c.frame + delay) return;
    delay = shown - c.frame;
    SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_A, 1);
    pressFrames = 2;
    ++next;
  }
};

TEST_F(SdlDesktop, AVirtualPadPlaysStageOneOneToItsSave) {
  for (const char* sub : {"dat", "SE", "music"})
    fs::create_directory_symlink(SourceDir() + "/content/" + sub, dir_->path() + "/" + sub);
  std::vector<plat::headless::ScriptEvent> events;
  std::string error;
  ASSERT_TRUE(plat::headless::ParseScript(ReadFile(SourceDir() + "/tests/scripts/stage-1-1.txt"), &events, &error))
      << error;
  PadPlayer player;
  int lastX = 0, lastY = 0;
  for (const auto& e : events) {
    if (e.verb == plat::headless::Verb::Move) lastX = e.x, lastY = e.y;
    if (e.verb == plat::headless::Verb::Down) player.clicks.push_back(Click{e.frame, lastX, lastY});
    if (e.verb == plat::headless::Verb::Close) player.closeFrame = e.frame;
  }
  ASSERT_GT(player.clicks.size(), 20u);
  // The dummy driver's window never has the keyboard focus, without which SDL drops pad
  // events (as it should for a real window in the background).
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
  plat::SetPresentObserver(&PadPlayer::Observe, &player);
  g_game = GameState();
  EXPECT_EQ(GameMain(), 0);
  plat::SetPresentObserver(nullptr, nullptr);
  EXPECT_NE(player.pad, nullptr) << SDL_GetError();
  EXPECT_EQ(player.next, player.clicks.size());
  std::string expected(24, '\0');
  expected[0] = 1;
  expected[4] = 2;
  EXPECT_EQ(ReadFile("savedate.dat"), expected);
  if (player.pad) SDL_JoystickClose(player.pad);
  if (player.deviceIndex >= 0) SDL_JoystickDetachVirtual(player.deviceIndex);
}

}  // namespace

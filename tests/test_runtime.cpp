// Start-up, shutdown, the message pump, the window procedure's effects and mouse input,
// driven through the headless platform.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Engine.h"
#include "Game.h"
#include "SystemState.h"
#include "TestSupport.h"
#include "platform/Headless.h"
#include "platform/System.h"
#include "platform/Window.h"

using namespace testsupport;
namespace hl = plat::headless;

namespace {

// Leaves the remaining fields of the event at their defaults. The tests that pump by hand pass
// frame 0, which makes an event due at the very next PumpMessages call.
hl::ScriptEvent At(int64_t frame, hl::Verb verb, int x = 0, int y = 0) {
  hl::ScriptEvent e;
  e.frame = frame;
  e.verb = verb;
  e.x = x;
  e.y = y;
  return e;
}

// The rotation travels in the high 16 bits of the first message parameter, with the low half zero.
// Casting to uint32_t before the shift keeps a negative rotation well defined: -120 is 0xFFFFFF88
// and becomes 0xFF880000, while 120 becomes 0x00780000.
void PostWheel(int rotation) {
  plat::PostMessage(g_engine.mainWindow, plat::msg::MouseWheel,
                    static_cast<uintptr_t>(static_cast<uint32_t>(rotation) << 16), 0);
}

std::string Pokopen() { return BinaryDir() + "/game/pokopen"; }

}  // namespace

// GameMain starts and ends the engine by itself, so initialised must be back at 0 when it returns.
// The present count shows that the close due at frame 120 takes effect before a 121st picture is
// presented.
TEST(Entry, HeadlessGameClosedAtFrame120ExitsCleanlyAfter120Presents) {
  UseHeadless();
  hl::QueueEvent(At(120, hl::Verb::Close));
  EXPECT_EQ(GameMain(), 0);
  EXPECT_EQ(hl::PresentCount(), 120);
  EXPECT_EQ(g_engine.initialised, 0);
}

// The constants are read without starting anything, so they must already be set in g_game. The
// casts compare bit patterns: white held in a signed 32-bit field would otherwise read as -1.
TEST(Entry, ColourConstantsAreThirtyTwoBitBeforeStart) {
  EXPECT_EQ(static_cast<uint32_t>(g_game.ColourWhite), 0xFFFFFFFFu);
  EXPECT_EQ(static_cast<uint32_t>(g_game.ColourGray), 0xFF808080u);
  EXPECT_EQ(static_cast<uint32_t>(g_game.ColourBlack), 0xFF000000u);
}

// Every launch here shares one lock folder through env, which is what lets the last copy find the
// one still running. A refused start shows as 255, the low eight bits of an exit value of -1.
TEST(Entry, ProgramRunsScriptAndRefusesSecondCopy) {
  ScratchDir dir("entry-process");
  WriteFile("close.txt", "# closes after two seconds of frames\n120 close\n");
  std::string env = "POKOPEN_PLATFORM=headless POKOPEN_LOCK_DIR=" + dir.path() + " ";
  EXPECT_EQ(RunProgram(env + "POKOPEN_SCRIPT=close.txt " + Pokopen()), 0);

  // A first copy that keeps running until it is killed.
  std::string first = env + "POKOPEN_MAX_FRAMES=100000000 " + Pokopen() + " & echo $! > first.pid";
  // The trailing & lets std::system return while the program keeps running, and $! records its
  // process id for the kill below.
  ASSERT_EQ(std::system(first.c_str()), 0);
  // Gives the first copy time to start and take its lock. Without the wait the next launch could
  // win the race and run normally.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(RunProgram(env + "POKOPEN_MAX_FRAMES=10 " + Pokopen()), 255);
  std::string pid = ReadFile("first.pid");
  // The refusal above is checked with EXPECT, not ASSERT, so this kill is still reached when that
  // check fails.
  std::system(("kill " + pid).c_str());
}

TEST(Entry, MalformedScriptIsRefusedNamingTheLine) {
  ScratchDir dir("entry-script");
  WriteFile("bad.txt", "10 move 1 2\n# fine\n12 jump 3\n");
  std::string errors;
  int code = RunProgram("POKOPEN_PLATFORM=headless POKOPEN_LOCK_DIR=" + dir.path() +
                        " POKOPEN_SCRIPT=bad.txt " + Pokopen(), &errors);
  EXPECT_NE(code, 0);
  EXPECT_NE(errors.find("line 3"), std::string::npos) << errors;
  EXPECT_NE(errors.find("jump"), std::string::npos) << errors;
}

// Both display variables are removed and SDL is held to its x11 driver, so it cannot fall back on
// another driver that needs no display. The error has to point to the headless setting as the way
// out.
TEST(Entry, NoDisplayFailsStartWithOneClearLine) {
  ScratchDir dir("entry-nodisplay");
  std::string errors;
  int code = RunProgram("env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=x11 POKOPEN_PLATFORM=sdl "
                        "POKOPEN_LOCK_DIR=" + dir.path() + " " + Pokopen(), &errors);
  EXPECT_EQ(code, 255);
  EXPECT_NE(errors.find("POKOPEN_PLATFORM=headless"), std::string::npos) << errors;
}

// A click expands into three events: a move and a press on its own frame and a release one frame
// later. The four commands therefore give six events, in the order move 3, move 5, down 5, up 6,
// shot 7, close 9.
TEST(Script, ParsesVerbsAndRejectsBadLines) {
  std::vector<hl::ScriptEvent> events;
  std::string error;
  ASSERT_TRUE(hl::ParseScript("# c\n5 click 10 20\n3 move 1 2\n7 shot a.png\n9 close\n", &events, &error));
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[0].frame, 3);  // sorted by frame
  EXPECT_EQ(events[1].verb, hl::Verb::Move);
  EXPECT_EQ(events[2].verb, hl::Verb::Down);
  EXPECT_EQ(events[3].verb, hl::Verb::Up);
  EXPECT_EQ(events[3].frame, 6);
  struct Case {
    const char* text;
    const char* expect;
  } bad[] = {{"x move 1 2", "line 1"}, {"1 move 1", "line 1"}, {"\n\n2 fly", "line 3"},
             {"1 shot", "line 1"}, {"1 close now", "line 1"}, {"-1 close", "line 1"},
             {"1 move 1 99999999", "line 1"}};
  for (const Case& c : bad) {
    // A message left from the previous case could otherwise satisfy the search below.
    error.clear();
    EXPECT_FALSE(hl::ParseScript(c.text, &events, &error)) << c.text;
    EXPECT_NE(error.find(c.expect), std::string::npos) << c.text << " -> " << error;
  }
}

// The first pump clears the new window's own messages, which would otherwise use up part of the
// limit of five. Of the seven wheel messages, the next pump then takes five and the one after it
// the last two. Reading the count with 0 leaves it standing, so it grows from 5 to 7.
TEST(Pump, DispatchesFiveMessagesPerCall) {
  ASSERT_EQ(StartHeadlessEngine(), 0);
  ASSERT_EQ(PumpMessages(), 0);  // the activation messages of the new window
  for (int i = 0; i < 7; ++i) PostWheel(120);
  EXPECT_EQ(PumpMessages(), 0);
  EXPECT_EQ(GetMouseWheelCount(0), 5);
  EXPECT_EQ(PumpMessages(), 0);
  EXPECT_EQ(GetMouseWheelCount(0), 7);
  EndEngine();
}

// One close is queued, yet each later pump must still answer -1 although the window is gone.
// EndEngine may also be called twice, and the second call returns 0 as well.
TEST(Pump, ReturnsMinusOneForeverAfterClose) {
  ASSERT_EQ(StartHeadlessEngine(), 0);
  hl::QueueEvent(At(0, hl::Verb::Close));
  EXPECT_EQ(PumpMessages(), -1);
  EXPECT_EQ(PumpMessages(), -1);
  EXPECT_EQ(PumpMessages(), -1);
  EXPECT_EQ(g_engine.destroyed, 1);
  EXPECT_EQ(EndEngine(), 0);
  EXPECT_EQ(EndEngine(), 0);
}

// While the window is inactive PumpMessages does not return, so the message that wakes it has to
// come from a second thread.
TEST(Pump, InactiveWindowHoldsTheCallerUntilActivated) {
  ASSERT_EQ(StartHeadlessEngine(), 0);
  ASSERT_EQ(PumpMessages(), 0);
  hl::QueueEvent(At(0, hl::Verb::Deactivate));
  // Atomic because this thread writes it while the activator reads it.
  std::atomic<bool> returned{false};
  // Copied before the thread starts, so the thread need not read g_engine while the pump is
  // working on it.
  plat::Window* window = g_engine.mainWindow;
  std::thread activator([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Still false after 300 ms, this shows that the pump is waiting and did not simply return 0 at
    // once.
    EXPECT_FALSE(returned.load());
    plat::PostMessage(window, plat::msg::ActivateApp, 1, 0);
  });
  EXPECT_EQ(PumpMessages(), 0);
  returned = true;
  activator.join();
  EXPECT_EQ(g_engine.active, 1);
  EndEngine();
}

// The same wait as above, ended by a close instead of an activation: the pump must leave its wait
// with -1, or a closed program would hang in the background.
TEST(Pump, ClosingAnInactiveWindowReturnsMinusOne) {
  ASSERT_EQ(StartHeadlessEngine(), 0);
  ASSERT_EQ(PumpMessages(), 0);
  hl::QueueEvent(At(0, hl::Verb::Deactivate));
  plat::Window* window = g_engine.mainWindow;
  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    plat::PostMessage(window, plat::msg::Close, 0, 0);
  });
  EXPECT_EQ(PumpMessages(), -1);
  closer.join();
  EndEngine();
}

// With no caption or class name supplied, the start fills in both defaults. A second start reports
// success but keeps the existing window, and from then on the class name can no longer be changed.
TEST(Start, SecondStartDoesNothingAndDefaultsNameTheWindow) {
  UseHeadless();
  ChangeWindowMode(1);
  ASSERT_EQ(StartEngine(), 0);
  plat::Window* first = g_engine.mainWindow;
  EXPECT_EQ(StartEngine(), 0);
  EXPECT_EQ(g_engine.mainWindow, first);
  EXPECT_STREQ(g_settings.caption, "Engine");
  EXPECT_STREQ(g_settings.className, "W123987X");
  EXPECT_EQ(SetWindowClassName("late"), -1);
  EndEngine();
}

// No class name is set here, so the caption serves as one. The size checked is that of the client
// area, without any border or title bar.
TEST(Start, ClassNameFollowsCaptionAndClientAreaIs640By480) {
  ASSERT_EQ(StartHeadlessEngine("ぽこぺんぱらりんぐ"), 0);
  EXPECT_STREQ(g_settings.className, "ぽこぺんぱらりんぐ");
  plat::Rect client = plat::GetClientRect(g_engine.mainWindow);
  EXPECT_EQ(client.Width(), 640);
  EXPECT_EQ(client.Height(), 480);
  EXPECT_EQ(GetOsVersionCode(), 265);
  EXPECT_EQ(GetCharSetCode(), 1);
  EndEngine();
}

// The desktop shows the code-page caption in UTF-8, and a translated edition's caption in
// its own script, which the code page may have no place for (Hangul).
TEST(Start, TheCaptionReachesTheDesktopInUtf8InEitherForm) {
  // (Outside the checks' macros, which spell their arguments out in the code page.)
  const char* korean = reinterpret_cast<const char*>(u8"ぽこぺんぱらりんぐ (포코펜 파라링구)");
  UseHeadless();
  EXPECT_EQ(SetWindowCaptionUtf8(korean), -1) << "no window yet";
  ASSERT_EQ(StartHeadlessEngine("ぽこぺんぱらりんぐ"), 0);
  // The caption went in as code-page bytes, as the plain literals here are, and must come out
  // converted. The UTF-8 setter below replaces only what the desktop shows, and the next ordinary
  // SetWindowCaption replaces that in turn.
  EXPECT_EQ(hl::WindowCaption(), reinterpret_cast<const char*>(u8"ぽこぺんぱらりんぐ"));
  EXPECT_EQ(SetWindowCaptionUtf8(korean), 0);
  EXPECT_EQ(hl::WindowCaption(), korean);
  EXPECT_STREQ(g_settings.caption, "ぽこぺんぱらりんぐ") << "the engine keeps its own";
  SetWindowCaption("ぽこぺん");
  EXPECT_EQ(hl::WindowCaption(), reinterpret_cast<const char*>(u8"ぽこぺん"));
  EndEngine();
}

// Unlike a start that was never tried, a failed window creation also leaves quit at 1.
TEST(Start, WindowCreationFailureFailsStart) {
  UseHeadless();
  hl::SetDisplayAvailable(false);
  ChangeWindowMode(1);
  EXPECT_EQ(StartEngine(), -1);
  EXPECT_EQ(g_engine.initialised, 0);
  EXPECT_EQ(g_engine.quit, 1);
}

// The sink is a lambda without captures, so the string it appends to is handed over through the
// user pointer.
TEST(Start, LogLinesComeInStartUpOrder) {
  UseHeadless();
  std::string log;
  plat::SetDebugOutputSink([](const char* text, void* user) { *static_cast<std::string*>(user) += text; }, &log);
  SetLogOutput(1);
  ScratchDir dir("startup-log");
  ChangeWindowMode(1);
  ASSERT_EQ(StartEngine(), 0);
  EndEngine();
  // The sink must go before log leaves scope, or later output would be appended to a destroyed
  // string.
  plat::SetDebugOutputSink(nullptr, nullptr);
  const char* order[] = {"システムの情報を出力します", "エンジン Ver1.00", "ＯＳ  Windows7",
                         "ＣＯＭの初期化... 成功しました", "ソフトの二重起動検査... 二重起動はされていませんでした",
                         "ウインドウクラスを登録します... 登録に成功しました",
                         "ウインドウモード起動用のウインドウを作成します", "ウインドウの作成に成功しました",
                         "ＩＭＥを無効にしました", "DirectInput を使用しません。", "入力関連の初期化をしました",
                         "文字コードバッファの初期化を行います... 完了しました", "ウインドウを閉じようとしています",
                         "ウインドウが破棄されようとしています", "ソフトを終了する準備が整いました"};
  // Each search begins where the previous line was found, so a line that occurs only earlier in
  // the log counts as missing. This checks the order as well as the presence.
  size_t at = 0;
  for (const char* line : order) {
    size_t found = log.find(line, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line;
    at = found;
  }
}

// Buttons are bits, 1 for left and 2 for right, so both held give 3. A queued or posted change
// stays invisible until the next pump, which keeps the answer steady within a frame.
TEST(Input, ButtonsAreThoseCapturedByTheLastPump) {
  ASSERT_EQ(StartHeadlessEngine(), 0);
  // Moves the headless clock on by 16667 microseconds, about a sixtieth of a second, before each
  // pump.
  auto frame = [] {
    hl::AdvanceClockUs(16667);
    return PumpMessages();
  };
  ASSERT_EQ(frame(), 0);  // the new window's own messages
  hl::QueueEvent(At(0, hl::Verb::Move, 100, 100));
  hl::QueueEvent(At(0, hl::Verb::Down));
  EXPECT_EQ(GetMouseButtons(), 0);
  ASSERT_EQ(frame(), 0);
  EXPECT_EQ(GetMouseButtons(), 1);
  plat::PostMessage(g_engine.mainWindow, plat::msg::RButtonDown, 0, 0);
  EXPECT_EQ(GetMouseButtons(), 1);  // not pumped yet
  ASSERT_EQ(frame(), 0);
  EXPECT_EQ(GetMouseButtons(), 3);
  hl::QueueEvent(At(0, hl::Verb::Up));
  plat::PostMessage(g_engine.mainWindow, plat::msg::RButtonUp, 0, 0);
  ASSERT_EQ(frame(), 0);
  EXPECT_EQ(GetMouseButtons(), 0);
  EndEngine();
}

// Positions outside the client area are not clamped, so -10 stays -10. At scale 2 the point 101,
// 51 gives 50.5 and 25.5, which are cut to 50 and 25. A scale of 0 leaves the position as it is
// instead of dividing by zero.
TEST(Input, CursorPositionIsRelativeToTheClientAreaAndDividedByTheScale) {
  struct Case {
    double scale;
    int x, y, wantX, wantY;
  } cases[] = {{1.0, -10, 5, -10, 5}, {1.0, 639, 479, 639, 479}, {2.0, 101, 51, 50, 25},
               {0.0, 7, 8, 7, 8}};
  for (const Case& c : cases) {
    SetWindowSizeScale(c.scale, c.scale);
    ASSERT_EQ(StartHeadlessEngine(), 0);
    hl::QueueEvent(At(0, hl::Verb::Move, c.x, c.y));
    ASSERT_EQ(PumpMessages(), 0);
    int x = 0, y = 0;
    GetCursorPosition(&x, &y);
    EXPECT_EQ(x, c.wantX) << "scale " << c.scale;
    EXPECT_EQ(y, c.wantY) << "scale " << c.scale;
    EndEngine();
  }
}

// Each message counts as one notch whatever its size: 120, 240 and -120 give 1 + 1 - 1 = 1.
// Reading with 1 clears the count, so the next read gives 0.
TEST(Input, WheelCountsNotchesByDirectionOnly) {
  ASSERT_EQ(StartHeadlessEngine(), 0);
  PostWheel(120);
  PostWheel(240);
  PostWheel(-120);
  ASSERT_EQ(PumpMessages(), 0);
  EXPECT_EQ(GetMouseWheelCount(1), 1);
  EXPECT_EQ(GetMouseWheelCount(0), 0);
  EndEngine();
}

// One press more than the log can hold. The 33 rounds queue 99 events, and 40 pumps of five
// messages each leave ample room to dispatch them all.
TEST(Input, ClickLogKeepsThirtyTwoOldestFirst) {
  ASSERT_EQ(StartHeadlessEngine(), 0);
  for (int i = 0; i < 33; ++i) {
    hl::QueueEvent(At(0, hl::Verb::Move, i, 2 * i));
    hl::QueueEvent(At(0, hl::Verb::Down));
    hl::QueueEvent(At(0, hl::Verb::Up));
  }
  // The cursor has moved to its last place by the time the presses are dispatched.
  for (int i = 0; i < 40; ++i) ASSERT_EQ(PumpMessages(), 0);
  int count = 0, button = 0, x = 0, y = 0;
  // The last argument of 1 takes the entry out of the log. The loop depends on that to end, since
  // the call returns something other than 0 once the log is empty.
  while (GetMouseClickLog(&button, &x, &y, 1) == 0) {
    EXPECT_EQ(button, 1);
    ++count;
  }
  EXPECT_EQ(count, 32);
  EndEngine();
}

// The platform keeps a show count, and the cursor is visible from 0 upwards. The first hide takes
// it from 0 to -1 and the second must be ignored, so that one raw show brings it back to 0; a
// second decrement would leave it at -1.
TEST(Input, ShowMouseCursorAppliesOnlyChanges) {
  ASSERT_EQ(StartHeadlessEngine(), 0);
  EXPECT_EQ(IsMouseCursorShown(), 1);
  ShowMouseCursor(0);
  ShowMouseCursor(0);
  EXPECT_EQ(IsMouseCursorShown(), 0);
  EXPECT_EQ(plat::ShowCursor(true), 0) << "hidden twice must not lower the count twice";
  // Undoes the raw call above, so that the count agrees again with the hidden state the engine
  // remembers.
  plat::ShowCursor(false);
  ShowMouseCursor(1);
  EXPECT_EQ(IsMouseCursorShown(), 1);
  EXPECT_GE(plat::ShowCursor(false), -1);
  EndEngine();
}

// Before the start, asking for the mode already set changes nothing. Asking for the other mode is
// only noted in g_settings, and no window is created.
TEST(Window, ChangeWindowModeBeforeStartOnlyRecords) {
  UseHeadless();
  EXPECT_EQ(ChangeWindowMode(0), 0);  // already full screen: nothing to do
  EXPECT_EQ(g_settings.visibleStyleMark, 0);
  EXPECT_EQ(ChangeWindowMode(1), 0);
  EXPECT_EQ(g_settings.windowed, 1);
  EXPECT_EQ(g_settings.visibleStyleMark, 1);
  EXPECT_EQ(g_engine.mainWindow, nullptr);
}

// A refused close does not end the pump: it returns 0, the window lives on and endState alone
// tells the program about the request. EndEngine must still destroy the window in spite of the
// setting.
TEST(Window, CloseDisallowedOnlySetsEndStateFour) {
  SetCloseDisallowed(1);
  ASSERT_EQ(StartHeadlessEngine(), 0);
  hl::QueueEvent(At(0, hl::Verb::Close));
  EXPECT_EQ(PumpMessages(), 0);
  EXPECT_EQ(g_engine.endState, 4);
  EXPECT_TRUE(plat::IsWindow(g_engine.mainWindow));
  EXPECT_EQ(EndEngine(), 0);
  EXPECT_FALSE(plat::IsWindow(g_engine.mainWindow));
}

// Alt+Enter arrives as a SysChar message carrying a carriage return. Nothing has allowed switching
// here, so the mode flag stays at 1 and no request is recorded.
TEST(Window, AltEnterRequestsASwitchOnlyWhenAllowed) {
  ASSERT_EQ(StartHeadlessEngine(), 0);
  plat::PostMessage(g_engine.mainWindow, plat::msg::SysChar, '\r', 0);
  ASSERT_EQ(PumpMessages(), 0);
  EXPECT_EQ(GetWindowModeFlag(), 1);
  EXPECT_EQ(g_engine.modeSwitchRequest, 0);
  EndEngine();
}

// Two single bytes and 126 two-byte characters make 254 bytes. The next character would need 256,
// so the cut falls before it and not through its middle.
TEST(BadInput, LongCaptionIsCutAtACharacterBoundary) {
  std::string caption;
  for (int i = 0; i < 200; ++i) caption += "あ";  // 400 bytes of two-byte characters
  caption = "xx" + caption;                       // so that byte 255 would split one
  EXPECT_EQ(SetWindowCaption(caption.c_str()), 0);
  size_t length = std::strlen(g_settings.caption);
  EXPECT_EQ(length, 254u);
  EXPECT_EQ(std::string(g_settings.caption), caption.substr(0, 254));
  ASSERT_EQ(StartHeadlessEngine(g_settings.caption), 0);
  EndEngine();
}

// Folders cannot be created under /proc, even by root, so the log cannot be written. LogText
// reports that with -1, while starting and ending the engine still succeed.
TEST(BadInput, UnwritableLogFolderIsReportedAndNothingFails) {
  UseHeadless();
  SetLogOutput(1);
  SetLogFolder("/proc/no-such-folder");
  ChangeWindowMode(1);
  EXPECT_EQ(StartEngine(), 0);
  EXPECT_EQ(LogText("still fine\n"), -1);
  EXPECT_EQ(EndEngine(), 0);
}

// --- calls that must end: each case arms an alarm, so a hang fails instead of stalling ---

TEST(Start, TwentyFourBitDesktopIsRefusedAtOnce) {
  // The default action of SIGALRM ends the process, so the alarm has to be armed before the first
  // call that might hang.
  alarm(60);
  UseHeadless();
  hl::SetScreenDepth(24);
  SetLogOutput(0);
  ChangeWindowMode(1);
  EXPECT_EQ(StartEngine(), -1);
  EXPECT_EQ(g_engine.initialised, 0);
  EXPECT_EQ(g_engine.starting, 0);
  EXPECT_EQ(g_engine.mainWindow, nullptr);
  // Nothing was left half-started: the same program starts once the desktop changes.
  hl::SetScreenDepth(32);
  EXPECT_EQ(StartEngine(), 0);
  EXPECT_EQ(EndEngine(), 0);
}

TEST(Input, KeyQueriesBeforeStartAnswerAtOnce) {
  alarm(60);
  UseHeadless();
  EXPECT_EQ(IsKeyDown(1), 0);
  char states[256];
  // Filling with 7 first shows that the call itself clears all 256 entries, as an untouched one
  // would keep its 7.
  std::memset(states, 7, sizeof states);
  EXPECT_EQ(GetAllKeyStates(states), 0);
  for (char c : states) EXPECT_EQ(c, 0);
  EXPECT_EQ(CheckAnyInput(7), 0);
}

// Full screen with no restore function: losing the focus makes the engine post its one
// close request, which the disallowed close turns into end state 4.
TEST(Window, EndEngineFinishesAfterItsOwnCloseRequestWasDisallowed) {
  // ChangeWindowMode is not called, so the engine starts in full screen. One pump handles both the
  // lost focus and the close request it causes, and returns 0 without waiting. As that single
  // request is already spent, EndEngine has to get the window destroyed without relying on it.
  alarm(60);
  UseHeadless();
  SetLogOutput(0);
  SetCloseDisallowed(1);
  ASSERT_EQ(StartEngine(), 0);
  ASSERT_EQ(GetWindowModeFlag(), 0);
  ASSERT_EQ(PumpMessages(), 0);
  hl::QueueEvent(At(0, hl::Verb::Deactivate));
  EXPECT_EQ(PumpMessages(), 0);
  EXPECT_EQ(g_engine.closePosted, 1);
  EXPECT_EQ(g_engine.endState, 4);
  EXPECT_EQ(EndEngine(), 0);
  EXPECT_EQ(g_engine.initialised, 0);
  EXPECT_FALSE(plat::IsWindow(g_engine.mainWindow));
}

// The class name is locked only while the engine runs. A name set between two runs is kept for the
// next start, which locks it again.
TEST(Start, ClassNameCanBeSetAgainAfterEndEngine) {
  ASSERT_EQ(StartHeadlessEngine(), 0);
  EXPECT_EQ(SetWindowClassName("late"), -1);
  EXPECT_EQ(EndEngine(), 0);
  EXPECT_EQ(SetWindowClassName("second run"), 0);
  EXPECT_STREQ(g_settings.className, "second run");
  ASSERT_EQ(StartEngine(), 0);
  EXPECT_EQ(SetWindowClassName("later"), -1);
  EXPECT_EQ(EndEngine(), 0);
}

TEST(Entry, AllowedDoubleStartRunsBesideTheFirstCopy) {
  ScratchDir dir("double-start");
  UseHeadless();  // the lock folder of this process, shared with the copy below
  // UseHeadless has to run first, because the lock folder is read back from the environment here
  // and a null from getenv must not reach the string.
  std::string env = std::string("POKOPEN_PLATFORM=headless POKOPEN_LOCK_DIR=") +
                    std::getenv("POKOPEN_LOCK_DIR") + " ";
  std::string first = env + "POKOPEN_MAX_FRAMES=100000000 " + Pokopen() + " & echo $! > first.pid";
  ASSERT_EQ(std::system(first.c_str()), 0);
  // An ASSERT that fails returns from the test, and the destructor still runs then. Being declared
  // after dir, this object is destroyed before it, while first.pid can still be read.
  struct KillFirst {  // the first copy ends with the test, whatever its outcome
    ~KillFirst() { std::system(("kill " + ReadFile("first.pid")).c_str()); }
  } killFirst;
  // The first copy holds its single-instance lock once its window exists.
  for (int i = 0; i < 600 && !plat::WindowOfClassExists("ぽこぺんぱらりんぐ"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The wait above gives up after 600 rounds of 100 ms, about a minute, so this check catches a
  // first copy that never came up.
  ASSERT_TRUE(plat::WindowOfClassExists("ぽこぺんぱらりんぐ"));
  // Both starts use the caption, and so the class name, of the running copy. Only the setting
  // differs between them, and the refused start must not stand in the way of the allowed one.
  SetAllowDoubleStart(0);
  EXPECT_EQ(StartHeadlessEngine("ぽこぺんぱらりんぐ"), -1);
  SetAllowDoubleStart(1);
  EXPECT_EQ(StartHeadlessEngine("ぽこぺんぱらりんぐ"), 0);
  EXPECT_TRUE(plat::IsWindow(g_engine.mainWindow));
  EXPECT_EQ(EndEngine(), 0);
}

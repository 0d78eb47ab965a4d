// Mouse and keyboard input. There is no direct-input service here, so the engine always
// reads the window system's state: the buttons and keys as of the messages that the last
// PumpMessages retrieved, and the cursor position as the desktop reports it.
#include <cstring>

#include "Areas.h"
#include "SystemState.h"
#include "engine/Input.h"
#include "engine/Log.h"
#include "engine/Window.h"
#include "platform/Clock.h"
#include "platform/Modules.h"
#include "platform/Window.h"

namespace {

// Rows are walked from the first until virtualKey is 0xFFFF, so the end row must stay last. One
// virtual key may head several rows and then sets several key codes.
struct KeyRow {
  uint16_t virtualKey;
  uint8_t keyCode;
  uint8_t flag;
};

// Virtual key to the key code of the same key; flag 1 marks pad, modifier, navigation and
// function keys. Return appears twice: the main Enter and the numeric-pad Enter.
constexpr KeyRow kKeyTable[] = {
    {0x41, 0x1E, 0}, {0x42, 0x30, 0}, {0x43, 0x2E, 0}, {0x44, 0x20, 0}, {0x45, 0x12, 0},
    {0x46, 0x21, 0}, {0x47, 0x22, 0}, {0x48, 0x23, 0}, {0x49, 0x17, 0}, {0x4A, 0x24, 0},
    {0x4B, 0x25, 0}, {0x4C, 0x26, 0}, {0x4D, 0x32, 0}, {0x4E, 0x31, 0}, {0x4F, 0x18, 0},
    {0x50, 0x19, 0}, {0x51, 0x10, 0}, {0x52, 0x13, 0}, {0x53, 0x1F, 0}, {0x54, 0x14, 0},
    {0x55, 0x16, 0}, {0x56, 0x2F, 0}, {0x57, 0x11, 0}, {0x58, 0x2D, 0}, {0x59, 0x15, 0},
    {0x5A, 0x2C, 0},
    {0x30, 0x0B, 0}, {0x31, 0x02, 0}, {0x32, 0x03, 0}, {0x33, 0x04, 0}, {0x34, 0x05, 0},
    {0x35, 0x06, 0}, {0x36, 0x07, 0}, {0x37, 0x08, 0}, {0x38, 0x09, 0}, {0x39, 0x0A, 0},
    {0x25, 0xCB, 1}, {0x26, 0xC8, 1}, {0x27, 0xCD, 1}, {0x28, 0xD0, 1},
    {0xBD, 0x0C, 0}, {0xBB, 0x0D, 0}, {0xBC, 0x33, 0}, {0xBE, 0x34, 0}, {0xBF, 0x35, 0},
    {0xBA, 0x27, 0}, {0xDB, 0x1A, 0}, {0xDD, 0x1B, 0}, {0xDE, 0x28, 0}, {0xC0, 0x29, 0},
    {0xDC, 0x2B, 0},
    {0x2E, 0xD3, 1}, {0x1B, 0x01, 0}, {0x20, 0x39, 0}, {0x08, 0x0E, 0}, {0x09, 0x0F, 0},
    {0x0D, 0x1C, 0}, {0x0D, 0x9C, 1},
    {0x60, 0x52, 1}, {0x61, 0x4F, 1}, {0x62, 0x50, 1}, {0x63, 0x51, 1}, {0x64, 0x4B, 1},
    {0x65, 0x4C, 1}, {0x66, 0x4D, 1}, {0x67, 0x47, 1}, {0x68, 0x48, 1}, {0x69, 0x49, 1},
    {0x6A, 0x37, 1}, {0x6B, 0x4E, 1}, {0x6D, 0x4A, 1}, {0x6E, 0x53, 1}, {0x6F, 0xB5, 1},
    {0xA0, 0x2A, 1}, {0xA1, 0x36, 1}, {0xA2, 0x1D, 1}, {0xA3, 0x9D, 1}, {0xA4, 0x38, 1},
    {0xA5, 0xB8, 1},
    {0x21, 0xC9, 1}, {0x22, 0xD1, 1}, {0x23, 0xCF, 1}, {0x24, 0xC7, 1}, {0x2D, 0xD2, 1},
    {0x91, 0x46, 1}, {0x14, 0x3A, 1}, {0x13, 0xC5, 1},
    {0x70, 0x3B, 1}, {0x71, 0x3C, 1}, {0x72, 0x3D, 1}, {0x73, 0x3E, 1}, {0x74, 0x3F, 1},
    {0x75, 0x40, 1}, {0x76, 0x41, 1}, {0x77, 0x42, 1}, {0x78, 0x43, 1}, {0x79, 0x44, 1},
    {0x7A, 0x57, 1}, {0x7B, 0x58, 1},
    {0xFFFF, 0, 0}};
static_assert(sizeof kKeyTable / sizeof kKeyTable[0] == 100, "99 rows and the end row");

struct ClickEntry {
  int button, x, y;
};

// InitInput puts the whole record back to these defaults except the two cursor fields, which it
// carries over.
struct InputState {
  int started = 0;
  int starting = 0;
  int noDirectInputMarker = 0;
  // Indexed by key code, not by virtual key; an entry is 0x80 while the key is down, else 0.
  uint8_t keys[256] = {};
  uint32_t lastRefresh = 0xFFFFFFFF;
  // Set while RefreshKeyboardState pumps messages, so a call made from inside that pump returns at
  // once instead of pumping again.
  int refreshing = 0;
  // buttonsValid stays 0 until the first ReadWindowSystemKeys; until then GetMouseButtons asks the
  // window system itself.
  int left = 0, right = 0, middle = 0, buttonsValid = 0;
  int wheel = 0;
  ClickEntry clicks[32] = {};
  // Entries 0 to clickCount - 1 are in use, oldest first.
  int clickCount = 0;
  int messageFlags[2] = {};
  // The wanted state; cursorApplied is the one last handed to the window system.
  int cursorShown = 1;
  int cursorApplied = 1;
};

// Kept apart from InputState so that the reset in InitInput does not undo them.
struct InputSettings {
  int withoutDirectInput = 0;
  int forceDirectInput = 0;
  int keyboardViaWindows = 0;
};

InputState g_input;
InputSettings g_inputSettings;

int CountJoysticks() { return 0; }

// The direct-input objects are asked for through COM, which has none to give here.
void TryDirectInput() {
  LogText("DirectInput関係初期化処理\n");
  IncreaseLogIndent();
  const unsigned notRegistered = 0x80040154;
  LogText("DirectInput7 の取得中... ");
  LogText("取得に失敗。\n");
  LogFormat("エラーコード 0x%x", notRegistered);
  LogText("DirectInput8 の取得を試みます...");
  LogText("取得に失敗。");
  LogText("DirectInput を使用しません。\n");
  DecreaseLogIndent();
  // Later starts skip the attempt and its log lines, until SetUseDirectInput with a nonzero value
  // clears this.
  g_inputSettings.withoutDirectInput = 1;
}

void ReadWindowSystemKeys() {
  uint8_t state[256];
  plat::GetKeyboardState(state);
  // The loop below only adds bits, so without this clear a released key would stay down.
  std::memset(g_input.keys, 0, sizeof g_input.keys);
  for (const KeyRow* row = kKeyTable; row->virtualKey != 0xFFFF; ++row)
    g_input.keys[row->keyCode] |= state[row->virtualKey] & 0x80;
  // Virtual keys 1, 2 and 4 are the left, right and middle mouse buttons; the top bit means down.
  g_input.left = (state[1] & 0x80) != 0;
  g_input.middle = (state[4] & 0x80) != 0;
  g_input.right = (state[2] & 0x80) != 0;
  g_input.buttonsValid = 1;
}

// Lets key queries work without an explicit InitInput, also after EndInput.
int EnsureStarted() {
  if (!g_input.started) return InitInput();
  return 0;
}

bool CursorInClient() {
  int x = 0, y = 0;
  GetCursorPosition(&x, &y);
  int w, h;
  GetDrawScreenSize(&w, &h);
  return x >= 0 && y >= 0 && x < w && y < h;
}

}  // namespace

int InitInput() {
  if (g_input.started || g_input.starting) return 0;
  g_input.starting = 1;
  // The cursor's visibility belongs to the window system and outlives a restart of input, so the
  // record of it must survive the reset.
  int shown = g_input.cursorShown, applied = g_input.cursorApplied;
  g_input = InputState{};
  g_input.cursorShown = shown;
  g_input.cursorApplied = applied;
  if (!g_inputSettings.withoutDirectInput) TryDirectInput();
  IncreaseLogIndent();
  LogFormat("パッドの数は %d 個です", CountJoysticks());
  DecreaseLogIndent();
  g_input.noDirectInputMarker = 1;
  LogText("入力関連の初期化をしました\n");
  g_input.started = 1;
  return 0;
}

int EndInput() {
  if (!g_input.started) return 0;
  LogText("入力関連の終了処理... 完了\n");
  g_input.started = 0;
  g_input.noDirectInputMarker = 0;
  return 0;
}

int RefreshInputAcquire() { return 0; }

void RefreshKeyboardState() {
  // A thread without the engine lock must not pump messages; it gets the state of the last
  // refresh.
  if (g_input.refreshing || !IsEngineLockHeldByCaller()) return;
  uint32_t now = plat::TimeMs();
  // At most one refresh per millisecond: a run of key queries in one frame does not pump the
  // messages for each key.
  if (now == g_input.lastRefresh) return;
  g_input.refreshing = 1;
  g_input.lastRefresh = now;
  // When the pump reports nonzero or the engine is quitting, the previous key state stays.
  if (PumpMessageBody() == 0 && !g_engine.quit) ReadWindowSystemKeys();
  g_input.refreshing = 0;
}

void InputRecordButtonPress(int button) {
  // When the log is full the new press is dropped and the 32 older ones stay.
  if (g_input.clickCount >= 32) return;
  ClickEntry& e = g_input.clicks[g_input.clickCount++];
  e.button = button;
  GetCursorPosition(&e.x, &e.y);
}

// Only the sign counts: a rotation of 240 adds 1, just as 120 does.
void InputAddWheel(int rotation) { g_input.wheel += rotation > 0 ? 1 : -1; }

void InputSetMessageFlag(int which, int on) { g_input.messageFlags[which & 1] = on ? 1 : 0; }

int GetMouseButtons() {
  RefreshKeyboardState();
  // Left is 1, right 2, middle 4: left and middle together give 1 | 4 = 5.
  if (g_input.buttonsValid) return g_input.left | g_input.right * 2 | g_input.middle * 4;
  uint8_t state[256];
  plat::GetKeyboardState(state);
  return ((state[1] >> 7) & 1) | (((state[2] >> 7) & 1) << 1) | (((state[4] >> 7) & 1) << 2);
}

int GetCursorPosition(int* x, int* y) {
  int px = 0, py = 0;
  plat::GetCursorPos(&px, &py);
  // From desktop to draw-screen coordinates: with the client area at left 100 and scaleX 2,
  // desktop x 300 becomes (300 - 100) / 2 = 100. A scale of zero or less counts as 1, which also
  // avoids a division by zero.
  if (g_settings.windowed) {
    px -= g_engine.clientScreenRect.left;
    py -= g_engine.clientScreenRect.top;
    double sx = g_settings.scaleX > 0 ? g_settings.scaleX : 1.0;
    double sy = g_settings.scaleY > 0 ? g_settings.scaleY : 1.0;
    px = static_cast<int>(px / sx);
    py = static_cast<int>(py / sy);
  }
  if (x) *x = px;
  if (y) *y = py;
  return 0;
}

int SetCursorPosition(int x, int y) {
  int w, h;
  GetDrawScreenSize(&w, &h);
  x = x < 0 ? 0 : x > w ? w : x;
  y = y < 0 ? 0 : y > h ? h : y;
  if (g_settings.windowed) {
    x += g_engine.clientScreenRect.left;
    y += g_engine.clientScreenRect.top;
  }
  plat::SetCursorPos(x, y);
  return 0;
}

int ShowMouseCursor(int show) {
  if (show != -1) g_input.cursorShown = show ? 1 : 0;
  int visible = g_input.cursorShown == 1;
  // -1 passes this test on purpose: it keeps the wanted state but applies it again.
  if (show != -1 && visible == g_input.cursorApplied) return 0;
  if (visible) {
    // The window system keeps a counter and shows the cursor while it is 0 or more, so one call
    // may not be enough: from -3 the calls return -2, -1 and 0, and the loop ends after the third.
    while (plat::ShowCursor(true) < 0) {
    }
  } else {
    while (plat::ShowCursor(false) >= 0) {
    }
  }
  plat::SetCursorHidden(!visible);
  if (g_engine.mainWindow) plat::PostMessage(g_engine.mainWindow, plat::msg::SetCursor, 0, 0);
  g_input.cursorApplied = visible;
  return 0;
}

// Answers with the applied state, not the wanted one.
int IsMouseCursorShown() { return g_input.cursorApplied; }

// Steps add up until a call with clear nonzero; other calls leave the sum alone.
int GetMouseWheelCount(int clear) {
  int n = g_input.wheel;
  if (clear) g_input.wheel = 0;
  return n;
}

int GetMouseClickLog(int* button, int* x, int* y, int remove) {
  if (g_input.clickCount == 0) return -1;
  // A reference into the log, so the values must be copied out before the removal below shifts the
  // next entry into this slot.
  const ClickEntry& e = g_input.clicks[0];
  if (button) *button = e.button;
  if (x) *x = e.x;
  if (y) *y = e.y;
  if (remove) {
    std::memmove(g_input.clicks, g_input.clicks + 1, sizeof(ClickEntry) * (g_input.clickCount - 1));
    --g_input.clickCount;
  }
  return 0;
}

int IsKeyDown(int keyCode) {
  WaitWhileInactive();
  EnsureStarted();
  RefreshKeyboardState();
  // Tested after the refresh, so even a code out of range keeps messages moving.
  if (keyCode < 0 || keyCode > 255) return 0;
  return (g_input.keys[keyCode] & 0x80) ? 1 : 0;
}

// states needs room for 256 entries, indexed by key code; each becomes 0 or 1.
int GetAllKeyStates(char* states) {
  WaitWhileInactive();
  EnsureStarted();
  RefreshKeyboardState();
  for (int i = 0; i < 256; ++i) states[i] = (g_input.keys[i] & 0x80) ? 1 : 0;
  return 0;
}

// Bit 0 of flags asks for keys, bit 2 for mouse buttons. A key wins over a button, and the lowest
// key code wins among several.
int CheckAnyInput(int flags) {
  WaitWhileInactive();
  EnsureStarted();
  if (flags & 1) {
    RefreshKeyboardState();
    for (int k = 0; k < 256; ++k)
      if ((g_input.keys[k] & 0x80) && k != 58 && k != 112 && k != 148) return k;
    // 68 is 0x44, the table's key code for F10: the flag set through InputSetMessageFlag(0, 1) is
    // reported as that key.
    if (g_input.messageFlags[0]) return 68;
  }
  // Buttons count only with the cursor inside the draw screen; -1 cannot be mistaken for a key
  // code.
  if ((flags & 4) && CursorInClient() && GetMouseButtons() != 0) return -1;
  return 0;
}

int SetUseDirectInput(int force) {
  g_inputSettings.forceDirectInput = force != 0;
  // Makes the next InitInput run TryDirectInput again; input that is already started is not
  // touched.
  if (force) g_inputSettings.withoutDirectInput = 0;
  return 0;
}

int SetKeyboardViaWindows(int flag) {
  g_inputSettings.keyboardViaWindows = flag != 0;
  return 0;
}

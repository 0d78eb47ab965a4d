// The engine's virtual keys for SDL's key events, and the pad's stick and menu buttons,
// shared by the two backends built on SDL (the desktop's and the browser's).
#pragma once
#include <SDL.h>

#include <algorithm>
#include <cstdlib>

namespace plat::detail {

// The engine's virtual keys for SDL's keys. Letters, digits and the named keys follow the
// key's meaning; punctuation and the numeric pad follow the key's place, as the engine's
// key table expects of a US layout.
inline int VirtualKeyFor(SDL_Keycode key, SDL_Scancode code) {
  switch (code) {
    case SDL_SCANCODE_MINUS: return 0xBD;
    case SDL_SCANCODE_EQUALS: return 0xBB;
    case SDL_SCANCODE_COMMA: return 0xBC;
    case SDL_SCANCODE_PERIOD: return 0xBE;
    case SDL_SCANCODE_SLASH: return 0xBF;
    case SDL_SCANCODE_SEMICOLON: return 0xBA;
    case SDL_SCANCODE_LEFTBRACKET: return 0xDB;
    case SDL_SCANCODE_RIGHTBRACKET: return 0xDD;
    case SDL_SCANCODE_APOSTROPHE: return 0xDE;
    case SDL_SCANCODE_GRAVE: return 0xC0;
    case SDL_SCANCODE_BACKSLASH: return 0xDC;
    case SDL_SCANCODE_KP_0: return 0x60;
    case SDL_SCANCODE_KP_MULTIPLY: return 0x6A;
    case SDL_SCANCODE_KP_PLUS: return 0x6B;
    case SDL_SCANCODE_KP_MINUS: return 0x6D;
    case SDL_SCANCODE_KP_PERIOD: return 0x6E;
    case SDL_SCANCODE_KP_DIVIDE: return 0x6F;
    case SDL_SCANCODE_KP_ENTER: return 0x0D;
    case SDL_SCANCODE_CAPSLOCK: return 0x14;
    case SDL_SCANCODE_SCROLLLOCK: return 0x91;
    case SDL_SCANCODE_PAUSE: return 0x13;
    default: break;
  }
  if (code >= SDL_SCANCODE_KP_1 && code <= SDL_SCANCODE_KP_9) return 0x61 + (code - SDL_SCANCODE_KP_1);
  if (key >= SDLK_a && key <= SDLK_z) return 'A' + (key - SDLK_a);
  if (key >= SDLK_0 && key <= SDLK_9) return '0' + (key - SDLK_0);
  if (key >= SDLK_F1 && key <= SDLK_F12) return 0x70 + (key - SDLK_F1);
  switch (key) {
    case SDLK_RETURN: return 0x0D;
    case SDLK_ESCAPE: return 0x1B;
    case SDLK_SPACE: return 0x20;
    case SDLK_BACKSPACE: return 0x08;
    case SDLK_TAB: return 0x09;
    case SDLK_LEFT: return 0x25;
    case SDLK_UP: return 0x26;
    case SDLK_RIGHT: return 0x27;
    case SDLK_DOWN: return 0x28;
    case SDLK_LSHIFT: return 0xA0;
    case SDLK_RSHIFT: return 0xA1;
    case SDLK_LCTRL: return 0xA2;
    case SDLK_RCTRL: return 0xA3;
    case SDLK_LALT: return 0xA4;
    case SDLK_RALT: return 0xA5;
    case SDLK_DELETE: return 0x2E;
    case SDLK_INSERT: return 0x2D;
    case SDLK_HOME: return 0x24;
    case SDLK_END: return 0x23;
    case SDLK_PAGEUP: return 0x21;
    case SDLK_PAGEDOWN: return 0x22;
    default: return 0;
  }
}

// A stick axis as a part of full speed: nothing inside the dead zone, then squared, for
// fine control near the centre.
inline double StickPart(int value) {
  constexpr int kStickDeadZone = 8000;
  const int magnitude = std::abs(value);
  if (magnitude <= kStickDeadZone) return 0;
  const double n = std::min(1.0, double(magnitude - kStickDeadZone) / double(32767 - kStickDeadZone));
  return (value < 0 ? -1 : 1) * n * n;
}

// In the pause menu the pad speaks the menu's keys: the d-pad the arrows, A Enter, B and
// Start Esc; 0 for a button without a key.
inline int MenuKeyForPadButton(uint8_t button) {
  switch (button) {
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT: return 0x25;
    case SDL_CONTROLLER_BUTTON_DPAD_UP: return 0x26;
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: return 0x27;
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN: return 0x28;
    case SDL_CONTROLLER_BUTTON_A: return 0x0D;
    case SDL_CONTROLLER_BUTTON_B:
    case SDL_CONTROLLER_BUTTON_START: return 0x1B;
    default: return 0;
  }
}

}  // namespace plat::detail

// Showing the window's picture through X shared memory on a connection of the window's own,
// without waiting for the display server at each frame: a frame is put, and the next one
// waits only if the server has not yet said it finished the last (it always has, a frame
// later). SDL's window surface would make a round trip to the server on every update.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <memory>

namespace plat::detail {

class X11Present {
 public:
  // Null unless the window is on an X display that takes shared memory from this process
  // in the picture's 32-bit pixel layout (SDL's other drivers, a remote display, another
  // depth: the caller keeps SDL's window surface).
  static std::unique_ptr<X11Present> Open(SDL_Window* window);
  virtual ~X11Present() = default;

  // The pixels to draw into, sized to the window: made again when its size changed (the
  // contents are then undefined). False when no image of that size could be made.
  virtual bool Prepare(int width, int height) = 0;
  virtual uint8_t* Pixels() = 0;
  virtual int Pitch() const = 0;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  // Sends these parts of the pixels to the window; the pixels stay untouched until the next
  // Prepare, which waits for the server to have read them.
  virtual void Put(const SDL_Rect* rects, int count) = 0;
};

}  // namespace plat::detail

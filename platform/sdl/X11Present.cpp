#include "X11Present.h"

#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstring>

namespace plat::detail {
namespace {

// Set while an attach is checked: the server refuses shared memory from another machine.
bool g_attachFailed = false;
int CatchAttachError(Display*, XErrorEvent*) {
  g_attachFailed = true;
  return 0;
}

class ShmPresent final : public X11Present {
 public:
  ShmPresent(Display* display, ::Window window, Visual* visual, int depth)
      : display_(display), window_(window), visual_(visual), depth_(depth) {
    gc_ = XCreateGC(display_, window_, 0, nullptr);
    completion_ = XShmGetEventBase(display_) + ShmCompletion;
  }
  ~ShmPresent() override {
    Release();
    if (gc_) XFreeGC(display_, gc_);
    XCloseDisplay(display_);
  }

  bool Prepare(int width, int height) override {
    WaitForServer();
    if (image_ && width == image_->width && height == image_->height) return true;
    Release();
    return width > 0 && height > 0 && Make(width, height);
  }
  uint8_t* Pixels() override { return image_ ? reinterpret_cast<uint8_t*>(image_->data) : nullptr; }
  int Pitch() const override { return image_ ? image_->bytes_per_line : 0; }
  int Width() const override { return image_ ? image_->width : 0; }
  int Height() const override { return image_ ? image_->height : 0; }

  void Put(const SDL_Rect* rects, int count) override {
    if (!image_ || count <= 0) return;
    for (int i = 0; i < count; ++i) {
      const SDL_Rect& r = rects[i];
      // Only the last asks to be told when it is done: the server takes them in order.
      XShmPutImage(display_, window_, gc_, image_, r.x, r.y, r.x, r.y, unsigned(r.w), unsigned(r.h),
                   i == count - 1 ? True : False);
    }
    XFlush(display_);
    pending_ = true;
  }

  // Whether an image of the window's layout can be made and attached at all.
  bool Usable() {
    if (!Make(1, 1)) return false;
    Release();
    return true;
  }

 private:
  bool Make(int width, int height) {
    XImage* image = XShmCreateImage(display_, visual_, unsigned(depth_), ZPixmap, nullptr, &shm_, unsigned(width),
                                    unsigned(height));
    if (!image) return false;
    // The picture's pixels are 0xAARRGGBB words in the processor's order.
    const bool littleEndian = SDL_BYTEORDER == SDL_LIL_ENDIAN;
    if (image->bits_per_pixel != 32 || image->red_mask != 0xFF0000 || image->green_mask != 0xFF00 ||
        image->blue_mask != 0xFF || image->byte_order != (littleEndian ? LSBFirst : MSBFirst)) {
      XDestroyImage(image);
      return false;
    }
    // A private segment only this user may attach; removed once both sides let go of it.
    shm_.shmid = shmget(IPC_PRIVATE, size_t(image->bytes_per_line) * unsigned(height), IPC_CREAT | 0600);
    if (shm_.shmid < 0) {
      XDestroyImage(image);
      return false;
    }
    shm_.shmaddr = image->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
    if (shm_.shmaddr == reinterpret_cast<char*>(-1)) {
      shmctl(shm_.shmid, IPC_RMID, nullptr);
      image->data = nullptr;
      XDestroyImage(image);
      return false;
    }
    shm_.readOnly = True;
    g_attachFailed = false;
    XErrorHandler previous = XSetErrorHandler(CatchAttachError);
    const bool attached = XShmAttach(display_, &shm_);
    XSync(display_, False);
    XSetErrorHandler(previous);
    shmctl(shm_.shmid, IPC_RMID, nullptr);
    if (!attached || g_attachFailed) {
      shmdt(shm_.shmaddr);
      image->data = nullptr;
      XDestroyImage(image);
      return false;
    }
    image_ = image;
    return true;
  }

  void Release() {
    if (!image_) return;
    WaitForServer();
    XShmDetach(display_, &shm_);
    XSync(display_, False);
    shmdt(shm_.shmaddr);
    image_->data = nullptr;
    XDestroyImage(image_);
    image_ = nullptr;
  }

  // The last put's completion has normally long arrived. If not, one round trip makes sure
  // the server has taken the put (the completion is then queued, or the put was refused).
  void WaitForServer() {
    if (!pending_) return;
    XEvent event;
    if (!XCheckTypedEvent(display_, completion_, &event)) {
      XSync(display_, False);
      XCheckTypedEvent(display_, completion_, &event);
    }
    // Anything else this connection is sent (keyboard mapping notices) is of no use here.
    while (XEventsQueued(display_, QueuedAlready) > 0) XNextEvent(display_, &event);
    pending_ = false;
  }

  Display* display_;
  ::Window window_;
  Visual* visual_;
  int depth_;
  GC gc_ = nullptr;
  int completion_ = 0;
  XShmSegmentInfo shm_{};
  XImage* image_ = nullptr;
  bool pending_ = false;
};

}  // namespace

std::unique_ptr<X11Present> X11Present::Open(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return nullptr;
  // A connection of its own, so that SDL's event reading never takes the completions.
  Display* display = XOpenDisplay(DisplayString(info.info.x11.display));
  if (!display) return nullptr;
  XWindowAttributes attributes;
  if (!XShmQueryExtension(display) || !XGetWindowAttributes(display, info.info.x11.window, &attributes)) {
    XCloseDisplay(display);
    return nullptr;
  }
  auto present = std::make_unique<ShmPresent>(display, info.info.x11.window, attributes.visual, attributes.depth);
  if (!present->Usable()) return nullptr;
  return present;
}

}  // namespace plat::detail

// The helper thread: started at the first use and kept for the life of the process. Its
// state is never destroyed, so the thread may still be waiting on it while the process exits.
#include "HelperThread.h"

#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

namespace {

struct Helper {
  std::mutex lock;
  std::condition_variable wake, done;
  void (*job)(void*, int) = nullptr;
  void* context = nullptr;
  bool busy = false;
  std::mutex caller;  // held by the thread whose job the helper is doing

  void Loop() {
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
      wake.wait(hold, [this] { return busy; });
      hold.unlock();
      job(context, 1);
      hold.lock();
      busy = false;
      done.notify_one();
    }
  }
};

Helper* StartHelper() {
  if (std::thread::hardware_concurrency() < 2) return nullptr;
  Helper* helper = new (std::nothrow) Helper();
  if (!helper) return nullptr;
  try {
    std::thread([helper] { helper->Loop(); }).detach();
  } catch (...) {
    delete helper;
    return nullptr;
  }
  return helper;
}

}  // namespace

void RunInTwoHalves(void (*job)(void* context, int half), void* context) {
  static Helper* helper = StartHelper();
  // The helper serves one caller at a time; another caller meanwhile does both halves.
  std::unique_lock<std::mutex> mine;
  if (helper) mine = std::unique_lock<std::mutex>(helper->caller, std::try_to_lock);
  if (!helper || !mine.owns_lock()) {
    job(context, 0);
    job(context, 1);
    return;
  }
  {
    std::lock_guard<std::mutex> hold(helper->lock);
    helper->job = job;
    helper->context = context;
    helper->busy = true;
  }
  helper->wake.notify_one();
  job(context, 0);
  std::unique_lock<std::mutex> hold(helper->lock);
  helper->done.wait(hold, [] { return !helper->busy; });
}

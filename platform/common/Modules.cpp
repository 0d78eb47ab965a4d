/*
 * Answers lookups of functions by library and name from a table in memory. registry() puts the
 * built-in entries in place on first use, RegisterModuleFunction adds or replaces others, and
 * LoadModule returns a handle that holds no more than the folded library name. GetModuleFunction
 * searches the shared table again with that name, so functions registered after the load are found
 * too.
 */
#include "platform/Modules.h"

#include <cstdint>

#include "platform/Clock.h"
#include "platform/SoundModules.h"

#include <map>
#include <mutex>
#include <string>

namespace plat {
namespace {

// Library names compare without regard to letter case, as the desktop's loader does.
std::string Fold(const char* name) {
  std::string s = name ? name : "";
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // "WINMM" and "Winmm.DLL" both end up as "winmm.dll"; a null name becomes ".dll".
  if (s.size() < 4 || s.compare(s.size() - 4, 4, ".dll") != 0) s += ".dll";
  return s;
}

struct Registry {
  std::mutex lock;
  std::map<std::string, std::map<std::string, void*>> modules;
};

// The services that always exist here: the multimedia timer and COM. COM has no objects
// to create, so every creation reports a class that is not registered.
uint32_t StandInTimeGetTime() { return TimeMs(); }
uint32_t StandInTimeBeginPeriod(uint32_t ms) { return TimerBeginPeriod(ms), 0; }
uint32_t StandInTimeEndPeriod(uint32_t ms) { return TimerEndPeriod(ms), 0; }
int StandInCoInitialize(void*) { return 0; }
void StandInCoUninitialize() {}
int StandInCoCreateInstance(const void*, void*, uint32_t, const void*, void** out) {
  if (out) *out = nullptr;
  return static_cast<int>(0x80040154u);
}
void StandInCoFreeUnusedLibraries() {}
void StandInInitCommonControls() {}

void AddBuiltIns(Registry& r) {
  // These keys bypass Fold, so they must be written in its result form, lower case with ".dll", or
  // LoadModule would miss them.
  auto& winmm = r.modules["winmm.dll"];
  winmm["timeGetTime"] = reinterpret_cast<void*>(&StandInTimeGetTime);
  winmm["timeBeginPeriod"] = reinterpret_cast<void*>(&StandInTimeBeginPeriod);
  winmm["timeEndPeriod"] = reinterpret_cast<void*>(&StandInTimeEndPeriod);
  auto& ole32 = r.modules["ole32.dll"];
  ole32["CoInitialize"] = reinterpret_cast<void*>(&StandInCoInitialize);
  ole32["CoUninitialize"] = reinterpret_cast<void*>(&StandInCoUninitialize);
  ole32["CoCreateInstance"] = reinterpret_cast<void*>(&StandInCoCreateInstance);
  ole32["CoFreeUnusedLibraries"] = reinterpret_cast<void*>(&StandInCoFreeUnusedLibraries);
  r.modules["comctl32.dll"]["InitCommonControls"] = reinterpret_cast<void*>(&StandInInitCommonControls);
}

Registry& registry() {
  static Registry r;
  // A static initialiser runs once even when threads race, so the table is filled before any
  // caller sees it and without taking the lock.
  static const bool filled = (AddBuiltIns(r), true);
  (void)filled;
  return r;
}

}  // namespace

struct Module {
  std::string name;
};

void RegisterModuleFunction(const char* module, const char* name, void* function) {
  Registry& r = registry();
  std::lock_guard<std::mutex> hold(r.lock);
  r.modules[Fold(module)][name] = function;
}

Module* LoadModule(const char* name) {
  // The sound services offer their functions the first time any library is asked for.
  static std::once_flag soundModules;
  // This comes before the lock is taken: the mutex is not recursive, and RegisterModuleFunction
  // locks it as well.
  std::call_once(soundModules, [] { RegisterSoundModules(); });
  Registry& r = registry();
  std::lock_guard<std::mutex> hold(r.lock);
  auto it = r.modules.find(Fold(name));
  if (it == r.modules.end()) return nullptr;
  // The caller owns the handle and gives it back through FreeModule, which leaves the table and
  // the function pointers already fetched untouched.
  return new Module{it->first};
}

void* GetModuleFunction(Module* module, const char* name) {
  if (!module || !name) return nullptr;
  Registry& r = registry();
  std::lock_guard<std::mutex> hold(r.lock);
  auto it = r.modules.find(module->name);
  if (it == r.modules.end()) return nullptr;
  auto fn = it->second.find(name);
  return fn == it->second.end() ? nullptr : fn->second;
}

void FreeModule(Module* module) { delete module; }

}  // namespace plat

#include "platform/Modules.h"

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
  if (s.size() < 4 || s.compare(s.size() - 4, 4, ".dll") != 0) s += ".dll";
  return s;
}

struct Registry {
  std::mutex lock;
  std::map<std::string, std::map<std::string, void*>> modules;
};
Registry& registry() {
  static Registry r;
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
  Registry& r = registry();
  std::lock_guard<std::mutex> hold(r.lock);
  auto it = r.modules.find(Fold(name));
  if (it == r.modules.end()) return nullptr;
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

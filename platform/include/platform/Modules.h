// Libraries loaded by name: each stand-in service registers its functions under the
// library and function names the engine asks for, so optional ones can be missing.
#pragma once

namespace plat {
struct Module;
Module* LoadModule(const char* name);                 // null when the library is absent
void* GetModuleFunction(Module* module, const char* name);  // null when absent
void FreeModule(Module* module);
// Called by the stand-ins (at start-up) to offer a function.
void RegisterModuleFunction(const char* module, const char* name, void* function);
}  // namespace plat

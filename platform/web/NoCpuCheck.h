// Included first in every source of the browser build (cmake/Web.cmake): WebAssembly has no
// processor to ask at run time, so each path chosen by a feature check takes its portable
// branch, which gives the same pixels and samples as the fast ones.
#pragma once
#define __builtin_cpu_supports(feature) 0

# The browser edition's libraries: built for wasm from Debian's sources by scripts/web-libs.sh
# into POKOPEN_WEB_PREFIX, offered under the names the desktop build's pkg-config gives them,
# so the platform's and engine's build files stay the same for both.
set(POKOPEN_WEB_PREFIX "${PROJECT_SOURCE_DIR}/build/web-libs/prefix" CACHE PATH "The wasm libraries")
function(pokopen_web_library name)
  add_library(${name} INTERFACE IMPORTED GLOBAL)
  set(libs "")
  foreach(lib ${ARGN})
    list(APPEND libs ${POKOPEN_WEB_PREFIX}/lib/lib${lib}.a)
  endforeach()
  set_target_properties(${name} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${POKOPEN_WEB_PREFIX}/include"
                                           INTERFACE_LINK_LIBRARIES "${libs}")
endfunction()
pokopen_web_library(PkgConfig::ZLIB z)
pokopen_web_library(PkgConfig::PNG png16 z)
pokopen_web_library(JPEG::JPEG jpeg)
pokopen_web_library(PkgConfig::MPG123 mpg123)
pokopen_web_library(PkgConfig::VORBISFILE vorbisfile vorbis ogg)
pokopen_web_library(PkgConfig::VORBIS vorbis ogg)
pokopen_web_library(PkgConfig::FREETYPE freetype z)
set_property(TARGET PkgConfig::FREETYPE APPEND PROPERTY INTERFACE_INCLUDE_DIRECTORIES "${POKOPEN_WEB_PREFIX}/include/freetype2")
pokopen_web_library(PkgConfig::FLUIDSYNTH fluidsynth pokopen-glib)
pokopen_web_library(PkgConfig::FONTCONFIG)  # none: the browser's faces come from a table
pokopen_web_library(PkgConfig::SDL2 SDL2)
set_property(TARGET PkgConfig::SDL2 APPEND PROPERTY INTERFACE_INCLUDE_DIRECTORIES "${POKOPEN_WEB_PREFIX}/include/SDL2")
pokopen_web_library(PkgConfig::LIBDEFLATE deflate)
set(LIBDEFLATE_FOUND TRUE)
set(POKOPEN_USE_LIBDEFLATE OFF)  # found above already, not through pkg-config
add_library(Threads::Threads INTERFACE IMPORTED GLOBAL)  # one thread; the standard library's own
# No -fexec-charset in clang: the literals are converted (cmake/Cp932.cmake), and the code
# page's table is the project's own (emscripten's iconv lacks CP932's extensions).
add_compile_definitions(POKOPEN_OWN_CP932=1)
# The SSE2 intrinsics of the engine's and the device's fast paths, on WebAssembly's SIMD.
add_compile_options(-msimd128 -msse -msse2 -mssse3 -msse4.1 -fexceptions)
# No processor to ask at run time (see the header).
add_compile_options(-include ${PROJECT_SOURCE_DIR}/platform/web/NoCpuCheck.h)
add_link_options(-fexceptions)

# For compilers without GCC's -fexec-charset=CP932 (clang, emscripten): the sources of a
# target, and the headers of its folders, are copied into the build tree with their string
# literals already in code page 932 (tools/cp932/cp932.py), and the copies are compiled.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(POKOPEN_CP932_TOOL ${PROJECT_SOURCE_DIR}/tools/cp932/cp932.py)

function(pokopen_cp932_copy source out)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${source})
  set(copy ${PROJECT_BINARY_DIR}/cp932/${rel})
  get_filename_component(dir ${copy} DIRECTORY)
  add_custom_command(OUTPUT ${copy}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND Python3::Interpreter ${POKOPEN_CP932_TOOL} literals ${source} ${copy}
    DEPENDS ${source} ${POKOPEN_CP932_TOOL} VERBATIM)
  set(${out} ${copy} PARENT_SCOPE)
endfunction()

# Compiles the target from the copies; the listed source folders' headers are copied with it
# and their copies searched first (pokopen_cp932_use for folders another target copies).
function(pokopen_cp932_target target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(base ${target} SOURCE_DIR)
  set(copies "")
  foreach(s ${sources})
    if(NOT IS_ABSOLUTE ${s})
      set(s ${base}/${s})
    endif()
    if(s MATCHES "\\.(cpp|c)$" AND s MATCHES "^${PROJECT_SOURCE_DIR}/(engine|game|program)/")
      pokopen_cp932_copy(${s} copy)
      list(APPEND copies ${copy})
    else()
      list(APPEND copies ${s})
    endif()
  endforeach()
  foreach(folder ${ARGN})
    file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.h)
    foreach(h ${headers})
      pokopen_cp932_copy(${h} copy)
      list(APPEND copies ${copy})
    endforeach()
  endforeach()
  set_property(TARGET ${target} PROPERTY SOURCES ${copies})
  foreach(folder ${ARGN})
    target_include_directories(${target} BEFORE PRIVATE ${PROJECT_BINARY_DIR}/cp932/${folder})
  endforeach()
endfunction()

# The code page's table for the platform's own converter (see platform/common/Cp932.h).
function(pokopen_cp932_table out)
  set(table ${PROJECT_BINARY_DIR}/cp932/Cp932Table.cpp)
  add_custom_command(OUTPUT ${table}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/cp932
    COMMAND Python3::Interpreter ${POKOPEN_CP932_TOOL} table ${table}
    DEPENDS ${POKOPEN_CP932_TOOL} VERBATIM)
  set(${out} ${table} PARENT_SCOPE)
endfunction()

function(pokopen_cp932_use target)
  foreach(folder ${ARGN})
    target_include_directories(${target} BEFORE PRIVATE ${PROJECT_BINARY_DIR}/cp932/${folder})
  endforeach()
endfunction()

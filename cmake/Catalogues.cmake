# The translations: every po/*.po is one language, named by its "Language:" header (which
# must match the file's name, so two files never claim one folder). Sets
#   POKOPEN_CATALOGUE_LANGUAGES  the codes, sorted ("de;en;fr;pt_BR;...")
#   POKOPEN_CATALOGUE_PO_<code>  the catalogue's file
#   POKOPEN_CATALOGUE_NAME_<code> the language's name in itself, from the catalogue
# A compiled catalogue left in content/ by a language since removed is deleted, so the game
# no longer offers it.
file(GLOB pokopen_po_files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/po/*.po)
set(POKOPEN_CATALOGUE_LANGUAGES "")
foreach(po ${pokopen_po_files})
  get_filename_component(stem ${po} NAME_WE)
  file(STRINGS ${po} header REGEX "^\"Language: [^\"]*\\\\n\"$" LIMIT_COUNT 1)
  string(REGEX REPLACE "^\"Language: *([^\"]*)\\\\n\"$" "\\1" code "${header}")
  # The code becomes a folder name: only letters in the shapes the game accepts.
  if(NOT code MATCHES "^[a-z][a-z][a-z]?(_[A-Z][A-Z])?$")
    message(FATAL_ERROR "${po}: its \"Language:\" header must be a code such as fr, pt_BR or zh_CN "
                        "(found \"${code}\")")
  endif()
  if(NOT code STREQUAL stem)
    message(FATAL_ERROR "${po}: its \"Language:\" header says ${code}; name the file po/${code}.po")
  endif()
  list(APPEND POKOPEN_CATALOGUE_LANGUAGES ${code})
  set(POKOPEN_CATALOGUE_PO_${code} ${po})
  file(READ ${po} text)
  set(name ${code})
  if(text MATCHES "msgctxt \"pause menu\"\nmsgid \"この言語の名前\"\nmsgstr \"([^\"\n]+)\"")
    set(name "${CMAKE_MATCH_1}")
  endif()
  set(POKOPEN_CATALOGUE_NAME_${code} "${name}")
endforeach()
list(SORT POKOPEN_CATALOGUE_LANGUAGES)

file(GLOB pokopen_compiled ${PROJECT_SOURCE_DIR}/content/*/pokopen.mo)
foreach(mo ${pokopen_compiled})
  get_filename_component(folder ${mo} DIRECTORY)
  get_filename_component(code ${folder} NAME)
  if(NOT code IN_LIST POKOPEN_CATALOGUE_LANGUAGES)
    file(REMOVE ${mo})
    file(GLOB left ${folder}/*)
    if(NOT left)
      file(REMOVE_RECURSE ${folder})
    endif()
  endif()
endforeach()

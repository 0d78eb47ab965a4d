# Installing: a launcher that runs the game in the player's data folder, the program beside
# it in a private folder, the content in share, and what desktops and software centres read
# (desktop entry, AppStream metadata, icon, manual page). scripts/package.sh turns the same
# rules into a Debian package with CPack.
include(GNUInstallDirs)

set(POKOPEN_PROGRAM_DIR "${CMAKE_INSTALL_LIBEXECDIR}/pokopen" CACHE STRING
    "Where the program itself is installed, relative to the prefix (the launcher goes in the bin folder)")
set(POKOPEN_CONTENT_DIR "${CMAKE_INSTALL_DATADIR}/pokopen/content" CACHE STRING
    "Where the game's pictures, sounds and music are installed, relative to the prefix")
option(POKOPEN_DEBIAN_DOCS "Install the copyright file and changelog a Debian package carries" OFF)

# Software centres know the game by this id; the screenshots are fetched from the homepage.
set(POKOPEN_APP_ID "invalid.pokopen.Pokopen" CACHE STRING "AppStream component id")
set(POKOPEN_HOMEPAGE "https://pokopen.invalid" CACHE STRING "The game's homepage")
set(POKOPEN_SCREENSHOT_URL "${POKOPEN_HOMEPAGE}/screenshots" CACHE STRING
    "Where the PNG files of dist/screenshots are published")
set(POKOPEN_LICENSE "LicenseRef-proprietary" CACHE STRING "SPDX expression of the game's licence")

# The launcher finds the program and the content relative to itself, so the installed tree
# can live under any prefix.
file(RELATIVE_PATH POKOPEN_BIN_TO_CONTENT /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${POKOPEN_CONTENT_DIR})
file(RELATIVE_PATH POKOPEN_BIN_TO_PROGRAM /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${POKOPEN_PROGRAM_DIR}/pokopen)
# The desktop entry finds the launcher on the PATH, unless the package names it exactly
# (desktops do not always have /usr/games on their PATH).
set(POKOPEN_LAUNCHER pokopen CACHE STRING "The command line of the desktop entry")
if(IS_ABSOLUTE "${POKOPEN_CONTENT_DIR}")
  set(POKOPEN_MAN_CONTENT_DIR "${POKOPEN_CONTENT_DIR}")
else()
  set(POKOPEN_MAN_CONTENT_DIR "${CMAKE_INSTALL_PREFIX}/${POKOPEN_CONTENT_DIR}")
endif()

# The languages, from the catalogues found: AppStream's list, the package description's,
# and the font packages the editions' faces come from (read from the game's table of
# editions, so that table stays the one place that names them).
set(POKOPEN_METAINFO_LANGUAGES "    <lang>ja</lang>")
set(POKOPEN_LANGUAGE_NAMES "日本語")
foreach(code ${POKOPEN_CATALOGUE_LANGUAGES})
  string(APPEND POKOPEN_METAINFO_LANGUAGES "\n    <lang>${code}</lang>")
  string(APPEND POKOPEN_LANGUAGE_NAMES ", ${POKOPEN_CATALOGUE_NAME_${code}}")
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/game/Language.cpp)
file(STRINGS ${PROJECT_SOURCE_DIR}/game/Language.cpp style_rows REGEX "^ *{\"[a-z_]*\", {.*}, \"fonts-[a-z0-9-]+\"")
set(POKOPEN_FONT_RECOMMENDS "")
foreach(row ${style_rows})
  string(REGEX REPLACE "^ *{\"([a-z_]*)\".*" "\\1" row_code "${row}")
  string(REGEX REPLACE ".*\"(fonts-[a-z0-9-]+)\".*" "\\1" row_package "${row}")
  foreach(code ${POKOPEN_CATALOGUE_LANGUAGES})
    string(REGEX REPLACE "_.*" "" code_language ${code})
    if(row_code AND (code STREQUAL row_code OR code_language STREQUAL row_code))
      list(APPEND POKOPEN_FONT_RECOMMENDS ${row_package})
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES POKOPEN_FONT_RECOMMENDS)
list(JOIN POKOPEN_FONT_RECOMMENDS ", " POKOPEN_FONT_RECOMMENDS)

set(dist ${PROJECT_BINARY_DIR}/dist)
configure_file(dist/pokopen.in ${dist}/pokopen @ONLY)
configure_file(dist/pokopen.desktop.in ${dist}/pokopen.desktop @ONLY)
configure_file(dist/pokopen.metainfo.xml.in ${dist}/${POKOPEN_APP_ID}.metainfo.xml @ONLY)
configure_file(dist/pokopen.6.in ${dist}/pokopen.6 @ONLY)
configure_file(dist/changelog ${dist}/changelog COPYONLY)

# Manual pages and changelogs are installed compressed, without a name or time stamp in the
# header, so the same sources always give the same package.
function(pokopen_gzip file)
  execute_process(COMMAND gzip -9n -c ${file} OUTPUT_FILE ${file}.gz RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${file} failed")
  endif()
endfunction()
pokopen_gzip(${dist}/pokopen.6)
pokopen_gzip(${dist}/changelog)

install(TARGETS pokopen DESTINATION ${POKOPEN_PROGRAM_DIR})
# Every folder of content/ (pictures, sounds, music and the language folders); the launcher
# links each one into the player's data folder. Loose files there are a local player's save
# and log, never part of the game.
file(GLOB content_entries LIST_DIRECTORIES true CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/content/*)
foreach(entry ${content_entries})
  if(IS_DIRECTORY ${entry})
    install(DIRECTORY ${entry} DESTINATION ${POKOPEN_CONTENT_DIR})
  endif()
endforeach()
install(PROGRAMS ${dist}/pokopen DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${dist}/pokopen.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${dist}/${POKOPEN_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES content/dat/tiwawa.dat DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/64x64/apps
        RENAME pokopen.png)
install(FILES ${dist}/pokopen.6.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)
if(POKOPEN_DEBIAN_DOCS)
  install(FILES dist/copyright ${dist}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/pokopen)
endif()

# The Debian package: `cpack -G DEB` in a build configured by scripts/package.sh.
set(CPACK_PACKAGE_NAME pokopen)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "pokopen developers")
set(CPACK_PACKAGE_CONTACT "pokopen developers <dev@pokopen.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "puzzle adventure: turn every tile black before time runs out")
set(CPACK_PACKAGE_DESCRIPTION [=[
A cheeky chihuahua has painted everyone's tile boards white. Pick one of
three friends (a helper robot, an engineer, a high-school student), listen
to the visitors' stories and turn every board black again before the time
runs out.
.
Clicking a white tile flips it and its four neighbours. Eighteen stages in
three difficulties, some with fading tiles, a board that turns or fire that
flips tiles; a hint page after three tries; three save slots. Played with
the mouse, the keyboard or a gamepad, in a window or full screen.
.
Languages: @LANGUAGES@.]=])
string(REPLACE "@LANGUAGES@" "${POKOPEN_LANGUAGE_NAMES}" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${POKOPEN_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What the program loads by name rather than links: the Japanese gothic face (and the Latin
# and Cyrillic one of the translated editions) through fontconfig, and a General MIDI SoundFont from one of
# the paths the sequencer tries.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "fonts-ipafont-gothic, fonts-dejavu-core, fluid-soundfont-gm | timgm6mb-soundfont")
# The faces of the editions in other scripts: each edition falls back to English without its
# face, so they are recommended rather than required.
if(POKOPEN_FONT_RECOMMENDS)
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "${POKOPEN_FONT_RECOMMENDS}")
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

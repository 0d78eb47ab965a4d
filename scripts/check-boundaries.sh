#!/usr/bin/env bash
# The layers stay layers: the game sees only the engine's public header, the engine sees
# no library of the platform's and makes no file-system call of its own.
set -u
cd "$(dirname "$0")/.."
status=0
fail() { echo "boundary: $*"; status=1; }
libraries='#include *[<"](SDL|X11/|ft2build|freetype|fontconfig|fluidsynth|mpg123|sndfile|pixman)'
hits=$(grep -rnE "$libraries" engine game 2>/dev/null) && fail "library headers outside platform/:"$'\n'"$hits"
hits=$(grep -rnE '#include *"platform/' game 2>/dev/null) && fail "the game includes platform headers:"$'\n'"$hits"
posix='(^|[^A-Za-z_:.>])(open|fopen|fdopen|opendir|readdir|unlink|rename|mkstemp|creat|fsync|stat|lstat)\('
hits=$(grep -rnE "$posix" engine game --include=*.cpp --include=*.h 2>/dev/null | grep -v '^\s*//') && \
  fail "file-system calls in engine/ or game/:"$'\n'"$hits"
hits=$(grep -rnE '#include *<(fcntl|dirent|unistd|sys/stat)\.h>' engine game 2>/dev/null) && \
  fail "POSIX file headers in engine/ or game/:"$'\n'"$hits"
[ $status -eq 0 ] && echo "boundary: engine and game keep to their layers"
exit $status

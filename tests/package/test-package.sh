#!/usr/bin/env bash
# Builds the Debian package with scripts/package.sh and checks what a player would install:
# the control fields, every file with its owner and mode, the content complete, and the
# unpacked launcher playing stage 1-1 into a data folder of its own.
# Usage: tests/package/test-package.sh VERSION SCRATCH_FOLDER
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
version=$1
scratch=$(realpath -m "$2")
rm -rf "$scratch" && mkdir -p "$scratch"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

deb=$("$root/scripts/package.sh" "$scratch" | tail -n 1) || { echo "FAIL: scripts/package.sh" >&2; exit 1; }
[ "$deb" = "$scratch/pokopen_${version}_amd64.deb" ] || fail "package file is '$deb'"
[ -f "$deb" ] || exit 1

# --- control fields ----------------------------------------------------------------------
field() { dpkg-deb -f "$deb" "$1"; }
while IFS='|' read -r name expected; do
  [ "$(field "$name")" = "$expected" ] || fail "control field $name is '$(field "$name")', not '$expected'"
done <<EOF
Package|pokopen
Version|$version
Architecture|amd64
Section|games
Priority|optional
Maintainer|pokopen developers <dev@pokopen.invalid>
EOF
depends=$(field Depends)
# The libraries come from the binary (shlibdeps), the rest is loaded by name at run time.
for needed in 'libc6 (>=' 'libstdc++6 (>=' 'libsdl2-2.0-0 (>=' 'libfluidsynth3 (>=' \
              'libmpg123-0 (>=' 'libfreetype6 (>=' 'libfontconfig1 (>=' 'libpng16-16 (>=' \
              'fonts-ipafont-gothic' 'fonts-dejavu-core' 'fluid-soundfont-gm | timgm6mb-soundfont'; do
  [[ "$depends" == *"$needed"* ]] || fail "Depends lacks '$needed': $depends"
done
description=$(field Description)
[[ "$(head -n 1 <<<"$description")" == "puzzle adventure: "* ]] || fail "Description's first line: $description"
[ "$(wc -l <<<"$description")" -gt 3 ] || fail "Description has no long text"

# --- files -------------------------------------------------------------------------------
listing=$(dpkg-deb -c "$deb") || { echo "FAIL: dpkg-deb -c" >&2; exit 1; }
# mode|path: what the package must hold.
while IFS='|' read -r mode path; do
  line=$(awk -v p="$path" '$6 == p' <<<"$listing")
  [ -n "$line" ] || { fail "missing $path"; continue; }
  [ "$(awk '{print $1}' <<<"$line")" = "$mode" ] || fail "$path has mode $(awk '{print $1}' <<<"$line"), not $mode"
done <<'EOF'
-rwxr-xr-x|./usr/games/pokopen
-rwxr-xr-x|./usr/libexec/pokopen/pokopen
-rw-r--r--|./usr/share/applications/pokopen.desktop
-rw-r--r--|./usr/share/icons/hicolor/64x64/apps/pokopen.png
-rw-r--r--|./usr/share/man/man6/pokopen.6.gz
-rw-r--r--|./usr/share/doc/pokopen/copyright
-rw-r--r--|./usr/share/doc/pokopen/changelog.gz
drwxr-xr-x|./usr/share/games/pokopen/content/dat/
EOF
grep -q ' \./usr/share/metainfo/[^/]*\.metainfo\.xml$' <<<"$listing" || fail "no AppStream metainfo file"
# Everything belongs to root, and nothing lands outside /usr or is writable by others.
awk '$2 != "root/root" {print "FAIL: owner of " $6 ": " $2; bad=1} END {exit bad}' <<<"$listing" >&2 ||
  failures=$((failures + 1))
awk '$6 !~ /^\.\/(usr\/.*)?$/ {print "FAIL: outside /usr: " $6; bad=1}
     substr($1, 9, 1) == "w" {print "FAIL: writable by all: " $6; bad=1} END {exit bad}' <<<"$listing" >&2 ||
  failures=$((failures + 1))
# Every folder of content/, language folders included, and no local save or log from it.
expected=$(cd "$root" && find content -mindepth 2 -type f | sed 's|^content/|./usr/share/games/pokopen/content/|' | sort)
shipped=$(awk '$1 !~ /^d/ && $6 ~ /^\.\/usr\/share\/games\/pokopen\/content\// {print $6}' <<<"$listing" | sort)
[ "$expected" = "$shipped" ] || fail "content differs from content/ in git: $(diff <(echo "$expected") <(echo "$shipped") | head -n 10)"

# --- the unpacked tree plays -------------------------------------------------------------
tree="$scratch/tree"
dpkg-deb -x "$deb" "$tree"
file "$tree/usr/libexec/pokopen/pokopen" | grep -q 'ELF 64-bit.*, stripped' || fail "program is not a stripped ELF"
[ "$(zcat "$tree/usr/share/doc/pokopen/changelog.gz" | head -n 1)" = "pokopen ($version) unstable; urgency=medium" ] ||
  fail "changelog does not start with version $version"
zcat "$tree/usr/share/man/man6/pokopen.6.gz" | grep -q "pokopen $version" || fail "man page does not carry version $version"
for option in --help --version --lang --fullscreen --window POKOPEN_LANG XDG_CONFIG_HOME savedate.dat settings.ini; do
  zcat "$tree/usr/share/man/man6/pokopen.6.gz" | grep -q -- "${option//-/\\\\-}" || fail "man page does not mention $option"
done
warnings=$(zcat "$tree/usr/share/man/man6/pokopen.6.gz" |
           LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z 2>&1)
[ -z "$warnings" ] || fail "man page warnings: $warnings"
metainfo=("$tree"/usr/share/metainfo/*.metainfo.xml)
grep -q "<release version=\"$version\"" "${metainfo[@]}" || fail "metainfo lacks release $version"
launchable=$(sed -n 's|.*<launchable type="desktop-id">\(.*\)</launchable>.*|\1|p' "${metainfo[@]}")
[ -f "$tree/usr/share/applications/$launchable" ] || fail "metainfo launches '$launchable', which is not in the package"
grep -qx 'Exec=/usr/games/pokopen' "$tree/usr/share/applications/pokopen.desktop" ||
  fail "the desktop entry does not start /usr/games/pokopen"

data="$scratch/data"
errors=$(XDG_DATA_HOME="$data" POKOPEN_PLATFORM=headless POKOPEN_LOCK_DIR="$scratch" \
         POKOPEN_SCRIPT="$root/tests/scripts/stage-1-1.txt" "$tree/usr/games/pokopen" 2>&1 >/dev/null) ||
  fail "the unpacked launcher failed: $errors"
# Slot 1: difficulty 1, stage 2 next.
[ "$(od -An -tx1 "$data/pokopen/savedate.dat" 2>/dev/null | tr -d ' \n')" = "01000000020000000000000000000000""0000000000000000" ] ||
  fail "no save of stage 1-1 in \$XDG_DATA_HOME/pokopen"
for part in "$tree"/usr/share/games/pokopen/content/*; do
  [ -L "$data/pokopen/$(basename "$part")" ] || fail "content folder $(basename "$part") is not linked into the data folder"
done
[ ! -e "$tree/usr/share/games/pokopen/content/savedate.dat" ] || fail "the save went into the content folder"

# Without a home the launcher plays in a private folder of its own, says so once and
# removes the folder afterwards.
homeless="$scratch/homeless"
mkdir -p "$homeless"
errors=$(env -u HOME -u XDG_DATA_HOME -u XDG_CONFIG_HOME TMPDIR="$homeless" POKOPEN_PLATFORM=headless \
         POKOPEN_LOCK_DIR="$scratch" POKOPEN_SCRIPT="$root/tests/scripts/stage-1-1.txt" \
         "$tree/usr/games/pokopen" 2>&1 >/dev/null) || fail "the launcher failed without a home: $errors"
[ "$(grep -c . <<<"$errors")" = 1 ] && grep -q "^pokopen: neither XDG_DATA_HOME nor HOME names a folder for the save file" <<<"$errors" ||
  fail "without a home the launcher said: $errors"
[ -z "$(ls -A "$homeless")" ] || fail "the launcher's private folder stayed: $(ls -A "$homeless")"

[ $failures -eq 0 ] || { echo "$failures failure(s)" >&2; exit 1; }
echo "package $deb: all checks passed"

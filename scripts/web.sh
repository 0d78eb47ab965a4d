#!/usr/bin/env bash
# The browser edition.
#   scripts/web.sh         builds it into build/web/ (index.html and what it loads): installs
#                          what it needs, builds the libraries for wasm once (web-libs.sh),
#                          packages the content, the catalogues, the cut-down faces and the
#                          SoundFont, and links the game with emscripten; each translated
#                          edition's pictures go into a package of their own (lang-LANG.*).
#   scripts/web.sh serve [PORT]   serves build/web/ on 127.0.0.1 (default port 8028).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build/web
tree=$root/build/web-build
jobs=$(( $(nproc) < 6 ? $(nproc) : 6 ))   # the machine is shared

if [ "${1:-}" = serve ]; then
  [ -f "$out/index.html" ] || "$0"
  port=${2:-8028}
  echo "Serving the browser edition on http://127.0.0.1:$port/"
  exec python3 -m http.server --bind 127.0.0.1 --directory "$out" "$port"
fi
[ $# -eq 0 ] || { echo "usage: $0 [serve [PORT]]" >&2; exit 2; }

scripts/deps.sh web
scripts/web-libs.sh
export NODE_PATH=/usr/share/nodejs NODE_OPTIONS=--no-experimental-fetch

# The page's files: the game's content with every catalogue compiled, the faces cut down to
# the characters the game can draw, and the SoundFont.
package=$tree/package
rm -rf "$package.new"
mkdir -p "$package.new/content" "$package.new/fonts"
for part in content/*/; do
  name=$(basename "$part")
  cp -r "$part" "$package.new/content/$name"
done
find "$package.new/content" \( -name '*.tmp' -o -name '*.mo' \) -delete
for po in po/*.po; do
  lang=$(basename "$po" .po)
  mkdir -p "$package.new/content/$lang"
  msgfmt --check -o "$package.new/content/$lang/pokopen.mo" "$po"
done
# Every character of the game's and engine's texts and of every catalogue, and the rows the
# game composes at run time (counters in full-width digits): ASCII, the kana, the symbols and
# the full- and half-width forms.
# The faces are drawn with FreeType's auto-hinter, which measures a face by reference
# characters of each script (its blue zones and standard stems): they stay in the faces too,
# or the same characters would be hinted differently than from the whole face.
autofit=$(ls -d build/web-libs/src/freetype-*/src/autofit | tail -1)
python3 - "$tree/characters.txt" "$autofit" engine game po <<'PY'
import os, re, sys
ranges = [(0x20, 0x7F), (0xA0, 0x100), (0x3000, 0x3100), (0xFF00, 0xFFF0), (0x2010, 0x2070),
          (0x2190, 0x2200), (0x25A0, 0x2700)]
chars = set(chr(c) for a, b in ranges for c in range(a, b))
chars.update(open(os.path.join(sys.argv[2], "afblue.dat"), encoding="utf-8").read())
for text in re.findall(r'"((?:\\x[0-9A-Fa-f]{2}|[^"\\])*)"', open(os.path.join(sys.argv[2], "afscript.h")).read()):
    raw = re.sub(r"\\x([0-9A-Fa-f]{2})", lambda m: chr(int(m.group(1), 16)), text).encode("latin-1")
    chars.update(raw.decode("utf-8", "ignore"))
for top in sys.argv[3:]:
    for folder, _, files in os.walk(top):
        for f in files:
            if f.endswith((".cpp", ".h", ".po")):
                chars.update(open(os.path.join(folder, f), encoding="utf-8").read())
chars = sorted(c for c in chars if c.isprintable() or c == "\u3000")
open(sys.argv[1], "w", encoding="utf-8").write("".join(chars))
# The Japanese faces keep every character of code page 932 besides: the engine draws any code
# of it, and the auto-hinter measures a face over more of it than the game's own lines (cut
# to those alone, a few glyphs came out a pixel different from the desktop's).
for code in range(0x8140, 0xFCFD):
    try:
        chars.append(bytes([code >> 8, code & 0xFF]).decode("cp932"))
    except UnicodeDecodeError:
        pass
open(sys.argv[1].replace(".txt", "-cp932.txt"), "w", encoding="utf-8").write("".join(sorted(set(chars))))
PY
# Debian's fonttools is for Debian's own python3.
subset() {  # FILE OUT CHARACTERS [OPTION]: outlines, hints and metrics kept as they are, for the same pixels
  /usr/bin/python3 -m fontTools.subset "$1" --text-file="$3" --output-file="$2" ${4:-} \
    --hinting --legacy-kern --layout-features='*' --name-IDs='*' --name-languages='*' \
    --notdef-outline --glyph-names --no-prune-unicode-ranges --passthrough-tables
}
fonts=/usr/share/fonts
subset "$fonts/opentype/ipafont-gothic/ipag.ttf" "$package.new/fonts/ipag.ttf" "$tree/characters-cp932.txt"
# The proportional face serves only requests for it, which the game does not make: its own
# characters are enough there, and keep the download small.
subset "$fonts/opentype/ipafont-gothic/ipagp.ttf" "$package.new/fonts/ipagp.ttf" "$tree/characters.txt"
subset "$fonts/truetype/dejavu/DejaVuSans.ttf" "$package.new/fonts/DejaVuSans.ttf" "$tree/characters.txt"
subset "$fonts/truetype/dejavu/DejaVuSans-Bold.ttf" "$package.new/fonts/DejaVuSans-Bold.ttf" "$tree/characters.txt"
# The Chinese and Korean editions' faces (the collection's first face is the one named).
subset "$fonts/truetype/wqy/wqy-microhei.ttc" "$package.new/fonts/wqy-microhei.ttf" "$tree/characters.txt" --font-number=0
subset "$fonts/truetype/nanum/NanumSquareRoundR.ttf" "$package.new/fonts/NanumSquareRoundR.ttf" "$tree/characters.txt"
# The music: each piece's own SoundFont, cut from TimGM6mb by the music cache's own writer
# (tools/piecefonts, built for this machine) and named by the SoundFont's content, which the
# page names in turn; the whole SoundFont stays out of the download.
soundfont=/usr/share/sounds/sf2/TimGM6mb.sf2
content_id="TimGM6mb-$(stat -c%s "$soundfont")-$(sha256sum "$soundfont" | cut -c1-64)"
cmake -S . -B build/web-host -G Ninja -DCMAKE_BUILD_TYPE=Release -DPOKOPEN_TESTS=OFF >/dev/null
cmake --build build/web-host -j "$jobs" --target piecefonts >/dev/null
XDG_CACHE_HOME="$package.new/cache" POKOPEN_SOUNDFONT_CONTENT="$content_id" \
  build/web-host/tools/piecefonts/piecefonts "$soundfont" content/music/*.mid >/dev/null
mv "$package.new/cache/pokopen/music" "$package.new/music"
rm -rf "$package.new/cache"
# A player plays one edition at a time: each translated edition's pictures (and the Chinese
# and Korean faces) go into a package of its own, which the page loads only for the editions
# the game can choose at this start; the program carries the rest.
languages=$tree/languages
rm -rf "$languages.new"
for po in po/*.po; do
  lang=$(basename "$po" .po)
  mkdir -p "$languages.new/$lang/content/$lang" "$languages.new/$lang/fonts"
  [ -d "$package.new/content/$lang/dat" ] && mv "$package.new/content/$lang/dat" "$languages.new/$lang/content/$lang/"
done
mv "$package.new/fonts/wqy-microhei.ttf" "$languages.new/zh_CN/fonts/"
mv "$package.new/fonts/NanumSquareRoundR.ttf" "$languages.new/ko/fonts/"
rm -rf "$languages"
mv "$languages.new" "$languages"
# Only a changed package relinks the program.
if [ -d "$package" ] && diff -r -q "$package" "$package.new" >/dev/null; then
  rm -rf "$package.new"
else
  rm -rf "$package"
  mv "$package.new" "$package"
fi

emcmake cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPOKOPEN_WEB=ON \
  -DPOKOPEN_WEB_PACKAGE="$package" >/dev/null
cmake --build "$tree" -j "$jobs"

rm -rf "$out.new"
mkdir -p "$out.new"
cp "$tree"/game/pokopen.js "$tree"/game/pokopen.wasm "$tree"/game/pokopen.data "$out.new/"
# The languages' packages, lang-LANG.js and lang-LANG.data, by emscripten's own packager: the
# page runs a package's script before the program's, which then waits for its files.
# An edition whose folder lacks some of English's pictures also needs English's package.
packages="" partial=""
pictures() { ls "$languages/$1/content/$1/dat" 2>/dev/null | sort; }
for folder in "$languages"/*/; do
  lang=$(basename "$folder")
  (cd "$out.new" && python3 /usr/share/emscripten/tools/file_packager.py "lang-$lang.data" --no-node \
     --preload "${folder%/}@/pkg" --js-output="lang-$lang.js" >/dev/null)
  packages="$packages${packages:+, }'$lang'"
  [ -z "$(comm -23 <(pictures en) <(pictures "$lang"))" ] || partial="$partial${partial:+, }'$lang'"
done
sed -e "s/@POKOPEN_SOUNDFONT_CONTENT@/$content_id/" -e "s/@POKOPEN_LANGUAGE_PACKAGES@/[$packages]/" \
  -e "s/@POKOPEN_PARTIAL_LANGUAGES@/[$partial]/" platform/web/page/index.html >"$out.new/index.html"
rm -rf "$out"
mv "$out.new" "$out"
echo "The browser edition is in build/web/ (scripts/web.sh serve to play it)."

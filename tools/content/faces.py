"""Faces of the pictures' words, per language, and the check that a face really has
every character it is asked to draw.

A picture with a missing glyph would show a box (or nothing) to the player, and
nobody reviewing a contact sheet at a glance is sure to see it; so every text is
checked against the face's character set as fontconfig reads it from the file,
and a text the face cannot draw stops the generator with the language, the
picture and the characters named."""
import subprocess
import unicodedata

from PIL import ImageFont

# The labels and buttons of Latin and Cyrillic pictures (and any script it covers).
DEJAVU_BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
# The display face: the logo's kana, the banners; it has Latin-1, a little of Latin
# Extended-A, Greek and basic Cyrillic besides its kana and kanji.
REGGAE = "/usr/share/fonts/truetype/reggae/ReggaeOne-Regular.ttf"
WQY_MICROHEI = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"
NANUM_SQUARE_ROUND_B = "/usr/share/fonts/truetype/nanum/NanumSquareRoundB.ttf"


class MissingGlyphs(Exception):
    def __init__(self, face, text, missing):
        self.face, self.text, self.missing = face, text, missing
        super().__init__("%s has no glyph for %s in %r" % (
            face, " ".join("U+%04X %r" % (ord(c), c) for c in missing), text))


class Face:
    """A font file (and its index in a collection) drawn with an optional embolden:
    `bold` is the extra stroke, as a fraction of the size, for a face that has no bold
    of its own."""

    def __init__(self, path, index=0, bold=0.0, name=None):
        self.path, self.index, self.bold = path, index, bold
        self.name = name or path.rsplit("/", 1)[-1]
        self._charset = None

    def __repr__(self):
        return self.name

    def charset(self):
        if self._charset is None:
            self._charset = charset(self.path, self.index)
        return self._charset

    def missing(self, text):
        cs = self.charset()
        # a line break is layout, not a glyph
        return sorted({c for c in text if c != "\n" and ord(c) not in cs})

    def covers(self, text):
        return not self.missing(text)

    def check(self, text):
        m = self.missing(text)
        if m:
            raise MissingGlyphs(self, text, m)

    def proportional(self, text):
        """Whether the face sets the text's letters as text. A Japanese face carries Greek
        and Cyrillic as full-width forms, one em each, which spell a word out l e t t e r
        by letter: those are no face for a Russian banner."""
        narrow = [c for c in text if not c.isspace() and unicodedata.east_asian_width(c) not in "WF"]
        if not narrow:
            return True
        f = ImageFont.truetype(self.path, 1000, index=self.index)
        # exactly one em each (a wide Latin W or M stays a little under)
        full = [c for c in narrow if abs(f.getlength(c) - 1000) < 1]
        return len(full) * 4 < len(narrow)

    def stroke(self, size):
        """Embolden in final pixels at `size`."""
        return self.bold * size


_CHARSETS = {}


def charset(path, index=0):
    """The code points a font file maps, as fontconfig reads them."""
    key = (path, index)
    if key not in _CHARSETS:
        try:
            out = subprocess.run(["fc-query", "--index", str(index), "--format", "%{charset}", path],
                                 capture_output=True, text=True, check=True).stdout
        except (OSError, subprocess.CalledProcessError) as e:
            raise SystemExit("cannot read the characters of %s with fc-query (fontconfig): %s" % (path, e))
        cps = set()
        for part in out.split():
            lo, _, hi = part.partition("-")
            cps.update(range(int(lo, 16), int(hi or lo, 16) + 1))
        if not cps:
            raise SystemExit("fc-query found no characters in " + path)
        _CHARSETS[key] = cps
    return _CHARSETS[key]


_FACES = {}


def face(path, index=0, bold=0.0):
    """One Face object per file and embolden, so that a str path and a Face of the same file
    share their character set."""
    key = (path, index, bold)
    if key not in _FACES:
        _FACES[key] = Face(path, index, bold)
    return _FACES[key]


def as_face(f):
    return f if isinstance(f, Face) else face(f)


# Faces per language, by the catalogue's language code (its file name) or the part of it
# before "_". The label face draws labels, buttons and the staff roll; the display faces,
# in order of preference, draw the banners, the logo's line and the staff roll's title and
# last words. Everything else uses DejaVu Sans Bold and, for display, the display face
# where it covers the language's words.
#
# Chinese: WenQuanYi Micro Hei has no bold, so it is thickened a little to stand beside
# the other editions' bold labels. The Japanese display face has kanji, but in their
# Japanese forms, so Chinese words are not drawn with it.
# Korean: NanumSquareRound Bold, the round face of the game's Korean text; its bold is
# light beside DejaVu Sans Bold, so it is thickened a little too.
LANGUAGE_FACES = {
    "zh": (face(WQY_MICROHEI, 0, 0.03), [face(WQY_MICROHEI, 0, 0.03)]),
    "ko": (face(NANUM_SQUARE_ROUND_B, 0, 0.03), [face(NANUM_SQUARE_ROUND_B, 0, 0.04)]),
}
DEFAULT_FACES = (face(DEJAVU_BOLD), [face(REGGAE), face(DEJAVU_BOLD)])


class Faces:
    """The faces of one language's pictures."""

    def __init__(self, lang, display_words):
        label, display = LANGUAGE_FACES.get(lang, LANGUAGE_FACES.get(lang.split("_")[0], DEFAULT_FACES))
        self.lang, self.label = lang, label
        # One display face for all the banners of an edition, so that they speak with one
        # voice: the first that has every character of every display text.
        self.display = next((f for f in display if all(f.covers(t) and f.proportional(t) for t in display_words)),
                            display[-1])

#!/usr/bin/python3
"""Builds the game's content: pictures (content/dat), sound effects
(content/SE) and music (content/music), plus a contact sheet of every picture
in out/contact-sheet.png.

Usage (from the repository root):  /usr/bin/python3 tools/content/make_content.py
Options: --pictures / --sounds / --music to build only one part; --out DIR for
the contact sheet folder (default out/)."""
import argparse
import io
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from PIL import Image, ImageDraw  # noqa: E402

import backgrounds as bg  # noqa: E402
import cast  # noqa: E402
import pictures as pc  # noqa: E402
import po  # noqa: E402
from faces import Faces, MissingGlyphs  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(HERE))

# picture index -> file name, exactly as the game loads them
CATALOGUE = [
    "title", "titlebac", "menu1", "menu2", "menu4", "menu4", "difbac", "dif1", "dif2", "dif3",
    "dif4", "dif5", "dif6", "dif7", "karsor", "engineer", "gosuko", "gunnota", "hacker", "JK",
    "pilot", "robo", "tiwawa", "utyuhikousi", "syokyuubac", "tyuukyuubac", "joukyuubac", "black", "white", "kur",
    "sir", "hai", "syuu", "time", "go", "win", "lose", "yes", "no", "ti",
    "com", "gameo", "gameobac", "confbac", "endibac", "endi1", "endi2", "staf", "savebac", "fire",
    "2", "3", "4", "5", "6", "7", "8", "delate", "delate2", "road2",
    "save1", "nodata", "stage", "talk1", "talk2", "save", "load", "talk3", "talk4", "bac",
    "roboa", "robob", "roboc", "robod", "roboe", "enga", "engb", "engc", "jka", "jkb",
    "jkc", "jkd", "jke", "tiwa", "hint", "hint2", "load", "talk3", "talk4", "8",
]
assert len(CATALOGUE) == 90


def builders():
    b = {
        "title": pc.title,
        "titlebac": bg.titlebac,
        "menu1": lambda: pc.menu_item("はじめから", pc.ORANGE),
        "menu2": lambda: pc.menu_item("つづきから", pc.TEAL),
        "menu4": lambda: pc.menu_item("おわる", pc.PINK),
        "difbac": bg.difbac,
        "dif1": lambda: pc.ribbon(380, 100, "むずかしさを えらんでね", pc.ORANGE, size=26),
        "dif2": lambda: pc.level_picture(1),
        "dif3": lambda: pc.level_picture(2),
        "dif4": lambda: pc.level_picture(3),
        "dif5": lambda: pc.level_label(1),
        "dif6": lambda: pc.level_label(2),
        "dif7": lambda: pc.level_label(3),
        "karsor": pc.cursor,
        "engineer": lambda: pc.face_badge("enga", pc.ORANGE),
        "gosuko": lambda: pc.badge("ゴ", pc.PURPLE),
        "gunnota": lambda: pc.badge("グ", pc.GREEN),
        "hacker": lambda: pc.badge("ハ", pc.TEAL),
        "JK": lambda: pc.face_badge("jka", pc.PINK),
        "pilot": lambda: pc.badge("パ", pc.BLUE),
        "robo": lambda: pc.face_badge("roboa", pc.GREEN),
        "tiwawa": lambda: pc.face_badge("tiwa", pc.YELLOW),
        "utyuhikousi": lambda: pc.badge("ウ", pc.BLUE),
        "syokyuubac": bg.lab,
        "tyuukyuubac": bg.workshop,
        "joukyuubac": bg.rooftop,
        "black": pc.hole,
        "white": pc.cell_frame,
        "kur": pc.tile_black,
        "sir": pc.tile_white,
        "hai": pc.tile_blank,
        "syuu": pc.giveup,
        "time": pc.time_icon,
        "go": pc.start_banner,
        "win": pc.clear_banner,
        "lose": pc.timeover_banner,
        "yes": pc.yes_button,
        "no": pc.no_button,
        "ti": lambda: pc.panel(200, 60, "タイトルにもどる？", pc.BLUE, size=18),
        "com": lambda: pc.panel(200, 60, "つづけますか？", pc.ORANGE, size=20),
        "save1": lambda: pc.panel(200, 60, "セーブしますか？", pc.GREEN, size=20),
        "gameo": pc.gameover_banner,
        "gameobac": bg.gameobac,
        "confbac": lambda: bg.mini(bg.savebac()),
        "endibac": bg.endibac,
        "endi1": pc.swing_sign,
        "endi2": pc.group_photo,
        "staf": pc.staff_roll,
        "savebac": bg.savebac,
        "fire": pc.fireball,
        "delate": lambda: pc.button(300, 75, "さくじょ", pc.PINK, size=32, icon=(pc.trash_icon, 18)),
        "delate2": lambda: pc.button(150, 38, "さくじょ", pc.PINK, size=17),
        "road2": lambda: pc.button(150, 38, "ロード", pc.TEAL, size=17),
        "nodata": lambda: pc.button(200, 60, "データなし", (170, 170, 186), size=22),
        "stage": lambda: pc.button(150, 60, "ステージ", pc.BLUE, size=24),
        "talk1": lambda: pc.text_window(0),
        "talk2": lambda: pc.text_window(1),
        "talk3": lambda: pc.text_window(2),
        "talk4": lambda: pc.text_window(3),
        "save": lambda: pc.ribbon(340, 100, "セーブ", pc.GREEN, size=36),
        "load": lambda: pc.ribbon(340, 100, "ロード", pc.TEAL, size=36),
        "bac": lambda: pc.button(200, 50, "もどる", pc.BLUE, size=22),
        "hint": pc.hint_panel,
        "hint2": pc.hint_heading,
    }
    for n in range(2, 9):
        b[str(n)] = (lambda n=n: pc.digit(n))
    for name in cast.CAST:
        b[name] = (lambda name=name: cast.render(name))
    return b


# The pictures that carry words, drawn for another language from its catalogue po/LANG.po
# into content/LANG/dat/NAME.dat, which the game tries before en/dat/ and dat/. Each entry
# of the catalogue's context "picture NAME" is one line of the picture; its msgid is the
# Japanese line as builders() draws it. Same builders, same sizes; only the words and
# their faces differ, and words too wide are drawn smaller (pc.fit).
def picture_words():
    """name -> the Japanese lines of the picture, in the order its builder takes them."""
    staff = [it[1] for it in pc.STAFF if it[0] in ("big", "head", "role", "name")]
    for it in pc.STAFF:
        if it[0] == "cast":
            staff += [label for _, label in it[1:]]
    return {
        "title": ["ぽこぺんぱらりんぐ"], "menu1": ["はじめから"], "menu2": ["つづきから"], "menu4": ["おわる"],
        "dif1": ["むずかしさを えらんでね"], "dif5": ["初級"], "dif6": ["中級"], "dif7": ["上級"],
        "syuu": ["やめる"], "go": ["スタート！"], "win": ["クリア！"], "lose": ["タイムオーバー"],
        "gameo": ["ゲームオーバー"], "yes": ["はい"], "no": ["いいえ"], "ti": ["タイトルにもどる？"],
        "com": ["つづけますか？"], "save1": ["セーブしますか？"], "endi1": ["おめでとう！"],
        "endi2": ["みんな ありがとう！"], "delate": ["さくじょ"], "nodata": ["データなし"], "stage": ["ステージ"],
        "save": ["セーブ"], "load": ["ロード"], "bac": ["もどる"], "hint2": ["ヒント"],
        "staf": list(dict.fromkeys(staff + list(pc.STAFF_CLOSING))),
    }


# lines drawn in the display face, whichever picture they are in
DISPLAY_WORDS = [("title", "ぽこぺんぱらりんぐ"), ("go", "スタート！"), ("win", "クリア！"), ("lose", "タイムオーバー"),
                 ("gameo", "ゲームオーバー"), ("staf", "ぽこぺんぱらりんぐ"), ("staf", pc.STAFF_CLOSING[0])]


def builders_translated(faces):
    """name -> builder taking the translated lines (ja -> translation) of the picture."""
    L, D = faces.label, faces.display

    def staff_roll(w):
        staff = []
        for it in pc.STAFF:
            if it[0] == "cast":
                staff.append(("cast",) + tuple((pic, w[label]) for pic, label in it[1:]))
            elif it[0] == "gap":
                staff.append(it)
            else:
                staff.append((it[0], w[it[1]]))
        return pc.staff_roll(staff, tuple(w[t] for t in pc.STAFF_CLOSING), font=L, display=D)

    def one(f):
        # a builder of a one-line picture
        return lambda w: f(next(iter(w.values())))

    return {
        "title": one(lambda t: pc.title(latin=t, font=D)),
        "menu1": one(lambda t: pc.menu_item(t, pc.ORANGE, font=L)),
        "menu2": one(lambda t: pc.menu_item(t, pc.TEAL, font=L)),
        "menu4": one(lambda t: pc.menu_item(t, pc.PINK, font=L)),
        "dif1": one(lambda t: pc.ribbon(380, 100, t, pc.ORANGE, size=pc.fit(t, L, 26, 290), font=L)),
        "dif5": one(lambda t: pc.level_label(1, t, font=L)),
        "dif6": one(lambda t: pc.level_label(2, t, font=L)),
        "dif7": one(lambda t: pc.level_label(3, t, font=L)),
        "syuu": one(lambda t: pc.giveup(t, font=L)),
        "go": one(lambda t: pc.start_banner(t, pc.fit(t, D, 84, 380), font=D)),
        "win": one(lambda t: pc.clear_banner(t, pc.fit(t, D, 104, 480), font=D)),
        "lose": one(lambda t: pc.timeover_banner(t, pc.fit(t, D, 76, 440), spacing=3, font=D)),
        "gameo": one(lambda t: pc.gameover_banner(t, pc.fit(t, D, 66, 540), font=D)),
        "yes": one(lambda t: pc.yes_button(t, font=L)),
        "no": one(lambda t: pc.no_button(t, font=L)),
        "ti": one(lambda t: pc.panel(200, 60, t, pc.BLUE, size=pc.fit(t, L, 17, 160), font=L)),
        "com": one(lambda t: pc.panel(200, 60, t, pc.ORANGE, size=pc.fit(t, L, 19, 160), font=L)),
        "save1": one(lambda t: pc.panel(200, 60, t, pc.GREEN, size=pc.fit(t, L, 19, 160), font=L)),
        "endi1": one(lambda t: pc.swing_sign(t, font=L)),
        "endi2": one(lambda t: pc.group_photo(t, font=L)),
        "staf": staff_roll,
        "delate": one(lambda t: pc.button(300, 75, t, pc.PINK, size=pc.fit(t, L, 30, 200), icon=(pc.trash_icon, 18),
                                          font=L)),
        "nodata": one(lambda t: pc.button(200, 60, t, (170, 170, 186), size=pc.fit(t, L, 22, 150), font=L)),
        "stage": one(lambda t: pc.button(150, 60, t, pc.BLUE, size=pc.fit(t, L, 24, 110), font=L)),
        "save": one(lambda t: pc.ribbon(340, 100, t, pc.GREEN, size=pc.fit(t, L, 36, 250), font=L)),
        "load": one(lambda t: pc.ribbon(340, 100, t, pc.TEAL, size=pc.fit(t, L, 36, 250), font=L)),
        "bac": one(lambda t: pc.button(200, 50, t, pc.BLUE, size=pc.fit(t, L, 22, 150), font=L)),
        "hint2": one(lambda t: pc.hint_heading(t, font=L)),
    }


def translated_pictures(cat):
    """(faces, {name: (words, builder)}) for the pictures whose every line the catalogue
    translates; a picture with a line left out is not drawn, and the game shows English
    (or Japanese) there instead."""
    words = picture_words()
    known = {("picture " + n, ja) for n, lines in words.items() for ja in lines}
    stray = [e for e in cat.contexts("picture ") if (e.ctxt, e.msgid) not in known]
    if stray:
        raise SystemExit("%s: picture entries no picture draws (a changed Japanese line or a misspelt context?):\n%s"
                         % (cat.path, "\n".join("  line %d: msgctxt %r msgid %r" % (e.line, e.ctxt, e.msgid)
                                                for e in stray)))
    display = [t for t in (cat.get("picture " + n, ja) for n, ja in DISPLAY_WORDS) if t]
    faces = Faces(cat.lang, display)
    build = builders_translated(faces)
    out = {}
    for name, lines in words.items():
        tr = {ja: cat.get("picture " + name, ja) for ja in lines}
        if all(tr.values()):
            out[name] = (tr, build[name])
    return faces, out


def language_folders(content):
    """Language folders of content/ holding pictures (en, fr, pt_BR...)."""
    return sorted(d for d in os.listdir(content)
                  if d not in ("dat", "SE", "music") and os.path.isdir(os.path.join(content, d, "dat")))


def png_bytes(img):
    buf = io.BytesIO()
    # no text or time chunks: the same picture always gives the same bytes
    img.save(buf, "PNG", optimize=True)
    return buf.getvalue()


def write_if_changed(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if os.path.exists(path):
        with open(path, "rb") as f:
            if f.read() == data:
                return False
    with open(path, "wb") as f:
        f.write(data)
    return True


def make_pictures(content, out, only=None, langs=None):
    b = builders()
    names = []
    for n in CATALOGUE:
        if n not in names:
            names.append(n)
    missing = [n for n in names if n not in b]
    if missing:
        raise SystemExit("no builder for: " + ", ".join(missing))
    images = {}
    for n in names:
        if only and n not in only:
            continue
        img = b[n]()
        images[n] = img
        changed = write_if_changed(os.path.join(content, "dat", n + ".dat"), png_bytes(img))
        print("  dat/%s.dat %dx%d%s" % (n, img.width, img.height, " (changed)" if changed else ""))
    if not only:
        contact_sheet(images, os.path.join(out, "contact-sheet.png"))
    make_translated(content, out, only, langs)


def make_translated(content, out, only=None, langs=None):
    """Every catalogue's pictures: content/LANG/dat/NAME.dat, and out/contact-sheet-LANG.png."""
    cats = [c for c in po.catalogues(os.path.join(ROOT, "po")) if not langs or c.lang in langs]
    for cat in cats:
        faces, pictures = translated_pictures(cat)
        folder = os.path.join(content, cat.lang, "dat")
        print("  %s: labels in %s, display in %s; %d of %d pictures with words translated"
              % (cat.lang, faces.label, faces.display, len(pictures), len(picture_words())))
        images = {}
        for n, (words, build) in pictures.items():
            if only and n not in only:
                continue
            try:
                img = build(words)
            except MissingGlyphs as e:
                raise SystemExit("%s: picture %s: %s\n  (add a face for this script to faces.LANGUAGE_FACES)"
                                 % (cat.path, n, e))
            with Image.open(os.path.join(content, "dat", n + ".dat")) as orig:
                if (img.size, img.mode) != (orig.size, orig.mode):
                    raise SystemExit("%s/dat/%s.dat is %dx%d %s, its original %dx%d %s"
                                     % ((cat.lang, n) + img.size + (img.mode,) + orig.size + (orig.mode,)))
            images[n] = img
            changed = write_if_changed(os.path.join(folder, n + ".dat"), png_bytes(img))
            print("  %s/dat/%s.dat %dx%d%s" % (cat.lang, n, img.width, img.height, " (changed)" if changed else ""))
        if not only:
            # a picture the catalogue no longer translates falls back again
            for f in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
                if f.endswith(".dat") and f[:-4] not in images:
                    os.remove(os.path.join(folder, f))
                    print("  %s/dat/%s removed: its words are no longer translated" % (cat.lang, f))
            review_sheet(images, os.path.join(out, "contact-sheet-%s.png" % cat.lang), cat.lang)
    if not only and not langs:
        have = {c.lang for c in cats}
        for lang in language_folders(content):
            if lang not in have:
                folder = os.path.join(content, lang, "dat")
                for f in sorted(os.listdir(folder)):
                    if f.endswith(".dat"):
                        os.remove(os.path.join(folder, f))
                        print("  %s/dat/%s removed: po/%s.po is gone" % (lang, f, lang))


def review_sheet(images, path, lang):
    """A language's pictures at natural size, as the player sees them, on the screens' mid
    tones; the staff roll in strips beside them."""
    from PIL import ImageFont
    font = ImageFont.truetype(pc.FONT_ROUND, 13)
    left, pad = 1100, 10
    roll = images.get("staf")
    strip_h = 800
    # the roll's first 300 rows are the empty window it scrolls in from
    strips = [] if roll is None else [roll.crop((0, y, roll.width, min(roll.height, y + strip_h)))
                                     for y in range(300, roll.height, strip_h)]
    width = left + len(strips) * (220 + pad)
    # shelf packing, widest first
    order = sorted((n for n in images if n != "staf"), key=lambda n: (-images[n].height, n))
    place, x, y, shelf = {}, pad, pad + 20, 0
    for n in order:
        im = images[n]
        if x + im.width + pad > left:
            x, y, shelf = pad, y + shelf + 20 + pad, 0
        place[n] = (x, y)
        x += im.width + pad
        shelf = max(shelf, im.height)
    height = max(y + shelf + pad, (strip_h + 40) if strips else 0)
    sheet = Image.new("RGB", (width, height), (96, 104, 120))
    d = ImageDraw.Draw(sheet)
    d.text((pad, 4), "%s: %d pictures" % (lang, len(images)), fill=(255, 255, 255), font=font)
    for n, (x, y) in place.items():
        im = images[n].convert("RGBA")
        d.text((x, y - 16), n, fill=(230, 230, 236), font=font)
        sheet.paste(im, (x, y), im)
    for k, st in enumerate(strips):
        x = left + k * (220 + pad)
        d.text((x, 4), "staf %d" % (300 + k * strip_h), fill=(230, 230, 236), font=font)
        # the roll scrolls over the ending's background: a warm light tone
        sheet.paste((250, 226, 200), (x, 24, x + st.width, 24 + st.height))
        st = st.convert("RGBA")
        sheet.paste(st, (x, 24), st)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    sheet.save(path)
    print("  contact sheet: " + path)


def contact_sheet(images, path, names=CATALOGUE):
    """One overview picture: every catalogue entry with its index and name."""
    cell_w, cell_h, cols = 170, 190, 10
    rows = (len(names) + cols - 1) // cols
    sheet = Image.new("RGB", (cols * cell_w, rows * cell_h), (60, 60, 70))
    d = ImageDraw.Draw(sheet)
    from PIL import ImageFont
    font = ImageFont.truetype(pc.FONT_ROUND, 13)
    for i, n in enumerate(names):
        img = images[n]
        x0, y0 = (i % cols) * cell_w, (i // cols) * cell_h
        # checker behind so that transparency shows
        for yy in range(0, 160, 10):
            for xx in range(0, 160, 10):
                c = (200, 200, 206) if (xx + yy) // 10 % 2 == 0 else (232, 232, 236)
                d.rectangle((x0 + 5 + xx, y0 + 5 + yy, x0 + 14 + xx, y0 + 14 + yy), fill=c)
        s = min(160 / img.width, 160 / img.height, 1.0)
        th = img.resize((max(1, int(img.width * s)), max(1, int(img.height * s))), Image.LANCZOS).convert("RGBA")
        sheet.paste(th, (x0 + 5 + (160 - th.width) // 2, y0 + 5 + (160 - th.height) // 2), th)
        d.text((x0 + 6, y0 + 168), "%d %s %dx%d" % (i, n, img.width, img.height), fill=(255, 255, 255), font=font)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    sheet.save(path)
    print("  contact sheet: " + path)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pictures", action="store_true")
    ap.add_argument("--sounds", action="store_true")
    ap.add_argument("--music", action="store_true")
    ap.add_argument("--only", default="", help="comma-separated picture names (no contact sheet)")
    ap.add_argument("--lang", default="", help="comma-separated catalogues (po/LANG.po) whose pictures to draw")
    ap.add_argument("--content", default=os.path.join(ROOT, "content"))
    ap.add_argument("--out", default=os.path.join(ROOT, "out"))
    a = ap.parse_args()
    every = not (a.pictures or a.sounds or a.music)
    if every or a.pictures:
        print("pictures")
        langs = [s for s in a.lang.split(",") if s]
        if langs:
            make_translated(a.content, a.out, [s for s in a.only.split(",") if s], langs)
        else:
            make_pictures(a.content, a.out, [s for s in a.only.split(",") if s])
    if every or a.sounds:
        import sfx
        print("sound effects")
        sfx.make_all(os.path.join(a.content, "SE"))
    if every or a.music:
        import music
        print("music")
        music.make_all(os.path.join(a.content, "music"), a.out)


if __name__ == "__main__":
    main()

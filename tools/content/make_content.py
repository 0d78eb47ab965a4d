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


# English twins of the pictures that carry words: content/en/dat/NAME.dat, tried by the
# game before dat/NAME.dat when it plays in English. Same builders, same sizes; only the
# words (and the label font, which needs Latin letters) differ.
LATIN = pc.FONT_LATIN


def builders_en():
    return {
        "title": lambda: pc.title(latin="Pokopen Pararingu"),
        "menu1": lambda: pc.menu_item("New game", pc.ORANGE, font=LATIN),
        "menu2": lambda: pc.menu_item("Continue", pc.TEAL, font=LATIN),
        "menu4": lambda: pc.menu_item("Quit", pc.PINK, font=LATIN),
        "dif1": lambda: pc.ribbon(380, 100, "Choose a level!", pc.ORANGE, size=pc.fit("Choose a level!", LATIN, 26, 290),
                                  font=LATIN),
        "dif5": lambda: pc.level_label(1, "Easy", font=LATIN),
        "dif6": lambda: pc.level_label(2, "Normal", font=LATIN),
        "dif7": lambda: pc.level_label(3, "Hard", font=LATIN),
        "syuu": lambda: pc.giveup("Quit", font=LATIN),
        "go": lambda: pc.start_banner("Start!", pc.fit("Start!", pc.FONT_DISPLAY, 84, 380)),
        "win": lambda: pc.clear_banner("Clear!", pc.fit("Clear!", pc.FONT_DISPLAY, 104, 480)),
        "lose": lambda: pc.timeover_banner("Time over", pc.fit("Time over", pc.FONT_DISPLAY, 76, 440), spacing=3),
        "gameo": lambda: pc.gameover_banner("Game over", pc.fit("Game over", pc.FONT_DISPLAY, 66, 540)),
        "yes": lambda: pc.yes_button("Yes", font=LATIN),
        "no": lambda: pc.no_button("No", font=LATIN),
        "ti": lambda: pc.panel(200, 60, "Back to title?", pc.BLUE, size=pc.fit("Back to title?", LATIN, 17, 160),
                               font=LATIN),
        "com": lambda: pc.panel(200, 60, "Continue?", pc.ORANGE, size=pc.fit("Continue?", LATIN, 19, 160), font=LATIN),
        "save1": lambda: pc.panel(200, 60, "Save the game?", pc.GREEN, size=pc.fit("Save the game?", LATIN, 19, 160),
                                  font=LATIN),
        "endi1": lambda: pc.swing_sign("Well done!", font=LATIN),
        "endi2": lambda: pc.group_photo("Thank you, everyone!", font=LATIN),
        "staf": lambda: pc.staff_roll(pc.STAFF_EN, pc.STAFF_EN_CLOSING, font=LATIN),
        "delate": lambda: pc.button(300, 75, "Delete", pc.PINK, size=pc.fit("Delete", LATIN, 30, 200),
                                    icon=(pc.trash_icon, 18), font=LATIN),
        "nodata": lambda: pc.button(200, 60, "No data", (170, 170, 186), size=pc.fit("No data", LATIN, 22, 150),
                                    font=LATIN),
        "stage": lambda: pc.button(150, 60, "Stage", pc.BLUE, size=pc.fit("Stage", LATIN, 24, 110), font=LATIN),
        "save": lambda: pc.ribbon(340, 100, "Save", pc.GREEN, size=36, font=LATIN),
        "load": lambda: pc.ribbon(340, 100, "Load", pc.TEAL, size=36, font=LATIN),
        "bac": lambda: pc.button(200, 50, "Back", pc.BLUE, size=pc.fit("Back", LATIN, 22, 150), font=LATIN),
        "hint2": lambda: pc.hint_heading("Hint", font=LATIN),
    }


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


def make_pictures(content, out, only=None):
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
    english = {}
    for n, build in builders_en().items():
        if only and n not in only:
            continue
        img = build()
        if n in images and img.size != images[n].size:
            raise SystemExit("en/dat/%s.dat is %dx%d, its original %dx%d" % ((n,) + img.size + images[n].size))
        english[n] = img
        changed = write_if_changed(os.path.join(content, "en", "dat", n + ".dat"), png_bytes(img))
        print("  en/dat/%s.dat %dx%d%s" % (n, img.width, img.height, " (changed)" if changed else ""))
    if not only:
        contact_sheet(images, os.path.join(out, "contact-sheet.png"))
        contact_sheet(english, os.path.join(out, "contact-sheet-en.png"), list(english))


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
    ap.add_argument("--content", default=os.path.join(ROOT, "content"))
    ap.add_argument("--out", default=os.path.join(ROOT, "out"))
    a = ap.parse_args()
    every = not (a.pictures or a.sounds or a.music)
    if every or a.pictures:
        print("pictures")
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

"""Mock screens for reviewing the pictures in place: each screen put together
at the positions the game draws them (stretched pictures use nearest-point
scaling, as the game does). Written to out/mock-*.png; not part of content/.

Usage: /usr/bin/python3 tools/content/mock.py [--lang LANG] [content folder] [out folder]
With --lang, the pictures come from content/LANG/dat, then en/dat, then dat, as the
game finds them, into out/mock-LANG-*.png (without the talk screens, whose lines the
game draws itself)."""
import os
import sys

from PIL import Image, ImageDraw, ImageFont

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
GOTHIC = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf"


class Screen:
    def __init__(self, dats):
        self.dats = dats if isinstance(dats, list) else [dats]
        self.im = Image.new("RGB", (640, 480))
        self.font = ImageFont.truetype(GOTHIC, 16)

    def pic(self, name):
        path = next(p for p in (os.path.join(d, name + ".dat") for d in self.dats) if os.path.exists(p))
        return Image.open(path).convert("RGBA")

    def at(self, name, x, y, bright=255):
        p = self.pic(name)
        if bright != 255:
            p = Image.merge("RGBA", [c.point(lambda v: v * bright // 255) for c in p.split()[:3]] + [p.split()[3]])
        self.im.paste(p, (x, y), p)

    def stretch(self, name, x1, y1, x2, y2):
        p = self.pic(name).resize((x2 - x1, y2 - y1), Image.NEAREST)
        self.im.paste(p, (x1, y1), p)

    def part(self, name, x, y, sx, sy, w, h):
        p = self.pic(name).crop((sx, sy, sx + w, sy + h))
        self.im.paste(p, (x, y), p)

    def box(self, x1, y1, x2, y2, colour, alpha=255):
        layer = Image.new("RGBA", (640, 480), (0, 0, 0, 0))
        ImageDraw.Draw(layer).rectangle((x1, y1, x2 - 1, y2 - 1), fill=colour + (alpha,))
        base = self.im.convert("RGBA")
        base.alpha_composite(layer)
        self.im = base.convert("RGB")

    def text(self, x, y, s, colour=(0, 0, 0)):
        ImageDraw.Draw(self.im).text((x, y), s, font=self.font, fill=colour)

    def save(self, path):
        self.im.save(path)


def title(s):
    s.at("titlebac", 0, 0)
    s.at("title", 100, 50)
    for k, n in enumerate(("menu1", "menu2", "menu4")):
        s.at(n, 180 if k == 0 else 200, 270 + 50 * k)
    s.at("karsor", 130, 270)


def difficulty(s):
    s.at("difbac", 0, 0)
    s.at("dif1", 130, 20)
    s.box(430, 420, 630, 470, (128, 128, 128), 128)
    s.stretch("bac", 430, 420, 630, 470)
    for n in (1, 2, 3):
        s.at("dif%d" % (4 + n), 50 + 200 * (n - 1), 360)
        if n == 2:
            s.stretch("dif%d" % (1 + n), 30 + 200 * (n - 1), 140, 230 + 200 * (n - 1), 340)
        else:
            s.stretch("dif%d" % (1 + n), 50 + 200 * (n - 1), 160, 210 + 200 * (n - 1), 320)


BOARD_24 = ["000#00", "000#00", "##0000", "0000##", "00#000", "00#000"]


def puzzle(s, bg, left, right, board, cell, banner=None):
    s.at(bg, 0, 0)
    s.at(left, 10, 150)
    s.at(right, 530, 130)
    s.box(420, 20, 520, 40, (0, 0, 0))
    s.text(445, 23, "手数 12", (255, 255, 255))
    s.at("syuu", 570, 410)
    s.at("time", 120, 440)
    s.box(150, 446, 520, 464, (255, 255, 255))
    s.box(150, 446, 150 + 220, 464, (0, 255, 255))
    for y, row in enumerate(board):
        for x, c in enumerate(row):
            r = (120 + x * cell, 40 + y * cell, 120 + (x + 1) * cell, 40 + (y + 1) * cell)
            if c == "#":
                s.stretch("black", *r)
            else:
                s.stretch("white", *r)
                s.stretch({"0": "sir", "1": "kur", "2": "hai"}[c], *r)
    if banner:
        s.part(banner[0], banner[1], banner[2], 0, 0, 640, 200)


def talk(s, bg, left, right, close, speaker, line):
    s.at(bg, 0, 0)
    if speaker == 0:
        s.stretch(close, 50, 50, 190, 400)
        s.at(right, 490, 150)
    else:
        s.at(left, 50, 150)
        s.stretch(close, 450, 50, 590, 400)
    s.at("talk1" if speaker == 0 else "talk2", 20, 400)
    s.text(60, 435, line)


def save_screen(s):
    s.at("savebac", 0, 0)
    s.at("load", 150, 20)
    slots = [(2, 5), (0, 0), (3, 8)]
    for n, (d, st) in enumerate(slots, 1):
        y0 = 140 + 80 * (n - 1)
        if n == 1:
            s.box(50, y0, 590, y0 + 80, (128, 128, 128), 128)
            s.stretch("dif%d" % (4 + d), 60, y0, 260, y0 + 80)
            s.stretch("stage", 260, y0, 460, y0 + 80)
            s.stretch(str(st), 460, y0, 540, y0 + 80)
        else:
            s.box(70, y0 + 10, 580, y0 + 70, (128, 128, 128), 128)
            if d:
                s.at("dif%d" % (4 + d), 70, y0 + 10)
                s.at("stage", 220, y0 + 10)
                s.at(str(st), 370, y0 + 10)
            else:
                s.at("nodata", 70, y0 + 10)
    for (x1, name) in ((430, "ti"), (200, "delate")):
        s.box(x1, 420, x1 + 200, 470, (128, 128, 128), 128)
        s.stretch(name, x1, 420, x1 + 200, 470)


def dialog(s, msg):
    s.at("savebac", 0, 0)
    s.at(msg, 220, 150)
    s.stretch("yes", 125, 230, 325, 310)
    s.at("no", 340, 240)


def gameover(s):
    s.at("gameobac", 0, 0)
    s.at("gameo", 20, 50)
    s.at("com", 220, 150)
    s.at("yes", 150, 240)
    s.at("no", 340, 240)


def hint(s):
    s.at("gameobac", 0, 0)
    s.at("tiwa", 20, 210)
    s.at("hint", 20, 40)
    s.at("hint2", 40, 55)
    for y, line in ((110, "上下左右の対称性に注目しよう"), (145, "右下の角を押したら左下は角のひとつ上を押してみよう"),
                    (180, "最速で12手でいけるぞ！")):
        s.text(60, y, line)


def ending(s, t):
    s.at("endibac", 0, 0)
    s.stretch("title", 30, 20, 330, 170)
    roll = s.pic("staf")
    top = min(t, 2360)
    crop = roll.crop((0, top, 220, top + 300))
    s.im.paste(crop, (60, 180), crop)
    sign = s.pic("endi1").rotate(-8, resample=Image.NEAREST, expand=False, center=(80, 0))
    s.im.paste(sign, (460, 0), sign)
    s.at("endi2", 300, 90)


def main():
    args, lang = sys.argv[1:], None
    if args[:1] == ["--lang"]:
        lang, args = args[1], args[2:]
    content = args[0] if args else os.path.join(ROOT, "content")
    out = args[1] if len(args) > 1 else os.path.join(ROOT, "out")
    dat = [os.path.join(content, "dat")]
    if lang:
        dat = [os.path.join(content, lang, "dat"), os.path.join(content, "en", "dat")] + dat
    os.makedirs(out, exist_ok=True)
    shots = {
        "title": title,
        "difficulty": difficulty,
        "puzzle-lab": lambda s: puzzle(s, "syokyuubac", "roboa", "tiwa", BOARD_24, 67),
        "puzzle-workshop": lambda s: puzzle(s, "tyuukyuubac", "enga", "robob",
                                            ["0100", "1120", "0110", "#00#"], 100, ("go", 100, 120)),
        "puzzle-roof": lambda s: puzzle(s, "joukyuubac", "jka", "tiwa",
                                        ["####0000", "#00#0100", "000#0010", "00#00000", "0000##00", "01000000",
                                         "0000001#", "0000###0"], 50, ("win", 20, 120)),
        "talk-lab": lambda s: talk(s, "syokyuubac", "roboa", "jka", "robob", 0,
                                   "やったー！ ぜんぶ くろに なったよ！ ありがとう！"),
        "talk-roof": lambda s: talk(s, "joukyuubac", "jka", "tiwa", "tiwa", 1,
                                    "ワンワン！ つぎは もっと むずかしいぞ！"),
        "talk-workshop": lambda s: talk(s, "tyuukyuubac", "enga", "jkc", "jkc", 1,
                                        "えっ、もう とけちゃったの！？ すごーい！"),
        "load": save_screen,
        "dialog": lambda s: dialog(s, "save1"),
        "gameover": gameover,
        "hint": hint,
        "ending-start": lambda s: ending(s, 400),
        "ending-end": lambda s: ending(s, 2360),
    }
    for name, fn in shots.items():
        if lang and name.startswith("talk"):
            continue
        s = Screen(dat)
        fn(s)
        s.save(os.path.join(out, "mock-%s%s.png" % (lang + "-" if lang else "", name)))
    print("mock screens in " + out)


if __name__ == "__main__":
    main()

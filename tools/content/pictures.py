"""Every picture of the game except the characters: labels, buttons, tiles,
banners, backgrounds and the ending pieces. Each builder returns a Pillow image
of the size its screen needs."""
import math
import random

from PIL import Image, ImageFilter, ImageFont

import cast
from faces import as_face
from gfx import (FONT_DISPLAY, FONT_ROUND, INK, Canvas, arc_pts, catmull, darker, lighter, mix,
                 star_pts)

CREAM = (255, 251, 238)
ORANGE = (255, 156, 64)
TEAL = (64, 186, 190)
PINK = (255, 118, 150)
GREEN = (110, 196, 96)
BLUE = (90, 150, 240)
PURPLE = (156, 110, 220)
YELLOW = (255, 212, 72)
LEVEL_COLOURS = {1: GREEN, 2: ORANGE, 3: PINK}


# --------------------------------------------------------------- shared shapes
def fit(text, font, size, max_w):
    """The largest size up to `size` at which the words are at most max_w wide: other
    languages' words shrink to the picture, the picture never grows."""
    f = as_face(font)
    while size > 6:
        x0, _, x1, _ = ImageFont.truetype(f.path, int(round(size * 4)), index=f.index).getbbox(
            text, stroke_width=int(round(4 * f.stroke(size))))
        if (x1 - x0) / 4 <= max_w:
            break
        size -= 0.5
    return size


def width(text, font, size):
    f = as_face(font)
    x0, _, x1, _ = ImageFont.truetype(f.path, int(round(size * 4)), index=f.index).getbbox(
        text, stroke_width=int(round(4 * f.stroke(size))))
    return (x1 - x0) / 4


def wrap(text, font, size, max_w):
    """(size, lines) for a line of a list such as the staff roll: a text too wide is drawn
    a little smaller; one that would have to shrink much is broken at a space instead, into
    two lines as even as can be. With three words or more, no line holds one word alone
    where the break can avoid it (and a last line least of all); a one-letter word ("и",
    "y", "e", "à") goes down with the word after it, as typesetters keep it; and a line
    rather not ends on a little word ("and", "und")."""
    if width(text, font, size) <= max_w:
        return size, [text]
    smaller = fit(text, font, size, max_w)
    words = text.split(" ")
    # two words on two lines are two lone words: better a smaller line, unless much smaller
    if len(words) < 2 or smaller >= size * (0.86 if len(words) > 2 else 0.7):
        return smaller, [text]
    units, carry = [], ""
    for k, word in enumerate(words):
        word = carry + word
        carry = ""
        if len(word) == 1 and k < len(words) - 1:
            carry = word + " "
        else:
            units.append(word)
    if len(units) < 2:
        return smaller, [text]
    splits = []
    for i in range(1, len(units)):
        a, b = " ".join(units[:i]), " ".join(units[i:])
        lone_last = len(words) > 2 and " " not in b
        lone_first = len(words) > 2 and " " not in a
        wider = max(width(a, font, size), width(b, font, size))
        short_end = len(a.rsplit(" ", 1)[-1]) <= 3
        splits.append((lone_last, lone_first, wider > max_w, short_end, wider, [a, b]))
    lines = min(splits, key=lambda t: t[:5])[5]
    return min(fit(line, font, size, max_w) for line in lines), lines


def button(w, h, text, accent, size=None, icon=None, font=FONT_ROUND):
    """The one button shape of the game: a cream pill with a coloured rim and a soft drop."""
    cv = Canvas(w, h, 4)
    r = min(h / 2 - 2, 18)
    cv.rrect((2, 4, w - 2, h - 1), r, darker(accent, 0.35), outline=None, shade=False)
    cv.rrect((2, 1.5, w - 2, h - 4), r, accent, width=1.8, shade=False)
    cv.rrect((6, 5, w - 6, h - 8), r - 3, CREAM, outline=None, shade=(238, 226, 206),
             shade_off=(0, -2.5), shade_blur=1.0)
    cv.flat(("rrect", (10, 6.5, w - 10, h * 0.34), r / 2), (255, 255, 255), 0.7)
    size = size or h * 0.48
    tx = w / 2
    if icon:
        tx += icon[1] / 2
    cv.text((tx, (h - 4) / 2 + 1), text, font, size, darker(accent, 0.55))
    if icon:
        icon[0](cv, tx - cv.text_size(text, font, size)[0] / 2 - icon[1] / 2 - 4, (h - 4) / 2)
    return cv.finish()


def panel(w, h, text, accent, size=None, lines=None, font=FONT_ROUND):
    """Message panel of the yes/no dialog: a cream card with a coloured border."""
    cv = Canvas(w, h, 4)
    cv.rrect((3, 4, w - 1, h - 1), 12, (0, 0, 0, 70), outline=None, shade=False)
    cv.rrect((1.5, 1.5, w - 4, h - 4), 12, CREAM, outline=accent, width=3.0, shade=(240, 228, 206),
             shade_off=(0, -3))
    cv.rrect((5.5, 5.5, w - 8, h - 8), 9, None, outline=lighter(accent, 0.5), width=1.0)
    size = size or h * 0.34
    cv.text(((w - 3) / 2, (h - 3) / 2 + 1), text, font, size, INK)
    return cv.finish()


def ribbon(w, h, text, accent, size=None, font=FONT_ROUND):
    """Heading on a ribbon with folded ends (screen titles)."""
    cv = Canvas(w, h, 4)
    y0, y1 = h * 0.22, h * 0.86
    d = darker(accent, 0.3)
    cv.poly([(2, y0 + 8), (40, y0 + 8), (40, y1 + 8), (2, y1 + 8), (16, (y0 + y1) / 2 + 8)], d, width=1.6,
            shade=False)
    cv.poly([(w - 2, y0 + 8), (w - 40, y0 + 8), (w - 40, y1 + 8), (w - 2, y1 + 8),
             (w - 16, (y0 + y1) / 2 + 8)], d, width=1.6, shade=False)
    cv.poly([(26, y0), (w - 26, y0), (w - 26, y1), (26, y1)], accent, width=1.8,
            shade=darker(accent, 0.15), shade_off=(0, -4))
    cv.stroke([(32, y0 + 5), (w - 32, y0 + 5)], lighter(accent, 0.5), 1.2, opacity=0.8)
    cv.stroke([(32, y1 - 5), (w - 32, y1 - 5)], lighter(accent, 0.5), 1.2, opacity=0.8)
    size = size or (y1 - y0) * 0.62
    cv.text((w / 2, (y0 + y1) / 2 + 1), text, font, size, (255, 255, 255), stroke=2.2,
            stroke_fill=darker(accent, 0.55))
    sp = [(40, y0 - 6, 6), (w - 44, y0 - 4, 5), (w / 2 + 70, h * 0.1, 4)]
    for (x, y, r) in sp:
        cv.poly(star_pts(x, max(r + 1, y), r, r * 0.42, 4), YELLOW, width=1.0, shade=False)
    return cv.finish()


def banner(w, h, text, fill, size, rim=INK, extra=None, font=FONT_DISPLAY, spacing=0):
    """Big wiped-in words: thick outline, white halo and a drop shadow."""
    cv = Canvas(w, h, 3)
    cx, cy = w / 2, h / 2
    if extra:
        extra(cv)
    cv.text((cx + 4, cy + 6), text, font, size, (0, 0, 0, 90), stroke=9, stroke_fill=(0, 0, 0, 90),
            spacing=spacing)
    cv.text((cx, cy), text, font, size, (255, 255, 255), stroke=9, stroke_fill=(255, 255, 255),
            spacing=spacing)
    cv.text((cx, cy), text, font, size, fill, stroke=4.5, stroke_fill=rim, spacing=spacing)
    # a glossy top half on the letters
    hi = Canvas(w, h, 3)
    hi.text((cx, cy), text, font, size, (255, 255, 255), spacing=spacing)
    m = hi.im.getchannel("A")
    band = Image.new("L", m.size, 0)
    band.paste(255, (0, 0, m.width, int(cv.S(cy - size * 0.05))))
    from PIL import ImageChops
    cv.paint(ImageChops.multiply(m, band), (255, 255, 255), 0.35)
    return cv.finish()


def sparkle(cv, x, y, r, col=YELLOW):
    cv.poly(star_pts(x, y, r, r * 0.4, 4), col, width=max(0.8, r / 8), shade=False)


# --------------------------------------------------------------- title and menus
TITLE_COLOURS = [ORANGE, PINK, BLUE, GREEN, YELLOW, PURPLE, TEAL, ORANGE, PINK]


def title(latin=None, font=FONT_DISPLAY):
    """The logo; with `latin`, the name also in another edition's letters under smaller kana."""
    w, h = 440, 200
    cv = Canvas(w, h, 3)
    # little black and white tiles hopping behind the words
    rnd = random.Random(7)
    for i in range(9):
        x = 24 + i * 49 + rnd.uniform(-6, 6)
        y = 30 + (i % 2) * 128 + rnd.uniform(-8, 8)
        s = rnd.uniform(14, 20)
        col = (54, 52, 66) if i % 2 == 0 else (248, 246, 240)
        a = rnd.uniform(-0.5, 0.5)
        pts = [(x + s * math.cos(a + k * math.pi / 2), y + s * math.sin(a + k * math.pi / 2)) for k in range(4)]
        cv.poly(pts, col, width=2.0, shade=False)
    # the words on two lines, each letter bouncing a little
    size, lines = (74, (("ぽこぺん", 56), ("ぱらりんぐ", 140))) if not latin else (60, (("ぽこぺん", 42), ("ぱらりんぐ", 108)))
    k = 0
    for line, y0 in lines:
        f = cv.font(FONT_DISPLAY, size)
        widths = [f.getlength(c) / cv.ss - 4 for c in line]
        x = (w - sum(widths)) / 2 + (-18 if y0 < 100 else 14)
        for i, c in enumerate(line):
            y = y0 + (-5 if k % 2 == 0 else 4)
            cx = x + widths[i] / 2
            col = TITLE_COLOURS[k % len(TITLE_COLOURS)]
            cv.text((cx + 3, y + 5), c, FONT_DISPLAY, size, (40, 20, 40, 110), stroke=8,
                    stroke_fill=(40, 20, 40, 110))
            cv.text((cx, y), c, FONT_DISPLAY, size, (255, 255, 255), stroke=8, stroke_fill=(255, 255, 255))
            cv.text((cx, y), c, FONT_DISPLAY, size, col, stroke=3.8, stroke_fill=INK)
            x += widths[i]
            k += 1
    if latin:
        ls = fit(latin, font, 34, 380)
        cv.text((w / 2 + 2, 172 + 4), latin, font, ls, (40, 20, 40, 110), stroke=6, stroke_fill=(40, 20, 40, 110))
        cv.text((w / 2, 172), latin, font, ls, (255, 255, 255), stroke=6, stroke_fill=(255, 255, 255))
        cv.text((w / 2, 172), latin, font, ls, ORANGE, stroke=3, stroke_fill=INK)
    for (sx, sy, r) in ((18, 100, 8), (424, 60, 9), (404, 150, 6), (36, 150, 5)):
        sparkle(cv, sx, sy, r)
    return cv.finish()


def menu_item(text, accent, font=FONT_ROUND):
    return button(180, 50, text, accent, size=22 if font == FONT_ROUND else fit(text, font, 22, 140), font=font)


def cursor():
    cv = Canvas(50, 50, 4)
    pts = [(8, 12), (36, 25), (8, 38), (14, 25)]
    cv.poly(catmull(pts, True, 6), ORANGE, width=2.2, light=(255, 220, 170))
    sparkle(cv, 40, 10, 5)
    sparkle(cv, 42, 40, 3.5)
    return cv.finish()


# --------------------------------------------------------------- difficulty screen
def level_picture(level):
    """Square card of a level: its lead character on a tile pattern, and stars."""
    lead = {1: "roboa", 2: "enga", 3: "jka"}[level]
    accent = LEVEL_COLOURS[level]
    w = 200
    cv = Canvas(w, w, 4)
    cv.rrect((4, 6, w - 2, w - 1), 22, (0, 0, 0, 70), outline=None, shade=False)
    cv.rrect((2, 2, w - 5, w - 5), 22, lighter(accent, 0.55), outline=INK, width=2.4, shade=False)
    clip = cv.shape_mask(("rrect", (4, 4, w - 7, w - 7), 20))
    # checker pattern of the board in soft tones
    for i in range(6):
        for j in range(6):
            if (i + j) % 2 == 0:
                cv.flat(("rect", (i * 34, j * 34, i * 34 + 34, j * 34 + 34)), lighter(accent, 0.3), clip=clip)
    ch = cast.render(lead, 2).resize((160, 400), Image.LANCZOS)
    layer = Canvas(w, w, 4)
    layer.paste(ch, (18, -16))
    from PIL import ImageChops
    layer.im.putalpha(ImageChops.multiply(layer.im.getchannel("A"), clip))
    cv.im.alpha_composite(layer.im)
    cv.rrect((2, 2, w - 5, w - 5), 22, None, outline=INK, width=2.4)
    # stars on a little plate: one, two or three
    cv.rrect((44, 160, 152, 192), 15, CREAM, outline=INK, width=1.8, shade=False)
    for k in range(3):
        x = 98 + (k - 1) * 32
        on = k < level
        cv.poly(star_pts(x, 176, 12, 5.4, 5), YELLOW if on else (222, 216, 206), width=1.6,
                light=(255, 250, 210) if on else None, shade=False if not on else None)
    return cv.finish()


def level_label(level, text=None, font=FONT_ROUND):
    text = text or {1: "初級", 2: "中級", 3: "上級"}[level]
    return button(150, 60, text, LEVEL_COLOURS[level], size=28 if font == FONT_ROUND else fit(text, font, 26, 110),
                  font=font)


# --------------------------------------------------------------- board tiles
def tile(body, hi, lo, gap=(70, 62, 84), glow=None):
    """An opaque 100 x 100 tile with a bevel (drawn stretched to 50..100 px)."""
    cv = Canvas(100, 100, 4, bg=gap + (255,))
    cv.rrect((3, 3, 97, 97), 12, lo, outline=None, shade=False)
    cv.rrect((3, 3, 93, 93), 12, hi, outline=None, shade=False)
    cv.rrect((8, 8, 92, 92), 9, body, outline=None, shade=False)
    cv.soft(("ellipse", (16, 12, 70, 40)), (255, 255, 255), 4, 0.22)
    if glow:
        cv.soft(("ellipse", (26, 26, 74, 74)), glow, 8, 0.8)
    return cv.finish(opaque=False)


def tile_black():
    return tile((52, 50, 66), (104, 100, 122), (22, 20, 30))


def tile_white():
    return tile((246, 244, 236), (255, 255, 255), (190, 184, 190))


def tile_blank():
    return tile((176, 172, 196), (214, 212, 230), (128, 122, 150), glow=(236, 234, 250))


def hole():
    """A gap in the board: a faint dashed socket. Its colour is black so that
    the board snapshot of the turning display keys it out."""
    cv = Canvas(100, 100, 4)
    cv.flat(("rrect", (6, 6, 94, 94), 12), (0, 0, 0), 0.28)
    m = cv.blank()
    from PIL import ImageDraw
    d = ImageDraw.Draw(m)
    # dashed rounded square
    for side in range(4):
        for s in range(5):
            t0 = 16 + s * 16
            t1 = t0 + 8
            if side == 0:
                seg = [(t0, 9), (t1, 9)]
            elif side == 1:
                seg = [(91, t0), (91, t1)]
            elif side == 2:
                seg = [(t0, 91), (t1, 91)]
            else:
                seg = [(9, t0), (9, t1)]
            d.line(cv.P(seg), fill=255, width=int(cv.S(3)))
    cv.paint(m, (0, 0, 0), 0.45)
    return cv.finish()


def cell_frame():
    """Frame under every tile: a soft dark rim (mostly hidden by opaque tiles)."""
    cv = Canvas(100, 100, 4)
    cv.rrect((2, 2, 98, 98), 12, None, outline=(40, 30, 50), width=4)
    return cv.finish()


# --------------------------------------------------------------- puzzle furniture
def giveup(text="やめる", font=FONT_ROUND):
    cv = Canvas(50, 50, 4)
    cv.circle(25, 27, 23, darker(PINK, 0.35), outline=None, shade=False)
    cv.circle(25, 24.5, 23, PINK, width=1.8, shade=False)
    cv.circle(25, 24.5, 19.5, CREAM, outline=None, shade=(236, 224, 206))
    # a small white flag over the word
    cv.stroke([(19, 7), (19, 22)], INK, 2.0)
    cv.poly(catmull([(20, 8), (26, 6.5), (32, 9.5), (31, 16), (25, 15), (20, 17)], True, 4), (255, 255, 255),
            width=1.3, shade=(220, 220, 230))
    size = 13 if font == FONT_ROUND else fit(text, font, 12, 34)
    if size >= 10:
        cv.text((25, 32), text, font, size, darker(PINK, 0.65), stroke=0.3, stroke_fill=darker(PINK, 0.65))
        return cv.finish()
    # A word too long for the face of the button would shrink out of reading: it goes on
    # a band across the whole button instead, which gives it a third more room.
    size = min(fit(text, font, 12, 44), 11)
    cv.rrect((1, 26, 49, 40), 6, PINK, outline=darker(PINK, 0.5), width=1.2, shade=False)
    cv.text((25, 33.2), text, font, size, (255, 255, 255), stroke=0.3, stroke_fill=(255, 255, 255))
    return cv.finish()


def time_icon():
    cv = Canvas(30, 30, 6)
    cv.rrect((12, 1.5, 18, 6), 1.5, BLUE, width=1.2, shade=False)
    cv.circle(15, 17, 11.5, (255, 255, 255), outline=INK, width=1.8, shade=(214, 222, 236))
    cv.circle(15, 17, 8.8, None, outline=BLUE, width=1.4)
    cv.stroke([(15, 17), (15, 10.5)], INK, 1.8)
    cv.stroke([(15, 17), (19.5, 19)], INK, 1.6)
    cv.circle(15, 17, 1.6, ORANGE, outline=None, shade=False)
    return cv.finish()


def fireball():
    cv = Canvas(64, 64, 4)
    # tail to the right (it flies towards the board on the left)
    cv.soft(("poly", catmull([(22, 18), (50, 14), (63, 30), (50, 48), (22, 46)], True, 6)), (255, 120, 40), 2.5, 0.7)
    cv.blob([(12, 32), (18, 18), (34, 14), (44, 8), (42, 20), (60, 18), (50, 30), (62, 42), (44, 42),
             (40, 54), (30, 48), (18, 48)], (255, 120, 40), steps=6, width=2.0, shade=(220, 70, 30))
    cv.blob([(18, 32), (24, 22), (36, 20), (42, 26), (50, 30), (40, 38), (34, 44), (24, 42)], YELLOW, steps=6,
            outline=None, shade=False)
    cv.circle(28, 32, 7, (255, 250, 220), outline=None, shade=False)
    return cv.finish()


def start_banner(text="スタート！", size=84, font=FONT_DISPLAY):
    return banner(440, 200, text, ORANGE, size, font=font, extra=lambda cv: [
        sparkle(cv, 30, 40, 14), sparkle(cv, 412, 160, 12), sparkle(cv, 400, 36, 8)])


def clear_banner(text="クリア！", size=104, font=FONT_DISPLAY):
    def extra(cv):
        for (x, y, r) in ((90, 40, 16), (520, 50, 14), (110, 160, 10), (500, 160, 12), (300, 20, 9)):
            cv.poly(star_pts(x, y, r, r * 0.45, 5), YELLOW, width=2.0, shade=False)
    return banner(600, 200, text, (255, 214, 60), size, extra=extra, font=font)


def timeover_banner(text="タイムオーバー", size=70, spacing=0, font=FONT_DISPLAY):
    def extra(cv):
        cv.circle(40, 62, 22, (255, 255, 255), outline=INK, width=3, shade=(210, 220, 236))
        cv.stroke([(40, 62), (40, 48)], INK, 3)
        cv.stroke([(40, 62), (50, 68)], INK, 3)
    return banner(600, 200, text, (120, 150, 255), size, rim=(40, 40, 90), extra=extra, spacing=spacing,
                  font=font)


def gameover_banner(text="ゲームオーバー", size=66, font=FONT_DISPLAY):
    # short, so that the continue dialog below it never covers the words
    return banner(600, 96, text, (200, 160, 240), size, rim=(50, 30, 80), font=font)


# --------------------------------------------------------------- dialog pieces
def yes_button(text="はい", font=FONT_ROUND):
    return button(150, 60, text, ORANGE, size=26 if font == FONT_ROUND else fit(text, font, 24, 110), font=font)


def no_button(text="いいえ", font=FONT_ROUND):
    return button(150, 60, text, BLUE, size=26 if font == FONT_ROUND else fit(text, font, 24, 110), font=font)


# --------------------------------------------------------------- save screen pieces
def digit(n):
    cv = Canvas(60, 60, 4)
    cv.circle(30, 32, 26, darker(YELLOW, 0.35), outline=None, shade=False)
    cv.circle(30, 29.5, 26, YELLOW, width=2.0, shade=False)
    cv.circle(30, 29.5, 21, (255, 244, 200), outline=None, shade=(250, 222, 150), shade_off=(0, -2))
    cv.text((30, 30), str(n), FONT_DISPLAY, 34, darker(ORANGE, 0.35), stroke=0)
    return cv.finish()


def trash_icon(cv, x, y):
    cv.rrect((x - 7, y - 5, x + 7, y + 11), 2, (200, 206, 220), width=1.4, shade=False)
    cv.rrect((x - 9, y - 9, x + 9, y - 5), 1.5, (200, 206, 220), width=1.4, shade=False)
    for dx in (-3, 0, 3):
        cv.stroke([(x + dx, y - 1), (x + dx, y + 7)], INK, 1.0)


def text_window(speaker):
    """Talk window 600 x 75; the little tail points at the speaker."""
    w, h = 600, 75
    accent = {0: ORANGE, 1: BLUE, 2: GREEN, 3: PINK}[speaker]
    tail_x = {0: 100, 1: 500, 2: 360, 3: 330}[speaker]
    cv = Canvas(w, h, 3)
    body = (4, 12, w - 4, h - 3)
    cv.rrect((body[0] + 2, body[1] + 3, body[2] + 2, body[3] + 2), 14, (0, 0, 0, 60), outline=None, shade=False)
    tail = [(tail_x - 14, 16), (tail_x - 2, 1), (tail_x + 12, 16)]
    cv.poly(tail, CREAM, outline=accent, width=3, shade=False)
    cv.rrect(body, 14, CREAM, outline=accent, width=3.0, shade=False)
    cv.flat(("poly", [(tail_x - 11, 18), (tail_x - 2, 4.5), (tail_x + 9, 18)]), CREAM)
    cv.rrect((body[0] + 5, body[1] + 5, body[2] - 5, body[3] - 5), 10, None, outline=lighter(accent, 0.55),
             width=1.0)
    if speaker == 3:
        for (x, y, r) in ((24, 30, 6), (576, 58, 6), (560, 28, 4)):
            sparkle(cv, x, y, r)
    else:
        cv.poly([(w - 30, h - 22), (w - 20, h - 22), (w - 25, h - 15)], accent, width=1.0, shade=False)
    return cv.finish()


# --------------------------------------------------------------- hint page
def hint_panel():
    w, h = 600, 200
    cv = Canvas(w, h, 3)
    cv.poly([(70, 160), (58, 198), (110, 160)], CREAM, outline=YELLOW, width=3.0, shade=False)
    cv.rrect((6, 5, w - 2, 170), 18, (0, 0, 0, 60), outline=None, shade=False)
    cv.rrect((2, 2, w - 6, 166), 18, CREAM, outline=YELLOW, width=3.5, shade=False)
    cv.flat(("poly", [(74, 162), (61, 192), (106, 162)]), CREAM)
    cv.stroke([(74, 164.5), (61, 194)], YELLOW, 3)
    cv.stroke([(106, 164.5), (61, 194)], YELLOW, 3)
    cv.rrect((8, 8, w - 12, 160), 14, None, outline=lighter(YELLOW, 0.5), width=1.2)
    for y in (86, 121, 156):
        for x in range(40, 560, 10):
            cv.flat(("ellipse", (x, y - 0.8, x + 1.6, y + 0.8)), (220, 200, 160))
    return cv.finish()


def hint_heading(text="ヒント", font=FONT_ROUND):
    cv = Canvas(180, 46, 4)
    cv.rrect((2, 4, 178, 45), 14, darker(YELLOW, 0.35), outline=None, shade=False)
    cv.rrect((2, 2, 178, 42), 14, YELLOW, width=2.0, shade=False)
    # light bulb
    cv.circle(28, 19, 9, (255, 255, 230), width=1.6, shade=False)
    cv.rrect((24, 26, 32, 34), 2, (190, 196, 210), width=1.3, shade=False)
    for (a, b) in (((28, 4), (28, 6.5)), ((14, 12), (16.5, 13.5)), ((42, 12), (39.5, 13.5))):
        cv.stroke([a, b], (255, 255, 255), 1.6)
    cv.text((100, 22), text, font, 24 if font == FONT_ROUND else fit(text, font, 22, 110), darker(ORANGE, 0.5))
    return cv.finish()


# --------------------------------------------------------------- ending pieces
def swing_sign(text="おめでとう！", font=FONT_ROUND):
    """Hangs from its top centre (80, 0) and swings."""
    w, h = 160, 90
    cv = Canvas(w, h, 4)
    cv.stroke([(80, 0), (30, 34)], (150, 110, 70), 2.2)
    cv.stroke([(80, 0), (130, 34)], (150, 110, 70), 2.2)
    cv.circle(80, 3, 3.2, YELLOW, width=1.2, shade=False)
    cv.rrect((6, 30, 154, 86), 12, (255, 236, 200), outline=INK, width=2.2, shade=(236, 200, 150))
    cv.rrect((11, 35, 149, 81), 9, None, outline=ORANGE, width=1.4)
    cv.circle(30, 34, 3, (150, 110, 70), width=1.0, shade=False)
    cv.circle(130, 34, 3, (150, 110, 70), width=1.0, shade=False)
    cv.text((80, 58), text, font, 21 if font == FONT_ROUND else fit(text, font, 20, 124), darker(PINK, 0.35))
    return cv.finish()


def group_photo(caption="みんな ありがとう！", font=FONT_ROUND):
    """Drawn at (300, 90); the frame starts 30 px in so that it leaves the
    stretched logo (up to x = 329) uncovered."""
    w, h = 320, 370
    x0 = 30
    cv = Canvas(w, h, 3)
    cv.rrect((x0 + 6, 12, w - 2, h - 2), 8, (0, 0, 0, 70), outline=None, shade=False)
    cv.rrect((x0, 4, w - 8, h - 8), 8, (255, 255, 255), outline=INK, width=2.0, shade=(230, 230, 236))
    pic = (x0 + 12, 16, w - 20, h - 70)
    clip = cv.shape_mask(("rect", pic))
    cv.vgradient(pic, [(0, (140, 210, 255)), (0.7, (220, 244, 255)), (0.7, (150, 214, 120)),
                       (1, (120, 190, 100))], clip=clip)
    for (x, y, s) in ((80, 56, 0.9), (230, 42, 0.7)):
        for (dx, dy, r) in ((0, 0, 16), (18, -6, 20), (38, 2, 14)):
            cv.flat(("ellipse", (x + dx * s - r, y + dy * s - r * 0.7, x + dx * s + r, y + dy * s + r * 0.7)),
                    (255, 255, 255), 0.9, clip=clip)
    # the cast, side by side, the chihuahua in front
    layer = Canvas(w, h, 3)
    layer.paste(cast.render("robob"), (190, 40))
    layer.paste(cast.render("engb"), (40, 44))
    layer.paste(cast.render("jkb"), (116, 38))
    dog = cast.render("tiwa").crop((0, 70, 100, 250))
    layer.paste(dog.resize((72, 130), Image.LANCZOS), (210, 168))
    from PIL import ImageChops
    layer.im.putalpha(ImageChops.multiply(layer.im.getchannel("A"), clip))
    cv.im.alpha_composite(layer.im)
    cv.rrect(pic, 2, None, outline=INK, width=1.6)
    size = 21 if font == FONT_ROUND else fit(caption, font, 20, 232)
    cv.text(((x0 + w - 8) / 2, h - 38), caption, font, size, darker(PINK, 0.4))
    return cv.finish()


STAFF = [
    ("big", "ぽこぺんぱらりんぐ"),
    ("gap", 70),
    ("head", "スタッフ"),
    ("gap", 40),
    ("role", "ゲームデザイン"), ("name", "ぽこぺん制作チーム"), ("gap", 50),
    ("role", "プログラム"), ("name", "ぽこぺん制作チーム"), ("gap", 50),
    ("role", "ゲームエンジン"), ("name", "ぽこぺん制作チーム"), ("gap", 50),
    ("role", "シナリオ"), ("name", "ぽこぺん制作チーム"), ("gap", 50),
    ("role", "グラフィック"), ("name", "ぽこぺん制作チーム"), ("gap", 50),
    ("role", "サウンド・おんがく"), ("name", "ぽこぺん制作チーム"), ("gap", 50),
    ("role", "ステージデザイン"), ("name", "ぽこぺん制作チーム"), ("gap", 90),
    ("head", "キャスト"),
    ("gap", 30),
    ("cast", ("roboa", "ロボ"), ("enga", "エンジニア")), ("gap", 30),
    ("cast", ("jka", "女子高生"), ("tiwa", "チワワ")), ("gap", 80),
    ("head", "スペシャルサンクス"),
    ("gap", 36),
    ("name", "テストプレイの みなさん"), ("gap", 30),
    ("name", "くろと しろの パネルたち"), ("gap", 30),
    ("name", "そして あそんでくれた"), ("name", "あなた！"),
]


STAFF_CLOSING = ("おしまい", "あそんでくれて", "ありがとう！")


def staff_roll(staff=STAFF, closing=STAFF_CLOSING, font=FONT_ROUND, display=FONT_DISPLAY):
    """220 x 2660: the window shows 300 rows, the roll moves 2360 of them. Other editions'
    roles and names too wide for the roll are broken at a space (`wrap`)."""
    w, h = 220, 2660
    cv = Canvas(w, h, 2)

    def size(text, f, s, max_w=196):
        return s if font == FONT_ROUND else fit(text, f, s, max_w)

    def lines(text, s, step, colour):
        nonlocal y
        s, parts = (s, [text]) if font == FONT_ROUND else wrap(text, font, s, 196)
        for part in parts:
            cv.text((w / 2, y), part, font, s, colour)
            y += step
    y = 320
    for item in staff:
        kind = item[0]
        if kind == "gap":
            y += item[1]
        elif kind == "big":
            cv.text((w / 2, y), item[1], display, size(item[1], display, 22), ORANGE, stroke=2.5,
                    stroke_fill=INK)
            y += 34
        elif kind == "head":
            cv.rrect((30, y - 16, w - 30, y + 16), 16, PINK, width=1.8, shade=False)
            cv.text((w / 2, y), item[1], font, size(item[1], font, 17, 146), (255, 255, 255))
            y += 34
        elif kind == "role":
            lines(item[1], 15, 26, darker(BLUE, 0.35))
        elif kind == "name":
            lines(item[1], 18, 30, INK)
        elif kind == "cast":
            # two characters side by side, feet on one line
            for k, (name, label) in enumerate(item[1:]):
                pic = cast.render(name).resize((76, 190), Image.LANCZOS)
                cx = 58 + 104 * k
                cv.paste(pic, (cx - 38, y))
                cv.text((cx, y + 204), label, font, size(label, font, 15, 100), INK)
            y += 236
    assert y < 2300, y
    # the last screenful stays in the window once the roll stops (rows 2360..2660)
    cv.text((w / 2, 2470), closing[0], display, size(closing[0], display, 40), PINK, stroke=3.5,
            stroke_fill=INK)
    cv.text((w / 2, 2530), closing[1], font, size(closing[1], font, 18), INK)
    cv.text((w / 2, 2558), closing[2], font, size(closing[2], font, 18), INK)
    for (x, yy, r) in ((30, 2440, 8), (192, 2450, 10), (44, 2600, 6), (176, 2590, 7)):
        sparkle(cv, x, yy, r)
    return cv.finish()


# --------------------------------------------------------------- small unused pictures
def badge(text, accent):
    cv = Canvas(64, 64, 4)
    cv.circle(32, 33, 28, darker(accent, 0.35), outline=None, shade=False)
    cv.circle(32, 31, 28, accent, width=2.0, shade=False)
    cv.circle(32, 31, 22, CREAM, outline=None, shade=False)
    cv.text((32, 31), text, FONT_ROUND, 22, darker(accent, 0.5))
    return cv.finish()


def face_badge(name, accent):
    cv = Canvas(64, 64, 4)
    cv.circle(32, 33, 28, darker(accent, 0.35), outline=None, shade=False)
    cv.circle(32, 31, 28, accent, width=2.0, shade=False)
    clip = cv.shape_mask(("ellipse", (6, 5, 58, 57)))
    pic = cast.render(name)
    top = 80 if name == "tiwa" else 14
    crop = pic.crop((0, top, 100, top + 100)).resize((64, 64), Image.LANCZOS)
    layer = Canvas(64, 64, 4)
    layer.paste(crop, (0, 4))
    from PIL import ImageChops
    a = ImageChops.multiply(layer.im.getchannel("A"), clip)
    layer.im.putalpha(a)
    cv.im.alpha_composite(layer.im)
    cv.circle(32, 31, 26, None, outline=INK, width=1.6)
    return cv.finish()

"""The 640 x 480 backgrounds. Every scene keeps its middle calm: the board
(120..520, 40..440), the text window (20..620, 400..475) and the dialogs sit
there, so detail goes to the edges and contrast stays low."""
import math
import random

from gfx import INK, Canvas, catmull, darker, lighter, mix, star_pts
from pictures import BLUE, GREEN, ORANGE, PINK, PURPLE, TEAL, YELLOW

W, H = 640, 480
SS = 2


def cloud(cv, x, y, s, col=(255, 255, 255), opacity=0.95):
    for (dx, dy, r) in ((0, 0, 22), (24, -12, 28), (54, -4, 24), (76, 6, 16), (30, 8, 22)):
        cv.flat(("ellipse", (x + (dx - r) * s, y + (dy - r * 0.8) * s, x + (dx + r) * s, y + (dy + r * 0.8) * s)),
                col, opacity)


def floating_tile(cv, x, y, s, a, black, opacity=1.0):
    pts = [(x + s * math.cos(a + k * math.pi / 2 + math.pi / 4), y + s * math.sin(a + k * math.pi / 2 + math.pi / 4))
           for k in range(4)]
    col = (60, 58, 74) if black else (250, 248, 242)
    if opacity < 1:
        cv.flat(("poly", pts), col, opacity)
    else:
        cv.poly(pts, col, width=2.0, shade=False)
        cv.soft(("poly", [(x - s * 0.3, y - s * 0.5), (x + s * 0.1, y - s * 0.55), (x - s * 0.2, y - s * 0.1)]),
                (255, 255, 255), 2, 0.25)


def titlebac():
    cv = Canvas(W, H, SS)
    cv.vgradient((0, 0, W, H), [(0, (110, 190, 250)), (0.6, (200, 236, 255)), (1, (255, 246, 220))])
    # soft sun rays from the top centre
    for k in range(12):
        a = math.radians(20 + k * 12.5)
        pts = [(320, -60), (320 + 900 * math.cos(a - 0.05), -60 + 900 * math.sin(a - 0.05)),
               (320 + 900 * math.cos(a + 0.05), -60 + 900 * math.sin(a + 0.05))]
        cv.flat(("poly", pts), (255, 255, 255), 0.10)
    for (x, y, s) in ((10, 70, 1.0), (500, 40, 1.2), (420, 230, 0.7), (60, 250, 0.8)):
        cloud(cv, x, y, s)
    # hills
    cv.blob([(-40, 400), (120, 350), (300, 390), (460, 340), (700, 380), (700, 520), (-40, 520)],
            (150, 214, 120), steps=12, outline=None, shade=False)
    cv.blob([(-40, 440), (160, 410), (360, 440), (560, 400), (700, 430), (700, 520), (-40, 520)],
            (118, 192, 96), steps=12, outline=None, shade=False)
    rnd = random.Random(11)
    for i in range(26):
        x, y = rnd.uniform(0, 640), rnd.uniform(418, 478)
        c = rnd.choice([(255, 255, 255), (255, 220, 90), (255, 170, 190)])
        for k in range(5):
            a = k * math.pi * 2 / 5
            cv.flat(("ellipse", (x + 3 * math.cos(a) - 2, y + 3 * math.sin(a) - 2, x + 3 * math.cos(a) + 2,
                                 y + 3 * math.sin(a) + 2)), c)
        cv.flat(("ellipse", (x - 1.5, y - 1.5, x + 1.5, y + 1.5)), (255, 190, 60))
    # black and white tiles floating around the edges
    for (x, y, s, a, b) in ((40, 40, 16, 0.3, True), (600, 120, 18, -0.2, False), (580, 300, 14, 0.5, True),
                            (420, 300, 10, 0.1, False), (70, 180, 12, -0.4, False), (30, 330, 15, 0.2, True),
                            (610, 420, 12, 0.6, False), (470, 450, 10, -0.3, True)):
        floating_tile(cv, x, y, s, a, b)
    return cv.finish(opaque=True)


def difbac():
    cv = Canvas(W, H, SS)
    cv.vgradient((0, 0, W, H), [(0, (255, 244, 214)), (1, (255, 226, 200))])
    for i in range(-2, 14):
        for j in range(-2, 12):
            if (i + j) % 2 == 0:
                x, y = i * 60 + (j * 20) % 60, j * 60
                cv.flat(("rect", (i * 60, j * 60, i * 60 + 60, j * 60 + 60)), (255, 255, 255), 0.35)
    cv.flat(("rect", (0, 0, W, 128)), (255, 255, 255), 0.35)
    cv.flat(("rect", (0, 430, W, H)), (255, 190, 150), 0.35)
    rnd = random.Random(3)
    for i in range(30):
        x, y = rnd.uniform(0, W), rnd.uniform(0, H)
        if 120 < y < 440 and 30 < x < 620:
            continue
        cv.flat(("poly", star_pts(x, y, 5, 2, 4)), rnd.choice([ORANGE, PINK, BLUE, GREEN]), 0.6)
    return cv.finish(opaque=True)


def lab():
    """Difficulty 1: a bright, friendly lab."""
    cv = Canvas(W, H, SS)
    cv.vgradient((0, 0, W, 380), [(0, (224, 246, 244)), (1, (200, 232, 230))])
    for y in range(60, 380, 64):
        cv.flat(("rect", (0, y, W, y + 2)), (186, 220, 218), 0.7)
    # window on the right with sky
    cv.rrect((512, 40, 630, 190), 6, (170, 220, 255), outline=(150, 170, 180), width=5, shade=False)
    cloud(cv, 530, 100, 0.6)
    cv.flat(("rect", (568, 40, 573, 190)), (150, 170, 180))
    cv.flat(("rect", (512, 112, 630, 117)), (150, 170, 180))
    # whiteboard in the middle
    cv.rrect((150, 30, 490, 210), 6, (252, 254, 255), outline=(170, 186, 196), width=4, shade=False)
    for (i, j, b) in ((0, 0, 1), (1, 0, 0), (0, 1, 0), (1, 1, 1)):
        cv.rrect((180 + i * 30, 60 + j * 30, 206 + i * 30, 86 + j * 30), 4, None,
                 outline=(120, 150, 220) if b else (230, 130, 130), width=2.4)
    cv.stroke([(270, 90), (300, 90)], (120, 150, 220), 2.4)
    cv.stroke([(292, 82), (300, 90), (292, 98)], (120, 150, 220), 2.4)
    for k in range(4):
        cv.stroke([(330, 62 + k * 26), (330 + 60 + (k * 37) % 70, 62 + k * 26)], (190, 200, 214), 2.4)
    cv.flat(("rect", (160, 206, 480, 214)), (200, 210, 220))
    # shelves on the left with flasks
    for y in (120, 200):
        cv.rrect((6, y, 120, y + 8), 2, (230, 236, 240), outline=(150, 170, 180), width=2, shade=False)
    for (x, y, c) in ((22, 120, PINK), (52, 120, BLUE), (86, 120, GREEN), (30, 200, YELLOW), (70, 200, TEAL)):
        cv.rrect((x - 6, y - 34, x + 6, y - 20), 3, (240, 250, 255), outline=(140, 160, 170), width=1.6,
                 shade=False)
        cv.ellipse((x - 14, y - 26, x + 14, y), (240, 250, 255), outline=(140, 160, 170), width=1.6, shade=False)
        clip = cv.shape_mask(("ellipse", (x - 14, y - 26, x + 14, y)))
        cv.flat(("rect", (x - 14, y - 14, x + 14, y)), lighter(c, 0.2), clip=clip)
        cv.flat(("ellipse", (x - 9, y - 22, x - 3, y - 16)), (255, 255, 255), 0.8)
    # a big friendly clock
    cv.circle(590, 250, 26, (255, 255, 255), outline=(150, 170, 180), width=4, shade=False)
    cv.stroke([(590, 250), (590, 234)], INK, 3)
    cv.stroke([(590, 250), (602, 256)], INK, 3)
    # floor and bench
    cv.vgradient((0, 380, W, H), [(0, (212, 222, 236)), (1, (188, 200, 222))])
    for x in range(-40, W + 40, 80):
        cv.stroke([(x, 380), (x - 40 + (x - 320) * 0.25, H)], (180, 192, 214), 2)
    cv.stroke([(0, 420), (W, 420)], (180, 192, 214), 2)
    cv.flat(("rect", (0, 376, W, 382)), (170, 184, 206))
    return cv.finish(opaque=True)


def workshop():
    """Difficulty 2: a warm wooden workshop."""
    cv = Canvas(W, H, SS)
    planks = [(200, 150, 104), (190, 140, 96), (206, 158, 110)]
    for i, y in enumerate(range(0, 370, 37)):
        cv.flat(("rect", (0, y, W, y + 37)), planks[i % 3])
        cv.flat(("rect", (0, y + 35, W, y + 37)), (160, 112, 74))
        for x in range((i * 137) % 200, W, 230):
            cv.flat(("rect", (x, y, x + 2, y + 37)), (160, 112, 74))
    # pegboard with tools in the middle
    cv.rrect((150, 34, 490, 220), 6, (226, 196, 150), outline=(150, 104, 66), width=4, shade=False)
    for x in range(166, 480, 18):
        for y in range(48, 212, 18):
            cv.flat(("ellipse", (x - 1.6, y - 1.6, x + 1.6, y + 1.6)), (170, 130, 90))
    tool = (120, 100, 96)
    # wrench, hammer, screwdriver, saw as soft silhouettes
    cv.stroke([(190, 70), (190, 190)], tool, 8)
    cv.circle(190, 66, 12, tool, outline=None, shade=False)
    cv.circle(190, 60, 6, (226, 196, 150), outline=None, shade=False)
    cv.stroke([(250, 90), (250, 200)], (150, 100, 70), 8)
    cv.rrect((228, 70, 272, 92), 4, tool, outline=None, shade=False)
    cv.stroke([(310, 120), (310, 200)], (200, 80, 70), 9)
    cv.stroke([(310, 70), (310, 120)], tool, 4)
    # tape measure and ruler
    cv.circle(380, 96, 24, (240, 190, 60), outline=None, shade=False)
    cv.circle(380, 96, 9, (150, 130, 110), outline=None, shade=False)
    cv.flat(("rect", (380, 116, 410, 124)), (240, 210, 120))
    cv.flat(("rect", (440, 60, 456, 200)), (236, 206, 140))
    for y in range(66, 200, 10):
        cv.flat(("rect", (440, y, 448 if y % 20 else 452, y + 1.5)), (150, 110, 70))
    # hanging lamps with warm glow
    for x in (70, 570):
        cv.stroke([(x, 0), (x, 40)], (80, 60, 50), 2)
        cv.soft(("ellipse", (x - 80, 20, x + 80, 200)), (255, 230, 160), 20, 0.45)
        cv.poly([(x - 24, 64), (x - 10, 40), (x + 10, 40), (x + 24, 64)], (90, 130, 120), outline=None, shade=False)
        cv.flat(("ellipse", (x - 10, 56, x + 10, 72)), (255, 246, 200))
    # shelves with gears and boxes at the sides
    for (x0, x1) in ((0, 116), (524, 640)):
        cv.flat(("rect", (x0, 250, x1, 258)), (130, 88, 56))
    for (x, y, r) in ((30, 232, 16), (80, 236, 12), (560, 232, 16), (610, 238, 10)):
        for k in range(8):
            a = k * math.pi / 4
            cv.flat(("ellipse", (x + r * math.cos(a) - 4, y + r * math.sin(a) - 4, x + r * math.cos(a) + 4,
                                 y + r * math.sin(a) + 4)), (150, 150, 160))
        cv.flat(("ellipse", (x - r, y - r, x + r, y + r)), (150, 150, 160))
        cv.flat(("ellipse", (x - r * 0.4, y - r * 0.4, x + r * 0.4, y + r * 0.4)), planks[0])
    # workbench and floor
    cv.vgradient((0, 370, W, H), [(0, (150, 104, 70)), (1, (120, 82, 56))])
    cv.flat(("rect", (0, 366, W, 378)), (110, 74, 48))
    for x in range(0, W, 90):
        cv.flat(("rect", (x, 378, x + 2, H)), (110, 74, 48), 0.7)
    return cv.finish(opaque=True)


def rooftop():
    """Difficulty 3: the school roof at sunset."""
    cv = Canvas(W, H, SS)
    cv.vgradient((0, 0, W, 330), [(0, (96, 84, 164)), (0.45, (226, 128, 150)), (0.8, (255, 180, 120)),
                                  (1, (255, 214, 150))])
    cv.soft(("ellipse", (380, 190, 620, 420)), (255, 236, 170), 30, 0.7)
    cv.flat(("ellipse", (450, 262, 550, 362)), (255, 222, 130))
    for (x, y, s) in ((30, 80, 1.1), (380, 60, 0.9), (200, 150, 0.7)):
        cloud(cv, x, y, s, (255, 190, 200), 0.75)
    rnd = random.Random(5)
    for i in range(14):
        x, y = rnd.uniform(0, W), rnd.uniform(4, 70)
        cv.flat(("poly", star_pts(x, y, 2.5, 1, 4)), (255, 255, 255), 0.7)
    # town silhouette
    x = 0
    while x < W:
        bw = rnd.uniform(26, 60)
        bh = rnd.uniform(20, 70)
        cv.flat(("rect", (x, 310 - bh, x + bw, 340)), (150, 96, 140))
        x += bw + rnd.uniform(0, 6)
    cv.flat(("rect", (0, 300, W, 340)), (150, 96, 140), 0.6)
    # stairwell housing on the left
    cv.flat(("rect", (0, 150, 100, 360)), (198, 168, 170))
    cv.flat(("rect", (0, 140, 110, 156)), (170, 140, 146))
    cv.flat(("rect", (30, 220, 78, 360)), (140, 116, 126))
    cv.flat(("ellipse", (66, 286, 72, 292)), (230, 200, 120))
    # roof floor
    cv.vgradient((0, 340, W, H), [(0, (214, 170, 150)), (1, (186, 146, 136))])
    for y in (370, 410, 456):
        cv.flat(("rect", (0, y, W, y + 2)), (170, 130, 124))
    for x in range(0, W + 200, 120):
        cv.stroke([(x, 340), ((x - 320) * 1.6 + 320, H)], (170, 130, 124), 2)
    # fence: posts, rails and a soft chain-link mesh
    fence = (90, 120, 110)
    cv.flat(("rect", (100, 232, W, 238)), fence)
    cv.flat(("rect", (100, 340, W, 346)), fence)
    mesh = cv.blank()
    from PIL import ImageDraw
    d = ImageDraw.Draw(mesh)
    for k in range(-20, 60):
        x0 = 100 + k * 14
        d.line(cv.P([(x0, 238), (x0 + 102, 340)]), fill=255, width=SS)
        d.line(cv.P([(x0, 340), (x0 + 102, 238)]), fill=255, width=SS)
    clip = cv.shape_mask(("rect", (100, 238, W, 340)))
    from PIL import ImageChops
    cv.paint(ImageChops.multiply(mesh, clip), fence, 0.35)
    for x in range(100, W + 1, 108):
        cv.flat(("rect", (x - 3, 226, x + 3, 346)), darker(fence, 0.2))
    return cv.finish(opaque=True)


def gameobac():
    cv = Canvas(W, H, SS)
    cv.vgradient((0, 0, W, H), [(0, (46, 40, 90)), (0.7, (100, 70, 130)), (1, (150, 96, 140))])
    rnd = random.Random(9)
    for i in range(60):
        x, y = rnd.uniform(0, W), rnd.uniform(0, H * 0.75)
        r = rnd.uniform(1, 3)
        cv.flat(("poly", star_pts(x, y, r * 1.8, r * 0.6, 4)), (255, 250, 220), rnd.uniform(0.4, 0.9))
    cv.flat(("ellipse", (520, 30, 600, 110)), (255, 246, 200))
    cv.flat(("ellipse", (540, 20, 620, 100)), (46, 40, 90))
    for i in range(12):
        floating_tile(cv, rnd.uniform(0, W), rnd.uniform(280, 470), rnd.uniform(10, 22), rnd.uniform(0, 1.5),
                      i % 2 == 0, opacity=0.25)
    return cv.finish(opaque=True)


def endibac():
    cv = Canvas(W, H, SS)
    cv.vgradient((0, 0, W, H), [(0, (255, 226, 180)), (0.6, (255, 206, 214)), (1, (230, 200, 250))])
    for k in range(14):
        a = math.radians(-8 + k * 14)
        pts = [(470, 600), (470 + 900 * math.cos(-a - 0.04), 600 - 900 * math.sin(a + 0.04)),
               (470 + 900 * math.cos(-a + 0.04), 600 - 900 * math.sin(a - 0.04))]
        cv.flat(("poly", pts), (255, 255, 255), 0.12)
    # bunting across the top
    pts = catmull([(-10, 6), (160, 30), (330, 8), (480, 30), (650, 6)], False, 20)
    cv.stroke(pts, (150, 110, 80), 1.6)
    cols = [PINK, YELLOW, BLUE, GREEN, ORANGE, PURPLE]
    for i in range(0, len(pts) - 4, 4):
        (x0, y0), (x1, y1) = pts[i], pts[i + 3]
        cv.poly([(x0, y0), (x1, y1), ((x0 + x1) / 2, (y0 + y1) / 2 + 20)], cols[(i // 4) % 6], width=1.4,
                shade=False)
    rnd = random.Random(13)
    for i in range(90):
        x, y = rnd.uniform(0, W), rnd.uniform(40, H)
        a = rnd.uniform(0, math.pi)
        s = rnd.uniform(3, 6)
        pts = [(x + s * math.cos(a), y + s * math.sin(a)), (x + s * 0.5 * math.cos(a + 1.6), y + s * 0.5 * math.sin(a + 1.6)),
               (x - s * math.cos(a), y - s * math.sin(a)), (x - s * 0.5 * math.cos(a + 1.6), y - s * 0.5 * math.sin(a + 1.6))]
        cv.flat(("poly", pts), rnd.choice(cols), 0.7)
    # a quiet card behind the staff roll window (60..280, 180..480)
    cv.flat(("rrect", (48, 172, 292, 492), 16), (255, 255, 255), 0.62)
    cv.rrect((52, 176, 288, 488), 13, None, outline=(255, 180, 200), width=2)
    return cv.finish(opaque=True)


def savebac():
    cv = Canvas(W, H, SS)
    cv.vgradient((0, 0, W, H), [(0, (214, 236, 255)), (1, (236, 228, 255))])
    for x in range(0, W, 20):
        cv.flat(("rect", (x, 0, x + 1, H)), (180, 206, 240), 0.5 if x % 100 else 0.9)
    for y in range(0, H, 20):
        cv.flat(("rect", (0, y, W, y + 1)), (180, 206, 240), 0.5 if y % 100 else 0.9)
    cv.flat(("rect", (0, 0, W, 126)), (255, 255, 255), 0.4)
    cv.flat(("rect", (0, 404, W, H)), (255, 255, 255), 0.3)
    for (x, y, s, a, b) in ((40, 60, 16, 0.3, True), (600, 70, 14, -0.2, False), (30, 440, 12, 0.1, False),
                            (610, 430, 12, 0.5, True)):
        floating_tile(cv, x, y, s, a, b)
    return cv.finish(opaque=True)


def mini(bg):
    """Small stand-in for backgrounds that are loaded but never drawn."""
    return bg.resize((80, 60))

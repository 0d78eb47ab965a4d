"""The four characters, each 100 x 250 at natural size.

They stand at x = 530 on the puzzle screen and are stretched to 140 x 350 for
close-ups, so shapes are bold, outlines about 1.5 px and faces large. The same
picture is used on the left and on the right of the screen, so the three people
and the robot face the player; the chihuahua always enters from the right and
turns to the left.
"""
from gfx import (INK, Canvas, arc_pts, catmull, darker, lighter, mirror_x, mix, star_pts)

W, H = 100, 250
SS, SCALE = 4, 1       # supersampling and output scale; render() changes them


def render(name, scale=1):
    """A character picture at natural size, or scaled up for compositions."""
    global SS, SCALE
    SS, SCALE = 4 * scale, scale
    try:
        return CAST[name]()
    finally:
        SS, SCALE = 4, 1

SKIN = (255, 224, 200)
SKIN_SH = (238, 184, 160)
BLUSH = (255, 140, 150)
WHITE_EYE = (255, 255, 255)


# --------------------------------------------------------------- shared face bits
def eye_open(cv, cx, cy, rx, ry, iris, look=0.0, lid=INK):
    """Anime-style open eye: white, big iris with two highlights, bold upper lid."""
    cv.ellipse((cx - rx, cy - ry, cx + rx, cy + ry), WHITE_EYE, width=1.0, shade=False)
    ix = cx + look
    cv.ellipse((ix - rx * 0.78, cy - ry * 0.72, ix + rx * 0.78, cy + ry * 0.95), iris,
               outline=None, shade=darker(iris, 0.45), shade_off=(0, -2.2), shade_blur=0.6)
    cv.flat(("ellipse", (ix - rx * 0.4, cy - ry * 0.28, ix + rx * 0.4, cy + ry * 0.55)), darker(iris, 0.6))
    cv.flat(("ellipse", (ix - rx * 0.62, cy - ry * 0.6, ix - rx * 0.05, cy - ry * 0.05)), (255, 255, 255))
    cv.flat(("ellipse", (ix + rx * 0.2, cy + ry * 0.35, ix + rx * 0.55, cy + ry * 0.7)), (255, 255, 255),
            opacity=0.85)
    # upper lid line
    cv.stroke(arc_pts(cx, cy + ry * 0.15, rx * 1.08, ry * 1.12, 200, 340, 12), lid, 1.9)


def eye_happy(cv, cx, cy, rx, ry):
    """Closed, smiling eye (an upward arc)."""
    cv.stroke(arc_pts(cx, cy + ry * 0.45, rx * 1.0, ry * 0.75, 200, 340, 12), INK, 2.0)


def eye_round(cv, cx, cy, r, iris):
    """Surprised eye: small pupil in a wide white."""
    cv.ellipse((cx - r, cy - r * 1.15, cx + r, cy + r * 1.15), WHITE_EYE, width=1.3, shade=False)
    cv.circle(cx, cy, r * 0.42, darker(iris, 0.5), outline=None, shade=False)
    cv.circle(cx - r * 0.15, cy - r * 0.18, r * 0.15, (255, 255, 255), outline=None, shade=False)


def sweat(cv, x, y, s=1.0):
    pts = [(x, y - 6 * s), (x + 3.6 * s, y + 1.5 * s), (x, y + 4.5 * s), (x - 3.6 * s, y + 1.5 * s)]
    cv.blob(pts, (150, 210, 255), steps=8, width=1.0, shade=False, light=None)
    cv.flat(("ellipse", (x - 1.6 * s, y - 0.5 * s, x - 0.2 * s, y + 2 * s)), (255, 255, 255))


def anger_mark(cv, x, y, s=1.0, col=(235, 60, 70)):
    """The cartoon vein mark: four arcs bulging towards a centre, white-edged."""
    r = 3.2 * s
    arcs = []
    for a in (45, 135, 225, 315):
        import math
        cx, cy = x + math.cos(math.radians(a)) * r * 1.25, y + math.sin(math.radians(a)) * r * 1.25
        arcs.append(arc_pts(cx, cy, r, r, a + 180 - 55, a + 180 + 55, 10))
    for pts in arcs:
        cv.stroke(pts, (255, 255, 255), 3.4 * s)
    for pts in arcs:
        cv.stroke(pts, col, 1.7 * s)


def blush(cv, x, y, rx=5.0, ry=2.6, opacity=0.55):
    cv.soft(("ellipse", (x - rx, y - ry, x + rx, y + ry)), BLUSH, 0.8, opacity)


def sparkles(cv, pts, col=(255, 220, 80)):
    for (x, y, r) in pts:
        cv.poly(star_pts(x, y, r, r * 0.4, 4, -90), col, width=0.9, shade=False)


def limb(cv, a, b, r, fill, width=1.4, shade=None):
    """A rounded limb (capsule) from a to b with radius r."""
    import math
    (x0, y0), (x1, y1) = a, b
    ang = math.atan2(y1 - y0, x1 - x0)
    nx, ny = -math.sin(ang), math.cos(ang)
    pts = []
    for i in range(13):
        t = math.pi / 2 + math.pi * i / 12
        pts.append((x0 + r * math.cos(ang + t), y0 + r * math.sin(ang + t)))
    for i in range(13):
        t = -math.pi / 2 + math.pi * i / 12
        pts.append((x1 + r * math.cos(ang + t), y1 + r * math.sin(ang + t)))
    return cv.poly(pts, fill, width=width, shade=shade)


# --------------------------------------------------------------- the student
JK_HAIR = (92, 58, 50)
JK_HAIR_LIGHT = (150, 100, 84)
JK_NAVY = (48, 62, 120)
JK_RED = (228, 62, 74)
JK_BLOUSE = (250, 250, 255)
JK_IRIS = (120, 70, 60)


def jk(mood):
    cv = Canvas(W, H, SS)
    cx = 50
    # ponytail behind, to the right
    cv.blob([(66, 34), (84, 30), (94, 48), (94, 78), (88, 104), (82, 112), (84, 90), (80, 62), (70, 46)],
            JK_HAIR, light=None)
    cv.stroke([(84, 42), (90, 66), (87, 96)], darker(JK_HAIR, 0.3), 1.0, smooth=True)
    # back hair
    cv.blob([(50, 22), (78, 30), (88, 58), (86, 92), (80, 108), (62, 104), (38, 104), (20, 108),
             (14, 92), (12, 58), (22, 30)], JK_HAIR, light=None)

    # legs and shoes
    for x in (44, 56):
        limb(cv, (x, 182), (x, 228), 4.6, SKIN, shade=SKIN_SH)
        cv.rrect((x - 5, 206, x + 5, 236), 3, JK_NAVY, width=1.3)
    cv.blob([(34, 236), (44, 231), (49, 236), (49, 244), (33, 244)], (122, 74, 52), steps=6, width=1.4)
    cv.blob([(51, 236), (56, 231), (66, 236), (67, 244), (51, 244)], (122, 74, 52), steps=6, width=1.4)

    # arms behind the body for relaxed poses
    arm = {"a": "down", "b": "up", "c": "up2", "d": "cheek", "e": "hips"}[mood]

    def sleeve_arm(sh, el, hand, front=True):
        limb(cv, sh, el, 6.0, JK_BLOUSE, shade=(206, 212, 232))
        limb(cv, el, hand, 4.4, SKIN, shade=SKIN_SH)
        cv.rrect((el[0] - 6.2, el[1] - 3.2, el[0] + 6.2, el[1] + 3.2), 2.5, JK_NAVY, width=1.1)
        cv.circle(hand[0], hand[1], 4.8, SKIN, shade=SKIN_SH, width=1.3)

    if arm == "hips":
        sleeve_arm((32, 114), (22, 140), (34, 156))
        sleeve_arm((68, 114), (78, 140), (66, 156))

    # skirt
    cv.poly([(34, 150), (66, 150), (77, 190), (23, 190)], JK_NAVY, width=1.6)
    for x0, x1 in ((42, 38), (50, 50), (58, 62)):
        cv.stroke([(x0, 156), (x1, 189)], darker(JK_NAVY, 0.45), 1.0)
    # blouse
    cv.blob([(33, 110), (50, 107), (67, 110), (70, 124), (67, 156), (50, 158), (33, 156), (30, 124)],
            JK_BLOUSE, shade=(206, 212, 232), steps=8)
    # sailor collar with its white stripe
    col_pts = [(28, 112), (40, 106), (50, 124), (60, 106), (72, 112), (67, 122), (50, 142), (33, 122)]
    cv.poly(col_pts, JK_NAVY, width=1.4)
    cv.stroke([(31, 114), (50, 136), (69, 114)], (250, 250, 255), 1.1)
    # scarf bow
    cv.poly([(50, 133), (38, 127), (39, 141)], JK_RED, width=1.2)
    cv.poly([(50, 133), (62, 127), (61, 141)], JK_RED, width=1.2)
    cv.poly([(48, 134), (43, 152), (49, 148)], JK_RED, width=1.1)
    cv.poly([(52, 134), (57, 152), (51, 148)], JK_RED, width=1.1)
    cv.circle(50, 134, 3.4, darker(JK_RED, 0.1), width=1.1)

    if arm == "down":
        sleeve_arm((32, 114), (28, 138), (28, 160))
        sleeve_arm((68, 114), (72, 138), (72, 160))
    elif arm == "up":      # happy: one fist up
        sleeve_arm((32, 114), (28, 138), (28, 160))
        sleeve_arm((68, 114), (82, 104), (84, 84))
    elif arm == "up2":     # surprised: both hands up
        sleeve_arm((32, 114), (16, 108), (16, 90))
        sleeve_arm((68, 114), (84, 108), (84, 90))
    elif arm == "cheek":   # troubled: a hand at the cheek
        sleeve_arm((32, 114), (28, 138), (28, 160))
        sleeve_arm((68, 114), (78, 112), (70, 94))

    # neck and head
    cv.rrect((44, 94, 56, 110), 3, SKIN, shade=SKIN_SH, width=1.3)
    cv.flat(("ellipse", (43, 104, 57, 110)), SKIN_SH, opacity=0.8)
    face = [(50, 36), (72, 44), (79, 64), (76, 84), (64, 97), (50, 101), (36, 97), (24, 84), (21, 64), (28, 44)]
    cv.blob(face, SKIN, shade=SKIN_SH, shade_off=(-3, -2.5), shade_blur=1.6)
    # ears hidden under side locks; side locks
    cv.blob([(22, 52), (28, 60), (26, 86), (21, 100), (15, 86), (15, 62)], JK_HAIR, width=1.4, light=None)
    cv.blob([(78, 52), (72, 60), (74, 86), (79, 100), (85, 86), (85, 62)], JK_HAIR, width=1.4, light=None)

    # face
    ey = 71
    if mood == "a":
        eye_open(cv, 38, ey, 6, 7.4, JK_IRIS, 0.6)
        eye_open(cv, 62, ey, 6, 7.4, JK_IRIS, -0.6)
        cv.stroke([(32, 59), (38, 57.5), (44, 59)], JK_HAIR, 1.4, smooth=True)
        cv.stroke([(56, 59), (62, 57.5), (68, 59)], JK_HAIR, 1.4, smooth=True)
        cv.stroke(arc_pts(50, 86, 4.5, 2.6, 20, 160, 10), INK, 1.3)
        blush(cv, 30, 82, opacity=0.4)
        blush(cv, 70, 82, opacity=0.4)
    elif mood == "b":
        eye_happy(cv, 38, ey, 6.5, 6)
        eye_happy(cv, 62, ey, 6.5, 6)
        cv.stroke([(32, 58), (38, 56), (44, 58)], JK_HAIR, 1.4, smooth=True)
        cv.stroke([(56, 58), (62, 56), (68, 58)], JK_HAIR, 1.4, smooth=True)
        mouth = arc_pts(50, 83, 7, 8, 0, 180, 14)
        cv.poly(mouth, (190, 60, 70), width=1.3, shade=False)
        cv.flat(("ellipse", (45, 86, 55, 91)), (255, 140, 140))
        blush(cv, 29, 81, 6, 3, 0.75)
        blush(cv, 71, 81, 6, 3, 0.75)
        sparkles(cv, [(90, 70, 5), (12, 40, 4)])
    elif mood == "c":
        eye_round(cv, 38, ey, 6.6, JK_IRIS)
        eye_round(cv, 62, ey, 6.6, JK_IRIS)
        cv.stroke([(32, 55), (38, 52), (44, 55)], JK_HAIR, 1.4, smooth=True)
        cv.stroke([(56, 55), (62, 52), (68, 55)], JK_HAIR, 1.4, smooth=True)
        cv.ellipse((46, 84, 54, 94), (170, 50, 64), width=1.3, shade=False)
        blush(cv, 29, 82, opacity=0.35)
        blush(cv, 71, 82, opacity=0.35)
        for (a, b) in (((14, 38), (8, 32)), ((86, 38), (92, 32)), ((50, 22), (50, 14))):
            cv.stroke([a, b], (240, 120, 60), 1.6)
    elif mood == "d":
        eye_open(cv, 38, ey + 1, 6, 6.6, JK_IRIS, 0.4)
        eye_open(cv, 62, ey + 1, 6, 6.6, JK_IRIS, -0.4)
        cv.stroke([(31, 60), (44, 55)], JK_HAIR, 1.5)
        cv.stroke([(56, 55), (69, 60)], JK_HAIR, 1.5)
        cv.stroke([(44, 88), (47, 86), (50, 88), (53, 86), (56, 88)], INK, 1.3, smooth=True)
        blush(cv, 30, 82, opacity=0.3)
        sweat(cv, 80, 56, 1.4)
    elif mood == "e":
        eye_open(cv, 38, ey + 1, 6, 6.2, JK_IRIS, 0.8)
        eye_open(cv, 62, ey + 1, 6, 6.2, JK_IRIS, -0.8)
        cv.stroke([(31, 58), (45, 64)], JK_HAIR, 1.9)
        cv.stroke([(55, 64), (69, 58)], JK_HAIR, 1.9)
        cv.poly([(43, 90), (50, 86), (57, 90), (50, 89)], (190, 60, 70), width=1.2, shade=False)
        blush(cv, 30, 83, 6, 3, 0.6)
        blush(cv, 70, 83, 6, 3, 0.6)
        anger_mark(cv, 22, 40, 1.7)

    # bangs over the forehead
    bang = [(18, 66), (20, 44), (34, 28), (50, 24), (66, 28), (80, 44), (82, 66), (76, 52), (70, 60),
            (66, 46), (58, 56), (52, 44), (44, 56), (38, 46), (32, 58), (26, 50)]
    cv.poly(catmull(bang, True, 6), JK_HAIR, width=1.5, light=None, shade_off=(-1, -2))
    cv.stroke([(30, 36), (42, 30)], JK_HAIR_LIGHT, 1.6, opacity=0.8)
    cv.stroke([(58, 30), (68, 34)], JK_HAIR_LIGHT, 1.4, opacity=0.7)
    # hair tie of the ponytail
    cv.circle(78, 32, 3.5, JK_RED, width=1.1)
    if arm == "cheek":
        cv.circle(70, 94, 4.8, SKIN, shade=SKIN_SH, width=1.3)
    return cv.finish(size=(W * SCALE, H * SCALE))


# --------------------------------------------------------------- the engineer
EN_HAIR = (196, 104, 48)
EN_SUIT = (52, 138, 150)
EN_IRIS = (60, 110, 150)
EN_BELT = (240, 190, 60)
STEEL = (190, 198, 210)


def wrench(cv, a, b, r=3.0):
    """A spanner from grip a to head b."""
    import math
    limb(cv, a, b, r, STEEL, width=1.3, shade=(140, 150, 166))
    ang = math.atan2(b[1] - a[1], b[0] - a[0])
    hx, hy = b[0] + math.cos(ang) * 4, b[1] + math.sin(ang) * 4
    cv.circle(hx, hy, 7.0, STEEL, width=1.3, shade=(140, 150, 166))
    # the jaw opening
    ox, oy = hx + math.cos(ang) * 4, hy + math.sin(ang) * 4
    cv.circle(ox, oy, 3.6, (0, 0, 0, 0), outline=None, shade=False)
    jaw = cv.shape_mask(("ellipse", (ox - 3.4, oy - 3.4, ox + 3.4, oy + 3.4)))
    cv.im.putalpha(__import__("PIL.ImageChops", fromlist=["x"]).subtract(cv.im.getchannel("A"), jaw))
    cv.stroke(arc_pts(ox, oy, 3.6, 3.6, 0, 360, 16), INK, 1.0)


def engineer(mood):
    cv = Canvas(W, H, SS)
    # legs (trousers of the coverall) and boots
    for x in (41, 59):
        limb(cv, (x, 170), (x, 230), 7.0, EN_SUIT, shade=darker(EN_SUIT, 0.3))
    cv.blob([(30, 234), (42, 227), (50, 232), (50, 246), (29, 246)], (96, 80, 70), steps=6, width=1.4)
    cv.blob([(50, 232), (58, 227), (70, 234), (71, 246), (50, 246)], (96, 80, 70), steps=6, width=1.4)

    def arm(sh, el, hand, fist=True):
        limb(cv, sh, el, 6.6, EN_SUIT, shade=darker(EN_SUIT, 0.3))
        limb(cv, el, hand, 5.0, SKIN, shade=SKIN_SH)
        cv.rrect((el[0] - 6.8, el[1] - 3.4, el[0] + 6.8, el[1] + 3.4), 2.5, lighter(EN_SUIT, 0.2), width=1.1)
        cv.circle(hand[0], hand[1], 5.4, SKIN, shade=SKIN_SH, width=1.3)

    # torso of the coverall
    cv.blob([(29, 112), (50, 108), (71, 112), (74, 130), (70, 172), (50, 176), (30, 172), (26, 130)],
            EN_SUIT, steps=8)
    cv.poly([(44, 108), (50, 122), (56, 108)], (250, 250, 250), width=1.2, shade=False)  # T-shirt
    cv.stroke([(50, 122), (50, 160)], darker(EN_SUIT, 0.4), 1.1)                         # zip
    cv.rrect((55, 128, 66, 140), 2, lighter(EN_SUIT, 0.15), width=1.1, shade=False)     # pocket
    cv.stroke([(58, 126), (58, 134)], (230, 80, 70), 1.4)                                 # pen
    cv.rrect((27, 156, 73, 166), 2.5, EN_BELT, width=1.3, shade=darker(EN_BELT, 0.25))
    cv.rrect((46, 155, 54, 167), 1.5, (200, 200, 210), width=1.1, shade=False)
    cv.rrect((62, 158, 72, 176), 2, (150, 96, 60), width=1.1)                             # tool pouch

    if mood == "a":     # wrench resting on the shoulder
        arm((30, 116), (24, 142), (28, 166))
        wrench(cv, (72, 100), (86, 76))
        arm((70, 116), (80, 130), (72, 104))
    elif mood == "b":   # thumbs up
        arm((30, 116), (24, 142), (28, 166))
        arm((70, 116), (84, 104), (84, 84))
        cv.rrect((82, 70, 87, 82), 2.4, SKIN, shade=False, width=1.2)
    else:               # surprised: hands up, wrench in the air
        wrench(cv, (88, 88), (92, 62))
        arm((30, 116), (16, 110), (14, 90))
        arm((70, 116), (84, 110), (88, 90))

    # head
    cv.rrect((44, 96, 56, 112), 3, SKIN, shade=SKIN_SH, width=1.3)
    cv.circle(21, 70, 5.5, SKIN, shade=SKIN_SH, width=1.3)
    cv.circle(79, 70, 5.5, SKIN, shade=SKIN_SH, width=1.3)
    face = [(50, 38), (72, 44), (78, 64), (76, 84), (64, 97), (50, 101), (36, 97), (24, 84), (22, 64), (28, 44)]
    cv.blob(face, SKIN, shade=SKIN_SH, shade_off=(-3, -2.5), shade_blur=1.6)
    ey = 72
    if mood == "a":
        eye_open(cv, 38, ey, 5.4, 6.4, EN_IRIS, 0.5)
        eye_open(cv, 62, ey, 5.4, 6.4, EN_IRIS, -0.5)
        cv.stroke([(31, 59), (44, 58)], darker(EN_HAIR, 0.3), 2.0)
        cv.stroke([(56, 58), (69, 59)], darker(EN_HAIR, 0.3), 2.0)
        cv.stroke([(43, 88), (50, 90), (58, 86)], INK, 1.4, smooth=True)  # confident smirk
    elif mood == "b":
        eye_happy(cv, 38, ey, 6, 5.5)
        eye_happy(cv, 62, ey, 6, 5.5)
        cv.stroke([(31, 57), (44, 55)], darker(EN_HAIR, 0.3), 2.0)
        cv.stroke([(56, 55), (69, 57)], darker(EN_HAIR, 0.3), 2.0)
        m = arc_pts(50, 84, 8, 8, 0, 180, 14)
        cv.poly(m, (190, 60, 70), width=1.3, shade=False)
        cv.flat(("rect", (43, 84, 57, 87)), (255, 255, 255))
        blush(cv, 29, 82, 5, 2.5, 0.45)
        blush(cv, 71, 82, 5, 2.5, 0.45)
        sparkles(cv, [(92, 60, 5), (74, 62, 3)])
    else:
        eye_round(cv, 38, ey, 6.4, EN_IRIS)
        eye_round(cv, 62, ey, 6.4, EN_IRIS)
        cv.stroke([(31, 54), (38, 51), (44, 54)], darker(EN_HAIR, 0.3), 2.0, smooth=True)
        cv.stroke([(56, 54), (62, 51), (69, 54)], darker(EN_HAIR, 0.3), 2.0, smooth=True)
        cv.ellipse((45, 84, 55, 96), (170, 50, 64), width=1.3, shade=False)
        sweat(cv, 20, 50, 1.3)
    # spiky hair
    hair = [(20, 66), (14, 50), (22, 44), (16, 30), (30, 32), (32, 18), (44, 26), (52, 12), (58, 26),
            (70, 18), (70, 32), (84, 30), (78, 44), (86, 50), (80, 66), (76, 52), (64, 50), (50, 52),
            (36, 50), (24, 52)]
    cv.poly(catmull(hair, True, 5), EN_HAIR, width=1.5, light=None, shade_off=(-1, -2))
    cv.stroke([(34, 30), (44, 32)], lighter(EN_HAIR, 0.4), 1.5, opacity=0.8)
    # goggles on the forehead
    cv.rrect((18, 40, 82, 47), 3, (70, 70, 80), width=1.2, shade=False)
    for gx in (37, 63):
        cv.circle(gx, 43, 8, (230, 140, 50), width=1.4, shade=False)
        cv.circle(gx, 43, 5.6, (150, 220, 240), width=1.0, shade=False)
        cv.flat(("ellipse", (gx - 4, 39.5, gx - 0.5, 42.5)), (255, 255, 255), 0.9)
    if mood == "b":
        cv.rrect((82, 70, 87, 82), 2.4, SKIN, shade=False, width=1.2)
    return cv.finish(size=(W * SCALE, H * SCALE))


# --------------------------------------------------------------- the robot
RB_BODY = (236, 242, 250)
RB_SHADE = (186, 198, 220)
RB_BLUE = (70, 140, 230)
RB_ORANGE = (255, 150, 60)
RB_SCREEN = (28, 40, 72)
LED = (110, 236, 255)


def glow(cv, pts, col=LED, width=2.4, smooth=False):
    cv.stroke(pts, col, width * 2.6, smooth=smooth, opacity=0.25)
    cv.stroke(pts, col, width, smooth=smooth)


def robot(mood):
    cv = Canvas(W, H, SS)
    led = {"e": (255, 120, 110)}.get(mood, LED)
    # legs and feet
    for x in (40, 60):
        limb(cv, (x, 176), (x, 226), 5.0, (160, 170, 190), shade=(120, 130, 150))
    cv.blob([(26, 238), (34, 226), (46, 226), (50, 236), (50, 246), (26, 246)], RB_BODY, steps=6,
            shade=RB_SHADE, width=1.5)
    cv.blob([(50, 236), (54, 226), (66, 226), (74, 238), (74, 246), (50, 246)], RB_BODY, steps=6,
            shade=RB_SHADE, width=1.5)
    cv.rrect((27, 240, 49, 246), 2, RB_BLUE, width=1.1, shade=False)
    cv.rrect((51, 240, 73, 246), 2, RB_BLUE, width=1.1, shade=False)

    def arm(sh, hand):
        limb(cv, sh, hand, 4.2, (160, 170, 190), shade=(120, 130, 150))
        cv.circle(sh[0], sh[1], 7, RB_BODY, shade=RB_SHADE, width=1.4)
        cv.circle(hand[0], hand[1], 7.5, RB_BODY, shade=RB_SHADE, width=1.5)
        cv.circle(hand[0], hand[1], 3, RB_BLUE, width=1.0, shade=False)

    if mood == "e":      # fists out, stamping
        arm((24, 120), (10, 146))
        arm((76, 120), (90, 146))
    # body
    cv.rrect((24, 104, 76, 182), 16, RB_BODY, shade=RB_SHADE, shade_off=(-4, -3), shade_blur=2)
    cv.rrect((33, 118, 67, 150), 7, RB_BLUE, width=1.3, shade=darker(RB_BLUE, 0.3))
    heart = {"b": (255, 110, 140), "e": (255, 90, 80)}.get(mood, (255, 214, 90))
    cv.circle(50, 134, 7.5, heart, width=1.2, shade=False)
    cv.flat(("ellipse", (45.5, 129, 49, 132)), (255, 255, 255), 0.9)
    for i, c in enumerate(((255, 110, 110), (255, 210, 80), (110, 220, 130))):
        cv.circle(40 + i * 10, 162, 2.6, c, width=0.9, shade=False)
    if mood == "a":
        arm((24, 120), (18, 160))
        arm((76, 120), (82, 160))
    elif mood == "b":      # waving
        arm((24, 120), (18, 160))
        arm((76, 120), (88, 92))
    elif mood == "c":      # hands up in surprise
        arm((24, 120), (12, 96))
        arm((76, 120), (88, 96))
    elif mood == "d":      # scratching the head
        arm((24, 120), (18, 160))
        arm((76, 120), (84, 78))
    # neck
    cv.rrect((42, 94, 58, 108), 3, (160, 170, 190), width=1.3, shade=False)
    # antenna
    cv.stroke([(50, 34), (50, 14)], INK, 3.2)
    cv.stroke([(50, 34), (50, 14)], (170, 180, 200), 1.6)
    cv.circle(50, 12, 5.5, RB_ORANGE if mood != "e" else (255, 80, 70), width=1.3,
              light=(255, 230, 180))
    # ear discs
    for x in (16, 84):
        cv.rrect((x - 6, 52, x + 6, 76), 5, RB_BLUE, width=1.3, shade=darker(RB_BLUE, 0.3))
    # head
    cv.rrect((16, 30, 84, 98), 20, RB_BODY, shade=RB_SHADE, shade_off=(-4, -3), shade_blur=2)
    scr = (24, 40, 76, 88)
    cv.rrect(scr, 12, RB_SCREEN if mood != "e" else (70, 30, 44), width=1.3, shade=False)
    cv.flat(("rrect", (28, 43, 48, 50), 3), (255, 255, 255), 0.18)
    ey = 62
    if mood == "a":
        for x in (38, 62):
            glow(cv, [(x, ey - 4), (x, ey + 4)], led, 4.2)
        glow(cv, arc_pts(50, 74, 6, 3.4, 20, 160, 10), led, 2.2)
    elif mood == "b":
        for x in (38, 62):
            glow(cv, arc_pts(x, ey + 3, 5.5, 5.5, 200, 340, 10), led, 2.4)
        glow(cv, arc_pts(50, 73, 7, 6, 0, 180, 12), led, 2.4)
        for x in (30, 70):
            cv.soft(("ellipse", (x - 4, 74, x + 4, 78)), (255, 120, 160), 0.6, 0.9)
        sparkles(cv, [(92, 40, 5), (8, 36, 4)])
    elif mood == "c":
        for x in (37, 63):
            glow(cv, arc_pts(x, ey, 6, 6, 0, 360, 20), led, 2.2)
        glow(cv, arc_pts(50, 78, 3, 3.4, 0, 360, 14), led, 2.0)
        cv.rrect((88, 10, 94, 30), 3, (255, 90, 80), width=1.2, shade=False)
        cv.circle(91, 36, 3.2, (255, 90, 80), width=1.2, shade=False)
    elif mood == "d":
        glow(cv, [(31, 58), (43, 53)], led, 2.4)
        glow(cv, [(57, 53), (69, 58)], led, 2.4)
        for x in (37, 63):
            glow(cv, [(x, ey + 2), (x, ey + 5)], led, 3.6)
        glow(cv, [(42, 78), (46, 75), (50, 78), (54, 75), (58, 78)], led, 2.0)
        sweat(cv, 10, 38, 1.5)
    elif mood == "e":
        glow(cv, [(30, 55), (44, 62)], led, 3.0)
        glow(cv, [(56, 62), (70, 55)], led, 3.0)
        glow(cv, [(41, 79), (45, 74), (50, 79), (55, 74), (59, 79)], led, 2.2)
        for (x, y) in ((10, 26), (90, 26)):
            cv.blob([(x - 5, y + 3), (x - 4, y - 3), (x, y - 6), (x + 4, y - 3), (x + 5, y + 3), (x, y + 5)],
                    (245, 245, 250), steps=6, width=1.1, shade=False)
    return cv.finish(size=(W * SCALE, H * SCALE))


# --------------------------------------------------------------- the chihuahua
DOG = (226, 170, 110)
DOG_SH = (190, 128, 80)
DOG_CREAM = (252, 232, 200)
DOG_EAR_IN = (250, 170, 160)


def chihuahua():
    cv = Canvas(W, H, SS)
    # tail curling up on the right
    cv.stroke([(72, 224), (90, 214), (94, 192), (84, 184)], INK, 8.4, smooth=True)
    cv.stroke([(72, 224), (90, 214), (94, 192), (84, 184)], DOG, 5.6, smooth=True)
    # hind leg and body, sitting
    cv.blob([(38, 160), (60, 150), (78, 170), (84, 204), (80, 236), (60, 246), (36, 246), (30, 210)],
            DOG, shade=DOG_SH, steps=8, shade_off=(-4, -3), shade_blur=2)
    cv.blob([(62, 206), (80, 212), (84, 232), (74, 246), (56, 246), (54, 226)], DOG, shade=DOG_SH, steps=8)
    cv.blob([(36, 170), (50, 166), (54, 200), (46, 226), (34, 210)], DOG_CREAM, outline=None, shade=False)
    # front legs with little paws
    for x in (38, 52):
        limb(cv, (x, 196), (x, 238), 5.0, DOG, shade=DOG_SH)
        cv.blob([(x - 7, 246), (x - 6, 238), (x + 1, 235), (x + 6, 240), (x + 6, 246)], DOG_CREAM, steps=6,
                width=1.3, shade=False)
    # collar and tag
    cv.blob([(32, 152), (50, 158), (68, 150), (70, 158), (50, 166), (30, 160)], (230, 60, 70), steps=6,
            width=1.3, shade=False)
    cv.circle(44, 168, 4.6, (255, 210, 70), width=1.2, light=(255, 245, 200))
    # ears: big, upright, turned to the left
    cv.poly(catmull([(22, 118), (6, 82), (12, 76), (40, 100)], True, 6), DOG, shade=DOG_SH)
    cv.poly(catmull([(22, 112), (12, 86), (34, 102)], True, 6), DOG_EAR_IN, outline=None, shade=False)
    cv.poly(catmull([(62, 100), (92, 74), (96, 80), (82, 118)], True, 6), DOG, shade=DOG_SH)
    cv.poly(catmull([(68, 102), (90, 82), (80, 112)], True, 6), DOG_EAR_IN, outline=None, shade=False)
    # head (apple-shaped), muzzle to the left
    cv.blob([(50, 94), (70, 100), (80, 120), (76, 142), (60, 154), (38, 154), (24, 146), (20, 126),
             (28, 104)], DOG, shade=DOG_SH, steps=8, shade_off=(-4, -3), shade_blur=2)
    cv.blob([(14, 136), (22, 126), (38, 128), (46, 140), (38, 152), (20, 152)], DOG_CREAM, steps=8,
            shade=(236, 204, 170))
    cv.flat(("ellipse", (40, 96, 56, 108)), DOG_CREAM, 0.8)   # blaze on the forehead
    # nose and a cheeky grin
    cv.ellipse((11, 130, 21, 137), (60, 40, 46), width=1.0, shade=False)
    cv.flat(("ellipse", (13, 131, 16, 133)), (255, 255, 255), 0.8)
    cv.stroke([(18, 144), (26, 147), (36, 143)], INK, 1.4, smooth=True)
    cv.poly([(24, 146), (30, 147), (28, 153)], (255, 120, 140), width=1.1, shade=False)  # tongue tip
    cv.poly([(33, 144), (35, 147), (36, 143.5)], (255, 255, 255), width=0.8, shade=False)  # tooth
    # big glossy eyes, half-lidded: a cheeky look
    for (x, y, r) in ((34, 120, 8.0), (60, 118, 7.0)):
        cv.circle(x, y, r, (48, 30, 36), width=1.3, shade=False)
        cv.flat(("ellipse", (x - r * 0.55, y - r * 0.55, x - r * 0.05, y - r * 0.05)), (255, 255, 255))
        cv.flat(("ellipse", (x + r * 0.2, y + r * 0.25, x + r * 0.5, y + r * 0.55)), (255, 255, 255), 0.8)
        cv.flat(("rect", (x - r - 1, y - r - 1, x + r + 1, y - r * 0.25)), DOG)
        cv.stroke([(x - r - 0.5, y - r * 0.25), (x + r + 0.5, y - r * 0.25)], INK, 1.8)
    # brows: one raised, the cheeky look
    cv.stroke([(26, 106), (34, 103), (41, 106)], DOG_SH, 2.0, smooth=True)
    cv.stroke([(54, 109), (62, 107), (68, 110)], DOG_SH, 2.0, smooth=True)
    blush(cv, 48, 134, 4, 2, 0.4)
    return cv.finish(size=(W * SCALE, H * SCALE))


CAST = {
    "roboa": lambda: robot("a"), "robob": lambda: robot("b"), "roboc": lambda: robot("c"),
    "robod": lambda: robot("d"), "roboe": lambda: robot("e"),
    "enga": lambda: engineer("a"), "engb": lambda: engineer("b"), "engc": lambda: engineer("c"),
    "tiwa": chihuahua,
    "jka": lambda: jk("a"), "jkb": lambda: jk("b"), "jkc": lambda: jk("c"),
    "jkd": lambda: jk("d"), "jke": lambda: jk("e"),
}

"""Small drawing kit for the game's pictures.

Everything is drawn supersampled (SS times the final size) with Pillow and
averaged down at the end, which gives clean anti-aliased outlines without any
vector library. Coordinates passed in are always final-size pixels (floats).
"""
import math

from PIL import Image, ImageChops, ImageDraw, ImageFilter, ImageFont

from faces import as_face

FONT_ROUND = "/usr/share/fonts/truetype/motoya-l-maruberi/MTLmr3m.ttf"
FONT_DISPLAY = "/usr/share/fonts/truetype/reggae/ReggaeOne-Regular.ttf"
FONT_GOTHIC = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf"

INK = (58, 40, 52)          # outline colour shared by every picture
WHITE = (255, 255, 255)


def mix(a, b, t):
    """Linear blend of two RGB(A) colours."""
    return tuple(int(round(a[i] + (b[i] - a[i]) * t)) for i in range(len(a)))


def darker(c, t=0.22):
    return mix(c[:3], (30, 20, 45), t)


def lighter(c, t=0.35):
    return mix(c[:3], (255, 255, 255), t)


def catmull(pts, closed=True, steps=10):
    """Smooth curve through the key points (uniform Catmull-Rom)."""
    n = len(pts)
    out = []
    rng = range(n) if closed else range(n - 1)
    for i in rng:
        p0 = pts[(i - 1) % n] if closed else pts[max(i - 1, 0)]
        p1 = pts[i]
        p2 = pts[(i + 1) % n]
        p3 = pts[(i + 2) % n] if closed else pts[min(i + 2, n - 1)]
        for s in range(steps):
            t = s / steps
            t2, t3 = t * t, t * t * t
            out.append(tuple(0.5 * (2 * p1[k] + (-p0[k] + p2[k]) * t
                                    + (2 * p0[k] - 5 * p1[k] + 4 * p2[k] - p3[k]) * t2
                                    + (-p0[k] + 3 * p1[k] - 3 * p2[k] + p3[k]) * t3)
                             for k in (0, 1)))
    if not closed:
        out.append(pts[-1])
    return out


def mirror_x(pts, cx):
    return [(2 * cx - x, y) for (x, y) in pts]


def arc_pts(cx, cy, rx, ry, a0, a1, steps=24):
    """Points along an elliptical arc, angles in degrees (0 = right, 90 = down)."""
    return [(cx + rx * math.cos(math.radians(a0 + (a1 - a0) * i / steps)),
             cy + ry * math.sin(math.radians(a0 + (a1 - a0) * i / steps)))
            for i in range(steps + 1)]


def star_pts(cx, cy, r1, r2, n=5, rot=-90):
    pts = []
    for i in range(2 * n):
        r = r1 if i % 2 == 0 else r2
        a = math.radians(rot + 180.0 * i / n)
        pts.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    return pts


class Canvas:
    def __init__(self, w, h, ss=4, bg=None):
        self.w, self.h, self.ss = w, h, ss
        self.im = Image.new("RGBA", (w * ss, h * ss), bg if bg else (0, 0, 0, 0))
        self.dr = ImageDraw.Draw(self.im)
        self.ow = 1.6          # default outline width in final pixels

    # ----- coordinate helpers
    def S(self, v):
        return v * self.ss

    def P(self, pts):
        return [(x * self.ss, y * self.ss) for (x, y) in pts]

    def B(self, box):
        return [v * self.ss for v in box]

    # ----- masks
    def blank(self):
        return Image.new("L", self.im.size, 0)

    def shape_mask(self, shape):
        m = self.blank()
        d = ImageDraw.Draw(m)
        kind = shape[0]
        if kind == "ellipse":
            d.ellipse(self.B(shape[1]), fill=255)
        elif kind == "rrect":
            d.rounded_rectangle(self.B(shape[1]), radius=self.S(shape[2]), fill=255)
        elif kind == "rect":
            d.rectangle(self.B(shape[1]), fill=255)
        elif kind == "poly":
            d.polygon(self.P(shape[1]), fill=255)
        elif kind == "mask":
            m = shape[1]
        else:
            raise ValueError(kind)
        return m

    def outline_mask(self, shape, width):
        m = self.blank()
        d = ImageDraw.Draw(m)
        w = max(1, int(round(self.S(width))))
        kind = shape[0]
        if kind in ("ellipse", "rrect", "rect"):
            x0, y0, x1, y1 = shape[1]
            g = width / 2.0
            box = self.B((x0 - g, y0 - g, x1 + g, y1 + g))
            if kind == "ellipse":
                d.ellipse(box, outline=255, width=w)
            elif kind == "rrect":
                d.rounded_rectangle(box, radius=self.S(shape[2] + g), outline=255, width=w)
            else:
                d.rectangle(box, outline=255, width=w)
        elif kind == "poly":
            pts = self.P(shape[1])
            d.line(pts + pts[:2], fill=255, width=w, joint="curve")
            r = w / 2.0
            for (x, y) in pts[:1]:
                d.ellipse((x - r, y - r, x + r, y + r), fill=255)
        elif kind == "mask":
            src = shape[1]
            grow = src.filter(ImageFilter.MaxFilter(self._odd(w)))
            m = ImageChops.subtract(grow, src)
            m = ImageChops.lighter(m, ImageChops.subtract(src, src.filter(ImageFilter.MinFilter(3))))
        return m

    @staticmethod
    def _odd(v):
        v = int(v)
        return v + 1 if v % 2 == 0 else v

    def paint(self, mask, colour, opacity=1.0):
        """Composite a flat colour through a mask."""
        if opacity < 1.0:
            mask = mask.point(lambda v: int(v * opacity))
        if len(colour) == 4:
            a = colour[3] / 255.0
            mask = mask.point(lambda v: int(v * a))
            colour = colour[:3]
        layer = Image.new("RGBA", self.im.size, colour + (255,))
        # alpha-composite so transparent areas gain alpha correctly
        layer.putalpha(mask)
        self.im.alpha_composite(layer)

    def shade_in(self, mask, colour, dx, dy, blur=2.0, opacity=1.0):
        """Soft crescent inside the mask, on the side away from the light.

        The crescent is the part of the shape that a copy moved by (dx, dy)
        no longer covers; blurring it and clipping it back to the shape gives
        the soft cel shading used on every character and prop."""
        bbox = mask.getbbox()
        if not bbox:
            return
        pad = int(self.S(abs(dx) + abs(dy) + blur * 3)) + 2
        x0, y0 = max(0, bbox[0] - pad), max(0, bbox[1] - pad)
        x1, y1 = min(mask.width, bbox[2] + pad), min(mask.height, bbox[3] + pad)
        m = mask.crop((x0, y0, x1, y1))
        moved = Image.new("L", m.size, 0)
        moved.paste(m, (int(self.S(dx)), int(self.S(dy))))
        cres = ImageChops.subtract(m, moved)
        if blur > 0:
            cres = cres.filter(ImageFilter.GaussianBlur(self.S(blur)))
        cres = ImageChops.multiply(cres, m)
        if opacity < 1.0:
            cres = cres.point(lambda v: int(v * opacity))
        full = self.blank()
        full.paste(cres, (x0, y0))
        self.paint(full, colour)

    # ----- high-level parts
    def part(self, shape, fill, outline=INK, width=None, shade=None, light=None,
             shade_off=(-2.5, -2.5), light_off=(1.5, 1.5), shade_blur=1.2, clip=None):
        """Fill a shape, shade it softly, then outline it.

        shade: colour of the shadow crescent (None = a darker fill), False = none.
        clip: optional mask the whole part is limited to."""
        m = self.shape_mask(shape)
        if clip is not None:
            m = ImageChops.multiply(m, clip)
        if fill is not None:
            self.paint(m, fill)
            if shade is not False and len(fill) >= 3:
                sc = shade if shade else darker(fill, 0.28)
                # shadow lies on the side away from the upper-left light
                self.shade_in(m, sc, -shade_off[0], -shade_off[1], blur=shade_blur)
            if light:
                self.shade_in(m, light, -light_off[0], -light_off[1], blur=shade_blur * 0.8,
                              opacity=0.9)
        if outline is not None:
            om = self.outline_mask(shape, width if width is not None else self.ow)
            if clip is not None:
                om = ImageChops.multiply(om, clip)
            self.paint(om, outline)
        return m

    def ellipse(self, box, fill, **kw):
        return self.part(("ellipse", box), fill, **kw)

    def circle(self, cx, cy, r, fill, **kw):
        return self.part(("ellipse", (cx - r, cy - r, cx + r, cy + r)), fill, **kw)

    def rrect(self, box, r, fill, **kw):
        return self.part(("rrect", box, r), fill, **kw)

    def poly(self, pts, fill, **kw):
        return self.part(("poly", pts), fill, **kw)

    def blob(self, pts, fill, steps=10, **kw):
        return self.part(("poly", catmull(pts, True, steps)), fill, **kw)

    def stroke(self, pts, colour=INK, width=1.6, smooth=False, closed=False, opacity=1.0):
        """An open line with round ends (eyebrows, mouths, folds)."""
        if smooth and len(pts) > 2:
            pts = catmull(pts, closed, 10)
        m = self.blank()
        d = ImageDraw.Draw(m)
        P = self.P(pts)
        w = max(1, int(round(self.S(width))))
        if len(P) > 1:
            d.line(P, fill=255, width=w, joint="curve")
        r = w / 2.0
        for (x, y) in (P[0], P[-1]):
            d.ellipse((x - r, y - r, x + r, y + r), fill=255)
        self.paint(m, colour, opacity)

    def flat(self, shape, colour, opacity=1.0, clip=None):
        """A flat shape without outline (highlights, blush, shadows)."""
        m = self.shape_mask(shape)
        if clip is not None:
            m = ImageChops.multiply(m, clip)
        self.paint(m, colour, opacity)
        return m

    def soft(self, shape, colour, blur, opacity=1.0, clip=None):
        m = self.shape_mask(shape).filter(ImageFilter.GaussianBlur(self.S(blur)))
        if clip is not None:
            m = ImageChops.multiply(m, clip)
        self.paint(m, colour, opacity)

    # ----- text
    def font(self, path, size):
        f = as_face(path)
        return ImageFont.truetype(f.path, int(round(self.S(size))), index=f.index)

    def bold(self, path, size):
        """A face's embolden at `size`, in supersampled pixels (0 for a face with its own weight)."""
        return int(round(self.S(as_face(path).stroke(size))))

    def text_size(self, text, path, size, spacing=0):
        f = self.font(path, size)
        b = self.bold(path, size)
        x0, y0, x1, y1 = f.getbbox(text, stroke_width=b)
        return (x1 - x0) / self.ss + spacing * (len(text) - 1), (y1 - y0) / self.ss

    def text(self, xy, text, path, size, fill, stroke=0, stroke_fill=INK, anchor="mm",
             shadow=None, spacing=0):
        """Draw text; anchor 'mm' centres it on xy. spacing adds pixels between characters."""
        # refuse rather than draw a box for a character the face does not have
        as_face(path).check(text)
        f = self.font(path, size)
        if spacing:
            widths = [f.getlength(c) / self.ss for c in text]
            total = sum(widths) + spacing * (len(text) - 1)
            x = xy[0] - total / 2 if anchor[0] == "m" else xy[0]
            for c, wdt in zip(text, widths):
                self.text((x + wdt / 2, xy[1]), c, path, size, fill, stroke, stroke_fill,
                          "m" + anchor[1], shadow)
                x += wdt + spacing
            return
        # a face without a bold is thickened: its letters and its outline grow alike
        b = self.bold(path, size)
        sw = int(round(self.S(stroke))) + b
        if shadow:
            dx, dy, col = shadow
            m = self.blank()
            ImageDraw.Draw(m).text(self.P([(xy[0] + dx, xy[1] + dy)])[0], text, font=f, fill=255,
                                   anchor=anchor, stroke_width=sw, stroke_fill=255)
            self.paint(m, col)
        m = self.blank()
        ImageDraw.Draw(m).text(self.P([xy])[0], text, font=f, fill=255, anchor=anchor,
                               stroke_width=sw, stroke_fill=255)
        if sw > b:
            self.paint(m, stroke_fill)
            m2 = self.blank()
            ImageDraw.Draw(m2).text(self.P([xy])[0], text, font=f, fill=255, anchor=anchor,
                                    stroke_width=b, stroke_fill=255)
            self.paint(m2, fill)
        else:
            self.paint(m, fill)

    # ----- gradients and images
    def vgradient(self, box, stops, clip=None):
        """Vertical gradient through colour stops [(t, colour), ...] inside box."""
        x0, y0, x1, y1 = [int(round(v)) for v in self.B(box)]
        h = max(1, y1 - y0)
        col = Image.new("RGB", (1, h))
        px = col.load()
        for y in range(h):
            t = y / max(1, h - 1)
            for i in range(len(stops) - 1):
                if stops[i][0] <= t <= stops[i + 1][0]:
                    u = (t - stops[i][0]) / max(1e-9, stops[i + 1][0] - stops[i][0])
                    px[0, y] = mix(stops[i][1], stops[i + 1][1], u)
                    break
        layer = Image.new("RGBA", self.im.size, (0, 0, 0, 0))
        layer.paste(col.resize((x1 - x0, h)).convert("RGBA"), (x0, y0))
        if clip is not None:
            a = ImageChops.multiply(layer.getchannel("A"), clip)
            layer.putalpha(a)
        self.im.alpha_composite(layer)

    def paste(self, img, xy, scale=1.0):
        """Paste a finished (final-size) picture onto this canvas."""
        w, h = img.size
        big = img.resize((int(w * self.ss * scale), int(h * self.ss * scale)), Image.LANCZOS)
        layer = Image.new("RGBA", self.im.size, (0, 0, 0, 0))
        layer.paste(big, (int(self.S(xy[0])), int(self.S(xy[1]))))
        self.im.alpha_composite(layer)

    def finish(self, opaque=False, size=None):
        """Average down to the final size (premultiplied, so edges keep their colour)."""
        size = size or (self.w, self.h)
        small = self.im.convert("RGBa").resize(size, Image.BOX).convert("RGBA")
        if opaque:
            return small.convert("RGB")
        # transparent pixels carry black so that they compress well and never tint edges
        a = small.getchannel("A")
        cut = a.point(lambda v: 255 if v > 0 else 0)
        black = Image.new("RGBA", small.size, (0, 0, 0, 0))
        return Image.composite(small, black, cut)


def outlined_text_image(text, path, size, fill, stroke, stroke_fill, pad=6, ss=4, shadow=None,
                        spacing=0):
    """Tight picture of a text label (used for compositions)."""
    cv = Canvas(1, 1, ss)
    tw, th = cv.text_size(text, path, size, spacing)
    w = int(tw + 2 * stroke + 2 * pad)
    h = int(th + 2 * stroke + 2 * pad + size * 0.3)
    cv = Canvas(w, h, ss)
    cv.text((w / 2, h / 2), text, path, size, fill, stroke, stroke_fill, shadow=shadow,
            spacing=spacing)
    return cv.finish()

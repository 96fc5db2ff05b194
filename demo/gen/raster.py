"""A small scanline rasteriser for the demo's art, standard library only.

Pixels are premultiplied RGBA in one bytearray. A fill with a constant colour
over a run of pixels is four bytes.translate() calls on strided slices, so
the cost is per run, not per pixel; only the anti-aliased fringe of a shape
(a pixel or two per edge and row) is blended pixel by pixel. Coverage comes
from SUB sub-scanlines per row.
"""
import math
import re
import struct
import zlib

SUB = 4

_TAB = {}


def _table(pc, a):
    """Translation table: dst -> pc + dst * (255 - a) / 255."""
    key = (pc << 8) | a
    t = _TAB.get(key)
    if t is None:
        ia = 255 - a
        t = bytes(min(255, pc + (v * ia + 127) // 255) for v in range(256))
        _TAB[key] = t
    return t


def rgb(hexstr):
    h = hexstr.lstrip('#')
    return (int(h[0:2], 16), int(h[2:4], 16), int(h[4:6], 16))


def mix(c1, c2, t):
    return tuple(a + (b - a) * t for a, b in zip(c1, c2))


def premul(col, alpha=1.0):
    """Straight (r, g, b[, a]) plus an opacity to premultiplied ints."""
    a = alpha * (col[3] / 255.0 if len(col) > 3 else 1.0)
    a = 0.0 if a < 0 else 1.0 if a > 1 else a
    pa = int(a * 255 + 0.5)
    f = pa / 255.0
    return (int(col[0] * f + 0.5), int(col[1] * f + 0.5), int(col[2] * f + 0.5), pa)


# ---------------------------------------------------------------- paints

class Solid:
    xdep = False

    def __init__(self, col, alpha=1.0):
        self.c = premul(col, alpha)

    def row(self, y):
        return self.c


class Stops:
    """Piecewise-linear colour ramp over t in 0..1: [(t, (r,g,b), alpha)]."""

    def __init__(self, stops):
        self.stops = [(s[0], s[1], s[2] if len(s) > 2 else 1.0) for s in stops]

    def at(self, t):
        st = self.stops
        if t <= st[0][0]:
            return premul(st[0][1], st[0][2])
        for (t0, c0, a0), (t1, c1, a1) in zip(st, st[1:]):
            if t <= t1:
                u = (t - t0) / (t1 - t0) if t1 > t0 else 0.0
                return premul(mix(c0, c1, u), a0 + (a1 - a0) * u)
        return premul(st[-1][1], st[-1][2])


class VGrad:
    xdep = False

    def __init__(self, y0, y1, stops):
        self.y0, self.y1, self.ramp = y0, y1, Stops(stops)
        self.cache = {}

    def row(self, y):
        return self.rowf(y + 0.5)

    def rowf(self, yf):
        k = int(yf * 4)
        c = self.cache.get(k)
        if c is None:
            t = (k / 4.0 - self.y0) / (self.y1 - self.y0) if self.y1 != self.y0 else 0
            c = self.cache[k] = self.ramp.at(t)
        return c


class Grad:
    """Linear gradient along any direction; drawn in bands of `band` pixels."""
    xdep = True

    def __init__(self, x0, y0, x1, y1, stops, band=3):
        self.x0, self.y0 = x0, y0
        dx, dy = x1 - x0, y1 - y0
        d2 = dx * dx + dy * dy or 1.0
        self.ux, self.uy = dx / d2, dy / d2
        self.ramp, self.band = Stops(stops), band
        self.q = {}

    def at(self, x, y):
        t = (x - self.x0) * self.ux + (y - self.y0) * self.uy
        k = int(t * 512)
        c = self.q.get(k)
        if c is None:
            c = self.q[k] = self.ramp.at(k / 512.0)
        return c


class Radial:
    xdep = True

    def __init__(self, cx, cy, r, stops, band=3, ry=None):
        self.cx, self.cy, self.r, self.ry = cx, cy, r, ry or r
        self.ramp, self.band = Stops(stops), band
        self.q = {}

    def at(self, x, y):
        dx, dy = (x - self.cx) / self.r, (y - self.cy) / self.ry
        k = int(math.sqrt(dx * dx + dy * dy) * 512)
        c = self.q.get(k)
        if c is None:
            c = self.q[k] = self.ramp.at(k / 512.0)
        return c


# ---------------------------------------------------------------- span sets

def sp_union(a, b):
    if not a:
        return b
    if not b:
        return a
    out = []
    for s in sorted(a + b):
        if out and s[0] <= out[-1][1]:
            if s[1] > out[-1][1]:
                out[-1] = (out[-1][0], s[1])
        else:
            out.append(s)
    return out


def sp_inter(a, b):
    out = []
    i = j = 0
    while i < len(a) and j < len(b):
        lo = max(a[i][0], b[j][0])
        hi = min(a[i][1], b[j][1])
        if lo < hi:
            out.append((lo, hi))
        if a[i][1] < b[j][1]:
            i += 1
        else:
            j += 1
    return out


def sp_sub(a, b):
    out = []
    for lo, hi in a:
        cur = lo
        for blo, bhi in b:
            if bhi <= cur or blo >= hi:
                continue
            if blo > cur:
                out.append((cur, blo))
            cur = max(cur, bhi)
        if cur < hi:
            out.append((cur, hi))
    return out


# ---------------------------------------------------------------- shapes

class Shape:
    def __or__(self, o):
        return Union([self, o])

    def __and__(self, o):
        return Inter(self, o)

    def __sub__(self, o):
        return Diff(self, o)


class Ellipse(Shape):
    def __init__(self, cx, cy, rx, ry=None):
        self.cx, self.cy, self.rx, self.ry = cx, cy, rx, (rx if ry is None else ry)
        self.bbox = (cx - rx, cy - self.ry, cx + rx, cy + self.ry)

    def spans(self, y):
        d = (y - self.cy) / self.ry
        if d <= -1.0 or d >= 1.0:
            return []
        w = self.rx * math.sqrt(1.0 - d * d)
        return [(self.cx - w, self.cx + w)]


class Rect(Shape):
    def __init__(self, x, y, w, h):
        self.bbox = (x, y, x + w, y + h)

    def spans(self, y):
        b = self.bbox
        return [(b[0], b[2])] if b[1] <= y < b[3] else []


class RoundRect(Shape):
    def __init__(self, x, y, w, h, r):
        r = min(r, w / 2.0, h / 2.0)
        self.x, self.y, self.w, self.h, self.r = x, y, w, h, r
        self.bbox = (x, y, x + w, y + h)

    def spans(self, y):
        x0, y0, x1, y1 = self.bbox
        if y < y0 or y >= y1:
            return []
        r = self.r
        d = 0.0
        if y < y0 + r:
            d = y0 + r - y
        elif y > y1 - r:
            d = y - (y1 - r)
        inset = r - math.sqrt(max(0.0, r * r - d * d)) if d else 0.0
        return [(x0 + inset, x1 - inset)]


class Poly(Shape):
    """One or more closed contours; nonzero winding."""

    def __init__(self, contours):
        if contours and isinstance(contours[0][0], (int, float)):
            contours = [contours]
        self.edges = []
        xs, ys = [], []
        for pts in contours:
            n = len(pts)
            for i in range(n):
                (xa, ya), (xb, yb) = pts[i], pts[(i + 1) % n]
                xs.append(xa)
                ys.append(ya)
                if ya == yb:
                    continue
                w = 1
                if ya > yb:
                    xa, ya, xb, yb, w = xb, yb, xa, ya, -1
                self.edges.append((ya, yb, xa, (xb - xa) / (yb - ya), w))
        self.bbox = (min(xs), min(ys), max(xs), max(ys)) if xs else (0, 0, 0, 0)
        self.by = int(math.floor(self.bbox[1]))
        rows = int(math.ceil(self.bbox[3])) - self.by + 1
        self.bucket = [[] for _ in range(max(rows, 1))]
        for e in self.edges:
            for r in range(int(math.floor(e[0])) - self.by, int(math.ceil(e[1])) - self.by + 1):
                if 0 <= r < rows:
                    self.bucket[r].append(e)

    def spans(self, y):
        r = int(y) - self.by
        if r < 0 or r >= len(self.bucket):
            return []
        xs = [(xa + (y - ya) * k, w) for ya, yb, xa, k, w in self.bucket[r] if ya <= y < yb]
        if not xs:
            return []
        xs.sort()
        out, wind, start = [], 0, 0.0
        for x, w in xs:
            if wind == 0:
                start = x
            wind += w
            if wind == 0 and x > start:
                out.append((start, x))
        return sp_union(out, []) if len(out) > 1 else out

    def transformed(self, f):
        raise NotImplementedError


class Union(Shape):
    def __init__(self, shapes):
        self.shapes = shapes
        bs = [s.bbox for s in shapes]
        self.bbox = (min(b[0] for b in bs), min(b[1] for b in bs),
                     max(b[2] for b in bs), max(b[3] for b in bs))

    def spans(self, y):
        out = []
        for s in self.shapes:
            b = s.bbox
            if b[1] <= y <= b[3]:
                out = sp_union(out, s.spans(y))
        return out


class Inter(Shape):
    def __init__(self, a, b):
        self.a, self.b = a, b
        ba, bb = a.bbox, b.bbox
        self.bbox = (max(ba[0], bb[0]), max(ba[1], bb[1]), min(ba[2], bb[2]), min(ba[3], bb[3]))

    def spans(self, y):
        return sp_inter(self.a.spans(y), self.b.spans(y))


class Diff(Shape):
    def __init__(self, a, b):
        self.a, self.b = a, b
        self.bbox = a.bbox

    def spans(self, y):
        return sp_sub(self.a.spans(y), self.b.spans(y))


# ---------------------------------------------------------------- paths

class Path:
    """Outline builder: lines, quadratic and cubic curves, flattened."""

    def __init__(self, x=None, y=None):
        self.contours = []
        self.cur = None
        if x is not None:
            self.move(x, y)

    def move(self, x, y):
        self.cur = [(x, y)]
        self.contours.append(self.cur)
        return self

    def line(self, x, y):
        self.cur.append((x, y))
        return self

    def quad(self, cx, cy, x, y, n=16):
        x0, y0 = self.cur[-1]
        for i in range(1, n + 1):
            t = i / n
            u = 1 - t
            self.cur.append((u * u * x0 + 2 * u * t * cx + t * t * x,
                             u * u * y0 + 2 * u * t * cy + t * t * y))
        return self

    def cubic(self, c1x, c1y, c2x, c2y, x, y, n=20):
        x0, y0 = self.cur[-1]
        for i in range(1, n + 1):
            t = i / n
            u = 1 - t
            a, b, c, d = u * u * u, 3 * u * u * t, 3 * u * t * t, t * t * t
            self.cur.append((a * x0 + b * c1x + c * c2x + d * x,
                             a * y0 + b * c1y + c * c2y + d * y))
        return self

    def shape(self):
        return Poly([c for c in self.contours if len(c) > 2])

    def points(self):
        return self.contours[0]


def smooth(points, closed=True, n=12, tension=0.5):
    """Catmull-Rom curve through points, as a polygon outline."""
    pts = list(points)
    out = []
    m = len(pts)
    rng = range(m) if closed else range(m - 1)
    for i in rng:
        p0 = pts[(i - 1) % m] if closed or i > 0 else pts[i]
        p1 = pts[i]
        p2 = pts[(i + 1) % m]
        p3 = pts[(i + 2) % m] if closed or i + 2 < m else p2
        for k in range(n):
            t = k / n
            t2, t3 = t * t, t * t * t
            out.append(tuple(
                tension * ((2 * b) + (-a + c) * t + (2 * a - 5 * b + 4 * c - d) * t2
                           + (-a + 3 * b - 3 * c + d) * t3)
                for a, b, c, d in zip(p0, p1, p2, p3)))
    if not closed:
        out.append(pts[-1])
    return out


def stroke_poly(points, width, closed=False):
    """A polyline widened into a polygon (mitre-less, round enough for art)."""
    hw = width if callable(width) else width / 2.0
    left, right = [], []
    n = len(points)
    for i in range(n):
        x, y = points[i]
        a = points[max(i - 1, 0)]
        b = points[min(i + 1, n - 1)]
        dx, dy = b[0] - a[0], b[1] - a[1]
        d = math.hypot(dx, dy) or 1.0
        nx, ny = -dy / d, dx / d
        w = hw(i / max(n - 1, 1)) if callable(hw) else hw
        left.append((x + nx * w, y + ny * w))
        right.append((x - nx * w, y - ny * w))
    return Poly(left + right[::-1])


def outline(points, width):
    """A closed outline as a ring polygon (nonzero winding keeps the hole)."""
    hw = width / 2.0
    n = len(points)
    left, right = [], []
    for i in range(n):
        x, y = points[i]
        a, b = points[i - 1], points[(i + 1) % n]
        dx, dy = b[0] - a[0], b[1] - a[1]
        d = math.hypot(dx, dy) or 1.0
        nx, ny = -dy / d, dx / d
        left.append((x + nx * hw, y + ny * hw))
        right.append((x - nx * hw, y - ny * hw))
    left.append(left[0])
    right.append(right[0])
    return Poly(left + right[::-1])


def taper(width):
    """Half-width profile for stroke_poly: thin at both ends."""
    return lambda t: width / 2.0 * math.sin(math.pi * min(max(t, 0.02), 0.98)) ** 0.7


def rotated(points, cx, cy, ang):
    c, s = math.cos(ang), math.sin(ang)
    return [(cx + (x - cx) * c - (y - cy) * s, cy + (x - cx) * s + (y - cy) * c) for x, y in points]


def ellipse_pts(cx, cy, rx, ry, ang=0.0, n=64):
    pts = [(cx + rx * math.cos(2 * math.pi * i / n), cy + ry * math.sin(2 * math.pi * i / n))
           for i in range(n)]
    return rotated(pts, cx, cy, ang) if ang else pts


# ---------------------------------------------------------------- canvas

_PARTIAL = re.compile(rb'[\x01-\xfe]+')


class Canvas:
    def __init__(self, w, h, fill=None, scale=1.0):
        self.w, self.h, self.s = w, h, scale
        if fill is None:
            self.px = bytearray(w * h * 4)
        else:
            self.px = bytearray(bytes(premul(fill)) * (w * h))

    # runs and pixels, premultiplied colour c = (r, g, b, a)
    def run(self, y, x0, x1, c):
        if x1 <= x0 or c[3] <= 0 and c[0] == c[1] == c[2] == 0:
            return
        px = self.px
        i0 = (y * self.w + x0) * 4
        i1 = i0 + (x1 - x0) * 4
        if c[3] >= 255:
            px[i0:i1] = bytes(c) * (x1 - x0)
            return
        a = c[3]
        for k in range(4):
            px[i0 + k:i1:4] = px[i0 + k:i1:4].translate(_table(c[k], a))

    def pixel(self, y, x, c, cov):
        i = (y * self.w + x) * 4
        px = self.px
        if cov >= 0.999:
            a = c[3]
            if a >= 255:
                px[i:i + 4] = bytes(c)
                return
            ia = 255 - a
            px[i] = min(255, c[0] + (px[i] * ia + 127) // 255)
            px[i + 1] = min(255, c[1] + (px[i + 1] * ia + 127) // 255)
            px[i + 2] = min(255, c[2] + (px[i + 2] * ia + 127) // 255)
            px[i + 3] = min(255, a + (px[i + 3] * ia + 127) // 255)
            return
        a = c[3] * cov
        f = 1.0 - a / 255.0
        px[i] = min(255, int(c[0] * cov + px[i] * f + 0.5))
        px[i + 1] = min(255, int(c[1] * cov + px[i + 1] * f + 0.5))
        px[i + 2] = min(255, int(c[2] * cov + px[i + 2] * f + 0.5))
        px[i + 3] = min(255, int(a + px[i + 3] * f + 0.5))

    def _runpaint(self, y, x0, x1, paint):
        if x1 <= x0:
            return
        if not paint.xdep:
            self.run(y, x0, x1, paint.row(y))
            return
        b = paint.band
        yc = y + 0.5
        x = x0
        while x < x1:
            xe = min(x1, x + b)
            c = paint.at((x + xe) * 0.5, yc)
            self.run(y, x, xe, c)
            x = xe

    def _pixpaint(self, y, x, paint, cov):
        c = paint.row(y) if not paint.xdep else paint.at(x + 0.5, y + 0.5)
        if cov > 0.002:
            self.pixel(y, x, c, cov)

    def fill(self, shape, paint, clip=None, aa=True):
        """Fill shape (in canvas units times self.s) with a paint or colour.
        Without aa, runs end at the nearest pixel (for soft, stacked fills)."""
        if isinstance(paint, tuple):
            paint = Solid(paint)
        if isinstance(shape, Rect) and clip is None:
            aa = False
        s = self.s
        if s != 1.0:
            shape = Scaled(shape, s)
            if clip is not None:
                clip = Scaled(clip, s)
            paint = ScaledPaint(paint, s)
        bx0, by0, bx1, by1 = shape.bbox
        if clip is not None:
            cb = clip.bbox
            bx0, by0, bx1, by1 = max(bx0, cb[0]), max(by0, cb[1]), min(bx1, cb[2]), min(by1, cb[3])
        W = self.w
        y0 = max(0, int(math.floor(by0)))
        y1 = min(self.h, int(math.ceil(by1)) + 1)
        if not aa:
            for y in range(y0, y1):
                sp = shape.spans(y + 0.5)
                if clip is not None and sp:
                    sp = sp_inter(sp, clip.spans(y + 0.5))
                for a, b in sp:
                    self._runpaint(y, max(0, int(a + 0.5)), min(W, int(b + 0.5)), paint)
            return
        offs = [(k + 0.5) / SUB for k in range(SUB)]
        for y in range(y0, y1):
            subs = []
            for o in offs:
                sp = shape.spans(y + o)
                if clip is not None and sp:
                    sp = sp_inter(sp, clip.spans(y + o))
                subs.append(sp)
            if not any(subs):
                continue
            n = len(subs[0])
            if n and all(len(q) == n for q in subs):
                prev_end = 0
                for i in range(n):
                    a_lo = min(q[i][0] for q in subs)
                    a_hi = max(q[i][0] for q in subs)
                    b_lo = min(q[i][1] for q in subs)
                    b_hi = max(q[i][1] for q in subs)
                    c0 = int(math.ceil(a_hi))
                    c1 = int(math.floor(b_lo))
                    f0 = max(int(math.floor(a_lo)), 0, prev_end)
                    f1 = min(int(math.ceil(b_hi)), W)
                    if f1 <= f0:
                        continue
                    if c1 - c0 >= 1:
                        c0, c1 = min(max(c0, f0), f1), max(min(c1, f1), f0)
                        for x in range(f0, c0):
                            self._pixpaint(y, x, paint, self._cov(subs, i, x))
                        self._runpaint(y, c0, c1, paint)
                        for x in range(max(c1, c0), f1):
                            self._pixpaint(y, x, paint, self._cov(subs, i, x))
                    else:
                        for x in range(f0, f1):
                            self._pixpaint(y, x, paint, self._cov(subs, i, x))
                    prev_end = max(prev_end, f1)
            else:
                lo = min(q[0][0] for q in subs if q)
                hi = max(q[-1][1] for q in subs if q)
                for x in range(max(0, int(math.floor(lo))), min(W, int(math.ceil(hi)))):
                    cov = 0.0
                    for q in subs:
                        for a, b in q:
                            ov = min(b, x + 1) - max(a, x)
                            if ov > 0:
                                cov += ov
                    self._pixpaint(y, x, paint, min(1.0, cov / SUB))

    @staticmethod
    def _cov(subs, i, x):
        cov = 0.0
        for q in subs:
            a, b = q[i]
            ov = min(b, x + 1) - max(a, x)
            if ov > 0:
                cov += ov if ov < 1 else 1.0
        return cov / SUB

    # helpers in canvas units
    def vgrad(self, stops, y0=0, y1=None):
        """Whole-canvas vertical gradient (stops as in VGrad)."""
        self.fill(Rect(0, 0, self.w / self.s, self.h / self.s),
                  VGrad(y0, self.h / self.s if y1 is None else y1, stops))

    def glow(self, cx, cy, r, col, alpha, steps=None, ry=None, clip=None):
        """Soft round light: concentric fills whose alpha adds up smoothly."""
        ry = r if ry is None else ry
        if steps is None:
            steps = int(min(48, max(10, max(r, ry) * self.s / 5)))
        a = 1.0 - (1.0 - alpha) ** (1.0 / steps)
        for i in range(steps):
            f = 1.0 - i / steps
            self.fill(Ellipse(cx, cy, r * f, ry * f), Solid(col, a), clip, aa=False)

    def blit(self, src, dx=0, dy=0):
        """Draw another canvas of the same scale over this one at (dx, dy) pixels."""
        for y in range(src.h):
            ty = y + dy
            if ty < 0 or ty >= self.h:
                continue
            row = src.px[y * src.w * 4:(y + 1) * src.w * 4]
            alpha = row[3::4]
            i0 = (ty * self.w + dx) * 4
            for m in re.finditer(rb'\xff+', alpha):
                a, b = m.span()
                self.px[i0 + a * 4:i0 + b * 4] = row[a * 4:b * 4]
            for m in _PARTIAL.finditer(alpha):
                for x in range(*m.span()):
                    c = tuple(row[x * 4:x * 4 + 4])
                    self.pixel(ty, dx + x, c, 1.0)

    def straight(self):
        """Premultiplied to straight alpha, for writing."""
        px = bytearray(self.px)
        W = self.w
        memo = {}
        for y in range(self.h):
            r0 = y * W * 4
            alpha = px[r0 + 3:r0 + W * 4:4]
            for m in _PARTIAL.finditer(alpha):
                for x in range(*m.span()):
                    i = r0 + x * 4
                    key = bytes(px[i:i + 4])
                    v = memo.get(key)
                    if v is None:
                        a = key[3]
                        v = memo[key] = bytes((min(255, (key[0] * 255 + a // 2) // a),
                                               min(255, (key[1] * 255 + a // 2) // a),
                                               min(255, (key[2] * 255 + a // 2) // a), a))
                    px[i:i + 4] = v
        return px

    def png(self, alpha=True, level=6):
        data = self.straight()
        ch = 4
        if not alpha:
            del data[3::4]
            ch = 3
        return png_bytes(self.w, self.h, data, ch, level)

    def save(self, path, alpha=True):
        with open(path, 'wb') as f:
            f.write(self.png(alpha))

    def rgb_bytes(self):
        data = bytearray(self.px)
        del data[3::4]
        return bytes(data)


class Scaled(Shape):
    def __init__(self, shape, s):
        self.sh, self.s = shape, s
        b = shape.bbox
        self.bbox = (b[0] * s, b[1] * s, b[2] * s, b[3] * s)

    def spans(self, y):
        s = self.s
        return [(a * s, b * s) for a, b in self.sh.spans(y / s)]


class ScaledPaint:
    def __init__(self, p, s):
        self.p, self.s, self.xdep = p, s, p.xdep
        self.band = max(1, int(round(getattr(p, 'band', 3) * s)))

    def row(self, y):
        if isinstance(self.p, VGrad):
            return self.p.rowf((y + 0.5) / self.s)
        return self.p.row(y)

    def at(self, x, y):
        return self.p.at(x / self.s, y / self.s)


def png_bytes(w, h, data, ch, level=6):
    stride = w * ch
    raw = b''.join(b'\x00' + bytes(data[y * stride:(y + 1) * stride]) for y in range(h))

    def chunk(t, d):
        return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xFFFFFFFF)

    ihdr = struct.pack('>IIBBBBB', w, h, 8, 6 if ch == 4 else 2, 0, 0, 0)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', ihdr)
            + chunk(b'IDAT', zlib.compress(raw, level)) + chunk(b'IEND', b''))

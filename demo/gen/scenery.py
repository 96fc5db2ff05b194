"""Backgrounds of the demo: the harbour of Gull's End, the lamplighter's
workshop, the cliff path, the lamp room of the lighthouse and the harbour at
dawn. Everything is drawn at 1280 x 720 from shapes and gradients; random
details come from a generator seeded per picture, so output never changes.
"""
import math
import random

from raster import (Canvas, Ellipse, Grad, Path, Poly, Rect, RoundRect, Solid, VGrad,
                    rgb, mix, smooth, stroke_poly)
import palette as P

W, H = 1280, 720


def stars(c, rng, n, ymax, col=P.CREAM):
    for _ in range(n):
        x, y = rng.uniform(0, W), rng.uniform(0, ymax) ** 1.0
        y = ymax * (y / ymax) ** 1.6
        r = rng.choice((0.7, 0.9, 1.1, 1.4, 1.9))
        a = rng.uniform(0.35, 0.95) * (1 - y / ymax * 0.6)
        if r > 1.6:
            c.glow(x, y, r * 4, col, a * 0.25)
        c.fill(Ellipse(x, y, r), Solid(col, a))


def cloud(c, rng, x, y, w, h, col, alpha):
    parts = []
    for i in range(7):
        t = i / 6.0
        cx = x + (t - 0.5) * w
        ry = h * (0.45 + 0.55 * math.sin(math.pi * t)) * rng.uniform(0.7, 1.0)
        parts.append((cx, y - ry * 0.3, w / 5.0 * rng.uniform(0.9, 1.3), ry))
    for k, a in ((1.25, 0.25), (1.0, 0.6), (0.8, 1.0)):
        for cx, cy, rx, ry in parts:
            c.fill(Ellipse(cx, cy, rx * k, ry * k) & Rect(0, 0, W, y + h * 0.25),
                   Solid(col, alpha * a * 0.45))


def hills(c, base, amp, waves, col, seed):
    rng = random.Random(seed)
    ph = [rng.uniform(0, 6.28) for _ in waves]
    pts = [(0, H + 2)]
    for i in range(0, 129):
        x = W * i / 128.0
        y = base + sum(amp * a * math.sin(x / wl + p) for (wl, a), p in zip(waves, ph))
        pts.append((x, y))
    pts.append((W, H + 2))
    c.fill(Poly(pts), col if not isinstance(col, tuple) else Solid(col))


def sea(c, top, bottom_col, top_col, rng, glint=None, n=90):
    c.fill(Rect(0, top, W, H - top), VGrad(top, H, [(0, top_col), (1, bottom_col)]))
    for _ in range(n):
        y = top + (H - top) * rng.random() ** 1.5
        d = (y - top) / (H - top)
        w = rng.uniform(20, 90) * (0.4 + d)
        x = rng.uniform(-20, W)
        c.fill(Ellipse(x, y, w, 0.8 + 2.2 * d), Solid(P.CREAM, 0.05 + 0.08 * (1 - d)))
    if glint:
        gx, gcol = glint
        for _ in range(60):
            y = top + (H - top) * rng.random() ** 1.3
            d = (y - top) / (H - top)
            x = gx + rng.gauss(0, 18 + 120 * d)
            c.fill(Ellipse(x, y, rng.uniform(8, 40) * (0.5 + d), 1 + 2 * d), Solid(gcol, 0.5 - 0.3 * d))


def lighthouse(c, x, base, top, width, lit, body=P.CREAM, band=P.RUST, dark=False):
    """Tapered tower with two bands, a gallery and the lantern room."""
    wt = width * 0.62
    tower = Poly([(x - width / 2, base), (x - wt / 2, top), (x + wt / 2, top), (x + width / 2, base)])
    if dark:
        c.fill(tower, Solid(body))
    else:
        c.fill(tower, Grad(x - width / 2, 0, x + width / 2, 0,
                           [(0, mix(body, P.INK, 0.15)), (0.45, body), (1, mix(body, P.INK, 0.55))]))
        for k in (0.28, 0.62):
            yb = top + (base - top) * k
            c.fill(tower & Rect(0, yb, W, (base - top) * 0.12),
                   Grad(x - width / 2, 0, x + width / 2, 0,
                        [(0, mix(band, P.INK, 0.1)), (0.45, band), (1, mix(band, P.INK, 0.55))]))
    g = P.INK if dark else mix(P.INK, P.PLUM, 0.3)
    c.fill(RoundRect(x - wt * 0.75, top - 10, wt * 1.5, 12, 3), Solid(g))
    lr = wt * 0.42
    glass = Rect(x - lr, top - 50, lr * 2, 40)
    if lit:
        c.glow(x, top - 30, 160, P.LAMP, 0.55)
        c.fill(glass, Solid(P.LAMPCORE))
    else:
        c.fill(glass, Solid(mix(P.INK, P.NIGHT, 0.4)))
    for k in (-0.5, 0, 0.5):
        c.fill(Rect(x + lr * k * 2 - 1.5, top - 50, 3, 40), Solid(g))
    c.fill(Poly([(x - lr * 1.3, top - 50), (x, top - 78), (x + lr * 1.3, top - 50)]), Solid(g))
    c.fill(Ellipse(x, top - 80, 4), Solid(g))


def beam(c, x, y, ang, length, spread, alpha):
    for k, a in ((1.0, 0.35), (0.6, 0.6), (0.3, 1.0)):
        d = spread * k
        p1 = (x + math.cos(ang - d) * length, y + math.sin(ang - d) * length)
        p2 = (x + math.cos(ang + d) * length, y + math.sin(ang + d) * length)
        c.fill(Poly([(x, y), p1, p2]), Solid(P.LAMP, alpha * a * 0.4))


def houses(c, rng, base, n, lit_p, col, roof, winc, gap=(500, 790)):
    x = -20
    while x < W:
        w = rng.uniform(70, 130)
        if x + w > gap[0] and x < gap[1]:
            x = gap[1]
            continue
        h = rng.uniform(60, 120)
        top = base - h
        c.fill(Rect(x, top, w, h + 80), Solid(col))
        peak = rng.uniform(28, 50)
        c.fill(Poly([(x - 6, top + 2), (x + w / 2, top - peak), (x + w + 6, top + 2)]), Solid(roof))
        if rng.random() < 0.5:
            c.fill(Rect(x + w * 0.7, top - peak * 0.9, 12, peak * 0.7), Solid(roof))
        for row in range(int(h // 38)):
            for col_i in range(int(w // 34)):
                wx = x + 14 + col_i * 34
                wy = top + 14 + row * 38
                if rng.random() < lit_p:
                    c.glow(wx + 7, wy + 9, 22, winc, 0.25)
                    c.fill(RoundRect(wx, wy, 14, 18, 2), Solid(winc))
                else:
                    c.fill(RoundRect(wx, wy, 14, 18, 2), Solid(mix(col, P.INK, 0.5)))
        x += w + rng.uniform(2, 14)


def boat(c, x, y, s, hull, sail, alpha=1.0):
    c.fill(Path(x - 70 * s, y).line(x + 80 * s, y).quad(x + 60 * s, y + 26 * s, x + 40 * s, y + 26 * s)
           .line(x - 50 * s, y + 26 * s).quad(x - 62 * s, y + 14 * s, x - 70 * s, y).shape(), Solid(hull, alpha))
    c.fill(Rect(x - 2 * s, y - 120 * s, 4 * s, 120 * s), Solid(hull, alpha))
    c.fill(Path(x + 4 * s, y - 112 * s).quad(x + 60 * s, y - 60 * s, x + 56 * s, y - 8 * s)
           .line(x + 4 * s, y - 8 * s).shape(), Solid(sail, alpha))
    c.fill(Path(x - 4 * s, y - 100 * s).quad(x - 40 * s, y - 50 * s, x - 50 * s, y - 10 * s)
           .line(x - 4 * s, y - 10 * s).shape(), Solid(mix(sail, hull, 0.15), alpha))


def vignette(c, strength=0.45):
    """Darkened edges: the canvas minus shrinking ellipses, stacked thinly."""
    steps = 10
    a = 1.0 - (1.0 - strength) ** (1.0 / steps)
    frame = Rect(-2, -2, W + 4, H + 4)
    for i in range(steps):
        f = 1.35 - 0.45 * i / steps
        c.fill(frame - Ellipse(W / 2, H / 2, W / 2 * f, H / 2 * f), Solid(P.INK, a), aa=False)


# ---------------------------------------------------------------- scenes

def harbour_dusk():
    rng = random.Random(11)
    c = Canvas(W, H)
    c.vgrad([(0, P.NIGHT), (0.35, P.PLUM), (0.62, P.ROSE), (0.8, P.AMBER)], 0, 470)
    stars(c, rng, 60, 160)
    c.glow(330, 440, 260, P.AMBER, 0.55)
    c.fill(Ellipse(330, 440, 46), Solid(P.SUN))
    for i in range(5):
        cloud(c, rng, rng.uniform(100, 1200), rng.uniform(150, 330), rng.uniform(220, 380), 36,
              mix(P.ROSE, P.CREAM, 0.35), 0.8)
    hills(c, 440, 14, [(90, 1.0), (37, 0.4)], mix(P.PLUM, P.NIGHT, 0.55), 3)
    lighthouse(c, 1090, 430, 250, 46, lit=False, body=mix(P.PLUM, P.INK, 0.55), dark=True)
    c.fill(Poly([(960, 470), (1040, 428), (1140, 420), (1280, 436), (1280, 470)]), Solid(mix(P.PLUM, P.INK, 0.6)))
    sea(c, 468, mix(P.NIGHT, P.INK, 0.3), mix(P.ROSE, P.PLUM, 0.4), rng, glint=(330, P.SUN))
    boat(c, 650, 600, 0.7, mix(P.INK, P.PLUM, 0.25), mix(P.ROSE, P.INK, 0.5))
    houses(c, rng, 640, 12, 0.45, mix(P.INK, P.PLUM, 0.35), P.INK, P.LAMP)
    # quay and bollards
    c.fill(Rect(0, 640, W, 80), VGrad(640, 720, [(0, mix(P.INK, P.RUST, 0.25)), (1, P.INK)]))
    for i in range(14):
        c.fill(Rect(i * 96 + 10, 640, 90, 3), Solid(P.CREAM, 0.08))
    for x in (180, 520, 860, 1180):
        c.fill(RoundRect(x, 614, 22, 30, 8), Solid(P.INK))
        c.fill(Ellipse(x + 11, 614, 15, 6), Solid(mix(P.INK, P.RUST, 0.3)))
    # a street lamp, lit
    c.fill(Rect(1000, 470, 6, 172), Solid(P.INK))
    c.glow(1003, 466, 90, P.LAMP, 0.5)
    c.fill(RoundRect(992, 452, 22, 26, 5), Solid(P.LAMPCORE))
    c.fill(Poly([(988, 454), (1003, 440), (1018, 454)]), Solid(P.INK))
    vignette(c, 0.35)
    return c


def harbour_dawn():
    rng = random.Random(12)
    c = Canvas(W, H)
    c.vgrad([(0, mix(P.SKY, P.NIGHT, 0.3)), (0.45, P.SKY), (0.8, mix(P.ROSE, P.CREAM, 0.5)), (1, P.CREAM)], 0, 470)
    c.glow(900, 470, 300, P.SUN, 0.6)
    c.fill(Ellipse(900, 470, 52), Solid(mix(P.SUN, P.CREAM, 0.5)))
    for i in range(6):
        cloud(c, rng, rng.uniform(60, 1240), rng.uniform(120, 360), rng.uniform(220, 420), 40, P.CREAM, 0.9)
    hills(c, 442, 14, [(90, 1.0), (37, 0.4)], mix(P.SKY, P.PLUM, 0.5), 3)
    lighthouse(c, 1090, 430, 250, 46, lit=False, body=mix(P.SKY, P.PLUM, 0.6), dark=True)
    c.fill(Poly([(960, 470), (1040, 428), (1140, 420), (1280, 436), (1280, 470)]), Solid(mix(P.SKY, P.PLUM, 0.65)))
    sea(c, 468, mix(P.SKY, P.NIGHT, 0.55), mix(P.SKY, P.CREAM, 0.5), rng, glint=(900, P.CREAM))
    boat(c, 660, 604, 0.75, mix(P.INK, P.PLUM, 0.3), P.CREAM)
    houses(c, rng, 640, 12, 0.12, mix(P.PLUM, P.SKY, 0.35), mix(P.PLUM, P.INK, 0.4), P.LAMP)
    c.fill(Rect(0, 640, W, 80), VGrad(640, 720, [(0, mix(P.PLUM, P.RUST, 0.3)), (1, mix(P.INK, P.PLUM, 0.4))]))
    for i in range(14):
        c.fill(Rect(i * 96 + 10, 640, 90, 3), Solid(P.CREAM, 0.12))
    for x in (180, 860, 1180):
        c.fill(RoundRect(x, 614, 22, 30, 8), Solid(mix(P.INK, P.PLUM, 0.4)))
    vignette(c, 0.22)
    return c


def clifftop(lit=False, title=False):
    rng = random.Random(13)
    c = Canvas(W, H)
    c.vgrad([(0, P.INK), (0.5, P.NIGHT), (1, mix(P.NIGHT, P.PLUM, 0.6))], 0, 520)
    stars(c, rng, 220, 470)
    c.glow(260, 150, 140, P.CREAM, 0.18)
    c.fill(Ellipse(260, 150, 38), Solid(P.MOON))
    c.fill(Ellipse(246, 142, 8), Solid(mix(P.MOON, P.SKY, 0.25)))
    c.fill(Ellipse(272, 163, 5), Solid(mix(P.MOON, P.SKY, 0.25)))
    for i in range(3):
        cloud(c, rng, rng.uniform(300, 1200), rng.uniform(180, 300), rng.uniform(260, 420), 30,
              mix(P.NIGHT, P.SKY, 0.5), 0.5)
    sea(c, 500, P.INK, mix(P.NIGHT, P.SKY, 0.3), rng, glint=(260, P.MOON), n=60)
    # headland with the tower
    c.fill(Path(520, 720).cubic(600, 560, 760, 430, 900, 410).line(1280, 400)
           .line(1280, 720).shape(), Solid(mix(P.INK, P.PLUM, 0.3)))
    lighthouse(c, 1010, 420, 130, 70, lit=lit or title)
    if lit or title:
        beam(c, 1010, 100, math.pi * (1.03 if title else 0.94), 1100, 0.07, 0.9)
    # near slope and the path
    hills(c, 600, 22, [(140, 1.0), (51, 0.35)], mix(P.INK, P.MOSS, 0.35), 5)
    c.fill(stroke_poly(smooth([(180, 740), (360, 660), (620, 600), (820, 560), (940, 470)], closed=False, n=10),
                       lambda t: 4 + 60 * (1 - t) ** 1.6), Solid(mix(P.CREAM, P.PLUM, 0.55), 0.5))
    for _ in range(90):
        x = rng.uniform(0, W)
        y = rng.uniform(640, 720)
        c.fill(stroke_poly([(x, y), (x + rng.uniform(-6, 6), y - rng.uniform(14, 34))], lambda t: 2.2 * (1 - t) + 0.3),
               Solid(mix(P.MOSS, P.INK, 0.5), 0.9))
    vignette(c, 0.5 if title else 0.35)
    return c


def workshop():
    rng = random.Random(14)
    c = Canvas(W, H)
    wall = VGrad(0, 560, [(0, mix(P.RUST, P.INK, 0.75)), (1, mix(P.RUST, P.INK, 0.45))])
    c.fill(Rect(0, 0, W, 560), wall)
    x = 0
    while x < W:
        w = rng.uniform(70, 110)
        c.fill(Rect(x, 0, w - 3, 560), Solid(P.CREAM, rng.uniform(0.0, 0.05)))
        c.fill(Rect(x + w - 3, 0, 3, 560), Solid(P.INK, 0.35))
        for _ in range(3):
            gx = x + rng.uniform(8, w - 12)
            c.fill(stroke_poly(smooth([(gx, 0), (gx + rng.uniform(-6, 6), 200), (gx + rng.uniform(-6, 6), 400),
                                       (gx, 560)], closed=False, n=6), 1.2), Solid(P.INK, 0.18))
        x += w
    # window with the night harbour
    win = Path(520, 380).line(520, 170).quad(520, 90, 640, 90).quad(760, 90, 760, 170).line(760, 380).shape()
    c.fill(RoundRect(500, 76, 280, 324, 30), Solid(mix(P.RUST, P.INK, 0.8)))
    c.fill(win, VGrad(90, 380, [(0, P.INK), (1, mix(P.NIGHT, P.PLUM, 0.5))]))
    for _ in range(40):
        sx, sy = rng.uniform(520, 760), rng.uniform(95, 300)
        c.fill(Ellipse(sx, sy, rng.uniform(0.6, 1.4)) & win, Solid(P.CREAM, rng.uniform(0.3, 0.9)))
    c.fill(Ellipse(700, 150, 20) & win, Solid(P.MOON))
    c.fill(Poly([(520, 380), (520, 330), (600, 320), (700, 332), (760, 322), (760, 380)]), Solid(P.INK))
    c.fill(Rect(637, 90, 6, 290), Solid(mix(P.RUST, P.INK, 0.8)))
    c.fill(Rect(520, 232, 240, 6), Solid(mix(P.RUST, P.INK, 0.8)))
    c.fill(Rect(490, 392, 300, 16), Solid(mix(P.RUST, P.INK, 0.55)))
    # shelves with lanterns and jars
    for sx, sy in ((70, 200), (70, 350), (880, 180), (880, 330)):
        c.fill(Rect(sx, sy, 330, 12), Solid(mix(P.RUST, P.INK, 0.5)))
        c.fill(Rect(sx, sy + 12, 330, 6), Solid(P.INK, 0.5))
        xx = sx + 14
        while xx < sx + 300:
            kind = rng.random()
            if kind < 0.35:
                h = rng.uniform(60, 80)
                lit = rng.random() < 0.5
                if lit:
                    c.glow(xx + 18, sy - h * 0.5, 70, P.LAMP, 0.4)
                c.fill(RoundRect(xx + 4, sy - h + 10, 28, h - 14, 6), Solid(P.LAMPCORE if lit else mix(P.SKY, P.INK, 0.6), 0.9))
                c.fill(Rect(xx, sy - h + 4, 36, 8), Solid(P.BRASS))
                c.fill(Rect(xx, sy - 6, 36, 6), Solid(P.BRASS))
                c.fill(Ellipse(xx + 18, sy - h + 2, 8, 6) - Ellipse(xx + 18, sy - h + 2, 5, 3.5), Solid(P.BRASS))
                xx += 50
            elif kind < 0.7:
                h = rng.uniform(26, 46)
                col = rng.choice((P.MOSS, P.SKY, P.ROSE, P.AMBER))
                c.fill(RoundRect(xx, sy - h, 26, h, 6), Solid(mix(col, P.INK, 0.35), 0.85))
                c.fill(Rect(xx + 5, sy - h - 5, 16, 6), Solid(P.RUST))
                c.fill(Rect(xx + 4, sy - h + 6, 4, h - 12), Solid(P.CREAM, 0.25))
                xx += 34
            else:
                for _ in range(rng.randint(3, 6)):
                    h = rng.uniform(40, 70)
                    bw = rng.uniform(9, 16)
                    col = rng.choice((P.RUST, P.MOSS, P.PLUM, P.SKY, P.AMBER))
                    c.fill(Rect(xx, sy - h, bw, h), Solid(mix(col, P.INK, rng.uniform(0.2, 0.5))))
                    c.fill(Rect(xx, sy - h + 8, bw, 3), Solid(P.BRASS, 0.7))
                    xx += bw + 1
                xx += 12
    # hanging lamp and its light
    c.fill(Rect(639, 0, 2, 40), Solid(P.INK))
    c.glow(640, 60, 420, P.LAMP, 0.38)
    c.glow(640, 60, 120, P.LAMPCORE, 0.5)
    c.fill(Poly([(612, 60), (640, 36), (668, 60)]), Solid(P.BRASS))
    c.fill(RoundRect(622, 58, 36, 28, 8), Solid(P.LAMPCORE))
    # floor and bench
    c.fill(Rect(0, 560, W, 160), VGrad(560, 720, [(0, mix(P.RUST, P.INK, 0.45)), (1, mix(P.RUST, P.INK, 0.8))]))
    for i in range(8):
        y = 560 + 160 * (i / 8.0) ** 1.5
        c.fill(Rect(0, y, W, 2), Solid(P.INK, 0.3))
    c.fill(Rect(0, 556, W, 8), Solid(P.INK, 0.5))
    c.fill(RoundRect(-40, 600, 1360, 40, 6), Solid(mix(P.RUST, P.BRASS, 0.25)))
    c.fill(Rect(-40, 630, 1360, 90), VGrad(630, 720, [(0, mix(P.RUST, P.INK, 0.35)), (1, P.INK)]))
    c.fill(Rect(-40, 600, 1360, 4), Solid(P.CREAM, 0.25))
    # tools on the bench
    c.fill(RoundRect(140, 580, 120, 24, 4), Solid(P.CREAM, 0.9))
    c.fill(Rect(150, 586, 100, 2), Solid(P.INK, 0.3))
    c.fill(Rect(150, 592, 80, 2), Solid(P.INK, 0.3))
    c.fill(stroke_poly([(1040, 600), (1120, 560)], 6), Solid(P.BRASS))
    c.fill(Ellipse(1000, 590, 26, 12), Solid(mix(P.BRASS, P.INK, 0.3)))
    vignette(c, 0.4)
    return c


def lamp_room(lit=False):
    rng = random.Random(15)
    c = Canvas(W, H)
    sky = [(0, P.INK), (1, mix(P.NIGHT, P.PLUM, 0.5))] if not lit else \
          [(0, P.NIGHT), (0.7, mix(P.PLUM, P.ROSE, 0.4)), (1, mix(P.ROSE, P.AMBER, 0.5))]
    c.vgrad(sky, 0, 560)
    stars(c, rng, 120, 400)
    c.fill(Rect(0, 430, W, 290), VGrad(430, 720, [(0, mix(P.NIGHT, P.SKY, 0.25)), (1, P.INK)]))
    sea_rng = random.Random(16)
    for _ in range(50):
        y = 430 + 200 * sea_rng.random() ** 1.4
        c.fill(Ellipse(sea_rng.uniform(0, W), y, sea_rng.uniform(20, 70), 1.5), Solid(P.CREAM, 0.08))
    frame = mix(P.INK, P.BRASS, 0.25)
    # window mullions in perspective
    for i in range(9):
        t = (i - 4) / 4.0
        x = 640 + 610 * math.sin(t * 1.1)
        w = 26 * (1.2 - abs(t) * 0.5)
        c.fill(Rect(x - w / 2, 0, w, 720), Solid(frame))
        c.fill(Rect(x - w / 2, 0, 3, 720), Solid(P.BRASS, 0.25))
    c.fill(Rect(0, 0, W, 60), Solid(frame))
    c.fill(Rect(0, 380, W, 26), Solid(frame))
    c.fill(Rect(0, 60, W, 4), Solid(P.BRASS, 0.3))
    if lit:
        c.glow(640, 330, 560, P.LAMP, 0.65)
    # the lens: a drum of glass rings around the lamp
    lens_x, lens_y = 640, 330
    c.fill(RoundRect(lens_x - 150, lens_y - 210, 300, 420, 60),
           Grad(lens_x - 150, 0, lens_x + 150, 0,
                [(0, mix(P.SKY, P.INK, 0.5), 0.8), (0.5, mix(P.SKY, P.CREAM, 0.4), 0.55),
                 (1, mix(P.SKY, P.INK, 0.6), 0.8)] if not lit else
                [(0, P.AMBER, 0.8), (0.5, P.LAMPCORE, 0.9), (1, P.AMBER, 0.8)], band=4))
    for k in range(9):
        yy = lens_y - 190 + k * 47
        c.fill(RoundRect(lens_x - 150, yy, 300, 6, 3), Solid(P.CREAM if lit else P.SKY, 0.35))
    c.fill(Ellipse(lens_x, lens_y, 40 if lit else 26), Solid(P.LAMPCORE if lit else mix(P.INK, P.BRASS, 0.4)))
    if lit:
        c.glow(lens_x, lens_y, 160, P.LAMPCORE, 0.8)
    c.fill(RoundRect(lens_x - 170, lens_y - 226, 340, 20, 6), Solid(P.BRASS))
    c.fill(RoundRect(lens_x - 170, lens_y + 206, 340, 20, 6), Solid(P.BRASS))
    # floor and railing
    c.fill(Rect(0, 560, W, 160), VGrad(560, 720, [(0, mix(P.BRASS, P.INK, 0.6)), (1, P.INK)]))
    c.fill(RoundRect(lens_x - 120, 552, 240, 40, 8), Solid(mix(P.BRASS, P.INK, 0.4)))
    c.fill(Rect(0, 520, W, 8), Solid(P.BRASS))
    for i in range(17):
        c.fill(Rect(i * 80 + 20, 520, 5, 60), Solid(mix(P.BRASS, P.INK, 0.3)))
    c.fill(Rect(0, 578, W, 6), Solid(mix(P.BRASS, P.INK, 0.3)))
    vignette(c, 0.45)
    return c


SCENES = {
    'harbour_dusk': harbour_dusk,
    'harbour_dawn': harbour_dawn,
    'clifftop': lambda: clifftop(False),
    'clifftop_lit': lambda: clifftop(True),
    'workshop': workshop,
    'lamproom': lambda: lamp_room(False),
    'lamproom_lit': lambda: lamp_room(True),
    'title': lambda: clifftop(False, title=True),
}

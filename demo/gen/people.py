"""The two characters as layered sprites: a base (body, head, hair) and one
face layer per expression, all the same size so that they stack at the same
position. Drawn at double resolution (the image store halves them on small
displays). Units below are logical pixels of a 440 x 700 sprite.
"""
import math

from raster import (Canvas, Ellipse, Grad, Path, Poly, Rect, Solid, VGrad,
                    mix, outline, rgb, smooth, stroke_poly, taper)
import palette as P

SW, SH, SCALE = 440, 700, 2

EDDA = {
    'skin': rgb('f4d2b8'), 'skin_sh': rgb('d9a58e'), 'blush': rgb('ef8f8f'),
    'hair': rgb('b4502c'), 'hair_hi': rgb('e08050'), 'hair_sh': rgb('7a2e1c'),
    'coat': rgb('4f6a48'), 'coat_hi': rgb('6f8c62'), 'coat_sh': rgb('2f4030'),
    'shirt': P.CREAM, 'scarf': rgb('d9a24a'), 'eye': rgb('4c7a3a'), 'line': rgb('3a1e18'),
    'style': 'braid',
}
CORIN = {
    'skin': rgb('e8c2a2'), 'skin_sh': rgb('c4927a'), 'blush': rgb('e08a80'),
    'hair': rgb('2b2f52'), 'hair_hi': rgb('4d5a8c'), 'hair_sh': rgb('171a30'),
    'coat': rgb('34456e'), 'coat_hi': rgb('4f6494'), 'coat_sh': rgb('1f2942'),
    'shirt': P.CREAM, 'scarf': rgb('8a4a2e'), 'eye': rgb('6a4a2a'), 'line': rgb('1c1a2a'),
    'style': 'short',
}

CX = 220.0
EYE_Y = 214.0
EYE_DX = 30.0


def face_shape():
    return (Path(156, 188).cubic(158, 246, 192, 296, 220, 300).cubic(248, 296, 282, 246, 284, 188)
            .cubic(288, 92, 152, 92, 156, 188))


def draw_line(c, pts, w, col, alpha=1.0):
    c.fill(stroke_poly(pts, taper(w)), Solid(col, alpha))


def base(ch):
    c = Canvas(SW * SCALE, SH * SCALE, scale=SCALE)
    L = ch['line']
    # hair behind the head
    if ch['style'] == 'braid':
        back = Path(150, 190).cubic(130, 300, 140, 360, 150, 400).line(290, 400) \
            .cubic(300, 360, 310, 300, 290, 190).cubic(300, 70, 140, 70, 150, 190)
        c.fill(back.shape(), VGrad(90, 400, [(0, ch['hair']), (1, ch['hair_sh'])]))
    else:
        back = Path(146, 200).cubic(136, 250, 150, 280, 168, 290).quad(220, 270, 272, 290) \
            .cubic(290, 280, 304, 250, 294, 200).cubic(304, 70, 136, 70, 146, 200)
        c.fill(back.shape(), VGrad(90, 300, [(0, ch['hair']), (1, ch['hair_sh'])]))
    # body: coat over shoulders, arms at the sides
    body = Path(190, 318).cubic(160, 326, 126, 334, 118, 376).cubic(106, 440, 98, 560, 94, 700) \
        .line(346, 700).cubic(342, 560, 334, 440, 322, 376).cubic(314, 334, 280, 326, 250, 318)
    bs = body.shape()
    c.fill(bs, Grad(94, 0, 346, 0, [(0, ch['coat_hi']), (0.45, ch['coat']), (1, ch['coat_sh'])], band=2))
    c.fill(outline(body.points(), 2.4), Solid(L, 0.85))
    # arm seams and folds
    for side in (-1, 1):
        x0 = CX + side * 78
        draw_line(c, smooth([(x0, 400), (x0 - side * 4, 520), (x0 - side * 2, 700)], closed=False, n=8), 3, L, 0.6)
    draw_line(c, smooth([(168, 470), (178, 560), (172, 660)], closed=False, n=8), 2.4, ch['coat_sh'], 0.8)
    draw_line(c, smooth([(280, 480), (270, 580), (276, 690)], closed=False, n=8), 2.4, ch['coat_sh'], 0.8)
    # shirt and neck
    shirt = Poly([(196, 318), (244, 318), (258, 360), (220, 430), (182, 360)])
    c.fill(shirt, VGrad(318, 430, [(0, ch['shirt']), (1, mix(ch['shirt'], ch['skin_sh'], 0.4))]))
    neck = Path(202, 270).line(238, 270).line(240, 330).quad(220, 344, 200, 330).shape()
    c.fill(neck, Solid(ch['skin']))
    c.fill(neck & Ellipse(220, 282, 40, 26), Solid(ch['skin_sh'], 0.8))
    # lapels and buttons
    for side in (-1, 1):
        lap = Poly([(CX + side * 26, 318), (CX + side * 52, 330), (CX + side * 30, 450), (CX + side * 6, 440)])
        c.fill(lap, Solid(mix(ch['coat'], ch['coat_hi'], 0.5 if side < 0 else 0.0)))
        c.fill(outline([(CX + side * 26, 318), (CX + side * 52, 330), (CX + side * 30, 450), (CX + side * 6, 440)], 2),
               Solid(L, 0.7))
    for k in range(3):
        y = 480 + k * 60
        c.fill(Ellipse(CX + 14, y, 7), Solid(P.BRASS))
        c.fill(Ellipse(CX + 12, y - 2, 3), Solid(P.SUN, 0.8))
    draw_line(c, [(CX + 4, 450), (CX + 2, 700)], 3, L, 0.6)
    if ch['style'] == 'braid':
        # a scarf knotted at the throat
        sc = Path(184, 312).quad(220, 340, 256, 312).line(262, 332).quad(220, 368, 178, 332).shape()
        c.fill(sc, Grad(180, 0, 260, 0, [(0, mix(ch['scarf'], P.SUN, 0.3)), (1, mix(ch['scarf'], P.RUST, 0.4))]))
        tail = Path(224, 340).cubic(240, 380, 236, 420, 248, 460).line(226, 462).cubic(218, 420, 214, 380, 212, 344)
        c.fill(tail.shape(), Solid(mix(ch['scarf'], P.RUST, 0.2)))
    else:
        # satchel strap across the chest
        c.fill(stroke_poly([(292, 336), (160, 640)], 20), Solid(mix(P.RUST, P.INK, 0.3)))
        c.fill(stroke_poly([(292, 336), (160, 640)], 4), Solid(P.BRASS, 0.5))
        c.fill(Ellipse(200, 548, 10, 12), Solid(P.BRASS))
    # ears and face
    for side in (-1, 1):
        c.fill(Ellipse(CX + side * 63, 218, 10, 18), Solid(ch['skin']))
        c.fill(Ellipse(CX + side * 63, 220, 5, 10), Solid(ch['skin_sh'], 0.7))
    fs = face_shape()
    c.fill(fs.shape(), Solid(ch['skin']))
    # soft shade on the far cheek and under the fringe
    c.fill(fs.shape() & Ellipse(306, 236, 52, 90), Solid(ch['skin_sh'], 0.22))
    c.fill(outline(fs.points(), 2.2), Solid(L, 0.75))
    c.fill(fs.shape() & Ellipse(CX, 150, 80, 48), Solid(ch['skin_sh'], 0.35))
    # nose
    draw_line(c, [(CX + 2, 238), (CX - 3, 252), (CX + 3, 255)], 2.2, ch['skin_sh'])
    # fringe and crown
    if ch['style'] == 'braid':
        top = Path(148, 200).cubic(138, 64, 302, 64, 292, 200) \
            .line(284, 168).line(266, 190).line(258, 150).line(236, 176).line(226, 140) \
            .line(204, 178).line(192, 146).line(176, 186).line(164, 156)
        hs = top.shape()
        c.fill(hs, VGrad(100, 200, [(0, ch['hair_hi']), (0.4, ch['hair']), (1, ch['hair_sh'])]))
        c.fill(outline(top.points(), 2.2), Solid(L, 0.8))
        c.fill(hs & (Ellipse(210, 124, 62, 26) - Ellipse(214, 134, 60, 24)), Solid(P.CREAM, 0.3))
        # braid over the left shoulder
        for k in range(6):
            y = 290 + k * 34
            x = 150 - k * 4
            seg = Ellipse(x, y, 20 - k * 1.2, 22)
            c.fill(seg, VGrad(y - 22, y + 22, [(0, ch['hair_hi']), (1, ch['hair_sh'])]))
            c.fill(outline(__import__('raster').ellipse_pts(x, y, 20 - k * 1.2, 22), 2), Solid(L, 0.7))
        c.fill(Ellipse(130, 500, 12, 8), Solid(ch['scarf']))
        draw_line(c, smooth([(126, 505), (120, 540), (124, 570)], closed=False, n=6), 12, ch['hair_sh'])
    else:
        top = Path(144, 214).cubic(128, 62, 312, 62, 296, 214) \
            .line(286, 182).line(272, 200).line(262, 160).line(246, 186).line(238, 150) \
            .line(220, 182).line(206, 148).line(194, 180).line(176, 152).line(166, 196).line(156, 170)
        hs = top.shape()
        c.fill(hs, VGrad(96, 214, [(0, ch['hair_hi']), (0.45, ch['hair']), (1, ch['hair_sh'])]))
        c.fill(outline(top.points(), 2.2), Solid(L, 0.8))
        c.fill(hs & (Ellipse(214, 122, 64, 26) - Ellipse(218, 132, 62, 24)), Solid(P.CREAM, 0.25))
        # a few loose strands at the sides
        for side in (-1, 1):
            draw_line(c, smooth([(CX + side * 72, 180), (CX + side * 78, 230), (CX + side * 70, 268)],
                                closed=False, n=6), 12, ch['hair'])
    return c


# ---------------------------------------------------------------- faces

def eye_open(c, ch, x, y, wide=1.0, look=0.0, lid=0.0):
    L = ch['line']
    ry = 15 * wide
    sclera = Ellipse(x, y, 14, ry)
    c.fill(sclera, Solid(rgb('fbf6ee')))
    iris = Ellipse(x + look, y + 2, 10 / max(wide, 1) ** 0.3, 13)
    c.fill(iris & sclera, VGrad(y - 11, y + 15, [(0, mix(ch['eye'], P.INK, 0.5)), (1, mix(ch['eye'], P.SUN, 0.35))]))
    c.fill(Ellipse(x + look, y + 3, 4.5, 6.5) & sclera, Solid(P.INK))
    c.fill(Ellipse(x + look - 4, y - 4, 3.5, 4), Solid(rgb('ffffff'), 0.95))
    c.fill(Ellipse(x + look + 4, y + 7, 1.8), Solid(rgb('ffffff'), 0.8))
    if lid:
        c.fill(Rect(x - 16, y - ry - 2, 32, ry * 2 * lid + 2) & Ellipse(x, y, 15, ry + 1), Solid(ch['skin']))
    top = [(x - 17, y - ry * 0.35 + lid * ry * 1.6), (x - 6, y - ry - 1 + lid * ry * 2),
           (x + 8, y - ry - 1 + lid * ry * 2), (x + 17, y - ry * 0.5 + lid * ry * 1.6)]
    c.fill(stroke_poly(smooth(top, closed=False, n=6), taper(6)), Solid(L))
    c.fill(stroke_poly([(x - 8, y + ry + 1), (x + 8, y + ry + 1)], taper(1.6)), Solid(L, 0.5))


def eye_closed(c, ch, x, y, happy=True):
    L = ch['line']
    if happy:
        pts = [(x - 15, y + 4), (x - 6, y - 6), (x + 6, y - 6), (x + 15, y + 4)]
    else:
        pts = [(x - 15, y), (x - 6, y + 6), (x + 6, y + 6), (x + 15, y)]
    c.fill(stroke_poly(smooth(pts, closed=False, n=6), taper(5)), Solid(L))


def brow(c, ch, x, y, tilt, side, lift=0.0):
    """tilt > 0 raises the inner end (worry), < 0 lowers it (anger)."""
    inner = (x - side * 14, y - lift - tilt * 7)
    outer = (x + side * 14, y - lift + tilt * 3)
    mid = ((inner[0] + outer[0]) / 2, min(inner[1], outer[1]) - 3)
    pts = [inner, mid, outer] if side > 0 else [outer, mid, inner]
    c.fill(stroke_poly(smooth(pts, closed=False, n=6), taper(5)), Solid(mix(ch['hair_sh'], ch['line'], 0.4)))


def mouth(c, ch, kind):
    L = ch['line']
    y = 272
    if kind == 'neutral':
        c.fill(stroke_poly(smooth([(CX - 11, y), (CX, y + 2), (CX + 11, y)], closed=False, n=6), taper(3)), Solid(L, 0.85))
    elif kind == 'smile':
        m = Path(CX - 18, y - 3).quad(CX, y + 22, CX + 18, y - 3).quad(CX, y + 3, CX - 18, y - 3).shape()
        c.fill(m, Solid(mix(P.RUST, P.INK, 0.4)))
        c.fill(m & Ellipse(CX, y + 14, 10, 6), Solid(ch['blush']))
        c.fill(stroke_poly(smooth([(CX - 19, y - 4), (CX, y + 2), (CX + 19, y - 4)], closed=False, n=6), taper(3)), Solid(L))
    elif kind == 'small_smile':
        c.fill(stroke_poly(smooth([(CX - 13, y - 2), (CX, y + 5), (CX + 13, y - 2)], closed=False, n=6), taper(3.2)), Solid(L, 0.9))
    elif kind == 'frown':
        c.fill(stroke_poly(smooth([(CX - 11, y + 4), (CX, y - 1), (CX + 11, y + 4)], closed=False, n=6), taper(3)), Solid(L, 0.9))
    elif kind == 'open':
        m = Ellipse(CX, y + 3, 8, 10)
        c.fill(m, Solid(mix(P.RUST, P.INK, 0.45)))
        c.fill(m & Ellipse(CX, y + 11, 7, 5), Solid(ch['blush']))
        c.fill(outline(__import__('raster').ellipse_pts(CX, y + 3, 8, 10, n=32), 2.2), Solid(L))
    elif kind == 'set':
        c.fill(stroke_poly([(CX - 12, y + 1), (CX + 12, y + 1)], taper(3.4)), Solid(L, 0.9))


def blush(c, ch, a=0.35):
    for side in (-1, 1):
        c.glow(CX + side * 40, 248, 18, ch['blush'], a, ry=9)


EXPRESSIONS = ('neutral', 'happy', 'worried', 'surprised', 'determined')


def face(ch, expr):
    c = Canvas(SW * SCALE, SH * SCALE, scale=SCALE)
    for side in (-1, 1):
        x = CX + side * EYE_DX
        if expr == 'neutral':
            brow(c, ch, x, 184, 0.0, side)
            eye_open(c, ch, x, EYE_Y, look=1.5 * side * 0 + 1)
        elif expr == 'happy':
            brow(c, ch, x, 180, 0.3, side, lift=3)
            eye_closed(c, ch, x, EYE_Y, happy=True)
        elif expr == 'worried':
            brow(c, ch, x, 184, 1.0, side, lift=1)
            eye_open(c, ch, x, EYE_Y + 1, look=-2, lid=0.18)
        elif expr == 'surprised':
            brow(c, ch, x, 176, 0.3, side, lift=6)
            eye_open(c, ch, x, EYE_Y - 1, wide=1.2)
        elif expr == 'determined':
            brow(c, ch, x, 188, -0.9, side)
            eye_open(c, ch, x, EYE_Y + 1, look=1, lid=0.12)
    kind = {'neutral': 'small_smile', 'happy': 'smile', 'worried': 'frown',
            'surprised': 'open', 'determined': 'set'}[expr]
    mouth(c, ch, kind)
    if expr in ('happy', 'surprised'):
        blush(c, ch, 0.35 if expr == 'happy' else 0.22)
    return c


CHARACTERS = {'edda': EDDA, 'corin': CORIN}


def jobs():
    """(relative output path, callable) for every sprite layer."""
    out = []
    for name, ch in CHARACTERS.items():
        out.append(('images/chars/%s/base@2x.png' % name, lambda ch=ch: base(ch)))
        for e in EXPRESSIONS:
            out.append(('images/chars/%s/face_%s@2x.png' % (name, e), lambda ch=ch, e=e: face(ch, e)))
    return out

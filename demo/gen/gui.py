"""Interface pieces: text window, name box, buttons, panels, bars, the
gradient that colours the title text, the click indicator and the window
icon. Dark translucent brown with brass edges and cream text, like the
loading screen."""
import math

from raster import (Canvas, Ellipse, Grad, Path, Poly, Rect, RoundRect, Solid, VGrad, stroke_poly,
                    mix, outline, rgb, ellipse_pts)
import palette as P


def panel(w, h, r, fill_top, fill_bot, alpha, edge=P.GOLD, edge_a=0.75, inner=True, scale=1):
    c = Canvas(w * scale, h * scale, scale=scale)
    c.fill(RoundRect(0, 0, w, h, r), Solid(P.BRASS, edge_a * 0.55))
    c.fill(RoundRect(1.5, 1.5, w - 3, h - 3, r - 1.5), Solid(edge, edge_a))
    c.fill(RoundRect(3, 3, w - 6, h - 6, r - 3), Solid(P.DARK, 1.0))
    # the body: erase to the body colour (drawn opaque, then the whole panel
    # gets its alpha below)
    c.fill(RoundRect(3, 3, w - 6, h - 6, r - 3), VGrad(3, h - 3, [(0, fill_top), (1, fill_bot)]))
    if inner:
        c.fill(RoundRect(8, 8, w - 16, h - 16, max(r - 8, 2)) - RoundRect(9, 9, w - 18, h - 18, max(r - 9, 1)),
               Solid(P.GOLD, 0.22))
    # top sheen
    c.fill(RoundRect(3, 3, w - 6, min(h * 0.45, 60), r - 3), VGrad(3, min(h * 0.45, 60), [(0, P.CREAM, 0.08), (1, P.CREAM, 0.0)]))
    if alpha < 1.0:
        # keep the brass edge opaque, fade the body
        body = RoundRect(3, 3, w - 6, h - 6, r - 3)
        fade = bytes(int(v * alpha + 0.5) for v in range(256))
        scaled = c.s
        for y in range(c.h):
            sp = body.spans((y + 0.5) / scaled)
            for a, b in sp:
                x0, x1 = int(math.ceil(a * scaled)) + 1, int(math.floor(b * scaled)) - 1
                if x1 > x0:
                    i0 = (y * c.w + x0) * 4
                    i1 = (y * c.w + x1) * 4
                    c.px[i0:i1] = c.px[i0:i1].translate(fade)
    return c


def textbox():
    return panel(1200, 200, 18, mix(P.BROWN, P.PLUM, 0.25), P.DARK, 0.86)


def namebox():
    return panel(260, 48, 14, mix(P.RUST, P.BROWN, 0.5), P.BROWN, 0.94, inner=False)


def button(w, h, hover, selected=False):
    if hover:
        c = panel(w, h, h / 2 - 2, mix(P.BRASS, P.RUST, 0.35), mix(P.RUST, P.BROWN, 0.5), 0.96, edge=P.SUN, inner=False)
    elif selected:
        c = panel(w, h, h / 2 - 2, mix(P.RUST, P.BROWN, 0.3), P.BROWN, 0.92, edge=P.GOLD, inner=False)
    else:
        c = panel(w, h, h / 2 - 2, mix(P.BROWN, P.PLUM, 0.3), P.DARK, 0.82, edge=P.GOLD, edge_a=0.55, inner=False)
    return c


def frame_panel():
    return panel(860, 560, 24, mix(P.BROWN, P.PLUM, 0.3), P.DARK, 0.93)


def nvl_overlay():
    c = Canvas(1280, 720)
    c.vgrad([(0, P.INK, 0.78), (0.5, mix(P.INK, P.PLUM, 0.2), 0.72), (1, P.INK, 0.82)])
    c.fill(Rect(96, 40, 2, 640), Solid(P.GOLD, 0.35))
    c.fill(Rect(1182, 40, 2, 640), Solid(P.GOLD, 0.35))
    return c


def bar(full):
    c = Canvas(420, 22)
    c.fill(RoundRect(0, 0, 420, 22, 11), Solid(P.BRASS, 0.8))
    if full:
        c.fill(RoundRect(2, 2, 416, 18, 9), Grad(0, 0, 420, 0, [(0, P.RUST), (1, P.AMBER)], band=2))
        c.fill(RoundRect(4, 3, 412, 6, 3), Solid(P.CREAM, 0.25))
    else:
        c.fill(RoundRect(2, 2, 416, 18, 9), Solid(P.DARK, 0.95))
    return c


def thumb(hover):
    c = Canvas(30, 30)
    c.fill(Ellipse(15, 15, 14), Solid(P.BRASS))
    c.fill(Ellipse(15, 15, 11.5), Solid(P.SUN if hover else P.GOLD))
    c.fill(Ellipse(12, 11, 4), Solid(P.CREAM, 0.7))
    return c


def title_gradient():
    """One pixel wide: the text host takes one colour per row."""
    c = Canvas(1, 64)
    c.fill(Rect(0, 0, 1, 64), VGrad(0, 64, [(0, P.LAMPCORE), (0.45, P.SUN), (0.7, P.AMBER), (1, P.RUST)]))
    return c


def ctc():
    c = Canvas(28, 28)
    c.glow(14, 14, 13, P.LAMP, 0.5)
    c.fill(Poly([(7, 9), (21, 9), (14, 20)]), Solid(P.GOLD))
    c.fill(outline([(7, 9), (21, 9), (14, 20)], 1.5), Solid(P.BROWN, 0.8))
    return c


def icon(size=64):
    c = Canvas(size, size, scale=size / 64.0)
    c.fill(Ellipse(32, 32, 31), Solid(P.BRASS))
    c.fill(Ellipse(32, 32, 28.5), VGrad(4, 60, [(0, P.NIGHT), (1, P.PLUM)]))
    c.glow(32, 21, 20, P.LAMP, 0.75, clip=Ellipse(32, 32, 28.5))
    clip = Ellipse(32, 32, 28.5)
    c.fill(Poly([(24, 58), (27, 26), (37, 26), (40, 58)]) & clip, Solid(P.CREAM))
    c.fill(Poly([(25.5, 42), (26.3, 34), (37.7, 34), (38.5, 42)]), Solid(P.RUST))
    c.fill(Rect(24, 24, 16, 3), Solid(P.INK))
    c.fill(Rect(27, 16, 10, 8), Solid(P.LAMPCORE))
    c.fill(Poly([(25, 16), (32, 10), (39, 16)]), Solid(P.INK))
    c.fill(Poly([(0, 64), (0, 52), (20, 50), (44, 52), (64, 50), (64, 64)]) & clip, Solid(P.INK))
    return c


def chart():
    """Corin's chart of the bay: parchment, coast, the cliff path, the light."""
    import random
    rng = random.Random(31)
    w, h = 600, 250
    c = Canvas(w, h)
    c.fill(RoundRect(0, 0, w, h, 10), Solid(P.BRASS))
    c.fill(RoundRect(3, 3, w - 6, h - 6, 8), VGrad(0, h, [(0, rgb('efe0bb')), (1, rgb('d9c392'))]))
    ink = rgb('5a3a22')
    sea = rgb('9fb0b0')
    # the sea to the south and west, with hatching
    coast = [(3, 150), (70, 140), (130, 160), (200, 150), (250, 175), (300, 190), (360, 150), (420, 120),
             (470, 90), (520, 80), (597, 70), (597, 247), (3, 247)]
    from raster import smooth as sm
    pts = sm(coast[:11], closed=False, n=8) + coast[11:]
    c.fill(Poly(pts), Solid(sea, 0.55))
    for i in range(14):
        y = 170 + i * 6
        c.fill(Rect(20 + (i % 3) * 14, y, 200 + rng.uniform(0, 60), 1), Solid(ink, 0.15))
    c.fill(stroke_poly(sm(coast[:11], closed=False, n=8)[1:-1], 2.2), Solid(ink, 0.8))
    # the harbour and its pier, the town
    c.fill(Rect(240, 176, 6, 40), Solid(ink, 0.8))
    for k in range(6):
        c.fill(Rect(180 + k * 12, 128 + (k % 2) * 6, 8, 8), Solid(ink, 0.7))
    # the cliff path, dotted, up to the light
    path = sm([(230, 140), (300, 130), (360, 110), (420, 95), (470, 72)], closed=False, n=10)
    for i, (x, y) in enumerate(path[::3]):
        c.fill(Ellipse(x, y, 1.8), Solid(P.RUST))
    # the light: a star
    lx, ly = 476, 62
    star = []
    for k in range(10):
        r = 12 if k % 2 == 0 else 4.5
        a = -math.pi / 2 + k * math.pi / 5
        star.append((lx + r * math.cos(a), ly + r * math.sin(a)))
    c.fill(Poly(star), Solid(P.RUST))
    # the bell at the pier head
    c.fill(Ellipse(243, 222, 5), Solid(P.RUST))
    # compass rose
    cx, cy = 70, 60
    c.fill(Ellipse(cx, cy, 26) - Ellipse(cx, cy, 24), Solid(ink, 0.7))
    c.fill(Poly([(cx, cy - 30), (cx + 5, cy), (cx, cy + 30), (cx - 5, cy)]), Solid(ink, 0.8))
    c.fill(Poly([(cx - 30, cy), (cx, cy - 5), (cx + 30, cy), (cx, cy + 5)]), Solid(ink, 0.5))
    c.fill(Poly([(cx - 4, cy - 38), (cx, cy - 46), (cx + 4, cy - 38)]), Solid(P.RUST))
    # soundings
    for _ in range(16):
        x, y = rng.uniform(30, 560), rng.uniform(190, 235)
        c.fill(Ellipse(x, y, 1.2), Solid(ink, 0.5))
    return c


JOBS = [
    ('gui/chart.png', chart),
    ('gui/textbox.png', textbox),
    ('gui/namebox.png', namebox),
    ('gui/button_idle.png', lambda: button(360, 54, False)),
    ('gui/button_hover.png', lambda: button(360, 54, True)),
    ('gui/button_selected.png', lambda: button(360, 54, False, True)),
    ('gui/choice_idle.png', lambda: button(760, 60, False)),
    ('gui/choice_hover.png', lambda: button(760, 60, True)),
    ('gui/frame.png', frame_panel),
    ('gui/nvl_overlay.png', nvl_overlay),
    ('gui/bar_empty.png', lambda: bar(False)),
    ('gui/bar_full.png', lambda: bar(True)),
    ('gui/thumb_idle.png', lambda: thumb(False)),
    ('gui/thumb_hover.png', lambda: thumb(True)),
    ('gui/title_gradient.png', title_gradient),
    ('gui/ctc.png', ctc),
    ('gui/window_icon.png', icon),
]

"""The loading screen's looping video: the lighthouse at night with its beam
turning and lantern lights dancing over the water. Every motion has a period
that divides the loop, so the last frame leads into the first. Frames are
piped raw to the ffmpeg command line and encoded as an MPEG-1 program stream.
"""
import math
import random
import subprocess

from raster import Canvas, Ellipse, Poly, Rect, Solid, mix
import palette as P
import scenery

FPS = 24
SECONDS = 5
VW, VH = 640, 360


def backdrop():
    rng = random.Random(21)
    c = Canvas(VW, VH, scale=0.5)
    c.vgrad([(0, P.INK), (0.55, P.NIGHT), (1, mix(P.NIGHT, P.PLUM, 0.7))], 0, 500)
    scenery.stars(c, rng, 140, 460)
    c.glow(220, 130, 120, P.CREAM, 0.15)
    c.fill(Ellipse(220, 130, 30), Solid(P.MOON))
    scenery.sea(c, 500, P.INK, mix(P.NIGHT, P.SKY, 0.3), rng, n=40)
    scenery.hills(c, 610, 18, [(150, 1.0), (61, 0.4)], mix(P.INK, P.PLUM, 0.25), 8)
    scenery.lighthouse(c, 960, 560, 330, 60, lit=False)
    c.fill(Poly([(860, 720), (900, 560), (1020, 560), (1100, 720)]), Solid(mix(P.INK, P.PLUM, 0.25)))
    return c


_BASE = []


def frames(first, count):
    """Raw RGB bytes of frames first .. first + count - 1 (one worker's share)."""
    if not _BASE:
        _BASE.append(backdrop())
    return b''.join(frame(_BASE[0], i / FPS).rgb_bytes() for i in range(first, first + count))


def frame(base, t, rng_seed=5):
    c = Canvas(VW, VH, scale=0.5)
    c.px[:] = base.px
    u = t / SECONDS
    # the beam sweeps once per loop; the lamp breathes twice
    x, y = 960, 300
    ang = math.pi + 2 * math.pi * u
    if math.cos(ang) < 0.2:
        scenery.beam(c, x, y - 30, ang, 1200, 0.08, 0.8 * min(1.0, (0.2 - math.cos(ang)) * 3))
    c.glow(x, y, 110 + 20 * math.sin(4 * math.pi * u), P.LAMP, 0.6)
    c.fill(Rect(x - 16, y - 50 + 30, 32, 36), Solid(P.LAMPCORE))
    # dancing lights: each runs a small loop whose period divides the video
    rng = random.Random(rng_seed)
    for i in range(14):
        cx, cy = rng.uniform(80, 1200), rng.uniform(360, 640)
        ax, ay = rng.uniform(20, 70), rng.uniform(10, 40)
        k = rng.choice((1, 2, 3))
        ph = rng.uniform(0, 2 * math.pi)
        a = 2 * math.pi * k * u + ph
        px, py = cx + ax * math.sin(a), cy + ay * math.sin(2 * a)
        flicker = 0.6 + 0.4 * math.sin(2 * math.pi * 2 * k * u + ph * 3)
        c.glow(px, py, 26, P.LAMP, 0.35 * flicker)
        c.fill(Ellipse(px, py, 4), Solid(P.LAMPCORE, 0.9))
    return c


def encode(path, chunks, ffmpeg='ffmpeg'):
    """Encode frames given as an iterable of raw RGB byte strings, in order."""
    cmd = [ffmpeg, '-v', 'error', '-y', '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-s', '%dx%d' % (VW, VH),
           '-r', str(FPS), '-i', '-', '-threads', '1', '-c:v', 'mpeg1video', '-q:v', '3', '-g', '12',
           '-bf', '0', '-fflags', '+bitexact', '-flags', '+bitexact', '-f', 'mpeg', path]
    proc = subprocess.Popen(cmd, stdin=subprocess.PIPE)
    try:
        for data in chunks:
            proc.stdin.write(data)
    finally:
        proc.stdin.close()
    if proc.wait() != 0:
        raise RuntimeError('ffmpeg failed encoding %s' % path)

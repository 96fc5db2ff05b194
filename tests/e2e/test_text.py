#!/usr/bin/env python3
"""End-to-end text test: the real player lays out a styled paragraph with
_gfx.text, draws it with a "text" command and writes a screenshot through
the test hooks; the screenshot is checked pixel by pixel.

    test_text.py --player build/quillmere --qmbc tools/qmbc [unittest args]
"""
import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import textwrap
import unittest
import zlib

PLAYER = None
QMBC = None
BG = (40, 60, 90)


def system_font(base):
    """An installed font file, found through the package lists or fontconfig."""
    for cmd in (['dpkg-query', '-L', 'fonts-dejavu-core', 'fonts-dejavu-extra'],
                ['fc-list', '--format=%{file}\n']):
        try:
            out = subprocess.run(cmd, capture_output=True, text=True).stdout
        except OSError:
            continue
        for line in out.splitlines():
            if os.path.basename(line) == base and os.path.exists(line):
                return line
    return None


def png_bytes(w, h, rows):
    """A PNG of RGBA rows (each a list of (r, g, b, a))."""
    raw = b''.join(b'\x00' + b''.join(bytes(p) for p in row) for row in rows)

    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0)) +
            chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b''))


def png_read(path):
    """(w, h, pixels) of an 8-bit RGB or RGBA PNG; pixels[y][x] = (r, g, b)."""
    with open(path, 'rb') as f:
        data = f.read()
    assert data[:8] == b'\x89PNG\r\n\x1a\n'
    pos, idat, w = 8, b'', 0
    while pos < len(data):
        n, kind = struct.unpack('>I4s', data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        if kind == b'IHDR':
            w, h, depth, ctype = struct.unpack('>IIBB', body[:10])
            assert depth == 8 and ctype in (2, 6), (depth, ctype)
            bpp = 3 if ctype == 2 else 4
        elif kind == b'IDAT':
            idat += body
        pos += 12 + n
    raw = zlib.decompress(idat)
    stride = w * bpp
    rows, prev = [], bytearray(stride)
    for y in range(h):
        ft = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if ft == 1:
                line[i] = (line[i] + a) & 255
            elif ft == 2:
                line[i] = (line[i] + b) & 255
            elif ft == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif ft == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[x * bpp:x * bpp + 3]) for x in range(w)])
        prev = line
    return w, h, rows


SCRIPT = '''
import _gfx

def run():
    _gfx.set_quality(768, 0, 0, 0, 2, %(text_max)r)
    fonts = ()
    runs = (("t", "Quillmere AVATAR ", fonts, 40, 1, (255, 255, 255), -1, 0),
            ("t", "wraps a styled paragraph ", fonts, 30, 0, (255, 255, 255), 1, 0),
            ("t", "underlined", fonts, 30, 4, (255, 255, 0), -1, 0),
            ("t", " and ", fonts, 30, 0, (255, 255, 255), -1, 0),
            ("t", "struck", fonts, 30, 8, (255, 0, 255), -1, 0),
            ("nl",),
            ("t", "gypsy glyphs ", fonts, 34, 0, (255, 255, 255), 2, 0),
            ("t", "never shown", fonts, 34, 0, (255, 255, 255), 3, 0))
    reveal = %(reveal)d
    effects = ((3, (0, 0, 0, 255), 0, 0), (0, (0, 0, 0, 255), 4, 4))
    opts = (520, 0, 4, 0, 24, 0, 0, effects, ("grad.png", 20), 0, 0, reveal)
    h, w, hh, links = _gfx.text(runs, opts)
    print("TEXT", w, hh)
    for link in links:
        print("LINK", link[0], link[1], link[2], link[3], link[4])
    x0, y0 = 100, 120
    _gfx.frame([("fill", 640, 360, 1280, 720, 0, 1, (40, 60, 90, 255), None),
                ("text", h, 0, 0, w, hh, x0 + w / 2, y0 + hh / 2, w, hh, 0, 1, None, None)])
    print("ORIGIN", x0, y0)
    print("SHOT", _gfx.test_shot("text.png"))
    _gfx.free_text(h)
'''


class TextCase(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix='qm_e2e_text_')
        self.root = os.path.join(self.tmp, 'root')
        self.pref = os.path.join(self.tmp, 'pref')
        self.shots = os.path.join(self.tmp, 'shots')
        for d in (self.root, self.pref, self.shots, os.path.join(self.root, 'game'),
                  os.path.join(self.root, 'common')):
            os.makedirs(d, exist_ok=True)
        for base in ('DejaVuSans.ttf', 'DejaVuSans-Bold.ttf'):
            src = system_font(base)
            if not src:
                self.skipTest('%s is not installed' % base)
            shutil.copy(src, os.path.join(self.root, 'common', base))
        # red on top, blue below: text above the baseline red, below blue
        with open(os.path.join(self.root, 'game', 'grad.png'), 'wb') as f:
            f.write(png_bytes(1, 2, [[(255, 0, 0, 255)], [(0, 0, 255, 255)]]))

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def play(self, text_max, reveal, scale=None):
        src = os.path.join(self.tmp, 'src')
        os.makedirs(src, exist_ok=True)
        with open(os.path.join(src, 'rp_boot.py'), 'w') as f:
            f.write(textwrap.dedent(SCRIPT % {'text_max': text_max, 'reveal': reveal}))
        subprocess.run([sys.executable, QMBC, '-o', os.path.join(self.root, 'story.qmb'), '--root', src,
                        os.path.join(src, 'rp_boot.py')], check=True)
        env = {k: v for k, v in os.environ.items() if not k.startswith('QM_')}
        env.update(QM_HEADLESS='1', QM_ROOT=self.root + '/', QM_PREFDIR=self.pref + '/', QM_NOSPLASH='1',
                   QM_TESTHOOKS=self.shots, XDG_DATA_HOME=os.path.join(self.tmp, 'xdg'))
        env.setdefault('SDL_AUDIODRIVER', 'dummy')
        env.setdefault('SDL_VIDEODRIVER', 'offscreen')
        if scale:
            env['QM_SCALE'] = str(scale)
        proc = subprocess.run([PLAYER], env=env, cwd=self.tmp, stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=120)
        out = proc.stdout.decode('utf-8', 'replace')
        err = proc.stderr.decode('utf-8', 'replace')
        missing = [l for l in err.splitlines() if 'is not available in this build' in l]
        if missing:
            raise unittest.SkipTest(missing[0].strip())
        self.assertEqual(proc.returncode, 0, out + err)
        self.assertIn('SHOT True', out, out + err)
        info = {'links': []}
        for line in out.splitlines():
            parts = line.split()
            if parts and parts[0] == 'TEXT':
                info['size'] = (int(parts[1]), int(parts[2]))
            elif parts and parts[0] == 'ORIGIN':
                info['origin'] = (int(parts[1]), int(parts[2]))
            elif parts and parts[0] == 'LINK':
                info['links'].append((int(parts[1]),) + tuple(float(p) for p in parts[2:]))
        shot = os.path.join(self.shots, 'text.png')
        return info, png_read(shot), shot

    def check(self, info, image, tol):
        w, h, px = image
        self.assertEqual((w, h), (1280, 720))
        (tw, th), (ox, oy) = info['size'], info['origin']

        def near(p, q, t=tol):
            return all(abs(a - b) <= t for a, b in zip(p, q))

        # everything outside the block is the background
        for y in range(0, h, 3):
            for x in range(0, w, 3):
                if not (ox - 1 <= x <= ox + tw and oy - 1 <= y <= oy + th):
                    self.assertTrue(near(px[y][x], BG), (x, y, px[y][x]))
        inside = [px[y][x] for y in range(oy, oy + th) for x in range(ox, ox + tw)]
        black = sum(1 for p in inside if near(p, (0, 0, 0)))
        red = sum(1 for p in inside if near(p, (255, 0, 0), 40))
        blue = sum(1 for p in inside if near(p, (0, 0, 255), 40))
        self.assertGreater(black, 2000)  # outline and shadow
        self.assertGreater(red, 500)     # gradient above the baselines
        self.assertGreater(blue, 50)     # ... and below them (descenders)

        def longest_run(colour):
            best = 0
            for y in range(oy, oy + th):
                run = 0
                for x in range(ox, ox + tw):
                    run = run + 1 if near(px[y][x], colour, 30) else 0
                    best = max(best, run)
            return best
        self.assertGreater(longest_run((255, 255, 0)), 100)  # the underline
        self.assertGreater(longest_run((255, 0, 255)), 50)   # the strikethrough, not tinted

        links = {}
        for lid, x, y, lw, lh in info['links']:
            links.setdefault(lid, []).append((x, y, lw, lh))
        self.assertEqual(sorted(links), [1, 2, 3])
        self.assertEqual(len(links[1]), 2, links)  # split over two lines

        def painted(rect, margin=3):
            x, y, lw, lh = rect
            n = 0
            for yy in range(int(oy + y + margin), int(oy + y + lh - margin)):
                for xx in range(int(ox + x + margin), int(ox + x + lw - margin)):
                    if not near(px[yy][xx], BG):
                        n += 1
            return n
        self.assertGreater(painted(links[2][0]), 100)
        # past the reveal limit nothing is painted, the block keeps its size
        self.assertEqual(painted(links[3][0], margin=6), 0)

    def test_styled_paragraph_at_three_scales(self):
        # (QM_SCALE, text_max) for raster scales 1, 1.25 and 2
        tol = 2 if os.environ.get('SDL_VIDEODRIVER') == 'dummy' else 3
        sizes = set()
        for scale, text_max, name in ((None, 3.0, 's1'), (2, 1.25, 's125'), (2, 3.0, 's2')):
            info, image, shot = self.play(text_max, 77, scale)
            with self.subTest(name):
                sizes.add(info['size'])
                keep = os.environ.get('QM_TEXT_SHOTS')
                if keep:
                    shutil.copy(shot, os.path.join(keep, 'text_%s_%s.png' % (
                        os.environ.get('SDL_VIDEODRIVER', 'offscreen'), name)))
                self.check(info, image, tol if scale is None else 40)
        self.assertEqual(len(sizes), 1)  # layout does not depend on the scale


def main():
    global PLAYER, QMBC
    ap = argparse.ArgumentParser()
    ap.add_argument('--player', required=True)
    ap.add_argument('--qmbc', required=True)
    args, rest = ap.parse_known_args()
    PLAYER = os.path.abspath(args.player)
    QMBC = os.path.abspath(args.qmbc)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == '__main__':
    main()

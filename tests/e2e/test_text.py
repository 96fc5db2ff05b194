#!/usr/bin/env python3
"""End-to-end text test: the real player lays out a styled paragraph with
_gfx.text, draws it with a "text" command and writes a screenshot through
the test hooks; the screenshot is checked pixel by pixel.

    test_text.py --player build/quillmere --qmbc tools/qmbc [unittest args]
"""
import os
import shutil
import subprocess
import unittest

import e2e_util as e2e
from e2e_util import PlayerCase, png_load, png_write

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


class TextCase(PlayerCase):
    def setUp(self):
        super().setUp()
        self.shots = os.path.join(self.tmp, 'shots')
        for d in (self.shots, os.path.join(self.root, 'game'), os.path.join(self.root, 'common')):
            os.makedirs(d, exist_ok=True)
        for base in ('DejaVuSans.ttf', 'DejaVuSans-Bold.ttf'):
            src = system_font(base)
            if not src:
                self.skipTest('%s is not installed' % base)
            shutil.copy(src, os.path.join(self.root, 'common', base))
        # red on top, blue below: text above the baseline red, below blue
        png_write(os.path.join(self.root, 'game', 'grad.png'), 1, 2, [[(255, 0, 0, 255)], [(0, 0, 255, 255)]])

    def play(self, text_max, reveal, scale=None):
        self.compile(SCRIPT % {'text_max': text_max, 'reveal': reveal})
        env = self.env(QM_NOSPLASH='1', QM_TESTHOOKS=self.shots)
        if scale:
            env['QM_SCALE'] = str(scale)
        r = PlayerCase.play(self, env=env, needs_interp=False)
        out, err = r.out, r.err
        missing = [l for l in err.splitlines() if 'is not available in this build' in l]
        if missing:
            raise unittest.SkipTest(missing[0].strip())
        self.assertEqual(r.rc, 0, out + err)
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
        return info, png_load(shot), shot

    def check(self, info, image, tol):
        w, h, px = image
        self.assertEqual((w, h), (1280, 720))
        (tw, th), (ox, oy) = info['size'], info['origin']

        def near(p, q, t=tol):
            return e2e.near(p, q, t)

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


if __name__ == '__main__':
    e2e.main()

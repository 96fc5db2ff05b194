#!/usr/bin/env python3
"""End-to-end boot splash tests: the real player, not headless, under the
offscreen video driver, with a boot video made by the ffmpeg command line.

    test_splash.py --player build/quillmere --qmbc tools/qmbc [unittest args]
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

import e2e_util as base

FIXTURES = None
FONT = '/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf'

SCRIPT = '''
import _gfx
def run():
    print(_gfx.boot_splash_finish())
    print(_gfx.boot_splash_finish())
'''


def make_fixtures(folder):
    video = os.path.join(folder, 'loading_dance.mpg')
    subprocess.run(['ffmpeg', '-v', 'error', '-y', '-nostdin', '-f', 'lavfi', '-i',
                    'color=c=red:s=320x180:r=25:d=2', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=2',
                    '-c:v', 'mpeg1video', '-q:v', '2', '-c:a', 'mp2', '-f', 'mpeg', video], check=True)
    music = os.path.join(folder, 'loading_dance.ogg')
    subprocess.run(['ffmpeg', '-v', 'error', '-y', '-nostdin', '-f', 'lavfi', '-i',
                    'sine=frequency=330:duration=2', '-c:a', 'libvorbis', music], check=True)
    return video, music


def bmp_pixel(path, x, y):
    """(r, g, b) of a 24- or 32-bit BMP as SDL writes them."""
    with open(path, 'rb') as f:
        data = f.read()
    offset, = struct.unpack_from('<I', data, 10)
    width, height, _, bpp = struct.unpack_from('<iiHH', data, 18)
    step = bpp // 8
    row = (width * step + 3) & ~3
    top_down = height < 0
    line = y if top_down else abs(height) - 1 - y
    i = offset + line * row + x * step
    b, g, r = data[i], data[i + 1], data[i + 2]
    return (width, abs(height)), (r, g, b)


class Splash(base.PlayerCase):
    def setUp(self):
        super().setUp()
        video_dir = os.path.join(self.root, 'game', 'video')
        os.makedirs(video_dir)
        shutil.copy(FIXTURES[0], video_dir)
        shutil.copy(FIXTURES[1], video_dir)
        os.makedirs(os.path.join(self.root, 'common'))
        shutil.copy(FONT, os.path.join(self.root, 'common'))
        self.compile(SCRIPT)
        self.shot = os.path.join(self.tmp, 'shot')

    def env(self, **over):
        over.setdefault('QM_HEADLESS', None)
        over.setdefault('QM_NODIALOG', '1')
        return super().env(**over)

    def timed_play(self, **env):
        t0 = time.time()
        r = self.play(env=self.env(**env))
        return r, time.time() - t0

    def test_splash_until_the_script_finishes_it(self):
        r, took = self.timed_play(QM_DEBUG_SPLASH='1', QM_SPLASH_SHOT=self.shot)
        self.assertClean(r)
        self.assertEqual(r.out, 'None\nNone\n')
        self.assertIn('boot_splash: started 320x180 mpg=', r.err)
        self.assertIn(' font=ok ', r.err)
        self.assertGreater(took, 2.0)  # shown for at least two seconds, then faded
        for tag, bar_end in (('start', (232, 211, 160)), ('ready', (232, 211, 160))):
            size, video = bmp_pixel(self.shot + '_%s.bmp' % tag, 200, 200)
            self.assertEqual(size, (1280, 720))
            self.assertTrue(video[0] > 200 and video[1] < 40 and video[2] < 40, (tag, video))
            _, bar = bmp_pixel(self.shot + '_%s.bmp' % tag, 330, 674)
            self.assertTrue(all(abs(a - b) <= 3 for a, b in zip(bar, bar_end)), (tag, bar))
        # At the start the bar is short; when ready it is full.
        _, start_far = bmp_pixel(self.shot + '_start.bmp', 950, 674)
        _, ready_far = bmp_pixel(self.shot + '_ready.bmp', 950, 674)
        self.assertTrue(all(abs(a - b) <= 3 for a, b in zip(start_far, (42, 24, 16))), start_far)
        self.assertTrue(all(abs(a - b) <= 3 for a, b in zip(ready_far, (232, 211, 160))), ready_far)

    def test_no_splash(self):
        damaged = os.path.join(self.root, 'game', 'video', 'loading_dance.mpg')
        cases = [
            ('QM_NOSPLASH', dict(QM_NOSPLASH='1'), 'boot_splash: skipped (QM_NOSPLASH)\n'),
            ('QM_HEADLESS', dict(QM_HEADLESS='1'), 'boot_splash: skipped (QM_HEADLESS)\n'),
            ('damaged', dict(), 'boot_splash: pl_mpeg could not open loading_dance.mpg\n'),
            ('entry', dict(QM_ENTRY='brute'), 'boot_splash: skipped (QM_ENTRY=brute)\n'),
        ]
        for name, env, message in cases:
            with self.subTest(name):
                if name == 'damaged':
                    with open(damaged, 'wb') as f:
                        f.write(os.urandom(50000))
                if name == 'entry':
                    self.compile(SCRIPT.replace('def run', 'def brute'))
                r, took = self.timed_play(QM_SPLASH_SHOT=self.shot, **env)
                self.assertClean(r)
                self.assertEqual(r.out, 'None\nNone\n')
                self.assertIn(message, r.err)
                self.assertFalse(os.path.exists(self.shot + '_start.bmp'))
                self.assertFalse(os.path.exists(self.shot + '_ready.bmp'))


def main():
    global FIXTURES
    rest = base.parse_args()
    folder = tempfile.mkdtemp(prefix='qm_splash_fx_')
    try:
        FIXTURES = make_fixtures(folder)
        prog = unittest.main(argv=[sys.argv[0]] + rest, verbosity=2, exit=False)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    sys.exit(0 if prog.result.wasSuccessful() else 1)


if __name__ == '__main__':
    main()

#!/usr/bin/env python3
"""End-to-end test mode, links and the watchdog: the real player with
QM_TESTHOOKS and QM_HANG_SEC, and a fake desktop opener first on PATH that
logs what it is asked to open.

    test_testhooks.py --player build/quillmere --qmbc tools/qmbc [unittest args]
"""
import os
import stat
import subprocess
import threading
import time

import e2e_util as e2e
from e2e_util import PlayerCase

WATCHDOG = 'QM_WATCHDOG: no input poll for %d s; tripping the VM step limit\n'


class Hooks(PlayerCase):
    def setUp(self):
        super().setUp()
        self.out = os.path.join(self.tmp, 'out')
        os.makedirs(self.out)
        # the desktop opener the platform layer runs for links
        self.bin = os.path.join(self.tmp, 'bin')
        os.makedirs(self.bin)
        self.log = os.path.join(self.tmp, 'opened.log')
        opener = os.path.join(self.bin, 'xdg-open')
        with open(opener, 'w') as f:
            f.write('#!/bin/sh\nfor a in "$@"; do printf "[%%s]\\n" "$a" >> "%s"; done\n' % self.log)
        os.chmod(opener, stat.S_IRWXU)

    def hooks_env(self, **over):
        env = self.env(PATH=self.bin + os.pathsep + os.environ.get('PATH', '/usr/bin:/bin'), **over)
        return env

    def opened(self, settle=1.0):
        # the opener runs detached: give it a moment
        deadline = time.time() + settle
        while time.time() < deadline and not os.path.exists(self.log):
            time.sleep(0.05)
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return f.read().splitlines()

    def skip_without_poll(self, r):
        if '_gfx.poll is not available' in r.err + r.out + (self.traceback() or ''):
            self.skipTest('poll is not built yet')

    LINKS = '''
        import _gfx
        def run():
            for url in ["https://example.com/a b", "https://example.com/'x'", "https://x/" + "p" * 2040,
                        "file:///etc/passwd", "mailto:a@example.com", "https://x/`id`", "https://x/$(id)"]:
                print(_gfx.open_url(url))
            print("hooks", hasattr(_gfx, "test_shot"), hasattr(_gfx, "test_resize"), hasattr(_gfx, "test_env"))
    '''

    def test_links_outside_test_mode(self):
        self.compile(self.LINKS)
        r = self.play(env=self.hooks_env())
        self.assertClean(r)
        # only the last one is a plain web link; it reaches the opener as one
        # untouched argument
        self.assertEqual(r.out, 'False\n' * 6 + 'True\nhooks False False False\n')
        self.assertEqual(self.opened(), ['[https://x/$(id)]'])

    def test_test_mode(self):
        self.compile('''
            import _gfx
            def run():
                print(_gfx.open_url("https://example.com/"))
                print(sorted(_gfx.test_env().items()))
                print(_gfx.test_shot("bad/name.png"), _gfx.test_resize(640, 480))
        ''')
        r = self.play(env=self.hooks_env(QM_TESTHOOKS=self.out, VN_SEED='7', VN_TRACE='on', VN_UNUSED='x'))
        self.assertClean(r)
        self.assertEqual(r.out, "False\n[('VN_SEED', '7'), ('VN_TRACE', 'on')]\nFalse False\n")
        self.assertIn('TESTHOOKS on: dir=%s hang_sec=0\n' % self.out, r.err)
        self.assertIn('TESTHOOK: open_url blocked: https://example.com/\n', r.err)
        self.assertEqual(self.opened(settle=0.5), [])

    def test_shot(self):
        self.compile('''
            import _gfx
            def run():
                # left half red at half coverage: the shot is opaque anyway
                _gfx.frame([("fill", 320, 360, 640, 720, 0, 1.0, (255, 0, 0, 128), None)])
                print(_gfx.test_shot("full.png"), _gfx.test_shot("small.png", True))
                print(_gfx.test_shot("bad/x.png"), _gfx.test_shot(".hidden.png"), _gfx.test_shot("x" * 97))
        ''')
        r = self.play(env=self.hooks_env(QM_TESTHOOKS=self.out))
        if 'is not available in this build' in r.err + (self.traceback() or ''):
            self.skipTest('frames or read-back not built yet')
        self.assertClean(r)
        self.assertEqual(r.out, 'True True\nFalse False False\n')
        self.assertEqual(sorted(os.listdir(self.out)), ['full.png', 'small.png'])
        for name, w, h in [('full.png', 1280, 720), ('small.png', 640, 360)]:
            pw, ph, rows = e2e.png_load(os.path.join(self.out, name), max_rows=h // 2 + 1)
            self.assertEqual((pw, ph), (w, h), name)
            self.assertTrue(all(px[3] == 255 for row in rows for px in row), name)
            left, right = rows[h // 2][w // 4], rows[h // 2][3 * w // 4]
            self.assertEqual(right[:3], (0, 0, 0), name)
            self.assertAlmostEqual(left[0], 128, delta=2, msg=name)
            self.assertEqual(left[1:3], (0, 0), name)

    def test_no_watchdog_before_the_first_poll(self):
        # without a poll there is nothing to measure from
        self.compile('''
            import _gfx
            def run():
                t0 = _gfx.ticks()
                n = 0
                while _gfx.ticks() - t0 < 1600:
                    n += 1
                print("done")
        ''')
        r = self.play(env=self.hooks_env(QM_TESTHOOKS=self.out, QM_HANG_SEC='1'))
        self.assertClean(r)
        self.assertEqual(r.out, 'done\n')
        self.assertIn('hang_sec=1\n', r.err)
        self.assertNotIn('QM_WATCHDOG', r.err)

    def play_timed(self, env):
        """Run the player; every output line with the time it arrived."""
        proc = subprocess.Popen([e2e.PLAYER], env=env, cwd=self.tmp, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        lines = []

        def pump(stream, tag):
            for raw in iter(stream.readline, b''):
                lines.append((time.monotonic(), tag, raw.decode('utf-8', 'replace')))

        readers = [threading.Thread(target=pump, args=(proc.stdout, 'out')),
                   threading.Thread(target=pump, args=(proc.stderr, 'err'))]
        for t in readers:
            t.start()
        try:
            rc = proc.wait(timeout=60)
        finally:
            if proc.poll() is None:
                proc.kill()
            for t in readers:
                t.join()
            proc.stdout.close()
            proc.stderr.close()
        return rc, lines

    def test_watchdog_ends_a_script_that_stops_polling(self):
        self.compile('''
            import _gfx
            def spin():
                n = 0
                while True:
                    n += 1
            def run():
                _gfx.poll(0)
                print("polled")
                spin()
        ''')
        rc, lines = self.play_timed(self.hooks_env(QM_TESTHOOKS=self.out, QM_HANG_SEC='2'))
        text = ''.join(line for _, _, line in lines)
        if '_gfx.poll is not available' in text + (self.traceback() or ''):
            self.skipTest('poll is not built yet')
        self.assertEqual(rc, 1, text)
        polled = [t for t, tag, line in lines if tag == 'out' and line == 'polled\n']
        tripped = [t for t, tag, line in lines if tag == 'err' and line == WATCHDOG % 2]
        self.assertEqual((len(polled), len(tripped)), (1, 1), text)
        # 2 s after the poll, within one watchdog period, plus scheduling slack
        self.assertGreaterEqual(tripped[0] - polled[0], 1.95, text)
        self.assertLess(tripped[0] - polled[0], 2.25 + 0.5, text)
        self.assertIn('STEP LIMIT: RuntimeError: script took too long', text)
        tb = self.traceback()
        self.assertTrue(tb.startswith('Quillmere crashed\nRuntimeError: script took too long'), tb)
        self.assertIn('rp_boot', tb)

    def test_watchdog_spares_a_script_that_polls(self):
        self.compile('''
            import _gfx
            def run():
                t0 = _gfx.ticks()
                while _gfx.ticks() - t0 < 2500:
                    _gfx.poll(0)
                    t1 = _gfx.ticks()
                    while _gfx.ticks() - t1 < 300:
                        pass
                print("done")
        ''')
        r = self.play(env=self.hooks_env(QM_TESTHOOKS=self.out, QM_HANG_SEC='1'))
        self.skip_without_poll(r)
        self.assertClean(r)
        self.assertEqual(r.out, 'done\n')
        self.assertNotIn('QM_WATCHDOG', r.err)


if __name__ == '__main__':
    e2e.main()

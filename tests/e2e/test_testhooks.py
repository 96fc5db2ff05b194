#!/usr/bin/env python3
"""End-to-end test mode, links and the watchdog: the real player with
QM_TESTHOOKS and QM_HANG_SEC, and a fake desktop opener first on PATH that
logs what it is asked to open.

    test_testhooks.py --player build/quillmere --qmbc tools/qmbc [unittest args]
"""
import os
import stat
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_startup  # noqa: E402
from test_startup import PlayerCase  # noqa: E402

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

    def test_watchdog_ends_a_script_that_stops_polling(self):
        self.compile('''
            import _gfx
            def spin():
                n = 0
                while True:
                    n += 1
            def run():
                _gfx.poll(0)
                print("polled", flush=True)
                spin()
        ''')
        t0 = time.time()
        r = self.play(env=self.hooks_env(QM_TESTHOOKS=self.out, QM_HANG_SEC='2'))
        elapsed = time.time() - t0
        self.skip_without_poll(r)
        self.assertEqual(r.rc, 1, r)
        self.assertEqual(r.out, 'polled\n')
        self.assertIn(WATCHDOG % 2, r.err)
        self.assertIn('STEP LIMIT: RuntimeError: script took too long', r.err)
        self.assertGreaterEqual(elapsed, 2.0)
        self.assertLess(elapsed, 10.0)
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


def main():
    import argparse
    ap = argparse.ArgumentParser()
    ap.add_argument('--player', required=True)
    ap.add_argument('--qmbc', required=True)
    args, rest = ap.parse_known_args()
    test_startup.PLAYER = os.path.abspath(args.player)
    test_startup.QMBC = os.path.abspath(args.qmbc)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == '__main__':
    main()

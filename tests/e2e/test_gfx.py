#!/usr/bin/env python3
"""End-to-end graphics tests: the real player draws frames from a small
script, and the tests read its screenshots back; scripted
input drives clicks, keys and text into poll().

    test_gfx.py --player build/quillmere --qmbc tools/qmbc [unittest args]
"""
import os
import subprocess

import e2e_util as e2e
from e2e_util import PlayerCase, png_decode, png_write


class GfxCase(PlayerCase):
    driver = 'offscreen'

    def setUp(self):
        super().setUp()
        os.makedirs(os.path.join(self.root, 'game'))

    def play(self, **over):
        env = self.env(**{'QM_NOSPLASH': '1', 'SDL_AUDIODRIVER': 'dummy', 'SDL_VIDEODRIVER': self.driver, **over})
        r = PlayerCase.play(self, env=env, needs_interp=False)
        return r.rc, r.out, r.err

    def near(self, px, want, what):
        tol = 0 if self.driver == 'dummy' else 3
        for got, exp in zip(px[:3], want):
            self.assertLessEqual(abs(got - exp), tol, '%s: %r, want %r' % (what, px, want))


DRAW_SCRIPT = '''
import _gfx

def run():
    p = _gfx.load_image("img/p.png")
    w = _gfx.load_image("img/px/w.png")
    print(p, w[1:])
    h, f = p[0], w[0]
    cmds = [
        ("fill", 640, 360, 1280, 720, 0, 1, (0, 0, 60, 255), None),
        ("img", h, 0, 0, 100, 50, 300, 200, -100, 50, 0, 1, None, None),
        ("img", h, 0, 0, 100, 50, 640, 360, 100, 50, 90, 1, None, None),
        ("img", f, 0, 0, 8, 8, 1000, 200, 100, 100, 0, 1, (1, 0.5, 0, 1), None),
        ("img", f, 0, 0, 8, 8, 1000, 400, 100, 100, 0, 0.5, None, None),
        ("clip", 10.5, 600.5, 100, 50),
        ("fill", 640, 360, 1280, 720, 0, 1, (255, 255, 255, 255), None),
        ("unclip",),
        ("img", f, 0, 0, 8, 8, 1000, 600, 100, 100, 0, 1, (0, 0, 0, 1), (1, 0, 0)),
        ("bogus", 1, 2),
        ("img", f, 0, 0, 8, 8, 640, 100, 100, 100, 0, float("nan"), None, None),
    ]
    _gfx.frame(cmds)
    print(_gfx.user_screenshot())
    small = _gfx.screenshot(320, 180)
    print(len(small) > 100, list(small[16:24]))
    st = _gfx.stats()
    print(st["frames"], st["tex_mb"] > 0, st["first_frame_ms"] >= 0)
    for bad in ((0, 720), (1281, 720)):
        try:
            _gfx.screenshot(*bad)
        except ValueError as e:
            print("ValueError", e)
    try:
        _gfx.load_image("img/missing.png")
    except OSError as e:
        print("OSError", e)
    s = _gfx.snapshot()
    _gfx.frame([("img", s, 0, 0, 1280, 720, 640, 360, 1280, 720, 0, 1, None, None)])
    print(_gfx.user_screenshot())
'''


class Drawing(GfxCase):
    def test_frame_and_screenshots(self):
        png_write(os.path.join(self.root, 'game/img/p.png'), 100, 50,
                  lambda x, y: (255, 0, 0, 255) if x < 50 else (0, 0, 255, 255))
        png_write(os.path.join(self.root, 'game/img/px/w.png'), 8, 8, lambda x, y: (255, 255, 255, 255))
        self.compile(DRAW_SCRIPT)
        rc, out, err = self.play()
        self.assertEqual(rc, 0, out + err)
        lines = out.splitlines()
        self.assertEqual(lines[0].split(', ', 1)[1], '100, 50) (8, 8)', out)
        self.assertEqual(lines[1], 'screenshot0001.png')
        self.assertEqual(lines[2], 'True [0, 0, 1, 64, 0, 0, 0, 180]')  # IHDR 320 x 180
        self.assertEqual(lines[3], '1 True True')
        self.assertEqual(lines[4:7], ['ValueError bad screenshot size'] * 2 + ['OSError cannot load image img/missing.png'])
        self.assertEqual(lines[7], 'screenshot0002.png')

        with open(os.path.join(self.pref, 'screenshots/screenshot0001.png'), 'rb') as f:
            w, h, rows = png_decode(f.read())
        self.assertEqual((w, h), (1280, 720))
        self.assertTrue(all(p[3] == 255 for row in rows[::37] for p in row[::41]))
        self.near(rows[10][10], (0, 0, 60), 'background')
        # mirrored: blue first, top-left corner at (250, 175)
        self.near(rows[180][255], (0, 0, 255), 'mirrored left')
        self.near(rows[220][345], (255, 0, 0), 'mirrored right')
        self.near(rows[180][248], (0, 0, 60), 'outside the mirrored picture')
        # turned 90 degrees clockwise: red on top
        self.near(rows[320][640], (255, 0, 0), 'rotated top')
        self.near(rows[400][640], (0, 0, 255), 'rotated bottom')
        self.near(rows[200][1000], (255, 128, 0), 'tint')
        self.near(rows[400][1000], (128, 128, 157), 'half opacity over the background')
        # the clip: left 10, top 600, 101 x 51
        self.near(rows[600][10], (255, 255, 255), 'clip top-left')
        self.near(rows[650][110], (255, 255, 255), 'clip bottom-right')
        self.near(rows[599][50], (0, 0, 60), 'above the clip')
        self.near(rows[620][9], (0, 0, 60), 'left of the clip')
        self.near(rows[651][50], (0, 0, 60), 'below the clip')
        self.near(rows[620][111], (0, 0, 60), 'right of the clip')
        # additive red on a black-tinted white square, only with premultiplied blending
        self.near(rows[600][1000], (255, 0, 0) if self.driver == 'offscreen' else (0, 0, 0), 'additive')
        self.near(rows[100][640], (0, 0, 60), 'NaN opacity dropped')

        # the snapshot of that frame drawn as the next frame looks the same
        with open(os.path.join(self.pref, 'screenshots/screenshot0002.png'), 'rb') as f:
            _, _, again = png_decode(f.read())
        for y, x in ((180, 255), (320, 640), (200, 1000), (600, 10), (600, 1000)):
            self.near(again[y][x], rows[y][x][:3], 'snapshot at %d,%d' % (x, y))


class DrawingSoftware(Drawing):
    driver = 'dummy'


THUMB_SCRIPT = '''
import _gfx

def run():
    _gfx.frame([("fill", 640, 360, 1280, 720, 0, 1, (200, 0, 0, 255), None)])
    print(_gfx.save_write("thumb", _gfx.screenshot(64, 36)))
    h, w, hh = _gfx.load_image("@save/thumb")
    print(w, hh, _gfx.alpha_at(h, 63, 35), _gfx.alpha_at(h, 64, 0))
    # the slot is rewritten with a larger picture; once the image is drawn
    # again after its texture went, hit tests follow the new size
    _gfx.frame([("fill", 640, 360, 1280, 720, 0, 1, (0, 0, 200, 255), None)])
    print(_gfx.save_write("thumb", _gfx.screenshot(320, 180)))
    _gfx.set_quality(64, True, None, None, None, None)
    _gfx.frame([("img", h, 0, 0, 320, 180, 640, 360, 1280, 720, 0, 1, None, None)])
    print(_gfx.alpha_at(h, 300, 170), _gfx.alpha_at(h, 320, 0))
    print(_gfx.user_screenshot())
    h2 = _gfx.load_image("@save/thumb?v=2")
    print(h2[1:])
    for bad in ("@save/../x", "@save/nope", "@save/"):
        try:
            _gfx.load_image(bad)
        except OSError as e:
            print(e)
'''


BUDGET_SCRIPT = '''
import _gfx

def run():
    _gfx.set_quality(64, None, None, None, None, None)
    hs = [_gfx.load_image("big/b%d.png" % i)[0] for i in range(12)]
    worst = 0.0
    for turn in range(36):
        h = hs[turn % 12]
        _gfx.frame([("img", h, 0, 0, 2048, 1024, 640, 360, 1280, 720, 0, 1, None, None)])
        if turn >= 3:  # the twelve loads of frame 0 are inside the grace until then
            worst = max(worst, _gfx.stats()["tex_mb"])
    print("worst", worst)
    print("frames", _gfx.stats()["frames"])
'''


class SaveImages(GfxCase):
    def test_thumbnail_from_a_slot(self):
        self.compile(THUMB_SCRIPT)
        rc, out, err = self.play()
        self.assertEqual(rc, 0, out + err)
        self.assertEqual(out.splitlines(), [
            'True', '64 36 255 0', 'True', '255 0', 'screenshot0001.png', '(320, 180)',
            'bad image path', 'cannot load image @save/nope', 'cannot load image @save/'], out)
        with open(os.path.join(self.pref, 'screenshots/screenshot0001.png'), 'rb') as f:
            _, _, rows = png_decode(f.read())
        self.near(rows[360][640], (0, 0, 200), 'the rewritten thumbnail')


class Budget(GfxCase):
    def test_rotation_stays_within_the_budget(self):
        # twelve 8 MiB images drawn in turn under a 64 MiB budget
        for i in range(12):
            png_write(os.path.join(self.root, 'game/big/b%d.png' % i), 2048, 1024, (i, 0, 0, 255))
        self.compile(BUDGET_SCRIPT)
        rc, out, err = self.play(QM_PERF='1')
        self.assertEqual(rc, 0, out + err)
        worst = float(out.split('worst ', 1)[1].split()[0])
        self.assertLessEqual(worst, 64.0, out)
        self.assertGreaterEqual(worst, 56.0, out)  # the budget is used, not emptied
        self.assertIn('frames 36', out)
        self.assertIn('perf: frames=36 mean_cpu_ms=', err)
        self.assertIn('perf: textures=', err)


class WebP(GfxCase):
    def test_lossless_webp_keeps_exact_pixels(self):
        # 4 x 2: red, half-transparent green, transparent, dark grey (twice)
        raw = bytes([255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 10, 20, 30, 255] * 2)
        src = os.path.join(self.tmp, 'px.rgba')
        with open(src, 'wb') as f:
            f.write(raw)
        out = os.path.join(self.root, 'game/t.webp')
        try:
            subprocess.run(['ffmpeg', '-loglevel', 'error', '-y', '-f', 'rawvideo', '-pix_fmt', 'rgba', '-s', '4x2',
                            '-i', src, '-c:v', 'libwebp', '-lossless', '1', '-frames:v', '1', out],
                           check=True, capture_output=True)
        except (OSError, subprocess.CalledProcessError) as e:
            self.skipTest('no lossless WebP encoder: %s' % e)
        self.compile('''
        import _gfx
        def run():
            h, w, hh = _gfx.load_image("t.webp")
            print(w, hh, [_gfx.alpha_at(h, x, 1) for x in range(5)])
            _gfx.frame([("img", h, 0, 0, 4, 2, 640, 360, 1280, 720, 0, 1, None, None)])
            print(_gfx.user_screenshot())
        ''')
        rc, out, err = self.play()
        self.assertEqual(rc, 0, out + err)
        self.assertEqual(out.splitlines()[0], '4 2 [255, 128, 0, 255, 0]')
        with open(os.path.join(self.pref, 'screenshots/screenshot0001.png'), 'rb') as f:
            _, _, rows = png_decode(f.read())
        self.near(rows[200][100], (255, 0, 0), 'red')
        self.near(rows[200][1200], (10, 20, 30), 'grey')
        self.near(rows[200][800], (0, 0, 0), 'transparent')


RESIZE_SCRIPT = '''
import _gfx
import hashlib

def run():
    h = _gfx.load_image("p.png")[0]
    cmds = [("fill", 640, 360, 1280, 720, 0, 1, (30, 60, 90, 255), None),
            ("img", h, 0, 0, 100, 50, 640, 360, 300, 150, 30, 0.75, (1, 0.8, 0.6, 1), None),
            ("clip", 100.5, 100.5, 200, 100),
            ("fill", 200, 150, 400, 400, 45, 0.5, (255, 255, 0, 255), None)]
    _gfx.frame(cmds)
    a = _gfx.screenshot()
    print("resized", _gfx.test_resize(977, 533) if hasattr(_gfx, "test_resize") else None)
    for i in range(3):
        _gfx.poll(0.05)
        _gfx.frame(cmds)
    b = _gfx.screenshot()
    print(a == b, hashlib.sha1(a).hexdigest())
'''


class WindowSize(GfxCase):
    def test_screenshots_do_not_depend_on_the_window(self):
        png_write(os.path.join(self.root, 'game/p.png'), 100, 50,
                  lambda x, y: (255, 0, 0, 255) if x < 50 else (0, 0, 255, 128))
        self.compile(RESIZE_SCRIPT)
        hooks = os.path.join(self.tmp, 'hooks')
        os.makedirs(hooks)
        rc, out, err = self.play()
        self.assertEqual(rc, 0, out + err)
        headless = out.splitlines()
        rc, out, err = self.play(QM_HEADLESS=None, QM_NODIALOG='1', QM_TESTHOOKS=hooks)
        self.assertEqual(rc, 0, out + err)
        shown = out.splitlines()
        if shown[0] != 'resized True':
            self.skipTest('this build cannot resize the window: %r' % shown[0])
        self.assertEqual(shown[1].split()[0], 'True', out)
        self.assertEqual(headless[1].split()[0], 'True', out)
        self.assertEqual(shown[1], headless[1], 'an odd window size changed the screenshot')


INPUT_SCRIPT = '''
import _gfx
import time

def run():
    t0 = time.monotonic()
    _gfx.frame([("fill", 640, 360, 1280, 720, 0, 1, (0, 200, 0, 255), None)])
    while True:
        evs = _gfx.poll(0.05)
        if evs:
            ms = int((time.monotonic() - t0) * 1000)
            print(ms, "|".join(" ".join(str(v) for v in e) for e in evs))
            for e in evs:
                if e[0] == "text":
                    print("text ok", e[1] == "h\\u00e9llo")
'''


class ScriptedInput(GfxCase):
    def test_timetable_events_and_shot(self):
        shot = os.path.join(self.tmp, 'shot.png')
        lines = ['# a comment', '', 'wait 100', 'click 10 20', 'key Return', 'type h\u00e9llo', 'hook menu',
                 'move 5 6', 'bogus line', 'click 5', 'click 1 2 3', 'shot ' + shot,
                 'shot ' + os.path.join(self.tmp, 'no/such/dir/x.png')]
        script = os.path.join(self.tmp, 'input.txt')
        with open(script, 'w', encoding='utf-8', newline='') as f:
            f.write('\r\n'.join(lines))  # CRLF and no final line end
        self.compile(INPUT_SCRIPT)
        rc, out, err = self.play(QM_SCRIPT=script)
        self.assertEqual(rc, 0, out + err)
        calls = [l.split(' ', 1) for l in out.splitlines() if l[:1].isdigit()]
        events = [c[1] for c in calls]
        self.assertEqual(events, [
            'mousemove 10 20|mousedown 10 20 1|mouseup 10 20 1',
            'keydown 13 0 0|keyup 13 0',
            'text h\u00e9llo',
            'hook menu',
            'mousemove 5 6',
            'mousemove 1 2|mousedown 1 2 3|mouseup 1 2 3',
        ], out)
        self.assertIn('text ok True', out)
        times = [int(c[0]) for c in calls]
        # the first line is due 1.5 s after start-up, plus the wait; each
        # event line holds the next back by at least 400 ms (a bad line too)
        self.assertGreaterEqual(times[0], 1300)
        gaps = [b - a for a, b in zip(times, times[1:])]
        for g in gaps[:4]:
            self.assertGreaterEqual(g, 390, times)
        self.assertGreaterEqual(gaps[4], 3 * 390, times)  # bogus line and click 5 took their turns
        self.assertIn('QM_SCRIPT: bad line: bogus line\n', err)
        self.assertIn('QM_SCRIPT: bad line: click 5\n', err)
        self.assertIn('shot %s ok\n' % shot, err)
        self.assertIn('FAILED\n', err)
        with open(shot, 'rb') as f:
            w, h, rows = png_decode(f.read())
        self.assertEqual((w, h), (1280, 720))
        self.near(rows[360][640], (0, 200, 0), 'shot pixels')

    def test_unreadable_script_file(self):
        self.compile('''
        import _gfx
        def run():
            print(_gfx.poll(0))
        ''')
        missing = os.path.join(self.tmp, 'nope.txt')
        rc, out, err = self.play(QM_SCRIPT=missing)
        self.assertEqual(rc, 0, out + err)
        self.assertIn('QM_SCRIPT: cannot open %s\n' % missing, err)
        self.assertEqual(out.strip(), '[]')

    def test_quit_line_ends_the_run(self):
        script = os.path.join(self.tmp, 'input.txt')
        with open(script, 'w') as f:
            f.write('quit\nclick 1 1\n')
        self.compile('''
        import _gfx
        def run():
            n = 0
            try:
                while True:
                    n += len(_gfx.poll(0.1))
            except SystemExit as e:
                print("exit", e, n)
            try:
                _gfx.poll(0)
            except SystemExit as e:
                print("again", e)
        ''')
        rc, out, err = self.play(QM_SCRIPT=script)
        self.assertEqual(rc, 0, out + err)
        self.assertEqual(out.splitlines(), ['exit script finished 0', 'again script finished'])


if __name__ == '__main__':
    e2e.main(verbosity=1)

#!/usr/bin/env python3
"""End-to-end runs of the engine in the real player, headless, on the test
game in engine_game/: scripted input through the menus with screenshots
checked at known pixels, autoplay to an ending, the explorer over every
label, quick save and load, a preference kept across runs, and a damaged
save slot.

    test_engine.py --player build/quillmere --root REPO [unittest args]
"""
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

import e2e_util as e2e

HERE = os.path.dirname(os.path.abspath(__file__))
FONT = '/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf'
COLORS = {'bg_red.png': (200, 40, 40), 'bg_blue.png': (40, 60, 200), 'bg_green.png': (40, 170, 60)}
ADA = (240, 230, 40)


def near(c, want, tol=24):
    return e2e.near(c, want, tol)


class EngineGame(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix='qm_engine_')
        cls.root = os.path.join(cls.tmp, 'root')
        game = os.path.join(cls.root, 'game')
        os.makedirs(os.path.join(cls.root, 'common'))
        os.makedirs(os.path.join(game, 'fonts'))
        for name, c in COLORS.items():
            with open(os.path.join(game, name), 'wb') as f:
                f.write(e2e.png_bytes(1280, 720, c + (255,)))
        with open(os.path.join(game, 'ada.png'), 'wb') as f:
            f.write(e2e.png_bytes(200, 400, ADA + (255,)))
        for f in (FONT, FONT.replace('DejaVuSans.ttf', 'DejaVuSans-Bold.ttf')):
            if os.path.exists(f):
                shutil.copy(f, os.path.join(cls.root, 'common'))
        r = subprocess.run([sys.executable, os.path.join(e2e.REPO, 'tools', 'build_game'), '-o',
                            os.path.join(cls.root, 'story.qmb'), os.path.join(HERE, 'engine_game')],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if r.returncode != 0:
            raise unittest.SkipTest('game does not build: ' + r.stdout.decode())

    @classmethod
    def tearDownClass(cls):
        if not os.environ.get('QM_KEEP_SHOTS'):
            shutil.rmtree(cls.tmp, ignore_errors=True)

    def setUp(self):
        self.pref = tempfile.mkdtemp(prefix='pref_', dir=self.tmp)
        self.shots = os.path.join(self.tmp, 'shots_' + self._testMethodName)
        os.makedirs(self.shots, exist_ok=True)

    def play(self, script=None, entry=None, extra=None, timeout=120):
        env = {k: v for k, v in os.environ.items() if not k.startswith('QM_') and not k.startswith('VN_')}
        env.update({'QM_ROOT': self.root, 'QM_PREFDIR': self.pref, 'QM_HEADLESS': '1',
                    'QM_NODIALOG': '1', 'QM_NOSPLASH': '1', 'QM_TESTHOOKS': self.shots,
                    'QM_HANG_SEC': '15', 'SDL_AUDIODRIVER': 'dummy'})
        env.setdefault('SDL_VIDEODRIVER', 'offscreen')
        if script is not None:
            p = os.path.join(self.shots, 'script.txt')
            with open(p, 'w') as f:
                f.write('\n'.join(script) + '\n')
            env['QM_SCRIPT'] = p
        if entry:
            env['QM_ENTRY'] = entry
        env.update(extra or {})
        r = subprocess.run([e2e.PLAYER], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           timeout=timeout)
        out, err = r.stdout.decode('utf-8', 'replace'), r.stderr.decode('utf-8', 'replace')
        if 'is not available in this build' in err:
            self.skipTest('the host is not complete: ' + err.strip().splitlines()[-1])
        tb = os.path.join(self.pref, 'traceback.txt')
        self.assertFalse(os.path.exists(tb), open(tb).read() if os.path.exists(tb) else '')
        self.assertEqual(r.returncode, 0, err)
        return out, err

    def shot(self, name):
        return e2e.png_load(os.path.join(self.shots, name))

    def test_menus_lines_choice_and_game_menu(self):
        s = self.shots
        out, err = self.play([
            'wait 1200', 'shot %s/menu.png' % s,
            'key Down', 'key Return',                  # Start
            'wait 800', 'shot %s/line1.png' % s,
            'click 640 300', 'wait 600',                # second line
            'click 640 300', 'wait 1200', 'shot %s/blue.png' % s,
            'key Escape', 'wait 600', 'shot %s/gamemenu.png' % s,
            'key Down', 'key Down', 'key Down', 'key Down', 'key Down', 'key Return',   # History
            'wait 600', 'shot %s/history.png' % s,
            'key Escape', 'wait 300', 'key Escape', 'wait 400',
            'click 640 300', 'wait 800', 'shot %s/choice.png' % s,
            'key Down', 'key Down', 'key Return',       # Stay blue
            'wait 1500', 'shot %s/end.png' % s,
            'quit'])
        for n in ('menu', 'line1', 'blue', 'gamemenu', 'history', 'choice', 'end'):
            self.assertIn('shot %s/%s.png ok' % (s, n), err)
        w, h, px = self.shot('menu.png')
        self.assertEqual((w, h), (1280, 720))
        self.assertTrue(near(px[5][5], (20, 20, 40)), px[5][5])        # the menu's own background
        w, h, px = self.shot('line1.png')
        self.assertTrue(near(px[100][640], COLORS['bg_red.png']), px[100][640])
        self.assertTrue(near(px[400][100], ADA), px[400][100])          # ada at left
        self.assertFalse(near(px[650][640], COLORS['bg_red.png']))      # the text window
        w, h, px = self.shot('blue.png')
        self.assertTrue(near(px[100][640], COLORS['bg_blue.png']), px[100][640])
        w, h, px = self.shot('gamemenu.png')
        self.assertFalse(near(px[360][640], COLORS['bg_blue.png']))     # the menu frame
        self.assertTrue(near(px[30][30], tuple(c * 3 // 8 for c in COLORS['bg_blue.png']), 30),
                        px[30][30])                                      # dimmed scene
        w, h, px = self.shot('history.png')
        self.assertTrue(near(px[5][5], (12, 12, 28), 8), px[5][5])          # the history screen
        # the past lines are listed: some rows hold text pixels
        rows = [y for y in range(110, 320, 4) if any(sum(px[y][x]) > 500 for x in range(360, 460, 2))]
        self.assertGreater(len(rows), 6)
        w, h, px = self.shot('choice.png')
        self.assertFalse(near(px[300][640], COLORS['bg_blue.png']))     # choice buttons
        w, h, px = self.shot('end.png')
        self.assertTrue(near(px[400][1180], ADA), px[400][1180])        # ada moved right
        self.assertFalse(near(px[400][100], ADA))

    def test_autoplay_reaches_an_ending(self):
        out, err = self.play(entry='autoplay', extra={'VN_SEED': '4'})
        self.assertIn('autoplay: ended', out)
        self.assertRegex(out, r'labels .*(green_end|blue_end)')
        # the last frame shows the ending's scene and its line
        w, h, px = self.shot('autoplay_end.png')
        end = 'bg_green.png' if 'green_end' in out else 'bg_blue.png'
        self.assertTrue(near(px[100][640], COLORS[end]), px[100][640])
        self.assertTrue(any(sum(px[600][x]) > 600 for x in range(220, 500)))   # the text

    def test_explorer_reaches_every_label(self):
        out, err = self.play(entry='brute', extra={'VN_BF_MODE': 'systematic', 'VN_BF_SECS': '60',
                                                    'VN_BF_SHOT': '3'})
        line = [l for l in out.splitlines() if l.startswith('brute: report ')][-1]
        rep = json.loads(line[len('brute: report '):])
        self.assertEqual(rep['labels_missed'], [])
        self.assertEqual(rep['errors'], [])
        self.assertEqual(sorted(rep['labels']), ['blue_end', 'green_end', 'start'])
        self.assertGreater(rep['shots'], 0)
        self.assertTrue(os.path.exists(os.path.join(self.shots, 'bf_last.png')))

    def test_quick_save_load_and_preferences_across_runs(self):
        s = self.shots
        self.play([
            'wait 1200', 'key Down', 'key Return', 'wait 600',
            'click 640 300', 'wait 400', 'click 640 300', 'wait 1200',   # on blue
            'key F5', 'wait 300',
            'click 640 300', 'wait 800',                                  # the menu
            'key Down', 'key Return', 'wait 1000',                        # green ending
            'shot %s/green.png' % s,
            'key PageUp', 'wait 800', 'shot %s/back_menu.png' % s,         # back across the choice
            'key PageDown', 'wait 800', 'shot %s/forward.png' % s,         # and forward over it
            'key F9', 'wait 1200', 'shot %s/loaded.png' % s,
            'key PageUp', 'wait 1200', 'shot %s/rolled.png' % s,
            'quit'])
        self.assertTrue(near(self.shot('green.png')[2][100][640], COLORS['bg_green.png']))
        px = self.shot('back_menu.png')[2]
        self.assertTrue(near(px[100][640], COLORS['bg_blue.png']), px[100][640])
        self.assertTrue(any(not near(px[y][640], COLORS['bg_blue.png']) for y in range(200, 400, 4)))
        self.assertTrue(near(self.shot('forward.png')[2][100][640], COLORS['bg_green.png']))
        self.assertTrue(near(self.shot('loaded.png')[2][100][640], COLORS['bg_blue.png']))
        self.assertTrue(near(self.shot('rolled.png')[2][100][640], COLORS['bg_red.png']))
        self.assertTrue(os.path.exists(os.path.join(self.pref, 'saves', 'quick')))

    def build_variant(self, name, edit):
        """A copy of the game whose story went through edit(text)."""
        src = os.path.join(self.tmp, 'src_' + name)
        root = os.path.join(self.tmp, 'root_' + name)
        shutil.rmtree(src, ignore_errors=True)
        shutil.rmtree(root, ignore_errors=True)
        shutil.copytree(os.path.join(HERE, 'engine_game'), src)
        shutil.copytree(self.root, root)
        p = os.path.join(src, 'story.qms')
        with open(p) as f:
            text = edit(f.read())
        with open(p, 'w') as f:
            f.write(text)
        r = subprocess.run([sys.executable, os.path.join(e2e.REPO, 'tools', 'build_game'), '-o',
                            os.path.join(root, 'story.qmb'), src],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.assertEqual(r.returncode, 0, r.stdout.decode())
        return root

    def test_save_survives_an_edited_story(self):
        s = self.shots
        # a quick save at the third line, on blue
        self.play(['wait 1200', 'key Down', 'key Return', 'wait 600', 'click 640 300', 'wait 400',
                   'click 640 300', 'wait 1200', 'key F5', 'wait 300', 'quit'])
        # lines added above it move it down; its id stays, so it is found
        moved = self.build_variant('moved', lambda t: t.replace(
            '    a "First line."', '    a "A new first line."\n    "Another new line."\n    a "First line."'))
        saved_root = self.root
        try:
            self.root = moved
            self.play(['wait 1200', 'key Down', 'key Return', 'wait 600', 'key F9', 'wait 1200',
                       'shot %s/moved.png' % s, 'click 640 300', 'wait 800', 'shot %s/moved_menu.png' % s,
                       'quit'])
            self.assertTrue(near(self.shot('moved.png')[2][100][640], COLORS['bg_blue.png']))
            # its line gone: the game goes on from the label it was in, after a message
            gone = self.build_variant('gone', lambda t: t.replace('    "Third line, on blue."\n', ''))
            self.root = gone
            out, err = self.play(['wait 1200', 'key Down', 'key Return', 'wait 600', 'key F9',
                                  'wait 1200', 'shot %s/gone.png' % s, 'quit'])
        finally:
            self.root = saved_root
        w, h, px = self.shot('gone.png')
        self.assertTrue(near(px[100][640], COLORS['bg_blue.png']), px[100][640])   # restored scene
        self.assertFalse(near(px[650][640], COLORS['bg_blue.png']))                # the message

    def test_story_error_names_file_and_line(self):
        bad = self.build_variant('bad', lambda t: t.replace('    "Second line."', '    $ 1 / 0'))
        env = {k: v for k, v in os.environ.items() if not k.startswith('QM_') and not k.startswith('VN_')}
        env.update({'QM_ROOT': bad, 'QM_PREFDIR': self.pref, 'QM_HEADLESS': '1', 'QM_NODIALOG': '1',
                    'QM_NOSPLASH': '1', 'QM_ENTRY': 'autoplay', 'SDL_AUDIODRIVER': 'dummy'})
        env.setdefault('SDL_VIDEODRIVER', 'offscreen')
        r = subprocess.run([e2e.PLAYER], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        self.assertEqual(r.returncode, 1)
        with open(os.path.join(self.pref, 'traceback.txt')) as f:
            tb = f.read()
        self.assertIn('Quillmere crashed', tb)
        self.assertIn('story.qms:16', tb)
        self.assertIn('ZeroDivisionError', tb)

    def test_preference_kept_across_runs(self):
        s = self.shots
        # run 1: auto-forward on (A), then the window closes
        self.play(['wait 1200', 'key Down', 'key Return', 'wait 500', 'key A', 'wait 200', 'quit'])
        # run 2: nobody clicks, yet the lines move on to the blue scene
        self.play(['wait 1200', 'key Down', 'key Return', 'wait 9000', 'shot %s/auto.png' % s, 'quit'])
        self.assertTrue(near(self.shot('auto.png')[2][100][640], COLORS['bg_blue.png']))

    def test_damaged_slot_is_shown_and_left_alone(self):
        os.makedirs(os.path.join(self.pref, 'saves'), exist_ok=True)
        bad = os.path.join(self.pref, 'saves', 'slot-1-1')
        with open(bad, 'wb') as f:
            f.write(b'QMSAVE1\x00' + b'\x00' * 4 + struct.pack('<I', 3) + b'xyz')
        s = self.shots
        out, err = self.play(['wait 1200', 'key Down', 'key Down', 'key Return',   # Load
                              'wait 800', 'shot %s/load.png' % s, 'quit'])
        self.assertIn('checksum mismatch', err)
        w, h, px = self.shot('load.png')
        # the damaged slot's cell is drawn in its warning colour
        reds = sum(1 for y in range(120, 320, 10) for x in range(100, 500, 10)
                   if near(px[y][x], (64, 32, 32), 12))
        self.assertGreater(reds, 50)
        with open(bad, 'rb') as f:
            self.assertEqual(f.read()[-3:], b'xyz')


if __name__ == '__main__':
    e2e.main(verbosity=1, options=('player', 'root'))

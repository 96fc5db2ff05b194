#!/usr/bin/env python3
"""The demo in the real player, headless.

    test_play.py --player build/quillmere --root build/demo [--update] [--shots DIR]
                 [unittest args]

- The play-through: demo/tests/playthrough.txt drives the game from the main
  menu through the bell route to its ending with a quick save and a quick
  load on the way; its screenshots, shrunk to 160 x 90, are compared with
  demo/tests/golden/*.png within a tolerance (text and edges differ a little
  between renderers). --update writes the goldens from this run instead;
  --shots keeps the full-size screenshots in DIR (the README's come from there).
- The endings: unattended runs with seeded choices, until every label of
  the story and every ending has been reached, each with no error under the
  watchdog.
"""
import argparse
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
DEMO = os.path.dirname(HERE)
GOLDEN = os.path.join(HERE, 'golden')
PLAYER = ROOT = SHOTS = None
UPDATE = False
SMALL = (160, 90)
# per shot: mean difference per channel (0..255) and share of pixels that
# differ by more than 48 in some channel
MAX_MEAN = 4.0
MAX_SHARE = 0.02
SEEDS = [1, 4, 7, 2, 3, 5, 6, 8, 9, 10, 11, 12]
ENDINGS = ('ending_stay', 'ending_promise', 'ending_dawn')


def player_env(prefdir, **extra):
    env = {k: v for k, v in os.environ.items() if not k.startswith(('QM_', 'VN_'))}
    env.update({'QM_ROOT': ROOT, 'QM_PREFDIR': prefdir, 'QM_HEADLESS': '1', 'QM_NODIALOG': '1',
                'SDL_AUDIODRIVER': env.get('SDL_AUDIODRIVER', 'dummy')})
    env.setdefault('SDL_VIDEODRIVER', 'offscreen')
    env.update(extra)
    return env


def small_rgb(path):
    """The picture shrunk to SMALL, as raw RGB bytes (ffmpeg decodes and scales)."""
    r = subprocess.run(['ffmpeg', '-v', 'error', '-i', path, '-vf', 'scale=%d:%d:flags=area' % SMALL,
                        '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-'], stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE)
    if r.returncode != 0:
        raise AssertionError('cannot read %s: %s' % (path, r.stderr.decode('utf-8', 'replace')))
    return r.stdout


def write_small_png(src, dst):
    subprocess.run(['ffmpeg', '-v', 'error', '-y', '-i', src, '-vf', 'scale=%d:%d:flags=area' % SMALL,
                    '-pix_fmt', 'rgb24', '-fflags', '+bitexact', '-flags', '+bitexact', dst], check=True)


def compare(a, b):
    n = len(a)
    if n != len(b) or n == 0:
        return 255.0, 1.0
    total = 0
    bad = 0
    for i in range(0, n, 3):
        d0 = abs(a[i] - b[i])
        d1 = abs(a[i + 1] - b[i + 1])
        d2 = abs(a[i + 2] - b[i + 2])
        total += d0 + d1 + d2
        if d0 > 48 or d1 > 48 or d2 > 48:
            bad += 1
    return total / float(n), bad / (n / 3.0)


def story_labels():
    names = set()
    for p in glob.glob(os.path.join(DEMO, 'story', '*.qms')):
        with open(p, encoding='utf-8') as f:
            for line in f:
                m = re.match(r'\s*label\s+([A-Za-z_]\w*)', line)
                if m:
                    names.add(m.group(1))
    return names


class Playthrough(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix='qm_demo_play_')
        self.pref = os.path.join(self.tmp, 'pref') + '/'
        self.shots = os.path.join(self.tmp, 'shots')
        os.makedirs(self.pref)
        os.makedirs(self.shots)

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def test_bell_route_with_save_and_load_matches_the_goldens(self):
        with open(os.path.join(HERE, 'playthrough.txt')) as f:
            script = f.read().replace('SHOTS', self.shots)
        wanted = re.findall(r'^shot \S+/(\S+)$', script, re.M)
        path = os.path.join(self.tmp, 'script.txt')
        with open(path, 'w') as f:
            f.write(script)
        env = player_env(self.pref, QM_SCRIPT=path, QM_TESTHOOKS='1', QM_HANG_SEC='30')
        r = subprocess.run([PLAYER], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600)
        err = r.stderr.decode('utf-8', 'replace')
        self.assertEqual(r.returncode, 0, err)
        self.assertNotIn('Traceback', err)
        self.assertFalse(os.path.exists(os.path.join(self.pref, 'traceback.txt')), err)
        self.assertIn('quick', os.listdir(os.path.join(self.pref, 'saves')), 'the quick save was written')
        if SHOTS:
            os.makedirs(SHOTS, exist_ok=True)
            for name in wanted:
                shutil.copy(os.path.join(self.shots, name), SHOTS)
        if UPDATE:
            os.makedirs(GOLDEN, exist_ok=True)
            for name in wanted:
                write_small_png(os.path.join(self.shots, name), os.path.join(GOLDEN, name))
            return
        failures = []
        for name in wanted:
            shot = os.path.join(self.shots, name)
            self.assertTrue(os.path.exists(shot), 'no screenshot %s\n%s' % (name, err))
            mean, share = compare(small_rgb(shot), small_rgb(os.path.join(GOLDEN, name)))
            if mean > MAX_MEAN or share > MAX_SHARE:
                failures.append('%s: mean difference %.2f, %.1f%% of pixels off' % (name, mean, share * 100))
        # loading the quick save shows the line that was showing when it was made
        mean, share = compare(small_rgb(os.path.join(self.shots, '06_bell.png')),
                              small_rgb(os.path.join(self.shots, '08_loaded.png')))
        if mean > MAX_MEAN or share > MAX_SHARE:
            failures.append('the loaded game differs from the saved one: %.2f, %.1f%%' % (mean, share * 100))
        self.assertFalse(failures, '\n'.join(failures) + '\n(shots kept in %s)' % self.keep())

    def keep(self):
        kept = tempfile.mkdtemp(prefix='qm_demo_shots_')
        for p in glob.glob(os.path.join(self.shots, '*.png')):
            shutil.copy(p, kept)
        return kept


class Endings(unittest.TestCase):
    def run_seed(self, seed, tmp):
        pref = os.path.join(tmp, 'pref%d' % seed) + '/'
        os.makedirs(pref)
        env = player_env(pref, QM_ENTRY='autoplay', QM_TESTHOOKS='1', QM_HANG_SEC='30',
                         VN_SEED=str(seed))
        return subprocess.Popen([PLAYER], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def test_every_label_and_ending_is_reached_without_error(self):
        want = story_labels()
        self.assertTrue(set(ENDINGS) <= want)
        reached = set()
        tmp = tempfile.mkdtemp(prefix='qm_demo_endings_')
        try:
            seeds = list(SEEDS)
            while seeds and not want <= reached:
                batch, seeds = seeds[:3], seeds[3:]
                procs = [(s, self.run_seed(s, tmp)) for s in batch]
                for s, p in procs:
                    out, err = p.communicate(timeout=600)
                    out = out.decode('utf-8', 'replace')
                    err = err.decode('utf-8', 'replace')
                    self.assertEqual(p.returncode, 0, 'seed %d:\n%s%s' % (s, out, err))
                    self.assertNotIn('Traceback', err, 'seed %d' % s)
                    m = re.search(r'^autoplay: ended after \d+ lines, \d+ choices, labels (.*)$', out, re.M)
                    self.assertTrue(m, 'seed %d did not reach an end:\n%s%s' % (s, out, err))
                    labels = set(m.group(1).split())
                    self.assertTrue(labels & set(ENDINGS), 'seed %d ended without an ending: %s' % (s, labels))
                    reached |= labels
        finally:
            shutil.rmtree(tmp, ignore_errors=True)
        self.assertEqual(sorted(want - reached), [], 'labels never reached')


def main():
    global PLAYER, ROOT, UPDATE, SHOTS
    ap = argparse.ArgumentParser()
    ap.add_argument('--player', required=True)
    ap.add_argument('--root', required=True)
    ap.add_argument('--update', action='store_true')
    ap.add_argument('--shots')
    args, rest = ap.parse_known_args()
    PLAYER = os.path.abspath(args.player)
    ROOT = os.path.abspath(args.root) + '/'
    UPDATE = args.update
    SHOTS = args.shots and os.path.abspath(args.shots)
    if not os.path.exists(os.path.join(ROOT, 'story.qmb')):
        print('demo folder %s has no story.qmb (is the engine there?)' % ROOT)
        return 1
    unittest.main(argv=[sys.argv[0]] + rest)


if __name__ == '__main__':
    sys.exit(main())

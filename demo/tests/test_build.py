#!/usr/bin/env python3
"""Builds the demo game folder from scratch into a temporary folder and checks
it: every asset there in the format and size the player expects, the file
list matching the tree, a second run making nothing, and outputs made again
coming out byte for byte the same."""
import hashlib
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
DEMO = os.path.dirname(HERE)
REPO = os.path.dirname(DEMO)
BUILD = os.path.join(DEMO, 'build.py')
sys.path.insert(0, DEMO)

import build  # noqa: E402


def run_build(out, *extra):
    r = subprocess.run([sys.executable, BUILD, out] + list(extra), stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, cwd=REPO)
    text = r.stdout.decode('utf-8', 'replace')
    if r.returncode != 0:
        raise AssertionError('demo build failed:\n' + text)
    return text


def digest(path):
    with open(path, 'rb') as f:
        return hashlib.sha256(f.read()).hexdigest()


def tree(root):
    out = {}
    for base, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if not d.startswith('.')]
        for f in files:
            p = os.path.join(base, f)
            out[os.path.relpath(p, root).replace(os.sep, '/')] = digest(p)
    return out


def png_size(data):
    assert data[:8] == b'\x89PNG\r\n\x1a\n', 'not a PNG'
    assert data[12:16] == b'IHDR'
    return struct.unpack('>II', data[16:24])


def webp_size(data):
    assert data[:4] == b'RIFF' and data[8:12] == b'WEBP', 'not a WebP'
    if data[12:16] == b'VP8 ':
        w, h = struct.unpack('<HH', data[26:30])
        return w & 0x3FFF, h & 0x3FFF
    if data[12:16] == b'VP8L':
        b = struct.unpack('<I', data[21:25])[0]
        return (b & 0x3FFF) + 1, ((b >> 14) & 0x3FFF) + 1
    raise AssertionError('unexpected WebP chunk %r' % data[12:16])


def mpeg_size(data):
    assert data[:4] == b'\x00\x00\x01\xba', 'not an MPEG program stream'
    i = data.find(b'\x00\x00\x01\xb3')
    assert i >= 0, 'no video sequence header'
    a, b, c = data[i + 4:i + 7]
    return (a << 4) | (b >> 4), ((b & 0x0F) << 8) | c


def safe_rel(p):
    if not p or p.startswith('/') or '\\' in p or ':' in p or len(p.encode()) > 400:
        return False
    if any(ord(ch) < 0x20 for ch in p):
        return False
    segs = p.split('/')
    if segs[-1] == '':
        segs = segs[:-1]
    return all(s and s != '..' for s in segs)


class DemoBuild(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix='qm_demo_test_')
        cls.out = os.path.join(cls.tmp, 'demo')
        cls.log = run_build(cls.out)
        cls.first = tree(cls.out)
        cls.jobs = build.job_list()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def read(self, rel):
        with open(os.path.join(self.out, rel), 'rb') as f:
            return f.read()

    def test_assets_in_the_formats_the_player_reads(self):
        kinds = {}
        for rel, kind, _, _ in self.jobs:
            kinds.setdefault(kind, []).append(rel)
            self.assertIn('game/' + rel, self.first)
        for rel in kinds['webp']:
            self.assertEqual(webp_size(self.read('game/' + rel)), (1280, 720), rel)
        for rel in kinds['png']:
            w, h = png_size(self.read('game/' + rel))
            self.assertTrue(1 <= w <= 8192 and 1 <= h <= 8192, rel)
            if '@2x' in rel:
                # double resolution of a 440 x 700 sprite; layers stack, so
                # all have one size
                self.assertEqual((w, h), (880, 1400), rel)
        for rel in kinds['ogg']:
            self.assertEqual(self.read('game/' + rel)[:4], b'OggS', rel)
        for rel in kinds['wav']:
            with wave.open(os.path.join(self.out, 'game', rel)) as w:
                self.assertEqual((w.getsampwidth(), w.getnchannels()), (2, 2), rel)
                self.assertGreater(w.getnframes(), 0, rel)
        # the names the loading screen and the window look for
        self.assertEqual(mpeg_size(self.read('game/video/loading_dance.mpg')), (640, 360))
        self.assertLessEqual(len(self.read('game/video/loading_dance.mpg')), 64 << 20)
        self.assertEqual(self.read('game/video/loading_dance.ogg')[:4], b'OggS')
        self.assertEqual(png_size(self.read('game/gui/window_icon.png')), (64, 64))
        for font in ['common/' + f for f in build.COMMON_FONTS] + ['game/gui/fonts/' + f for f in build.FONTS]:
            self.assertIn(self.read(font)[:4], (b'\x00\x01\x00\x00', b'true'), font)

    def test_manifest_lists_the_tree(self):
        lines = self.read('game/files.txt').decode('utf-8').split('\n')
        self.assertEqual(lines[-1], '', 'manifest ends with a newline')
        listed = lines[:-1]
        on_disk = sorted((p[5:] for p in self.first if p.startswith('game/') and p != 'game/files.txt'),
                         key=lambda s: s.encode())
        self.assertEqual(listed, on_disk)
        self.assertTrue(all(safe_rel(p) for p in listed))
        self.assertNotIn('files.txt', listed)

    def test_second_run_makes_nothing_and_changes_nothing(self):
        log = run_build(self.out)
        self.assertIn('demo: 0 of %d assets made, 0 fonts copied' % len(self.jobs), log)
        self.assertEqual(tree(self.out), self.first)

    def test_outputs_made_again_are_identical(self):
        # one output of every kind, and the story when there is an engine
        sample = {}
        for rel, kind, _, _ in self.jobs:
            sample.setdefault(kind, 'game/' + rel)
        targets = list(sample.values())
        if 'story.qmb' in self.first:
            targets.append('story.qmb')
        for rel in targets:
            os.remove(os.path.join(self.out, rel))
        os.remove(os.path.join(self.out, 'game/files.txt'))
        log = run_build(self.out)
        self.assertIn('demo: %d of %d assets made' % (len(sample), len(self.jobs)), log)
        self.assertEqual(tree(self.out), self.first)

    def test_stale_files_are_removed(self):
        stray = os.path.join(self.out, 'game', 'images', 'old.png')
        with open(stray, 'wb') as f:
            f.write(b'x')
        run_build(self.out)
        self.assertFalse(os.path.exists(stray))
        self.assertNotIn('images/old.png', self.read('game/files.txt').decode())

    def test_story_compiled_when_the_engine_is_there(self):
        if not build.engine_present():
            self.assertIn('story.qmb not built', self.log)
            return
        data = self.read('story.qmb')
        self.assertEqual(data[:4], b'QMB1')


if __name__ == '__main__':
    unittest.main()

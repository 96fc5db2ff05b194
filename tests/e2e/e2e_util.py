"""Pieces every end-to-end test shares: PNG files written and read back, the
real player run on a temporary game folder with a script compiled by
tools/qmbc, and the command line the test scripts take.

PLAYER, QMBC and REPO are set by parse_args() before any test runs.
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
REPO = None
PNG_MAGIC = b'\x89PNG\r\n\x1a\n'


def png_chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))


def png_bytes(w, h, pixel):
    """An 8-bit RGBA PNG. pixel is one (r, g, b, a) for every pixel, a
    function (x, y) -> (r, g, b, a), or the rows themselves (lists of
    (r, g, b, a))."""
    if isinstance(pixel, tuple):
        raw = (b'\x00' + bytes(pixel) * w) * h
    elif callable(pixel):
        raw = bytearray()
        for y in range(h):
            raw.append(0)
            for x in range(w):
                raw.extend(pixel(x, y))
    else:
        raw = b''.join(b'\x00' + b''.join(bytes(p) for p in row) for row in pixel)
    return (PNG_MAGIC + png_chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0)) +
            png_chunk(b'IDAT', zlib.compress(bytes(raw))) + png_chunk(b'IEND', b''))


def png_write(path, w, h, pixel):
    """png_bytes() written to path, its folder made if needed."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'wb') as f:
        f.write(png_bytes(w, h, pixel))


def png_decode(data, max_rows=None):
    """(width, height, rows of (r, g, b, a)) of 8-bit RGB or RGBA PNG bytes,
    alpha 255 for RGB; only the first max_rows rows are decoded."""
    assert data[:8] == PNG_MAGIC, 'not a PNG'
    pos, idat, head = 8, b'', None
    while pos < len(data):
        n, kind = struct.unpack('>I4s', data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        if kind == b'IHDR':
            head = struct.unpack('>IIBBBBB', body)
        elif kind == b'IDAT':
            idat += body
        pos += 12 + n
    w, h, depth, ctype = head[:4]
    assert depth == 8 and ctype in (2, 6), head
    bpp = 3 if ctype == 2 else 4
    raw = zlib.decompress(idat)
    stride = w * bpp
    rows, prev = [], bytes(stride)
    for y in range(h if max_rows is None else min(h, max_rows)):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        if f == 2:
            line = bytearray((x + u) & 0xFF for x, u in zip(line, prev))
        elif f in (1, 3, 4):
            for i in range(stride):
                a = line[i - bpp] if i >= bpp else 0
                b, c = prev[i], (prev[i - bpp] if i >= bpp else 0)
                if f == 1:
                    pred = a
                elif f == 3:
                    pred = (a + b) // 2
                else:
                    p = a + b - c
                    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                    pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pred) & 0xFF
        if bpp == 3:
            rows.append([tuple(line[x * 3:x * 3 + 3]) + (255,) for x in range(w)])
        else:
            rows.append([tuple(line[x * 4:x * 4 + 4]) for x in range(w)])
        prev = bytes(line)
    return w, h, rows


def png_load(path, max_rows=None):
    """png_decode() of the file at path."""
    with open(path, 'rb') as f:
        return png_decode(f.read(), max_rows)


def near(px, want, tol):
    """Every colour channel of want within tol of px (alpha is not compared
    unless want has one)."""
    return all(abs(a - b) <= tol for a, b in zip(px, want))


class Result:
    def __init__(self, proc):
        self.rc = proc.returncode
        self.out = proc.stdout.decode('utf-8', 'replace')
        self.err = proc.stderr.decode('utf-8', 'replace')

    def __repr__(self):
        return 'rc=%r\nstdout=%r\nstderr=%r' % (self.rc, self.out, self.err)


class PlayerCase(unittest.TestCase):
    """A temporary game folder (root) and preferences folder (pref) per test."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix='qm_e2e_')
        self.root = os.path.join(self.tmp, 'root')
        self.pref = os.path.join(self.tmp, 'pref')
        os.makedirs(self.root)
        os.makedirs(self.pref)

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def env(self, **over):
        """The player's environment: no QM_ switch from outside, headless, the
        temporary folders; over sets more (None removes one)."""
        env = {k: v for k, v in os.environ.items() if not k.startswith('QM_')}
        env.update(QM_HEADLESS='1', QM_ROOT=self.root + '/', QM_PREFDIR=self.pref + '/',
                   XDG_DATA_HOME=os.path.join(self.tmp, 'xdg'))
        env.setdefault('SDL_AUDIODRIVER', 'dummy')
        env.setdefault('SDL_VIDEODRIVER', 'offscreen')
        for k, v in over.items():
            if v is None:
                env.pop(k, None)
            else:
                env[k] = v
        return env

    def play(self, env=None, cwd=None, needs_interp=True, player=None):
        proc = subprocess.run([player or PLAYER], env=env or self.env(), cwd=cwd or self.tmp,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        r = Result(proc)
        if needs_interp and 'not built yet: ' in r.err:
            missing = r.err.split('not built yet: ', 1)[1].split('\n', 1)[0]
            self.skipTest('interpreter entry point %s not built yet' % missing)
        return r

    def write_bundle(self, data, folder=None):
        with open(os.path.join(folder or self.root, 'story.qmb'), 'wb') as f:
            f.write(data)

    def compile(self, source, folder=None):
        """source (dedented) compiled into story.qmb in folder (the game root)."""
        src = os.path.join(self.tmp, 'src')
        os.makedirs(src, exist_ok=True)
        with open(os.path.join(src, 'rp_boot.py'), 'w') as f:
            f.write(textwrap.dedent(source))
        out = os.path.join(folder or self.root, 'story.qmb')
        subprocess.run([sys.executable, QMBC, '-o', out, '--root', src,
                        os.path.join(src, 'rp_boot.py')], check=True)

    def traceback(self, folder=None):
        path = os.path.join(folder or self.pref, 'traceback.txt')
        if not os.path.exists(path):
            return None
        with open(path, encoding='utf-8') as f:
            return f.read()

    def clear_traceback(self):
        path = os.path.join(self.pref, 'traceback.txt')
        if os.path.exists(path):
            os.remove(path)

    def assertFatal(self, r, title, detail, folder=None):
        self.assertEqual(r.rc, 1, r)
        self.assertIn('%s: %s\n' % (title, detail), r.err, r)
        self.assertEqual(self.traceback(folder), '%s\n%s\n' % (title, detail))

    def assertClean(self, r):
        self.assertEqual(r.rc, 0, r)
        self.assertIsNone(self.traceback(), r)


def parse_args(options=('player', 'qmbc')):
    """Reads --player and --qmbc (or --root, the repository) into PLAYER,
    QMBC and REPO; returns the rest for unittest."""
    global PLAYER, QMBC, REPO
    ap = argparse.ArgumentParser()
    for name in options:
        ap.add_argument('--' + name, required=True)
    args, rest = ap.parse_known_args()
    PLAYER = os.path.abspath(args.player)
    if 'qmbc' in options:
        QMBC = os.path.abspath(args.qmbc)
    if 'root' in options:
        REPO = os.path.abspath(args.root)
    return rest


def main(verbosity=2, options=('player', 'qmbc')):
    rest = parse_args(options)
    unittest.main(module='__main__', argv=[sys.argv[0]] + rest, verbosity=verbosity)

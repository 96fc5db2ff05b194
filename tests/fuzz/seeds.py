#!/usr/bin/env python3
"""Seed inputs of the fuzz targets, made from the project's own tests:
bundles compiled from a few script tests (loader, run), slot files in the
player's format (save), and the checked-in texts and regression inputs under
corpus/NAME/.

    seeds.py --qmbc tools/qmbc --target NAME --out DIR [--replay BINARY]

Writes DIR/NAME/ with the seeds; with --replay, runs BINARY over it and
fails when BINARY fails (a crash, a sanitizer report).
"""
import argparse
import os
import shutil
import subprocess
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPTS = os.path.join(HERE, '..', 'scripts')
# Small programs that between them reach most node kinds; none with heavy
# native work (a mutant of it would spend the fuzzing time allocating).
BUNDLE_SEEDS = ['assignment', 'classes', 'closures', 'comprehensions', 'exceptions',
                'repr_cycles']

SAVE_MAGIC = b'QMSAVE1\0'


def slot_file(payload, crc=None, length=None, magic=SAVE_MAGIC):
    """A slot file: magic, CRC-32 of the payload, payload length (both
    little-endian 32-bit), payload."""
    if crc is None:
        crc = zlib.crc32(payload)
    if length is None:
        length = len(payload)
    return magic + struct.pack('<II', crc & 0xFFFFFFFF, length) + payload


def slot_seeds():
    text = b'{"chapter": 3, "flags": [1, 2, 3], "name": "\xc3\xa9"}'
    good = slot_file(text)
    flipped = bytearray(good)
    flipped[-1] ^= 1
    return {
        'empty.sav': slot_file(b''),
        'text.sav': good,
        'binary.sav': slot_file(bytes(range(256)) * 3),
        'bad_crc.sav': bytes(flipped),
        'long_length.sav': slot_file(text, length=len(text) + 1),
        'short_length.sav': slot_file(text, length=len(text) - 1),
        'huge_length.sav': slot_file(text, length=0xFFFFFFFF),
        'foreign_magic.sav': slot_file(text, magic=b'QMSAVE2\0'),
        'header_only_cut.sav': good[:15],
        'trailing.sav': good + b'\0',
    }


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--qmbc', required=True)
    ap.add_argument('--target', required=True)
    ap.add_argument('--out', required=True)
    ap.add_argument('--replay')
    a = ap.parse_args()
    out = os.path.join(a.out, a.target)
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    fixed = os.path.join(HERE, 'corpus', a.target)
    if os.path.isdir(fixed):
        for name in sorted(os.listdir(fixed)):
            shutil.copy(os.path.join(fixed, name), os.path.join(out, name))
    if a.target in ('loader', 'run'):
        for name in BUNDLE_SEEDS:
            src = os.path.join(SCRIPTS, name + '.py')
            if os.path.exists(src):
                subprocess.run([sys.executable, a.qmbc, src, '-o', os.path.join(out, name + '.qmb')],
                               check=True, stdout=subprocess.DEVNULL)
    if a.target == 'save':
        for name, data in slot_seeds().items():
            with open(os.path.join(out, name), 'wb') as f:
                f.write(data)
    if not os.listdir(out):
        print('no seeds for', a.target)
        return 1
    if a.replay:
        r = subprocess.run([a.replay, out], timeout=600)
        return r.returncode
    return 0


if __name__ == '__main__':
    sys.exit(main())

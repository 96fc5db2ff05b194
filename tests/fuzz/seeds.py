#!/usr/bin/env python3
"""Seed inputs of the fuzz targets, made from the project's own tests:
bundles compiled from a few script tests (loader, run), and the checked-in
texts and regression inputs under corpus/NAME/.

    seeds.py --qmbc tools/qmbc --target NAME --out DIR [--replay BINARY]

Writes DIR/NAME/ with the seeds; with --replay, runs BINARY over it and
fails when BINARY fails (a crash, a sanitizer report).
"""
import argparse
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPTS = os.path.join(HERE, '..', 'scripts')
# Small programs that between them reach most node kinds.
BUNDLE_SEEDS = ['assignment', 'classes', 'closures', 'comprehensions', 'exceptions',
                'repr_cycles', 'size_limits', 'set_updates_in_place']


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
    if not os.listdir(out):
        print('no seeds for', a.target)
        return 1
    if a.replay:
        r = subprocess.run([a.replay, out], timeout=600)
        return r.returncode
    return 0


if __name__ == '__main__':
    sys.exit(main())

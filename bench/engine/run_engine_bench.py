#!/usr/bin/env python3
"""Runs frame_bench.py under qmpy with the engine and the fake host.

    python3 bench/engine/run_engine_bench.py [--qmpy build/qmpy]
"""
import argparse
import glob
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))

ap = argparse.ArgumentParser()
ap.add_argument('--qmpy', default=os.path.join(ROOT, 'build', 'qmpy'))
a = ap.parse_args()
with tempfile.TemporaryDirectory(prefix='qmbench-') as work:
    src = os.path.join(work, 'src')
    shutil.copytree(os.path.join(ROOT, 'engine'), src)
    shutil.copy(os.path.join(ROOT, 'tests', 'engine', 'fake', '_gfx.py'), src)
    shutil.copy(os.path.join(HERE, 'frame_bench.py'), src)
    srcs = glob.glob(os.path.join(src, '*.py')) + glob.glob(os.path.join(src, 'rp_boot', '*.py'))
    out = os.path.join(work, 'b.qmb')
    subprocess.run([sys.executable, os.path.join(ROOT, 'tools', 'qmbc'), '-o', out, '--root', src] + srcs,
                   check=True)
    sys.exit(subprocess.run([a.qmpy, out, 'frame_bench']).returncode)

#!/usr/bin/env python3
"""Training run for a profile-guided build of qmpy.

    scripts/pgo_train.py --qmpy PATH [--jobs N] [--root DIR]

Runs an instrumented qmpy (built with -fprofile-generate) over the script
tests in tests/scripts and the benchmarks in bench/ (the files the harness
runs, those with a "# bench:" line), a few at a time. Each run adds its counts
to the profile files the instrumented program writes on exit; concurrent runs
merge safely because the runtime locks each file while it updates it.

Only qmpy's exit matters for the profile, so outputs are not compared (the
tests do that). Everything is staged in a temporary directory: the source
tree is left as it was. Exits non-zero only when qmbc cannot compile a
program or qmpy crashes on one, since a crashing training run would leave a
profile of a wrong execution.
"""

import argparse
import concurrent.futures
import glob
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TIMEOUT = 300


def header(path):
    """(is_benchmark, qmpy flags) from the leading comment block."""
    bench, flags = False, []
    with open(path, encoding='utf-8') as f:
        for line in f:
            s = line.strip()
            if not s:
                continue
            if not s.startswith('#'):
                break
            key, sep, value = s[1:].strip().partition(':')
            if not sep:
                continue
            key = key.strip()
            if key == 'bench':
                bench = True
            elif key == 'flags':
                flags = shlex.split(value)
    return bench, flags


def stage(case, dest):
    """Copies a program and its extra modules (NAME.d/) into dest; returns
    the module name and the sources to compile."""
    name = os.path.splitext(os.path.basename(case))[0]
    sources = [os.path.join(dest, name + '.py')]
    shutil.copyfile(case, sources[0])
    extra = os.path.splitext(case)[0] + '.d'
    if os.path.isdir(extra):
        for root, dirs, files in os.walk(extra):
            dirs.sort()
            out = os.path.normpath(os.path.join(dest, os.path.relpath(root, extra)))
            os.makedirs(out, exist_ok=True)
            for fn in sorted(files):
                if fn.endswith('.py'):
                    shutil.copyfile(os.path.join(root, fn), os.path.join(out, fn))
                    sources.append(os.path.join(out, fn))
    return name, sources


def train_one(args, case, work):
    """Compiles one program and runs it once; returns None or a complaint."""
    is_bench, flags = header(case)
    tag = ('bench_' if is_bench else 'test_') + os.path.splitext(os.path.basename(case))[0]
    src = os.path.join(work, tag)
    os.makedirs(src)
    name, sources = stage(case, src)
    bundle = os.path.join(work, tag + '.qmb')
    p = subprocess.run([sys.executable, args.qmbc, '-o', bundle, '--root', src] + sources,
                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if p.returncode != 0:
        return '%s: qmbc failed (%d)' % (tag, p.returncode)
    try:
        p = subprocess.run([args.qmpy] + flags + [bundle, name], cwd=src, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        return '%s: qmpy took over %d s' % (tag, TIMEOUT)
    # A script test may end with an uncaught exception on purpose (exit 1);
    # a signal means the program itself went wrong.
    if p.returncode < 0:
        return '%s: qmpy died with signal %d' % (tag, -p.returncode)
    return None


def cases(root):
    found = []
    for path in sorted(glob.glob(os.path.join(root, 'bench', '*.py'))):
        if header(path)[0]:
            found.append(path)
    found += sorted(glob.glob(os.path.join(root, 'tests', 'scripts', '*.py')))
    return found


def main():
    ap = argparse.ArgumentParser(description='training run for a profile-guided qmpy')
    ap.add_argument('--qmpy', required=True, help='the instrumented qmpy')
    ap.add_argument('--root', default=ROOT, help='source tree (bench/, tests/scripts/, tools/)')
    ap.add_argument('--jobs', type=int, default=min(os.cpu_count() or 1, 6))
    args = ap.parse_args()
    args.qmpy = os.path.abspath(args.qmpy)
    args.qmbc = os.path.join(args.root, 'tools', 'qmbc')
    todo = cases(args.root)
    # The benchmarks run longest: start them first so they do not finish last.
    todo.sort(key=lambda c: not header(c)[0])
    t0 = time.monotonic()
    problems = []
    with tempfile.TemporaryDirectory(prefix='qmpgo-') as work:
        with concurrent.futures.ThreadPoolExecutor(max(1, args.jobs)) as pool:
            for res in pool.map(lambda c: train_one(args, c, work), todo):
                if res:
                    problems.append(res)
    for p in problems:
        print('pgo_train: ' + p)
    print('pgo_train: %d programs in %.1f s' % (len(todo), time.monotonic() - t0))
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())

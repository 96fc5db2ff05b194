#!/usr/bin/env python3
"""Training run for a profile-guided build of qmpy and the player.

    scripts/pgo_train.py --qmpy PATH [--player PATH --demo DIR] [--jobs N] [--root DIR]

Runs an instrumented qmpy (built with -fprofile-generate) over the script
tests in tests/scripts and the benchmarks in bench/ (the files the harness
runs, those with a "# bench:" line), a few at a time; with --player, also the
instrumented player on the demo game folder DIR in unattended autoplay with a
few seeds (headless, dummy audio), so that the engine's story, screens and
frame loop run as in play. Each run adds its counts to the profile files the
instrumented program writes on exit; concurrent runs merge safely because the
runtime locks each file while it updates it.

Only qmpy's exit matters for the profile, so outputs are not compared (the
tests do that). Everything is staged in a temporary directory: the source
tree is left as it was. Exits non-zero only when qmbc cannot compile a
program or qmpy crashes on one, since a crashing training run would leave a
profile of a wrong execution.
"""

import argparse
import concurrent.futures
import glob
import importlib.util
import os
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TIMEOUT = 300


def load(path, name):
    """The harness and the script-test runner, for their header and staging
    rules (so training reads the files exactly as they do)."""
    spec = importlib.util.spec_from_file_location(name, path)
    mod = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(mod)
    return mod


def train_one(args, case, work):
    """Compiles one program and runs it once; returns None or a complaint."""
    flags = args.scripts.read_header(case)['flags']
    tag = ('bench_' if case in args.benches else 'test_') + os.path.splitext(os.path.basename(case))[0]
    src = os.path.join(work, tag)
    os.makedirs(src)
    if case in args.benches and args.bench.header_values(case, 'bench-with'):
        name, sources, _ = args.bench.stage(case, src)   # needs the engine and its fakes
    else:
        name, sources = args.scripts.stage(case, src)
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


# Seeds whose autoplay runs reach different endings between them.
PLAYER_SEEDS = (1, 4, 7)


def train_player(args, seed, work):
    """One unattended autoplay of the demo under the player; None or a complaint."""
    pref = os.path.join(work, 'pref%d' % seed) + '/'
    os.makedirs(pref)
    env = {k: v for k, v in os.environ.items() if not k.startswith(('QM_', 'VN_'))}
    env.update({'QM_ROOT': os.path.abspath(args.demo) + '/', 'QM_PREFDIR': pref, 'QM_HEADLESS': '1',
                'QM_NODIALOG': '1', 'QM_ENTRY': 'autoplay', 'QM_TESTHOOKS': '1', 'QM_HANG_SEC': '60',
                'VN_SEED': str(seed), 'SDL_AUDIODRIVER': 'dummy'})
    env.setdefault('SDL_VIDEODRIVER', 'offscreen')
    tag = 'player_seed%d' % seed
    try:
        p = subprocess.run([args.player], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        return '%s: the player took over %d s' % (tag, TIMEOUT)
    if p.returncode != 0 or b'autoplay: ended' not in p.stdout:
        tail = p.stdout.decode('utf-8', 'replace').strip().splitlines()[-3:]
        return '%s: the player exited with %d before the end:\n  %s' % (tag, p.returncode, '\n  '.join(tail))
    return None


def main():
    ap = argparse.ArgumentParser(description='training run for a profile-guided qmpy')
    ap.add_argument('--qmpy', required=True, help='the instrumented qmpy')
    ap.add_argument('--root', default=ROOT, help='source tree (bench/, tests/scripts/, tools/)')
    ap.add_argument('--player', help='the instrumented player (quillmere)')
    ap.add_argument('--demo', help='the demo game folder the player runs on (with --player)')
    ap.add_argument('--jobs', type=int, default=min(os.cpu_count() or 1, 6))
    args = ap.parse_args()
    if args.player and not (args.demo and os.path.exists(os.path.join(args.demo, 'story.qmb'))):
        ap.error('--player needs --demo, a built demo game folder (with story.qmb)')
    args.qmpy = os.path.abspath(args.qmpy)
    args.qmbc = os.path.join(args.root, 'tools', 'qmbc')
    args.scripts = load(os.path.join(args.root, 'tests', 'run_script_test.py'), 'run_script_test')
    bench = args.bench = load(os.path.join(args.root, 'bench', 'run.py'), 'bench_run')
    args.benches = {path for _, path, _ in bench.discover([])}
    # The benchmarks run longest: start them first so they do not finish last.
    todo = sorted(args.benches) + sorted(glob.glob(os.path.join(args.root, 'tests', 'scripts', '*.py')))
    t0 = time.monotonic()
    problems = []
    with tempfile.TemporaryDirectory(prefix='qmpgo-') as work:
        with concurrent.futures.ThreadPoolExecutor(max(1, args.jobs)) as pool:
            # The autoplay runs take longest of all: they go first.
            runs = [pool.submit(train_player, args, s, work) for s in PLAYER_SEEDS] if args.player else []
            runs += [pool.submit(train_one, args, c, work) for c in todo]
            for f in runs:
                res = f.result()
                if res:
                    problems.append(res)
    for p in problems:
        print('pgo_train: ' + p)
    print('pgo_train: %d programs%s in %.1f s'
          % (len(todo), ' and %d autoplay runs' % len(PLAYER_SEEDS) if args.player else '',
             time.monotonic() - t0))
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())

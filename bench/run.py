#!/usr/bin/env python3
"""Benchmark harness: qmpy against the reference CPython, side by side.

    bench/run.py [--qmpy PATH] [--qmpy-pgo PATH] [--python PATH] [--runs N]
                 [--only NAME ...] [--no-startup] [--no-gc] [--strict]

A benchmark is any bench/NAME.py whose leading comment block holds a line

    # bench: what it measures

Files without that line (collector studies, helpers) are left alone. A
benchmark prints its results on standard output; both interpreters must
print exactly the same text and exit with status 0. Each should take about
a second under the reference interpreter.

Every benchmark is compiled once with tools/qmbc, run once under each
interpreter to check the outputs, then run --runs times under each, the two
interpreters alternating (and rotating who goes first) so that drift of a
noisy machine hits both alike. The table shows the median wall times, their
ratio qmpy/reference and the peak resident memory of each, then the
geometric mean of the ratios. With --qmpy-pgo a second qmpy (the
profile-guided build of `make release`) runs in the same rotation, and its
time and ratio stand beside the first; the targets are judged on --qmpy. After the table: the start-up time and memory
of qmpy on an empty module against `python -c pass`, and the pause of a full
collection per live object.

The reference is the distribution's CPython 3.11 (/usr/bin/python3.11); a
`python3` from a version manager can be a slower build, so it is named
explicitly. The exit status is 1 when a benchmark fails or the outputs
differ (with --strict also when a target is missed).
"""

import argparse
import glob
import shutil
import math
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
TIMEOUT = 300

TARGET_GEOMEAN = 1.0
TARGET_WORST = 2.0
TARGET_START_MS = 10.0
TARGET_START_MB = 8.0
TARGET_GC_NS = 25.0

# A heap of about a million live objects of the common kinds, then the best
# of several full collections. Written to a file at run time.
GC_PROGRAM = r'''
import gc
import time

class Rec:
    def __init__(self, a, b):
        self.a = a
        self.b = b

keep = []
i = 0
while i < 100000:
    keep.append((i + 1000, str(i), [i + 2000, 1.5 * i], Rec(i + 3000, {"k": i})))
    i += 1
gc.collect()
best = None
for _ in range(7):
    t0 = time.perf_counter()
    gc.collect()
    dt = time.perf_counter() - t0
    if best is None or dt < best:
        best = dt
native = hasattr(gc, "stats")
live = gc.stats()[0] if native else len(gc.get_objects())
print(live, best)
'''


def read_header(path):
    """The text after '# bench:' in the leading comment block, or None."""
    try:
        with open(path, encoding='utf-8') as f:
            for line in f:
                s = line.strip()
                if not s:
                    continue
                if not s.startswith('#'):
                    return None
                key, sep, value = s[1:].strip().partition(':')
                if sep and key.strip() == 'bench':
                    return value.strip() or '-'
    except (OSError, UnicodeDecodeError):
        return None
    return None


def discover(only):
    found = []
    for path in sorted(glob.glob(os.path.join(HERE, '*.py'))):
        name = os.path.splitext(os.path.basename(path))[0]
        if name == 'run' or name.startswith('_'):
            continue
        what = read_header(path)
        if what is None:
            continue
        if only and not any(o in name for o in only):
            continue
        found.append((name, path, what))
    return found


class Result:
    def __init__(self, rc, out, err, secs, maxrss_kb):
        self.rc, self.out, self.err = rc, out, err
        self.secs, self.maxrss_kb = secs, maxrss_kb


# The launcher that times a command and reads its peak memory. A child that
# Python starts directly inherits the harness's own resident set in its
# ru_maxrss (exec records the parent's high-water mark), so the command is
# started from this small program instead, which reports the grandchild's
# own figures.
LAUNCHER_C = r"""
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
static pid_t child;
static void on_alarm(int sig) { (void)sig; if (child > 0) kill(child, SIGKILL); }
int main(int argc, char** argv) {
  if (argc < 4) return 125;
  struct timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  child = fork();
  if (child < 0) return 125;
  if (child == 0) { execv(argv[3], argv + 3); _exit(127); }
  signal(SIGALRM, on_alarm);
  alarm((unsigned)atoi(argv[2]));
  int status = 0;
  struct rusage ru;
  while (wait4(child, &status, 0, &ru) < 0) {}
  clock_gettime(CLOCK_MONOTONIC, &t1);
  FILE* f = fopen(argv[1], "w");
  if (!f) return 125;
  int rc = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  fprintf(f, "%d %.9f %ld\n", rc, (double)(t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) * 1e-9,
          ru.ru_maxrss);
  fclose(f);
  return 0;
}
"""
LAUNCHER = None


def build_launcher(work):
    global LAUNCHER
    src = os.path.join(work, 'launch.c')
    exe = os.path.join(work, 'launch')
    with open(src, 'w') as f:
        f.write(LAUNCHER_C)
    cc = os.environ.get('CC', 'cc')
    p = subprocess.run([cc, '-O2', '-o', exe, src], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if p.returncode != 0:
        raise SystemExit('run.py: cannot build the launcher with %s:\n%s'
                         % (cc, p.stdout.decode('utf-8', 'replace')))
    LAUNCHER = exe


def run_once(cmd, cwd=None, env=None):
    """Runs cmd to completion: exit status, output, wall time and the
    command's own peak resident set."""
    fd, result = tempfile.mkstemp(prefix='qmbench-rc-')
    os.close(fd)
    try:
        with tempfile.TemporaryFile() as fo, tempfile.TemporaryFile() as fe:
            exe = cmd[0] if os.path.isabs(cmd[0]) else shutil.which(cmd[0]) or cmd[0]
            p = subprocess.run([LAUNCHER, result, str(TIMEOUT), exe] + cmd[1:], cwd=cwd, env=env,
                               stdin=subprocess.DEVNULL, stdout=fo, stderr=fe)
            fo.seek(0)
            fe.seek(0)
            out = fo.read().decode('utf-8', 'replace')
            err = fe.read().decode('utf-8', 'replace')
        with open(result) as f:
            fields = f.read().split()
    finally:
        os.unlink(result)
    if p.returncode != 0 or len(fields) != 3:
        return Result(-1000, out, err or 'launcher failed', 0.0, 0)
    return Result(int(fields[0]), out, err, float(fields[1]), int(fields[2]))


def header_values(path, key):
    """The words of the '# KEY: ...' lines of the leading comment block."""
    out = []
    with open(path, encoding='utf-8') as f:
        for line in f:
            s = line.strip()
            if not s.startswith('#'):
                break
            k, sep, value = s[1:].strip().partition(':')
            if sep and k.strip() == key:
                out.extend(value.split())
    return out


def stage(path, work):
    """A benchmark that needs more than its own file names the repository
    paths it needs on '# bench-with:' lines; they are copied by their base
    names next to a copy of it in work, and a '# bench-prepare:' script runs
    once on that folder (say, to write data that CPython reads where qmpy
    has the bundle). Both interpreters then run the staged copy. Returns
    (module name, sources to compile, the file to run under python)."""
    name = os.path.splitext(os.path.basename(path))[0]
    extra = header_values(path, 'bench-with')
    if not extra:
        return name, [path], path
    os.makedirs(work, exist_ok=True)
    main = os.path.join(work, name + '.py')
    shutil.copyfile(path, main)
    for rel in extra:
        src = os.path.join(ROOT, rel)
        dest = os.path.join(work, os.path.basename(rel.rstrip('/')))
        if os.path.isdir(src):
            shutil.copytree(src, dest, ignore=shutil.ignore_patterns('__pycache__'))
        else:
            shutil.copyfile(src, dest)
    for rel in header_values(path, 'bench-prepare'):
        subprocess.run([sys.executable, os.path.join(ROOT, rel), work], check=True)
    sources = []
    for root, dirs, files in os.walk(work):
        dirs.sort()
        sources += [os.path.join(root, f) for f in sorted(files) if f.endswith(('.py', '.qms'))]
    return name, sources, main


def compile_bundle(qmbc, src, out_dir, name, sources=None):
    bundle = os.path.join(out_dir, name + '.qmb')
    p = subprocess.run([sys.executable, qmbc, '-o', bundle, '--root', os.path.dirname(src)]
                       + (sources or [src]),
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if p.returncode != 0:
        return None, p.stdout.decode('utf-8', 'replace')
    return bundle, ''


def first_lines(text, n=6):
    lines = text.strip().splitlines()
    more = ' ...' if len(lines) > n else ''
    return '\n      '.join(lines[:n]) + more


def python_env():
    env = dict(os.environ, PYTHONHASHSEED='0', PYTHONDONTWRITEBYTECODE='1')
    env.pop('PYTHONPATH', None)
    return env


def bench_one(args, name, path, bundle):
    """Median wall time and peak memory of the reference and of each qmpy
    (args.qmpys), in that order, or None and the complaint."""
    env = python_env()
    cwd = os.path.dirname(path)
    cmds = [('reference', [args.python, '-B', '-s', path], env)]
    cmds += [(label, [exe, bundle, name], None) for label, exe in args.qmpys]
    # The check run: same output, all succeed.
    first = [run_once(cmd, cwd=cwd, env=e) for _, cmd, e in cmds]
    p = first[0]
    if p.rc != 0:
        return None, 'reference failed (%d): %s' % (p.rc, first_lines(p.err))
    for (label, _, _), q in zip(cmds[1:], first[1:]):
        if q.rc != 0:
            return None, '%s failed (%d): %s' % (label, q.rc, first_lines(q.err or q.out))
        if q.out != p.out:
            import difflib
            d = ''.join(difflib.unified_diff(p.out.splitlines(True), q.out.splitlines(True),
                                             'reference', label, n=0))
            return None, 'outputs differ:\n      ' + first_lines(d, 10)
    times = [[] for _ in cmds]
    rss = [res.maxrss_kb for res in first]
    for r in range(args.runs):
        # Each program goes first in turn.
        for k in range(len(cmds)):
            i = (k + r) % len(cmds)
            label, cmd, e = cmds[i]
            res = run_once(cmd, cwd=cwd, env=e)
            if res.rc != 0 or res.out != p.out:
                return None, '%s changed its result on a later run' % label
            times[i].append(res.secs)
            rss[i] = max(rss[i], res.maxrss_kb)
    return [(statistics.median(t), m) for t, m in zip(times, rss)], None


def startup(args, work):
    empty = os.path.join(work, 'src', 'bench_empty.py')
    os.makedirs(os.path.dirname(empty), exist_ok=True)
    with open(empty, 'w') as f:
        f.write('')
    bundle, err = compile_bundle(args.qmbc, empty, work, 'bench_empty')
    if not bundle:
        return None, 'qmbc failed: ' + first_lines(err)
    qcmd = [args.qmpy, bundle, 'bench_empty']
    pcmd = [args.python, '-c', 'pass']
    env = python_env()
    qt, pt, qrss, prss = [], [], [], []
    for r in range(args.startup_runs):
        q = run_once(qcmd)
        p = run_once(pcmd, env=env)
        if q.rc != 0:
            return None, 'qmpy failed (%d): %s' % (q.rc, first_lines(q.out))
        qt.append(q.secs)
        pt.append(p.secs)
        qrss.append(q.maxrss_kb)
        prss.append(p.maxrss_kb)
    return (statistics.median(qt) * 1000, max(qrss) / 1024.0,
            statistics.median(pt) * 1000, max(prss) / 1024.0), None


def gc_pause(args, work):
    src = os.path.join(work, 'src', 'bench_gcpause.py')
    os.makedirs(os.path.dirname(src), exist_ok=True)
    with open(src, 'w') as f:
        f.write(GC_PROGRAM)
    bundle, err = compile_bundle(args.qmbc, src, work, 'bench_gcpause')
    if not bundle:
        return None, 'qmbc failed: ' + first_lines(err)
    q = run_once([args.qmpy, bundle, 'bench_gcpause'])
    if q.rc != 0:
        return None, 'qmpy failed (%d): %s' % (q.rc, first_lines(q.err or q.out))
    p = run_once([args.python, '-B', '-s', src], env=python_env())
    try:
        live, secs = q.out.split()
        live, secs = int(live), float(secs)
        ref = None
        if p.rc == 0:
            plive, psecs = p.out.split()
            ref = (int(plive), float(psecs))
    except ValueError:
        return None, 'unexpected output: ' + first_lines(q.out)
    return (live, secs, ref), None


def geomean(rows):
    return math.exp(sum(math.log(r) for _, r in rows) / len(rows))


def describe_build(exe):
    """' (profile-guided)' or '' from the build folder's CMake cache, with a
    warning for a build that is not the Release one."""
    cache = os.path.join(os.path.dirname(exe), 'CMakeCache.txt')
    build = ''
    if os.path.exists(cache):
        with open(cache) as f:
            for line in f:
                value = line.split('=', 1)[1].strip() if '=' in line else ''
                if line.startswith('CMAKE_BUILD_TYPE:') and value != 'Release':
                    print('run.py: warning: %s is a %s build, not Release' % (exe, value))
                elif line.startswith('QM_PGO:') and value == 'USE':
                    build = ' (profile-guided)'
                elif line.startswith('QM_PGO:') and value == 'GENERATE':
                    print('run.py: warning: %s is the instrumented training build' % exe)
    return build


def verdict(ok):
    return 'ok' if ok else 'MISSED'


def main():
    ap = argparse.ArgumentParser(description='qmpy against the reference CPython')
    ap.add_argument('--qmpy', default=os.path.join(ROOT, 'build', 'qmpy'))
    ap.add_argument('--qmpy-pgo', help='a second qmpy shown beside the first (the profile-guided build)')
    ap.add_argument('--python', default='/usr/bin/python3.11')
    ap.add_argument('--qmbc', default=os.path.join(ROOT, 'tools', 'qmbc'))
    ap.add_argument('--runs', type=int, default=5, help='timed runs per interpreter (median)')
    ap.add_argument('--startup-runs', type=int, default=30)
    ap.add_argument('--only', nargs='*', default=[], help='benchmarks whose name contains one of these')
    ap.add_argument('--no-startup', action='store_true')
    ap.add_argument('--no-gc', action='store_true')
    ap.add_argument('--strict', action='store_true', help='exit 1 when a target is missed')
    args = ap.parse_args()
    args.runs = max(1, args.runs)
    args.qmpy = os.path.abspath(args.qmpy)
    args.startup_runs = max(1, args.startup_runs)

    args.qmpys = [('qmpy', args.qmpy)]
    if args.qmpy_pgo:
        args.qmpy_pgo = os.path.abspath(args.qmpy_pgo)
        args.qmpys.append(('pgo', args.qmpy_pgo))
    for _, exe in args.qmpys:
        if not os.access(exe, os.X_OK):
            print('run.py: no qmpy at %s (build it first: make bench)' % exe)
            return 1
    if not os.access(args.python, os.X_OK):
        print('run.py: no reference interpreter at %s (the Debian package python3.11 provides it)'
              % args.python)
        return 1
    builds = [describe_build(exe) for _, exe in args.qmpys]

    benches = discover(args.only)
    failed = False
    missed = False
    rows = []
    pgo_rows = []
    ref_ver = subprocess.run([args.python, '-c', 'import sys; print(sys.version.split()[0])'],
                             stdout=subprocess.PIPE).stdout.decode().strip()
    print('qmpy %s%s against python %s (%s), %d runs each, median wall time'
          % (args.qmpy, builds[0], ref_ver, args.python, args.runs))
    pgo = args.qmpy_pgo is not None
    if pgo:
        print('pgo  %s%s beside it (columns "pgo s" and "pgo ratio")' % (args.qmpy_pgo, builds[1]))
    print()
    head = '%-22s %10s %10s %8s' % ('benchmark', 'python s', 'qmpy s', 'ratio')
    if pgo:
        head += ' %10s %9s' % ('pgo s', 'pgo ratio')
    head += ' %10s %10s' % ('python MB', 'qmpy MB')
    print(head)
    print('-' * len(head))
    with tempfile.TemporaryDirectory(prefix='qmbench-') as work:
        build_launcher(work)
        for name, path, what in benches:
            try:
                _, sources, path = stage(path, os.path.join(work, 'stage', name))
                bundle, err = compile_bundle(args.qmbc, path, work, name, sources)
                err = err and 'qmbc failed: ' + first_lines(err)
            except (OSError, subprocess.CalledProcessError) as e:
                bundle, err = None, 'staging failed: %s' % e
            if not bundle:
                res = None
            else:
                res, err = bench_one(args, name, path, bundle)
            if res is None:
                failed = True
                print('%-22s FAILED: %s' % (name, err))
                sys.stdout.flush()
                continue
            (pt, prss), (qt, qrss) = res[0], res[1]
            ratio = qt / pt if pt > 0 else float('inf')
            rows.append((name, ratio))
            line = '%-22s %10.3f %10.3f %8.2f' % (name, pt, qt, ratio)
            if pgo:
                gt = res[2][0]
                gratio = gt / pt if pt > 0 else float('inf')
                pgo_rows.append((name, gratio))
                line += ' %10.3f %9.2f' % (gt, gratio)
            print(line + ' %10.1f %10.1f' % (prss / 1024.0, qrss / 1024.0))
            sys.stdout.flush()
        print('-' * len(head))
        if rows:
            gm = geomean(rows)
            worst = max(rows, key=lambda row: row[1])
            ok_gm = gm <= TARGET_GEOMEAN
            ok_worst = worst[1] <= TARGET_WORST
            missed |= not (ok_gm and ok_worst)
            print('geometric mean of ratios %.2f over %d benchmarks (target <= %.1f: %s)'
                  % (gm, len(rows), TARGET_GEOMEAN, verdict(ok_gm)))
            print('highest ratio %.2f, %s (target <= %.1f: %s)'
                  % (worst[1], worst[0], TARGET_WORST, verdict(ok_worst)))
        if pgo_rows:
            worst = max(pgo_rows, key=lambda row: row[1])
            print('profile-guided build: geometric mean %.2f, highest ratio %.2f (%s)'
                  % (geomean(pgo_rows), worst[1], worst[0]))
        if len(rows) < len(benches):
            print('%d of %d benchmarks failed and are not in the mean'
                  % (len(benches) - len(rows), len(benches)))
        print()

        if not args.no_startup:
            res, err = startup(args, work)
            if res is None:
                failed = True
                print('start-up: FAILED: %s' % err)
            else:
                qms, qmb, pms, pmb = res
                ok = qms < TARGET_START_MS and qmb < TARGET_START_MB
                missed |= not ok
                print('start-up, empty module: qmpy %.1f ms %.1f MB; python -c pass %.1f ms %.1f MB'
                      % (qms, qmb, pms, pmb))
                print('  (target under %.0f ms and %.0f MB: %s)'
                      % (TARGET_START_MS, TARGET_START_MB, verdict(ok)))
        if not args.no_gc:
            res, err = gc_pause(args, work)
            if res is None:
                failed = True
                print('gc pause: FAILED: %s' % err)
            else:
                live, secs, ref = res
                ns = secs * 1e9 / live if live else float('inf')
                ok = ns <= TARGET_GC_NS
                missed |= not ok
                line = ('gc pause: full collection with %d live objects %.1f ms = %.1f ns per live object'
                        % (live, secs * 1000, ns))
                print(line + ' (target <= %.0f: %s)' % (TARGET_GC_NS, verdict(ok)))
                if ref:
                    print('  (python: %.1f ms for the same heap, %d tracked objects)'
                          % (ref[1] * 1000, ref[0]))
    if failed:
        return 1
    if args.strict and missed:
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())

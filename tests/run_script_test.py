#!/usr/bin/env python3
"""Runs one script case: compiles it with qmbc, runs it with qmpy and
compares standard output, standard error and the exit status with the
expected files.

    run_script_test.py --qmbc PATH --qmpy PATH --case tests/scripts/NAME.py
                       [--gc-stress] [--update] [extra qmpy flags...]

A case is made of:

    NAME.py     the program; it runs as the module NAME (`qmpy BUNDLE NAME`)
    NAME.out    the expected standard output, compared exactly
    NAME.err    optional: the expected standard error, compared exactly
                (without it, standard error is not compared)
    NAME.d/     optional: further modules the case imports; a file's path
                below NAME.d/ gives its module name (NAME.d/pkg/sub.py is
                pkg.sub, NAME.d/pkg/__init__.py is pkg); story files (.qms)
                there are compiled into the bundle's story data

Header lines at the top of NAME.py (comment lines before the first line of
code) say how the case is checked:

    # cpython: same          the behaviour is CPython's: NAME.out is what
                             python3 prints for the same program, and every
                             run checks that python3 still agrees (its
                             standard output and its exit status)
    # cpython: differs ...   the behaviour deliberately differs from
                             CPython's (64-bit ints, error texts, limits,
                             ...); the expected files are written from the
                             player's rules and python3 is not consulted
    # exit: N                the expected exit status (default 0)
    # flags: ...             extra qmpy flags for this case
    # gc-stress: skip ...    not run with the collector at every safepoint
                             (a case about the ordinary collection
                             schedule, too long when every loop turn
                             collects); the reason follows

One of the two cpython lines is required.

--gc-stress (or the environment variable QM_GC_STRESS=1) runs qmpy with
--gc-threshold 1, so that the collector runs at every safepoint; the
expected results are the same. --update rewrites NAME.out from python3 for
a "cpython: same" case instead of comparing.
"""

import argparse
import difflib
import os
import shlex
import shutil
import subprocess
import sys
import tempfile

TIMEOUT = 120


def read_header(path):
    head = {'cpython': None, 'exit': 0, 'flags': [], 'gc_stress_skip': False}
    with open(path, encoding='utf-8') as f:
        for line in f:
            s = line.strip()
            if not s:
                continue
            if not s.startswith('#'):
                break
            body = s[1:].strip()
            key, sep, value = body.partition(':')
            if not sep:
                continue
            key, value = key.strip(), value.strip()
            if key == 'cpython':
                head['cpython'] = 'same' if value == 'same' else 'differs'
            elif key == 'exit':
                head['exit'] = int(value)
            elif key == 'flags':
                head['flags'] = shlex.split(value)
            elif key == 'gc-stress':
                head['gc_stress_skip'] = value.split()[:1] == ['skip']
    return head


def stage(case, work):
    """Copies the case and its extra modules into work; returns the list
    of sources to compile."""
    name = os.path.splitext(os.path.basename(case))[0]
    sources = [os.path.join(work, name + '.py')]
    shutil.copyfile(case, sources[0])
    extra = os.path.splitext(case)[0] + '.d'
    if os.path.isdir(extra):
        for root, dirs, files in os.walk(extra):
            dirs.sort()
            rel = os.path.relpath(root, extra)
            dest = os.path.normpath(os.path.join(work, rel))
            os.makedirs(dest, exist_ok=True)
            for fn in sorted(files):
                if fn.endswith('.py') or fn.endswith('.qms'):
                    shutil.copyfile(os.path.join(root, fn), os.path.join(dest, fn))
                    sources.append(os.path.join(dest, fn))
    return name, sources


def run(cmd, cwd=None, env=None):
    p = subprocess.run(cmd, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       timeout=TIMEOUT)
    return p.returncode, p.stdout.decode('utf-8', 'replace'), p.stderr.decode('utf-8', 'replace')


def diff(what, expected, actual):
    lines = difflib.unified_diff(expected.splitlines(True), actual.splitlines(True),
                                 'expected ' + what, 'actual ' + what)
    return ''.join(lines)


def python_run(name, work):
    env = dict(os.environ, PYTHONDONTWRITEBYTECODE='1', PYTHONHASHSEED='0')
    env.pop('PYTHONPATH', None)
    return run([sys.executable, '-B', '-c', 'import ' + name], cwd=work, env=env)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--qmbc', required=True)
    ap.add_argument('--qmpy', required=True)
    ap.add_argument('--case', required=True)
    ap.add_argument('--gc-stress', action='store_true')
    ap.add_argument('--update', action='store_true')
    args, extra = ap.parse_known_args()

    case = os.path.abspath(args.case)
    base = os.path.splitext(case)[0]
    head = read_header(case)
    if head['cpython'] is None:
        print('%s: the case needs a "# cpython: same" or "# cpython: differs" line' % case)
        return 1
    flags = head['flags'] + extra
    if args.gc_stress or os.environ.get('QM_GC_STRESS') == '1':
        if head['gc_stress_skip']:
            print('skipped under collector stress:', os.path.basename(case))
            return 0
        flags += ['--gc-threshold', '1']

    failures = []
    with tempfile.TemporaryDirectory(prefix='qmscript-') as work:
        src = os.path.join(work, 'src')
        os.makedirs(src)
        name, sources = stage(case, src)
        bundle = os.path.join(work, name + '.qmb')
        rc, out, err = run([sys.executable, args.qmbc, '-o', bundle, '--root', src] + sources)
        if rc != 0:
            print('qmbc failed (%d):\n%s%s' % (rc, out, err))
            return 1

        if head['cpython'] == 'same':
            prc, pout, perr = python_run(name, src)
            if args.update:
                with open(base + '.out', 'w', encoding='utf-8', newline='') as f:
                    f.write(pout)
                print('wrote %s.out from python3 (exit %d)' % (base, prc))
                if prc != head['exit']:
                    print('note: python3 exited with %d, the case expects %d' % (prc, head['exit']))
            else:
                expected = open(base + '.out', encoding='utf-8', newline='').read()
                if pout != expected:
                    failures.append('python3 disagrees with %s.out:\n%s'
                                    % (os.path.basename(base), diff('stdout', expected, pout)))
                if prc != head['exit']:
                    failures.append('python3 exited with %d, the case expects %d:\n%s'
                                    % (prc, head['exit'], perr))

        cmd = [args.qmpy] + flags + [bundle, name]
        qrc, qout, qerr = run(cmd)
        expected = open(base + '.out', encoding='utf-8', newline='').read()
        if qout != expected:
            failures.append('stdout differs:\n' + diff('stdout', expected, qout))
        if os.path.exists(base + '.err'):
            eerr = open(base + '.err', encoding='utf-8', newline='').read()
            if qerr != eerr:
                failures.append('stderr differs:\n' + diff('stderr', eerr, qerr))
        if qrc != head['exit']:
            failures.append('exit status %d, expected %d; stderr:\n%s' % (qrc, head['exit'], qerr))

    if failures:
        print('FAIL %s (%s)' % (os.path.basename(case), ' '.join(cmd)))
        for f in failures:
            print(f)
        return 1
    print('ok %s' % os.path.basename(case))
    return 0


if __name__ == '__main__':
    sys.exit(main())

#!/usr/bin/env python3
"""Runs one engine case under qmpy: compiles the engine, the fake host
module and the case (plus NAME.qms story files when the case has them)
into one bundle, runs the case and compares its output with NAME.out.

    run_engine_test.py --qmbc PATH --qmpy PATH --case tests/engine/NAME.py [--update]
"""
import argparse
import difflib
import glob
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--qmbc', required=True)
    ap.add_argument('--qmpy', required=True)
    ap.add_argument('--case', required=True)
    ap.add_argument('--update', action='store_true')
    a = ap.parse_args()
    case = os.path.abspath(a.case)
    name = os.path.splitext(os.path.basename(case))[0]
    with tempfile.TemporaryDirectory(prefix='qmengine-') as work:
        src = os.path.join(work, 'src')
        shutil.copytree(os.path.join(ROOT, 'engine'), src)
        shutil.copy(os.path.join(HERE, 'fake', '_gfx.py'), src)
        shutil.copy(case, src)
        sources = [os.path.join(src, name + '.py'), os.path.join(src, '_gfx.py')]
        sources += sorted(glob.glob(os.path.join(src, 'rp_boot', '*.py')))
        story = os.path.splitext(case)[0] + '.qms'
        if os.path.exists(story):
            # the engine's own screens come with a story
            sources += sorted(glob.glob(os.path.join(src, '*.qms')))
            shutil.copy(story, os.path.join(src, name + '.qms'))
            sources.append(os.path.join(src, name + '.qms'))
        bundle = os.path.join(work, 'story.qmb')
        p = subprocess.run([sys.executable, a.qmbc, '-o', bundle, '--root', src] + sources,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
        if p.returncode != 0:
            msg = p.stdout.decode()
            if 'must end in .py' in msg:
                print('skipped: this qmbc does not compile story files yet')
                return 77
            print('qmbc failed:\n' + msg)
            return 1
        p = subprocess.run([a.qmpy, bundle, name], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=120)
        out = p.stdout.decode('utf-8', 'replace')
        exp_path = os.path.splitext(case)[0] + '.out'
        if a.update:
            with open(exp_path, 'w', encoding='utf-8') as f:
                f.write(out)
            print('wrote %s (exit %d)\n%s' % (exp_path, p.returncode, p.stderr.decode()))
            return 0
        expected = open(exp_path, encoding='utf-8').read()
        if out != expected or p.returncode != 0:
            print('FAIL %s (exit %d)' % (name, p.returncode))
            print(''.join(difflib.unified_diff(expected.splitlines(True), out.splitlines(True),
                                               'expected', 'actual')))
            print(p.stderr.decode('utf-8', 'replace'))
            return 1
    print('ok ' + name)
    return 0


if __name__ == '__main__':
    sys.exit(main())

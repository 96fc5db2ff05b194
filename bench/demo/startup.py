#!/usr/bin/env python3
"""The demo game's start-up and idle cost in the real player.

    python3 bench/demo/startup.py [--player build/quillmere] [--root build/demo] [--runs 5]

Start-up: the time from launch to the first frame of the main menu, as the
player reports it with QM_PERF (headless, so without the loading screen,
which by design stays up for at least two seconds), median of several runs.
Idle: the CPU time the player uses over ten seconds while the main menu
waits for input, from /proc (Linux).
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))


def env_for(root, pref, script):
    env = {k: v for k, v in os.environ.items() if not k.startswith(('QM_', 'VN_'))}
    env.update({'QM_ROOT': root, 'QM_PREFDIR': pref, 'QM_HEADLESS': '1', 'QM_NODIALOG': '1',
                'QM_PERF': '1', 'QM_SCRIPT': script})
    env.setdefault('SDL_VIDEODRIVER', 'offscreen')
    env.setdefault('SDL_AUDIODRIVER', 'dummy')
    return env


def cpu_seconds(pid):
    with open('/proc/%d/stat' % pid) as f:
        fields = f.read().rsplit(')', 1)[1].split()
    tick = os.sysconf('SC_CLK_TCK')
    return (int(fields[11]) + int(fields[12])) / float(tick)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--player', default=os.path.join(REPO, 'build', 'quillmere'))
    ap.add_argument('--root', default=os.path.join(REPO, 'build', 'demo'))
    ap.add_argument('--runs', type=int, default=5)
    a = ap.parse_args()
    root = os.path.abspath(a.root) + '/'
    if not os.path.exists(os.path.join(root, 'story.qmb')):
        sys.exit('no %sstory.qmb: build it with make demo' % root)
    with tempfile.TemporaryDirectory(prefix='qm_demo_bench_') as tmp:
        quick = os.path.join(tmp, 'quick.txt')
        with open(quick, 'w') as f:
            f.write('quit\n')
        firsts, boots = [], []
        for i in range(a.runs):
            pref = os.path.join(tmp, 'pref%d' % i) + '/'
            os.makedirs(pref)
            r = subprocess.run([a.player], env=env_for(root, pref, quick), stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, timeout=120)
            err = r.stderr.decode('utf-8', 'replace')
            m = re.search(r'startup: host\+bundle ([0-9.]+)s, first frame ([0-9.]+)s after launch', err)
            if not m:
                sys.exit('no start-up figures from the player:\n' + err)
            boots.append(float(m.group(1)))
            firsts.append(float(m.group(2)))
        print('demo start-up: bundle and host ready %.3f s, main menu on screen %.3f s after launch '
              '(median of %d; range %.3f..%.3f)' % (statistics.median(boots), statistics.median(firsts),
                                                   a.runs, min(firsts), max(firsts)))

        idle = os.path.join(tmp, 'idle.txt')
        with open(idle, 'w') as f:
            f.write('wait 16000\nquit\n')
        pref = os.path.join(tmp, 'pref_idle') + '/'
        os.makedirs(pref)
        p = subprocess.Popen([a.player], env=env_for(root, pref, idle), stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
        try:
            time.sleep(4.0)
            c0, t0 = cpu_seconds(p.pid), time.monotonic()
            time.sleep(10.0)
            c1, t1 = cpu_seconds(p.pid), time.monotonic()
        finally:
            p.wait(timeout=60)
        print('demo idle at the main menu: %.3f s of CPU in %.1f s (%.1f%% of one core)'
              % (c1 - c0, t1 - t0, 100.0 * (c1 - c0) / (t1 - t0)))


if __name__ == '__main__':
    main()

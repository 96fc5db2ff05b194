# Collector benchmark: the pause of a full collection per live object with
# about a million live objects, and the peak memory of a garbage-heavy loop
# against its number of iterations (it should stay flat).
#
#   python3.11 bench/gc_pause.py
#   tools/qmbc -o /tmp/gc_pause.qmb --root bench bench/gc_pause.py && build/qmpy /tmp/gc_pause.qmb gc_pause
#
# Under the native runtime "live" is the collector's own object count
# (gc.stats); under the reference interpreter it is the resident set size
# in kB, which is only there to show that the script runs.
import gc
import time

native = hasattr(gc, "stats")


def live_now():
    if native:
        return gc.stats()[0]
    try:
        import resource
        return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    except ImportError:
        return 0


def collections():
    if native:
        return gc.stats()[2]
    return sum(s["collections"] for s in gc.get_stats())


def pause_bench(n_items):
    # Each item is a tuple, an int and a str: about three objects per item.
    keep = []
    i = 0
    while i < n_items:
        keep.append((i + 1000, str(i)))
        i += 1
    gc.collect()
    best = None
    for _ in range(5):
        t0 = time.perf_counter()
        gc.collect()
        dt = time.perf_counter() - t0
        if best is None or dt < best:
            best = dt
    live = live_now()
    print("pause: items", n_items, "live", live, "best ms", round(best * 1000.0, 1))
    if native and live:
        print("pause: ns per live object", round(best * 1e9 / live, 1))
    return len(keep)


def garbage_loop(iterations):
    # Every turn makes a list, a tuple and a str that die at once.
    peak = 0
    c0 = collections()
    i = 0
    while i < iterations:
        junk = [i, (i, i + 1), "x" * (i % 7)]
        if i % 5000 == 0:
            n = live_now()
            if n > peak:
                peak = n
        i += 1
    print("garbage: iterations", iterations, "peak_live", peak, "collections", collections() - c0)


pause_bench(340000)
for n in (250000, 500000, 1000000, 2000000, 4000000):
    garbage_loop(n)

# SHA-1 throughput in MB/s: one-shot digests of a 4 MB buffer, the same data
# fed in 4 kB pieces, and many short messages (call overhead included).
#
#   python3.11 bench/sha1_throughput.py
#   tools/qmbc -o /tmp/sha1_throughput.qmb --root bench bench/sha1_throughput.py && build/qmpy /tmp/sha1_throughput.qmb sha1_throughput
import hashlib
import time

block = bytes(range(256)) * 16
data = block * 1024
mb = len(data) / 1e6


def best_of(reps, fn):
    best = None
    for r in range(reps):
        t0 = time.perf_counter()
        out = fn()
        dt = time.perf_counter() - t0
        if best is None or dt < best:
            best = dt
    return best, out


def one_shot():
    return hashlib.sha1(data).hexdigest()


def pieces():
    h = hashlib.sha1()
    i = 0
    while i < 1024:
        h.update(block)
        i += 1
    return h.hexdigest()


def short_messages():
    msg = b"x" * 64
    i = 0
    while i < 50000:
        hashlib.sha1(msg).digest()
        i += 1
    return 50000 * 64


dt, d1 = best_of(5, one_shot)
print("one shot: %.1f MB/s" % (mb / dt))
dt, d2 = best_of(5, pieces)
print("4 kB pieces: %.1f MB/s" % (mb / dt))
dt, n = best_of(3, short_messages)
print("64-byte messages: %.1f MB/s (%.0f digests/s)" % (n / 1e6 / dt, 50000 / dt))
print("same digest:", d1 == d2, d1)

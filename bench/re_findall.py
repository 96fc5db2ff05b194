# Regular-expression throughput: findall over a 10 MB text of words for a
# few typical patterns (literal, classes, a capturing pair that backtracks
# at every word), in MB of subject per second.
#
#   python3.11 bench/re_findall.py
#   tools/qmbc -o /tmp/re_findall.qmb --root bench bench/re_findall.py && build/qmpy /tmp/re_findall.qmb re_findall
import re
import time

WORDS = ['the', 'quick', 'Brown', 'fox', 'jumps', 'over', 'lazy', 'dog', 'Alice', 'said', '42',
         'mail', 'x@y.com', 'and', 'café', 'naïve']
SIZE = 10 * 1024 * 1024


def make_text(ascii_only):
    parts = []
    n = 0
    i = 0
    while n < SIZE:
        w = WORDS[(i * 7 + i // 5) % len(WORDS)]
        if ascii_only and w in ('café', 'naïve'):
            w = 'plain'
        parts.append(w)
        n += len(w) + 1
        i += 1
    return ' '.join(parts)


PATTERNS = ['fox', '\\d+', '[A-Z][a-z]+', '\\w+', '(\\w+)@(\\w+)\\.com', '\\b[a-z]+s\\b']

for label, ascii_only in (('ASCII', True), ('non-ASCII', False)):
    text = make_text(ascii_only)
    print('%s text: %d characters' % (label, len(text)))
    for pat in PATTERNS:
        t0 = time.perf_counter()
        found = re.findall(pat, text)
        dt = time.perf_counter() - t0
        print('  %-20s %8d matches %7.3f s %8.1f MB/s' % (pat, len(found), dt, len(text) / dt / 1e6))

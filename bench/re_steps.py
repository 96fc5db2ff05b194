# Regular-expression step budget: the time a pathological pattern takes to
# use up the matcher's budget and end with "too complex" (the reference
# interpreter has no budget; under it the cases are cut to a size that ends).
#
#   python3.11 bench/re_steps.py
#   tools/qmbc -o /tmp/re_steps.qmb --root bench bench/re_steps.py && build/qmpy /tmp/re_steps.qmb re_steps
import re
import time

native = re.compile('').flags == 0
n = 40 if native else 22

CASES = [('(a|a)*b', 'a' * n), ('(?:x+x+)+y', 'x' * n), ('(a*)*b', 'a' * n), ('(?:a|aa)*c', 'a' * (n + 10))]

for pat, subject in CASES:
    t0 = time.perf_counter()
    try:
        r = re.match(pat, subject)
        outcome = 'no match' if r is None else 'match'
    except re.error as e:
        outcome = str(e)
    dt = time.perf_counter() - t0
    print('%-12s on %3d characters: %7.3f s  %s' % (pat, len(subject), dt, outcome))

# cpython: same
# Imports of bundle modules: circular imports see the partial module, a
# failed first import leaves nothing behind and runs again, dotted names
# bind their parents, and "from m import *" skips private names.
import circ_a
print('main sees', circ_a.A, circ_a.circ_b.B)

import pkg.sub.leaf
print(pkg.sub.leaf.LEAF, pkg.sub.__name__, pkg.P, pkg.sub.S)
import pkg.sub.leaf as L
print(L is pkg.sub.leaf, L.__name__)
from pkg.sub import leaf as L2
print(L2 is L)
from pkg import helper
print(helper.H, pkg.helper is helper)

import state
for attempt in range(3):
    try:
        import flaky
        print('flaky ok', flaky.VALUE, 'attempt', attempt)
        break
    except ValueError as e:
        print('flaky failed', e.args[0])
import flaky as again
print(again is flaky, state.runs)

from starmod import *
print(public, '_hidden' in dir())

import math
import math as math_again
print(math_again is math)

for name in ("no_such_module", "pkg.nothere"):
    try:
        if name == 'pkg.nothere':
            import pkg.nothere
        else:
            import no_such_module
    except ModuleNotFoundError as e:
        print(type(e).__name__, e.args[0])

try:
    from pkg import missing_name
except ImportError as e:
    print('ImportError for a missing name')


def local_import():
    import pkg.helper as h
    from circ_b import B as b
    return h.H, b


print(local_import(), 'h' in dir())

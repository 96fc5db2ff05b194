# cpython: differs - binding errors name a method without its class
# Calls with named keywords bound straight from their values: evaluation
# order, keywords into plain, keyword-only, starred and cell-owning frames,
# bound methods, and the binding errors, which must match the dict path.

order = []


def note(tag, v):
    order.append(tag)
    return v


def plain(a, b=2, c=3):
    return a, b, c


def kwonly(a, *, k, m=7):
    return a, k, m


def collect(a, *rest, z=0, **extra):
    return a, rest, z, sorted(extra.items())


def with_cell(x, step=1):
    def inner():
        return x + step
    return inner()


class Box:
    def __init__(self, w, h=1):
        self.w = w
        self.h = h

    def area(self, scale=1, *, extra=0):
        return self.w * self.h * scale + extra


def attempt(label, fn):
    try:
        print(label, fn())
    except TypeError as e:
        print(label, 'TypeError:', e.args[0])


cases = [
    ('plain', lambda: plain(1, c=9)),
    ('plain all by name', lambda: plain(c=1, b=2, a=3)),
    ('kwonly', lambda: kwonly(1, k=2)),
    ('kwonly both', lambda: kwonly(m=0, a=1, k=2)),
    ('collect', lambda: collect(1, 2, 3, z=4, q=5, p=6)),
    ('collect none', lambda: collect(a=1)),
    ('cell', lambda: with_cell(5, step=10)),
    ('method', lambda: Box(2, h=3).area(scale=2, extra=1)),
    ('method default', lambda: Box(w=4).area(extra=2)),
    ('unexpected', lambda: plain(1, d=4)),
    ('twice', lambda: plain(1, 2, b=3)),
    ('twice by name', lambda: kwonly(1, a=2, k=3)),
    ('unexpected kwonly', lambda: kwonly(1, k=1, n=2)),
    ('unexpected method', lambda: Box(1).area(scales=2)),
]
for label, fn in cases:
    attempt(label, fn)

# Positionals first, then keywords left to right; a failing keyword value
# stops the call before the callee runs.
print(plain(note('a', 1), c=note('c', 3), b=note('b', 2)), order)
order.clear()
try:
    plain(note('a', 1), c=note('c', 1) // 0, b=note('b', 2))
except ZeroDivisionError:
    print('stopped', order)


def countdown(n, acc=0):
    if n == 0:
        return acc
    return countdown(n - 1, acc=acc + n)


print('recursive', countdown(300))
try:
    countdown(100000)
except RecursionError:
    print('deep keyword recursion stopped')

# cpython: same
# Expression evaluation: comparison chains, boolean operators, unary
# operators, displays, starred items, slices, walrus and conditionals.
log = []


def v(x):
    log.append(x)
    return x


print(1 < 2 < 3, 3 > 2 > 2, 1 < 3 < v(5), log)
del log[:]
print(1 > 3 < v(0), log)
print(v(1) == v(1) != v(2), log)
del log[:]
print(0 and v('no'), 5 and v('yes'), 0 or v('second'), 7 or v('no'), log)
print([] or None, '' and 1, 1 and 2 and 3, None or 0 or '')
print(-True, +True, ~True, -5, ~0, +(-2.5), not 0, not [1])
print(type(+True).__name__, type(-False).__name__)
print({1: 'a', 1: 'b', 2: 'c'}, {**{'x': 1}, 'y': 2, **{'x': 3}})
print([*range(3), *'ab', 9], (*[1], 2), {*[1, 1, 2]})
print(1 in [1, 2], 3 not in (1, 2), 'a' in 'cat', 2 in {2: 0}, None is None, 1 is not None)
s = list(range(10))
print(s[2:5], s[::3], s[-3:], s[:-7:-2], s[5:2], 'hello'[1:4])
if (n := len(s)) > 5:
    print('walrus', n)
print([y for x in range(4) if (y := x * x) > 2])
grade = lambda p: 'A' if p > 90 else 'B' if p > 80 else 'C' if p > 70 else 'F'
print([grade(p) for p in (95, 85, 75, 10)])
print(b'ab\x00c', len(b'\xff\x01'), 2 ** 10, 7 // 2, -7 // 2, 7 % -3, 1 / 4)
print((lambda *a, **k: (a, k))(1, x=2), (lambda: 'empty')())
t = 1,
print(t, (), (1, 2) + (3,), [1] * 3, 'ab' * 2)
x = 5
print(x if x else 'zero', 'neg' if x < 0 else 'pos')
try:
    {**1}
except TypeError as e:
    print('TypeError', e.args[0])


class OnlyEq:
    def __init__(self, v):
        self.v = v

    def __eq__(self, other):
        return self.v == other.v


class OwnNe(OnlyEq):
    def __ne__(self, other):
        return 'inverted' if self.v == other.v else ''


class DeferNe(OnlyEq):
    def __ne__(self, other):
        return NotImplemented


print(OnlyEq(1) != OnlyEq(1), OnlyEq(1) != OnlyEq(2), bool(OwnNe(1) != OwnNe(1)), bool(OwnNe(1) != OwnNe(2)),
      DeferNe(1) != DeferNe(2))


def documented():
    "the docstring"


print(documented.__doc__, (lambda: 0).__name__, documented.__name__)

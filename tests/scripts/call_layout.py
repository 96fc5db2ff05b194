# cpython: same
# Calls bound from a per-function layout: defaults filling the tail, bound
# methods with defaults, frames whose cells are all free variables, frames
# too wide for the inline slots; constructions after the class changed.


def attempt(label, fn):
    try:
        print(label, fn())
    except TypeError:
        print(label, 'TypeError')


def tail(a, b=2, c=3):
    return a, b, c


class Box:
    def __init__(self, v, scale=10):
        self.v = v * scale

    def get(self, extra=0, more=100):
        return self.v + extra + more


def wide(x, y=1):
    a0 = a1 = a2 = a3 = a4 = a5 = a6 = a7 = a8 = a9 = a10 = a11 = a12 = a13 = a14 = a15 = a16 = a17 = a18 = a19 = a20 = a21 = a22 = a23 = a24 = a25 = a26 = a27 = a28 = a29 = a30 = a31 = a32 = a33 = a34 = a35 = a36 = a37 = a38 = a39 = a40 = a41 = a42 = a43 = a44 = a45 = a46 = a47 = a48 = a49 = x
    return a0 + a49 + y


cases = [
    ('tail one', lambda: tail(1)),
    ('tail two', lambda: tail(1, 20)),
    ('tail three', lambda: tail(1, 20, 30)),
    ('tail none', lambda: tail()),
    ('tail four', lambda: tail(1, 2, 3, 4)),
    ('tail empty kwargs', lambda: tail(5, **{})),
    ('tail keyword', lambda: tail(5, c=7)),
    ('init default', lambda: Box(2).v),
    ('init given', lambda: Box(2, 3).v),
    ('init too many', lambda: Box(1, 2, 3).v),
    ('method defaults', lambda: Box(1).get()),
    ('method one', lambda: Box(1).get(5)),
    ('method both', lambda: Box(1).get(5, 6)),
    ('method too many', lambda: Box(1).get(1, 2, 3)),
    ('bound method value', lambda: (lambda m: m(7))(Box(1).get)),
    ('through the class', lambda: Box.get(Box(3), 1)),
    ('wide frame', lambda: (wide(3), wide(3, 4))),
    ('wide frame missing', lambda: wide()),
]
for label, fn in cases:
    attempt(label, fn)

fns = [lambda x, k=k: x * 10 + k for k in range(4)]
print('loop defaults', [f(1) for f in fns], [f(2, 9) for f in fns])


def outer():
    n = 0

    def bump(step):
        nonlocal n
        n += step

        def peek():
            return n
        return peek

    def read():
        return n
    return bump, read


bump, read = outer()
peek = bump(2)
bump(3)
print('free only', read(), peek())


def family(start):
    total = start

    def make(step):
        def go():
            nonlocal total
            total += step
            return total
        return go
    return make


make = family(100)
one, ten = make(1), make(10)
print('own and free cells', one(), ten(), one(), ten())


def fib(n):
    return n if n < 2 else fib(n - 1) + fib(n - 2)


print('recursive', [fib(i) for i in range(12)])


class Late:
    def __new__(cls, v):
        if v == 2:
            cls.__init__ = lambda self, v: setattr(self, 'v', v * 100)
        return object.__new__(cls)

    def __init__(self, v):
        self.v = v


print('init replaced in __new__', [Late(v).v for v in (1, 2, 3)])


class Base:
    def __init__(self):
        self.tag = 'base'


class Derived(Base):
    pass


first = Derived().tag
Base.__init__ = lambda self: setattr(self, 'tag', 'patched')
second = Derived().tag
Derived.__init__ = lambda self: setattr(self, 'tag', 'own')
print('inherited init changed', first, second, Derived().tag)
Derived.__new__ = lambda cls: 'not an instance'
print('own __new__ added', Derived())

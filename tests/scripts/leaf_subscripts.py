# cpython: differs - error texts
# Subscripts of a local by a local or a constant inside arithmetic and
# augmented assignments: every kind of container and index must give what
# the subscript protocol gives, errors and special methods included.


class Seq:
    def __getitem__(self, i):
        print("  Seq get", repr(i))
        return 10


class I(int):
    pass


def show(label, f):
    try:
        r = f()
    except Exception as e:
        print(label, "->", type(e).__name__, str(e))
        return
    print(label, "=", type(r).__name__, repr(r))


def by_local(c, i):
    return c[i] + 1


def by_const(c):
    return c[1] * 2


def negative(c):
    return c[-1] - 1


def augmented(c, i):
    v = [0.5, 1.5]
    v[1] -= c[i] * 2.0
    return v[1]


def unbound():
    r = c[0] + 1
    c = [1]
    return r


containers = [
    [1, 2, 3],
    (1, 2, 3),
    [1.5, 2.5],
    {1: 5, 0: 6},
    "abc",
    b"xyz",
    range(4, 8),
    Seq(),
    [],
    None,
]
for c in containers:
    for i in [0, 1, 2, 5, -1, True, False, I(1), 1.0, "k"]:
        show("by_local %r[%r]" % (c, i), lambda: by_local(c, i))
    show("by_const %r" % (c,), lambda: by_const(c))
    show("negative %r" % (c,), lambda: negative(c))
    show("augmented %r" % (c,), lambda: augmented(c, 0))
show("unbound", unbound)

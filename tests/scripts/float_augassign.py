# cpython: differs - built-in subclasses construct plain values, error texts
# Augmented assignments whose right side is an operator on two leaves,
# with a float being updated: each case must give what the operator and
# the update give one after the other, special methods, errors and the
# order of calls included.


class F(float):
    pass


class N:
    def __init__(self, v):
        self.v = v

    def __mul__(self, other):
        print("  N.__mul__", repr(other))
        return N(self.v * other)

    def __rmul__(self, other):
        print("  N.__rmul__", repr(other))
        return 0.5

    def __rsub__(self, other):
        print("  N.__rsub__", repr(other))
        return 100.0


class Box:
    def __init__(self, items):
        self.items = items

    def __getitem__(self, i):
        print("  get", i)
        return self.items[i]

    def __setitem__(self, i, v):
        print("  set", i, repr(v))
        self.items[i] = v


def show(label, f):
    try:
        r = f()
    except Exception as e:
        print(label, "->", type(e).__name__, str(e))
        return
    print(label, "=", type(r).__name__, repr(r))


def item(op, start, a, b):
    v = [start, 0]
    if op == "-":
        v[0] -= a * b
    elif op == "+":
        v[0] += a - b
    elif op == "*":
        v[0] *= a + b
    elif op == "/":
        v[0] /= a * b
    elif op == "**":
        v[0] -= a ** b
    elif op == "%":
        v[0] += a % b
    elif op == "//":
        v[0] //= a * b
    return v[0]


def local(op, start, a, b):
    x = start
    if op == "-":
        x -= a * b
    elif op == "+":
        x += a - b
    elif op == "*":
        x *= a + b
    elif op == "/":
        x /= a * b
    elif op == "**":
        x -= a ** b
    elif op == "%":
        x += a % b
    elif op == "//":
        x //= a * b
    return x


nan = float("nan")
inf = float("inf")
cases = [
    ("-", 1.5, 2.0, 0.25),
    ("+", 1.5, 2.0, 0.25),
    ("*", 1.5, 2.0, 0.25),
    ("/", 1.5, 2.0, 0.25),
    ("/", 1.5, 2.0, 0.0),
    ("/", 1.5, 0.0, 2.0),
    ("/", -0.0, 1e-200, 1e-200),
    ("**", 1.5, 2.0, 0.5),
    ("**", 1.5, 0.0, -1.0),
    ("%", 1.5, 7.5, 2.0),
    ("%", 1.5, 7.5, 0.0),
    ("//", 7.0, 2.0, 1.5),
    ("-", 1.5, inf, 0.0),
    ("+", nan, 1.0, 2.0),
    ("-", 1.5, 2, 0.25),
    ("-", 1.5, True, 0.25),
    ("-", 1.5, F(2.0), 0.25),
    ("-", 1.5, 0.25, F(2.0)),
    ("-", F(1.5), 2.0, 0.25),
    ("-", 1.5, N(2.0), 0.25),
    ("-", 1.5, 0.25, N(2.0)),
    ("+", 1.5, "a", 2.0),
    ("-", 1, 2.0, 0.25),
]
for case in cases:
    show("item %s %r" % (case[0], case[1:]), lambda: item(*case))
    show("local %s %r" % (case[0], case[1:]), lambda: local(*case))


def through_methods():
    b = Box([1.0, 2.0])
    a, c = 3.0, 0.5
    b[1] -= a * c
    print("box", b.items)


through_methods()


def unbound():
    v = [1.0]
    v[0] -= a * 2.0
    a = 1.0


show("unbound", unbound)


def closure():
    k = 2.0
    t = 1.5

    def inner():
        nonlocal t
        t -= k * k
        return t

    return inner()


show("cell", closure)
g = 4.0


def glob():
    global g
    m = 0.5
    g -= m * m
    return g


show("global", glob)

# Calls by shape: classes called with positional and named arguments, callees
# read from cells and slots, and argument counts around the inline limit.
# cpython: differs - the binding error texts are the player's own.


class P:
    def __init__(self, a, b=2, *, c=3):
        self.v = (a, b, c)


class Q(P):
    pass


class Made:
    def __new__(cls, *a, **k):
        o = object.__new__(cls)
        o.made = a
        return o

    def __init__(self, x, y=0):
        self.s = x + y


class Other:
    def __new__(cls, x):
        return [x]

    def __init__(self, x):
        raise AssertionError("not called")


class Err(Exception):
    pass


def attempt(label, f):
    try:
        r = f()
        print(label, "ok", getattr(r, "v", None) or getattr(r, "__dict__", r))
    except Exception as e:
        print(label, type(e).__name__, e)


attempt("pos", lambda: P(1))
attempt("pos2", lambda: P(1, 5))
attempt("kw", lambda: P(1, c=9))
attempt("kw2", lambda: P(1, b=7, c=9))
attempt("kwonly", lambda: P(a=4))
attempt("missing", lambda: P())
attempt("many", lambda: P(1, 2, 3))
attempt("unknown", lambda: P(1, d=4))
attempt("twice", lambda: P(1, a=4))
attempt("sub", lambda: Q(1, c=0))
attempt("new-kw", lambda: Made(1, y=4))
attempt("new", lambda: Made(2))
attempt("new-other", lambda: Other(5))
attempt("exc", lambda: Err("x", 1).args)
attempt("dict", lambda: dict(a=1, b=2))
attempt("int", lambda: int("12", base=8))


def swap_init():
    P.__init__ = lambda self, a, b=0, c=0: setattr(self, "v", ("new", a, b, c))
    return 5


# __init__ replaced while the arguments are evaluated: the new one runs.
attempt("swap-kw", lambda: P(1, c=swap_init()))
attempt("swap-pos", lambda: P(swap_init()))


class Chain:
    def __init__(self, n):
        self.child = Chain(n - 1) if n else None


def length(c):
    k = 0
    while c:
        k += 1
        c = c.child
    return k


print("chain", length(Chain(50)))
try:
    Chain(100000)
except RecursionError as e:
    print("deep", type(e).__name__)


class Bad:
    def __init__(self, x):
        raise ValueError("bad %d" % x)


attempt("raise-pos", lambda: Bad(3))
attempt("raise-kw", lambda: Bad(x=4))


# Callees from cells, rebound between calls, and unbound ones.
def outer():
    f = len

    def call(x):
        return f(x)

    r = [call("ab")]
    f = str.upper
    r.append(call("ab"))
    return r


print("cell", outer())


def unbound_cell():
    def call():
        return g(1)

    try:
        call()
    except NameError as e:
        print("free", type(e).__name__)
    g = abs


unbound_cell()


def unbound_local():
    try:
        h(1)
    except UnboundLocalError as e:
        print("local", type(e).__name__)
    h = abs


unbound_local()


def many(*args, **kw):
    return len(args), sorted(kw)


def eight(a, b, c, d, e, f, g, h):
    return a + b + c + d + e + f + g + h


def nine(a, b, c, d, e, f, g, h, i):
    return a + b + c + d + e + f + g + h + i


rest = [3, 4]
print("eight", eight(1, 2, 3, 4, 5, 6, 7, 8), many(1, 2, 3, 4, 5, 6, 7, 8))
print("nine", nine(1, 2, 3, 4, 5, 6, 7, 8, 9), many(1, 2, 3, 4, 5, 6, 7, 8, 9, k=1))
print("starred", many(1, *rest, 5, *rest), many(*rest, x=1, **{"y": 2}))
attempt("nine-short", lambda: nine(1, 2, 3, 4, 5, 6, 7, 8))
attempt("eight-long", lambda: eight(*range(9)))


# A sole starred argument: tuples, lists, other iterables, receivers.
class Recv:
    def m(self, *a, **k):
        return ("m", a, sorted(k))

    def n(self, x, y):
        return x * y


r = Recv()
pair = (1, 2)
items = [3, 4]
print("star", many(*pair), many(*items), many(*range(3)), many(*(x for x in "ab")))
print("star-kw", many(*pair, **{"z": 1}), many(*items, y=2), eight(*range(8)))
print("star-recv", r.m(*pair), r.m(*items, q=1), r.n(*pair))
acc = [1]
acc.extend(*[[5, 6]])
acc.append(*[9])
print("star-native", acc, max(*items), dict(*[[("a", 1)]], b=2))
r.own = lambda *a: ("own", a)
print("star-own", r.own(*pair))


def grows(*a):
    items.append(99)
    return a


print("star-grows", grows(*items), items)
attempt("star-int", lambda: many(*5))
attempt("star-short", lambda: nine(*pair))
attempt("star-twice", lambda: eight(*range(8), **{"a": 1}))
print("star-class", Q(*pair).v)

# cpython: differs - 64-bit int overflow, int subclasses making plain ints, error texts.
# Loops, tests and assignments inside functions, where locals are fast
# slots: lists changed while they are walked, ranges at the ends of the
# int range, unpacking of the wrong length, in-place arithmetic on ints,
# bools, floats and int subclasses, and stores into lists that shrink.


def attempt(label, fn):
    try:
        print(label, fn())
    except Exception as e:
        print(label, type(e).__name__, e)


def walk_changing_list():
    items = [1, 2, 3]
    seen = []
    for x in items:
        seen.append(x)
        if x == 2:
            items.append(10)
        if x == 10:
            items.pop(0)
    shrink = [1, 2, 3, 4, 5]
    kept = []
    for x in shrink:
        kept.append(x)
        del shrink[0]
    comp_src = [1, 2, 3]
    made = [comp_src.append(x) or x for x in comp_src if len(comp_src) < 6]
    return seen, kept, made, comp_src


def range_edges():
    big = 9223372036854775807
    up = [x - big for x in range(big - 7, big, 3)]
    down = []
    for x in range(-big + 5, -big - 1, -2):
        down.append(x + big)
    odd = []
    for x in range(10, 0, -3):
        odd.append(x)
    empty = []
    for x in range(5, 5):
        empty.append(x)
    else:
        empty.append("else")
    return up, down, odd, empty


def unpack_shapes():
    out = []
    for a, b in [(1, 2), [3, 4], "xy"]:
        out.append((a, b))
    for a, (b, c) in ((1, (2, 3)), (4, [5, 6])):
        out.append(a + b + c)
    p, q = 1, 2
    p, q = q, p
    out.append((p, q))
    l = [1, 2, 3]
    l[0], l[2] = l[2], l[0]
    out.append(l)
    n, m = m, n = 5, 6
    out.append((n, m))
    return out


def unpack_errors():
    def short():
        for a, b in [(1, 2), (3,)]:
            pass

    def long():
        a, b = 1, 2, 3

    def starred():
        a, *b = 1, 2, 3
        return a, b

    attempt("short", short)
    attempt("long", long)
    attempt("starred", starred)


class Num(int):
    def __iadd__(self, other):
        return "iadd"

    def __sub__(self, other):
        return "sub"


class Box:
    def __init__(self):
        self.log = []

    def __getitem__(self, k):
        self.log.append(("get", k))
        return 10

    def __setitem__(self, k, v):
        self.log.append(("set", k, v))


def inplace_numbers():
    a = 7
    a //= -2
    b = -7
    b %= 3
    c = 5
    c >>= 70
    d = -5
    d >>= 70
    e = True
    e += 1
    f = 1.5
    f -= 2
    g = 3
    g *= 1.5
    h = Num(4)
    h += 1
    k = Num(4)
    k -= 1
    m = 6
    m ^= 3
    m |= 8
    m &= 12
    return a, b, c, d, e, f, g, h, k, m


def inplace_errors():
    def over():
        x = 9223372036854775807
        x += 1

    def under():
        x = -9223372036854775807
        x -= 2

    def mul():
        x = 4611686018427387904
        x *= 2

    def divzero():
        x = 5
        x //= 0

    def modzero():
        x = 5
        x %= 0

    def fdivzero():
        x = 5.0
        x /= 0.0

    def negshift():
        x = 5
        x >>= -1

    def floordiv_min():
        x = -9223372036854775807 - 1
        x //= -1

    for fn in (over, under, mul, divzero, modzero, fdivzero, negshift, floordiv_min):
        attempt(fn.__name__, fn)


def item_stores():
    l = [1, 2, 3]
    l[-1] = 30
    l[0] += 5
    l[-2] -= 1
    t = [1.5, 2.5]
    t[1] *= 2

    def shrinks():
        l.clear()
        return 1

    def grow_store():
        v = [0]
        v[1] = 5

    def shrink_aug():
        l.append(0)
        l[0] += shrinks()

    attempt("store past end", grow_store)
    attempt("shrinking +=", shrink_aug)
    box = Box()
    box[1] += 5
    box["k"] = 2
    d = {"a": 1}
    d["a"] += 1
    d["b"] = 2
    flags = [True] * 6
    j = 2
    while j < 6:
        flags[j] = False
        j += 2
    return l, t, box.log, d, flags


class Loud:
    def __init__(self, v):
        self.v = v

    def __lt__(self, other):
        return self.v < other

    def __ne__(self, other):
        return "ne!"

    def __eq__(self, other):
        return False


def tests_in_loops():
    out = []
    i = 0
    while i < 2.5:
        i += 1
    out.append(i)
    x = Loud(3)
    n = 0
    while x < 5:
        x.v += 1
        n += 1
    out.append(n)
    if x != 5:
        out.append("ne truthy")
    seq = [1, 2, 3]
    k = 1
    while k in seq:
        k += 1
    out.append(k)
    while k not in seq:
        k -= 1
    out.append(k)
    z = None
    while z is None:
        z = 0
    while z is not None and z < 3:
        z += 1
    out.append(z)
    y = 0
    while y != 3:
        y += 1
    out.append(y)
    s = "ab"
    if s:
        out.append("str true")
    if 0.0:
        out.append("no")
    if [] or ():
        out.append("no")
    return out


def unbound_local():
    def f():
        for i in range(2):
            if i:
                print(q)
            q = 1
        while w:
            w = 0

    attempt("unbound", f)


def arithmetic_tests():
    out = []
    big = 9223372036854775807
    x = 6
    t = True
    f = 2.5
    for v in (x & 1, x % 4 == 2, x >> 70, t & 1, f * 2 == 5, -x // 4 == -2, x ^ 6):
        out.append(bool(v))
    if x & 1:
        out.append("odd")
    elif t & 1:
        out.append("bool and")
    if x - 6:
        out.append("no")
    if x % 4 == 2:
        out.append("mod")
    if -7 // 2 < -3:
        out.append("floor")
    n = 0
    while x >> n:
        n += 1
    out.append(n)

    def over():
        if big + x:
            return "no"

    def zero():
        if x % 0 == 1:
            return "no"

    def shift():
        if x >> -1:
            return "no"

    def mat():
        if x @ x:
            return "no"

    def inner_over():
        y = 5
        y += big * 2

    def outer_over():
        y = big
        y += x * 1

    def mixed():
        y = 7
        y -= x % 4
        z = 1.5
        z += x // 4
        w = [1]
        w += x * [2]
        return y, z, w

    for fn in (over, zero, shift, mat, inner_over, outer_over, mixed):
        attempt(fn.__name__, fn)
    return out


def item_swaps():
    out = []
    l = [1, 2, 3]
    d = {"a": 1, "b": 2}
    i, j = 0, -1
    l[i], l[j] = l[j], l[i]
    d["a"], d["b"] = d["b"], d["a"]
    i, l[i] = 2, "x"
    k, d[k] = "c", 3
    out.append((l, d))

    def past_end():
        m = [1]
        n = 1
        m[0], m[n] = 5, 6

    def unhashable():
        e = {}
        key = []
        e[0], e[key] = 1, 2

    def frozen():
        t = (1, 2)
        z = 0
        t[z], t[1] = t[1], t[z]

    for fn in (past_end, unhashable, frozen):
        attempt(fn.__name__, fn)
    return out


def iterator_parts():
    out = []
    grow = ["a", "b"]
    for i, x in enumerate(grow, 10):
        out.append((i, x))
        if i == 10:
            grow.append("c")
    else:
        out.append("else")
    for i, ch in enumerate("hé!"):
        out.append(ch * (i + 1))
    first = iter([1, 2, 3])
    for x, y in zip(first, [10]):
        out.append(x + y)
    out.append(list(first))
    shared = enumerate("abc")
    for i, c in shared:
        if i == 0:
            break
    else:
        out.append("not reached")
    out.append(list(shared))
    for a, b, c in zip((1, 2), {"k": 0, "m": 0}, range(5, 9)):
        out.append((a, b, c))
    out.append((a, b, c, i, c))
    out.append([(i, c) for i, c in enumerate("xyz", 1) if i != 2])
    out.append({k: v for k, v in zip("pq", [7, 8, 9])})
    out.append([a * b for a in range(3) for a, b in zip([a, a + 1], [2, 3])])

    def three_into_two():
        for a, b in zip("ab", "cd", "ef"):
            pass

    def two_into_three():
        return [a for a, b, c in enumerate("ab")]

    def start_at_end():
        for i, x in enumerate(["a", "b"], 9223372036854775807):
            out.append(("seen", i))

    class Flaky:
        def __init__(self):
            self.n = 0

        def __iter__(self):
            return self

        def __next__(self):
            self.n += 1
            if self.n == 3:
                raise ValueError("third")
            return self.n

    def failing_source():
        for i, x in enumerate(Flaky()):
            out.append(("flaky", i, x))
        return "no"

    for fn in (three_into_two, two_into_three, start_at_end, failing_source):
        attempt(fn.__name__, fn)
    return out


print(walk_changing_list())
print(range_edges())
print(unpack_shapes())
unpack_errors()
print(inplace_numbers())
inplace_errors()
print(item_stores())
print(tests_in_loops())
unbound_local()
print(arithmetic_tests())
print(iterator_parts())
print(item_swaps())

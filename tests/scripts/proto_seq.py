# cpython: same
# Iteration, subscription, slicing, containment and length.


def show(label, f, msg=True):
    # msg=False where only the exception class is comparable.
    try:
        r = f()
    except Exception as e:
        print(label, "->", type(e).__name__, str(e) if msg else "")
        return
    print(label, "->", repr(r))


def setitem(obj, key, value):
    obj[key] = value


def delitem(obj, key):
    del obj[key]


one = [1]
five = 5


print("-- slicing")
base = [0, 1, 2, 3, 4]
bounds = [None, -7, -5, -1, 0, 2, 4, 5, 9]
for step in (None, 1, 2, 3, -1, -2, -4):
    for start in bounds:
        row = []
        for stop in bounds:
            text = ""
            for v in base[start:stop:step]:
                text += str(v)
            row.append(text if text else "-")
        print(step, start, *row)
s = "aé€b😀c"
print(s[1], s[-1], s[2:4], s[::-1], s[1::2], s[-3:], len(s), s[4])
print(b"abc"[1], b"abc"[::-1], b"abc"[1:], (1, 2, 3)[::2], (1, 2, 3)[-1])
show("[1][5]", lambda: [1][5])
show("(1,)[-2]", lambda: (1,)[-2])
show("'ab'[2]", lambda: "ab"[2])
show("[1]['a']", lambda: one["a"], False)
show("[1][::0]", lambda: [1][::0])
show("[1]['a':]", lambda: one["a":], False)
show("5[0]", lambda: five[0])
print(range(1, 9, 2)[2], range(10, 0, -3)[-1], len(range(10, 0, -3)), list(range(10, 0, -3)))
big = 9223372036854775807
print(list(range(0, big, 2 ** 62)), len(range((-2) ** 63, big, 3)), list(range(big, (-2) ** 63, -(2 ** 62))))

print("-- assignment and deletion")
for step in (None, 2, -1, -2):
    for start in (None, -3, 0, 1, 4):
        for stop in (None, -1, 2, 5):
            x = list(range(6))
            sl = slice(start, stop, step)
            n = len(x[sl])
            try:
                x[sl] = [10 + i for i in range(n if step is not None else 2)]
                a = x
            except ValueError as e:
                a = type(e).__name__
            y = list(range(6))
            del y[sl]
            print(step, start, stop, a, y)
x = [0, 1, 2, 3, 4]
x[1:3] = "abc"
print(x)
x[:1] = x
print(x)
x[:] = []
print(x)
show("ext", lambda: setitem(x, slice(None, None, 2), [1]), False)
z = [0, 1, 2]
z[-1] = "z"
del z[0]
print(z)
show("z[5] = 1", lambda: setitem(z, 5, 1), False)
show("del z[5]", lambda: delitem(z, 5), False)
show("(1,)[0] = 2", lambda: setitem((1,), 0, 2))
show("'a'[0] = 2", lambda: setitem("a", 0, 2))
show("del 'a'[0]", lambda: delitem("a", 0), False)

print("-- dicts")
d = {1: "a"}
print(d[1.0], d[True])
try:
    d[(1, 2)]
except KeyError as e:
    print("KeyError", e.args)
show("d[[1]]", lambda: d[[1]])
del d[True]
print(d)

print("-- iteration")
items = [1, 2]
seen = []
for v in items:
    seen.append(v)
    if len(items) < 4:
        items.append(v * 10)
print(seen)
print(list("aé"), list(b"\xc3\xa9"), list({3: 0, 1: 0}), list(range(3, -3, -2)))


class G:
    def __getitem__(self, i):
        if i >= 3:
            raise IndexError(i)
        return i * 10


class It:
    def __init__(self):
        self.n = 0

    def __iter__(self):
        return self

    def __next__(self):
        self.n += 1
        if self.n > 3:
            raise StopIteration
        return self.n


print(list(G()), list(It()), 20 in G(), 30 in G(), 2 in It())
show("iter(5)", lambda: iter(5))

print("-- containment and len")
print("ll" in "hello", "" in "hello", "" in "", "lo!" in "hello", b"\x00b" in b"a\x00b")
print(2.0 in [1, 2], 3 in (1, 2), True in {1: 0}, "a" in frozenset("abc"))
print(3.0 in range(5), 3.5 in range(5), "3" in range(5), 5 in range(5), big in range((-2) ** 63, big), big - 1 in range((-2) ** 63, big))
show("1 in 'a'", lambda: 1 in "a")
show("'a' in b'a'", lambda: "a" in b"a", False)
show("[] in {}", lambda: [] in {})
show("([],) in set()", lambda: ([],) in set())
print(len("é"), len(b"\xc3\xa9"), len(range(0, 10, 3)), len({1: 2}))


class L:
    def __len__(self):
        return -1


show("len(L())", lambda: len(L()))
show("len(5)", lambda: len(5))

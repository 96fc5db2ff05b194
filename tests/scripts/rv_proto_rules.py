# cpython: differs (64-bit ints, fixed messages and reprs, structural rules)
# The object protocol's own rules, reached through ordinary statements and
# operators: attribute reads, writes and deletes, comparisons, operators and
# augmented assignment, subscription, membership and repr.


def show(label, f):
    try:
        r = f()
    except Exception as e:
        print(label, "->", type(e).__name__ + ":", e)
        return
    print(label, "->", repr(r))


def run(label, stmt):
    try:
        stmt()
    except Exception as e:
        print(label, "->", type(e).__name__ + ":", e)
        return
    print(label, "-> ok")


class P:
    @property
    def ro(self):
        return "ro"

    def m(self):
        return 1


p = P()


def set_ro():
    p.ro = 1


def set_int_attr():
    n = 5
    n.tag = 1


def del_missing():
    del p.zz


def del_int_attr():
    n = 5
    del n.real


def fn(a=1):
    return a


print("-- attributes")
run("p.ro = 1", set_ro)
run("n.tag = 1", set_int_attr)
run("del p.zz", del_missing)
run("del n.real", del_int_attr)
show("fn.__module__", lambda: fn.__module__)
show("len.__self__", lambda: len.__self__)
show("len.__class__", lambda: len.__class__)
show("[].append.__self__", lambda: [7].append.__self__)
show("{}.default_factory", lambda: {}.default_factory)
show("True.real", lambda: True.real)
show("p.m repr", lambda: p.m)

print("-- comparisons")
nan = float("nan")
pair = [nan]
show("[nan] == [nan]", lambda: [nan] == [nan])
show("pair == pair", lambda: pair == pair)
show("[nan] != [nan]", lambda: [nan] != [nan])
show("range(0) == range(5, 5)", lambda: range(0) == range(5, 5))
show("2**53 + 1 == 2.0**53", lambda: 2**53 + 1 == 2.0**53)
show("(1, 2) < [1, 3]", lambda: (1, 2) < [1, 3])
show("None < 1", lambda: None < 1)
show("{1, 2} < {1, 2}", lambda: {1, 2} < {1, 2})


class Both:
    def __lt__(self, o):
        return NotImplemented

    def __gt__(self, o):
        return NotImplemented


show("Both() < Both()", lambda: Both() < Both())

print("-- operators")
show("2**62 + 2**62", lambda: 2**62 + 2**62)
show("-2**62 - 2**62", lambda: -2**62 - 2**62)
show("2**63", lambda: 2**63)
show("1 << 63", lambda: 1 << 63)
show("[1] + (2,)", lambda: [1] + (2,))
show("1 @ 2", lambda: 1 @ 2)
show("[1] * 67108865", lambda: len([1] * 67108865))
show("'a' * 268435457", lambda: len("a" * 268435457))
show("len([1] * 67108864)", lambda: len([1] * 67108864))


def aug_overflow():
    x = 9223372036854775807
    x += 1


run("x += 1 at the top", aug_overflow)

print("-- subscription and membership")
show("[1, 2][5]", lambda: [1, 2][5])
show("b'ab'[5]", lambda: b"ab"[5])
show("[1][1.0]", lambda: [1][1.0])
show("[1]['a':]", lambda: [1]["a":])
show("1 in b'abc'", lambda: 1 in b"abc")
show("1 not in 'abc'", lambda: 1 not in "abc")
show("'3' in range(5)", lambda: "3" in range(5))
show("3.0 in range(5)", lambda: 3.0 in range(5))
show("[1] in {1: 2}", lambda: [1] in {1: 2})
show("list({3, 1, 2})", lambda: list({3, 1, 2}))


def wrong_ext():
    a = [0, 1, 2, 3, 4]
    a[::2] = [1, 2]


def del_str():
    s = "ab"
    del s[0]


def set_tuple():
    t = (1, 2)
    t[0] = 9


run("a[::2] = [1, 2]", wrong_ext)
run("del s[0]", del_str)
run("t[0] = 9", set_tuple)
show("dict[int]", lambda: dict[int])

print("-- repr")
show("fn", lambda: fn)
show("P", lambda: P)
show("p", lambda: p)
show("bound", lambda: repr(p.m))
show("range(0, 5, 1)", lambda: range(0, 5, 1))
show("slice(1, 2)", lambda: slice(1, 2))
show("ValueError('bad')", lambda: ValueError("bad"))
show("KeyError('k', 1)", lambda: KeyError("k", 1))
nest = []
nest.append(nest)
print("self-containing list:", repr(nest))
deep = []
cur = deep
for i in range(70):
    cur.append([])
    cur = cur[0]
text = repr(deep)
print("deep list:", len(text), text[:3], text[59:67], text[-3:])
print("str(p) == repr(p):", str(p) == repr(p))

# cpython: differs (ranges of one value draw nothing, the whole 64-bit range,
# and this runtime's own error texts for random)
import random


def err(f, *args, **kw):
    try:
        r = f(*args, **kw)
    except Exception as e:
        print(" ", type(e).__name__ + ":", e)
        return
    print("  no error:", repr(r))


def fresh():
    return random.Random(11)


print("-- one-value ranges draw nothing")
first = fresh().random()
for name, f in [("randrange(1)", lambda r: r.randrange(1)),
                ("randrange(5, 6)", lambda r: r.randrange(5, 6)),
                ("randrange(5, 8, 3)", lambda r: r.randrange(5, 8, 3)),
                ("randint(4, 4)", lambda r: r.randint(4, 4)),
                ("choice([9])", lambda r: r.choice([9])),
                ("getrandbits(0)", lambda r: r.getrandbits(0)),
                ("sample(k=0)", lambda r: r.sample([1, 2], 0)),
                ("choices(k=0)", lambda r: r.choices([1, 2], k=0)),
                ("shuffle([1])", lambda r: r.shuffle([1]))]:
    r = fresh()
    v = f(r)
    print(name, v, r.random() == first)
# A full sample ends with a pick from one item: that pick draws nothing.
r = fresh()
s = r.sample([1, 2, 3], 3)
q = fresh()
q.randrange(3)
q.randrange(2)
print(sorted(s), r.random() == q.random())

print("-- the whole 64-bit range")
r = fresh()
lo, hi = -9223372036854775807 - 1, 9223372036854775807
v = [r.randrange(lo, hi) for i in range(200)]
print(all(lo <= x < hi for x in v), len(set(v)) > 190)
v = [r.randint(lo, hi) for i in range(200)]
print(all(lo <= x <= hi for x in v), min(v) < 0 < max(v))
v = [r.randrange(lo, hi, 3) for i in range(200)]
print(all(x % 3 == lo % 3 for x in v))
v = [r.randrange(hi, lo, -7) for i in range(200)]
print(all(x % 7 == hi % 7 and x > lo for x in v))
print(r.randint(hi, hi), r.randint(lo, lo), r.getrandbits(63) >= 0)

print("-- stepped ranges")
r = fresh()
print(sorted(set(r.randrange(10, 0, -3) for i in range(200))))
print(sorted(set(r.randrange(0, 10, 4) for i in range(200))))
print(sorted(set(r.randrange(-5, 5, 1) for i in range(400))))

print("-- None seeds")
a, b = random.Random(), random.Random()
print(a.random() != b.random())
r = random.Random(5)
r.seed()
r.seed(None)
print(0 <= r.random() < 1)

print("-- errors")
r = fresh()
err(r.randrange, 10, 10)
err(r.randrange, 0)
err(r.randrange, -3)
err(r.randrange, 0, 10, -1)
err(r.randrange, 0, 10, 0)
err(r.randrange)
err(r.randrange, 1.5)
err(r.randrange, 0, "9")
err(r.randrange, 0, 10, 2, "x")
err(r.randint, 1)
err(r.randint, 1, 2.0)
err(r.randint, 5, 3)
err(r.getrandbits)
err(r.getrandbits, 2.0)
err(r.getrandbits, -1)
err(r.getrandbits, 64)
err(r.uniform, 1)
err(r.uniform, "a", 1)
err(r.uniform, 1, None)
err(r.choice)
err(r.choice, [])
err(r.choice, 5)
err(r.shuffle, (1, 2))
err(r.shuffle)
err(r.sample, [1, 2, 3])
err(r.sample, [1, 2, 3], 4)
err(r.sample, [1, 2, 3], -1)
err(r.sample, [1, 2, 3], 1.0)
err(r.sample, {1, 2}, 1)
err(r.sample, {"a": 1}, 1)
err(r.sample, frozenset([1]), 1)
err(r.sample, 5, 1)
err(r.choices)
err(r.choices, [])
err(r.choices, [], k=0)
err(r.choices, [1, 2], [1])
err(r.choices, [1, 2], [1, "x"])
err(r.choices, [1], [0])
err(r.choices, [1, 2], [-1, 1])
err(r.seed, [1])
err(r.setstate, (3, (0,) * 624 + (625,), None))
err(r.setstate, (3, (0,) * 624 + (-1,), None))
err(r.setstate, (3, (0,) * 623 + (2**32, 0), None))
err(r.setstate, (3, (0,) * 624, None))
err(r.setstate, (3, [0] * 625, None))
err(r.setstate, (3, (0,) * 624 + (1.0,), None))
err(r.setstate, [3, (0,) * 625, None])
err(r.setstate)
# None of the failed calls drew anything.
print(r.random() == first)
# A k that is not an int counts as 1.
print(len(r.choices([1, 2], k="many")))
# setstate looks only at the second item; bools count as ints.
r.setstate(("any", (True,) * 624 + (624,), "thing"))
print(r.getstate()[1][:3], r.getstate()[0], r.getstate()[2])

print("-- receivers")
err(random.Random.random)
err(random.Random.random, 5)
err(random.Random.seed, "x", 1)
err(random.Random.__init__, 5)


class Plain:
    pass


err(random.Random.__init__, Plain())


class Lazy(random.Random):
    def __init__(self):
        pass


err(Lazy().random)
lz = Lazy()
random.Random.__init__(lz, 3)
print(lz.random() == random.Random(3).random())

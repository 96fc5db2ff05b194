# cpython: same
# Sorting keys that compare natively (ints, floats, strings, tuples of them)
# next to keys that need the full protocol, with the same answers.


def lcg(n, seed):
    out = []
    for _ in range(n):
        seed = (seed * 1103515245 + 12345) % 2147483648
        out.append(seed >> 12)
    return out


class Rev:
    def __init__(self, v):
        self.v = v

    def __lt__(self, other):
        return self.v > other.v

    def __repr__(self):
        return "Rev(%d)" % self.v


nums = lcg(40, 7)
words = ["pear", "Pear", "péar", "pe", "", "pearl", "zeta", "ä", "a", "pear"]
nan = float("nan")
cases = [
    ("ints", nums),
    ("negative ints", [n - 300000 for n in nums]),
    ("strings", words * 3),
    ("floats", [1.5, -0.0, 0.0, 2.25, -7.0, 1e300, -1e-300] * 3),
    ("floats with nan", [3.0, nan, 1.0, 2.0]),
    ("ints and bools", [2, True, 0, False, 1, -1]),
    ("ints and floats", [2, 1.5, 0, -0.5, 3, 2.0]),
    ("pairs", [(n % 5, "w%d" % (n % 7)) for n in nums]),
    ("pairs of strings", [(w, w[:1]) for w in words]),
    ("ragged tuples", [(1, 2), (1,), (), (1, 2, 0), (0, 9), (1, 2)]),
    ("tuples with floats", [(1, 2.5), (1, nan), (1, 2.0), (0, 3.0)]),
    ("tuples with bools", [(1, True), (1, 0), (1, False), (0, True)]),
    ("nested tuples", [((n % 3, n % 2), n % 4) for n in nums[:20]]),
    ("count records", [(-(n % 3), ("w%d" % (n % 4), n % 2)) for n in nums[:24]]),
    ("deeply nested", [(((n % 2,), n % 3), ((n % 2, "x"),)) for n in nums[:16]]),
    ("nested with floats", [(1, (2, nan)), (1, (2, 1.0)), (1, (1, 5.0)), (0, (2, nan))]),
    ("tuples of instances", [(n % 2, Rev(n % 9)) for n in nums[:16]]),
    ("instances", [Rev(n % 50) for n in nums[:30]]),
    ("strings sharing eight bytes", ["abcdefgh", "abcdefgh1", "abcdefgh\0", "abcdefg", "abcdefgi",
                                     "abcdefgh0", "abc\0", "abc", "\0", "", "abc\0\0x"] * 2),
    ("int extremes", [9223372036854775807, -9223372036854775807 - 1, 0, -1, 1, 2 ** 62, -(2 ** 62)]),
    ("pairs tied on ints", [(n % 3, -(n % 5), n) for n in nums]),
    ("pairs led by strings", [("k%d" % (n % 3), n % 4) for n in nums[:20]] + [("k1" + "x" * 9, 0), ("k1",)]),
    ("sorted already", list(range(50))),
    ("sorted descending", list(range(50, 0, -1))),
    ("sawtooth", [i % 13 for i in range(60)]),
]
for name, keys in cases:
    print(name, sorted(keys))
    print(name, "reverse", sorted(keys, reverse=True))

# Stability: equal keys keep their order, also reversed and through key=.
recs = [(n % 4, i) for i, n in enumerate(nums)]
print(sorted(recs, key=lambda r: r[0]))
print(sorted(recs, key=lambda r: r[0], reverse=True))
print(sorted(recs, key=lambda r: (r[0] % 2, "k%d" % r[0])))
print(sorted(words, key=len))

# A comparison that fails part way leaves the list as it was.
for bad in ([(1, "a"), (1, 2), (0, "b")], [3, "x", 1], [(1, [2]), (1, (2,))]):
    keep = list(bad)
    try:
        bad.sort()
    except TypeError as e:
        print("TypeError", e, bad == keep)

# min and max keep the first of equal keys, as they compare item by item.
pairs = [(n % 4, i) for i, n in enumerate(nums)]
print(min(pairs, key=lambda p: p[0]), max(pairs, key=lambda p: p[0]))
print(min(pairs, key=lambda p: (p[0], "x")), max(pairs, key=lambda p: (-p[0], 1.5)))
print(min(words), max(words), min(words, key=len), max(words, key=len))
print(max([(1, nan), (1, 2.0), (0, 9.0)]), min([nan, 1.0, 0.5]), max([2, 2.0, True]))

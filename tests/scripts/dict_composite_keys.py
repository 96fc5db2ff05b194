# cpython: same
# Tuple keys of strings and ints (the 1/True collapse inside them, floats
# and instances among the items) and long string keys that differ only in
# the middle: every lookup form must agree on which key is present.


class Key:
    def __init__(self, n):
        self.n = n

    def __hash__(self):
        print("hash", self.n)
        return self.n

    def __eq__(self, other):
        print("eq", self.n, other.n if isinstance(other, Key) else other)
        return isinstance(other, Key) and self.n == other.n


def probe(d, k):
    return (k in d, d.get(k, "-"), d[k] if k in d else "-")


d = {}
d[(1, "a")] = "int"
d[(True, "a")] = "bool"
d[(1.0, "a")] = "float"
d[("a", 2, "b")] = "three"
print(len(d), list(d.keys()), list(d.values()))
for k in [(1, "a"), (True, "a"), (1.0, "a"), ("a", 2, "b"), ("a", 2.0, "b"), ("a", 2, "c"),
          ("a", False), (1, "a", None), (("a", 1), "a"), (0, "a"), ("a",)]:
    print(k, probe(d, k))

# Different tuple objects with equal contents, and bools against ints.
word = "".join(["ab", "c"])
pairs = {}
for i in range(40):
    key = (word + str(i % 7), i % 3 == 0)
    pairs[key] = pairs.get(key, 0) + 1
print(sorted(pairs.items()))
print((("abc0", 1) in pairs), (("abc0", 0) in pairs), (("abc0", 2) in pairs))

# Instances inside tuple keys go through their own __hash__ and __eq__.
t = {(Key(1), "x"): "one"}
print(probe(t, (Key(1), "x")))
print(probe(t, (Key(2), "x")))
t[(Key(1), "x")] = "again"
print(len(t), list(t.values()))

# Long string keys built at run time, equal in length and ends.
base = "p" * 20
longs = {}
for c in "abcdefgh":
    longs[base[:10] + c + base[10:]] = c
for c in "abcdefghz":
    k = "".join([base[:10], c, base[10:]])
    print(c, k in longs, longs.get(k), probe(longs, k)[2])
print(len(longs), [v for v in longs.values()])

s = {("q", 1), ("q", True), ("r", 2)}
print(len(s), ("q", 1.0) in s, ("r", 2) in s, ("r", 3) in s)
try:
    print(([1], "a") in d)
except TypeError as e:
    print("TypeError", e)

# A string, int or tuple key meeting an instance entry with the same hash
# still asks that entry's __eq__, and what it raises comes through.
class Same:
    def __init__(self, like):
        self.like = like

    def __hash__(self):
        return hash(self.like)

    def __eq__(self, other):
        if other == "boom" or other == ("boom", 1):
            raise ValueError("eq %r" % (other,))
        print("eq", repr(self.like), repr(other))
        return self.like == other


for like in ["boom", "key", 7, ("boom", 1), ("key", 2)]:
    e = {Same(like): "inst"}
    for form in ("get", "in", "index"):
        try:
            if form == "get":
                r = e.get(like, "dflt")
            elif form == "in":
                r = like in e
            else:
                r = e[like]
            print(form, repr(like), r)
        except ValueError as err:
            print(form, repr(like), "ValueError", err)
